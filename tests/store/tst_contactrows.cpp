// Address books, contacts and contact groups in the store.

#include "AddressBook.h"
#include "AddressGroup.h"
#include "Contact.h"
#include "DbManager.h"
#include "PasswordHolder.h"
#include "StoreTestSupport.h"
#include "Utils.h"

#include <QtTest>

using namespace StoreTest;

namespace {

// Ids of the two books a new store starts with. They are fixed by the order in which the store
// creates them, and addressBooks() relies on the next free id being 3.
const int kPersonalBook = 2;
const int kCollectedBook = 1;

// A contact of the book with the 17 texts in column order (first_name .. notes);
// missing texts stay empty.
Contact makeContact(int book, QStringList texts)
{
    // Padding makes texts[16] a valid index for short lists. The list is taken by value, so the
    // caller's copy stays as it was; entries after the 17th would be ignored.
    while (texts.size() < 17)
        texts << QString();
    Contact c;
    c.setAll(book, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7], texts[8], texts[9],
        texts[10], texts[11], texts[12], texts[13], texts[14], texts[15], texts[16]);
    return c;
}

// Seventeen empty texts, for tests that fill one column chosen by its index.
QStringList blanks()
{
    QStringList t;
    for (int i = 0; i < 17; ++i)
        t << QString();
    return t;
}

// first_name, email_home: the two fields most rows need.
Contact person(int book, const QString &firstName, const QString &emailHome)
{
    // The home address is the sixth text, index 5, hence the four empty ones between it and the
    // first name.
    return makeContact(book, { firstName, {}, {}, {}, {}, emailHome });
}

// The reverse of makeContact(): the getters follow the order of the setAll() arguments, so a text
// that was written to or read from the wrong column shows up as a difference in the list.
QStringList texts(const Contact &c)
{
    return { c.firstName(), c.middleName(), c.lastName(), c.company(), c.jobTitle(), c.emailHome(), c.emailWork(),
        c.emailOther(), c.displayAs(), c.phoneNumberWork(), c.phoneNumberMobile(), c.phoneNumberHome(),
        c.phoneNumberOther(), c.fax(), c.pager(), c.address(), c.notes() };
}

// Keeps the order of the contacts, so one comparison checks both which rows were found and how
// they were sorted.
QList<int> idsOf(const QList<Contact> &contacts)
{
    QList<int> ids;
    for (const Contact &c : contacts)
        ids << c.id();
    return ids;
}

// The store under test, without waiting for the disk after every statement.
class QuickStore : public DbManager
{
public:
    // SQLite applies this setting to the connection it is run on, so it is repeated for every
    // store that init() creates.
    QuickStore() { QSqlQuery(m_db).exec(QStringLiteral("PRAGMA synchronous = OFF")); }
};

} // namespace

class TestContactRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addressBooks();
    void collectedBookMissing();

    void addContacts_data();
    void addContacts();
    void addContactsStoresTextsAsTyped_data();
    void addContactsStoresTextsAsTyped();
    void addContactsSkipsDuplicates();

    void singleContactRoundTrip();
    void contactByEmailHome();
    void sortedContactList_data();
    void sortedContactList();
    void sortColumnOutOfRange_data();
    void sortColumnOutOfRange();
    void searchContacts_data();
    void searchContacts();
    void idLists();

    void groups();
    void removals();

private:
    // Replaced for every test function and data row: init() creates it on a reset store, cleanup()
    // deletes it and resets again. Ids can therefore be predicted within a test, but nothing
    // carries over between tests.
    DbManager *m_store = nullptr;
};

void TestContactRows::init()
{
    resetStore();
    PasswordHolder::instance()->setPassword(QByteArray());
    m_store = new QuickStore;
    m_store->init();
}

void TestContactRows::cleanup()
{
    // Deleted before the reset, so that no store object is still in use when its data goes away.
    delete m_store;
    m_store = nullptr;
    resetStore();
}

void TestContactRows::addressBooks()
{
    AddressBook work;
    work.setName("Work");
    QVERIFY(m_store->addAddressBook(&work));
    QCOMPARE(work.id(), 3);

    bool ok = false;
    QStringList names;
    for (const AddressBook &book : m_store->addressBookList(&ok))
        names << book.name();
    QVERIFY(ok);
    // The collected book has id 1 and yet comes last, so the list isn't in id order.
    QCOMPARE(names.last(), QStringLiteral("Collected Addresses"));
    QCOMPARE(names.size(), 3);

    const AddressBook collected = m_store->collectedAddressBook(&ok);
    QVERIFY(ok);
    QCOMPARE(collected.id(), kCollectedBook);
    QVERIFY(collected.isCollected());

    // Book names are unique. A clash is refused, leaves the id at 0 and reports one error line
    // that names the failing method.
    AddressBook clash;
    clash.setName("Personal Address Book");
    {
        ErrorCapture errors;
        QVERIFY(!m_store->addAddressBook(&clash));
        QCOMPARE(clash.id(), 0);
        QCOMPARE(errors.lines().size(), 1);
        QVERIFY(errors.lines().first().contains("DbManager::addAddressBook(AddressBook"));
    }

    work.setName("Office");
    QVERIFY(m_store->editAddressBook(work));
    const AddressBook read = m_store->addressBook(work.id(), &ok);
    QVERIFY(ok);
    QCOMPARE(read.name(), QStringLiteral("Office"));
    QVERIFY(!read.isCollected());

    // An unknown id isn't an error: ok stays true and the book returned is invalid. Callers need
    // both values to tell "no such row" from "the query failed".
    const AddressBook missing = m_store->addressBook(99, &ok);
    QVERIFY(ok);
    QVERIFY(!missing.isValid());
}

void TestContactRows::collectedBookMissing()
{
    AddressBook collected = m_store->collectedAddressBook();
    // The collected book is found by its flag and not by its id or name. With the flag cleared on
    // the one book that has it, the lookup succeeds but returns an invalid book.
    collected.setIsCollected(false);
    QVERIFY(m_store->editAddressBook(collected));
    bool ok = false;
    QVERIFY(!m_store->collectedAddressBook(&ok).isValid());
    QVERIFY(ok);
}

void TestContactRows::addContacts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("badIndex"); // a contact of a book that does not exist; -1 none
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("stored");

    // Contacts are written in chunks of 400, and a chunk is stored as a whole or not at all. With
    // 800 contacts and a bad one at index 799, the 399 good ones before it in the second chunk are
    // lost too, while the first 400 stay. A failure in the first chunk ends the call, so nothing
    // is stored.
    QTest::newRow("no contacts run nothing") << 0 << -1 << true << 0;
    QTest::newRow("401 contacts, two chunks") << 401 << -1 << true << 401;
    QTest::newRow("800 contacts, two full chunks") << 800 << -1 << true << 800;
    QTest::newRow("failing second chunk of one keeps the first 400") << 401 << 400 << false << 400;
    QTest::newRow("failing end of the second chunk keeps the first 400") << 800 << 799 << false << 400;
    QTest::newRow("failing first chunk stops before the second") << 800 << 0 << false << 0;
}

void TestContactRows::addContacts()
{
    QFETCH(int, count);
    QFETCH(int, badIndex);
    QFETCH(bool, result);
    QFETCH(int, stored);

    QList<Contact> contacts;
    for (int i = 0; i < count; ++i) {
        // Book 999 doesn't exist, which makes the database refuse the chunk holding this contact.
        // Middle name, company and display name are filled in so that the check below can show
        // they are dropped.
        Contact c = makeContact(i == badIndex ? 999 : kPersonalBook,
            { QStringLiteral("First%1").arg(i), "Middle", QStringLiteral("Last%1").arg(i), "Company", {},
                QStringLiteral("home%1@example.org").arg(i), QStringLiteral("work%1@example.org").arg(i),
                QStringLiteral("other%1@example.org").arg(i), "Shown" });
        contacts << c;
    }
    ErrorCapture errors;
    QCOMPARE(m_store->addContacts(contacts), result);
    if (!result) {
        // One line for the whole call, even when a later chunk was not tried.
        QCOMPARE(errors.lines().size(), 1);
        QVERIFY(errors.lines().first().contains("Occured db error: "));
    }

    RawDb raw { QByteArray() };
    QCOMPARE(raw.value("SELECT count(*) FROM contact").toInt(), stored);
    // Nothing was stored, so there is no home0 row for the checks below to read.
    if (stored == 0)
        return;
    // Only book, the three addresses and first and last name are stored.
    QCOMPARE(raw.value("SELECT address_book_id, first_name, middle_name, last_name, company, email_home, "
                       "email_work, email_other, display_as FROM contact WHERE email_home = 'home0@example.org'"),
        QStringLiteral("2|First0|NULL|Last0|NULL|home0@example.org|work0@example.org|other0@example.org|NULL"));
    // The chunk boundary: the 400th contact is stored with the first chunk, the 401st with the second.
    QCOMPARE(raw.value("SELECT count(*) FROM contact WHERE email_home = 'home399@example.org'"), QStringLiteral("1"));
    // Index 400 is the first contact of the second chunk. It is there when 401 or 800 contacts
    // were stored, and absent when the second chunk failed and the count stopped at 400.
    QCOMPARE(raw.value("SELECT count(*) FROM contact WHERE email_home = 'home400@example.org'"),
        QString::number(stored > 400 ? 1 : 0));
}

void TestContactRows::addContactsStoresTextsAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("double quote") << "Jo\"hn";
    QTest::newRow("single quote") << "O'Brien";
    QTest::newRow("text closing the value list") << "x\"), (2, \"evil@example.org\", \"\", \"\", \"\", \"";
    QTest::newRow("text ending the statement") << "'); DROP TABLE contact; --";
    QTest::newRow("placeholder-like text") << ":email_home ? %1";
    QTest::newRow("non-ASCII") << "Zoë Ångström";
}

void TestContactRows::addContactsStoresTextsAsTyped()
{
    QFETCH(QString, text);
    // The text goes into all five text columns that addContacts() writes: first and last name and
    // the three addresses. The home address gets a suffix, the others hold the bare text.
    Contact c = makeContact(kPersonalBook, { text, {}, text, {}, {}, text + "@example.org", text, text });
    Contact empty = person(kPersonalBook, QString(), "empty@example.org");
    QVERIFY(m_store->addContacts({ c, empty }));

    bool ok = false;
    // Column -1 asks for no sorting and gives the contacts in id order, so first() is the one with
    // the special text.
    const QList<Contact> stored = m_store->contactsList(kPersonalBook, -1, Qt::AscendingOrder, &ok);
    QVERIFY(ok);
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.first().firstName(), text);
    QCOMPARE(stored.first().lastName(), text);
    QCOMPARE(stored.first().emailHome(), text + "@example.org");
    QCOMPARE(stored.first().emailWork(), text);
    QCOMPARE(stored.first().emailOther(), text);
    // Missing texts are stored as empty texts, as the literal form did.
    RawDb raw { QByteArray() };
    // SQL quote() tells an empty text from NULL: two empty texts give '' twice, four quotes in a
    // row, where two NULLs would give NULLNULL.
    QCOMPARE(raw.value("SELECT quote(first_name) || quote(last_name) FROM contact "
                       "WHERE email_home = 'empty@example.org'"),
        QStringLiteral("''''"));
}

void TestContactRows::addContactsSkipsDuplicates()
{
    // A home address may occur once per book. The first contact with it wins, whether it was
    // stored earlier ("Kept") or comes earlier in the same call ("First"), and the later ones are
    // dropped while the call still returns true. addContact() differs: it refuses such a contact.
    Contact kept = person(kPersonalBook, "Kept", "a@example.org");
    QVERIFY(m_store->addContact(&kept));
    QVERIFY(m_store->addContacts(
        { person(kPersonalBook, "New", "a@example.org"), person(kPersonalBook, "First", "b@example.org"),
            person(kPersonalBook, "Second", "b@example.org"), person(kCollectedBook, "Other book", "a@example.org") }));

    RawDb raw { QByteArray() };
    QCOMPARE(raw.rows("SELECT address_book_id, first_name, email_home FROM contact ORDER BY id"),
        QStringList({ "2|Kept|a@example.org", "2|First|b@example.org", "1|Other book|a@example.org" }));
}

void TestContactRows::singleContactRoundTrip()
{
    QStringList all;
    // Each text carries its own index, so two swapped columns can't go unnoticed, and both kinds
    // of quotes, which would break a statement put together from plain text.
    for (int i = 0; i < 17; ++i)
        all << QStringLiteral("text %1 'q\"").arg(i);
    all[5] = "home@example.org";
    Contact c = makeContact(kPersonalBook, all);
    QVERIFY(m_store->addContact(&c));
    QVERIFY(c.id() > 0);

    bool ok = false;
    Contact read = m_store->contact(c.id(), &ok);
    QVERIFY(ok);
    QCOMPARE(read.id(), c.id());
    QCOMPARE(read.addressBookId(), kPersonalBook);
    QCOMPARE(texts(read), all);

    all[16] = "new notes";
    all[0] = "Renamed";
    // setAll() leaves the id alone, so editContact() updates the same row. The edit also moves the
    // contact from the personal to the collected book.
    read.setAll(kCollectedBook, all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7], all[8], all[9], all[10],
        all[11], all[12], all[13], all[14], all[15], all[16]);
    QVERIFY(m_store->editContact(read));
    const Contact edited = m_store->contact(c.id());
    QCOMPARE(texts(edited), all);
    QCOMPARE(edited.addressBookId(), kCollectedBook);

    Contact clash = person(kCollectedBook, "Clash", "home@example.org");
    QVERIFY(!m_store->addContact(&clash));
    QCOMPARE(clash.id(), 0);
    // A contact needs an existing book; 999 is none, so the insert fails.
    Contact noBook = person(999, "Nobody", "nobody@example.org");
    QVERIFY(!m_store->addContact(&noBook));

    const Contact missing = m_store->contact(12345, &ok);
    QVERIFY(ok);
    QVERIFY(!missing.isValid());
}

void TestContactRows::contactByEmailHome()
{
    // No book is passed to the lookup, so it also finds contacts in the collected book. Letter
    // case counts here, unlike in searchContactsList(), and a miss is reported as an invalid
    // contact with ok still true.
    Contact collected = person(kCollectedBook, "Collected", "Mixed.Case@example.org");
    QVERIFY(m_store->addContact(&collected));
    bool ok = false;
    QCOMPARE(m_store->contactByEmailHome("Mixed.Case@example.org", &ok).id(), collected.id());
    QVERIFY(ok);
    const Contact other = m_store->contactByEmailHome("mixed.case@example.org", &ok);
    QVERIFY(ok);
    QVERIFY(!other.isValid());
}

// Three contacts whose only difference is the sort column: a list sorted by
// any other column keeps the insertion order (ids 1, 2, 3).
void TestContactRows::sortedContactList_data()
{
    // Columns are numbered as in the table: 0 is the id, 1 the book, 2 to 18 the texts from
    // first_name to notes, and -1 means unsorted.
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<int>>("expected"); // positions in insertion order

    QTest::newRow("none, descending asked: id ascending") << -1 << int(Qt::DescendingOrder) << QList<int> { 0, 1, 2 };
    QTest::newRow("0 id descending") << 0 << int(Qt::DescendingOrder) << QList<int> { 2, 1, 0 };
    QTest::newRow("1 address_book_id: equal keys keep the database order")
        << 1 << int(Qt::DescendingOrder) << QList<int> { 0, 1, 2 };
    const QStringList names = { "first_name", "middle_name", "last_name", "company", "job_title", "email_home",
        "email_work", "email_other", "display_as", "phone_number_work", "phone_number_mobile", "phone_number_home",
        "phone_number_other", "fax", "pager", "address", "notes" };
    // Values "charlie", "alpha", "Bravo": a comparison by character codes would put "Bravo" first.
    for (int i = 0; i < names.size(); ++i) {
        const int column = i + 2;
        // Without regard to case the order is alpha, Bravo, charlie. These were inserted at
        // positions 1, 2 and 0, which gives { 1, 2, 0 } ascending and { 0, 2, 1 } descending.
        QTest::addRow("%d %s ascending", column, qPrintable(names[i]))
            << column << int(Qt::AscendingOrder) << QList<int> { 1, 2, 0 };
        QTest::addRow("%d %s descending", column, qPrintable(names[i]))
            << column << int(Qt::DescendingOrder) << QList<int> { 0, 2, 1 };
    }
}

void TestContactRows::sortedContactList()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QList<int>, expected);

    const QStringList values = { "charlie", "alpha", "Bravo" };
    QList<int> ids;
    for (int n = 0; n < 3; ++n) {
        QStringList t = blanks();
        t[5] = QStringLiteral("home%1@example.org").arg(n); // in insertion order
        // Text column n sits at index n - 2. Column 7 is the home address, index 5, so there the
        // value replaces the numbered address; the added domain keeps "example" in it for the
        // search at the end.
        if (column >= 2)
            t[column - 2] = column == 7 ? values[n] + "@example.org" : values[n];
        Contact c = makeContact(kPersonalBook, t);
        QVERIFY(m_store->addContact(&c));
        ids << c.id();
    }
    // A contact of another book that must not appear. Its ascending sort keys would place it among
    // the expected ones if the book were ignored.
    Contact elsewhere = person(kCollectedBook, "alpha", "a@example.org");
    QVERIFY(m_store->addContact(&elsewhere));

    // The rows give positions because the ids aren't known until the contacts are inserted.
    QList<int> expectedIds;
    for (int position : expected)
        expectedIds << ids[position];
    bool ok = false;
    QCOMPARE(idsOf(m_store->contactsList(kPersonalBook, column, Qt::SortOrder(order), &ok)), expectedIds);
    QVERIFY(ok);
    // Searching for what all three share sorts the same way.
    QCOMPARE(
        idsOf(m_store->searchContactsList(kPersonalBook, "example", column, Qt::SortOrder(order), &ok)), expectedIds);
    QVERIFY(ok);
}

void TestContactRows::sortColumnOutOfRange_data()
{
    QTest::addColumn<int>("column");
    // notes is column 18, so 19 is the first number past the end, and -2 the first below the
    // permitted -1.
    QTest::newRow("one past notes") << 19;
    QTest::newRow("below none") << -2;
    QTest::newRow("far out") << 100000;
}

void TestContactRows::sortColumnOutOfRange()
{
    QFETCH(int, column);
    Contact c = person(kPersonalBook, "A", "a@example.org");
    QVERIFY(m_store->addContact(&c));

    ErrorCapture errors;
    // Starts as true, so a false afterwards must come from the call.
    bool ok = true;
    QVERIFY(m_store->contactsList(kPersonalBook, column, Qt::AscendingOrder, &ok).isEmpty());
    QVERIFY(!ok);
    ok = true;
    // The stored contact matches "a", so the empty result is due to the column and not to the
    // search text.
    QVERIFY(m_store->searchContactsList(kPersonalBook, "a", column, Qt::AscendingOrder, &ok).isEmpty());
    QVERIFY(!ok);
    // One error line for each of the two calls.
    QCOMPARE(errors.lines().size(), 2);
    QVERIFY(errors.lines().first().contains("contactsList"));
}

void TestContactRows::searchContacts_data()
{
    QTest::addColumn<int>("textColumn"); // 0 first_name .. 16 notes
    // One row per text column, named by its table number: index 0 is column 2, index 16 is column
    // 18. A column left out of the search fails under its own name.
    for (int i = 0; i < 17; ++i)
        QTest::addRow("text column %d", i + 2) << i;
}

// A contact holding "Needle" in one text column only is found by "needle";
// so is the one with a percent sign by an escaped "%", and nothing else.
void TestContactRows::searchContacts()
{
    QFETCH(int, textColumn);
    QStringList t = blanks();
    t[5] = "plain@example.org";
    // The capital N is matched by a lower-case search, so the comparison ignores case.
    t[textColumn] = textColumn == 5 ? "Needle@example.org" : "a Needle here";
    Contact target = makeContact(kPersonalBook, t);
    QVERIFY(m_store->addContact(&target));
    // An unescaped "%" is a wildcard that matches any text, and would return all three contacts of
    // the book instead of this one.
    Contact percent = makeContact(kPersonalBook, { "100% sure", {}, {}, {}, {}, "percent@example.org" });
    QVERIFY(m_store->addContact(&percent));
    Contact underscore = makeContact(kPersonalBook, { "Noodle", {}, {}, {}, {}, "n_x@example.org" });
    QVERIFY(m_store->addContact(&underscore));
    // Holds the searched word but belongs to the other book, so it shows that the search stays
    // within the book asked for.
    Contact otherBook = makeContact(kCollectedBook, { "Needle", {}, {}, {}, {}, "needle@example.org" });
    QVERIFY(m_store->addContact(&otherBook));

    bool ok = false;
    QCOMPARE(idsOf(m_store->searchContactsList(kPersonalBook, "needle", -1, Qt::AscendingOrder, &ok)),
        QList<int> { target.id() });
    QVERIFY(ok);
    QCOMPARE(
        idsOf(m_store->searchContactsList(kPersonalBook, Utils::escapeLikePattern("%"), -1, Qt::AscendingOrder, &ok)),
        QList<int> { percent.id() });
    QCOMPARE(
        idsOf(m_store->searchContactsList(kPersonalBook, Utils::escapeLikePattern("n_x"), -1, Qt::AscendingOrder, &ok)),
        QList<int> { underscore.id() });
}

void TestContactRows::idLists()
{
    Contact a = person(kPersonalBook, "A", "a@example.org");
    Contact b = person(kCollectedBook, "B", "b@example.org");
    QVERIFY(m_store->addContact(&a));
    QVERIFY(m_store->addContact(&b));

    bool ok = false;
    // The unknown id 999 is skipped without an error.
    QCOMPARE(idsOf(m_store->contactsListByIds({ a.id(), 999, b.id() }, &ok)), QList<int>({ a.id(), b.id() }));
    QVERIFY(ok);
    QVERIFY(m_store->contactsListByIds({}, &ok).isEmpty());
    QVERIFY(ok);
    // An empty list removes nothing and counts as success; it must not be taken to mean "all
    // contacts", as the next check confirms.
    QVERIFY(m_store->removeContactsByIds({}));
    // This overload takes no book and lists the contacts of both.
    QCOMPARE(idsOf(m_store->contactsList(&ok)), QList<int>({ a.id(), b.id() }));
    QVERIFY(m_store->removeContactsByIds({ b.id() }));
    QCOMPARE(idsOf(m_store->contactsList(&ok)), QList<int>({ a.id() }));
}

void TestContactRows::groups()
{
    AddressGroup friends;
    friends.setAddressBookId(kPersonalBook);
    friends.setGroupName("Friends");
    // No contact has these ids. A group stores its ids without checking that the contacts exist.
    friends.setContactIds({ 3, 7 });
    QVERIFY(m_store->addAddressGroup(&friends));
    QVERIFY(friends.id() > 0);
    AddressGroup empty;
    empty.setAddressBookId(kCollectedBook);
    empty.setGroupName("Empty");
    QVERIFY(m_store->addAddressGroup(&empty));

    RawDb raw { QByteArray() };
    // The ids are one comma-separated text in the table, and a group without members has an empty
    // text, not NULL.
    QCOMPARE(raw.rows("SELECT quote(contact_ids) FROM contact_groups ORDER BY id"), QStringList({ "'3,7'", "''" }));

    bool ok = false;
    // Groups can be looked up by name or by id, chosen by the argument type. The name must match
    // in letter case, so "friends" further down finds nothing and leaves ok true.
    const AddressGroup byName = m_store->addressGroup(QStringLiteral("Friends"), &ok);
    QVERIFY(ok);
    QCOMPARE(byName.id(), friends.id());
    QCOMPARE(byName.addressBookId(), kPersonalBook);
    QCOMPARE(byName.contactIds(), QList<int>({ 3, 7 }));
    const AddressGroup byId = m_store->addressGroup(empty.id(), &ok);
    QCOMPARE(byId.groupName(), QStringLiteral("Empty"));
    QVERIFY(byId.contactIds().isEmpty());
    QVERIFY(!m_store->addressGroup(QStringLiteral("friends"), &ok).isValid());
    QVERIFY(ok);
    QCOMPARE(m_store->addressGroupList(&ok).size(), 2);
    QCOMPARE(m_store->addressGroupsByBookId(kCollectedBook, &ok).size(), 1);

    // An edit replaces the whole id list: 3 is gone afterwards, not merged with the new 7.
    friends.setContactIds({ 7 });
    friends.setGroupName("Close friends");
    QVERIFY(m_store->editAddressGroup(friends));
    QCOMPARE(raw.value(QStringLiteral("SELECT group_name || '|' || contact_ids FROM contact_groups WHERE id = %1")
                           .arg(friends.id())),
        QStringLiteral("Close friends|7"));
}

void TestContactRows::removals()
{
    Contact a = person(kPersonalBook, "A", "a@example.org");
    Contact b = person(kPersonalBook, "B", "b@example.org");
    QVERIFY(m_store->addContact(&a));
    QVERIFY(m_store->addContact(&b));
    AddressGroup group;
    group.setAddressBookId(kPersonalBook);
    group.setGroupName("Both");
    group.setContactIds({ a.id(), b.id() });
    QVERIFY(m_store->addAddressGroup(&group));

    // Removing a contact leaves its id in the group; the list shows who is left.
    QVERIFY(m_store->removeContactsByIds({ a.id() }));
    const AddressGroup read = m_store->addressGroup(group.id());
    QCOMPARE(read.contactIds(), QList<int>({ a.id(), b.id() }));
    // The group still names both ids, but contactsListByIds() skips the removed one. Code that
    // shows a group's members has to go through such a lookup and not count the stored ids.
    QCOMPARE(idsOf(m_store->contactsListByIds(read.contactIds())), QList<int>({ b.id() }));

    // Removing the group leaves the contacts.
    QVERIFY(m_store->removeAddressGroup(group.id()));
    QCOMPARE(m_store->contactsList().size(), 1);

    // Removing a book takes its contacts and groups along.
    AddressBook extra;
    extra.setName("Extra");
    QVERIFY(m_store->addAddressBook(&extra));
    Contact c = person(extra.id(), "C", "c@example.org");
    QVERIFY(m_store->addContact(&c));
    AddressGroup extraGroup;
    extraGroup.setAddressBookId(extra.id());
    extraGroup.setGroupName("Extra group");
    QVERIFY(m_store->addAddressGroup(&extraGroup));
    QVERIFY(m_store->removeAddressBook(extra.id()));
    QCOMPARE(idsOf(m_store->contactsList()), QList<int>({ b.id() }));
    // The group "Both" was removed above, so the list is empty only if "Extra group" went along
    // with its book.
    QVERIFY(m_store->addressGroupList().isEmpty());
}

QTEST_GUILESS_MAIN(TestContactRows)
#include "tst_contactrows.moc"
