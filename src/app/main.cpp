// Start-up of the mail client: one running instance, the application
// password, logging and configuration, then the main window and the event
// loop. The order of the steps matters (see the comments).
#include "AccountTypeQuery.h"
#include "ClientIdentity.h"
#include "CoreDumps.h"
#include "FileUtils.h"
#include "ImportExportUtils.h"
#include "KeyStore.h"
#include "LogFileWriter.h"
#include "MailBuildEnvironment.h"
#include "MailCleanerWorker.h"
#include "MainWindow.h"
#include "MessageBoxEnginePrompt.h"
#include "NamedLogger.h"
#include "PrivateFilesNotice.h"
#include "SettingsProvider.h"
#include "ShellLauncher.h"
#include "SingleInstanceApplication.h"
#include "StoreDamage.h"
#include "UpdateManager.h"
#include "UserPrompt.h"
#include "Utils.h"
#include "WorkerCreationHook.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtPlugin>

#include <memory>

#include <malloc.h>

// The web views' spell checker: a static plug-in of the editor's library.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

namespace {

NamedLogger logger("main");

FileUtils::NotPrivate restrictUserFolders()
{
    QElapsedTimer timer;
    timer.start();
    const FileUtils::NotPrivate notPrivate = FileUtils::restrictUserFoldersToOwner();
    // Tools that time the start read this line.
    logger.info() << "User folders restricted to their owner in" << timer.nsecsElapsed() / 1000 << "us";
    return notPrivate;
}

// A tool that times the cleaner (bench_startup --cleaner) has it run early:
// NMC_CLEANER_INTERVAL_MS=8000 runs it 8000 ms after the background threads
// start and then at that interval.
void useTimingToolCleanerInterval()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("NMC_CLEANER_INTERVAL_MS", &ok);
    if (!ok || ms <= 0)
        return;
    WorkerCreationHook::set([ms](QObject *worker) {
        if (auto *cleaner = qobject_cast<MailCleanerWorker *>(worker))
            cleaner->setInterval(ms);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // One malloc arena for every thread. By default glibc gives a thread
    // that allocates while another does an arena of its own, which keeps
    // what that thread frees: what one worker gave back (a page cache, a
    // grouping's buffers, a run's records) was not there for the next, and
    // a burst of arrivals, read and stored by several threads at once,
    // held the sum of their highest needs.
    ::mallopt(M_ARENA_MAX, 1);
    // Before any password is read into memory.
    CoreDumps::turnOff();
    // No window of the client draws with OpenGL. Under X11 Qt gives every
    // top-level window an OpenGL-capable visual all the same, and choosing
    // it loads the system's OpenGL driver (with Mesa's software one, LLVM):
    // some 45 MiB of resident memory for nothing drawn. A user's own setting
    // is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // High-DPI scaling must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    SingleInstanceApplication app(argc, argv);
    // A second start only wakes the running instance, whatever happens.
    if (app.isRunning()) {
        app.sendMessage(
            QString::fromLatin1(ClientIdentity::runningInstanceMessage), ClientIdentity::runningInstanceTimeoutMs);
        return 0;
    }
    // Folders and files an earlier version left readable by others. The
    // process umask stays the user's: what the user saves elsewhere and the
    // programs the client starts get it; the client's own files are made
    // private where they are written. What stays open is told once the
    // window shows.
    const FileUtils::NotPrivate notPrivate = restrictUserFolders();
    // An export or import killed half-way left messages in plain text in
    // the temporary folder; no transfer runs before this point.
    ImportExportUtils::removeLeftTempFiles();
    ClientIdentity::applyToApplication();
    // The configuration reader is pointed at the installation folder ahead
    // of the password step: the checker file's default key is read from
    // config.cfg, and the password step needs it.
    SettingsProvider::setConfigDir(QCoreApplication::applicationDirPath());
    // Core's address tests ask the registry through this.
    AccountTypeQuery::install();
    // The engine's questions (an account that exists, a new version) as boxes.
    // Tests drive the real binary with every question answered Cancel.
    if (qEnvironmentVariableIsSet("NMC_TEST_CANCEL_PROMPTS"))
        UserPrompt::install(UserPrompt::cancelling());
    static MessageBoxEnginePrompt enginePrompt;
    EnginePrompt::install(&enginePrompt);
    // Outgoing messages are built with session keys kept in the store.
    MailBuildEnvironment::install();
    useTimingToolCleanerInterval();
    // Runs before logging is configured: its lines, like the folder walk's
    // above, are held until setupLogging() names the log folder.
    if (!MainWindow::checkAppPassword())
        return 0;
    setupLogging();
    // Nothing may use the key store before this.
    KeyStore::setKeysDir(Utils::keysDir());
    int status = 0;
    {
        MainWindow window;
        window.setWindowTitle(ClientIdentity::mainWindowTitle());
        if (!notPrivate.isEmpty()) {
            auto told = std::make_shared<QMetaObject::Connection>();
            *told = QObject::connect(&window, &MainWindow::windowShown, &window, [&window, notPrivate, told] {
                QObject::disconnect(*told);
                warnOfFilesNotMadePrivate(&window, notPrivate);
            });
        }
        // The window a second start raises.
        app.setActivationWindow(&window);
        QObject::connect(&app, &SingleInstanceApplication::dockClicked, &window, &QWidget::showNormal);
        // A start of the updater that is refused is tried again elevated,
        // through the helper config.cfg may name (none by default).
        if (SettingsProvider *settings = SettingsProvider::instance())
            ShellLauncher::setElevationHelper(
                settings->value(QStringLiteral("Main"), QStringLiteral("elevation_helper")).toString());
        UpdateManager::instance();
        // The window is destroyed before the application object.
        status = app.exec();
    }
    // Damage found in the store file while the program ran (the start's
    // check of the whole file has ended with the window) fails the run.
    if (status == 0 && StoreDamage::found())
        status = MainWindow::kStoreUnreadableExitCode;
    return status;
}
