#pragma once

#include "EventBase.h"
#include "SessionSetup.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

class DbManager;
class Pop3ProtocolManager;
class QTimer;
class SubscriptionManager;

// Finally deletes the messages the user removed completely, every 300000 ms
// and on MessageDeletedEvent. An external account's go at once; of an account
// of the service, a sent message with a uuid (its copy on the HomeBridge)
// goes only once the HomeBridge confirmed dropping that copy in a DELETE
// OUTBOX run, every other one at once. The attachment files of completely
// removed messages go at once in every case, but only files below the file
// store. While an account's DELETE OUTBOX run is going, requests for it wait
// in a queue and are served once when the run ends. Lives on its own thread:
// create it there, call start(), delete it there.
class MailCleanerWorker : public QObject
{
    Q_OBJECT
public:
    static const int kDefaultIntervalMs = 300000;

    MailCleanerWorker();
    ~MailCleanerWorker() override;

    bool removeDeletedEmailsFiles(int profileId);
    // The raw files of completely removed messages ("decryption failed"
    // placeholders, messages too large to be shown): deleted, and their
    // download rows no longer name them, so no retry takes them up.
    void removeRawFilesOfRemoved(int profileId);

    void setInterval(int ms);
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
    DbManager *m_db;
    QTimer *m_timer;
    QMap<int, Pop3ProtocolManager *> m_runs;
    QSet<int> m_queue;
    QList<SubscriptionManager *> m_subscriptions;
    SessionSetup m_sessionSetup;
};
