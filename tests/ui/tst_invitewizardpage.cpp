// The address page of the invitation wizard over the real store: the
// stored contacts' addresses as rows, the typed addresses parsed and
// painted part by part, Add, Select All / Clear All, Next and Back.
#include "FormCheck.h"
#include "InviteFixture.h"
#include "ServiceConstants.h"

#include <QInputMethodEvent>
#include <QPushButton>
#include <QTextCharFormat>
#include <QtTest>

using namespace InviteFixture;

namespace {

// Tests the address page inside a running wizard, with contacts from the store and text typed into
// its fields. Stored contacts are added before the wizard opens, since the page reads them on
// entry. Typed text is parsed at once into pending contacts and coloured through an input-method
// event, which ImeRecorder catches on its way to the field; Add then turns the pending contacts
// into checked rows. Rows and entries are compared as strings joined by bars, so one comparison
// covers content, order and count. The service's domain comes from the shared constant, so
// expected texts and lengths follow it.
const QString kServiceDomain = QLatin1String(ServiceConstants::kMailDomain);

// Keeps the coloured ranges of the last input-method event the field got,
// as "position+length colour" with the position counted in the text.
class ImeRecorder : public QObject
{
public:
    // Events sent before this point are not recorded. The field is only watched, not owned, and
    // has to outlive the recorder's use of it.
    explicit ImeRecorder(QLineEdit *field)
        : m_field(field)
    {
        field->installEventFilter(this);
    }

    // Returns false on both paths, so the field still handles the event and the recorder changes
    // nothing in what is tested. Each event replaces ranges and changesText, while events goes on
    // counting.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::InputMethod)
            return false;
        auto *ime = static_cast<QInputMethodEvent *>(event);
        ++events;
        ranges.clear();
        // Preedit or commit text would put characters into the field; an event that only colours
        // has neither.
        changesText = !ime->preeditString().isEmpty() || !ime->commitString().isEmpty();
        for (const QInputMethodEvent::Attribute &attribute : ime->attributes()) {
            // Input-method events can also carry attributes for the cursor or the selection, which
            // hold no colour.
            if (attribute.type != QInputMethodEvent::TextFormat)
                continue;
            const QColor colour = attribute.value.value<QTextFormat>().toCharFormat().foreground().color();
            // An unexpected colour appears as its #rrggbb name, so a failed comparison shows what
            // was painted.
            const QString name = colour == Qt::red ? QStringLiteral("red")
                : colour == Qt::black              ? QStringLiteral("black")
                                                   : colour.name();
            ranges << QStringLiteral("%1+%2 %3")
                          .arg(attribute.start + m_field->cursorPosition())
                          .arg(attribute.length)
                          .arg(name);
        }
        return false;
    }

    QStringList ranges;
    // Not reset between events, so a test can demand exactly one event for one change of text.
    int events = 0;
    bool changesText = false;

private:
    QLineEdit *m_field;
};

// Gives the parsed content of the field as "address|name". An entry without a name ends in the
// bar, and a malformed part stands whole in the address place, as in "bob@|".
QStringList entries(InviteWizardPage *page)
{
    QStringList shown;
    for (const InviteContact &contact : page->pendingContacts())
        shown << contact.email + QLatin1Char('|') + contact.name;
    return shown;
}

} // namespace

class TestInviteWizardPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void form_data();
    void form();
    void toField_data();
    void toField();
    void contactsGiveRows();
    void addPutsTypedEntriesOnTop();
    void serviceAddressAddedButNotConfirmed();
    void nextNeedsSenderAndCheckedRow();
    void backClearsFieldsAndRows();
    void screenshot();

private:
    // The book that the tests pass to addContact(); init() gives it a new value before each test
    // and each data row.
    int m_book = 0;
};

void TestInviteWizardPage::initTestCase()
{
    AddressBookFixture::manager();
}

void TestInviteWizardPage::init()
{
    // The order matters: the new book has to be added after the clearing, or it would go with the
    // old ones.
    AddressBookFixture::clearBooks();
    m_book = AddressBookFixture::addBook(QStringLiteral("Friends"));
}

void TestInviteWizardPage::form_data()
{
    // An empty object name stands for the page itself, which form() then takes from the wizard;
    // named widgets are looked up in a page built on its own.
    FormCheck::addColumns();
    QTest::newRow("page title") << ""
                                << "title" << QVariant("Invite Your Contacts");
    QTest::newRow("page subtitle")
        << ""
        << "subTitle"
        << QVariant(
               "Select the contacts you want to invite to use NorvaneMail and/or enter email address of contacts not "
               "in your Address Book in the Send invites to: field below");
    QTest::newRow("from label") << "fromLabel"
                                << "text" << QVariant("Send invites from:");
    QTest::newRow("to label") << "toLabel"
                              << "text" << QVariant("Send invites to:");
    QTest::newRow("Add disabled when built") << "addBtn"
                                             << "enabled" << QVariant(false);
    QTest::newRow("Add is auto-default") << "addBtn"
                                         << "autoDefault" << QVariant(true);
    QTest::newRow("Add is the default button") << "addBtn"
                                               << "default" << QVariant(true);
    QTest::newRow("select all") << "selectAllBtn"
                                << "text" << QVariant("Select All");
    QTest::newRow("clear all") << "clearAllBtn"
                               << "text" << QVariant("Clear All");
    // The confirmation page has a QToolButton under the name selectAllBtn, so the class is pinned
    // here too.
    QTest::newRow("push buttons") << "clearAllBtn"
                                  << "className" << QVariant("QPushButton");
    QTest::newRow("tree without root decoration") << "contactsTreeWidget"
                                                  << "rootIsDecorated" << QVariant(false);
    QTest::newRow("three columns") << "contactsTreeWidget"
                                   << "columnCount" << QVariant(3);
}

void TestInviteWizardPage::form()
{
    // The page's widgets as built (a shown wizard makes its own Next button
    // the default); title and subtitle as the wizard gives them.
    InviteWizardPage built;
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    QFETCH(QString, object);
    // Only the object name is fetched in this function, to choose which of the two pages is
    // checked.
    FormCheck::check(object.isEmpty() ? page : &built);
    auto *header = tree(page)->headerItem();
    QCOMPARE(QStringList({ header->text(0), header->text(1), header->text(2) }),
        QStringList({ "Email", "Full Name", "Send Invite" }));
    // A stretched last section would override its own resize mode, and the check box column could
    // not keep to its contents.
    QVERIFY(!tree(page)->header()->stretchLastSection());
    QCOMPARE(tree(page)->header()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(tree(page)->header()->sectionResizeMode(1), QHeaderView::Stretch);
    QCOMPARE(tree(page)->header()->sectionResizeMode(2), QHeaderView::ResizeToContents);
    // Tab order as the form gives it.
    QStringList order;
    QWidget *widget = lineEdit(page, "fromLineEdit");
    // Follows the focus chain from the sender field, which counts as the first of six. Widgets
    // that take no focus, such as labels, are also in the chain and have to be stepped over.
    for (int i = 0; i < 6; ++i, widget = widget->nextInFocusChain()) {
        while (widget->focusPolicy() == Qt::NoFocus)
            widget = widget->nextInFocusChain();
        order << widget->objectName();
    }
    QCOMPARE(order,
        QStringList({ "fromLineEdit", "toLineEdit", "addBtn", "selectAllBtn", "clearAllBtn", "contactsTreeWidget" }));
}

void TestInviteWizardPage::toField_data()
{
    // Each row gives the typed text, the entries as entries() writes them, the ranges as
    // ImeRecorder writes them, and the state of Add.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expectedEntries");
    QTest::addColumn<QStringList>("expectedRanges");
    QTest::addColumn<bool>("addEnabled");

    // The first part is 7 characters of name, a blank and 11 in brackets, so 0+19. The comma is at
    // 19 and the blank at 20, so the second part starts at 21; neither separator is painted.
    QTest::newRow("two named addresses joined by a comma and a blank")
        << "Ann Lee <ann@x.com>, Bob <bob@y.org>" << QStringList { "ann@x.com|Ann Lee", "bob@y.org|Bob" }
        << QStringList { "0+19 black", "21+15 black" } << true;
    QTest::newRow("joined by a comma alone")
        << "Ann Lee <ann@x.com>,Bob <bob@y.org>" << QStringList { "ann@x.com|Ann Lee", "bob@y.org|Bob" }
        << QStringList { "0+19 black", "20+15 black" } << true;
    // The commas are at 19 and 20. The empty part between them gives neither an entry nor a range.
    QTest::newRow("joined by two commas")
        << "Ann Lee <ann@x.com>,,Bob <bob@y.org>" << QStringList { "ann@x.com|Ann Lee", "bob@y.org|Bob" }
        << QStringList { "0+19 black", "21+15 black" } << true;
    // A comma inside quotes does not split. The quoted name has 10 characters, with the blank and
    // the 11 in brackets 22.
    QTest::newRow("a quoted name holding a comma stays one entry with its quotes")
        << "\"Lee, Ann\" <ann@x.com>" << QStringList { "ann@x.com|\"Lee, Ann\"" } << QStringList { "0+22 black" }
        << true;
    QTest::newRow("a quoted name with a comma beside a bare address")
        << "bob@y.org, \"Lee, Ann\" <ann@x.com>" << QStringList { "bob@y.org|", "ann@x.com|\"Lee, Ann\"" }
        << QStringList { "0+9 black", "11+22 black" } << true;
    QTest::newRow("a bare address has an empty name")
        << "ann@x.com" << QStringList { "ann@x.com|" } << QStringList { "0+9 black" } << true;
    // The first entry wins, so the name Ann is lost with the second. Both parts are still painted,
    // because colouring goes by part and not by entry.
    QTest::newRow("a repeated address counts once") << "ann@x.com, Ann <ann@x.com>" << QStringList { "ann@x.com|" }
                                                    << QStringList { "0+9 black", "11+15 black" } << true;
    // One malformed part is enough to turn Add off, although the first part is good. The bad part
    // stays among the pending contacts.
    QTest::newRow("a malformed part is red and disables Add")
        << "ann@x.com, bob@" << QStringList { "ann@x.com|", "bob@|" } << QStringList { "0+9 black", "11+4 red" }
        << false;
    QTest::newRow("a name without a blank before the bracket is red")
        << "Ann<ann@x.com>" << QStringList { "Ann<ann@x.com>|" } << QStringList { "0+14 red" } << false;
    QTest::newRow("a local part with a blank is red")
        << "ann lee@x.com" << QStringList { "ann lee@x.com|" } << QStringList { "0+13 red" } << false;
    // The field accepts such an address; it is left out later, on the way to the confirmation. The
    // length is 4 for "joe@" plus that of the domain.
    QTest::newRow("an address of the service's domain is well-formed")
        << "joe@" + kServiceDomain << QStringList { "joe@" + kServiceDomain + "|" }
        << QStringList { QStringLiteral("0+%1 black").arg(4 + kServiceDomain.size()) } << true;
    QTest::newRow("blanks after the last comma are no part")
        << "ann@x.com,   " << QStringList { "ann@x.com|" } << QStringList { "0+9 black" } << true;
    // toField() expects one event here too, without ranges, which takes away the colours of the
    // earlier text.
    QTest::newRow("an empty field disables Add") << "" << QStringList() << QStringList() << false;
}

void TestInviteWizardPage::toField()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expectedEntries);
    QFETCH(QStringList, expectedRanges);
    QFETCH(bool, addEnabled);
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    QLineEdit *field = lineEdit(page, "toLineEdit");
    // Something typed before, so that an empty text is a change too.
    field->setText(QStringLiteral("x"));
    // Installed after the "x" is set, so the event for that text is not counted.
    ImeRecorder recorder(field);
    field->setText(text);

    // Painting must not count as another change of text, or one setText() would bring more than
    // one event.
    QCOMPARE(recorder.events, 1);
    QVERIFY(!recorder.changesText);
    QCOMPARE(field->text(), text);
    QCOMPARE(recorder.ranges, expectedRanges);
    QCOMPARE(entries(page), expectedEntries);
    QCOMPARE(button(page, "addBtn")->isEnabled(), addEnabled);
    // Enter adds what was typed.
    if (addEnabled)
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("addBtn"))->isDefault());
}

void TestInviteWizardPage::contactsGiveRows()
{
    // Up to three rows a contact, home, work and other, the service's own
    // addresses left out; the same address of two contacts gives two rows.
    addContact(m_book, "Ann", "Lee", "ann@" + kServiceDomain, "ann@work.com", "ann@other.org");
    // With an empty first name the joining blank stays, so the row reads " Kim". Bob, who has no
    // last name, gets no blank after his.
    addContact(m_book, "", "Kim", "kim@home.net");
    // The empty work address gives no row, while the other address repeats Ann's and still gets a
    // row of its own.
    addContact(m_book, "Bob", "", "bob@home.net", "", "ann@work.com");
    // The service address is the only one Sam has, so he doesn't appear at all.
    addContact(m_book, "Sam", "Poe", "sam@" + kServiceDomain);
    auto wizard = onAddressPage();
    // Two rows from Ann, one from Kim, two from Bob and none from Sam, all unchecked at first.
    QCOMPARE(rows(wizard->inviteWizardPage()),
        QStringList({ "ann@work.com|Ann Lee|unchecked", "ann@other.org|Ann Lee|unchecked",
            "kim@home.net| Kim|unchecked", "bob@home.net|Bob|unchecked", "ann@work.com|Bob|unchecked" }));
}

void TestInviteWizardPage::addPutsTypedEntriesOnTop()
{
    addContact(m_book, "Ann", "Lee", "ann@x.com");
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    // The last address is also a stored one. Repeats are dropped only within the typed text, so it
    // gets a second row next to Ann Lee's.
    lineEdit(page, "toLineEdit")->setText(QStringLiteral("Bob <bob@y.org>, cy@z.net, ann@x.com"));
    button(page, "addBtn")->click();
    // Typed entries keep their order above the stored rows and arrive checked.
    QCOMPARE(rows(page),
        QStringList(
            { "bob@y.org|Bob|checked", "cy@z.net||checked", "ann@x.com||checked", "ann@x.com|Ann Lee|unchecked" }));
    // Add empties the field, and through that the pending contacts and its own enabled state.
    QVERIFY(lineEdit(page, "toLineEdit")->text().isEmpty());
    QVERIFY(page->pendingContacts().isEmpty());
    QVERIFY(!button(page, "addBtn")->isEnabled());

    // Clear All and Select All reach every row.
    button(page, "clearAllBtn")->click();
    // The bar is needed in the search, because "unchecked" contains "checked" as well.
    QVERIFY(!rows(page).join(' ').contains("|checked"));
    button(page, "selectAllBtn")->click();
    QVERIFY(!rows(page).join(' ').contains("unchecked"));
}

void TestInviteWizardPage::serviceAddressAddedButNotConfirmed()
{
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    lineEdit(page, "fromLineEdit")->setText(QStringLiteral("Jane"));
    lineEdit(page, "toLineEdit")->setText("joe@" + kServiceDomain + ", Bob <bob@y.org>");
    button(page, "addBtn")->click();
    QCOMPARE(rows(page), QStringList({ "joe@" + kServiceDomain + "||checked", "bob@y.org|Bob|checked" }));
    // Next is on with both rows checked, and the service address is no obstacle on this page.
    QVERIFY(nextEnabled(wizard.get()));
    wizard->next();
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::ConfirmPage));
    // Only Bob arrives: the service address was a checked row, but the confirmation leaves it out.
    QCOMPARE(rows(wizard->confirmWizardPage()), QStringList({ "bob@y.org|Bob|checked" }));
}

void TestInviteWizardPage::nextNeedsSenderAndCheckedRow()
{
    addContact(m_book, "Ann", "Lee", "ann@x.com");
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    QTreeWidget *widget = tree(page);
    QVERIFY(!nextEnabled(wizard.get()));

    // A click on a check box of the tree checks the row and re-evaluates.
    const QRect box = widget->visualItemRect(widget->topLevelItem(0));
    // Aims 8 pixels into column 2, where the check box is drawn, at the middle height of the row.
    // visualItemRect() gives viewport coordinates, which is why the click goes to the viewport and
    // not to the tree.
    const QPoint checkBox(widget->header()->sectionPosition(2) + 8, box.center().y());
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, checkBox);
    // Shows first that the click hit the box; otherwise a miss would also leave Next off and the
    // following check would prove nothing.
    QCOMPARE(rows(page), QStringList({ "ann@x.com|Ann Lee|checked" }));
    QVERIFY2(!nextEnabled(wizard.get()), "no sender text yet");

    lineEdit(page, "fromLineEdit")->setText(QStringLiteral("Jane"));
    QVERIFY(nextEnabled(wizard.get()));

    // A red part keeps Next off from the next check on.
    lineEdit(page, "toLineEdit")->setText(QStringLiteral("bob@"));
    // The typed text alone is not expected to turn Next off; the click on Select All makes the
    // page judge its state again.
    button(page, "selectAllBtn")->click();
    QVERIFY(!nextEnabled(wizard.get()));
    // Clearing the field likewise needs the click after it before Next comes on.
    lineEdit(page, "toLineEdit")->clear();
    button(page, "selectAllBtn")->click();
    QVERIFY(nextEnabled(wizard.get()));

    // Sender and address field are in order at this point, so the missing checked row is the one
    // reason for Next being off.
    button(page, "clearAllBtn")->click();
    QVERIFY2(!nextEnabled(wizard.get()), "no checked row");
}

void TestInviteWizardPage::backClearsFieldsAndRows()
{
    addContact(m_book, "Ann", "Lee", "ann@x.com");
    addContact(m_book, "Bob", "", "bob@y.org");
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    lineEdit(page, "fromLineEdit")->setText(QStringLiteral("Jane"));
    lineEdit(page, "toLineEdit")->setText(QStringLiteral("cy@z.net"));
    button(page, "addBtn")->click();
    // A malformed text is left in the field, and Select All makes the page take note of it, so
    // Back starts from an invalid state.
    lineEdit(page, "toLineEdit")->setText(QStringLiteral("bad@"));
    button(page, "selectAllBtn")->click();

    wizard->back();
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::WelcomePage));
    QVERIFY(lineEdit(page, "fromLineEdit")->text().isEmpty());
    QVERIFY(lineEdit(page, "toLineEdit")->text().isEmpty());
    // Read on the welcome page, before the page is entered again, so this is the work of Back and
    // not of the reload.
    QVERIFY(!rows(page).join(' ').contains("|checked"));

    // Entering again reloads the stored addresses, unchecked; typed ones are gone.
    wizard->next();
    QCOMPARE(rows(page), QStringList({ "ann@x.com|Ann Lee|unchecked", "bob@y.org|Bob|unchecked" }));
    lineEdit(page, "fromLineEdit")->setText(QStringLiteral("Jane"));
    button(page, "selectAllBtn")->click();
    // The sender had to be typed again, since Back emptied it. Had the page still remembered
    // "bad@" as malformed, Next would stay off here.
    QVERIFY2(nextEnabled(wizard.get()), "Back left the field valid again");
}

void TestInviteWizardPage::screenshot()
{
    addContact(m_book, "Ann", "Lee", "ann@x.com", "ann@work.com");
    addContact(m_book, "Bob", "Stone", "bob@y.org");
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    lineEdit(page, "fromLineEdit")->setText(QStringLiteral("Jane Doe"));
    tree(page)->topLevelItem(1)->setCheckState(2, Qt::Checked);
    // One well-formed and one malformed part, so that both colours are in the picture.
    lineEdit(page, "toLineEdit")->setText(QStringLiteral("Cy Young <cy@z.net>, dan@"));
    // The only check is that the returned text is not empty.
    QVERIFY(!FormCheck::screenshot(wizard.get(), QStringLiteral("invite-contacts-addresses")).isEmpty());
}

// This test has a main() of its own, so it is built as a program apart from the wizard test.
QTEST_MAIN(TestInviteWizardPage)
#include "tst_invitewizardpage.moc"
