#include "AsyncZipTool.h"

#include "FileUtils.h"
#include "NamedLogger.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include <quazipnewinfo.h>

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

static NamedLogger logger("AsyncZipTool");

namespace {

constexpr qint64 kCopyStep = 4096;

} // namespace

bool AsyncZipTool::makePrivateFolder(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        logger.error() << "Cannot create the archive folder" << dir << ":" << std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::lstat(path.constData(), &info) != 0) {
        logger.error() << "Cannot read the archive folder" << dir << ":" << std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        logger.error() << "The archive folder" << dir << "is not a folder of this user";
        return false;
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        logger.error() << "Cannot restrict the archive folder" << dir << ":" << std::strerror(errno);
        return false;
    }
    return true;
}

AsyncZipTool::AsyncZipTool(QObject *parent)
    : QObject(parent)
    , m_zipFile(&m_zip)
{
    m_zip.setFileNameCodec(QTextCodec::codecForName("IBM866"));
}

AsyncZipTool::~AsyncZipTool()
{
    if (m_zipFile.isOpen())
        m_zipFile.close();
    if (m_zip.isOpen())
        m_zip.close();
}

bool AsyncZipTool::setFileNameCodec(const char *codecName)
{
    QTextCodec *codec = QTextCodec::codecForName(codecName);
    if (!codec)
        return false;
    m_zip.setFileNameCodec(codec);
    return true;
}

QString AsyncZipTool::defaultArchiveDir()
{
    return QDir::tempPath() + QStringLiteral("/NorvaneMailClient-") + QString::number(::geteuid());
}

QString AsyncZipTool::archiveDir() const
{
    return m_archiveDir.isEmpty() ? defaultArchiveDir() : m_archiveDir;
}

void AsyncZipTool::cancel()
{
    m_cancelled = true;
}

bool AsyncZipTool::takeArchiveName()
{
    const QString dir = archiveDir();
    if (!makePrivateFolder(dir))
        return false;
    for (int i = 1; i > 0; ++i) {
        const QString name = QStringLiteral("%1/archive%2.zip").arg(dir).arg(i);
        QFile file(name);
        // The packed messages in plain: the owner's alone from the first
        // byte. The zip writes into this very file, which keeps its mode.
        if (FileUtils::openOwnerOnly(&file, QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_archiveName = name;
            return true;
        }
        if (!file.exists()) {
            logger.error() << "Cannot create" << name << ":" << file.errorString();
            return false;
        }
    }
    return false;
}

void AsyncZipTool::start()
{
    // Every entry's deflate state (about 270 KB) is freed when the entry
    // closes; with glibc's default trim threshold the heap is handed back
    // and faulted in again for each entry, which triples the packing time
    // of many small files. Keeping up to 8 MiB untrimmed avoids that.
    static std::once_flag trimOnce;
    std::call_once(trimOnce, [] { ::mallopt(M_TRIM_THRESHOLD, 8 << 20); });
    logger.debug(this) << "temporary folder:" << QDir::tempPath();
    m_cancelled = false;
    if (m_zipFile.isOpen())
        m_zipFile.close();
    if (m_zip.isOpen())
        m_zip.close();
    m_archiveName.clear();

    // When no archive can be made, the zip stays closed and the run fails
    // at its first step.
    if (takeArchiveName()) {
        logger.debug(this) << "archive:" << m_archiveName;
        m_zip.setZipName(m_archiveName);
        if (!m_zip.open(QuaZip::mdCreate))
            logger.error(this) << "Cannot open" << m_archiveName << "zip error" << m_zip.getZipError();
    }
    packNext();
}

void AsyncZipTool::fail(const QString &reason)
{
    logger.error(this) << reason;
    emit ready(true);
}

void AsyncZipTool::packNext()
{
    // One entry after another in a loop: a call per entry would nest once
    // per entry and overflow the stack of an archive with many files.
    while (!m_cancelled) {
        if (files.isEmpty()) {
            if (!m_zip.isOpen()) {
                fail(QStringLiteral("Cannot create archive"));
                return;
            }
            m_zip.close();
            if (m_zip.getZipError() != ZIP_OK) {
                fail(QStringLiteral("Cannot create archive"));
                return;
            }
            emit ready(false);
            return;
        }

        const QPair<QString, QString> entry = files.takeFirst();
        logger.debug(this) << "Packing " << entry.second;
        m_source = openSource(entry.second);
        m_written = 0;

        const QuaZipNewInfo info(entry.first, entry.second);
        if (!m_zip.isOpen()
            || !m_zipFile.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION, false,
                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY)) {
            m_source.reset();
            fail(QStringLiteral("Cannot create archive"));
            return;
        }
        if (!copyEntry())
            return;
    }
}

void AsyncZipTool::onReadyRead()
{
    copyEntry();
}

bool AsyncZipTool::copyEntry()
{
    logger.debug(this) << "onReadyRead()";
    if (!m_source || !m_zipFile.isOpen())
        return false;
    char buffer[kCopyStep];
    bool written = true;
    while (written && m_source->bytesAvailable() > 0) {
        const qint64 read = m_source->read(buffer, kCopyStep);
        if (read <= 0)
            break;
        m_written += read;
        written = m_zipFile.write(buffer, read) == read;
    }
    const bool complete = m_written >= m_source->size();
    m_source.reset();
    m_zipFile.close();
    logger.debug(this) << "onReadyRead() finished";
    // An entry cut short by a failed write (a full disk) would leave an
    // archive that cannot be read back.
    if (!written || m_zipFile.getZipError() != ZIP_OK) {
        fail(QStringLiteral("Cannot write the archive, zip error %1").arg(m_zipFile.getZipError()));
        return false;
    }
    if (!complete) {
        // A source that ends before its size (a file cut while it is read)
        // would otherwise hold the run forever.
        fail(QStringLiteral("Cannot read the whole source file, %1 bytes of it were packed").arg(m_written));
        return false;
    }
    return true;
}

std::unique_ptr<QIODevice> AsyncZipTool::openSource(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        logger.warn(this) << "Cannot open" << path << ":" << file->errorString();
    return file;
}
