#include "BackgroundPop3TasksThread.h"
#include "BackgroundSmtpTasksThread.h"
#include "BackgroundTasksThread.h"
#include "EngineTestSupport.h"
#include "MigrationThread.h"
#include "WorkerCreationHook.h"

#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

// The engine's threads on their own: each makes its workers inside run(),
// and after quit() deletes them on the same thread in the order it made them;
// the migration thread ends by itself.

namespace {

// What the hook saw, as "made X" / "deleted X" (or "deleted X elsewhere").
class WorkerLog
{
public:
    WorkerLog()
    {
        WorkerCreationHook::set([this](QObject *worker) {
            const QString name = QString::fromLatin1(worker->metaObject()->className());
            QThread *home = QThread::currentThread();
            add("made " + name);
            QObject::connect(
                worker, &QObject::destroyed, worker,
                [this, name, home] { add("deleted " + name + (QThread::currentThread() == home ? "" : " elsewhere")); },
                Qt::DirectConnection);
        });
    }
    ~WorkerLog() { WorkerCreationHook::set({}); }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

private:
    void add(const QString &line)
    {
        QMutexLocker locker(&m_mutex);
        m_lines << line;
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace

class TestBackgroundThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void workersLiveAndDieOnTheirThread_data();
    void workersLiveAndDieOnTheirThread();
    void migrationWithNothingToDoEndsByItself_data();
    void migrationWithNothingToDoEndsByItself();

private:
    std::unique_ptr<EngineTest::Store> m_store;
};

void TestBackgroundThreads::initTestCase()
{
    // The bus lives on the thread that makes it first: the GUI thread, as in
    // the program, not a thread this test ends.
    EventBus::instance();
    m_store.reset(EngineTest::freshStore());
}

void TestBackgroundThreads::cleanupTestCase()
{
    m_store.reset();
}

void TestBackgroundThreads::workersLiveAndDieOnTheirThread_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("workers");
    QTest::newRow("tasks thread: five workers")
        << 0
        << QStringList { "MailCleanerWorker", "ConnectionCheckerWorker", "MessageDecryptorWorker",
               "ProfileSynchronizerWorker", "DeleteFromServerWorker" };
    QTest::newRow("POP3 thread: the receiver") << 1 << QStringList { "MailReceiverWorker" };
    QTest::newRow("SMTP thread: the sender") << 2 << QStringList { "MailSenderWorker" };
}

void TestBackgroundThreads::workersLiveAndDieOnTheirThread()
{
    QFETCH(int, kind);
    QFETCH(QStringList, workers);

    WorkerLog log;
    std::unique_ptr<QThread> thread;
    switch (kind) {
    case 0:
        thread = std::make_unique<BackgroundTasksThread>();
        break;
    case 1:
        thread = std::make_unique<BackgroundPop3TasksThread>();
        break;
    default:
        thread = std::make_unique<BackgroundSmtpTasksThread>();
        break;
    }
    thread->start();
    QTRY_COMPARE(log.lines().size(), workers.size());
    // Running: made, none deleted.
    QStringList made;
    for (const QString &name : workers)
        made << "made " + name;
    QCOMPARE(log.lines(), made);
    QVERIFY(thread->isRunning());

    thread->quit();
    QVERIFY(thread->wait(20000));
    QStringList expected = made;
    for (const QString &name : workers)
        expected << "deleted " + name;
    QCOMPARE(log.lines(), expected);
}

void TestBackgroundThreads::migrationWithNothingToDoEndsByItself_data()
{
    QTest::addColumn<bool>("storeExists");
    QTest::newRow("no store yet") << false;
    QTest::newRow("a store already re-keyed") << true;
}

void TestBackgroundThreads::migrationWithNothingToDoEndsByItself()
{
    QFETCH(bool, storeExists);
    if (!storeExists)
        m_store.reset();
    QDir(Utils::dataDir()).removeRecursively();
    if (storeExists)
        m_store.reset(EngineTest::freshStore());

    WorkerLog log;
    MigrationThread thread;
    QSignalSpy started(&thread, &MigrationThread::migrationStarted);
    QSignalSpy finished(&thread, &MigrationThread::migrationFinished);
    thread.start();
    // No quit from here: the worker's end stops the thread.
    QVERIFY(thread.wait(20000));
    QCOMPARE(log.lines(), (QStringList { "made MigrationWorker", "deleted MigrationWorker" }));
    QCOMPARE(started.count(), 0);
    QCOMPARE(finished.count(), 0);
}

QTEST_MAIN(TestBackgroundThreads)
#include "tst_backgroundthreads.moc"
