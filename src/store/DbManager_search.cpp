// Message search: a folder's messages whose sender, subject, plain-text body
// or a To/Cc address contains the search text.

#include "DbManager.h"
#include "DbManager_folders_p.h"

#include <QMutexLocker>

using namespace StoreFolders;

namespace {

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

} // namespace

QList<Email> DbManager::searchEmails(int profileId, int typeOrFolderId, const QString &searchText, int column,
    Qt::SortOrder order, int page, bool *ok, bool standard)
{
    QMutexLocker locker(storeLock());
    return pagedListWhere(searchIn(standard ? kStandardFolder : kUserFolder),
        searchBindings(profileId, searchText, standard, typeOrFolderId), column, order, page, false, false, ok,
        Q_FUNC_INFO);
}

int DbManager::searchEmailsCount(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard)
{
    QMutexLocker locker(storeLock());
    return countWhere(searchIn(standard ? kStandardFolder : kUserFolder),
        searchBindings(profileId, searchText, standard, typeOrFolderId), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchDeletedEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    QMutexLocker locker(storeLock());
    return pagedListWhere(
        searchIn(kTrash), searchBindings(profileId, searchText), column, order, page, false, false, ok, Q_FUNC_INFO);
}

int DbManager::searchDeletedEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    QMutexLocker locker(storeLock());
    return countWhere(searchIn(kTrash), searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchSpamEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    QMutexLocker locker(storeLock());
    return pagedListWhere(
        searchIn(kSpamList), searchBindings(profileId, searchText), column, order, page, false, false, ok, Q_FUNC_INFO);
}

int DbManager::searchSpamEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    QMutexLocker locker(storeLock());
    return countWhere(searchIn(kSpamList), searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchFavoriteEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    QMutexLocker locker(storeLock());
    return pagedListWhere(
        searchIn(kFavorite), searchBindings(profileId, searchText), column, order, page, false, false, ok, Q_FUNC_INFO);
}

int DbManager::searchFavoriteEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    QMutexLocker locker(storeLock());
    return countWhere(searchIn(kFavorite), searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchImportantEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    QMutexLocker locker(storeLock());
    return pagedListWhere(searchIn(kImportant), searchBindings(profileId, searchText), column, order, page, false,
        false, ok, Q_FUNC_INFO);
}

int DbManager::searchImportantEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    QMutexLocker locker(storeLock());
    return countWhere(searchIn(kImportant), searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}
