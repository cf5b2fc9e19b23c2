/*
 * Drives the folder dialog through its widgets and checks the form's initial state, which folder
 * names are accepted, which characters can be typed, and when a sender rule blocks OK. Most tests
 * build a fresh dialog, fill the fields, press OK and then read the result, folderName() and
 * emailFilter(). Warnings go to a scripted prompt shared by all tests, which is emptied before
 * each case so that its recorded boxes belong to that case alone.
 */
#include "AddNewFolderDialog.h"
#include "FormCheck.h"
#include "ScriptedPrompt.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
const QString appName = QStringLiteral("Norvane Mail Client");
// The title field has to match the application name that initTestCase sets from appName.
const QString reservedWarning
    = QStringLiteral("warning|Norvane Mail Client|You can't create folder with reserved folder name");
} // namespace

class TestAddNewFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void form_data();
    void form();
    void folderNames_data();
    void folderNames();
    void typing_data();
    void typing();
    void senderRule_data();
    void senderRule();
    void uncheckingTheRuleRestoresOk();
    void prefilledRuleEnablesOk();
    void screenshot();

private:
    // The widgets are private to the dialog, so these helpers find them by object name; renaming
    // one in the form makes its helper return null.
    QLineEdit *nameEdit(AddNewFolderDialog &d) { return d.findChild<QLineEdit *>("folderNameLineEdit"); }
    QLineEdit *ruleEdit(AddNewFolderDialog &d) { return d.findChild<QLineEdit *>("emailAddressLineEdit"); }
    QGroupBox *ruleBox(AddNewFolderDialog &d) { return d.findChild<QGroupBox *>("filterGroupBox"); }
    QPushButton *okButton(AddNewFolderDialog &d) { return d.findChild<QPushButton *>("okBtn"); }

    ScriptedPrompt m_prompt;
};

void TestAddNewFolderDialog::initTestCase()
{
    QCoreApplication::setApplicationName(appName);
    UserPrompt::install(&m_prompt);
}

// Also runs before each data row, so a warning from one row cannot satisfy or spoil the next.
void TestAddNewFolderDialog::init()
{
    m_prompt.boxes.clear();
}

// Uninstalls the prompt while the member it points to still exists.
void TestAddNewFolderDialog::cleanupTestCase()
{
    UserPrompt::install(nullptr);
}

// Each row gives a widget name, a property and its expected value. An empty widget name stands for
// the dialog itself, as in the title row.
void TestAddNewFolderDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Folder Name Dialog");
    QTest::newRow("name placeholder") << "folderNameLineEdit"
                                      << "placeholderText" << QVariant("Enter Folder Name...");
    QTest::newRow("name at most 30") << "folderNameLineEdit"
                                     << "maxLength" << QVariant(30);
    QTest::newRow("rule box title") << "filterGroupBox"
                                    << "title" << QVariant("Move messages from specified address to this folder");
    QTest::newRow("rule box unchecked") << "filterGroupBox"
                                        << "checked" << QVariant(false);
    QTest::newRow("OK disabled") << "okBtn"
                                 << "enabled" << QVariant(false);
    QTest::newRow("Cancel") << "cancelBtn"
                            << "text" << QVariant("Cancel");
}

void TestAddNewFolderDialog::form()
{
    AddNewFolderDialog dialog;
    FormCheck::check(&dialog);
}

// The name as it stands in the field (prefilled or typed), then OK.
void TestAddNewFolderDialog::folderNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("kept");
    // Reserved names match regardless of case and surrounding blanks, but as whole names: " inbox
    // " is refused while "Inbox2" passes. A refused name leaves folderName() empty, hence the
    // empty third column.
    QTest::newRow("Inbox is reserved") << "Inbox" << false << "";
    QTest::newRow("inbox with blanks around it is reserved") << " inbox " << false << "";
    QTest::newRow("INBOX in capitals is reserved") << "INBOX" << false << "";
    QTest::newRow("Trash is reserved") << "trash" << false << "";
    QTest::newRow("Inbox2 is a custom name") << "Inbox2" << true << "Inbox2";
    QTest::newRow("Favorite is a custom name") << "Favorite" << true << "Favorite";
    QTest::newRow("Important is a custom name") << "Important" << true << "Important";
    QTest::newRow("one letter is accepted") << "a" << true << "a";
    // folderName() folds runs of blanks, so "a  b" comes back as "a b".
    QTest::newRow("two blanks become one") << "a  b" << true << "a b";
}

void TestAddNewFolderDialog::folderNames()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, kept);
    AddNewFolderDialog dialog;
    // setText bypasses the validator, so a name with a leading blank can be placed here although
    // it cannot be typed. It does not emit textEdited either, so the slot that updates OK is
    // invoked by name.
    nameEdit(dialog)->setText(text);
    QMetaObject::invokeMethod(&dialog, "activateOkButton");
    QVERIFY(okButton(dialog)->isEnabled());
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    // Rejected is 0, which is also the initial result, so for a refused name this shows that the
    // dialog was not accepted.
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(m_prompt.boxes, accepted ? QStringList() : QStringList { reservedWarning });
    QCOMPARE(dialog.folderName(), kept);
    QCOMPARE(dialog.emailFilter(), QString());
}

void TestAddNewFolderDialog::typing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a leading blank cannot be typed") << " ab"
                                                     << "ab";
    QTest::newRow("a hyphen cannot be typed") << "a-b"
                                              << "ab";
    QTest::newRow("a dot cannot be typed") << ".ab"
                                           << "ab";
    // The field keeps both blanks as typed; they are folded when folderName() is read, as the "a
    // b" row of folderNames shows.
    QTest::newRow("blanks inside are kept") << "my  box"
                                            << "my  box";
    QTest::newRow("letters beyond ASCII are word characters")
        << QString::fromUtf8("Bücher") << QString::fromUtf8("Bücher");
    QTest::newRow("digits and underscore") << "_2024 mail"
                                           << "_2024 mail";
}

void TestAddNewFolderDialog::typing()
{
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    // Characters arrive one at a time, so a refused one is dropped and the rest still gets in: for
    // "a-b" the hyphen is ignored and "ab" remains.
    AddNewFolderDialog dialog;
    // Key events carrying the text, so that letters beyond ASCII can be typed too.
    for (const QChar c : keys) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(nameEdit(dialog), &press);
    }
    QCOMPARE(nameEdit(dialog)->text(), shown);
    QVERIFY(okButton(dialog)->isEnabled());
}

void TestAddNewFolderDialog::senderRule_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("bare address") << "a@b.cd" << true;
    QTest::newRow("name and bracketed address") << "Ann <a@b.cd>" << true;
    QTest::newRow("quoted name with a comma") << "\"Lee, Ann\" <a@b.cd>" << true;
    QTest::newRow("domain without a dot") << "a@b" << false;
    QTest::newRow("named address without closing bracket") << "Ann <a@b.cd" << false;
    QTest::newRow("empty address") << "" << false;
    // A display name needs brackets around the address; without them the whole text has to be the
    // address.
    QTest::newRow("text around a bare address") << "x a@b.cd" << false;
}

void TestAddNewFolderDialog::senderRule()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    AddNewFolderDialog dialog;
    QTest::keyClicks(nameEdit(dialog), "Friends");
    ruleBox(dialog)->setChecked(true);
    // The folder name is valid here, so it is the checked rule with its empty address that
    // disables OK.
    QVERIFY(!okButton(dialog)->isEnabled());
    QTest::keyClicks(ruleEdit(dialog), address);
    QCOMPARE(okButton(dialog)->isEnabled(), valid);
    if (!valid)
        return;
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.emailFilter(), QString("a@b.cd"));
}

// An invalid address matters while the rule is checked. Once unchecked, OK is enabled again and
// emailFilter() is empty, although the text was never removed from the field.
void TestAddNewFolderDialog::uncheckingTheRuleRestoresOk()
{
    AddNewFolderDialog dialog;
    QTest::keyClicks(nameEdit(dialog), "Friends");
    ruleBox(dialog)->setChecked(true);
    QTest::keyClicks(ruleEdit(dialog), "not an address");
    QVERIFY(!okButton(dialog)->isEnabled());
    ruleBox(dialog)->setChecked(false);
    QVERIFY(okButton(dialog)->isEnabled());
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.emailFilter(), QString());
}

// Setting a filter checks the rule box by itself, and setting a name selects it, so that typing
// replaces it. OK is enabled without any key press.
void TestAddNewFolderDialog::prefilledRuleEnablesOk()
{
    AddNewFolderDialog dialog;
    dialog.setFolderName("Friends");
    dialog.setEmailFilter("ann@example.com");
    QVERIFY(ruleBox(dialog)->isChecked());
    QCOMPARE(nameEdit(dialog)->selectedText(), QString("Friends"));
    QVERIFY(okButton(dialog)->isEnabled());
    QCOMPARE(dialog.folderName(), QString("Friends"));
    QCOMPARE(dialog.emailFilter(), QString("ann@example.com"));
}

void TestAddNewFolderDialog::screenshot()
{
    AddNewFolderDialog dialog;
    QTest::keyClicks(nameEdit(dialog), "Friends");
    ruleBox(dialog)->setChecked(true);
    QTest::keyClicks(ruleEdit(dialog), "Ann <ann@example.com>");
    dialog.show();
    // The window has to be on screen before it is captured. An empty return value from
    // FormCheck::screenshot counts as failure.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, "folder-dialog").isEmpty());
}

QTEST_MAIN(TestAddNewFolderDialog)
#include "tst_addnewfolderdialog.moc"
