/*
 * Shows one stored message in a window of its own and turns the user's clicks into actions on it.
 * The constructor builds the page, its network access and the attachment model and wires them
 * once; setEmail() then fills them and may run again on the same window. It also sets m_emailId,
 * the message the toolbar buttons act on, which stays 0 until a message has been read. Reply,
 * forward, print and the Trash toggle leave as signals, while permanent deletion, saving and
 * attachments are carried out here through helpers.
 */
#include "ReadMailForm.h"
#include "ui_ReadMailForm.h"

#include "Address.h"
#include "Attachment.h"
#include "AttachmentFiles.h"
#include "DisplayTexts.h"
#include "Email.h"
#include "KeptMessage.h"
#include "Manager.h"
#include "MessageContentEditor.h"
#include "MessageExtras.h"
#include "MessagePage.h"
#include "MessageViewActions.h"
#include "NamedLogger.h"
#include "NetworkAccessManager.h"
#include "StoreRemovals.h"
#include "StoreWriteNotice.h"
#include "StoredFiles.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WebViewZoom.h"
#include "WidgetHelpers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QStandardItemModel>
#include <QWebFrame>
#include <QWebHitTestResult>

static NamedLogger logger("ReadMailForm");

ReadMailForm::ReadMailForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ReadMailForm)
{
    // The Qt::Window flag makes this a top-level window even with a parent; without it the form
    // would be drawn inside the parent widget.
    setWindowFlags(windowFlags() | Qt::Window);
    ui->setupUi(this);
    for (QWidget *button : { static_cast<QWidget *>(ui->buttonReply), static_cast<QWidget *>(ui->buttonReplyAll),
             static_cast<QWidget *>(ui->buttonForward), static_cast<QWidget *>(ui->buttonPrint),
             static_cast<QWidget *>(ui->buttonSaveMessage), static_cast<QWidget *>(ui->buttonTrash),
             static_cast<QWidget *>(ui->buttonDeletePermanently) })
        setWidgetFontSize(button, 2);
    ui->treeViewAttachments->hide();
    ui->buttonSaveMessage->hide();
    // The filter sees the view's context menu event before the view does, which gives
    // eventFilter() the chance to prepare the image and link actions or to suppress the menu.
    ui->webView->installEventFilter(this);
    Utils::applyZoomFactor(ui->webView);
    closeOnEscape(this);

    // The model, like the network access below, has this window as its parent and is freed with
    // it, so the destructor does not delete it.
    m_attachmentsModel = new QStandardItemModel(this);
    m_attachmentsModel->setHorizontalHeaderLabels({ tr("Attachments") });
    ui->treeViewAttachments->setModel(m_attachmentsModel);

    // The page: no script, no navigation, remote content through the
    // blocking network access.
    m_access = new NetworkAccessManager(this);
    MessagePage *page = MessagePage::install(ui->webView, m_access);
    // onUnblockRemoteContentClicked() reloads the message only when this property is above 0, so a
    // view that has shown nothing yet is not reloaded.
    ui->webView->setProperty("emailId", 0);
    connect(m_access, &NetworkAccessManager::contentBlocked, this, &ReadMailForm::onRemoteContentBlocked);
    connect(ui->unblockContentButton, &QPushButton::clicked, this, &ReadMailForm::onUnblockRemoteContentClicked);
    ui->blockedContentInfoWidget->hide();
    connect(page, &QWebPage::linkClicked, this, &ReadMailForm::onPageLinkClicked);
    // These entries are hidden in the page's own menu; a clicked link reaches the rest of the
    // program through onPageLinkClicked() instead.
    for (QWebPage::WebAction action : { QWebPage::OpenLink, QWebPage::OpenLinkInNewWindow,
             QWebPage::OpenLinkInThisWindow, QWebPage::DownloadLinkToDisk, QWebPage::CopyMediaUrlToClipboard })
        ui->webView->pageAction(action)->setVisible(false);
    // Pairs the page's standard actions with the slots that do the work. eventFilter() stores the
    // address under the pointer in each action's data before the menu opens.
    const struct
    {
        QWebPage::WebAction action;
        void (ReadMailForm::*slot)();
    } imageActions[] = { { QWebPage::OpenImageInNewWindow, &ReadMailForm::onOpenImage },
        { QWebPage::DownloadImageToDisk, &ReadMailForm::onSaveImage },
        { QWebPage::CopyLinkToClipboard, &ReadMailForm::onCopyLink } };
    for (const auto &entry : imageActions) {
        QAction *action = ui->webView->pageAction(entry.action);
        if (action && action->isEnabled())
            connect(action, &QAction::triggered, this, entry.slot);
    }

    // The layout reports a new size after fresh header text and after a change of width that wraps
    // lines differently, so the header's height follows both.
    connect(ui->textEditMessageHeader->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
        this, &ReadMailForm::setMessageHeaderHeight);
    connect(ui->treeViewAttachments, &QTreeView::doubleClicked, this, &ReadMailForm::openAttachmentWithDefaultProgram);
    connect(ui->treeViewAttachments, &QTreeView::customContextMenuRequested, this,
        &ReadMailForm::contextMenuOfAttachmentsTree);
    connect(ui->buttonReply, &QToolButton::clicked, this, &ReadMailForm::replyEmail);
    connect(ui->buttonReplyAll, &QToolButton::clicked, this, &ReadMailForm::replyAllEmail);
    connect(ui->buttonForward, &QToolButton::clicked, this, &ReadMailForm::forwardEmail);
    connect(ui->buttonPrint, &QToolButton::clicked, this, &ReadMailForm::printEmail);
    connect(ui->buttonSaveMessage, &QToolButton::clicked, this, &ReadMailForm::saveMessage);
    connect(ui->buttonTrash, &QToolButton::clicked, this, &ReadMailForm::deleteOrUndeleteEmail);
    connect(ui->buttonDeletePermanently, &QToolButton::clicked, this, &ReadMailForm::deletePermanentlyEmail);
}

ReadMailForm::~ReadMailForm()
{
    // Frees only the structure of pointers; the widgets themselves are children of this window and
    // go with the QWidget base.
    delete ui;
}

void ReadMailForm::setEmail(int emailId)
{
    // A message that cannot be read leaves the window as it was, with the former m_emailId still
    // in force.
    bool ok = false;
    Email email = Manager::instance()->email(emailId, &ok);
    if (!ok || email.id() <= 0)
        return;
    // Hidden before the body is loaded: a block reported during loading shows the bar again
    // through onRemoteContentBlocked(), and hiding it afterwards would lose that notice.
    ui->blockedContentInfoWidget->hide();
    // Only an unread message is written back, so showing it again costs no write. A failed write
    // is reported, but the message is still shown.
    if (!email.isRead()) {
        email.setIsRead(true);
        if (!Manager::instance()->editEmail(email))
            tellStoreWriteFailed(this);
    }
    m_emailId = emailId;
    setTrashButtonState(email.isDeleted());
    ui->textEditMessageHeader->setHtml(messageHeaderHtml(email));
    MessageContentEditor(ui->webView).setEmail(email);
    const MessageExtras extras = MessageExtras::read(email);
    extras.showAttachments(m_attachmentsModel, ui->treeViewAttachments);
    // Only a message whose text cannot be shown has its whole received form kept.
    ui->buttonSaveMessage->setVisible(extras.kept);
}

void ReadMailForm::saveMessage()
{
    KeptMessage::save(this, m_emailId);
}

// One button serves both directions, since toggleDeletedStateRequested() is emitted for either.
// Permanent deletion is offered only while the message is marked deleted.
void ReadMailForm::setTrashButtonState(bool deleted)
{
    if (deleted) {
        ui->buttonTrash->setText(tr("Restore"));
        ui->buttonTrash->setIcon(QIcon(QStringLiteral(":/res/images/undelete.png")));
        ui->buttonDeletePermanently->show();
    } else {
        ui->buttonTrash->setText(tr("Move to Trash"));
        ui->buttonTrash->setIcon(QIcon(QStringLiteral(":/res/images/delete.png")));
        ui->buttonDeletePermanently->hide();
    }
}

QString ReadMailForm::messageHeaderHtml(const Email &email)
{
    QString to, cc, bcc;
    addressesToStrings(Manager::instance()->addressesList(email.id()), to, cc, bcc);
    const QString date = messageHeadDateText(email.sendingDate(), email.receivedDate());

    // Every value is the sender's text: escaped, so that a subject cannot
    // add rows of its own.
    const QString row = QStringLiteral("<tr><td>%1:</td><td><span style=\" font-weight:600;\">%2</span></td></tr>");
    // The two-argument arg() fills both places in one pass, so a "%2" inside a subject or an
    // address stays as written; two chained calls would replace it. An empty Cc or Bcc gives no
    // row at all.
    const QString ccRow = cc.isEmpty() ? QString() : row.arg(tr("Cc"), cc.toHtmlEscaped());
    const QString bccRow = bcc.isEmpty() ? QString() : row.arg(tr("Bcc"), bcc.toHtmlEscaped());

    QString importance;
    // Normal importance adds nothing above the table, and a value that is neither normal nor high
    // is shown as low.
    if (email.importance() != NormalImportance) {
        const bool high = email.importance() == HighImportance;
        const QString path = QStringLiteral(":/res/images/")
            + (high ? QStringLiteral("importance-high.png") : QStringLiteral("importance-low.png"));
        // The picture is registered under the very address the img tag names below, and that is
        // how the text document finds it when it lays out the header.
        ui->textEditMessageHeader->document()->addResource(QTextDocument::ImageResource, QUrl(path), QImage(path));
        importance = QStringLiteral("<img src=\"%1\">").arg(path)
            + (high ? tr(" This message was created with high importance")
                    : tr(" This message was created with low importance"));
    }
    return QStringLiteral("<html><head/><body>") + importance + QStringLiteral("<table>")
        + row.arg(tr("From"), email.fromAddress().toHtmlEscaped()) + row.arg(tr("Sent Date"), date.toHtmlEscaped())
        + row.arg(tr("Subject"), email.subject().toHtmlEscaped()) + row.arg(tr("To"), to.toHtmlEscaped()) + ccRow
        + bccRow + QStringLiteral("</table></body></html>");
}

void ReadMailForm::openAttachmentWithDefaultProgram(const QModelIndex &index)
{
    openAttachmentOrWarn(this, m_attachmentsModel->itemFromIndex(index));
}

void ReadMailForm::contextMenuOfAttachmentsTree(const QPoint &pos)
{
    // A click beside the rows, or on a row without an item, opens no menu.
    const QModelIndex index = ui->treeViewAttachments->indexAt(pos);
    if (!index.isValid() || !m_attachmentsModel->itemFromIndex(index))
        return;
    // The number of selected rows, not the clicked one, decides what is offered: Open needs
    // exactly one, Save is there in any case.
    const QModelIndexList selected = ui->treeViewAttachments->selectionModel()->selectedRows(0);
    QMenu menu;
    QAction *open = nullptr;
    if (selected.size() == 1) {
        open = menu.addAction(tr("Open"));
        QFont font = open->font();
        // 75 is QFont::Bold. The bold entry is the default action, the same one a double click
        // runs.
        font.setWeight(75);
        open->setFont(font);
    }
    QAction *save = menu.addAction(tr("Save..."));
    QAction *chosen = menu.exec(ui->treeViewAttachments->viewport()->mapToGlobal(pos));
    // Null when the menu was dismissed, and open is null too unless one row is selected. Without
    // the first test a dismissed menu would match the missing Open entry.
    if (chosen && chosen == open) {
        openAttachmentWithDefaultProgram(index);
    } else if (chosen && chosen == save) {
        // With no or one selected row the clicked row is saved under a chosen name; with three
        // selected, all three go to the folder branch.
        if (selected.size() < 2)
            saveAttachmentAs(m_attachmentsModel, index);
        else
            saveAttachmentsToFolder(m_attachmentsModel, selected);
    }
}

void ReadMailForm::replyEmail()
{
    // The mode numbers are those SendMailForm::setReplyEmail() tests: 0 replies to the sender, 1
    // replies to all, 2 forwards.
    emit sendRequested(m_emailId, 0);
}

void ReadMailForm::replyAllEmail()
{
    emit sendRequested(m_emailId, 1);
}

void ReadMailForm::forwardEmail()
{
    emit sendRequested(m_emailId, 2);
}

void ReadMailForm::printEmail()
{
    emit printRequested(m_emailId);
}

void ReadMailForm::deleteOrUndeleteEmail()
{
    // Before a message is loaded the id is 0 and there is nothing to toggle, so the window also
    // stays open.
    if (m_emailId <= 0)
        return;
    emit toggleDeletedStateRequested(m_emailId);
    close();
}

void ReadMailForm::deletePermanentlyEmail()
{
    if (!UserPrompt::instance()->question(this, QApplication::applicationName(),
            tr("Are you sure you want to delete selected messages permanently?")))
        return;
    bool ok = false;
    // Read before the removal, because the profile id is still needed for the server request once
    // the stored message is gone.
    const Email email = Manager::instance()->email(m_emailId, &ok);
    if (!ok) {
        logger.error(this) << "Cannot read email from db";
        return;
    }
    // The same removal as the main window's: the mark first, the files
    // after; the server copy is asked away only once the store agreed.
    if (!removeMessageCompletely(m_emailId))
        return;
    Manager::instance()->deleteFromServer(email.profileId(), m_emailId);
    emit deleteStatusChanged(m_emailId);
    close();
}

void ReadMailForm::setMessageHeaderHeight()
{
    fitHeaderHeight(ui->textEditMessageHeader);
}

void ReadMailForm::setRemoteContentBlocked(bool blocked)
{
    MessageViewActions::setRemoteContentBlocked(ui->webView, blocked, logger, this);
}

void ReadMailForm::onRemoteContentBlocked()
{
    ui->blockedContentInfoWidget->show();
}

void ReadMailForm::onUnblockRemoteContentClicked()
{
    // When the permission could not be given, the bar stays so that the user can try again.
    if (!MessageViewActions::allowRemoteContent(ui->webView, logger, this))
        return;
    ui->blockedContentInfoWidget->hide();
    // Loading the message anew requests its remote parts again, which the page already shown would
    // not do by itself.
    if (ui->webView->property("emailId").toInt() > 0)
        setEmail(m_emailId);
}

void ReadMailForm::blockRemoteContent()
{
    setRemoteContentBlocked(true);
}

void ReadMailForm::onPageLinkClicked(const QUrl &url)
{
    // A toggle link is handled within the page and goes no further; other links are passed on for
    // the receiver of linkClicked() to deal with.
    if (MessageContentEditor::handleToggleLink(ui->webView, url))
        return;
    emit linkClicked(url);
}

void ReadMailForm::onOpenImage()
{
    MessageViewActions::openImage(ui->webView, logger, this);
}

void ReadMailForm::onSaveImage()
{
    MessageViewActions::saveImage(this, ui->webView, logger, this);
}

void ReadMailForm::onCopyLink()
{
    MessageViewActions::copyLink(ui->webView);
}

bool ReadMailForm::eventFilter(QObject *watched, QEvent *event)
{
    // An image comes before a link, so a linked picture gets its image address stored and not the
    // link's. Over plain text without a selection the event is swallowed and no menu appears. In
    // the other cases it goes on to the view, which builds its menu from the prepared actions.
    if (watched == ui->webView && event->type() == QEvent::ContextMenu) {
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        const QWebHitTestResult hit = ui->webView->page()->mainFrame()->hitTestContent(menuEvent->pos());
        if (!hit.imageUrl().isEmpty()) {
            ui->webView->pageAction(QWebPage::OpenImageInNewWindow)->setData(hit.imageUrl());
            ui->webView->pageAction(QWebPage::DownloadImageToDisk)->setData(hit.imageUrl());
        } else if (!hit.linkUrl().isEmpty()) {
            ui->webView->pageAction(QWebPage::CopyLinkToClipboard)->setData(hit.linkUrl());
        } else if (ui->webView->page()->selectedText().isEmpty()) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReadMailForm::closeEvent(QCloseEvent *event)
{
    // The close() calls after a deletion or a Trash toggle come through here too, so a receiver
    // gets closeRequested() after those signals as well.
    emit closeRequested();
    QWidget::closeEvent(event);
}
