#pragma once

#include <QList>
#include <QString>

class Email;
class QStandardItemModel;
class QWidget;

// What a window shows beside a message's page: whether "Save Message" is
// offered for it and the attachments of the page's messages with their
// sizes. read() gathers them on any thread (the store through the caller's
// connection, the sizes from the stored files); showAttachments() fills a
// window's list from them alone. One home for the viewer and the preview.
struct MessageExtras
{
    struct ListedAttachment
    {
        int id = 0;
        QString name;
        qint64 size = 0;
    };

    // The message's whole received form is kept (KeptMessage).
    bool kept = false;
    // The attachments of the message and of its conversation's members, each
    // once; empty when a look-up failed.
    QList<ListedAttachment> attachments;

    static MessageExtras read(const Email &email);
    // Puts the attachments into the model, shows the list when it has any.
    void showAttachments(QStandardItemModel *model, QWidget *list) const;
};
