/*
 * Turns stored placeholders back into real messages, one download record at a time, in a chain of
 * nested calls. A bus event enters retryDecryptMessages, whose loop starts a MimeManager for each
 * record; its signal leads to onFileDecrypted, which runs a MimeParser, whose signal leads to
 * onMimeParserFinished and on to editMessageAfterDecryption. The signals carry little more than
 * the uuid, so hashes keyed by it hand the running manager, parser and raw file path from step to
 * step. Those hashes only borrow the objects: the functions that create them own them, and entries
 * must go before the owner does. The stop handlers work on the same hashes and leave marks that
 * onFileDecrypted checks before it parses.
 */
#include "MessageDecryptorWorker.h"

#include "AddressCollector.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "IncomingMail.h"
#include "MessageDecryptedEvent.h"
#include "MessageDecryptedResultEvent.h"
#include "MessageRows.h"
#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "NamedLogger.h"
#include "StopMessageDecryptedEvent.h"
#include "SubscriptionManager.h"
#include "Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QSslKey>

#include <memory>

static NamedLogger logger("MessageDecryptorWorker");

namespace {

// Dynamic property names under which the profile id and the account's address travel on a manager,
// because fileDecrypted passes only the uuid and the path. The profile id is put on the parser
// too, and stopDecryption picks its objects by it.
const char kProfileIdProperty[] = "profile_id";
const char kEmailProperty[] = "email";

// The files a parse wrote for a message that is not stored after all. An
// inline image's path is already relative to the file store.
void removeAttachmentFiles(const MimeMessage &message)
{
    for (const MimeAttachment &file : message.allAttachments()) {
        // An attachment without a path has no file to delete; without this check the empty string
        // would count as a relative path and be resolved against the file store.
        if (file.filePath.isEmpty())
            continue;
        QFile::remove(QFileInfo(file.filePath).isAbsolute() ? file.filePath : Utils::filesDirFilePath(file.filePath));
    }
}

} // namespace

MessageDecryptorWorker::MessageDecryptorWorker()
    : m_db(new DbManager)
{
    m_db->useWorkerPageCache();
}

MessageDecryptorWorker::~MessageDecryptorWorker()
{
    // The subscriptions end before the database object is deleted, since the handlers behind them
    // work through m_db.
    stop();
    delete m_db;
}

void MessageDecryptorWorker::start()
{
    EventBus *bus = EventBus::instance();
    // The leading 1 is what Qt's SLOT() macro puts before a signature. The slot is named by text,
    // so the compiler does not notice when a slot is renamed or its parameter changes: keep the
    // strings in step with the declarations.
    m_subscriptions << bus->subscribe(&MessageDecryptedEvent::staticMetaObject, this, "1onMessageDecrypted(EventPtr)")
                    << bus->subscribe(
                           &StopMessageDecryptedEvent::staticMetaObject, this, "1onStopMessageDecrypted(EventPtr)");
}

void MessageDecryptorWorker::stop()
{
    // Taking each entry out empties the list, so the destructor's call after an explicit stop()
    // finds nothing left to do.
    while (!m_subscriptions.isEmpty()) {
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
}

void MessageDecryptorWorker::onMessageDecrypted(EventPtr event)
{
    auto *decrypted = qobject_cast<MessageDecryptedEvent *>(event.data());
    if (decrypted)
        retryDecryptMessages(decrypted->profileId());
}

void MessageDecryptorWorker::onStopMessageDecrypted(EventPtr event)
{
    auto *stopEvent = qobject_cast<StopMessageDecryptedEvent *>(event.data());
    if (!stopEvent)
        return;
    // A profile id of zero or below means every profile; a positive one stops that profile alone.
    if (stopEvent->profileId() <= 0)
        stopAllDecryption();
    else
        stopDecryption(stopEvent->profileId());
}

// Each way out, early or not, goes through sendDecryptFinished, so whoever waits for the end of
// the retry is told even when nothing could be read. A new early return must do the same.
void MessageDecryptorWorker::retryDecryptMessages(int profileId)
{
    const QString id = QString::number(profileId);
    logger.debug(this) << "retryDecryptMessages called for all messages of profile:" << id;

    // Placeholders whose raw file is not known cannot be retried: they go, and
    // with their download records a later run fetches the messages again.
    if (!m_db->removeDecryptFailedNotReferencedEmails(profileId)
        || !DownloadRecords(m_db).removeDecryptFailedWithoutFile(profileId)) {
        logger.error(this) << "Cannot remove failed messages with profile id: " << id;
        sendDecryptFinished(profileId);
        return;
    }

    bool ok = false;
    const QList<Uuid> rows = DownloadRecords(m_db).decryptFailed(profileId, &ok);
    // A failed read and an empty list end the retry alike; only the log tells them apart.
    if (!ok || rows.isEmpty()) {
        if (!ok)
            logger.error(this) << "Cannot retrieve decrypt failed uuids list for profile id: " << id;
        else
            logger.debug(this) << "Empty uuids list for profile id: " << id;
        sendDecryptFinished(profileId);
        return;
    }
    const Profile profile = m_db->profile(profileId, &ok);
    if (!ok) {
        logger.error(this) << "Cannot retrieve profile with id: " << id;
        sendDecryptFinished(profileId);
        return;
    }
    const ConnectionSettings settings = m_db->connectionSettings(profileId, ConnectionSettings::Incoming, &ok);
    if (!ok) {
        logger.error(this) << "Cannot retrieve incoming connection settings with profile id: " << id;
        sendDecryptFinished(profileId);
        return;
    }
    const KeyStore store = keyStoreFor(profileId, settings.username(), settings.password(), &ok);
    if (!ok) {
        logger.error(this) << "Cannot get KeyStore for " << settings.username() << " profile: " << id;
        sendDecryptFinished(profileId);
        return;
    }
    // The keys are read once for the whole run, and each message's decryptor is then given all of
    // them.
    const QList<QSslKey> keys = store.privateKeys();

    for (const Uuid &row : rows) {
        MimeDecryptor decryptor;
        for (const QSslKey &key : keys)
            decryptor.addPrivateKey(key.toPem());

        // Owned by this pass of the loop alone: the hash gets a bare pointer, so each path out of
        // the pass, the continue included, has to take the entry away first.
        std::unique_ptr<MimeManager> manager(new MimeManager);
        connect(manager.get(), &MimeManager::fileDecrypted, this, &MessageDecryptorWorker::onFileDecrypted);
        manager->setProperty(kProfileIdProperty, profileId);
        manager->setProperty(kEmailProperty, profile.email());
        m_managers.insert(row.uuid(), manager.get());

        const QString path = IncomingMail::rawFilePath(profileId, row.mimeFile());
        if (!QFileInfo::exists(path)) {
            logger.error(this) << "Cannot find plain file " << path;
            m_managers.remove(row.uuid());
            continue;
        }
        // Must be set before decryptFile, because editMessageAfterDecryption looks the path up
        // while that call is still running.
        m_rawFiles.insert(row.uuid(), path);
        // Reports through fileDecrypted before it returns: the message is
        // parsed and rewritten (or left as it was) when the loop goes on.
        manager->decryptFile(row.uuid(), path, &decryptor, &ok);
        // Usually onFileDecrypted has removed the entry already. The pointer comparison covers a
        // run that never reached it and spares an entry that belongs to another manager.
        if (m_managers.value(row.uuid()) == manager.get())
            m_managers.remove(row.uuid());
        m_rawFiles.remove(row.uuid());
    }
    sendDecryptFinished(profileId);
}

KeyStore MessageDecryptorWorker::keyStoreFor(int profileId, const QString &userName, const QString &password, bool *ok)
{
    return IncomingMail::keyStoreFor(profileId, userName, password, { logger, Q_FUNC_INFO, this }, ok);
}

void MessageDecryptorWorker::onFileDecrypted(const QString &uuid, const QString &decryptedPath)
{
    MimeManager *manager = m_managers.value(uuid);
    if (!manager) {
        logger.error(this) << "MimeManager is null. UUID: " << uuid;
        return;
    }
    const int profileId = manager->property(kProfileIdProperty).toInt();
    const QString email = manager->property(kEmailProperty).toString();
    // Only the hash entry goes here. The manager itself lives until the loop in
    // retryDecryptMessages moves on, which is why it can still be asked for its part files below.
    m_managers.remove(uuid);
    if (decryptedPath.isEmpty())
        return; // still not decryptable: the placeholder stays as it is
    logger.trace(this) << "Mime file decrypted for profile:" << QString::number(profileId) << "uuid:" << uuid
                       << decryptedPath;
    // A stop that came before parsing drops the decrypted copy and the part files; the placeholder
    // and its raw file are not touched.
    if (m_stopAll || m_stopped.contains(profileId)) {
        discardDecryption(decryptedPath, manager->storedPartFiles());
        return;
    }

    std::unique_ptr<MimeParser> parser(new MimeParser);
    parser->setProperty(kProfileIdProperty, profileId);
    connect(parser.get(), &MimeParser::finished, this, &MessageDecryptorWorker::onMimeParserFinished);
    parser->setAccountAddress(email);
    parser->setProfileId(profileId);
    parser->setUuid(uuid);
    parser->setDecryptedFilePath(decryptedPath);
    // The raw file goes only once the rewrite is committed.
    parser->setKeepsStoredFile(true);
    // Entered before parse(), since onMimeParserFinished finds the parser by uuid during that
    // call.
    m_parsers.insert(uuid, parser.get());
    parser->parse(); // reports finished before it returns
    if (m_parsers.value(uuid) == parser.get())
        m_parsers.remove(uuid);
}

void MessageDecryptorWorker::onMimeParserFinished(const QString &uuid)
{
    MimeParser *parser = m_parsers.value(uuid);
    if (!parser) {
        logger.error(this) << "MimeParser is null. UUID: " << uuid;
        return;
    }
    MimeMessage message = parser->message();
    message.setProfileId(parser->property(kProfileIdProperty).toInt());
    logger.debug(this) << "mime parser finished uuid: " << message.uuid();
    // A message that is still encrypted after parsing is not written to the store, so its
    // placeholder keeps waiting.
    if (!message.isEncrypted())
        editMessageAfterDecryption(message);
    m_parsers.remove(uuid);
}

// Collects all changes in memory, checks the files, commits once, and only then deletes the raw
// file and announces the message. Each return before the commit removes the attachment files of
// this parse, as no row will point at them.
void MessageDecryptorWorker::editMessageAfterDecryption(const MimeMessage &message)
{
    const int profileId = message.profileId();
    bool ok = false;
    // The account's own record: another account may know the same server id.
    Uuid record = DownloadRecords(m_db).record(profileId, message.uuid(), &ok);
    if (!ok || !record.isValid()) {
        logger.error(this) << "Cannot retrieve uuid from db with uuid: " << message.uuid();
        removeAttachmentFiles(message);
        return;
    }
    MessageRows rows;
    rows.email = m_db->email(record.emailId(), &ok);
    if (!ok || !rows.email.isValid()) {
        logger.error(this) << "Cannot retrieve email from db with id: " << QString::number(record.emailId());
        removeAttachmentFiles(message);
        return;
    }

    // Type, flags and the thread headers stay as the placeholder has them,
    // but the content is now someone else's: its remote content is blocked
    // until the user allows it (a placeholder stored unblocked by an earlier
    // version must not let it through).
    Email &email = rows.email;
    // The setters act through a reference, so they change the very row that rewriteMessage stores.
    email.setIsRemoteContentBlocked(true);
    email.setProfileId(profileId);
    email.setFromAddress(message.from());
    email.setSubject(message.subject());
    email.setEmailText(message.textBody());
    email.setEmailHtml(message.htmlBody());
    email.setReceivedDate(message.receivedDate());
    email.setSendingDate(message.date());
    email.setImportance(message.priority());
    email.setIsSpam(IncomingMail::isBlockedSender(m_db, message.from()));
    // Zero or a negative result leaves the folder the placeholder already has.
    const int folderId = customFolderIdForSender(profileId, email.fromAddress());
    if (folderId > 0)
        email.setCustomFolderId(folderId);

    // The placeholder's own To row (the account's address) stays.
    QStringList files;
    IncomingMail::appendRecipientAndAttachmentRows(&rows, message, &files);
    record.setDecryptFailed(message.isEncrypted());
    // A message the MIME library cannot read keeps its raw file, named as
    // before: it is all there is of it.
    const bool keepsRawFile = !message.mimeFile().isEmpty();
    if (!keepsRawFile)
        record.setMimeFile(QString());
    record.setDownloadDate(QDateTime::currentDateTimeUtc());
    rows.uuid = record;

    // The rows may point only at files that a power cut cannot take away.
    if (!IncomingMail::notOnDisk({ files }).isEmpty()) {
        logger.error(this) << "Files not on disk, message left for a later retry:" << message.uuid();
        removeAttachmentFiles(message);
        return;
    }
    if (!m_db->rewriteMessage(&rows)) {
        // Nothing changed: the placeholder and its raw file wait for the next retry.
        logger.error(this) << "Cannot store decrypted email with uuid: " << message.uuid();
        removeAttachmentFiles(message);
        return;
    }
    // The commit is done by now, so an invalid address is only logged and the message stays
    // rewritten.
    for (const Address &address : rows.addresses) {
        if (address.isValid())
            continue;
        if (address.type() == Address::To)
            logger.error(this) << "Failed to add To address to Db";
        else if (address.type() == Address::Cc)
            logger.error(this) << "Failed to add Cc address to Db";
        else
            logger.error(this) << "Failed to add Bcc address to Db";
    }
    // Someone who appears in both To and Cc is passed on once.
    QStringList correspondents = QStringList { message.from() } + message.to() + message.cc() + message.bcc();
    correspondents.removeDuplicates();
    collectAddresses(correspondents);

    const QString rawFile = keepsRawFile ? QString() : m_rawFiles.value(message.uuid());
    // A failed removal is worth a warning only if the file is still there; one that had already
    // gone is fine.
    if (!rawFile.isEmpty() && !QFile::remove(rawFile) && QFile::exists(rawFile))
        logger.warn(this) << "cannot remove " << rawFile;

    EventBus::instance()->postEvent(MessageDecryptedResultEvent(email.profileId(), email.id()));
}

void MessageDecryptorWorker::sendDecryptFinished(int profileId)
{
    // Email id 0 marks the end of a retry. With two messages rewritten for profile 3, listeners
    // get two events with the messages' own ids and then one with 3 and 0.
    EventBus::instance()->postEvent(MessageDecryptedResultEvent(profileId, 0));
}

void MessageDecryptorWorker::stopAllDecryption()
{
    m_stopAll = true;
    for (MimeParser *parser : qAsConst(m_parsers))
        parser->stop();
    // Clearing deletes no parser or manager, as their owners are further up the call stack. Their
    // later clean-up looks up the uuid, gets null and removes nothing.
    m_parsers.clear();
    for (MimeManager *manager : qAsConst(m_managers))
        manager->stop();
    m_managers.clear();
}

void MessageDecryptorWorker::stopDecryption(int profileId)
{
    if (!m_stopped.contains(profileId))
        m_stopped.append(profileId);
    for (auto it = m_parsers.begin(); it != m_parsers.end();) {
        if (it.value()->property(kProfileIdProperty).toInt() == profileId) {
            it.value()->stop();
            // erase() returns the next entry, so the iterator is advanced by hand only when
            // nothing was removed.
            it = m_parsers.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_managers.begin(); it != m_managers.end();) {
        if (it.value()->property(kProfileIdProperty).toInt() == profileId) {
            it.value()->stop();
            it = m_managers.erase(it);
        } else {
            ++it;
        }
    }
}

int MessageDecryptorWorker::customFolderIdForSender(int profileId, const QString &sender)
{
    return IncomingMail::customFolderIdForSender(m_db, profileId, sender, { logger, Q_FUNC_INFO, this });
}

void MessageDecryptorWorker::collectAddresses(const QStringList &addresses)
{
    AddressCollector::collect(m_db, addresses);
}

void MessageDecryptorWorker::discardDecryption(const QString &decryptedPath, const QStringList &partFiles)
{
    // These paths are used as given, unlike those in removeAttachmentFiles, and a file that cannot
    // be removed is passed over silently.
    QFile::remove(decryptedPath);
    for (const QString &part : partFiles)
        QFile::remove(part);
}
