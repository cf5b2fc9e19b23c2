/*
 * Runs the compose window, which starts as a blank message, a stored draft, or a reply or forward.
 * The constructor wires the fields, editor, signature menu and attachment list; fillProfiles(),
 * setDraft() or setReplyEmail() then fills them. A draft or an answered message is kept in email
 * and marked locked in the store, and the modified flag is cleared last because adding attachment
 * rows sets it. closeEvent() relies on busy, the modified flag and lockedByComposer to decide
 * whether the window may go and whether the lock is given back.
 */
#include "SendMailForm.h"

#include "AttachmentFiles.h"
#include "CompleterLineEdit.h"
#include "DisplayTexts.h"
#include "FileNames.h"
#include "HtmlSanitizer.h"
#include "ManageSignaturesDialog.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NetworkAccessManager.h"
#include "StartFolders.h"
#include "StoredFiles.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WidgetHelpers.h"
#include "WysiwygEditor.h"
#include "ui_SendMailForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QWebPage>
#include <QWebView>

static NamedLogger logger("SendMailForm");

namespace {

// A click shows or hides the element right after the toggler, so replyBlock() must keep the two
// adjacent. On loading, the first block is hidden and the others are shown: with three nested
// quotes the styles become none, block, block, and opening the outer one reveals the whole thread.
// The code reads blocks[0] unconditionally, so the page needs at least one block; setReplyEmail()
// supplies it.
const char *const togglerScript
    = "var togglers = document.getElementsByClassName('reply-toggler');for (var i = 0; i < togglers.length; i++) {  "
      "togglers[i].addEventListener('click', replyBlockClick);}function replyBlockClick() {  var replyMsgBlock = "
      "this.nextElementSibling;  if (replyMsgBlock.style.display === 'block') {    replyMsgBlock.style.display = "
      "'none';  } else {    replyMsgBlock.style.display = 'block';  }}setBlockDisplayStyleAll('reply-message-block', "
      "true, true);function setBlockDisplayStyleAll(elClass, show, invertFirst) {    var blocks = "
      "document.getElementsByClassName(elClass);    var display = show ? 'block' : 'none';    if (invertFirst) {     "
      "   blocks[0].style.display = show ? 'none' : 'block';    } else {        blocks[0].style.display = display;    "
      "}    for (var i = 1; i < blocks.length; i++) {        blocks[i].style.display = display;    }}";

QString escapeAngles(QString text)
{
    return text.replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
}

} // namespace

// Starts from a copy, so the groups themselves stay unchanged. An address that stands in two
// groups keeps both entries in the result, since a multi-hash does not replace on unite().
QMultiHash<QString, int> RecipientGroups::merged() const
{
    QMultiHash<QString, int> all = serviceUsers;
    all.unite(outOfNetwork);
    all.unite(wrong);
    return all;
}

// ---- Construction

SendMailForm::SendMailForm(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(new Ui::SendMailForm)
{
    ui->setupUi(this);
    restoreWindowGeometry();
    for (QWidget *button : { static_cast<QWidget *>(ui->sendButton), static_cast<QWidget *>(ui->saveToDraftButton),
             static_cast<QWidget *>(ui->addAttachmentButton), static_cast<QWidget *>(ui->signatureButton) })
        setWidgetFontSize(button, 2);
    ui->sendButton->setEnabled(false);
    ui->sendButton->setToolTip(tr("Send Message (Ctrl+Enter)"));

    editor = new WysiwygEditor(this);
    connect(editor, &WysiwygEditor::backtabPressed, this, &SendMailForm::onWysiwygBacktabPressed);
    ui->wysiwygEditorLayout->addWidget(editor);
    ui->lineEditTo->setFocus();

    // Owned by the editor, so that it goes with the page it serves.
    pageAccess = new NetworkAccessManager(editor);
    // The user's own text: its pictures may be any stored file it took in.
    pageAccess->setFileStoreServed(true);
    // Set while the editor is still empty, so that the first body loaded by setBody() already gets
    // its pictures through this access.
    editor->webView()->page()->setNetworkAccessManager(pageAccess);

    ui->saveToDraftButton->setEnabled(false);
    // The set-up steps run before connectSignals(), so nothing they do to the fields can reach the
    // handlers for the user's changes.
    setupAttachmentsView();
    setupSignaturesMenu();
    setupCompleters();
    connectSignals();
}

SendMailForm::~SendMailForm()
{
    // Pending work is stopped while the widgets still exist. The look-up may be absent, hence the
    // test.
    if (recipientLookUp)
        recipientLookUp->cancel();
    abortPendingReplies();
    delete ui;
}

void SendMailForm::connectSignals()
{
    // textChanged also fires when code sets the text, so filling in recipients counts as a change.
    // The subject uses textEdited, which fires for the user's typing alone, so setSubject() does
    // not.
    for (CompleterLineEdit *field : { ui->lineEditTo, ui->lineEditCc, ui->lineEditBcc })
        connect(field, &QLineEdit::textChanged, this, &SendMailForm::onMessageChanged);
    connect(ui->lineEditSubject, &QLineEdit::textEdited, this, &SendMailForm::onMessageChanged);
    connect(editor, &WysiwygEditor::textChanged, this, &SendMailForm::onMessageChanged);
    connect(ui->sendButton, &QToolButton::clicked, this, &SendMailForm::onSendBtnClicked);
    connect(ui->saveToDraftButton, &QToolButton::clicked, this, &SendMailForm::saveToDraft);
    connect(ui->addAttachmentButton, &QToolButton::clicked, this, &SendMailForm::addAttachmentsToTree);
    connect(ui->signatureButton, &QToolButton::clicked, this, &SendMailForm::showSignaturesMenu);
    connect(ui->treeViewAttachments, &QWidget::customContextMenuRequested, this,
        &SendMailForm::contextMenuOfAttachmentsTree);
    connect(ui->treeViewAttachments, &QAbstractItemView::doubleClicked, this,
        &SendMailForm::openAttachmentWithDefaultProgram);
    // This signal also comes when code moves the index. Filling the box or picking a message's
    // sender therefore runs processSenderChanged() and applies that profile's signature.
    connect(ui->comboBoxFrom, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &SendMailForm::processSenderChanged);
    connect(ui->importanceHighButton, &QToolButton::clicked, this, &SendMailForm::slotImportanceHighClicked);
    connect(ui->importanceLowButton, &QToolButton::clicked, this, &SendMailForm::slotImportanceLowClicked);
    connect(this, &SendMailForm::receiversPublicKeys, this, &SendMailForm::receivePublicKeyFinished);
    connect(this, &SendMailForm::failedReceivers, this, &SendMailForm::processFailedReceivers);
    connect(this, &SendMailForm::failedSentrelReceivers, this, &SendMailForm::processFailedSentrelReceivers);
}

void SendMailForm::restoreWindowGeometry()
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    // Without a stored geometry the window opens at the size its form gives it.
    if (settings.contains(QStringLiteral("ComposeGeometry")))
        restoreGeometry(settings.value(QStringLiteral("ComposeGeometry")).toByteArray());
}

void SendMailForm::saveWindowGeometry()
{
    QSettings settings(clientIniFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ComposeGeometry"), saveGeometry());
}

void SendMailForm::setupAttachmentsView()
{
    attachmentsModel = new QStandardItemModel(this);
    ui->treeViewAttachments->setModel(attachmentsModel);
    attachmentsModel->setHorizontalHeaderLabels({ tr("Attachments") });
    ui->treeViewAttachments->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->treeViewAttachments->hide();
}

void SendMailForm::setupSignaturesMenu()
{
    signaturesMenu = new QMenu(ui->signatureButton);
    ui->signatureButton->setMenu(signaturesMenu);
    // The entries are built each time the menu is about to open, so signatures added or renamed
    // meanwhile appear without further notice.
    connect(signaturesMenu, &QMenu::aboutToShow, this, &SendMailForm::createSignaturesMenu);
    connect(signaturesMenu, &QMenu::triggered, this, &SendMailForm::processSignatureMenuAction);
}

// ---- Modes

void SendMailForm::fillProfiles(int profileId)
{
    // Emptying the box and adding the first entry both move the current index. If the list cannot
    // be read, the box stays empty.
    ui->comboBoxFrom->clear();
    bool ok = false;
    const QList<Profile> profiles = Manager::instance()->activeProfilesList(&ok);
    if (!ok) {
        logger.error(this) << "fillProfiles(): Can't retrieve active profiles list from db";
        return;
    }
    QString current;
    for (const Profile &profile : profiles) {
        ui->comboBoxFrom->addItem(profile.email(), profile.id());
        if (profile.id() == profileId)
            current = profile.email();
    }
    // An id of 0 or one not among the active profiles leaves this text empty, and the first entry
    // stays selected.
    if (!current.isEmpty())
        ui->comboBoxFrom->setCurrentText(current);
    // setDraft() and setReplyEmail() pass 0: their body arrives later through setBody(), so no
    // signature for new messages is applied here.
    if (profileId > 0) {
        const Profile profile = Manager::instance()->profile(profileId, &ok);
        if (!ok)
            logger.error(this) << "Can't retrieve profile with id:" << profileId;
        else if (profile.signatureIdNewMessages() > 0)
            applySignature(profile.signatureIdNewMessages());
    }
}

// Moves the focus to the subject, the next field to fill, as setSubject() moves it on to the
// editor. setTo() fills the same field but leaves the focus alone.
void SendMailForm::setReceiver(const QString &to)
{
    ui->lineEditTo->setText(to);
    ui->lineEditSubject->setFocus();
}

void SendMailForm::setTo(const QString &to)
{
    ui->lineEditTo->setText(to);
}

void SendMailForm::setSubject(const QString &subject)
{
    ui->lineEditSubject->setText(subject);
    editor->setEditorFocus();
}

void SendMailForm::setBody(const QString &html, const QString &script)
{
    editor->setHtml(html, QUrl::fromLocalFile(Utils::filesDir()), script);
}

QString SendMailForm::plainTextToHtml(const QString &text)
{
    // The brackets are escaped before the breaks are inserted; the other way round the br tags
    // would be escaped as well. "a<b", a line break and "c" become "a&lt;b<br>c".
    QString html = escapeAngles(text);
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    return html.replace(lineBreak, QStringLiteral("<br>"));
}

// Rows added here are flagged as stored and carry the attachment's id, which sets them apart from
// files picked from disk. qAsConst() keeps the loop from detaching the member list.
void SendMailForm::loadStoredAttachments(int emailId)
{
    keptAttachments = Manager::instance()->attachmentsList(emailId, Attachment::FileAttachment);
    for (const Attachment &attachment : qAsConst(keptAttachments))
        addAttachmentRow(attachment.name(), Utils::filesDirFilePath(attachment.relativeFilePath()), true,
            attachment.id(), attachmentFileSize(attachment));
}

void SendMailForm::setDraft(int emailId)
{
    // If the draft cannot be read, the method returns with the fields untouched and nothing
    // locked.
    isNewMessage = false;
    bool ok = false;
    const Email message = Manager::instance()->email(emailId, &ok);
    if (!ok || !message.isValid())
        return;
    email = message;
    fillProfiles(0);
    // setChecked() does not emit clicked(), so the slots that keep the two buttons exclusive do
    // not run here. Both are released first; normal importance leaves them that way.
    ui->importanceHighButton->setChecked(false);
    ui->importanceLowButton->setChecked(false);
    if (message.importance() == HighImportance)
        ui->importanceHighButton->setChecked(true);
    else if (message.importance() == LowImportance)
        ui->importanceLowButton->setChecked(true);
    // The index is -1 when the draft's profile is no longer active, and the sender then stays at
    // the entry fillProfiles() left selected.
    const int fromIndex = ui->comboBoxFrom->findData(message.profileId());
    if (fromIndex >= 0)
        ui->comboBoxFrom->setCurrentIndex(fromIndex);

    QString to, cc, bcc;
    addressesToStringsExcept(Manager::instance()->addressesList(message.id()), to, cc, bcc, QString());
    ui->lineEditTo->setText(to);
    ui->lineEditCc->setText(cc);
    ui->lineEditBcc->setText(bcc);
    ui->lineEditSubject->setText(message.subject());

    // The block must be in place before setBody(), because loading the body is what starts the
    // requests for remote content.
    pageAccess->setRemoteContentBlocked(message.isRemoteContentBlocked());
    setBody(message.emailHtml().isEmpty() ? plainTextToHtml(message.emailText()) : message.emailHtml(), QString());
    loadStoredAttachments(message.id());
    storedInlineImages = Manager::instance()->attachmentsList(message.id(), Attachment::InlineImage);
    acceptStoredParts(message.id());

    // A message already locked is not locked again, and lockedByComposer then stays false, so
    // closing this window does not release a lock it did not take.
    if (!message.isLocked())
        setEmailLocked(message.id(), true);
    // Loading the attachments marked the window modified. Clearing the flag at the end lets an
    // untouched draft close without a question.
    setWindowModified(false);
    updateButtons();
}

// Type 0 replies to the sender, 1 to all, and 2 forwards with the stored attachments. The original
// is only quoted and locked; the fields describe a new message.
void SendMailForm::setReplyEmail(int emailId, int type)
{
    replyType = type;
    isNewMessage = true;
    bool ok = false;
    const Email message = Manager::instance()->email(emailId, &ok);
    if (!ok || !message.isValid())
        return;
    email = message;
    fillProfiles(0);
    QString ownAddress;
    // If the receiving profile is not active, ownAddress stays empty and the sender box keeps its
    // first entry.
    const int fromIndex = ui->comboBoxFrom->findData(message.profileId());
    if (fromIndex >= 0) {
        ui->comboBoxFrom->setCurrentIndex(fromIndex);
        ownAddress = ui->comboBoxFrom->itemText(fromIndex);
    }

    ui->lineEditSubject->setText((type == 2 ? QStringLiteral("FWD: ") : QStringLiteral("RE: ")) + message.subject());

    const QString from = message.fromAddress();
    QList<Address> addresses = Manager::instance()->addressesList(message.id());
    if (type == 0) {
        ui->lineEditTo->setText(from);
    } else if (type == 1) {
        const QString fromAddress = Utils::extractEmailAddress(from);
        // Goes backwards, so that a removal does not shift entries still to be visited. The sender
        // is taken out of the To entries because it is put in front below, but the last remaining
        // address is kept so that the list never becomes empty here.
        for (int i = addresses.size() - 1; i >= 0 && addresses.size() > 1; --i) {
            if (addresses.at(i).type() == Address::To && addresses.at(i).address() == fromAddress)
                addresses.removeAt(i);
        }
        // With sender A and To entries A and B, the loop leaves B and the field reads "A, B". A To
        // text that already contains the sender is not extended, and an empty one becomes the
        // sender alone.
        QString to, cc, bcc;
        addressesToStringsExcept(addresses, to, cc, bcc, ownAddress);
        if (!to.isEmpty() && !to.contains(from))
            to = from + QLatin1String(", ") + to;
        else if (to.isEmpty())
            to = from;
        ui->lineEditTo->setText(to);
        ui->lineEditCc->setText(cc);
        ui->lineEditBcc->setText(bcc);
    } else if (type == 2) {
        loadStoredAttachments(message.id());
    }

    QString headerTo, unusedCc, unusedBcc;
    addressesToStringsExcept(addresses, headerTo, unusedCc, unusedBcc, QString());
    // The quoted body is received content: it is cleaned as a message page
    // cleans it, and the page fetches remote content only when the message's
    // own page would.
    const QString body = message.emailHtml().isEmpty() ? plainTextToHtml(message.emailText())
                                                       : HtmlSanitizer::sanitizeFragment(message.emailHtml());
    // Its own pictures go out again; whatever else of this machine the
    // quoted markup names does not.
    acceptStoredParts(message.id());
    // The reply signature comes after the quoted block, at the end of the body. It is an empty
    // string when the profile has none for replies and forwards.
    const QString html
        = replyBlock(body, quotedHeader(from, message, headerTo)) + replySignatureHtml(message.profileId());
    pageAccess->setRemoteContentBlocked(message.isRemoteContentBlocked());
    setBody(html, QLatin1String(togglerScript));

    if (!message.isLocked())
        setEmailLocked(message.id(), true);
    // The attachments of a forward have set the modified flag and enabled the draft button. Both
    // are reset, so that an untouched reply closes without asking.
    setWindowModified(false);
    ui->saveToDraftButton->setEnabled(false);
    updateButtons();
    // A forward has no recipient yet, while a reply already has one and is ready for its text.
    if (type == 2)
        ui->lineEditTo->setFocus();
    else
        editor->setEditorFocus();
}

QString SendMailForm::quoteBlock(const QString &header, const QString &body)
{
    return QStringLiteral("<blockquote style=\"border-left: 1px #ccc solid; padding: 10px; \">") + header + body
        + QStringLiteral("</blockquote>");
}

// The block must directly follow the toggler, with no element between them, because togglerScript
// finds it as the next sibling. It starts hidden, so the quote does not flash up before the script
// runs.
QString SendMailForm::replyBlock(const QString &body, const QString &header)
{
    return QStringLiteral(
               "<br><div class=\"reply-toggler\" style=\"cursor: pointer; background: #f1f1f1; border: 1px solid "
               "#ddd;height: 8px; line-height: 7px; margin: 5px; width: 20px; padding: 0px 0px 5px 0px; text-align: "
               "center;\">...</div>")
        + QStringLiteral("<div class=\"reply-message-block\" style=\"display: none; \">") + quoteBlock(header, body)
        + QStringLiteral("</div>");
}

QString SendMailForm::quotedHeader(const QString &from, const Email &message, const QString &to)
{
    // Escaping keeps a sender written as a name with the mailbox in angle brackets readable; the
    // bracketed part would otherwise be taken for a tag and disappear. A message without a valid
    // sending date shows its received date under its own label.
    QString header = QStringLiteral("<br><b>From: </b>") + escapeAngles(from) + QStringLiteral("<br>");
    // Dated as the preview's head dates the message.
    if (message.sendingDate().isValid())
        header += QStringLiteral("<b>Sent: </b>")
            + messageDateText(message.sendingDate().toLocalTime(), MessageDateForm::Full).toHtmlEscaped();
    else
        header += QStringLiteral("<b>Received: </b>")
            + messageDateText(message.receivedDate().toLocalTime(), MessageDateForm::Full).toHtmlEscaped();
    // The subject is the sender's text: it goes in as text, not as markup.
    header += QStringLiteral("<br><b>To: </b>") + escapeAngles(to) + QStringLiteral("<br><b>Subject: </b>")
        + message.subject().toHtmlEscaped() + QStringLiteral("<br><br>");
    return header;
}

// ---- Signatures

void SendMailForm::applySignature(int signatureId)
{
    bool ok = false;
    const Signature signature = Manager::instance()->signature(signatureId, &ok);
    if (!ok || !signature.isValid()) {
        logger.error(this) << "Can't retrieve Profile with id =" << signatureId << "from db";
        return;
    }
    // The signature's pictures are accepted before the markup that names them enters the page.
    // signatureHtml() keeps the same order.
    acceptSignatureImages(signatureId);
    editor->insertSignature(signature.html());
}

// A profile without a signature for new messages removes the present one, so changing the sender
// does not leave the former sender's signature behind. If the profile cannot be read, the text is
// left alone.
void SendMailForm::applyProfileSignature(int profileId)
{
    bool ok = false;
    const Profile profile = Manager::instance()->profile(profileId, &ok);
    if (!ok) {
        logger.error(this) << "Cannot retrieve profile with id: " << profileId;
        return;
    }
    if (profile.signatureIdNewMessages() <= 0)
        editor->removeSignature();
    else
        applySignature(profile.signatureIdNewMessages());
}

void SendMailForm::processSenderChanged(int index)
{
    // An index of -1, which an emptied box reports, has no data and converts to profile id 0.
    applyProfileSignature(ui->comboBoxFrom->itemData(index).toInt());
}

void SendMailForm::updateSignature()
{
    processSenderChanged(ui->comboBoxFrom->currentIndex());
}

void SendMailForm::showSignaturesMenu()
{
    signaturesMenu->popup(ui->signatureButton->mapToGlobal(ui->signatureButton->rect().bottomLeft()));
}

void SendMailForm::createSignaturesMenu()
{
    // clear() deletes the menu's own old actions. Each new one carries its signature id, and 0
    // marks the entry that opens the signature manager, which processSignatureMenuAction() tells
    // apart by that number.
    signaturesMenu->clear();
    for (const Signature &signature : Manager::instance()->signaturesList())
        signaturesMenu->addAction(signature.name())->setData(signature.id());
    signaturesMenu->addSeparator();
    signaturesMenu->addAction(tr("Signatures..."))->setData(0);
}

void SendMailForm::processSignatureMenuAction(QAction *action)
{
    const int id = action->data().toInt();
    if (id > 0)
        applySignature(id);
    else if (id == 0)
        showSignatureManager();
}

void SendMailForm::showSignatureManager()
{
    ManageSignaturesDialog dialog(this);
    const int profileId = ui->comboBoxFrom->currentData().toInt();
    dialog.selectProfile(profileId);
    // Reapplied only after the dialog is accepted, since the profile may now have another
    // signature or none. The window is then activated and raised, in case another one came in
    // front while the dialog closed.
    if (UserPrompt::instance()->exec(&dialog) == QDialog::Accepted)
        applyProfileSignature(profileId);
    activateWindow();
    raise();
}

// Returns the wrapper even when the signature cannot be read; its content is then empty below the
// dashes.
QString SendMailForm::signatureHtml(int signatureId)
{
    bool ok = false;
    const Signature signature = Manager::instance()->signature(signatureId, &ok);
    QString html;
    if (!ok || !signature.isValid()) {
        logger.error(this) << "Can't retrieve Profile with id =" << signatureId << "from db";
    } else {
        acceptSignatureImages(signatureId);
        html = signature.html();
    }
    return QStringLiteral("<br><div class=sig>--<br>%1</div><br>").arg(html);
}

QString SendMailForm::replySignatureHtml(int profileId)
{
    bool ok = false;
    const Profile profile = Manager::instance()->profile(profileId, &ok);
    if (!ok) {
        logger.error(this) << "Can't retrieve profile with id:" << profileId;
        return QString();
    }
    if (profile.signatureIdRepliesForwards() <= 0)
        return QString();
    return signatureHtml(profile.signatureIdRepliesForwards());
}

// ---- Attachments view

void SendMailForm::addAttachmentRow(
    const QString &name, const QString &path, bool stored, int attachmentId, qint64 size)
{
    auto *item = new QStandardItem(
        QIcon(QStringLiteral(":/res/images/") + QStringLiteral("attachment.png")), attachmentRowText(name, size));
    // The visible text is built from name and size, so the bare name is kept in a role of its own.
    // The id is set only for stored rows; for the others there is no record it could name.
    item->setData(name, AttachmentNameRole);
    if (stored)
        item->setData(attachmentId, AttachmentIdRole);
    item->setData(path, AttachmentPathRole);
    item->setData(stored, AttachmentStoredRole);
    attachmentsModel->appendRow(item);
    // Callers that load stored attachments have to clear this flag afterwards, as setDraft() and
    // setReplyEmail() do.
    setWindowModified(true);
    // In busy mode the button must stay off; enableUiElements() brings the buttons up to date when
    // that mode ends.
    if (!busy)
        ui->saveToDraftButton->setEnabled(true);
    showHideAttachmentsTree();
}

void SendMailForm::removeAttachmentRow(int row)
{
    attachmentsModel->removeRow(row);
    // Hides the list again once its last row is gone.
    showHideAttachmentsTree();
}

void SendMailForm::addAttachmentsToTree()
{
    const QStringList files = UserPrompt::instance()->openFileNames(
        this, tr("Select Files"), startFolder(StartFolder::Downloads), tr("All Files (*.*)"));
    for (const QString &file : files)
        addFileRow(file);
}

void SendMailForm::addFileRow(const QString &path)
{
    // The file is neither read nor copied here. The row keeps its path and the size it has at this
    // moment.
    const QFileInfo file(path);
    addAttachmentRow(file.fileName(), path, false, 0, file.size());
}

void SendMailForm::dragEnterEvent(QDragEnterEvent *event)
{
    // Dragged files arrive as a list of addresses in this format. Without the acceptance here Qt
    // would not deliver the drop to dropEvent().
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void SendMailForm::dropEvent(QDropEvent *event)
{
    for (const QUrl &url : event->mimeData()->urls())
        addFileRow(url.toLocalFile());
    event->acceptProposedAction();
}

// Open and Delete are offered only over a row, while Add is there on the empty area as well.
void SendMailForm::contextMenuOfAttachmentsTree(const QPoint &point)
{
    const QModelIndex index = ui->treeViewAttachments->indexAt(point);
    QMenu menu(this);
    QAction *open = nullptr;
    QAction *remove = nullptr;
    if (index.isValid()) {
        open = menu.addAction(tr("Open"));
        QFont bold = open->font();
        bold.setWeight(75);
        open->setFont(bold);
    }
    QAction *add = menu.addAction(tr("Add Attachment"));
    if (index.isValid())
        remove = menu.addAction(tr("Delete Attachment"));
    QAction *chosen = menu.exec(ui->treeViewAttachments->viewport()->mapToGlobal(point));
    // A dismissed menu gives null, and so are open and remove when no row was hit. It has to be
    // sorted out before the comparisons, or it would match the missing Open entry.
    if (!chosen)
        return;
    if (chosen == open)
        openAttachmentWithDefaultProgram(index);
    else if (chosen == add)
        addAttachmentsToTree();
    else if (chosen == remove)
        removeAttachmentRow(index.row());
}

void SendMailForm::openAttachmentWithDefaultProgram(const QModelIndex &index)
{
    QStandardItem *item = attachmentsModel->itemFromIndex(index);
    if (!item)
        return;
    // A stored attachment is opened by the helper, and a failure is reported to the user. A file
    // from disk is handed to the desktop by its path.
    if (item->data(AttachmentStoredRole).toBool()) {
        if (!openAttachWithDefaultProgram(item))
            UserPrompt::instance()->warning(
                this, QCoreApplication::applicationName(), tr("An error occurred while file opening"));
        return;
    }
    QDesktopServices::openUrl(QUrl(QStringLiteral("file:///") + item->data(AttachmentPathRole).toString()));
}

void SendMailForm::showHideAttachmentsTree()
{
    ui->treeViewAttachments->setVisible(attachmentsModel->rowCount() > 0);
}

// ---- Importance, keyboard, busy mode

void SendMailForm::slotImportanceHighClicked(bool checked)
{
    // The two buttons exclude each other, and releasing both means normal importance. setChecked()
    // does not emit clicked(), so the slots do not call one another.
    if (checked)
        ui->importanceLowButton->setChecked(false);
}

void SendMailForm::slotImportanceLowClicked(bool checked)
{
    if (checked)
        ui->importanceHighButton->setChecked(false);
}

void SendMailForm::onWysiwygBacktabPressed()
{
    // Shift+Tab leaves the editor for the field above it.
    ui->lineEditSubject->setFocus(Qt::OtherFocusReason);
}

void SendMailForm::keyReleaseEvent(QKeyEvent *event)
{
    // Key_Return is the main key and Key_Enter the one on the keypad. Both modifiers are tested
    // because Qt swaps Control and Command on macOS. The button's state also guards the shortcut,
    // so it does nothing in busy mode.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool control = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (enter && control && ui->sendButton->isEnabled()) {
        onSendBtnClicked();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void SendMailForm::disableUiElements()
{
    busy = true;
    ui->saveToDraftButton->setEnabled(false);
    ui->sendButton->setEnabled(false);
    // Taking away the close button is only the visible part; closeEvent() refuses other ways of
    // closing while busy is set. Changing the flags hides a window, which is why show() must
    // follow here and in enableUiElements().
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    show();
}

void SendMailForm::enableUiElements()
{
    busy = false;
    updateButtons();
    setWindowFlags(windowFlags() | Qt::WindowCloseButtonHint | Qt::Window);
    show();
}

// ---- Closing

void SendMailForm::setEmailLocked(int emailId, bool locked)
{
    // The message is read afresh and only its lock is changed, so that this window's own copy in
    // email does not overwrite other stored values.
    bool ok = false;
    Email stored = Manager::instance()->email(emailId, &ok);
    if (ok && stored.isValid()) {
        stored.setIsLocked(locked);
        Manager::instance()->editEmail(stored);
    }
    // Unlocking leaves this flag as it is; it records that the window has taken a lock, which
    // closeEvent() then releases.
    if (locked)
        lockedByComposer = true;
}

void SendMailForm::closeEvent(QCloseEvent *event)
{
    if (busy) {
        event->ignore();
        return;
    }
    // Done before the question, so the geometry is kept even if the user decides to go on writing.
    saveWindowGeometry();
    QWidget *opener = parentWidget();
    if (isWindowModified()) {
        // Cancel, and Escape or the box's own close, keep the composer open
        // with everything in it; only Discard lets the text go.
        const QMessageBox::StandardButton answer = UserPrompt::instance()->messageBox(this, QMessageBox::Question,
            QCoreApplication::applicationName(), tr("The message hasn't been sent. Do you want to save it as a draft?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save, QMessageBox::Cancel);
        if (answer != QMessageBox::Save && answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
        if (answer == QMessageBox::Save) {
            // A draft that could not be stored keeps the window, and with it
            // the text, open (saveMail told the user).
            if (!saveMail(DraftEmail)) {
                event->ignore();
                return;
            }
            // Released only after the draft has been stored. If storing fails, the window stays
            // open and the message stays locked.
            if (lockedByComposer)
                setEmailLocked(email.id(), false);
            emit closeRequested();
            if (opener) {
                opener->activateWindow();
                opener->raise();
            }
            event->accept();
            return;
        }
    }
    // Reached when nothing was changed or the user chose Discard. Both endings bring the opener to
    // the front, release the lock and emit closeRequested() just as the saving one does.
    if (opener) {
        opener->activateWindow();
        opener->raise();
    }
    if (lockedByComposer)
        setEmailLocked(email.id(), false);
    emit closeRequested();
    event->accept();
}
