// Runs one re-keying after a password change and reports each step on its
// standard output, for tst_migrationkill, which kills it at chosen moments:
//   "gate <mode>"           the start-up password step asked in "set" or
//                           "check" mode (only when started through it)
//   "copy"                  the database copy is about to start
//   "write <path>"          a re-keyed copy is about to be written
//   "move <from> <to>"      a file is about to be moved to a name
//   "started with <password>" the start-up step left this password in force
//   "step <name>"           the application settings are about to take this
//                           step of a password change (settings form only)
//   "at <name>"             ... and wait there to be killed
//   "done"                  the run is over; the process then exits with 0.
// Usage: migrationkill_helper <previous password> <new password>
//        migrationkill_helper gate <password typed at the start>...
//        migrationkill_helper settings <password in force> <new password> <step to wait at>
// The first form loads both passwords itself; the second goes through the
// start-up password step, as the program does, which loads what settings.ini
// and the checker file say (with several passwords the user types the one
// the checker proves). The third starts the engine and changes the
// application password in the application settings, as a user does: Change
// Password, the new password twice, Yes, then OK; it re-keys nothing.
// NMC_HELPER_CONFIG names the folder of the installation's config.cfg.

#include "ApplicationSettingsDialog.h"
#include "CryptFileDevice.h"
#include "DbManager.h"
#include "MainWindow.h"
#include "Manager.h"
#include "MigrationWorker.h"
#include "PasswordHolder.h"
#include "SettingsProvider.h"
#include "StartupPasswordPrompt.h"
#include "UserPrompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <unistd.h>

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

// The user types the password whenever the step asks; given several, the
// one that the checker proves.
class TypingPrompt : public StartupPasswordPrompt
{
public:
    explicit TypingPrompt(const QStringList &passwords)
        : m_passwords(passwords)
    {
    }
    Answer askPassword(bool setMode, bool) override
    {
        say(QByteArray("gate ") + (setMode ? "set" : "check"));
        Answer answer;
        answer.accepted = true;
        answer.password = m_passwords.first();
        for (const QString &password : m_passwords) {
            if (m_passwords.size() > 1 && PasswordHolder::instance()->checkPassword(password.toLocal8Bit())) {
                answer.password = password;
                break;
            }
        }
        return answer;
    }
    void warning(const QString &text) override { say("warning " + text.toUtf8()); }

private:
    QStringList m_passwords;
};

// Waits at the named step until the process is killed.
using Stop = std::function<void(const QString &step)>;

// Answers the application settings' questions as the user: the password in
// force where it is asked for, then the new password twice, and Yes.
class SettingsPrompt : public UserPrompt
{
public:
    SettingsPrompt(const QString &inForce, const QString &password, Stop stop)
        : m_inForce(inForce)
        , m_password(password)
        , m_stop(std::move(stop))
    {
    }
    void warning(QWidget *, const QString &, const QString &text) override { say("warning " + text.toUtf8()); }
    void information(QWidget *, const QString &, const QString &text) override { say("information " + text.toUtf8()); }
    bool question(QWidget *, const QString &, const QString &) override { return true; }
    int exec(QDialog *dialog) override
    {
        // The dialog that asks for the password in force shows one field.
        if (dialog->findChild<QLineEdit *>(QStringLiteral("repeatLineEdit"))->isHidden()) {
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(m_inForce);
            dialog->findChild<QPushButton *>(QStringLiteral("okBtn"))->click();
            return dialog->result();
        }
        m_stop(QStringLiteral("dialog open"));
        dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(m_password);
        dialog->findChild<QLineEdit *>(QStringLiteral("repeatLineEdit"))->setText(m_password);
        dialog->findChild<QPushButton *>(QStringLiteral("okBtn"))->click();
        m_stop(QStringLiteral("dialog accepted"));
        return dialog->result();
    }

private:
    QString m_inForce;
    QString m_password;
    Stop m_stop;
};

int changeInSettings(const QString &inForce, const QString &newPassword, const QString &killAt)
{
    PasswordHolder::instance()->setPassword(inForce.toLocal8Bit());
    Manager *manager = Manager::instance();
    {
        QEventLoop loop;
        QObject::connect(manager, &Manager::started, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const Stop stop = [killAt](const QString &step) {
        say("step " + step.toUtf8());
        if (step != killAt)
            return;
        say("at " + step.toUtf8());
        for (;;)
            ::pause();
    };
    SettingsPrompt prompt(inForce, newPassword, stop);
    UserPrompt::install(&prompt);
    ApplicationSettingsDialog::setStepHook([stop](const QString &step) {
        stop(step);
        return true;
    });
    ApplicationSettingsDialog dialog;
    dialog.show();
    dialog.findChild<QPushButton *>(QStringLiteral("changePasswordBtn"))->click();
    stop(QStringLiteral("asked"));
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    stop(QStringLiteral("done"));
    say("not stopped");
    return 4;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], "settings") == 0) {
        QApplication app(argc, argv);
        SettingsProvider::setConfigDir(qEnvironmentVariable("NMC_HELPER_CONFIG"));
        if (argc != 5)
            return 2;
        return changeInSettings(
            QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("NMC_HELPER_CONFIG"))
        SettingsProvider::setConfigDir(qEnvironmentVariable("NMC_HELPER_CONFIG"));
    if (argc >= 3 && qstrcmp(argv[1], "gate") == 0) {
        QStringList passwords;
        for (int i = 2; i < argc; ++i)
            passwords << QString::fromLocal8Bit(argv[i]);
        TypingPrompt prompt(passwords);
        const bool migrated = Manager::isMigrated();
        if (!MainWindow::checkAppPassword(prompt, migrated, Manager::isLegacyDatabase()))
            return 3;
        say("started with " + PasswordHolder::instance()->currentPassword());
    } else if (argc != 3) {
        return 2;
    } else {
        PasswordHolder *holder = PasswordHolder::instance();
        holder->setPassword(QByteArray(argv[2]));
        holder->setPreviousPassword(QByteArray(argv[1]));
    }
    ReportingWorker worker;
    worker.start();
    say("done");
    return 0;
}
