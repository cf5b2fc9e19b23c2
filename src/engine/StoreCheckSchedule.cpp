#include "StoreCheckSchedule.h"

#include "FileUtils.h"
#include "NamedLogger.h"

#include <QFileInfo>
#include <QSettings>

static NamedLogger logger("StoreCheckSchedule");

namespace {

const QString kRunning = QStringLiteral("running");
const QString kDamaged = QStringLiteral("damaged");
const QString kOwed = QStringLiteral("check_owed");
const QString kLastSound = QStringLiteral("last_sound_check");
const QString kEndSize = QStringLiteral("size_at_end");
const QString kEndModified = QStringLiteral("modified_at_end");

// Written at once, and like every file of the user's folders, the owner's alone.
void keep(QSettings &record)
{
    record.sync();
    FileUtils::restrictFileToOwner(record.fileName());
    if (record.status() != QSettings::NoError)
        logger.warn() << "Cannot write" << record.fileName() << "; the next start checks the store file";
}

QString modifiedText(const QFileInfo &file)
{
    return file.lastModified().toUTC().toString(Qt::ISODateWithMs);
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
    const QSettings record(recordPath(), QSettings::IniFormat);
    const auto dueFor = [](const char *reason) {
        logger.info() << "The store file is checked:" << reason;
        return true;
    };
    if (record.value(kRunning, false).toBool())
        return dueFor("the program did not end cleanly");
    if (record.value(kDamaged, false).toBool())
        return dueFor("damage was found in it");
    if (record.value(kOwed, false).toBool())
        return dueFor("a check owed by an earlier start reached no verdict");
    const QDateTime last = QDateTime::fromString(record.value(kLastSound).toString(), Qt::ISODateWithMs);
    if (!last.isValid())
        return dueFor("no check has found it sound yet");
    const QFileInfo file(m_storeFile);
    if (record.value(kEndSize).toLongLong() != file.size()
        || record.value(kEndModified).toString() != modifiedText(file))
        return dueFor("it changed after the program's end");
    if (last > now || last.secsTo(now) >= kCheckIntervalSecs)
        return dueFor("its last check is a day old");
    return false;
}

void StoreCheckSchedule::markRunning(bool checkOwed)
{
    QSettings record(recordPath(), QSettings::IniFormat);
    record.setValue(kRunning, true);
    if (checkOwed)
        record.setValue(kOwed, true);
    keep(record);
}

void StoreCheckSchedule::markSound(const QDateTime &now)
{
    QSettings record(recordPath(), QSettings::IniFormat);
    record.setValue(kLastSound, now.toUTC().toString(Qt::ISODateWithMs));
    record.remove(kDamaged);
    record.remove(kOwed);
    keep(record);
}

void StoreCheckSchedule::markDamaged()
{
    QSettings record(recordPath(), QSettings::IniFormat);
    record.setValue(kDamaged, true);
    record.remove(kLastSound);
    // Owed from now on for the damage, until a check finds the file sound.
    record.remove(kOwed);
    keep(record);
}

void StoreCheckSchedule::markCleanEnd()
{
    QSettings record(recordPath(), QSettings::IniFormat);
    const QFileInfo file(m_storeFile);
    record.setValue(kEndSize, file.size());
    record.setValue(kEndModified, modifiedText(file));
    record.setValue(kRunning, false);
    keep(record);
}
