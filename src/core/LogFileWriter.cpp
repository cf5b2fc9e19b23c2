/*
 * Stores Qt messages in dated files and keeps their folder within its limits. On the main path,
 * handleMessage expires old files when the date has changed, stores and echoes the text, then
 * checks the size limit. Storing goes through openDayFile, which gets the folder from logDir. The
 * size check relies on a running total, raised by store and lowered by the clean-up passes,
 * instead of scanning the folder for each message. The mutex is recursive because several of these
 * methods lock it again while their caller holds it.
 */
#include "LogFileWriter.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <cstdlib>

#include <sys/stat.h>

namespace {

constexpr qint64 kStartupMaxTotalSize = 1073741824; // 1 GiB
constexpr qint64 kStartupReserveSize = 107374182; // a tenth of it, fraction dropped
constexpr quint16 kStartupKeepDays = 14;

// The process-wide writer exists, and handles Qt's messages, before main.
[[maybe_unused]] const bool s_handlerInstalled = [] {
    LogFileWriter::instance();
    qInstallMessageHandler(LogFileWriter::messageHandler);
    return true;
}();

} // namespace

LogFileWriter &LogFileWriter::instance()
{
    // Never destroyed: messages may still come from other static destructors.
    static LogFileWriter *writer = new LogFileWriter;
    return *writer;
}

void LogFileWriter::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    instance().handleMessage(type, message);
}

LogFileWriter::LogFileWriter()
    : m_clock([] { return QDateTime::currentDateTime(); })
    , m_abort([] { std::abort(); })
{
    // There is no folder yet, so this gives 0; setLogDir counts the real files.
    m_totalSize = scanTotalSize();
}

void LogFileWriter::setClock(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&m_mutex);
    m_clock = std::move(clock);
}

void LogFileWriter::setConsole(FILE *out, FILE *err)
{
    QMutexLocker locker(&m_mutex);
    m_out = out;
    m_err = err;
}

void LogFileWriter::setAbortFunction(std::function<void()> abortFunction)
{
    QMutexLocker locker(&m_mutex);
    m_abort = std::move(abortFunction);
}

void LogFileWriter::echo(FILE *stream, const QByteArray &text)
{
    if (!stream)
        return;
    fwrite(text.constData(), 1, size_t(text.size()), stream);
    // Flushed at once, so that a fatal message is out of the stream's buffer before the process is
    // aborted.
    fflush(stream);
}

void LogFileWriter::handleMessage(QtMsgType type, const QString &message)
{
    if (type == QtInfoMsg)
        return; // the named loggers never produce these; they are not kept

    QMutexLocker locker(&m_mutex);
    const QDateTime now = m_clock();
    // Tests for a different date, not a later one, so a clock set back also runs the pass.
    if (now.date() != m_lastDate) {
        m_lastDate = now.date();
        removeExpiredFiles();
    }

    const QByteArray text = message.toUtf8();
    switch (type) {
    case QtDebugMsg:
        store(text + "\r\n");
        echo(m_out, text + '\n');
        break;
    case QtWarningMsg:
    case QtCriticalMsg:
        store(text + "\r\n");
        echo(m_err, text + '\n');
        break;
    case QtFatalMsg: {
        const QByteArray stamp = now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + ": ";
        store(stamp + text + "\r\n"); // stored before the process ends
        echo(m_err, stamp + text + '\n');
        // Comes back only if a replaced abort function returns; the size limit is then not checked
        // for this message.
        m_abort();
        return;
    }
    default:
        return;
    }
    enforceSizeLimit();
}

bool LogFileWriter::store(const QByteArray &lines)
{
    QMutexLocker locker(&m_mutex);
    if (m_dir.isEmpty()) {
        // Not yet set up: a relative folder would be the working folder.
        if (m_pending.size() + lines.size() <= kPendingLimit)
            m_pending += lines;
        return false;
    }
    if (!openDayFile(currentFileName()))
        return false; // dropped; the next message tries again
    if (m_file.write(lines) != lines.size()) {
        // Closed so that the next message opens the file afresh instead of reusing a handle that
        // failed.
        m_file.close();
        return false;
    }
    m_totalSize += lines.size();
    return true;
}

bool LogFileWriter::openDayFile(const QString &name)
{
    if (m_file.isOpen()) {
        // Still the day's file, still in its folder: a line is one write.
        struct stat status;
        // The link count falls to 0 once the open file's last name is deleted or replaced; lines
        // written to it after that would vanish with the handle.
        if (name == m_fileName && ::fstat(m_file.handle(), &status) == 0 && status.st_nlink > 0)
            return true;
        m_file.close();
    }
    m_file.setFileName(logDir() + QLatin1Char('/') + name);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    m_fileName = name;
    // Size 0 means a new or emptied file, so its access is set before the first line goes in; a
    // file that already has content is left as it is.
    if (m_file.size() == 0)
        FileUtils::makeOwnerOnly(m_file.handle(), m_file.fileName());
    return true;
}

void LogFileWriter::setLogDir(const QString &dir)
{
    QMutexLocker locker(&m_mutex);
    // The open file belongs to the old folder. The new folder is counted before the held lines are
    // written, because store adds their size itself and a later scan would count them twice.
    m_file.close();
    m_dir = dir;
    m_totalSize = scanTotalSize();
    if (!m_dir.isEmpty() && !m_pending.isEmpty()) {
        const QByteArray held = m_pending;
        m_pending.clear();
        store(held);
    }
    enforceSizeLimit();
}

QString LogFileWriter::logDir()
{
    QMutexLocker locker(&m_mutex);
    // Trailing slashes are cut, but a lone "/" stays.
    while (m_dir.size() > 1 && m_dir.endsWith(QLatin1Char('/')))
        m_dir.chop(1);
    // Asking for the folder also makes it when it is missing, so a folder deleted while the
    // program runs comes back the next time a day file is opened.
    if (!m_dir.isEmpty() && !QDir(m_dir).exists())
        FileUtils::makeOwnerOnlyFolder(m_dir);
    return m_dir;
}

void LogFileWriter::setMaxTotalSize(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_maxTotalSize = size;
    // Applies at once, with the reserve in force now; a new reserve meant for this limit has to be
    // set first.
    enforceSizeLimit();
}

void LogFileWriter::setReserveSize(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_reserveSize = size;
}

void LogFileWriter::setBaseName(const QString &baseName)
{
    QMutexLocker locker(&m_mutex);
    m_baseName = baseName;
}

void LogFileWriter::setKeepDays(quint16 days)
{
    QMutexLocker locker(&m_mutex);
    m_keepDays = days;
}

QString LogFileWriter::fileNameFormat() const
{
    // The quotes keep the letters of the base name from being read as date fields: "logger" on 15
    // March 2024 gives logger_240315.log. Expiry parses names with this same format.
    return QStringLiteral("'%1_'yyMMdd'.log'").arg(m_baseName);
}

QString LogFileWriter::currentFileName()
{
    QMutexLocker locker(&m_mutex);
    return m_clock().date().toString(fileNameFormat());
}

QFileInfoList LogFileWriter::writerFiles()
{
    if (m_dir.isEmpty())
        return {};
    QDir dir(m_dir);
    if (!dir.exists())
        return {};
    // Sorting by name puts one base name's dated files in date order, which the size limit relies
    // on to start with the oldest. The pattern also matches undated names, so those count towards
    // the size too.
    return dir.entryInfoList({ m_baseName + QLatin1String("*.log") }, QDir::Files | QDir::NoSymLinks, QDir::Name);
}

void LogFileWriter::removeExpiredFiles()
{
    QMutexLocker locker(&m_mutex);
    const QDate today = m_clock().date();
    // The limit day itself expires: with 14 days kept, on 15 March 2024 the file of 1 March goes
    // and that of 2 March stays.
    const QDate limit = today.addDays(-qint64(m_keepDays));
    const QString format = fileNameFormat();
    for (const QFileInfo &info : writerFiles()) {
        QDate date = QDate::fromString(info.fileName(), format);
        if (!date.isValid())
            continue; // not one of the dated daily files
        date = date.addYears(100); // "yy" reads as 19yy
        if (date <= limit) {
            QFile::remove(info.filePath());
            m_totalSize -= info.size();
        }
    }
    if (m_totalSize < 0)
        m_totalSize = 0;
}

void LogFileWriter::enforceSizeLimit()
{
    QMutexLocker locker(&m_mutex);
    if (m_totalSize < m_maxTotalSize)
        return;
    // Frees down to the reserve below the limit, so that the next few messages do not trigger
    // another pass. With a limit of 10485760, a reserve of 1048576 and a total of 10485760,
    // 1048576 bytes must go: an oldest file of 400000 is deleted, and the next, if larger than the
    // remaining 648576, loses that much from its head.
    qint64 toFree = m_totalSize - m_maxTotalSize + m_reserveSize;
    const QFileInfoList files = writerFiles();
    for (const QFileInfo &info : files) {
        if (toFree <= 0)
            break;
        const qint64 size = info.size();
        if (size > toFree) {
            FileUtils::truncateFileHead(info.filePath(), toFree);
            m_totalSize -= toFree;
            break;
        }
        QFile::remove(info.filePath());
        m_totalSize -= size;
        toFree -= size;
    }
}

qint64 LogFileWriter::scanTotalSize()
{
    QMutexLocker locker(&m_mutex);
    qint64 total = 0;
    for (const QFileInfo &info : writerFiles())
        total += info.size();
    return total;
}

void setupLogging(LogFileWriter &writer, const QString &logDir, const QString &logConfigPath)
{
    // The limits and the base name come before the folder: setLogDir counts only files of the
    // current base name, writes the held lines under it and enforces the limit straight away, so
    // the smaller defaults could delete logs meant to be kept.
    writer.setMaxTotalSize(kStartupMaxTotalSize);
    writer.setReserveSize(kStartupReserveSize);
    writer.setKeepDays(kStartupKeepDays);
    writer.setBaseName(QStringLiteral("norvanemailclient"));
    writer.setLogDir(logDir);
    LoggerRegistry &registry = LoggerRegistry::instance();
    // These levels are set before log.cfg is read, so that its entries override them.
    registry.root()->setLevel(int(LogLevel::DEBUG));
    registry.logger(QStringLiteral("MainWindow"))->setLevel(int(LogLevel::DEBUG));
    readLogConfig(logConfigPath);
}

// Needs the QCoreApplication object to exist, since log.cfg is looked for beside the executable.
void setupLogging()
{
    setupLogging(LogFileWriter::instance(), Utils::logsDir(),
        QCoreApplication::applicationDirPath() + QLatin1String("/log.cfg"));
}
