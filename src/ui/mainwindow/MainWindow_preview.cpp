// The right panel and the preview pane: start page or message list, the
// splitter sizes, the header box, the message page with its remote-content
// bar, links and context menu, the attachments list, and the refresh after
// a late decryption.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AccountStartPage.h"
#include "Attachment.h"
#include "AttachmentFiles.h"
#include "DisplayTexts.h"
#include "KeptMessage.h"
#include "MessageContentEditor.h"
#include "MessageItem.h"
#include "MessagePage.h"
#include "MessageViewActions.h"
#include "MessagesListModel.h"
#include "NamedLogger.h"
#include "StoredFiles.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLocale>
#include <QMenu>
#include <QStandardItemModel>
#include <QWebFrame>
#include <QWebHitTestResult>

// A new selection becomes a preview in two stages: fillMessagePreview() empties the page and draws
// the header at once from the row's own data, and showReadPreview() adds text and attachments when
// previewReader calls back. Work on rows branches on isListView(), because the list keeps
// MessageItem objects in listModel while the table keeps plain values under fixed columns and
// roles in tableModel. A change to what a row holds therefore has to be made for both. Between
// calls the window remembers the pane sizes of both layouts and the id of a message marked unread,
// which slotMessageSelectionChanged() checks before it marks a row read.
static NamedLogger logger("MainWindow");

// The message list is shown only for a node that is not an account and has a profile. The ids
// start at zero and the result of currentFolder() is not looked at, so a call that leaves them
// untouched ends on the start page.
void MainWindow::setRightPanel()
{
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(profileId, folderId, folderClass, nodeKind);
    if (nodeKind != AccountNode && profileId != 0) {
        ui->accountStartPageWrapper->hide();
        ui->splitter_rightPanel->show();
        ui->toolbarWidget->show();
        return;
    }
    if (accountStartPage)
        accountStartPage->updatePage(profileId);
    ui->accountStartPageWrapper->show();
    ui->splitter_rightPanel->hide();
    ui->toolbarWidget->hide();
}

// Each entry of rightPanelPaneSizes serves both layouts: its width is the pane's size in the list
// view, its height the one in the table view. With a splitter of 1001 x 700 the defaults are
// widths 500, 0, 501 and heights 0, 350, 350, so pane 1 is closed in the list view and pane 0 in
// the table view.
void MainWindow::setSizesOfRightPanelSplitter(bool reset)
{
    // Before the window is shown the splitter need not have its final geometry, and halves taken
    // from it now would be kept as the remembered sizes.
    if (!isWindowShown)
        return;
    // A default QSize is -1 x -1, so a negative side means that no sizes are known yet. Testing
    // the first entry is enough here because the defaults are written to all three together. A
    // reset discards the sizes of both layouts, not just of the one in use.
    if (rightPanelPaneSizes[0].width() < 0 || rightPanelPaneSizes[0].height() < 0 || reset) {
        const QRect geometry = ui->splitter_rightPanel->geometry();
        const int w = geometry.width();
        const int h = geometry.height();
        rightPanelPaneSizes[0] = QSize(w / 2, 0);
        rightPanelPaneSizes[1] = QSize(0, h / 2);
        // The last pane takes the remainder instead of another half, so that an odd size loses no
        // pixel.
        rightPanelPaneSizes[2] = QSize(w - w / 2, h - h / 2);
    }
    QList<int> sizes;
    for (const QSize &size : rightPanelPaneSizes)
        sizes << (isListView() ? size.width() : size.height());
    ui->splitter_rightPanel->setSizes(sizes);
}

void MainWindow::setSizesOfRightPanelSplitter()
{
    setSizesOfRightPanelSplitter(false);
}

// The position and handle number from the signal are ignored and the sizes are read back whole, as
// one move can resize more than one pane. Only the side that belongs to the current layout is
// written, which leaves the other layout's sizes as they were.
void MainWindow::onRightSplitterMoved(int, int)
{
    const QList<int> sizes = ui->splitter_rightPanel->sizes();
    for (int i = 0; i < 3 && i < sizes.size(); ++i) {
        if (isListView())
            rightPanelPaneSizes[i].setWidth(sizes.at(i));
        else
            rightPanelPaneSizes[i].setHeight(sizes.at(i));
    }
}

// ---- The preview

QModelIndexList MainWindow::selectedMessageRows() const
{
    // selectedRows(0) gives one index per selected row, in column 0, so callers can take the size
    // of the result as the number of rows. A view that has no selection model yet counts as having
    // nothing selected.
    if (isListView())
        return ui->messagesListView->selectionModel() ? ui->messagesListView->selectionModel()->selectedRows(0)
                                                      : QModelIndexList();
    return ui->messagesTableView->selectionModel() ? ui->messagesTableView->selectionModel()->selectedRows(0)
                                                   : QModelIndexList();
}

// Unless exactly one row is selected, the pane is left empty and no read is started. The old read
// is cancelled before the page is cleared and before a new one is requested.
void MainWindow::fillMessagePreview()
{
    const QModelIndexList rows = selectedMessageRows();
    showHideMessageOptions(rows);
    // The bar belongs to the page shown before; onRemoteContentBlocked() brings it back if the
    // next one has content blocked too.
    ui->blockedContentInfoWidget->hide();
    // Nothing of the message shown before stays while the next one is read.
    previewReader->cancel();
    clearPreviewPage();
    if (rows.size() != 1) {
        ui->widget->hide();
        ui->textEditMessageHeader->clear();
        return;
    }
    ui->textEditMessageHeader->setText(messageInfo(rows.first().row()));
    ui->widget->show();
    // The callback captures the id and not the index, since rows can move or vanish before the
    // read ends. showReadPreview() compares this id with the selection at that time.
    const int emailId = emailIdForIndex(rows.first());
    // The conversation's members as the row's page read them (on a lane).
    previewReader->read(emailId, rowMembers(rows.first()),
        [this, emailId](const PreviewContent &content) { showReadPreview(emailId, content); });
}

void MainWindow::clearPreviewPage()
{
    // The properties on the view describe the page it holds, so they are reset together with the
    // content; otherwise the empty page would still carry the previous message's id and its
    // blocked ids.
    MessagePage::setViewContent(ui->webViewMessage, QString(), QUrl());
    ui->webViewMessage->setProperty("emailId", 0);
    ui->webViewMessage->setProperty("blockedEmailIds", QVariantList());
    ui->saveMessageButton->hide();
    // Removing the rows keeps the model's columns and header labels, which clear() would drop as
    // well.
    attachmentsModel->removeRows(0, attachmentsModel->rowCount());
    ui->attachmentsTreeView->hide();
}

// Runs when the read is done, by which time the user may have moved on. Content read for message 7
// is dropped if message 9, several rows or none are selected now.
void MainWindow::showReadPreview(int emailId, const PreviewContent &content)
{
    const QModelIndexList rows = selectedMessageRows();
    if (rows.size() != 1 || emailIdForIndex(rows.first()) != emailId)
        return;
    // On a failed read the header stays filled from the row, while the attachments and the save
    // button stay hidden as clearPreviewPage() left them.
    if (!content.read) {
        logger.error() << "The message shown in the preview could not be read from the store:" << emailId;
        MessagePage::setViewContent(ui->webViewMessage,
            QStringLiteral("<html><body><p>%1</p></body></html>")
                .arg(tr("This message could not be read from the store. Select it again to try once more.")
                         .toHtmlEscaped()),
            QUrl());
        return;
    }
    MessageContentEditor(ui->webViewMessage).show(content.page);
    // A text that cannot be shown tells to keep the message with "Save Message": offered here.
    ui->saveMessageButton->setVisible(content.extras.kept);
    content.extras.showAttachments(attachmentsModel, ui->attachmentsTreeView);
}

QString MainWindow::messageInfo(int row)
{
    return isListView() ? messageInfoFromList(row) : messageInfoFromTable(row);
}

QString MainWindow::messageInfoFromList(int row)
{
    // Without a model or an item the result is an empty string, which leaves the header box blank.
    MessageItem *item = listModel ? listModel->item(row) : nullptr;
    if (!item)
        return QString();
    QString to, cc, bcc;
    addressesToStrings(item->addresses(), to, cc, bcc);
    return createMessageInfo(item->fromAddress(),
        messageHeadDateText(item->email().sendingDate(), item->email().receivedDate()), item->subject(), to, cc, bcc,
        MessageImportance(item->importance()));
}

// The column numbers are a fixed layout shared with updateTableRow(): 3 subject, 4 sender, 5 to 7
// the To, Cc and Bcc addresses, 9 the received and 10 the sending date. Moving a column means
// changing both methods.
QString MainWindow::messageInfoFromTable(int row)
{
    auto text = [this, row](int column) { return tableModel->index(row, column).data().toString(); };
    const QDateTime sent = tableModel->index(row, 10).data(Qt::EditRole).toDateTime();
    const QDateTime received = tableModel->index(row, 9).data(Qt::EditRole).toDateTime();
    return createMessageInfo(text(4), messageHeadDateText(sent, received), text(3), text(5), text(6), text(7),
        MessageImportance(tableModel->index(row, 1).data(Qt::UserRole + 14).toInt()));
}

// Besides returning the HTML, this changes the header box: for high or low importance it registers
// the icon with that box's document under the path the markup refers to. Normal importance adds
// neither icon nor line.
QString MainWindow::createMessageInfo(const QString &from, const QString &date, const QString &subject,
    const QString &to, const QString &cc, const QString &bcc, MessageImportance importance)
{
    QString importanceLine;
    if (importance != NormalImportance) {
        const QString path = importance == HighImportance ? QStringLiteral(":/res/images/importance-high.png")
                                                          : QStringLiteral(":/res/images/importance-low.png");
        ui->textEditMessageHeader->document()->addResource(QTextDocument::ImageResource, QUrl(path), QImage(path));
        importanceLine = QStringLiteral("<img src=\"%1\">").arg(path)
            + (importance == HighImportance ? tr(" This message was created with high importance")
                                            : tr(" This message was created with low importance"));
    }
    // The values are the sender's text: escaped, so that none of them can
    // add rows or markup of its own.
    const QString row = QStringLiteral("<tr><td>%1:</td><td><span style=\" font-weight:600;\">%2</span></td></tr>");
    QString html = QStringLiteral("<html><head/><body>") + importanceLine + QStringLiteral("<table>");
    html += row.arg(tr("From"), from.toHtmlEscaped());
    html += row.arg(tr("Sent Date"), date.toHtmlEscaped());
    html += row.arg(tr("Subject"), subject.toHtmlEscaped());
    html += row.arg(tr("To"), to.toHtmlEscaped());
    // Cc and Bcc get a row only when they have addresses; the To row stays even when empty.
    if (!cc.isEmpty())
        html += row.arg(tr("Cc"), cc.toHtmlEscaped());
    if (!bcc.isEmpty())
        html += row.arg(tr("Bcc"), bcc.toHtmlEscaped());
    return html + QStringLiteral("</table></body></html>");
}

QString MainWindow::createMessageInfo(const QString &from, const QString &date, const QString &subject,
    const QString &to, const QString &cc, const QString &bcc)
{
    return createMessageInfo(from, date, subject, to, cc, bcc, NormalImportance);
}

void MainWindow::setMessageHeaderHeight()
{
    fitHeaderHeight(ui->textEditMessageHeader);
}

void MainWindow::showHideMessageOptions(const QModelIndexList &rows)
{
    if (rows.isEmpty()) {
        ui->spamButton->setEnabled(false);
        ui->deleteButton->setEnabled(false);
        ui->deletePermanentlyButton->setEnabled(false);
    } else {
        ui->deleteButton->setEnabled(true);
        ui->deletePermanentlyButton->setEnabled(true);
        // Only the first selected row decides whether the selection counts as lying in Trash. The
        // folder id is compared together with the folder class, as the id alone does not say which
        // kind of folder it belongs to.
        bool inTrash = false;
        if (isListView()) {
            if (MessageItem *item = listModel->item(rows.first()))
                inTrash
                    = item->rowKind() == 2 && item->folderType() == StandardFolderClass && item->folderId() == Trash;
        } else {
            // Column 0 carries the same facts that the list branch takes from MessageItem:
            // UserRole + 1 is the row kind, + 3 the folder class and + 2 the folder id.
            const QModelIndex first = tableModel->index(rows.first().row(), 0);
            inTrash = first.data(Qt::UserRole + 1).toInt() == 2 && first.data(Qt::UserRole + 3).toInt() == 1
                && first.data(Qt::UserRole + 2).toInt() == Trash;
        }
        if (!inTrash)
            ui->spamButton->setEnabled(true);
    }
    setPrintButtonStatus();
}

// ---- Attachments

void MainWindow::openAttachmentWithDefaultProgram(const QModelIndex &index)
{
    openAttachmentOrWarn(this, attachmentsModel->itemFromIndex(index));
}

void MainWindow::toggleAttachmentsTreeVisibility(int) { }

void MainWindow::contextMenuOfAttachmentsTree(const QPoint &pos)
{
    const QModelIndex index = ui->attachmentsTreeView->indexAt(pos);
    if (!index.isValid() || !attachmentsModel->itemFromIndex(index))
        return;
    const QModelIndexList selected = ui->attachmentsTreeView->selectionModel()->selectedRows(0);
    QMenu menu;
    QAction *open = nullptr;
    // Opening is offered for a single selected row only; otherwise the pointer stays null and the
    // menu holds just the save action.
    if (selected.size() == 1) {
        open = menu.addAction(tr("Open"));
        QFont font = open->font();
        font.setWeight(75);
        open->setFont(font);
    }
    QAction *save = menu.addAction(tr("Save..."));
    QAction *chosen = menu.exec(ui->attachmentsTreeView->mapToGlobal(pos));
    // exec() returns null when the menu is dismissed. With several rows selected the open action
    // is null too, so without the check on chosen a dismissed menu would count as a choice of
    // "Open".
    if (chosen && chosen == open) {
        openAttachmentWithDefaultProgram(index);
    } else if (chosen && chosen == save) {
        // One selected row is saved under a name of its own through the clicked index; from two
        // on, the whole selection goes to a folder.
        if (selected.size() < 2)
            saveAttachmentAs(attachmentsModel, index);
        else
            saveAttachmentsToFolder(attachmentsModel, selected);
    }
}

// ---- The page: context menu, images, links

bool MainWindow::filterMessageViewEvent(QObject *watched, QEvent *event)
{
    // Returning true swallows the event, so no menu appears over a spot with no image, link or
    // selected text. Returning false lets the view open its menu, after the address under the
    // mouse was stored in the matching actions. An image inside a link counts as an image.
    if (watched != ui->webViewMessage || event->type() != QEvent::ContextMenu)
        return false;
    const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
    QWebFrame *frame = ui->webViewMessage->page()->currentFrame();
    const QUrl image = frame->hitTestContent(menuEvent->pos()).imageUrl();
    const QUrl link = frame->hitTestContent(menuEvent->pos()).linkUrl();
    if (!image.isEmpty())
        setImageActionsUrl(image);
    else if (!link.isEmpty())
        setLinkActionUrl(link);
    else if (ui->webViewMessage->page()->selectedText().isEmpty())
        return true;
    return false;
}

void MainWindow::setImageActionsUrl(const QUrl &url)
{
    // The address travels in the action's data because a triggered action does not tell where the
    // mouse was when the menu opened.
    for (QWebPage::WebAction kind : { QWebPage::OpenImageInNewWindow, QWebPage::DownloadImageToDisk }) {
        if (QAction *action = ui->webViewMessage->pageAction(kind))
            action->setData(url);
    }
}

void MainWindow::setLinkActionUrl(const QUrl &url)
{
    if (QAction *action = ui->webViewMessage->pageAction(QWebPage::CopyLinkToClipboard))
        action->setData(url);
}

void MainWindow::onOpenImage()
{
    MessageViewActions::openImage(ui->webViewMessage, logger, this);
}

void MainWindow::onSaveImage()
{
    MessageViewActions::saveImage(this, ui->webViewMessage, logger, this);
}

void MainWindow::onCopyLink()
{
    MessageViewActions::copyLink(ui->webViewMessage);
}

// Schemes are matched by their beginning, so "http" also covers https. A scheme that fits no
// branch, such as file, is ignored. Links with the "click" scheme are handled inside the program:
// first as a toggle in the page, then as a command for a message.
void MainWindow::processClickedLinks(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme.startsWith(QLatin1String("http")) || scheme.startsWith(QLatin1String("ftp"))) {
        QDesktopServices::openUrl(url);
    } else if (scheme.startsWith(QLatin1String("mailto"))) {
        showSendMailToDialog(url.toString(QUrl::RemoveScheme), QString());
    } else if (scheme.startsWith(QLatin1String("click"))) {
        if (!MessageContentEditor::handleToggleLink(ui->webViewMessage, url))
            processClickLink(url);
    }
}

// For "click:reply-all-clicked-42" the text is "reply-all-clicked-42"; it does not start with
// "reply-clicked-", matches the second entry, and the remaining "42" is passed to
// openReplyAllComposer(). No prefix is the beginning of another, so the order of the table does
// not matter.
void MainWindow::processClickLink(const QUrl &url)
{
    const QString text = url.toString(QUrl::RemoveScheme);
    const struct
    {
        const char *prefix;
        void (MainWindow::*open)(int);
    } commands[] = { { "reply-clicked-", &MainWindow::openReplyComposer },
        { "reply-all-clicked-", &MainWindow::openReplyAllComposer },
        { "forward-clicked-", &MainWindow::openForwardComposer } };
    for (const auto &command : commands) {
        const QLatin1String prefix(command.prefix);
        if (!text.startsWith(prefix))
            continue;
        // toInt() gives 0 for text that is not a number, so a malformed id opens nothing.
        const int id = text.mid(prefix.size()).toInt();
        if (id > 0)
            (this->*command.open)(id);
        return;
    }
}

// ---- Remote content

void MainWindow::setRemoteContentBlocked(bool blocked)
{
    MessageViewActions::setRemoteContentBlocked(ui->webViewMessage, blocked, logger, this);
}

void MainWindow::onRemoteContentBlocked()
{
    ui->blockedContentInfoWidget->show();
}

void MainWindow::onUnblockRemoteContentClicked()
{
    // If the permission is not given, the bar and the page stay as they are. Otherwise the message
    // is read and shown again from the start, since the page on display was built while its
    // content was blocked.
    if (!MessageViewActions::allowRemoteContent(ui->webViewMessage, logger, this))
        return;
    ui->blockedContentInfoWidget->hide();
    fillMessagePreview();
}

void MainWindow::blockRemoteContent()
{
    setRemoteContentBlocked(true);
}

// ---- Late decryption

void MainWindow::slotMessageDecrypted(int emailId, int profileId)
{
    int currentProfile = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    // Decryption can finish after the user has gone elsewhere. Only a message of the current
    // profile that still has a row is refreshed.
    if (!currentFolder(currentProfile, folderId, folderClass, nodeKind) || currentProfile != profileId)
        return;
    const QModelIndex index = shownRowOf(emailId);
    if (!index.isValid())
        return;
    if (isListView())
        updateListRow(emailId, index);
    else
        updateTableRow(emailId, index);
    // The row has to be rewritten before this point, because the preview's header is drawn from
    // the row's data and not from the store.
    selectMessageInView();
    setMessageStatusRead(index, false);
}

void MainWindow::updateListRow(int emailId, const QModelIndex &index)
{
    MessageItem *item = listModel->item(index);
    if (!item)
        return;
    Email email = Manager::instance()->emailRow(emailId);
    // setEmail() below replaces the item's whole Email, so the referenced ids are carried over
    // from the old one first.
    email.setReferencedEmailIds(item->email().referencedEmailIds());
    item->setIsMarked(email.isMarked());
    item->setHasAttachments(!Manager::instance()->attachmentsList(emailId, Attachment::FileAttachment).isEmpty());
    item->setEmail(email);
    // The item was changed directly and not through the model, so the views have to be told to
    // repaint the row.
    emit listModel->dataChanged(index, index);
}

void MainWindow::updateTableRow(int emailId, const QModelIndex &index)
{
    // Cells keep their value under this role beside what they display, which gives the icon
    // columns 0 to 2 a value as well. Both have to be written together or they would disagree.
    constexpr int SortRole = Qt::UserRole + 12;
    const Email email = Manager::instance()->emailRow(emailId);
    const int row = index.row();
    const QString images = QStringLiteral(":/res/images/");
    auto icon = [&images](const QString &name) {
        return QIcon(QPixmap(images + name).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    };
    QStandardItem *favorite = tableModel->item(row, 0);
    favorite->setData(email.isMarked(), SortRole);
    favorite->setIcon(icon(email.isMarked() ? QStringLiteral("favorite.png") : QStringLiteral("favorite-off.png")));
    setTableRowRoles(favorite, email);

    QStandardItem *importance = tableModel->item(row, 1);
    // messageInfoFromTable() reads the importance for the preview's header from this role.
    importance->setData(email.importance(), Qt::UserRole + 14);
    importance->setData(email.importance(), SortRole);
    if (email.importance() == HighImportance)
        importance->setIcon(icon(QStringLiteral("importance-high.png")));
    else if (email.importance() == LowImportance)
        importance->setIcon(icon(QStringLiteral("importance-low.png")));
    else
        importance->setIcon(QIcon());

    const bool hasAttachments = !Manager::instance()->attachmentsList(emailId, Attachment::FileAttachment).isEmpty();
    QStandardItem *attachment = tableModel->item(row, 2);
    attachment->setData(hasAttachments, SortRole);
    if (hasAttachments)
        attachment->setIcon(icon(QStringLiteral("attachment.png")));

    QString to, cc, bcc;
    addressesToStrings(Manager::instance()->addressesList(emailId), to, cc, bcc);
    // The font is taken from the sender's cell and only its weight is changed: 50 is normal for a
    // read message, 75 bold for an unread one. The text and date cells below share it; column 8
    // with the message text keeps its own.
    QFont font = tableModel->item(row, 4)->font();
    font.setWeight(email.isRead() ? 50 : 75);
    const QList<QPair<int, QString>> texts { { 4, email.fromAddress() }, { 5, to }, { 6, cc }, { 7, bcc },
        { 3, email.subject() } };
    for (const auto &text : texts) {
        QStandardItem *item = tableModel->item(row, text.first);
        item->setText(text.second);
        item->setData(text.second, SortRole);
        item->setFont(font);
    }
    tableModel->item(row, 8)->setText(email.emailText());
    tableModel->item(row, 8)->setData(email.emailText(), SortRole);
    const QList<QPair<int, QDateTime>> dates { { 9, email.receivedDate().toLocalTime() },
        { 10, email.sendingDate().toLocalTime() } };
    for (const auto &date : dates) {
        QStandardItem *item = tableModel->item(row, date.first);
        // The cell holds a real QDateTime, not formatted text. QStandardItem keeps one value for
        // the display and edit roles, so messageInfoFromTable() gets this date back through
        // EditRole.
        item->setData(date.second, Qt::DisplayRole);
        item->setData(date.second, SortRole);
        item->setFont(font);
    }
}

// ---- Selection

void MainWindow::slotMessageSelectionChanged()
{
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    // The id comes from the view's current index, not from the selected rows, so a selection of
    // several messages still yields one id. Without a current row it stays 0 and nothing is
    // remembered or marked.
    int emailId = 0;
    if (isListView()) {
        if (MessageItem *item = listModel->item(ui->messagesListView->currentIndex()))
            emailId = item->id();
    } else {
        const QModelIndex current = ui->messagesTableView->currentIndex();
        if (current.isValid())
            emailId = tableModel->index(current.row(), 0).data(Qt::UserRole + 4).toInt();
    }
    if (emailId <= 0)
        return;
    setSelectedEmailIdForFolder(profileId, folderClass, folderId, emailId);
    // A message the user marked unread must not turn read merely because the selection is put back
    // on it. If message 7 carries the mark, restoring the selection to 7 shows the row unread and
    // stops here.
    if (restoringSelection && emailId == markedUnreadEmailId) {
        // A page read before the mark was stored may show it read.
        setRowRead(currentMessageIndex(), false);
        return;
    }
    // Only a selection that is not a restored one ends the mark: after a click on message 9 the id
    // is 0, while a restore to 9 keeps 7 remembered.
    if (!restoringSelection)
        markedUnreadEmailId = 0;
    // Put back on a message, the mark also brings up to date a row read
    // before that message's read mark was stored.
    setMessageStatusRead(currentMessageIndex(), true);
}
