// The new address book dialog: its form, the name it offers and the names it
// refuses, in new and rename mode, against a real store.
#include "AddressBookFixture.h"
#include "FormCheck.h"
#include "NewAddressBookDialog.h"
#include "ScriptedPrompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Drives the dialog with key and mouse events and compares the OK button, the warning box, the
// result and the resulting book with table rows. initTestCase() fills the store with the three
// books whose names and ids the other tests rely on, and QtTest runs it before them. Message boxes
// end up in the shared prompt as strings, which naming() empties and then compares. Each test
// builds its own dialog, so typed text does not carry over from one row to the next.
class TestNewAddressBookDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void form_data();
    void form();
    void naming_data();
    void naming();
    void cancelKeepsTheBook();
    void screenshot();

private:
    ScriptedPrompt m_prompt;
    // Ids handed out by the store in initTestCase(); naming() and cancelKeepsTheBook() load the
    // books to rename by them.
    int m_friendsId = 0;
    int m_collectedId = 0;
};

namespace {

const QString appName = QStringLiteral("NorvaneMailClient");

// Finds the field by its object name in the form; findChild() returns null when no child has that
// name.
QLineEdit *nameEdit(QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>("lineEdit");
}

QPushButton *okButton(QDialog &dialog)
{
    return dialog.findChild<QPushButton *>("okBtn");
}

} // namespace

void TestNewAddressBookDialog::initTestCase()
{
    // The warning box carries the application name as its title, so naming() expects this same
    // string there.
    QCoreApplication::setApplicationName(appName);
    UserPrompt::install(&m_prompt);
    // Books left in the store would take names that the rows expect to be free, so it is emptied
    // before the three known books go in.
    AddressBookFixture::clearBooks();
    m_friendsId = AddressBookFixture::addBook("Friends");
    m_collectedId = AddressBookFixture::addBook("Collected", true);
    AddressBookFixture::addBook("Work");
}

void TestNewAddressBookDialog::cleanupTestCase()
{
    // The prompt is a member of this object and must be taken out before the object is destroyed.
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

void TestNewAddressBookDialog::form_data()
{
    // Each row names a child widget, one of its properties and the expected value; an empty widget
    // name means the dialog itself.
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Add New Address Book"));
    QTest::newRow("size") << ""
                          << "size" << QVariant(QSize(362, 71));
    QTest::newRow("label") << "label"
                           << "text" << QVariant(QStringLiteral("Book Name:"));
    QTest::newRow("placeholder") << "lineEdit"
                                 << "placeholderText" << QVariant(QStringLiteral("Enter Book Name..."));
    QTest::newRow("at most 30 characters") << "lineEdit"
                                           << "maxLength" << QVariant(30);
    QTest::newRow("OK text") << "okBtn"
                             << "text" << QVariant(QStringLiteral("OK"));
    QTest::newRow("OK disabled when built") << "okBtn"
                                            << "enabled" << QVariant(false);
    QTest::newRow("Cancel text") << "cancelBtn"
                                 << "text" << QVariant(QStringLiteral("Cancel"));
}

void TestNewAddressBookDialog::form()
{
    NewAddressBookDialog dialog;
    FormCheck::check(&dialog);
    QVERIFY(!dialog.windowIcon().isNull());
}

void TestNewAddressBookDialog::naming_data()
{
    QTest::addColumn<int>("renamed"); // 0: new mode, 1: Friends, 2: the collected book
    QTest::addColumn<QString>("typed");
    // False ends the row after the typing, since a disabled button cannot be clicked.
    QTest::addColumn<bool>("okEnabled");
    // The taken name the box must quote; empty means the name is accepted, and only then is the
    // name column compared.
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("name");

    QTest::newRow("blanks around and between words are simplified")
        << 0 << "  My   New \t Book  " << true << QString() << "My New Book";
    QTest::newRow("a name in another letter case is a new name") << 0 << "friends" << true << QString() << "friends";
    QTest::newRow("a stored name is refused") << 0 << "Friends" << true << "Friends" << QString();
    QTest::newRow("a stored name with blanks around is refused") << 0 << " Friends  " << true << "Friends" << QString();
    QTest::newRow("the collected book's name is taken") << 0 << "Collected" << true << "Collected" << QString();
    QTest::newRow("only blanks cannot be confirmed") << 0 << "   " << false << QString() << QString();
    // 34 characters are typed; the field stops at 30, which leaves the 26 letters and 0123.
    QTest::newRow("the 31st character is not taken")
        << 0 << "abcdefghijklmnopqrstuvwxyz01234567" << true << QString() << "abcdefghijklmnopqrstuvwxyz0123";
    // Nothing is typed, so the field still holds Friends and OK is enabled from the loaded text
    // alone. The book's own stored name counts as taken too.
    QTest::newRow("rename: the unchanged name is refused") << 1 << "" << true << "Friends" << QString();
    QTest::newRow("rename: a new name keeps the book") << 1 << " Pals" << true << QString() << "Friends Pals";
    QTest::newRow("rename: the collected book stays collected") << 2 << "!" << true << QString() << "Collected!";
}

void TestNewAddressBookDialog::naming()
{
    QFETCH(int, renamed);
    QFETCH(QString, typed);
    QFETCH(bool, okEnabled);
    QFETCH(QString, warning);
    QFETCH(QString, name);

    // The prompt is shared by all rows, so boxes of an earlier row must go first.
    m_prompt.boxes.clear();
    NewAddressBookDialog dialog;
    // In new mode this stays a default book, and its id and collected flag are what the accepted
    // book must show at the end.
    AddressBook book;
    if (renamed) {
        book = AddressBookFixture::manager()->addressBook(renamed == 1 ? m_friendsId : m_collectedId);
        dialog.setAddressBook(book);
        QCOMPARE(dialog.windowTitle(), QString("Enter new Address book name"));
        // Puts the cursor behind the loaded name without selecting it, so typing appends: Friends
        // and " Pals" give Friends Pals.
        nameEdit(dialog)->end(false);
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(nameEdit(dialog), typed);
    QCOMPARE(okButton(dialog)->isEnabled(), okEnabled);
    if (!okEnabled)
        return;
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);

    if (!warning.isEmpty()) {
        QCOMPARE(
            m_prompt.boxes, QStringList { QString("warning|%1|Book Name '%2' already exists!").arg(appName, warning) });
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // A refused name stays exactly as typed, blanks included, so that the user can correct it:
        // " Friends  " is not simplified in the field.
        QCOMPARE(nameEdit(dialog)->text(), (renamed ? book.name() : QString()) + typed);
        return;
    }
    QVERIFY(m_prompt.boxes.isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.addressBook().name(), name);
    // Renaming must keep the id, otherwise the result would stand for another book than the one
    // loaded.
    QCOMPARE(dialog.addressBook().id(), book.id());
    QCOMPARE(dialog.addressBook().isCollected(), book.isCollected());
}

void TestNewAddressBookDialog::cancelKeepsTheBook()
{
    NewAddressBookDialog dialog;
    AddressBook book = AddressBookFixture::manager()->addressBook(m_friendsId);
    dialog.setAddressBook(book);
    dialog.show();
    QTest::keyClicks(nameEdit(dialog), "2");
    QTest::mouseClick(dialog.findChild<QPushButton *>("cancelBtn"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The field was edited before Cancel, yet the dialog must still hand back the book it was
    // given.
    QCOMPARE(dialog.addressBook().name(), QString("Friends"));
    QCOMPARE(dialog.addressBook().id(), m_friendsId);
}

void TestNewAddressBookDialog::screenshot()
{
    NewAddressBookDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(nameEdit(dialog), "Family");
    QVERIFY(!FormCheck::screenshot(&dialog, "new-address-book").isEmpty());
}

QTEST_MAIN(TestNewAddressBookDialog)
#include "tst_newaddressbookdialog.moc"
