#pragma once

#include <QMutex>
#include <QVector>

class DbManager;

// The conversation headers a start before saved in the store (see
// DbManager::saveConversationHeaders).
namespace ConversationHeaders {

// Reads them, for every account that has them, into the workspaces the
// connections of the store share, with the states of the account's rows
// that a grouping reads after a change, on a connection of its own: a start
// runs it on a thread while the window is made, so that the first grouping
// of an account finds them read (it would read them itself otherwise).
// A start's run of it can be stopped (a quit: `stop`).
class ReadingStop;
void readSaved(ReadingStop *stop = nullptr);

// What stops a run of readSaved at a quit: the readings of its store
// connections end within milliseconds (their statements fail, and the
// groupings that wait for the run do not wait long), and a connection it
// opens after the stop reads nothing.
class ReadingStop
{
public:
    void stop();
    // A connection of the run, from its opening to its end.
    void watch(DbManager *store);
    void unwatch(DbManager *store);

private:
    QMutex m_mutex;
    bool m_stopped = false;
    QVector<DbManager *> m_stores;
};

// From the start until the window's first page, a grouping for that page
// (FirstPageReading) takes the states readSaved read even when commits came
// after that read (a download run that began with the start stores its
// batches meanwhile): the page shows the store as that read saw it, without
// reading every row again first. The Manager begins it before readSaved and
// ends it at the first page; the end tells whether a grouping took states
// that commits had overtaken, so that the page is asked for again.
void beginStartPage();
bool endStartPage();

// The groupings of the calling thread are for the window's first page while
// one made with `firstPage` lives (the folder counts of the tree and the
// other work of the start read the store as it is).
class FirstPageReading
{
public:
    explicit FirstPageReading(bool firstPage);
    ~FirstPageReading();
    FirstPageReading(const FirstPageReading &) = delete;
    FirstPageReading &operator=(const FirstPageReading &) = delete;

private:
    bool m_before;
};

} // namespace ConversationHeaders
