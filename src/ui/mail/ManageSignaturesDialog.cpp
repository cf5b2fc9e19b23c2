/*
 * Edits the stored HTML signatures and chooses, for each account, the one for new messages and the
 * one for replies and forwards. Selecting a row loads its body into the editor; adding, renaming,
 * deleting and saving a signature go to the Manager at once, while the account choices wait in the
 * profiles list until OK. Saving a body copies its pictures into the file store and rewrites their
 * sources to relative paths. The path map and the list of pending images carry those copies from
 * collecting to recording, so the steps of saveSignature depend on their order.
 */
#include "ManageSignaturesDialog.h"

#include "Manager.h"
#include "NamedLogger.h"
#include "NetworkAccessManager.h"
#include "SignatureNameDialog.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WysiwygEditor.h"
#include "ui_ManageSignaturesDialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>
#include <QWebPage>
#include <QWebView>

static NamedLogger logger("ManageSignaturesDialog");

ManageSignaturesDialog::ManageSignaturesDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ManageSignaturesDialog)
{
    ui->setupUi(this);
    editor = new WysiwygEditor(ui->groupBoxEditSignature);
    auto *editLayout = new QHBoxLayout(ui->groupBoxEditSignature);
    editLayout->addWidget(editor);
    // Stored pictures are in the store's file form (encrypted under an
    // application password): the page reads them through the access manager
    // of message pages, which serves files of the store decrypted.
    auto *access = new NetworkAccessManager(editor);
    access->setFileStoreServed(true);
    editor->webView()->page()->setNetworkAccessManager(access);
    connect(editor, &WysiwygEditor::textChanged, this, &ManageSignaturesDialog::onSignatureChanged);

    connect(ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
        &ManageSignaturesDialog::onFormAccepted);
    connect(ui->newSignatureButton, &QPushButton::clicked, this, &ManageSignaturesDialog::showNewSignatureDialog);
    connect(ui->deleteSignatureButton, &QPushButton::clicked, this, &ManageSignaturesDialog::showDeleteSignatureDialog);
    connect(
        ui->saveSignatureButton, &QPushButton::clicked, this, &ManageSignaturesDialog::onSaveSignatureButtonClicked);
    connect(ui->renameSignatureButton, &QPushButton::clicked, this, &ManageSignaturesDialog::showRenameSignatureDialog);
    connect(ui->comboBoxAccountEmail, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &ManageSignaturesDialog::onCurrentProfileChanged);
    connect(ui->comboBoxNewMessages, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &ManageSignaturesDialog::onNewMessagesSignatureChanged);
    connect(ui->comboBoxRepliesForwards, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &ManageSignaturesDialog::onRepliesForwardsSignatureChanged);

    model = new QStandardItemModel(this);
    ui->signaturesListView->setModel(model);
    // The view gets a new selection model from setModel, so it is fetched and connected only
    // afterwards. The slots run in the order they are connected: the controls are switched first,
    // then the body is loaded.
    QItemSelectionModel *selection = ui->signaturesListView->selectionModel();
    connect(selection, &QItemSelectionModel::currentRowChanged, this,
        &ManageSignaturesDialog::setUiElementsStateBySelectedSignature);
    connect(
        selection, &QItemSelectionModel::currentRowChanged, this, &ManageSignaturesDialog::onCurrentSignatureChanged);

    // The connections above must exist by now, since selecting row 0 loads the first signature
    // through them. The account box is filled with its signals blocked, so the choices of its
    // first account need the explicit call at the end.
    fillSignaturesList();
    fillComboBoxes();
    showProfileSignatures(0);
}

ManageSignaturesDialog::~ManageSignaturesDialog()
{
    delete ui;
}

void ManageSignaturesDialog::fillSignaturesList()
{
    bool ok = false;
    const QList<Signature> signatures = Manager::instance()->signaturesList(&ok);
    if (!ok) {
        logger.error(this) << "Can't retrieve signatures list from Manager";
        return;
    }
    for (const Signature &signature : signatures)
        addSignatureItem(signature);
    selectItemInSignaturesListView(0);
}

void ManageSignaturesDialog::addSignatureItem(const Signature &signature)
{
    auto *item = new QStandardItem(signature.name());
    item->setData(signature.id(), SignatureIdRole);
    model->appendRow(item);
}

// An empty list returns quietly, while a row out of range is logged. Changing the current row runs
// onCurrentSignatureChanged, which may ask about unsaved edits before it loads the new body.
void ManageSignaturesDialog::selectItemInSignaturesListView(int row)
{
    if (model->rowCount() == 0)
        return;
    const QModelIndex index = model->index(row, 0);
    if (!index.isValid()) {
        logger.warn(this) << "selectItemInSignaturesListView(): index is not valid";
        return;
    }
    ui->signaturesListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void ManageSignaturesDialog::fillComboBoxes()
{
    // These calls run with signals on. With the account box emptied first, the slots of the other
    // two look up id 0, find no profile and change nothing.
    ui->comboBoxAccountEmail->clear();
    ui->comboBoxNewMessages->clear();
    ui->comboBoxRepliesForwards->clear();
    profiles = Manager::instance()->profilesList();

    {
        const QSignalBlocker blocker(ui->comboBoxAccountEmail);
        for (const Profile &profile : qAsConst(profiles))
            ui->comboBoxAccountEmail->addItem(profile.email(), profile.id());
    }
    // The first item added to an empty box becomes current and would signal a change. Without the
    // blockers, adding "(None)" would write signature id 0 into the profile of the first account.
    const QSignalBlocker newBlocker(ui->comboBoxNewMessages);
    const QSignalBlocker repliesBlocker(ui->comboBoxRepliesForwards);
    // Id 0 stands for no signature, both here and in the profile, so findData() in selectProfile
    // can find this row like the others.
    ui->comboBoxNewMessages->addItem(tr("(None)"), 0);
    ui->comboBoxRepliesForwards->addItem(tr("(None)"), 0);
    for (const Signature &signature : Manager::instance()->signaturesList()) {
        ui->comboBoxNewMessages->addItem(signature.name(), signature.id());
        ui->comboBoxRepliesForwards->addItem(signature.name(), signature.id());
    }
}

void ManageSignaturesDialog::showProfileSignatures(int comboIndex)
{
    // An index of -1, as from an empty box, yields invalid data and so id 0, which ends the call
    // here.
    const int profileId = ui->comboBoxAccountEmail->itemData(comboIndex).toInt();
    if (profileId <= 0)
        return;
    const QSignalBlocker newBlocker(ui->comboBoxNewMessages);
    const QSignalBlocker repliesBlocker(ui->comboBoxRepliesForwards);
    selectProfile(profileId);
}

// The pointer leads into the profiles list itself, so a setter called on it changes what
// saveProfiles writes later. It is valid only until fillComboBoxes assigns that list anew.
Profile *ManageSignaturesDialog::profileById(int id, bool *ok)
{
    for (Profile &profile : profiles) {
        if (profile.id() == id) {
            Utils::setOk(ok, true);
            return &profile;
        }
    }
    Utils::setOk(ok, false);
    return nullptr;
}

void ManageSignaturesDialog::selectProfile(int profileId)
{
    bool ok = false;
    const Profile *profile = profileById(profileId, &ok);
    if (!ok) {
        logger.warn(this) << "Can't retrieve profile with id:" << profileId;
        return;
    }
    const int accountIndex = ui->comboBoxAccountEmail->findData(profileId, Qt::UserRole, Qt::MatchExactly);
    if (accountIndex < 0) {
        logger.warn(this) << "Profile does not exists in profiles list:" << profile->email();
        return;
    }
    // If this changes the row, the signal leads back through showProfileSignatures into this
    // method. The nested call finds the row already set and signals no more, and its blockers
    // restore the blocked state they found.
    ui->comboBoxAccountEmail->setCurrentIndex(accountIndex);
    // A stored id with no matching row gives -1, and the box then keeps its current row.
    const int newIndex = ui->comboBoxNewMessages->findData(profile->signatureIdNewMessages());
    if (newIndex >= 0)
        ui->comboBoxNewMessages->setCurrentIndex(newIndex);
    const int repliesIndex = ui->comboBoxRepliesForwards->findData(profile->signatureIdRepliesForwards());
    if (repliesIndex >= 0)
        ui->comboBoxRepliesForwards->setCurrentIndex(repliesIndex);
}

void ManageSignaturesDialog::onCurrentProfileChanged(int index)
{
    logger.trace(this) << "Current profile changed";
    showProfileSignatures(index);
}

// The choice goes only into the copy held by the dialog; saveProfiles stores it on OK. With no
// account selected the id is 0, no profile is found and nothing changes.
void ManageSignaturesDialog::onNewMessagesSignatureChanged()
{
    logger.trace(this) << "Current Signature(New Messages) changed";
    bool ok = false;
    Profile *profile = profileById(ui->comboBoxAccountEmail->currentData().toInt(), &ok);
    if (ok)
        profile->setSignatureIdNewMessages(ui->comboBoxNewMessages->currentData().toInt());
}

void ManageSignaturesDialog::onRepliesForwardsSignatureChanged()
{
    logger.trace(this) << "Current Signature(Replies/Forwards) changed";
    bool ok = false;
    Profile *profile = profileById(ui->comboBoxAccountEmail->currentData().toInt(), &ok);
    if (ok)
        profile->setSignatureIdRepliesForwards(ui->comboBoxRepliesForwards->currentData().toInt());
}

void ManageSignaturesDialog::setUiElementsStateBySelectedSignature(const QModelIndex &current)
{
    const bool valid = current.isValid();
    ui->groupBoxEditSignature->setEnabled(valid);
    ui->deleteSignatureButton->setEnabled(valid);
    ui->renameSignatureButton->setEnabled(valid);
}

void ManageSignaturesDialog::onSignatureChanged()
{
    // loadSignature blocks the editor's signals, so this flag is raised by edits and not by
    // switching to another signature.
    signatureEdited = true;
    ui->saveSignatureButton->setEnabled(true);
}

void ManageSignaturesDialog::onCurrentSignatureChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The editor still holds the body of the previous row at this point, so it has to be saved
    // before loadSignature replaces it. The flag is cleared whatever the answer, or the same
    // question would come up again on the next row.
    if (previous.isValid() && signatureEdited) {
        const int previousId = previous.data(SignatureIdRole).toInt();
        if (previousId < 1) {
            logger.error(this) << "Invalid signature id:" << previousId << ". Can't be saved";
        } else if (UserPrompt::instance()->question(
                       this, tr("Save Signature"), tr("Do you want to save edited Signature?"))) {
            saveSignature(previousId);
        }
        signatureEdited = false;
        ui->saveSignatureButton->setEnabled(false);
    }
    if (current.isValid()) {
        const int id = current.data(SignatureIdRole).toInt();
        if (id > 0)
            loadSignature(id);
    }
}

void ManageSignaturesDialog::loadSignature(int id)
{
    bool ok = false;
    const Signature signature = Manager::instance()->signature(id, &ok);
    if (!ok) {
        logger.error(this) << "onCurrentSignatureChanged(): Can't retrieve Signature from DB";
        return;
    }
    // Without the blocker, filling the editor would count as an edit and the user would be asked
    // to save an untouched signature.
    const QSignalBlocker blocker(editor);
    // Stored bodies name their pictures relative to the store directory, so that directory is the
    // base for resolving them.
    editor->setHtml(signature.html(), QUrl::fromLocalFile(Utils::filesDir()));
}

// Returns 0 when no row is current or the row carries no usable id.
int ManageSignaturesDialog::currentSignatureId() const
{
    const QModelIndex current = ui->signaturesListView->currentIndex();
    if (!current.isValid())
        return 0;
    const int id = current.data(SignatureIdRole).toInt();
    if (id > 0)
        return id;
    logger.error(this) << "currentSignatureId(): Invalid signature id:" << id;
    return 0;
}

void ManageSignaturesDialog::onSaveSignatureButtonClicked()
{
    if (saveSignature(currentSignatureId()))
        ui->saveSignatureButton->setEnabled(false);
    signatureEdited = false;
}

// The body is taken from the editor, not from the store, so the id must be that of the signature
// the editor shows. The rest of the record is read afresh, which keeps a name changed meanwhile.
bool ManageSignaturesDialog::saveSignature(int id)
{
    bool ok = false;
    Signature signature = Manager::instance()->signature(id, &ok);
    if (!ok)
        return false;
    // This copies new pictures into the store and points the HTML at the copies; the next step
    // shortens sources that still hold the full store path.
    QString html = processSignatureImages(id);
    html = fullPathToRelativePath(html);
    signature.setHtml(html);
    const bool saved = Manager::instance()->editSignature(signature);
    if (!saved)
        logger.error(this) << "Save signature failed. id =" << id;
    // Must follow editSignature: it reads the stored body back and deletes the pictures which that
    // body does not mention.
    saveSignatureImages(id);
    return saved;
}

QHash<QString, QString> ManageSignaturesDialog::collectSignatureImages(int signatureId)
{
    // The reference adds to the lasting map of this signature. The editor keeps showing the
    // original sources after a save, so the next save needs the map to find the existing copies
    // instead of making new ones.
    QHash<QString, QString> &paths = imagePaths[signatureId];
    const QString files = Utils::filesDir();
    for (const QString &source : editor->imageSources()) {
        QString path = source;
        const QUrl url(source);
        if (url.isLocalFile())
            path = url.toLocalFile();
        // A source that is already mapped, or that names a file relative to the store directory,
        // needs no new copy.
        if (paths.contains(path) || QFile::exists(files + path))
            continue;
        logger.trace(this) << "collectSignatureImages(): inlineImagePath:" << path;
        // Not empty when the source is a copy made earlier that still waits in pendingImages; it
        // is then mapped without being copied again.
        const QString relative = relativeSignatureImagePath(path);
        logger.trace(this) << "collectSignatureImages(): relativeSigImagePath:" << relative;
        if (!relative.isEmpty()) {
            logger.trace(this) << "collectSignatureImages(): insert to profileSignatureImages:" << path << relative;
            paths[path] = relative;
            continue;
        }
        SignatureImage image;
        // "/home/me/logo.png" gives "logo.png". Without a slash lastIndexOf() returns -1, so the
        // cut starts at 0 and the whole text is the name.
        image.setName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        bool copied = false;
        const QString stored = Manager::instance()->storeFile(path, &copied);
        if (!copied) {
            // What a failed copy left behind is removed. The source gets no map entry, so
            // processSignatureImages leaves it unchanged in the HTML.
            QFile::remove(stored);
            logger.error(this) << "Can't save signature image to data dir";
            continue;
        }
        logger.trace(this) << "collectSignatureImages(): signature image saved to:" << stored;
        QString storedRelative = stored;
        // With a store directory of /data/files/, a copy at /data/files/ab.png is recorded as
        // ab.png, the form used in the body and in the image record.
        storedRelative.remove(files);
        logger.trace(this) << "collectSignatureImages(): set relative path to signature image:" << storedRelative;
        image.setRelativeFilePath(storedRelative);
        // The image has no signature id yet; saveSignatureImages sets it and writes the record
        // once the body has been stored.
        pendingImages.append(image);
        logger.trace(this) << "collectSignatureImages(): inser to profileSignatureImages:" << path << storedRelative;
        paths[path] = storedRelative;
    }
    return paths;
}

// Looks only among the images not yet recorded. An empty result tells collectSignatureImages that
// the file has to be copied.
QString ManageSignaturesDialog::relativeSignatureImagePath(const QString &path) const
{
    QString relative = path;
    relative.remove(Utils::filesDir());
    for (const SignatureImage &image : pendingImages) {
        logger.trace(this) << "relativeSignatureImagePath(): relativeFilePath:" << image.relativeFilePath();
        if (image.relativeFilePath() == relative)
            return relative;
    }
    return QString();
}

QString ManageSignaturesDialog::processSignatureImages(int signatureId)
{
    // Fills the map read below, so it has to run before the replacing.
    collectSignatureImages(signatureId);
    QString html = editor->toHtml();
    const QHash<QString, QString> &paths = imagePaths[signatureId];
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QString plain = QStringLiteral("src=\"%1\"").arg(it.key());
        const QString url = QStringLiteral("src=\"%1\"").arg(QUrl::fromLocalFile(it.key()).toString());
        const QString target = QStringLiteral("src=\"%1\"").arg(it.value());
        logger.trace(this) << "processSignatureImages(): replacing in html:" << plain << target;
        logger.trace(this) << "processSignatureImages(): replacing in html:" << url << target;
        html.replace(plain, target);
        html.replace(url, target);
    }
    return html;
}

QString ManageSignaturesDialog::fullPathToRelativePath(QString html) const
{
    const QString files = Utils::filesDir();
    for (const QString &source : editor->imageSources()) {
        // Only sources that hold the store directory are shortened; pictures from elsewhere stay
        // as they are.
        if (!source.contains(files))
            continue;
        QString relative = source;
        relative.remove(files);
        html.replace(source, relative);
        logger.trace(this) << "fullPathToRelativePath(): replace" << source << "with" << relative;
    }
    return html;
}

void ManageSignaturesDialog::saveSignatureImages(int signatureId)
{
    // The loop works on a copy of each image, since the signature id is set on it and
    // addSignatureImage takes a pointer. An image that cannot be recorded is logged and does not
    // stop the others.
    for (SignatureImage image : qAsConst(pendingImages)) {
        logger.trace(this) << "saveSignatureImages(): processing:" << image.relativeFilePath();
        image.setSignatureId(signatureId);
        if (!Manager::instance()->addSignatureImage(&image))
            logger.error(this) << "Can't add signature image to database " + image.relativeFilePath();
    }
    pendingImages.clear();

    // Both reads come after the additions, so the new images are checked against the stored body
    // along with the older ones.
    const Signature signature = Manager::instance()->signature(signatureId);
    const QList<SignatureImage> images = Manager::instance()->signatureImagesList(signatureId);
    for (const SignatureImage &image : images) {
        const QString relative = image.relativeFilePath();
        // An image stays as long as its relative path occurs anywhere in the stored body;
        // otherwise its record and its file are removed, and a failure of one does not hold back
        // the other.
        if (signature.html().contains(relative))
            continue;
        logger.trace(this) << "Signature image" << relative
                           << "does not exists in signatue html. Removing it from Db and file system";
        if (Manager::instance()->removeSignatureImageById(image.id()))
            logger.trace(this) << "Removed from Db";
        else
            logger.error(this) << "Removing signature image" << relative << "from db failed";
        if (QFile::remove(Utils::filesDirFilePath(relative)))
            logger.trace(this) << "Removed from file system";
        else
            logger.error(this) << "Removing signature image" << relative << "from file system failed";
        // The source that led to this copy is no longer in the body.
        QHash<QString, QString> &paths = imagePaths[signatureId];
        // If the entry stayed, inserting the same picture again would count as already copied and
        // the body would point to the deleted file. erase() returns the next position, so the
        // iterator moves on only when nothing is erased.
        for (auto it = paths.begin(); it != paths.end();) {
            if (it.value() == relative)
                it = paths.erase(it);
            else
                ++it;
        }
    }
}

void ManageSignaturesDialog::showNewSignatureDialog()
{
    SignatureNameDialog dialog(this);
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    Signature signature;
    signature.setName(dialog.name());
    // The signature is passed by pointer and its id is read for the list item right after, so it
    // has to be stored before the item is made.
    if (!Manager::instance()->addSignature(&signature)) {
        logger.error(this) << "Can't add" << signature.name() << "to DB";
        return;
    }
    addSignatureItem(signature);
    // The new row is the last one. Making it current also offers to save edits of the signature
    // shown before.
    selectItemInSignaturesListView(model->rowCount() - 1);
    // Refilling puts the account box back on its first row, so the position is remembered and
    // shown again afterwards.
    const int accountIndex = ui->comboBoxAccountEmail->currentIndex();
    fillComboBoxes();
    showProfileSignatures(accountIndex);
}

void ManageSignaturesDialog::showRenameSignatureDialog()
{
    const QModelIndex current = ui->signaturesListView->currentIndex();
    if (!current.isValid())
        return;
    const int id = current.data(SignatureIdRole).toInt();
    if (id <= 0) {
        logger.error(this) << "showRenameSignatureDialog(): Invalid signature id:" << id;
        return;
    }
    bool ok = false;
    Signature signature = Manager::instance()->signature(id, &ok);
    if (!ok) {
        logger.error(this) << "Can't retrieve signature with id =" << id << "from DB";
        return;
    }
    SignatureNameDialog dialog(this);
    dialog.setName(signature.name());
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    // Only the name changes on the record read from the store, so text being edited is neither
    // saved nor lost by a rename.
    signature.setName(dialog.name());
    if (!Manager::instance()->editSignature(signature)) {
        logger.error(this) << "Can't rename signature with id =" << id << "in DB";
        return;
    }
    // The list follows only after the store has taken the name, so a failed rename leaves the old
    // one on show.
    model->itemFromIndex(current)->setText(signature.name());
    const int accountIndex = ui->comboBoxAccountEmail->currentIndex();
    fillComboBoxes();
    showProfileSignatures(accountIndex);
}

void ManageSignaturesDialog::showDeleteSignatureDialog()
{
    if (UserPrompt::instance()->question(this, tr("Delete Signature"), tr("Delete selected Signature?")))
        deleteSignature();
}

void ManageSignaturesDialog::deleteSignature()
{
    const QModelIndex current = ui->signaturesListView->currentIndex();
    if (!current.isValid())
        return;
    // The id is copied out first, because the index is of no use once its row has been removed. If
    // the store refuses the deletion, the row stays.
    const int id = current.data(SignatureIdRole).toInt();
    if (!Manager::instance()->removeSignature(id)) {
        logger.error(this) << "Can't delete signature:" << id;
        return;
    }
    model->removeRow(current.row());
    imagePaths.remove(id);
    resetSignatureReferences(id);
}

void ManageSignaturesDialog::resetSignatureReferences(int id)
{
    // The references are reset before fillComboBoxes reads the profiles again, so that the lists
    // are rebuilt from the updated accounts.
    if (id > 0 && !Manager::instance()->resetSignatureIdReference(id))
        logger.error(this) << "Can't reset references to Signature with id =" << id;
    const int accountIndex = ui->comboBoxAccountEmail->currentIndex();
    fillComboBoxes();
    showProfileSignatures(accountIndex);
}

void ManageSignaturesDialog::onFormAccepted()
{
    // Unlike a change of row, OK saves the edited body without asking. The editor's own modified
    // state is a second sign of an edit beside the flag.
    if (signatureEdited || editor->isModified())
        saveSignature(currentSignatureId());
    saveProfiles();
}

void ManageSignaturesDialog::saveProfiles()
{
    // Only the two default choices are this dialog's: they go onto the
    // account as stored now, so that a change made elsewhere while the
    // dialog was open (a name synchronised in the background) survives.
    for (const Profile &chosen : qAsConst(profiles)) {
        bool ok = false;
        Profile stored = Manager::instance()->profile(chosen.id(), &ok);
        // An account that cannot be read back, or comes back with another id, is logged and
        // skipped; the remaining accounts are still saved.
        if (!ok || stored.id() != chosen.id()) {
            logger.error(this) << "Can't save profile with id:" << chosen.id();
            continue;
        }
        stored.setSignatureIdNewMessages(chosen.signatureIdNewMessages());
        stored.setSignatureIdRepliesForwards(chosen.signatureIdRepliesForwards());
        if (!Manager::instance()->editProfile(stored))
            logger.error(this) << "Can't save profile with id:" << chosen.id();
    }
}

void ManageSignaturesDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would answer Enter by pressing its default button. The key is dropped here, while
    // others such as Escape keep their usual effect.
    if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return)
        return;
    QDialog::keyPressEvent(event);
}
