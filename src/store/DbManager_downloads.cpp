// Download records (uuid) and the recipients' public keys of outgoing messages.

#include "DbManager.h"

#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

// Stores and looks up the rows of the uuid and public_key tables, and deletes the email rows that
// download records point to. Methods that touch the database hold storeLock() while they use the
// m_db connection, and pass their values as bound parameters. Rows are read by column name, so
// statements with different column lists share one conversion into a record. A look-up gives a
// default record or an empty list both when nothing matches and when the statement fails; only ok
// tells the two apart. The batch insert wraps the single insert in a transaction, so the lock is
// taken twice on one thread and has to be recursive.
static NamedLogger logger("DbManager");

namespace {

// Uuids per statement, within SQLite's 999 bound values.
const int kMaxBoundUuids = 900;

// Callers append their WHERE clause to this text, so the clause has to begin with a space.
const QString kSelectUuid = QStringLiteral(
    "SELECT id, profile_id, email_id, uuid, decrypt_failed, mime_file, download_date, deleted_from_server FROM uuid");

// A column the statement did not select gives an invalid QVariant, which converts to 0, false or
// an empty string. That is how one conversion serves full and partial column lists.
QVariant columnValue(const QSqlQuery &query, const QSqlRecord &record, const char *name)
{
    const int position = record.indexOf(QLatin1String(name));
    return position < 0 ? QVariant() : query.value(position);
}

// The current row as a record; columns the statement lacks keep their defaults.
Uuid uuidFromRow(const QSqlQuery &query, const QSqlRecord &record)
{
    Uuid uuid;
    uuid.setId(columnValue(query, record, "id").toInt());
    uuid.setProfileId(columnValue(query, record, "profile_id").toInt());
    // A NULL email_id converts to 0, so 0 stands for a record without a message.
    uuid.setEmailId(columnValue(query, record, "email_id").toInt());
    uuid.setUuid(columnValue(query, record, "uuid").toString());
    uuid.setDecryptFailed(columnValue(query, record, "decrypt_failed").toBool());
    uuid.setMimeFile(columnValue(query, record, "mime_file").toString());
    const QVariant date = columnValue(query, record, "download_date");
    // A missing date stays an invalid QDateTime and does not go through asUtc.
    uuid.setDownloadDate(date.isNull() ? QDateTime() : DbManager::asUtc(date.toDateTime()));
    uuid.setDeletedFromServer(columnValue(query, record, "deleted_from_server").toBool());
    return uuid;
}

} // namespace

bool DbManager::addPublicKey(PublicKey *publicKey)
{
    QMutexLocker locker(storeLock());
    QSqlQuery query(m_db);
    if (!prepareQuery(query, QStringLiteral("INSERT INTO public_key(email_id, key_pem) VALUES (:email_id, :key_pem)"),
            Q_FUNC_INFO)) {
        publicKey->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":email_id"), publicKey->emailId());
    query.bindValue(QStringLiteral(":key_pem"), publicKey->keyPem());
    return execInsert(query, publicKey, Q_FUNC_INFO);
}

QList<PublicKey> DbManager::publicKeyList(int emailId, bool *ok)
{
    QMutexLocker locker(storeLock());
    QList<PublicKey> keys;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result
        = runStatement(query, QStringLiteral("SELECT id, email_id, key_pem FROM public_key WHERE email_id = :email_id"),
            { { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
    // ok reports whether the statement ran. A message without keys gives true and an empty list.
    Utils::setOk(ok, result);
    if (!result)
        return keys;
    // The column layout is the same for the whole result, so it is fetched once before the loop
    // and not per row.
    const QSqlRecord record = query.record();
    while (query.next()) {
        PublicKey key;
        key.setId(columnValue(query, record, "id").toInt());
        key.setEmailId(idOrZero(columnValue(query, record, "email_id")));
        key.setKeyPem(columnValue(query, record, "key_pem").toByteArray());
        keys.append(key);
    }
    return keys;
}

// Takes the id of the message, not of a key, and removes all keys of that message. Having none to
// remove still counts as success.
bool DbManager::removePublicKey(int emailId)
{
    QMutexLocker locker(storeLock());
    QSqlQuery query(m_db);
    return runStatement(query, QStringLiteral("DELETE FROM public_key WHERE email_id = :email_id"),
        { { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
}

// Runs on a query that is kept between calls, which spares addUuids a new preparation for each
// record. All seven values are bound again on each call, so nothing of the previous record carries
// over.
bool DbManager::addUuid(Uuid *uuid)
{
    QMutexLocker locker(storeLock());
    QSqlQuery *query = reusedQuery(
        QStringLiteral("INSERT INTO uuid(profile_id, email_id, uuid, decrypt_failed, mime_file, download_date, "
                       "deleted_from_server) VALUES (:profile_id, :email_id, :uuid, :decrypt_failed, :mime_file, "
                       ":download_date, :deleted_from_server)"),
        Q_FUNC_INFO);
    if (!query) {
        uuid->setId(0);
        return false;
    }
    // Releases the statement on every way out, so that the kept query does not stay active after
    // this call. It follows the null check because the guard uses the pointer.
    const auto reset = qScopeGuard([query] { query->finish(); });
    query->bindValue(QStringLiteral(":profile_id"), uuid->profileId());
    query->bindValue(QStringLiteral(":email_id"), idOrNull(uuid->emailId()));
    query->bindValue(QStringLiteral(":uuid"), uuid->uuid());
    query->bindValue(QStringLiteral(":decrypt_failed"), uuid->decryptFailed());
    query->bindValue(QStringLiteral(":mime_file"), uuid->mimeFile());
    query->bindValue(QStringLiteral(":download_date"), uuid->downloadDate());
    query->bindValue(QStringLiteral(":deleted_from_server"), uuid->deletedFromServer());
    return execInsert(*query, uuid, Q_FUNC_INFO);
}

// Stores all the records or none. An empty list succeeds without opening a transaction.
bool DbManager::addUuids(QList<Uuid> *uuids)
{
    QMutexLocker locker(storeLock());
    if (uuids->isEmpty())
        return true;
    // SQLite does not nest transactions: a caller that already has one open on m_db gets false
    // here.
    if (!m_db.transaction()) {
        logger.error() << Q_FUNC_INFO << "cannot begin:" << m_db.lastError().text();
        return false;
    }
    for (Uuid &uuid : *uuids) {
        if (!addUuid(&uuid)) {
            m_db.rollback();
            // The rollback also takes back the rows inserted before the failing one. If the third
            // of five fails, the first two are gone as well, so no record may keep an id.
            for (Uuid &stored : *uuids)
                stored.setId(0);
            return false;
        }
    }
    if (!m_db.commit()) {
        logger.error() << Q_FUNC_INFO << "cannot commit:" << m_db.lastError().text();
        // A commit that fails, for example on a busy database, can leave the transaction open.
        // Without the rollback the next one could not begin.
        m_db.rollback();
        for (Uuid &stored : *uuids)
            stored.setId(0);
        return false;
    }
    return true;
}

// Overwrites all the columns of the row with this id, so the caller passes a complete record and
// not just the changed fields. An id that matches no row still gives true, as updating zero rows
// is no SQL error.
bool DbManager::editUuid(const Uuid &uuid)
{
    QMutexLocker locker(storeLock());
    QSqlQuery query(m_db);
    // No error report of its own: callers look at the result.
    if (!query.prepare(QStringLiteral("UPDATE uuid SET profile_id = :profile_id, email_id = :email_id, uuid = :uuid, "
                                      "decrypt_failed = :decrypt_failed, mime_file = :mime_file, download_date = "
                                      ":download_date, deleted_from_server = :deleted_from_server WHERE id = :id")))
        return false;
    query.bindValue(QStringLiteral(":profile_id"), uuid.profileId());
    query.bindValue(QStringLiteral(":email_id"), idOrNull(uuid.emailId()));
    query.bindValue(QStringLiteral(":uuid"), uuid.uuid());
    query.bindValue(QStringLiteral(":decrypt_failed"), uuid.decryptFailed());
    query.bindValue(QStringLiteral(":mime_file"), uuid.mimeFile());
    query.bindValue(QStringLiteral(":download_date"), uuid.downloadDate());
    query.bindValue(QStringLiteral(":deleted_from_server"), uuid.deletedFromServer());
    query.bindValue(QStringLiteral(":id"), uuid.id());
    return query.exec();
}

// Searches across all accounts. If several rows hold the uuid, the first one the database returns
// is taken, and no order is set.
Uuid DbManager::uuid(const QString &uuid, bool *ok)
{
    QMutexLocker locker(storeLock());
    Uuid record;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(
        query, kSelectUuid + QStringLiteral(" WHERE uuid = :uuid"), { { QStringLiteral(":uuid"), uuid } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (result && query.next())
        record = uuidFromRow(query, query.record());
    return record;
}

Uuid DbManager::uuid(int profileId, const QString &uuid, bool *ok)
{
    QMutexLocker locker(storeLock());
    Uuid record;
    QSqlQuery *query
        = reusedQuery(kSelectUuid + QStringLiteral(" WHERE profile_id = :profile_id AND uuid = :uuid"), Q_FUNC_INFO);
    bool result = query != nullptr;
    if (!result) {
        Utils::setOk(ok, false);
        return record;
    }
    // The row is converted into a record before this guard runs at the end of the scope, so the
    // result does not depend on the query staying open.
    const auto reset = qScopeGuard([query] { query->finish(); });
    query->bindValue(QStringLiteral(":profile_id"), profileId);
    query->bindValue(QStringLiteral(":uuid"), uuid);
    result = execQuery(*query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (result && query->next())
        record = uuidFromRow(*query, query->record());
    return record;
}

// A NULL email_id equals nothing in SQL, so a record without a message is not found here, whatever
// emailId is passed.
Uuid DbManager::uuid(int profileId, int emailId, bool *ok)
{
    QMutexLocker locker(storeLock());
    Uuid record;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, uuid, decrypt_failed, mime_file, download_date, deleted_from_server FROM uuid "
                       "WHERE (profile_id = :profile_id) AND (email_id = :email_id)"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (result && query.next()) {
        record = uuidFromRow(query, query.record());
        // The statement leaves out the two columns it filters on, so uuidFromRow has set them to
        // 0. They are filled in from the arguments.
        record.setProfileId(profileId);
        record.setEmailId(emailId);
    }
    return record;
}

QStringList DbManager::uuidsList(int profileId, bool *ok)
{
    QMutexLocker locker(storeLock());
    QStringList uuids;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query, QStringLiteral("SELECT uuid FROM uuid WHERE profile_id = :profile_id"),
        { { QStringLiteral(":profile_id"), profileId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    // Testing result first keeps a failed statement from being stepped; the list is then empty.
    while (result && query.next())
        uuids.append(query.value(0).toString());
    return uuids;
}

// The limit is exclusive, and records without a date are left out because a comparison with NULL
// is not true. Qt's SQLite driver binds a QDateTime as ISO text, so the order is right only while
// date and the stored values use the same time zone.
QStringList DbManager::uuidsListOlderThan(const QDateTime &date, int profileId, bool *ok)
{
    QMutexLocker locker(storeLock());
    QStringList uuids;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT uuid FROM uuid WHERE profile_id = :profile_id and download_date < :download_date and "
                       "deleted_from_server = 0"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":download_date"), date } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    while (result && query.next())
        uuids.append(query.value(0).toString());
    return uuids;
}

// The condition becomes part of the SQL text, so it must be fixed text from the code, never
// outside data. Only :profile_id is bound, so it cannot have placeholders of its own. An OR in it
// needs parentheses: AND binds tighter, and a bare "a OR b" would let b match rows of other
// accounts. The signature names the calling method for error reports.
QList<Uuid> DbManager::rawFileUuidsWhere(int profileId, const QString &condition, bool *ok, const char *signature)
{
    QMutexLocker locker(storeLock());
    QList<Uuid> uuids;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, email_id, uuid, decrypt_failed, mime_file, download_date, deleted_from_server FROM "
                       "uuid WHERE profile_id = :profile_id AND (mime_file IS NOT NULL AND TRIM(mime_file) != '') AND ")
            + condition,
        { { QStringLiteral(":profile_id"), profileId } }, signature);
    Utils::setOk(ok, result);
    if (!result)
        return uuids;
    const QSqlRecord record = query.record();
    while (query.next()) {
        Uuid uuid = uuidFromRow(query, record);
        uuid.setProfileId(profileId);
        uuids.append(uuid);
    }
    return uuids;
}

QList<Uuid> DbManager::decryptFailedUuidsList(int profileId, bool *ok)
{
    return rawFileUuidsWhere(profileId, QStringLiteral("decrypt_failed = 1"), ok, Q_FUNC_INFO);
}

// Selects records whose message is flagged as completely removed while a raw file name is still
// stored. Records without a message do not match.
QList<Uuid> DbManager::removedRawFileUuids(int profileId, bool *ok)
{
    return rawFileUuidsWhere(profileId,
        QStringLiteral("email_id IN (SELECT id FROM email WHERE is_completely_removed = 1)"), ok, Q_FUNC_INFO);
}

// Clears both columns together. With only the name cleared, a failed record would match
// removeDecryptFailedUuidsWithoutMimeFile and be deleted; this way the row stays and uuidsList
// still returns its uuid. The file on disk is not touched.
bool DbManager::forgetRawFile(int uuidRowId)
{
    QMutexLocker locker(storeLock());
    QSqlQuery query(m_db);
    return runStatement(query, QStringLiteral("UPDATE uuid SET mime_file = NULL, decrypt_failed = 0 WHERE id = :id"),
        { { QStringLiteral(":id"), uuidRowId } }, Q_FUNC_INFO);
}

// Covers the failed records that decryptFailedUuidsList leaves out, those with a NULL or blank
// file name. Their uuids then no longer appear in uuidsList.
bool DbManager::removeDecryptFailedUuidsWithoutMimeFile(int profileId)
{
    QMutexLocker locker(storeLock());
    QSqlQuery query(m_db);
    // No error report of its own: callers look at the result.
    if (!query.prepare(QStringLiteral("DELETE FROM uuid WHERE profile_id = :profile_id AND decrypt_failed = 1 AND "
                                      "(mime_file IS NULL OR TRIM(mime_file) = '')")))
        return false;
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return query.exec();
}

// Deletes the messages, not the download records that led to them. Each chunk is a statement of
// its own with no transaction around them here, so a failed chunk makes the result false but does
// not stop the later ones.
bool DbManager::removeEmailsByUuids(int profileId, const QStringList &uuids)
{
    QMutexLocker locker(storeLock());
    // The uuids come from servers: each is bound, the statement names only
    // numbered placeholders. Long lists go in chunks that stay within the
    // database's limit of bound values per statement.
    bool result = true;
    int start = 0;
    do {
        // For 2000 uuids start is 0, 900 and 1800, and count is 900, 900 and 200. A full chunk
        // binds 901 values, the account id included. An empty list runs once with count 0, and
        // SQLite accepts the resulting "IN ()" as matching nothing.
        const int count = qMin(kMaxBoundUuids, uuids.size() - start);
        QStringList placeholders;
        for (int i = 0; i < count; ++i)
            placeholders << QStringLiteral(":uuid_%1").arg(i);
        const QString statement = QStringLiteral("DELETE FROM email WHERE id IN (SELECT email_id FROM uuid WHERE uuid "
                                                 "IN (%1) AND profile_id = :profile_id)")
                                      .arg(placeholders.join(QLatin1Char(',')));
        QSqlQuery query(m_db);
        if (prepareQuery(query, statement, Q_FUNC_INFO)) {
            // Placeholder numbers begin at 0 in each chunk, while the uuids continue from start:
            // in the second chunk :uuid_0 gets the uuid at index 900.
            for (int i = 0; i < count; ++i)
                query.bindValue(placeholders.at(i), uuids.at(start + i));
            query.bindValue(QStringLiteral(":profile_id"), profileId);
            // execQuery stands first so that an earlier failure does not short-circuit this chunk
            // away.
            result = execQuery(query, Q_FUNC_INFO) && result;
        } else {
            result = false;
        }
        start += count;
    } while (start < uuids.size());
    return result;
}

bool DbManager::removeUuidByProfileId(int profileId)
{
    QMutexLocker locker(storeLock());
    const QString signature = QLatin1String(Q_FUNC_INFO);
    logger.trace() << signature << "Removing uuids from DB for profile with id =" << profileId;
    QSqlQuery query(m_db);
    // bindValue returns nothing, so the comma operator brings it into the condition. If prepare
    // fails, neither the binding nor exec runs.
    const bool result = query.prepare(QStringLiteral("DELETE FROM uuid WHERE profile_id = :profile_id"))
        && (query.bindValue(QStringLiteral(":profile_id"), profileId), query.exec());
    if (!result) {
        logger.error() << signature << "Failed to remove uuids from DB";
        return false;
    }
    logger.trace() << signature << "Done. Uuids removed from DB";
    return true;
}

bool DbManager::removeRecipientByProfileId(int profileId)
{
    logger.trace() << QLatin1String(Q_FUNC_INFO) << "Start Removing Recipients for profile with id =" << profileId;
    return true;
}
