// The contact properties dialog: its form, the book selector, the address
// checks as they are typed, the notes limits and what new and edit mode give
// back, against a real store.
#include "AddressBookFixture.h"
#include "ContactPropertiesDialog.h"
#include "FormCheck.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Checks a dialog built on the stack in each test, by finding its widgets by object name and
// working them with simulated keys, clicks and pastes. The three books made once at the start are
// shared by all tests through their ids, and their order matters because the first offered book is
// the default. The field name list and the function that reads a contact's texts run in parallel,
// so one index links a widget to its value. No test saves a contact: results are read from the
// dialog itself after OK.
class TestContactPropertiesDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void form_data();
    void form();
    void selectorLeavesOutTheCollectedBook();
    void addressChecks_data();
    void addressChecks();
    void notesLimits_data();
    void notesLimits();
    void newContact();
    void editContact_data();
    void editContact();
    void screenshot();

private:
    int m_familyId = 0;
    // The book created with the extra flag; the selector must not offer it.
    int m_collectedId = 0;
    int m_workId = 0;
};

namespace {

QPushButton *okButton(QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok);
}

QLineEdit *field(QDialog &dialog, const QString &name)
{
    return dialog.findChild<QLineEdit *>(name);
}

// A palette keeps a separate text colour for active, inactive and disabled widgets. All three are
// compared, so the answer does not depend on whether the test window has the focus.
bool isRed(QLineEdit *edit)
{
    return edit->palette().color(QPalette::Active, QPalette::Text) == QColor(Qt::red)
        && edit->palette().color(QPalette::Inactive, QPalette::Text) == QColor(Qt::red)
        && edit->palette().color(QPalette::Disabled, QPalette::Text) == QColor(Qt::red);
}

// Lists each entry as name=id, for example Family=1, so one comparison covers the names, the ids
// behind them and their order.
QStringList selectorItems(QDialog &dialog)
{
    QStringList items;
    auto *books = dialog.findChild<QComboBox *>("addressBookComboBox");
    for (int i = 0; i < books->count(); ++i)
        items << QString("%1=%2").arg(books->itemText(i)).arg(books->itemData(i).toInt());
    return items;
}

// The field names in tab order with the contact member each one feeds.
const QStringList textFields = { "lineEditFirstName", "lineEditMiddleName", "lineEditLastName", "lineEditCompany",
    "lineEditJobTitle", "lineEditDisplayAs", "lineEditAddress", "lineEditEmailHome", "lineEditEmailWork",
    "lineEditEmailOther", "lineEditPhoneNumberMobile", "lineEditPhoneNumberWork", "lineEditPhoneNumberHome",
    "lineEditFax", "lineEditPager", "lineEditPhoneNumberOther" };

// The order must match textFields index by index. This list has 17 entries against 16 there, since
// the notes come last and live in a different kind of widget; loops over both must stop at the
// size of textFields.
QStringList textsOf(const Contact &c)
{
    return { c.firstName(), c.middleName(), c.lastName(), c.company(), c.jobTitle(), c.displayAs(), c.address(),
        c.emailHome(), c.emailWork(), c.emailOther(), c.phoneNumberMobile(), c.phoneNumberWork(), c.phoneNumberHome(),
        c.fax(), c.pager(), c.phoneNumberOther(), c.notes() };
}

// The address given is valid, so a dialog holding this contact can have OK enabled. The id is set
// separately: 0 stands for a new contact, other values for an existing one.
Contact sampleContact(int id, int bookId)
{
    Contact contact;
    contact.setId(id);
    contact.setAll(bookId, "Ann", "B.", "Cole", "ACME", "Chief", "ann@example.com", "", "", "Annie", "1", "2", "3", "4",
        "5", "6", "Main Street 1", "likes tea");
    return contact;
}

} // namespace

void TestContactPropertiesDialog::initTestCase()
{
    // Starts from no books, since the tests compare the whole content of the selector.
    AddressBookFixture::clearBooks();
    m_familyId = AddressBookFixture::addBook("Family");
    // Created between the other two, so leaving it out has to close a gap in the middle of the
    // selector rather than just cut off its end.
    m_collectedId = AddressBookFixture::addBook("Collected", true);
    m_workId = AddressBookFixture::addBook("Work");
}

void TestContactPropertiesDialog::cleanupTestCase()
{
    AddressBookFixture::shutDown();
}

void TestContactPropertiesDialog::form_data()
{
    // Each row names an object, one of its properties and the value expected there; a new check of
    // the form needs only a new row.
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("New Contact"));
    QTest::newRow("size") << ""
                          << "size" << QVariant(QSize(447, 536));
    QTest::newRow("book label") << "addressBookLabel"
                                << "text" << QVariant(QStringLiteral("Contact address book"));
    QTest::newRow("home label marks the required field") << "labelEmailHome"
                                                         << "plainText" << QVariant(QStringLiteral("Home:*"));
    QTest::newRow("contact group") << "groupBoxContactInfo"
                                   << "title" << QVariant(QStringLiteral("Contact Info"));
    QTest::newRow("address group") << "groupBoxEmailAddresses"
                                   << "title" << QVariant(QStringLiteral("Email Addresses"));
    QTest::newRow("phone group") << "groupBoxPhoneNumbers"
                                 << "title" << QVariant(QStringLiteral("Phone Numbers"));
    QTest::newRow("notes label") << "labelNotes"
                                 << "text" << QVariant(QStringLiteral("Other Notes:"));
    QTest::newRow("notes keep 20 paragraphs") << "plainTextEditNotes"
                                              << "maximumBlockCount" << QVariant(20);
    QTest::newRow("postal address up to 1024") << "lineEditAddress"
                                               << "maxLength" << QVariant(1024);
    // Gives each single-line field its own row except the postal address, which has the larger
    // limit above. A field added to textFields is covered without further changes.
    for (const QString &name : textFields) {
        if (name != "lineEditAddress")
            QTest::addRow("%s up to 256", qPrintable(name)) << name << "maxLength" << QVariant(256);
    }
    QTest::newRow("first name label") << "labelFirstName"
                                      << "text" << QVariant(QStringLiteral("First Name:"));
    QTest::newRow("pager label") << "labelPager"
                                 << "text" << QVariant(QStringLiteral("Pager:"));
}

void TestContactPropertiesDialog::form()
{
    ContactPropertiesDialog dialog(0);
    FormCheck::check(&dialog);
    // A new form has no home address yet, and that one is required.
    QVERIFY(!okButton(dialog)->isEnabled());
    QVERIFY(!dialog.windowIcon().isNull());

    // Tab order: the selector, the fields in the table's order, the notes, the buttons.
    QWidget *widget = dialog.findChild<QWidget *>("addressBookComboBox");
    QStringList order;
    // One step more than there are fields, 17 in all, to reach the notes after the last line edit.
    // The selector is only the starting point and is not recorded.
    for (int i = 0; i < textFields.size() + 1; ++i) {
        widget = widget->nextInFocusChain();
        // The focus chain also holds widgets that take no focus, such as labels, and these are
        // passed over to get the order a user meets with Tab.
        while (widget->focusPolicy() == Qt::NoFocus)
            widget = widget->nextInFocusChain();
        order << widget->objectName();
    }
    QCOMPARE(order, textFields + QStringList { "plainTextEditNotes" });
}

void TestContactPropertiesDialog::selectorLeavesOutTheCollectedBook()
{
    ContactPropertiesDialog dialog(m_workId);
    // The list is compared as a whole, so an extra entry for the collected book or a changed order
    // fails as well.
    QCOMPARE(selectorItems(dialog),
        (QStringList { QString("Family=%1").arg(m_familyId), QString("Work=%1").arg(m_workId) }));
    QCOMPARE(dialog.findChild<QComboBox *>("addressBookComboBox")->currentText(), QString("Work"));

    // An id of 0 belongs to no book here, so the selector stays on its first entry.
    ContactPropertiesDialog first(0);
    QCOMPARE(first.findChild<QComboBox *>("addressBookComboBox")->currentText(), QString("Family"));
}

// The rows follow one rule: OK needs a valid home address, while the work and other addresses must
// each be valid or empty. Red marks a field that holds invalid text, so a cleared home address
// disables OK without turning red.
void TestContactPropertiesDialog::addressChecks_data()
{
    // Steps "field=text" typed in order; a field's text replaces what it held.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("okEnabled");
    QTest::addColumn<QStringList>("red");

    QTest::newRow("a local part and @ is red and keeps OK disabled")
        << QStringList { "Home=bob@" } << false << QStringList { "Home" };
    QTest::newRow("a domain of two labels completes it")
        << QStringList { "Home=bob@example.com" } << true << QStringList();
    QTest::newRow("a single label is no domain")
        << QStringList { "Home=bob@example" } << false << QStringList { "Home" };
    QTest::newRow("dots and the special characters of a local part")
        << QStringList { "Home=o'neil.j+tag{x}@mail-1.example.co.uk" } << true << QStringList();
    QTest::newRow("a label may not end in a hyphen")
        << QStringList { "Home=bob@example-.com" } << false << QStringList { "Home" };
    QTest::newRow("upper-case letters are letters") << QStringList { "Home=Bob@Example.COM" } << true << QStringList();
    QTest::newRow("blanks are refused") << QStringList { "Home=bob @example.com" } << false << QStringList { "Home" };
    QTest::newRow("an invalid work address disables OK")
        << QStringList { "Home=bob@example.com", "Work=bob@work" } << false << QStringList { "Work" };
    QTest::newRow("an empty other address is fine")
        << QStringList { "Home=bob@example.com", "Other=x", "Other=" } << true << QStringList();
    QTest::newRow("clearing the home address disables OK whatever the others hold")
        << QStringList { "Home=bob@example.com", "Work=w@example.com", "Home=" } << false << QStringList();
    QTest::newRow("a valid work address alone is not enough")
        << QStringList { "Work=w@example.com" } << false << QStringList();
    // The order of typing is reversed here: the last edit is valid, yet the earlier work address
    // must still count. Deciding from the field just edited would wrongly enable OK.
    QTest::newRow("a valid home address typed after an invalid work address keeps OK disabled")
        << QStringList { "Work=bob@work", "Home=bob@example.com" } << false << QStringList { "Work" };
    QTest::newRow("a valid other address does not hide an invalid work address")
        << QStringList { "Home=bob@example.com", "Work=bob@work", "Other=o@example.com" } << false
        << QStringList { "Work" };
    // Emptying the work field makes that field acceptable again, but the state has to be worked
    // out from all three fields, and the home address is still incomplete.
    QTest::newRow("an empty work address does not hide an invalid home address")
        << QStringList { "Home=bob@", "Work=x", "Work=" } << false << QStringList { "Home" };
    QTest::newRow("mending the work address enables OK again")
        << QStringList { "Home=bob@example.com", "Work=bob@work", "Work=bob@work.example" } << true << QStringList();
}

void TestContactPropertiesDialog::addressChecks()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, okEnabled);
    QFETCH(QStringList, red);
    ContactPropertiesDialog dialog(0);
    dialog.show();
    for (const QString &step : steps) {
        // The part before the first equals sign completes the object name: Home=bob@ leads to
        // lineEditEmailHome.
        QLineEdit *edit = field(dialog, "lineEditEmail" + step.section('=', 0, 0));
        // Clearing already signals a text change. For a step such as Home= nothing is typed
        // afterwards, so the clear alone has to trigger the check.
        edit->clear();
        // Takes everything after the first equals sign, so an address containing another one would
        // stay whole.
        QTest::keyClicks(edit, step.section('=', 1));
    }
    QCOMPARE(okButton(dialog)->isEnabled(), okEnabled);
    // Goes through all three fields and not just the listed ones, so a field coloured red by
    // mistake fails too.
    for (const QString &name : { "Home", "Work", "Other" })
        QCOMPARE(isRed(field(dialog, "lineEditEmail" + QString(name))), red.contains(name));
}

void TestContactPropertiesDialog::notesLimits_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");

    const QString long1500 = QString(1500, 'x');
    QTest::newRow("1500 characters pasted keep the first 1000") << long1500 << long1500.left(1000);
    QStringList lines;
    // Twenty lines of 60 letters and 19 breaks make 1219 characters, within the paragraph limit,
    // so only the character limit acts. The first 1000 hold 16 lines with their breaks, 976
    // characters, and 24 letters of the 17th.
    for (int i = 0; i < 20; ++i)
        lines << QString(60, QChar('a' + i));
    QTest::newRow("line breaks count as characters") << lines.join('\n') << lines.join('\n').left(1000);
    QTest::newRow("exactly 1000 characters stay") << QString(1000, 'y') << QString(1000, 'y');
    QStringList paragraphs;
    // These 21 short paragraphs come to 74 characters, so only the paragraph limit acts. The
    // surplus is taken from the top, leaving p2 to p21, whereas the character limit cuts at the
    // end.
    for (int i = 1; i <= 21; ++i)
        paragraphs << QString("p%1").arg(i);
    QTest::newRow("a 21st paragraph drops the first") << paragraphs.join('\n') << paragraphs.mid(1).join('\n');
}

void TestContactPropertiesDialog::notesLimits()
{
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    ContactPropertiesDialog dialog(0);
    dialog.show();
    auto *notes = dialog.findChild<QPlainTextEdit *>("plainTextEditNotes");
    notes->setFocus();
    // Pasting brings the whole text in as one change, so the limits must cope with a large excess
    // at once. This overwrites what the clipboard held.
    QApplication::clipboard()->setText(pasted);
    notes->paste();
    QCOMPARE(notes->toPlainText(), kept);
    // The character count includes the closing paragraph mark, so the last caret position is one
    // less: 1000 kept characters count as 1001 and the caret stands at 1000. Trimming must not
    // leave it elsewhere.
    QCOMPARE(notes->textCursor().position(), notes->document()->characterCount() - 1);
}

void TestContactPropertiesDialog::newContact()
{
    ContactPropertiesDialog dialog(m_workId);
    dialog.show();
    // Serves as the source of the keystrokes and as the expected result; it is never handed to the
    // dialog.
    const Contact typed = sampleContact(0, m_workId);
    const QStringList texts = textsOf(typed);
    for (int i = 0; i < textFields.size(); ++i)
        QTest::keyClicks(field(dialog, textFields.at(i)), texts.at(i));
    // The notes are a plain text edit and not a line edit, so they are typed outside the loop.
    QTest::keyClicks(dialog.findChild<QPlainTextEdit *>("plainTextEditNotes"), typed.notes());
    QVERIFY(okButton(dialog)->isEnabled());
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(textsOf(dialog.contact()), texts);
    QCOMPARE(dialog.contact().addressBookId(), m_workId);
    // The dialog only hands the contact back and gives it no id.
    QCOMPARE(dialog.contact().id(), 0);
}

void TestContactPropertiesDialog::editContact_data()
{
    QTest::addColumn<bool>("inCollected");
    QTest::newRow("a contact of an offered book keeps it, selector locked") << false;
    QTest::newRow("a contact of the collected book lands in the first offered one") << true;
}

void TestContactPropertiesDialog::editContact()
{
    QFETCH(bool, inCollected);
    ContactPropertiesDialog dialog(0);
    // The id 42 is made up and stored nowhere; it is there to show that the dialog carries it
    // through unchanged.
    const Contact stored = sampleContact(42, inCollected ? m_collectedId : m_workId);
    // Switches the dialog from new to edit mode, which the title, the filled fields and the state
    // of the selector then show.
    dialog.setContact(stored);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("Edit Contact"));
    for (int i = 0; i < textFields.size(); ++i)
        QCOMPARE(field(dialog, textFields.at(i))->text(), textsOf(stored).at(i));
    auto *books = dialog.findChild<QComboBox *>("addressBookComboBox");
    // The collected book is not on offer, so its contact falls to Family, the first entry, and the
    // selector stays open for another choice. A contact from Work keeps its book and finds the
    // selector locked.
    QCOMPARE(books->currentText(), QString(inCollected ? "Family" : "Work"));
    QCOMPARE(books->isEnabled(), inCollected);
    QVERIFY(okButton(dialog)->isEnabled());

    // One field changes; the id, the book and the notes checked below show that the rest comes
    // through.
    field(dialog, "lineEditLastName")->clear();
    QTest::keyClicks(field(dialog, "lineEditLastName"), "Dale");
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.contact().id(), 42);
    QCOMPARE(dialog.contact().lastName(), QString("Dale"));
    QCOMPARE(dialog.contact().addressBookId(), inCollected ? m_familyId : m_workId);
    QCOMPARE(dialog.contact().notes(), QString("likes tea"));
}

void TestContactPropertiesDialog::screenshot()
{
    ContactPropertiesDialog dialog(m_familyId);
    dialog.setContact(sampleContact(7, m_familyId));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A domain of one label is invalid, so the picture also shows the red marking.
    QTest::keyClicks(field(dialog, "lineEditEmailWork"), "ann@work");
    QVERIFY(isRed(field(dialog, "lineEditEmailWork")));
    QVERIFY(!FormCheck::screenshot(&dialog, "contact-properties").isEmpty());
}

QTEST_MAIN(TestContactPropertiesDialog)
#include "tst_contactpropertiesdialog.moc"
