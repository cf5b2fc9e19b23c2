#pragma once

#include <QObject>

#include <functional>

// One POP3 session per account at a time, across every thread of the
// process. A server may lock the maildrop for the whole of a session and
// refuse a second login meanwhile, so the sessions of an account (the
// download, the deletion from the server, the clearing of sent copies) take
// turns: each waits, before it connects, until the sessions of the account
// that came before it have ended. Turns are handed out in the order asked.
namespace Pop3AccountLock {

// True when the session holds the account now. Otherwise it waits in line,
// and `turn` runs on the session's own thread (queued, with the session as
// context) once the account is handed to it.
bool acquire(int profileId, QObject *session, const std::function<void()> &turn);
// Gives the account up, or leaves the line; the next session in line gets
// its turn. Nothing happens for a session that neither holds nor waits.
void release(int profileId, QObject *session);
// The sessions waiting for the account, and whether one holds it.
int waitingCount(int profileId);
bool isHeld(int profileId);
// A session of the account ended its connection without the server's
// answer to QUIT: the server may hold the maildrop's lock a while longer.
void noteCut(int profileId);
// Milliseconds since the account's last such end; -1 when there was none.
qint64 msSinceCut(int profileId);
// Test seam: forgets every such end.
void forgetCuts();

} // namespace Pop3AccountLock
