// Opens the store of the calling test (its HOME and XDG folders) once, as
// a start does, and is killed at the Nth write or sync of a file of the
// store (argument N, from 1). Exit status 0: the opening ended before the
// Nth one (there was no more to write).
#include "DbManager.h"
#include "ForwardingFileLayer.h"
#include "PasswordHolder.h"

#include <QCoreApplication>

#include <csignal>

namespace {

int s_left = 0;

void countOne()
{
    if (--s_left == 0)
        std::raise(SIGKILL);
}

int xWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    countOne();
    sqlite3_file *real = ForwardingFileLayer::realOf(f);
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

int xSync(sqlite3_file *f, int flags)
{
    countOne();
    sqlite3_file *real = ForwardingFileLayer::realOf(f);
    return real->pMethods->xSync(real, flags);
}

// Every other method of a file goes to the real one.
const sqlite3_io_methods kMethods = [] {
    sqlite3_io_methods methods = ForwardingFileLayer::forwardingMethods();
    methods.xWrite = xWrite;
    methods.xSync = xSync;
    return methods;
}();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    s_left = QByteArray(argv[1]).toInt();
    // The default layer, under the driver's own.
    ForwardingFileLayer::Installed layer("walconversion-kill", &kMethods);
    PasswordHolder::instance()->setPassword("conversion secret");
    DbManager store;
    return store.connectionName().isEmpty() ? 1 : 0;
}
