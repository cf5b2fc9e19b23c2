/*
 * Posts events on the EventBus and checks what a subscriber gets. Each row of the data table holds
 * one event and its payload as text; the same body subscribes a receiver living on a worker
 * thread, posts the event, waits for delivery and compares class, payload, address and thread. A
 * second test covers ProgressEvent separately, because there the carried pointer has to arrive
 * unchanged and the receiver becomes responsible for the object. Posting and receiving can happen
 * on different threads, so the receiver's records are guarded by a mutex and the checks poll for
 * them.
 */
#include "AuthErrorEvent.h"
#include "ConnectionCheckedEvent.h"
#include "ConnectionCheckedResultEvent.h"
#include "DeleteFromServerEvent.h"
#include "EventBus.h"
#include "MessageDecryptedEvent.h"
#include "MessageDecryptedResultEvent.h"
#include "MessageDeletedEvent.h"
#include "MessageReceivedEvent.h"
#include "MessageSentEvent.h"
#include "ProfileUpdatedEvent.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "SettingsChangedEvent.h"
#include "StopMessageDecryptedEvent.h"
#include "StopMessageReceivedEvent.h"
#include "StopMessageSentEvent.h"
#include "SubscriptionManager.h"

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QtTest>

namespace {

// Brackets keep an empty list visible: { 4, 5 } becomes [4,5] and {} becomes [].
QString ids(const QList<int> &list)
{
    QStringList parts;
    for (int id : list)
        parts << QString::number(id);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The payload of any event of the engine as text, read through its own class.
QString payloadOf(const EventBase *e)
{
    // A failed cast gives null and the next class is tried. An event that matches none ends as
    // "unknown", which equals no payload in the table, so a copy that lost its class fails the
    // comparison.
    if (auto *x = qobject_cast<const MessageSentEvent *>(e))
        return QStringLiteral("%1 %2").arg(x->profileId()).arg(x->emailId());
    if (auto *x = qobject_cast<const StopMessageSentEvent *>(e))
        return QStringLiteral("%1 %2").arg(x->profileId()).arg(ids(x->emailIds()));
    if (auto *x = qobject_cast<const MessageReceivedEvent *>(e))
        return QString::number(x->profileId());
    if (auto *x = qobject_cast<const StopMessageReceivedEvent *>(e))
        return QString::number(x->profileId());
    // There is no value to read here; the dash tells a recognised event from an unknown one.
    if (qobject_cast<const SettingsChangedEvent *>(e))
        return QStringLiteral("-");
    if (auto *x = qobject_cast<const MessageDecryptedEvent *>(e))
        return QString::number(x->profileId());
    if (auto *x = qobject_cast<const StopMessageDecryptedEvent *>(e))
        return QString::number(x->profileId());
    if (auto *x = qobject_cast<const MessageDeletedEvent *>(e))
        return QString::number(x->profileId());
    if (auto *x = qobject_cast<const DeleteFromServerEvent *>(e))
        return QStringLiteral("%1 %2").arg(x->profileId()).arg(ids(x->emailIds()));
    if (auto *x = qobject_cast<const ConnectionCheckedEvent *>(e)) {
        const ConnectionSettings &c = x->connectionSettings();
        // User name and password go into one arg() call, which fills both places in a single pass,
        // so a percent sign followed by a digit in the name is not taken for the password's place.
        // The settings in the table give "5 2 1 0 pop.example.org:995 user pw 1", where the 0 is
        // the direction Incoming.
        return QStringLiteral("%1 %2 %3 %4 %5:%6 %7 %8 %9")
            .arg(c.id())
            .arg(c.profileId())
            .arg(c.protocol())
            .arg(c.direction())
            .arg(c.host())
            .arg(c.port())
            .arg(c.username(), c.password())
            .arg(c.connectionType());
    }
    if (auto *x = qobject_cast<const ConnectionCheckedResultEvent *>(e))
        return QStringLiteral("%1 %2").arg(x->error()).arg(x->direction());
    if (auto *x = qobject_cast<const AuthErrorEvent *>(e))
        return QString::number(x->profileId());
    if (auto *x = qobject_cast<const MessageDecryptedResultEvent *>(e))
        return QStringLiteral("%1 %2").arg(x->profileId()).arg(x->emailId());
    if (auto *x = qobject_cast<const ProfileUpdatedEvent *>(e))
        return QStringLiteral("%1 %2 %3").arg(x->profile().id()).arg(x->profile().email(), x->profile().profileName());
    if (auto *x = qobject_cast<const ProgressEvent *>(e))
        return QStringLiteral("%1").arg(quintptr(x->progress()), 0, 16);
    return QStringLiteral("unknown");
}

// Records each delivered event together with the thread its slot ran on. The slot may run on a
// worker while the test reads from the main thread, so one mutex covers both lists, and the
// entries at the same index belong together.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Returns a copy taken under the lock, so the caller can go on reading it while further events
    // are appended.
    QList<EventPtr> received() const
    {
        QMutexLocker locker(&m_mutex);
        return m_received;
    }
    QList<QThread *> threads() const
    {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }

public slots:
    // Both appends happen under one lock, so a reader that sees an event also finds its thread.
    void onEvent(EventPtr event)
    {
        QMutexLocker locker(&m_mutex);
        m_received.append(event);
        m_threads.append(QThread::currentThread());
    }

private:
    mutable QMutex m_mutex;
    QList<EventPtr> m_received;
    QList<QThread *> m_threads;
};

} // namespace

class TestEvents : public QObject
{
    Q_OBJECT

private slots:
    // Asks for the bus on the main thread before a test starts any other thread. If this fails, Qt
    // Test runs none of the tests.
    void initTestCase() { QVERIFY(EventBus::instance()); }

    void payloadArrivesAsACopyOnTheSubscribersThread_data()
    {
        QTest::addColumn<EventPtr>("event");
        QTest::addColumn<QString>("payload");

        ConnectionSettings settings(5, 2, 1, ConnectionSettings::Incoming, QStringLiteral("pop.example.org"), 995,
            QStringLiteral("user"), QStringLiteral("pw"), 1);
        Profile profile;
        profile.setId(9);
        profile.setEmail(QStringLiteral("a@example.org"));
        profile.setProfileName(QStringLiteral("Work"));

        QTest::newRow("MessageSentEvent") << EventPtr(new MessageSentEvent(3, 17)) << "3 17";
        QTest::newRow("MessageSentEvent for the whole outbox") << EventPtr(new MessageSentEvent(3, 0)) << "3 0";
        QTest::newRow("StopMessageSentEvent") << EventPtr(new StopMessageSentEvent(3, { 4, 5 })) << "3 [4,5]";
        QTest::newRow("MessageReceivedEvent") << EventPtr(new MessageReceivedEvent(6)) << "6";
        QTest::newRow("StopMessageReceivedEvent") << EventPtr(new StopMessageReceivedEvent(6)) << "6";
        QTest::newRow("SettingsChangedEvent") << EventPtr(new SettingsChangedEvent()) << "-";
        QTest::newRow("MessageDecryptedEvent") << EventPtr(new MessageDecryptedEvent(8)) << "8";
        // A negative id has to come through with its sign.
        QTest::newRow("StopMessageDecryptedEvent") << EventPtr(new StopMessageDecryptedEvent(-1)) << "-1";
        QTest::newRow("MessageDeletedEvent") << EventPtr(new MessageDeletedEvent(2)) << "2";
        QTest::newRow("DeleteFromServerEvent") << EventPtr(new DeleteFromServerEvent(2, { 11 })) << "2 [11]";
        QTest::newRow("DeleteFromServerEvent with an empty list")
            << EventPtr(new DeleteFromServerEvent(2, {})) << "2 []";
        QTest::newRow("ConnectionCheckedEvent")
            << EventPtr(new ConnectionCheckedEvent(settings)) << "5 2 1 0 pop.example.org:995 user pw 1";
        QTest::newRow("ConnectionCheckedResultEvent") << EventPtr(new ConnectionCheckedResultEvent(4, 1)) << "4 1";
        QTest::newRow("AuthErrorEvent") << EventPtr(new AuthErrorEvent(12)) << "12";
        QTest::newRow("MessageDecryptedResultEvent") << EventPtr(new MessageDecryptedResultEvent(1, 0)) << "1 0";
        QTest::newRow("ProfileUpdatedEvent") << EventPtr(new ProfileUpdatedEvent(profile)) << "9 a@example.org Work";
    }

    void payloadArrivesAsACopyOnTheSubscribersThread()
    {
        QFETCH(EventPtr, event);
        QFETCH(QString, payload);
        // Checks the original first, so that a wrong payload after delivery can only come from the
        // way through the bus.
        QCOMPARE(payloadOf(event.data()), payload);

        QThread worker;
        // Has no parent, because QObject refuses to move an object with a parent to another
        // thread. It is therefore deleted by hand at the end.
        auto *receiver = new Receiver();
        receiver->moveToThread(&worker);
        worker.start();
        // Subscribes by the event's run-time class, which lets one test body serve every row.
        QPointer<SubscriptionManager> sub
            = EventBus::instance()->subscribe(event->metaObject(), receiver, SLOT(onEvent(EventPtr)));
        QVERIFY(sub);

        // The test keeps its own event alive through the shared fixture value, so the different
        // address checked below proves that the subscriber got a separate object.
        EventBus::instance()->postEvent(*event);
        // Delivery happens on the worker's event loop some time after postEvent, hence the
        // polling.
        QTRY_COMPARE(receiver->received().size(), 1);
        const EventPtr got = receiver->received().first();
        QCOMPARE(QByteArray(got->metaObject()->className()), QByteArray(event->metaObject()->className()));
        QVERIFY(got.data() != event.data());
        QCOMPARE(payloadOf(got.data()), payload);
        QCOMPARE(receiver->threads().first(), &worker);

        // The order matters: the subscription ends first, then the worker's event loop, and wait()
        // returns once the thread has finished. Only then may the main thread delete an object
        // that lived on the worker.
        sub->deactivate();
        worker.quit();
        worker.wait();
        delete receiver;
    }

    // The event may be copied on its way, but the Progress it points to is not: the address
    // received must be the one posted.
    void progressEventKeepsItsPointer()
    {
        Receiver receiver;
        QPointer<SubscriptionManager> sub
            = EventBus::instance()->subscribe(&ProgressEvent::staticMetaObject, &receiver, SLOT(onEvent(EventPtr)));
        QVERIFY(sub);

        auto *progress = new Progress(4);
        progress->setState(Progress::Started);
        progress->setDirection(Progress::Outgoing);
        // The event is a temporary that is gone once the lambda's statement ends, and the thread
        // is joined before the result is checked. What arrives later therefore cannot be that
        // temporary.
        QThread *poster = QThread::create([progress] { EventBus::instance()->postEvent(ProgressEvent(progress)); });
        poster->start();
        QVERIFY(poster->wait(10000));
        delete poster;

        QTRY_COMPARE(receiver.received().size(), 1);
        auto *event = qobject_cast<ProgressEvent *>(receiver.received().first().data());
        QVERIFY(event);
        QCOMPARE(event->progress(), progress);
        // The receiver takes the object over.
        Progress mine(0);
        // Takes the values over before the original is deleted, so the comparisons below also show
        // that the copy does not lean on it. The profile id changes from 0 to 4.
        mine.copyFrom(*event->progress());
        delete event->progress();
        QCOMPARE(mine.profileId(), 4);
        QCOMPARE(mine.state(), int(Progress::Started));
        QCOMPARE(mine.direction(), int(Progress::Outgoing));
        sub->deactivate();
    }
};

QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
