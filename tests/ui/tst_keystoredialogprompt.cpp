// The observer's questions asked with the real dialogs: what each dialog
// shows and what its answers become.
#include "FileNames.h"
#include "KeystoreDialogPrompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

using Answer = std::function<void(QWidget *dialog)>;

// Answers the next modal dialog once it is shown.
void whenShown(const Answer &answer)
{
    // Has to be called before the question is asked, because asking blocks until the dialog
    // closes; the timer then fires in the dialog's event loop. The answer is captured by copy,
    // since the reference usually names a temporary that is gone when this function returns.
    QTimer::singleShot(0, [answer] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        answer(dialog);
    });
}

void press(QWidget *dialog, QDialogButtonBox::StandardButton which)
{
    // The button is found by its standard role, not by its text, so the helper works in any
    // language. It suits dialogs with a QDialogButtonBox that holds the wanted button; the key
    // action dialog has its own buttons and is clicked by name.
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(which), Qt::LeftButton);
}

} // namespace

// Each dialog test works in the same order: queue an answer with whenShown(), ask the question on
// the shared prompt instance, then compare what came back. Values seen inside the dialog are
// copied out to locals, because the dialog is gone afterwards. The last test opens no dialog and
// checks the stored ini value instead.
class TestKeystoreDialogPrompt : public QObject
{
    Q_OBJECT

private slots:
    void selectLocation_data();
    void selectLocation();
    void keystorePassword_data();
    void keystorePassword();
    void newPassword_data();
    void newPassword();
    void questionDefaultYes();
    void keyActionPassesTheChoiceOn();
    void turnedDownKeyIsKeptInTheClientIni();
};

void TestKeystoreDialogPrompt::selectLocation_data()
{
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("location");
    QTest::newRow("OK unchanged: local file") << false << true << int(KeystorePrompt::LocalFile);
    QTest::newRow("cloud chosen") << true << true << int(KeystorePrompt::Cloud);
    // Cloud is chosen before cancelling, so a prompt that returned the selected button regardless
    // of Cancel would fail here.
    QTest::newRow("cancelled") << true << false << int(KeystorePrompt::NoLocation);
}

void TestKeystoreDialogPrompt::selectLocation()
{
    QFETCH(bool, cloud);
    QFETCH(bool, ok);
    QFETCH(int, location);
    whenShown([=](QWidget *dialog) {
        if (cloud)
            dialog->findChild<QRadioButton *>(QStringLiteral("cloudRadioButton"))->setChecked(true);
        press(dialog, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    QCOMPARE(int(KeystoreDialogPrompt::instance()->selectLocation()), location);
}

void TestKeystoreDialogPrompt::keystorePassword_data()
{
    QTest::addColumn<bool>("forgotEnabled");
    QTest::addColumn<bool>("changeEnabled");
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("ok");
    QTest::newRow("typed password") << true << true << false << true;
    QTest::newRow("change of the current password") << false << true << true << true;
    QTest::newRow("both choices disabled, cancelled") << false << false << false << false;
}

void TestKeystoreDialogPrompt::keystorePassword()
{
    QFETCH(bool, forgotEnabled);
    QFETCH(bool, changeEnabled);
    QFETCH(bool, change);
    QFETCH(bool, ok);
    // Both start as the opposite of the expected state, so the comparisons fail if the callback
    // doesn't get to read the boxes.
    bool forgotShownEnabled = !forgotEnabled;
    bool changeShownEnabled = !changeEnabled;
    whenShown([&](QWidget *dialog) {
        auto *forgot = dialog->findChild<QCheckBox *>(QStringLiteral("forgotCheckBox"));
        auto *changeBox = dialog->findChild<QCheckBox *>(QStringLiteral("changeCheckBox"));
        forgotShownEnabled = forgot->isEnabled();
        changeShownEnabled = changeBox->isEnabled();
        // A check box reacts to clicks on its indicator and label, not on its whole width. The
        // default click goes to the centre, which can lie beyond the label when the box is
        // stretched, so the click is aimed near the top left corner.
        if (change)
            QTest::mouseClick(changeBox, Qt::LeftButton, {}, QPoint(5, 5));
        // The password is typed in the cancelled row as well. The answer must then hold an empty
        // password, which shows that Cancel discards the input.
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit")), QStringLiteral("pw"));
        press(dialog, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    const KeystorePrompt::PasswordAnswer answer
        = KeystoreDialogPrompt::instance()->keystorePassword(forgotEnabled, changeEnabled);
    QCOMPARE(forgotShownEnabled, forgotEnabled);
    QCOMPARE(changeShownEnabled, changeEnabled);
    QCOMPARE(answer.accepted, ok);
    QCOMPARE(answer.password, ok ? QStringLiteral("pw") : QString());
    // A ticked box counts just together with OK. The forgot box is not ticked in any row, so its
    // flag has to stay false throughout.
    QCOMPARE(answer.changePassword, ok && change);
    QVERIFY(!answer.forgotPassword);
}

void TestKeystoreDialogPrompt::newPassword_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("typed and accepted") << true;
    QTest::newRow("cancelled") << false;
}

void TestKeystoreDialogPrompt::newPassword()
{
    QFETCH(bool, ok);
    whenShown([=](QWidget *dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit")), QStringLiteral("fresh"));
        press(dialog, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    QString password;
    QCOMPARE(KeystoreDialogPrompt::instance()->newPassword(&password), ok);
    // On Cancel the caller's string is still empty although "fresh" had been typed, so the output
    // parameter has to be read together with the returned bool.
    QCOMPARE(password, ok ? QStringLiteral("fresh") : QString());
}

void TestKeystoreDialogPrompt::questionDefaultYes()
{
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenShown([&](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        informative = box->informativeText();
        icon = box->icon();
        QTest::keyClick(box, Qt::Key_Return); // the default button
    });
    // Return is the sole input, so a true result means that the default button is the one for yes.
    // With no as the default the same key would give false.
    QVERIFY(KeystoreDialogPrompt::instance()->questionDefaultYes(
        nullptr, QStringLiteral("title"), QStringLiteral("text"), QStringLiteral("more")));
    QCOMPARE(informative, QStringLiteral("more"));
    QCOMPARE(icon, QMessageBox::Question);
}

void TestKeystoreDialogPrompt::keyActionPassesTheChoiceOn()
{
    QWidget parent;
    whenShown([](QWidget *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    });
    // The dialog and the prompt have separate enums for the action. This checks that Cancel in the
    // dialog arrives as the prompt's own Cancel.
    QCOMPARE(KeystoreDialogPrompt::instance()->keyAction(&parent, QStringLiteral("a@b"), true), KeystorePrompt::Cancel);
}

// A key question the user turned down is kept where the next start reads it,
// per account.
void TestKeystoreDialogPrompt::turnedDownKeyIsKeptInTheClientIni()
{
    {
        // What an earlier run kept goes first.
        QSettings ini(clientIniFilePath(), QSettings::IniFormat);
        // Removing the group drops the entries of all accounts. The inner scope ends the QSettings
        // object here, and its destructor writes the change out before the prompt is asked.
        ini.remove(QStringLiteral("DeclinedKeyActions"));
    }
    KeystoreDialogPrompt *prompt = KeystoreDialogPrompt::instance();
    const QString ann = QStringLiteral("ann@norvane.example");
    QCOMPARE(prompt->declinedServerKey(ann), QString());
    prompt->keepDeclinedServerKey(ann, QStringLiteral("ab12"));
    QCOMPARE(prompt->declinedServerKey(ann), QStringLiteral("ab12"));
    // Keeping a key for one account leaves another account without one: an unknown address gives
    // an empty string, not an error.
    QCOMPARE(prompt->declinedServerKey(QStringLiteral("bob@norvane.example")), QString());
    QSettings ini(clientIniFilePath(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("DeclinedKeyActions"));
    // Reads the value past the prompt, through a new QSettings object. This fixes the stored
    // layout, a group with the account's address as the key, which a later start has to find
    // unchanged.
    QCOMPARE(ini.value(ann).toString(), QStringLiteral("ab12"));
}

QTEST_MAIN(TestKeystoreDialogPrompt)
#include "tst_keystoredialogprompt.moc"
