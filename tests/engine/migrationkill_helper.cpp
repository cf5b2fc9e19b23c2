// Runs one re-keying after a password change and reports each file step on
// its standard output, for tst_migrationkill, which kills it at chosen moments:
//   "write <path>"          a re-keyed copy is about to be written
//   "move <from> <to>"      a file is about to be moved to a name
//   "done"                  the run is over; the process then exits with 0.
// Usage: migrationkill_helper <previous password> <new password>

#include "CryptFileDevice.h"
#include "MigrationWorker.h"
#include "PasswordHolder.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

class ReportingWorker : public MigrationWorker
{
protected:
    bool openForWriting(CryptFileDevice *device) override
    {
        say("write " + device->fileName().toUtf8());
        return MigrationWorker::openForWriting(device);
    }
    bool replaceFile(const QString &from, const QString &to) override
    {
        say("move " + from.toUtf8() + ' ' + to.toUtf8());
        return MigrationWorker::replaceFile(from, to);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    PasswordHolder *holder = PasswordHolder::instance();
    holder->setPassword(QByteArray(argv[1]));
    holder->beginPasswordChange();
    holder->setPassword(QByteArray(argv[2]));
    ReportingWorker worker;
    worker.start();
    say("done");
    return 0;
}
