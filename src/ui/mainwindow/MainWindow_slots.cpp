// Slots and steps whose areas are built by their own issues (the accounts
// tree, folder loading, the message list and its actions, the preview pane,
// the account status, the table layout, the client settings file, the
// account and folder commands and the launchers). They
// are declared and connected now so that the form's commands have their
// receivers; until then they do nothing.
#include "MainWindow.h"

void MainWindow::createExternalAccount() { }
void MainWindow::createNorvaneAccount() { }
void MainWindow::importExportActionDialog() { }
void MainWindow::inviteContacts() { }
void MainWindow::onSendReportBtnClicked() { }
void MainWindow::showAddressBookWindow() { }
void MainWindow::showHelp() { }
void MainWindow::showSettingsDialog() { }

void MainWindow::showSettingsDialogFor(int profileId)
{
    showSettingsDialogFor(profileId, SettingsFormId::Identity);
}

void MainWindow::showSettingsDialogFor(int, SettingsFormId) { }
