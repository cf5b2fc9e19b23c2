#pragma once

// Results of a connection's costly reads, kept while nothing in the database
// changed, so that a list and the count that follows it (or the next page)
// share one pass over the messages. Every kept result belongs to the
// content mark it was read under; another mark drops them all.

#include "ConversationGrouping_p.h"
#include "SortValue_p.h"
#include "SqlCipherDriver.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <memory>
#include <vector>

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
};
