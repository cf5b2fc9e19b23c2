// The manager's check of the whole store file: when a start runs it, and
// that it holds up neither the window's writes nor a quit nor, beyond a
// bound, the deletions on the servers that wait for its verdict.
#include "EngineTestSupport.h"
#include "Manager.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"
#include "StoreCheckSchedule.h"
#include "StoreDamage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

struct ManagerTestAccess
{
    static void setVerdictWaitMs(Manager *manager, int ms) { manager->m_verdictWaitMs = ms; }
};

namespace {

QString recordPath()
{
    return StoreCheckSchedule(Manager::storeFilePath()).recordPath();
}

// The check, once begun, holds the file's read lock (as its reading does)
// until it is asked to give way, or for 30 s.
class HeldCheck
{
public:
    HeldCheck()
    {
        DbManager::setGroupingHook([this](const QSqlDatabase &db) {
            SqlCipherCursor rows(db);
            if (rows.prepare(QStringLiteral("SELECT id FROM email")))
                rows.next();
            m_begun.release();
            QElapsedTimer held;
            held.start();
            while (!SqlCipherDriver::yieldAsked(db) && held.elapsed() < 30000)
                QThread::msleep(5);
        });
    }
    ~HeldCheck() { DbManager::setGroupingHook(nullptr); }
    bool waitForBegin() { return m_begun.tryAcquire(1, 30000); }

private:
    QSemaphore m_begun;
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
    void windowWritesAndQuitDoNotWait_data();
    void windowWritesAndQuitDoNotWait();
    void retentionWaitsForTheVerdictWithinABound();

private:
    Manager *startManager(int verdictWaitMs = -1);

    std::unique_ptr<EngineTest::Store> m_store;
    Manager *m_manager = nullptr;
};

void TestManagerStoreCheck::init()
{
    m_store.reset(EngineTest::freshStore());
}

void TestManagerStoreCheck::cleanup()
{
    DbManager::setGroupingHook(nullptr);
    delete m_manager;
    m_manager = nullptr;
    m_store.reset();
    StoreDamage::reset();
}

Manager *TestManagerStoreCheck::startManager(int verdictWaitMs)
{
    m_manager = Manager::instance();
    // The start runs once the re-keying thread's end is delivered.
    if (verdictWaitMs >= 0)
        ManagerTestAccess::setVerdictWaitMs(m_manager, verdictWaitMs);
    QSignalSpy started(m_manager, &Manager::started);
    if (!started.wait(30000))
        qWarning("the manager did not start");
    return m_manager;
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
    if (!since.isEmpty()) {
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
    Manager *manager = startManager();
    QSignalSpy checked(manager, &Manager::storeChecked);
    manager->firstPageShown();
    QCOMPARE(manager->storeCheckBegun(), due);
    // The deletions on the servers by age wait for a check that runs.
    QCOMPARE(StoreDamage::verdictPending(), due);
    if (due) {
        QVERIFY(checked.wait(30000));
        QCOMPARE(checked.first().first().toBool(), true);
        QVERIFY(!StoreDamage::verdictPending());
    } else {
        QTest::qWait(200);
        QCOMPARE(checked.size(), 0);
    }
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

// A check that keeps giving way has no verdict: the deletions by age wait
// for it only so long.
void TestManagerStoreCheck::retentionWaitsForTheVerdictWithinABound()
{
    HeldCheck held;
    bool pendingAtOpen = false;
    connect(Manager::instance(), &Manager::storeOpened, this, [&] { pendingAtOpen = StoreDamage::verdictPending(); });
    Manager *manager = startManager(300);
    QVERIFY(pendingAtOpen);
    manager->firstPageShown();
    QVERIFY(held.waitForBegin());
    QTRY_VERIFY_WITH_TIMEOUT(!StoreDamage::verdictPending(), 10000);
    QVERIFY(!StoreDamage::found());
}

QTEST_MAIN(TestManagerStoreCheck)
#include "tst_managerstorecheck.moc"
