#pragma once

#include "Attachment.h"
#include "Email.h"
#include "RecipientLookUp.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTextCharFormat>
#include <QWidget>

class QAction;
class QLineEdit;
class QMenu;
class QStandardItemModel;
class NetworkAccessManager;
class WysiwygEditor;

namespace NorvaneMail {
class RegistryReply;
} // namespace NorvaneMail

namespace Ui {
class SendMailForm;
}

// The path of a row of the composer's attachment list, and whether that file
// already lies in the file store (rows of a loaded or forwarded message).
constexpr int AttachmentPathRole = Qt::UserRole + 16;
constexpr int AttachmentStoredRole = Qt::UserRole + 17;
// The file name of a row of the composer's attachment list (its text adds
// the size).
constexpr int AttachmentNameRole = Qt::UserRole + 18;
// Whether the account of a From item is of type 5.
constexpr int ProfileSentrelRole = Qt::UserRole + 1;

// Recipient entries (as written in their field) by the field they came from
// (Address::AddressType), sorted by what the sender can do for them.
struct RecipientGroups
{
    QMultiHash<QString, int> serviceUsers;
    QMultiHash<QString, int> outOfNetwork;
    QMultiHash<QString, int> wrong;

    QMultiHash<QString, int> merged() const;
};

// The window in which a message is written: a new one, a reply, a reply to
// all, a forward, or a stored draft or outbox message opened again. It stores
// what it holds through the Manager (SendMailForm_storing.cpp); the recipient
// fields and their checks are in SendMailForm_fields.cpp.
class SendMailForm : public QWidget
{
    Q_OBJECT

public:
    explicit SendMailForm(QWidget *parent = nullptr);
    ~SendMailForm() override;

    void fillProfiles(int profileId);
    void setReceiver(const QString &to);
    void setTo(const QString &to);
    void setSubject(const QString &subject);
    void setDraft(int emailId);
    void setReplyEmail(int emailId, int type);
    int getEmailId() const { return email.id(); }

    // Recipient entries of one field: split at ",\s?", parts joined back
    // while they hold no address (a display name with a comma stays whole).
    QStringList splitRecipients(const QString &fieldText) const;
    static bool containsAddress(const QString &text);
    RecipientGroups groupRecipients(const QStringList &failed) const;
    // Every entry of To, Cc and Bcc with its Address::AddressType, unclassified.
    QMultiHash<QString, int> recipientEntries() const;
    // The entries of To, Cc and Bcc in the order the user typed them.
    QList<QPair<QString, int>> typedRecipients() const;
    // True when every entry of the field is an address or a named address;
    // colours the entries black or red.
    bool validateRecipientField(QLineEdit *field);

    // The quoted-message block of a reply or forward.
    static QString quoteBlock(const QString &header, const QString &body);
    static QString replyBlock(const QString &body, const QString &header);
    static QString quotedHeader(const QString &from, const Email &message, const QString &to);
    static QString plainTextToHtml(const QString &text);

signals:
    void draftSaved();
    void messageSent();
    void closeRequested();
    void mailtoRequested(QString to, QString subject);
    void mailtoRequested(QString to);
    void receiversPublicKeys();
    void failedReceivers(QStringList failed);
    void failedSentrelReceivers(QStringList failed);
    void receivedKeysFinished();

public slots:
    void addAttachmentsToTree();
    void contextMenuOfAttachmentsTree(const QPoint &point);
    void openAttachmentWithDefaultProgram(const QModelIndex &index);
    void showHideAttachmentsTree();
    void disableUiElements();
    void enableUiElements();
    void showSignatureManager();
    void createSignaturesMenu();
    void showSignaturesMenu();
    void processSignatureMenuAction(QAction *action);
    void processSenderChanged(int index);
    void updateSignature();
    void onMessageChanged();
    void onWysiwygBacktabPressed();
    void slotImportanceHighClicked(bool checked);
    void slotImportanceLowClicked(bool checked);

    // The send path (SendMailForm_sending.cpp): the body check, the look-up
    // of the recipients' keys for accounts of type 4 and 5, the questions
    // about recipients without a key, and the group messages.
    void onSendBtnClicked();
    void handleRegistryReply();
    void receivePublicKeyFinished();
    void processFailedReceivers(QStringList failed);
    void processFailedSentrelReceivers(QStringList failed);
    void markRecipientsWithoutKey(QStringList addresses);
    void saveSentrelMail(QStringList failed = QStringList());
    // Storing (SendMailForm_storing.cpp): true when everything was stored;
    // else the user is told (tellNotStored) and the window keeps it all.
    bool saveMail(EmailType type);
    void tellNotStored(EmailType type);
    void sendMail();
    void saveToDraft();

public:
    // One outbox message for one recipient group, stored whole with its
    // copies, the recipients' keys when withKeys, and released for the
    // sender, but not handed over; the new id, 0 when nothing was stored.
    int saveGroupMail(const QMultiHash<QString, int> &group, bool withKeys);

protected:
    void keyReleaseEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    using FieldRange = QPair<QPair<int, int>, QTextCharFormat>;

    void connectSignals();
    void restoreWindowGeometry();
    void saveWindowGeometry();
    void setupAttachmentsView();
    void setupSignaturesMenu();
    void setupCompleters();
    void applyFieldFormats(QLineEdit *field, const QList<FieldRange> &ranges);
    void updateButtons();
    void addAttachmentRow(const QString &name, const QString &path, bool stored, int attachmentId, qint64 size);
    // A file of the user's own, added to the list.
    void addFileRow(const QString &path);
    void removeAttachmentRow(int row);
    void loadStoredAttachments(int emailId);
    void setBody(const QString &html, const QString &script);
    void applySignature(int signatureId);
    void applyProfileSignature(int profileId);
    QString replySignatureHtml(int profileId);
    QString signatureHtml(int signatureId);
    bool confirmEmptyBody();
    void requestPublicKeys();
    void abortPendingReplies();
    // The look-up of the send path: the recipients are told apart on a
    // thread of their own, then their keys are asked for; Cancel stops it all.
    void showLookUpDialog();
    void recipientsClassified(const QHash<QString, RecipientClass> &classes, bool sentrel);
    void cancelLookUp();
    // True while the recipients are told apart or their keys are asked for.
    bool isLookingUp() const;
    bool isServiceAddress(const QString &address) const;
    QStringList recipientsWithoutKey(bool serviceOnly) const;
    // Stores a group message's keys and releases its lock for the sender.
    bool releaseGroupMail(int emailId, bool withKeys);
    void setEmailLocked(int emailId, bool locked);

    // Storing (SendMailForm_storing.cpp)
    Email buildEmail(EmailType type);
    bool isDraftOrOutbox() const;
    void setThreadHeaders(Email *message) const;
    bool saveAddresses(int emailId, const QMultiHash<QString, int> &entries);
    bool saveAddress(const QString &entry, int emailId, int type);
    QString processInlineAttachments();
    QHash<QString, QString> collectInlineAttachments();
    bool isAcceptedInlineSource(const QString &source, const QString &path) const;
    // The stored files the body may carry as pictures besides the user's own:
    // the parts of the message the window was opened on (a draft, or the one
    // replied to or forwarded) and the pictures of signatures put in here.
    void acceptStoredParts(int emailId);
    void acceptSignatureImages(int signatureId);
    void acceptInlineFile(const QString &path);
    QString relativeAttachmentPath(const QString &path) const;
    // The relative path when path is a picture the opened draft or outbox
    // message stores; empty otherwise.
    QString storedInlineRelativePath(const QString &path) const;
    bool saveInlineAttachments(int emailId);
    // Stored attachments a save of this type keeps as they are (an opened
    // draft or outbox message saved as its own type); every other row of the
    // list gets a new copy.
    bool keepsStoredAttachments(EmailType type) const;
    // Copies the attachments that need a new copy to their final names, before
    // any row is written (outside the store's lock); false when one could not
    // be copied. The copies are in copiedFiles and attachmentCopies.
    bool copyNewAttachments(EmailType type);
    // After a failed save: the copies of this attempt go.
    void removeCopiedFiles();
    bool saveAttachments(int emailId, EmailType type);
    void keepStoredAttachment(const QString &path);
    bool removeDroppedAttachments();
    // After a save: removes the opened message's stored pictures and this
    // window's copies that the body no longer uses.
    // False when a stored row could not be removed. Files go to filesToRemove.
    bool removeUnusedInlineImages();
    // Deletes the files of rows a committed save removed.
    void removePendingFiles();
    bool storePublicKeys(int emailId);
    bool releaseOutboxLock(int emailId);
    static QString createUuid();

    Ui::SendMailForm *ui;
    WysiwygEditor *editor = nullptr;
    Email email;
    QList<Attachment> keptAttachments;
    QList<Attachment> inlineAttachments;
    QStandardItemModel *attachmentsModel = nullptr;
    QStringList keyRecipients;
    bool lockedByComposer = false;
    bool isNewMessage = true;
    bool busy = false;
    int replyType = 3;
    QMenu *signaturesMenu = nullptr;
    QList<NorvaneMail::RegistryReply *> pendingReplies;
    // The addresses of keyRecipients that belong to the service, as found by
    // the look-up (the test may ask the registry, so it is made once).
    QSet<QString> serviceRecipients;
    // Of the recipients told apart by the send path: service address or not.
    QHash<QString, bool> classifiedService;
    // Service addresses of a HomeBridge (asked for with kind 6).
    QSet<QString> mobileRecipients;
    // Counts look-ups: the answer of a cancelled one finds another number.
    int lookUpRound = 0;
    // The look-up of the recipients running now, on its own thread, and
    // whether the send waits for its answer (the object may be gone first).
    QPointer<RecipientLookUp> recipientLookUp;
    bool classifying = false;
    // The user agreed, after a failed look-up, to send without keys.
    bool unencryptedAgreed = false;
    // The recipients that answer covers: the registry could not tell them
    // apart, so their keys are not asked for.
    QSet<QString> agreedWithoutKey;
    QHash<QString, QByteArray> recipientKeys;
    NetworkAccessManager *pageAccess = nullptr;
    QHash<QString, QString> inlineCopies; // picture path in the body -> its stored copy
    // The inline pictures (type 0) of the opened draft or outbox message as
    // stored; the body refers to them by their relative paths.
    QList<Attachment> storedInlineImages;
    // The relative paths of the pictures the body used at the last collect.
    QSet<QString> usedInlinePaths;
    // Canonical paths of the stored files accepted as pictures (acceptStoredParts).
    QSet<QString> acceptedInlineFiles;
    // Set while group messages are stored: they get pictures of their own.
    bool savingGroup = false;
    // The copies the current save made, removed again when it fails; the
    // files of rows it removed, deleted once it was committed.
    QStringList copiedFiles;
    QStringList filesToRemove;
    // Row of the attachment list -> relative path of its copy for this save.
    QHash<int, QString> attachmentCopies;
    // The recipients (addresses in lower case) of the group messages this
    // window stored and handed over: a Send again after a part-way failure
    // sends to the others only.
    QSet<QString> handedOver;

    friend struct SendMailFormTestAccess;
};
