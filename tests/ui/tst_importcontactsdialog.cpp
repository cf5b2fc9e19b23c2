// The import-contacts prompt of the first start: its form, and the answer
// each way of leaving it gives.
#include "FormCheck.h"
#include "ImportContactsDialog.h"
#include "SettingsProvider.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

// Checks the texts and layout of the prompt, the QDialog result that each button and a plain close
// lead to, and how the welcome text depends on the settings. The dialog takes that text from the
// settings in force when it is built, so the last test writes a config.cfg and reloads
// SettingsProvider before it creates one. The provider is shared by the whole process, which is
// why that test switches to an unconfigured directory again when it ends.
class TestImportContactsDialog : public QObject
{
    Q_OBJECT
private slots:
    void form_data();
    void form();
    void answers_data();
    void answers();
    void screenshot();
    void welcomeNamesTheConfiguredWebAddressBooks();
};

void TestImportContactsDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Imports Your Contacts");
    QTest::newRow("size") << ""
                          << "size" << QVariant(QSize(425, 130));
    // The bytes e2 80 93 are an en dash in UTF-8, so the literal goes through fromUtf8() and
    // doesn't depend on the encoding of the source file.
    QTest::newRow("welcome text")
        << "label"
        << "text"
        << QVariant(
               QString::fromUtf8("Welcome to NorvaneMail \xe2\x80\x93 your own private network.  Congratulations on "
                                 "taking back your privacy.  Get started by importing your contacts from a CSV "
                                 "file."));
    QTest::newRow("label of 9 points") << "label"
                                       << "pointSize" << QVariant(9);
    QTest::newRow("label wraps") << "label"
                                 << "wordWrap" << QVariant(true);
    QTest::newRow("import button") << "importBtn"
                                   << "text" << QVariant("Import Contacts");
    QTest::newRow("no button") << "noBtn"
                               << "text" << QVariant("No, thanks");
}

void TestImportContactsDialog::form()
{
    ImportContactsDialog dialog(nullptr);
    FormCheck::check(&dialog);
    // The buttons stand at the right, Import before "No, thanks".
    dialog.show();
    // The layout places the buttons when the dialog is shown, so their positions mean something
    // only after show().
    auto *import = dialog.findChild<QAbstractButton *>(QStringLiteral("importBtn"));
    auto *no = dialog.findChild<QAbstractButton *>(QStringLiteral("noBtn"));
    QVERIFY(import->x() < no->x());
    // At the form's width of 425 the division gives 141, so both buttons have to start to the
    // right of that.
    QVERIFY(import->x() > dialog.width() / 3);
}

// action is the object name of the button to click; an empty one closes the dialog without a
// button.
void TestImportContactsDialog::answers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("Import Contacts accepts") << "importBtn" << int(QDialog::Accepted);
    QTest::newRow("No, thanks rejects") << "noBtn" << int(QDialog::Rejected);
    QTest::newRow("closing rejects") << "" << int(QDialog::Rejected);
}

void TestImportContactsDialog::answers()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QWidget parent;
    ImportContactsDialog dialog(&parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    dialog.setResult(-1);
    // open() returns at once, unlike exec(), so the same function can go on to click.
    dialog.open();
    // QDialog turns the close of a visible dialog into reject(), so this path has to match the
    // answer of "No, thanks".
    if (action.isEmpty())
        dialog.close();
    else
        dialog.findChild<QAbstractButton *>(action)->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
}

void TestImportContactsDialog::screenshot()
{
    ImportContactsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("import-contacts-prompt")).isEmpty());
}

// The shipped config.cfg names no web address book (the form above); one
// that does gets the original welcome text.
void TestImportContactsDialog::welcomeNamesTheConfiguredWebAddressBooks()
{
    const QString dir = TestEnv::freshDir(QStringLiteral("configured"));
    {
        // The inner block destroys this object before the reload below. QSettings writes its
        // values by then at the latest, so the file is complete when it is read.
        QSettings config(dir + QStringLiteral("/config.cfg"), QSettings::IniFormat);
        config.beginGroup(QStringLiteral("ContactsImport"));
        // Only google_ keys are set, yet the expected text names both mail services.
        config.setValue(QStringLiteral("google_auth_base"), QStringLiteral("https://127.0.0.1:1/auth"));
        config.setValue(QStringLiteral("google_api_base"), QStringLiteral("https://127.0.0.1:1/api"));
        config.setValue(QStringLiteral("google_scope_base"), QStringLiteral("https://127.0.0.1:1"));
        config.setValue(QStringLiteral("google_client_id"), QStringLiteral("id"));
        config.setValue(QStringLiteral("google_client_secret"), QStringLiteral("secret"));
    }
    // The directory has to be chosen first, since reload() reads the settings from it.
    SettingsProvider::setConfigDir(dir);
    SettingsProvider::instance()->reload();
    // Runs on each way out, also when the comparison below fails and returns early. It is declared
    // before the dialog, so the dialog is destroyed first and never sees the settings change. It
    // needs a name, as an unnamed guard would run at once.
    const auto back = qScopeGuard([] {
        SettingsProvider::setConfigDir(TestEnv::freshDir(QStringLiteral("unconfigured")));
        SettingsProvider::instance()->reload();
    });
    ImportContactsDialog dialog(nullptr);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(),
        QString::fromUtf8("Welcome to NorvaneMail \xe2\x80\x93 your own private network.  Congratulations on "
                          "taking back your privacy.  Get started by Importing your Contacts information from Gmail "
                          "or Yahoo Mail."));
}

QTEST_MAIN(TestImportContactsDialog)
#include "tst_importcontactsdialog.moc"
