#pragma once

#include "ConnectionSettings.h"
#include "ProtocolManager.h"
#include "SessionSetup.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>

class DbManager;
class MimeMessage;
class MimeParser;
class Pop3ProtocolManager;

// Copies every message of another POP3 mailbox into one local account: a
// chain of POP3 sessions, each downloading the uids the account does not
// have yet; every downloaded message is parsed (decrypted without keys, so a
// plain message passes and an encrypted one is kept as it came) and stored as
// unread inbox mail, and announced to the Manager with a ProgressEvent. The
// POP3 host is recorded as an import server once the session is connected.
// Lives on the import thread; startProcessing() runs on the thread's start.
//
// A message's rows (message, recipients, attachments, uid) go into the store
// in one transaction, so a stop or kill between two messages leaves each
// either stored with its uid or not at all: a rerun fetches the missing ones
// only. The downloaded file and its decrypted copy are removed once the
// message is stored (or given up). A new session follows only one that
// stored at least one new message; an import whose last session stored
// nothing while some uids could not be stored ends with a failure naming how
// many, instead of fetching them over and over.
//
// The uids are the other mailbox's: unless it is the account's own incoming
// server, a record keeps its uid apart from the account's server's ids, with
// where it came from (DownloadRecords::addImported), so that neither the
// retention rule nor the account's download runs take it for a message of
// the account's server under the same uid. An import skips only what the
// account holds from the same mailbox (another mailbox's uids may be the
// same texts), and says how many it skipped, under the import's details.
class MessagesImporterWorker : public QObject
{
    Q_OBJECT

public:
    MessagesImporterWorker();
    ~MessagesImporterWorker() override;

    // Called on every POP3 session after the worker configured it and before
    // it starts (tests add CA certificates or shorter time-outs).
    void setSessionSetup(const SessionSetup &setup) { m_sessionSetup = setup; }
    // Test seam: the most text of a message that is shown (MimeParser::MaxParsedSize).
    void setTextLimit(qint64 bytes) { m_textLimit = bytes; }

    // Any thread: no further message is stored, the session is aborted on the
    // worker's thread and nothing more is reported.
    void stop();

    void saveMessage(const MimeMessage &message);

public slots:
    void startProcessing();
    void setConnectionSettings(const ConnectionSettings &settings);
    void processNewMessage(const QString &uid, const QString &filePath);
    void mimeParserFinished();
    void onConnectedToServer();
    void tryToRestart();
    void onError(ProtocolManager::ProtocolError error);
    void processAuthError(int profileId);

signals:
    void error(const QString &text);
    void progressChanged(int done, int total);
    void importFinished(bool success);

private:
    bool connectToDb();
    // Whether the mailbox is the account's own incoming server (host, port
    // and user): its uids are the ones the account's download runs see.
    bool isAccountsOwnServer();
    // Where the messages come from, as their records keep it.
    QString source() const;
    // Releases the session; its later signals no longer reach the worker.
    void releaseSession(Pop3ProtocolManager *session);
    void abortSession();
    void giveUp(const QString &uid);
    bool stopped() const { return m_stop.load(); }

    DbManager *m_db = nullptr;
    ConnectionSettings m_settings;
    bool m_error = false;
    Pop3ProtocolManager *m_session = nullptr;
    SessionSetup m_sessionSetup;
    std::atomic<bool> m_stop { false };
    qint64 m_textLimit;
    bool m_ownServer = false;
    // The download that the message just stored keeps as its whole form.
    QString m_keptRawFile;

    int m_storedInSession = 0;
    int m_sessions = 0;
    // Messages of the mailbox that the account held before the import.
    int m_skipped = 0;
    // Uids downloaded in this session but not stored.
    QSet<QString> m_unstored;
};
