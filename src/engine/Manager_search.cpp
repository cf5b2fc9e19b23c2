// The store facade's operations that decide something: the search switch,
// the grouped deletion, the unread counts and the recipient-key row.
#include "Manager.h"

#include "DbManager.h"
#include "PublicKey.h"

#include <QAtomicInt>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QThreadStorage>

#include <memory>

namespace {

// Bumped by every manager that goes away: a thread's store of an earlier
// manager may belong to a store file that is gone or re-keyed.
QAtomicInt s_storeGeneration;

// The pool threads' stores by thread, for stopCallerReading.
QMutex s_storesOfThreadsLock;
// The map does not own its stores; each belongs to the ThreadStore of its thread. An entry is
// taken out under the lock before its store is destroyed, so a pointer found here stays valid for
// as long as the lock is held.
QHash<const QThread *, DbManager *> s_storesOfThreads;

// One thread's slot: the store it opened and the generation that store was opened under. It is
// filled and emptied on its own thread, because replace() uses the current thread as the map key.
struct ThreadStore
{
    std::unique_ptr<DbManager> store;
    // The counter starts at 0, so -1 marks a slot that has not been filled yet.
    int generation = -1;

    // Qt deletes a thread's local data when that thread ends, which unregisters and closes the
    // store there.
    ~ThreadStore() { replace(nullptr); }
    // Out of stopCallerReading's reach before the old store closes.
    void replace(DbManager *next)
    {
        {
            // The lock covers the map alone and is released before the old store is destroyed, so
            // closing a connection does not hold up other threads. A stopCallerReading() already
            // under way finishes first, as it holds the same lock.
            QMutexLocker locker(&s_storesOfThreadsLock);
            if (next)
                s_storesOfThreads.insert(QThread::currentThread(), next);
            else
                s_storesOfThreads.remove(QThread::currentThread());
        }
        store.reset(next);
    }
};

// QThreadStorage owns the pointers set in it and deletes each one at the end of its thread.
QThreadStorage<ThreadStore *> s_threadStores;

} // namespace

void Manager::retireThreadStores()
{
    // Closes nothing itself, since a connection has to be closed on its own thread. Each thread
    // finds the changed number at its next callerStore() and swaps its store then; a thread that
    // makes no further call keeps the old one until it ends.
    s_storeGeneration.fetchAndAddOrdered(1);
}

// Gives the manager's thread m_store and any other thread a store of its own, opened at first use.
// The pointer stays owned by the slot or the manager, and a later call may replace the store after
// a generation change, so callers ask again instead of keeping it.
DbManager *Manager::callerStore()
{
    // A Qt SQL connection may only be used on the thread that made it.
    if (QThread::currentThread() == thread())
        return m_store;
    if (!s_threadStores.hasLocalData())
        s_threadStores.setLocalData(new ThreadStore);
    ThreadStore *local = s_threadStores.localData();
    // Read once, before the new store opens. If the counter goes from 4 to 5 while the store is
    // opening, the slot is stamped 4 and the next call replaces the store; reading it afterwards
    // would pass off a store of the old generation as current.
    const int generation = s_storeGeneration.loadAcquire();
    if (!local->store || local->generation != generation) {
        // The old store closes before the new one is constructed. With the second call alone, its
        // argument would be built first and both would be open for a moment.
        local->replace(nullptr);
        local->replace(new DbManager);
        local->generation = generation;
    }
    return local->store.get();
}

// Meant for another thread than the one given: the store is looked up by its thread and told to
// stop from here. The lock is held through stopReading(), so the owner cannot destroy the store
// meanwhile. A thread without an entry is left alone, and m_store is not in the map.
void Manager::stopCallerReading(const QThread *thread)
{
    QMutexLocker locker(&s_storesOfThreadsLock);
    if (DbManager *store = s_storesOfThreads.value(thread))
        store->stopReading();
}

void Manager::openCallerStore()
{
    // Called for its side effect: a pool thread gets its store now and not at its first read. On
    // the manager's own thread this opens nothing.
    callerStore();
}

bool Manager::callerStoreOpen() const
{
    if (QThread::currentThread() == thread())
        return m_store != nullptr;
    // Looks without opening anything. A store of an older generation counts as not open, because
    // the next callerStore() would replace it.
    const ThreadStore *local = s_threadStores.hasLocalData() ? s_threadStores.localData() : nullptr;
    return local && local->store && local->generation == s_storeGeneration.loadAcquire();
}

// ---- Batched page reads (pool threads use a store of their own)

QHash<int, QList<Address>> Manager::addressesOfEmails(const QList<int> &emailIds, bool *ok)
{
    return callerStore()->addressesOfEmails(emailIds, ok);
}

QSet<int> Manager::emailIdsWithAttachments(const QList<int> &emailIds, Attachment::AttachmentType type, bool *ok)
{
    return callerStore()->emailIdsWithAttachments(emailIds, type, ok);
}

QHash<int, QString> Manager::messageIdsOfEmails(const QList<int> &emailIds, bool *ok)
{
    return callerStore()->messageIdsOfEmails(emailIds, ok);
}

QHash<int, Email> Manager::memberHeadersOfEmails(const QList<int> &emailIds, bool *ok)
{
    return callerStore()->memberHeadersOfEmails(emailIds, ok);
}

// ---- Decisions of their own

bool Manager::setEmailsDeletedStateOfFolderStandartGrouped(int profileId, int type, bool isDeleted)
{
    // The grouped change runs only after the plain one has returned true, so true means that both
    // succeeded.
    return callerStore()->setEmailsDeletedStateOfFolderStandart(profileId, type, isDeleted)
        && callerStore()->setEmailsDeletedStateOfFolderStandartGrouped(profileId, type, isDeleted);
}

int Manager::unreadEmailsCount(int profileId, int typeOrFolderId, bool *ok, bool isDeleted, bool isSpam, bool standard)
{
    // The folder case is decided first, so isDeleted and isSpam have no effect on it: with
    // standard false and id 7, folder 7 is counted whatever the flags say.
    if (!standard)
        return callerStore()->unreadEmailsCount(profileId, typeOrFolderId, ok);
    // Deleted wins over spam when both are set, and typeOrFolderId is ignored in either case.
    if (isDeleted)
        return callerStore()->unreadDeletedEmailsCount(profileId, ok);
    if (isSpam)
        return callerStore()->unreadSpamEmailsCount(profileId, ok);
    // The cast selects the overload for a mail type; a plain int would go to the folder overload
    // used above.
    return callerStore()->unreadEmailsCount(profileId, static_cast<EmailType>(typeOrFolderId), ok);
}

int Manager::unreadEmailsCountGrouped(int profileId, int typeOrFolderId, bool *ok, bool standard)
{
    if (standard)
        return callerStore()->unreadEmailsCountGrouped(profileId, static_cast<EmailType>(typeOrFolderId), ok);
    return callerStore()->unreadEmailsCountGrouped(profileId, typeOrFolderId, ok);
}

bool Manager::addPublicKey(const QByteArray &key, int emailId)
{
    // Lives for this call only, and the caller gets just the bool, so nothing the store may write
    // into the object reaches it.
    PublicKey publicKey;
    publicKey.setEmailId(emailId);
    publicKey.setKeyPem(key);
    return callerStore()->addPublicKey(&publicKey);
}

// ---- Search switch: a search text selects the (ungrouped) search

QList<Contact> Manager::contactsList(int addressBookId, const QString &text, int column, Qt::SortOrder order, bool *ok)
{
    // A null text counts as empty and gives the plain list, while a single space is not empty and
    // starts a search.
    if (!text.isEmpty())
        return callerStore()->searchContactsList(addressBookId, text, column, order, ok);
    return callerStore()->contactsList(addressBookId, column, order, ok);
}

QList<Email> Manager::emailsList(int profileId, int typeOrFolderId, const QString &searchText, int column,
    Qt::SortOrder order, int page, bool *ok, bool standard)
{
    if (!searchText.isEmpty())
        return callerStore()->searchEmails(profileId, typeOrFolderId, searchText, column, order, page, ok, standard);
    return callerStore()->emailsList(profileId, typeOrFolderId, column, order, page, ok, standard);
}

QList<Email> Manager::emailsListGrouped(int profileId, int typeOrFolderId, const QString &searchText, int column,
    Qt::SortOrder order, int page, bool *ok, bool standard)
{
    // The same search call as in emailsList(), so grouping has no effect while there is a search
    // text.
    if (!searchText.isEmpty())
        return callerStore()->searchEmails(profileId, typeOrFolderId, searchText, column, order, page, ok, standard);
    return callerStore()->emailsListGrouped(profileId, typeOrFolderId, column, order, page, ok, standard);
}

int Manager::emailsCount(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard)
{
    if (!searchText.isEmpty())
        return callerStore()->searchEmailsCount(profileId, typeOrFolderId, searchText, ok, standard);
    return callerStore()->emailsCount(profileId, typeOrFolderId, ok, standard);
}

int Manager::emailsCountGrouped(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard)
{
    // Switches on the same test as emailsListGrouped(), so the count and the list agree on search
    // or grouping. Change one without the other and the page count no longer fits the rows.
    if (!searchText.isEmpty())
        return callerStore()->searchEmailsCount(profileId, typeOrFolderId, searchText, ok, standard);
    return callerStore()->emailsCountGrouped(profileId, typeOrFolderId, ok, standard);
}

QList<Email> Manager::deletedEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchDeletedEmails(profileId, searchText, column, order, page, ok);
    return callerStore()->deletedEmailsList(profileId, column, order, page, ok);
}

QList<Email> Manager::deletedEmailsListGrouped(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchDeletedEmails(profileId, searchText, column, order, page, ok);
    return callerStore()->deletedEmailsListGrouped(profileId, column, order, page, ok);
}

int Manager::deletedEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchDeletedEmailsCount(profileId, searchText, ok);
    return callerStore()->deletedEmailsCount(profileId, ok);
}

int Manager::deletedEmailsCountGrouped(int profileId, const QString &searchText, bool *ok)
{
    // Counts ungrouped matches, as deletedEmailsListGrouped() lists them for the same text.
    if (!searchText.isEmpty())
        return callerStore()->searchDeletedEmailsCount(profileId, searchText, ok);
    return callerStore()->deletedEmailsCountGrouped(profileId, ok);
}

QList<Email> Manager::favoriteEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchFavoriteEmails(profileId, searchText, column, order, page, ok);
    return callerStore()->favoriteEmailsList(profileId, column, order, page, ok);
}

int Manager::favoriteEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchFavoriteEmailsCount(profileId, searchText, ok);
    return callerStore()->favoriteEmailsCount(profileId, ok);
}

QList<Email> Manager::importantEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchImportantEmails(profileId, searchText, column, order, page, ok);
    return callerStore()->importantEmailsList(profileId, column, order, page, ok);
}

int Manager::importantEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchImportantEmailsCount(profileId, searchText, ok);
    return callerStore()->importantEmailsCount(profileId, ok);
}

QList<Email> Manager::spamEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchSpamEmails(profileId, searchText, column, order, page, ok);
    return callerStore()->spamEmailsList(profileId, column, order, page, ok);
}

QList<Email> Manager::spamEmailsListGrouped(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchSpamEmails(profileId, searchText, column, order, page, ok);
    return callerStore()->spamEmailsListGrouped(profileId, column, order, page, ok);
}

int Manager::spamEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return callerStore()->searchSpamEmailsCount(profileId, searchText, ok);
    return callerStore()->spamEmailsCount(profileId, ok);
}

int Manager::spamEmailsCountGrouped(int profileId, const QString &searchText, bool *ok)
{
    // Kept in step with spamEmailsListGrouped(): any text means the ungrouped search count.
    if (!searchText.isEmpty())
        return callerStore()->searchSpamEmailsCount(profileId, searchText, ok);
    return callerStore()->spamEmailsCountGrouped(profileId, ok);
}
