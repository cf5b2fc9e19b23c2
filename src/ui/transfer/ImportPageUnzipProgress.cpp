#include "ImportPageUnzipProgress.h"
#include "ui_ImportPageUnzipProgress.h"

#include "ImportExportUtils.h"
#include "NamedLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <limits>

static NamedLogger logger("ImportPageUnzipProgress");

namespace {

constexpr qint64 kChunk = 4096;

const QFile::Permissions kOwnerBits
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

// The destination of an entry, or empty when it would not lie inside folder.
QString destinationOf(const QString &folder, const QString &name)
{
    if (!ImportPageUnzipProgress::isSafeEntryName(name))
        return QString();
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    const QString destination = QDir::cleanPath(folder + QLatin1Char('/') + name);
    if (!destination.startsWith(root) || destination.size() <= root.size())
        return QString();
    return destination;
}

// An archive of no entry is its end record alone, which the unzip library
// cannot find at the very start of a file.
bool isEmptyZip(const QString &archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray record = file.read(22);
    if (record.size() != 22 || !record.startsWith(QByteArray("PK\x05\x06", 4)))
        return false;
    auto u16 = [&](int at) { return quint16(quint8(record[at]) | (quint8(record[at + 1]) << 8)); };
    return u16(8) == 0 && u16(10) == 0 && file.size() == 22 + u16(20);
}

// Checks every entry before anything is written: the names, the kinds and
// the declared sizes against the free space.
bool checkEntries(QuaZip &zip, const QString &folder, const QString &filter)
{
    qint64 declared = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            logger.error() << "getCurrentFileInfo(): " << zip.getZipError();
            return false;
        }
        if (!filter.isEmpty() && !info.name.contains(filter))
            continue;
        if (destinationOf(folder, info.name).isEmpty()) {
            logger.error() << "Entry name leaves the extraction folder:" << info.name;
            return false;
        }
        if (info.isSymbolicLink()) {
            logger.error() << "Symbolic link entry refused:" << info.name;
            return false;
        }
        if (info.name.endsWith(QLatin1Char('/')))
            continue;
        if (info.uncompressedSize > quint64(std::numeric_limits<qint64>::max() - declared)) {
            logger.error() << "Declared sizes overflow at" << info.name;
            return false;
        }
        declared += qint64(info.uncompressedSize);
    }
    // The end of the list is no error: an archive may have no entry at all.
    if (zip.getZipError() != UNZ_OK && zip.getZipError() != UNZ_END_OF_LIST_OF_FILE) {
        logger.error() << "getCurrentFileInfo(): " << zip.getZipError();
        return false;
    }
    const QStorageInfo storage(folder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    if (available >= 0 && declared > available - ImportPageUnzipProgress::kFreeSpaceMargin) {
        logger.error() << "The archive declares" << declared << "bytes;" << available << "bytes are free";
        return false;
    }
    return true;
}

} // namespace

ImportPageUnzipProgress::ImportPageUnzipProgress(QWidget *parent)
    : QWizardPage(parent)
    , m_ui(std::make_unique<Ui::ImportPageUnzipProgress>())
{
    m_ui->setupUi(this);
}

ImportPageUnzipProgress::~ImportPageUnzipProgress() = default;

int ImportPageUnzipProgress::nextId() const
{
    constexpr int kDataTypesPage = 3;
    constexpr int kFinishedPage = 6;
    return m_failed ? kFinishedPage : kDataTypesPage;
}

bool ImportPageUnzipProgress::extract()
{
    m_failed = true;
    m_extractionDir = ImportExportUtils::createTempDir(m_tempParent);
    if (m_extractionDir.isEmpty()) {
        logger.error(this) << "No extraction folder; nothing extracted from" << m_archivePath;
        return false;
    }
    m_extractionDirs << m_extractionDir;
    if (!extractDir(m_archivePath, m_extractionDir, QString())) {
        logger.error(this) << "Erro while extracting file" << m_archivePath;
        // Whatever came out of a refused archive goes at once.
        QDir(m_extractionDir).removeRecursively();
        return false;
    }
    m_failed = false;
    return true;
}

bool ImportPageUnzipProgress::isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return false;
    // A drive letter ("C:..."), whatever follows it.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    const QStringList segments = name.split(QLatin1Char('/'));
    return !segments.contains(QStringLiteral(".."));
}

bool ImportPageUnzipProgress::extractDir(const QString &archive, const QString &folder, const QString &filter)
{
    if (folder.isEmpty()) {
        logger.error() << "Empty extraction folder refused";
        return false;
    }
    QuaZip zip(archive);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyZip(archive))
            return true;
        logger.error() << "zip.open():" << zip.getZipError();
        return false;
    }
    if (!checkEntries(zip, folder, filter)) {
        zip.close();
        return false;
    }
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            logger.error() << "getCurrentFileInfo(): " << zip.getZipError();
            zip.close();
            return false;
        }
        if (!filter.isEmpty() && !info.name.contains(filter))
            continue;
        const QString name = zip.getCurrentFileName();
        if (zip.getZipError() != UNZ_OK) {
            logger.error() << "file.getFileName():" << zip.getZipError();
            zip.close();
            return false;
        }
        if (name.endsWith(QLatin1Char('/')))
            continue;
        const QString destination = destinationOf(folder, name);
        logger.debug() << "Extract:" << destination;
        // The current entry: looking it up by name would scan the archive
        // for every entry. An entry that cannot be written is left out.
        extractFile(&zip, QString(), destination);
    }
    zip.close();
    if (zip.getZipError() != UNZ_OK) {
        logger.error() << "zip.close():" << zip.getZipError();
        return false;
    }
    return true;
}

bool ImportPageUnzipProgress::extractFile(QuaZip *zip, const QString &name, const QString &destination)
{
    if (!zip || zip->getMode() != QuaZip::mdUnzip || destination.isEmpty())
        return false;
    if (!name.isEmpty() && !zip->setCurrentFile(name))
        return false;
    QuaZipFile in(zip);
    if (!in.open(QIODevice::ReadOnly) || in.getZipError() != UNZ_OK)
        return false;
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        return false;
    QuaZipFileInfo64 info;
    if (!zip->getCurrentFileInfo(&info))
        return false;
    const QFile::Permissions permissions = info.getPermissions() & kOwnerBits;

    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (copyData(&in, &out, qint64(info.uncompressedSize)) && in.getZipError() == UNZ_OK) {
        out.close();
        in.close();
        if (in.getZipError() == UNZ_OK && out.error() == QFileDevice::NoError) {
            if (permissions)
                out.setPermissions(permissions);
            return true;
        }
    }
    logger.warn() << "Entry left out:" << destination << "error" << in.getZipError();
    out.close();
    removeFiles({ destination });
    return false;
}

bool ImportPageUnzipProgress::copyData(QIODevice *in, QIODevice *out, qint64 limit)
{
    if (in->atEnd())
        return true;
    char buffer[kChunk];
    qint64 total = 0;
    do {
        const qint64 read = in->read(buffer, kChunk);
        if (read <= 0)
            return false;
        total += read;
        if (limit >= 0 && total > limit)
            return false;
        if (out->write(buffer, read) != read)
            return false;
    } while (!in->atEnd());
    return true;
}

bool ImportPageUnzipProgress::removeFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!QFile::remove(path))
            return false;
    }
    return true;
}
