// Start-up of the mail client: one running instance, the application
// password, logging and configuration, then the main window and the event
// loop. The order of the steps matters (see the comments).
#include "ClientIdentity.h"
#include "LogFileWriter.h"
#include "MainWindow.h"
#include "SettingsProvider.h"
#include "SingleInstanceApplication.h"
#include "UpdateManager.h"
#include "Utils.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // 1. Before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // 2.
    SingleInstanceApplication app(argc, argv);
    // 3. A second start only wakes the running instance, whatever happens.
    if (app.isRunning()) {
        app.sendMessage(
            QString::fromLatin1(ClientIdentity::runningInstanceMessage), ClientIdentity::runningInstanceTimeoutMs);
        return 0;
    }
    // 4.
    ClientIdentity::applyToApplication();
    // 5. The application-password step (MainWindow::checkAppPassword) comes
    //    here, before logging is configured; it lands with the password holder.
    // 6.
    setupLogging();
    // 7. Nothing may use the configuration reader before this.
    SettingsProvider::setConfigDir(QCoreApplication::applicationDirPath());
    // 8. Key-store folder: set here once the key store exists, before any
    //    window: KeyStore::keysDir = Utils::keysDir();
    // 9.
    MainWindow window;
    window.setWindowTitle(ClientIdentity::mainWindowTitle());
    // 10.
    app.setActivationWindow(&window);
    QObject::connect(&app, &SingleInstanceApplication::dockClicked, &window, &QWidget::showNormal);
    // 11.
    UpdateManager::instance();
    // 12. The window is destroyed before the application object.
    return app.exec();
}
