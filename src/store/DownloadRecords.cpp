/*
 * Keeps each account's download records, its imported records and its refused downloads, and works
 * out from them which server uids a download run should leave alone. A new record clears the
 * refusal of the same uid, so a message moves from refused to stored. An imported record first
 * gets an id of its own, while the server's uid waits in imported_record until awaitingServerCheck
 * has listed it and settleServerCheck has decided whether the server's message is the same one.
 * Refusals are counted by refuse, listed until markRefusalsTold marks them, and judged by reason,
 * number of runs and free room. Readers report failure through the ok flag, apart from an empty
 * answer.
 */
#include "DownloadRecords.h"

#include "DbManager.h"
#include "NamedLogger.h"
#include "PassingPages_p.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

static NamedLogger logger("DbManager");

namespace {

// Uids per statement, within SQLite's 999 bound values.
const int kMaxBoundUuids = 900;

// A record the retention rule may act on: its message is still on the
// server as far as known, and its uid is the account's server's (an imported
// record's row names an id of its own, marked deleted from the server).
const QString kOnServer = QStringLiteral(
    "deleted_from_server = 0 AND id NOT IN (SELECT record_id FROM imported_record WHERE awaiting = 1)");

// Has no WHERE clause: callers append their own, starting with a space.
const QString kSelectUuid = QStringLiteral(
    "SELECT id, profile_id, email_id, uuid, decrypt_failed, mime_file, download_date, deleted_from_server FROM uuid");

QVariant columnValue(const QSqlQuery &query, const QSqlRecord &record, const char *name)
{
    // A column the statement did not select gives an invalid QVariant, which converts to 0, an
    // empty string or false. That lets recordOf and rawFileRecordsWhere select fewer columns and
    // fill in the known ids themselves.
    const int position = record.indexOf(QLatin1String(name));
    return position < 0 ? QVariant() : query.value(position);
}

// The current row as a record; columns the statement lacks keep their defaults.
Uuid uuidFromRow(const QSqlQuery &query, const QSqlRecord &record)
{
    Uuid uuid;
    uuid.setId(columnValue(query, record, "id").toInt());
    uuid.setProfileId(columnValue(query, record, "profile_id").toInt());
    uuid.setEmailId(columnValue(query, record, "email_id").toInt());
    uuid.setUuid(columnValue(query, record, "uuid").toString());
    uuid.setDecryptFailed(columnValue(query, record, "decrypt_failed").toBool());
    uuid.setMimeFile(columnValue(query, record, "mime_file").toString());
    const QVariant date = columnValue(query, record, "download_date");
    // NULL and an unselected column both give an invalid date. Other dates go through asUtc, as
    // the stored text is written from UTC times such as the one in dateUndated.
    uuid.setDownloadDate(date.isNull() ? QDateTime() : DbManager::asUtc(date.toDateTime()));
    uuid.setDeletedFromServer(columnValue(query, record, "deleted_from_server").toBool());
    return uuid;
}

} // namespace

DownloadRecords::DownloadRecords(DbManager *store)
    : m_store(store)
{
}

// Runs two statements, the insert and the clearing of the refusal, and true needs both. It opens
// no transaction of its own; addAll puts one around its calls.
bool DownloadRecords::add(Uuid *uuid)
{
    DbManager::WriteTurn turn(m_store->m_db);
    QSqlQuery *query = m_store->reusedQuery(
        QStringLiteral("INSERT INTO uuid(profile_id, email_id, uuid, decrypt_failed, mime_file, download_date, "
                       "deleted_from_server) VALUES (:profile_id, :email_id, :uuid, :decrypt_failed, :mime_file, "
                       ":download_date, :deleted_from_server)"),
        Q_FUNC_INFO);
    if (!query) {
        uuid->setId(0);
        return false;
    }
    // The query is kept by the store for the next call, so it has to be finished on every way out.
    // Left active, it would hold on to its statement between calls.
    const auto reset = qScopeGuard([query] { query->finish(); });
    query->bindValue(QStringLiteral(":profile_id"), uuid->profileId());
    query->bindValue(QStringLiteral(":email_id"), DbManager::idOrNull(uuid->emailId()));
    query->bindValue(QStringLiteral(":uuid"), uuid->uuid());
    query->bindValue(QStringLiteral(":decrypt_failed"), uuid->decryptFailed());
    query->bindValue(QStringLiteral(":mime_file"), uuid->mimeFile());
    query->bindValue(QStringLiteral(":download_date"), uuid->downloadDate());
    query->bindValue(QStringLiteral(":deleted_from_server"), uuid->deletedFromServer());
    if (!DbManager::execInsert(*query, uuid, Q_FUNC_INFO))
        return false;
    // The message is dealt with: whatever refused it before is past.
    QSqlQuery *refusal = m_store->reusedQuery(
        QStringLiteral("DELETE FROM download_refusal WHERE profile_id = :profile_id AND uuid = :uuid"), Q_FUNC_INFO);
    if (!refusal)
        return false;
    const auto resetRefusal = qScopeGuard([refusal] { refusal->finish(); });
    refusal->bindValue(QStringLiteral(":profile_id"), uuid->profileId());
    refusal->bindValue(QStringLiteral(":uuid"), uuid->uuid());
    return DbManager::execQuery(*refusal, Q_FUNC_INFO);
}

// Stores all the records or none. An empty list is a success and opens no transaction. If the
// third of three records fails, the first two already have ids from add, but their rows are rolled
// back, so all three ids are set to 0 and no caller keeps an id without a row.
bool DownloadRecords::addAll(QList<Uuid> *uuids)
{
    // The calls to add below take a turn of their own inside this one, so turns have to nest
    // within a thread.
    DbManager::WriteTurn turn(m_store->m_db);
    if (uuids->isEmpty())
        return true;
    QSqlDatabase &db = m_store->m_db;
    if (!db.transaction()) {
        logger.error() << Q_FUNC_INFO << "cannot begin:" << db.lastError().text();
        return false;
    }
    for (Uuid &uuid : *uuids) {
        if (!add(&uuid)) {
            db.rollback();
            for (Uuid &stored : *uuids)
                stored.setId(0);
            return false;
        }
    }
    // SQLite can leave a transaction open when its commit fails, for instance on a busy database.
    // The rollback closes it, so that a later transaction on this connection can begin.
    if (!db.commit()) {
        logger.error() << Q_FUNC_INFO << "cannot commit:" << db.lastError().text();
        db.rollback();
        for (Uuid &stored : *uuids)
            stored.setId(0);
        return false;
    }
    return true;
}

// Writes two rows: one in uuid under a fresh id, and one in imported_record that keeps the
// server's uid and what is known of the message. With checkOnServer true the second row awaits
// settleServerCheck; with false the record keeps its own id for good. No transaction is opened
// here, so a caller that needs both rows or neither has to bring one.
bool DownloadRecords::addImported(Uuid *uuid, const QString &source, const ImportedCopy &copy, bool checkOnServer)
{
    DbManager::WriteTurn turn(m_store->m_db);
    const QString uid = uuid->uuid();
    // The row never names the uid: an earlier version, which knows the row
    // alone, would skip the server's message under it, or delete it there.
    // Marked deleted from the server as well, for the versions that looked
    // only at that.
    Uuid row = *uuid;
    row.setUuid(Utils::newUuid());
    row.setDeletedFromServer(true);
    // The copy goes through add, which clears refusals under the fresh id, not under the server's
    // uid. A refusal of the server's uid therefore stays until settleServerCheck confirms that the
    // message is the same.
    if (!add(&row)) {
        uuid->setId(0);
        return false;
    }
    // The caller's object gets the row's id and mark but keeps the server's uid, so it differs
    // from the stored row in that one field. Passing it to update would write the server's uid
    // into the row.
    uuid->setId(row.id());
    uuid->setDeletedFromServer(true);
    // Unknown details are stored as NULL rather than as a value that looks real. A raw size of 0
    // is stored as 0, but -1 is stored as NULL, and awaitingServerCheck turns that NULL back into
    // -1.
    const auto text = [](const QString &value) { return value.isEmpty() ? QVariant(QVariant::String) : value; };
    QSqlQuery query(m_store->m_db);
    return DbManager::runStatement(query,
        QStringLiteral("INSERT INTO imported_record(record_id, source, uid, message_id, sender, subject, sent_date, "
                       "raw_size, awaiting) VALUES (:record_id, :source, :uid, :message_id, :sender, :subject, "
                       ":sent_date, :raw_size, :awaiting)"),
        { { QStringLiteral(":record_id"), row.id() }, { QStringLiteral(":source"), source },
            { QStringLiteral(":uid"), uid }, { QStringLiteral(":message_id"), text(copy.messageId) },
            { QStringLiteral(":sender"), text(copy.sender) }, { QStringLiteral(":subject"), text(copy.subject) },
            { QStringLiteral(":sent_date"), copy.date.isValid() ? QVariant(copy.date) : QVariant(QVariant::DateTime) },
            { QStringLiteral(":raw_size"), copy.rawSize >= 0 ? QVariant(copy.rawSize) : QVariant(QVariant::LongLong) },
            { QStringLiteral(":awaiting"), checkOnServer } },
        Q_FUNC_INFO);
}

// The text is stored in imported_record and compared exactly by importedUids. Changing it would
// cut the rows already stored off from later look-ups.
QString DownloadRecords::archiveSource()
{
    return QStringLiteral("archive");
}

// Only the host is lowered, since host names ignore case while user names may not. User Ann on
// HOST with port 995 gives "pop3 Ann@host:995". The result is stored and compared exactly, so its
// form has to stay the same.
QString DownloadRecords::mailboxSource(const QString &host, int port, const QString &user)
{
    return QStringLiteral("pop3 %1@%2:%3").arg(user, host.toLower()).arg(port);
}

// Overwrites every column but the id, so the caller needs a fully read record: a field left at its
// default replaces the stored value. An id without a row still gives true.
bool DownloadRecords::update(const Uuid &uuid)
{
    DbManager::WriteTurn turn(m_store->m_db);
    QSqlQuery query(m_store->m_db);
    // No error report of its own: callers look at the result.
    if (!query.prepare(QStringLiteral("UPDATE uuid SET profile_id = :profile_id, email_id = :email_id, uuid = :uuid, "
                                      "decrypt_failed = :decrypt_failed, mime_file = :mime_file, download_date = "
                                      ":download_date, deleted_from_server = :deleted_from_server WHERE id = :id")))
        return false;
    query.bindValue(QStringLiteral(":profile_id"), uuid.profileId());
    query.bindValue(QStringLiteral(":email_id"), DbManager::idOrNull(uuid.emailId()));
    query.bindValue(QStringLiteral(":uuid"), uuid.uuid());
    query.bindValue(QStringLiteral(":decrypt_failed"), uuid.decryptFailed());
    query.bindValue(QStringLiteral(":mime_file"), uuid.mimeFile());
    query.bindValue(QStringLiteral(":download_date"), uuid.downloadDate());
    query.bindValue(QStringLiteral(":deleted_from_server"), uuid.deletedFromServer());
    query.bindValue(QStringLiteral(":id"), uuid.id());
    return query.exec();
}

// Gives all undated records the same present moment. Without a date they would never be returned
// by downloadedBefore, because a comparison with NULL is not true in SQL.
bool DownloadRecords::dateUndated()
{
    DbManager::WriteTurn turn(m_store->m_db);
    const QString condition = QStringLiteral("download_date IS NULL");
    // Looking first saves a write when nothing is undated.
    if (!m_store->anyRowWhere(QStringLiteral("uuid"), condition))
        return true;
    QSqlQuery query(m_store->m_db);
    query.prepare(QStringLiteral("UPDATE uuid SET download_date = :download_date WHERE ") + condition);
    query.bindValue(QStringLiteral(":download_date"), QDateTime::currentDateTimeUtc());
    return query.exec();
}

// Rows already marked are not written again, so a repeated call succeeds without changing
// anything. An imported record that awaits its check is not reached by the server's uid, as its
// row has an id of its own.
bool DownloadRecords::markDeletedFromServer(int profileId, const QString &uid)
{
    DbManager::WriteTurn turn(m_store->m_db);
    // Every record of the uid: one left unmarked would have a session
    // opened for it at every request.
    QSqlQuery query(m_store->m_db);
    return DbManager::runStatement(query,
        QStringLiteral("UPDATE uuid SET deleted_from_server = 1 WHERE profile_id = :profile_id AND uuid = :uuid AND "
                       "deleted_from_server = 0"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":uuid"), uid } }, Q_FUNC_INFO);
}

// The failure mark has to go together with the file name. A record with the mark but no file is
// what removeDecryptFailedWithoutFile deletes, and with the record gone uidsNotToDownload would no
// longer hold the message back.
bool DownloadRecords::forgetRawFile(int recordId)
{
    DbManager::WriteTurn turn(m_store->m_db);
    QSqlQuery query(m_store->m_db);
    return DbManager::runStatement(query,
        QStringLiteral("UPDATE uuid SET mime_file = NULL, decrypt_failed = 0 WHERE id = :id"),
        { { QStringLiteral(":id"), recordId } }, Q_FUNC_INFO);
}

// Removes the account's records first and its refusals only if that worked; the first failure ends
// the chain. The statements here name uuid and download_refusal alone.
bool DownloadRecords::removeAccount(int profileId)
{
    DbManager::WriteTurn turn(m_store->m_db);
    const QString signature = QLatin1String(Q_FUNC_INFO);
    logger.trace() << signature << "Removing uuids from DB for profile with id =" << profileId;
    QSqlQuery query(m_store->m_db);
    QSqlQuery refusals(m_store->m_db);
    // bindValue returns nothing, so the comma operator lets it stand inside the condition: the
    // value is bound, then the result of exec counts.
    const bool result = query.prepare(QStringLiteral("DELETE FROM uuid WHERE profile_id = :profile_id"))
        && (query.bindValue(QStringLiteral(":profile_id"), profileId), query.exec())
        && refusals.prepare(QStringLiteral("DELETE FROM download_refusal WHERE profile_id = :profile_id"))
        && (refusals.bindValue(QStringLiteral(":profile_id"), profileId), refusals.exec());
    if (!result) {
        logger.error() << signature << "Failed to remove uuids from DB";
        return false;
    }
    logger.trace() << signature << "Done. Uuids removed from DB";
    return true;
}

// Searches all accounts and takes the first row the database gives, with no set order. Use the
// overload with a profile id where two accounts may hold the same uid. A uid not found gives a
// default record with ok true.
Uuid DownloadRecords::record(const QString &uid, bool *ok)
{
    Uuid found;
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    const bool result = DbManager::runStatement(
        query, kSelectUuid + QStringLiteral(" WHERE uuid = :uuid"), { { QStringLiteral(":uuid"), uid } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (result && query.next())
        found = uuidFromRow(query, query.record());
    return found;
}

// The same look-up within one account, through a query that the store keeps for reuse. If several
// records share the uid, one of them is returned; records gives them all.
Uuid DownloadRecords::record(int profileId, const QString &uid, bool *ok)
{
    Uuid found;
    QSqlQuery *query = m_store->reusedQuery(
        kSelectUuid + QStringLiteral(" WHERE profile_id = :profile_id AND uuid = :uuid"), Q_FUNC_INFO);
    bool result = query != nullptr;
    if (!result) {
        Utils::setOk(ok, false);
        return found;
    }
    // The row's values are copied into the result before this runs, so finishing the query does
    // not affect the returned record.
    const auto reset = qScopeGuard([query] { query->finish(); });
    query->bindValue(QStringLiteral(":profile_id"), profileId);
    query->bindValue(QStringLiteral(":uuid"), uid);
    result = DbManager::execQuery(*query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (result && query->next())
        found = uuidFromRow(*query, query->record());
    return found;
}

Uuid DownloadRecords::recordOf(int profileId, int emailId, bool *ok)
{
    Uuid found;
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    const bool result = DbManager::runStatement(query,
        QStringLiteral("SELECT id, uuid, decrypt_failed, mime_file, download_date, deleted_from_server FROM uuid "
                       "WHERE (profile_id = :profile_id) AND (email_id = :email_id)"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":email_id"), emailId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    // The two ids were not selected, as they are known from the arguments. They are set only when
    // a row was found, so a default record still means that there is none.
    if (result && query.next()) {
        found = uuidFromRow(query, query.record());
        found.setProfileId(profileId);
        found.setEmailId(emailId);
    }
    return found;
}

// The statement has to give the uid as its first column. Each uid is handed over as soon as it is
// read, so when the result is false the receiver may already hold some of them: they are a part of
// the answer, not the whole.
bool DownloadRecords::readUids(const QString &statement, const QVariantMap &bindings, const char *signature,
    const std::function<void(const QString &)> &take)
{
    // An account's records are read once from end to end, on a connection
    // (the receiver's, the deleter's) that keeps its page cache for as long
    // as its thread lives.
    const PassingPages pages(m_store->m_db);
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    const bool result = DbManager::runStatement(query, statement, bindings, signature);
    while (result && query.next())
        take(query.value(0).toString());
    // A row that did not read ends the reading early: no whole answer.
    return result && !query.lastError().isValid();
}

// Collects the uids in the order read, repeated ones included. When ok is false the list may be
// cut short and must not be taken as complete.
QStringList DownloadRecords::uidsOf(
    const QString &statement, const QVariantMap &bindings, bool *ok, const char *signature)
{
    QStringList uids;
    Utils::setOk(ok, readUids(statement, bindings, signature, [&uids](const QString &uid) { uids.append(uid); }));
    return uids;
}

// Covers every record of the account, also those marked deleted from the server. Imported records
// that were not confirmed appear under their own ids, which no server listing contains.
QStringList DownloadRecords::knownUids(int profileId, bool *ok)
{
    return uidsOf(QStringLiteral("SELECT uuid FROM uuid WHERE profile_id = :profile_id"),
        { { QStringLiteral(":profile_id"), profileId } }, ok, Q_FUNC_INFO);
}

// All records of a uid, the one with the lowest id first. There can be more than one, which is why
// markDeletedFromServer updates every match.
QList<Uuid> DownloadRecords::records(int profileId, const QString &uid, bool *ok)
{
    QList<Uuid> found;
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    const bool result = DbManager::runStatement(query,
        kSelectUuid + QStringLiteral(" WHERE profile_id = :profile_id AND uuid = :uuid ORDER BY id"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":uuid"), uid } }, Q_FUNC_INFO);
    // Taken once before the loop, as the columns are the same for each row. If the statement
    // failed, the loop does not run and this is not used.
    const QSqlRecord record = query.record();
    while (result && query.next())
        found << uuidFromRow(query, record);
    // A statement that ends early on a page it cannot read is no answer.
    Utils::setOk(ok, result && !query.lastError().isValid());
    return found;
}

// The date itself is not included: a record downloaded at exactly that moment is left out. Undated
// records are left out as well until dateUndated has given them a date.
QStringList DownloadRecords::downloadedBefore(const QDateTime &date, int profileId, bool *ok)
{
    return uidsOf(
        QStringLiteral("SELECT uuid FROM uuid WHERE profile_id = :profile_id AND download_date < :download_date AND ")
            + kOnServer,
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":download_date"), date } }, ok, Q_FUNC_INFO);
}

// An empty string with ok true means there is nothing to delete on the server: no record, one
// already marked deleted, or an imported one that still awaits its check. Only ok tells this from
// a failed reading.
QString DownloadRecords::deletableUidOf(int profileId, int emailId, bool *ok)
{
    return uidsOf(QStringLiteral("SELECT uuid FROM uuid WHERE profile_id = :profile_id AND email_id = :email_id AND ")
            + kOnServer,
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":email_id"), emailId } }, ok, Q_FUNC_INFO)
        .value(0);
}

// ---- Imported records

QHash<QString, ImportedCopy> DownloadRecords::awaitingServerCheck(int profileId, bool *ok)
{
    // Keyed by the server's uid, not by the id in the uuid row, so that the entries can be matched
    // with a server's listing.
    QHash<QString, ImportedCopy> awaiting;
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    // From the few records awaiting the check (their own index) to their
    // rows, not through every record of the account (CROSS JOIN keeps that
    // order).
    const bool result = DbManager::runStatement(query,
        QStringLiteral("SELECT i.uid, i.message_id, i.sender, i.subject, i.sent_date, i.raw_size FROM imported_record "
                       "i CROSS JOIN uuid u ON u.id = i.record_id WHERE i.awaiting = 1 AND u.profile_id = :profile_id"),
        { { QStringLiteral(":profile_id"), profileId } }, Q_FUNC_INFO);
    while (result && query.next()) {
        ImportedCopy copy;
        copy.messageId = query.value(1).toString();
        copy.sender = query.value(2).toString();
        copy.subject = query.value(3).toString();
        const QVariant date = query.value(4);
        copy.date = date.isNull() ? QDateTime() : DbManager::asUtc(date.toDateTime());
        // NULL is told apart from a stored 0: -1 stands for an unknown size.
        copy.rawSize = query.value(5).isNull() ? -1 : query.value(5).toLongLong();
        // If two awaiting records share a uid, the later row replaces the earlier one here.
        // settleServerCheck still reaches both, because it looks up the records of each uid again.
        awaiting.insert(query.value(0).toString(), copy);
    }
    Utils::setOk(ok, result && !query.lastError().isValid());
    return awaiting;
}

// Takes the outcome of the check for uids from awaitingServerCheck: the same message, another
// message, or a check that failed. The order of the confirming statements matters. The first puts
// the server's uid into the uuid row, and the last reads it from there to find the refusal; run
// the other way round, it would look for the record's own id and leave the refusal standing.
bool DownloadRecords::settleServerCheck(
    int profileId, const QStringList &same, const QStringList &other, const QStringList &failed)
{
    // The statements of each outcome, run for every record of the uid that
    // awaits the check.
    const QStringList confirm {
        QStringLiteral("UPDATE uuid SET uuid = (SELECT uid FROM imported_record WHERE record_id = :id), "
                       "deleted_from_server = 0 WHERE id = :id"),
        QStringLiteral("UPDATE imported_record SET awaiting = 0 WHERE record_id = :id"),
        // The message is stored here after all: whatever refused it is past.
        QStringLiteral("DELETE FROM download_refusal WHERE (profile_id, uuid) = (SELECT profile_id, uuid FROM uuid "
                       "WHERE id = :id)"),
    };
    // The uuid row is left as it is, with its own id and its mark, so the server's different
    // message under that uid is not held back by this record.
    const QStringList keepOwnId { QStringLiteral("UPDATE imported_record SET awaiting = 0 WHERE record_id = :id") };
    // In an UPDATE the right-hand sides see the old values, so the sum is written out twice. With
    // a limit of 3, a count of 1 becomes 2 and the record goes on awaiting; a count of 2 becomes
    // 3, 3 < 3 is false, and the record keeps its own id as if the message were another.
    const QStringList tryAgain { QStringLiteral(
        "UPDATE imported_record SET failed_checks = failed_checks + 1, awaiting = (failed_checks + 1 < :attempts) "
        "WHERE record_id = :id") };
    // Applies the statements in their order to each awaiting record of each uid and stops at the
    // first failure. A uid without an awaiting record is passed over, so settling it twice does no
    // more than settling it once.
    const auto settle = [&](const QStringList &uids, const QStringList &statements) {
        for (const QString &uid : uids) {
            QSqlQuery find(m_store->m_db);
            find.setForwardOnly(true);
            if (!DbManager::runStatement(find,
                    QStringLiteral("SELECT i.record_id FROM imported_record i CROSS JOIN uuid u ON u.id = "
                                   "i.record_id WHERE i.awaiting = 1 AND i.uid = :uid AND u.profile_id = :profile_id"),
                    { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":uid"), uid } }, Q_FUNC_INFO))
                return false;
            // The ids are collected before anything is written, because the statements change the
            // awaiting column that the search selects by.
            QList<int> ids;
            while (find.next())
                ids << find.value(0).toInt();
            if (find.lastError().isValid())
                return false;
            for (const int id : qAsConst(ids)) {
                for (const QString &statement : statements) {
                    QVariantMap bindings { { QStringLiteral(":id"), id } };
                    // Only the statement for failed checks has this placeholder, so the limit is
                    // bound for that one alone.
                    if (statement.contains(QLatin1String(":attempts")))
                        bindings.insert(QStringLiteral(":attempts"), kCheckAttempts);
                    QSqlQuery write(m_store->m_db);
                    if (!DbManager::runStatement(write, statement, bindings, Q_FUNC_INFO))
                        return false;
                }
            }
        }
        return true;
    };
    // The three groups are settled as one unit: a false from any of them is what runAllOrNothing
    // receives.
    return m_store->runAllOrNothing(
        [&] { return settle(same, confirm) && settle(other, keepOwnId) && settle(failed, tryAgain); });
}

// Reads the uid from imported_record, whether the record is settled or still awaiting, since the
// uuid row may have an id of its own instead. The source has to be the exact text of archiveSource
// or mailboxSource.
QStringList DownloadRecords::importedUids(int profileId, const QString &source, bool *ok)
{
    return uidsOf(QStringLiteral("SELECT i.uid FROM imported_record i CROSS JOIN uuid u ON u.id = i.record_id WHERE "
                                 "i.source = :source AND u.profile_id = :profile_id"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":source"), source } }, ok, Q_FUNC_INFO);
}

// Moves the rows of the table unconfirmed_record into imported_record and then drops that table.
// The table's absence is the sign that the work is done, so a call at any later time returns true
// at once. The drop belongs to the same unit as the moves: a failure is reported to
// runAllOrNothing and the step can be tried again.
bool DownloadRecords::moveEarlierUnconfirmedRecords()
{
    DbManager::WriteTurn turn(m_store->m_db);
    if (!m_store->m_db.tables(QSql::Tables).contains(QStringLiteral("unconfirmed_record")))
        return true;
    return m_store->runAllOrNothing([this] {
        QSqlQuery read(m_store->m_db);
        read.setForwardOnly(true);
        // The outer join keeps records whose message is no longer in the email table; their
        // sender, subject and date are then NULL. No raw size is written for moved rows, so
        // awaitingServerCheck reports it as -1.
        if (!DbManager::runStatement(read,
                QStringLiteral("SELECT u.id, u.uuid, c.message_id, e.from_address, e.subject, e.sending_date FROM "
                               "unconfirmed_record c JOIN uuid u ON u.id = c.record_id LEFT JOIN email e ON e.id = "
                               "u.email_id"),
                {}, Q_FUNC_INFO))
            return false;
        // All rows are read before the first write, as the loop below replaces the very uids that
        // are read here. Each entry holds the server's uid, which would otherwise be lost with the
        // rename.
        QList<QVariantMap> moved;
        while (read.next()) {
            moved.append({ { QStringLiteral(":record_id"), read.value(0) }, { QStringLiteral(":uid"), read.value(1) },
                { QStringLiteral(":message_id"), read.value(2) }, { QStringLiteral(":sender"), read.value(3) },
                { QStringLiteral(":subject"), read.value(4) }, { QStringLiteral(":sent_date"), read.value(5) },
                { QStringLiteral(":source"), archiveSource() } });
        }
        if (read.lastError().isValid())
            return false;
        // SQLite refuses to drop a table while a statement is still reading it, so the reading is
        // ended before the drop below.
        read.finish();
        for (const QVariantMap &record : qAsConst(moved)) {
            QSqlQuery insert(m_store->m_db);
            QSqlQuery rename(m_store->m_db);
            // Checked again, against all it showed: one kept for good by
            // the earlier rule (a header that could not tell) included.
            if (!DbManager::runStatement(insert,
                    QStringLiteral("INSERT OR REPLACE INTO imported_record(record_id, source, uid, message_id, sender, "
                                   "subject, sent_date, awaiting) VALUES (:record_id, :source, :uid, :message_id, "
                                   ":sender, :subject, :sent_date, 1)"),
                    record, Q_FUNC_INFO)
                || !DbManager::runStatement(rename,
                    QStringLiteral("UPDATE uuid SET uuid = :own_id, deleted_from_server = 1 WHERE id = :record_id"),
                    { { QStringLiteral(":own_id"), Utils::newUuid() },
                        { QStringLiteral(":record_id"), record.value(QStringLiteral(":record_id")) } },
                    Q_FUNC_INFO))
                return false;
        }
        QSqlQuery drop(m_store->m_db);
        if (!DbManager::runStatement(drop, QStringLiteral("DROP TABLE unconfirmed_record"), {}, Q_FUNC_INFO))
            return false;
        logger.info() << "Imported records moved from the earlier table:" << moved.size();
        return true;
    });
}

// Accepts 1 to 70 visible ASCII characters, so a space (0x20) is refused. Beyond that it refuses
// what would have a meaning of its own in a file path: a backslash, a leading slash, and a part
// that is "." or "..". So "a/b" and "a..b" pass, while "/a" and "a/../b" do not.
bool DownloadRecords::isServerUid(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 70)
        return false;
    for (const QChar c : uid) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e || c == QLatin1Char('\\'))
            return false;
    }
    if (uid.startsWith(QLatin1Char('/')))
        return false;
    // Without a slash the whole uid is the single part, so a uid that is just "." or ".." is
    // refused too.
    const QStringList parts = uid.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".")) && !parts.contains(QStringLiteral(".."));
}

// ---- Refused downloads

namespace {

// The reasons that get a limited number of further runs. Together with NoDiskSpace, which depends
// on the free room, they are the exceptions; each other reason holds for good.
// notToDownloadStatement states the same grouping in SQL, so a change here has to be made there as
// well.
bool canPass(DownloadRecords::Refusal reason)
{
    return reason == DownloadRecords::Refusal::PastAnnouncedSize || reason == DownloadRecords::Refusal::NotSynced;
}

} // namespace

// Holds from the first refusal on, whatever the number of runs.
bool DownloadRecords::RefusedDownload::isForGood() const
{
    return !canPass(reason) && reason != Refusal::NoDiskSpace;
}

// Only a reason that can pass is ever given up, so no refusal is both given up and for good. One
// for lack of disk space is neither.
bool DownloadRecords::RefusedDownload::isGivenUp() const
{
    return canPass(reason) && runs >= kRefusedRuns;
}

// The condition is joined directly to the profile test, so it has to be empty or begin with "
// AND". The rows come in the order of their ids, the earliest recorded refusal first.
QList<DownloadRecords::RefusedDownload> DownloadRecords::refusalsWhere(
    int profileId, const QString &condition, bool *ok, const char *signature)
{
    QList<RefusedDownload> found;
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    const bool result = DbManager::runStatement(query,
        QStringLiteral("SELECT id, uuid, reason, runs, size, description, told FROM download_refusal WHERE "
                       "profile_id = :profile_id")
            + condition + QStringLiteral(" ORDER BY id"),
        { { QStringLiteral(":profile_id"), profileId } }, signature);
    Utils::setOk(ok, result);
    while (result && query.next()) {
        RefusedDownload refusal;
        refusal.id = query.value(0).toInt();
        refusal.uid = query.value(1).toString();
        // Reasons are stored as the numbers of the enum. Renumbering its values would change the
        // meaning of rows already stored.
        refusal.reason = Refusal(query.value(2).toInt());
        refusal.runs = query.value(3).toInt();
        refusal.size = query.value(4).toLongLong();
        refusal.description = query.value(5).toString();
        refusal.told = query.value(6).toBool();
        found.append(refusal);
    }
    return found;
}

QList<DownloadRecords::RefusedDownload> DownloadRecords::refusals(int profileId, bool *ok)
{
    return refusalsWhere(profileId, QString(), ok, Q_FUNC_INFO);
}

QList<DownloadRecords::RefusedDownload> DownloadRecords::untoldRefusals(int profileId, bool *ok)
{
    return refusalsWhere(profileId, QStringLiteral(" AND told = 0"), ok, Q_FUNC_INFO);
}

// Notes one more refusal of the uid, in a new row or in the one it already has, and returns the
// row's content as it was to be written. The id is not filled in. The returned refusal is set even
// when ok is false, so the flag has to be checked before relying on the table.
DownloadRecords::RefusedDownload DownloadRecords::refuse(
    int profileId, const QString &uid, Refusal reason, qint64 size, const QString &description, bool *ok)
{
    DbManager::WriteTurn turn(m_store->m_db);
    RefusedDownload refusal;
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    bool result = DbManager::runStatement(query,
        QStringLiteral("SELECT reason, runs, size, description, told FROM download_refusal WHERE profile_id = "
                       ":profile_id AND uuid = :uuid"),
        { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":uuid"), uid } }, Q_FUNC_INFO);
    refusal.uid = uid;
    refusal.reason = reason;
    refusal.runs = 1;
    // A negative size counts as 0, and for a known refusal the larger of the old and new sizes
    // stays: 500 stored and -1 given leaves 500.
    refusal.size = qMax<qint64>(0, size);
    refusal.description = description;
    const bool known = result && query.next();
    bool toldBefore = false;
    if (known) {
        // Having been told counts only while the reason stays the same; a new reason is to be told
        // again. For a reason that can pass, reaching the limit also clears the mark. With a limit
        // of 3 and each notice marked in between, runs 1 and 3 are to be told, while runs 2 and 4
        // are not. The test is for equality, so giving up is announced once.
        toldBefore = query.value(4).toBool() && Refusal(query.value(0).toInt()) == reason;
        // Runs are counted for the uid, not for the reason: a change of reason goes on from the
        // old count.
        refusal.runs = query.value(1).toInt() + 1;
        refusal.size = qMax(refusal.size, query.value(2).toLongLong());
        if (refusal.description.isEmpty())
            refusal.description = query.value(3).toString();
    }
    // The look-up is closed before the same row is written.
    query.finish();
    // To be told when new and when given up; a full disk is the run's to tell.
    refusal.told = reason == Refusal::NoDiskSpace || (toldBefore && !(canPass(reason) && refusal.runs == kRefusedRuns));
    const QVariantMap bindings { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":uuid"), uid },
        { QStringLiteral(":reason"), int(reason) }, { QStringLiteral(":runs"), refusal.runs },
        { QStringLiteral(":size"), refusal.size }, { QStringLiteral(":description"), refusal.description },
        { QStringLiteral(":told"), refusal.told },
        { QStringLiteral(":refused_date"), QDateTime::currentDateTimeUtc() } };
    QSqlQuery write(m_store->m_db);
    // If the look-up failed, known is false as well, but the condition keeps the insert from
    // running on that false belief.
    result = result
        && DbManager::runStatement(write,
            known ? QStringLiteral("UPDATE download_refusal SET reason = :reason, runs = :runs, size = :size, "
                                   "description = :description, told = :told, refused_date = :refused_date WHERE "
                                   "profile_id = :profile_id AND uuid = :uuid")
                  : QStringLiteral("INSERT INTO download_refusal(profile_id, uuid, reason, runs, size, description, "
                                   "told, refused_date) VALUES (:profile_id, :uuid, :reason, :runs, :size, "
                                   ":description, :told, :refused_date)"),
            bindings, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    return refusal;
}

// A refusal is marked only if its number of runs is still the one that was shown. If it was listed
// with 2 runs and refuse has since counted a third, the row stays untold and appears in the next
// listing. An empty list succeeds without a statement.
bool DownloadRecords::markRefusalsTold(const QList<RefusedDownload> &told)
{
    DbManager::WriteTurn turn(m_store->m_db);
    // Two values bound per refusal, within SQLite's 999.
    const int perStatement = kMaxBoundUuids / 2;
    bool result = true;
    // Each round takes up to 450 refusals, which bind 900 values. A list of 1000 goes in rounds of
    // 450, 450 and 100.
    for (int start = 0; start < told.size(); start += perStatement) {
        const int count = qMin(perStatement, told.size() - start);
        QStringList conditions;
        QVariantMap bindings;
        for (int i = 0; i < count; ++i) {
            const RefusedDownload &refusal = told.at(start + i);
            // One call fills in both places of the marker: for i = 7 the text becomes "(id = :id_7
            // AND runs = :runs_7)". The numbers start again in each statement.
            conditions << QStringLiteral("(id = :id_%1 AND runs = :runs_%1)").arg(i);
            bindings.insert(QStringLiteral(":id_%1").arg(i), refusal.id);
            bindings.insert(QStringLiteral(":runs_%1").arg(i), refusal.runs);
        }
        QSqlQuery query(m_store->m_db);
        // The statement stands before the old result in the condition, so later rounds still run
        // after one has failed, and the failure is kept.
        result = DbManager::runStatement(query,
                     QStringLiteral("UPDATE download_refusal SET told = 1 WHERE told = 0 AND (%1)")
                         .arg(conditions.join(QStringLiteral(" OR "))),
                     bindings, Q_FUNC_INFO)
            && result;
    }
    return result;
}

// With their rows gone, the messages are asked for again and their runs are counted from 1. A
// message refused as too large stays refused.
bool DownloadRecords::forgetRefusals(int profileId)
{
    DbManager::WriteTurn turn(m_store->m_db);
    const QString condition = QStringLiteral("profile_id = :profile_id AND reason != :too_large");
    const QVariantMap bindings
        = { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":too_large"), int(Refusal::TooLarge) } };
    QSqlQuery query(m_store->m_db);
    return DbManager::runStatement(
        query, QStringLiteral("DELETE FROM download_refusal WHERE ") + condition, bindings, Q_FUNC_INFO);
}

namespace {

// The records and refusals a download run does not ask for (see
// uidsNotToDownload), with `listed` an extra condition on the uid of both.
QString notToDownloadStatement(const QString &listed)
{
    // Selects every record of the account, refusals that hold for good, those that used up their
    // runs, and those that do not fit the free room. With room 1000, a message of 1000 is held
    // back and one of 999 is asked for again. A negative room means it is not known, and then none
    // is held back for lack of space. A uid may come from both halves; the callers' set absorbs
    // the repetition.
    return QStringLiteral(
        "SELECT uuid FROM uuid WHERE profile_id = :profile_id%1 UNION ALL SELECT uuid FROM "
        "download_refusal WHERE profile_id = :profile_id%1 AND (reason NOT IN (:cut_off, :no_space, :not_synced) OR "
        "(reason IN (:cut_off, :not_synced) AND runs >= :runs) OR (reason = :no_space AND :room >= 0 "
        "AND size >= :room))")
        .arg(listed);
}

// Binds the reasons as the numbers that refuse stores, and the same limit of runs that isGivenUp
// uses.
QVariantMap notToDownloadBindings(int profileId, qint64 room)
{
    return { { QStringLiteral(":profile_id"), profileId },
        { QStringLiteral(":cut_off"), int(DownloadRecords::Refusal::PastAnnouncedSize) },
        { QStringLiteral(":no_space"), int(DownloadRecords::Refusal::NoDiskSpace) },
        { QStringLiteral(":not_synced"), int(DownloadRecords::Refusal::NotSynced) },
        { QStringLiteral(":runs"), DownloadRecords::kRefusedRuns }, { QStringLiteral(":room"), room } };
}

} // namespace

// Reads the whole account. When ok is false the set may lack uids, and a run that relied on it
// would download messages it already has.
ServerUidSet DownloadRecords::uidsNotToDownload(int profileId, qint64 room, bool *ok)
{
    ServerUidSet uids;
    Utils::setOk(ok,
        readUids(notToDownloadStatement(QString()), notToDownloadBindings(profileId, room), Q_FUNC_INFO,
            [&uids](const QString &uid) { uids.insert(uid); }));
    return uids;
}

// Answers for the listed uids alone if they are few. Past kListingProbed it returns the account's
// whole set, which can hold uids that were not listed, so callers should only test for membership.
// An empty listing gives an empty set with ok true.
ServerUidSet DownloadRecords::uidsNotToDownload(int profileId, qint64 room, const QStringList &listed, bool *ok)
{
    // A listing as long as a good part of the records (a server that keeps
    // its mail) reads them all once, in their order, rather than probing
    // for each listed one.
    if (listed.size() > kListingProbed)
        return uidsNotToDownload(profileId, room, ok);
    ServerUidSet uids;
    bool result = true;
    // Each uid is bound in both halves of the statement, within SQLite's 999.
    const int perStatement = kMaxBoundUuids / 2;
    for (int start = 0; start < listed.size() && result; start += perStatement) {
        // At most 450 uids go into one statement. Counted in both halves they make 900 values, and
        // the fixed ones add 11 at the places where they occur: 911 in all, below 999.
        const int count = qMin(perStatement, listed.size() - start);
        QStringList placeholders;
        QVariantMap bindings = notToDownloadBindings(profileId, room);
        for (int i = 0; i < count; ++i) {
            placeholders << QStringLiteral(":uid_%1").arg(i);
            bindings.insert(placeholders.last(), listed.at(start + i));
        }
        const QString inListing = QStringLiteral(" AND uuid IN (%1)").arg(placeholders.join(QLatin1Char(',')));
        // A failed round ends the loop, unlike in markRefusalsTold, because an incomplete set is
        // of no use as an answer.
        result = readUids(notToDownloadStatement(inListing), bindings, Q_FUNC_INFO,
            [&uids](const QString &uid) { uids.insert(uid); });
    }
    Utils::setOk(ok, result);
    return uids;
}

// The table expression has to give uuid the alias "record", and the condition may use :profile_id
// again, as removedWithRawFile does. A file name that is NULL or only spaces counts as no file.
// The profile id is not selected but set from the argument.
QList<Uuid> DownloadRecords::rawFileRecordsWhere(
    int profileId, const QString &from, const QString &condition, bool *ok, const char *signature)
{
    QList<Uuid> uuids;
    QSqlQuery query(m_store->m_db);
    query.setForwardOnly(true);
    const bool result = DbManager::runStatement(query,
        QStringLiteral("SELECT record.id, record.email_id, record.uuid, record.decrypt_failed, record.mime_file, "
                       "record.download_date, record.deleted_from_server FROM %1 WHERE record.profile_id = "
                       ":profile_id AND (record.mime_file IS NOT NULL AND TRIM(record.mime_file) != '') AND %2")
            .arg(from, condition),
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

// Records marked as failed that still have their raw file. Those without one are left to
// removeDecryptFailedWithoutFile, which uses the opposite test on the file name.
QList<Uuid> DownloadRecords::decryptFailed(int profileId, bool *ok)
{
    return rawFileRecordsWhere(
        profileId, QStringLiteral("uuid AS record"), QStringLiteral("record.decrypt_failed = 1"), ok, Q_FUNC_INFO);
}

QList<Uuid> DownloadRecords::removedWithRawFile(int profileId, bool *ok)
{
    // From the account's removed messages (their own index) to their
    // records, never through every record of the account.
    return rawFileRecordsWhere(profileId,
        QStringLiteral("email CROSS JOIN uuid AS record ON record.email_id = email.id"),
        QStringLiteral("email.profile_id = :profile_id AND email.is_completely_removed = 1"), ok, Q_FUNC_INFO);
}

// With the record gone, its uid is no longer among those that uidsNotToDownload holds back, unless
// a refusal names it, so the message can be downloaded anew.
bool DownloadRecords::removeDecryptFailedWithoutFile(int profileId)
{
    DbManager::WriteTurn turn(m_store->m_db);
    QSqlQuery query(m_store->m_db);
    // No error report of its own: callers look at the result.
    if (!query.prepare(QStringLiteral("DELETE FROM uuid WHERE profile_id = :profile_id AND decrypt_failed = 1 AND "
                                      "(mime_file IS NULL OR TRIM(mime_file) = '')")))
        return false;
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    return query.exec();
}

// Deletes rows of the email table; the uuid table serves only to find them. A uid whose message is
// not marked as completely removed is passed over without an error. Each group of uids is a
// statement of its own, and no transaction is opened here.
bool DownloadRecords::removeMessages(int profileId, const QStringList &uids)
{
    DbManager::WriteTurn turn(m_store->m_db);
    // The uids come from servers: each is bound, the statement names only
    // numbered placeholders. Long lists go in chunks that stay within the
    // database's limit of bound values per statement.
    bool result = true;
    int start = 0;
    // The body runs at least once, so an empty list sends one statement with an empty IN list,
    // which SQLite accepts and which matches nothing. For 2000 uids the rounds take 900, 900 and
    // 200, each with the profile id as one more value.
    do {
        const int count = qMin(kMaxBoundUuids, uids.size() - start);
        QStringList placeholders;
        for (int i = 0; i < count; ++i)
            placeholders << QStringLiteral(":uuid_%1").arg(i);
        // Only the messages the user removed: another message of the uid
        // (one imported beside it) stays.
        const QString statement = QStringLiteral("DELETE FROM email WHERE is_completely_removed = 1 AND id IN (SELECT "
                                                 "email_id FROM uuid WHERE uuid IN (%1) AND profile_id = :profile_id)")
                                      .arg(placeholders.join(QLatin1Char(',')));
        QSqlQuery query(m_store->m_db);
        if (DbManager::prepareQuery(query, statement, Q_FUNC_INFO)) {
            for (int i = 0; i < count; ++i)
                query.bindValue(placeholders.at(i), uids.at(start + i));
            query.bindValue(QStringLiteral(":profile_id"), profileId);
            // The statement runs before the earlier result is looked at, so one failed round does
            // not keep the rest of the messages from being removed.
            result = DbManager::execQuery(query, Q_FUNC_INFO) && result;
        } else {
            result = false;
        }
        start += count;
    } while (start < uids.size());
    return result;
}
