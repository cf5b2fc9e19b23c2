#pragma once

// The attachments of the windows' lists through the engine: listing them,
// opening one with the desktop's program and saving decrypted copies.

#include <QList>
#include <QModelIndexList>
#include <QString>
#include <QStringList>
#include <Qt>

class Attachment;
class QStandardItem;
class QStandardItemModel;
class QWidget;
class QModelIndex;

// The attachment id in the items of the attachment lists.
constexpr int AttachmentIdRole = Qt::UserRole + 15;

// The type-1 attachments of the messages, each once, in id order; an empty
// list and ok false when a look-up fails. ok must not be null.
QList<Attachment> attachmentsOfEmails(const QList<int> &emailIds, bool *ok);
// The stored files (inline images and attachments, full paths) of the
// messages: what a page showing them may load. A message whose list cannot be
// read adds nothing (logged).
QStringList storedPartFiles(const QList<int> &emailIds);
// Decrypts the item's attachment into its temporary folder and asks the
// desktop to open it; the desktop's answer. *damaged (may be null) tells
// whether the stored file was found damaged.
bool openAttachWithDefaultProgram(QStandardItem *item, bool *damaged = nullptr);
// openAttachWithDefaultProgram, and a warning parented to parent when it fails:
// "The stored file is damaged: <name>" for a damaged file.
void openAttachmentOrWarn(QWidget *parent, QStandardItem *item);
// Save dialog, then the decrypted copy.
void saveAttachmentAs(QStandardItemModel *model, const QModelIndex &index);
// The decrypted copy in folder under the attachment's (base) name.
void saveAttachmentToFolder(QStandardItemModel *model, const QModelIndex &index, const QString &folder);
// Folder dialog, then saveAttachmentToFolder for each index.
void saveAttachmentsToFolder(QStandardItemModel *model, const QModelIndexList &indexes);
