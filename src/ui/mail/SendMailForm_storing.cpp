// Storing what the composer holds: the Email row, its Address rows, inline
// images, attachments and, for the outbox, the recipients' keys followed by
// the hand-over to the sender. An outbox row is stored locked and unlocked
// only together with the hand-over, so that the sender's own scan of the
// outbox never takes a message whose rows and files are still being stored.
// A save that cannot store everything hands nothing over and leaves the
// window open and modified.
#include "SendMailForm.h"

#include "FileNames.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "ServiceAddress.h"
#include "StoreWriteNotice.h"
#include "Utils.h"
#include "WysiwygEditor.h"
#include "ui_SendMailForm.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QUrl>
#include <QUuid>

static NamedLogger logger("SendMailForm");

namespace {

const char *const removeTogglersScript
    = "removeToggleBlockButtons();function removeToggleBlockButtons() {    var togglers = "
      "document.getElementsByClassName('reply-toggler');    while(togglers[0]) {    "
      "togglers[0].parentNode.removeChild(togglers[0]);    }    var blocks = "
      "document.getElementsByClassName('reply-message-block');    for (var i = 0; i < blocks.length; i++) {        "
      "blocks[i].style.display = 'block';    }}";

} // namespace

QString SendMailForm::createUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool SendMailForm::isDraftOrOutbox() const
{
    return email.id() > 0 && (email.type() == DraftEmail || email.type() == OutboxEmail);
}

void SendMailForm::setThreadHeaders(Email *message) const
{
    if (!email.hdrMessageId().isEmpty() && (email.type() == DraftEmail || email.type() == OutboxEmail))
        message->setHdrMessageId(email.hdrMessageId());
    else
        message->setHdrMessageId(Utils::generateMessageIdFor(message->fromAddress()));
    if (email.hdrMessageId().isEmpty() || (replyType != 0 && replyType != 1))
        return;
    message->setHdrInReplyTo({ email.hdrMessageId() });
    QStringList references = email.hdrReferences();
    if (references.isEmpty())
        references = email.hdrInReplyTo();
    references << email.hdrMessageId();
    message->setHdrReferences(references);
}

Email SendMailForm::buildEmail(EmailType type)
{
    Email message;
    message.setProfileId(ui->comboBoxFrom->currentData().toInt());
    message.setFromAddress(ui->comboBoxFrom->currentText());
    message.setSubject(ui->lineEditSubject->text());
    message.setEmailHtml(processInlineAttachments());
    message.setEmailText(editor->toPlainText());
    message.setSendingDate(QDateTime::currentDateTime().toUTC());
    message.setType(type);
    message.setIsRead(type == DraftEmail);
    if (ui->importanceHighButton->isChecked())
        message.setImportance(HighImportance);
    else if (ui->importanceLowButton->isChecked())
        message.setImportance(LowImportance);
    else
        message.setImportance(NormalImportance);
    setThreadHeaders(&message);
    message.setIsLocked(type == OutboxEmail);
    return message;
}

void SendMailForm::tellNotStored(EmailType type)
{
    // The window keeps everything in it: the user can try again.
    tellStoreWriteFailed(this, StoreChange::KeptForRetry,
        type == DraftEmail ? tr("The message could not be saved as a draft.")
                           : tr("The message could not be stored for sending."));
}

bool SendMailForm::saveMail(EmailType type)
{
    Manager *manager = Manager::instance();
    Email message = buildEmail(type);
    const bool edited = isDraftOrOutbox();
    // The entries as the window holds them: storing asks the network nothing.
    const QMultiHash<QString, int> recipients = recipientEntries();
    const QList<Attachment> keptBefore = keptAttachments;
    const QList<Attachment> storedInlineBefore = storedInlineImages;
    copiedFiles.clear();
    filesToRemove.clear();
    // The attachments are copied first, to their final names, outside the
    // store's lock: a large file copied inside the transaction would hold up
    // receiving, the folder lists and the import for as long as it takes.
    if (!copyNewAttachments(type)) {
        logger.error(this) << "the message could not be stored completely; nothing is handed over";
        removeCopiedFiles();
        tellNotStored(type);
        return false;
    }
    // The rows and the release form one short transaction: a save cut off
    // half-way (a failure, a crash, a kill) leaves no trace in the store, so
    // no later start unlocks and sends a half-stored message, and an opened
    // draft stays as it was. The copies go again when it is rolled back;
    // files of removed rows are removed only after the commit.
    const bool ok = manager->runAllOrNothing([&] {
        bool stored = false;
        if (edited) {
            message.setId(email.id());
            // What the window does not edit stays as stored: the favourite
            // mark and the custom folder the user filed the message in.
            bool found = false;
            const Email current = manager->email(email.id(), &found);
            if (found && current.isValid()) {
                message.setIsMarked(current.isMarked());
                message.setCustomFolderId(current.customFolderId());
            }
            stored = manager->editEmail(message) && manager->removeAddressByEmailId(message.id());
        } else {
            if (email.type() != DraftEmail && email.type() != OutboxEmail && email.customFolderId() > 0)
                message.setCustomFolderId(email.customFolderId());
            message.setIsSpam(manager->containsSpamAddress(Utils::extractEmailAddress(message.fromAddress())));
            stored = manager->addEmail(&message);
        }
        const int id = message.id();
        stored = stored && saveAddresses(id, recipients);
        stored = stored && saveInlineAttachments(id);
        stored = stored && saveAttachments(id, type);
        if (type == OutboxEmail)
            stored = stored && storePublicKeys(id);
        stored = stored && removeDroppedAttachments();
        // Before the release: the sender never sees a picture the body dropped.
        stored = stored && removeUnusedInlineImages();
        if (stored && (lockedByComposer || type == OutboxEmail))
            stored = releaseOutboxLock(id) || type != OutboxEmail;
        return stored;
    });
    if (!ok) {
        logger.error(this) << "the message could not be stored completely; nothing is handed over";
        removeCopiedFiles();
        filesToRemove.clear();
        keptAttachments = keptBefore;
        storedInlineImages = storedInlineBefore;
        tellNotStored(type);
        return false;
    }
    copiedFiles.clear();
    attachmentCopies.clear();
    removePendingFiles();
    const int id = message.id();

    if (edited)
        email.setType(type);
    setWindowModified(false);
    ui->saveToDraftButton->setEnabled(false);
    if (type == DraftEmail) {
        emit draftSaved();
    } else {
        recipientKeys.clear();
        manager->sendMessage(message.profileId(), id);
        emit messageSent();
    }
    close();
    return true;
}

void SendMailForm::sendMail()
{
    saveMail(OutboxEmail);
}

void SendMailForm::saveToDraft()
{
    // A stored draft has closed the window already; closing it again would
    // announce the close (and release the lock) a second time. One that
    // could not be stored keeps the window open, the user told.
    if (saveMail(DraftEmail) && isVisible())
        close();
}

int SendMailForm::saveGroupMail(const QMultiHash<QString, int> &group, bool withKeys)
{
    Manager *manager = Manager::instance();
    // The opened draft goes once every group is stored: its pictures and
    // attachments are copied for each group message like any other file,
    // before the transaction, and its stored files stay until the caller
    // removes the draft.
    savingGroup = true;
    Email message = buildEmail(OutboxEmail);
    savingGroup = false;
    if (email.type() != DraftEmail && email.type() != OutboxEmail && email.customFolderId() > 0)
        message.setCustomFolderId(email.customFolderId());
    const QList<Attachment> kept = keptAttachments;
    const Email opened = email;
    email = Email();
    copiedFiles.clear();
    int id = 0;
    // The rows, the keys and the release in one short transaction, so that no
    // later start sends it half-stored.
    const bool ok = copyNewAttachments(OutboxEmail) && manager->runAllOrNothing([&] {
        message.setIsSpam(manager->containsSpamAddress(Utils::extractEmailAddress(message.fromAddress())));
        if (!manager->addEmail(&message))
            return false;
        id = message.id();
        return saveAddresses(id, group) && saveInlineAttachments(id) && saveAttachments(id, OutboxEmail)
            && releaseGroupMail(id, withKeys);
    });
    email = opened;
    keptAttachments = kept;
    if (!ok) {
        removeCopiedFiles();
        return 0;
    }
    copiedFiles.clear();
    attachmentCopies.clear();
    setWindowModified(false);
    ui->saveToDraftButton->setEnabled(false);
    return id;
}

bool SendMailForm::releaseOutboxLock(int emailId)
{
    bool ok = false;
    Email stored = Manager::instance()->email(emailId, &ok);
    if (!ok || !stored.isValid())
        return false;
    stored.setIsLocked(false);
    return Manager::instance()->editEmail(stored);
}

bool SendMailForm::saveAddresses(int emailId, const QMultiHash<QString, int> &entries)
{
    // The rows in the order the recipients were typed: the list and a
    // reopened draft show them so. A hash keeps no order.
    QMultiHash<QString, int> left = entries;
    for (const auto &typed : typedRecipients()) {
        if (left.remove(typed.first, typed.second) == 0)
            continue;
        if (!saveAddress(typed.first, emailId, typed.second))
            return false;
    }
    for (auto it = left.constBegin(); it != left.constEnd(); ++it) {
        if (!saveAddress(it.key(), emailId, it.value()))
            return false;
    }
    return true;
}

bool SendMailForm::saveAddress(const QString &entry, int emailId, int type)
{
    if (!containsAddress(entry))
        return false;
    Address address;
    address.setEmailId(emailId);
    address.setAddress(Utils::extractEmailAddress(entry));
    address.setAlias(Utils::extractDisplayName(entry));
    address.setType(type);
    return Manager::instance()->addAddress(&address);
}

bool SendMailForm::storePublicKeys(int emailId)
{
    for (auto it = recipientKeys.constBegin(); it != recipientKeys.constEnd(); ++it) {
        if (!Manager::instance()->addPublicKey(it.value(), emailId))
            return false;
    }
    return true;
}

// ---- Inline images

QString SendMailForm::processInlineAttachments()
{
    const QHash<QString, QString> paths = collectInlineAttachments();
    editor->evaluateJavaScript(QLatin1String(removeTogglersScript));
    QString html = editor->toHtml();
    const QString files = Utils::filesDir();
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QString &path = it.key();
        const QString a = QStringLiteral("src=\"%1\"").arg(path);
        QString b = a;
        b.remove(files);
        const QString c = QStringLiteral("src=\"%1\"").arg(QUrl::fromLocalFile(path).toString());
        const QString d
            = QStringLiteral("src=\"file:///%1\"").arg(QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
        const QString r = QStringLiteral("src=\"%1\"").arg(it.value());
        logger.trace(this) << "processInlineAttachments(): replacing in html:" << a << r;
        logger.trace(this) << "processInlineAttachments(): replacing in html:" << c << r;
        html.replace(a, r);
        html.replace(c, r);
        html.replace(d, r);
        html.replace(b, r);
    }
    return html;
}

bool SendMailForm::isAcceptedInlineSource(const QString &source, const QString &path) const
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return false;
    // A picture the user put in here: chosen with Insert Image or pasted.
    if (editor->insertedImageSources().contains(source))
        return true;
    // A stored part of the message this window was opened on, or a picture of
    // a signature put in here. Any other stored file, and any other file of
    // the inline folder, belongs to someone else's message.
    return acceptedInlineFiles.contains(canonical);
}

void SendMailForm::acceptStoredParts(int emailId)
{
    bool ok = false;
    const QList<Attachment> parts = Manager::instance()->attachmentsList(emailId, &ok);
    if (!ok) {
        logger.error(this) << "Can't read the stored parts of the message" << emailId;
        return;
    }
    for (const Attachment &part : parts)
        acceptInlineFile(Utils::filesDirFilePath(part.relativeFilePath()));
}

void SendMailForm::acceptSignatureImages(int signatureId)
{
    bool ok = false;
    const QList<SignatureImage> images = Manager::instance()->signatureImagesList(signatureId, &ok);
    if (!ok) {
        logger.error(this) << "Can't read the pictures of the signature" << signatureId;
        return;
    }
    for (const SignatureImage &image : images)
        acceptInlineFile(Utils::filesDirFilePath(image.relativeFilePath()));
}

void SendMailForm::acceptInlineFile(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        acceptedInlineFiles.insert(canonical);
}

QHash<QString, QString> SendMailForm::collectInlineAttachments()
{
    QHash<QString, QString> paths;
    const QString files = Utils::filesDir();
    QStringList refused;
    usedInlinePaths.clear();
    for (const QString &source : editor->imageSources()) {
        const QUrl url(source);
        const QString path = url.isLocalFile() ? url.toLocalFile() : files + source;
        logger.trace(this) << "collectInlineAttachments(): inlineImagePath:" << path;
        // A picture the opened draft or outbox message already stores is
        // known by its stored source: it keeps its row and its file.
        const QString ownRelative = storedInlineRelativePath(path);
        if (!ownRelative.isEmpty()) {
            paths.insert(path, ownRelative);
            usedInlinePaths.insert(ownRelative);
            continue;
        }
        // A picture copied by an earlier save of this window (a retry, or the
        // next group message) keeps its copy: it is stored and mailed once.
        const QString relative = inlineCopies.contains(path) ? inlineCopies.value(path) : relativeAttachmentPath(path);
        logger.trace(this) << "collectInlineAttachments(): relativeAttachPath:" << relative;
        if (!relative.isEmpty()) {
            logger.trace(this) << "collectInlineAttachments(): insert to emailAttachments:" << path << relative;
            paths.insert(path, relative);
            usedInlinePaths.insert(relative);
            continue;
        }
        // Only the parts of the opened message, pictures of signatures and
        // pictures the user inserted here are mailed: a picture source in
        // quoted or pasted markup must not send out any other file of this
        // machine, another message's stored part included.
        if (!isAcceptedInlineSource(source, path)) {
            if (url.isLocalFile() || QFileInfo::exists(path)) {
                logger.warn(this) << "dropping a picture source that is not a part of this message";
                refused << source;
            } else {
                logger.error(this) << "Can't save inline attachment to data dir";
            }
            continue;
        }
        QString name;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        name = slash >= 0 ? path.mid(slash + 1) : path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
        if (!name.contains(QLatin1Char('.'))) {
            bool ok = false;
            const QString stored = Manager::instance()->attachmentFileNameByRelativePath(name, &ok);
            if (ok && !stored.isEmpty())
                name = stored;
        }
        bool copied = false;
        const QString storedPath = Manager::instance()->storeFile(path, &copied);
        if (!copied) {
            QFile::remove(storedPath);
            logger.error(this) << "Can't save inline attachment to data dir";
            continue;
        }
        logger.trace(this) << "collectInlineAttachments(): attachment saved to:" << storedPath;
        QString storedRelative = storedPath;
        storedRelative.remove(files);
        logger.trace(this) << "collectInlineAttachments(): set relative path to inline attachment:" << storedRelative;
        Attachment attachment;
        attachment.setName(name);
        attachment.setRelativeFilePath(storedRelative);
        attachment.setType(Attachment::InlineImage);
        attachment.setIsFetched(true);
        inlineAttachments.append(attachment);
        logger.trace(this) << "collectInlineAttachments(): inser to emailAttachments:" << path << storedRelative;
        paths.insert(path, storedRelative);
        inlineCopies.insert(path, storedRelative);
        usedInlinePaths.insert(storedRelative);
    }
    if (!refused.isEmpty())
        editor->removeImageSources(refused);
    return paths;
}

QString SendMailForm::storedInlineRelativePath(const QString &path) const
{
    if (savingGroup || !isDraftOrOutbox() || !path.startsWith(Utils::filesDir()))
        return QString();
    const QString relative = path.mid(Utils::filesDir().size());
    for (const Attachment &attachment : storedInlineImages) {
        if (attachment.emailId() == email.id() && attachment.relativeFilePath() == relative)
            return relative;
    }
    return QString();
}

bool SendMailForm::removeUnusedInlineImages()
{
    Manager *manager = Manager::instance();
    if (isDraftOrOutbox()) {
        for (int i = storedInlineImages.size() - 1; i >= 0; --i) {
            const Attachment attachment = storedInlineImages.at(i);
            if (usedInlinePaths.contains(attachment.relativeFilePath()))
                continue;
            if (!manager->removeAttachmentById(attachment.id())) {
                logger.error(this) << "Can't Delete attachment from DB:" << attachment.relativeFilePath();
                return false;
            }
            storedInlineImages.removeAt(i);
            filesToRemove << Utils::filesDirFilePath(attachment.relativeFilePath());
        }
    }
    // Copies this window made of pictures the body no longer shows were
    // never stored with a message.
    for (int i = inlineAttachments.size() - 1; i >= 0; --i) {
        const QString relative = inlineAttachments.at(i).relativeFilePath();
        if (usedInlinePaths.contains(relative))
            continue;
        inlineAttachments.removeAt(i);
        for (auto it = inlineCopies.begin(); it != inlineCopies.end();) {
            if (it.value() == relative)
                it = inlineCopies.erase(it);
            else
                ++it;
        }
        filesToRemove << Utils::filesDirFilePath(relative);
    }
    return true;
}

void SendMailForm::removePendingFiles()
{
    for (const QString &file : qAsConst(filesToRemove)) {
        if (QFile::exists(file) && !QFile::remove(file))
            logger.error(this) << "Can't Delete attachment from FileSystem:" << file;
    }
    filesToRemove.clear();
}

QString SendMailForm::relativeAttachmentPath(const QString &path) const
{
    QString relative = path;
    relative.remove(Utils::filesDir());
    for (const Attachment &attachment : inlineAttachments) {
        logger.trace(this) << "relativeAttachmentPath(): relativeFilePath:" << attachment.relativeFilePath();
        if (attachment.relativeFilePath() == relative)
            return relative;
    }
    return QString();
}

bool SendMailForm::saveInlineAttachments(int emailId)
{
    bool all = true;
    for (Attachment &attachment : inlineAttachments) {
        // A picture taken out of the body is not mailed.
        if (!usedInlinePaths.contains(attachment.relativeFilePath()))
            continue;
        logger.trace(this) << "saveInlineAttachments(): processing:" << attachment.relativeFilePath();
        Attachment row = attachment;
        row.setId(0);
        row.setEmailId(emailId);
        if (!Manager::instance()->addAttachment(&row)) {
            logger.error(this) << "Can't add inline attachment to database " + attachment.relativeFilePath();
            all = false;
        }
    }
    return all;
}

// ---- Attachments

void SendMailForm::keepStoredAttachment(const QString &path)
{
    const QString relative = relativeStoragePath(QFileInfo(path).fileName());
    for (int i = 0; i < keptAttachments.size(); ++i) {
        if (keptAttachments.at(i).relativeFilePath() == relative) {
            keptAttachments.removeAt(i);
            return;
        }
    }
}

bool SendMailForm::keepsStoredAttachments(EmailType type) const
{
    return isDraftOrOutbox() && email.type() == type;
}

bool SendMailForm::copyNewAttachments(EmailType type)
{
    attachmentCopies.clear();
    const bool keep = keepsStoredAttachments(type);
    for (int row = 0; row < attachmentsModel->rowCount(); ++row) {
        const QStandardItem *item = attachmentsModel->item(row);
        if (keep && item->data(AttachmentStoredRole).toBool())
            continue;
        const QString path = item->data(AttachmentPathRole).toString();
        const QString relative = relativeStoragePath(createUuid());
        const QString destination = Utils::filesDirFilePath(relative);
        if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
            logger.error(this) << "mkpath failed";
            return false;
        }
        bool copied = false;
        copiedFiles << destination;
        Manager::instance()->copyFileEncrypted(path, destination, &copied);
        if (!copied) {
            logger.error(this) << "Cannot copy file from" << path << " to" << destination;
            return false;
        }
        attachmentCopies.insert(row, relative);
    }
    return true;
}

void SendMailForm::removeCopiedFiles()
{
    for (const QString &file : qAsConst(copiedFiles))
        QFile::remove(file);
    copiedFiles.clear();
    attachmentCopies.clear();
}

bool SendMailForm::saveAttachments(int emailId, EmailType type)
{
    const bool keep = keepsStoredAttachments(type);
    for (int row = 0; row < attachmentsModel->rowCount(); ++row) {
        const QStandardItem *item = attachmentsModel->item(row);
        if (keep && item->data(AttachmentStoredRole).toBool()) {
            keepStoredAttachment(item->data(AttachmentPathRole).toString());
            continue;
        }
        // Copied beforehand by copyNewAttachments.
        const QString relative = attachmentCopies.value(row);
        if (relative.isEmpty()) {
            logger.error(this) << "no stored copy of the attachment" << item->data(AttachmentNameRole).toString();
            return false;
        }
        Attachment attachment;
        attachment.setEmailId(emailId);
        attachment.setName(item->data(AttachmentNameRole).toString());
        attachment.setRelativeFilePath(relative);
        attachment.setType(Attachment::FileAttachment);
        attachment.setIsFetched(true);
        if (!Manager::instance()->addAttachment(&attachment)) {
            logger.error(this) << "Can't add attachment to DB";
            return false;
        }
    }
    return true;
}

bool SendMailForm::removeDroppedAttachments()
{
    if (!isDraftOrOutbox())
        return true;
    // Only once everything else is stored: a failed save keeps the old files.
    bool ok = true;
    while (!keptAttachments.isEmpty()) {
        const Attachment attachment = keptAttachments.takeFirst();
        if (!Manager::instance()->removeAttachmentById(attachment.id())) {
            logger.error(this) << "Can't Delete attachment from DB:" << attachment.relativeFilePath();
            ok = false;
            continue;
        }
        filesToRemove << Utils::filesDirFilePath(attachment.relativeFilePath());
    }
    return ok;
}
