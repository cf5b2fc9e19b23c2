/*
 * Shows a tree of accounts beside a stack of settings pages and saves them together. Nodes and
 * pages are matched by a pair of ids, account and form, held in item roles on one side and dynamic
 * properties on the other, so stack positions carry no meaning in the lookup. OK and Apply share
 * saveAccountSettings(), which walks the whole stack. Connection checks finish later, so
 * m_lastButton remembers which button was pressed and onConnectionsOk() uses it to decide whether
 * to store and close.
 */
#include "SettingsDialog.h"
#include "ui_SettingsDialog.h"

#include "AccountIdentityForm.h"
#include "DisplayTexts.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "ManageKeysWidget.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NorvaneAuthenticationForm.h"
#include "OtherSettingsForm.h"
#include "ServerSettingsForm.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QStandardItemModel>

static NamedLogger logger("SettingsDialog");

namespace {
QString appName()
{
    return QCoreApplication::applicationName();
}
} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SettingsDialog)
{
    ui->setupUi(this);
    ui->applyPushButton->setEnabled(false);

    m_model = new QStandardItemModel(this);
    m_model->setHorizontalHeaderLabels({ tr("Account Settings") });
    ui->settingsTreeView->setModel(m_model);
    ui->settingsTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(
        ui->settingsTreeView, &QWidget::customContextMenuRequested, this, &SettingsDialog::contextMenuOfSettingsTree);
    ui->settingsTreeView->setIconSize(QSize(20, 20));
    setWidgetFontSize(ui->settingsTreeView, 2);

    // The form's placeholder pages.
    while (ui->stackedWidget->count() > 0) {
        QWidget *page = ui->stackedWidget->widget(0);
        ui->stackedWidget->removeWidget(page);
        // removeWidget() only takes the page out of the stack and does not delete it.
        page->deleteLater();
    }

    bool ok = false;
    const QList<Profile> profiles = Manager::instance()->activeProfilesList(&ok);
    if (!ok) {
        logger.error(this) << "Can't retrieve profiles from Manager";
    } else {
        for (const Profile &profile : profiles)
            addProfileToTree(profile);
        if (m_model->rowCount() > 0) {
            ui->settingsTreeView->expandAll();
            ui->settingsTreeView->selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::Select);
        }
    }

    // The view gets its selection model from setModel(), so this must come after it. It also comes
    // after the first node was made current, which therefore does not reach the slot; the first
    // page is shown by index at the end of the constructor instead.
    connect(ui->settingsTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &SettingsDialog::setCurrentSettingsWidget);
    connect(ui->okPushButton, &QPushButton::clicked, this, &SettingsDialog::saveAccountSettings);
    connect(ui->cancelPushButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->applyPushButton, &QPushButton::clicked, this, &SettingsDialog::saveAccountSettings);
    connect(Manager::instance(), &Manager::updateProfile, this, &SettingsDialog::slotUpdateProfile);
    initAccountActionsMenu();
    connect(ui->toolButtonAccountActions, &QToolButton::clicked, this, &SettingsDialog::showAccountActionsMenu);

    // Index 0 is the identity page of the first account, as addProfileToTree() adds that page
    // first.
    if (ui->stackedWidget->count() > 0)
        ui->stackedWidget->setCurrentIndex(0);
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

// ---- Tree and pages

QString SettingsDialog::nodeText(const Profile &profile)
{
    return accountLabel(profile);
}

// The caller owns the item until it is appended to a parent item or to the model, which then
// deletes it.
QStandardItem *SettingsDialog::newNode(const QString &text, int profileId, SettingsFormId formId) const
{
    auto *item = new QStandardItem(text);
    item->setData(profileId, ProfileIdRole);
    item->setData(int(formId), FormIdRole);
    return item;
}

// Has to run before a page loads its data, since pages such as ServerSettingsForm find their
// account through "profileId".
void SettingsDialog::setPageIds(QWidget *page, int profileId, SettingsFormId formId)
{
    page->setProperty("profileId", profileId);
    page->setProperty("widgetId", int(formId));
}

void SettingsDialog::addProfileToTree(const Profile &profile)
{
    const int id = profile.id();
    // The account's own node carries the Identity id, so clicking the account shows its identity
    // page and no separate child is needed.
    QStandardItem *account = newNode(nodeText(profile), id, SettingsFormId::Identity);

    auto *identity = new AccountIdentityForm;
    setPageIds(identity, id, SettingsFormId::Identity);
    identity->loadProfile();
    // Connected after loading, so that a signal sent while the page fills does not enable Apply.
    connect(identity, &AccountIdentityForm::inputDataChanged, this, &SettingsDialog::enableApplyButton);
    ui->stackedWidget->addWidget(identity);

    if (profile.isNorvaneMail()) {
        account->appendRow(newNode(tr("Authentication"), id, SettingsFormId::Authentication));
        auto *authentication = new NorvaneAuthenticationForm(this);
        setPageIds(authentication, id, SettingsFormId::Authentication);
        authentication->loadSettings();
        connect(authentication, &NorvaneAuthenticationForm::connectionsOk, this, &SettingsDialog::onConnectionsOk);
        connect(authentication, &NorvaneAuthenticationForm::connectionError, this, &SettingsDialog::onConnectionError);
        // Unlike the inputDataChanged connections, this one can also switch Apply off.
        connect(
            authentication, &NorvaneAuthenticationForm::applyEnabledChanged, ui->applyPushButton, &QWidget::setEnabled);
        ui->stackedWidget->addWidget(authentication);
        // An account whose record cannot be read gets no key page, and then
        // no node that would show nothing.
        if ((profile.type() == 4 || profile.type() == 5) && addToStackedWidgetManageKeys(id))
            account->appendRow(newNode(tr("Manage Keys"), id, SettingsFormId::ManageKeys));
    } else {
        account->appendRow(newNode(tr("Server Settings"), id, SettingsFormId::ServerSettings));
        auto *servers = new ServerSettingsForm(this);
        setPageIds(servers, id, SettingsFormId::ServerSettings);
        servers->loadSettings();
        connect(servers, &ServerSettingsForm::inputDataChanged, this, &SettingsDialog::enableApplyButton);
        connect(servers, &ServerSettingsForm::connectionsOk, this, &SettingsDialog::onConnectionsOk);
        connect(servers, &ServerSettingsForm::connectionError, this, &SettingsDialog::onConnectionError);
        ui->stackedWidget->addWidget(servers);
    }

    account->appendRow(newNode(tr("Other Settings"), id, SettingsFormId::OtherSettings));
    auto *other = new OtherSettingsForm(this);
    setPageIds(other, id, SettingsFormId::OtherSettings);
    other->loadSettings();
    ui->stackedWidget->addWidget(other);

    m_model->appendRow(account);
    // An item has a valid index only once it is in the model, so this must follow appendRow().
    ui->settingsTreeView->expand(account->index());
}

// Builds the key page of an account and, if its key manager has no loaded store yet, loads one
// with the account's credentials. It returns false only when the account cannot be read, and then
// no page was created; missing rows or a missing key manager are logged and still give a page.
bool SettingsDialog::addToStackedWidgetManageKeys(int profileId)
{
    Manager *manager = Manager::instance();
    bool ok = false;
    const Profile profile = manager->profile(profileId, &ok);
    if (!ok || !profile.isValid())
        return false;

    // A service account normally has its two rows; without them the page
    // shows no key store rather than loading one under an empty name.
    QString userName;
    QString password;
    const QList<ConnectionSettings> rows = manager->connectionSettingsList(profileId, &ok);
    if (ok && !rows.isEmpty()) {
        // The user name and password of the first row serve as the credentials for the key store.
        userName = rows.first().username();
        password = rows.first().password();
    } else {
        logger.warn(this) << Q_FUNC_INFO << "No connection settings for profile id:" << profileId;
    }
    const QString host = manager->hbMicroAdminHost(profile.email());
    const quint16 port = manager->hbMicroAdminPort(profile.email());

    auto *page = new ManageKeysWidget;
    setPageIds(page, profileId, SettingsFormId::ManageKeys);
    const QSharedPointer<KeyManager> keyManager = KeystoreObserver::instance()->keyManager(profileId);
    if (keyManager) {
        bool hasStore = false;
        {
            // The lock covers only this look at the store and is released before one is loaded and
            // set below.
            QMutexLocker locker(KeyStore::mutex());
            hasStore = keyManager->keyStore().isLoaded();
        }
        // A store that is already loaded is kept, and an empty user name loads nothing.
        if (!hasStore && !userName.isEmpty()) {
            KeyStore store;
            store.load(userName, password);
            keyManager->setKeyStore(store, true);
        }
        // A plain pointer does not keep the manager alive, so the page depends on a shared pointer
        // held elsewhere.
        page->setKeyManager(keyManager.data());
    } else {
        logger.warn(this) << Q_FUNC_INFO << "KeyManager is null for" << userName << profileId;
    }
    page->setMicroAdminHost(host);
    page->setMicroAdminPort(port);
    ui->stackedWidget->addWidget(page);
    connect(page, &ManageKeysWidget::newKey, this, &SettingsDialog::onAddNewKey);
    return true;
}

QStandardItem *SettingsDialog::accountNode(int profileId) const
{
    // Only top-level rows are searched, since those are the accounts; their children carry the
    // same profile id.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStandardItem *item = m_model->item(row);
        if (item->data(ProfileIdRole).toInt() == profileId)
            return item;
    }
    return nullptr;
}

void SettingsDialog::setCurrentSettingsWidget(QModelIndex index)
{
    // The current index becomes invalid when nothing is current any more, for example after the
    // model is emptied.
    if (!index.isValid())
        return;
    selectWidgetById(index.data(ProfileIdRole).toInt(), index.data(FormIdRole).toInt());
}

void SettingsDialog::selectWidgetById(int profileId, int widgetId)
{
    // If no page has both ids, the page on show stays.
    for (int i = 0; i < ui->stackedWidget->count(); ++i) {
        QWidget *page = ui->stackedWidget->widget(i);
        if (page->property("profileId").toInt() == profileId && page->property("widgetId").toInt() == widgetId) {
            ui->stackedWidget->setCurrentIndex(i);
            return;
        }
    }
}

void SettingsDialog::selectSettingsForm(int profileId, SettingsFormId formId)
{
    QStandardItem *account = accountNode(profileId);
    if (!account)
        return;
    // The account node is the fallback: it stands for the identity page, and it is also used when
    // the account has no child for the requested form, such as no "Manage Keys" node.
    QStandardItem *target = account;
    for (int row = 0; row < account->rowCount(); ++row) {
        if (account->child(row)->data(FormIdRole).toInt() == int(formId)) {
            target = account->child(row);
            break;
        }
    }
    // Moving the current index is enough to switch the page, because currentChanged leads to
    // setCurrentSettingsWidget().
    ui->settingsTreeView->selectionModel()->setCurrentIndex(target->index(), QItemSelectionModel::SelectCurrent);
}

void SettingsDialog::enableApplyButton()
{
    ui->applyPushButton->setEnabled(true);
}

void SettingsDialog::onAddNewKey()
{
    // One slot serves the key pages of different accounts, so the account is taken from the page
    // that sent the signal.
    if (auto *page = qobject_cast<ManageKeysWidget *>(sender()))
        emit keyReadyForProfile(page->property("profileId").toInt());
}

// ---- Saving

void SettingsDialog::saveAccountSettings()
{
    // When the call does not come from a button, the earlier choice stays in force.
    if (auto *button = qobject_cast<QPushButton *>(sender()))
        m_lastButton = button;
    const bool okPressed = m_lastButton == ui->okPushButton;
    Manager *manager = Manager::instance();

    bool allOk = true;
    // A failing page does not end the loop, so the pages after it still get their turn, and allOk
    // gathers the outcome.
    for (int i = 0; i < ui->stackedWidget->count(); ++i) {
        QWidget *page = ui->stackedWidget->widget(i);
        const int profileId = page->property("profileId").toInt();
        bool found = false;
        const Profile profile = manager->profile(profileId, &found);
        found = found && profile.isValid();
        const auto widgetId = SettingsFormId(page->property("widgetId").toInt());

        // Stays true for a page with nothing to save here, such as the key page.
        bool pageOk = true;
        if (widgetId == SettingsFormId::Identity) {
            pageOk = saveIdentitySettings(qobject_cast<AccountIdentityForm *>(page));
        } else if (widgetId == SettingsFormId::Authentication) {
            auto *form = qobject_cast<NorvaneAuthenticationForm *>(page);
            // OK with a verified password stores it now, unless a save is already under way. In
            // the other case a changed password is handed to saveSettings() and the window stays
            // open; the page's connectionsOk() or connectionError() then reports the outcome.
            if (okPressed && form->isVerified()) {
                if (!form->isSavePending())
                    form->saveSettings();
                // The store failed: the page stays changed and the window open.
                if (form->isPasswordChanged())
                    allOk = false;
            } else if (form->isPasswordChanged()) {
                allOk = false;
                form->saveSettings();
            }
            // This branch has already put its result into allOk.
            continue;
        } else if (widgetId == SettingsFormId::OtherSettings) {
            pageOk = saveOtherSettings(qobject_cast<OtherSettingsForm *>(page));
        }

        if (found && profile.isNorvaneMail())
            continue;
        if (widgetId == SettingsFormId::ServerSettings)
            pageOk = saveServerSettings(qobject_cast<ServerSettingsForm *>(page));
        allOk = allOk && pageOk;
    }

    // Pages saved before a failure stay saved. Identity and server pages have had "isChanged"
    // reset by then, so the next press writes only those still changed.
    if (!allOk)
        return;
    if (okPressed)
        accept();
    else
        ui->applyPushButton->setEnabled(false);
}

bool SettingsDialog::saveIdentitySettings(AccountIdentityForm *page)
{
    // The first fill goes into an empty profile, just to learn the id and kind of the account. The
    // second, further down, lays the page's fields over the stored record.
    Profile shown;
    page->fillProfile(&shown);
    // Checked before "isChanged", so an external account with invalid input holds the window open
    // even when nothing was edited.
    if (!shown.isNorvaneMail() && !page->validateInput())
        return false;
    if (!page->property("isChanged").toBool())
        return true;
    // The page shows a few fields of the account; the stored record carries
    // the rest (the signature choices among them), which must survive.
    bool found = false;
    Profile profile = Manager::instance()->profile(shown.id(), &found);
    if (!found || !profile.isValid()) {
        logger.error(this) << "Can't read profile with id:" << shown.id();
        return false;
    }
    page->fillProfile(&profile);
    if (!Manager::instance()->editProfile(profile)) {
        logger.error(this) << "Can't edit profile with id:" << profile.id();
        return false;
    }
    // Reset only after the record was stored, so a failed save is tried again on the next press.
    page->setProperty("isChanged", false);
    // The node text is built from the profile and may have changed with it.
    if (QStandardItem *account = accountNode(profile.id()))
        account->setText(nodeText(profile));
    emit updateProfile(profile);
    return true;
}

bool SettingsDialog::writeServerRows(ServerSettingsForm *page)
{
    QList<ConnectionSettings> rows;
    page->connectionSettings(rows);
    Manager *manager = Manager::instance();
    bool written = rows.size() == 2;
    // The edit call stands before "&& written", so the outgoing row is still written when the
    // incoming one failed; the result is true only if both succeeded.
    for (const ConnectionSettings &row : rows)
        written = manager->editConnectionSettings(row) && written;
    if (!written)
        logger.error(this) << "Can't edit ConnectionSettings of profile with id:"
                           << (rows.isEmpty() ? 0 : rows.first().profileId());
    return written;
}

// Goes through three gates in order: no empty field, a check done or declined, and a real change.
// Only then are the rows written.
bool SettingsDialog::saveServerSettings(ServerSettingsForm *page)
{
    if (!page->validateInput())
        return false;
    if (!page->isConnectionChecked()) {
        if (UserPrompt::instance()->question(this, appName(),
                tr("Do you want to check the connection with the new changes in %1?").arg(page->incomingUserName()))) {
            // The check ends later, in onConnectionsOk() or onConnectionError(), so false is
            // returned to keep the window open until then.
            page->checkConnections();
            return false;
        }
        // Declining counts as checked, so the question does not return until the next edit.
        page->setConnectionChecked(true);
    }
    if (!page->property("isChanged").toBool())
        return true;
    if (!writeServerRows(page))
        return false;
    page->setProperty("isChanged", false);
    return true;
}

bool SettingsDialog::saveOtherSettings(OtherSettingsForm *page)
{
    Manager *manager = Manager::instance();
    const int profileId = page->property("profileId").toInt();
    // The stored record is read first and the page's fields are laid over it, so that values the
    // page does not fill are kept.
    OtherSettings settings = manager->otherSettings(profileId);
    page->fillOtherSettings(&settings);
    bool saved = false;
    // A profile id that is not positive is taken to mean that nothing is stored for the account
    // yet, so the record is added instead of edited.
    if (settings.profileId() > 0) {
        saved = manager->editOtherSettings(settings);
    } else {
        settings.setProfileId(profileId);
        saved = manager->addOtherSettings(&settings);
    }
    if (!saved)
        logger.error(this) << "Can't save other settings to db";
    return saved;
}

// ---- Results of connection checks

void SettingsDialog::onConnectionsOk()
{
    UserPrompt::instance()->information(this, appName(), tr("Connection settings are filled correctly!"));
    // After Apply only the message is shown. The page is still marked changed and now counts as
    // checked, so the next press writes its rows without asking.
    if (m_lastButton != ui->okPushButton)
        return;
    if (auto *servers = qobject_cast<ServerSettingsForm *>(sender())) {
        // saveServerSettings() returned before writing when it started the check, so the rows are
        // stored here before the window closes.
        if (!writeServerRows(servers)) {
            UserPrompt::instance()->warning(this, appName(), tr("Can't save the connection settings."));
            return;
        }
        servers->setProperty("isChanged", false);
    }
    // A password checked from its page's button was not stored yet: the next
    // OK stores it.
    if (auto *authentication = qobject_cast<NorvaneAuthenticationForm *>(sender()))
        if (authentication->isPasswordChanged())
            return;
    accept();
}

// Only reports the failure and leaves the window open with the page still changed.
void SettingsDialog::onConnectionError(ConnectionDirection direction, QString text)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok);
    // A direction other than IncomingDirection is reported as outgoing.
    box.setText(tr("%1 connection settings are filled incorrectly! ")
                    .arg(direction == IncomingDirection ? tr("Incoming") : tr("Outgoing")));
    // This holds for server pages because a failed check leaves the form marked as checked, so the
    // next OK or Apply writes the rows without another question.
    box.setInformativeText(tr("If You still wish to proceed, click OK or Apply button."));
    box.setDetailedText(tr("Error text: ") + text + QLatin1Char('.'));
    // The box is a local object, so exec() has to be finished with it when it returns.
    UserPrompt::instance()->exec(&box);
}
