/*
 * Turns an item of an attachment list back into its Attachment by the id it carries, then has the
 * stored file decrypted to a target path. Opening puts that copy in the attachment's temporary
 * folder and hands it to the desktop; saving puts it in a given folder or in the file picked in
 * the dialog. The two listing functions start from message ids instead and differ on failure:
 * attachmentsOfEmails gives up the whole list, storedPartFiles skips the one message.
 */
#include "AttachmentFiles.h"

#include "Attachment.h"
#include "CryptFileDevice.h"
#include "FileNames.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "StartFolders.h"
#include "StoredFiles.h"
#include "TempFolders.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardItem>
#include <QStandardItemModel>

static NamedLogger logger("common");

namespace {

// The attachment behind an item of an attachment list; false when the store has none.
bool attachmentOf(const QStandardItem *item, Attachment *attachment)
{
    // A null item, or one without AttachmentIdRole data, gives id 0. The look-up runs all the same
    // and the check below decides.
    const int id = item ? item->data(AttachmentIdRole).toInt() : 0;
    bool ok = false;
    *attachment = Manager::instance()->attachment(id, &ok);
    if (!ok || !attachment->isValid()) {
        logger.error() << "Cannot find attachment with id: " << id;
        return false;
    }
    return true;
}

QString shownName(const Attachment &attachment)
{
    // An unnamed attachment stored as "a/b/abcd" is shown under that path; safeFileName later cuts
    // it to "abcd" for the copy.
    return attachment.name().isEmpty() ? attachment.relativeFilePath() : attachment.name();
}

QString damagedFileText(const QString &name)
{
    return CryptFileDevice::damagedText() + QStringLiteral(": ") + name;
}

// The decrypted copy at target; a damaged stored file is said, not saved in part.
void saveDecrypted(const Attachment &attachment, const QString &target)
{
    bool damaged = false;
    // The flag is read only after a failed decryption, so the warning speaks of damage and not of
    // some other failure.
    if (!decryptStoredFile(attachment.relativeFilePath(), target, &damaged) && damaged)
        UserPrompt::instance()->warning(
            nullptr, QApplication::applicationName(), damagedFileText(shownName(attachment)));
}

} // namespace

// *ok is written by the look-ups alone: with no message ids it keeps the value the caller gave it.
QList<Attachment> attachmentsOfEmails(const QList<int> &emailIds, bool *ok)
{
    QList<Attachment> result;
    QSet<int> seen;
    for (int id : emailIds) {
        const QList<Attachment> attachments = Manager::instance()->attachmentsList(id, Attachment::FileAttachment, ok);
        if (!*ok) {
            logger.error() << "Failed to get attachments list from DB for email with id =" << id;
            return QList<Attachment>();
        }
        for (const Attachment &attachment : attachments) {
            // An attachment reached through two messages keeps its first place: ids 4, 7 and then
            // 7, 9 give 4, 7, 9.
            if (!seen.contains(attachment.id())) {
                seen.insert(attachment.id());
                result.append(attachment);
            }
        }
    }
    return result;
}

QStringList storedPartFiles(const QList<int> &emailIds)
{
    QStringList files;
    for (int id : emailIds) {
        bool ok = false;
        // No type is passed, unlike in attachmentsOfEmails, because a page needs its inline images
        // too.
        const QList<Attachment> attachments = Manager::instance()->attachmentsList(id, &ok);
        if (!ok) {
            logger.error() << "Failed to get attachments list from DB for email with id =" << id;
            continue;
        }
        for (const Attachment &attachment : attachments)
            files << Utils::filesDirFilePath(attachment.relativeFilePath());
    }
    return files;
}

bool openAttachWithDefaultProgram(QStandardItem *item, bool *damaged)
{
    // Reset first, so that a return before the decryption reports no damage, whatever the variable
    // held.
    if (damaged)
        *damaged = false;
    Attachment attachment;
    if (!attachmentOf(item, &attachment))
        return false;
    const QString dir = attachmentTempDirPath(attachment.relativeFilePath());
    logger.trace() << "Creating Temp dir for attachment:" << dir;
    // The folder has to exist before fileInFolder is called, which answers an empty path for a
    // missing one. mkpath also succeeds when the folder is already there.
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        logger.error() << "Cannot create Temp dir:" << dir;
        return false;
    }
    // The shown name comes from the sender: only its base name is used, and
    // only when the result lies in the attachment's own folder.
    const QString target = fileInFolder(dir, shownName(attachment));
    if (target.isEmpty() || !decryptStoredFile(attachment.relativeFilePath(), target, damaged))
        return false;
    // What the desktop answers is the answer: no program, no success.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

void openAttachmentOrWarn(QWidget *parent, QStandardItem *item)
{
    bool damaged = false;
    if (!item || openAttachWithDefaultProgram(item, &damaged))
        return;
    Attachment attachment;
    // The look-up is repeated only for a damaged file, whose warning names the attachment; if it
    // fails, the row's text is used.
    const QString name = damaged && attachmentOf(item, &attachment) ? shownName(attachment) : item->text();
    UserPrompt::instance()->warning(parent, QApplication::applicationName(),
        damaged ? damagedFileText(name) : QObject::tr("An error occurred while file opening"));
}

void saveAttachmentToFolder(QStandardItemModel *model, const QModelIndex &index, const QString &folder)
{
    Attachment attachment;
    if (!model || !attachmentOf(model->itemFromIndex(index), &attachment))
        return;
    const QString target = fileInFolder(folder, shownName(attachment));
    if (!target.isEmpty())
        saveDecrypted(attachment, target);
}

void saveAttachmentAs(QStandardItemModel *model, const QModelIndex &index)
{
    Attachment attachment;
    if (!model || !attachmentOf(model->itemFromIndex(index), &attachment))
        return;
    // safeFileName shapes only the suggested name; the path that comes back from the dialog is
    // used as it is.
    const QString target = UserPrompt::instance()->saveFileName(nullptr, QObject::tr("Save Attachment"),
        startPath(StartFolder::Downloads, safeFileName(shownName(attachment))), QObject::tr("All Files (*.*)"));
    if (target.isEmpty())
        return;
    saveDecrypted(attachment, target);
}

void saveAttachmentsToFolder(QStandardItemModel *model, const QModelIndexList &indexes)
{
    const QString folder
        = UserPrompt::instance()->existingDirectory(nullptr, QObject::tr("Select Folder to Save Attachments"),
            startFolder(StartFolder::Downloads), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    // Each index is handled alone, so an attachment that cannot be saved does not stop the ones
    // after it.
    for (const QModelIndex &index : indexes)
        saveAttachmentToFolder(model, index, folder);
}
