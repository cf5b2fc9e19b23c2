// Folder lists, counts, paging and sorting: the read side of the message list.

#include "DbManager.h"
#include "DbManager_folders_p.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "PassingPages_p.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QSqlRecord>

static NamedLogger logger("DbManager");

using namespace StoreFolders;

namespace {

QString condition(const char *text)
{
    return QLatin1String(text);
}

} // namespace

namespace {

const char kSendingDateFallback[] = "(case when sending_date is null then received_date else sending_date end)";

// The 27 result columns as expressions on one email row, in position order.
// The recipient texts and the attachment flag are per-message subqueries:
// each reads the few rows of its message through the email_id indexes.
QStringList resultColumns(bool sendingDateFallback)
{
    return {
        QStringLiteral("id"),
        QStringLiteral("profile_id"),
        QStringLiteral("custom_folder_id"),
        QStringLiteral("from_address"),
        QStringLiteral("subject"),
        QStringLiteral("email_text"),
        QStringLiteral("email_html"),
        sendingDateFallback ? QLatin1String(kSendingDateFallback) : QStringLiteral("sending_date"),
        QStringLiteral("received_date"),
        QStringLiteral("type"),
        QStringLiteral("importance"),
        QStringLiteral("is_remote_content_blocked"),
        QStringLiteral("is_read"),
        QStringLiteral("is_deleted"),
        QStringLiteral("is_marked"),
        QStringLiteral("is_spam"),
        QStringLiteral("is_locked"),
        QStringLiteral("is_completely_removed"),
        QStringLiteral("hdr_message_id"),
        QStringLiteral("hdr_in_reply_to"),
        QStringLiteral("hdr_references"),
        QStringLiteral("key"),
        QStringLiteral("(case when (SELECT count(id) FROM attachment WHERE attachment.email_id = email.id AND "
                       "attachment.type = 1) > 0 then 1 else 0 end)"),
        QStringLiteral("(SELECT group_concat(address) FROM address WHERE address.email_id = email.id AND "
                       "address.type = 0)"),
        QStringLiteral("(SELECT group_concat(address) FROM address WHERE address.email_id = email.id AND "
                       "address.type = 1)"),
        QStringLiteral("(SELECT group_concat(address) FROM address WHERE address.email_id = email.id AND "
                       "address.type = 2)"),
        QStringLiteral("id in (SELECT email_id FROM public_key)"),
    };
}

const char *const kResultColumnNames[]
    = { "id", "profile_id", "custom_folder_id", "from_address", "subject", "email_text", "email_html", "sending_date",
          "received_date", "type", "importance", "is_remote_content_blocked", "is_read", "is_deleted", "is_marked",
          "is_spam", "is_locked", "is_completely_removed", "hdr_message_id", "hdr_in_reply_to", "hdr_references", "key",
          "has_attachment", "to_address", "cc_address", "bcc_address", "need_encrypted" };

} // namespace

namespace {

// The parts of a paged list: the 27 result columns, and the order of the
// page's ids (inner) and of its rows (outer). False for a column outside
// -1..26, logged with the condition that was to be listed.
bool listParts(const QString &listed, int column, Qt::SortOrder order, bool sendingDateFallback, bool secondKey,
    const char *signature, QString *select, QString *innerOrder, QString *outerOrder)
{
    // Only a known position reaches the statement text.
    if (column < -1 || column >= DbManager::kResultColumnCount) {
        logger.error()
            << QLatin1String(signature) << ";"
            << QStringLiteral("sort column %1 is outside -1..%2").arg(column).arg(DbManager::kResultColumnCount - 1)
            << ";" << listed;
        return false;
    }
    const QStringList columns = resultColumns(sendingDateFallback);
    const int position = column == -1 ? 0 : column;
    const QString direction
        = column == -1 || order == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC");
    const QString dateKey = columns.at(7);

    *innerOrder = QStringLiteral(" ORDER BY %1 COLLATE NOCASE %2").arg(columns.at(position), direction);
    *outerOrder = QStringLiteral(" ORDER BY %1 COLLATE NOCASE %2").arg(position + 1).arg(direction);
    if (secondKey) {
        *innerOrder += QStringLiteral(", %1 DESC").arg(dateKey);
        *outerOrder += QStringLiteral(", sending_date DESC");
    }
    QStringList names;
    for (int i = 0; i < columns.size(); ++i)
        names << (columns.at(i) == QLatin1String(kResultColumnNames[i])
                ? columns.at(i)
                : QStringLiteral("%1 as %2").arg(columns.at(i), QLatin1String(kResultColumnNames[i])));
    *select = names.join(QStringLiteral(", "));
    return true;
}

} // namespace

bool DbManager::pagedStatement(const QString &condition, int column, Qt::SortOrder order, bool sendingDateFallback,
    bool secondKey, const char *signature, QString *statement)
{
    statement->clear();
    const QString inner = QStringLiteral("SELECT id FROM email WHERE ") + condition;
    QString select;
    QString innerOrder;
    QString outerOrder;
    if (!listParts(inner, column, order, sendingDateFallback, secondKey, signature, &select, &innerOrder, &outerOrder))
        return false;
    // The page's ids are chosen on the sort key alone, so nothing else of the
    // messages before the page is read; the outer select then gives the 27
    // columns of those messages in the same order.
    *statement = QStringLiteral("SELECT %1 FROM email WHERE id IN (%2%3 LIMIT :limit OFFSET :offset)%4")
                     .arg(select, inner, innerOrder, outerOrder);
    return true;
}

bool DbManager::listedStatement(const QList<int> &ids, int column, Qt::SortOrder order, bool sendingDateFallback,
    bool secondKey, const char *signature, QString *statement)
{
    statement->clear();
    const QString listed = FileUtils::joinIds(ids);
    QString select;
    QString innerOrder;
    QString outerOrder;
    if (!listParts(listed, column, order, sendingDateFallback, secondKey, signature, &select, &innerOrder, &outerOrder))
        return false;
    *statement = QStringLiteral("SELECT %1 FROM email WHERE id IN (%2)%3").arg(select, listed, outerOrder);
    return true;
}

void DbManager::bindPage(QSqlQuery &query, int page)
{
    query.bindValue(QStringLiteral(":limit"), kPageSize);
    query.bindValue(QStringLiteral(":offset"), page * kPageSize - kPageSize);
}

namespace {

// What a list binds besides the page: the account and, for the standard and
// user folders, the type or the folder id.
struct Binding
{
    int profileId = 0;
    const char *extraName = nullptr;
    int extraValue = 0;
};

void bindFolder(QSqlQuery &query, const Binding &binding)
{
    query.bindValue(QStringLiteral(":profile_id"), binding.profileId);
    if (binding.extraName)
        query.bindValue(QLatin1String(binding.extraName), binding.extraValue);
}

} // namespace

// One paged list: the 27 columns, the folder condition, the order clause.
#define NMC_PAGED_LIST(fallback, conditionText, secondKey, binding)                                                    \
    QString statement;                                                                                                 \
    if (!pagedStatement(condition(conditionText), column, order, fallback, secondKey, Q_FUNC_INFO, &statement)) {      \
        Utils::setOk(ok, false);                                                                                       \
        return QList<Email>();                                                                                         \
    }                                                                                                                  \
    QSqlQuery query(m_db);                                                                                             \
    query.setForwardOnly(true);                                                                                        \
    bool result = prepareQuery(query, statement, Q_FUNC_INFO);                                                         \
    if (result) {                                                                                                      \
        bindFolder(query, binding);                                                                                    \
        bindPage(query, page);                                                                                         \
        result = execQuery(query, Q_FUNC_INFO);                                                                        \
    }                                                                                                                  \
    Utils::setOk(ok, result);                                                                                          \
    return result ? emailsFromQuery(&query) : QList<Email>();

QList<Email> DbManager::emailsList(
    int profileId, int typeOrFolderId, int column, Qt::SortOrder order, int page, bool *ok, bool standard)
{
    const Binding binding { profileId, standard ? ":type" : ":custom_folder_id", typeOrFolderId };
    NMC_PAGED_LIST(true, standard ? kStandardFolder : kUserFolder, true, binding)
}

QList<Email> DbManager::deletedEmailsList(int profileId, int column, Qt::SortOrder order, int page,
    bool *ok) { NMC_PAGED_LIST(true, kTrash, false, Binding { profileId }) }

QList<Email> DbManager::spamEmailsList(int profileId, int column, Qt::SortOrder order, int page,
    bool *ok) { NMC_PAGED_LIST(false, kSpamList, false, Binding { profileId }) }

QList<Email> DbManager::favoriteEmailsList(int profileId, int column, Qt::SortOrder order, int page,
    bool *ok) { NMC_PAGED_LIST(false, kFavorite, false, Binding { profileId }) }

QList<Email> DbManager::importantEmailsList(int profileId, int column, Qt::SortOrder order, int page, bool *ok)
{
    NMC_PAGED_LIST(false, kImportant, false, Binding { profileId })
}

#undef NMC_PAGED_LIST

// One count: emails_count of the first row, 0 without a row or on failure.
#define NMC_COUNT(conditionText, binding)                                                                              \
    QSqlQuery query(m_db);                                                                                             \
    query.setForwardOnly(true);                                                                                        \
    bool result = prepareQuery(query, QLatin1String(kCount) + condition(conditionText), Q_FUNC_INFO);                  \
    if (result) {                                                                                                      \
        bindFolder(query, binding);                                                                                    \
        result = execQuery(query, Q_FUNC_INFO);                                                                        \
    }                                                                                                                  \
    Utils::setOk(ok, result);                                                                                          \
    if (!result || !query.next())                                                                                      \
        return 0;                                                                                                      \
    const QVariant count = query.value(query.record().indexOf(QStringLiteral("emails_count")));                        \
    return count.isNull() ? 0 : count.toInt();

int DbManager::emailsCount(int profileId, int typeOrFolderId, bool *ok, bool standard)
{
    const Binding binding { profileId, standard ? ":type" : ":custom_folder_id", typeOrFolderId };
    NMC_COUNT(standard ? kStandardFolder : kUserFolder, binding)
}

int DbManager::deletedEmailsCount(int profileId, bool *ok)
{
    NMC_COUNT(kTrash, Binding { profileId })
}

int DbManager::spamEmailsCount(int profileId, bool *ok)
{
    NMC_COUNT("profile_id = :profile_id AND is_spam = 1 AND is_deleted = 0 AND is_completely_removed = 0",
        Binding { profileId })
}

int DbManager::favoriteEmailsCount(int profileId, bool *ok)
{
    NMC_COUNT(kFavorite, Binding { profileId })
}

int DbManager::importantEmailsCount(int profileId, bool *ok)
{
    NMC_COUNT(kImportant, Binding { profileId })
}

int DbManager::unreadEmailsCount(int profileId, EmailType type, bool *ok)
{
    NMC_COUNT("profile_id = :profile_id AND type = :type AND custom_folder_id is null AND is_deleted = 0 AND is_spam "
              "= 0 AND is_completely_removed = 0 AND is_read = 0",
        (Binding { profileId, ":type", int(type) }))
}

int DbManager::unreadEmailsCount(int profileId, int customFolderId, bool *ok)
{
    NMC_COUNT("profile_id = :profile_id AND custom_folder_id = :custom_folder_id AND is_deleted = 0 AND is_spam = 0 "
              "AND is_completely_removed = 0 AND is_read = 0",
        (Binding { profileId, ":custom_folder_id", customFolderId }))
}

int DbManager::unreadDeletedEmailsCount(int profileId, bool *ok)
{
    NMC_COUNT("profile_id = :profile_id AND is_deleted = 1 AND is_completely_removed = 0 AND is_spam = 0",
        Binding { profileId })
}

int DbManager::unreadSpamEmailsCount(int profileId, bool *ok)
{
    NMC_COUNT("profile_id = :profile_id AND is_deleted = 0 AND is_completely_removed = 0 AND is_spam = 1",
        Binding { profileId })
}

#undef NMC_COUNT

// One unpaged list: the 23 columns of the message, the condition, no order.
#define NMC_UNPAGED_LIST(conditionText, bindings)                                                                      \
    QSqlQuery query(m_db);                                                                                             \
    query.setForwardOnly(true);                                                                                        \
    bool result = prepareQuery(                                                                                        \
        query, QLatin1String(kUnpagedSelect) + condition(conditionText) + QLatin1String(kUnpagedOrder), Q_FUNC_INFO);  \
    if (result) {                                                                                                      \
        bindings;                                                                                                      \
        result = execQuery(query, Q_FUNC_INFO);                                                                        \
    }                                                                                                                  \
    Utils::setOk(ok, result);                                                                                          \
    return result ? emailsFromQuery(&query) : QList<Email>();

QList<Email> DbManager::emailsList(
    int profileId, bool *ok) { NMC_UNPAGED_LIST("profile_id = :profile_id AND is_completely_removed = 0",
    query.bindValue(QStringLiteral(":profile_id"), profileId)) }

QList<Email> DbManager::emailsList(int profileId, EmailType type,
    bool *ok) { NMC_UNPAGED_LIST("profile_id = :profile_id AND type = :type AND is_spam = 0 AND is_deleted = 0 AND "
                                 "custom_folder_id IS NULL AND is_completely_removed = 0",
    bindFolder(query, Binding { profileId, ":type", int(type) })) }

QList<Email> DbManager::emailsListInCustomFolder(int customFolderId,
    bool *ok) { NMC_UNPAGED_LIST("custom_folder_id = :custom_folder_id AND is_spam = 0 AND is_deleted = 0 AND "
                                 "is_completely_removed = 0",
    query.bindValue(QStringLiteral(":custom_folder_id"), customFolderId)) }

QList<Email> DbManager::deletedEmailsList(int profileId,
    bool *ok) { NMC_UNPAGED_LIST("is_deleted = 1  AND profile_id = :profile_id  AND is_completely_removed = 0",
    query.bindValue(QStringLiteral(":profile_id"), profileId)) }

QList<Email> DbManager::spamEmailsList(int profileId,
    bool *ok) { NMC_UNPAGED_LIST("is_spam = 1 AND profile_id = :profile_id AND is_completely_removed = 0",
    query.bindValue(QStringLiteral(":profile_id"), profileId)) }

QList<Email> DbManager::emailsListWhereSenderAddressLike(int profileId, const QString &text, bool *ok)
{
    // The text is a bound value: its '%' and '_' act as wildcards, nothing more.
    NMC_UNPAGED_LIST("profile_id = :profile_id AND is_spam = 0 AND is_deleted = 0 AND is_completely_removed = 0 AND "
                     "from_address LIKE '%' || :from_address || '%' ESCAPE '\\'",
        (query.bindValue(QStringLiteral(":profile_id"), profileId),
            query.bindValue(QStringLiteral(":from_address"), text)))
}

#undef NMC_UNPAGED_LIST

namespace {

// Indexes that serve only what comes after the start's first page (a
// folder the user opens, the cleaner, a deletion): on a large store that
// lacks them (the first start after an update) they are made after the
// window shows its first page, one statement at a time.
const char *const kLaterIndexes[] = {
    // The Important folder and its count: its few messages, where the
    // folder index would give every message of the Inbox.
    "CREATE INDEX IF NOT EXISTS email_important ON email(profile_id, type, is_spam, is_deleted, "
    "is_completely_removed, importance, sending_date, received_date, is_read, is_marked) WHERE importance = 2",
    // The completely removed messages the cleaner takes: a range of
    // their own, where the indexes above would give every message of the
    // account (or, with their bodies, the rows themselves). The flag is a
    // column too, so that the index holds all that a look-up tests.
    "CREATE INDEX IF NOT EXISTS email_removed ON email(profile_id, is_completely_removed) WHERE "
    "is_completely_removed = 1",
    // What a deleted message's foreign keys look up: its download records
    // (detached) and its public keys (deleted). Without these every
    // deleted message reads every row of both tables.
    "CREATE INDEX IF NOT EXISTS uuid_message ON uuid(email_id)",
    "CREATE INDEX IF NOT EXISTS public_key_email ON public_key(email_id)",
};

} // namespace

bool DbManager::createLaterIndexes()
{
    bool result = true;
    for (const char *statement : kLaterIndexes) {
        WriteTurn turn(m_db);
        if (!atCurrentVersion())
            return false;
        const PassingPages pages(m_db);
        QSqlQuery query(m_db);
        result = execQuery(query, QLatin1String(statement), Q_FUNC_INFO) && result;
    }
    return result;
}

bool DbManager::atCurrentVersion()
{
    QSqlQuery version(m_db);
    if (!version.exec(QStringLiteral("PRAGMA user_version;")) || !version.next()
        || version.value(0).toInt() != kDbVersion) {
        logger.warn() << "createIndexes: the database is not at version" << kDbVersion << "; no indexes created";
        return false;
    }
    return true;
}

bool DbManager::createIndexes(StartIndexes which)
{
    // Indexes, and a table that only this version reads: no change to the
    // tables before, so any version of the program reads the file as before.
    // Each is created once.
    static const char *const statements[] = {
        // The conversation headers a start groups from (see
        // saveConversationHeaders): one row per account holds their head.
        "CREATE TABLE IF NOT EXISTS conversation_headers (profile_id INTEGER PRIMARY KEY REFERENCES profile(id) ON "
        "DELETE CASCADE, version INTEGER NOT NULL, data BLOB NOT NULL)",
        // Their body, in pieces of a few hundred KiB: a save writes each in
        // a short transaction of its own.
        "CREATE TABLE IF NOT EXISTS conversation_header_pieces (profile_id INTEGER NOT NULL REFERENCES profile(id) ON "
        "DELETE CASCADE, piece INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (profile_id, piece))",
        // The download records whose uid came from elsewhere: the uid, where
        // it came from and what the message showed there (see
        // DownloadRecords::addImported); the few awaiting the account's
        // server's check have an index of their own.
        "CREATE TABLE IF NOT EXISTS imported_record (record_id INTEGER PRIMARY KEY REFERENCES uuid(id) ON DELETE "
        "CASCADE, source TEXT NOT NULL, uid TEXT NOT NULL, message_id TEXT, sender TEXT, subject TEXT, sent_date "
        "DATETIME, raw_size INTEGER, awaiting BOOLEAN NOT NULL DEFAULT 0, failed_checks INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX IF NOT EXISTS imported_record_source ON imported_record(source, uid)",
        "CREATE INDEX IF NOT EXISTS imported_record_awaiting ON imported_record(record_id) WHERE awaiting = 1",
        // Folder conditions, the date sort key and the counted flags: the
        // page's ids and every folder count come from the index alone.
        "CREATE INDEX IF NOT EXISTS email_folder_date ON email(profile_id, type, custom_folder_id, is_deleted, "
        "is_spam, is_completely_removed, sending_date, received_date, is_read, is_marked, importance)",
        // The conversation-member look-up of every listed message.
        "CREATE INDEX IF NOT EXISTS email_conversation ON email(profile_id, is_spam, is_deleted, hdr_message_id, "
        "hdr_references, sending_date)",
        // The conversation views: the folder scans, the type test, and the
        // grouped pages and counts read every column they test from here, so
        // none of them reads the message rows (with their bodies) at all.
        "CREATE INDEX IF NOT EXISTS email_thread ON email(profile_id, custom_folder_id, is_deleted, is_spam, "
        "is_completely_removed, type, hdr_message_id, sending_date, received_date, is_read, hdr_references)",
        // The Trash, Spam and Favourites counts: each of them one short
        // range of this index, where the indexes above would give either the
        // whole account or the message rows themselves.
        "CREATE INDEX IF NOT EXISTS email_flags ON email(profile_id, is_deleted, is_completely_removed, is_spam, "
        "is_marked)",
        // The References texts alone, for the batched look-up of a list.
        "CREATE INDEX IF NOT EXISTS email_references ON email(profile_id, is_spam, is_deleted, hdr_references) "
        "WHERE hdr_references <> ''",
        // Recipients and files of one message (lists, page columns, the
        // cascade of a deleted message), kept in the order they were added.
        "CREATE INDEX IF NOT EXISTS address_email ON address(email_id)",
        "CREATE INDEX IF NOT EXISTS attachment_email ON attachment(email_id)",
        // The rows that name one stored file: a file several messages share
        // (a sending's group messages) goes only with the last of them.
        "CREATE INDEX IF NOT EXISTS attachment_file ON attachment(relative_file_path)",
        // The download record of one message (the export reads it per
        // message) and the known-uuid test of a download.
        "CREATE INDEX IF NOT EXISTS uuid_email ON uuid(profile_id, email_id)",
        "CREATE INDEX IF NOT EXISTS uuid_uuid ON uuid(profile_id, uuid)",
        // The download records still without a date, stamped at every start:
        // a search of the few of them instead of a scan of every record.
        // Records are written with their date, so it stays (nearly) empty.
        "CREATE INDEX IF NOT EXISTS uuid_undated ON uuid(download_date) WHERE download_date IS NULL",
    };
    {
        WriteTurn turn(m_db);
        // They name columns of the current schema: a database left at an older
        // version (a failed upgrade) gets them once it is current.
        if (!atCurrentVersion())
            return false;
        bool result = true;
        // An index made on a large store reads the whole table once, and sorts
        // in as much memory as the page cache may hold.
        const PassingPages pages(m_db);
        for (const char *statement : statements) {
            QSqlQuery query(m_db);
            result = execQuery(query, QLatin1String(statement), Q_FUNC_INFO) && result;
        }
        if (!result || which == StartIndexes::StartOnly)
            return result;
    }
    return createLaterIndexes();
}
