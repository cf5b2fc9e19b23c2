#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QUrl>
#include <QWidget>

class Email;
class QStandardItemModel;
class QStandardItem;
class NetworkAccessManager;
namespace Ui {
class ReadMailForm;
}

// The window in which one stored message (or its conversation) is read. It
// marks the message read, deletes it permanently after a confirmation, opens
// and saves attachments and page images; replying, printing and moving to
// or from Trash are requests to the main window.
class ReadMailForm : public QWidget
{
    Q_OBJECT

public:
    explicit ReadMailForm(QWidget *parent = nullptr);
    ~ReadMailForm() override;

    void setEmail(int emailId);
    int emailId() const { return m_emailId; }

signals:
    void closeRequested();
    void linkClicked(const QUrl &url);
    void sendRequested(int emailId, int mode);
    void printRequested(int emailId);
    void deleteStatusChanged(int emailId);
    void toggleDeletedStateRequested(int emailId);

public slots:
    void openAttachmentWithDefaultProgram(const QModelIndex &index);
    void contextMenuOfAttachmentsTree(const QPoint &pos);
    void replyEmail();
    void replyAllEmail();
    void forwardEmail();
    void printEmail();
    void saveMessage();
    void deleteOrUndeleteEmail();
    void deletePermanentlyEmail();
    void setMessageHeaderHeight();
    void onRemoteContentBlocked();
    void onUnblockRemoteContentClicked();
    void blockRemoteContent();
    void onOpenImage();
    void onSaveImage();
    void onCopyLink();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setTrashButtonState(bool deleted);
    QString messageHeaderHtml(const Email &email);
    void setRemoteContentBlocked(bool blocked);
    void onPageLinkClicked(const QUrl &url);

    Ui::ReadMailForm *ui;
    QStandardItemModel *m_attachmentsModel;
    NetworkAccessManager *m_access;
    int m_emailId = 0;
};
