#include "StoreCheckSchedule.h"

#include "FileUtils.h"
#include "NamedLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static NamedLogger logger("StoreCheckSchedule");

namespace {

const QString kRunning = QStringLiteral("running");
const QString kDamaged = QStringLiteral("damaged");
const QString kOwed = QStringLiteral("check_owed");
const QString kLastSound = QStringLiteral("last_sound_check");
const QString kEndSize = QStringLiteral("size_at_end");
const QString kEndModified = QStringLiteral("modified_at_end");
const QString kLogOf = QStringLiteral("log_written_for");

// The record is a few short lines; anything larger is not one of ours.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

// Each change of the record reads and writes it whole: one at a time, as
// the check's thread writes its verdict while a damage found elsewhere may
// be marked on another.
QMutex s_recordMutex;

// The first record that could not be written, and who hears of it.
QMutex s_failureMutex;
QString s_failedRecord;
std::function<void(const QString &)> s_failureListener;
bool s_failureTold = false;

void tellWriteFailed(const QString &path)
{
    std::function<void(const QString &)> listener;
    {
        QMutexLocker locker(&s_failureMutex);
        if (s_failedRecord.isEmpty())
            s_failedRecord = path;
        if (s_failureTold || !s_failureListener)
            return;
        s_failureTold = true;
        listener = s_failureListener;
    }
    listener(path);
}

// The record's keys and values, in the ini form earlier versions wrote
// through QSettings (a [General] section of key=value lines).
using Record = QMap<QString, QString>;

Record parseRecord(const QByteArray &bytes)
{
    Record record;
    bool general = true;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            general = line == "[General]";
            continue;
        }
        const int equals = line.indexOf('=');
        if (!general || equals <= 0)
            continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        record.insert(QString::fromUtf8(line.left(equals).trimmed()), QString::fromUtf8(value));
    }
    return record;
}

// The record at the path; empty (no record, so the check is due) when there
// is none or what lies there is not a regular file of a record's size: a
// symbolic link is not followed (its target may be any file of the user's),
// a fifo is not waited on, and no more than a record's size is read.
Record readRecord(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            logger.warn() << "Cannot read" << path << ":" << std::strerror(errno) << "; it is no record";
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        logger.warn() << "Cannot read" << path << ":" << file.errorString() << "; it is no record";
        return {};
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        logger.warn() << path << "is not a regular file; it is no record";
        return {};
    }
    // The size may change between the look and the read: the read is bounded too.
    const QByteArray bytes = info.st_size > kMaxRecordBytes ? QByteArray() : file.read(kMaxRecordBytes + 1);
    if (info.st_size > kMaxRecordBytes || bytes.size() > kMaxRecordBytes) {
        logger.warn() << path << "is larger than a record; it is no record";
        return {};
    }
    return parseRecord(bytes);
}

// Written at once, as a new regular file of mode 0600 that takes the
// record's name in one step: whatever lay under the name (a link among
// them) is replaced, never written through.
void keep(const QString &path, const Record &record)
{
    QByteArray bytes("[General]\n");
    for (auto entry = record.cbegin(); entry != record.cend(); ++entry)
        bytes += entry.key().toUtf8() + '=' + entry.value().toUtf8() + '\n';
    if (FileUtils::writeFileDurably(path, bytes))
        return;
    logger.warn() << "Cannot write" << path << "; the next start checks the store file";
    tellWriteFailed(path);
}

QString modifiedText(const QFileInfo &file)
{
    return file.lastModified().toUTC().toString(Qt::ISODateWithMs);
}

// What tells the store file at the path from another: its inode, size and
// time of the last change of its data, which every write into it moves (a
// copy put in its place has an inode or a time of its own, also when its
// size and its pages are those of the file). Empty when there is no file.
QString fileMark(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(quint64(info.st_ino))
        .arg(qint64(info.st_size))
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isTrue(const Record &record, const QString &key)
{
    return QVariant(record.value(key)).toBool();
}

} // namespace

StoreCheckSchedule::StoreCheckSchedule(const QString &storeFile)
    : m_storeFile(storeFile)
{
}

QString StoreCheckSchedule::recordPath() const
{
    return QFileInfo(m_storeFile).absolutePath() + QStringLiteral("/check.ini");
}

bool StoreCheckSchedule::due(const QDateTime &now) const
{
    const QString reason = reasonToCheck(now);
    if (reason.isEmpty())
        return false;
    logger.info() << "The store file is checked:" << reason;
    return true;
}

QString StoreCheckSchedule::reasonToCheck(const QDateTime &now) const
{
    const Record record = readRecord(recordPath());
    if (isTrue(record, kRunning))
        return QStringLiteral("the program did not end cleanly");
    if (isTrue(record, kDamaged))
        return QStringLiteral("damage was found in it");
    if (isTrue(record, kOwed))
        return QStringLiteral("a check owed by an earlier start reached no verdict");
    const QDateTime last = QDateTime::fromString(record.value(kLastSound), Qt::ISODateWithMs);
    if (!last.isValid())
        return QStringLiteral("no check has found it sound yet");
    const QFileInfo file(m_storeFile);
    if (record.value(kEndSize).toLongLong() != file.size() || record.value(kEndModified) != modifiedText(file))
        return QStringLiteral("it changed after the program's end");
    if (last > now || last.secsTo(now) >= kCheckIntervalSecs)
        return QStringLiteral("its last check is a day old");
    return QString();
}

void StoreCheckSchedule::markRunning(bool checkOwed)
{
    QMutexLocker locker(&s_recordMutex);
    Record record = readRecord(recordPath());
    record.insert(kRunning, boolText(true));
    if (checkOwed) {
        record.insert(kOwed, boolText(true));
        // Checkpoints are held: the file stays as it is until a sound verdict.
        record.insert(kLogOf, fileMark(m_storeFile));
    } else {
        // The log goes into the file with every checkpoint from now on.
        record.remove(kLogOf);
    }
    keep(recordPath(), record);
}

void StoreCheckSchedule::markSound(const QDateTime &now)
{
    QMutexLocker locker(&s_recordMutex);
    Record record = readRecord(recordPath());
    record.insert(kLastSound, now.toUTC().toString(Qt::ISODateWithMs));
    record.remove(kDamaged);
    record.remove(kOwed);
    record.remove(kLogOf);
    keep(recordPath(), record);
}

void StoreCheckSchedule::markDamaged()
{
    QMutexLocker locker(&s_recordMutex);
    Record record = readRecord(recordPath());
    record.insert(kDamaged, boolText(true));
    record.remove(kLastSound);
    // Owed from now on for the damage, until a check finds the file sound.
    record.remove(kOwed);
    keep(recordPath(), record);
}

void StoreCheckSchedule::markCleanEnd(bool checkStillOwed)
{
    QMutexLocker locker(&s_recordMutex);
    Record record = readRecord(recordPath());
    if (checkStillOwed)
        record.insert(kOwed, boolText(true));
    const QFileInfo file(m_storeFile);
    record.insert(kEndSize, QString::number(file.size()));
    record.insert(kEndModified, modifiedText(file));
    record.insert(kRunning, boolText(false));
    keep(recordPath(), record);
}

QString StoreCheckSchedule::setAsideForeignLog() const
{
    const QString log = m_storeFile + QStringLiteral("-wal");
    if (!QFileInfo::exists(log))
        return QString();
    const QString logOf = readRecord(recordPath()).value(kLogOf);
    if (logOf.isEmpty() || fileMark(m_storeFile) == logOf)
        return QString();
    const QString dated = log + QStringLiteral(".of-replaced-file-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = dated;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = dated + QStringLiteral("-%1").arg(n);
    if (!QFile::rename(log, aside)) {
        logger.error() << "The write-ahead log" << log << "was written for another store file, and it cannot be "
                       << "moved aside; it is replayed onto" << m_storeFile;
        return QString();
    }
    // The log's index goes with it: it describes that log, not the next one.
    const QString index = m_storeFile + QStringLiteral("-shm");
    if (QFileInfo::exists(index) && !QFile::rename(index, m_storeFile + QStringLiteral("-shm") + aside.mid(log.size())))
        QFile::remove(index);
    logger.error() << "The write-ahead log beside the store file was written for another file (the store file was "
                   << "replaced since); it is kept as" << aside << "and not replayed onto" << m_storeFile;
    return aside;
}

void StoreCheckSchedule::setWriteFailedListener(std::function<void(const QString &recordPath)> listener)
{
    QString failed;
    {
        QMutexLocker locker(&s_failureMutex);
        s_failureListener = std::move(listener);
        if (s_failedRecord.isEmpty() || s_failureTold || !s_failureListener)
            return;
        s_failureTold = true;
        failed = s_failedRecord;
        listener = s_failureListener;
    }
    listener(failed);
}

void StoreCheckSchedule::resetWriteFailures()
{
    QMutexLocker locker(&s_failureMutex);
    s_failedRecord.clear();
    s_failureListener = nullptr;
    s_failureTold = false;
}
