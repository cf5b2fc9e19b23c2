#pragma once

// Results of a connection's costly reads, kept while nothing in the database
// changed, so that a list and the count that follows it (or the next page)
// share one pass over the messages. Every kept result belongs to the
// content mark it was read under; another mark drops them all.

#include "ConversationGrouping_p.h"
#include "SortValue_p.h"
#include "SqlCipherDriver.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <memory>
#include <utility>
#include <vector>

// The workspaces of the connections other than the window's (the pool's),
// one per store file and account for the whole process, each used
// by one grouping at a time. A folder grouped on one connection is then
// refreshed, not read whole again, on another: two lanes never scan an
// account at once, and the process keeps one copy of its kept headers. The
// headers a reading outside a transaction keeps hold for every connection
// of the file: they are committed rows, whose ids are never given again.
class SharedWorkspaces
{
public:
    struct Entry
    {
        QMutex mutex;
        ConversationGrouping::WorkspacePointer workspace;
        // Whether the headers saved in the store were looked for.
        bool savedRead = false;
    };
    // The entry of an account of a store file (kept for a few accounts);
    // null when the file cannot be told from another.
    static std::shared_ptr<Entry> of(const QString &file, int profileId);
    // The entries of the file's accounts, with their account ids.
    static std::vector<std::pair<int, std::shared_ptr<Entry>>> allOf(const QString &file);
    // Drops the entries of a file: a new store was made under its name.
    static void forget(const QString &file);

private:
    struct Kept;
    static std::vector<Kept> &kept();
    static QMutex &lock();
};

class StoreReadCache
{
public:
    using Mark = SqlCipherDriver::ContentMark;

    // A search's matching messages: their ids, ascending, with the stored
    // sending date of each (the search lists' date key).
    struct Matches
    {
        QList<int> ids;
        QVector<KeyedRow> dates;
        SortValues values;
    };

    // Drops everything read under another mark. A mark that is not valid
    // (inside a transaction) drops everything and keeps nothing new.
    void validate(const Mark &mark);

    std::shared_ptr<const ConversationGrouping> grouping(int scan, int profileId, int type) const;
    // The buffers of this connection's groupings of an account, with the
    // headers kept of its rows (kept across changes, for a few accounts).
    ConversationGrouping::Workspace &workspace(int profileId);
    void keep(int scan, int profileId, int type, const std::shared_ptr<const ConversationGrouping> &grouping);

    std::shared_ptr<const Matches> matches(const QString &folder, const QVariantMap &bindings) const;
    void keep(const QString &folder, const QVariantMap &bindings, const std::shared_ptr<const Matches> &matches);
    // The matches of the connection's last search count. The window asks for
    // a search's count and then for its page on the same connection: the
    // page lists from the count's matches even when a commit came in between
    // (on a large account mail arrives and marks are saved during a scan),
    // so the two agree and the folder's bodies are read once. Taken once;
    // `current` tells whether nothing changed since they were read.
    void keepCounted(const QString &folder, const QVariantMap &bindings, const std::shared_ptr<const Matches> &matches);
    std::shared_ptr<const Matches> takeCounted(const QString &folder, const QVariantMap &bindings, bool *current);

private:
    struct GroupingEntry
    {
        int scan;
        int profileId;
        int type;
        std::shared_ptr<const ConversationGrouping> grouping;
    };
    struct MatchesEntry
    {
        QString folder;
        QVariantMap bindings;
        std::shared_ptr<const Matches> matches;
    };

    Mark m_mark;
    struct WorkspaceEntry
    {
        int profileId;
        ConversationGrouping::WorkspacePointer workspace;
    };
    // Most recently used first.
    std::vector<WorkspaceEntry> m_workspaces;
    // Most recently kept first.
    QVector<GroupingEntry> m_groupings;
    QVector<MatchesEntry> m_matches;
    MatchesEntry m_counted;
    Mark m_countedMark;
};
