// The start-up password step: what settings.ini, the checker file and the
// store's migration state make it ask, and what it writes back.
#include "AppPasswordDialog.h"
#include "MainWindow.h"
#include "PasswordHolder.h"
#include "SettingsProvider.h"
#include "StartupPasswordPrompt.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

namespace {

// Answers the dialogs from a script (Cancel when it runs out) and records
// what was asked.
class ScriptedPrompt : public StartupPasswordPrompt
{
public:
    // The answers are used from front to back, one for each password dialog. Warnings take none.
    explicit ScriptedPrompt(const QStringList &answers)
        : m_answers(answers)
    {
    }

    // An answer reads "accept:password:save", so "accept:secret:save" confirms "secret" with the
    // box ticked. Missing parts come back as empty strings: "accept:" is an empty password, and
    // "cancel" is neither accepted nor saved.
    Answer askPassword(bool setMode, bool legacyDatabase) override
    {
        guardAgainstLoops();
        // Recorded before the answer is looked up, so a dialog that the script did not foresee
        // still appears in the comparison.
        dialogs << (QString::fromLatin1(setMode ? "set" : "check") + (legacyDatabase ? " legacy" : ""));
        Answer answer;
        if (m_answers.isEmpty())
            return answer;
        const QStringList parts = m_answers.takeFirst().split(QLatin1Char(':'));
        answer.accepted = parts.at(0) == QLatin1String("accept");
        answer.password = parts.value(1);
        answer.savePassword = parts.value(2) == QLatin1String("save");
        return answer;
    }

    void warning(const QString &text) override
    {
        guardAgainstLoops();
        warnings << text;
    }

    QStringList dialogs;
    QStringList warnings;

private:
    // Dialogs and warnings share one counter, and call 21 ends the program. A failed comparison
    // could not stop a loop, because control would never come back from checkAppPassword to the
    // test.
    void guardAgainstLoops()
    {
        if (++m_calls > 20)
            qFatal("the password step keeps asking: it loops");
    }

    QStringList m_answers;
    int m_calls = 0;
};

// No separator is added, so configDir() has to end with a slash.
QString settingsPath()
{
    return Utils::configDir() + QStringLiteral("settings.ini");
}

// Maps the short names used in the table to the real keys. A name missing here would give an empty
// key, so a new short name must be added before a row uses it.
const QHash<QString, QString> &keyNames()
{
    static const QHash<QString, QString> names { { "ask", "ask_password" }, { "save", "save_password" },
        { "changed", "password_changed" }, { "first", "first_start" } };
    return names;
}

// "ask=true,first=false": the keys of settings.ini; "" leaves no file.
void writeSettings(const QString &entries)
{
    // QSettings would merge new values into an existing file, so keys left by the previous row
    // have to go first.
    QFile::remove(settingsPath());
    if (entries.isEmpty())
        return;
    // The values are written out at the latest when this local object is destroyed, which is
    // before checkAppPassword reads the file.
    QSettings settings(settingsPath(), QSettings::IniFormat);
    for (const QString &item : entries.split(QLatin1Char(','))) {
        const QStringList pair = item.split(QLatin1Char('='));
        settings.setValue(keyNames().value(pair.at(0)), pair.at(1) == QLatin1String("true"));
    }
}

// none | garbage | dir | saved:<password>[:<previous>] | protected:<password>[:<previous>]
bool writeChecker(const QString &kind)
{
    const QString path = PasswordHolder::checkerPath();
    // The previous row may have left a directory or a file there, and each needs its own way of
    // removal.
    QDir(path).removeRecursively();
    QFile::remove(path);
    const QStringList parts = kind.split(QLatin1Char(':'));
    if (parts.at(0) == QLatin1String("none"))
        return true;
    // A directory in the file's place makes a later attempt to save the password fail.
    if (parts.at(0) == QLatin1String("dir"))
        return QDir().mkpath(path);
    if (parts.at(0) == QLatin1String("garbage")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(300, '\x5a')) == 300;
    }
    // A separate holder writes the file, so the shared one used by the program learns nothing from
    // the preparation. The older password is set first, beginPasswordChange keeps it as the
    // previous one, and then the new one is set. For "protected:new:old" that means "old", then
    // the change, then "new". Without a third part the previous password is empty.
    PasswordHolder holder;
    holder.setPassword(parts.value(2).toLocal8Bit());
    holder.beginPasswordChange();
    holder.setPassword(parts.value(1).toLocal8Bit());
    // "saved" stores a password that can be loaded again without asking, while "protected" makes a
    // file for checking what is typed.
    return parts.at(0) == QLatin1String("saved") ? holder.savePasswordToDisk() : holder.createPasswordChecker();
}

} // namespace

class TestStartupPassword : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decisionTable_data();
    void decisionTable();
    void standardPromptRunsTheDialog_data();
    void standardPromptRunsTheDialog();
};

void TestStartupPassword::initTestCase()
{
    // The checker's built-in key comes from the installation's config.cfg.
    const QString installDir = TestEnv::freshDir(QStringLiteral("install"));
    QFile config(installDir + QStringLiteral("/config.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Checker]\ndefault_password=TestDefault13\ndefault_salt=TestSalt9\n");
    // Closing puts the text on disk before the folder is handed over as the configuration
    // directory.
    config.close();
    SettingsProvider::setConfigDir(installDir);
}

// The first five columns are the start state and the scripted user, the rest are the expected
// outcome. "after" names only the keys that matter to a row: "absent" means that the key must not
// exist, which is not the same as false.
void TestStartupPassword::decisionTable_data()
{
    QTest::addColumn<bool>("migrated");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("checker");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("previous");

    // decisionTable plants this as the previous password. A row that expects it says that the step
    // left the previous password alone, and a row that expects "old" says that it was loaded from
    // the checker file.
    const QString stale = QStringLiteral("stale-previous");
    const QString cannotLoad = QStringLiteral("Cannot load password from disk. Please, enter password again.");
    const QString cannotSave = QStringLiteral("Cannot save password to disk. Please, try again later.");
    const QStringList none;

    QTest::newRow("no settings file: set mode, Cancel goes on without a password")
        << false << false << ""
        << "none" << QStringList { "cancel" } << true << QStringList { "set" } << none << "ask=false,save=false"
        << "" << stale;
    QTest::newRow("first start: an empty password means none")
        << false << false << ""
        << "none" << QStringList { "accept:" } << true << QStringList { "set" } << none << "ask=false,save=false"
        << "" << stale;
    // The password is used for this run, but neither key may be written, not even as false.
    QTest::newRow("first start: a password without the save box leaves the keys as they were")
        << false << false << ""
        << "none" << QStringList { "accept:secret" } << true << QStringList { "set" } << none
        << "ask=absent,save=absent"
        << "secret" << stale;
    QTest::newRow("first start: the saved password goes to the checker")
        << false << false << ""
        << "none" << QStringList { "accept:secret:save" } << true << QStringList { "set" } << none
        << "ask=false,save=true"
        << "secret" << stale;
    // The failed save does not stop the start: the result is still true and the password is in
    // use. Only the keys change, to asking and not saving.
    QTest::newRow("saving the password fails: warned, asked at the next start")
        << false << false << ""
        << "dir" << QStringList { "accept:secret:save" } << true << QStringList { "set" } << QStringList { cannotSave }
        << "ask=true,save=false"
        << "secret" << stale;
    QTest::newRow("the legacy flag reaches the dialog")
        << false << true << "first=false"
        << "none" << QStringList { "cancel" } << true << QStringList { "set legacy" } << none << "ask=false,save=false"
        << "" << stale;
    QTest::newRow("migrated store without a password: no dialog")
        << true << false << "ask=false,save=false,first=false"
        << "none" << none << true << none << none << "ask=false,save=false,changed=absent"
        << "" << stale;
    // "protected::old" has an empty current password and "old" as the previous one. Nothing needs
    // to be asked, yet the previous password must reach the holder, and the change flag must stay
    // set.
    QTest::newRow("migrated store without a password loads the previous one after a change, still pending")
        << true << false << "ask=false,save=false,changed=true,first=false"
        << "protected::old" << none << true << none << none << "changed=true"
        << ""
        << "old";
    QTest::newRow("asked at every start: check mode") << true << false << "ask=true,save=false,first=false"
                                                      << "protected:secret" << QStringList { "accept:secret" } << true
                                                      << QStringList { "check" } << none << "ask=true,save=false"
                                                      << "secret" << stale;
    // Differs from the row above only in the answer. Cancel gives false here, while in set mode it
    // goes on without a password, because here one already protects the data.
    QTest::newRow("Cancel in check mode ends the program") << true << false << "ask=true,save=false,first=false"
                                                           << "protected:secret" << QStringList { "cancel" } << false
                                                           << QStringList { "check" } << none << "ask=true,save=false"
                                                           << "" << stale;
    QTest::newRow("after a change the previous password is loaded; the change stays pending for the re-keying")
        << true << false << "ask=true,save=false,changed=true,first=false"
        << "protected:new:old" << QStringList { "accept:new" } << true << QStringList { "check" } << none
        << "changed=true"
        << "new"
        << "old";
    // The same as the row above except for the migration state. A pending change is enough to
    // select check mode, although the store is not migrated.
    QTest::newRow("unmigrated store after a change asks in check mode")
        << false << false << "ask=true,save=false,changed=true,first=false"
        << "protected:new:old" << QStringList { "accept:new" } << true << QStringList { "check" } << none
        << "changed=true"
        << "new"
        << "old";
    QTest::newRow("a saved password loads without asking")
        << true << false << "ask=false,save=true,first=false"
        << "saved:secret" << none << true << none << none << "ask=false,save=true"
        << "secret" << stale;
    // The ask key is true, but the saved password is found, so no dialog appears. The previous
    // password is loaded as well, which the migrated row above does not do.
    QTest::newRow("an unmigrated store tries the saved password first")
        << false << false << "ask=true,save=true,first=false"
        << "saved:secret:old" << none << true << none << none << "ask=true,save=true"
        << "secret"
        << "old";
    // The save key stays true and the ask key turns from false to true, so the failure is
    // remembered even though the user gave up.
    QTest::newRow("an unreadable saved password warns once, asks once, and Cancel ends")
        << true << false << "ask=false,save=true,first=false"
        << "garbage" << QStringList { "cancel" } << false << QStringList { "check" } << QStringList { cannotLoad }
        << "ask=true,save=true"
        << "" << stale;
    // With no checker file there is nothing to check a password against, so after the warning the
    // dialog opens in set mode. The unreadable file in the row above leads to check mode.
    QTest::newRow("a missing saved password with an unmigrated store warns once and asks once")
        << false << false << "ask=false,save=true,first=false"
        << "none" << QStringList { "accept:secret" } << true << QStringList { "set" } << QStringList { cannotLoad }
        << "ask=true,save=true"
        << "secret" << stale;
}

void TestStartupPassword::decisionTable()
{
    QFETCH(bool, migrated);
    QFETCH(bool, legacy);
    QFETCH(QString, settings);
    QFETCH(QString, checker);
    QFETCH(QStringList, answers);
    QFETCH(bool, result);
    QFETCH(QStringList, dialogs);
    QFETCH(QStringList, warnings);
    QFETCH(QString, after);
    QFETCH(QString, current);
    QFETCH(QString, previous);

    writeSettings(settings);
    QVERIFY(writeChecker(checker));
    PasswordHolder *holder = PasswordHolder::instance();
    // All rows share this holder, so it is brought to a known state: the planted password becomes
    // the previous one and the current one is emptied. What an earlier row loaded cannot then pass
    // as a result of this one.
    holder->setPassword("stale-previous");
    holder->beginPasswordChange();
    holder->setPassword(QByteArray());

    ScriptedPrompt prompt(answers);
    // The whole step runs inside this call, with the prompt answering in place of the dialogs. The
    // comparisons below only read what it left behind.
    QCOMPARE(MainWindow::checkAppPassword(prompt, migrated, legacy), result);
    QCOMPARE(prompt.dialogs, dialogs);
    QCOMPARE(prompt.warnings, warnings);
    QCOMPARE(QString::fromLocal8Bit(holder->currentPassword()), current);
    QCOMPARE(QString::fromLocal8Bit(holder->previousPassword()), previous);

    // Opened after the step has run, so it reads what was stored by it.
    QSettings written(settingsPath(), QSettings::IniFormat);
    for (const QString &item : after.split(QLatin1Char(','))) {
        const QStringList pair = item.split(QLatin1Char('='));
        const QString key = keyNames().value(pair.at(0));
        if (pair.at(1) == QLatin1String("absent"))
            QVERIFY2(!written.contains(key), qPrintable(key));
        else
            QCOMPARE(written.value(key).toString(), pair.at(1));
    }
    // What is reported as saved can be loaded by the next start.
    if (answers.join(QLatin1Char(',')).contains(QLatin1String(":save"))
        && written.value(QStringLiteral("save_password")).toBool()) {
        // A new holder has no password of its own and can only get it from the file. The row in
        // which saving fails does not come here, since its save_password ends as false.
        PasswordHolder nextStart;
        QVERIFY(nextStart.loadSavedPassword());
        QCOMPARE(QString::fromLocal8Bit(nextStart.currentPassword()), current);
    }
}

// The button column holds object names, which the player uses to find the button to click.
// "secret" has to match the checker file written at the start of the test.
void TestStartupPassword::standardPromptRunsTheDialog_data()
{
    QTest::addColumn<bool>("setMode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("tickSave");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("check mode: the right password with the save box") << false << "secret" << true << "okBtn" << true;
    QTest::newRow("set mode: Cancel") << true << "" << false << "cancelBtn" << false;
}

void TestStartupPassword::standardPromptRunsTheDialog()
{
    QFETCH(bool, setMode);
    QFETCH(QString, typed);
    QFETCH(bool, tickSave);
    QFETCH(QString, button);
    QFETCH(bool, accepted);

    // Written before the dialog opens, because check mode compares the typed password with this
    // file.
    QVERIFY(writeChecker(QStringLiteral("protected:secret")));
    bool sawDialog = false;
    // Plays the user once the modal dialog is up.
    QTimer player;
    // askPassword does not return until the dialog is closed, so the clicks have to come from its
    // event loop. The timer looks every 20 ms until the dialog is there.
    player.setInterval(20);
    connect(&player, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<AppPasswordDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the click, so the player acts only once.
        player.stop();
        // The result is kept in a flag and verified after the dialog has closed. A QVERIFY failing
        // here would only leave the lambda, and the dialog would stay open.
        sawDialog = dialog->findChild<QLabel *>("titleLabel")
                        ->text()
                        .startsWith(
                            setMode ? QLatin1String("Set the password") : QLatin1String("Please, enter user password"))
            && dialog->parentWidget() == nullptr;
        dialog->findChild<QLineEdit *>("passwordLineEdit")->setText(typed);
        // A new password is typed twice.
        dialog->findChild<QLineEdit *>("repeatLineEdit")->setText(typed);
        dialog->findChild<QCheckBox *>("savePasswordCheckBox")->setChecked(tickSave);
        dialog->findChild<QPushButton *>(button)->click();
    });
    player.start();

    // Returns only after the player has clicked a button. The answer must carry the typed text and
    // the state of the box, also after Cancel, where both are empty or off.
    const StartupPasswordPrompt::Answer answer = StartupPasswordPrompt::standard()->askPassword(setMode, false);
    QVERIFY(sawDialog);
    QCOMPARE(answer.accepted, accepted);
    QCOMPARE(answer.password, typed);
    QCOMPARE(answer.savePassword, tickSave);
}

QTEST_MAIN(TestStartupPassword)
#include "tst_startuppassword.moc"
