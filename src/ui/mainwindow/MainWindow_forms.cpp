// The message windows opened from the main window: one viewer per message
// and one composer per stored draft or outbox message (kept in readMailForms
// and draftForms, keyed by message id), composers for new mail, mailto links,
// replies and forwards, printing, and saving a message as PDF.
#include "MainWindow.h"

#include "FileSuffix.h"
#include "NamedLogger.h"
#include "PrintManager.h"
#include "ReadMailForm.h"
#include "SendMailForm.h"
#include "StartFolders.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"
#include "WindowPlacement.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QStandardItem>
#include <QWebView>

// Opens viewers, composers and print jobs for messages given by id, and sees to it that each
// window is released again. A stored message opens once: readMailForms and draftForms map its id
// to its window, and a second request only activates that window. New forms are connected before
// they load, and their closeRequested() leads to deleteForm(), which drops the map entry and
// deletes the window. Composers for new mail, replies and forwards are not entered in draftForms
// here, so several can be open at a time.
static NamedLogger logger("MainWindow");

// ---- Opening stored messages

void MainWindow::showPlaced(QWidget *window)
{
    // Placed before it is shown, so that the window does not appear in one spot and then jump to
    // another.
    WindowPlacement::place(window, this);
    window->show();
}

// Chooses the window by the stored state. A draft or outbox message opens in a composer, but once
// it is marked deleted it opens in the viewer like any received message. An invalid index or an
// email that cannot be read opens nothing.
void MainWindow::openMessage(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    bool ok = false;
    const Email email = Manager::instance()->email(emailIdForIndex(index), &ok);
    if (!ok || !email.isValid())
        return;
    if ((email.type() == DraftEmail || email.type() == OutboxEmail) && !email.isDeleted())
        showSendDraftDialog(email.id());
    else
        showReadMessageDialog(email.id());
}

void MainWindow::showReadMessageDialog(int emailId)
{
    if (emailId < 1)
        return;
    // value() returns null for an id without a viewer, so the map needs no separate lookup and
    // gains no empty entry.
    if (ReadMailForm *open = readMailForms.value(emailId)) {
        open->activateWindow();
        return;
    }
    auto *form = new ReadMailForm(this);
    readMailForms.insert(emailId, form);
    // Connected before setEmail(), so nothing the form emits while loading is lost.
    connectChecked(form, SIGNAL(closeRequested()), this, SLOT(deleteForm()));
    connectChecked(form, SIGNAL(linkClicked(QUrl)), this, SLOT(processClickedLinks(QUrl)));
    connectChecked(form, SIGNAL(sendRequested(int, int)), this, SLOT(onSendRequested(int, int)));
    connectChecked(form, SIGNAL(printRequested(int)), this, SLOT(showPrintMessageDialog(int)));
    connectChecked(form, SIGNAL(toggleDeletedStateRequested(int)), this, SLOT(onToggleDeletedStateRequested(int)));
    form->setEmail(emailId);
    showPlaced(form);

    bool ok = false;
    const Email email = Manager::instance()->email(emailId, &ok);
    if (!ok)
        return;
    QStandardItem *account = accountItemById(email.profileId());
    // Taken after the viewer has loaded the message, so the count reflects what opening it
    // changed. If the account or its Inbox is not in the tree, the viewer stays open and the count
    // is left alone.
    QStandardItem *inbox = folderItemOf(account, Inbox, true);
    if (account && inbox)
        updateUnreadCount(account, inbox);
}

// Opens the viewer first and then brings the tree to the message's folder, so that the page is
// filled when the message has already been opened. If the folder is not found, only the viewer
// appears.
void MainWindow::showNoticedMessage(int emailId)
{
    showReadMessageDialog(emailId);
    bool ok = false;
    const Email email = Manager::instance()->email(emailId, &ok);
    if (!ok || !email.isValid())
        return;
    QStandardItem *account = accountItemById(email.profileId());
    // A custom folder takes precedence: a spam message with the custom folder id 7 leads to folder
    // 7, not to Spam. The last argument goes with the kind of number passed, false for a custom
    // folder's id and true for Spam or Inbox.
    QStandardItem *folder = email.customFolderId() > 0 ? folderItemOf(account, email.customFolderId(), false)
                                                       : folderItemOf(account, email.isSpam() ? Spam : Inbox, true);
    if (!folder)
        return;
    QItemSelectionModel *selection = ui->accountsTreeView->selectionModel();
    // Setting the index that is already current emits no currentChanged(), so the page would not
    // be read again without the direct call.
    if (selection->currentIndex() == folder->index()) {
        // Shown already: the page is read again, with the message now read.
        selectMailbox();
        return;
    }
    // Changing the current folder fills its page.
    selection->setCurrentIndex(folder->index(), QItemSelectionModel::ClearAndSelect);
}

void MainWindow::showSendDraftDialog(int emailId)
{
    if (emailId <= 0)
        return;
    if (SendMailForm *open = draftForms.value(emailId)) {
        open->activateWindow();
        return;
    }
    auto *form = new SendMailForm(this);
    // Entered under the draft's id, which deleteForm() later asks the composer for to find this
    // entry.
    draftForms.insert(emailId, form);
    connectComposer(form);
    form->setDraft(emailId);
    showPlaced(form);
}

// ---- New mail, replies and forwards

void MainWindow::showSendMailDialog()
{
    // currentFolder() fills all four, but only the account matters here: it becomes the one the
    // composer is opened for.
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(profileId, folderId, folderClass, nodeKind);
    showSendMailDialogFor(profileId);
}

void MainWindow::showSendMailDialogFor(int profileId)
{
    auto *form = new SendMailForm(this);
    form->fillProfiles(profileId);
    connectComposer(form);
    showPlaced(form);
}

// Also reached from a composer's own mailtoRequested(), in which case a second composer opens
// beside the first. An empty subject is not set, so the form keeps what it has.
void MainWindow::showSendMailToDialog(const QString &to, const QString &subject)
{
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(profileId, folderId, folderClass, nodeKind);
    auto *form = new SendMailForm(this);
    form->fillProfiles(profileId);
    connectComposer(form);
    form->setTo(to);
    if (!subject.isEmpty())
        form->setSubject(subject);
    showPlaced(form);
}

void MainWindow::showSendMailToDialog(const QString &to)
{
    showSendMailToDialog(to, QString());
}

// The modes are 0 for a reply, 1 for a reply to all and 2 for a forward; onSendRequested() reads
// the same numbers coming from a viewer. emailId is the message being answered, not a draft, and
// so is no key for draftForms.
void MainWindow::openModeComposer(int emailId, int mode)
{
    if (emailId <= 0)
        return;
    auto *form = new SendMailForm(this);
    connectComposer(form);
    form->setReplyEmail(emailId, mode);
    showPlaced(form);
}

void MainWindow::openReplyComposer(int emailId)
{
    openModeComposer(emailId, 0);
}

void MainWindow::openReplyAllComposer(int emailId)
{
    openModeComposer(emailId, 1);
}

void MainWindow::openForwardComposer(int emailId)
{
    openModeComposer(emailId, 2);
}

// A mode other than these three is ignored.
void MainWindow::onSendRequested(int emailId, int mode)
{
    if (mode == 0)
        openReplyComposer(emailId);
    else if (mode == 1)
        openReplyAllComposer(emailId);
    else if (mode == 2)
        openForwardComposer(emailId);
}

void MainWindow::onReplyBtnClicked()
{
    const QModelIndex index = currentMessageIndex();
    if (index.isValid())
        openReplyComposer(emailIdForIndex(index));
}

void MainWindow::onReplyAllBtnClicked()
{
    const QModelIndex index = currentMessageIndex();
    if (index.isValid())
        openReplyAllComposer(emailIdForIndex(index));
}

void MainWindow::onForwardBtnClicked()
{
    const QModelIndex index = currentMessageIndex();
    if (index.isValid())
        openForwardComposer(emailIdForIndex(index));
}

void MainWindow::connectComposer(SendMailForm *form)
{
    connectChecked(form, SIGNAL(draftSaved()), this, SLOT(onDraftSaved()));
    // Connected before selectMailbox(), so onMessageSent() has run by the time the folder's page
    // is read again.
    connectChecked(form, SIGNAL(messageSent()), this, SLOT(onMessageSent()));
    connectChecked(form, SIGNAL(messageSent()), this, SLOT(selectMailbox()));
    connectChecked(form, SIGNAL(closeRequested()), this, SLOT(deleteForm()));
    connectChecked(form, SIGNAL(mailtoRequested(QString, QString)), this, SLOT(showSendMailToDialog(QString, QString)));
}

// ---- Closing and following windows

void MainWindow::deleteForm()
{
    // Works only as a slot: sender() is null when the method is called directly, and then nothing
    // is closed.
    if (auto *viewer = qobject_cast<ReadMailForm *>(sender())) {
        // Searched by window and not by id, because updateReadMailForms() may have moved the
        // viewer to another id since it was opened.
        for (auto it = readMailForms.begin(); it != readMailForms.end(); ++it) {
            if (it.value() == viewer) {
                readMailForms.erase(it);
                break;
            }
        }
        // Deleted later, since the form is still inside the signal that led here. This also
        // happens to a viewer that is no longer in the map.
        viewer->deleteLater();
        return;
    }
    if (auto *composer = qobject_cast<SendMailForm *>(sender())) {
        const int id = composer->getEmailId();
        // The entry goes only if it is this very composer: one for new mail has none, and its id
        // must not remove another window's entry.
        if (draftForms.value(id) == composer)
            draftForms.remove(id);
        composer->deleteLater();
    }
}

// Lets an open viewer follow its conversation. If a viewer shows message 12 and message 30 arrives
// with 12 among its references, the viewer loads 30 and is kept under the key 30.
void MainWindow::updateReadMailForms(int emailId)
{
    if (emailId == 0 || readMailForms.isEmpty())
        return;
    bool ok = false;
    const Email email = Manager::instance()->email(emailId, &ok);
    if (!ok || !email.isValid())
        return;
    const QList<int> referenced = email.referencedEmailIds();
    // Ascending keys: of two viewers of the conversation, the one whose old
    // id is the larger ends under the new id.
    const QList<int> keys = readMailForms.keys();
    // Runs over a copy of the keys, because take() and insert() change the map during the loop.
    for (int key : keys) {
        if (!referenced.contains(key))
            continue;
        ReadMailForm *viewer = readMailForms.take(key);
        viewer->setEmail(emailId);
        readMailForms.insert(emailId, viewer);
    }
}

// ---- Printing

void MainWindow::showPrintMessageDialog(int emailId)
{
    PrintManager printer;
    printer.printEmail(emailId);
}

void MainWindow::showPrintMessagesDialog()
{
    logger.trace(this) << "+++++++++++++++ showPrintMessageDialog() [START] +++++++++++++++++";
    QList<int> ids;
    for (const QModelIndex &row : selectedMessageRows()) {
        const int id = emailIdForIndex(row);
        // Rows without a valid id are left out, so the printer gets positive ids only.
        if (id > 0)
            ids << id;
    }
    PrintManager printer;
    printer.printEmails(ids);
    logger.trace(this) << "+++++++++++++++ showPrintMessageDialog() [END] +++++++++++++++++";
}

void MainWindow::setPrintButtonStatus()
{
    ui->printButton->setEnabled(selectedMessageRows().size() == 1);
}

// Prints the message into a PDF file and then checks the file itself, as a printer can finish
// without having written anything. Cancelling the file dialog ends it without a message.
void MainWindow::saveEmailAsPdf(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const int emailId = emailIdForIndex(index);
    bool ok = false;
    const Email email = Manager::instance()->email(emailId, &ok);
    if (!ok || !email.isValid()) {
        logger.error(this) << "Can't retrieve Email. emailId =" << emailId;
        return;
    }
    const QString pdf = QStringLiteral("pdf");
    const QString fileName
        = withSuffix(UserPrompt::instance()->saveFileName(this, tr("Save Message as PDF"),
                         startPath(StartFolder::Downloads, withSuffix(email.subject(), pdf)), tr("PDF Files (*.pdf)")),
            pdf);
    if (fileName.isEmpty())
        return;

    const QFileInfo before(fileName);
    // Remembered before printing starts, so that a file already there under this name is not taken
    // for the new one.
    const bool existed = before.exists();
    const QDateTime oldTime = before.lastModified();
    const qint64 oldSize = before.size();

    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setResolution(2);
    printer.setFullPage(true);
    printer.setOutputFileName(fileName);
    // The message itself, with its header, as printing lays it out: the
    // preview may show another message than the one the menu was opened on.
    PrintManager layout;
    const bool printed = layout.printEmailsInto(&printer, { emailId });

    // Success only when the printer kept going and the file was written.
    const QFileInfo after(fileName);
    // A new file only has to exist and not be empty. An old one must also have changed: if it had
    // 5000 bytes before and still has the same size and time, nothing was written and the warning
    // follows.
    const bool written = after.exists() && after.size() > 0
        && (!existed || after.lastModified() != oldTime || after.size() != oldSize);
    if (!printed || printer.printerState() == QPrinter::Error || !written) {
        logger.error(this) << "saving the message as PDF failed:" << fileName;
        UserPrompt::instance()->warning(this, QCoreApplication::applicationName(),
            tr("The message could not be saved to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return;
    }
    UserPrompt::instance()->information(
        this, QCoreApplication::applicationName(), tr("Message was successfully saved"));
}
