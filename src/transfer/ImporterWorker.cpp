#include "ImporterWorker.h"

#include "AddressBook.h"
#include "Contact.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "ImportExportUtils.h"
#include "IncomingMail.h"
#include "KeptMessageFile.h"
#include "MimeManager.h"
#include "MimeMessage.h"
#include "MimeParser.h"
#include "NamedLogger.h"
#include "QxtCsvModel.h"
#include "SpamAddress.h"
#include "Utils.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QThread>
#include <QThreadPool>

#include <deque>

static NamedLogger logger("ImporterWorker");

namespace {

const QString kMessages = QStringLiteral("Messages");
const QString kContacts = QStringLiteral("Contacts");
const QString kPersonalBook = QStringLiteral("Personal Address Book");

// Parsing costs about as much as storing: a few threads parse while the
// worker's thread stores. They keep parsing while a batch is being stored,
// up to a bound on the messages waiting in memory: so many files, or files
// of so many bytes (the first file is always taken).
constexpr int kMaxParseThreads = 4;
constexpr int kMaxAheadFiles = 1000;
constexpr qint64 kMaxAheadBytes = 32 * 1024 * 1024;

// A commit writes again every index page its messages touched, and the
// Message-ID and uuid indexes are touched all over: fewer, larger commits
// store a message for less. As many messages as are parsed ahead, so that
// the next batch is parsed while one is stored; their bodies in memory are
// bounded too.
constexpr int kBatchSize = kMaxAheadFiles;
constexpr qint64 kMaxBatchBytes = 48 * 1024 * 1024;

// Message files named at most in the error text.
constexpr int kNamedFiles = 20;

qint64 bodyBytes(const MessageRows &rows)
{
    return qint64(rows.email.emailText().size() + rows.email.emailHtml().size()) * qint64(sizeof(QChar));
}

// A recipient as the message file shows it ("Name <address>", "<address>" or
// a bare address) split into the stored address and its alias.
Address recipient(const QString &text, int type)
{
    const QString address = Utils::extractEmailAddress(text);
    if (address.isEmpty())
        return Address(0, 0, text.trimmed(), QString(), type);
    QString alias = Utils::extractDisplayName(text);
    if (alias.size() >= 2 && alias.startsWith(QLatin1Char('"')) && alias.endsWith(QLatin1Char('"')))
        alias = alias.mid(1, alias.size() - 2);
    return Address(0, 0, address, alias, type);
}

// The type a message of the archive is stored with. A message waiting to be
// sent becomes a draft: an archive must not make the client send mail. An
// unknown type is taken as received mail.
int storedType(int archiveType)
{
    if (archiveType == OutboxEmail)
        return DraftEmail;
    if (archiveType < InboxEmail || archiveType > DraftEmail)
        return InboxEmail;
    return archiveType;
}

// Whether a message of the archive is stored read: as its file says; a file
// that does not say (an archive of an older client) gives the user's own mail
// (sent mail and drafts, what was waiting to be sent included) read, and
// received mail unread.
bool storedRead(MimeMessage::ReadMark mark, int type)
{
    if (mark != MimeMessage::ReadMark::Unknown)
        return mark == MimeMessage::ReadMark::Read;
    return type == SentEmail || type == DraftEmail || type == OutboxEmail;
}

QStringList sortedEntries(const QString &path, QDir::Filters filters)
{
    return QDir(path).entryList(
        filters | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
}

} // namespace

ImporterWorker::ImporterWorker(QObject *parent)
    : QObject(parent)
    , m_parseLimit(MimeParser::MaxParsedSize)
    , m_batchSize(kBatchSize)
    , m_parseThreads(qBound(1, QThread::idealThreadCount() - 1, kMaxParseThreads))
{
}

ImporterWorker::~ImporterWorker()
{
    m_pool.reset();
    delete m_db;
}

void ImporterWorker::stop()
{
    logger.warn(this) << "Force stop requested. Stopping worker";
    m_stop.store(true);
    QMutexLocker locker(&m_parserMutex);
    for (MimeParser *parser : qAsConst(m_parsers))
        parser->stop();
}

void ImporterWorker::startProcessing()
{
    emit progressChanged(QStringLiteral("Starting..."));
    logger.debug(this) << "ImporterWorker start processing";
    if (!connectToDb()) {
        emit error(QStringLiteral("Connection to DB has not been established"));
        emit importFinished(false);
        return;
    }

    if (m_importContacts) {
        logger.debug(this) << "Importing contacts...";
        if (!importContacts()) {
            emit error(QStringLiteral("Failed to import contacts"));
            emit importFinished(false);
            return;
        }
        logger.debug(this) << "Done. Contacts imported";
    }

    if (m_folders.isEmpty()) {
        removeTempFiles();
        emit importFinished(true);
        return;
    }

    logger.debug(this) << "Importing messages...";
    m_notStored = 0;
    m_unreadableKeptLines.clear();
    if (!importMessages()) {
        logger.error(this) << "Failed to import messages";
        emit importFinished(false);
        return;
    }
    if (m_notStored > 0) {
        // The extracted files stay for another try.
        logger.error(this) << m_notStored << "message file(s) not stored; the extracted files are kept in" << m_dataDir;
        emit error(notStoredText());
        emit importFinished(false);
        return;
    }
    logger.debug(this) << "Done. Messages imported";
    removeTempFiles();
    emit importFinished(true);
}

// How many message files were not stored, naming those that begin with a
// kept-message line that cannot be read (its word is not taken, nor is it
// read as an ordinary message's header).
QString ImporterWorker::notStoredText() const
{
    QString text = QStringLiteral("%1 message(s) could not be stored.").arg(m_notStored);
    if (m_unreadableKeptLines.isEmpty())
        return text;
    const int named = qMin(int(m_unreadableKeptLines.size()), kNamedFiles);
    text += QStringLiteral("\nThe first line of these files says how the message is kept, but cannot be read: %1")
                .arg(m_unreadableKeptLines.mid(0, named).join(QStringLiteral(", ")));
    if (m_unreadableKeptLines.size() > named)
        text += QStringLiteral(" and %1 more").arg(m_unreadableKeptLines.size() - named);
    return text + QLatin1Char('.');
}

bool ImporterWorker::connectToDb()
{
    logger.debug(this) << "Connecting to DB";
    if (!m_db)
        m_db = new DbManager;
    if (!QSqlDatabase::database(m_db->connectionName(), false).isOpen()) {
        logger.error(this) << "Db connection failed";
        delete m_db;
        m_db = nullptr;
        return false;
    }
    logger.debug(this) << "connected to DB";
    return true;
}

int ImporterWorker::personalAddressBookId(bool *ok)
{
    const QList<AddressBook> books = m_db->addressBookList(ok);
    for (const AddressBook &book : books) {
        if (book.name() == kPersonalBook)
            return book.id();
    }
    // Renamed: the first personal book (not the one of collected addresses).
    for (const AddressBook &book : books) {
        if (!book.isCollected())
            return book.id();
    }
    if (!*ok)
        return 0;
    AddressBook book;
    book.setName(kPersonalBook);
    if (!m_db->addAddressBook(&book)) {
        logger.error(this) << "Failed to create the address book" << kPersonalBook;
        *ok = false;
        return 0;
    }
    logger.info(this) << "Address book" << kPersonalBook << "created for the imported contacts";
    return book.id();
}

bool ImporterWorker::importContacts()
{
    if (!m_contactsModel) {
        logger.error(this) << "Contacts table model is NULL";
        return false;
    }
    const int rows = m_contactsModel->rowCount();
    emit progressChanged(QStringLiteral("Importing contacts..."));
    bool success = false;
    const int bookId = personalAddressBookId(&success);

    // One transaction for the whole table: a commit per contact would wait
    // on the disk once per row.
    const bool committed = m_db->runInTransaction([&]() {
        for (int row = 0; row < rows; ++row) {
            if (stopped())
                return;
            if (!m_contactsModel->isChecked(row))
                continue;
            auto text = [&](int column) { return m_contactsModel->data(row, column, Qt::DisplayRole).toString(); };
            const QString email = text(1);
            if (email.isEmpty()) {
                logger.debug(this) << "Contact doesn't have correct email address. Ignored.";
                continue;
            }
            const Contact existing = m_db->contactByEmailHome(email, &success);
            if (success && existing.id() != 0) {
                logger.debug(this) << "Not added. Contact with email =" << email << "already exists in Addresses book.";
                continue;
            }
            Contact contact;
            contact.setEmailHome(email);
            contact.setFirstName(text(2));
            contact.setMiddleName(text(3));
            contact.setLastName(text(4));
            contact.setCompany(text(5));
            contact.setJobTitle(text(6));
            contact.setEmailWork(text(7));
            contact.setEmailOther(text(8));
            contact.setDisplayAs(text(9));
            contact.setPhoneNumberWork(text(10));
            contact.setPhoneNumberMobile(text(11));
            contact.setPhoneNumberHome(text(12));
            contact.setPhoneNumberOther(text(13));
            contact.setFax(text(14));
            contact.setPager(text(15));
            contact.setAddress(text(16));
            contact.setNotes(text(17));
            contact.setAddressBookId(bookId);
            success = m_db->addContact(&contact);
            if (!success) {
                logger.error(this) << "Failed to add contact with email =" << email << "to DB";
                return;
            }
            logger.info(this) << "Contact with email =" << email << "added to Addresses book";
        }
    });
    if (stopped())
        return committed;
    emit progressChanged(QStringLiteral("Contacts are imported."));
    return committed && success;
}

bool ImporterWorker::importMessages()
{
    if (!QFileInfo(m_dataDir).isDir()) {
        logger.error(this) << "Import dir does not exists:" << m_dataDir;
        emit error(QStringLiteral("Directory does not exists"));
        return false;
    }
    const QString messagesDir = m_dataDir + QLatin1Char('/') + kMessages;
    if (!QFileInfo(messagesDir).isDir()) {
        logger.error(this) << kMessages << "dir does not exists in" << m_dataDir;
        emit error(QStringLiteral("%1 dir does not exists in %2").arg(kMessages, m_dataDir));
        return false;
    }
    // The parser writes the attachment files in here; their rows keep the path below it.
    m_filesDir = Utils::filesDir();
    bool ok = false;
    m_accountAddress = m_db->profile(m_profileId, &ok).email();
    readKnownSendersAndUuids();
    const QStringList folders = sortedEntries(messagesDir, QDir::Dirs);
    for (const QString &name : folders) {
        if (stopped())
            break;
        if (!m_folders.contains(name))
            continue;
        logger.debug(this) << "Directory:" << name;
        const bool custom = ImportExportUtils::isCustomFolderName(name);
        const int folderId = custom ? customFolderId(name) : 0;
        const bool toTrash = name == QLatin1String("Trash");
        const bool spam = name == QLatin1String("Spam");
        const QString path = messagesDir + QLatin1Char('/') + name;
        if (!QFileInfo(path).isExecutable()) {
            logger.error(this) << "Can't access to dir:" << name;
            continue;
        }
        importFolder(path, name, toTrash, spam, folderId);
        // The main window reloads the folder: its messages must be stored.
        flush();
        if (custom && folderId >= 1)
            emit folderImported(m_profileId, folderId, false);
        else
            emit folderImported(m_profileId, ImportExportUtils::standardFolderId(name), true);
    }
    flush();
    return true;
}

int ImporterWorker::customFolderId(const QString &name)
{
    bool ok = false;
    const QList<CustomFolder> folders = m_db->customFoldersList(m_profileId, &ok);
    if (!ok) {
        logger.error(this) << "Failed to read CustomFolders list from profile =" << m_profileId;
        return 0;
    }
    for (const CustomFolder &folder : folders) {
        if (folder.name() == name) {
            logger.debug(this) << "CustomFolder with name =" << name << "already exists in DB";
            return folder.id();
        }
    }
    CustomFolder folder(0, m_profileId, name, QString());
    if (!m_db->addCustomFolder(&folder)) {
        logger.error(this) << "Failed to create CustomFolder with name =" << name << "in DB";
        return 0;
    }
    logger.debug(this) << "Custom folder with name =" << name << "created in DB";
    emit customFolderCreated(m_profileId, folder.id());
    return folder.id();
}

// One message file, parsed on the pool. `done` and the results are written
// under m_jobsMutex.
struct ImporterWorker::ParseJob
{
    QString path;
    qint64 size = 0;
    bool done = false;
    bool parsed = false;
    // It begins with a kept-message line that cannot be read.
    bool unreadableKeptLine = false;
    Parsed message;
};

bool ImporterWorker::importFolder(const QString &path, const QString &name, bool toTrash, bool spam, int folderId)
{
    const QStringList files = sortedEntries(path, QDir::Files);
    const int total = files.size();
    // Files handed to the pool, in file order; the first is stored next.
    std::deque<std::shared_ptr<ParseJob>> ahead;
    qint64 aheadBytes = 0;
    int next = 0;
    int unreadable = -1;
    bool complete = true;
    for (int i = 0; i < total; ++i) {
        if (stopped())
            break;
        emit progressChanged(
            QStringLiteral("Processing message: %1 of %2 from \"%3\" folder").arg(i + 1).arg(total).arg(name));
        // No file past an unreadable one is parsed: the folder ends there.
        while (unreadable < 0 && next < total && int(ahead.size()) < kMaxAheadFiles
            && (ahead.empty() || aheadBytes < kMaxAheadBytes)) {
            const QString file = path + QLatin1Char('/') + files.at(next);
            const QFileInfo info(file);
            const bool readable = info.isReadable();
            logger.debug(this) << "File:" << files.at(next) << "from dir:" << name << ". Is readable:" << readable;
            if (!readable) {
                unreadable = next;
                break;
            }
            ahead.push_back(startParse(file, info.size()));
            aheadBytes += info.size();
            ++next;
        }
        if (i == unreadable) {
            logger.error(this) << files.at(i) << "doesn't have read access";
            // It and the files after it in this folder are not stored.
            m_notStored += total - i;
            complete = false;
            break;
        }
        const std::shared_ptr<ParseJob> job = ahead.front();
        ahead.pop_front();
        aheadBytes -= job->size;
        waitFor(*job);
        storeParsed(*job, toTrash, spam, folderId);
    }
    // Parsed ahead of a stop or of an unreadable file: not stored.
    for (const std::shared_ptr<ParseJob> &job : ahead) {
        waitFor(*job);
        dropParsed(*job);
    }
    if (!complete)
        return false;
    if (stopped())
        return true;
    emit progressChanged(QStringLiteral("All messages are imported from %1.").arg(name));
    return true;
}

std::shared_ptr<ImporterWorker::ParseJob> ImporterWorker::startParse(const QString &path, qint64 size)
{
    if (!m_pool) {
        m_pool = std::make_unique<QThreadPool>();
        m_pool->setMaxThreadCount(m_parseThreads);
    }
    auto job = std::make_shared<ParseJob>();
    job->path = path;
    job->size = size;
    m_pool->start([this, job] { parse(job.get()); });
    return job;
}

// On a pool thread.
void ImporterWorker::parse(ParseJob *job)
{
    // Stopped before this file's turn: nothing is read or written for it.
    if (stopped()) {
        {
            QMutexLocker locker(&m_jobsMutex);
            job->done = true;
        }
        m_jobDone.wakeAll();
        return;
    }
    // A message the archive carries as its raw download begins after the
    // lines that say so.
    KeptMessageFile::Header kept;
    qint64 start = 0;
    {
        QFile file(job->path);
        if (file.open(QIODevice::ReadOnly)) {
            kept = KeptMessageFile::read(&file);
            if (kept.kind != KeptMessageFile::Kind::None)
                start = file.pos();
        }
    }
    if (kept.unreadable) {
        // Neither kept nor ordinary: not stored, and named.
        {
            QMutexLocker locker(&m_jobsMutex);
            job->unreadableKeptLine = true;
            job->done = true;
        }
        m_jobDone.wakeAll();
        return;
    }
    MimeParser parser;
    {
        QMutexLocker locker(&m_parserMutex);
        m_parsers.insert(&parser);
    }
    parser.setFilePath(job->path);
    parser.setEncrypted(false);
    parser.setSizeLimit(m_parseLimit);
    // A stop that came before the parser was known reaches it here.
    if (stopped())
        parser.stop();
    QElapsedTimer timer;
    timer.start();
    bool parsed = parser.parseFile(job->path, start);
    m_parseNs += timer.nsecsElapsed();
    {
        QMutexLocker locker(&m_parserMutex);
        m_parsers.remove(&parser);
    }
    Parsed message;
    if (kept.kind != KeptMessageFile::Kind::None && !stopped() && (!parsed || parser.isUnreadable())) {
        // Kept as its raw download again: what the parser found wins over
        // what the line says.
        KeptMessageFile::Kind kind = kept.kind;
        if (parsed && kind != KeptMessageFile::Kind::Undecryptable)
            kind = KeptMessageFile::Kind::Unreadable;
        parsed = storeKept(job->path, start, kept, kind, &message);
    } else {
        MimeMessage parsedMessage = parser.message();
        // A kept message that parses within the limits is an ordinary one;
        // its archive fields come from the kept lines.
        if (kept.kind != KeptMessageFile::Kind::None)
            takeKeptFields(kept, &parsedMessage);
        bool refusedUid = false;
        if (!takesArchiveUid(parsedMessage.uuid(), &refusedUid))
            parsedMessage.setUuid(QString());
        const bool ownId = parsedMessage.uuid().isEmpty();
        QString rawPath;
        if (parsed && parser.isUnreadable()) {
            // Filed by its header: the file itself is kept as its download.
            rawPath = keepRawFile(job->path);
            if (!rawPath.isEmpty() && ownId)
                parsedMessage.setUuid(Utils::newUuid());
        }
        message = parsedRows(parsedMessage);
        message.refusedUid = refusedUid;
        if (!rawPath.isEmpty())
            namesRawFile(&message.rows, rawPath, ownId);
    }
    {
        QMutexLocker locker(&m_jobsMutex);
        job->parsed = parsed;
        job->message = std::move(message);
        job->done = true;
    }
    m_jobDone.wakeAll();
}

// The archive fields a kept-message line carries, in place of any the
// message's own header has.
void ImporterWorker::takeKeptFields(const KeptMessageFile::Header &kept, MimeMessage *message)
{
    message->setUuid(kept.uuid);
    message->setEmailType(kept.emailType);
    message->setReceivedDate(kept.receivedDate);
    message->setFavorite(kept.favorite);
    message->setReadMark(kept.readMark);
}

// On a pool thread: a message the archive carries as its raw download
// (KeptMessageFile, from byte `start` of the file) is kept so again, its raw
// file written anew in the account's folder: filed as too large to be shown
// or unreadable, or as the placeholder of a message that could not be
// decrypted, which the decryption retry takes up.
bool ImporterWorker::storeKept(
    const QString &path, qint64 start, const KeptMessageFile::Header &kept, KeptMessageFile::Kind kind, Parsed *parsed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start)) {
        logger.error() << "cannot open" << path;
        return false;
    }
    Utils::createProfileDataDir(m_profileId);
    const QString rawPath = Utils::profileDataDir(m_profileId) + QStringLiteral("imported-") + Utils::newUuid();
    if (!MimeManager::storeRawMessage(&file, rawPath))
        return false;
    MimeParser parser;
    parser.setFilePath(rawPath);
    if (!parser.parseTooLargeFile()) {
        QFile::remove(rawPath);
        return false;
    }
    MimeMessage message = parser.message();
    // A kept message needs its download row: it names the raw file.
    const bool ownId = !takesArchiveUid(kept.uuid, &parsed->refusedUid);
    takeKeptFields(kept, &message);
    if (ownId)
        message.setUuid(Utils::newUuid());
    if (kind == KeptMessageFile::Kind::Undecryptable) {
        parsed->rows = IncomingMail::decryptFailedRows(
            m_profileId, m_accountAddress, message.uuid(), rawPath, message.receivedDate(), message.date());
        recordsArchiveUid(&parsed->rows, message);
        parsed->rows.email.setType(storedType(message.emailType()));
        parsed->rows.email.setIsMarked(message.isFavorite());
        parsed->rows.email.setIsRead(storedRead(message.readMark(), parsed->rows.email.type()));
    } else {
        if (kind == KeptMessageFile::Kind::Unreadable)
            message.setTextBody(MimeParser::unreadableText());
        const bool refusedUid = parsed->refusedUid;
        *parsed = parsedRows(message);
        parsed->refusedUid = refusedUid;
    }
    // The raw form as its server gave it: the size that server lists.
    parsed->rows.importedCopy.rawSize = file.size() - start;
    namesRawFile(&parsed->rows, rawPath, ownId);
    return true;
}

// The download record of a message kept as its raw file names the file. An
// id the import made for a message without one is no message on any server:
// retention never acts on it.
void ImporterWorker::namesRawFile(MessageRows *rows, const QString &rawPath, bool ownId)
{
    rows->uuid.setMimeFile(rawPath);
    if (ownId) {
        rows->uuid.setDeletedFromServer(true);
        rows->importSource.clear();
        rows->checkOnServer = false;
    }
}

// Whether the archive's server id of a message is kept: it is there and is
// a POP3 unique id; refused is set when it is there and is not.
bool ImporterWorker::takesArchiveUid(const QString &uid, bool *refused)
{
    *refused = !uid.isEmpty() && !DownloadRecords::isServerUid(uid);
    return !uid.isEmpty() && !*refused;
}

// An archive's server id may be the account's own server's, or another's:
// the record keeps it apart, and the account's server is to show that it
// holds the same message under it (what the message showed is kept for that).
void ImporterWorker::recordsArchiveUid(MessageRows *rows, const MimeMessage &message)
{
    rows->importSource = DownloadRecords::archiveSource();
    rows->importedCopy = message.importedCopy();
    rows->checkOnServer = true;
}

// On a pool thread: the archive's file of a message the MIME library cannot
// read, written as a download of the account so that "Save Message" gives
// it back; its path, or empty when it cannot be written (the message is then
// stored without it).
QString ImporterWorker::keepRawFile(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger.error() << "cannot open" << path;
        return QString();
    }
    Utils::createProfileDataDir(m_profileId);
    const QString rawPath = Utils::profileDataDir(m_profileId) + QStringLiteral("imported-") + Utils::newUuid();
    return MimeManager::storeRawMessage(&file, rawPath) ? rawPath : QString();
}

void ImporterWorker::waitFor(const ParseJob &job)
{
    QElapsedTimer timer;
    timer.start();
    QMutexLocker locker(&m_jobsMutex);
    while (!job.done)
        m_jobDone.wait(&m_jobsMutex);
    m_parseWaitNs += timer.nsecsElapsed();
}

void ImporterWorker::dropParsed(const ParseJob &job)
{
    removeStoredFiles(job.message.rows);
}

void ImporterWorker::storeParsed(const ParseJob &job, bool toTrash, bool spam, int folderId)
{
    if (stopped()) {
        dropParsed(job);
        return;
    }
    if (job.unreadableKeptLine) {
        logger.error(this) << "A kept-message line that cannot be read begins" << job.path;
        ++m_notStored;
        m_unreadableKeptLines << QDir(m_dataDir).relativeFilePath(job.path);
        return;
    }
    if (!job.parsed) {
        logger.error(this) << "Failed to parse" << job.path;
        ++m_notStored;
        dropParsed(job);
        return;
    }
    if (job.message.refusedUid) {
        emit error(QStringLiteral("%1: its server id is refused (not a POP3 unique id of 1 to 70 printable "
                                  "characters naming no path); the message is stored without it.")
                       .arg(QDir(m_dataDir).relativeFilePath(job.path)));
    }
    const QString uuid = job.message.rows.uuid.uuid();
    if (job.message.rows.storesUuid && isKnownUuid(uuid)) {
        logger.warn(this) << "Account with id =" << m_profileId << "already has message with uuid =" << uuid
                          << ". Message not added to DB.";
        dropParsed(job);
        return;
    }
    queueRows(job.message, toTrash, spam, folderId);
}

// The account's download records and the blocked senders, read once per run:
// a look-up per message costs a read transaction of its own (file locks and
// the journal check) for every message.
void ImporterWorker::readKnownSendersAndUuids()
{
    bool ok = false;
    bool importedRead = false;
    // The account's own server's ids, and those an archive brought before
    // (kept apart from them).
    DownloadRecords records(m_db);
    const QStringList uuids = records.knownUids(m_profileId, &ok)
        + records.importedUids(m_profileId, DownloadRecords::archiveSource(), &importedRead);
    m_knownUuidsRead = ok && importedRead;
    m_knownUuids = m_knownUuidsRead ? QSet<QString>(uuids.cbegin(), uuids.cend()) : QSet<QString>();
    const QList<SpamAddress> blocked = m_db->blackList(&ok);
    m_spamAddressesRead = ok;
    m_spamAddresses.clear();
    for (const SpamAddress &address : blocked)
        m_spamAddresses.insert(address.email());
}

bool ImporterWorker::isSpamSender(const QString &address)
{
    if (!m_spamAddressesRead)
        return m_db->containsSpamAddress(address);
    return m_spamAddresses.contains(Utils::normalizeAddress(address));
}

bool ImporterWorker::isKnownUuid(const QString &uuid)
{
    if (m_batchUuids.contains(uuid))
        return true;
    if (m_knownUuidsRead)
        return m_knownUuids.contains(uuid);
    bool ok = false;
    const Uuid record = DownloadRecords(m_db).record(m_profileId, uuid, &ok);
    return ok && record.id() != 0 && record.profileId() == m_profileId;
}

void ImporterWorker::saveMessage(const MimeMessage &message, bool toTrash, bool spam, int customFolderId)
{
    if (m_filesDir.isEmpty())
        m_filesDir = Utils::filesDir();
    queueRows(parsedRows(message), toTrash, spam, customFolderId);
}

// Any thread: everything of the message's rows that does not depend on the
// account's store or on the folder.
ImporterWorker::Parsed ImporterWorker::parsedRows(const MimeMessage &message) const
{
    Parsed parsed;
    parsed.senderAddress = Utils::extractEmailAddress(message.from());
    parsed.markedSpam = message.isSpam();
    MessageRows &rows = parsed.rows;
    Email &email = rows.email;
    email.setProfileId(m_profileId);
    email.setFromAddress(message.from());
    email.setSubject(message.subject());
    email.setEmailText(message.textBody());
    email.setEmailHtml(message.htmlBody());
    email.setReceivedDate(message.receivedDate());
    email.setSendingDate(message.date());
    email.setImportance(message.priority());
    email.setHdrMessageId(message.messageId().isEmpty() ? Utils::generateMessageId() : message.messageId());
    email.setHdrInReplyTo(message.inReplyTo());
    email.setHdrReferences(message.references());
    email.setType(storedType(message.emailType()));
    email.setIsMarked(message.isFavorite());
    email.setIsRead(storedRead(message.readMark(), email.type()));
    // The archive keeps no per-message choice about remote content, and its
    // files are outside input like any mail: nothing loads until the user
    // allows it.
    email.setIsRemoteContentBlocked(true);

    const QStringList *lists[] = { nullptr, nullptr, nullptr };
    const QStringList to = message.to(), cc = message.cc(), bcc = message.bcc();
    lists[Address::To] = &to;
    lists[Address::Cc] = &cc;
    lists[Address::Bcc] = &bcc;
    for (int type = Address::To; type <= Address::Bcc; ++type) {
        for (const QString &text : *lists[type])
            rows.addresses << recipient(text, type);
    }
    for (const MimeAttachment &file : message.allAttachments()) {
        rows.attachments << Attachment(0, 0, QString(file.filePath).remove(m_filesDir), file.name, file.type, true);
    }
    if (message.uuid().isEmpty()) {
        rows.storesUuid = false;
    } else {
        rows.uuid = Uuid(m_profileId, 0, message.uuid(), false, QString());
        rows.uuid.setDownloadDate(QDateTime::currentDateTimeUtc());
        recordsArchiveUid(&rows, message);
    }
    return parsed;
}

void ImporterWorker::queueRows(const Parsed &parsed, bool toTrash, bool spam, int customFolderId)
{
    if (stopped()) {
        removeStoredFiles(parsed.rows);
        return;
    }
    MessageRows rows = parsed.rows;
    rows.email.setCustomFolderId(customFolderId);
    rows.email.setIsDeleted(toTrash);
    rows.email.setIsSpam(spam || parsed.markedSpam || isSpamSender(parsed.senderAddress));
    if (rows.storesUuid)
        m_batchUuids.insert(rows.uuid.uuid());
    m_batchBytes += bodyBytes(rows);
    m_batch << rows;
    if (m_batch.size() >= m_batchSize || m_batchBytes >= kMaxBatchBytes)
        flush();
}

void ImporterWorker::flush()
{
    if (m_batch.isEmpty())
        return;
    QElapsedTimer timer;
    timer.start();
    leaveOutFilesNotOnDisk();
    m_db->addMessages(&m_batch);
    m_storeNs += timer.nsecsElapsed();
    for (const MessageRows &rows : qAsConst(m_batch)) {
        if (rows.email.id() == 0) {
            logger.error(this) << Q_FUNC_INFO << "Failed to add email to DB";
            ++m_notStored;
            removeStoredFiles(rows);
            continue;
        }
        logger.debug(this) << "Email with id =" << rows.email.id() << "added to DB";
        if (rows.storesUuid)
            m_knownUuids.insert(rows.uuid.uuid());
        for (const Address &address : rows.addresses) {
            if (address.id() == 0)
                logger.error(this) << "Failed to add address to DB";
        }
        for (const Attachment &attachment : rows.attachments) {
            if (attachment.id() == 0)
                logger.error(this) << "Failed to add attachment to DB";
        }
    }
    m_batch.clear();
    m_batchBytes = 0;
    m_batchUuids.clear();
}

// The files the import wrote for the rows: the raw file of a message kept as
// its download, and its attachment files.
QStringList ImporterWorker::storedFiles(const MessageRows &rows)
{
    QStringList files;
    if (!rows.uuid.mimeFile().isEmpty())
        files << rows.uuid.mimeFile();
    for (const Attachment &attachment : rows.attachments) {
        if (!attachment.relativeFilePath().isEmpty())
            files << Utils::filesDir() + attachment.relativeFilePath();
    }
    return files;
}

// The files of a message that is not stored: nothing would ever point at them.
void ImporterWorker::removeStoredFiles(const MessageRows &rows)
{
    for (const QString &file : storedFiles(rows))
        QFile::remove(file);
}

// The batch's files go to disk before its rows commit; a message whose files
// cannot be made durable is not stored (counted, its files removed).
void ImporterWorker::leaveOutFilesNotOnDisk()
{
    QList<QStringList> filesOf;
    for (const MessageRows &rows : qAsConst(m_batch))
        filesOf << storedFiles(rows);
    const QList<int> notSynced = IncomingMail::notOnDisk(filesOf);
    for (auto at = notSynced.crbegin(); at != notSynced.crend(); ++at) {
        const MessageRows &rows = m_batch.at(*at);
        logger.error(this) << Q_FUNC_INFO << "Files not on disk, message not stored" << rows.uuid.uuid();
        ++m_notStored;
        removeStoredFiles(rows);
        m_batch.removeAt(*at);
    }
}

void ImporterWorker::removeTempFiles()
{
    if (m_dataDir.isEmpty()) {
        logger.debug(this) << "Import path is empty. Nothing to delete.";
        return;
    }
    QDir dir(m_dataDir);
    if (!dir.exists()) {
        logger.debug(this) << "Temporary import directory not exists" << m_dataDir;
        return;
    }
    emit progressChanged(QStringLiteral("Deleting temp files..."));
    for (const QString &name : { kMessages, kContacts }) {
        if (!dir.exists(name))
            continue;
        logger.debug(this) << "Deleting" << QFileInfo(dir.filePath(name)).absoluteFilePath();
        QDir(dir.filePath(name)).removeRecursively();
    }
    if (dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty()) {
        logger.debug(this) << "Deleting" << m_dataDir;
        dir.rmdir(m_dataDir);
    }
    emit progressChanged(QStringLiteral("Done"));
}
