#include "ImportPageUnzipProgress.h"
#include "ui_ImportPageUnzipProgress.h"

#include "ImportExportUtils.h"
#include "NamedLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QVector>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <unzip.h>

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

// An entry as the check found it, for the extraction that follows.
struct Entry
{
    QString destination; // empty: not extracted (filtered out, or a folder)
    qint64 size = 0;
    QFile::Permissions permissions;
};

// Whether the name in the current entry's local header is the one in the
// central directory. The unzip library compares only their lengths, so an
// archive could show one name to a listing and another to other tools.
bool localNameMatches(QuaZip &zip, QFile &archive)
{
    unzFile unz = zip.getUnzFile();
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK
        || info.size_filename > 0xffff)
        return false;
    QByteArray centralName(int(info.size_filename), '\0');
    if (unzGetCurrentFileInfo64(unz, nullptr, centralName.data(), uLong(centralName.size()), nullptr, 0, nullptr, 0)
        != UNZ_OK)
        return false;
    // Opening the entry reads its local header and compares what the library
    // compares (among it the name's length); its data follow the name and
    // the local extra field.
    if (unzOpenCurrentFile(unz) != UNZ_OK)
        return false;
    const qint64 dataStart = qint64(unzGetCurrentFileZStreamPos64(unz));
    const int extraSize = unzGetLocalExtrafield(unz, nullptr, 0);
    unzCloseCurrentFile(unz);
    constexpr int kLocalHeaderSize = 30;
    const qint64 headerStart = dataStart - extraSize - centralName.size() - kLocalHeaderSize;
    if (extraSize < 0 || headerStart < 0 || !archive.seek(headerStart))
        return false;
    const QByteArray local = archive.read(kLocalHeaderSize + centralName.size());
    return local.size() == kLocalHeaderSize + centralName.size() && local.startsWith(QByteArray("PK\x03\x04", 4))
        && local.mid(kLocalHeaderSize) == centralName;
}

// Checks every entry before anything is written: the names (each one once,
// none both a file and a folder, the same in the local header as in the
// central directory), the kinds and the declared sizes against the free
// space. Gives every entry in archive order, so that the extraction reads
// each entry's record only once more.
bool checkEntries(
    QuaZip &zip, const QString &archivePath, const QString &folder, const QString &filter, QVector<Entry> *entries)
{
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        logger.error() << "Cannot read the archive:" << archive.errorString();
        return false;
    }
    const QString root = QDir::cleanPath(folder);
    QSet<QString> files;
    QSet<QString> folders;
    qint64 declared = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            logger.error() << "getCurrentFileInfo(): " << zip.getZipError();
            return false;
        }
        entries->append(Entry());
        if (!filter.isEmpty() && !info.name.contains(filter))
            continue;
        const QString destination = destinationOf(folder, info.name);
        if (destination.isEmpty()) {
            logger.error() << "Entry name leaves the extraction folder:" << info.name;
            return false;
        }
        if (info.isSymbolicLink()) {
            logger.error() << "Symbolic link entry refused:" << info.name;
            return false;
        }
        if (!localNameMatches(zip, archive)) {
            logger.error() << "Entry's local header does not match the central directory:" << info.name;
            return false;
        }
        const bool folderEntry = info.name.endsWith(QLatin1Char('/'));
        if (folderEntry) {
            folders.insert(destination);
            continue;
        }
        if (files.contains(destination)) {
            logger.error() << "Duplicate entry name:" << info.name;
            return false;
        }
        files.insert(destination);
        for (QString parent = destination.left(destination.lastIndexOf(QLatin1Char('/'))); parent.size() > root.size();
             parent.truncate(parent.lastIndexOf(QLatin1Char('/'))))
            folders.insert(parent);
        if (info.uncompressedSize > quint64(std::numeric_limits<qint64>::max() - declared)) {
            logger.error() << "Declared sizes overflow at" << info.name;
            return false;
        }
        declared += qint64(info.uncompressedSize);
        Entry &entry = entries->last();
        entry.destination = destination;
        entry.size = qint64(info.uncompressedSize);
        entry.permissions = info.getPermissions() & kOwnerBits;
    }
    // The end of the list is no error: an archive may have no entry at all.
    if (zip.getZipError() != UNZ_OK && zip.getZipError() != UNZ_END_OF_LIST_OF_FILE) {
        logger.error() << "getCurrentFileInfo(): " << zip.getZipError();
        return false;
    }
    // A file where another entry needs a folder of that name (or a folder
    // entry names it) would silently lose one of them.
    for (const QString &file : qAsConst(files)) {
        if (folders.contains(file)) {
            logger.error() << "Entry conflicts with a folder of the same name:" << file.mid(root.size() + 1);
            return false;
        }
    }
    const QStorageInfo storage(folder);
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    if (available >= 0 && declared > available - ImportPageUnzipProgress::kFreeSpaceMargin) {
        logger.error() << "The archive declares" << declared << "bytes;" << available << "bytes are free";
        return false;
    }
    return true;
}

// Writes the current entry of zip to destination, whose folder exists: at
// most `size` bytes, dropped on a read or CRC error.
bool extractCurrent(QuaZip *zip, const QString &destination, qint64 size, QFile::Permissions permissions)
{
    QuaZipFile in(zip);
    if (!in.open(QIODevice::ReadOnly) || in.getZipError() != UNZ_OK)
        return false;
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (ImportPageUnzipProgress::copyData(&in, &out, size) && in.getZipError() == UNZ_OK) {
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
    ImportPageUnzipProgress::removeFiles({ destination });
    return false;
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
        logger.error(this) << "Error while extracting file" << m_archivePath;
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
    // The unzip library reads outside input: whatever it throws ends this
    // archive, not the program.
    try {
        return extractArchive(archive, folder, filter);
    } catch (const std::exception &e) {
        logger.error() << "the archive cannot be read:" << e.what();
    } catch (...) {
        logger.error() << "the archive cannot be read";
    }
    return false;
}

bool ImportPageUnzipProgress::extractArchive(const QString &archive, const QString &folder, const QString &filter)
{
    QuaZip zip(archive);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyZip(archive))
            return true;
        logger.error() << "zip.open():" << zip.getZipError();
        return false;
    }
    QVector<Entry> entries;
    if (!checkEntries(zip, archive, folder, filter, &entries)) {
        zip.close();
        return false;
    }
    // The same entries again, in the same order; each one's name, size and
    // kind are those just checked.
    int index = 0;
    QString madeFolder;
    for (bool more = zip.goToFirstFile(); more && index < entries.size(); more = zip.goToNextFile(), ++index) {
        const Entry &entry = entries.at(index);
        if (entry.destination.isEmpty())
            continue;
        logger.debug() << "Extract:" << entry.destination;
        // The current entry: looking it up by name would scan the archive
        // for every entry. An entry that cannot be written is left out.
        const QString entryFolder = entry.destination.left(entry.destination.lastIndexOf(QLatin1Char('/')));
        if (entryFolder != madeFolder) {
            if (!QDir().mkpath(entryFolder))
                continue;
            madeFolder = entryFolder;
        }
        extractCurrent(&zip, entry.destination, entry.size, entry.permissions);
    }
    if (zip.getZipError() != UNZ_OK && zip.getZipError() != UNZ_END_OF_LIST_OF_FILE) {
        logger.error() << "goToNextFile():" << zip.getZipError();
        zip.close();
        return false;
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
    QuaZipFileInfo64 info;
    if (!zip->getCurrentFileInfo(&info))
        return false;
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        return false;
    return extractCurrent(zip, destination, qint64(info.uncompressedSize), info.getPermissions() & kOwnerBits);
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
