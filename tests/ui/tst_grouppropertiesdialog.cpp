// The group properties dialog: its form, members by address with completion,
// new addresses becoming contacts of the group's book, taken names and store
// failures keeping the dialog open, against a real store.
#include "AddressBookFixture.h"
#include "FormCheck.h"
#include "GroupPropertiesDialog.h"
#include "LogCapture.h"
#include "ScriptedPrompt.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

// Drives GroupPropertiesDialog through its widgets and then reads the outcome back from the
// address book store, so the form and what it saves are checked together. Before each test init()
// refills the store with three books, three contacts and one group, and keeps their ids in members
// that the tests compare against. Message boxes are recorded in m_prompt, whose list a test
// compares or expects to be empty. The member list is read as address=id rows, where 0 marks an
// address that has no contact yet. The helpers in the unnamed namespace find widgets by object
// name, so renaming one in the form breaks them at run time, not at build time.
class TestGroupPropertiesDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void form_data();
    void form();
    void completerOffersEveryHomeAddress_data();
    void completerOffersEveryHomeAddress();
    void addingAndDeletingMembers();
    void newGroupStoresMembersAndNewContacts();
    void takenNameKeepsTheDialogOpen_data();
    void takenNameKeepsTheDialogOpen();
    void editKeepsItsOwnName();
    void unreadableGroupLeavesOkDisabled();
    void storeFailureKeepsTheDialogOpen();
    void screenshot();

private:
    // Installed by address for the whole run, so it has to outlive the dialogs; init() empties its
    // boxes so that a test sees just its own.
    ScriptedPrompt m_prompt;
    // The ids below belong to rows that init() makes anew for each test and each data row, so a
    // value kept from an earlier run points at nothing.
    int m_homeId = 0;
    int m_workId = 0;
    int m_collectedId = 0;
    int m_annId = 0;
    int m_bobId = 0;
    int m_groupId = 0;
};

namespace {

const QString appName = QStringLiteral("NorvaneMailClient");

// Needs a button box named buttonBox in the form; the result is null if that box has no standard
// Ok button.
QPushButton *okButton(QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok);
}

// findChild() searches the whole tree below the dialog, so nesting in frames doesn't matter; an
// unknown name gives null.
QLineEdit *edit(QDialog &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(name);
}

QPushButton *button(QDialog &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(name);
}

// The member rows as "address=id".
QStringList members(QDialog &dialog)
{
    QStringList rows;
    const QAbstractItemModel *model = dialog.findChild<QListView *>("addressListView")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // A row without a ContactIdRole value also reads as 0, because toInt() turns an empty
        // QVariant into 0.
        rows << QString("%1=%2")
                    .arg(index.data().toString())
                    .arg(index.data(GroupPropertiesDialog::ContactIdRole).toInt());
    }
    return rows;
}

// Types behind whatever the address field already holds, then presses Return, which acts like Add.
// An accepted address leaves the field empty, but a refused one stays in it, so another call after
// a refusal would append to the leftover text.
void addMember(QDialog &dialog, const QString &address)
{
    QTest::keyClicks(edit(dialog, "addressEdit"), address);
    QTest::keyClick(edit(dialog, "addressEdit"), Qt::Key_Return);
}

// Boxes are recorded as kind|title|text, so one comparison covers all three.
const QString takenWarning = QStringLiteral(
    "warning|Group already exists|Group with this name already exists. Please change the name of group.");

} // namespace

void TestGroupPropertiesDialog::initTestCase()
{
    // storeFailureKeepsTheDialogOpen() expects this name as the title of its box.
    QCoreApplication::setApplicationName(appName);
    UserPrompt::install(&m_prompt);
}

void TestGroupPropertiesDialog::init()
{
    // A failed check returns from its test at once, so storeFailureKeepsTheDialogOpen() can leave
    // its trigger behind. It is dropped before anything else here, or addAddressGroup() below
    // would be refused and the tests that follow would fail too. IF EXISTS covers the usual case
    // without a trigger.
    AddressBookFixture::runOnStore("DROP TRIGGER IF EXISTS refuse_groups");
    AddressBookFixture::clearBooks();
    m_homeId = AddressBookFixture::addBook("Home");
    m_workId = AddressBookFixture::addBook("Work");
    m_collectedId = AddressBookFixture::addBook("Collected", true);
    // One contact goes into each book, and Bob's address has capitals, so completion can be
    // checked across books and letter case.
    m_annId = AddressBookFixture::addContact(m_homeId, "ann@example.com");
    m_bobId = AddressBookFixture::addContact(m_workId, "Bob@Example.org");
    AddressBookFixture::addContact(m_collectedId, "bea@collected.example");
    AddressGroup group;
    group.setAddressBookId(m_workId);
    group.setGroupName("Team");
    group.setContactIds({ m_bobId });
    // The call takes the group by address and gives it its id, so id() may be read only
    // afterwards. If this check fails, QtTest doesn't run the test function itself.
    QVERIFY(AddressBookFixture::manager()->addAddressGroup(&group));
    m_groupId = group.id();
    m_prompt.boxes.clear();
}

void TestGroupPropertiesDialog::cleanupTestCase()
{
    // The trigger is part of the store, so it has to go before shutDown().
    AddressBookFixture::runOnStore("DROP TRIGGER IF EXISTS refuse_groups");
    // The prompt is a member of this test object, so the installed pointer is cleared before the
    // object is destroyed.
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

// A row names a widget, one of its properties and the expected value; an empty widget name stands
// for the dialog itself.
void TestGroupPropertiesDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant(QStringLiteral("Dialog"));
    QTest::newRow("size") << ""
                          << "size" << QVariant(QSize(359, 392));
    QTest::newRow("name label") << "label"
                                << "text" << QVariant(QStringLiteral("Group Name:"));
    QTest::newRow("address placeholder") << "addressEdit"
                                         << "placeholderText" << QVariant(QStringLiteral("Write new address here..."));
    QTest::newRow("Add text") << "addButton"
                              << "text" << QVariant(QStringLiteral("Add"));
    QTest::newRow("Add disabled when built") << "addButton"
                                             << "enabled" << QVariant(false);
    QTest::newRow("Add is the default button") << "addButton"
                                               << "default" << QVariant(true);
    QTest::newRow("Delete text") << "deleteAddressButton"
                                 << "text" << QVariant(QStringLiteral("Delete"));
    QTest::newRow("Delete disabled when built") << "deleteAddressButton"
                                                << "enabled" << QVariant(false);
    QTest::newRow("members are not edited in place")
        << "addressListView"
        << "editTriggers" << QVariant(int(QAbstractItemView::NoEditTriggers));
}

void TestGroupPropertiesDialog::form()
{
    GroupPropertiesDialog dialog;
    FormCheck::check(&dialog);
    // Without a group name there is nothing to save. newGroupStoresMembersAndNewContacts() shows
    // the other side: Ok turns on once a name is typed.
    QVERIFY(!okButton(dialog)->isEnabled());
}

void TestGroupPropertiesDialog::completerOffersEveryHomeAddress_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("an address of another book") << "bob" << QStringList { "Bob@Example.org" };
    QTest::newRow("the collected book counts, in any case") << "BEA" << QStringList { "bea@collected.example" };
    QTest::newRow("a prefix of no address") << "zed" << QStringList();
}

void TestGroupPropertiesDialog::completerOffersEveryHomeAddress()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, offered);
    // No book is set on this dialog, so the completions can't depend on the book the group belongs
    // to.
    GroupPropertiesDialog dialog;
    QCompleter *completer = edit(dialog, "addressEdit")->completer();
    QVERIFY(completer);
    completer->setCompletionPrefix(prefix);
    QStringList actual;
    // setCurrentRow() returns false past the last completion, which ends the loop. With no match
    // row 0 already fails, so actual stays empty, as the zed row expects.
    for (bool more = completer->setCurrentRow(0); more; more = completer->setCurrentRow(completer->currentRow() + 1))
        actual << completer->currentCompletion();
    QCOMPARE(actual, offered);
}

void TestGroupPropertiesDialog::addingAndDeletingMembers()
{
    GroupPropertiesDialog dialog;
    dialog.setAddressBookId(m_homeId);
    dialog.show();
    // Add follows the text while it is typed: new@ is not yet an address and keeps it off, and
    // example.net completes it.
    QTest::keyClicks(edit(dialog, "addressEdit"), "new@");
    QVERIFY(!button(dialog, "addButton")->isEnabled());
    QTest::keyClicks(edit(dialog, "addressEdit"), "example.net");
    QVERIFY(button(dialog, "addButton")->isEnabled());
    QTest::mouseClick(button(dialog, "addButton"), Qt::LeftButton);
    QVERIFY(edit(dialog, "addressEdit")->text().isEmpty());
    QVERIFY(!button(dialog, "addButton")->isEnabled());

    addMember(dialog, "new@example.net");
    addMember(dialog, "NEW@example.net");
    addMember(dialog, "Bob@Example.org");
    addMember(dialog, "not an address");
    QCOMPARE(members(dialog),
        (QStringList { "new@example.net=0", "NEW@example.net=0", QString("Bob@Example.org=%1").arg(m_bobId) }));
    QCOMPARE(edit(dialog, "addressEdit")->text(), QString("not an address"));

    auto *list = dialog.findChild<QListView *>("addressListView");
    list->setCurrentIndex(list->model()->index(1, 0));
    QVERIFY(button(dialog, "deleteAddressButton")->isEnabled());
    QTest::mouseClick(button(dialog, "deleteAddressButton"), Qt::LeftButton);
    QCOMPARE(members(dialog), (QStringList { "new@example.net=0", QString("Bob@Example.org=%1").arg(m_bobId) }));
}

// Mixes a contact of the group's own book, a contact of another book and an address nobody has.
// Only the last may create a contact, and it goes into the book given to setAddressBookId(). The
// ids are compared as a list, so they must also come back in the order in which the members were
// added.
void TestGroupPropertiesDialog::newGroupStoresMembersAndNewContacts()
{
    Manager *manager = AddressBookFixture::manager();
    GroupPropertiesDialog dialog;
    dialog.setAddressBookId(m_homeId);
    dialog.show();
    QTest::keyClicks(edit(dialog, "groupNameEdit"), "Friends");
    QVERIFY(okButton(dialog)->isEnabled());
    addMember(dialog, "ann@example.com");
    addMember(dialog, "Bob@Example.org");
    addMember(dialog, "carl@example.net");
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QVERIFY(m_prompt.boxes.isEmpty());
    // The result of a new QDialog is Rejected (0), so Accepted can come only from the click on Ok.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    bool ok = false;
    // The explicit QString picks the lookup by name, as addressGroup() can also be called with an
    // id.
    const AddressGroup stored = manager->addressGroup(QString("Friends"), &ok);
    QVERIFY(ok);
    QCOMPARE(stored.addressBookId(), m_homeId);
    const Contact carl = manager->contactByEmailHome("carl@example.net", &ok);
    QVERIFY(carl.id() > 0);
    QCOMPARE(carl.addressBookId(), m_homeId);
    // Bob stays a contact of his own book.
    QCOMPARE(stored.contactIds(), (QList<int> { m_annId, m_bobId, carl.id() }));
    QCOMPARE(manager->contact(m_bobId).addressBookId(), m_workId);
}

// QtTest calls this before init() has filled the store, so a row can't carry a book id. It holds a
// flag instead, which the test turns into m_homeId for 0 and m_workId for 1.
void TestGroupPropertiesDialog::takenNameKeepsTheDialogOpen_data()
{
    QTest::addColumn<int>("book");
    QTest::newRow("a group name of another book") << 0;
    QTest::newRow("a group name of the same book") << 1;
}

void TestGroupPropertiesDialog::takenNameKeepsTheDialogOpen()
{
    QFETCH(int, book);
    GroupPropertiesDialog dialog;
    dialog.setAddressBookId(book ? m_workId : m_homeId);
    dialog.show();
    // init() stored Team in the Work book. The row with the Home book therefore shows that a group
    // name must be free across books, not just within its own.
    QTest::keyClicks(edit(dialog, "groupNameEdit"), "Team");
    addMember(dialog, "dora@example.net");
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes, QStringList { takenWarning });
    QVERIFY(dialog.isVisible());
    // The id is still 0, so the name is checked before new addresses become contacts. In the other
    // order a refused name would leave a contact in the store without its group.
    QCOMPARE(members(dialog), QStringList { "dora@example.net=0" });
    // Nothing was stored.
    QCOMPARE(AddressBookFixture::manager()->contactByEmailHome("dora@example.net").id(), 0);

    // A free name then saves what was typed.
    QTest::keyClicks(edit(dialog, "groupNameEdit"), " 2");
    // The keys went behind the Team still in the field, so the name saved now is Team 2.
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(AddressBookFixture::manager()->addressGroup(QString("Team 2")).id() > 0);
}

// Saves a stored group under the name it already has. The check for taken names has to leave out
// the group being edited, or this Ok would raise takenWarning.
void TestGroupPropertiesDialog::editKeepsItsOwnName()
{
    Manager *manager = AddressBookFixture::manager();
    GroupPropertiesDialog dialog;
    // This alone fills in the name, the members and the book; setAddressBookId() is not called,
    // and the saved group must still be in the Work book.
    dialog.setGroup(m_groupId);
    dialog.show();
    QCOMPARE(edit(dialog, "groupNameEdit")->text(), QString("Team"));
    QCOMPARE(members(dialog), QStringList { QString("Bob@Example.org=%1").arg(m_bobId) });
    QVERIFY(okButton(dialog)->isEnabled());
    // clear() doesn't emit textEdited(), so a letter is typed and taken back to empty the field by
    // keyboard as well.
    edit(dialog, "groupNameEdit")->clear();
    QTest::keyClicks(edit(dialog, "groupNameEdit"), "x");
    QTest::keyClick(edit(dialog, "groupNameEdit"), Qt::Key_Backspace);
    QVERIFY(!okButton(dialog)->isEnabled());
    QTest::keyClicks(edit(dialog, "groupNameEdit"), "Team");
    addMember(dialog, "ann@example.com");
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QVERIFY(m_prompt.boxes.isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const AddressGroup stored = manager->addressGroup(m_groupId);
    QCOMPARE(stored.groupName(), QString("Team"));
    QCOMPARE(stored.addressBookId(), m_workId);
    QCOMPARE(stored.contactIds(), (QList<int> { m_bobId, m_annId }));
}

void TestGroupPropertiesDialog::unreadableGroupLeavesOkDisabled()
{
    // Must exist before setGroup() runs, as that call writes the line looked for at the end.
    LogCapture log;
    GroupPropertiesDialog dialog;
    // Lies far above the id of the one group in the store, so the read finds nothing.
    dialog.setGroup(m_groupId + 1000);
    QVERIFY(!okButton(dialog)->isEnabled());
    QVERIFY(edit(dialog, "groupNameEdit")->text().isEmpty());
    QVERIFY(members(dialog).isEmpty());
    QVERIFY(!log.linesWith(QString("Can't read Address Group from DB. group id: %1").arg(m_groupId + 1000)).isEmpty());
}

void TestGroupPropertiesDialog::storeFailureKeepsTheDialogOpen()
{
    // Refuses new rows in contact_groups alone, so contacts can still be stored and the save fails
    // halfway.
    QVERIFY(AddressBookFixture::runOnStore("CREATE TRIGGER refuse_groups BEFORE INSERT ON contact_groups "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    LogCapture log;
    GroupPropertiesDialog dialog;
    dialog.setAddressBookId(m_homeId);
    dialog.show();
    QTest::keyClicks(edit(dialog, "groupNameEdit"), "Club");
    addMember(dialog, "eve@example.net");
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes,
        QStringList { QString("warning|%1|The group could not be saved. Please try again.").arg(appName) });
    QVERIFY(dialog.isVisible());
    QVERIFY(!log.linesWith(QtCriticalMsg, "Failed to add/edit Address Group on DB").isEmpty());
    // The new contact was stored before the group was refused, and the member row must take over
    // its id. If the row stayed at 0, the second Ok below would treat the address as new again.
    const int eveId = AddressBookFixture::manager()->contactByEmailHome("eve@example.net").id();
    QVERIFY(eveId > 0);
    QCOMPARE(members(dialog), QStringList { QString("eve@example.net=%1").arg(eveId) });

    // Once the store takes it, the same contact is used, not a second one.
    QVERIFY(AddressBookFixture::runOnStore("DROP TRIGGER refuse_groups"));
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(AddressBookFixture::manager()->addressGroup(QString("Club")).contactIds(), QList<int> { eveId });
}

void TestGroupPropertiesDialog::screenshot()
{
    GroupPropertiesDialog dialog;
    dialog.setGroup(m_groupId);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    addMember(dialog, "ann@example.com");
    // Half an address is left in the field, so the picture shows the form in the middle of typing.
    QTest::keyClicks(edit(dialog, "addressEdit"), "carl@exa");
    QVERIFY(!FormCheck::screenshot(&dialog, "group-properties").isEmpty());
}

// The class is defined in a .cpp, so its moc output has to be included after it; without that the
// Q_OBJECT code is missing at link time.
QTEST_MAIN(TestGroupPropertiesDialog)
#include "tst_grouppropertiesdialog.moc"
