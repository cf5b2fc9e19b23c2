// Runs one re-keying after a password change and reports each step on its
// standard output, for tst_migrationkill, which kills it at chosen moments:
//   "gate <mode>"           the start-up password step asked in "set" or
//                           "check" mode (only when started through it)
//   "copy"                  the database copy is about to start
//   "write <path>"          a re-keyed copy is about to be written
//   "move <from> <to>"      a file is about to be moved to a name
//   "done"                  the run is over; the process then exits with 0.
// Usage: migrationkill_helper <previous password> <new password>
//        migrationkill_helper gate <password typed at the start>
// The first form loads both passwords itself; the second goes through the
// start-up password step, as the program does, which loads what settings.ini
// and the checker file say.

#include "CryptFileDevice.h"
#include "DbManager.h"
#include "MainWindow.h"
#include "Manager.h"
#include "MigrationWorker.h"
#include "PasswordHolder.h"
#include "StartupPasswordPrompt.h"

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
    bool migrateDatabase(DbManager &db) override
    {
        say("copy");
        return MigrationWorker::migrateDatabase(db);
    }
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

// The user types the password whenever the step asks.
class TypingPrompt : public StartupPasswordPrompt
{
public:
    explicit TypingPrompt(const QString &password)
        : m_password(password)
    {
    }
    Answer askPassword(bool setMode, bool) override
    {
        say(QByteArray("gate ") + (setMode ? "set" : "check"));
        Answer answer;
        answer.accepted = true;
        answer.password = m_password;
        return answer;
    }
    void warning(const QString &text) override { say("warning " + text.toUtf8()); }

private:
    QString m_password;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    if (qstrcmp(argv[1], "gate") == 0) {
        TypingPrompt prompt(QString::fromLocal8Bit(argv[2]));
        const bool migrated = Manager::isMigrated();
        if (!MainWindow::checkAppPassword(prompt, migrated, Manager::isLegacyDatabase()))
            return 3;
    } else {
        PasswordHolder *holder = PasswordHolder::instance();
        holder->setPassword(QByteArray(argv[1]));
        holder->beginPasswordChange();
        holder->setPassword(QByteArray(argv[2]));
    }
    ReportingWorker worker;
    worker.start();
    say("done");
    return 0;
}
