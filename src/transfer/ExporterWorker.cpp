/*
 * Runs one export from start to end: startProcessing() checks the store connection, makes a
 * temporary folder and has contacts and messages written into it, then packArchive() lists the
 * files found there and packs them. Packing learns what was written only from that folder tree.
 * The packer reports back through onZipToolReady(), which copies the zip to its target and notes a
 * failure in m_zipFailed. Messages that cannot be carried whole gather in m_notWhole and turn the
 * result into a failure, while new uuids wait in m_newUuids to be stored in batches.
 */
#include "ExporterWorker.h"

#include "DbManager.h"
#include "DownloadRecords.h"
#include "FileUtils.h"
#include "ImportExportUtils.h"
#include "IncomingMail.h"
#include "KeptMessageFile.h"
#include "NamedLogger.h"
#include "QxtCsvModel.h"
#include "Utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QTemporaryFile>

static NamedLogger logger("ExporterWorker");

namespace {

const QString kContacts = QStringLiteral("Contacts");
const QString kMessages = QStringLiteral("Messages");
const QString kContactsFile = QStringLiteral("contacts.csv");
constexpr qint64 kCopyChunk = 256 * 1024;
// New uuids per transaction. With 1200 messages lacking one, createUuid() stores 500 twice and
// exportMessages() stores the last 200.
constexpr int kUuidBatch = 500;

// A folder name that names exactly one folder inside the messages folder: a
// custom folder called "..", "." or holding a "/" would write elsewhere.
bool isUsableFolderName(const QString &name)
{
    // A NUL is refused as well, since a system path ends at it. "Work" passes, while "a/b" would
    // name a folder inside another one.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The sender as the message file shows it: as stored. Only the user's own
// mail (sent, drafts, outbox) whose stored sender is a bare address gets the
// account holder's names, as it went out; received mail never shows someone
// else's address under the user's name.
QString senderText(const Email &email, const Profile &holder)
{
    const QString stored = email.fromAddress();
    const bool own = email.type() == SentEmail || email.type() == DraftEmail || email.type() == OutboxEmail;
    const int open = stored.indexOf(QLatin1Char('<'));
    // A '>' counts only after the '<'. In "Ann <x>" they stand at 4 and 6, so the text already has
    // a name form and is returned as it is; with no '<', or one that is never closed, the user's
    // own mail goes on to be formatted.
    if (!own || (open >= 0 && stored.indexOf(QLatin1Char('>'), open) > open))
        return stored;
    return Utils::formatAddress(stored, holder.firstName(), holder.lastName());
}

// The archive fields a message file carries besides its uuid: type, arrival,
// favorite mark and read mark.
void setArchiveFields(MimeMessage *message, const Email &email)
{
    message->setEmailType(email.type());
    message->setReceivedDate(email.receivedDate());
    message->setFavorite(email.isMarked());
    message->setReadMark(email.isRead() ? MimeMessage::ReadMark::Read : MimeMessage::ReadMark::Unread);
}

} // namespace

ExporterWorker::ExporterWorker(QObject *parent)
    : QObject(parent)
{
    // Entry names contain custom folder names, which may hold letters of any script.
    m_zipTool.setFileNameCodec("UTF-8");
}

ExporterWorker::~ExporterWorker()
{
    // Null when no run got a connection, which delete accepts. The destructor has to stay in this
    // file, because the header only declares DbManager and deleting an incomplete type would not
    // run its destructor.
    delete m_db;
}

void ExporterWorker::forceStop()
{
    logger.debug(this) << "Force stop requested. Stopping worker";
    // Only writeMessages() looks at this, before each message: the one in progress is finished,
    // and what has been written by then is still packed.
    m_stop.store(1);
}

void ExporterWorker::setTempParent(const QString &folder)
{
    // Both places move together: the temporary folder made by startProcessing() and the zip made
    // by the packer.
    m_tempParent = folder;
    m_zipTool.setArchiveDir(folder);
}

void ExporterWorker::startProcessing()
{
    emit progressChanged(QStringLiteral("Starting..."));
    logger.debug(this) << "ExporterWorker start processing";
    // The two early exits here emit exportFinished themselves instead of calling finish(), as this
    // run has no temporary folder to remove yet. Each exit of this method emits exportFinished
    // once.
    if (!connectToDb()) {
        emit error(QStringLiteral("Connection to DB has not been established"));
        emit exportFinished(false);
        return;
    }

    m_tempDir = ImportExportUtils::createTempDir(m_tempParent);
    if (m_tempDir.isEmpty()) {
        logger.error(this) << "Failed to create a temporary folder";
        emit error(QStringLiteral("Failed to create a temporary directory"));
        emit exportFinished(false);
        return;
    }

    if (m_exportContacts) {
        logger.debug(this) << "Exporting contacts...";
        // False means a real failure and ends the run before any message is written; having no
        // checked contact counts as done.
        if (!exportContacts()) {
            logger.error(this) << "Failed to export contacts";
            finish(false);
            return;
        }
        logger.debug(this) << "Done. Contacts exported";
    }

    // Cleared outside the condition, so that a run without messages does not report the names left
    // by an earlier run.
    m_notWhole.clear();
    if (!m_emailIds.isEmpty()) {
        logger.debug(this) << "Exporting messages...";
        if (!exportMessages()) {
            logger.error(this) << "Failed to export messages";
            finish(false);
            return;
        }
        logger.debug(this) << "Done. Messages exported";
    }

    // Said last: the details show the last error.
    const bool whole = m_notWhole.isEmpty();
    // Nothing to pack is a success when no message was left out. If messages were left out, the
    // archive may still be written from the others, but the run ends with false.
    switch (packArchive()) {
    case PackResult::Nothing:
        if (whole)
            emit nothingExported();
        else
            reportNotWhole();
        finish(whole);
        break;
    case PackResult::Packed:
        // onZipToolReady ran inside the packing and copied the archive.
        if (!whole)
            reportNotWhole();
        finish(!m_zipFailed && whole);
        break;
    case PackResult::Failed:
        // The reason has already been emitted by onZipToolReady() or copyArchive().
        finish(false);
        break;
    }
}

void ExporterWorker::reportNotWhole()
{
    // The list is filled in last: a subject may contain text such as "%1", which a later arg()
    // call would replace.
    fail(QStringLiteral("%1 message(s) could not be exported whole and are not in the archive (the file "
                        "that holds the message as it was received is missing or cannot be read):\n%2")
             .arg(m_notWhole.size())
             .arg(m_notWhole.join(QLatin1Char('\n'))));
}

void ExporterWorker::finish(bool success)
{
    // The files go before the signal, so a receiver of exportFinished already finds them removed.
    // After a successful packing they are gone by now, and removeTempFiles() then returns early.
    if (!m_keepTempFiles)
        removeTempFiles();
    emit exportFinished(success);
}

void ExporterWorker::fail(const QString &text)
{
    logger.error(this) << text;
    emit error(text);
}

bool ExporterWorker::connectToDb()
{
    logger.debug(this) << "Connecting to DB";
    // Created during the first run rather than in the constructor, so on the thread that does the
    // work: a Qt SQL connection may only be used from the thread that created it. Later runs use
    // the same object.
    if (!m_db)
        m_db = new DbManager;
    // The false keeps Qt from opening the connection as a side effect, so this only asks about its
    // state. On failure the object is dropped and the pointer cleared, which lets the next run
    // start afresh.
    if (!QSqlDatabase::database(m_db->connectionName(), false).isOpen()) {
        logger.error(this) << "Db connection failed";
        delete m_db;
        m_db = nullptr;
        return false;
    }
    logger.debug(this) << "connected to DB";
    return true;
}

bool ExporterWorker::exportContacts()
{
    if (!m_contactsModel) {
        emit error(QStringLiteral("Null contacts table. No contacts to export"));
        return false;
    }
    // Returns before the folder is made, so that packArchive() finds no Contacts folder at all.
    if (m_contactsModel->checkedCount() == 0)
        return true;
    emit progressChanged(QStringLiteral("Exporting contacts..."));
    if (!Utils::createDirectory(m_tempDir, kContacts)) {
        logger.error(this) << "Failed to create" << kContacts << "dir in" << m_tempDir;
        emit error(QStringLiteral("Failed to create directory %1 in %2").arg(kContacts, m_tempDir));
        return false;
    }
    QFile file(m_tempDir + QLatin1Char('/') + kContacts + QLatin1Char('/') + kContactsFile);
    // The contacts in plain: their owner's alone from the first byte.
    if (!FileUtils::openOwnerOnly(&file, QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("Failed to write %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    m_contactsModel->toCSV(&file, true, QLatin1Char(','));
    // Write errors met by toCSV() are taken from the state of the file.
    if (file.error() != QFileDevice::NoError) {
        fail(QStringLiteral("Failed to write %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    return true;
}

bool ExporterWorker::exportMessages()
{
    const bool result = writeMessages();
    // Runs whatever the result was, stop and failure included: fewer than kUuidBatch records may
    // still be waiting, and nothing else would store them in this run.
    storeNewUuids();
    return result;
}

// Returns false only for trouble that would hit other messages too, such as a folder or file that
// cannot be written; that ends the run. A problem with a single message skips it, and a requested
// stop returns true so that the finished part is packed.
bool ExporterWorker::writeMessages()
{
    if (!Utils::createDirectory(m_tempDir, kMessages)) {
        logger.error(this) << "Failed to create" << kMessages << "dir in" << m_tempDir;
        emit error(QStringLiteral("Failed to create directory %1 in %2").arg(kMessages, m_tempDir));
        return false;
    }
    const QString messagesDir = m_tempDir + QLatin1Char('/') + kMessages + QLatin1Char('/');
    // Counts the ids as they were chosen, while counter moves only for messages that reach the
    // writing. With 5 ids, one of them a repeat and one in the outbox, the last progress text
    // reads "3 of 5".
    const int total = m_emailIds.size();
    int counter = 1;
    QSet<QString> madeFolders;
    QSet<int> written;
    for (int id : qAsConst(m_emailIds)) {
        if (m_stop.load() == 1)
            return true;
        // A message listed under two chosen folders is written once.
        if (written.contains(id))
            continue;
        bool ok = false;
        // Two cases are told apart below: ok stays false when the read failed, and an id of 0
        // means that the store has no such message.
        const Email email = m_db->email(id, &ok);
        if (!ok) {
            logger.error(this) << "Failed to read Email from DB. id =" << id;
            continue;
        }
        if (email.id() == 0) {
            logger.warn(this) << "Email with id =" << id << "doesn't exist in DB";
            continue;
        }
        const QString folder = folderName(email);
        if (folder == QLatin1String("Outbox") || folder.isEmpty()) {
            // Messages waiting to be sent are never exported; a message of
            // no known type has no folder to go to.
            logger.warn(this) << "Email with id =" << id << "is not exported: folder" << folder;
            continue;
        }
        // Folders are made when their first message comes up, once each. The name is checked here
        // because it can be a custom folder's name, chosen freely; an unusable one ends the run.
        if (!madeFolders.contains(folder)) {
            if (!isUsableFolderName(folder) || !Utils::createDirectory(messagesDir, folder)) {
                logger.error(this) << "Failed to create dir:" << folder;
                emit error(QStringLiteral("Failed to create directory %1").arg(folder));
                return false;
            }
            madeFolders.insert(folder);
        }
        emit progressChanged(QStringLiteral("Processing message: %1 of %2").arg(counter).arg(total));
        ++counter;

        bool uuidOk = false;
        // uuidOk tells a failed read from a record without a uuid. After a failed read
        // createMimeMessage() gets null and sets no uuid, since a fresh one could contradict the
        // one in the store.
        const Uuid record = DownloadRecords(m_db).recordOf(email.profileId(), id, &uuidOk);
        if (!uuidOk)
            logger.error(this) << "Can't get Uuid of email. emailId =" << id;
        // A message kept as its raw download goes into the archive as that
        // download: its rows hold only a placeholder text.
        const IncomingMail::KeptRawFile kept
            = uuidOk ? IncomingMail::keptRawFile(email.profileId(), record) : IncomingMail::KeptRawFile();
        if (kept.kind != IncomingMail::KeptRawFile::None) {
            // A kind other than None with an empty path means that the download itself cannot be
            // found. The message is then named in m_notWhole, and the loop goes on with the next.
            if (kept.path.isEmpty() || !writeKeptMessage(email, record, kept, messagesDir + folder + QLatin1Char('/')))
                m_notWhole << describe(email);
            else
                written.insert(id);
            continue;
        }
        bool built = false;
        MimeMessage message = createMimeMessage(email, uuidOk ? &record : nullptr, &built);
        if (!built)
            continue;
        // The message in plain, written as a file of no password: its
        // owner's alone from the first byte.
        if (!message.exportToFile(messagesDir + folder + QLatin1Char('/'))) {
            fail(QStringLiteral("Failed to write message %1 into %2").arg(id).arg(folder));
            return false;
        }
        written.insert(id);
    }
    emit progressChanged(QStringLiteral("All messages are exported."));
    return true;
}

QString ExporterWorker::folderName(const Email &email)
{
    // The first match wins, so the order matters: a deleted message that also belongs to a custom
    // folder goes to Trash, and the type decides only when nothing before it did.
    if (email.isDeleted())
        return QStringLiteral("Trash");
    if (email.isSpam())
        return QStringLiteral("Spam");
    if (email.customFolderId() != 0) {
        bool ok = false;
        const CustomFolder folder = m_db->customFolder(email.customFolderId(), &ok);
        if (ok && folder.id() != 0)
            return folder.name();
        // The folder was removed (or cannot be read): the message goes to
        // the standard folder of its type rather than nowhere.
        logger.warn(this) << "Custom folder" << email.customFolderId() << "of email" << email.id()
                          << "is gone; using the standard folder";
    }
    switch (email.type()) {
    case InboxEmail:
        return QStringLiteral("Inbox");
    case OutboxEmail:
        return QStringLiteral("Outbox");
    case DraftEmail:
        return QStringLiteral("Drafts");
    case SentEmail:
        return QStringLiteral("Sent");
    default:
        return QString();
    }
}

bool ExporterWorker::writeKeptMessage(
    const Email &email, const Uuid &record, const IncomingMail::KeptRawFile &kept, const QString &folder)
{
    // Carries only the uuid and the archive fields; the content comes from the file at kept.path.
    MimeMessage fields;
    fields.setUuid(record.uuid().isEmpty() ? createUuid(email.profileId(), email.id()) : record.uuid());
    setArchiveFields(&fields, email);
    const KeptMessageFile::Kind kind = KeptMessageFile::kindOf(kept, email.emailText());
    // The message id serves as file name: it is unique within the folder and, unlike a subject,
    // has no characters that a path cannot hold.
    const QString path = folder + QString::number(email.id());
    if (!KeptMessageFile::write(kept.path, kind, fields, path)) {
        logger.error(this) << "Failed to write the kept download of email" << email.id();
        return false;
    }
    return true;
}

QString ExporterWorker::describe(const Email &email)
{
    // The three texts go in with a single arg() call, which replaces all markers in one pass, so a
    // "%2" inside a subject stays as it is.
    return QStringLiteral("\"%1\" from %2, received %3")
        .arg(email.subject(), email.fromAddress(), email.receivedDate().toString(Qt::ISODate));
}

MimeMessage ExporterWorker::createMimeMessage(const Email &email, const Uuid *record, bool *ok)
{
    // Set to false first, so that the early return reports failure without further care; the two
    // complete exits set it to true.
    Utils::setOk(ok, false);
    const int id = email.id();
    bool addressesOk = false, attachmentsOk = false;
    const QList<Address> addresses = m_db->addressesList(id, &addressesOk);
    const QList<Attachment> attachments = m_db->attachmentsList(id, &attachmentsOk);
    // If either list is unreadable no message is built, rather than one that silently lacks
    // recipients or attachments. The caller skips it.
    if (!addressesOk || !attachmentsOk)
        return MimeMessage();
    QList<Address> to, cc, bcc;
    for (const Address &address : addresses) {
        if (address.type() == Address::To)
            to << address;
        else if (address.type() == Address::Cc)
            cc << address;
        else if (address.type() == Address::Bcc)
            bcc << address;
    }

    // Each account's profile is read once and kept: 10000 messages of two accounts need two reads.
    // It supplies the names for senderText().
    auto profile = m_profiles.find(email.profileId());
    if (profile == m_profiles.end())
        profile = m_profiles.insert(email.profileId(), m_db->profile(email.profileId()));

    MimeMessage message;
    message.setProfileId(email.profileId());
    message.setId(id);
    message.setNeedsEncryption(email.needEncrypted());
    message.setFrom(senderText(email, *profile));
    message.setSubject(email.subject());
    message.setTextBody(email.emailText());
    message.setHtmlBody(email.emailHtml());
    message.setPriority(email.importance());
    message.setMessageId(email.hdrMessageId());
    message.setInReplyTo(email.hdrInReplyTo());
    message.setReferences(email.hdrReferences());
    QStringList toTexts;
    for (const Address &address : to) {
        // An alias "Ann" with the address x gives "Ann <x>"; without an alias the address stands
        // alone.
        toTexts << (address.alias().isEmpty()
                ? address.address()
                : address.alias() + QStringLiteral(" <") + address.address() + QLatin1Char('>'));
    }
    message.setTo(toTexts);
    QStringList ccTexts, bccTexts;
    for (const Address &address : cc)
        ccTexts << address.address();
    for (const Address &address : bcc)
        bccTexts << address.address();
    message.setCc(ccTexts);
    message.setBcc(bccTexts);
    for (const Attachment &attachment : attachments) {
        MimeAttachment part;
        // The parts are joined without a separator, so the slash between them has to come from one
        // of the two.
        part.filePath = Utils::filesDir() + attachment.relativeFilePath();
        part.name = attachment.name();
        part.type = attachment.type();
        message.addAttachment(part);
    }
    setArchiveFields(&message, email);
    message.setDate(email.sendingDate());

    // The message is still complete enough to be written, only without a uuid, so this counts as
    // success.
    if (!record) {
        Utils::setOk(ok, true);
        return message;
    }
    QString uuid = record->uuid();
    if (uuid.isEmpty())
        uuid = createUuid(email.profileId(), id);
    message.setUuid(uuid);
    Utils::setOk(ok, true);
    return message;
}

// Returns a fresh uuid at once and queues its record; the store sees it when the batch is full or
// when exportMessages() ends.
QString ExporterWorker::createUuid(int profileId, int emailId)
{
    // Stored in batches: one transaction (and disk sync) per message would
    // make the export of a large mailbox wait on the disk most of the time.
    // The uuid goes into the file even when storing it fails.
    m_newUuids.append(Uuid(profileId, emailId, Utils::newUuid(), false, QString()));
    // Copied before the batch may be stored, because storeNewUuids() empties the list.
    const QString uuid = m_newUuids.last().uuid();
    if (m_newUuids.size() >= kUuidBatch)
        storeNewUuids();
    return uuid;
}

void ExporterWorker::storeNewUuids()
{
    if (m_newUuids.isEmpty())
        return;
    if (DownloadRecords(m_db).addAll(&m_newUuids)) {
        for (const Uuid &record : qAsConst(m_newUuids)) {
            logger.debug(this) << "Email with id =" << record.emailId() << "profileId =" << record.profileId()
                               << "wasn't have uuid in DB. Uuid added for it. id =" << record.id()
                               << "uuid =" << record.uuid();
        }
    } else {
        logger.error(this) << "Failed to store" << m_newUuids.size() << "new uuids";
    }
    // Emptied after a failure too: the batch is not tried again and the list stays below its
    // limit.
    m_newUuids.clear();
}

ExporterWorker::PackResult ExporterWorker::packArchive()
{
    // UniqueConnection keeps a second run of the same worker from connecting the slot again, which
    // would copy the archive twice.
    connect(&m_zipTool, &AsyncZipTool::ready, this, &ExporterWorker::onZipToolReady, Qt::UniqueConnection);
    m_zipTool.files.clear();
    // Has to be reset before start(), as onZipToolReady() only ever sets it to true.
    m_zipFailed = false;
    const QStringList folders = QDir(m_tempDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &folder : folders) {
        logger.debug(this) << "iterate through Data folders:" << folder;
        addDataFolder(folder);
    }
    // Happens also when folders exist but hold no files, for instance when every chosen message
    // was skipped after its folder had been made.
    if (m_zipTool.files.isEmpty()) {
        logger.debug(this) << "No files added to zip tool. Archive not created.";
        return PackResult::Nothing;
    }
    emit progressChanged(QStringLiteral("Packaging all files in archive"));
    m_zipTool.start();
    emit progressChanged(QStringLiteral("Packaging archive done"));
    // By now onZipToolReady() has run within start(), so the flag covers both the packing and the
    // copy to the target.
    return m_zipFailed ? PackResult::Failed : PackResult::Packed;
}

void ExporterWorker::addDataFolder(const QString &name)
{
    if (name == kMessages) {
        const QStringList folders
            = QDir(m_tempDir + QLatin1Char('/') + kMessages).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        for (const QString &folder : folders) {
            logger.debug(this) << "iterate through Messages folder:" << folder;
            addMessagesFolder(folder);
        }
    } else if (name == kContacts) {
        addContactsFolder();
    }
}

void ExporterWorker::addMessagesFolder(const QString &name)
{
    emit progressChanged(QStringLiteral("Archiving: '%1'").arg(name));
    const QString path = m_tempDir + QLatin1Char('/') + kMessages + QLatin1Char('/') + name;
    QDirIterator files(path, QDir::Files);
    while (files.hasNext()) {
        files.next();
        const QString file = files.fileName();
        logger.debug(this) << "add to zip tool:" << file;
        // Each pair is the name inside the archive and the file on disk: a file 42 in the folder
        // Inbox is packed as Messages/Inbox/42.
        m_zipTool.files.append(
            qMakePair(QStringLiteral("%1/%2/%3").arg(kMessages, name, file), files.fileInfo().absoluteFilePath()));
    }
}

void ExporterWorker::addContactsFolder()
{
    emit progressChanged(QStringLiteral("Archiving: '%1'").arg(kContacts));
    const QString path = m_tempDir + QLatin1Char('/') + kContacts;
    QDirIterator files(path, QDir::Files);
    while (files.hasNext()) {
        files.next();
        logger.debug(this) << "add to zip tool:" << files.fileName();
        // The entry name is fixed, which relies on exportContacts() writing a single file into
        // this folder; a second one would get the same name.
        m_zipTool.files.append(
            qMakePair(QStringLiteral("%1/%2").arg(kContacts, kContactsFile), files.fileInfo().absoluteFilePath()));
    }
}

// The zip is removed on either path, but after a good packing only once copyArchive() has read it.
// Success also removes the temporary files here; after a packer failure finish() does that.
void ExporterWorker::onZipToolReady(bool failed)
{
    const QString zipPath = m_zipTool.archiveName();
    if (failed) {
        m_zipFailed = true;
        logger.error(this) << "Failed to create zip archive";
        emit error(QStringLiteral("Failed to create zip archive"));
        if (!zipPath.isEmpty())
            QFile::remove(zipPath);
        return;
    }
    logger.debug(this) << "zip archive saved to:" << zipPath;
    emit progressChanged(QStringLiteral("Copying zip archive to export folder..."));
    if (!copyArchive())
        m_zipFailed = true;
    QFile::remove(zipPath);
    emit progressChanged(QStringLiteral("Deleting temporary files..."));
    if (!m_keepTempFiles)
        removeTempFiles();
    emit progressChanged(QStringLiteral("Deleting temporary files done"));
}

bool ExporterWorker::copyArchive()
{
    const QString zipPath = m_zipTool.archiveName();
    QFile zip(zipPath);
    if (!zip.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Zip not exists %1").arg(zipPath));
        return false;
    }
    logger.debug(this) << "Trying to copy from" << zipPath << "to" << m_archivePath;
    // Reports the reason and returns false, so that each failing step can leave with one return
    // statement.
    auto failCopy = [&](const QString &reason) {
        fail(QStringLiteral("failed to copy from %1 to %2: %3").arg(zipPath, m_archivePath, reason));
        return false;
    };
    // The copy goes to a file beside the target, private to the user (the
    // archive holds every message in the clear), that takes the target's
    // name once its data are on disk: an existing archive survives a failed
    // copy or a power cut whole.
    QTemporaryFile target(m_archivePath + QStringLiteral(".XXXXXX"));
    if (!target.open())
        return failCopy(target.errorString());
    QByteArray buffer;
    buffer.resize(kCopyChunk);
    for (;;) {
        // A 600 KiB zip comes in pieces of 262144, 262144 and 90112 bytes, then 0 ends the loop; a
        // negative value is a read error.
        const qint64 read = zip.read(buffer.data(), buffer.size());
        if (read < 0)
            return failCopy(zip.errorString());
        if (read == 0)
            break;
        // A short write, as on a full disk, counts as a failure too.
        if (target.write(buffer.constData(), read) != read)
            return failCopy(target.errorString());
    }
    // Data may still sit in Qt's buffer; a failure to write them must show before the copy takes
    // the target's name.
    if (!target.flush())
        return failCopy(target.errorString());
    target.close();
    bool renamed = false;
    const bool placed = FileUtils::replaceDurably(target.fileName(), m_archivePath, &renamed);
    // Without a rename the copy is still under its temporary name and is deleted with the object.
    // After one, that name is no longer this object's to remove, even if placed is false.
    target.setAutoRemove(!renamed);
    if (!placed) {
        return failCopy(renamed ? QStringLiteral("the archive's name may not survive a power cut")
                                : QStringLiteral("the copy could not take the archive's name"));
    }
    logger.debug(this) << "copied to" << m_archivePath;
    return true;
}

void ExporterWorker::removeTempFiles()
{
    // An empty path would make QDir mean the current working directory, and folders named Contacts
    // or Messages there would be deleted.
    if (m_tempDir.isEmpty())
        return;
    QDir temp(m_tempDir);
    if (!temp.exists())
        return;
    // Only the two folders made by the export are removed with their content; anything else in the
    // temporary folder is left alone.
    for (const QString &name : { kContacts, kMessages }) {
        if (!temp.exists(name))
            continue;
        logger.debug(this) << QStringLiteral("removing '%1' folder and its content...").arg(name);
        if (QDir(temp.filePath(name)).removeRecursively())
            logger.debug(this) << QStringLiteral("'%1' folder and its content removed").arg(name);
        else
            logger.error(this) << QStringLiteral("failed to remove '%1' folder and its content").arg(name);
    }
    // Hidden and system entries count as content here, so the folder itself goes only when nothing
    // at all is left in it.
    if (temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
        temp.rmdir(m_tempDir);
}
