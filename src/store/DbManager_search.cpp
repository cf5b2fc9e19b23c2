// Message search: a folder's messages whose sender, subject, plain-text body
// or a To/Cc address contains the search text.

#include "DbManager.h"
#include "DbManager_folders_p.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"
#include "StoreReadCache_p.h"
#include "Utils.h"

#include <QMutexLocker>

static NamedLogger logger("DbManager");

using namespace StoreFolders;

namespace {

// The sort position of the sending date.
constexpr int kDateColumn = 7;

// The search text is one bound value used in all four places; '\' escapes
// the wildcards '%' and '_' (and any other character) inside it.
const char kSearchCondition[]
    = " AND (from_address LIKE '%'||:search_text||'%' ESCAPE '\\' OR subject LIKE '%'||:search_text||'%' ESCAPE '\\' "
      "OR email_text LIKE '%'||:search_text||'%' ESCAPE '\\' OR id IN (SELECT email_id FROM address WHERE address "
      "LIKE '%'||:search_text||'%' ESCAPE '\\' AND (type = 0 OR type = 1)))";

QString searchIn(const char *folder)
{
    return QLatin1String(folder) + QLatin1String(kSearchCondition);
}

QVariantMap searchBindings(int profileId, const QString &searchText)
{
    // A null text is the empty text: it matches everything, as "" does,
    // rather than binding NULL, which would match nothing.
    const QString text = searchText.isNull() ? QStringLiteral("") : searchText;
    return { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":search_text"), text } };
}

QVariantMap searchBindings(int profileId, const QString &searchText, bool standard, int typeOrFolderId)
{
    QVariantMap bindings = searchBindings(profileId, searchText);
    bindings.insert(standard ? QStringLiteral(":type") : QStringLiteral(":custom_folder_id"), typeOrFolderId);
    return bindings;
}

// The ids of the folder's messages that pass the search condition,
// ascending; kept while nothing in the database changes. Null (logged) when
// the statement failed.
std::shared_ptr<const StoreReadCache::Matches> searchMatches(QSqlDatabase &db, StoreReadCache &cache,
    const char *folder, const QVariantMap &bindings, bool *ok, const char *signature)
{
    const QString condition = searchIn(folder);
    cache.validate(SqlCipherDriver::contentMark(db));
    if (auto kept = cache.matches(condition, bindings)) {
        Utils::setOk(ok, true);
        return kept;
    }
    // The folder's index gives the sending date without reading more of the rows.
    SqlCipherCursor rows(db);
    auto matches = std::make_shared<StoreReadCache::Matches>();
    if (rows.prepare(QStringLiteral("SELECT id, sending_date FROM email WHERE ") + condition)) {
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
            rows.bindValue(it.key(), it.value());
        while (rows.next())
            matches->dates.append({ int(rows.integer(0)), matches->values.read(rows, 1) });
    }
    const bool result = !rows.lastError().isValid();
    Utils::setOk(ok, result);
    if (!result) {
        logger.error() << QLatin1String(signature) << ";" << rows.lastError() << ";" << rows.lastQuery();
        return nullptr;
    }
    for (const KeyedRow &row : qAsConst(matches->dates))
        matches->ids.append(row.id);
    std::sort(matches->ids.begin(), matches->ids.end());
    matches->values.squeeze();
    cache.keep(condition, bindings, matches);
    return matches;
}

} // namespace

// A search's list and its count share one pass over the folder's messages:
// the ids that pass the search condition are read once (while nothing in the
// database changes), the count is their number, and a page lists the
// folder's messages among those ids.
QList<Email> DbManager::searchPage(const char *folder, const QVariantMap &bindings, int column, Qt::SortOrder order,
    int page, bool *ok, const char *signature)
{
    QMutexLocker locker(storeLock());
    // A sort column outside the range fails before anything is read.
    QString unused;
    if (!pagedStatement(searchIn(folder), column, order, false, false, signature, &unused)) {
        Utils::setOk(ok, false);
        return QList<Email>();
    }
    bool found = false;
    const auto matches = searchMatches(m_db, readCache(), folder, bindings, &found, signature);
    if (!found) {
        Utils::setOk(ok, false);
        return QList<Email>();
    }
    // By date, the page's 50 ids are picked from the matches in memory.
    if (column == kDateColumn)
        return listedByIds(
            pageOf(matches->dates, matches->values, order, false, page * kPageSize - kPageSize, kPageSize), column,
            order, false, false, ok, signature);
    // The unary "+" keeps the id list from choosing the plan: the folder's
    // index is walked as for the folder list, and only the rows of the ids
    // are read.
    QVariantMap folderBindings = bindings;
    folderBindings.remove(QStringLiteral(":search_text"));
    return pagedListWhere(
        QLatin1String(folder) + QStringLiteral(" AND +id IN (%1)").arg(FileUtils::joinIds(matches->ids)),
        folderBindings, column, order, page, false, false, ok, signature);
}

int DbManager::searchCount(const char *folder, const QVariantMap &bindings, bool *ok, const char *signature)
{
    QMutexLocker locker(storeLock());
    const auto matches = searchMatches(m_db, readCache(), folder, bindings, ok, signature);
    return matches ? matches->ids.size() : 0;
}

QList<Email> DbManager::searchEmails(int profileId, int typeOrFolderId, const QString &searchText, int column,
    Qt::SortOrder order, int page, bool *ok, bool standard)
{
    return searchPage(standard ? kStandardFolder : kUserFolder,
        searchBindings(profileId, searchText, standard, typeOrFolderId), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchEmailsCount(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard)
{
    return searchCount(standard ? kStandardFolder : kUserFolder,
        searchBindings(profileId, searchText, standard, typeOrFolderId), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchDeletedEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kTrash, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchDeletedEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kTrash, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchSpamEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kSpamList, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchSpamEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kSpamList, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchFavoriteEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kFavorite, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchFavoriteEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kFavorite, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchImportantEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kImportant, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchImportantEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kImportant, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}
