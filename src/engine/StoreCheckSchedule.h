#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// When a start checks the whole store file: after an end that was not clean
// (the program did not reach the end of its manager, or the file changed
// since), after damage was found, when no check has found it sound yet, and
// otherwise once a day. A check owed stays owed until it reaches a verdict:
// a start that owed one and ended without a verdict (a clean quit included)
// leaves it owed to the next start, whatever its reason was. Kept in a small
// file beside the store ("check.ini"), never in the store itself, which is
// not written before it is known sound.
//
// While a start owes a check, nothing reaches the store file (its commits
// wait in the write-ahead log), and the log may stay beside the file for a
// later start: the record names the file it was written for (its inode,
// size and time of change), so that a log left beside another file (a
// backup put in the damaged file's place) is not replayed onto it. The
// record may be marked from any thread, one mark at a time.
class StoreCheckSchedule
{
public:
    // For the store file at that path; the record lies in the same folder.
    explicit StoreCheckSchedule(const QString &storeFile);

    static constexpr qint64 kCheckIntervalSecs = 24 * 3600;

    // Whether this start checks the file; logs why it does.
    bool due(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // Why this start checks the file; empty when it does not. Logs nothing.
    QString reasonToCheck(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // The program runs (an end before markCleanEnd is not clean); with
    // checkOwed, this start owes a check (due() said so) until markSound or
    // markDamaged, and the file as it is now is the one its log is for.
    void markRunning(bool checkOwed);
    // The check found the file sound / damage was found in it.
    void markSound(const QDateTime &now = QDateTime::currentDateTimeUtc());
    void markDamaged();
    // The program ends with every connection closed: the file as it is now.
    // A check still owed stays owed; checkStillOwed says this start's owed
    // check reached no verdict, which keeps it owed also where the start's
    // own mark of it could not be written.
    void markCleanEnd(bool checkStillOwed = false);

    QString recordPath() const;

    // Before the first connection of a start: a write-ahead log beside the
    // store file that the record says was written for another file is
    // moved aside (never deleted: it may hold the last commits of that
    // file), with its index, to "<log>.of-replaced-file-<date>". The path
    // it was kept as; empty when nothing was moved.
    QString setAsideForeignLog() const;

    // A record that could not be written is told once per process: to the
    // listener, on the writing thread, with the record's path at the first
    // failure (at once, when that came before the listener was set).
    static void setWriteFailedListener(std::function<void(const QString &recordPath)> listener);
    // Test seam: forgets the failure and the listener.
    static void resetWriteFailures();

private:
    QString m_storeFile;
};
