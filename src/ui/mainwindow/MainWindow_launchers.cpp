// The commands that open the application's other windows: new accounts, the
// account and application settings, the blacklist, the address book, the
// invitations, the data-transfer chooser, the problem report and the help
// window with its links.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AddNewAccountDialog.h"
#include "AddressBookWindow.h"
#include "ApplicationSettingsDialog.h"
#include "BlackListDialog.h"
#include "InviteContactsWizard.h"
#include "LogFileWriter.h"
#include "NamedLogger.h"
#include "NorvaneAccountDialog.h"
#include "SelectActionDialog.h"
#include "SendReportDialog.h"
#include "SettingsDialog.h"
#include "UserPrompt.h"
#include "WidgetHelpers.h"
#include "WindowPlacement.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QWebPage>
#include <QWebView>

// Runs dialogs as stack objects through UserPrompt::exec, so a method can act on the answer while
// the dialog and its data still exist. The address book and the help view are instead kept in
// members and brought forward when asked for again. Account changes made in the settings dialog
// come back through signals while it runs, not through its result. Links clicked in the help view
// return to processClickedHelpLinks, which can lead on to the report dialog.
static NamedLogger logger("MainWindow");

// ---- Accounts

void MainWindow::createExternalAccount()
{
    AddNewAccountDialog dialog(this);
    dialog.setDefaultPorts();
    if (UserPrompt::instance()->exec(&dialog) == QDialog::Accepted)
        addAccountToTree(dialog.profile(), Manager::HbDisconnected, true);
}

// Unlike createExternalAccount, nothing is added to the tree here; an accepted dialog just has the
// right panel's splitter sized again.
void MainWindow::createNorvaneAccount()
{
    NorvaneAccountDialog dialog(this);
    if (UserPrompt::instance()->exec(&dialog) == QDialog::Accepted)
        setSizesOfRightPanelSplitter(true);
}

void MainWindow::showSettingsDialog()
{
    // Starting from 0 gives the dialog a defined account number even if currentFolder finds no
    // folder and leaves these alone.
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(profileId, folderId, folderClass, nodeKind);
    showSettingsDialogFor(profileId, SettingsFormId::Identity);
}

void MainWindow::showSettingsDialogFor(int profileId)
{
    showSettingsDialogFor(profileId, SettingsFormId::Identity);
}

void MainWindow::showSettingsDialogFor(int profileId, SettingsFormId formId)
{
    // The start page, the tree's menu and the button may all ask while the
    // window runs; one at a time.
    if (settingsDialogOpen)
        return;
    SettingsDialog dialog(this);
    dialog.selectSettingsForm(profileId, formId);
    // Connected before exec, because these signals arrive while the dialog is open: the tree and
    // the mailbox follow each change at once, and the dialog's result is not needed.
    connect(&dialog, &SettingsDialog::removeProfile, this, &MainWindow::deleteAccountFromTree);
    connect(&dialog, &SettingsDialog::addProfile, this, &MainWindow::slotExternalAccountCreatedFromSettingsDialog);
    connect(&dialog, &SettingsDialog::updateProfile, this, &MainWindow::updateProfile);
    connect(&dialog, &SettingsDialog::keyReadyForProfile, this, &MainWindow::updateMailboxByProfileId);
    // exec spins its own event loop, in which another request can reach this method; the flag
    // therefore has to be set before it and cleared after it.
    settingsDialogOpen = true;
    UserPrompt::instance()->exec(&dialog);
    settingsDialogOpen = false;
}

// ---- Application settings and blacklist

void MainWindow::showAppSettings()
{
    // The shown message is filled again just when the dialog was accepted with remote content
    // allowed; a cancelled dialog leaves the preview as it is.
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

// ---- Address book, invitations, data transfer

void MainWindow::showAddressBookWindow()
{
    // One window is reused while it exists. The composeButton state may have changed since it was
    // last shown, so it is passed on again.
    if (!addressBookWindow) {
        addressBookWindow = new AddressBookWindow(this);
        connect(addressBookWindow, &QObject::destroyed, this, &MainWindow::onAddressBookDestroyed);
        WindowPlacement::place(addressBookWindow, this);
    } else {
        addressBookWindow->setComposeEnabled(ui->composeButton->isEnabled());
    }
    addressBookWindow->show();
    addressBookWindow->activateWindow();
}

void MainWindow::onAddressBookDestroyed()
{
    // Null is what makes the next showAddressBookWindow build and connect a new window.
    addressBookWindow = nullptr;
}

void MainWindow::inviteContacts()
{
    InviteContactsWizard wizard(nullptr);
    UserPrompt::instance()->exec(&wizard);
}

void MainWindow::importExportActionDialog()
{
    // Deletes itself when closed.
    auto *dialog = new SelectActionDialog(this);
    int profileId = 0, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(profileId, folderId, folderClass, nodeKind);
    dialog->setProfileId(profileId);
    UserPrompt::instance()->exec(dialog);
}

// ---- Problem report and help

void MainWindow::onSendReportBtnClicked()
{
    // ok separates a failed read from an account list that is merely empty: the first ends here
    // with a warning, the second goes on with an empty address string.
    bool ok = false;
    const QList<Profile> profiles = Manager::instance()->profilesList(&ok);
    if (!ok) {
        logger.error() << "Select profiles list error " << Q_FUNC_INFO;
        UserPrompt::instance()->warning(
            this, QCoreApplication::applicationName(), tr("An internal error occured, please try again later."));
        return;
    }
    QStringList addresses;
    for (const Profile &profile : profiles)
        addresses << profile.email();
    SendReportDialog dialog(nullptr);
    dialog.addFiles(LogFileWriter::instance().logDir(), QStringLiteral("*.log"), QStringLiteral("logs/"));
    dialog.setAccounts(addresses.join(QLatin1Char(',')));
    UserPrompt::instance()->exec(&dialog);
    logger.debug() << "returned from SendReportDialog";
    // The dialog has no parent window, so this window is brought back to the front by hand.
    activateWindow();
    raise();
}

void MainWindow::showHelp()
{
    // A second request brings the open view forward; showNormal also restores it if it was
    // minimized.
    if (helpWindow) {
        helpWindow->showNormal();
        helpWindow->raise();
        helpWindow->activateWindow();
        return;
    }
    auto *view = new QWebView(this);
    helpWindow = view;
    view->setObjectName(QStringLiteral("helpView"));
    // Without a window flag a child widget would be drawn inside the main window. The flags are
    // set before the view is shown, since changing them hides a widget.
    view->setWindowFlags(Qt::Tool);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(tr("Help"));
    view->setFixedSize(400, 300);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    closeOnEscape(view);
    // With all links delegated the page emits linkClicked instead of loading the target into this
    // small view.
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    connect(view, &QWebView::linkClicked, this, &MainWindow::processClickedHelpLinks);
    view->setHtml(tr("<p>If you have a problem with NorvaneMail Client, please follow these steps:</p>"
                     "1. Use the Send Report command of the NorvaneMail mobile application, and in this "
                     "program click <a href=\"sendreport\">Send Report</a>.<br>"
                     "2. Look for your question on the <a href=\"https://www.norvanemail.com/faq\">page of "
                     "frequent questions</a>.<br>"
                     "3. Contact customer service at <a href=\"mailto:support@norvanemail.com\">"
                     "support@norvanemail.com</a> or call +1 800 555 0142, Monday to Friday, 9 am to 6 pm "
                     "(Eastern Time)."));
    showPlaced(view);
}

// Sorts a link by its start. The prefix "http" also covers https, and a mailto link loses its
// scheme so that the bare address is passed on. The help text's "sendreport" has no scheme, so it
// falls through to the last test. Any other link is ignored.
void MainWindow::processClickedHelpLinks(const QUrl &url)
{
    if (url.scheme().startsWith(QLatin1String("http")))
        QDesktopServices::openUrl(url);
    else if (url.scheme().startsWith(QLatin1String("mailto")))
        showSendMailToDialog(url.toString(QUrl::RemoveScheme), tr("NorvaneMailClient feedback"));
    else if (url.toString().startsWith(QLatin1String("sendreport")))
        onSendReportBtnClicked();
}
