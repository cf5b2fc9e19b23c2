#pragma once

#include "AccountPassword.h"
#include "Address.h"
#include "AddressBook.h"
#include "AddressGroup.h"
#include "ApplicationSettings.h"
#include "Attachment.h"
#include "ConnectionSettings.h"
#include "Contact.h"
#include "ConversationHeaders.h"
#include "CustomFolder.h"
#include "DbManager.h"
#include "Email.h"
#include "EventBase.h"
#include "HBAccessManager.h"
#include "OtherSettings.h"
#include "Profile.h"
#include "ProtocolManager.h"
#include "Signature.h"
#include "SignatureImage.h"
#include "SpamAddress.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class DbManager;
class Progress;
class QThread;
class StoreWarmUp;
class SubscriptionManager;
struct NorvaneAccount;

// The mail engine's one facade for the windows (GUI thread). It re-keys the
// store after a password change on a thread of its own, then opens the
// main-thread store and starts the three background threads; it turns the
// windows' requests into events for the workers and the workers' results
// into signals, keeps one HomeBridge access manager per service account and
// one Progress per account, and forwards the windows' store calls.
//
// The sections below are implemented in Manager.cpp (lifetime, requests,
// results, progress), Manager_accounts.cpp (HomeBridge connections, account
// operations, stored files), Manager_store.cpp (the store facade) and
// Manager_search.cpp (the facade's operations with a decision of their own).
class Manager : public QObject
{
    Q_OBJECT

public:
    // The HomeBridge connection of an account as the windows show it.
    enum HbState { HbLocalNetwork = 0, HbDirect = 1, HbRelay = 2, HbDisconnected = 3 };
    Q_ENUM(HbState)

    // ---- Lifetime (Manager.cpp)

    // The one manager, made on the first call (from any thread).
    static Manager *instance();
    // Stops the background threads (tasks, POP3, SMTP, each waited for), then
    // closes the store. The next instance() makes a new manager.
    ~Manager() override;
    // What the start found of the store file, for the window to tell the user:
    // the path of the store file; where an empty store file was kept before a
    // new store took its place (empty when none); whether the store file could
    // not be read with the key, or its account list not to its end (it is then
    // left as it is, no worker starts, and started() comes at once).
    static QString storeFilePath();
    QString storeFileKeptAs() const { return m_storeFileKeptAs; }
    bool storeFileUnreadable() const { return m_storeFileUnreadable; }

    // ---- Requests to the background workers (Manager.cpp); none waits

    void sendMessage(int profileId, int emailId);
    void sendQueuedMessages(int profileId);
    void stopSendMessages(int profileId, QList<int> emailIds);
    void receiveMessages(int profileId);
    void stopReceiveMessages(int profileId);
    void decryptMessages(int profileId);
    void stopDecryptMessages(int profileId);
    void notifySettingsChanged();
    void checkConnection(const ConnectionSettings &settings);
    // The window's first message page is shown: the check of the whole store
    // file, which waits for it so as not to slow its reads, may begin. The
    // groupings before it took the store as the start read it
    // (ConversationHeaders::beginStartPage): true when commits had come
    // since, so that the page is asked for again.
    bool firstPageShown();
    // Made on a thread that reads the first page's count or rows, while it
    // reads them.
    using FirstPageReading = ConversationHeaders::FirstPageReading;
    // Whether that check has begun (test seam).
    bool storeCheckBegun() const;
    // Whether it reads the file now (not while it waits to begin again,
    // nor once it has a verdict).
    bool storeCheckRunning() const { return m_storeCheckThread != nullptr; }
    // Whether this start's save of the conversation headers (after the
    // check's verdict, or at the first page when none is due) has ended.
    bool headerSaveEnded() const;
    // A quit: a running check stops at once (no verdict: the next start
    // checks again), and none begins any more. The destructor calls it too.
    void finishStoreCheck();
    // Marks the message completely removed and tells the cleaner; false when
    // the message cannot be read or the update fails.
    bool removeEmail(int emailId);
    // Asks the deletion worker, which reads the account's clean-up settings
    // on its own thread: trashed messages go from the server only when
    // they ask for it. Reads nothing from the store here.
    void deleteFromServer(int profileId, int emailId);
    void deleteFromServer(int profileId, QList<int> emailIds);
    // Asks the deletion worker for the deletions by age, which it runs only
    // when the account's clean-up settings delete after a number of days.
    // Asked while the start's check of the store file has no verdict, it is
    // asked again once the check finds the file sound (the worker holds it
    // back meanwhile, for a bounded time). Reads nothing from the store here.
    void requestRetentionCheck(int profileId);
    void sendGreetingMessage(int profileId);

    // The account's long-lived progress object (made on first use, owned here).
    Progress *progress(int profileId);

    // ---- HomeBridge connections and account operations (Manager_accounts.cpp)

    static HbState hbStateFromConnectionType(int connectionType);

    // An address that already has an access manager gets a new one; the old
    // one is stopped and deleted without a state signal.
    void connectToHomeBridge(const QString &email);
    void updateConnectionSettings(
        int profileId, QString pop3Host, quint16 pop3Port, QString smtpHost, quint16 smtpPort);
    // "" and 0 for an address without access manager.
    QString hbMicroAdminHost(const QString &email);
    quint16 hbMicroAdminPort(const QString &email);

    // True (after telling the user) when an account with this address, as
    // normalised, is already stored.
    static bool profileExists(const QString &email);
    bool addProfile(Profile *profile);
    // Stores a service account with the type Utils::accountType gives its
    // address, asking the user to retry (retryAccountType) while the type is
    // not known. The second form takes a type the caller asked already
    // (2 to 5) and does not ask again.
    void saveNorvaneProfile(NorvaneAccount *account);
    void saveNorvaneProfile(NorvaneAccount *account, int accountType);
    // The type of an account being added is not known (the registry did not
    // answer): the user chooses Retry (true) or Cancel.
    bool retryAccountType();
    void setDefaultSignature(Profile *profile);
    int createGreetingEmail(int profileId, const QString &email);

    // Removes every file and row of the account. Callable from any thread
    // (the account window runs it on the global pool): it uses a store
    // connection of the calling thread, and the access manager is stopped on
    // the manager's thread.
    bool removeProfile(int profileId);
    bool removeAttachmentFiles(int profileId);
    // Removes the stored files of attachment rows that go, except those that
    // another message still names (StoredFileRemoval); on a store connection
    // of the calling thread.
    bool removeUnusedStoredFiles(const QList<Attachment> &attachments);
    bool removeMimeFiles(int profileId);
    bool removeProfileFiles(int profileId);

    // Copies a file into the stored (encrypted) form; a file already in that
    // form is copied unchanged. Neither decrypts.
    void copyFileEncrypted(const QString &sourcePath, const QString &destinationPath, bool *ok);
    // A new path of the file store holding the stored form of the source;
    // the path is returned also when ok is false.
    QString copyFileToStorage(const QString &sourcePath, bool *ok);
    QString storeFile(const QString &sourcePath, bool *ok);
    bool resetMigrationFlags();

    // ---- Store facade (Manager_store.cpp, Manager_search.cpp): one call on the
    //      main-thread store, with the store operation's name, arguments and result.
    //      The calls the main window's pool tasks make (profile, email, editEmail,
    //      attachmentsList, deletedEmailsList, the folder reads) use a connection of
    //      the calling thread when called off the manager's thread.

    QList<Profile> activeProfilesList(bool *ok = nullptr);
    QList<Profile> activeNorvaneProfilesList(bool *ok = nullptr);
    QList<Profile> profilesList(bool *ok = nullptr);
    Profile profile(int id, bool *ok = nullptr);
    Profile profileByEmail(const QString &email, bool *ok = nullptr);
    bool editProfile(const Profile &profile);

    bool addConnectionSettings(ConnectionSettings *settings);
    QList<ConnectionSettings> connectionSettingsList(int profileId, bool *ok = nullptr);
    bool editConnectionSettings(const ConnectionSettings &settings);
    // A new password for the given rows of the account, with its key store
    // re-keyed first when the incoming row changes (AccountPassword::store).
    AccountPassword::Result storeAccountPassword(
        int profileId, const QList<ConnectionSettings> &rows, const QString &password);
    bool addOtherSettings(OtherSettings *settings);
    OtherSettings otherSettings(int profileId, bool *ok = nullptr);
    bool editOtherSettings(const OtherSettings &settings);
    ApplicationSettings applicationSettings(bool *ok = nullptr);
    bool editApplicationSettings(const ApplicationSettings &settings);

    // On the GUI thread: the store calls of work form one transaction, kept
    // only when work returns true (DbManager::runAllOrNothing).
    bool runAllOrNothing(const std::function<bool()> &work);
    bool addEmail(Email *email);
    bool editEmail(const Email &email);
    const Email email(int id, bool *ok = nullptr);
    // Without its conversation members (DbManager::emailRow): what a window
    // shows of one message.
    const Email emailRow(int id, bool *ok = nullptr);
    QByteArray emailKey(int id);
    bool setEmailKey(int id, const QByteArray &key);
    bool setEmailRemoteContentState(int id, bool isRemoteContentBlocked);
    bool editEmails(
        const QList<int> &ids, int profileId, int customFolderId, EmailType type, bool isDeleted, bool isSpam);
    bool editEmailsCustomFolder(int profileId, const QList<int> &ids, int customFolderId);
    bool editEmailsFavoriteState(const QList<int> &ids, int profileId, bool isMarked);
    bool setEmailsFavoriteState(const QList<int> &ids, bool isMarked);
    bool setEmailsReadState(const QList<int> &ids, bool isRead);
    QList<Email> emailsList(int profileId, EmailType type, bool *ok = nullptr);
    QList<Email> emailsListInCustomFolder(int customFolderId, bool *ok = nullptr);
    QList<Email> emailsListWhereSenderAddressLike(int profileId, const QString &text, bool *ok = nullptr);
    QList<Email> deletedEmailsList(int profileId, bool *ok = nullptr);
    QList<Email> spamEmailsList(int profileId, bool *ok = nullptr);
    QList<Email> emailHeadersList(int profileId, int kind, int typeOrFolderId, bool *ok = nullptr);

    bool setEmailsDeletedStateOfFolderStandart(int profileId, int type, bool isDeleted);
    bool setEmailsDeletedStateOfFolderCustom(int profileId, int customFolderId, bool isDeleted);
    bool setEmailsDeletedStateOfFolderSpam(int profileId, bool isDeleted);
    bool setEmailsDeletedStateOfFolderFavorite(int profileId, bool isDeleted);
    bool setEmailsDeletedStateOfFolderImportant(int profileId, bool isDeleted);
    bool setEmailsReadStateOfFolderStandart(int profileId, int type, bool isRead);
    bool setEmailsReadStateOfFolderStandartGrouped(int profileId, int type, bool isRead);
    bool setEmailsReadStateOfFolderCustom(int profileId, int customFolderId, bool isRead);
    bool setEmailsReadStateOfFolderDeleted(int profileId, bool isRead);
    bool setEmailsReadStateOfFolderSpam(int profileId, bool isRead);
    // The plain update, and only when it succeeded the conversation update.
    bool setEmailsDeletedStateOfFolderStandartGrouped(int profileId, int type, bool isDeleted);

    bool addAddress(Address *address);
    QList<Address> addressesList(int emailId, bool *ok = nullptr);
    bool removeAddressByEmailId(int emailId);
    bool addAttachment(Attachment *attachment);
    Attachment attachment(int id, bool *ok = nullptr);
    QList<Attachment> attachmentsList(int emailId, bool *ok = nullptr);
    QList<Attachment> attachmentsList(int emailId, Attachment::AttachmentType type, bool *ok = nullptr);
    QString attachmentFileNameByRelativePath(const QString &relativePath, bool *ok = nullptr);
    // The raw file kept for a message too large to be shown (its download
    // row names it, its decryption did not fail, it lies in the account's
    // folder); empty when there is none.
    QString keptRawFile(int emailId);
    // Writes that message as it was received (an .eml file) to target.
    bool saveRawMessage(int emailId, const QString &target);
    // What the user has not been told yet of the account's refused
    // downloads (they count as told from now on): how many, and one text
    // each (IncomingMail::refusalText) of those whose message was not told
    // of before in this run of the program. A later try of the same message
    // (the next checks, Update Mailbox) is counted, not told again. Asked on
    // the GUI thread.
    struct UntoldRefusals
    {
        int count = 0;
        QStringList texts;
    };
    UntoldRefusals takeUntoldDownloadRefusals(int profileId);
    // The user asks again for the account's refused downloads: the next run
    // fetches all but those larger than the most the program downloads.
    bool retryRefusedDownloads(int profileId);
    bool removeAttachmentById(int id);
    // Batched reads for a page of listed messages; usable from pool threads.
    QHash<int, QList<Address>> addressesOfEmails(const QList<int> &emailIds, bool *ok = nullptr);
    QSet<int> emailIdsWithAttachments(const QList<int> &emailIds, Attachment::AttachmentType type, bool *ok = nullptr);
    QHash<int, QString> messageIdsOfEmails(const QList<int> &emailIds, bool *ok = nullptr);
    QHash<int, Email> memberHeadersOfEmails(const QList<int> &emailIds, bool *ok = nullptr);
    // One recipient-key row {emailId, key}.
    bool addPublicKey(const QByteArray &key, int emailId);

    bool addCustomFolder(CustomFolder *folder);
    CustomFolder customFolder(int id, bool *ok = nullptr);
    CustomFolder customFolderByName(int profileId, const QString &name, bool *ok = nullptr);
    QList<CustomFolder> customFoldersList(int profileId, bool *ok = nullptr);
    bool editCustomFolder(const CustomFolder &folder);
    bool removeCustomFolder(int folderId, bool isDeleted);

    bool addSignature(Signature *signature);
    bool editSignature(const Signature &signature);
    const Signature signature(int id, bool *ok = nullptr);
    QList<Signature> signaturesList(bool *ok = nullptr);
    bool removeSignature(int id);
    bool addSignatureImage(SignatureImage *image);
    bool removeSignatureImageById(int id);
    QList<SignatureImage> signatureImagesList(int signatureId, bool *ok = nullptr);
    bool resetSignatureIdReference(int signatureId);

    bool addAddressBook(AddressBook *book);
    AddressBook addressBook(int id, bool *ok = nullptr);
    QList<AddressBook> addressBookList(bool *ok = nullptr);
    bool editAddressBook(const AddressBook &book);
    bool removeAddressBook(int id);
    bool addAddressGroup(AddressGroup *group);
    AddressGroup addressGroup(const QString &groupName, bool *ok = nullptr);
    AddressGroup addressGroup(int id, bool *ok = nullptr);
    QList<AddressGroup> addressGroupList(bool *ok = nullptr);
    QList<AddressGroup> addressGroupsByBookId(int addressBookId, bool *ok = nullptr);
    bool editAddressGroup(const AddressGroup &group);
    bool removeAddressGroup(int id);
    bool addContact(Contact *contact);
    bool addContacts(const QList<Contact> &contacts);
    Contact contact(int id, bool *ok = nullptr);
    Contact contactByEmailHome(const QString &emailHome, bool *ok = nullptr);
    QList<Contact> contactsList(bool *ok = nullptr);
    QList<Contact> contactsListByIds(const QList<int> &ids, bool *ok = nullptr);
    bool editContact(const Contact &contact);
    bool removeContactsByIds(QList<int> ids);

    bool addSpamAddress(SpamAddress *address);
    bool addSpamAddresses(const QStringList &addresses);
    bool removeSpamAddresses(const QStringList &addresses);
    bool containsSpamAddress(const QString &address);
    QList<SpamAddress> blackList(bool *ok = nullptr);
    bool markSendersAsSpam(const QStringList &addresses);
    bool unmarkSendersAsSpam(const QStringList &addresses);

    // Unread counts of a folder: standard false names a user folder (the
    // deleted and spam flags then count for nothing); otherwise the Trash,
    // Spam or the standard folder of that message type.
    int unreadEmailsCount(int profileId, int typeOrFolderId, bool *ok, bool isDeleted, bool isSpam, bool standard);
    int unreadEmailsCountGrouped(int profileId, int typeOrFolderId, bool *ok, bool standard);

    // Folder pages and counts: with a search text, the search (never grouped);
    // with an empty one, the folder. The text is a LIKE fragment
    // (Utils::escapeLikePattern of what the user typed).
    QList<Contact> contactsList(
        int addressBookId, const QString &text, int column, Qt::SortOrder order, bool *ok = nullptr);
    QList<Email> emailsList(int profileId, int typeOrFolderId, const QString &searchText, int column,
        Qt::SortOrder order, int page, bool *ok, bool standard);
    QList<Email> emailsListGrouped(int profileId, int typeOrFolderId, const QString &searchText, int column,
        Qt::SortOrder order, int page, bool *ok, bool standard);
    int emailsCount(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard);
    int emailsCountGrouped(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard);
    QList<Email> deletedEmailsList(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    QList<Email> deletedEmailsListGrouped(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int deletedEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);
    int deletedEmailsCountGrouped(int profileId, const QString &searchText, bool *ok = nullptr);
    QList<Email> favoriteEmailsList(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int favoriteEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);
    QList<Email> importantEmailsList(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int importantEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);
    QList<Email> spamEmailsList(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    QList<Email> spamEmailsListGrouped(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int spamEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);
    int spamEmailsCountGrouped(int profileId, const QString &searchText, bool *ok = nullptr);

    // The directions (ConnectionSettings::Direction) of the account's rows
    // whose server refused the login since the last clearFailedLogins or
    // since editConnectionSettings stored another user name or password for
    // the row; empty when none was reported with its direction. GUI thread.
    QSet<int> failedLogins(int profileId) const;
    void clearFailedLogins(int profileId, const QSet<int> &directions);

    // Usable before the manager exists (the start-up password step).
    static bool isMigrated();
    static bool isLegacyDatabase();
    static bool isDatabaseAbove21();

    // Opens the calling pool thread's store connection ahead of its first
    // folder or search call (opening one derives the key); whether the
    // calling thread has one open.
    void openCallerStore();
    bool callerStoreOpen() const;
    // Stops what the store connection of `thread` (one it opened through
    // the calls above) reads now and later (DbManager::stopReading): its
    // results are of no more use. Only for threads that only read; any
    // thread may call it.
    static void stopCallerReading(const QThread *thread);
    // Stops the start's read of the saved conversation headers (a quit):
    // its readings end within milliseconds, and so do the groupings'
    // waits for it.
    void stopSavedHeadersRead();

signals:
    // The order of the signals is part of the interface.
    void connectionChecked(ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error);
    void authError(int profileId);
    void hbConnected(QString pop3Host, int pop3Port, QString smtpHost, int smtpPort);
    void hbError(HBAccessManager::ErrorCode code, QString text, QString email);
    void hbStateChanged(int profileId, Manager::HbState state);
    void updateProfile(int profileId, Manager::HbState state);
    void disconnectFromHbam(QString email);
    void renameProfile(Profile profile);
    void messageDecrypted(int emailId, int profileId);
    void decryptFinished(int profileId);
    void migrationStarted();
    void migrationFinished();
    void started();
    // The store is open and ready for other threads' connections (after
    // start() opened it, before the workers have started).
    void storeOpened();
    // Damage was found in the store file (by the start's check of the whole
    // file or by any statement on any thread): nothing more is written to
    // it. Emitted once, on the manager's thread; not for a file that did not
    // open at the start (storeFileUnreadable).
    void storeDamaged(const QString &file);
    // The start's check of the whole store file has begun reading it (again,
    // after an attempt that reached no verdict).
    void storeCheckStarted();
    // The start's check of the whole store file has ended (test seam).
    void storeChecked(bool sound);
    // The start's check of the whole store file reached no verdict in its
    // attempts (a lock, no memory, a connection that did not open): the file
    // stays in doubt for the session and the next start checks it. Once.
    void storeCheckUnfinished();

public slots:
    void onHomeBridgeConnected();
    void onHomeBridgeDisconnected();
    void onHomeBridgeError(HBAccessManager::ErrorCode code, QString text);
    void onDisconnectFromHbam(QString email);

    void processConnectionCheckedResultEvent(EventPtr event);
    void processProgressEvent(EventPtr event);
    void processAuthErrorEvent(EventPtr event);
    void processMessageDecryptedResultEvent(EventPtr event);
    void processProfileUpdatedEvent(EventPtr event);

    void start();

private:
    explicit Manager(QObject *parent = nullptr);
    // Counts the threads whose workers run; the third one completes the start.
    void onWorkersStarted();

    // A store connection valid on the calling thread: the main-thread store
    // on the manager's thread, else a new one kept in `local`.
    DbManager *threadStore(std::unique_ptr<DbManager> *local);
    // A store connection valid on the calling thread for the folder and search
    // calls: the main-thread store on the manager's thread, else one kept per
    // thread (pool threads), renewed when a new manager has started since.
    DbManager *callerStore();
    static void retireThreadStores();
    bool removeAttachmentFiles(DbManager *db, int profileId);
    bool removeMimeFiles(DbManager *db, int profileId);
    // The account's sessions and key-page calls accept exactly the
    // certificate of the access manager's HomeBridge record; unpinning drops it.
    void pinHomeBridge(int profileId, HBAccessManager *access);
    void unpinHomeBridge(const QString &email);

    DbManager *m_store = nullptr;
    QString m_storeFileKeptAs;
    bool m_storeFileUnreadable = false;
    QHash<QString, HBAccessManager *> m_homeBridges;
    // Reads the whole store file when due (StoreCheckSchedule), as one
    // snapshot, on a connection of its own (DbManager::checkFile): begun by
    // beginStoreCheck, again after a retry interval when an attempt reached
    // no verdict (kStoreCheckAttempts at most), never at the quit.
    DbManager::FileVerdict checkStoreFile();
    void beginStoreCheck();
    void storeCheckEnded(DbManager::FileVerdict verdict);
    // After a sound check: the conversation headers the start read are
    // saved for the next start (DbManager::saveConversationHeaders), on a
    // thread of their own; a quit stops the save between its pieces.
    static void saveConversationHeaders(const std::function<bool()> &goesOn);
    void beginHeaderSave();
    QThread *m_storeCheckThread = nullptr;
    QThread *m_headerSaveThread = nullptr;
    // Makes the indexes the start left for after the first page.
    void makeLaterIndexes();
    QThread *m_laterIndexes = nullptr;
    int m_storeCheckRetryMs = 1000;
    // The accounts whose retention was asked while the check had no verdict.
    QSet<int> m_retentionAfterVerdict;
    int m_storeCheckAttempts = 0;
    // The check's store while it reads (under the mutex): a quit stops it.
    QMutex m_storeCheckMutex;
    DbManager *m_storeCheckStore = nullptr;
    QElapsedTimer m_storeCheckTime;
    std::atomic<int> m_storeCheckVerdict { 0 };
    std::atomic<bool> m_headerSaveStop { false };
    // Stops the start's read of the saved conversation headers.
    ConversationHeaders::ReadingStop m_headerReadStop;
    // Asked by the save before each piece: by default, until a quit.
    std::function<bool()> m_headerSaveGoesOn;
    std::unique_ptr<StoreWarmUp> m_storeWarmUp;
    bool m_storeCheckDue = false;
    bool m_storeCheckQuit = false;
    bool m_storeRunning = false;
    bool m_firstPageShown = false;
    QThread *m_backgroundTasksThread = nullptr;
    QThread *m_pop3TasksThread = nullptr;
    QThread *m_smtpTasksThread = nullptr;
    int m_threadsWithWorkers = 0;
    QList<SubscriptionManager *> m_subscriptions;
    QMap<int, Progress *> m_progress;
    QHash<int, QSet<int>> m_failedLogins;
    // The server ids of each account's refused downloads told of in this run.
    QHash<int, QSet<QString>> m_toldRefusals;
    // Accounts whose HomeBridge certificate this manager pinned, by address.
    QHash<QString, int> m_pinnedProfiles;

    friend struct ManagerTestAccess;
};

Q_DECLARE_METATYPE(Manager::HbState)
