// Conversation grouping: one row per conversation (its newest message) plus
// every message without a Message-ID, formed from Message-ID and References.

#include "DbManager.h"
#include "DbManager_folders_p.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>

#include <algorithm>

static NamedLogger logger("DbManager");

using namespace StoreFolders;

namespace {

// One pass over the account's messages with a Message-ID; %1 is the
// builder's folder condition, read as a column so that the same pass also
// serves the type test and the choice of each conversation's representative,
// which look at every folder and state. The rows are put in the order
// "sending_date DESC, length(hdr_references) DESC" here rather than by the
// database, whose sorter took most of the pass's time on a large account.
const char kScan[] = "SELECT id, hdr_message_id, hdr_references, type, (%1) AS in_folder, typeof(sending_date) AS "
                     "date_kind, CAST(sending_date AS TEXT) AS date_text, length(hdr_references) AS references_length "
                     "FROM email WHERE profile_id = :profile_id AND hdr_message_id is not NULL";

const char kScanStandard[]
    = "custom_folder_id is NULL AND is_spam = 0 AND is_deleted = 0 AND is_completely_removed = 0";
const char kScanCustom[]
    = "custom_folder_id is not NULL AND is_spam = 0 AND is_deleted = 0 AND is_completely_removed = 0";
const char kScanSpam[] = "is_spam = 1 AND is_deleted = 0 AND is_completely_removed = 0";
const char kScanTrash[] = "is_deleted = 1 AND is_completely_removed = 0";

// Conditions of the conversation views; %1 takes the grouped ids (integers only).
const char kGroupedStandard[] = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) "
                                "AND custom_folder_id IS NULL AND is_deleted = 0 AND is_spam = 0 AND "
                                "is_completely_removed = 0";
const char kGroupedCustom[] = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND "
                              "custom_folder_id = :custom_folder_id AND is_deleted = 0 AND is_spam = 0 AND "
                              "is_completely_removed = 0";
const char kGroupedTrash[]
    = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_deleted = 1 AND "
      "is_completely_removed = 0";
const char kGroupedSpamList[]
    = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_spam = 1 AND "
      "is_completely_removed = 0";
const char kGroupedSpamCount[]
    = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_spam = 1 AND is_deleted = 0 AND "
      "is_completely_removed = 0";
const char kGroupedUnpaged[] = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) "
                               "AND is_spam = 0 AND is_deleted = 0 AND custom_folder_id IS NULL AND "
                               "is_completely_removed = 0";
const char kUnreadStandard[]
    = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) AND custom_folder_id is "
      "null AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 AND is_read = 0";
const char kUnreadCustom[] = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND "
                             "custom_folder_id = :custom_folder_id AND is_deleted = 0 AND is_spam = 0 AND "
                             "is_completely_removed = 0 AND is_read = 0";

// SQLite 3.15 takes at most 999 bound values in one statement.
constexpr int kMaxBoundIds = 500;

QString grouped(const char *condition, const QString &ids)
{
    return QLatin1String(condition).arg(ids);
}

} // namespace

void DbManager::buildReferencesHash(QString messageId, const QStringList &references, ThreadHash &hash)
{
    const auto file = [&hash, &messageId](const QString &key) {
        auto it = hash.find(key);
        if (it == hash.end())
            hash.insert(key, QStringList { messageId });
        else if (!it->contains(messageId))
            it->append(messageId);
    };
    if (references.isEmpty()) {
        file(messageId);
        return;
    }
    // A message that others name in their References files under their root.
    hash.remove(messageId);
    for (const QString &reference : references)
        file(reference);
}

QList<int> DbManager::emailIdsByReferencesHash(int profileId, ThreadHash &hash, bool *ok)
{
    // Callers hold the lock already; taking it again (it is recursive) keeps
    // a direct call safe as well.
    QMutexLocker locker(storeLock());
    QList<int> ids;
    QSet<QString> wanted;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        if (!it->isEmpty())
            wanted.insert(it->first());
    }
    if (wanted.isEmpty()) {
        Utils::setOk(ok, true);
        return ids;
    }
    // Of the account's messages with one of the wanted Message-IDs, the one
    // with the latest sending date counts, whatever its folder and state. One
    // pass over the account's Message-IDs picks them: no statement text grows
    // with the number of conversations, and nothing from a header reaches it.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query,
        QStringLiteral("SELECT id, hdr_message_id FROM email WHERE profile_id = :profile_id AND hdr_message_id IS NOT "
                       "NULL ORDER BY sending_date DESC"),
        Q_FUNC_INFO);
    if (result) {
        query.bindValue(QStringLiteral(":profile_id"), profileId);
        result = execQuery(query, Q_FUNC_INFO);
    }
    Utils::setOk(ok, result);
    if (!result)
        return ids;
    while (query.next() && !wanted.isEmpty()) {
        if (query.isNull(0))
            continue;
        const int id = query.value(0).toInt();
        if (id > 0 && wanted.remove(query.value(1).toString()))
            ids.append(id);
    }
    return ids;
}

bool DbManager::hasTypeMatchIn(int profileId, int type, const QStringList &messageIds, bool *ok)
{
    QMutexLocker locker(storeLock());
    if (messageIds.isEmpty()) {
        Utils::setOk(ok, true);
        return false;
    }
    // The Message-IDs are bound, in groups within SQLite's limit.
    bool result = true;
    int count = 0;
    for (int start = 0; start < messageIds.size() && result && count == 0; start += kMaxBoundIds) {
        const QStringList part = messageIds.mid(start, kMaxBoundIds);
        QStringList placeholders;
        for (int i = 0; i < part.size(); ++i)
            placeholders << QStringLiteral(":message_id_%1").arg(i);
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        result = prepareQuery(query,
            QStringLiteral("SELECT count(id) as emails_count FROM email WHERE profile_id = :profile_id AND type = "
                           ":type AND hdr_message_id in (%1)")
                .arg(placeholders.join(QLatin1Char(','))),
            Q_FUNC_INFO);
        if (result) {
            query.bindValue(QStringLiteral(":profile_id"), profileId);
            query.bindValue(QStringLiteral(":type"), type);
            for (int i = 0; i < part.size(); ++i)
                query.bindValue(placeholders.at(i), part.at(i));
            result = execQuery(query, Q_FUNC_INFO);
        }
        if (result && query.next())
            count = query.value(0).toInt();
    }
    Utils::setOk(ok, result);
    return result && count > 0;
}

QString DbManager::groupedEmailIdsString(
    int profileId, const char *scanCondition, int type, bool *ok, const char *signature)
{
    QMutexLocker locker(storeLock());
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query, QLatin1String(kScan).arg(QLatin1String(scanCondition)), signature);
    if (result) {
        query.bindValue(QStringLiteral(":profile_id"), profileId);
        result = execQuery(query, signature);
    }
    Utils::setOk(ok, result);
    if (!result)
        return QString();

    struct Row
    {
        int id;
        QString messageId;
        QStringList references; // of the folder's rows only
        int type;
        bool inFolder;
        // The sort keys as SQLite orders them: NULL < number < text < blob,
        // numbers by value, texts and blobs by their bytes.
        int dateRank;
        double dateNumber;
        QByteArray dateBytes;
        int referencesLength; // -1 for NULL
    };
    QVector<Row> rows;
    // The Message-IDs of the requested type in any folder or state: a row of
    // another type joins a standard folder's conversations when its
    // References name one of them (what hasTypeMatchIn asks the database).
    QSet<QString> ofType;
    while (query.next()) {
        if (query.isNull(0))
            continue;
        Row row { query.value(0).toInt(), query.value(1).toString(), QStringList(), query.value(3).toInt(),
            query.value(4).toInt() == 1, 0, 0, QByteArray(), query.isNull(7) ? -1 : query.value(7).toInt() };
        const QString kind = query.value(5).toString();
        if (kind == QLatin1String("integer") || kind == QLatin1String("real")) {
            row.dateRank = 1;
            row.dateNumber = query.value(6).toDouble();
        } else if (kind == QLatin1String("text") || kind == QLatin1String("blob")) {
            row.dateRank = kind == QLatin1String("text") ? 2 : 3;
            row.dateBytes = query.value(6).toString().toUtf8();
        }
        if (row.inFolder)
            row.references = Email::headerListFromText(query.value(2).toString());
        if (type >= 0 && row.type == type)
            ofType.insert(row.messageId);
        rows.append(row);
    }
    // Newest first, then longer References first; rows equal in both keep
    // the order in which the database gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.dateRank != b.dateRank)
            return a.dateRank > b.dateRank;
        if (a.dateRank == 1 && a.dateNumber != b.dateNumber)
            return a.dateNumber > b.dateNumber;
        if (a.dateRank >= 2 && a.dateBytes != b.dateBytes)
            return a.dateBytes > b.dateBytes;
        return a.referencesLength > b.referencesLength;
    });
    const auto namesTypeMatch = [&ofType](const QStringList &references) {
        for (const QString &reference : references) {
            if (ofType.contains(reference))
                return true;
        }
        return false;
    };

    ThreadHash hash;
    for (const Row &row : qAsConst(rows)) {
        if (!row.inFolder)
            continue;
        if (type >= 0 && row.type != type && !namesTypeMatch(row.references))
            continue;
        buildReferencesHash(row.messageId, row.references, hash);
    }

    // Each conversation's representative: of the messages with the first
    // Message-ID of its list, the newest, whatever its folder and state (what
    // emailIdsByReferencesHash asks the database).
    QSet<QString> wanted;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        if (!it->isEmpty())
            wanted.insert(it->first());
    }
    QList<int> ids;
    for (const Row &row : qAsConst(rows)) {
        if (wanted.isEmpty())
            break;
        if (row.id > 0 && wanted.remove(row.messageId))
            ids.append(row.id);
    }
    return FileUtils::joinIds(ids);
}

QString DbManager::groupedEmailIdsStringByType2(int profileId, int type, bool *ok)
{
    return groupedEmailIdsString(profileId, kScanStandard, type, ok, Q_FUNC_INFO);
}

QString DbManager::groupedEmailIdsStringCustom(int profileId, bool *ok)
{
    return groupedEmailIdsString(profileId, kScanCustom, -1, ok, Q_FUNC_INFO);
}

QString DbManager::groupedEmailIdsStringSpam(int profileId, bool *ok)
{
    return groupedEmailIdsString(profileId, kScanSpam, -1, ok, Q_FUNC_INFO);
}

QString DbManager::groupedEmailIdsStringTrash(int profileId, bool *ok)
{
    return groupedEmailIdsString(profileId, kScanTrash, -1, ok, Q_FUNC_INFO);
}

// ---- Lists and counts over a condition (also used by the search)

void DbManager::bindAll(QSqlQuery &query, const QVariantMap &bindings)
{
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
        query.bindValue(it.key(), it.value());
}

QList<Email> DbManager::pagedListWhere(const QString &condition, const QVariantMap &bindings, int column,
    Qt::SortOrder order, int page, bool sendingDateFallback, bool secondKey, bool *ok, const char *signature)
{
    QString statement;
    if (!pagedStatement(condition, column, order, sendingDateFallback, secondKey, signature, &statement)) {
        Utils::setOk(ok, false);
        return QList<Email>();
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query, statement, signature);
    if (result) {
        bindAll(query, bindings);
        bindPage(query, page);
        result = execQuery(query, signature);
    }
    Utils::setOk(ok, result);
    return result ? emailsFromQuery(&query) : QList<Email>();
}

int DbManager::countWhere(const QString &condition, const QVariantMap &bindings, bool *ok, const char *signature)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query, QLatin1String(kCount) + condition, signature);
    if (result) {
        bindAll(query, bindings);
        result = execQuery(query, signature);
    }
    Utils::setOk(ok, result);
    if (!result || !query.next())
        return 0;
    const QVariant count = query.value(query.record().indexOf(QStringLiteral("emails_count")));
    return count.isNull() ? 0 : count.toInt();
}

// ---- Conversation views

namespace {

QVariantMap account(int profileId)
{
    return { { QStringLiteral(":profile_id"), profileId } };
}

QVariantMap accountAnd(int profileId, const char *name, int value)
{
    return { { QStringLiteral(":profile_id"), profileId }, { QLatin1String(name), value } };
}

} // namespace

QList<Email> DbManager::emailsListGrouped(
    int profileId, int typeOrFolderId, int column, Qt::SortOrder order, int page, bool *ok, bool standard)
{
    QMutexLocker locker(storeLock());
    if (standard) {
        const QString ids = groupedEmailIdsStringByType2(profileId, typeOrFolderId, ok);
        return pagedListWhere(grouped(kGroupedStandard, ids), accountAnd(profileId, ":type", typeOrFolderId), column,
            order, page, true, true, ok, Q_FUNC_INFO);
    }
    const QString ids = groupedEmailIdsStringCustom(profileId, ok);
    return pagedListWhere(grouped(kGroupedCustom, ids), accountAnd(profileId, ":custom_folder_id", typeOrFolderId),
        column, order, page, true, true, ok, Q_FUNC_INFO);
}

QList<Email> DbManager::deletedEmailsListGrouped(int profileId, int column, Qt::SortOrder order, int page, bool *ok)
{
    QMutexLocker locker(storeLock());
    const QString ids = groupedEmailIdsStringTrash(profileId, ok);
    return pagedListWhere(
        grouped(kGroupedTrash, ids), account(profileId), column, order, page, true, false, ok, Q_FUNC_INFO);
}

QList<Email> DbManager::spamEmailsListGrouped(int profileId, int column, Qt::SortOrder order, int page, bool *ok)
{
    QMutexLocker locker(storeLock());
    const QString ids = groupedEmailIdsStringSpam(profileId, ok);
    return pagedListWhere(
        grouped(kGroupedSpamList, ids), account(profileId), column, order, page, false, false, ok, Q_FUNC_INFO);
}

QList<Email> DbManager::emailsListByTypeGrouped(int profileId, EmailType type, bool *ok)
{
    QMutexLocker locker(storeLock());
    const QString ids = groupedEmailIdsStringByType2(profileId, int(type), ok);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query,
        QLatin1String(kUnpagedSelect) + grouped(kGroupedUnpaged, ids) + QLatin1String(kUnpagedOrder), Q_FUNC_INFO);
    if (result) {
        bindAll(query, accountAnd(profileId, ":type", int(type)));
        result = execQuery(query, Q_FUNC_INFO);
    }
    Utils::setOk(ok, result);
    return result ? emailsFromQuery(&query) : QList<Email>();
}

int DbManager::emailsCountGrouped(int profileId, int typeOrFolderId, bool *ok, bool standard)
{
    QMutexLocker locker(storeLock());
    if (standard) {
        const QString ids = groupedEmailIdsStringByType2(profileId, typeOrFolderId, ok);
        return countWhere(
            grouped(kGroupedStandard, ids), accountAnd(profileId, ":type", typeOrFolderId), ok, Q_FUNC_INFO);
    }
    // A user folder counts its conversations as its list shows them.
    const QString ids = groupedEmailIdsStringCustom(profileId, ok);
    return countWhere(
        grouped(kGroupedCustom, ids), accountAnd(profileId, ":custom_folder_id", typeOrFolderId), ok, Q_FUNC_INFO);
}

int DbManager::deletedEmailsCountGrouped(int profileId, bool *ok)
{
    QMutexLocker locker(storeLock());
    const QString ids = groupedEmailIdsStringTrash(profileId, ok);
    return countWhere(grouped(kGroupedTrash, ids), account(profileId), ok, Q_FUNC_INFO);
}

int DbManager::spamEmailsCountGrouped(int profileId, bool *ok)
{
    QMutexLocker locker(storeLock());
    const QString ids = groupedEmailIdsStringSpam(profileId, ok);
    return countWhere(grouped(kGroupedSpamCount, ids), account(profileId), ok, Q_FUNC_INFO);
}

int DbManager::unreadEmailsCountGrouped(int profileId, EmailType type, bool *ok)
{
    QMutexLocker locker(storeLock());
    const QString ids = groupedEmailIdsStringByType2(profileId, int(type), ok);
    return countWhere(grouped(kUnreadStandard, ids), accountAnd(profileId, ":type", int(type)), ok, Q_FUNC_INFO);
}

int DbManager::unreadEmailsCountGrouped(int profileId, int customFolderId, bool *ok)
{
    QMutexLocker locker(storeLock());
    const QString ids = groupedEmailIdsStringCustom(profileId, ok);
    return countWhere(
        grouped(kUnreadCustom, ids), accountAnd(profileId, ":custom_folder_id", customFolderId), ok, Q_FUNC_INFO);
}
