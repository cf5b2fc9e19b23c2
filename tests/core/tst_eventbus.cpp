/*
 * Checks how EventBus hands events to its subscribers: as separate copies, on the receiver's own
 * thread, and no longer once a subscription has ended. A test subscribes a Recorder slot to an
 * event class, posts events and reads what was recorded. A post passes two queues: the bus's
 * thread, here the test's own, must run its event loop to dispatch it, and the delivery is then
 * queued to the receiver's thread. The bus is one instance shared by the tests, so subscriptions
 * are deactivated at the end of a test to keep later posts from reaching them.
 */
#include "EventBus.h"
#include "SubscriptionManager.h"

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QtTest>

namespace {

// Carries a number by which a test can tell its posts apart.
class PingEvent : public EventBase
{
    Q_OBJECT
public:
    explicit PingEvent(int value = 0)
        : m_value(value)
    {
    }
    // Returns a new object that the caller owns. The value has to be passed on here, or
    // subscribers would see 0 instead of what was posted.
    EventBase *clone() const override { return new PingEvent(m_value); }
    int value() const { return m_value; }

private:
    int m_value;
};

// Has no value, so a Recorder notes -1 for it.
class PongEvent : public EventBase
{
    Q_OBJECT
public:
    EventBase *clone() const override { return new PongEvent(); }
};

// An intermediate event class and one derived from it.
class BaseNoticeEvent : public EventBase
{
    Q_OBJECT
public:
    EventBase *clone() const override { return new BaseNoticeEvent(); }
};

// Overrides clone() again although its base has one: with the inherited version the copy would be
// a BaseNoticeEvent and would be recorded under that class name.
class DerivedNoticeEvent : public BaseNoticeEvent
{
    Q_OBJECT
public:
    EventBase *clone() const override { return new DerivedNoticeEvent(); }
};

// Has a meta-object like the events but does not derive from EventBase, for the subscription that
// must be refused.
class NotAnEvent : public QObject
{
    Q_OBJECT
};

// Records every delivery with the thread it ran on.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // What was true at the moment of delivery. The event pointer serves to compare identities, and
    // value is -1 for anything but a PingEvent.
    struct Delivery
    {
        QThread *thread;
        const EventBase *event;
        QByteArray className;
        int value;
    };

    // Returns a copy taken under the lock, so the test thread can read while the recorder's thread
    // appends. Calling it, or count(), with m_mutex held would deadlock, as the mutex is not
    // recursive.
    QList<Delivery> deliveries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_deliveries;
    }
    int count() const { return deliveries().size(); }

public slots:
    // The parameter must be spelled EventPtr, because the SLOT() text used for subscribing is
    // matched against this signature.
    void onEvent(EventPtr event)
    {
        auto *ping = qobject_cast<PingEvent *>(event.data());
        QMutexLocker locker(&m_mutex);
        m_deliveries.append(
            { QThread::currentThread(), event.data(), event->metaObject()->className(), ping ? ping->value() : -1 });
        m_keep.append(event); // keeps the copies alive so their addresses stay distinct
    }
    // Runs on the recorder's thread; a blocking call to it drains the events
    // already queued there.
    void sync() { }

private:
    mutable QMutex m_mutex;
    QList<Delivery> m_deliveries;
    QList<EventPtr> m_keep;
};

// A recorder living on a thread of its own.
struct ThreadedRecorder
{
    QThread thread;
    // Has no parent, since an object with a parent cannot be moved to another thread.
    Recorder *recorder = new Recorder();

    ThreadedRecorder()
    {
        recorder->moveToThread(&thread);
        // The recorder is deleted as its thread ends. If a test has destroyed it earlier, the
        // connection went with it and there is no second deletion.
        QObject::connect(&thread, &QThread::finished, recorder, &QObject::deleteLater);
        thread.start();
    }
    ~ThreadedRecorder()
    {
        // The thread must have ended before its QThread member is destroyed; destroying a running
        // QThread aborts the program.
        thread.quit();
        thread.wait();
    }
    // Blocks the caller without running the caller's event loop. It must not be called from the
    // recorder's own thread, which would deadlock, nor after the recorder is gone.
    void drain() { QMetaObject::invokeMethod(recorder, "sync", Qt::BlockingQueuedConnection); }
};

} // namespace

class TestEventBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(EventBus::instance());
        // Registered with the bus, convertible to a plain object pointer.
        const int id = QMetaType::type("EventPtr");
        // The name is looked up before qMetaTypeId() is called. That function registers the type
        // if need be, so in the reverse order the check could pass without the bus having
        // registered anything.
        QCOMPARE(id, qMetaTypeId<EventPtr>());
        QVERIFY(QMetaType::hasRegisteredConverterFunction(id, QMetaType::QObjectStar));
    }

    void copiesReachEachSubscriberOnItsThread()
    {
        EventBus *bus = EventBus::instance();
        ThreadedRecorder first;
        ThreadedRecorder second;
        QPointer<SubscriptionManager> a
            = bus->subscribe(&PingEvent::staticMetaObject, first.recorder, SLOT(onEvent(EventPtr)));
        QPointer<SubscriptionManager> b
            = bus->subscribe(&PingEvent::staticMetaObject, second.recorder, SLOT(onEvent(EventPtr)));
        QVERIFY(a && b);
        // The subscription object lives on the bus's thread, although its receiver lives on
        // another.
        QCOMPARE(a->thread(), bus->thread());

        PingEvent posted(42);
        bus->postEvent(posted);
        QTRY_COMPARE(first.recorder->count(), 1);
        QTRY_COMPARE(second.recorder->count(), 1);

        const auto x = first.recorder->deliveries().first();
        const auto y = second.recorder->deliveries().first();
        QCOMPARE(x.thread, &first.thread);
        QCOMPARE(y.thread, &second.thread);
        QCOMPARE(x.value, 42);
        QCOMPARE(y.value, 42);
        // Both copies are still held by their recorders; if one had been freed, the other could
        // have been given the same address.
        QVERIFY(x.event != y.event);
        QVERIFY(x.event != &posted && y.event != &posted);

        a->deactivate();
        b->deactivate();
        // One more post follows the deactivation, and the count is expected to fall to 0 once it
        // has been handled.
        bus->postEvent(PingEvent());
        QTRY_COMPARE(bus->subscriptionCount("PingEvent"), 0);
    }

    void endedSubscriptionsGetNothingAndArePruned_data()
    {
        QTest::addColumn<bool>("destroyReceiver");
        QTest::newRow("deactivated subscription") << false;
        QTest::newRow("destroyed receiver") << true;
    }

    void endedSubscriptionsGetNothingAndArePruned()
    {
        QFETCH(bool, destroyReceiver);
        EventBus *bus = EventBus::instance();
        ThreadedRecorder ended;
        ThreadedRecorder live;
        QPointer<SubscriptionManager> endedSub
            = bus->subscribe(&PongEvent::staticMetaObject, ended.recorder, SLOT(onEvent(EventPtr)));
        QPointer<SubscriptionManager> liveSub
            = bus->subscribe(&PongEvent::staticMetaObject, live.recorder, SLOT(onEvent(EventPtr)));
        QVERIFY(endedSub && liveSub);
        QCOMPARE(bus->subscriptionCount("PongEvent"), 2);

        if (destroyReceiver) {
            // Watches the recorder, because the plain pointer in ThreadedRecorder does not become
            // null when the object is deleted.
            QPointer<Recorder> gone = ended.recorder;
            QMetaObject::invokeMethod(ended.recorder, "deleteLater");
            QTRY_VERIFY(gone.isNull());
            // The subscription dies soon after its receiver (deferred on the bus's thread).
            QTRY_VERIFY(endedSub.isNull());
        } else {
            endedSub->deactivate();
        }

        bus->postEvent(PongEvent());
        // The live subscriber's delivery shows that the post was dispatched, so the next line can
        // compare the count at once instead of waiting for it.
        QTRY_COMPARE(live.recorder->count(), 1);
        QCOMPARE(bus->subscriptionCount("PongEvent"), 1);
        if (!destroyReceiver) {
            // Empties the receiver's queue first, as a delivery still waiting there would go
            // unnoticed. The other row has no receiver left to call.
            ended.drain();
            QCOMPARE(ended.recorder->count(), 0);
            // A deactivated subscription object stays until its receiver goes.
            QVERIFY(!endedSub.isNull());
        }
        liveSub->deactivate();
        bus->postEvent(PongEvent());
        QTRY_COMPARE(bus->subscriptionCount("PongEvent"), 0);
        QCOMPARE(live.recorder->count(), 1);
    }

    void nothingArrivesBeforeTheBusThreadRunsItsLoop()
    {
        EventBus *bus = EventBus::instance();
        ThreadedRecorder worker;
        QPointer<SubscriptionManager> sub
            = bus->subscribe(&PingEvent::staticMetaObject, worker.recorder, SLOT(onEvent(EventPtr)));
        QVERIFY(sub);

        // Posted from another thread while this (the bus's) thread is busy.
        QThread *poster = QThread::create([bus] { bus->postEvent(PingEvent(7)); });
        poster->start();
        // wait() does not run this thread's event loop, so the post stays undispatched. The drain
        // that follows then shows that the count of 0 is not merely a slow worker.
        QVERIFY(poster->wait(10000));
        delete poster;
        worker.drain();
        QCOMPARE(worker.recorder->count(), 0);

        // QTRY_COMPARE runs the event loop while it waits, which is what finally lets the bus
        // dispatch.
        QTRY_COMPARE(worker.recorder->count(), 1);
        QCOMPARE(worker.recorder->deliveries().first().value, 7);
        sub->deactivate();
    }

    void deliveryToTheBusThreadIsQueued()
    {
        EventBus *bus = EventBus::instance();
        Recorder local;
        QPointer<SubscriptionManager> sub
            = bus->subscribe(&PingEvent::staticMetaObject, &local, SLOT(onEvent(EventPtr)));
        QVERIFY(sub);
        bus->postEvent(PingEvent(1));
        // Receiver and bus share this thread, yet postEvent() must return before the slot runs.
        QCOMPARE(local.count(), 0);
        // One pass dispatches; the delivery itself is queued behind it.
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE(local.count(), 1);
        QCOMPARE(local.deliveries().first().thread, QThread::currentThread());
        sub->deactivate();
    }

    void whoReceivesWhat_data()
    {
        QTest::addColumn<QByteArray>("subscribeTo");
        QTest::addColumn<int>("subscriptions");
        QTest::addColumn<QByteArray>("post");
        QTest::addColumn<int>("expected");
        QTest::newRow("subscribing twice delivers twice")
            << QByteArray("PingEvent") << 2 << QByteArray("PingEvent") << 2;
        QTest::newRow("other class gets nothing") << QByteArray("PongEvent") << 1 << QByteArray("PingEvent") << 0;
        // A subscription stands under its class and its bases below EventBase;
        // dispatch looks only at the posted event's own class.
        QTest::newRow("derived subscription gets derived events")
            << QByteArray("DerivedNoticeEvent") << 1 << QByteArray("DerivedNoticeEvent") << 1;
        QTest::newRow("derived subscription also gets base events")
            << QByteArray("DerivedNoticeEvent") << 1 << QByteArray("BaseNoticeEvent") << 1;
        QTest::newRow("base subscription ignores derived events")
            << QByteArray("BaseNoticeEvent") << 1 << QByteArray("DerivedNoticeEvent") << 0;
    }

    void whoReceivesWhat()
    {
        QFETCH(QByteArray, subscribeTo);
        QFETCH(int, subscriptions);
        QFETCH(QByteArray, post);
        QFETCH(int, expected);

        const QHash<QByteArray, const QMetaObject *> types {
            { "PingEvent", &PingEvent::staticMetaObject },
            { "PongEvent", &PongEvent::staticMetaObject },
            { "BaseNoticeEvent", &BaseNoticeEvent::staticMetaObject },
            { "DerivedNoticeEvent", &DerivedNoticeEvent::staticMetaObject },
        };
        EventBus *bus = EventBus::instance();
        ThreadedRecorder worker;
        QList<QPointer<SubscriptionManager>> subs;
        for (int i = 0; i < subscriptions; ++i) {
            subs.append(bus->subscribe(types.value(subscribeTo), worker.recorder, SLOT(onEvent(EventPtr))));
            QVERIFY(subs.last());
        }

        // The rows post three of the four classes, and the last branch stands for
        // DerivedNoticeEvent. The cast on the first branch is needed because PingEvent and
        // BaseNoticeEvent pointers have no common type of their own.
        QScopedPointer<EventBase> event(post == "PingEvent" ? static_cast<EventBase *>(new PingEvent(3))
                : post == "BaseNoticeEvent"                 ? new BaseNoticeEvent()
                                                            : new DerivedNoticeEvent());
        bus->postEvent(*event);
        bus->postEvent(PingEvent(-2)); // a marker that the first post was dispatched
        // Dispatch happens here and the drain empties the worker's queue. Without these steps a
        // row expecting 0 would pass at once, before a wrong delivery had time to arrive.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        worker.drain();
        // The marker reaches PingEvent subscribers too: subscribed twice, the first row counts 2 +
        // 2 = 4 deliveries, while the other rows count just the expected ones.
        QTRY_COMPARE(worker.recorder->count(), expected + (subscribeTo == "PingEvent" ? subscriptions : 0));
        for (const auto &d : worker.recorder->deliveries()) {
            if (d.value != -2)
                QCOMPARE(d.className, post);
        }
        for (auto &s : subs)
            s->deactivate();
    }

    void refusedSubscriptionsLeaveTheBusUnchanged_data()
    {
        QTest::addColumn<bool>("eventType");
        QTest::addColumn<QByteArray>("slot");
        QTest::newRow("type not derived from EventBase") << false << QByteArray(SLOT(onEvent(EventPtr)));
        // SLOT() only makes a string, so a slot that does not exist compiles and is found missing
        // when connecting.
        QTest::newRow("slot the receiver lacks") << true << QByteArray(SLOT(onMissing(EventPtr)));
        QTest::newRow("no slot") << true << QByteArray();
    }

    void refusedSubscriptionsLeaveTheBusUnchanged()
    {
        QFETCH(bool, eventType);
        QFETCH(QByteArray, slot);
        EventBus *bus = EventBus::instance();
        Recorder local;
        // Taken as a baseline instead of assuming 0, since subscriptions deactivated by earlier
        // tests may not have been pruned yet.
        const int before = bus->subscriptionCount("NotAnEvent") + bus->subscriptionCount("PingEvent");
        // Only the row with a valid type and a named slot gets as far as connecting. An announced
        // message that never comes fails the test, so the other rows must not announce it.
        if (eventType && !slot.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such slot"));
        SubscriptionManager *sub
            = bus->subscribe(eventType ? &PingEvent::staticMetaObject : &NotAnEvent::staticMetaObject, &local,
                slot.isEmpty() ? nullptr : slot.constData());
        QVERIFY(!sub);
        QCOMPARE(bus->subscriptionCount("NotAnEvent") + bus->subscriptionCount("PingEvent"), before);
    }
};

QTEST_GUILESS_MAIN(TestEventBus)
#include "tst_eventbus.moc"
