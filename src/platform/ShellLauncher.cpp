#include "ShellLauncher.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

namespace {

QMutex s_helperMutex;
QString s_elevationHelper;

// The checks the shell makes before it starts anything.
int checkProgram(const QString &program)
{
    const QFileInfo info(program);
    if (program.isEmpty() || !info.exists())
        return ShellLauncher::NoSuchProgram;
    if (!info.isFile() || !info.isExecutable())
        return ShellLauncher::AccessDenied;
    return ShellLauncher::Started;
}

int startDetached(const QString &program, const QStringList &arguments)
{
    // Qt reports whether the exec itself worked (a file that is marked
    // executable but cannot be run fails here).
    return QProcess::startDetached(program, arguments) ? ShellLauncher::Started : ShellLauncher::AccessDenied;
}

} // namespace

namespace ShellLauncher {

int execute(const QString &verb, const QString &program, const QStringList &arguments)
{
    if (verb != QLatin1String("open") && verb != QLatin1String("runas"))
        return NoAssociation;
    if (verb == QLatin1String("runas")) {
        const QString helper = elevationHelper();
        if (helper.isEmpty())
            return AccessDenied;
        // The target must exist; whether it is executable is the helper's
        // business (it runs with other rights).
        if (program.isEmpty() || !QFileInfo::exists(program))
            return NoSuchProgram;
        const int helperCheck = checkProgram(helper);
        if (helperCheck != Started)
            return AccessDenied;
        return startDetached(helper, QStringList { program } + arguments);
    }
    const int check = checkProgram(program);
    if (check != Started)
        return check;
    return startDetached(program, arguments);
}

void setElevationHelper(const QString &helperPath)
{
    QMutexLocker locker(&s_helperMutex);
    s_elevationHelper = helperPath;
}

QString elevationHelper()
{
    QMutexLocker locker(&s_helperMutex);
    return s_elevationHelper;
}

} // namespace ShellLauncher
