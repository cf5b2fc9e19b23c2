/*
 * Turns downloaded mail into database rows and words the texts that describe a message or a
 * refused download. The row builders only fill a MessageRows and store nothing. The file list that
 * receivedMessageRows() collects is meant for notOnDisk(), and the caller may store only the
 * messages whose index does not come back. The raw-file functions go the other way, from a stored
 * download row to the file it names. The functions keep no state between calls, so what they need
 * comes in as arguments or from the database, the key managers and the data folders.
 */
#include "IncomingMail.h"

#include "DbManager.h"
#include "DownloadRecords.h"
#include "KeyManager.h"
#include "KeystoreObserver.h"
#include "MimeMessage.h"
#include "MimeParser.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace IncomingMail {

KeyStore keyStoreFor(int profileId, const QString &userName, const QString &password, const Caller &caller, bool *ok)
{
    // Set to false first, so that each early return reports failure without a line of its own.
    Utils::setOk(ok, false);
    const QSharedPointer<KeyManager> manager = KeystoreObserver::instance()->keyManager(profileId);
    if (!manager) {
        caller.logger.error(caller.context)
            << caller.signature << "KeyManager is null for profile: " << QString::number(profileId);
        return KeyStore();
    }
    KeyStore store = manager->keyStore();
    if (store.isLoaded()) {
        Utils::setOk(ok, true);
        return store;
    }
    // On failure the store that did not load is returned all the same, so the caller must go by
    // *ok and not by the returned value.
    if (!store.load(userName, password)) {
        caller.logger.error(caller.context) << caller.signature << "KeyStore::load() failed";
        return store;
    }
    // Handing the loaded store back lets later calls take the short way out above instead of
    // loading it again.
    manager->setKeyStore(store, true);
    Utils::setOk(ok, true);
    return store;
}

bool isBlockedSender(DbManager *db, const QString &sender)
{
    return db->containsSpamAddress(Utils::extractEmailAddress(sender));
}

int customFolderIdForSender(DbManager *db, int profileId, const QString &sender, const Caller &caller)
{
    const QString address = Utils::extractEmailAddress(sender);
    bool ok = false;
    const CustomFolder folder = db->customFolderByEmailFilter(profileId, address, &ok);
    if (!ok) {
        caller.logger.error(caller.context)
            << caller.signature << "Failed to read custom folder by email filter from Db. email address:" << address;
        // A failed read ends like "no rule matches", so the mail is still filed and only the log
        // tells the two apart.
        return 0;
    }
    return folder.id();
}

void appendRecipientAndAttachmentRows(MessageRows *rows, const MimeMessage &message, QStringList *files)
{
    const QList<std::pair<QStringList, Address::AddressType>> recipients { { message.to(), Address::To },
        { message.cc(), Address::Cc }, { message.bcc(), Address::Bcc } };
    for (const auto &[texts, type] : recipients) {
        for (const QString &text : texts)
            rows->addresses << Address(0, 0, text, QString(), type);
    }
    const QString filesDir = Utils::filesDir();
    for (const MimeAttachment &file : message.allAttachments()) {
        Attachment attachment;
        attachment.setType(file.type);
        attachment.setIsFetched(true);
        attachment.setName(file.name);
        QString relative = file.filePath;
        // With a files folder of /data/files/, the path /data/files/a/b.png is stored as a/b.png.
        if (relative.startsWith(filesDir))
            relative.remove(0, filesDir.size());
        attachment.setRelativeFilePath(relative);
        rows->attachments << attachment;
        // Built from the same relative name as the row, so the path that is synced is the one the
        // row points at.
        if (files)
            *files << filesDir + relative;
    }
}

MessageRows receivedMessageRows(
    DbManager *db, const MimeMessage &message, QStringList *files, QStringList *correspondents)
{
    // The account comes from the message itself, so its profile id must be set before this call.
    const int profileId = message.profileId();
    MessageRows rows;
    Email &email = rows.email;
    email.setProfileId(profileId);
    email.setFromAddress(message.from());
    email.setSubject(message.subject());
    email.setEmailText(message.textBody());
    email.setEmailHtml(message.htmlBody());
    email.setReceivedDate(message.receivedDate());
    email.setSendingDate(message.date());
    email.setImportance(message.priority());
    // An empty id is replaced by a generated one, so the row always carries a Message-ID.
    email.setHdrMessageId(message.messageId().isEmpty() ? Utils::generateMessageId() : message.messageId());
    email.setHdrInReplyTo(message.inReplyTo());
    email.setHdrReferences(message.references());
    email.setType(InboxEmail);
    email.setIsRead(false);
    // Mail from someone else loads no remote content until the user allows it.
    email.setIsRemoteContentBlocked(true);
    // The sender is looked up only when the parser has not already called the message spam, which
    // saves a query; a null db skips the lookup.
    email.setIsSpam(message.isSpam() || (db && isBlockedSender(db, message.from())));

    appendRecipientAndAttachmentRows(&rows, message, files);
    rows.uuid = Uuid(profileId, 0, message.uuid(), false, QString());
    rows.uuid.setDownloadDate(QDateTime::currentDateTimeUtc());

    if (correspondents) {
        *correspondents = QStringList { message.from() } + message.to() + message.cc() + message.bcc();
        // Compares the exact text: the first of two equal entries stays, while "A@x" and "a@x"
        // both remain.
        correspondents->removeDuplicates();
    }
    return rows;
}

QList<int> notOnDisk(const QList<QStringList> &filesOf, const FileSync &sync, const FileUtils::SyncResult *batch)
{
    // An empty FileSync converts to false, which selects the default sync.
    const FileSync syncFiles
        = sync ? sync : FileSync([](const QStringList &paths) { return FileUtils::syncToDisk(paths); });
    FileUtils::SyncResult synced;
    if (batch) {
        synced = *batch;
    } else {
        // One list for all messages, so that a commit of many messages costs one sync call.
        QStringList files;
        for (const QStringList &own : filesOf)
            files += own;
        if (!files.isEmpty())
            synced = syncFiles(files);
    }
    QList<int> notSynced;
    // When everything was synced the loop ends before its first step and the result is empty.
    // Otherwise each message is judged against the first sync: with files {a}, {b} and {} where b
    // could not be opened, message 0 passes, message 1 is synced alone and is reported as 1 only
    // if that fails too, and message 2 passes because all_of is true for an empty list.
    for (int i = 0; i < filesOf.size() && !synced.allSynced(); ++i) {
        const QStringList &own = filesOf.at(i);
        if (std::all_of(own.begin(), own.end(),
                [&](const QString &file) { return synced.outcomeOf(file) == FileUtils::SyncOutcome::Synced; }))
            continue;
        // The order of the two tests matters: a message with a reported sync error must never
        // reach the second sync, which could succeed although data was lost.
        if (!synced.anySyncFailed(own) && syncFiles(own).allSynced())
            continue;
        notSynced << i;
    }
    return notSynced;
}

QString rawFilePath(int profileId, const QString &mimeFile)
{
    const QFileInfo stored(mimeFile);
    if (!stored.isRelative() && stored.exists())
        return mimeFile;
    // An absolute path that no longer exists keeps only its file name: /old/7/m.eml for profile 7
    // becomes 7/m.eml under the data folder. The result is not checked for existence or place;
    // that is left to the callers.
    const QString name = stored.isRelative() ? mimeFile : stored.fileName();
    // No separator is put between the first two parts, so dataDir() has to end with one.
    return QStringLiteral("%1%2/%3").arg(Utils::dataDir(), QString::number(profileId), name);
}

KeptRawFile keptRawFile(DbManager *db, int emailId)
{
    bool ok = false;
    // Its row alone: the window asks on a click.
    const Email email = db->emailRow(emailId, &ok);
    // An id of zero or less means there is no such message. That and a failed read both give kind
    // None, the same answer as for a message stored whole.
    if (!ok || email.id() <= 0)
        return KeptRawFile();
    const Uuid row = DownloadRecords(db).recordOf(email.profileId(), emailId, &ok);
    return ok ? keptRawFile(email.profileId(), row) : KeptRawFile();
}

KeptRawFile keptRawFile(int profileId, const Uuid &row)
{
    KeptRawFile kept;
    if (row.mimeFile().trimmed().isEmpty())
        return kept;
    // The kind is set before the file is looked for, so a caller can tell a raw file that is gone
    // (kind set, path empty) from a message that never had one.
    kept.kind = row.decryptFailed() ? KeptRawFile::Undecryptable : KeptRawFile::TooLarge;
    const QFileInfo file(rawFilePath(profileId, row.mimeFile()));
    // canonicalFilePath() resolves links and ".." and is empty for a folder that does not exist.
    const QString accountFolder = QFileInfo(Utils::dataDir() + QString::number(profileId)).canonicalFilePath();
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    // The empty check is needed because the prefix would otherwise shrink to "/", which starts
    // every absolute Unix path. The slash after the account folder keeps folder 70 from passing as
    // part of folder 7.
    if (file.isFile() && !accountFolder.isEmpty()
        && (folder == accountFolder || folder.startsWith(accountFolder + QLatin1Char('/'))))
        kept.path = file.absoluteFilePath();
    return kept;
}

MessageRows decryptFailedRows(int profileId, const QString &accountAddress, const QString &uuid,
    const QString &mimeFile, const QDateTime &receivedDate, const QDateTime &sendingDate)
{
    MessageRows rows;
    Email &email = rows.email;
    email.setProfileId(profileId);
    // Translations are found by context and source text together, so changing either one loses the
    // existing translation.
    email.setFromAddress(QCoreApplication::translate("MailReceiverWorker", "unknown"));
    email.setSubject(QCoreApplication::translate("MailReceiverWorker", "***Email decryption failed!***"));
    email.setEmailText(QCoreApplication::translate("MailReceiverWorker",
        "This email can't be decrypted with current private key. Please, check your key or import new key."));
    email.setReceivedDate(receivedDate);
    email.setSendingDate(sendingDate);
    // Once decrypted it shows someone else's content.
    email.setIsRemoteContentBlocked(true);
    rows.addresses << Address(0, 0, accountAddress, QString(), Address::To);
    // Without its recipient row the placeholder is not stored at all.
    rows.addressesRequired = true;
    // The true marks the row as decrypt-failed, which keptRawFile() reads back to tell this
    // placeholder from a message that was too large.
    rows.uuid = Uuid(profileId, 0, uuid, true, mimeFile);
    rows.uuid.setDownloadDate(QDateTime::currentDateTimeUtc());
    return rows;
}

} // namespace IncomingMail

QString IncomingMail::messageDescription(const QString &from, const QString &subject)
{
    auto tr = [](const char *text) { return QCoreApplication::translate("MailReceiverWorker", text); };
    if (from.isEmpty())
        return subject.isEmpty() ? QString() : tr("\"%1\"").arg(subject);
    // Both values go in with one arg() call, which replaces in a single pass; a sender containing
    // "%2" would otherwise be filled with the subject.
    return subject.isEmpty() ? tr("from %1").arg(from) : tr("from %1, \"%2\"").arg(from, subject);
}

QString IncomingMail::headerDescription(const QByteArray &headerBlock)
{
    if (headerBlock.isEmpty())
        return QString();
    const MimeMessage fields = MimeParser::headerFields(headerBlock);
    // The multiline option lets ^ match at the start of each line, so the field is found wherever
    // it stands in the block.
    static const QRegularExpression wrapper(QStringLiteral("^X-Norvane-Encrypted:"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    // Latin-1 maps each byte to one character, so a header in any encoding can be searched.
    const bool encrypted = wrapper.match(QString::fromLatin1(headerBlock)).hasMatch();
    // simplified() turns line breaks and runs of blanks into single spaces, which keeps the
    // description on one line.
    return messageDescription(fields.from().simplified(), encrypted ? QString() : fields.subject().simplified());
}

QString IncomingMail::sizeText(qint64 bytes)
{
    auto tr = [](const char *text) { return QCoreApplication::translate("IncomingMail", text); };
    const qint64 kib = 1024, mib = kib * kib, gib = mib * kib;
    if (bytes < kib)
        return tr("%1 bytes").arg(bytes);
    // Whole division rounds down, so 2047 bytes read "1 KB", while 1048576 bytes are the first to
    // read "1.0 MB".
    if (bytes < mib)
        return tr("%1 KB").arg(bytes / kib);
    if (bytes < gib)
        return tr("%1 MB").arg(double(bytes) / mib, 0, 'f', 1);
    return tr("%1 GB").arg(double(bytes) / gib, 0, 'f', 1);
}

QString IncomingMail::withAnnouncedSize(const QString &description, qint64 announced)
{
    // Zero or less counts as no announced size and leaves the description as it was.
    if (announced <= 0)
        return description;
    const QString size = QCoreApplication::translate("IncomingMail", "announced as %1").arg(sizeText(announced));
    return description.isEmpty() ? size : QStringLiteral("%1, %2").arg(description, size);
}

QString IncomingMail::refusalText(const QString &account, const DownloadRecords::RefusedDownload &refusal)
{
    using Refusal = DownloadRecords::Refusal;
    auto tr = [](const char *text) { return QCoreApplication::translate("IncomingMail", text); };
    QString message = refusal.description;
    if (refusal.size > 0) {
        // For this reason the size is the point where the download was stopped, not the size of
        // the message, so it is worded differently.
        const QString size = refusal.reason == Refusal::PastAnnouncedSize
            ? tr("cut off after %1").arg(sizeText(refusal.size))
            : sizeText(refusal.size);
        message = message.isEmpty() ? size : tr("%1, %2").arg(message, size);
    }
    // Reached only when neither a description nor a size is known; the server's id is then all
    // that can name the message.
    if (message.isEmpty())
        message = tr("server id %1").arg(refusal.uid);
    QString why;
    switch (refusal.reason) {
    case Refusal::TooLarge:
        why = tr("is larger than the most this program downloads");
        break;
    case Refusal::PastAnnouncedSize:
        why = tr("went on far past the size its server announced and was not stored");
        break;
    case Refusal::NoDiskSpace:
        why = tr("did not fit on the disk");
        break;
    case Refusal::NotSynced:
        why = tr("could not be stored: its files could not be written to disk");
        break;
    // Takes in every reason not listed above, so that the sentence always has a cause.
    default:
        why = tr("was refused by an earlier version of this program");
        break;
    }
    // The order of the tests decides the text. The two reasons with a fixed outcome come first,
    // whatever the number of tries; isGivenUp() is asked before isForGood() so that a message
    // given up after repeated tries is told with their number.
    QString then;
    if (refusal.reason == Refusal::TooLarge)
        then = tr("It is left on the server and will not be fetched again.");
    else if (refusal.reason == Refusal::NoDiskSpace)
        then = tr("It is left on the server and fetched once there is room.");
    else if (refusal.isGivenUp())
        then = tr("It is left on the server and, after %1 tries, not fetched again until you ask for it with Update "
                  "Mailbox.")
                   .arg(refusal.runs);
    else if (refusal.isForGood())
        then = tr("It is left on the server and not fetched again until you ask for it with Update Mailbox.");
    else
        then = tr("It is left on the server; the next checks try again (%1 of %2 tries made).")
                   .arg(refusal.runs)
                   .arg(DownloadRecords::kRefusedRuns);
    // All four parts are filled in one pass, so a "%3" inside a subject stays as it is.
    return tr("%1: a message (%2) %3. %4").arg(account, message, why, then);
}
