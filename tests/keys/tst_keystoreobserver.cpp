// The key-store observer: the registry of key managers by profile id and
// the lifetime of the managers it holds.
#include "KeyManager.h"
#include "KeystoreObserver.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Notes where (on which thread) a manager was destroyed.
struct DestructionWatch
{
    explicit DestructionWatch(KeyManager *manager)
    {
        QObject::connect(
            manager, &QObject::destroyed, manager,
            [this] {
                destroyed = true;
                thread = QThread::currentThread();
            },
            Qt::DirectConnection);
    }
    bool destroyed = false;
    QThread *thread = nullptr;
};

void processDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestKeystoreObserver : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void singleInstance();
    void unknownProfileGivesNull();
    void watchReplaces();
    void replacedManagerLivesWhileACopyIsHeld();
    void unwatchRemovesEveryConnection();
    void unwatchOfUnknownIdChangesNothing();
    void unwatchAllEmptiesTheRegistry();
    void lastCopyDroppedOnAWorkerDeletesOnTheGuiThread();
    void concurrentLookupsDuringWatchAndUnwatch();
};

void TestKeystoreObserver::cleanup()
{
    KeystoreObserver::instance()->unwatchAll();
    processDeletions();
}

void TestKeystoreObserver::singleInstance()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    QVERIFY(observer);
    QCOMPARE(KeystoreObserver::instance(), observer);
    QVERIFY(!observer->parent());
}

void TestKeystoreObserver::unknownProfileGivesNull()
{
    QVERIFY(KeystoreObserver::instance()->keyManager(42).isNull());
}

void TestKeystoreObserver::watchReplaces()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *first = new KeyManager;
    DestructionWatch firstGone(first);
    observer->watch(7, KeystoreObserver::share(first));
    QCOMPARE(observer->keyManager(7).data(), first);

    auto *second = new KeyManager;
    observer->watch(7, KeystoreObserver::share(second));
    QCOMPARE(observer->keyManager(7).data(), second);
    processDeletions();
    QVERIFY(firstGone.destroyed);
    QCOMPARE(firstGone.thread, QThread::currentThread());
}

void TestKeystoreObserver::replacedManagerLivesWhileACopyIsHeld()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *first = new KeyManager;
    DestructionWatch firstGone(first);
    observer->watch(8, KeystoreObserver::share(first));
    QSharedPointer<KeyManager> held = observer->keyManager(8);
    observer->watch(8, KeystoreObserver::share(new KeyManager));
    processDeletions();
    QVERIFY(!firstGone.destroyed);

    // Its requests are still connected while it lives.
    QSignalSpy uploads(first, &KeyManager::startActivity);
    held.reset();
    processDeletions();
    QVERIFY(firstGone.destroyed);
}

void TestKeystoreObserver::unwatchRemovesEveryConnection()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *manager = new KeyManager;
    DestructionWatch gone(manager);
    observer->watch(3, KeystoreObserver::share(manager));
    QSharedPointer<KeyManager> held = observer->keyManager(3);

    // A connection to some other receiver, as the main window makes.
    QObject mainWindow;
    int statusChanges = 0;
    connect(manager, &KeyManager::requestKeystoreSettings, &mainWindow, [&] { ++statusChanges; });
    emit manager->requestKeystoreSettings(3);
    QCOMPARE(statusChanges, 1);

    observer->unwatch(3);
    QVERIFY(observer->keyManager(3).isNull());
    emit manager->requestKeystoreSettings(3);
    QCOMPARE(statusChanges, 1);

    processDeletions();
    QVERIFY(!gone.destroyed);
    held.reset();
    processDeletions();
    QVERIFY(gone.destroyed);
}

void TestKeystoreObserver::unwatchOfUnknownIdChangesNothing()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *manager = new KeyManager;
    observer->watch(4, KeystoreObserver::share(manager));
    observer->unwatch(5);
    QCOMPARE(observer->keyManager(4).data(), manager);
}

void TestKeystoreObserver::unwatchAllEmptiesTheRegistry()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *a = new KeyManager;
    auto *b = new KeyManager;
    DestructionWatch aGone(a);
    DestructionWatch bGone(b);
    observer->watch(1, KeystoreObserver::share(a));
    observer->watch(2, KeystoreObserver::share(b));
    int received = 0;
    QObject other;
    connect(a, &KeyManager::endActivity, &other, [&] { ++received; });
    QSharedPointer<KeyManager> held = observer->keyManager(1);

    observer->unwatchAll();
    QVERIFY(observer->keyManager(1).isNull());
    QVERIFY(observer->keyManager(2).isNull());
    emit a->endActivity();
    QCOMPARE(received, 0);
    processDeletions();
    QVERIFY(!aGone.destroyed);
    QVERIFY(bGone.destroyed);
    held.reset();
    processDeletions();
    QVERIFY(aGone.destroyed);
}

void TestKeystoreObserver::lastCopyDroppedOnAWorkerDeletesOnTheGuiThread()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    auto *manager = new KeyManager;
    DestructionWatch gone(manager);
    observer->watch(11, KeystoreObserver::share(manager));

    std::atomic<bool> taken { false };
    std::atomic<bool> release { false };
    std::thread worker([&] {
        QSharedPointer<KeyManager> copy = observer->keyManager(11);
        taken = true;
        while (!release)
            std::this_thread::yield();
        copy.reset(); // the last copy goes on this thread
    });
    while (!taken)
        std::this_thread::yield();
    observer->unwatch(11);
    release = true;
    worker.join();

    QVERIFY(!gone.destroyed);
    processDeletions();
    QVERIFY(gone.destroyed);
    QCOMPARE(gone.thread, QThread::currentThread());
}

void TestKeystoreObserver::concurrentLookupsDuringWatchAndUnwatch()
{
    KeystoreObserver *observer = KeystoreObserver::instance();
    std::atomic<bool> stop { false };
    std::atomic<int> found { 0 };
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&, i] {
            while (!stop) {
                const QSharedPointer<KeyManager> manager = observer->keyManager(20 + i % 3);
                if (manager) {
                    // Use the copy as a worker would.
                    if (manager->syncStatus() == KeyManager::NoKey)
                        ++found;
                }
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        for (int id = 20; id < 23; ++id)
            observer->watch(id, KeystoreObserver::share(new KeyManager));
        if (round % 2)
            observer->unwatch(20 + round % 3);
        else
            observer->unwatchAll();
        processDeletions();
    }
    stop = true;
    for (std::thread &worker : workers)
        worker.join();
    processDeletions();
    QVERIFY(found > 0);
}

QTEST_MAIN(TestKeystoreObserver)
#include "tst_keystoreobserver.moc"
