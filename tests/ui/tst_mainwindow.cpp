// The main window's lifecycle against the real engine: hidden until the
// engine has started, the first-start dialogs, the service accounts'
// connections, the re-keying notice, quitting, the tray and hiding, the
// form and its commands. Every question goes through a scripted prompt.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "FormCheck.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "MainWindowHelper.h"
#include "Manager.h"
#include "NamedLogger.h"
#include "Profile.h"
#include "SendMailForm.h"
#include "SqlCipherDriver.h"
#include "TempFolders.h"
#include "UserPrompt.h"
#include "UserSettingsFile.h"
#include "Utils.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// What qInstallMessageHandler() returned in initTestCase(): the handler that watchConnections()
// displaced and still feeds. It stays null until then, and stays null if there was none, hence the
// check before the call.
QtMessageHandler g_previousHandler = nullptr;
// Filled by watchConnections() and emptied by cleanup(), so a failed connection is charged to the
// row during which it was reported, even when that row's own checks all passed.
QStringList g_failedConnections;

// A connection by signature text that fails is a renamed or missing slot.
void watchConnections(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The offscreen platform has no tray window: Qt's own tray code fails to
    // connect to it when a test pretends there is a tray. That one is not ours.
    if (text.startsWith(QLatin1String("QObject::connect:")) && !text.contains(QLatin1String("QPlatformNativeInterface"))
        && !text.contains(QLatin1String("sender name")))
        g_failedConnections << text;
    // The text is passed on whether or not it was collected; otherwise messages would stop
    // reaching the handler that was installed before this one.
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Answers every dialog and box from a script and records what was asked.
class ScriptedUserPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &title, const QString &) override { asked << "warning:" + title; }
    void information(QWidget *, const QString &title, const QString &) override { asked << "information:" + title; }
    // Declines without looking at the script: boxAnswer and draftAnswer steer messageBox(), and
    // execAnswers steers exec(). The body text is not recorded, just the title.
    bool question(QWidget *, const QString &title, const QString &) override
    {
        asked << "question:" + title;
        return false;
    }
    // One quit can raise two different boxes, so the answer is picked by the buttons offered. A
    // box with a Save button is taken for the composer's draft question and gets draftAnswer;
    // other boxes get boxAnswer. With Yes and Cancel scripted, the quit question is confirmed and
    // the composer is then kept.
    QMessageBox::StandardButton messageBox(QWidget *, QMessageBox::Icon, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton, QMessageBox::StandardButton) override
    {
        asked << QStringLiteral("box:%1|%2").arg(title, text);
        return buttons.testFlag(QMessageBox::Save) ? draftAnswer : boxAnswer;
    }
    // Returns at once without showing the dialog, so no nested event loop runs and a test cannot
    // hang on a modal window. The entry is the run-time class name plus the text of the cancel
    // button if there is one, as in "NorvaneAccountDialog[Later]".
    int exec(QDialog *dialog) override
    {
        QString entry = QString::fromLatin1(dialog->metaObject()->className());
        QPushButton *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelPushButton"));
        // A button box takes precedence over a button named cancelPushButton. If the box has no
        // Cancel button the pointer becomes null again, and the entry is written without brackets.
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>())
            cancel = buttons->button(QDialogButtonBox::Cancel);
        if (cancel)
            entry += QLatin1Char('[') + cancel->text() + QLatin1Char(']');
        asked << entry;
        // Runs in step with the exec() entries alone: boxes, warnings and questions add to asked
        // but not here. Index 0 is therefore the parent of the first dialog, not of the first
        // thing asked.
        parents << dialog->parentWidget();
        // Answers are used up from the front. Once the script is empty every further dialog is
        // rejected, so an unexpected dialog shows up as an extra entry in asked instead of
        // blocking the run.
        return execAnswers.isEmpty() ? int(QDialog::Rejected) : execAnswers.takeFirst();
    }

    QStringList asked;
    QList<QWidget *> parents;
    QList<int> execAnswers;
    // Set back to No by init() before each row. draftAnswer is not reset there, so a test that
    // depends on it has to set it, as quitting() does.
    QMessageBox::StandardButton boxAnswer = QMessageBox::No;
    // What a composer's "save it as a draft?" gets.
    QMessageBox::StandardButton draftAnswer = QMessageBox::Discard;
};

// What trayProbe() reports. init() puts it back to false, and minimising() sets it before its
// window is built. Because the probe reads the variable on each call, it is installed once and
// still gives each row its own answer.
bool g_trayAvailable = false;
bool trayProbe()
{
    return g_trayAvailable;
}

// The launchers record that a command reached them.
class ProbeWindow : public MainWindow
{
public:
    // Commands in the order they arrived. The overrides do not call the base class, so a test sees
    // that a key or tab led to the right command without that command's dialogs or engine work
    // starting.
    QStringList reached;

    void updateMailbox() override { reached << "updateMailbox"; }
    void showSendMailDialog() override { reached << "showSendMailDialog"; }
    void createExternalAccount() override { reached << "createExternalAccount"; }
    void createNorvaneAccount() override { reached << "createNorvaneAccount"; }
    void onSendReportBtnClicked() override { reached << "onSendReportBtnClicked"; }
    void showHelp() override { reached << "showHelp"; }
};

// The path comes from the program's own helper, so the tests and the window read and write the
// same first-start flag.
QString settingsFile()
{
    return UserSettingsFile::userSettingsFilePath();
}

void setFirstStart(bool firstStart)
{
    // The object is local on purpose: QSettings writes its pending changes when it is destroyed,
    // so the flag is in the file before the caller goes on to build a window.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(UserSettingsFile::firstStartKey), firstStart);
}

bool firstStartFlag()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    // A missing key reads as true, that is, as a first start. A check that the flag is false
    // therefore passes only if false was really stored.
    return settings.value(QLatin1String(UserSettingsFile::firstStartKey), true).toBool();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds these private slots by name and runs the tests in the order declared here.
    // initTestCase() runs once at the beginning, init() and cleanup() run around each row, and a
    // slot ending in _data supplies the rows of the test it is named after.
    void initTestCase();
    void init();
    void cleanup();

    void hiddenUntilTheEngineHasStarted();
    void form_data();
    void form();
    void firstStartDialogs_data();
    void firstStartDialogs();
    void laterStartAsksNothing();
    // Adds an account to the store, and nothing removes it afterwards because the store is cleared
    // just once, in initTestCase(). Tests that expect a start without accounts, such as
    // firstStartDialogs(), have to stay above this one: with an account present, a first start
    // asks nothing.
    void serviceAccountsConnectWithoutDialog();
    void rekeyingShowsBusyDialog();
    void quitting_data();
    void quitting();
    void theLanesEndStoppingTheirReadings_data();
    void theLanesEndStoppingTheirReadings();
    void trayMenu();
    void trayDoubleClickBeforeFirstShowDoesNothing();
    void minimising_data();
    void minimising();
    void keys_data();
    void keys();
    void tabsActAsButtons_data();
    void tabsActAsButtons();
    void settingsCommandsOpenTheirDialogs_data();
    void settingsCommandsOpenTheirDialogs();

private:
    // A window whose engine has started and which has shown itself.
    std::unique_ptr<ProbeWindow> startedWindow();

    // Installed by address in initTestCase(), so it has to outlive the windows that ask through
    // it. As a member of the test object, which lives until the end of main(), it does.
    ScriptedUserPrompt m_prompt;
};

void TestMainWindow::initTestCase()
{
    // A fresh store: every start here is a first start of this user.
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    // Installed before the first window is built, so that connections made in a window's
    // constructor are watched as well.
    g_previousHandler = qInstallMessageHandler(watchConnections);
    UserPrompt::install(&m_prompt);
    MainWindow::setTrayProbe(&trayProbe);
    // firstStartDialogs() and serviceAccountsConnectWithoutDialog() count log lines. With a
    // coarser level those lines could be filtered out before a LogCapture sees them.
    LoggerRegistry::instance().logger(QStringLiteral("Manager"))->setLevel(int(LogLevel::DEBUG));
    LoggerRegistry::instance().logger(QStringLiteral("MainWindow"))->setLevel(int(LogLevel::DEBUG));
}

// Clears what the previous row left behind, including dialog answers it never used because it
// failed early. The first-start flag is set to false, so a test about a first start must set it to
// true itself, before it builds its window.
void TestMainWindow::init()
{
    m_prompt.asked.clear();
    m_prompt.parents.clear();
    m_prompt.execAnswers.clear();
    m_prompt.boxAnswer = QMessageBox::No;
    g_trayAvailable = false;
    setFirstStart(false);
}

void TestMainWindow::cleanup()
{
    // Copied and cleared before the check, because QVERIFY2 leaves the function when it fails.
    // Otherwise one bad connection would go on failing each row that follows.
    const QStringList failed = g_failedConnections;
    g_failedConnections.clear();
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join('\n')));
}

// Runs the event loop until the window shows itself, for at most 30 seconds, and returns as soon
// as it does. On a timeout the window is destroyed and the result is null, so callers check it
// before use. firstStartDialogs() compares the questions right after this returns, and so relies
// on the start-up dialogs being over by then.
std::unique_ptr<ProbeWindow> TestMainWindow::startedWindow()
{
    auto window = std::make_unique<ProbeWindow>();
    window->setWindowTitle(QStringLiteral("Norvane Mail Client 2.8.0.6b681372"));
    if (!QTest::qWaitFor([&] { return window->isVisible(); }, 30000))
        return nullptr;
    return window;
}

void TestMainWindow::hiddenUntilTheEngineHasStarted()
{
    setFirstStart(true);
    ProbeWindow window;
    // Nothing shows before the engine's started() arrives through the event loop.
    QVERIFY(!window.isVisible());
    // Building the window must not use up the first-start flag. It is still true here and has
    // turned false by the time the window is visible, so a start that never gets that far counts
    // as a first start again.
    QVERIFY(firstStartFlag());
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);
    QVERIFY(!firstStartFlag());
    // The script is empty, so the account dialog of this first start was rejected and the store
    // has no account. Composing and updating are then disabled, and the start page stands in place
    // of the right-hand panel.
    QVERIFY(!window.findChild<QToolButton *>(QStringLiteral("composeButton"))->isEnabled());
    QVERIFY(!window.findChild<QToolButton *>(QStringLiteral("updateToolButton"))->isEnabled());
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("AccountStartPage"))->isVisible());
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("splitter_rightPanel"))->isVisible());
    window.setWindowTitle(QStringLiteral("Norvane Mail Client 2.8.0.6b681372"));
    window.resize(1100, 720);
    QVERIFY(!FormCheck::screenshot(&window, QStringLiteral("mainwindow-empty")).isEmpty());
}

// Each row names a child by object name, a property and the value expected of it; the columns come
// from FormCheck. The two rows with an empty object name concern the window rather than a child.
// Enum values are written as int, so they are compared as numbers.
void TestMainWindow::form_data()
{
    FormCheck::addColumns();
    // windowIconSet is not a property of a widget: form() answers this row itself and does not
    // hand it to FormCheck.
    QTest::newRow("window icon set") << ""
                                     << "windowIconSet" << QVariant(true);
    QTest::newRow("no context menu") << ""
                                     << "contextMenuPolicy" << QVariant(int(Qt::NoContextMenu));
    QTest::newRow("compose text") << "composeButton"
                                  << "text" << QVariant("Compose");
    QTest::newRow("compose tool-tip") << "composeButton"
                                      << "toolTip" << QVariant("Compose new message (Ctrl+N)");
    // pointSize, like className further down, is not a Qt property of a tool button, so such a row
    // depends on FormCheck::check() knowing the name.
    QTest::newRow("compose 10 points") << "composeButton"
                                       << "pointSize" << QVariant(10);
    QTest::newRow("update text") << "updateToolButton"
                                 << "text" << QVariant("Update Mailbox");
    QTest::newRow("update tool-tip") << "updateToolButton"
                                     << "toolTip" << QVariant("Update all (Ctrl+U)");
    QTest::newRow("update popup") << "updateToolButton"
                                  << "popupMode" << QVariant(int(QToolButton::MenuButtonPopup));
    QTest::newRow("settings text") << "appSettingsButton"
                                   << "text" << QVariant("Settings");
    QTest::newRow("address book text") << "addressBookButton"
                                       << "text" << QVariant("Address Book");
    QTest::newRow("invite text") << "inviteBtn"
                                 << "text" << QVariant("Invite Contacts");
    QTest::newRow("blacklist text") << "blacklistBtn"
                                    << "text" << QVariant("Blacklist Settings");
    QTest::newRow("account settings text") << "settingsButton"
                                           << "text" << QVariant("Account Settings");
    QTest::newRow("import export text") << "importExportButton"
                                        << "text" << QVariant("Import/Export");
    QTest::newRow("tool buttons text under icon") << "inviteBtn"
                                                  << "toolButtonStyle" << QVariant(int(Qt::ToolButtonTextUnderIcon));
    QTest::newRow("first tab current") << "tabWidgetToolBar"
                                       << "currentIndex" << QVariant(0);
    QTest::newRow("tab bar on the left") << "tabWidgetToolBar"
                                         << "styleSheet" << QVariant("QTabWidget::tab-bar { alignment: left; }");
    QTest::newRow("toggle is 8 wide") << "toggleAccountsButton"
                                      << "maximumWidth" << QVariant(8);
    QTest::newRow("toggle arrow") << "toggleAccountsButton"
                                  << "arrowType" << QVariant(int(Qt::LeftArrow));
    QTest::newRow("tree indentation") << "accountsTreeView"
                                      << "indentation" << QVariant(10);
    QTest::newRow("tree drop only") << "accountsTreeView"
                                    << "dragDropMode" << QVariant(int(QAbstractItemView::DropOnly));
    QTest::newRow("start page white") << "accountStartPageWrapper"
                                      << "styleSheet" << QVariant("QWidget { background-color : white;}");
    QTest::newRow("print disabled") << "printButton"
                                    << "enabled" << QVariant(false);
    QTest::newRow("print tool-tip") << "printButton"
                                    << "toolTip" << QVariant("Print");
    QTest::newRow("spam tool-tip") << "spamButton"
                                   << "toolTip" << QVariant("Report Spam");
    QTest::newRow("delete permanently tool-tip") << "deletePermanentlyButton"
                                                 << "toolTip" << QVariant("Delete Permanently");
    QTest::newRow("count label grey") << "emailCountLabel"
                                      << "styleSheet" << QVariant("color: #7F7F7F;");
    QTest::newRow("search placeholder") << "searchEdit"
                                        << "placeholderText" << QVariant("Search...");
    QTest::newRow("search 200 wide") << "searchEdit"
                                     << "maximumWidth" << QVariant(200);
    QTest::newRow("search box class") << "searchEdit"
                                      << "className" << QVariant("LineEdit");
    QTest::newRow("sort button text") << "sortListButton"
                                      << "text" << QVariant("Sort by Date");
    QTest::newRow("table sorting") << "messagesTableView"
                                   << "sortingEnabled" << QVariant(true);
    QTest::newRow("table without grid") << "messagesTableView"
                                        << "showGrid" << QVariant(false);
    QTest::newRow("reply all text") << "replyAllButton"
                                    << "text" << QVariant("Reply to All");
    QTest::newRow("header read-only") << "textEditMessageHeader"
                                      << "readOnly" << QVariant(true);
    QTest::newRow("blocked text") << "blockedContentLabel"
                                  << "text" << QVariant("Remote content has blocked. Press Show button to show");
    QTest::newRow("unblock text") << "unblockContentButton"
                                  << "text" << QVariant("Show");
    QTest::newRow("message view e-mail id") << "webViewMessage"
                                            << "emailId" << QVariant(0);
    QTest::newRow("message view font") << "webViewMessage"
                                       << "pointSize" << QVariant(10);
    QTest::newRow("busy bar range") << "busyBar"
                                    << "maximum" << QVariant(0);
    QTest::newRow("exit shortcut") << "actionExit"
                                   << "shortcut" << QVariant(QKeySequence(Qt::ALT + Qt::Key_F4));
    // Has to stay the last row: form() destroys the shared window when it meets this row's name.
    // Renaming the row means changing the name in form() too, and a row added after it would make
    // form() build another window.
    QTest::newRow("tool bar tool-tip") << "mainToolBar"
                                       << "toolTip" << QVariant("Address Book");
}

void TestMainWindow::form()
{
    // QtTest calls form() once per row, and a static window saves building one each time. It must
    // be released before main() ends: a static object is destroyed after main() returns, when the
    // QApplication is already gone, and a widget may not outlive that.
    static std::unique_ptr<ProbeWindow> window;
    if (!window)
        window = std::make_unique<ProbeWindow>();
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    if (property == QLatin1String("windowIconSet")) {
        QCOMPARE(!window->windowIcon().isNull(), expected.toBool());
        return;
    }
    FormCheck::check(window.get());
    if (QTest::currentDataTag() == QByteArray("tool bar tool-tip"))
        window.reset();
}

// Each answer goes to the next dialog in turn, and asked lists the dialogs that must have come up.
// With yes, yes, no the account dialog and the import question are accepted and the wizard is
// rejected, so the list ends at three entries and InviteContactsWizard is not reached.
void TestMainWindow::firstStartDialogs_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("asked");
    const int yes = QDialog::Accepted;
    const int no = QDialog::Rejected;
    QTest::newRow("account put off: nothing more")
        << QList<int> { no } << QStringList { "NorvaneAccountDialog[Later]" };
    QTest::newRow("account made, import declined")
        << QList<int> { yes, no } << QStringList { "NorvaneAccountDialog[Later]", "ImportContactsDialog" };
    QTest::newRow("import wizard cancelled: no invitations") << QList<int> { yes, yes,
        no } << QStringList { "NorvaneAccountDialog[Later]", "ImportContactsDialog", "ImportContactsWizard" };
    QTest::newRow("contacts imported: invitations offered")
        << QList<int> { yes, yes, yes, no }
        << QStringList { "NorvaneAccountDialog[Later]", "ImportContactsDialog", "ImportContactsWizard",
               "InviteContactsWizard" };
}

void TestMainWindow::firstStartDialogs()
{
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, asked);
    // init() has just set the flag to false, so it is turned on again here, before the window that
    // acts on it exists.
    setFirstStart(true);
    m_prompt.execAnswers = answers;
    // Created before the window, so that lines logged during start-up are caught.
    LogCapture log;
    auto window = startedWindow();
    QVERIFY(window);
    QCOMPARE(m_prompt.asked, asked);
    // The success line belongs to a finished import, which is the case in the row with four
    // dialogs. That row expects it once, and the shorter rows expect it not at all.
    QCOMPARE(log.linesWith(QStringLiteral("contacts importer done successfully")).size(), asked.size() == 4 ? 1 : 0);
    // The flag is cleared even when the account was put off, so the next start does not ask again.
    QVERIFY(!firstStartFlag());
    // Accepting the account dialog leaves the compose button to the tree.
    QCOMPARE(window->findChild<QToolButton *>(QStringLiteral("composeButton"))->isEnabled(), false);
}

void TestMainWindow::laterStartAsksNothing()
{
    auto window = startedWindow();
    QVERIFY(window);
    QCOMPARE(m_prompt.asked, QStringList());
}

// The first window is there to get the engine running, so that a profile can be added. It is
// destroyed at the end of its block, and the second window then has to find the account in the
// store.
void TestMainWindow::serviceAccountsConnectWithoutDialog()
{
    const QString address = QStringLiteral("alice@") + Utils::mailDomain();
    {
        auto window = startedWindow();
        QVERIFY(window);
        Profile profile;
        profile.setProfileName(QStringLiteral("Alice"));
        profile.setEmail(address);
        profile.setIsNorvaneMail(true);
        profile.setIsActiveProfile(true);
        QVERIFY(Manager::instance()->addProfile(&profile));
    }
    // Marked as a first start although an account exists. If the account dialog depended on the
    // flag alone, it would come up here and the last check would fail.
    setFirstStart(true);
    LogCapture log;
    auto window = startedWindow();
    QVERIFY(window);
    // Retried, because the request may be logged after the window has become visible. The address
    // is checked as well, so a request for some other account does not pass.
    QTRY_COMPARE(log.linesWith(QStringLiteral("request hb connection")).size(), 1);
    QVERIFY(log.linesWith(QStringLiteral("request hb connection")).first().contains(address));
    QCOMPARE(m_prompt.asked, QStringList());
}

void TestMainWindow::rekeyingShowsBusyDialog()
{
    auto window = startedWindow();
    QVERIFY(window);
    // The engine's signal is raised by name, so the notice is tested without re-keying a store.
    // The dialog is looked up straight afterwards, which needs the window's slot to have run
    // within this call.
    QMetaObject::invokeMethod(Manager::instance(), "migrationStarted");
    auto *busy = window->findChild<QProgressDialog *>(QStringLiteral("ProgressDialog"));
    QVERIFY(busy);
    QVERIFY(busy->isVisible());
    QVERIFY(busy->isModal());
    QCOMPARE(
        busy->labelText(), QStringLiteral("Please wait, program is upgraded now, this may take several minutes..."));
    // With the minimum at its default of 0, a maximum of 0 makes Qt show a busy indicator without
    // a percentage.
    QCOMPARE(busy->maximum(), 0);
    // Goes null when the dialog is destroyed. Hiding it would not satisfy the wait below, which is
    // retried since the deletion may happen later in the event loop.
    QPointer<QProgressDialog> guard(busy);
    QMetaObject::invokeMethod(Manager::instance(), "migrationFinished");
    QTRY_VERIFY(!guard);
    // A second finish arrives when there is no dialog left, and the window must get through it.
    QMetaObject::invokeMethod(Manager::instance(), "migrationFinished");
}

// Exit code 7 comes from the fallback timer in quitting() and means that nothing ended the event
// loop; 0 means that the quit went through. NoButton as the draft answer also tells quitting() to
// open no composer, which is why the first two rows expect a single question.
void TestMainWindow::quitting_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("draftAnswer");
    QTest::addColumn<int>("exitCode");
    const int none = int(QMessageBox::NoButton);
    QTest::newRow("No keeps everything") << int(QMessageBox::No) << none << 7;
    QTest::newRow("Yes closes the others and ends the loop") << int(QMessageBox::Yes) << none << 0;
    QTest::newRow("an unsent composer kept by Cancel stops the quit")
        << int(QMessageBox::Yes) << int(QMessageBox::Cancel) << 7;
    QTest::newRow("an unsent composer let go by Discard") << int(QMessageBox::Yes) << int(QMessageBox::Discard) << 0;
}

void TestMainWindow::quitting()
{
    QFETCH(int, answer);
    QFETCH(int, draftAnswer);
    QFETCH(int, exitCode);
    m_prompt.boxAnswer = QMessageBox::StandardButton(answer);
    m_prompt.draftAnswer = QMessageBox::StandardButton(draftAnswer);
    auto window = startedWindow();
    QVERIFY(window);
    // Stands for any other open window of the program: a confirmed quit closes it, and No leaves
    // it alone.
    QWidget other;
    other.setObjectName(QStringLiteral("other"));
    other.show();
    // A composer with text the user has not sent.
    std::unique_ptr<SendMailForm> composer;
    if (draftAnswer != QMessageBox::NoButton) {
        composer = std::make_unique<SendMailForm>();
        composer->show();
        auto *subject = composer->findChild<QLineEdit *>(QStringLiteral("lineEditSubject"));
        subject->setText(QStringLiteral("unsent"));
        // QLineEdit::setText() does not emit textEdited(), which Qt keeps for typing by the user.
        // It is emitted by hand so the composer takes the subject for a user's change; the next
        // check confirms that it did.
        Q_EMIT subject->textEdited(QStringLiteral("unsent"));
        QVERIFY(composer->isWindowModified());
    }
    // The paths are taken while the window lives. Both folders must exist now and be gone once it
    // is destroyed, whether or not the quit went through.
    const QString attachments = attachmentsTempDirPath();
    const QString images = inlineTempDirPath();
    QVERIFY(QDir(attachments).exists() && QDir(images).exists());

    // Queued so that it runs inside exec(). An exit requested before the loop has started would
    // have no effect, and each row would then end with 7.
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    // Bound to a widget of this row: a row that quit does not leave its
    // timer to end the next row's loop.
    QTimer::singleShot(2000, &other, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), exitCode);
    QStringList asked { "box:Quit|Are you sure you want to close NorvaneMail Client?" };
    if (composer)
        asked << "box:" + QCoreApplication::applicationName()
                + "|The message hasn't been sent. Do you want to save it as a draft?";
    QCOMPARE(m_prompt.asked, asked);
    // The window never closes itself: the start-up code destroys it.
    QVERIFY(window->isVisible());
    // Checked without a composer only: whether this window closes before or after a composer
    // refuses is left open.
    if (!composer)
        QCOMPARE(other.isVisible(), exitCode == 7);
    if (composer) {
        QCOMPARE(composer->isVisible(), exitCode == 7);
        // Closing after Discard must leave the object intact, since this test owns it through
        // unique_ptr; reading the subject would fail if closing had deleted it.
        QCOMPARE(composer->findChild<QLineEdit *>(QStringLiteral("lineEditSubject"))->text(), QStringLiteral("unsent"));
        composer.reset();
    }
    window.reset();
    QVERIFY(!QDir(attachments).exists());
    QVERIFY(!QDir(images).exists());
}

void TestMainWindow::theLanesEndStoppingTheirReadings_data()
{
    QTest::addColumn<bool>("oneStatement");
    QTest::newRow("a statement that would run for minutes") << true;
    // Interrupting SQLite stops the statements running at that moment, not ones started later. A
    // chain of very short statements could therefore slip past a single interrupt, which the long
    // statement of the first row would not reveal.
    QTest::newRow("statements one after another over pages read already") << false;
}

// The window's end takes the lanes with it: what their store connections
// read is stopped rather than waited for, and a task queued behind is not run.
void TestMainWindow::theLanesEndStoppingTheirReadings()
{
    QFETCH(bool, oneStatement);
    auto window = startedWindow();
    QVERIFY(window);
    // A single lane, so a second task has to wait behind the first. These lanes belong to the test
    // and can be ended on their own; the window is here because its engine opens the store.
    auto lanes = std::make_unique<MainWindowHelper::TaskLanes>(1);

    // Guards reading, ended and failure, and changed announces the first two. laneDb and givenUp
    // are atomic because they are read without the lock, givenUp by the lane's loop and laneDb by
    // the watchdog.
    std::mutex lock;
    std::condition_variable changed;
    bool reading = false;
    bool ended = false;
    std::atomic<sqlite3 *> laneDb { nullptr };
    std::atomic<bool> givenUp { false };
    QString failure;
    // On the lane's own store connection (the one the folder calls open).
    const QFuture<int> read = lanes->run(0, [&] {
        // The name of the lane's connection is not handed out, so it is found as the one that
        // appears between two listings. This has to happen inside the task, as a QSqlDatabase
        // connection may be used only in the thread that created it.
        const QStringList before = QSqlDatabase::connectionNames();
        Manager::instance()->openCallerStore();
        QString name;
        for (const QString &connection : QSqlDatabase::connectionNames())
            if (!before.contains(connection))
                name = connection;
        const QSqlDatabase db = QSqlDatabase::database(name, false);
        // Stored before reading is set, so the test finds the handle in place once its wait is
        // over, and the watchdog has something to interrupt.
        laneDb = SqlCipherDriver::connectionOf(db);
        {
            std::lock_guard<std::mutex> locked(lock);
            reading = true;
        }
        changed.notify_all();
        int statements = 0;
        QSqlQuery query(db);
        if (oneStatement) {
            // count(*) gives its one row after all four thousand million steps, so exec() cannot
            // succeed early. If the statement is stopped it fails and statements stays 0, which is
            // what the test expects.
            if (query.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                          "4000000000) SELECT count(*) FROM n")))
                statements = 1;
        } else {
            // Ends when a statement fails, which is how an interruption shows here, or when the
            // watchdog gives up. The number of rounds depends on timing, so the test does not
            // check it for this row.
            while (!givenUp && query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
                ++statements;
        }
        std::lock_guard<std::mutex> locked(lock);
        failure = query.lastError().nativeErrorCode();
        return statements;
    });
    std::atomic<int> queuedRuns { 0 };
    // Goes to the same lane and so waits behind the reading. Had it run, the counter and the
    // result would be 1 instead of the 0 expected below.
    const QFuture<int> queued = lanes->run(0, [&] { return ++queuedRuns; });
    {
        std::unique_lock<std::mutex> locked(lock);
        // The condition is tested before waiting, so a notification sent before this line is not
        // missed.
        QVERIFY(changed.wait_for(locked, std::chrono::seconds(30), [&] { return reading; }));
    }
    QVERIFY(laneDb.load());
    // Bounds a run that would otherwise wait for the reading's end.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> locked(lock);
        if (changed.wait_for(locked, std::chrono::seconds(60), [&] { return ended; }))
            return;
        // Each row needs its own way out: the flag ends the loop of short statements, and the
        // interrupt stops the single long one. sqlite3_interrupt() may be called from a thread
        // other than the one running the statement.
        givenUp = true;
        sqlite3_interrupt(laneDb);
    });
    // The step under test. It must return after the reading has been stopped and its task has
    // ended, since the task uses locals of this function by reference and failure is read below
    // without the lock.
    lanes.reset();
    {
        std::lock_guard<std::mutex> locked(lock);
        ended = true;
    }
    changed.notify_all();
    // Destroying a std::thread that was not joined terminates the program, so no check that can
    // leave the function may stand between starting the watchdog and this line.
    watchdog.join();
    QVERIFY2(!givenUp, "the lanes' end waited for their reading");
    // Stopped, not finished.
    if (oneStatement)
        QCOMPARE(read.result(), 0);
    QCOMPARE(failure, QStringLiteral("9")); // SQLITE_INTERRUPT
    QCOMPARE(queuedRuns.load(), 0);
    QCOMPARE(queued.result(), 0);
}

void TestMainWindow::trayMenu()
{
    // The window is not waited for, so this is the menu as first built, with Show hidden and Hide
    // on offer although the window is not up yet. Other tests trigger the first entry by position,
    // so the order matters to them too.
    ProbeWindow window;
    auto *tray = window.findChild<QSystemTrayIcon *>(QStringLiteral("trayIcon"));
    QVERIFY(tray);
    QVERIFY(!tray->icon().isNull());
    QMenu *menu = tray->contextMenu();
    QVERIFY(menu);
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-")
                                          : action->text() + (action->isVisible() ? "" : "(hidden)"));
    QCOMPARE(entries, (QStringList { "Show(hidden)", "Hide", "-", "Quit" }));
}

void TestMainWindow::trayDoubleClickBeforeFirstShowDoesNothing()
{
    ProbeWindow window;
    auto *tray = window.findChild<QSystemTrayIcon *>(QStringLiteral("trayIcon"));
    // The signal is emitted directly, as there is no tray icon to click here. Neither it nor the
    // menu's Show entry may bring up the window before the engine has started; after the first
    // show the same double click does.
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    tray->contextMenu()->actions().first()->trigger();
    QVERIFY(!window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);
    window.hide();
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
}

void TestMainWindow::minimising_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("with a tray everything hides") << true;
    QTest::newRow("without a tray the window stays minimised") << false;
}

void TestMainWindow::minimising()
{
    QFETCH(bool, tray);
    g_trayAvailable = tray;
    auto window = startedWindow();
    QVERIFY(window);
    QWidget ours;
    ours.setObjectName(QStringLiteral("composer"));
    ours.show();
    // On the heap with WA_DeleteOnClose, because it is expected to be closed rather than hidden:
    // the pointer guard going null tells the two apart. Without a tray it is left open, and the
    // test deletes it.
    auto *qtOwn = new QWidget;
    qtOwn->setAttribute(Qt::WA_DeleteOnClose);
    qtOwn->setObjectName(QStringLiteral("QColorDialog"));
    QPointer<QWidget> qtOwnGuard(qtOwn);
    qtOwn->show();
    QVERIFY(QTest::qWaitForWindowExposed(qtOwn));

    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    // A minimised window still counts as visible for Qt, so isVisible() separates hiding to the
    // tray from plain minimising. The same goes for the program's other window.
    QCOMPARE(window->isVisible(), !tray);
    QCOMPARE(ours.isVisible(), !tray);
    if (tray) {
        QTRY_VERIFY(!qtOwnGuard);
        // Tray Show brings back the window and the windows that were hidden.
        window->findChild<QSystemTrayIcon *>(QStringLiteral("trayIcon"))->contextMenu()->actions().first()->trigger();
        QVERIFY(window->isVisible());
        QVERIFY(ours.isVisible());
    } else {
        QVERIFY(window->isMinimized());
        QVERIFY(qtOwnGuard && qtOwnGuard->isVisible());
        delete qtOwn;
        // A second start of the program lifts the minimised state (the
        // single-instance activation) and the window is back.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        QVERIFY(window->isVisible() && !window->isMinimized());
    }
}

// An empty last column means that no command may be reached. The Meta row expects the same command
// as its Ctrl counterpart, and the three modified F1 rows make sure that help answers to the bare
// key alone.
void TestMainWindow::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("accountRow");
    QTest::addColumn<QString>("reached");
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    QTest::newRow("Ctrl+N with an empty tree does nothing") << int(Qt::Key_N) << ctrl << false << "";
    QTest::newRow("Ctrl+N with an account composes") << int(Qt::Key_N) << ctrl << true << "showSendMailDialog";
    QTest::newRow("Ctrl+Shift+N adds a service account")
        << int(Qt::Key_N) << (ctrl | shift) << false << "createNorvaneAccount";
    QTest::newRow("Ctrl+Shift+E adds an external account")
        << int(Qt::Key_E) << (ctrl | shift) << false << "createExternalAccount";
    QTest::newRow("Meta+Shift+N as Ctrl")
        << int(Qt::Key_N) << (int(Qt::MetaModifier) | shift) << false << "createNorvaneAccount";
    QTest::newRow("Ctrl+U updates") << int(Qt::Key_U) << ctrl << false << "updateMailbox";
    QTest::newRow("Ctrl+R reports") << int(Qt::Key_R) << ctrl << false << "onSendReportBtnClicked";
    QTest::newRow("F1 helps") << int(Qt::Key_F1) << 0 << false << "showHelp";
    QTest::newRow("Ctrl+F1 does nothing") << int(Qt::Key_F1) << ctrl << false << "";
    QTest::newRow("Shift+F1 does nothing") << int(Qt::Key_F1) << shift << false << "";
    QTest::newRow("Alt+F1 does nothing") << int(Qt::Key_F1) << int(Qt::AltModifier) << false << "";
}

void TestMainWindow::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, accountRow);
    QFETCH(QString, reached);
    ProbeWindow window;
    if (accountRow) {
        auto *tree = window.findChild<QTreeView *>(QStringLiteral("accountsTreeView"));
        // A bare row in the tree's model is enough to count as an account here, so no profile is
        // stored. The cast needs the tree to sit directly on a QStandardItemModel, with no proxy
        // in between.
        qobject_cast<QStandardItemModel *>(tree->model())->appendRow(new QStandardItem(QStringLiteral("account")));
    }
    // Just the release is sent, without a press, so the commands have to act on key release.
    QTest::keyRelease(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(window.reached, reached.isEmpty() ? QStringList() : QStringList { reached });
}

void TestMainWindow::tabsActAsButtons_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("reached");
    QTest::newRow("Help runs help") << 2 << "showHelp";
    QTest::newRow("Send Report runs the report") << 3 << "onSendReportBtnClicked";
}

void TestMainWindow::tabsActAsButtons()
{
    QFETCH(int, tab);
    QFETCH(QString, reached);
    ProbeWindow window;
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidgetToolBar"));
    // Tabs 2 and 3 start a command and then jump back to the tab that was current before. Starting
    // once from 1 and once from 0 shows that the earlier tab is remembered, not a fixed one. The
    // commands are compared after the first round, when exactly one has been reached.
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(tab);
    QCOMPARE(window.reached, QStringList { reached });
    QCOMPARE(tabs->currentIndex(), 1);
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(tab);
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestMainWindow::settingsCommandsOpenTheirDialogs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("windowIsParent");
    QTest::newRow("application settings, on the window") << "appSettingsButton"
                                                         << "ApplicationSettingsDialog[Cancel]" << true;
    QTest::newRow("blacklist, without a parent") << "blacklistBtn"
                                                 << "BlackListDialog" << false;
}

void TestMainWindow::settingsCommandsOpenTheirDialogs()
{
    QFETCH(QString, button);
    QFETCH(QString, dialog);
    QFETCH(bool, windowIsParent);
    // The commands are there once the engine has started.
    std::unique_ptr<ProbeWindow> window = startedWindow();
    QVERIFY(window);
    // Drops whatever the start asked, so the comparison covers the click alone.
    m_prompt.asked.clear();
    m_prompt.parents.clear();
    window->findChild<QToolButton *>(button)->click();
    QCOMPARE(m_prompt.asked, QStringList { dialog });
    // value(0) gives null for an empty list too, but the check above has already made sure that a
    // dialog was executed. In the blacklist row null thus means a dialog without a parent.
    QCOMPARE(m_prompt.parents.value(0), windowIsParent ? static_cast<QWidget *>(window.get()) : nullptr);
}

int main(int argc, char *argv[])
{
    // Offscreen and Xvfb report 100 dpi; the form is drawn as at 96.
    qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);
    // By default Qt ends the event loop when the last window closes. Turned off, hiding or closing
    // windows ends nothing, and the 0 in quitting() has to come from the program's own quit.
    app.setQuitOnLastWindowClosed(false);
    // Declared after the application object and so destroyed before it; the installed prompt lives
    // as long as this object.
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
