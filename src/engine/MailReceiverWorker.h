#pragma once

#include "DownloadRecords.h"
#include "EventBase.h"
#include "FileUtils.h"
#include "IncomingMail.h"
#include "KeyStore.h"
#include "MessageRows.h"
#include "MimeMessage.h"
#include "Profile.h"
#include "ProtocolManager.h"
#include "SessionSetup.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class DbManager;
class Pop3ProtocolManager;
class QTimer;
class QThread;
class QThreadPool;
class SubscriptionManager;

// Fetches the new mail of every active account in the background, on a timer
// and when asked through the event bus: a POP3 download run per account skips
// the server ids already recorded; each downloaded file is decrypted (with the
// account's private keys for accounts of type 4 and 5), parsed and stored as
// an inbox message with its recipients, attachments and download record, or,
// when it cannot be decrypted, as a placeholder that the decryptor worker
// retries later. A message too large to be parsed (MimeParser::MaxParsedSize
// of text besides its attachments) is filed by its header with a text that
// says so; its download record names its stored file, which is kept. A
// message the run will not take (larger than the most a download takes, or
// its data far past its announced size) is recorded as refused
// (DownloadRecords says which later runs ask for it again) and the user is
// told which message and why; when the disk runs short of free space the run
// asks for nothing more and says so, and a message cut off then waits until
// the free space has grown past what it had taken. A record whose uid came
// from an account-data archive is checked against the header of the
// server's copy before the run downloads anything (DownloadRecords,
// imported records).
// Lives on its own thread: create it there, call start(), delete it there.
//
// A message's rows go into the store in one transaction together with its
// download record, so a message is either stored and recorded or neither (and
// then fetched again by a later run). Messages that arrive close together
// share a transaction, since each commit costs disk syncs: they are stored
// once kStoreBatchSize have gathered, kStoreDelayMs after the first of them,
// at a stop request and at the end of the run. The transactions run on a
// store thread of the worker's own, with its own store connection, one batch
// after the other in the order they were queued, while the worker downloads
// and parses the next messages; at most kMaxQueuedBatches wait for it (the
// worker waits for room beyond that). The store thread also files each
// message (blocked sender, folder rule) right before its transaction, so the
// worker's thread never waits for the write turn per message. Each
// message-stored report follows the commit, and a run ends (its last report)
// once every batch queued before its end is committed. Before a transaction,
// every file its rows point at (attachment files, a placeholder's raw message
// file) is synced to disk, all of them in one go on a pool thread from the
// moment the batch is queued, so that a power cut cannot leave a row without
// its file; a message whose files still cannot be synced when tried alone
// (only files that could not be opened are tried again, never a sync that
// reported an error) is not stored, but recorded as refused (the next runs
// try it again, a few times) and the user is told.
class MailReceiverWorker : public QObject
{
    Q_OBJECT
public:
    static const int kStoreBatchSize = 256;
    static const int kStoreDelayMs = 1000;
    static const int kMaxQueuedBatches = 4;
    static const int kMaxQueuedParses = 2;

    MailReceiverWorker();
    ~MailReceiverWorker() override;

    void updateMailboxesByTimer();
    bool updateMailbox(int profileId);
    KeyStore keyStoreFor(int profileId, const QString &userName, const QString &password, bool *ok);
    void saveMessage(const MimeMessage &message);
    void saveDecryptedFailedMessage(const MimeMessage &message);
    int customFolderIdForSender(int profileId, const QString &sender);
    void collectAddresses(const QStringList &addresses);

    void setSessionSetup(const SessionSetup &setup) { m_sessionSetup = setup; }
    // Runs inside each store transaction after its last insert, on the store
    // thread, with the store thread's connection (a test pauses there to stop
    // the process in the middle of the store step).
    using StoreStepHook = std::function<void(DbManager *)>;
    void setStoreStepHook(const StoreStepHook &hook) { m_storeStepHook = hook; }
    // Syncs the files to disk and says which could not be, and why, on the
    // store thread; by default FileUtils::syncToDisk.
    using FileSync = IncomingMail::FileSync;
    void setFileSync(const FileSync &sync) { m_fileSync = sync; }
    // Stores every batchSize messages and delayMs after the first waiting one
    // (kStoreBatchSize and kStoreDelayMs by default).
    void setStoreBatch(int batchSize, int delayMs);
    bool isRunning(int profileId) const { return m_runs.contains(profileId); }

public slots:
    void start();
    void stop();
    void onTimerEvent();
    void onMessageReceived(EventPtr event);
    void onSettingsChanged(EventPtr event);
    void onStopMessageReceived(EventPtr event);

    void cleanupInProgress();
    // The run failed: told as an error of the account's run (value 0), with
    // why, before its end; a run the user stopped is not told.
    void processRunError(ProtocolManager::ProtocolError error);
    void processNewMessage(const QString &uuid, const QString &filePath);
    void processAuthError(int profileId);
    // A message the run would not take: recorded as refused (with its sender
    // and subject where its header arrived), to be told at the check's end.
    void processRefusedMessage(
        const QString &uuid, int refusal, qint64 size, qint64 announced, const QByteArray &header);
    // What the server's copies showed of the records waiting for its check
    // (DownloadRecords::settleServerCheck); it comes before the downloads of
    // the run, the ones of another message among them.
    void processServerCopies(const QStringList &same, const QStringList &other, const QStringList &failed);

private:
    struct PendingMessage
    {
        MessageRows rows;
        QStringList correspondents;
        QStringList files; // the files the rows point at
        // A received message (not a placeholder): its sender's block and
        // folder rule are looked up when it is stored.
        bool filed = false;
    };

    int inboxInterval();
    // A batch to store, or the end of a run (its profile id), in order.
    struct StoreJob
    {
        QList<PendingMessage> batch;
        int endsRun = 0;
        // The sync of the batch's files, started when the batch is queued.
        QFuture<FileUtils::SyncResult> synced;
        bool syncing = false;
        StoreStepHook storeStepHook;
    };

    // A downloaded message's split and parse, on the parse thread.
    struct ParseJob
    {
        int profileId = 0;
        QString uuid;
        QString filePath;
        QString accountAddress;
        QList<QByteArray> privateKeys; // PEM
    };
    static MimeMessage parseMessage(const ParseJob &job);
    // Files the messages parsed so far, in the order they came (worker's thread).
    void takeParsed();
    // Waits until every message of the account handed to the parse thread
    // is parsed, then files them.
    void waitForParses(int profileId);

    void queueForStore(const PendingMessage &message);
    // Queues the messages waiting for the store, in batches of at most the
    // batch size.
    void storePending();
    // Hands a job to the store thread (started on the first one); a batch
    // waits while kMaxQueuedBatches are queued, then its files start to be
    // synced on a pool thread, beside the transactions before it.
    void queueJob(StoreJob job);
    // The store thread's loop: works through the jobs in order until asked
    // to quit with none left.
    void runStoreThread();
    // Stores a batch in one transaction through the store thread's
    // connection, without the messages whose files are not on disk.
    void storeBatch(DbManager *db, StoreJob &job);
    // Ends, on the worker's thread, the runs whose queued batches are all
    // committed.
    void finishRuns();
    void postProgress(int profileId, int value, int state);
    // An error text for the user, on the account's incoming progress.
    static void postError(int profileId, const QString &text);
    // Records a refused message (DownloadRecords::refuse); the window tells
    // the check's refusals in one notice at its end (a full disk is told by
    // the run itself, once).
    static void refuseMessage(DbManager *db, int profileId, const QString &uuid, DownloadRecords::Refusal reason,
        qint64 size, const QString &description);

    QTimer *m_timer;
    QMap<int, Pop3ProtocolManager *> m_runs;
    // The account of each run, read when the run starts (not per message).
    QMap<int, Profile> m_runProfiles;
    QList<int> m_stopped;
    QSet<int> m_toldNoDiskSpace; // accounts whose run said so already
    DbManager *m_db;
    QList<SubscriptionManager *> m_subscriptions;

    QList<PendingMessage> m_pending;
    QTimer *m_storeTimer;

    // Shared with the store thread, under m_storeMutex.
    std::mutex m_storeMutex;
    std::condition_variable m_storeWake; // a job came, or quit
    std::condition_variable m_storeRoom; // a batch was taken
    std::deque<StoreJob> m_storeJobs;
    QList<int> m_endedRuns;
    bool m_storeQuit = false;
    QThread *m_storeThread = nullptr;
    QThreadPool *m_syncPool;

    // The split and parse run on a thread of their own, one message after
    // the other, while the next message downloads; the parsed messages come
    // back in order through m_parsed.
    QThreadPool *m_parsePool;
    std::mutex m_parseMutex;
    std::condition_variable m_parseDone; // a parse ended
    QHash<int, int> m_parsesQueued; // per account, not yet parsed
    std::deque<MimeMessage> m_parsed;

    int m_storeBatchSize = kStoreBatchSize;
    SessionSetup m_sessionSetup;
    StoreStepHook m_storeStepHook;
    FileSync m_fileSync;
};
