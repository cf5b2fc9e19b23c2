/*
 * Saves the checker file and the state of the password keys in one file before a password change,
 * and restores both from it. After begin() has written that file, a change ends either in
 * finish(), which deletes it, or in rollBack(), which restores the old state and then deletes it
 * through finish(). The file's presence is the only state carried between calls, so it also
 * survives a restart, where recover() looks for it.
 */
#include "PasswordChangeJournal.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "UserSettingsFile.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

static NamedLogger logger("PasswordChangeJournal");

namespace {

const quint32 Magic = 0x4e4d434a; // "NMCJ"
const quint8 Version = 1;

// A key's state: 0 absent, 1 false, 2 true.
const char *const Keys[]
    = { UserSettingsFile::askPasswordKey, UserSettingsFile::savePasswordKey, UserSettingsFile::passwordChangedKey };

// Absent and false are kept apart because rollBack() removes a key with state 0 but writes a value
// for 1 and 2.
quint8 keyState(const QSettings &settings, const char *key)
{
    const QString name = QLatin1String(key);
    if (!settings.contains(name))
        return 0;
    return settings.value(name).toBool() ? 2 : 1;
}

// The output values may be partly filled when this returns false, so they count only on true.
bool readJournal(bool *hadChecker, QByteArray *checker, quint8 states[3])
{
    QFile file(PasswordChangeJournal::path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    // Must stay the same as the stream version in begin(), or the two sides could encode the
    // fields differently.
    in.setVersion(QDataStream::Qt_5_15);
    quint32 magic = 0;
    quint8 version = 0;
    in >> magic >> version;
    if (magic != Magic || version != Version)
        return false;
    in >> *hadChecker >> *checker;
    for (int i = 0; i < 3; ++i) {
        in >> states[i];
        if (states[i] > 2)
            return false;
    }
    // Reading past the end yields zeros, which pass the range check above as "absent"; a truncated
    // file is caught only by this status.
    return in.status() == QDataStream::Ok;
}

} // namespace

namespace PasswordChangeJournal {

QString path()
{
    return PasswordHolder::checkerPath() + QLatin1Char('_');
}

bool exists()
{
    const QFileInfo info(path());
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    return info.exists() || info.isSymLink();
}

bool begin()
{
    // A journal still there belongs to a change that could not be undone:
    // it holds the checker that proves the password, not the file in place.
    if (exists() && !rollBack())
        return false;
    const QString checkerPath = PasswordHolder::checkerPath();
    const bool hadChecker = QFileInfo(checkerPath).isFile();
    QByteArray checker;
    if (hadChecker) {
        QFile file(checkerPath);
        if (!file.open(QIODevice::ReadOnly)) {
            logger.error() << "Cannot read the checker file to keep it";
            return false;
        }
        checker = file.readAll();
    }
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        out << Magic << Version << hadChecker << checker;
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        // The order of Keys is part of the file format, since rollBack() matches states to keys by
        // index.
        for (const char *key : Keys)
            out << keyState(settings, key);
    }
    if (!FileUtils::writeFileDurably(path(), bytes)) {
        logger.error() << "Cannot write the password change journal";
        // A leftover file would make exists() report a change in progress.
        QFile::remove(path());
        return false;
    }
    return true;
}

bool finish()
{
    if (!exists() || QFile::remove(path()))
        return true;
    logger.error() << "Cannot remove the password change journal";
    return false;
}

bool rollBack()
{
    bool hadChecker = false;
    QByteArray checker;
    quint8 states[3] = { 0, 0, 0 };
    if (!readJournal(&hadChecker, &checker, states)) {
        logger.error() << "The password change journal cannot be read";
        return false;
    }
    const QString checkerPath = PasswordHolder::checkerPath();
    // Without a checker before the change, one found now belongs to the change and is deleted.
    if (hadChecker) {
        if (!FileUtils::writeFileDurably(checkerPath, checker)) {
            logger.error() << "Cannot put the checker file back";
            return false;
        }
    } else if (QFileInfo::exists(checkerPath) && !QFile::remove(checkerPath)) {
        logger.error() << "Cannot remove the checker file of the new password";
        return false;
    }
    {
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        for (int i = 0; i < 3; ++i) {
            const QString name = QLatin1String(Keys[i]);
            if (states[i] == 0)
                settings.remove(name);
            else
                settings.setValue(name, states[i] == 2);
        }
        // Writes the keys out now, so that a failure shows in status() while the journal is still
        // there for another try.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            logger.error() << "Cannot put the password keys of settings.ini back";
            return false;
        }
    }
    // The journal goes last; after an earlier failure the whole restore can be repeated with the
    // same result.
    return finish();
}

bool recover()
{
    if (!exists())
        return true;
    logger.warn() << "A change of the application password was cut off; it is undone";
    return rollBack();
}

} // namespace PasswordChangeJournal
