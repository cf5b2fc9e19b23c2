// Recipient and attachment rows of a message.

#include "DbManager.h"

#include "FileUtils.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Writes and reads the address and attachment rows tied to an email, and answers batched lookups
// over many emails at once. Writers take a WriteTurn on m_db before they touch a statement. The
// list readers run a SELECT with bound values, report through `ok`, then hand the executed query
// to addressRows or attachmentRows, which find columns by name. Attachment paths pass through
// storedFileName on insert and fullFilePath when rows are loaded. A failed read gives an empty
// result, so only `ok` tells it apart from a lookup without matches.
QVariant columnValue(const QSqlQuery &query, int position)
{
    // QSqlRecord::indexOf gives -1 for a column the SELECT left out. The invalid QVariant returned
    // then reads as null, 0, false or an empty string, so callers need no check of their own.
    return position < 0 ? QVariant() : query.value(position);
}

// The address rows of an executed statement over one message's addresses;
// rows without an id are skipped. A statement that selects by type and so
// leaves out the type column gives every address `knownType`.
QList<Address> addressRows(QSqlQuery &query, int emailId, int knownType)
{
    QList<Address> addresses;
    // Positions are looked up once by name, so the SELECTs may differ in their columns. "SELECT
    // id, address, alias" gives 0, 1 and 2, and type becomes -1.
    const QSqlRecord record = query.record();
    const int id = record.indexOf(QStringLiteral("id"));
    const int address = record.indexOf(QStringLiteral("address"));
    const int alias = record.indexOf(QStringLiteral("alias"));
    const int type = record.indexOf(QStringLiteral("type"));
    while (query.next()) {
        // A statement without an id column also ends up here for each row and so gives an empty
        // list, not an error.
        if (columnValue(query, id).isNull())
            continue;
        // The fallback depends on the column being absent, not on its value: a NULL type in a
        // selected column becomes 0, not knownType.
        addresses.append(Address(query.value(id).toInt(), emailId, columnValue(query, address).toString(),
            columnValue(query, alias).toString(), type < 0 ? knownType : columnValue(query, type).toInt()));
    }
    return addresses;
}

// The attachment rows of an executed statement over one message's
// attachments, with their full file paths; as addressRows for ids and type.
QList<Attachment> attachmentRows(QSqlQuery &query, int emailId, int knownType)
{
    QList<Attachment> attachments;
    const QSqlRecord record = query.record();
    const int id = record.indexOf(QStringLiteral("id"));
    const int path = record.indexOf(QStringLiteral("relative_file_path"));
    const int name = record.indexOf(QStringLiteral("name"));
    const int type = record.indexOf(QStringLiteral("type"));
    const int isFetched = record.indexOf(QStringLiteral("is_fetched"));
    while (query.next()) {
        if (columnValue(query, id).isNull())
            continue;
        // The column holds the stored form of the path, so it is expanded here and the Attachment
        // carries the full path, although the setter and getter speak of a relative one.
        attachments.append(Attachment(query.value(id).toInt(), emailId,
            DbManager::fullFilePath(columnValue(query, path).toString()), columnValue(query, name).toString(),
            type < 0 ? knownType : columnValue(query, type).toInt(), columnValue(query, isFetched).toBool()));
    }
    return attachments;
}

} // namespace

bool DbManager::addAddress(Address *address)
{
    WriteTurn turn(m_db);
    QSqlQuery *query = reusedQuery(
        QStringLiteral(
            "INSERT INTO address(email_id, address, alias, type) VALUES (:email_id, :address, :alias, :type)"),
        Q_FUNC_INFO);
    // Without a statement nothing is inserted, so the id is zeroed to keep an old one from passing
    // for a new row.
    if (!query) {
        address->setId(0);
        return false;
    }
    // The statement outlives this call, so it is finished on each way out to release its result
    // and be ready for the next use. The guard comes after the null check because it dereferences
    // the pointer, and after `turn`, so it runs while the turn is still held.
    const auto reset = qScopeGuard([query] { query->finish(); });
    query->bindValue(QStringLiteral(":email_id"), address->emailId());
    query->bindValue(QStringLiteral(":address"), address->address());
    query->bindValue(QStringLiteral(":alias"), address->alias());
    query->bindValue(QStringLiteral(":type"), address->type());
    return execInsert(*query, address, Q_FUNC_INFO);
}

QList<Address> DbManager::addressesList(int emailId, bool *ok)
{
    QSqlQuery query(m_db);
    // Rows are read once with next(), so the driver need not cache them. The mode has to be set
    // before the statement is executed.
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, address, alias, type FROM address WHERE email_id = :email_id ORDER BY id"),
        { { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    // The 0 is never used here, because the SELECT includes the type column.
    return result ? addressRows(query, emailId, 0) : QList<Address>();
}

// The type is both bound in the WHERE clause and passed on as knownType, since each matching row
// has that type and the column is not selected. The two must stay the same value.
QList<Address> DbManager::addressesList(int emailId, Address::AddressType type, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral(
            "SELECT id, address, alias FROM address WHERE (email_id = :email_id) AND (type = :type) ORDER BY id"),
        { { QStringLiteral(":email_id"), emailId }, { QStringLiteral(":type"), int(type) } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? addressRows(query, emailId, int(type)) : QList<Address>();
}

// Removes the addresses of all types for the email. Matching no row is not an SQL error.
bool DbManager::removeAddressByEmailId(int emailId)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, QStringLiteral("DELETE FROM address WHERE email_id = :email_id"),
        { { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
}

bool DbManager::addAttachment(Attachment *attachment)
{
    WriteTurn turn(m_db);
    QSqlQuery *query = reusedQuery(QStringLiteral("INSERT INTO attachment(email_id, relative_file_path, name, type, "
                                                  "is_fetched) VALUES (:email_id, :relative_file_path, :name, :type, "
                                                  ":is_fetched)"),
        Q_FUNC_INFO);
    if (!query) {
        attachment->setId(0);
        return false;
    }
    const auto reset = qScopeGuard([query] { query->finish(); });
    query->bindValue(QStringLiteral(":email_id"), attachment->emailId());
    // Converted before binding so that the column keeps one form. The readers undo this with
    // fullFilePath, so a path bound unconverted would be expanded wrongly.
    query->bindValue(QStringLiteral(":relative_file_path"), storedFileName(attachment->relativeFilePath()));
    query->bindValue(QStringLiteral(":name"), attachment->name());
    query->bindValue(QStringLiteral(":type"), attachment->type());
    query->bindValue(QStringLiteral(":is_fetched"), attachment->isFetched());
    return execInsert(*query, attachment, Q_FUNC_INFO);
}

Attachment DbManager::attachment(int id, bool *ok)
{
    Attachment attachment;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT email_id, relative_file_path, name, type, is_fetched FROM attachment WHERE id = :id"),
        { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    // Column 0 is email_id, so a row without an owning email counts as not found. In that case, as
    // for an unknown id, a default Attachment is returned while `ok` stays true.
    if (result && query.next() && !query.isNull(0)) {
        attachment.setId(id);
        // These positions follow the column order of the SELECT above; change both together. The
        // id comes from the argument because it is not selected.
        attachment.setEmailId(query.value(0).toInt());
        attachment.setRelativeFilePath(fullFilePath(query.value(1).toString()));
        attachment.setName(query.value(2).toString());
        attachment.setType(query.value(3).toInt());
        attachment.setIsFetched(query.value(4).toBool());
    }
    return attachment;
}

// There is no ORDER BY here, unlike in addressesList, so callers cannot rely on the order of the
// attachments.
QList<Attachment> DbManager::attachmentsList(int emailId, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, relative_file_path, name, type, is_fetched FROM attachment WHERE email_id = "
                       ":email_id"),
        { { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? attachmentRows(query, emailId, 0) : QList<Attachment>();
}

QList<Attachment> DbManager::attachmentsList(int emailId, Attachment::AttachmentType type, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, relative_file_path, name, is_fetched FROM attachment WHERE email_id = :email_id "
                       "AND type = :type"),
        { { QStringLiteral(":email_id"), emailId }, { QStringLiteral(":type"), int(type) } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return result ? attachmentRows(query, emailId, int(type)) : QList<Attachment>();
}

// The path is compared exactly as given, without storedFileName, so it must already have the form
// held in the column. If several rows share it, the name comes from whichever is returned first.
// An empty string can mean no match, an empty name or a failure; `ok` singles out the failure.
QString DbManager::attachmentFileNameByRelativePath(const QString &relativePath, bool *ok)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT name FROM attachment WHERE relative_file_path = :relative_file_path"),
        { { QStringLiteral(":relative_file_path"), relativePath } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (result && query.next())
        return query.value(0).toString();
    return QString();
}

// Issues only the DELETE for the row and makes no file call of its own.
bool DbManager::removeAttachmentById(int id)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(
        query, QStringLiteral("DELETE FROM attachment WHERE id = :id"), { { QStringLiteral(":id"), id } }, Q_FUNC_INFO);
}

// ---- Batched reads for a page of listed messages

QHash<int, QList<Address>> DbManager::addressesOfEmails(const QList<int> &emailIds, bool *ok)
{
    QHash<int, QList<Address>> addresses;
    // Set before the early return, so an empty id list counts as success without running a
    // statement.
    Utils::setOk(ok, true);
    if (emailIds.isEmpty())
        return addresses;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // A placeholder holds a single value, so the list is written into the SQL text. That works
    // without quoting because the ids are ints.
    const bool result = execQuery(query,
        QStringLiteral("SELECT id, email_id, address, alias, type FROM address WHERE email_id IN (%1) ORDER BY id")
            .arg(FileUtils::joinIds(emailIds)),
        Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return addresses;
    while (query.next()) {
        if (query.value(0).isNull())
            continue;
        const int emailId = query.value(1).toInt();
        // operator[] creates the list at an email's first row, so an email without addresses has
        // no key. Sorting by id over all emails keeps each list sorted too: rows 1, 2 and 3 for
        // emails 7, 3 and 7 give 7 the rows 1 and 3, and 3 the row 2.
        addresses[emailId].append(Address(query.value(0).toInt(), emailId, query.value(2).toString(),
            query.value(3).toString(), query.value(4).toInt()));
    }
    return addresses;
}

QSet<int> DbManager::emailIdsWithAttachments(const QList<int> &emailIds, Attachment::AttachmentType type, bool *ok)
{
    QSet<int> withAttachments;
    Utils::setOk(ok, true);
    if (emailIds.isEmpty())
        return withAttachments;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // DISTINCT gives one row per email however many attachments match. The ids go into the text
    // through %1, while the type stays a bound value.
    const bool result = runStatement(query,
        QStringLiteral("SELECT DISTINCT email_id FROM attachment WHERE email_id IN (%1) AND type = :type")
            .arg(FileUtils::joinIds(emailIds)),
        { { QStringLiteral(":type"), int(type) } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return withAttachments;
    while (query.next())
        withAttachments.insert(query.value(0).toInt());
    return withAttachments;
}

QHash<int, QString> DbManager::messageIdsOfEmails(const QList<int> &emailIds, bool *ok)
{
    QHash<int, QString> messageIds;
    Utils::setOk(ok, true);
    if (emailIds.isEmpty())
        return messageIds;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = execQuery(query,
        QStringLiteral("SELECT id, hdr_message_id FROM email WHERE id IN (%1)").arg(FileUtils::joinIds(emailIds)),
        Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return messageIds;
    // An id without an email row gets no key, while a NULL hdr_message_id is stored as an empty
    // string, so contains() tells the two apart.
    while (query.next())
        messageIds.insert(query.value(0).toInt(), query.value(1).toString());
    return messageIds;
}
