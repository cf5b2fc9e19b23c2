#pragma once

#include "EventBase.h"
#include "ServerDeletion.h"
#include "SessionSetup.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

class DbManager;
class Profile;
class Pop3ProtocolManager;
class QTimer;
class SubscriptionManager;

// Finally deletes the messages the user removed completely, every 300000 ms
// and on MessageDeletedEvent. An external account's go at once; of an account
// of the service, a sent message with a uuid (its copy on the HomeBridge)
// goes only once the HomeBridge confirmed dropping that copy in a DELETE
// OUTBOX run, asked for by the rule of every deletion there (ServerDeletion:
// one whose record is no copy of the HomeBridge's, an imported one, goes at
// once; while the store is in doubt it stays), every other one at once. The attachment files of completely
// removed messages go at once in every case, but only files below the file
// store. The messages are taken kDefaultBatchSize at a time, found through
// the store's index of removed messages: each batch's files, then its rows
// in one transaction of their own, so that no statement holds the store for
// long (the window waits for it) and a stop keeps what the batches before it
// removed. While an account's DELETE OUTBOX run is going, requests for it
// wait in a queue and are served once when the run ends. Lives on its own
// thread: create it there, call start(), delete it there.
class MailCleanerWorker : public QObject
{
    Q_OBJECT
public:
    static const int kDefaultIntervalMs = 300000;
    // Each removed row costs the store its indexes' and records' pages: on a
    // large account a batch of 100 held the store for up to 0.6 s.
    static const int kDefaultBatchSize = 25;

    MailCleanerWorker();
    ~MailCleanerWorker() override;

    bool removeDeletedEmailsFiles(int profileId);
    // Those of the removed messages with an id in (afterId, lastId].
    bool removeDeletedEmailsFiles(int profileId, int afterId, int lastId);
    // The raw files of completely removed messages ("decryption failed"
    // placeholders, messages too large to be shown): deleted, and their
    // download rows no longer name them, so no retry takes them up.
    void removeRawFilesOfRemoved(int profileId);

    void setInterval(int ms);
    // Messages removed per batch (kDefaultBatchSize by default).
    void setBatchSize(int messages) { m_batchSize = qMax(1, messages); }
    void setSessionSetup(const SessionSetup &setup) { m_sessionSetup = setup; }
    bool isRunning(int profileId) const { return m_runs.contains(profileId); }

public slots:
    void start();
    void stop();
    void onTimerEvent();
    void onMessageDeleted(EventPtr event);
    void cleanProfiles(int profileId);
    void cleanProfilesFromQueue();
    void cleanupInProgress();
    void cleanupMessages(const QStringList &uuids);

private:
    // Removes the account's completely removed messages batch by batch;
    // returns the uuids of the sent copies that wait for the HomeBridge.
    QStringList removeInBatches(const Profile &profile);
    // Whether the HomeBridge's copy under that uid may be dropped; damage
    // is told (ServerDeletion::damageFound).
    ServerDeletion::Verdict sentCopyVerdict(int profileId, const QString &uid);

    DbManager *m_db;
    QTimer *m_timer;
    QMap<int, Pop3ProtocolManager *> m_runs;
    QSet<int> m_queue;
    QList<SubscriptionManager *> m_subscriptions;
    SessionSetup m_sessionSetup;
    int m_batchSize = kDefaultBatchSize;
};
