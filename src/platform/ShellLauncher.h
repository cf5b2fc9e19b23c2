#pragma once

#include <QString>
#include <QStringList>

// Starts a program the way the Windows shell does, with its result codes, so
// that callers written against that convention run here unchanged:
//   above 32  the program was started (detached; it outlives the caller)
//   2         no such program
//   5         not executable, or elevation asked for and not available
//   31        a verb other than "open" and "runas"
// The program gets its arguments as a list, one by one; no command line is
// ever built from them and no shell reads them.
//
// "runas" asks for elevated rights. Without an elevation helper it answers 5
// (access denied); with one, the helper is started with the program and its
// arguments after it (pkexec, say).
namespace ShellLauncher {

enum Result {
    NoSuchProgram = 2,
    AccessDenied = 5,
    NoAssociation = 31,
    Started = 42,
};

int execute(const QString &verb, const QString &program, const QStringList &arguments);

// The program that "runas" starts in front of the target; empty: none.
void setElevationHelper(const QString &helperPath);
QString elevationHelper();

} // namespace ShellLauncher
