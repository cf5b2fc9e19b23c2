// The application password dialog: its form, the save box, and what OK does
// in set and check mode.
#include "AppPasswordDialog.h"
#include "FormCheck.h"
#include "PasswordHolder.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

namespace {

// Records every box and answers questions with a fixed choice.
class RecordingPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        // Kind, title and text are joined with bars into one string, so a single list comparison
        // checks what was shown, how often and in which order. The expected strings below are
        // written in the same form.
        boxes << QStringLiteral("warning|%1|%2").arg(title, text);
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        boxes << QStringLiteral("information|%1|%2").arg(title, text);
    }
    bool question(QWidget *, const QString &, const QString &text) override
    {
        // The title of a question is not recorded, so its entry has two parts where the other
        // kinds have three.
        boxes << QStringLiteral("question|%1").arg(text);
        return answerYes;
    }

    QStringList boxes;
    // Yes is the default; a test that wants No sets this before it clicks OK.
    bool answerYes = true;
};

const QString wrongPassword
    = QStringLiteral("warning|NorvaneMailClient|Your password is wrong. Please enter a valid password.");
const QString identical = QStringLiteral(
    "information|NorvaneMailClient|Your new password is identical to old password. If you want to change it, please "
    "use another password.");
const QString proceed = QStringLiteral(
    "question|<strong style='color:red;'>This password will be used for encryption of your emails. If you lose this "
    "password all your emails will be lost. Would you like to proceed?</strong>");
const QString failed = QStringLiteral("warning|NorvaneMailClient|An error occured. Please, try again or contact us.");
const QString notTheSame = QStringLiteral(
    "warning|NorvaneMailClient|The two passwords are not the same. Please, type the new password twice.");

// Clears the checker's path whatever is there. An earlier row may have left a plain file or, where
// writing had to fail, a directory. The first call deals with the directory and the second with
// the file; the one that does not apply changes nothing, so neither result is tested.
void resetChecker()
{
    const QString path = PasswordHolder::checkerPath();
    QDir(path).removeRecursively();
    QFile::remove(path);
}

} // namespace

class TestAppPasswordDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form_data();
    void form();
    void saveBoxFollowsTheField();
    void checkMode_data();
    void checkMode();
    void setMode_data();
    void setMode();
};

// Runs once before all tests. The configuration is written to a fresh folder first, and only then
// is SettingsProvider pointed at that folder.
void TestAppPasswordDialog::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    const QString installDir = TestEnv::freshDir(QStringLiteral("install"));
    QFile config(installDir + QStringLiteral("/config.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Checker]\ndefault_password=TestDefault13\ndefault_salt=TestSalt9\n");
    // Closing flushes the buffered text, so whoever opens config.cfg by its path from here on
    // finds both defaults.
    config.close();
    SettingsProvider::setConfigDir(installDir);
}

void TestAppPasswordDialog::form_data()
{
    QTest::addColumn<bool>("setMode");
    QTest::addColumn<QString>("titleText");

    QTest::newRow("set mode explains the empty password")
        << true
        << "Set the password to encrypt your personal data. \nIf you don't want to encrypt your personal data, please, "
           "leave this field blank.";
    QTest::newRow("check mode asks for the password") << false << "Please, enter user password";
}

// Checks one dialog from construction to Cancel, once per mode. The checks up to the button texts
// run before show(), so they describe the form as the constructor leaves it.
void TestAppPasswordDialog::form()
{
    QFETCH(bool, setMode);
    QFETCH(QString, titleText);

    AppPasswordDialog dialog(setMode);
    QCOMPARE(dialog.objectName(), QStringLiteral("AppPasswordDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Application Password"));
    QCOMPARE(dialog.size(), QSize(476, 196));
    QCOMPARE(dialog.findChild<QLabel *>("titleLabel")->text(), titleText);
    QCOMPARE(dialog.findChild<QLineEdit *>("passwordLineEdit")->echoMode(), QLineEdit::Password);
    // A new password is typed twice; a password to prove, once.
    auto *repeat = dialog.findChild<QLineEdit *>("repeatLineEdit");
    QVERIFY(repeat);
    QCOMPARE(repeat->echoMode(), QLineEdit::Password);
    // isHidden() is asked, not isVisible(): while the dialog itself has not been shown, no child
    // is visible, which would make the two modes look alike. isHidden() tells whether the field
    // itself was hidden.
    QCOMPARE(repeat->isHidden(), !setMode);
    QCOMPARE(dialog.findChild<QLabel *>("repeatLabel")->text(), QStringLiteral("Repeat:"));
    QCOMPARE(dialog.findChild<QLabel *>("repeatLabel")->isHidden(), !setMode);
    auto *saveBox = dialog.findChild<QCheckBox *>("savePasswordCheckBox");
    QCOMPARE(saveBox->text(), QStringLiteral("Save password to the disk (it will be less secure)"));
    // The field is still empty here, and with nothing typed there is no password to save.
    QVERIFY(!saveBox->isEnabled());
    QCOMPARE(dialog.findChild<QPushButton *>("okBtn")->text(), QStringLiteral("OK"));
    QCOMPARE(dialog.findChild<QPushButton *>("cancelBtn")->text(), QStringLiteral("Cancel"));

    dialog.show();
    if (setMode)
        QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("app-password-set")).isEmpty());
    // The option is taken away after the dialog is on screen, so this also covers hiding it late,
    // not just before show().
    dialog.hideSavePasswordOption();
    QVERIFY(saveBox->isHidden());
    dialog.findChild<QPushButton *>("cancelBtn")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// The box is enabled by text in the field and disabled when the text goes, but its tick is left
// alone by both.
void TestAppPasswordDialog::saveBoxFollowsTheField()
{
    AppPasswordDialog dialog(true);
    auto *field = dialog.findChild<QLineEdit *>("passwordLineEdit");
    auto *saveBox = dialog.findChild<QCheckBox *>("savePasswordCheckBox");
    // A key event goes the way of real typing, through the line edit's own handling, where
    // setText() would bypass it.
    QTest::keyClick(field, Qt::Key_A);
    QVERIFY(saveBox->isEnabled());
    saveBox->setChecked(true);
    field->clear();
    QVERIFY(!saveBox->isEnabled());
    // Emptying the field disables the box without unticking it. A caller can therefore get true
    // from isSavePasswordChecked() together with an empty password() and has to look at both.
    QVERIFY(saveBox->isChecked());
    QVERIFY(dialog.isSavePasswordChecked());
    QCOMPARE(dialog.password(), QString());
}

// Each row is typed against a checker made for "secret". The last column is what the field holds
// after OK: the accepted password stays, a wrong one is cleared.
void TestAppPasswordDialog::checkMode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("fieldAfter");

    QTest::newRow("the right password is accepted") << "secret" << true << QStringList() << "secret";
    QTest::newRow("a wrong password clears the field and stays open")
        << "guess" << false << QStringList { wrongPassword } << "";
    QTest::newRow("an empty field is wrong") << "" << false << QStringList { wrongPassword } << "";
}

// Makes the checker, types the row's text, clicks OK and reads the outcome from the dialog and the
// recorder. click() runs the connected slots before it returns, so the checks can follow directly.
void TestAppPasswordDialog::checkMode()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QStringList, boxes);
    QFETCH(QString, fieldAfter);

    // The checker is a file that outlives a row, so the old one goes before the new one is made.
    resetChecker();
    QVERIFY(PasswordHolder::instance()->initPasswordChecker("secret"));

    RecordingPrompt prompt;
    AppPasswordDialog dialog(false);
    // The recorder has to be in place before OK is clicked, as the boxes come up during the click.
    dialog.setUserPrompt(&prompt);
    dialog.show();
    dialog.findChild<QLineEdit *>("passwordLineEdit")->setText(typed);
    dialog.findChild<QPushButton *>("okBtn")->click();

    // Compared as a truth value, since a dialog that stays open has no result of its own to name;
    // the next check tells that it is still showing.
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    QCOMPARE(dialog.isVisible(), !accepted);
    QCOMPARE(prompt.boxes, boxes);
    QCOMPARE(dialog.password(), fieldAfter);
}

// One row for each way OK can end in set mode. The outcome is "accepted", "rejected" or "open",
// and the boxes are listed in the order they appear. An empty held password stands for none.
void TestAppPasswordDialog::setMode_data()
{
    QTest::addColumn<bool>("firstStart");
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("checkerIsDir");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("repeated"); // null: typed again the same
    QTest::addColumn<bool>("callerWritesChecker");

    QTest::newRow("first start: an empty password is accepted at once")
        << true << false << ""
        << "" << true << false << "accepted" << QStringList() << QString() << false;
    // Typed and held are both empty, which counts as no change. The row above differs just in
    // first_start, the row below just in the legacy flag, and either one lifts this check.
    QTest::newRow("later: an empty password when none is held is identical")
        << false << false << ""
        << "" << true << false << "open" << QStringList { identical } << QString() << false;
    QTest::newRow("later with a legacy store: an empty password is accepted")
        << false << true << ""
        << "" << true << false << "accepted" << QStringList() << QString() << false;
    QTest::newRow("later: the held password again is identical")
        << false << false << "secret"
        << "secret" << true << false << "open" << QStringList { identical } << QString() << false;
    QTest::newRow("first start: the held password may be chosen again")
        << true << false << "secret"
        << "secret" << true << false << "accepted" << QStringList { proceed } << QString() << false;
    // No closes the dialog as rejected; it does not lead back to the form.
    QTest::newRow("No to the warning rejects the dialog")
        << true << false << ""
        << "secret" << false << false << "rejected" << QStringList { proceed } << QString() << false;
    QTest::newRow("Yes creates the checker for the new password")
        << false << false << "old"
        << "secret" << true << false << "accepted" << QStringList { proceed } << QString() << false;
    // Two boxes in order: the user agrees first, then the write fails. The dialog stays open so
    // that OK can be tried again.
    QTest::newRow("a checker that cannot be written keeps the dialog open")
        << true << false << ""
        << "secret" << true << true << "open" << QStringList { proceed, failed } << QString() << false;
    // The mismatch is found before the encryption question, so that question is missing from the
    // list.
    QTest::newRow("a repeat that differs keeps the dialog open and writes nothing")
        << false << false << "old"
        << "secret" << true << false << "open" << QStringList { notTheSame } << "secert" << false;
    QTest::newRow("an empty password with something in the repeat is not taken")
        << true << false << ""
        << "" << true << false << "open" << QStringList { notTheSame } << "secret" << false;
    // Same input as the row that creates the checker, and the same box; the difference shows only
    // in the checker test at the end of setMode().
    QTest::newRow("the caller writes the checker: accepted, none written")
        << false << false << "old"
        << "secret" << true << false << "accepted" << QStringList { proceed } << QString() << true;
}

// Sets up settings, checker path and held password, then runs the dialog once. The order matters:
// the path is cleared before a directory is put there, and everything is in place before the
// dialog is built.
void TestAppPasswordDialog::setMode()
{
    QFETCH(bool, firstStart);
    QFETCH(bool, legacy);
    QFETCH(QString, held);
    QFETCH(QString, typed);
    QFETCH(bool, answerYes);
    QFETCH(bool, checkerIsDir);
    QFETCH(QString, outcome);
    QFETCH(QStringList, boxes);
    QFETCH(QString, repeated);
    QFETCH(bool, callerWritesChecker);

    {
        // The braces end the life of this QSettings object here; its destructor writes the value
        // out, so settings.ini is up to date before the dialog exists.
        QSettings settings(Utils::configDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("first_start"), firstStart);
    }
    resetChecker();
    // A directory at the checker's path cannot be opened as a file for writing, which makes the
    // write fail even for a user with full rights.
    if (checkerIsDir)
        QVERIFY(QDir().mkpath(PasswordHolder::checkerPath()));
    PasswordHolder::instance()->setPassword(held.toLocal8Bit());

    RecordingPrompt prompt;
    prompt.answerYes = answerYes;
    AppPasswordDialog dialog(true);
    dialog.setUserPrompt(&prompt);
    dialog.setLegacyDatabase(legacy);
    if (callerWritesChecker)
        dialog.leaveCheckerToCaller();
    dialog.show();
    auto *repeat = dialog.findChild<QLineEdit *>("repeatLineEdit");
    QVERIFY(repeat);
    dialog.findChild<QLineEdit *>("passwordLineEdit")->setText(typed);
    // Null and empty differ here: null copies the typed password into the repeat field, any other
    // value is entered as it is.
    repeat->setText(repeated.isNull() ? typed : repeated);
    dialog.findChild<QPushButton *>("okBtn")->click();

    QCOMPARE(prompt.boxes, boxes);
    if (outcome == QLatin1String("open")) {
        QVERIFY(dialog.isVisible());
    } else {
        QVERIFY(!dialog.isVisible());
        // A closed dialog alone does not tell yes from no, so the result is compared as well.
        QCOMPARE(dialog.result(), int(outcome == QLatin1String("accepted") ? QDialog::Accepted : QDialog::Rejected));
    }
    // A mistyped repeat is typed again; the password stays for the user to see it was taken.
    if (!repeated.isNull()) {
        QCOMPARE(repeat->text(), QString());
        QCOMPARE(dialog.password(), typed);
    }
    // Only an accepted new password leaves a checker that proves it.
    const bool checkerWritten = outcome == QLatin1String("accepted") && !typed.isEmpty() && !callerWritesChecker;
    // checkPassword() is asked about the typed password in every row. Where "secret" was already
    // held and typed again, the answer is still false: the path was cleared and holding a password
    // makes no checker.
    QCOMPARE(PasswordHolder::instance()->checkPassword(typed.toLocal8Bit()), checkerWritten);
}

QTEST_MAIN(TestAppPasswordDialog)
#include "tst_apppassworddialog.moc"
