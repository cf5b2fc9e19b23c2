// Lifecycle of the main window: construction, the engine's start and the
// first start, the re-keying feedback, the tray, hiding and showing, quitting
// and destruction.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AccountStartPage.h"
#include "ImportContactsDialog.h"
#include "ImportContactsWizard.h"
#include "InviteContactsWizard.h"
#include "KeystoreDialogPrompt.h"
#include "KeystoreObserver.h"
#include "NamedLogger.h"
#include "NorvaneAccountDialog.h"
#include "Pictures.h"
#include "ProgressDialog.h"
#include "StoreCheckSchedule.h"
#include "StoreDamage.h"
#include "StoreWriteNotice.h"
#include "TempFolders.h"
#include "UserPrompt.h"
#include "UserSettingsFile.h"
#include "WidgetHelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <utility>

static NamedLogger logger("MainWindow");

namespace {

MainWindow::TrayProbe s_trayProbe = &QSystemTrayIcon::isSystemTrayAvailable;

} // namespace

void MainWindow::setTrayProbe(TrayProbe probe)
{
    s_trayProbe = probe ? probe : &QSystemTrayIcon::isSystemTrayAvailable;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , usageStatistics(QCoreApplication::applicationName(), 0)
{
    initPictures();
    ui->setupUi(this);
    setupInitialState();
    connectSignals();
    restoreWindowState();
    createTrayIcon();
    // The key managers' questions are asked with the key dialogs, over this window.
    KeystoreObserver::instance()->setPrompt(KeystoreDialogPrompt::instance());
    KeystoreObserver::instance()->setParentWidget(this);
}

MainWindow::~MainWindow()
{
    // Off the screen at once: what follows waits for the store's users.
    hide();
    removeAttachmentsTempDir();
    removeImagesTempDir();
    if (trayIcon)
        trayIcon->hide();
    if (KeystoreObserver::instance()->parentWidget() == this)
        KeystoreObserver::instance()->setParentWidget(nullptr);
    // The preview's read in flight is stopped; no answer reaches the form after.
    previewReader.reset();
    delete ui;
    ui = nullptr;
    // The folder tasks still running use the engine's store: their readings
    // are stopped, not waited for; their threads' store connections close
    // with the threads. A grouping may wait for the start's read of the
    // saved headers, which stops first.
    Manager::instance()->stopSavedHeadersRead();
    taskLanes.reset();
    // The read marks still queued are written before the engine's store closes.
    readMarks.reset();
    QThreadPool::globalInstance()->waitForDone();
    // The record the engine's end writes is no window's to tell.
    StoreCheckSchedule::setWriteFailedListener(nullptr);
    // Stops the background threads and waits for them.
    delete Manager::instance();
}

// ---- The engine's start and the first start

void MainWindow::tellStoreUnreadable(const QString &file, StoreDamageFound when)
{
    if (storeDamageTold)
        return;
    storeDamageTold = true;
    // Found while running, the program goes on reading what still reads:
    // the user may save it before the file is replaced.
    const QString state = when == StoreDamageFound::AtStart
        ? tr("Nothing in it was changed.")
        : tr("Nothing more is written to it; messages and contacts that still read can be saved first "
             "with Import/Export, \"Export account data\".");
    UserPrompt::instance()->warning(isWindowShown ? this : nullptr, QApplication::applicationName(),
        tr("The store file %1 cannot be read: it is damaged, cut short, or it was written with another "
           "application password. %2\n\nPut a backup of the store in its place and remove the log files beside "
           "it (%1-wal and %1-shm, where they are), or move all three elsewhere to start with a new, empty "
           "store; then start the program again.")
            .arg(file, state));
}

void MainWindow::onStoreDamaged(const QString &file)
{
    // The program goes on reading what still reads (nothing more is written
    // to the file); its exit status says that the store is damaged.
    logger.error() << "The store file is damaged; nothing more is written to it:" << file;
    tellStoreUnreadable(QDir::toNativeSeparators(file), StoreDamageFound::WhileRunning);
}

void MainWindow::onStoreCheckUnfinished()
{
    // The damage notice says more already: nothing is written to the file.
    if (storeDamageTold || StoreDamage::found())
        return;
    // Told over the window, once it is shown.
    if (!isWindowShown) {
        storeCheckUnfinishedUntold = true;
        return;
    }
    UserPrompt::instance()->warning(this, QApplication::applicationName(),
        tr("The check of the store file could not be finished. It runs again at the next start of the program.\n\n"
           "Until then, messages are not deleted from the servers by their age."));
}

void MainWindow::onStoreCheckRecordUnwritten(const QString &recordPath)
{
    if (!isWindowShown) {
        unwrittenCheckRecord = recordPath;
        return;
    }
    tellStoreCheckRecordUnwritten(this, QDir::toNativeSeparators(recordPath));
}

void MainWindow::processManagerStarted()
{
    Manager *manager = Manager::instance();
    const QString storeFile = QDir::toNativeSeparators(Manager::storeFilePath());
    if (manager->storeFileUnreadable()) {
        // An empty window would look like a store without accounts: the
        // program ends instead, with a failure status, and the file is left
        // for the user.
        logger.error() << "The store file cannot be read; the program ends:" << storeFile;
        tellStoreUnreadable(storeFile, StoreDamageFound::AtStart);
        QCoreApplication::exit(kStoreUnreadableExitCode);
        return;
    }
    checkAccountsType();
    fillAccountsTree();
    QWidget::show();
    isWindowShown = true;
    emit windowShown();
    logger.info() << "Main window shown:" << qPrintable(windowTitle());
    openFolderForTimingTool(true);
    actDuringStoreCheckForTimingTool();
    if (!manager->storeFileKeptAs().isEmpty()) {
        UserPrompt::instance()->warning(this, QApplication::applicationName(),
            tr("The store file %1 was empty. It was kept as %2, and a new, empty store was started: accounts and "
               "messages have to be added again.\n\nIf you have a backup of the store, quit the program, put the "
               "backup in place of %1 and start the program again.")
                .arg(storeFile, QDir::toNativeSeparators(manager->storeFileKeptAs())));
    }
    if (!unwrittenCheckRecord.isEmpty())
        onStoreCheckRecordUnwritten(std::exchange(unwrittenCheckRecord, QString()));
    if (std::exchange(storeCheckUnfinishedUntold, false))
        onStoreCheckUnfinished();

    bool firstStart = false;
    {
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        firstStart = settings.value(QLatin1String(UserSettingsFile::firstStartKey), true).toBool();
        if (firstStart) {
            settings.setValue(QLatin1String(UserSettingsFile::firstStartKey), false);
            settings.sync();
        }
    }
    connectServiceAccounts(firstStart);
    // Lets tests run the real program through a whole start and quit; a
    // whole start includes the check of the store file when it runs.
    if (qEnvironmentVariableIsSet("NMC_TEST_QUIT_AFTER_START")) {
        if (StoreDamage::verdictPending()) {
            connect(Manager::instance(), &Manager::storeChecked, this, &MainWindow::quitApplication);
            connect(Manager::instance(), &Manager::storeCheckUnfinished, this, &MainWindow::quitApplication);
        } else {
            QTimer::singleShot(0, this, &MainWindow::quitApplication);
        }
    }
}

void MainWindow::connectServiceAccounts(bool firstStart)
{
    Manager *manager = Manager::instance();
    bool ok = false;
    const QList<Profile> serviceAccounts = manager->activeNorvaneProfilesList(&ok);
    if (!ok)
        return;
    if (!serviceAccounts.isEmpty()) {
        for (const Profile &profile : serviceAccounts)
            manager->connectToHomeBridge(profile.email());
        return;
    }
    if (!firstStart)
        return;

    UserPrompt *prompt = UserPrompt::instance();
    NorvaneAccountDialog accountDialog(nullptr);
    accountDialog.setLaterMode(true);
    if (prompt->exec(&accountDialog) == QDialog::Accepted) {
        setSizesOfRightPanelSplitter(true);
        ImportContactsDialog importQuestion(this);
        if (prompt->exec(&importQuestion) != QDialog::Accepted)
            return;
        ImportContactsWizard importWizard(nullptr);
        if (prompt->exec(&importWizard) != QDialog::Accepted)
            return;
        logger.debug() << "contacts importer done successfully";
        InviteContactsWizard inviteWizard(nullptr);
        prompt->exec(&inviteWizard);
        return;
    }
    if (manager->activeProfilesList().isEmpty()) {
        ui->composeButton->setEnabled(false);
        ui->updateToolButton->setEnabled(false);
    }
}

// ---- Re-keying feedback

void MainWindow::ensureProgressDialog()
{
    if (progressDialog)
        return;
    progressDialog = new ProgressDialog(this);
    progressDialog->setLabelText(tr("Removing account, please wait a few seconds..."));
}

void MainWindow::processMigrationStarted()
{
    KeystoreObserver::instance()->unwatchAll();
    ensureProgressDialog();
    progressDialog->setLabelText(tr("Please wait, program is upgraded now, this may take several minutes..."));
    progressDialog->show();
}

void MainWindow::processMigrationFinished()
{
    if (progressDialog)
        progressDialog->close();
}

// ---- Quitting

void MainWindow::closeEvent(QCloseEvent *event)
{
    handleQuit();
    event->ignore();
}

bool MainWindow::confirmQuit()
{
    return UserPrompt::instance()->messageBox(this, QMessageBox::Question, tr("Quit"),
               tr("Are you sure you want to close NorvaneMail Client?"), QMessageBox::Yes | QMessageBox::No,
               QMessageBox::NoButton, QMessageBox::No)
        == QMessageBox::Yes;
}

void MainWindow::handleQuit()
{
    if (!confirmQuit())
        return;
    quitApplication();
}

void MainWindow::quitApplication()
{
    // Its reads would only compete with the quit's writes.
    mappedFilesPreRead.reset();
    saveWindowState();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (widget == this)
            continue;
        // A window that stays open (a composer whose unsent text the user
        // kept with Cancel, a wizard told not to stop) keeps the program
        // running, shown: it would go with it unasked.
        if (!widget->close()) {
            widget->show();
            widget->activateWindow();
            widget->raise();
            return;
        }
    }
    // The check of the whole store file ends before the program: damage it
    // finds is told while the window is there.
    Manager::instance()->finishStoreCheck();
    if (StoreDamage::found())
        onStoreDamaged(StoreDamage::firstFile());
    QCoreApplication::quit();
}

void MainWindow::removeAttachmentsTempDir()
{
    const QString path = attachmentsTempDirPath();
    logger.trace() << "Deleting Attachments temp dir:" << path;
    if (!path.isEmpty() && !QDir(path).removeRecursively())
        logger.error() << "Failed to clear attachments temp dir:" << path;
}

void MainWindow::removeImagesTempDir()
{
    const QString path = inlineTempDirPath();
    logger.trace() << "Deleting Images temp dir:" << path;
    if (!path.isEmpty() && !QDir(path).removeRecursively())
        logger.error() << "Failed to clear images temp dir:" << path;
}

// ---- Tray

void MainWindow::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/res/images/mainwindow.png")), this);
    trayIcon->setObjectName(QStringLiteral("trayIcon"));
    connectChecked(trayIcon, SIGNAL(messageClicked()), this, SLOT(onTrayMessageClicked()));
    connectChecked(trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
        SLOT(onTrayIconActivated(QSystemTrayIcon::ActivationReason)));
    createTrayMenu();
    // Without a tray Qt only warns that it cannot show the icon.
    if (s_trayProbe())
        trayIcon->setVisible(true);
}

void MainWindow::createTrayMenu()
{
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    showAction = trayMenu->addAction(tr("Show"), this, &MainWindow::onShowAction);
    showAction->setObjectName(QStringLiteral("showAction"));
    showAction->setVisible(false);
    hideAction = trayMenu->addAction(tr("Hide"), this, &MainWindow::onHideAction);
    hideAction->setObjectName(QStringLiteral("hideAction"));
    trayMenu->addSeparator();
    QAction *quitAction = trayMenu->addAction(tr("Quit"), this, &MainWindow::handleQuit);
    quitAction->setObjectName(QStringLiteral("quitAction"));
    trayIcon->setContextMenu(trayMenu);
}

void MainWindow::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        onShowAction();
}

void MainWindow::onTrayMessageClicked()
{
    activateWindow();
    if (QApplication::activeModalWidget()) {
        QApplication::beep();
        return;
    }
    const int emailId = trayIcon->property("email_id").toInt();
    if (emailId > 0)
        showNoticedMessage(emailId);
}

// ---- Hiding and showing

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (showAction) {
        showAction->setVisible(false);
        hideAction->setVisible(true);
    }
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (showAction) {
        showAction->setVisible(true);
        hideAction->setVisible(false);
    }
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized()) {
        // Without a tray (often so on Linux) a hidden window could not be
        // brought back: it stays minimised on the task bar instead.
        if (s_trayProbe())
            onHideAction();
    } else if (windowState() == Qt::WindowNoState || isMaximized()) {
        onShowAction();
    }
}

void MainWindow::onHideAction()
{
    hide();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName().startsWith(QLatin1Char('Q')))
            window->close();
        else
            window->hide();
    }
}

void MainWindow::onShowAction()
{
    if (!isWindowShown)
        return;
    if (isMinimized()) {
        showNormal();
    } else {
        QWidget::show();
        isWindowShown = true;
        emit windowShown();
    }
    activateWindow();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    const WId own = winId();
    for (QWindow *window : windows) {
        if (window->winId() != own && window->type() != Qt::Popup)
            window->show();
    }
}

void MainWindow::show()
{
    QWidget::show();
    isWindowShown = true;
    emit windowShown();
}

void MainWindow::onWindowShown()
{
    setSizesOfRightPanelSplitter(false);
}
