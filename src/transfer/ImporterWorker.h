#pragma once

#include "KeptMessageFile.h"
#include "MessageRows.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class DbManager;
class MimeMessage;
class MimeParser;
class QIODevice;
class QThreadPool;
class QxtCsvModel;

// Stores the contents of an extracted account-data archive in one account:
// the checked contacts of the contacts model go into the personal address
// book, the messages of the chosen folders ("Messages/<folder>/<file>") are
// parsed and stored, custom folders being made as needed. Runs on the thread
// it was moved to; the whole run happens inside startProcessing().
//
// Each message is stored with all its rows (message, recipients,
// attachments, uuid) in one store transaction, several messages sharing a
// commit: a killed import leaves only whole messages, and a message whose
// uuid the account already holds is not stored again, so a rerun completes
// the import without duplicates. The files a message's rows point at (its
// attachments, a kept raw file) are on disk before the rows commit, as for
// received mail (IncomingMail::notOnDisk); a message whose files cannot be
// made durable is not stored.
//
// The archive's server ids are outside input: one that is no POP3 unique id
// is refused (a line in the error list; the message is stored without it, a
// kept one under an id of its own), and the record of one that is, names a
// uid that this account's server has not shown to hold the message: it is
// unconfirmed (DownloadRecords) until the next download run checks it.
//
// A message the archive carries as its raw download (KeptMessageFile: one
// too large to be shown, unreadable, or not decryptable) is parsed as any
// other: stored as an ordinary message when the parser takes it within its
// limits, else kept as its raw download again, with a raw file of its own in
// the account's folder. A file whose kept-message line cannot be read is not
// stored, and named in the error.
//
// The message files of a folder are parsed ahead on a small pool of threads
// of the worker's own (each file by a parser of its own) while the worker's
// thread stores the parsed messages, in file order.
class ImporterWorker : public QObject
{
    Q_OBJECT

public:
    explicit ImporterWorker(QObject *parent = nullptr);
    ~ImporterWorker() override;

    void setProfileId(int profileId) { m_profileId = profileId; }
    void setDataDir(const QString &path) { m_dataDir = path; }
    // Not owned; read on the worker's thread while its owner leaves it alone.
    void setContactsModel(QxtCsvModel *model) { m_contactsModel = model; }
    void setImportContacts(bool importContacts) { m_importContacts = importContacts; }
    void setFolders(const QStringList &folders) { m_folders = folders; }
    // Test and benchmark seam: messages stored per transaction (at least 1).
    void setBatchSize(int size) { m_batchSize = size < 1 ? 1 : size; }
    // Test and benchmark seam: threads parsing ahead (at least 1).
    void setParseThreads(int threads) { m_parseThreads = threads < 1 ? 1 : threads; }
    int parseThreads() const { return m_parseThreads; }
    // Test seam: the most text of a message parsed (MimeParser::setSizeLimit).
    void setParseLimit(qint64 bytes) { m_parseLimit = bytes; }

    // Time spent parsing message files (summed over the parse threads), the
    // worker's thread waiting for a parse to end, and storing messages
    // (benchmark).
    qint64 parseNanoseconds() const { return m_parseNs.load(); }
    qint64 parseWaitNanoseconds() const { return m_parseWaitNs; }
    qint64 storeNanoseconds() const { return m_storeNs; }

    // Any thread: the run stores no further message and ends; the messages
    // being parsed are abandoned.
    void stop();

    // Stores one parsed message (queued with the messages of its batch when
    // batching; see flush()).
    void saveMessage(const MimeMessage &message, bool toTrash, bool spam, int customFolderId);

public slots:
    void startProcessing();

signals:
    void error(const QString &text);
    void progressChanged(const QString &text);
    void customFolderCreated(int profileId, int folderId);
    void folderImported(int profileId, int folderId, bool isStandard);
    void importFinished(bool success);

private:
    bool connectToDb();
    QString notStoredText() const;
    bool importContacts();
    int personalAddressBookId(bool *ok);
    bool importMessages();
    int customFolderId(const QString &name);
    bool importFolder(const QString &path, const QString &name, bool toTrash, bool spam, int folderId);
    struct ParseJob;
    std::shared_ptr<ParseJob> startParse(const QString &path, qint64 size);
    void parse(ParseJob *job);
    void waitFor(const ParseJob &job);
    void storeParsed(const ParseJob &job, bool toTrash, bool spam, int folderId);
    void dropParsed(const ParseJob &job);
    // A parsed message's rows, less what the folder and the account decide.
    struct Parsed
    {
        MessageRows rows;
        QString senderAddress;
        bool markedSpam = false;
        // The archive's server id was no POP3 unique id: not kept.
        bool refusedUid = false;
    };
    Parsed parsedRows(const MimeMessage &message) const;
    static void takeKeptFields(const KeptMessageFile::Header &kept, MimeMessage *message);
    bool storeKept(const QString &path, qint64 start, const KeptMessageFile::Header &kept, KeptMessageFile::Kind kind,
        Parsed *parsed);
    static void namesRawFile(MessageRows *rows, const QString &rawPath, bool ownId);
    static bool takesArchiveUid(const QString &uid, bool *refused);
    static void recordsArchiveUid(MessageRows *rows, const MimeMessage &message);
    QString keepRawFile(const QString &path) const;
    void queueRows(const Parsed &parsed, bool toTrash, bool spam, int customFolderId);
    bool isKnownUuid(const QString &uuid);
    bool isSpamSender(const QString &address);
    void readKnownSendersAndUuids();
    void flush();
    static QStringList storedFiles(const MessageRows &rows);
    static void removeStoredFiles(const MessageRows &rows);
    void leaveOutFilesNotOnDisk();
    void removeTempFiles();
    bool stopped() const { return m_stop.load(); }

    int m_profileId = 0;
    QString m_dataDir;
    QxtCsvModel *m_contactsModel = nullptr;
    bool m_importContacts = false;
    QStringList m_folders;
    DbManager *m_db = nullptr;
    std::atomic<bool> m_stop { false };
    // Message files of the run that were not stored: unreadable, unparsable or refused by the store.
    int m_notStored = 0;
    // Of those, the files (relative to the data folder) that begin with a
    // kept-message line that cannot be read.
    QStringList m_unreadableKeptLines;
    qint64 m_parseLimit;

    // The parsers at work; stop() reaches them under the mutex, and a parse
    // takes its parser out under the mutex before the parser goes away.
    QMutex m_parserMutex;
    QSet<MimeParser *> m_parsers;
    // Guards the state of the parse jobs; woken when one ends.
    QMutex m_jobsMutex;
    QWaitCondition m_jobDone;

    QList<MessageRows> m_batch;
    QSet<QString> m_batchUuids;
    QSet<QString> m_knownUuids;
    bool m_knownUuidsRead = false;
    QSet<QString> m_spamAddresses;
    bool m_spamAddressesRead = false;
    int m_batchSize;
    qint64 m_batchBytes = 0;
    int m_parseThreads;
    std::atomic<qint64> m_parseNs { 0 };
    qint64 m_parseWaitNs = 0;
    qint64 m_storeNs = 0;
    QString m_filesDir;
    // The account's own address: the recipient of a placeholder.
    QString m_accountAddress;
    // Last: it goes first, waiting for any parse still running.
    std::unique_ptr<QThreadPool> m_pool;
};
