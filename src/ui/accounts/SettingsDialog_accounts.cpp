/*
 * Drives the account actions of the settings window: the two menus, adding an account, and
 * removing one in the background. An added account goes into the tree first and is then announced
 * to the main window with addProfile. Removal is split in two: removeSelectedAccount asks, stops
 * the account's message reception and starts the database work on a pool thread, and
 * removeProfileFinished takes over on the window's thread when the result is in. The two halves
 * share no member for the account; its id and address travel as properties of the QFutureWatcher.
 */
#include "SettingsDialog.h"
#include "ui_SettingsDialog.h"

#include "AddNewAccountDialog.h"
#include "DisplayTexts.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "NorvaneAccountDialog.h"
#include "ProgressDialog.h"
#include "StoreRemovals.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMenu>
#include <QStandardItemModel>
#include <QtConcurrent>

static NamedLogger logger("SettingsDialog");

// ---- Menus

void SettingsDialog::initAccountActionsMenu()
{
    m_accountActionsMenu = new QMenu(ui->toolButtonAccountActions);
    m_accountActionsMenu->addAction(tr("Add Norvane Account"), this, &SettingsDialog::createNewNorvaneAccount);
    m_accountActionsMenu->addAction(tr("Add External Account"), this, &SettingsDialog::createNewAccount);
    m_accountActionsMenu->addSeparator();
    m_accountActionsMenu->addAction(tr("Remove Account"), this, &SettingsDialog::removeSelectedAccount);
    ui->toolButtonAccountActions->setMenu(m_accountActionsMenu);
}

void SettingsDialog::showAccountActionsMenu()
{
    m_accountActionsMenu->exec(
        ui->toolButtonAccountActions->mapToGlobal(QPoint(0, ui->toolButtonAccountActions->height())));
}

void SettingsDialog::contextMenuOfSettingsTree(QPoint pos)
{
    const QModelIndex index = ui->settingsTreeView->indexAt(pos);
    if (!index.isValid())
        return;
    // Away from an account's identity node the menu gets no entry, so nothing can be chosen there.
    QMenu menu;
    QAction *remove = nullptr;
    if (index.data(FormIdRole).toInt() == int(SettingsFormId::Identity))
        remove = menu.addAction(tr("Delete"));
    QAction *chosen = menu.exec(ui->settingsTreeView->viewport()->mapToGlobal(pos));
    // The null test matters: with the menu dismissed on a node without Delete, chosen and remove
    // are both null and would compare equal, which would start a removal.
    if (chosen && chosen == remove)
        removeSelectedAccount();
}

// ---- Adding accounts

void SettingsDialog::createNewNorvaneAccount()
{
    NorvaneAccountDialog dialog(nullptr);
    // The new account reaches the tree through slotUpdateProfile.
    UserPrompt::instance()->exec(&dialog);
}

void SettingsDialog::createNewAccount()
{
    AddNewAccountDialog dialog(nullptr);
    dialog.setDefaultPorts();
    if (UserPrompt::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    const Profile profile = dialog.profile();
    addProfileToTree(profile);
    emit addProfile(profile);
    // Relies on the new account being the last top-level row: with three accounts in the tree, row
    // 2 becomes current.
    ui->settingsTreeView->setCurrentIndex(m_model->index(m_model->rowCount() - 1, 0));
}

void SettingsDialog::slotUpdateProfile(int profileId)
{
    // An account that can't be read or isn't valid leaves the window as it is. An inactive one
    // loses its pages and node, since the tree holds active accounts.
    bool ok = false;
    const Profile profile = Manager::instance()->profile(profileId, &ok);
    if (!ok || !profile.isValid())
        return;
    if (profile.isActiveProfile())
        addProfileToTree(profile);
    else
        removeAccountFromWindow(profileId);
}

// ---- Removing accounts

void SettingsDialog::removeAccountFromWindow(int profileId)
{
    // Runs backwards because removeWidget moves the later pages down by one. Going forwards with
    // matching pages at 1 and 2, the second would slip to 1 and be skipped.
    for (int i = ui->stackedWidget->count() - 1; i >= 0; --i) {
        QWidget *page = ui->stackedWidget->widget(i);
        if (page->property("profileId").toInt() == profileId) {
            ui->stackedWidget->removeWidget(page);
            // removeWidget takes the page out of the stack without deleting it, so the page has to
            // be deleted here as well.
            page->deleteLater();
        }
    }
    if (QStandardItem *account = accountNode(profileId))
        m_model->removeRow(account->row());
}

bool SettingsDialog::removeSelectedAccount()
{
    const QModelIndex current = ui->settingsTreeView->currentIndex();
    if (!current.isValid())
        return true;
    // The nodes of an account carry its id, so the removal can start from a page node as well as
    // from the account node.
    const int profileId = current.data(ProfileIdRole).toInt();
    if (!UserPrompt::instance()->question(
            this, QCoreApplication::applicationName(), removeAccountQuestion(Manager::instance()->profile(profileId))))
        return true;

    if (!m_progressDialog) {
        m_progressDialog = new ProgressDialog(this);
        m_progressDialog->setLabelText(tr("Removing account, please wait a few seconds..."));
    }
    m_progressDialog->show();

    Manager *manager = Manager::instance();
    // Reception stops before the task starts, so that it doesn't go on for an account whose data
    // is being deleted.
    manager->stopReceiveMessages(profileId);
    auto *watcher = new QFutureWatcher<bool>;
    watcher->setProperty("profileId", profileId);
    bool ok = false;
    // The address is read now because the record may be gone once the task has run;
    // removeProfileFinished needs it to name the key file.
    const Profile profile = manager->profile(profileId, &ok);
    if (ok && profile.isValid())
        watcher->setProperty("emailAddress", profile.email());
    // Connected before setFuture, as a quick task could otherwise finish before anyone listens.
    connect(watcher, &QFutureWatcher<bool>::finished, this, &SettingsDialog::removeProfileFinished);
    // The task reads and deletes through a store connection of its own thread.
    watcher->setFuture(QtConcurrent::run(removeProfileFromDb, profileId));
    return true;
}

void SettingsDialog::removeProfileFinished()
{
    // Works solely as a slot of the watcher's finished signal, because sender() supplies the
    // watcher. The watcher has no parent, so it is released here.
    auto *watcher = static_cast<QFutureWatcher<bool> *>(sender());
    watcher->waitForFinished();
    const bool removed = watcher->result();
    const QString email = watcher->property("emailAddress").toString();
    const int profileId = watcher->property("profileId").toInt();
    watcher->deleteLater();

    if (m_progressDialog)
        m_progressDialog->close();
    // After a failed removal the pages, the node and the keys stay, and removeProfile isn't
    // emitted.
    if (!removed) {
        UserPrompt::instance()->warning(this, QCoreApplication::applicationName(),
            tr("Can't remove selected account. Please, try later or contact with customer support"));
        return;
    }
    // The modal busy dialog kept the selection on the removed account.
    removeAccountFromWindow(profileId);

    KeystoreObserver *observer = KeystoreObserver::instance();
    // The local shared pointer keeps the manager alive through unwatch until the end of this
    // block.
    if (const QSharedPointer<KeyManager> keyManager = observer->keyManager(profileId)) {
        keyManager->deleteKeys(email.isEmpty() ? QString() : KeyStore::fileNameFor(email), Utils::keysDir());
        // The observer's pointer deletes the manager later, on this thread.
        observer->unwatch(profileId);
    }
    emit removeProfile(profileId);
}
