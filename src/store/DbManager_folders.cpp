// Folder lists, counts, paging and sorting: the read side of the message list.

#include "DbManager.h"
#include "DbManager_folders_p.h"

#include "NamedLogger.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QSqlRecord>

static NamedLogger logger("DbManager");

using namespace StoreFolders;

namespace {

// The first 22 columns and need_encrypted, for the unpaged lists.
const char kUnpagedSelect[]
    = "SELECT id, profile_id, custom_folder_id, from_address, subject, email_text, email_html, sending_date, "
      "received_date, type, importance, is_remote_content_blocked, is_read, is_deleted, is_marked, is_spam, "
      "is_locked, is_completely_removed, hdr_message_id, hdr_in_reply_to, hdr_references, key, id in (SELECT "
      "email_id FROM public_key) as need_encrypted FROM email WHERE ";

QString condition(const char *text)
{
    return QLatin1String(text);
}

} // namespace

QString DbManager::pagedSelect(bool sendingDateFallback)
{
    const QString sendingDate = sendingDateFallback
        ? QStringLiteral("(case when sending_date is null then received_date else sending_date end) as sending_date")
        : QStringLiteral("sending_date");
    return QStringLiteral(
        "SELECT id, profile_id, custom_folder_id, from_address, subject, email_text, email_html, %1, received_date, "
        "type, importance, is_remote_content_blocked, is_read, is_deleted, is_marked, is_spam, is_locked, "
        "is_completely_removed, hdr_message_id, hdr_in_reply_to, hdr_references, key, (case when count_id > 0 then 1 "
        "else 0 end) as has_attachment, to_address, cc_address, bcc_address, id in (SELECT email_id FROM public_key) "
        "as need_encrypted FROM email LEFT JOIN (SELECT email_id as e_id, count(id) as count_id FROM attachment WHERE "
        "type = 1 GROUP BY email_id) ON id = e_id LEFT JOIN (SELECT email_id as em_id, group_concat(address) as "
        "to_address FROM address WHERE type = 0 GROUP BY email_id) ON id = em_id LEFT JOIN (SELECT email_id as "
        "ema_id, group_concat(address) as cc_address FROM address WHERE type = 1 GROUP BY email_id) ON id = ema_id "
        "LEFT JOIN (SELECT email_id as emai_id, group_concat(address) as bcc_address FROM address WHERE type = 2 "
        "GROUP BY email_id) ON id = emai_id")
        .arg(sendingDate);
}

bool DbManager::pagedOrderClause(
    int column, Qt::SortOrder order, bool secondKey, const QString &statement, const char *signature, QString *clause)
{
    // Only a known position reaches the statement text.
    if (column < -1 || column >= kResultColumnCount) {
        logger.error() << QLatin1String(signature) << ";"
                       << QStringLiteral("sort column %1 is outside -1..%2").arg(column).arg(kResultColumnCount - 1)
                       << ";" << statement;
        clause->clear();
        return false;
    }
    const int position = column == -1 ? 0 : column;
    const bool ascending = column == -1 || order == Qt::AscendingOrder;
    *clause = QStringLiteral(" ORDER BY %1 COLLATE NOCASE %2%3 LIMIT :limit OFFSET :offset")
                  .arg(position + 1)
                  .arg(ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"),
                      secondKey ? QStringLiteral(", sending_date DESC") : QString());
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
    QMutexLocker locker(storeLock());                                                                                  \
    const QString base = pagedSelect(fallback) + QStringLiteral(" WHERE ") + condition(conditionText);                 \
    QString order_;                                                                                                    \
    if (!pagedOrderClause(column, order, secondKey, base, Q_FUNC_INFO, &order_)) {                                     \
        Utils::setOk(ok, false);                                                                                       \
        return QList<Email>();                                                                                         \
    }                                                                                                                  \
    QSqlQuery query(m_db);                                                                                             \
    query.setForwardOnly(true);                                                                                        \
    bool result = prepareQuery(query, base + order_, Q_FUNC_INFO);                                                     \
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
    QMutexLocker locker(storeLock());                                                                                  \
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
    QMutexLocker locker(storeLock());                                                                                  \
    QSqlQuery query(m_db);                                                                                             \
    query.setForwardOnly(true);                                                                                        \
    bool result = prepareQuery(query, QLatin1String(kUnpagedSelect) + condition(conditionText), Q_FUNC_INFO);          \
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

bool DbManager::createIndexes()
{
    return true;
}
