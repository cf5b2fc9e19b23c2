// The manager's check of the whole store file: when a start runs it, that
// it holds up neither the window's writes nor a quit, and that the deletions
// on the servers by age are asked for again once it finds the file sound.
#include "ConversationGrouping_p.h"
#include "DeleteFromServerEvent.h"
#include "EngineTestSupport.h"
#include "Manager.h"
#include "OtherSettings.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"
#include "StoreCheckSchedule.h"
#include "StoreDamage.h"
#include "StorePages.h"
#include "StoreReadCache_p.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

struct ManagerTestAccess
{
    // The header save asks `goesOn` before each piece instead.
    static void setHeaderSaveGoesOn(Manager *manager, const std::function<bool()> &goesOn)
    {
        manager->m_headerSaveGoesOn = goesOn;
    }
    static void setStoreCheckRetryMs(Manager *manager, int ms) { manager->m_storeCheckRetryMs = ms; }
    // Whether the quit has asked the header save to stop.
    static bool headerSaveStopAsked(Manager *manager) { return manager->m_headerSaveStop; }
};

namespace {

QString recordPath()
{
    return StoreCheckSchedule(Manager::storeFilePath()).recordPath();
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Three messages with an attachment each; the first page of the attachment
// rows, which no start query reads (0 when they could not be stored).
int addMessagesWithAttachments(EngineTest::Store *store, int profileId)
{
    for (int i = 0; i < 3; ++i) {
        Email email;
        email.setProfileId(profileId);
        email.setType(InboxEmail);
        email.setSubject(QStringLiteral("message %1").arg(i));
        if (!store->addEmail(&email))
            return 0;
        Attachment attachment(
            0, email.id(), QStringLiteral("ab/cd%1").arg(i), QStringLiteral("a.pdf"), Attachment::FileAttachment, true);
        if (!store->addAttachment(&attachment))
            return 0;
    }
    return store->rows("SELECT rootpage FROM sqlite_master WHERE name = 'attachment'").value(0).toInt();
}

// Messages arriving as the receiver stores them: a batch in one
// transaction on a worker's connection, of more pages than a worker's
// write turn leaves in the log before it moves the log into the file.
bool arrive(int profileId, int batch)
{
    bool stored = false;
    std::thread receiver([&] {
        DbManager store;
        stored = store.runAllOrNothing([&] {
            for (int i = 0; i < 300; ++i) {
                Email email;
                email.setProfileId(profileId);
                email.setType(InboxEmail);
                email.setFromAddress(QStringLiteral("bob@example.org"));
                email.setSubject(QStringLiteral("arrival %1.%2").arg(batch).arg(i));
                email.setEmailText(QString(4000, QLatin1Char('a' + i % 26)));
                if (!store.addEmail(&email))
                    return false;
            }
            return true;
        });
    });
    receiver.join();
    return stored;
}

// The check, once begun, holds its snapshot without reading on until it is
// asked to stop or released, or for 30 s.
class HeldCheck
{
public:
    HeldCheck()
    {
        DbManager::setCheckHook([this](const QSqlDatabase &db) {
            if (m_released)
                return;
            m_begun.release();
            QElapsedTimer held;
            held.start();
            while (!m_released && !SqlCipherDriver::readingStopped(db) && held.elapsed() < 30000)
                QThread::msleep(5);
        });
    }
    ~HeldCheck() { DbManager::setCheckHook(nullptr); }
    bool waitForBegin() { return m_begun.tryAcquire(1, 30000); }
    // The check reads on to its verdict.
    void release() { m_released = true; }

private:
    QSemaphore m_begun;
    std::atomic<bool> m_released { false };
};

// The retention requests (deletions by age) posted on the bus, by account.
class RetentionRequests : public QObject
{
    Q_OBJECT
public:
    RetentionRequests()
    {
        m_subscription
            = EventBus::instance()->subscribe(&DeleteFromServerEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)));
    }
    ~RetentionRequests() override { m_subscription->deactivate(); }
    int of(int profileId) const { return m_requests.value(profileId); }

public slots:
    void onEvent(EventPtr event)
    {
        auto *request = qobject_cast<DeleteFromServerEvent *>(event.data());
        if (request && request->emailIds().isEmpty())
            ++m_requests[request->profileId()];
    }

private:
    SubscriptionManager *m_subscription = nullptr;
    QHash<int, int> m_requests;
};

} // namespace

class TestManagerStoreCheck : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checkRunsWhenDue_data();
    void checkRunsWhenDue();
    void anOwedCheckSurvivesACleanQuit_data();
    void anOwedCheckSurvivesACleanQuit();
    void windowWritesAndQuitDoNotWait_data();
    void windowWritesAndQuitDoNotWait();
    void nothingReachesTheFileBeforeASoundVerdict_data();
    void nothingReachesTheFileBeforeASoundVerdict();
    void retentionIsAskedAgainOnceTheFileIsFoundSound();
    void unopenableCheckConnectionGivesNoVerdict();
    void theVerdictIsRecordedOffTheWindowsThread_data();
    void theVerdictIsRecordedOffTheWindowsThread();
    void checkReachesItsVerdictWhileTheStoreIsWritten();
    void aLogIsReplayedOnlyOntoItsOwnFile_data();
    void aLogIsReplayedOnlyOntoItsOwnFile();
    void quitStopsAHeaderSaveBetweenItsPieces();
    void indexesOfLaterWorkWaitForTheFirstPage();

private:
    Manager *startManager();
    // A first start whose check finds the file sound, a clean quit, then
    // what `since` names (empty: nothing, not even the first start).
    void leaveAfterASoundCheck(const QString &since);
    // An account with three attachments, the store closed (the last
    // connection's close moves everything into the file) and, when asked,
    // the first page of the attachment rows damaged: a page no start query
    // reads. The account's id; 0 when that failed.
    int closedStoreWithAttachments(bool damaged);

    std::unique_ptr<EngineTest::Store> m_store;
    Manager *m_manager = nullptr;
};

void TestManagerStoreCheck::init()
{
    m_store.reset(EngineTest::freshStore());
}

void TestManagerStoreCheck::cleanup()
{
    DbManager::setCheckHook(nullptr);
    delete m_manager;
    m_manager = nullptr;
    m_store.reset();
    StoreDamage::reset();
}

Manager *TestManagerStoreCheck::startManager()
{
    m_manager = Manager::instance();
    // The start runs once the re-keying thread's end is delivered.
    QSignalSpy started(m_manager, &Manager::started);
    if (!started.wait(30000))
        qWarning("the manager did not start");
    return m_manager;
}

void TestManagerStoreCheck::leaveAfterASoundCheck(const QString &since)
{
    if (since.isEmpty())
        return;
    Manager *first = startManager();
    QSignalSpy checked(first, &Manager::storeChecked);
    first->firstPageShown();
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.first().first().toBool(), true);
    delete first;
    m_manager = nullptr;
    QSettings record(recordPath(), QSettings::IniFormat);
    if (since == "unclean end")
        record.setValue("running", true);
    else if (since == "damage")
        record.setValue("damaged", true);
    else if (since == "a day")
        record.setValue(
            "last_sound_check", QDateTime::currentDateTimeUtc().addSecs(-25 * 3600).toString(Qt::ISODateWithMs));
    record.sync();
    if (since == "changed") {
        QFile file(Manager::storeFilePath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    }
}

int TestManagerStoreCheck::closedStoreWithAttachments(bool damaged)
{
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, {});
    const int page = me > 0 ? addMessagesWithAttachments(m_store.get(), me) : 0;
    m_store.reset();
    if (page <= 1 || (damaged && !StorePages::damagePage(Manager::storeFilePath(), page)))
        return 0;
    return me;
}

void TestManagerStoreCheck::checkRunsWhenDue_data()
{
    QTest::addColumn<QString>("since"); // what happened after a first start's sound check
    QTest::addColumn<bool>("due");
    QTest::newRow("the first start") << "" << true;
    QTest::newRow("a clean end the same day") << "clean end" << false;
    QTest::newRow("an end that was not clean") << "unclean end" << true;
    QTest::newRow("damage found") << "damage" << true;
    QTest::newRow("a day since the last check") << "a day" << true;
    QTest::newRow("the file changed after the end") << "changed" << true;
}

void TestManagerStoreCheck::checkRunsWhenDue()
{
    QFETCH(QString, since);
    QFETCH(bool, due);
    leaveAfterASoundCheck(since);
    if (QTest::currentTestFailed())
        return;
    Manager *manager = startManager();
    QSignalSpy checked(manager, &Manager::storeChecked);
    QSignalSpy begun(manager, &Manager::storeCheckStarted);
    manager->firstPageShown();
    QCOMPARE(manager->storeCheckBegun(), due);
    QCOMPARE(begun.size(), due ? 1 : 0);
    // The deletions on the servers by age wait for a check that runs.
    QCOMPARE(StoreDamage::verdictPending(), due);
    if (due) {
        QVERIFY(checked.wait(30000));
        QCOMPARE(checked.first().first().toBool(), true);
        QVERIFY(!StoreDamage::verdictPending());
        QVERIFY(!manager->storeCheckRunning());
    } else {
        QTest::qWait(200);
        QCOMPARE(checked.size(), 0);
    }
}

void TestManagerStoreCheck::anOwedCheckSurvivesACleanQuit_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<bool>("begun"); // whether the check was reading at the quit
    const QList<QPair<const char *, QString>> reasons { { "never found sound", "" },
        { "an end that was not clean", "unclean end" }, { "damage found", "damage" },
        { "a day since the last check", "a day" }, { "the file changed after the end", "changed" } };
    for (const auto &reason : reasons) {
        QTest::addRow("%s, quit while the check reads", reason.first) << reason.second << true;
        QTest::addRow("%s, quit before the check began", reason.first) << reason.second << false;
    }
}

// A start that owes a check and quits before its verdict leaves it owed,
// whatever the reason it was owed for; the verdict of a later start ends
// the debt.
void TestManagerStoreCheck::anOwedCheckSurvivesACleanQuit()
{
    QFETCH(QString, since);
    QFETCH(bool, begun);
    leaveAfterASoundCheck(since);
    if (QTest::currentTestFailed())
        return;
    {
        HeldCheck held;
        Manager *manager = startManager();
        QSignalSpy checked(manager, &Manager::storeChecked);
        if (begun) {
            manager->firstPageShown();
            QVERIFY(held.waitForBegin());
        }
        QVERIFY(StoreDamage::verdictPending());
        delete manager;
        m_manager = nullptr;
        QCOMPARE(checked.size(), 0);
    }
    QVERIFY(StoreCheckSchedule(Manager::storeFilePath()).due());

    Manager *next = startManager();
    QSignalSpy checked(next, &Manager::storeChecked);
    next->firstPageShown();
    QVERIFY(next->storeCheckBegun());
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.first().first().toBool(), true);
    delete next;
    m_manager = nullptr;
    QVERIFY(!StoreCheckSchedule(Manager::storeFilePath()).due());
}

void TestManagerStoreCheck::windowWritesAndQuitDoNotWait_data()
{
    QTest::addColumn<QString>("write"); // made on the GUI thread while the check reads, before the quit
    QTest::newRow("a mark read") << "read";
    QTest::newRow("a favourite mark") << "favourite";
    QTest::newRow("no write: a quit alone") << "";
}

// A write of the window during the check goes first, and is kept; a quit
// during the check ends without waiting for it, with no verdict: the next
// start checks again.
void TestManagerStoreCheck::windowWritesAndQuitDoNotWait()
{
    QFETCH(QString, write);
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, {});
    QVERIFY(me > 0);
    QVERIFY(m_store->exec(QString("INSERT INTO email(profile_id, subject, type) VALUES (%1, 'unread', 0)").arg(me)));
    const int emailId = m_store->rows("SELECT max(id) FROM email").value(0).toInt();

    HeldCheck held;
    Manager *manager = startManager();
    QSignalSpy checked(manager, &Manager::storeChecked);
    manager->firstPageShown();
    QVERIFY(held.waitForBegin());
    QVERIFY(manager->storeCheckRunning());
    QElapsedTimer timer;
    timer.start();
    if (write == "read")
        QVERIFY(manager->setEmailsReadState({ emailId }, true));
    else if (write == "favourite")
        QVERIFY(manager->setEmailsFavoriteState({ emailId }, true));
    // Well below the store's busy time-out (20 s) and the held check's 30 s.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString("the write took %1 ms").arg(timer.elapsed())));
    timer.restart();
    delete manager;
    m_manager = nullptr;
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString("the quit took %1 ms").arg(timer.elapsed())));
    QCOMPARE(checked.size(), 0);
    QVERIFY(StoreCheckSchedule(Manager::storeFilePath()).due());
    // Kept across the restart.
    EngineTest::Store after;
    QCOMPARE(after.rows(QString("SELECT is_read, is_marked FROM email WHERE id = %1").arg(emailId)),
        QStringList { write == "read"  ? "1|0"
                : write == "favourite" ? "0|1"
                                       : "0|0" });
}

// Until the check's verdict the store is in doubt, however long that takes:
// a retention request of that time deletes nothing (the worker drops it
// after a bound), and it is asked for again once the file is found sound.
void TestManagerStoreCheck::nothingReachesTheFileBeforeASoundVerdict_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("two bytes flipped in an attachment page: the file stays as it was") << true;
    QTest::newRow("a sound file: the commits reach it after the verdict") << false;
}

// A start that owes a check writes nothing into the store file before the
// check finds it sound: what arrives before and while it reads waits in the
// write-ahead log, and a damaged verdict leaves the file as it was, also
// after the quit. The damage lies on a page no start query reads.
void TestManagerStoreCheck::nothingReachesTheFileBeforeASoundVerdict()
{
    QFETCH(bool, damaged);
    const int me = closedStoreWithAttachments(damaged);
    QVERIFY(me > 0);
    const QString path = Manager::storeFilePath();
    QVERIFY(!QFile::exists(path + "-wal"));
    // A first start: the check is owed.
    QVERIFY(StoreCheckSchedule(path).due());
    const QByteArray before = digestOf(path);

    HeldCheck held;
    Manager *manager = startManager();
    QSignalSpy checked(manager, &Manager::storeChecked);
    QVERIFY(arrive(me, 1));
    QCOMPARE(digestOf(path), before);
    manager->firstPageShown();
    QVERIFY(held.waitForBegin());
    QVERIFY(arrive(me, 2));
    QCOMPARE(digestOf(path), before);
    held.release();
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.first().first().toBool(), !damaged);
    if (damaged) {
        QCOMPARE(digestOf(path), before);
        delete manager;
        m_manager = nullptr;
        QCOMPARE(digestOf(path), before);
        // The arrivals are kept in the log for the next start to read.
        QVERIFY(QFile::exists(path + "-wal"));
    } else {
        // The held commits reach the file after the verdict, without
        // another write: not left for the quit's last close.
        QTRY_VERIFY_WITH_TIMEOUT(digestOf(path) != before, 30000);
        delete manager;
        m_manager = nullptr;
        QVERIFY(!QFile::exists(path + "-wal"));
        EngineTest::Store after;
        QCOMPARE(after.rows("SELECT count(*) FROM email WHERE subject LIKE 'arrival %'"), QStringList { "600" });
    }
}

void TestManagerStoreCheck::aLogIsReplayedOnlyOntoItsOwnFile_data()
{
    QTest::addColumn<bool>("replaced"); // the damaged file, by a backup the user put in its place
    QTest::newRow("a backup in the damaged file's place: read sound, without the log, which is kept") << true;
    QTest::newRow("the damaged file itself: its held commits replay, nothing reaches it") << false;
}

// A damaged verdict leaves the session's commits in the log beside the
// file, and the user is told to put a backup in its place. A backup put
// there (written over the file, as a copy does) is read as it is: the log
// written for the damaged file is not replayed onto it but kept aside. The
// damaged file itself reads its log at the next start, and gets none of it
// before that start's verdict.
void TestManagerStoreCheck::aLogIsReplayedOnlyOntoItsOwnFile()
{
    QFETCH(bool, replaced);
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, {});
    QVERIFY(me > 0);
    Email early;
    early.setProfileId(me);
    early.setType(InboxEmail);
    early.setSubject(QStringLiteral("in the backup"));
    QVERIFY(m_store->addEmail(&early));
    const QString path = Manager::storeFilePath();
    // The last connection's close moves everything into the file.
    m_store.reset();
    QVERIFY(!QFile::exists(path + "-wal"));
    const QByteArray backup = bytesOf(path);
    int page = 0;
    {
        EngineTest::Store store;
        page = addMessagesWithAttachments(&store, me);
    }
    QVERIFY(page > 1);
    QVERIFY(!QFile::exists(path + "-wal"));
    QVERIFY(StorePages::damagePage(path, page));
    const QByteArray damaged = digestOf(path);

    // A start finds the damage; what arrived meanwhile stays in the log.
    Manager *first = startManager();
    QSignalSpy firstChecked(first, &Manager::storeChecked);
    QVERIFY(arrive(me, 1));
    first->firstPageShown();
    QVERIFY(firstChecked.wait(30000));
    QCOMPARE(firstChecked.first().first().toBool(), false);
    delete first;
    m_manager = nullptr;
    // As in a new run of the program.
    StoreDamage::reset();
    QCOMPARE(digestOf(path), damaged);
    QVERIFY(QFileInfo(path + "-wal").size() > 0);
    const QByteArray log = digestOf(path + "-wal");
    if (replaced) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(backup), qint64(backup.size()));
    }

    HeldCheck held;
    Manager *next = startManager();
    QSignalSpy checked(next, &Manager::storeChecked);
    next->firstPageShown();
    QVERIFY(held.waitForBegin());
    {
        EngineTest::Store reader;
        QCOMPARE(reader.rows("SELECT count(*) FROM email WHERE subject LIKE 'arrival %'"),
            QStringList { replaced ? "0" : "300" });
        QCOMPARE(reader.rows("SELECT count(*) FROM email WHERE subject = 'in the backup'"), QStringList { "1" });
    }
    if (!replaced)
        QCOMPARE(digestOf(path), damaged);
    held.release();
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.first().first().toBool(), replaced);
    const QDir folder = QFileInfo(path).absoluteDir();
    const QStringList aside = folder.entryList({ "db.dat-wal.of-replaced-file-*" }, QDir::Files);
    if (replaced) {
        QCOMPARE(aside.size(), 1);
        QCOMPARE(digestOf(folder.filePath(aside.first())), log);
    } else {
        QVERIFY(aside.isEmpty());
        QCOMPARE(digestOf(path), damaged);
    }
}

void TestManagerStoreCheck::retentionIsAskedAgainOnceTheFileIsFoundSound()
{
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, {});
    QVERIFY(me > 0);
    OtherSettings cleanup;
    cleanup.setProfileId(me);
    cleanup.setDeleteAfter(true);
    cleanup.setDeleteAfterDays(14);
    QVERIFY(m_store->addOtherSettings(&cleanup));
    RetentionRequests requests;
    HeldCheck held;
    bool pendingAtOpen = false;
    connect(Manager::instance(), &Manager::storeOpened, this, [&] { pendingAtOpen = StoreDamage::verdictPending(); });
    Manager *manager = startManager();
    QVERIFY(pendingAtOpen);
    QSignalSpy checked(manager, &Manager::storeChecked);
    manager->firstPageShown();
    QVERIFY(held.waitForBegin());
    manager->requestRetentionCheck(me);
    QTRY_COMPARE_WITH_TIMEOUT(requests.of(me), 1, 10000);
    QTest::qWait(300);
    QVERIFY(StoreDamage::verdictPending());
    QCOMPARE(requests.of(me), 1);
    held.release();
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.first().first().toBool(), true);
    QVERIFY(!StoreDamage::verdictPending());
    QTRY_COMPARE_WITH_TIMEOUT(requests.of(me), 2, 10000);
    QVERIFY(!StoreDamage::found());
}

// A quit while the conversation headers are saved (after the sound check)
// stops the save before its next piece, each piece being a transaction of
// its own: the account is left with pieces and no head, so the next start
// reads the account whole, with the groupings of a full reading.
// The check's connection does not open (here: the key it is given does not
// fit the file): nothing was read, so nothing was found. No verdict: the
// damage mark stays, no sound check is recorded, the deletions by age still
// wait; the check tries a bounded number of times and then says so once.
void TestManagerStoreCheck::unopenableCheckConnectionGivesNoVerdict()
{
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, {});
    QVERIFY(me > 0);
    OtherSettings cleanup;
    cleanup.setProfileId(me);
    cleanup.setDeleteAfter(true);
    cleanup.setDeleteAfterDays(14);
    QVERIFY(m_store->addOtherSettings(&cleanup));
    leaveAfterASoundCheck("damage");
    if (QTest::currentTestFailed())
        return;
    const QString lastSound = QSettings(recordPath(), QSettings::IniFormat).value("last_sound_check").toString();
    RetentionRequests requests;
    Manager *manager = startManager();
    ManagerTestAccess::setStoreCheckRetryMs(manager, 50);
    QSignalSpy begun(manager, &Manager::storeCheckStarted);
    QSignalSpy checked(manager, &Manager::storeChecked);
    QSignalSpy unfinished(manager, &Manager::storeCheckUnfinished);
    PasswordHolder *holder = PasswordHolder::instance();
    const QByteArray key = holder->password();
    const auto restored = qScopeGuard([holder, key] { holder->setPassword(key); });
    holder->setPassword("not the file's key");
    manager->requestRetentionCheck(me);
    manager->firstPageShown();
    QVERIFY(unfinished.wait(30000));
    QVERIFY(!manager->storeCheckRunning());
    const int attempts = begun.size();
    QVERIFY2(attempts > 1, qPrintable(QString::number(attempts)));
    QTest::qWait(500);
    QCOMPARE(begun.size(), attempts);
    QCOMPARE(unfinished.size(), 1);
    QCOMPARE(checked.size(), 0);
    QVERIFY(StoreDamage::verdictPending());
    QCOMPARE(requests.of(me), 1);
    const QSettings record(recordPath(), QSettings::IniFormat);
    QCOMPARE(record.value("damaged").toBool(), true);
    QCOMPARE(record.value("last_sound_check").toString(), lastSound);
    QVERIFY(StoreCheckSchedule(Manager::storeFilePath()).due());
}

void TestManagerStoreCheck::theVerdictIsRecordedOffTheWindowsThread_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("sound") << false;
    QTest::newRow("damaged") << true;
}

// The verdict's record is a durable write, which waits for the disk behind
// whatever else is being flushed: the window's thread does not make it. The
// write is made to fail so that the writing thread is heard.
void TestManagerStoreCheck::theVerdictIsRecordedOffTheWindowsThread()
{
    QFETCH(bool, damaged);
    QVERIFY(closedStoreWithAttachments(damaged) > 0);

    HeldCheck held;
    Manager *manager = startManager();
    QSignalSpy checked(manager, &Manager::storeChecked);
    manager->firstPageShown();
    QVERIFY(held.waitForBegin());
    // The start's own marks are written; the verdict's cannot be.
    QVERIFY(QFile::remove(recordPath()));
    QVERIFY(QDir().mkdir(recordPath()));
    const auto restored = qScopeGuard([] {
        QDir().rmdir(recordPath());
        StoreCheckSchedule::resetWriteFailures();
    });
    StoreCheckSchedule::resetWriteFailures();
    std::atomic<QThread *> writer { nullptr };
    StoreCheckSchedule::setWriteFailedListener([&writer](const QString &) { writer = QThread::currentThread(); });
    held.release();
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.first().first().toBool(), !damaged);
    QVERIFY(writer.load() != nullptr);
    QVERIFY(writer.load() != QThread::currentThread());
}

// With the store written every 200 ms (a mark read on the window's thread,
// and a message stored by a worker), the check reads its one snapshot to
// its verdict in its first attempt.
void TestManagerStoreCheck::checkReachesItsVerdictWhileTheStoreIsWritten()
{
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, {});
    QVERIFY(me > 0);
    QVERIFY(m_store->exec(QString("INSERT INTO email(profile_id, subject, type) VALUES (%1, 'unread', 0)").arg(me)));
    const int emailId = m_store->rows("SELECT max(id) FROM email").value(0).toInt();
    // The check reads for a while, long enough for writes in the middle.
    std::atomic<int> writesWhileReading { 0 };
    std::atomic<bool> reading { false };
    DbManager::setCheckHook([&](const QSqlDatabase &) {
        reading = true;
        QElapsedTimer held;
        held.start();
        while (writesWhileReading < 6 && held.elapsed() < 30000)
            QThread::msleep(5);
    });
    Manager *manager = startManager();
    QSignalSpy begun(manager, &Manager::storeCheckStarted);
    QSignalSpy checked(manager, &Manager::storeChecked);
    int written = 0;
    QTimer writer;
    writer.setInterval(200);
    connect(&writer, &QTimer::timeout, this, [&] {
        const bool window = written % 2 == 0;
        bool ok = false;
        if (window) {
            ok = manager->setEmailsReadState({ emailId }, written % 4 == 0);
        } else {
            std::thread worker([&] {
                DbManager store;
                ok = store.addSpamAddresses({ QStringLiteral("w%1@example.org").arg(written) });
            });
            worker.join();
        }
        if (!ok)
            qWarning("write %d failed", written);
        else if (reading && checked.isEmpty())
            ++writesWhileReading;
        ++written;
    });
    writer.start();
    manager->firstPageShown();
    QVERIFY(checked.wait(60000));
    writer.stop();
    QCOMPARE(checked.first().first().toBool(), true);
    QCOMPARE(begun.size(), 1);
    QVERIFY2(writesWhileReading >= 6, qPrintable(QString::number(writesWhileReading)));
}

void TestManagerStoreCheck::quitStopsAHeaderSaveBetweenItsPieces()
{
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, {});
    QVERIFY(me > 0);
    for (const char *values : { "'first', '<a@t>', NULL", "'answer', '<b@t>', '<a@t>'", "'other', '<c@t>', NULL" })
        QVERIFY(m_store->exec(QString("INSERT INTO email(profile_id, type, subject, hdr_message_id, hdr_references) "
                                      "VALUES (%1, 0, %2)")
                                  .arg(me)
                                  .arg(values)));
    // Groupings off the window's thread share the account's headers, which
    // the save writes and a start reads.
    const auto groupedByAPoolLane = [me](bool *ok) {
        QString grouped;
        std::unique_ptr<QThread> lane(QThread::create([&] {
            DbManager store;
            grouped = store.groupedEmailIdsStringByType2(me, InboxEmail, ok);
        }));
        lane->start();
        lane->wait();
        return grouped;
    };
    bool ok = false;
    const QString grouped = groupedByAPoolLane(&ok);
    QVERIFY(ok && !grouped.isEmpty());

    // The save is held after its one piece, before the head, until the quit
    // asks it to stop.
    std::atomic<bool> saving { false };
    int pieces = 0;
    Manager *manager = Manager::instance();
    ManagerTestAccess::setHeaderSaveGoesOn(manager, [&] {
        if (++pieces == 3) {
            saving = true;
            QElapsedTimer held;
            held.start();
            while (!ManagerTestAccess::headerSaveStopAsked(manager) && held.elapsed() < 30000)
                QThread::msleep(5);
        }
        return !ManagerTestAccess::headerSaveStopAsked(manager);
    });
    startManager();
    manager->firstPageShown();
    // The save begins once the check's verdict is delivered here.
    QTRY_VERIFY_WITH_TIMEOUT(saving.load(), 30000);
    QElapsedTimer timer;
    timer.start();
    delete manager;
    m_manager = nullptr;
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString("the quit took %1 ms").arg(timer.elapsed())));
    QCOMPARE(pieces, 3);
    QCOMPARE(m_store->rows(QString("SELECT count(*) FROM conversation_headers WHERE profile_id = %1").arg(me)),
        QStringList { "0" });
    QCOMPARE(m_store->rows(QString("SELECT count(*) FROM conversation_header_pieces WHERE profile_id = %1").arg(me)),
        QStringList { "1" });

    // The next start: nothing kept in memory.
    SharedWorkspaces::forget(Manager::storeFilePath());
    const quint64 full = ConversationGrouping::fullReadings();
    QCOMPARE(groupedByAPoolLane(&ok), grouped);
    QVERIFY(ok);
    QCOMPARE(ConversationGrouping::fullReadings() - full, quint64(1));
}

QTEST_MAIN(TestManagerStoreCheck)
#include "tst_managerstorecheck.moc"

// The first start after an update that adds indexes: those that serve only
// later work (a folder opened, the cleaner, a deletion) are made once the
// window's first page is shown, not before the window.
void TestManagerStoreCheck::indexesOfLaterWorkWaitForTheFirstPage()
{
    const QStringList later { "email_important", "email_removed", "public_key_email", "uuid_message" };
    const QString present = "SELECT name FROM sqlite_master WHERE type = 'index' AND name IN ('email_important', "
                            "'email_removed', 'public_key_email', 'uuid_message') ORDER BY name";
    QCOMPARE(m_store->rows(present), later);
    for (const QString &index : later)
        QVERIFY(m_store->rows("DROP INDEX " + index).isEmpty());
    QVERIFY(m_store->rows(present).isEmpty());
    Manager *manager = startManager();
    QVERIFY(manager);
    QVERIFY(m_store->rows(present).isEmpty());
    manager->firstPageShown();
    QTRY_COMPARE_WITH_TIMEOUT(m_store->rows(present), later, 30000);
}
