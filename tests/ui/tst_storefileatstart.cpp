// The store file as the main window's start finds it: one that does not read
// with the application password is left as it is and named to the user, and
// the program ends instead of showing an empty client; an empty one is kept
// aside under a dated name before a new store takes its place, and the user
// is told; a record of the store's checks that cannot be written is told
// once.
#include "DbManager.h"
#include "FormCheck.h"
#include "MainWindowFixture.h"
#include "PasswordHolder.h"
#include "ShownBox.h"
#include "SqlCipherDriver.h"
#include "StoreCheckSchedule.h"
#include "StoreDamage.h"
#include "StorePages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace WindowFixture;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A store made with the given application password, and one account in it.
bool makeStore(const QByteArray &password)
{
    PasswordHolder::instance()->setPassword(password);
    DbManager db;
    if (!db.init())
        return false;
    Profile profile;
    profile.setProfileName(QStringLiteral("Ann"));
    profile.setEmail(QStringLiteral("ann@example.org"));
    profile.setIsActiveProfile(true);
    return db.addProfile(&profile);
}

// The number a statement counts, read through a connection of its own (-1: not read).
int countOf(const QString &statement, const QString &password)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE_CIPHER"), QStringLiteral("count"));
        db.setPassword(password);
        db.setDatabaseName(Manager::storeFilePath());
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

// The first page of a table (or an index), read through a connection of its own.
int rootPageOf(const QString &table, const QString &password, const QString &type = QStringLiteral("table"))
{
    int page = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE_CIPHER"), QStringLiteral("root page"));
        db.setPassword(password);
        db.setDatabaseName(Manager::storeFilePath());
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = :type AND name = :name"));
            query.bindValue(QStringLiteral(":type"), type);
            query.bindValue(QStringLiteral(":name"), table);
            if (query.exec() && query.next())
                page = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("root page"));
    return page;
}

// A store with one account and three messages (with attachments), two
// bytes flipped in the given page: "index", "email", "attachment" or "last",
// none of which the start itself reads.
bool makeStoreDamagedAt(const QString &page, const QByteArray &password)
{
    if (!makeStore(password))
        return false;
    {
        DbManager db;
        const int profileId = db.profilesList().value(0).id();
        if (profileId <= 0)
            return false;
        for (int i = 0; i < 3; ++i) {
            Email email;
            email.setProfileId(profileId);
            email.setType(InboxEmail);
            email.setFromAddress(QStringLiteral("bob@example.org"));
            email.setSubject(QStringLiteral("message %1").arg(i));
            // The last one's text goes on into pages of its own at the end of the file.
            email.setEmailText(i == 2 ? QString(3000, QLatin1Char('t')) : QStringLiteral("text"));
            email.setHdrMessageId(QStringLiteral("m%1@example.org").arg(i));
            if (!db.addEmail(&email))
                return false;
            Attachment attachment(0, email.id(), QStringLiteral("ab/cd%1").arg(i), QStringLiteral("a.pdf"),
                Attachment::FileAttachment, true);
            if (!db.addAttachment(&attachment))
                return false;
        }
    }
    const QString path = Manager::storeFilePath();
    int number = 0;
    if (page == "last") {
        number = int(QFileInfo(path).size() / StorePages::kPageSize);
        // Not the account list's page, which the start itself reads.
        if (number == rootPageOf("profile", password))
            return false;
    } else if (page == "index") {
        number = rootPageOf("email_folder_date", password, "index");
    } else {
        number = rootPageOf(page, password);
    }
    return number > 1 && StorePages::damagePage(path, number);
}

} // namespace

class TestStoreFileAtStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unreadableStoreEndsTheProgram_data();
    void unreadableStoreEndsTheProgram();
    void emptyStoreFileIsKeptAside();
    void damagePastTheAccountListIsToldOnce_data();
    void damagePastTheAccountListIsToldOnce();
    void storeCheckWaitsForTheFirstPage_data();
    void storeCheckWaitsForTheFirstPage();
    void soundStoreKeepsTheConversationHeaders_data();
    void soundStoreKeepsTheConversationHeaders();
    void checkWithoutAVerdictIsToldOnce_data();
    void checkWithoutAVerdictIsToldOnce();
    void unfinishedCheckWaitsForTheWindow();
    void unwrittenCheckRecordIsToldOnce();

private:
    WindowPrompt m_prompt;
};

void TestStoreFileAtStart::init()
{
    freshProfile(&m_prompt);
    m_prompt.reset();
    // As in the program: the busy dialog of the start's re-keying check,
    // closing as the last window, must not end the event loop itself.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestStoreFileAtStart::cleanup()
{
    PasswordHolder::instance()->setPassword(QByteArray());
}

void TestStoreFileAtStart::unreadableStoreEndsTheProgram_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("bytes that are no store") << "garbage";
    QTest::newRow("written with another password") << "other key";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("two bytes flipped in the account list's page") << "account page";
}

void TestStoreFileAtStart::unreadableStoreEndsTheProgram()
{
    QFETCH(QString, damage);
    const QString path = Manager::storeFilePath();
    if (damage == "garbage") {
        QByteArray bytes(8192, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 3);
        QVERIFY(writeBytes(path, bytes));
    } else {
        QVERIFY(makeStore("first password"));
        if (damage == "cut") {
            const QByteArray whole = fileBytes(path);
            QVERIFY(whole.size() > 8192);
            QVERIFY(writeBytes(path, whole.left(whole.size() / 2)));
        } else if (damage == "account page") {
            // The file opens with the key and its schema reads; only the
            // page of the account list is damaged.
            const int page = rootPageOf("profile", "first password");
            QVERIFY(page > 1);
            QVERIFY(StorePages::damagePage(path, page));
        }
    }
    // The start-up gate accepted this password.
    PasswordHolder::instance()->setPassword(damage == "other key" ? "second password" : "first password");
    const QByteArray before = fileBytes(path);

    {
        MainWindow window;
        // The program's own event loop: the start ends it with a failure
        // status (a start that shows a window runs into the bound).
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
        bound.start(60000);
        QCOMPARE(QCoreApplication::exec(), MainWindow::kStoreUnreadableExitCode);
        QVERIFY(m_prompt.boxes.size() >= 1);
        const QString text = m_prompt.boxes.first();
        QVERIFY2(text.startsWith(QStringLiteral("warning|")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("The store file %1 cannot be read: it is damaged, cut short, or it "
                                              "was written with another application password. Nothing in it was "
                                              "changed.")
                                   .arg(QDir::toNativeSeparators(path))),
            qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Put a backup of the store in its place")));
        QTest::qWait(200);
        // No empty client is shown.
        QVERIFY(!window.isVisible());
        QCOMPARE(m_prompt.boxes.size(), 1);
    }
    // Nothing was written into the file.
    QVERIFY(fileBytes(path) == before);
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QStringList { "db.dat*" }, QDir::Files),
        QStringList { "db.dat" });
}

void TestStoreFileAtStart::emptyStoreFileIsKeptAside()
{
    const QString path = Manager::storeFilePath();
    QVERIFY(writeBytes(path, QByteArray()));
    auto window = startedWindow();
    QVERIFY(window);
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList(QStringList { "db.dat.empty-*" });
    QCOMPARE(aside.size(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^db\\.dat\\.empty-\\d{8}-\\d{6}$")).match(aside.first()).hasMatch());
    const QString kept = QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first();
    QCOMPARE(QFileInfo(kept).size(), qint64(0));
    QTRY_COMPARE(m_prompt.boxes.size(), 1);
    QCOMPARE(m_prompt.boxes.first(),
        QStringLiteral("warning|%1|The store file %2 was empty. It was kept as %3, and a new, empty store was started: "
                       "accounts and messages have to be added again.\n\nIf you have a backup of the store, quit the "
                       "program, put the backup in place of %2 and start the program again.")
            .arg(QCoreApplication::applicationName(), QDir::toNativeSeparators(path), QDir::toNativeSeparators(kept)));
    // The new store works.
    QVERIFY(QFileInfo(path).size() > 0);
    bool ok = false;
    Manager::instance()->profilesList(&ok);
    QVERIFY(ok);
}

void TestStoreFileAtStart::damagePastTheAccountListIsToldOnce_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("two bytes flipped in an index page") << "index";
    QTest::newRow("two bytes flipped in a message row page") << "email";
    QTest::newRow("two bytes flipped in an attachment row page") << "attachment";
    QTest::newRow("two bytes flipped in the last page") << "last";
}

// Damage that the start's read of the account list does not reach: the
// window opens, the user is told once (the start's own words), and nothing
// more is written to the file.
void TestStoreFileAtStart::damagePastTheAccountListIsToldOnce()
{
    QFETCH(QString, page);
    const QByteArray password = "first password";
    QVERIFY(makeStoreDamagedAt(page, password));
    PasswordHolder::instance()->setPassword(password);
    const QString path = Manager::storeFilePath();

    MainWindow window;
    QSignalSpy checked(Manager::instance(), &Manager::storeChecked);
    // The start's check of the whole file ends; the window stays open.
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_prompt.boxes.isEmpty(), 30000);
    const QString text = m_prompt.boxes.first();
    QVERIFY2(text.startsWith(QStringLiteral("warning|")), qPrintable(text));
    QVERIFY2(text.contains(
                 QStringLiteral("The store file %1 cannot be read: it is damaged").arg(QDir::toNativeSeparators(path))),
        qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Put a backup of the store in its place")));
    // The log held since the check began belongs to the damaged file: a
    // backup put in its place must not have it replayed onto it.
    QVERIFY2(text.contains(QDir::toNativeSeparators(path) + QStringLiteral("-wal")), qPrintable(text));
    // Found while running: what still reads can be saved before that.
    QVERIFY2(text.contains(QStringLiteral("Nothing more is written to it; messages and contacts that still read can "
                                          "be saved first with Import/Export, \"Export account data\".")),
        qPrintable(text));
    QVERIFY(StoreDamage::found());
    QTest::qWait(200);
    QCOMPARE(m_prompt.boxes.size(), 1);

    // Nothing more reaches the file: not a new folder, not a new message.
    const QByteArray before = fileBytes(path);
    CustomFolder folder(0, Manager::instance()->profilesList().value(0).id(), QStringLiteral("new"), QString());
    QVERIFY(!Manager::instance()->addCustomFolder(&folder));
    QVERIFY(fileBytes(path) == before);
    QCOMPARE(m_prompt.boxes.size(), 1);
}

void TestStoreFileAtStart::storeCheckWaitsForTheFirstPage_data()
{
    QTest::addColumn<bool>("pageShown");
    QTest::newRow("the first page is shown") << true;
    QTest::newRow("a quit before the first page") << false;
}

// The check of the whole file reads 1.3 GiB on 300,000 messages: it waits
// for the window's first page, whose reads come first. A quit before it
// began does not wait for it: the next start checks.
void TestStoreFileAtStart::storeCheckWaitsForTheFirstPage()
{
    QFETCH(bool, pageShown);
    const QByteArray password = "first password";
    QVERIFY(makeStoreDamagedAt(QStringLiteral("last"), password));
    PasswordHolder::instance()->setPassword(password);
    Manager *manager = Manager::instance();
    bool begunAtOpen = true;
    connect(manager, &Manager::storeOpened, this, [&] { begunAtOpen = manager->storeCheckBegun(); });
    QSignalSpy started(manager, &Manager::started);
    QSignalSpy checked(manager, &Manager::storeChecked);
    QVERIFY(started.wait(30000));
    QVERIFY(!begunAtOpen);
    QVERIFY(!StoreDamage::found());

    if (pageShown) {
        manager->firstPageShown();
        QVERIFY(manager->storeCheckBegun());
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
        QCOMPARE(checked.first().first().toBool(), false);
        QVERIFY(StoreDamage::found());
        // Once per start.
        manager->firstPageShown();
        QTest::qWait(100);
        QCOMPARE(checked.size(), 1);
    }
    delete manager;
    QCOMPARE(StoreDamage::found(), pageShown);
    QVERIFY(StoreCheckSchedule(Manager::storeFilePath()).due());
}

void TestStoreFileAtStart::soundStoreKeepsTheConversationHeaders_data()
{
    QTest::addColumn<bool>("pageShown");
    QTest::newRow("the first page is shown") << true;
    QTest::newRow("a quit before the first page") << false;
}

// After the check of a sound file, the headers the start's folder groupings
// read are saved in it, for the next start; a quit before the check writes
// nothing into a file not known to be sound.
void TestStoreFileAtStart::soundStoreKeepsTheConversationHeaders()
{
    QFETCH(bool, pageShown);
    const QByteArray password = "first password";
    QVERIFY(makeStore(password));
    int profileId = 0;
    {
        DbManager db;
        profileId = db.profilesList().value(0).id();
        for (int i = 0; i < 3; ++i) {
            Email email;
            email.setProfileId(profileId);
            email.setSubject(QStringLiteral("M%1").arg(i));
            email.setHdrMessageId(QStringLiteral("<m%1@t>").arg(i));
            if (i > 0)
                email.setHdrReferences({ QStringLiteral("<m0@t>") });
            email.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(10, i), Qt::UTC));
            QVERIFY(db.addEmail(&email));
        }
    }
    Manager *manager = Manager::instance();
    QSignalSpy started(manager, &Manager::started);
    QSignalSpy checked(manager, &Manager::storeChecked);
    QVERIFY(started.wait(30000));
    // The Inbox grouped on a lane of its own, as the window's first page is.
    QString grouped;
    std::thread lane([&] {
        DbManager db;
        bool ok = false;
        grouped = db.groupedEmailIdsStringByType2(profileId, 0, &ok);
    });
    lane.join();
    QVERIFY(!grouped.isEmpty());
    if (pageShown) {
        manager->firstPageShown();
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
        QCOMPARE(checked.first().first().toBool(), true);
    }
    const auto savedRows = [&] {
        return countOf(QStringLiteral("SELECT count(*) FROM conversation_headers WHERE profile_id = %1").arg(profileId),
            QString::fromUtf8(password));
    };
    // The save runs after the verdict; a quit stops a save between its
    // pieces, so the quit here waits for the saved row.
    if (pageShown)
        QTRY_COMPARE_WITH_TIMEOUT(savedRows(), 1, 30000);
    delete manager;
    QCOMPARE(savedRows(), pageShown ? 1 : 0);
}

void TestStoreFileAtStart::checkWithoutAVerdictIsToldOnce_data()
{
    QTest::addColumn<bool>("damageFound"); // by a statement, before the check gave up
    QTest::newRow("nothing else was told: the unfinished check is") << false;
    QTest::newRow("damage was told: that notice stands alone") << true;
}

// A check that reaches no verdict in its attempts (here each attempt is
// stopped as it begins reading) is told once, where the damage notice is:
// the file stays in doubt for the session. After a damage notice, which
// says more, nothing is added.
void TestStoreFileAtStart::checkWithoutAVerdictIsToldOnce()
{
    QFETCH(bool, damageFound);
    const QByteArray password = "first password";
    QVERIFY(makeStore(password));
    PasswordHolder::instance()->setPassword(password);
    const QString path = Manager::storeFilePath();
    std::atomic<int> attempts { 0 };
    DbManager::setCheckHook([&](const QSqlDatabase &db) {
        ++attempts;
        if (damageFound)
            StoreDamage::report(path, QStringLiteral("a page that does not read"));
        SqlCipherDriver::stopReading(db);
    });
    const auto unhooked = qScopeGuard([] { DbManager::setCheckHook(nullptr); });

    auto window = startedWindow();
    QVERIFY(window);
    QSignalSpy unfinished(Manager::instance(), &Manager::storeCheckUnfinished);
    QVERIFY(unfinished.wait(60000));
    const int attemptsMade = attempts;
    QVERIFY2(attemptsMade > 1, qPrintable(QString::number(attemptsMade)));
    QTRY_COMPARE(m_prompt.boxes.size(), 1);
    const QString text = m_prompt.boxes.first();
    QVERIFY2(text.startsWith(QStringLiteral("warning|%1|").arg(QCoreApplication::applicationName())), qPrintable(text));
    if (damageFound) {
        QVERIFY2(text.contains(QStringLiteral("cannot be read: it is damaged")), qPrintable(text));
    } else {
        QCOMPARE(text.section(QLatin1Char('|'), 2),
            QStringLiteral("The check of the store file could not be finished. It runs again at the next start of the "
                           "program.\n\nUntil then, messages are not deleted from the servers by their age."));
    }
    // Once: no attempt begins any more, nothing more is told.
    QTest::qWait(1500);
    QCOMPARE(int(attempts), attemptsMade);
    QCOMPARE(m_prompt.boxes.size(), 1);
    QVERIFY(StoreDamage::verdictPending());
    QVERIFY(StoreCheckSchedule(path).due());

    if (!damageFound) {
        // The box as the user meets it.
        QString shown, offScreen;
        UserPrompt::install(UserPrompt::standard());
        const auto recorded = qScopeGuard([this] { UserPrompt::install(&m_prompt); });
        ShownBox::whileShown([&] { window->onStoreCheckUnfinished(); },
            [&](QMessageBox *box) {
                shown = box->text();
                offScreen = ShownBox::offScreen(box);
                FormCheck::screenshot(box, QStringLiteral("mainwindow-store-check-unfinished"));
            });
        QVERIFY(shown.startsWith(QStringLiteral("The check of the store file could not be finished.")));
        QVERIFY2(offScreen.isEmpty(), qPrintable(offScreen));
    }
}

// A check that gives up before the window is shown is told over the shown
// window, not in a box of its own before it.
void TestStoreFileAtStart::unfinishedCheckWaitsForTheWindow()
{
    const QByteArray password = "first password";
    QVERIFY(makeStore(password));
    PasswordHolder::instance()->setPassword(password);

    MainWindow window;
    QVERIFY(!window.isVisible());
    window.onStoreCheckUnfinished();
    QCOMPARE(m_prompt.boxes.size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);
    QTRY_COMPARE(m_prompt.boxes.size(), 1);
    QVERIFY2(m_prompt.boxes.first().contains(QStringLiteral("The check of the store file could not be finished.")),
        qPrintable(m_prompt.boxes.first()));
    QTest::qWait(200);
    QCOMPARE(m_prompt.boxes.size(), 1);
}

// Nothing can take the record's name (a folder lies there): the start's
// mark, and the mark of its check's verdict, fail. The user is told once,
// over the shown window; the next start checks the file.
void TestStoreFileAtStart::unwrittenCheckRecordIsToldOnce()
{
    const QByteArray password = "first password";
    QVERIFY(makeStore(password));
    PasswordHolder::instance()->setPassword(password);
    const QString record = StoreCheckSchedule(Manager::storeFilePath()).recordPath();
    QVERIFY(QDir().mkpath(record));

    {
        MainWindow window;
        QSignalSpy checked(Manager::instance(), &Manager::storeChecked);
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);
        Manager::instance()->firstPageShown();
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 30000);
        QCOMPARE(checked.first().first().toBool(), true);
        QTRY_COMPARE(m_prompt.boxes.size(), 1);
        QCOMPARE(m_prompt.boxes.first(),
            QStringLiteral("warning|%1|The record of the store file's checks could not be written:\n\n%2\n\nWithout "
                           "it the program cannot keep track of when the store file is to be checked. Make sure that "
                           "its folder can be written to and that the disk has free space.")
                .arg(QCoreApplication::applicationName(), QDir::toNativeSeparators(record)));
        QTest::qWait(200);
        QCOMPARE(m_prompt.boxes.size(), 1);

        // The box as the user meets it.
        QString shown, offScreen;
        UserPrompt::install(UserPrompt::standard());
        const auto recorded = qScopeGuard([this] { UserPrompt::install(&m_prompt); });
        ShownBox::whileShown([&] { window.onStoreCheckRecordUnwritten(record); },
            [&](QMessageBox *box) {
                shown = box->text();
                offScreen = ShownBox::offScreen(box);
                FormCheck::screenshot(box, QStringLiteral("mainwindow-store-check-record-unwritten"));
            });
        QVERIFY(shown.startsWith(QStringLiteral("The record of the store file's checks could not be written:")));
        QVERIFY2(offScreen.isEmpty(), qPrintable(offScreen));
    }
    QCOMPARE(m_prompt.boxes.size(), 1);
    QVERIFY(StoreCheckSchedule(Manager::storeFilePath()).due());
}

QTEST_MAIN(TestStoreFileAtStart)
#include "tst_storefileatstart.moc"
