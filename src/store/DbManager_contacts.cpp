// Address books, contacts and contact groups.

#include "DbManager.h"

#include "AddressBook.h"
#include "AddressGroup.h"
#include "Contact.h"
#include "FileUtils.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

// Stores address books, contacts and contact groups as rows and maps the rows back to records. The
// contact statements are assembled once, at program start, from a single list of column names, and
// that list also fixes the order in which a contact's texts are bound, read and sorted. A read
// runs its statement, reports through ok whether it ran, and then finds the columns by name; ok
// therefore stays true when no row matched and an empty record comes back. Each method that
// changes rows takes a WriteTurn before it creates its query. A single insert gives the record its
// new id, or 0 on failure, while the bulk insert reports no ids.
static NamedLogger logger("DbManager");

namespace {

// The 19 contact columns in the order of their sort positions.
const QStringList kContactColumns = { QStringLiteral("id"), QStringLiteral("address_book_id"),
    QStringLiteral("first_name"), QStringLiteral("middle_name"), QStringLiteral("last_name"), QStringLiteral("company"),
    QStringLiteral("job_title"), QStringLiteral("email_home"), QStringLiteral("email_work"),
    QStringLiteral("email_other"), QStringLiteral("display_as"), QStringLiteral("phone_number_work"),
    QStringLiteral("phone_number_mobile"), QStringLiteral("phone_number_home"), QStringLiteral("phone_number_other"),
    QStringLiteral("fax"), QStringLiteral("pager"), QStringLiteral("address"), QStringLiteral("notes") };
// first_name .. notes
const int kFirstTextColumn = 2;

// Ends in a space so that a FROM clause can be appended directly. The select order equals the list
// order, which is what lets sortedStatement() address a column by its number.
QString contactColumnsSelect()
{
    return QStringLiteral("SELECT ") + kContactColumns.join(QStringLiteral(", ")) + QLatin1Char(' ');
}

// The 18 columns after id, for the single-contact insert and update.
QStringList contactValueColumns()
{
    return kContactColumns.mid(1);
}

// Gives each column a placeholder of the same name, such as last_name and :last_name.
// bindContact() builds its names from the same list, so the two have to change together.
QString insertContactStatement()
{
    const QStringList columns = contactValueColumns();
    QStringList placeholders;
    for (const QString &column : columns)
        placeholders << QLatin1Char(':') + column;
    return QStringLiteral("INSERT INTO contact( %1) VALUES ( %2)")
        .arg(columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
}

QString updateContactStatement()
{
    QStringList assignments;
    // Both %1 in the pattern take the same column, so company becomes "company = :company". The id
    // is not among the assignments: it appears only in the WHERE clause, and editContact() binds
    // it separately.
    for (const QString &column : contactValueColumns())
        assignments << QStringLiteral("%1 = :%1").arg(column);
    return QStringLiteral("UPDATE contact SET %1 WHERE id = :id").arg(assignments.join(QStringLiteral(", ")));
}

// Builds one LIKE condition for each of the 17 text columns, first_name to notes, all sharing the
// one value :search_text. The brackets around the OR chain matter: AND binds tighter, so without
// them only the first condition would be limited to the address book. The %1 and %2 of the sort
// part stay open for sortedStatement().
QString searchContactsStatement()
{
    QStringList conditions;
    // SQLite's LIKE ignores case for ASCII letters only. A backslash in the search text makes a
    // following % or _ literal; without one they act as wildcards. An empty text gives '%%', which
    // matches any column that is not NULL.
    for (int i = kFirstTextColumn; i < kContactColumns.size(); ++i)
        conditions << QStringLiteral("%1 LIKE '%'||:search_text||'%' ESCAPE '\\'").arg(kContactColumns.at(i));
    return contactColumnsSelect() + QStringLiteral("FROM contact WHERE address_book_id = :address_book_id AND (")
        + conditions.join(QStringLiteral(" OR ")) + QStringLiteral(") ORDER BY %1 COLLATE NOCASE %2 ");
}

const QString kInsertAddressBook
    = QStringLiteral("INSERT INTO address_book( name, is_collected) VALUES ( :name, :is_collected)");
const QString kSelectAddressBook = QStringLiteral("SELECT id, name, is_collected FROM address_book WHERE id = :id");
// Ordinary books (0) come before collected ones (1); the order within each kind is not fixed.
const QString kSelectAddressBooks
    = QStringLiteral("SELECT id, name, is_collected FROM address_book ORDER BY is_collected");
// LIMIT 1 yields a single book even if several are marked as collected; without an ORDER BY, which
// of them it is remains open.
const QString kSelectCollectedAddressBook
    = QStringLiteral("SELECT id, name, is_collected FROM address_book WHERE is_collected = 1 LIMIT 1");
const QString kUpdateAddressBook
    = QStringLiteral("UPDATE address_book SET name = :name, is_collected = :is_collected WHERE id = :id");
const QString kDeleteAddressBook = QStringLiteral("DELETE FROM address_book WHERE id = :id");

const QString kInsertAddressGroup = QStringLiteral("INSERT INTO contact_groups( address_book_id, group_name, "
                                                   "contact_ids) VALUES ( :address_book_id, :group_name, "
                                                   ":contact_ids)");
const QString kSelectGroups = QStringLiteral("SELECT id, address_book_id, group_name, contact_ids FROM contact_groups");
const QString kSelectGroupByName = kSelectGroups + QStringLiteral(" WHERE group_name = :group_name");
const QString kSelectGroupById = kSelectGroups + QStringLiteral(" WHERE id = :id");
const QString kSelectGroupsByBook = kSelectGroups + QStringLiteral(" WHERE address_book_id = :address_book_id");
const QString kUpdateAddressGroup = QStringLiteral("UPDATE contact_groups SET address_book_id = :address_book_id, "
                                                   "group_name = :group_name, contact_ids = :contact_ids "
                                                   "WHERE id = :id");
const QString kDeleteAddressGroup = QStringLiteral("DELETE FROM contact_groups WHERE id = :id");

// These constants are filled during static initialization, in the order they are written. They
// must stay below kContactColumns, or the builder functions would read a list that is not
// constructed yet.
const QString kInsertContact = insertContactStatement();
const QString kUpdateContact = updateContactStatement();
const QString kSelectContactById = contactColumnsSelect() + QStringLiteral("FROM contact WHERE id = :id");
const QString kSelectContactByEmailHome
    = contactColumnsSelect() + QStringLiteral("FROM contact WHERE email_home = :email_home");
// Not ready to run as it stands: %1 takes a column number and %2 the direction, both filled in by
// sortedStatement().
const QString kSelectContactsOfBook = contactColumnsSelect()
    + QStringLiteral("FROM contact WHERE address_book_id = :address_book_id ORDER BY %1 COLLATE NOCASE %2");
const QString kSelectContacts = contactColumnsSelect() + QStringLiteral("FROM contact");
// %1 takes a comma-separated list of integer ids as plain text. They are not bound values, so the
// limit on bound values does not apply to them.
const QString kSelectContactsByIds = contactColumnsSelect() + QStringLiteral("FROM contact WHERE id IN (%1)");
const QString kSearchContacts = searchContactsStatement();
const QString kDeleteContactsByIds = QStringLiteral("DELETE FROM contact WHERE id IN (%1)");

// The bulk insert: the same columns for every contact of a chunk.
const QString kInsertContactBulk
    = QStringLiteral("INSERT OR IGNORE INTO contact( address_book_id, email_home, email_work, email_other, "
                     "first_name, last_name) VALUES (?, ?, ?, ?, ?, ?)");

// The texts of a contact in the order of the columns first_name .. notes.
QStringList contactTexts(const Contact &c)
{
    // The position in this list is the only link between a text and its column: entry 0 goes to
    // first_name, entry 5 to email_home and entry 16 to notes. A swapped pair would still compile
    // and would store the texts in each other's columns.
    return { c.firstName(), c.middleName(), c.lastName(), c.company(), c.jobTitle(), c.emailHome(), c.emailWork(),
        c.emailOther(), c.displayAs(), c.phoneNumberWork(), c.phoneNumberMobile(), c.phoneNumberHome(),
        c.phoneNumberOther(), c.fax(), c.pager(), c.address(), c.notes() };
}

// Binds the 18 values that the insert and the update have in common. The id is left out: an insert
// receives it from the database, and an update has to bind it itself.
void bindContact(QSqlQuery &query, const Contact &contact)
{
    query.bindValue(QStringLiteral(":address_book_id"), contact.addressBookId());
    const QStringList texts = contactTexts(contact);
    // The offset skips id and address_book_id. For example, i = 5 gives column 7, so the sixth
    // text is bound to :email_home.
    for (int i = 0; i < texts.size(); ++i)
        query.bindValue(QLatin1Char(':') + kContactColumns.at(kFirstTextColumn + i), texts.at(i));
}

// An empty text as a value, never NULL (email_home may not be NULL).
QVariant textValue(const QString &text)
{
    // A default QString is null, and a QVariant made from it counts as null too. Building the
    // string from "" gives one that is empty but not null.
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

// Looks up the column positions by name once per result, so that reading each row needs no name
// search and does not depend on the order of the SELECT. read() expects the query to stand on a
// valid row.
struct BookColumns
{
    explicit BookColumns(const QSqlRecord &record)
        : id(record.indexOf(QStringLiteral("id")))
        , name(record.indexOf(QStringLiteral("name")))
        , isCollected(record.indexOf(QStringLiteral("is_collected")))
    {
    }
    AddressBook read(const QSqlQuery &query) const
    {
        AddressBook book;
        book.setId(query.value(id).toInt());
        book.setName(query.value(name).toString());
        book.setIsCollected(query.value(isCollected).toBool());
        return book;
    }
    int id;
    int name;
    int isCollected;
};

struct GroupColumns
{
    explicit GroupColumns(const QSqlRecord &record)
        : id(record.indexOf(QStringLiteral("id")))
        , addressBookId(record.indexOf(QStringLiteral("address_book_id")))
        , groupName(record.indexOf(QStringLiteral("group_name")))
        , contactIds(record.indexOf(QStringLiteral("contact_ids")))
    {
    }
    AddressGroup read(const QSqlQuery &query) const
    {
        AddressGroup group;
        group.setId(query.value(id).toInt());
        group.setAddressBookId(query.value(addressBookId).toInt());
        group.setGroupName(query.value(groupName).toString());
        // The ids of a group's members share one text column. They are written through
        // FileUtils::joinIds() and parsed here, so both sides must agree on the format.
        group.setContactIds(AddressGroup::contactIdsFromText(query.value(contactIds).toString()));
        return group;
    }
    int id;
    int addressBookId;
    int groupName;
    int contactIds;
};

struct ContactColumns
{
    explicit ContactColumns(const QSqlRecord &record)
    {
        // positions runs parallel to kContactColumns: entry 0 is where id stands in the result,
        // entry 1 address_book_id, and the texts follow from entry 2.
        for (const QString &column : kContactColumns)
            positions.append(record.indexOf(column));
    }
    Contact read(const QSqlQuery &query) const
    {
        Contact contact;
        contact.setId(query.value(positions.at(0)).toInt());
        // Counts from the first text column, so text(0) is first_name, text(5) is email_home and
        // text(16) is notes, the same numbering as in contactTexts(). The strings reach setAll()
        // by position alone, so a new column has to be added in all three places.
        auto text = [&](int i) { return query.value(positions.at(kFirstTextColumn + i)).toString(); };
        contact.setAll(query.value(positions.at(1)).toInt(), text(0), text(1), text(2), text(3), text(4), text(5),
            text(6), text(7), text(8), text(9), text(10), text(11), text(12), text(13), text(14), text(15), text(16));
        return contact;
    }
    QList<int> positions;
};

// The sort part of a book's contact list; false for a column outside the
// contact columns, which never reaches the statement.
bool sortedStatement(const QString &statement, int column, Qt::SortOrder order, QString *out)
{
    // Accepts -1 as a request for the default order. Nothing is written to *out on refusal, so
    // callers must stop when this returns false.
    if (column < -1 || column >= DbManager::kContactColumnCount)
        return false;
    // The default order is by id, ascending, whatever direction was passed. SQL counts result
    // columns from 1, hence the + 1 below: -1 ends as "ORDER BY 1 ... ASC", while column 2 with a
    // descending order becomes "ORDER BY 3 ... DESC", which sorts by first_name.
    if (column == -1) {
        column = 0;
        order = Qt::AscendingOrder;
    }
    *out = statement.arg(column + 1).arg(order == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    return true;
}

// The first row of an executed query as a record, or an empty record.
template <typename Columns> auto firstRow(QSqlQuery &query) -> decltype(Columns(query.record()).read(query))
{
    using Record = decltype(Columns(query.record()).read(query));
    // No row gives a default-constructed record, which looks the same as the one callers return
    // after a failed statement; only their ok flag tells the two apart.
    return query.next() ? Columns(query.record()).read(query) : Record();
}

// Every row of an executed query as records.
template <typename Columns> auto allRows(QSqlQuery &query) -> QList<decltype(Columns(query.record()).read(query))>
{
    QList<decltype(Columns(query.record()).read(query))> records;
    // Built before the loop so that the names are searched once, not for each row.
    const Columns columns(query.record());
    while (query.next())
        records.append(columns.read(query));
    return records;
}

} // namespace

// ---- Address books

bool DbManager::addAddressBook(AddressBook *book)
{
    // Declared before the query, so it is destroyed after it: the statement is gone by the time
    // the turn ends. The other changing methods keep the same order.
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // execInsert() is what normally sets the id, but it is not reached when preparing fails.
    // Resetting the id here keeps the rule that a failed insert leaves 0.
    if (!prepareQuery(query, kInsertAddressBook, Q_FUNC_INFO)) {
        book->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":name"), book->name());
    query.bindValue(QStringLiteral(":is_collected"), book->isCollected() ? 1 : 0);
    return execInsert(query, book, Q_FUNC_INFO);
}

AddressBook DbManager::addressBook(int id, bool *ok)
{
    QSqlQuery query(m_db);
    // The comma expression binds the value only after a successful prepare and then yields the
    // result of execQuery(). The other single-value lookups use the same form.
    const bool result = prepareQuery(query, kSelectAddressBook, Q_FUNC_INFO)
        && (query.bindValue(QStringLiteral(":id"), id), execQuery(query, Q_FUNC_INFO));
    Utils::setOk(ok, result);
    return result ? firstRow<BookColumns>(query) : AddressBook();
}

QList<AddressBook> DbManager::addressBookList(bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectAddressBooks, Q_FUNC_INFO) && execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? allRows<BookColumns>(query) : QList<AddressBook>();
}

AddressBook DbManager::collectedAddressBook(bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectCollectedAddressBook, Q_FUNC_INFO) && execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? firstRow<BookColumns>(query) : AddressBook();
}

// True means that the statement ran, not that a row changed: an id that matches no book also
// succeeds. The same holds for the other edits and removals by id.
bool DbManager::editAddressBook(const AddressBook &book)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, kUpdateAddressBook,
        { { QStringLiteral(":name"), book.name() }, { QStringLiteral(":is_collected"), book.isCollected() ? 1 : 0 },
            { QStringLiteral(":id"), book.id() } },
        Q_FUNC_INFO);
}

// The statement names only address_book; this method issues none for the contacts or groups that
// carry the book's id.
bool DbManager::removeAddressBook(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, kDeleteAddressBook, { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
}

// ---- Contact groups

bool DbManager::addAddressGroup(AddressGroup *group)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kInsertAddressGroup, Q_FUNC_INFO)) {
        group->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":address_book_id"), group->addressBookId());
    query.bindValue(QStringLiteral(":group_name"), group->groupName());
    // textValue() turns a null text into an empty one, so a group without members is not stored
    // with NULL in contact_ids.
    query.bindValue(QStringLiteral(":contact_ids"), textValue(FileUtils::joinIds(group->contactIds())));
    return execInsert(query, group, Q_FUNC_INFO);
}

// Searches the groups of all address books. If several share the name, the first row the database
// delivers is returned, with no fixed order.
AddressGroup DbManager::addressGroup(const QString &groupName, bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectGroupByName, Q_FUNC_INFO)
        && (query.bindValue(QStringLiteral(":group_name"), groupName), execQuery(query, Q_FUNC_INFO));
    Utils::setOk(ok, result);
    return result ? firstRow<GroupColumns>(query) : AddressGroup();
}

AddressGroup DbManager::addressGroup(int id, bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectGroupById, Q_FUNC_INFO)
        && (query.bindValue(QStringLiteral(":id"), id), execQuery(query, Q_FUNC_INFO));
    Utils::setOk(ok, result);
    return result ? firstRow<GroupColumns>(query) : AddressGroup();
}

QList<AddressGroup> DbManager::addressGroupList(bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectGroups, Q_FUNC_INFO) && execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? allRows<GroupColumns>(query) : QList<AddressGroup>();
}

QList<AddressGroup> DbManager::addressGroupsByBookId(int addressBookId, bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectGroupsByBook, Q_FUNC_INFO)
        && (query.bindValue(QStringLiteral(":address_book_id"), addressBookId), execQuery(query, Q_FUNC_INFO));
    Utils::setOk(ok, result);
    return result ? allRows<GroupColumns>(query) : QList<AddressGroup>();
}

bool DbManager::editAddressGroup(const AddressGroup &group)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, kUpdateAddressGroup,
        { { QStringLiteral(":address_book_id"), group.addressBookId() },
            { QStringLiteral(":group_name"), group.groupName() },
            { QStringLiteral(":contact_ids"), textValue(FileUtils::joinIds(group.contactIds())) },
            { QStringLiteral(":id"), group.id() } },
        Q_FUNC_INFO);
}

bool DbManager::removeAddressGroup(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, kDeleteAddressGroup, { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
}

// ---- Contacts

QList<Contact> DbManager::contactsFromQuery(QSqlQuery &query)
{
    return allRows<ContactColumns>(query);
}

Contact DbManager::contactFromQuery(QSqlQuery &query)
{
    return firstRow<ContactColumns>(query);
}

bool DbManager::addContact(Contact *contact)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kInsertContact, Q_FUNC_INFO)) {
        contact->setId(0);
        return false;
    }
    bindContact(query, *contact);
    return execInsert(query, contact, Q_FUNC_INFO);
}

// Each chunk is stored as a whole or not at all: its rows go through one
// prepared insert inside a savepoint (SQLite takes at most 999 bound values
// in one statement, fewer than a chunk's 2400). The texts are bound, so no
// text can change the statement.
bool DbManager::addContacts(const QList<Contact> &contacts)
{
    WriteTurn turn(m_db);
    // Nothing to store counts as success.
    if (contacts.isEmpty())
        return true;

    // Logs and returns false so that a failing step can leave with a single return. It must run
    // before the same query executes anything else, because that would replace its last error.
    auto fail = [](const QSqlQuery &query) {
        logger.error() << "Occured db error: " << query.lastError().text();
        return false;
    };
    QSqlQuery insert(m_db);
    if (!insert.prepare(kInsertContactBulk))
        return fail(insert);

    // At six values per contact, the 2400 mentioned above means 400 contacts, so 900 contacts go
    // in as 400, 400 and 100. When a chunk fails the loop ends, and the chunks released before it
    // are not undone here; false can therefore mean that part of the list was stored.
    for (int offset = 0; offset < contacts.size(); offset += kContactsChunkSize) {
        const QList<Contact> chunk = contacts.mid(offset, kContactsChunkSize);
        // One list per column, filled in step, so that entry i of all six belongs to contact i.
        // Only these columns are written; the other fields of a contact are not stored by the bulk
        // insert.
        QVariantList bookIds, emailHome, emailWork, emailOther, firstName, lastName;
        for (const Contact &contact : chunk) {
            bookIds << contact.addressBookId();
            emailHome << textValue(contact.emailHome());
            emailWork << textValue(contact.emailWork());
            emailOther << textValue(contact.emailOther());
            firstName << textValue(contact.firstName());
            lastName << textValue(contact.lastName());
        }

        QSqlQuery savepoint(m_db);
        if (!savepoint.exec(QStringLiteral("SAVEPOINT add_contacts")))
            return fail(savepoint);
        // The placeholders have no names, so the order of these calls must follow the column list
        // of kInsertContactBulk.
        insert.addBindValue(bookIds);
        insert.addBindValue(emailHome);
        insert.addBindValue(emailWork);
        insert.addBindValue(emailOther);
        insert.addBindValue(firstName);
        insert.addBindValue(lastName);
        // OR IGNORE skips a row that breaks a uniqueness or NOT NULL rule without an error, so
        // success does not prove that every contact was added.
        if (!insert.execBatch()) {
            fail(insert);
            // ROLLBACK TO undoes the rows but leaves the savepoint open; the RELEASE after it is
            // what removes it.
            savepoint.exec(QStringLiteral("ROLLBACK TO add_contacts"));
            savepoint.exec(QStringLiteral("RELEASE add_contacts"));
            return false;
        }
        // Releasing an outermost savepoint is a commit and can fail like one. The savepoint then
        // still exists, so it is rolled back and released as above.
        if (!savepoint.exec(QStringLiteral("RELEASE add_contacts"))) {
            fail(savepoint);
            savepoint.exec(QStringLiteral("ROLLBACK TO add_contacts"));
            savepoint.exec(QStringLiteral("RELEASE add_contacts"));
            return false;
        }
    }
    return true;
}

Contact DbManager::contact(int id, bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectContactById, Q_FUNC_INFO)
        && (query.bindValue(QStringLiteral(":id"), id), execQuery(query, Q_FUNC_INFO));
    Utils::setOk(ok, result);
    return result ? contactFromQuery(query) : Contact();
}

Contact DbManager::contactByEmailHome(const QString &emailHome, bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectContactByEmailHome, Q_FUNC_INFO)
        && (query.bindValue(QStringLiteral(":email_home"), emailHome), execQuery(query, Q_FUNC_INFO));
    Utils::setOk(ok, result);
    return result ? contactFromQuery(query) : Contact();
}

QList<Contact> DbManager::contactsList(int addressBookId, int column, Qt::SortOrder order, bool *ok)
{
    QString statement;
    // Refused before anything is prepared: the caller gets an empty list with ok set to false.
    if (!sortedStatement(kSelectContactsOfBook, column, order, &statement)) {
        logger.error() << Q_FUNC_INFO << ";"
                       << "no contact column at sort position" << column;
        Utils::setOk(ok, false);
        return {};
    }
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, statement, Q_FUNC_INFO)
        && (query.bindValue(QStringLiteral(":address_book_id"), addressBookId), execQuery(query, Q_FUNC_INFO));
    Utils::setOk(ok, result);
    return result ? contactsFromQuery(query) : QList<Contact>();
}

QList<Contact> DbManager::contactsList(bool *ok)
{
    QSqlQuery query(m_db);
    const bool result = prepareQuery(query, kSelectContacts, Q_FUNC_INFO) && execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? contactsFromQuery(query) : QList<Contact>();
}

QList<Contact> DbManager::contactsListByIds(const QList<int> &ids, bool *ok)
{
    QSqlQuery query(m_db);
    // Rows come in the database's order, not that of ids; unknown ids are simply absent and a
    // repeated id gives one row. SQLite accepts an empty IN () and matches nothing.
    const bool result = execQuery(query, kSelectContactsByIds.arg(FileUtils::joinIds(ids)), Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? contactsFromQuery(query) : QList<Contact>();
}

QList<Contact> DbManager::searchContactsList(
    int addressBookId, const QString &text, int column, Qt::SortOrder order, bool *ok)
{
    QString statement;
    if (!sortedStatement(kSearchContacts, column, order, &statement)) {
        logger.error() << Q_FUNC_INFO << ";"
                       << "no contact column at sort position" << column;
        Utils::setOk(ok, false);
        return {};
    }
    QSqlQuery query(m_db);
    const bool result = runStatement(query, statement,
        { { QStringLiteral(":address_book_id"), addressBookId }, { QStringLiteral(":search_text"), text } },
        Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? contactsFromQuery(query) : QList<Contact>();
}

bool DbManager::editContact(const Contact &contact)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kUpdateContact, Q_FUNC_INFO))
        return false;
    bindContact(query, contact);
    // Selects the row to change, and is the one placeholder of the update that bindContact()
    // leaves open.
    query.bindValue(QStringLiteral(":id"), contact.id());
    return execQuery(query, Q_FUNC_INFO);
}

bool DbManager::removeContactsByIds(QList<int> ids)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    // Ids without a row are no error. The statement touches only the contact table, not the id
    // texts kept in contact_groups.
    return execQuery(query, kDeleteContactsByIds.arg(FileUtils::joinIds(ids)), Q_FUNC_INFO);
}
