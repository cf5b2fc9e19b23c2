#pragma once

#include "Address.h"
#include "ApplicationSettings.h"
#include "Attachment.h"
#include "ConnectionSettings.h"
#include "CustomFolder.h"
#include "Email.h"
#include "OtherSettings.h"
#include "Profile.h"
#include "PublicKey.h"
#include "StoreConnection.h"
#include "Uuid.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

class AddressBook;
class AddressGroup;
class Contact;
class ConversationGrouping;
class DbEntity;
class ImportServer;
struct MessageRows;
class QFile;
class QSqlQuery;
class QTextStream;
class Signature;
class SignatureImage;
class SpamAddress;
class StoreReadCache;
enum class ConversationScan : int;
struct ConversationView;

// The access object of the local store. Every thread that touches the store
// builds its own instance, which owns its own named connection to "db.dat"
// (StoreConnection says how each is opened, syncs and waits); all instances
// share the write turn, the logger "DbManager" and the statement conventions
// below. A reading takes no lock: it sees the store as it was when it began.
//
// Adding a table operation (one statement; a write in its turn):
//
//     bool DbManager::addImportServer(const QString &host)
//     {
//         WriteTurn turn(m_db);
//         QSqlQuery query(m_db);
//         if (!prepareQuery(query, kInsertImportServer, Q_FUNC_INFO)) // a file-level constant
//             return false;
//         query.bindValue(QStringLiteral(":host"), host);
//         return execQuery(query, Q_FUNC_INFO);        // logs the ERROR line
//     }
//
// Inserts of one record use execInsert (writes the new id back, 0 on failure);
// reference ids that mean none are bound with idOrNull and read with idOrZero;
// dates read back go through asUtc. Operations are implemented in one
// DbManager_<area>.cpp per section of this header.
class DbManager : public QObject
{
    Q_OBJECT
    // The download records use this connection and its statement conventions.
    friend class DownloadRecords;

public:
    static constexpr int kDbVersion = 27;

    explicit DbManager(QObject *parent = nullptr);
    ~DbManager() override;

    // ---- Connection, creation and upgrade (DbManager.cpp, DbManager_schema.cpp)

    // With the key the file has now (StoreConnection::Key::Current).
    bool openDb(QSqlDatabase *db, const QString &fileName);
    static bool openDbWithPreviousPassword(QSqlDatabase *db, const QString &fileName, bool failureIsError = true);
    // Creates a new database or upgrades an existing one to kDbVersion. False,
    // and the file left untouched, when the file cannot be read with the
    // key (damaged, cut, or written with another password) or its account
    // list does not read to its end (a damaged page).
    // Which indexes init() makes: all, or only those the start's reads use
    // (the program's start makes the others once its first page is shown).
    enum class StartIndexes { All, StartOnly };
    bool init(StartIndexes indexes = StartIndexes::All);
    // Reads every page of the file as one snapshot, walks each of its b-trees
    // and compares every row with its index entries (PRAGMA integrity_check,
    // read only), whatever is committed meanwhile. Damaged: the file is,
    // reported to StoreDamage (which the driver also does for any statement
    // that fails on damage), and nothing more is written to it. NoVerdict:
    // the check could not read the file to its end for a reason that says
    // nothing of it (the connection did not open, a lock, no memory, a
    // statement that gave no row and no error); it is to be run again.
    enum class FileVerdict { Sound, Damaged, NoVerdict };
    FileVerdict checkFile();
    // For tests: called by checkFile inside its read transaction, once the
    // snapshot it checks is taken, before the check reads on. Null: none.
    static void setCheckHook(const std::function<void(const QSqlDatabase &)> &hook);
    // Asks the reading that this store's connection runs to stop (any
    // thread): checkFile then ends within milliseconds with no verdict.
    void stopReading();
    // Puts every commit made so far on disk (StoreConnection::syncCommits):
    // before a server deletes what the store says it holds. False (logged)
    // when a sync failed.
    bool syncCommits();
    // Makes the commit that begins the WAL anew here when the next commit
    // would (StoreConnection::beginLogAhead), so that the window's does not.
    void beginLogAhead();
    // Saves in the store the conversation headers this process keeps of
    // its accounts (the Message-ID and References of every message, as
    // numbers), where the store has not got them or lags far behind, so that
    // the next start groups from them and the folder index instead of
    // reading every header. False when a write failed (logged); a start
    // without them reads every header, as the first start did. Before each
    // piece it writes (a transaction of its own) the save asks `goesOn`, if
    // given: once it says no (a quit), the save ends there. The account's
    // row then has no head, reads as none, and is written again by a later
    // save; that is no failure.
    bool saveConversationHeaders(const std::function<bool()> &goesOn = {});
    // Before the first connection of a start: a "db.dat" of 0 bytes holds no
    // store; it is renamed to "db.dat.empty-<yyyyMMdd-HHmmss>" so that the
    // new store does not take its place unnoticed. The new path, or empty
    // when nothing was set aside (or the rename failed, logged).
    static QString setAsideEmptyDbFile();
    bool createTables(QSqlDatabase &db);
    bool addDefaultAddressBooks();
    bool addDefaultApplicationSettings();
    bool addDefaultImportServers();
    void checkDbVersion(QSqlDatabase &db);
    // Runs the upgrade steps version + 1 .. kDbVersion, each in its own
    // transaction; stops at the first step that fails, which is rolled back.
    bool updateDb(QSqlDatabase &db, int version);
    static bool setDbVersion(QSqlDatabase &db, int version);
    // Runs the "/**/"-separated statements of a script; stops at the first
    // failing statement (logged) and returns false. A missing file is success.
    static bool execScript(QSqlDatabase &db, QFile &file);
    // Appends the following lines up to the next separator line (consumed).
    static void readStatement(QTextStream &stream, QString &statement);

    static bool dbFileExists();
    // "%1%2/%3" of the data folder, "db" and the file name.
    static QString dbFilePath(const QString &fileName);
    static QString driverName();
    static bool wasDbVersionBelow18();
    // The searches of this process that read the folder's messages (rather
    // than kept matches): the work a test counts.
    static quint64 searchScans();
    static bool wasDbVersionAtLeast22();
    static QStringList defaultImportServers();

    QString connectionName() const;
    // A small page cache, for a connection that reads single messages and
    // short index ranges (a background worker's, the GUI thread's own):
    // the default one, sized for the conversation grouping of the folder
    // requests, would keep up to 48 MiB of whatever the worker once read.
    void useWorkerPageCache();
    // Runs work inside one transaction in the write turn, then commits
    // whatever it stored (one commit for many single-row calls).
    // False when the transaction cannot begin (work does not run) or the
    // commit fails (nothing of it is kept).
    bool runInTransaction(const std::function<void()> &work);
    // Runs work inside one transaction in the write turn and keeps what it
    // stored only when work returns true and the commit succeeds; otherwise
    // everything of it is rolled back. Not nestable.
    bool runAllOrNothing(const std::function<bool()> &work);
    // Runs piece(0) ... piece(count - 1) in transactions of the write turn,
    // as few as the window lets: a transaction commits after the piece during
    // which the window came to wait for the turn (StoreConnection). A failed
    // piece takes back the pieces of its transaction and ends the run.
    // Returns how many pieces were committed, from the first.
    int runInPieces(int count, const std::function<bool(int)> &piece);

    // ---- Stored files and dates (DbManager_conventions.cpp)

    // "a/b/abc" for "abc"; a name shorter than two characters is returned as it is.
    static QString fullFilePath(const QString &fileName);
    static QString storedFileName(const QString &path);
    static QDateTime asUtc(const QDateTime &dateTime);

    // ---- Message rows (DbManager_messages.cpp)

    // The insert writes neither key nor is_completely_removed; the update
    // writes neither the three thread headers nor is_completely_removed.
    bool addEmail(Email *email);
    bool editEmail(const Email &email);
    bool setEmailRemoteContentState(int id, bool isRemoteContentBlocked);
    bool setEmailKey(int id, const QByteArray &key);
    bool setCompletelyRemoveEmail(int id);
    bool removeEmailById(int id);
    // The message, or a record with id 0 (ok true) when there is none.
    const Email email(int id, bool *ok = nullptr);
    // The same without its conversation members (referencedEmailIds empty):
    // one row, where email() also reads every References list of the
    // account's messages of the same state.
    const Email emailRow(int id, bool *ok = nullptr);
    // Empty when there is no row, the key is NULL or the statement failed.
    QByteArray emailKey(int id);
    // A folder's messages for choosing among them: id, sender, subject and
    // sending date only (no bodies), in id order. kind: 0 the standard folder
    // of type typeOrFolderId, 1 the custom folder typeOrFolderId, 2 Trash,
    // 3 Spam, with the conditions of emailsList(profileId, type),
    // emailsListInCustomFolder, deletedEmailsList and spamEmailsList.
    enum HeaderListKind { StandardFolderHeaders = 0, CustomFolderHeaders = 1, TrashHeaders = 2, SpamHeaders = 3 };
    QList<Email> emailHeadersList(int profileId, int kind, int typeOrFolderId, bool *ok = nullptr);

    // Lists of messages by id; an empty list changes nothing and succeeds.
    bool editEmails(
        const QList<int> &ids, int profileId, int customFolderId, EmailType type, bool isDeleted, bool isSpam);
    bool editEmailsCustomFolder(int profileId, const QList<int> &ids, int customFolderId);
    // Also takes the messages out of the Trash and Spam.
    bool editEmailsFavoriteState(const QList<int> &ids, int profileId, bool isMarked);
    bool setEmailsFavoriteState(const QList<int> &ids, bool isMarked);
    bool setEmailsReadState(const QList<int> &ids, bool isRead);
    bool removeEmails(const QList<Email> &emails);

    // Whole folders.
    bool setEmailsDeletedStateOfFolderStandart(int profileId, int type, bool isDeleted);
    bool setEmailsDeletedStateOfFolderCustom(int profileId, int customFolderId, bool isDeleted);
    bool setEmailsDeleteStateByCustomFolderId(int customFolderId, bool isDeleted);
    bool setEmailsDeletedStateOfFolderSpam(int profileId, bool isDeleted);
    bool setEmailsDeletedStateOfFolderFavorite(int profileId, bool isDeleted);
    bool setEmailsDeletedStateOfFolderImportant(int profileId, bool isDeleted);
    bool setEmailsReadStateOfFolderStandart(int profileId, int type, bool isRead);
    bool setEmailsReadStateOfFolderCustom(int profileId, int customFolderId, bool isRead);
    bool setEmailsReadStateOfFolderDeleted(int profileId, bool isRead);
    bool setEmailsReadStateOfFolderSpam(int profileId, bool isRead);

    // Release locked outbox messages of one account, or of every account.
    bool unlockMessages(int profileId);
    bool unlockMessages();
    // Sets is_spam on every message whose sender is one of the addresses or
    // contains it in angle brackets ("Name <addr>").
    bool updateSpamByFromAddress(const QStringList &addresses, int isSpam);
    bool removeDecryptFailedNotReferencedEmails(int profileId);
    // Completely removed messages, once per download record, with its uuid
    // (DbManager_removal.cpp, as the two below).
    QList<Email> removedEmails(int profileId, bool *ok = nullptr);
    // At most `limit` of the account's completely removed messages with an id
    // above afterId, in id order, once per download record as removedEmails
    // gives them, but only their id, account, type and uuid (no bodies, no
    // conversation members): the cleaner's batch. Reads the batch's rows
    // alone, however many messages the account has or has removed.
    QList<Email> removedEmailsBatch(int profileId, int afterId, int limit, bool *ok = nullptr);
    QList<Attachment> deletedEmailsAttachmentsList(int profileId, bool *ok = nullptr);
    // Those of the messages with an id in (afterId, lastId].
    QList<Attachment> deletedEmailsAttachmentsList(int profileId, int afterId, int lastId, bool *ok = nullptr);
    // The relative paths among the given rows' files that a row outside them,
    // of a message not completely removed, still names: files their removal
    // must leave (the messages of one sending's recipient groups share the
    // copies of their pictures).
    QSet<QString> filesUsedElsewhere(const QList<Attachment> &attachments, bool *ok = nullptr);

    // The message-row reader of every message list (rows with a NULL id are
    // skipped); fills referencedEmailIds of messages with References, for
    // several messages with one read of the account's References (the same
    // members as referencedEmailIdList gives each).
    QList<Email> emailsFromQuery(QSqlQuery *query);
    // Ids of the other messages of the account with the same spam and deleted
    // state whose Message-ID is one of the references or whose References
    // list one of them, by sending date. Ids are compared whole and exactly
    // (never as patterns or pieces of a longer text); empty references are
    // left out.
    QList<int> referencedEmailIdList(
        int profileId, int emailId, const QStringList &references, bool *ok, bool isSpam, bool isDeleted);

    // ---- Recipient and attachment rows (DbManager_addresses.cpp)

    bool addAddress(Address *address);
    QList<Address> addressesList(int emailId, bool *ok = nullptr);
    QList<Address> addressesList(int emailId, Address::AddressType type, bool *ok = nullptr);
    bool removeAddressByEmailId(int emailId);
    // Stores the path without its two fan-out folders; reads give the fan-out form.
    bool addAttachment(Attachment *attachment);
    Attachment attachment(int id, bool *ok = nullptr);
    QList<Attachment> attachmentsList(int emailId, bool *ok = nullptr);
    QList<Attachment> attachmentsList(int emailId, Attachment::AttachmentType type, bool *ok = nullptr);
    // The shown name of the first attachment stored under this bare file name.
    QString attachmentFileNameByRelativePath(const QString &relativePath, bool *ok = nullptr);
    bool removeAttachmentById(int id);
    // Batched reads for a page of listed messages (one query each): the
    // recipient rows per message (in stored order), the messages that have an
    // attachment of the type, and the Message-ID of each message (null when it
    // has none; a missing id has no entry).
    QHash<int, QList<Address>> addressesOfEmails(const QList<int> &emailIds, bool *ok = nullptr);
    QSet<int> emailIdsWithAttachments(const QList<int> &emailIds, Attachment::AttachmentType type, bool *ok = nullptr);
    QHash<int, QString> messageIdsOfEmails(const QList<int> &emailIds, bool *ok = nullptr);
    // The type, sender, dates, Message-ID and place (user folder, deleted,
    // spam, removed) of each of the messages, by id (the other fields
    // empty): what a conversation's row shows of its members.
    QHash<int, Email> memberHeadersOfEmails(const QList<int> &emailIds, bool *ok = nullptr);

    // ---- Account-wide removal, folder changes (DbManager_removal.cpp)

    // Conversation view of a standard folder: the change reaches each
    // conversation row, that row's conversation members (not in a user
    // folder, not spam) and the folder's messages without a Message-ID.
    // False, and nothing changes, when the rows cannot be read.
    bool setEmailsDeletedStateOfFolderStandartGrouped(int profileId, int type, bool isDeleted);
    // Marks only the newest message of each conversation and the folder's
    // messages without a Message-ID.
    bool setEmailsReadStateOfFolderStandartGrouped(int profileId, int type, bool isRead);
    // Deletes the account's messages (not the completely removed ones) one at
    // a time, going on after a failure; false when any deletion failed.
    bool removeEmailByProfileId(int profileId);

    // ---- Folder lists, counts, paging and sorting (DbManager_folders.cpp)

    static constexpr int kPageSize = 50;
    // Result columns of a paged list; a sort column is one of their positions or -1.
    static constexpr int kResultColumnCount = 27;

    // Paged lists: `column` -1 (by id ascending) or 0..26, `page` from 1. A
    // column outside that range fails (empty list, ok false, ERROR line).
    QList<Email> emailsList(
        int profileId, int typeOrFolderId, int column, Qt::SortOrder order, int page, bool *ok, bool standard);
    QList<Email> deletedEmailsList(int profileId, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    QList<Email> spamEmailsList(int profileId, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    QList<Email> favoriteEmailsList(int profileId, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    QList<Email> importantEmailsList(int profileId, int column, Qt::SortOrder order, int page, bool *ok = nullptr);

    int emailsCount(int profileId, int typeOrFolderId, bool *ok, bool standard);
    int deletedEmailsCount(int profileId, bool *ok = nullptr);
    int spamEmailsCount(int profileId, bool *ok = nullptr);
    int favoriteEmailsCount(int profileId, bool *ok = nullptr);
    int importantEmailsCount(int profileId, bool *ok = nullptr);
    int unreadEmailsCount(int profileId, EmailType type, bool *ok = nullptr);
    int unreadEmailsCount(int profileId, int customFolderId, bool *ok = nullptr);
    // Read and unread alike (the Trash without spam; Spam as spamEmailsCount).
    int unreadDeletedEmailsCount(int profileId, bool *ok = nullptr);
    int unreadSpamEmailsCount(int profileId, bool *ok = nullptr);

    // Unpaged lists, in id order (as stored).
    QList<Email> emailsList(int profileId, bool *ok = nullptr);
    QList<Email> emailsList(int profileId, EmailType type, bool *ok = nullptr);
    QList<Email> emailsListInCustomFolder(int customFolderId, bool *ok = nullptr);
    QList<Email> deletedEmailsList(int profileId, bool *ok = nullptr);
    QList<Email> spamEmailsList(int profileId, bool *ok = nullptr);
    // Live messages whose from_address contains the text ('%' and '_' act as wildcards).
    QList<Email> emailsListWhereSenderAddressLike(int profileId, const QString &text, bool *ok = nullptr);

    // Creates the store's own indexes when they are missing (no table or
    // column changes): all of them, or only those the start's reads use.
    bool createIndexes(StartIndexes which = StartIndexes::All);
    // The others, one statement (and one hold of the store lock) each.
    bool createLaterIndexes();
    // Reads every row of the account list; false (logged) on any read error.
    bool accountListReads();

    // ---- Conversation grouping (DbManager_conversations.cpp)

    // Conversation roots (as their members name them) -> the members'
    // Message-IDs, newest first.
    using ThreadHash = QHash<QString, QStringList>;

    // The ids of the representative (newest) messages of the folder's
    // conversations, joined by ","; empty when there is none.
    QString groupedEmailIdsStringByType2(int profileId, int type, bool *ok);
    QString groupedEmailIdsStringCustom(int profileId, bool *ok);
    QString groupedEmailIdsStringSpam(int profileId, bool *ok);
    QString groupedEmailIdsStringTrash(int profileId, bool *ok);
    // Whether a message of the account of that type has one of the Message-IDs.
    bool hasTypeMatchIn(int profileId, int type, const QStringList &messageIds, bool *ok);
    static void buildReferencesHash(QString messageId, const QStringList &references, ThreadHash &hash);
    // Of several messages with a representative's Message-ID, the one with the
    // latest sending date, in any folder and state.
    QList<int> emailIdsByReferencesHash(int profileId, ThreadHash &hash, bool *ok);

    // Paged and sorted as the folder lists; `ok` reports the last statement.
    QList<Email> emailsListGrouped(
        int profileId, int typeOrFolderId, int column, Qt::SortOrder order, int page, bool *ok, bool standard);
    QList<Email> deletedEmailsListGrouped(int profileId, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    QList<Email> spamEmailsListGrouped(int profileId, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    QList<Email> emailsListByTypeGrouped(int profileId, EmailType type, bool *ok = nullptr);
    // Counts of conversation rows; a user folder counts its conversations as
    // its list shows them.
    int emailsCountGrouped(int profileId, int typeOrFolderId, bool *ok, bool standard);
    int deletedEmailsCountGrouped(int profileId, bool *ok = nullptr);
    int spamEmailsCountGrouped(int profileId, bool *ok = nullptr);
    int unreadEmailsCountGrouped(int profileId, EmailType type, bool *ok = nullptr);
    int unreadEmailsCountGrouped(int profileId, int customFolderId, bool *ok = nullptr);

    // ---- Message search (DbManager_search.cpp)

    // Messages whose sender, subject, plain-text body or a To/Cc address
    // contains the text. The text is a LIKE fragment, bound as a value: '%'
    // and '_' are wildcards unless a backslash precedes them (callers escape
    // the user's text with Utils::escapeLikePattern). Sorted and paged as the
    // folder lists, without a second sort key.
    QList<Email> searchEmails(int profileId, int typeOrFolderId, const QString &searchText, int column,
        Qt::SortOrder order, int page, bool *ok, bool standard);
    int searchEmailsCount(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard);
    QList<Email> searchDeletedEmails(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int searchDeletedEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);
    // Spam lists and counts alike include deleted spam.
    QList<Email> searchSpamEmails(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int searchSpamEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);
    QList<Email> searchFavoriteEmails(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int searchFavoriteEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);
    QList<Email> searchImportantEmails(
        int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok = nullptr);
    int searchImportantEmailsCount(int profileId, const QString &searchText, bool *ok = nullptr);

    // ---- Blacklist and import-server rows (DbManager_blacklist.cpp)

    // Addresses are stored and compared in normalised form (Utils::normalizeAddress).
    bool addSpamAddress(SpamAddress *address);
    // INSERT OR IGNORE of every address (email_original NULL); repeats are skipped.
    bool addSpamAddresses(const QStringList &addresses);
    bool removeSpamAddresses(const QStringList &addresses);
    // Case-sensitive: only the normaliser folds anything.
    bool containsSpamAddress(const QString &address);
    QList<SpamAddress> blackList(bool *ok = nullptr);
    bool addImportServer(const QString &host);
    bool addImportServer(ImportServer *server);

private:
    // Runs the statement that `statementFor(n)` gives for each chunk of n
    // addresses, bound in normalised form, in one write turn.
    bool execForAddressChunks(const QStringList &addresses, QString (*statementFor)(int count), const char *signature);

public:
    QList<ImportServer> importServerList(bool *ok = nullptr);

    // ---- Accounts, server settings, clean-up, application settings, custom folders (DbManager_accounts.cpp)

    // A flag reads as set for 1 and for the word 'true' that upgraded
    // databases hold in rows that took their column default.
    QList<Profile> activeProfilesList(bool *ok = nullptr);
    QList<Profile> activeNorvaneProfilesList(bool *ok = nullptr);
    QList<Profile> profilesList(bool *ok = nullptr);
    // The account with this id, or every account when the id is 0.
    QList<Profile> profileOrAll(int profileId, bool *ok);
    // Not valid (id 0, ok true) when there is no such account; the address
    // compares case-sensitively.
    Profile profile(int id, bool *ok = nullptr);
    Profile profileByEmail(const QString &email, bool *ok = nullptr);
    // Fails (id 0, ERROR line) on an address that is already stored.
    bool addProfile(Profile *profile);
    bool editProfile(const Profile &profile);
    // The foreign keys remove everything the account owns with it.
    bool removeProfileById(int id);
    // The account-row reader of the account lists.
    QList<Profile> profilesFromQuery(QSqlQuery *query);

    // At most one row per account and direction.
    bool addConnectionSettings(ConnectionSettings *settings);
    ConnectionSettings connectionSettings(int profileId, ConnectionSettings::Direction direction, bool *ok = nullptr);
    QList<ConnectionSettings> connectionSettingsList(int profileId, bool *ok = nullptr);
    bool editConnectionSettings(const ConnectionSettings &settings);
    bool removeConnectionSettingsByProfileId(int profileId);

    bool addOtherSettings(OtherSettings *settings);
    // A default record (id 0, 14 days, both flags false) when the account has none.
    OtherSettings otherSettings(int profileId, bool *ok = nullptr);
    bool editOtherSettings(const OtherSettings &settings);
    bool removeOtherSettingsByProfileId(int profileId);

    // 0, 0 and false when the table is empty.
    ApplicationSettings applicationSettings(bool *ok = nullptr);
    bool editApplicationSettings(const ApplicationSettings &settings);

    bool addCustomFolder(CustomFolder *folder);
    CustomFolder customFolder(int id, bool *ok = nullptr);
    // The first folder of the account whose rule or name equals the text exactly.
    CustomFolder customFolderByEmailFilter(int profileId, const QString &emailFilter, bool *ok = nullptr);
    CustomFolder customFolderByName(int profileId, const QString &name, bool *ok = nullptr);
    QList<CustomFolder> customFoldersList(int profileId, bool *ok = nullptr);
    bool editCustomFolder(const CustomFolder &folder);
    // Moves the folder's messages into (isDeleted) or out of the Trash, then
    // removes the folder; its messages fall back to their standard folders.
    bool removeCustomFolder(int folderId, bool isDeleted);
    bool removeCustomFolderByProfileId(int profileId);

    // ---- Address books, contacts and contact groups (DbManager_contacts.cpp)

    // Sort columns of a book's contact list: the position of a contact column
    // (0 id .. 18 notes) or -1 for none (id, ascending).
    static constexpr int kContactColumnCount = 19;
    // Contacts stored by one step of addContacts.
    static constexpr int kContactsChunkSize = 400;

    bool addAddressBook(AddressBook *book);
    AddressBook addressBook(int id, bool *ok = nullptr);
    // Personal books first, then the collected book.
    QList<AddressBook> addressBookList(bool *ok = nullptr);
    AddressBook collectedAddressBook(bool *ok = nullptr);
    bool editAddressBook(const AddressBook &book);
    // Its contacts and groups go with it.
    bool removeAddressBook(int id);

    bool addAddressGroup(AddressGroup *group);
    AddressGroup addressGroup(const QString &groupName, bool *ok = nullptr);
    AddressGroup addressGroup(int id, bool *ok = nullptr);
    QList<AddressGroup> addressGroupList(bool *ok = nullptr);
    QList<AddressGroup> addressGroupsByBookId(int addressBookId, bool *ok = nullptr);
    bool editAddressGroup(const AddressGroup &group);
    bool removeAddressGroup(int id);

    bool addContact(Contact *contact);
    // Stores book, the three addresses and first and last name of each contact,
    // kContactsChunkSize at a time; a contact whose book already has its home
    // address is skipped. Stops at the first chunk that fails (nothing of it is
    // kept) and returns false.
    bool addContacts(const QList<Contact> &contacts);
    Contact contact(int id, bool *ok = nullptr);
    // Exact, case-sensitive match in any book.
    Contact contactByEmailHome(const QString &emailHome, bool *ok = nullptr);
    // column: -1 or 0 .. kContactColumnCount - 1; another value fails (ok false).
    QList<Contact> contactsList(int addressBookId, int column, Qt::SortOrder order, bool *ok = nullptr);
    QList<Contact> contactsList(bool *ok = nullptr);
    QList<Contact> contactsListByIds(const QList<int> &ids, bool *ok = nullptr);
    // text is matched with LIKE (backslash escape) in the 17 text columns;
    // callers escape it with Utils::escapeLikePattern.
    QList<Contact> searchContactsList(
        int addressBookId, const QString &text, int column, Qt::SortOrder order, bool *ok = nullptr);
    bool editContact(const Contact &contact);
    // Group rows keep the removed ids.
    bool removeContactsByIds(QList<int> ids);

    // The shared row readers of the contact reads.
    static QList<Contact> contactsFromQuery(QSqlQuery &query);
    static Contact contactFromQuery(QSqlQuery &query);

    // ---- Recipient keys (DbManager_recipientkeys.cpp; download records: DownloadRecords)

    bool addPublicKey(PublicKey *publicKey);
    QList<PublicKey> publicKeyList(int emailId, bool *ok = nullptr);
    bool removePublicKey(int emailId);
    // Recipients go with their messages: nothing to run.
    bool removeRecipientByProfileId(int profileId);

    // ---- Downloaded messages (DbManager_received.cpp)

    // Stores each message's Email, Address, Attachment and Uuid rows in one
    // transaction in the write turn: a message is stored whole or not
    // at all (a failed Email or Uuid insert, or a failed Address insert when
    // the addresses are required, takes back that message alone; a failed
    // Attachment insert loses that row). The rows of a stored message carry
    // their new ids, every row of a message not stored has id 0; after a
    // failed commit nothing is stored. Several messages share one commit and
    // its disk syncs. beforeCommit runs inside the transaction, after the
    // last insert. Returns how many messages were stored.
    int addMessages(QList<MessageRows> *messages, const std::function<void()> &beforeCommit = {});
    // Turns a stored placeholder into the message it stands for, in one
    // transaction in the write turn: updates the Email row (by id),
    // adds the Address and Attachment rows and updates the Uuid row (by id).
    // A failed Address or Attachment insert loses that row alone (its id stays
    // 0); a failed Email or Uuid update or commit changes nothing, sets every
    // new row's id to 0 and returns false.
    bool rewriteMessage(MessageRows *rows);

    // ---- Signatures (DbManager_signatures.cpp)

    bool addSignature(Signature *signature);
    bool editSignature(const Signature &signature);
    // Its image rows go with it; accounts naming it are left to resetSignatureIdReference.
    bool removeSignatureById(int id);
    const Signature signature(int id, bool *ok = nullptr);
    QList<Signature> signaturesList(bool *ok = nullptr);
    // Stores the path without its fan-out folders.
    bool addSignatureImage(SignatureImage *image);
    bool removeSignatureImageById(int id);
    QList<SignatureImage> signatureImagesList(int signatureId, bool *ok = nullptr);
    // Sets both default-signature ids of every account naming the signature to 0.
    bool resetSignatureIdReference(int signatureId);

    // ---- Re-keying copy and migration flags (DbManager_migration.cpp)
    // None of these takes the write turn: they run before the worker threads exist.

    // False while "db.dat" is readable with the previous password and not yet
    // re-keyed (db_migrated not 1, or a version below 18).
    static bool isMigrated();
    bool isFilesMigrated();
    // Copies "db.dat" (previous password) into "temp.dat" (current password)
    // and swaps the files; on any failure "db.dat" stays as it was, the
    // instance's connection stays closed and the result is false.
    bool migrateDb();
    // One page of stored file names (attachments and signature images, each
    // once, by name). *ok tells a failed read from the end of the list.
    QStringList filesForMigration(int limit, int offset, bool *ok = nullptr);
    bool setDbMigrated(int value);
    bool setFilesMigrated(int value);

protected:
    // The file steps of the swap, overridable so tests can make one fail:
    // a second name for a file, and moving a file over another in one step,
    // its data and the new name on disk (FileUtils::replaceDurably).
    virtual bool linkFile(const QString &path, const QString &linkPath);
    virtual bool replaceFile(const QString &from, const QString &to);

private:
    bool copyIntoNewFile(QSqlDatabase &newDb, QSqlDatabase &oldDb);
    bool emptyOldLog(QSqlDatabase &oldDb);
    bool copyTable(QSqlDatabase &oldDb, QSqlDatabase &newDb, const QString &table);
    bool copyAutoincrementCounters(QSqlDatabase &oldDb, QSqlDatabase &newDb);
    bool swapInNewFile();

signals:
    void connectionError(const QString &error);

protected:
    // ---- Statement conventions (DbManager_conventions.cpp)

    // The turn of every write statement and transaction (StoreConnection).
    using WriteTurn = StoreConnection::WriteTurn;
    // On a false result: one ERROR line "signature ; error ; SQL".
    static void checkQueryError(bool result, const QString &signature, const QSqlQuery &query);
    // Prepares a statement and reports a failure (the driver's own reason).
    static bool prepareQuery(QSqlQuery &query, const QString &statement, const char *signature);
    // Executes a prepared query and reports a failure.
    static bool execQuery(QSqlQuery &query, const char *signature);
    // Executes a statement text directly (no binding) and reports a failure.
    static bool execQuery(QSqlQuery &query, const QString &statement, const char *signature);
    // Prepares a statement, binds the named values and executes it; a failure
    // of either step is reported as prepareQuery and execQuery report it.
    static bool runStatement(
        QSqlQuery &query, const QString &statement, const QVariantMap &bindings, const char *signature);
    // Whether a row of `table` meets `condition` (no binding), asked before
    // an update of those rows that mostly finds none: even an update that
    // changes nothing takes the store's write lock, after which every
    // reading of the states begun before it counts as stale (the one read
    // beside the saved headers at the start). True when the question fails,
    // so that the update runs and reports it.
    bool anyRowWhere(const QString &table, const QString &condition);
    // Executes a prepared insert, reports a failure and writes the new row id
    // (0 after a failure) into the record.
    static bool execInsert(QSqlQuery &query, DbEntity *record, const char *signature);
    // A reference id for binding: NULL of integer type for 0.
    static QVariant idOrNull(int id);
    // A reference id read back: 0 for NULL.
    static int idOrZero(const QVariant &value);

    static void setWasDbVersionBelow18();

    // ---- Paged message lists, shared by the folder, conversation and search lists (DbManager_folders.cpp)

    // The statement of a paged list over the messages that meet `condition`:
    // the 27 result columns of the page's messages, ordered by position + 1
    // COLLATE NOCASE ASC|DESC[, sending_date DESC]; bind :limit and :offset
    // with bindPage. An inner select picks the page's ids by the sort key
    // alone. `sendingDateFallback`: position 7 is the received date of a
    // message without a sending date. Column -1 means position 0 ascending;
    // a column outside -1..26 gives false and an ERROR line.
    static bool pagedStatement(const QString &condition, int column, Qt::SortOrder order, bool sendingDateFallback,
        bool secondKey, const char *signature, QString *statement);
    // The same list over messages given by their ids (no :limit, :offset).
    static bool listedStatement(const QList<int> &ids, int column, Qt::SortOrder order, bool sendingDateFallback,
        bool secondKey, const char *signature, QString *statement);
    // Binds :limit (the page size) and :offset of the page (from 1).
    static void bindPage(QSqlQuery &query, int page);

    QSqlDatabase m_db;

private:
    // Whether the file's schema is this version's (logged when not).
    bool atCurrentVersion();

    // ---- Conversation and search helpers (DbManager_conversations.cpp, DbManager_search.cpp)

    // The grouping of a scan, read anew unless an equal one was read while
    // nothing in the database changed; null (logged) when the scan failed.
    std::shared_ptr<const ConversationGrouping> grouping(
        ConversationScan scan, int profileId, int type, bool *ok, const char *signature);
    // About how many rows a full scan of an account gives at most, for
    // sizing its buffers; 0 when not known.
    size_t expectedRows();
    // A conversation view's page or count from a grouping; without one (its
    // scan failed), the view's statement with no representatives.
    QList<Email> groupedPage(const ConversationGrouping *grouping, const ConversationView &view, const char *condition,
        const QVariantMap &bindings, int column, Qt::SortOrder order, int page, bool sendingDateFallback,
        bool secondKey, bool *ok, const char *signature);
    int groupedCount(const ConversationGrouping *grouping, const ConversationView &view, const char *condition,
        const QVariantMap &bindings, bool *ok, const char *signature);
    // The page of a search and its count, from the ids of the matching
    // messages (read once while nothing changed).
    QList<Email> searchPage(const char *folder, const QVariantMap &bindings, int column, Qt::SortOrder order, int page,
        bool *ok, const char *signature);
    int searchCount(const char *folder, const QVariantMap &bindings, bool *ok, const char *signature);
    // Drops from `ids` the messages no longer in the folder; false (logged)
    // when the statement failed.
    bool stillInFolder(const char *folder, const QVariantMap &bindings, QList<int> *ids, const char *signature);
    // Makes the search's quick test known to the connection; false when it
    // could not.
    static bool addSearchFunction(const QSqlDatabase &db);
    static void bindAll(QSqlQuery &query, const QVariantMap &bindings);
    // A paged list or a count of the messages that meet the condition.
    QList<Email> pagedListWhere(const QString &condition, const QVariantMap &bindings, int column, Qt::SortOrder order,
        int page, bool sendingDateFallback, bool secondKey, bool *ok, const char *signature);
    int countWhere(const QString &condition, const QVariantMap &bindings, bool *ok, const char *signature);
    // The listed messages with these ids, in the order of a paged list.
    QList<Email> listedByIds(const QList<int> &ids, int column, Qt::SortOrder order, bool sendingDateFallback,
        bool secondKey, bool *ok, const char *signature);
    StoreReadCache &readCache();

    bool addMessageRows(MessageRows *rows);

    static bool openConnection(QSqlDatabase *db, const QString &fileName, StoreConnection::Key key,
        StoreConnection::Journal journal = StoreConnection::Journal::Wal);
    bool runUpgradeStep(QSqlDatabase &db, int step);

    // A statement of this connection compiled once and kept: the inserts and
    // look-ups made once per message of a download or an import would be
    // compiled thousands of times otherwise. Null when it does not compile
    // (logged). Its user resets it (QSqlQuery::finish) before returning.
    QSqlQuery *reusedQuery(const QString &statement, const char *signature);
    // Before the connection closes.
    void dropReusedQueries();

    std::unique_ptr<StoreReadCache> m_readCache;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_reusedQueries;
};
