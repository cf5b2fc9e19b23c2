#pragma once

#include "EventBase.h"
#include "OtherSettings.h"
#include "Profile.h"
#include "ServerDeletion.h"
#include "SessionSetup.h"

#include <QDeadlineTimer>
#include <QHash>

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

class DbManager;
class Pop3ProtocolManager;
class QTimer;
class SubscriptionManager;

// Deletes downloaded messages from an account's POP3 server by the account's
// clean-up settings: those downloaded more than delete_after_days days ago
// (delete_after) or, when asked with message ids, those the user deleted from
// the Trash (delete_trashed); the one place those settings decide whether a
// request deletes anything. Acts only on DeleteFromServerEvent; each account
// has at most one deletion run (its candidates' check, then its session), and
// a request for an account whose run is going is dropped. The candidates are
// what ServerDeletion lets go: a run deletes nothing once a copy does not read
// back, and nothing is deleted once damage was found (its check reads them
// back a slice at a time, between the thread's other work). The server ids a
// run confirms, and those its server does not list any more, are marked
// deleted_from_server (also when their message was removed here since), so
// they are not selected again. A run takes its turn with the account's other
// POP3 sessions (the download run's on another thread): it waits until they
// have ended. A retention request for an account whose retention is on
// waits while the start's check of the whole file has still to give its
// verdict (StoreDamage::verdictPending), for a bounded time: past it the
// request deletes nothing (a later request tries again). Lives on its own
// thread: create it there, call start(), delete it there.
class DeleteFromServerWorker : public QObject
{
    Q_OBJECT
public:
    DeleteFromServerWorker();
    ~DeleteFromServerWorker() override;

    void setSessionSetup(const SessionSetup &setup) { m_sessionSetup = setup; }
    // How often a waiting retention request looks at the verdict again, and
    // how long it waits for it at most.
    void setVerdictPollMs(int ms) { m_verdictPollMs = ms; }
    void setVerdictWaitMs(int ms) { m_verdictWaitMs = ms; }
    bool isRunning(int profileId) const { return m_runs.contains(profileId) || m_checks.contains(profileId); }

public slots:
    void start();
    void stop();
    void onDeleteFromServerRequested(EventPtr event);
    void deleteFromServer(int profileId, const QList<int> &emailIds);
    void deleteFromServer(int profileId);
    void processDeletedUids(const QStringList &uids);
    void cleanupInProgress();

private:
    // An account whose clean-up settings ask for the request.
    struct Asking
    {
        Profile profile;
        OtherSettings cleanup;
    };
    // The request's accounts (0: every account) whose settings ask for it:
    // delete_after for a retention request, delete_trashed for one with
    // message ids.
    QList<Asking> accountsAsking(int profileId, bool retention);
    // Runs the retention requests that waited for the store's verdict, or
    // drops those that waited for it too long.
    void runWaitingRetention();
    // The next slice of the account's candidates; the run's session once
    // all are decided.
    void checkCandidates(int profileId);
    void startRun(const Profile &profile, const QStringList &uids);

    struct Check
    {
        QSharedPointer<ServerDeletion> deletion;
        Profile profile;
    };

    DbManager *m_db;
    QHash<int, QDeadlineTimer> m_waitingRetention; // profile ids (0: every account), the end of their wait
    QTimer *m_verdictPoll = nullptr;
    int m_verdictPollMs = 500;
    int m_verdictWaitMs = 10 * 60 * 1000;
    QMap<int, Pop3ProtocolManager *> m_runs;
    QHash<int, Check> m_checks; // accounts whose candidates are being read back
    QList<SubscriptionManager *> m_subscriptions;
    SessionSetup m_sessionSetup;
};
