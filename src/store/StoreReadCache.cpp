/*
 * Keeps results of costly reads in short lists, newest first, and drops the oldest when a list is
 * full. On a connection's cache, validate comes before the lookups: it sets the mark that the
 * grouping and match lists belong to, and without a valid mark these neither answer nor accept
 * anything. Workspaces outlive a change of mark. The process-wide list behind SharedWorkspaces is
 * found by file identity and account, under one mutex.
 */
#include "StoreReadCache_p.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace {

// The views of one account that a main window shows at once (a folder, its
// unread counts, the Trash or Spam) share a few groupings; one search at a
// time is shown.
constexpr int kGroupings = 4;
constexpr int kMatches = 2;
// The accounts whose groupings the accounts tree keeps up to date after
// each change (their unread counts).
constexpr int kWorkspaces = 4;

} // namespace

void StoreReadCache::validate(const Mark &mark)
{
    if (mark == m_mark)
        return;
    // Only the results tied to the mark go. The workspaces stay for the next grouping, and the
    // counted matches stay because takeCounted compares their own mark.
    m_groupings.clear();
    m_matches.clear();
    m_mark = mark;
}

std::shared_ptr<const ConversationGrouping> StoreReadCache::grouping(int scan, int profileId, int type) const
{
    if (!m_mark.isValid())
        return nullptr;
    for (const GroupingEntry &entry : m_groupings) {
        if (entry.scan == scan && entry.profileId == profileId && entry.type == type)
            return entry.grouping;
    }
    return nullptr;
}

// Finds or makes the account's workspace and moves it to the front. The list owns the workspace,
// so the reference should not be kept across later calls, which may push that account out.
ConversationGrouping::Workspace &StoreReadCache::workspace(int profileId)
{
    auto found = std::find_if(m_workspaces.begin(), m_workspaces.end(),
        [profileId](const WorkspaceEntry &entry) { return entry.profileId == profileId; });
    if (found == m_workspaces.end()) {
        if (m_workspaces.size() >= size_t(kWorkspaces))
            m_workspaces.pop_back();
        m_workspaces.insert(m_workspaces.begin(), { profileId, ConversationGrouping::newWorkspace() });
    } else if (found != m_workspaces.begin()) {
        // Moves the found entry to the front and keeps the order of the others: with accounts 7,
        // 3, 9, 2, asking for 9 gives 9, 7, 3, 2.
        std::rotate(m_workspaces.begin(), found, found + 1);
    }
    return *m_workspaces.front().workspace;
}

void StoreReadCache::keep(
    int scan, int profileId, int type, const std::shared_ptr<const ConversationGrouping> &grouping)
{
    if (!m_mark.isValid())
        return;
    // No older entry with the same keys is looked for; the lookup runs from the front and so meets
    // the newest first.
    m_groupings.prepend({ scan, profileId, type, grouping });
    if (m_groupings.size() > kGroupings)
        m_groupings.resize(kGroupings);
}

std::shared_ptr<const StoreReadCache::Matches> StoreReadCache::matches(
    const QString &folder, const QVariantMap &bindings) const
{
    if (!m_mark.isValid())
        return nullptr;
    for (const MatchesEntry &entry : m_matches) {
        if (entry.folder == folder && entry.bindings == bindings)
            return entry.matches;
    }
    return nullptr;
}

void StoreReadCache::keep(
    const QString &folder, const QVariantMap &bindings, const std::shared_ptr<const Matches> &matches)
{
    if (!m_mark.isValid())
        return;
    m_matches.prepend({ folder, bindings, matches });
    if (m_matches.size() > kMatches)
        m_matches.resize(kMatches);
}

void StoreReadCache::keepCounted(
    const QString &folder, const QVariantMap &bindings, const std::shared_ptr<const Matches> &matches)
{
    // Inside a transaction the matches may hold rows that are rolled back.
    if (!m_mark.isValid()) {
        m_counted = MatchesEntry();
        return;
    }
    // The mark is stored beside the matches, since m_mark may have moved on by the time they are
    // taken.
    m_counted = { folder, bindings, matches };
    m_countedMark = m_mark;
}

std::shared_ptr<const StoreReadCache::Matches> StoreReadCache::takeCounted(
    const QString &folder, const QVariantMap &bindings, bool *current)
{
    // Emptied before the comparison, so a request for another search also uses the matches up. On
    // a null return `current` is left untouched.
    MatchesEntry counted = std::exchange(m_counted, MatchesEntry());
    if (!counted.matches || !m_mark.isValid() || counted.folder != folder || counted.bindings != bindings)
        return nullptr;
    *current = m_countedMark == m_mark;
    return counted.matches;
}

namespace {

// What tells one store file from another that later took its name (a new
// store, a re-keyed copy renamed over it): its device, inode and, where the
// file system keeps it, its birth time. False when the file cannot be asked.
bool fileIdentity(const QString &file, QByteArray *identity)
{
    struct statx info = {};
    if (::statx(AT_FDCWD, QFile::encodeName(file).constData(), 0, STATX_INO | STATX_BTIME, &info) != 0
        || !(info.stx_mask & STATX_INO))
        return false;
    *identity = QByteArray::number(info.stx_dev_major) + ':' + QByteArray::number(info.stx_dev_minor) + ':'
        + QByteArray::number(qulonglong(info.stx_ino));
    // Without a birth time the identity ends at the inode, as in "8:1:42" for device 8:1 and inode
    // 42.
    if (info.stx_mask & STATX_BTIME)
        *identity += ':' + QByteArray::number(qlonglong(info.stx_btime.tv_sec)) + '.'
            + QByteArray::number(info.stx_btime.tv_nsec);
    return true;
}

} // namespace

// The name serves forget, the identity serves the lookups.
struct SharedWorkspaces::Kept
{
    QString file;
    QByteArray identity;
    int profileId;
    std::shared_ptr<Entry> entry;
};

std::vector<SharedWorkspaces::Kept> &SharedWorkspaces::kept()
{
    static std::vector<Kept> kept; // most recently used first
    return kept;
}

QMutex &SharedWorkspaces::lock()
{
    static QMutex lock;
    return lock;
}

// The lock covers the list only; whoever uses the returned entry's workspace takes the entry's own
// mutex. A file replaced under the same name has another identity and gets a new entry.
std::shared_ptr<SharedWorkspaces::Entry> SharedWorkspaces::of(const QString &file, int profileId)
{
    QByteArray identity;
    if (!fileIdentity(file, &identity))
        return nullptr;
    QMutexLocker locker(&lock());
    std::vector<Kept> &entries = kept();
    auto found = std::find_if(entries.begin(), entries.end(),
        [&](const Kept &entry) { return entry.profileId == profileId && entry.identity == identity; });
    if (found == entries.end()) {
        // An entry dropped here lives on for those who still hold its pointer, but the next call
        // for its account makes a fresh one.
        if (entries.size() >= size_t(kWorkspaces))
            entries.pop_back();
        auto entry = std::make_shared<Entry>();
        entry->workspace = ConversationGrouping::newWorkspace();
        entries.insert(entries.begin(), { file, identity, profileId, entry });
    } else if (found != entries.begin()) {
        std::rotate(entries.begin(), found, found + 1);
    }
    return entries.front().entry;
}

// Leaves the order of last use as it is, so listing the accounts does not affect which one is
// dropped next.
std::vector<std::pair<int, std::shared_ptr<SharedWorkspaces::Entry>>> SharedWorkspaces::allOf(const QString &file)
{
    std::vector<std::pair<int, std::shared_ptr<Entry>>> found;
    QByteArray identity;
    if (!fileIdentity(file, &identity))
        return found;
    QMutexLocker locker(&lock());
    for (const Kept &entry : kept()) {
        if (entry.identity == identity)
            found.emplace_back(entry.profileId, entry.entry);
    }
    return found;
}

void SharedWorkspaces::forget(const QString &file)
{
    QMutexLocker locker(&lock());
    std::vector<Kept> &entries = kept();
    // Compared by name, not identity: the file now under that name may already be another one, or
    // be gone.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Kept &entry) { return entry.file == file; }),
        entries.end());
}
