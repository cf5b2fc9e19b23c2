#include "MainWindow.h"

#include "KeystoreDialogPrompt.h"
#include "KeystoreObserver.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "PasswordHolder.h"
#include "StartupPasswordPrompt.h"
#include "UserSettingsFile.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QSettings>
#include <QTimer>

static NamedLogger logger("MainWindow");

using namespace UserSettingsFile;

namespace {

// Whether the store has been re-keyed to the current application password,
// and whether the store found is older than the application password.
bool storeIsMigrated()
{
    return Manager::isMigrated();
}

bool storeIsLegacyDatabase()
{
    return Manager::isLegacyDatabase();
}

bool readFlag(const char *key, bool defaultValue)
{
    QSettings settings(userSettingsFilePath(), QSettings::IniFormat);
    return settings.value(QLatin1String(key), defaultValue).toBool();
}

void writeFlags(std::initializer_list<std::pair<const char *, bool>> values)
{
    QSettings settings(userSettingsFilePath(), QSettings::IniFormat);
    for (const auto &value : values)
        settings.setValue(QLatin1String(value.first), value.second);
    settings.sync();
}

bool askForPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase)
{
    const bool firstStart = readFlag(firstStartKey, true);
    const bool passwordChanged = readFlag(passwordChangedKey, false);
    const bool setMode = firstStart || (!migrated && !passwordChanged);

    const StartupPasswordPrompt::Answer answer = prompt.askPassword(setMode, legacyDatabase);
    if (!answer.accepted) {
        if (!setMode)
            return false;
        writeFlags({ { askPasswordKey, false }, { savePasswordKey, false } });
        return true;
    }
    if (answer.password.isEmpty()) {
        writeFlags({ { askPasswordKey, false }, { savePasswordKey, false } });
        return true;
    }
    PasswordHolder *holder = PasswordHolder::instance();
    holder->setPassword(answer.password.toLocal8Bit());
    if (passwordChanged) {
        holder->loadPreviousPassword();
        writeFlags({ { passwordChangedKey, false } });
    }
    if (answer.savePassword) {
        if (holder->savePasswordToDisk()) {
            writeFlags({ { askPasswordKey, false }, { savePasswordKey, true } });
        } else {
            writeFlags({ { askPasswordKey, true }, { savePasswordKey, false } });
            prompt.warning(
                QCoreApplication::translate("MainWindow", "Cannot save password to disk. Please, try again later."));
        }
    }
    return true;
}

bool loadSavedPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase)
{
    if (PasswordHolder::instance()->loadSavedPassword())
        return true;
    prompt.warning(
        QCoreApplication::translate("MainWindow", "Cannot load password from disk. Please, enter password again."));
    writeFlags({ { askPasswordKey, true } });
    // Asking is the end of this path: going through the whole step again
    // would find save_password still set and load the same unreadable
    // checker for ever.
    return askForPassword(prompt, migrated, legacyDatabase);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_usageStatistics(QCoreApplication::applicationName(), 0)
{
    setObjectName(QStringLiteral("MainWindow"));
    auto *placeholder = new QLabel(tr("Norvane Mail Client is running."), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(800, 600);
    // The key managers' questions are asked with the key dialogs, over this window.
    KeystoreObserver::instance()->setPrompt(KeystoreDialogPrompt::instance());
    KeystoreObserver::instance()->setParentWidget(this);
    // The mail engine: re-keying first, then the store and the background
    // threads; the window shows itself once they run.
    m_manager = Manager::instance();
    connect(m_manager, &Manager::started, this, &MainWindow::onManagerStarted);
}

MainWindow::~MainWindow()
{
    // Stops the background threads and closes the store.
    delete m_manager;
    m_manager = nullptr;
    if (KeystoreObserver::instance()->parentWidget() == this)
        KeystoreObserver::instance()->setParentWidget(nullptr);
}

void MainWindow::onManagerStarted()
{
    logger.debug(this) << "mail engine started";
    show();
    // Lets tests run the real program through a whole start and stop.
    if (qEnvironmentVariableIsSet("NMC_TEST_QUIT_AFTER_START"))
        QTimer::singleShot(0, this, &QWidget::close);
}

bool MainWindow::checkAppPassword()
{
    StartupPasswordPrompt *prompt = qEnvironmentVariableIsSet("NMC_TEST_CANCEL_PROMPTS")
        ? StartupPasswordPrompt::cancelling()
        : StartupPasswordPrompt::standard();
    const bool migrated = storeIsMigrated();
    return checkAppPassword(*prompt, migrated, storeIsLegacyDatabase());
}

bool MainWindow::checkAppPassword(StartupPasswordPrompt &prompt, bool migrated, bool legacyDatabase)
{
    const bool askPassword = readFlag(askPasswordKey, true);
    const bool savePassword = readFlag(savePasswordKey, false);
    if (migrated) {
        if (askPassword)
            return askForPassword(prompt, migrated, legacyDatabase);
        if (savePassword)
            return loadSavedPassword(prompt, migrated, legacyDatabase);
        // No application password.
        if (readFlag(passwordChangedKey, false)) {
            PasswordHolder::instance()->loadPreviousPassword();
            writeFlags({ { passwordChangedKey, false } });
        }
        return true;
    }
    if (savePassword)
        return loadSavedPassword(prompt, migrated, legacyDatabase);
    return askForPassword(prompt, migrated, legacyDatabase);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Stand-in for the quit path of the real window (which asks first).
    event->accept();
    QCoreApplication::quit();
}
