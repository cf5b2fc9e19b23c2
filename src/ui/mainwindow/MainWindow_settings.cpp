// The application settings and the sender blacklist, opened from the menu.
#include "MainWindow.h"

#include "ApplicationSettingsDialog.h"
#include "BlackListDialog.h"
#include "UserPrompt.h"

void MainWindow::showAppSettings()
{
    ApplicationSettingsDialog dialog(this);
    if (UserPrompt::instance()->exec(&dialog) == QDialog::Accepted && dialog.isRemoteContentAllowed())
        fillMessagePreview();
}

void MainWindow::showBlackList()
{
    BlackListDialog dialog;
    connect(&dialog, &BlackListDialog::spamUpdated, this, &MainWindow::processSpamUpdated);
    UserPrompt::instance()->exec(&dialog);
}
