#pragma once

#include "ImportedCopy.h"
#include "ProtocolManager.h"
#include "QxtPop3.h"
#include "ServerUidSet.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

class QxtPop3;
class QxtPop3Reply;
class QxtPop3RetrReply;
class QxtPop3TopReply;

// One POP3 run for one account. Modes: 0 check the login, 1 download the
// messages not known yet, 2 DELETE OUTBOX the given server copies of sent
// messages, 3 delete the given unique ids from the mailbox.
class Pop3ProtocolManager : public ProtocolManager
{
    Q_OBJECT
public:
    // Reply time-outs in milliseconds.
    struct Timeouts
    {
        int login = 200000;
        int uidl = 100000;
        int retr = 300000;
        int dele = 100000;
        int top = 100000;
        int deleteOutbox = 100000;
        int quit = 3000;
        // Whole answer of a command, a message's data excepted (QxtPop3::DefaultAnswerDeadline).
        int answerDeadline = 600000;
        // The wait before a session logs in after a connection of its
        // account ended without the server's answer to QUIT (one the run
        // cut, or the account's session before it): the server may still
        // hold the mailbox's lock for the old one.
        int relogin = 2000;
    };

    // What a download takes (QxtPop3's bounds of a retrieval).
    struct DownloadLimits
    {
        qint64 maxMessageSize = QxtPop3::DefaultMaxMessageSize;
        qint64 minFreeSpace = QxtPop3::DefaultMinFreeSpace;
        QxtPop3::FreeSpaceProbe freeSpace; // none: the file system's figure
    };

    // Checked records reported at a time (serverCopiesChecked).
    static const int kReportedChecks = 500;

    explicit Pop3ProtocolManager(int profileId, QObject *parent = nullptr);
    ~Pop3ProtocolManager() override;

    // Kept as a set: a large mailbox is looked up once per listed message.
    void setKnownUids(ServerUidSet uids) { m_knownUids = std::move(uids); }
    // Mode 1: asked with each listing of the server for the listed uids not
    // to download (added to the known ones) and, at the first listing, for
    // the records to check (setServerChecks); false when they cannot be
    // read, which ends the run. An account's records are read as far as
    // its listing needs them, and the checks after the uids, so a record
    // added meanwhile is checked, not downloaded.
    using ListingLookup
        = std::function<bool(const QStringList &listed, ServerUidSet *known, QHash<QString, ImportedCopy> *checks)>;
    void setListingLookup(const ListingLookup &lookup) { m_listingLookup = lookup; }
    void setUidsToDelete(const QStringList &uids) { m_uidsToDelete = uids; }
    // Modes 2 and 3: asked before every DELE and DELETE OUTBOX; once it
    // says no, the run ends without another one and without QUIT, so the
    // server deletes nothing of this session (RFC 1939). None: always yes.
    void setDeletionGuard(const std::function<bool()> &mayDelete) { m_mayDelete = mayDelete; }
    // Records whose uid came from an account-data archive and wait for this
    // server to show what it holds under that uid: uid -> what the message
    // showed where it came from. Mode 1 asks for the header (TOP n 0, with
    // LIST n first where the record knows the size of the message's raw
    // form) of each one the listing holds, before any download, and reports
    // what it found (serverCopiesChecked): the same message, or not (another
    // one, none under that uid, a header that cannot tell, TOP refused:
    // downloaded as new in this run unless known apart from the record,
    // setKnownUids). A check that fails (the connection cut, no answer) ends
    // that record's turn: the run goes on over a new connection, with the
    // other records and the new mail; after kFailedChecksPerRun of them the
    // records left wait for a later run.
    void setServerChecks(const QHash<QString, ImportedCopy> &copies) { m_serverChecks = copies; }
    static const int kFailedChecksPerRun = 2;
    // Whether the header of the server's copy (and its listed size) shows
    // the message the record had: the same Message-ID, sender address and
    // date, which must be there, subject and, where the record knows it, size.
    static bool isSameCopy(const ImportedCopy &record, const QxtPop3TopReply &header);
    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }
    void setDownloadLimits(const DownloadLimits &limits) { m_limits = limits; }
    const DownloadLimits &downloadLimits() const { return m_limits; }
    // The free bytes beyond the margin where this account's messages are
    // written (by the limits' probe); negative when unknown.
    qint64 roomForDownloads() const;
    // Key pair for the message files; by default the application's (PasswordHolder).
    void setFileKey(const QByteArray &password, const QByteArray &salt);
    // Takes part in the rule of one POP3 session per account at a time
    // (Pop3AccountLock): start() waits, without connecting, until the
    // account's sessions that came before it have ended. Off by default; a
    // session of profile 0 (no account) never waits.
    void setOneSessionPerAccount(bool on) { m_oneSessionPerAccount = on; }
    bool isWaitingForAccount() const { return m_lockState == LockState::Waiting; }

    void disconnectFromServer();
    bool hasNewMessages() const { return m_total > 0; }
    // Mode 1: how many messages of the run's first listing were known
    // (setKnownUids) and not asked for.
    int knownListed() const { return m_knownListed; }
    // Where the message with this unique id is written for this account.
    static QString messageFilePath(const QString &uid, int profileId);

public slots:
    void start() override;

signals:
    void messageReceived(const QString &uid, const QString &filePath);
    // Mode 1: a message the download would not take, with why
    // (QxtPop3RetrReply::Refusal), its size as far as known
    // (QxtPop3RetrReply::refusedSize), the size its server announced and,
    // when it was cut off during its data, its header block as far as it
    // arrived. A cut ends the connection:
    // the run goes on with the other messages over a new one (logged in and
    // listed again). No disk space: no further message is asked for in this
    // run.
    void messageRefused(const QString &uid, int refusal, qint64 size, qint64 announced, const QByteArray &header);
    // Mode 1, before the downloads: the checked records (setServerChecks)
    // whose uid holds the same message here, those whose uid does not
    // (another message or none: downloaded in this run where listed), and
    // those whose check failed; every kReportedChecks answers and at the
    // end of the checks.
    void serverCopiesChecked(const QStringList &same, const QStringList &other, const QStringList &failed);
    // The deletions below are reported only once the server has answered QUIT
    // positively: until then it deletes nothing (RFC 1939), and a session that
    // ends otherwise leaves the messages on the server.
    // Mode 2: the sent copies whose DELETE OUTBOX the server confirmed.
    void removeUids(const QStringList &uids);
    // Mode 3: the ids deleted, and the ids to delete that the server's
    // listing did not hold (already gone).
    void uidsDeletedFromServer(const QStringList &uids);
    void uidsNotOnServer(const QStringList &uids);
    void networkProgress(int percent);
    void networkFinished();
    void progressChanged(int current, int total);

protected slots:
    void onConnectionError(const QByteArray &message) override;

private slots:
    void onDisconnected();
    void onConnected();
    void onAuthenticated();
    void onTimedOut();
    void onCommandUidlFinished(int code);
    void onCommandQuitFinished(int code);
    void onCommandDeleteOutboxFinished(int code);

private:
    enum class LockState { None, Waiting, Held };
    // The connect step of start(), once the account is this session's.
    void connectNow();
    void releaseAccount();

    // Many of these are queued at once: the reply comes with the call, not from
    // sender(), whose look-up grows with the number of connected replies.
    void onCommandRetrFinished(QxtPop3RetrReply *reply, int code);
    void onCommandDeleteFromServerFinished(QxtPop3Reply *reply, int code);
    void onCommandTopFinished(QxtPop3TopReply *reply, int number, const QString &uid, int code);
    // A command that timed out (error 6) or ended any other way but the ones
    // its handler takes care of (error 5).
    void failCommand(const char *command, int code, QxtPop3Reply *reply);
    bool checkConnected();
    void retrieve(int number, const QString &uid);
    // Queues the next retrievals of the listing, a few at a time.
    void retrieveMore();
    // Asks for the next headers of the records to check, a few at a time;
    // once all are answered, reports them and starts the downloads.
    void checkMore();
    void checksDone();
    // The check of that record failed with the connection: its turn ends,
    // and the run goes on over a new one.
    void checkFailed(const QString &uid);
    void reportChecks();
    void sendDeleteOutbox();
    void sendNextDele();
    // Whether the next deletion may be sent; otherwise the session is ended.
    bool deletionAllowed();
    void sendQuit();
    void finishRun();
    // A retrieval cut the connection with messages still to come: the run
    // goes on over a new connection, whose listing names what is left.
    void continueInNewConnection();
    // The connect step of a run that goes on, after the relogin wait.
    void reconnect();

    QxtPop3 *m_client = nullptr;
    ServerUidSet m_knownUids;
    ListingLookup m_listingLookup;
    QSet<QString> m_uidsInRetrieval;
    QStringList m_uidsToDelete;
    QStringList m_processedUids; // mode 2
    QStringList m_deletedUids; // mode 3: DELE confirmed, committed at QUIT
    QStringList m_unlistedUids; // mode 3: not in the listing
    QMap<int, QString> m_deleteQueue; // lowest message number first
    std::function<bool()> m_mayDelete;
    int m_total = 0;
    int m_retrieved = 0;
    QList<QxtPop3Reply *> m_pendingRetr;
    // New messages of the listing whose RETR is not queued yet: a listing of
    // many new messages does not become as many command objects at once.
    QList<QPair<int, QString>> m_toRetrieve;
    // Mode 1: the records to check against the server's copies, those of the
    // listing not asked for yet, the headers on their way, and the outcome.
    QHash<QString, ImportedCopy> m_serverChecks;
    QList<QPair<int, QString>> m_toCheck;
    QList<QxtPop3Reply *> m_pendingTop;
    QStringList m_sameCopies;
    QStringList m_otherCopies;
    QStringList m_failedCopies;
    QList<QPair<int, QString>> m_otherListed;
    int m_failedChecks = 0; // in this run
    bool m_topRefusalLogged = false;
    int m_knownListed = 0;
    bool m_connected = false;
    bool m_quitSent = false;
    bool m_quitAnswered = false;
    // The run goes on over a later connection: its listing counts on from
    // what the earlier ones retrieved.
    bool m_continued = false;

    Timeouts m_timeouts;
    DownloadLimits m_limits;
    bool m_fileKeySet = false;
    QByteArray m_filePassword;
    QByteArray m_fileSalt;

    bool m_oneSessionPerAccount = false;
    LockState m_lockState = LockState::None;
    quint64 m_lockTicket = 0; // tells a turn handed to an earlier wait from the current one
    QTimer m_reconnectTimer; // the relogin wait of a run that goes on
};
