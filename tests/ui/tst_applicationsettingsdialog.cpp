// The application settings dialog against the real store, checker file and
// settings.ini: intervals, remote content, start at login, and the password
// table: what each change writes, and which password the next start-up
// step proves afterwards, also when the change is cut off at any step by a
// failed write or by the process being killed.
#include "AddressBookFixture.h"
#include "AppPasswordDialog.h"
#include "ApplicationSettingsDialog.h"
#include "Autostart.h"
#include "EventBus.h"
#include "FormCheck.h"
#include "MainWindow.h"
#include "PasswordChangeJournal.h"
#include "PasswordHolder.h"
#include "ScriptedPrompt.h"
#include "SettingsChangedEvent.h"
#include "SettingsProvider.h"
#include "StartupPasswordPrompt.h"
#include "SubscriptionManager.h"
#include "TestEnv.h"
#include "UserSettingsFile.h"
#include "Utils.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const QString appName = QStringLiteral("Norvane Mail Client");
const QString cannotChange
    = QStringLiteral("warning|Norvane Mail Client|Cannot change password. Please, try again later.");
const QString cannotSave
    = QStringLiteral("warning|Norvane Mail Client|Cannot save password to disk. Please, try again later.");

// Runs the password dialogs as a user would: types the password in force
// where it is asked for, then the new password, and presses OK (questions
// answered Yes). No new password given: Cancel on the new password's dialog.
class DialogPrompt : public ScriptedPrompt
{
public:
    int exec(QDialog *dialog) override
    {
        // Check mode shows one field.
        const bool check = dialog->findChild<QLineEdit *>(QStringLiteral("repeatLineEdit"))->isHidden();
        dialogs << QString::fromLatin1(dialog->metaObject()->className()) + (check ? ":check" : ":set");
        if (onExec)
            onExec(QStringLiteral("dialog open"));
        if (check) {
            const QString given
                = current.isNull() ? QString::fromLocal8Bit(PasswordHolder::instance()->currentPassword()) : current;
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(given);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okBtn")), Qt::LeftButton);
            // A wrong password keeps the dialog open: the user gives up.
            return dialog->result();
        }
        if (typed.isNull())
            return QDialog::Rejected;
        dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(typed);
        dialog->findChild<QLineEdit *>(QStringLiteral("repeatLineEdit"))->setText(repeated.isNull() ? typed : repeated);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okBtn")), Qt::LeftButton);
        // Two different texts keep the dialog open (not accepted): the user gives up.
        if (onExec)
            onExec(QStringLiteral("dialog accepted"));
        return dialog->result();
    }

    QString current; // null: the password in force
    QString typed;
    QString repeated; // null: the same as typed
    QStringList dialogs;
    std::function<void(const QString &)> onExec;
};

// The next start: the password dialog proves whichever of the candidates
// the checker accepts, as a user trying both would.
class StartPrompt : public StartupPasswordPrompt
{
public:
    Answer askPassword(bool setMode, bool) override
    {
        asked << (setMode ? "set" : "check");
        Answer answer;
        if (setMode)
            return answer;
        for (const QString &candidate : candidates) {
            if (!candidate.isEmpty() && PasswordHolder::instance()->checkPassword(candidate.toLocal8Bit())) {
                answer.accepted = true;
                answer.password = candidate;
                break;
            }
        }
        return answer;
    }
    void warning(const QString &text) override { warnings << text; }

    QStringList candidates;
    QStringList asked;
    QStringList warnings;
};

QString settingsPath()
{
    return UserSettingsFile::userSettingsFilePath();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// "ask=true,save=false": the password keys as they stand; absent keys say so.
QString keys()
{
    QSettings settings(settingsPath(), QSettings::IniFormat);
    QStringList parts;
    for (const char *key : { "ask_password", "save_password", "password_changed" }) {
        const QString name = QLatin1String(key);
        parts << name.section(QLatin1Char('_'), 0, 0) + QLatin1Char('=')
                + (settings.contains(name) ? settings.value(name).toString() : QStringLiteral("absent"));
    }
    return parts.join(QLatin1Char(','));
}

// Before the dialog: "none" (no application password), "asked:<password>"
// or "saved:<password>". first_start is over in every case.
void setUpPassword(const QString &state)
{
    QFile::remove(PasswordHolder::checkerPath());
    QFile::remove(PasswordChangeJournal::path());
    QFile::remove(settingsPath());
    *PasswordHolder::instance() = PasswordHolder();
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("first_start"), false);
    const QString kind = state.section(QLatin1Char(':'), 0, 0);
    const QByteArray password = state.section(QLatin1Char(':'), 1).toLocal8Bit();
    if (kind == QLatin1String("none")) {
        settings.setValue(QStringLiteral("ask_password"), false);
        settings.setValue(QStringLiteral("save_password"), false);
        return;
    }
    PasswordHolder::instance()->setPassword(password);
    const bool saved = kind == QLatin1String("saved");
    QVERIFY(
        saved ? PasswordHolder::instance()->savePasswordToDisk() : PasswordHolder::instance()->createPasswordChecker());
    settings.setValue(QStringLiteral("ask_password"), !saved);
    settings.setValue(QStringLiteral("save_password"), saved);
}

// "db_migrated|files_migrated" as the store holds them.
QString migrationFlags()
{
    const QString name = QStringLiteral("flags");
    QString flags;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), name);
        db.setDatabaseName(DbManager::dbFilePath(QStringLiteral("db.dat")));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT db_migrated, files_migrated FROM app_settings")) && query.next())
                flags = query.value(0).toString() + QLatin1Char('|') + query.value(1).toString();
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return flags;
}

void restoreMigrationFlags()
{
    QVERIFY(
        AddressBookFixture::runOnStore(QStringLiteral("UPDATE app_settings SET db_migrated = 1, files_migrated = 1")));
}

// The next start-up step as the program runs it, with a fresh holder; the
// store's migration answer is what it would be for a store under the old
// password (one under a non-empty key is unreadable without a password).
struct StartOutcome
{
    bool started = false;
    QString current;
    QString previous;
    QStringList asked;
};

StartOutcome startUp(const QString &oldPassword, const QString &newPassword)
{
    *PasswordHolder::instance() = PasswordHolder();
    StartPrompt prompt;
    prompt.candidates = QStringList { oldPassword, newPassword };
    const bool migrated = oldPassword.isEmpty() ? Manager::isMigrated() : true;
    StartOutcome outcome;
    outcome.started = MainWindow::checkAppPassword(prompt, migrated, false);
    outcome.current = QString::fromLocal8Bit(PasswordHolder::instance()->currentPassword());
    outcome.previous = QString::fromLocal8Bit(PasswordHolder::instance()->previousPassword());
    outcome.asked = prompt.asked;
    return outcome;
}

// "old": the start proves the old password; "new": the new one, with the
// old one loaded as the previous password for the re-keying.
void verifyStart(const QString &expected, const QString &oldPassword, const QString &newPassword)
{
    const StartOutcome outcome = startUp(oldPassword, newPassword);
    QVERIFY2(outcome.started, qPrintable(outcome.asked.join(',')));
    if (expected == QLatin1String("old")) {
        QCOMPARE(outcome.current, oldPassword);
    } else {
        QCOMPARE(outcome.current, newPassword);
        QCOMPARE(outcome.previous, oldPassword);
    }
    QVERIFY2(!PasswordChangeJournal::exists(), "the journal outlives the start");
}

QPushButton *okButton(QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
}

template <typename T> T *child(QDialog &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

// Counts the SettingsChangedEvent posts.
class SettingsChangedCounter : public QObject
{
    Q_OBJECT
public:
    int count = 0;

public slots:
    void onEvent(EventPtr) { ++count; }
};

QString g_installDir;

} // namespace

class TestApplicationSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void form_data();
    void form();
    void intervalRaisedOnFocusOut();
    void okStoresTheRowAndTellsTheWorkers();
    void failedStoreWarns();
    void autostart_data();
    void autostart();
    void passwordTable_data();
    void passwordTable();
    void cancelLeavesEverything_data();
    void cancelLeavesEverything();
    void changeAsksTheCurrentPasswordFirst_data();
    void changeAsksTheCurrentPasswordFirst();
    void changedPasswordBlocksTheGroup();
    void interruptedChange_data();
    void interruptedChange();
    void journalLeftBehindIsUndoneFirst();
    void killedChange_data();
    void killedChange();
    void screenshot();

private:
    DialogPrompt m_prompt;
};

void TestApplicationSettingsDialog::initTestCase()
{
    QCoreApplication::setApplicationName(appName);
    const QString installDir = TestEnv::freshDir(QStringLiteral("install"));
    g_installDir = installDir;
    QFile config(installDir + QStringLiteral("/config.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Checker]\ndefault_password=TestDefault13\ndefault_salt=TestSalt9\n");
    config.close();
    SettingsProvider::setConfigDir(installDir);
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    UserPrompt::install(&m_prompt);
    AddressBookFixture::manager();
    *PasswordHolder::instance() = PasswordHolder();
}

void TestApplicationSettingsDialog::init()
{
    m_prompt.boxes.clear();
    m_prompt.dialogs.clear();
    m_prompt.current = QString();
    m_prompt.typed = QString();
    m_prompt.repeated = QString();
    m_prompt.answerYes = true;
    m_prompt.onExec = nullptr;
    ApplicationSettingsDialog::setStepHook(nullptr);
    restoreMigrationFlags();
    Autostart::remove();
    setUpPassword(QStringLiteral("asked:old"));
}

void TestApplicationSettingsDialog::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

void TestApplicationSettingsDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Application Settings");
    QTest::newRow("timers") << "groupBoxTimers"
                            << "title" << QVariant("Check Timers");
    QTest::newRow("inbox range") << "spinBoxInbox"
                                 << "maximum" << QVariant(999999);
    QTest::newRow("outbox lowest") << "spinBoxOutbox"
                                   << "minimum" << QVariant(1);
    QTest::newRow("password group") << "passwordSettingsGroupBox"
                                    << "title" << QVariant("Password Settings");
    QTest::newRow("save box") << "savePasswordCheckBox"
                              << "text" << QVariant("Save password to disk (it will be less secure)");
    QTest::newRow("change button with a password") << "changePasswordBtn"
                                                   << "text" << QVariant("Change Password");
    QTest::newRow("changed label") << "passwordAlreadyChangedLabel"
                                   << "text"
                                   << QVariant("Password already changed! The changes will take effect after restart "
                                               "application.");
    QTest::newRow("changed label hidden") << "passwordAlreadyChangedLabel"
                                          << "visible" << QVariant(false);
    QTest::newRow("autostart box") << "checkBoxAutostart"
                                   << "text" << QVariant("Start at login");
    QTest::newRow("mail content") << "groupBoxMailContent"
                                  << "title" << QVariant("Mail Content");
    QTest::newRow("remote content box") << "checkBoxAllowRemoteContent"
                                        << "text" << QVariant("Allow remote content in messages");
}

void TestApplicationSettingsDialog::form()
{
    ApplicationSettingsDialog dialog;
    dialog.show();
    FormCheck::check(&dialog);
    QVERIFY(!okButton(dialog)->isEnabled());
    QVERIFY(child<QCheckBox>(dialog, "savePasswordCheckBox")->isEnabled());
}

void TestApplicationSettingsDialog::intervalRaisedOnFocusOut()
{
    ApplicationSettingsDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSpinBox *inbox = child<QSpinBox>(dialog, "spinBoxInbox");
    inbox->setFocus();
    QTRY_VERIFY(inbox->hasFocus());
    inbox->selectAll();
    QTest::keyClicks(inbox, QStringLiteral("5"));
    QCOMPARE(inbox->value(), 5);
    child<QSpinBox>(dialog, "spinBoxOutbox")->setFocus();
    QTRY_COMPARE(inbox->value(), 30);
    QCOMPARE(inbox->text(), QStringLiteral("30"));
    // The outbox box was not touched below 30.
    QCOMPARE(child<QSpinBox>(dialog, "spinBoxOutbox")->value(), 300);
}

void TestApplicationSettingsDialog::okStoresTheRowAndTellsTheWorkers()
{
    Manager *manager = AddressBookFixture::manager();
    QVERIFY(manager->editApplicationSettings(ApplicationSettings(120, 240, false)));
    SettingsChangedCounter counter;
    QPointer<SubscriptionManager> subscription
        = EventBus::instance()->subscribe(&SettingsChangedEvent::staticMetaObject, &counter, SLOT(onEvent(EventPtr)));
    QVERIFY(subscription);

    ApplicationSettingsDialog dialog;
    QCOMPARE(child<QSpinBox>(dialog, "spinBoxInbox")->value(), 120);
    QCOMPARE(child<QSpinBox>(dialog, "spinBoxOutbox")->value(), 240);
    QVERIFY(!okButton(dialog)->isEnabled());
    child<QSpinBox>(dialog, "spinBoxOutbox")->setValue(45);
    QVERIFY(okButton(dialog)->isEnabled());
    child<QCheckBox>(dialog, "checkBoxAllowRemoteContent")->setChecked(true);
    QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(dialog.isRemoteContentAllowed());

    bool ok = false;
    const ApplicationSettings stored = manager->applicationSettings(&ok);
    QVERIFY(ok);
    QCOMPARE(stored.checkInboxTime(), 120);
    QCOMPARE(stored.checkOutboxTime(), 45);
    QVERIFY(stored.isRemoteContentAllowed());
    QTRY_COMPARE(counter.count, 1);
    subscription->deactivate();
    // The save box did not change: settings.ini and the checker stay.
    QCOMPARE(keys(), QStringLiteral("ask=true,save=false,password=absent"));
    QVERIFY(m_prompt.boxes.isEmpty());
}

void TestApplicationSettingsDialog::failedStoreWarns()
{
    QVERIFY(AddressBookFixture::runOnStore(QStringLiteral("ALTER TABLE app_settings RENAME TO app_settings_away")));
    {
        ApplicationSettingsDialog dialog;
        child<QSpinBox>(dialog, "spinBoxInbox")->setValue(90);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    }
    QVERIFY(AddressBookFixture::runOnStore(QStringLiteral("ALTER TABLE app_settings_away RENAME TO app_settings")));
    QCOMPARE(m_prompt.boxes,
        QStringList { "warning|Norvane Mail Client|Cannot save application settings. Please, try again later." });
}

void TestApplicationSettingsDialog::autostart_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("the program's path") << "/opt/norvane/NorvaneMailClient";
    QTest::newRow("a path with a blank is quoted") << "/opt/norvane mail/NorvaneMailClient";
}

void TestApplicationSettingsDialog::autostart()
{
    QFETCH(QString, program);
    const QString entry = Autostart::location();
    const QStringList configBefore = QDir(Utils::configDir()).entryList(QDir::Files);
    const QStringList workBefore = QDir::current().entryList(QDir::Files);
    {
        ApplicationSettingsDialog dialog;
        dialog.setProgramPath(program);
        QVERIFY(!child<QCheckBox>(dialog, "checkBoxAutostart")->isChecked());
        child<QCheckBox>(dialog, "checkBoxAutostart")->setChecked(true);
        QVERIFY(okButton(dialog)->isEnabled());
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    }
    QSettings desktop(entry, QSettings::IniFormat);
    QCOMPARE(fileBytes(entry).contains("Exec=" + Autostart::execValue(program).toUtf8() + "\n"), true);
    QVERIFY(fileBytes(entry).contains("Exec=\"" + program.toUtf8() + "\"\n"));
    {
        // An existing entry checks the box; unchecking removes it.
        ApplicationSettingsDialog dialog;
        QVERIFY(child<QCheckBox>(dialog, "checkBoxAutostart")->isChecked());
        child<QCheckBox>(dialog, "checkBoxAutostart")->setChecked(false);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    }
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(!Autostart::contains());
    QCOMPARE(QDir(Utils::configDir()).entryList(QDir::Files), configBefore);
    QCOMPARE(QDir::current().entryList(QDir::Files), workBefore);
}

void TestApplicationSettingsDialog::passwordTable_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QString>("keysAfter");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("start");
    const QStringList none;

    QTest::newRow("change to an empty password") << "asked:old"
                                                 << "change:"
                                                 << ""
                                                 << "ask=false,save=false,password=true" << none << "Set Password"
                                                 << "new";
    QTest::newRow("change with the save box off") << "asked:old"
                                                  << "change:fresh"
                                                  << ""
                                                  << "ask=true,save=false,password=true" << none << "Change Password"
                                                  << "new";
    QTest::newRow("change with the save box on") << "saved:old"
                                                 << "change:fresh"
                                                 << ""
                                                 << "ask=false,save=true,password=true" << none << "Change Password"
                                                 << "new";
    QTest::newRow("change with the save box on, saving fails: asked at start")
        << "saved:old"
        << "change:fresh"
        << "saved checker"
        << "ask=true,save=false,password=true" << QStringList { cannotSave } << "Change Password"
        << "new";
    QTest::newRow("set a password where there was none")
        << "none"
        << "change:fresh"
        << ""
        << "ask=true,save=false,password=true" << none << "Change Password"
        << "new";
    QTest::newRow("OK with a newly checked save box")
        << "asked:old"
        << "check"
        << ""
        << "ask=false,save=true,password=absent" << none << "Change Password"
        << "old";
    QTest::newRow("OK with a newly unchecked save box")
        << "saved:old"
        << "uncheck"
        << ""
        << "ask=true,save=false,password=absent" << none << "Change Password"
        << "old";
    QTest::newRow("OK with a newly checked box, saving fails: still asked")
        << "asked:old"
        << "check"
        << "saved checker"
        << "ask=true,save=false,password=absent" << QStringList { cannotSave } << "Change Password"
        << "old";
    QTest::newRow("OK with a newly unchecked box, the checker cannot be written: still saved")
        << "saved:old"
        << "uncheck"
        << "checker"
        << "ask=false,save=true,password=absent"
        << QStringList { "warning|Norvane Mail Client|An error occured. Please, try again or contact us." }
        << "Change Password"
        << "old";
}

void TestApplicationSettingsDialog::passwordTable()
{
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QString, failAt);
    QFETCH(QString, keysAfter);
    QFETCH(QStringList, boxes);
    QFETCH(QString, button);
    QFETCH(QString, start);
    setUpPassword(before);
    const QString oldPassword = before.section(QLatin1Char(':'), 1);
    const QString newPassword = action.section(QLatin1Char(':'), 1);
    if (!failAt.isEmpty())
        ApplicationSettingsDialog::setStepHook([failAt](const QString &step) { return step != failAt; });

    ApplicationSettingsDialog dialog;
    QCheckBox *saveBox = child<QCheckBox>(dialog, "savePasswordCheckBox");
    QPushButton *change = child<QPushButton>(dialog, "changePasswordBtn");
    QCOMPARE(
        change->text(), oldPassword.isEmpty() ? QStringLiteral("Set Password") : QStringLiteral("Change Password"));
    QCOMPARE(saveBox->isEnabled(), !oldPassword.isEmpty());
    if (action.startsWith(QLatin1String("change"))) {
        const QByteArray checker = fileBytes(PasswordHolder::checkerPath());
        const QByteArray settings = fileBytes(settingsPath());
        m_prompt.typed = newPassword;
        QTest::mouseClick(change, Qt::LeftButton);
        // The password in force first, where there is one.
        QStringList dialogs { "AppPasswordDialog:check", "AppPasswordDialog:set" };
        if (oldPassword.isEmpty())
            dialogs.removeFirst();
        QCOMPARE(m_prompt.dialogs, dialogs);
        QVERIFY(okButton(dialog)->isEnabled());
        QVERIFY(!child<QGroupBox>(dialog, "passwordSettingsGroupBox")->isEnabled());
        QVERIFY(!child<QLabel>(dialog, "passwordAlreadyChangedLabel")->isHidden());
        QVERIFY(child<QLabel>(dialog, "passwordAlreadyChangedLabel")->text().contains("when you press OK"));
        // Nothing is written before OK.
        QCOMPARE(fileBytes(PasswordHolder::checkerPath()), checker);
        QCOMPARE(fileBytes(settingsPath()), settings);
        QCOMPARE(QString::fromLocal8Bit(PasswordHolder::instance()->currentPassword()), oldPassword);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(child<QLabel>(dialog, "passwordAlreadyChangedLabel")->text(),
            QStringLiteral("Password already changed! The changes will take effect after restart application."));
        QCOMPARE(change->text(), button);
        // The running program keeps the old key for its files until the next start.
        QCOMPARE(QString::fromLocal8Bit(PasswordHolder::instance()->password()), oldPassword);
        QCOMPARE(QString::fromLocal8Bit(PasswordHolder::instance()->currentPassword()), newPassword);
    } else {
        saveBox->setChecked(action == QLatin1String("check"));
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    }
    const QStringList shown = m_prompt.boxes.filter(QStringLiteral("warning|"));
    QCOMPARE(shown, boxes);
    QCOMPARE(keys(), keysAfter);
    QVERIFY(!PasswordChangeJournal::exists());
    verifyStart(start, oldPassword, newPassword);
}

void TestApplicationSettingsDialog::cancelLeavesEverything_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QString>("typed"); // null: the password dialog is cancelled
    QTest::addColumn<QString>("repeated"); // null: the same as typed
    QTest::addColumn<bool>("asked"); // a new password was taken, waiting for OK
    QTest::newRow("the password dialog cancelled") << "asked:old" << true << QString() << QString() << false;
    QTest::newRow("No to the encryption question") << "saved:old" << false << "fresh" << QString() << false;
    QTest::newRow("cancelled without a password") << "none" << true << QString() << QString() << false;
    QTest::newRow("a mistyped repeat is refused") << "asked:old" << true << "fresh"
                                                  << "frehs" << false;
    QTest::newRow("a new password, then Cancel on the settings") << "asked:old" << true << "fresh" << QString() << true;
    QTest::newRow("saved form: a new password, then Cancel on the settings")
        << "saved:old" << true << "fresh" << QString() << true;
    QTest::newRow("no password: an empty one, then Cancel on the settings")
        << "none" << true << "fresh" << QString() << true;
    QTest::newRow("to no password, then Cancel on the settings") << "asked:old" << true << "" << QString() << true;
}

// Cancel on the password dialog or on the settings leaves the old password
// in force: nothing is written, and the next start proves the old one.
void TestApplicationSettingsDialog::cancelLeavesEverything()
{
    QFETCH(QString, before);
    QFETCH(bool, answerYes);
    QFETCH(QString, typed);
    QFETCH(QString, repeated);
    QFETCH(bool, asked);
    setUpPassword(before);
    const QString oldPassword = before.section(QLatin1Char(':'), 1);
    const QByteArray checker = fileBytes(PasswordHolder::checkerPath());
    const QByteArray settings = fileBytes(settingsPath());
    const QString flags = migrationFlags();
    QCOMPARE(flags, QStringLiteral("1|1"));
    {
        ApplicationSettingsDialog dialog;
        m_prompt.answerYes = answerYes;
        m_prompt.typed = typed;
        m_prompt.repeated = repeated;
        QTest::mouseClick(child<QPushButton>(dialog, "changePasswordBtn"), Qt::LeftButton);
        QCOMPARE(child<QGroupBox>(dialog, "passwordSettingsGroupBox")->isEnabled(), !asked);
        QCOMPARE(okButton(dialog)->isEnabled(), asked);
        QTest::mouseClick(
            child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QCOMPARE(fileBytes(PasswordHolder::checkerPath()), checker);
    QCOMPARE(fileBytes(settingsPath()), settings);
    QCOMPARE(migrationFlags(), flags);
    QCOMPARE(QString::fromLocal8Bit(PasswordHolder::instance()->password()), oldPassword);
    QCOMPARE(QString::fromLocal8Bit(PasswordHolder::instance()->currentPassword()), oldPassword);
    QVERIFY(!PasswordChangeJournal::exists());
    const QStringList warnings = m_prompt.boxes.filter(QStringLiteral("warning|"));
    QCOMPARE(warnings,
        repeated.isNull() ? QStringList()
                          : QStringList { "warning|Norvane Mail Client|The two passwords are not the same. Please, "
                                          "type the new password twice." });
    verifyStart(QStringLiteral("old"), oldPassword, typed);
}

void TestApplicationSettingsDialog::changeAsksTheCurrentPasswordFirst_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("current"); // typed where the password in force is asked for
    QTest::addColumn<QStringList>("dialogs");
    const QStringList refused { "AppPasswordDialog:check" };
    const QStringList asked { "AppPasswordDialog:check", "AppPasswordDialog:set" };
    QTest::newRow("a wrong password changes nothing and says so") << "asked:old"
                                                                  << "olf" << refused;
    QTest::newRow("saved form: a wrong password changes nothing") << "saved:old"
                                                                  << "Old" << refused;
    QTest::newRow("saved form: the checker's default key is no password") << "saved:old"
                                                                          << "TestDefault13" << refused;
    QTest::newRow("an empty field is no password") << "asked:old"
                                                   << "" << refused;
    QTest::newRow("the password in force, then the new one") << "asked:old"
                                                             << "old" << asked;
    QTest::newRow("saved form: the password in force, then the new one") << "saved:old"
                                                                         << "old" << asked;
    QTest::newRow("no password: nothing to ask for") << "none"
                                                     << "x" << QStringList { "AppPasswordDialog:set" };
}

// Whoever sits at a client left unlocked must not set a password its owner
// does not know: the one in force is asked for first, through the real
// dialog; a wrong one is said there and leaves everything as it was.
void TestApplicationSettingsDialog::changeAsksTheCurrentPasswordFirst()
{
    QFETCH(QString, before);
    QFETCH(QString, current);
    QFETCH(QStringList, dialogs);
    setUpPassword(before);
    const QString oldPassword = before.section(QLatin1Char(':'), 1);
    const QByteArray checker = fileBytes(PasswordHolder::checkerPath());
    const QByteArray settings = fileBytes(settingsPath());
    const bool takesNew = dialogs.last().endsWith(":set");
    {
        ApplicationSettingsDialog dialog;
        m_prompt.current = current;
        m_prompt.typed = QStringLiteral("fresh");
        QTest::mouseClick(child<QPushButton>(dialog, "changePasswordBtn"), Qt::LeftButton);
        QCOMPARE(m_prompt.dialogs, dialogs);
        QStringList warnings { "warning|Norvane Mail Client|Your password is wrong. Please enter a valid password." };
        if (takesNew)
            warnings.clear();
        QCOMPARE(m_prompt.boxes.filter(QStringLiteral("warning|")), warnings);
        QCOMPARE(okButton(dialog)->isEnabled(), takesNew);
        QCOMPARE(child<QGroupBox>(dialog, "passwordSettingsGroupBox")->isEnabled(), !takesNew);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    }
    if (takesNew) {
        verifyStart(QStringLiteral("new"), oldPassword, QStringLiteral("fresh"));
        return;
    }
    // Refused: not a byte written, the password in force as it was.
    QCOMPARE(fileBytes(PasswordHolder::checkerPath()), checker);
    QCOMPARE(fileBytes(settingsPath()), settings);
    QCOMPARE(QString::fromLocal8Bit(PasswordHolder::instance()->currentPassword()), oldPassword);
    QVERIFY(!PasswordChangeJournal::exists());
    verifyStart(QStringLiteral("old"), oldPassword, QStringLiteral("fresh"));
}

void TestApplicationSettingsDialog::changedPasswordBlocksTheGroup()
{
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("password_changed"), true);
    }
    ApplicationSettingsDialog dialog;
    dialog.show();
    QVERIFY(!child<QGroupBox>(dialog, "passwordSettingsGroupBox")->isEnabled());
    QVERIFY(child<QLabel>(dialog, "passwordAlreadyChangedLabel")->isVisible());
    QVERIFY(!okButton(dialog)->isEnabled());
    QCOMPARE(keys(), QStringLiteral("ask=true,save=false,password=true"));
}

void TestApplicationSettingsDialog::interruptedChange_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<bool>("saveBox");
    QTest::addColumn<QString>("newPassword");
    for (const char *step : { "journal", "checker", "settings", "migration flags", "finish" }) {
        QTest::newRow(qPrintable(QStringLiteral("asked, to a password, fails at %1").arg(step)))
            << "asked:old" << step << false << "fresh";
        QTest::newRow(qPrintable(QStringLiteral("asked, to none, fails at %1").arg(step)))
            << "asked:old" << step << false << "";
    }
    for (const char *step : { "settings", "finish" })
        QTest::newRow(qPrintable(QStringLiteral("saved, fails at %1").arg(step)))
            << "saved:old" << step << true << "fresh";
    QTest::newRow("no password, fails at checker") << "none"
                                                   << "checker" << false << "fresh";
}

void TestApplicationSettingsDialog::interruptedChange()
{
    QFETCH(QString, before);
    QFETCH(QString, failAt);
    QFETCH(bool, saveBox);
    QFETCH(QString, newPassword);
    setUpPassword(before);
    const QString oldPassword = before.section(QLatin1Char(':'), 1);
    const QByteArray settings = fileBytes(settingsPath());
    ApplicationSettingsDialog::setStepHook([failAt](const QString &step) { return step != failAt; });
    {
        ApplicationSettingsDialog dialog;
        QCOMPARE(child<QCheckBox>(dialog, "savePasswordCheckBox")->isChecked(), saveBox);
        m_prompt.typed = newPassword;
        QTest::mouseClick(child<QPushButton>(dialog, "changePasswordBtn"), Qt::LeftButton);
        QVERIFY(m_prompt.boxes.filter(QStringLiteral("warning|")).isEmpty());
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
        QCOMPARE(m_prompt.boxes.filter(QStringLiteral("warning|")), QStringList { cannotChange });
        QVERIFY(child<QLabel>(dialog, "passwordAlreadyChangedLabel")->text().contains("when you press OK"));
    }
    // Undone at once: the keys as they were, the old password in force.
    QVERIFY(!PasswordChangeJournal::exists());
    QCOMPARE(fileBytes(settingsPath()), settings);
    QCOMPARE(QString::fromLocal8Bit(PasswordHolder::instance()->password()), oldPassword);
    ApplicationSettingsDialog::setStepHook(nullptr);
    verifyStart(QStringLiteral("old"), oldPassword, newPassword);
}

// A change whose undoing failed left its journal and the new proof in place:
// the next change puts the journal's checker back before it keeps anything.
void TestApplicationSettingsDialog::journalLeftBehindIsUndoneFirst()
{
    QVERIFY(PasswordChangeJournal::begin());
    QVERIFY(PasswordHolder().initPasswordChecker("halfway"));
    ApplicationSettingsDialog::setStepHook([](const QString &step) { return step != QLatin1String("settings"); });
    {
        ApplicationSettingsDialog dialog;
        m_prompt.typed = QStringLiteral("fresh");
        QTest::mouseClick(child<QPushButton>(dialog, "changePasswordBtn"), Qt::LeftButton);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
        QCOMPARE(m_prompt.boxes.filter(QStringLiteral("warning|")), QStringList { cannotChange });
    }
    ApplicationSettingsDialog::setStepHook(nullptr);
    verifyStart(QStringLiteral("old"), QStringLiteral("old"), QStringLiteral("fresh"));
}

void TestApplicationSettingsDialog::killedChange_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("killAt");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("start");
    QTest::newRow("while the password dialog is open") << "asked:old"
                                                       << "dialog open"
                                                       << "fresh"
                                                       << "old";
    QTest::newRow("after the new password was typed twice") << "asked:old"
                                                            << "dialog accepted"
                                                            << "fresh"
                                                            << "old";
    QTest::newRow("a new password asked for, the settings still open") << "asked:old"
                                                                       << "asked"
                                                                       << "fresh"
                                                                       << "old";
    QTest::newRow("saved form, a new password asked for, the settings still open") << "saved:old"
                                                                                   << "asked"
                                                                                   << "fresh"
                                                                                   << "old";
    QTest::newRow("OK pressed, the journal written") << "asked:old"
                                                     << "migration flags"
                                                     << "fresh"
                                                     << "old";
    QTest::newRow("with the new checker written") << "asked:old"
                                                  << "settings"
                                                  << "fresh"
                                                  << "old";
    QTest::newRow("to none, with the new checker written") << "asked:old"
                                                           << "settings"
                                                           << ""
                                                           << "old";
    QTest::newRow("with settings.ini written") << "saved:old"
                                               << "finish"
                                               << "fresh"
                                               << "old";
    QTest::newRow("after OK") << "asked:old"
                              << "done"
                              << "fresh"
                              << "new";
    QTest::newRow("saved form, after OK") << "saved:old"
                                          << "done"
                                          << "fresh"
                                          << "new";
    QTest::newRow("to none, after OK") << "asked:old"
                                       << "done"
                                       << ""
                                       << "new";
}

// The change runs in a child process that is killed with SIGKILL at the step.
void TestApplicationSettingsDialog::killedChange()
{
    QFETCH(QString, before);
    QFETCH(QString, killAt);
    QFETCH(QString, newPassword);
    QFETCH(QString, start);
    setUpPassword(before);
    const QString oldPassword = before.section(QLatin1Char(':'), 1);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NMC_CHILD_KILL_AT"), killAt);
    env.insert(QStringLiteral("NMC_CHILD_BEFORE"), before);
    env.insert(QStringLiteral("NMC_CHILD_NEW"), newPassword);
    env.insert(QStringLiteral("NMC_CHILD_CONFIG"), g_installDir);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted(10000));
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            child.waitForReadyRead(100);
            said += child.readAllStandardOutput();
            return said.contains("at " + killAt.toUtf8() + "\n") || child.state() == QProcess::NotRunning;
        },
        60000));
    QVERIFY2(said.contains("at " + killAt.toUtf8() + "\n"), said.constData());
    QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    verifyStart(start, oldPassword, newPassword);
}

void TestApplicationSettingsDialog::screenshot()
{
    ApplicationSettingsDialog dialog;
    m_prompt.typed = QStringLiteral("fresh");
    QTest::mouseClick(child<QPushButton>(dialog, "changePasswordBtn"), Qt::LeftButton);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, QStringLiteral("application-settings")).isEmpty());

    // What a change asks first.
    AppPasswordDialog current(false);
    current.askForCurrentPassword();
    current.show();
    QVERIFY(QTest::qWaitForWindowExposed(&current));
    QVERIFY(!FormCheck::screenshot(&current, QStringLiteral("change-password-current")).isEmpty());
}

namespace {

// The child of killedChange: runs the change and, at the named step, says
// so and waits to be killed.
int runChild()
{
    const QString killAt = qEnvironmentVariable("NMC_CHILD_KILL_AT");
    const QString before = qEnvironmentVariable("NMC_CHILD_BEFORE");
    QCoreApplication::setApplicationName(appName);
    SettingsProvider::setConfigDir(qEnvironmentVariable("NMC_CHILD_CONFIG"));
    AddressBookFixture::manager();
    PasswordHolder::instance()->setPassword(before.section(QLatin1Char(':'), 1).toLocal8Bit());
    auto stopHere = [killAt](const QString &step) {
        if (step != killAt)
            return;
        std::printf("at %s\n", qPrintable(step));
        std::fflush(stdout);
        for (;;)
            ::pause();
    };
    DialogPrompt prompt;
    prompt.typed = qEnvironmentVariable("NMC_CHILD_NEW");
    prompt.onExec = stopHere;
    UserPrompt::install(&prompt);
    ApplicationSettingsDialog::setStepHook([stopHere](const QString &step) {
        stopHere(step);
        return true;
    });
    ApplicationSettingsDialog dialog;
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("changePasswordBtn")), Qt::LeftButton);
    stopHere(QStringLiteral("asked"));
    QTest::mouseClick(dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok),
        Qt::LeftButton);
    stopHere(QStringLiteral("done"));
    std::printf("not stopped\n");
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen reports 100 dpi; the form is laid out as at 96.
    qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("NMC_CHILD_KILL_AT"))
        return runChild();
    TestApplicationSettingsDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_applicationsettingsdialog.moc"
