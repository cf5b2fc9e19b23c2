/*
 * Gathers what a message offers besides its text, then fills a list with it. read does the
 * look-ups once and showAttachments works from the result, without asking the store again.
 */
#include "MessageExtras.h"

#include "Attachment.h"
#include "AttachmentFiles.h"
#include "DisplayTexts.h"
#include "Email.h"
#include "KeptMessage.h"
#include "StoredFiles.h"

#include <QIcon>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QWidget>

MessageExtras MessageExtras::read(const Email &email)
{
    MessageExtras extras;
    extras.kept = KeptMessage::isKept(email.id());
    bool ok = false;
    const QList<Attachment> attachments
        = attachmentsOfEmails(QList<int> { email.id() } + email.referencedEmailIds(), &ok);
    // The kept flag is already set, so a failed look-up costs only the attachments.
    if (!ok)
        return extras;
    for (const Attachment &attachment : attachments)
        extras.attachments << ListedAttachment { attachment.id(), attachment.name(), attachmentFileSize(attachment) };
    return extras;
}

void MessageExtras::showAttachments(QStandardItemModel *model, QWidget *list) const
{
    model->removeRows(0, model->rowCount());
    for (const ListedAttachment &attachment : attachments) {
        auto *item = new QStandardItem(
            QIcon(QStringLiteral(":/res/images/attachment.png")), attachmentRowText(attachment.name, attachment.size));
        // The functions of AttachmentFiles find the attachment again by this id, not by the row's
        // text.
        item->setData(attachment.id, AttachmentIdRole);
        item->setEditable(false);
        model->appendRow(item);
    }
    // A message without attachments hides the whole list.
    list->setVisible(!attachments.isEmpty());
}
