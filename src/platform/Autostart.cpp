/*
 * Keeps one per-user login entry under a fixed name and holds no state of its own, so each call
 * looks at the entry afresh. Under Windows it reads and writes a registry value through QSettings.
 * Elsewhere the entry is a desktop file, and contains(), set() and remove() take its path from
 * location(), so they agree on the file. There set() first has execValue() escape the program path
 * and touches nothing on disk when that yields an empty string.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace {

const char entryName[] = "NorvaneMailClient";

#ifdef Q_OS_WIN
const char runKey[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
#endif

} // namespace

namespace Autostart {

QString execValue(const QString &programPath)
{
    QString quoted;
    quoted.reserve(programPath.size() + 8);
    for (const QChar c : programPath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
        // Inside a quoted argument ", `, $ and \ take a backslash; string
        // values then double every backslash; a literal % is written %%.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QLatin1String("\\\\");
        // One backslash becomes four: quoting makes it two, and the string value doubles both.
        // Three are added here; the character itself follows at the end of the loop.
        if (c == QLatin1Char('\\'))
            quoted += QLatin1String("\\\\\\");
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

#ifdef Q_OS_WIN

QString location()
{
    return QString::fromLatin1(runKey);
}

bool contains()
{
    QSettings run(QString::fromLatin1(runKey), QSettings::NativeFormat);
    return run.contains(QLatin1String(entryName));
}

bool set(const QString &programPath)
{
    QSettings run(QString::fromLatin1(runKey), QSettings::NativeFormat);
    run.setValue(QLatin1String(entryName), QDir::toNativeSeparators(programPath));
    // setValue() may only queue the change; sync() writes it out, so that status() tells whether
    // it was stored.
    run.sync();
    return run.status() == QSettings::NoError;
}

bool remove()
{
    QSettings run(QString::fromLatin1(runKey), QSettings::NativeFormat);
    run.remove(QLatin1String(entryName));
    run.sync();
    return run.status() == QSettings::NoError;
}

#else

QString location()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart/")
        + QLatin1String(entryName) + QLatin1String(".desktop");
}

bool contains()
{
    return QFileInfo(location()).isFile();
}

bool set(const QString &programPath)
{
    const QString exec = execValue(programPath);
    // An empty path needs its own test: execValue() turns it into a pair of quotes, which is not
    // empty.
    if (programPath.isEmpty() || exec.isEmpty()) {
        qWarning("Autostart: the program path cannot be written into an autostart entry");
        return false;
    }
    const QString path = location();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qWarning("Autostart: cannot make the folder of %s", qPrintable(path));
        return false;
    }
    // Written beside the target and renamed over it by commit(), so a failure on the way leaves an
    // earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("Autostart: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    const QString entry = QLatin1String("[Desktop Entry]\nType=Application\nName=Norvane Mail Client\nExec=") + exec
        + QLatin1Char('\n');
    file.write(entry.toUtf8());
    // commit() also fails when the write before it did, which is why the result of write() is not
    // looked at.
    if (!file.commit()) {
        qWarning("Autostart: cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

bool remove()
{
    const QString path = location();
    if (!QFileInfo::exists(path))
        return true;
    if (!QFile::remove(path)) {
        qWarning("Autostart: cannot remove %s", qPrintable(path));
        return false;
    }
    return true;
}

#endif

} // namespace Autostart
