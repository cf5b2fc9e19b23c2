// The cloud-copy password dialog: its form, how the forgot and change boxes
// steer each other and the prompt, and what OK accepts.
#include "FormCheck.h"
#include "PasswordDialog.h"
#include "ScriptedPrompt.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Also the application name set in initTestCase. The expected box records below spell the same
// text out as their second part, so a change here has to be made in them too.
const QString title = QStringLiteral("NorvaneMailClient");
const QString encryptedPrompt = QStringLiteral("Enter password that keystore was encrypted");
const QString currentPrompt = QStringLiteral("Enter your current password");
// A box record is kind, title and text joined by bars; the input record has a fourth part. Records
// are compared whole, so a changed word in the dialog's question makes forgotFlow fail.
const QString forgotQuestion = QStringLiteral(
    "question|NorvaneMailClient|Unfortunately you forgot your password. However, we can offer you to synchronize "
    "with new password, but be aware that all your keys that are currently in the cloud will be lost. Do you want "
    "to proceed?");
const QString newPasswordInput = QStringLiteral("input|NorvaneMailClient|Enter new password|password");
const QString emptyWarning = QStringLiteral("warning|NorvaneMailClient|You cannot use an empty password!");

// A shown dialog whose questions and warnings go to a scripted prompt, so a click on OK runs to
// its end without a person answering. The tests drive it through real clicks and keys, then read
// the widgets, the recorded boxes and the finish code.
struct Fixture
{
    Fixture()
    {
        dialog.setUserPrompt(&prompt);
        dialog.show();
        // The lookups go by object name, and findChild returns null when nothing matches. Renaming
        // a widget in the form therefore means renaming it here, as the tests use these pointers
        // directly.
        forgot = dialog.findChild<QCheckBox *>(QStringLiteral("forgotCheckBox"));
        change = dialog.findChild<QCheckBox *>(QStringLiteral("changeCheckBox"));
        field = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        label = dialog.findChild<QLabel *>(QStringLiteral("label"));
        ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        // QDialog emits finished only when it is closed with a code, so result keeps its start
        // value for as long as the dialog refuses OK.
        QObject::connect(&dialog, &QDialog::finished, [this](int code) { result = code; });
    }
    // Clicks near the top left corner, not in the centre, which is QTest's default. A check box
    // reacts only on its indicator and text, and in a wide layout its centre can lie to the right
    // of both.
    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); }

    // Declared before the dialog, so it is built first and destroyed last: the dialog is given its
    // address and must not outlive it.
    ScriptedPrompt prompt;
    PasswordDialog dialog;
    QCheckBox *forgot;
    QCheckBox *change;
    QLineEdit *field;
    QLabel *label;
    QPushButton *ok;
    // Neither Rejected (0) nor Accepted (1), so -1 means the dialog has not finished.
    int result = -1;
};
} // namespace

class TestPasswordDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(title); }
    void form_data();
    void form();
    void forgotDisablesTheFieldAndChangeTakesOver();
    void uncheckingChangeRestoresThePrompt();
    void choicesCanBeDisabled();
    void okWithTypedPassword_data();
    void okWithTypedPassword();
    void forgotFlow_data();
    void forgotFlow();
    void screenshot();
};

// Each row names a widget, one of its properties and the value expected in a fresh dialog. The
// empty name goes with the window title, which belongs to the dialog itself. Enum and flag values
// are cast to int so that the QVariant holds a plain number.
void TestPasswordDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Password Dialog"));
    QTest::newRow("prompt") << "label"
                            << "text" << QVariant(encryptedPrompt);
    QTest::newRow("prompt bold") << "label"
                                 << "bold" << QVariant(true);
    QTest::newRow("prompt centred") << "label"
                                    << "alignment" << QVariant(int(Qt::AlignCenter));
    QTest::newRow("field label") << "label_2"
                                 << "text" << QVariant(QStringLiteral("Password"));
    QTest::newRow("field empty") << "passwordLineEdit"
                                 << "text" << QVariant(QString());
    QTest::newRow("field hides the password") << "passwordLineEdit"
                                              << "echoMode" << QVariant(int(QLineEdit::Password));
    QTest::newRow("forgot text") << "forgotCheckBox"
                                 << "text" << QVariant(QStringLiteral("but I forgot my password"));
    QTest::newRow("forgot unchecked") << "forgotCheckBox"
                                      << "checked" << QVariant(false);
    QTest::newRow("forgot enabled") << "forgotCheckBox"
                                    << "enabled" << QVariant(true);
    QTest::newRow("change text") << "changeCheckBox"
                                 << "text" << QVariant(QStringLiteral("but I want to change existing password"));
    QTest::newRow("change unchecked") << "changeCheckBox"
                                      << "checked" << QVariant(false);
    QTest::newRow("buttons") << "buttonBox"
                             << "standardButtons" << QVariant(int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
}

// Runs once per row of form_data, each time on a new dialog that nothing has clicked, so no row
// can disturb the next.
void TestPasswordDialog::form()
{
    PasswordDialog dialog;
    FormCheck::check(&dialog);
    QVERIFY(dialog.newPassword().isEmpty());
}

// One dialog goes through forgot, change and forgot again, each click starting from the state the
// last one left. Ticking either box must clear the other; the field is disabled only under forgot,
// and only change switches the prompt.
void TestPasswordDialog::forgotDisablesTheFieldAndChangeTakesOver()
{
    Fixture f;
    f.click(f.forgot);
    QVERIFY(f.dialog.isForgotPasswordChecked());
    QVERIFY(!f.field->isEnabled());
    QCOMPARE(f.label->text(), encryptedPrompt);

    f.click(f.change);
    QVERIFY(f.dialog.isChangePasswordChecked());
    QVERIFY(!f.dialog.isForgotPasswordChecked());
    QVERIFY(f.field->isEnabled());
    QCOMPARE(f.label->text(), currentPrompt);

    f.click(f.forgot);
    QVERIFY(!f.dialog.isChangePasswordChecked());
    QVERIFY(!f.field->isEnabled());
    QCOMPARE(f.label->text(), encryptedPrompt);
}

void TestPasswordDialog::uncheckingChangeRestoresThePrompt()
{
    Fixture f;
    f.click(f.change);
    QCOMPARE(f.label->text(), currentPrompt);
    f.click(f.change);
    QVERIFY(!f.dialog.isChangePasswordChecked());
    QCOMPARE(f.label->text(), encryptedPrompt);
}

void TestPasswordDialog::choicesCanBeDisabled()
{
    Fixture f;
    f.dialog.setForgotPasswordEnabled(false);
    f.dialog.setChangePasswordEnabled(false);
    QVERIFY(!f.forgot->isEnabled());
    QVERIFY(!f.change->isEnabled());
    // Turned on again to show that the setter works both ways, not just as a one-way lock.
    f.dialog.setChangePasswordEnabled(true);
    QVERIFY(f.change->isEnabled());
}

// Whether OK accepts depends only on the typed text being non-empty; the change box makes no
// difference. The row with two blanks guards against trimming the input before that test.
void TestPasswordDialog::okWithTypedPassword_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty password is refused") << QString() << false << false;
    QTest::newRow("empty current password is refused") << QString() << true << false;
    QTest::newRow("typed password is accepted") << QStringLiteral("sync secret") << false << true;
    QTest::newRow("blanks count as a password") << QStringLiteral("  ") << false << true;
    QTest::newRow("current password for a change") << QStringLiteral("old") << true << true;
}

void TestPasswordDialog::okWithTypedPassword()
{
    QFETCH(QString, typed);
    QFETCH(bool, change);
    QFETCH(bool, accepted);

    Fixture f;
    if (change)
        f.click(f.change);
    QTest::keyClicks(f.field, typed);
    f.click(f.ok);
    // With "old" typed the code is 1, the dialog is hidden and no box was shown. With nothing
    // typed the code stays -1, the dialog stays open and the warning is the single box.
    QCOMPARE(f.result, accepted ? int(QDialog::Accepted) : -1);
    QCOMPARE(f.dialog.isVisible(), !accepted);
    QCOMPARE(f.prompt.boxes, accepted ? QStringList() : QStringList { emptyWarning });
    QCOMPARE(f.dialog.password(), typed);
    QCOMPARE(f.dialog.isChangePasswordChecked(), change);
}

void TestPasswordDialog::forgotFlow_data()
{
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("inputGiven");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("accepted");

    // An input of "x" is scripted although the question is declined: if the dialog ignored the
    // answer, the input box would be recorded and "x" taken.
    QTest::newRow("declining the question keeps the dialog open")
        << false << true << QStringLiteral("x") << QStringList { forgotQuestion } << false;
    // Cancelling must end without the empty password warning, which is what sets it apart from the
    // next row, where an empty text is confirmed.
    QTest::newRow("cancelling the input keeps the dialog open")
        << true << false << QString() << QStringList { forgotQuestion, newPasswordInput } << false;
    QTest::newRow("an empty new password is refused")
        << true << true << QString() << QStringList { forgotQuestion, newPasswordInput, emptyWarning } << false;
    QTest::newRow("a new password is taken")
        << true << true << QStringLiteral("fresh one") << QStringList { forgotQuestion, newPasswordInput } << true;
}

void TestPasswordDialog::forgotFlow()
{
    QFETCH(bool, answerYes);
    QFETCH(bool, inputGiven);
    QFETCH(QString, input);
    QFETCH(QStringList, boxes);
    QFETCH(bool, accepted);

    Fixture f;
    // The script has to be complete before OK is clicked, because the dialog asks its questions
    // during that click.
    f.prompt.answerYes = answerYes;
    f.prompt.inputGiven = inputGiven;
    f.prompt.inputText = input;
    f.click(f.forgot);
    f.click(f.ok);
    QCOMPARE(f.prompt.boxes, boxes);
    QCOMPARE(f.result, accepted ? int(QDialog::Accepted) : -1);
    QCOMPARE(f.dialog.newPassword(), accepted ? input : QString());
    // Holds in all four rows: a refused or cancelled attempt leaves the choice ticked, so OK can
    // be tried again.
    QVERIFY(f.dialog.isForgotPasswordChecked());
}

void TestPasswordDialog::screenshot()
{
    PasswordDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("PasswordDialog")).isEmpty());
}

QTEST_MAIN(TestPasswordDialog)
#include "tst_passworddialog.moc"
