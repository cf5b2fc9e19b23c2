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
#include "StoreReadCache_p.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

struct ManagerTestAccess
{
    // The header save asks `goesOn` before each piece instead.
    static void setHeaderSaveGoesOn(Manager *manager, const std::function<bool()> &goesOn)
    {
        manager->m_headerSaveGoesOn = goesOn;
    }
    // Whether the quit has asked the header save to stop.
    static bool headerSaveStopAsked(Manager *manager) { return manager->m_headerSaveStop; }
};

namespace {

QString recordPath()
{
    return StoreCheckSchedule(Manager::storeFilePath()).recordPath();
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
    void windowWritesAndQuitDoNotWait_data();
    void windowWritesAndQuitDoNotWait();
    void retentionIsAskedAgainOnceTheFileIsFoundSound();
    void quitStopsAHeaderSaveBetweenItsPieces();
    void indexesOfLaterWorkWaitForTheFirstPage();

private:
    Manager *startManager();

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
