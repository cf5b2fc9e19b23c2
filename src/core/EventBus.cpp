/*
 * Routes events from posting threads to subscribers in two queued hops. postEvent() clones the
 * event and queues dispatchEvent() on the thread that first called instance(), so that thread must
 * run an event loop. dispatchEvent() looks up the event's own class name and emits a fresh clone
 * through each active manager. m_mutex guards the subscription map, which subscribe() fills from
 * whichever thread calls it.
 */
#include "EventBus.h"

#include "NamedLogger.h"
#include "SubscriptionManager.h"

#include <QMutexLocker>
#include <QThread>

static NamedLogger logger("EventBus");

EventBus *EventBus::instance()
{
    // Made once by the first caller, whatever thread that is; never destroyed.
    static EventBus *const bus = new EventBus();
    return bus;
}

EventBus::EventBus()
    : QObject(nullptr)
    , m_homeThread(QThread::currentThread())
{
    // Queued calls store their arguments through the meta-type system, so EventPtr has to be known
    // before the first subscribe() or postEvent().
    registerEventPtrMetaType();
}

QList<QByteArray> EventBus::eventClassNames(const QMetaObject *eventType)
{
    QList<QByteArray> names;
    for (const QMetaObject *mo = eventType; mo; mo = mo->superClass()) {
        if (mo == &EventBase::staticMetaObject)
            return names;
        names.append(QByteArray(mo->className()));
    }
    // The chain ended without meeting EventBase (null or an unrelated class), so the collected
    // names are dropped and subscribe() refuses the type.
    return QList<QByteArray>();
}

SubscriptionManager *EventBus::subscribe(const QMetaObject *eventType, QObject *receiver, const char *slot)
{
    QMutexLocker locker(&m_mutex);
    if (!receiver || !slot) {
        logger.error(this) << "subscribe(): no receiver or slot";
        return nullptr;
    }
    const QList<QByteArray> names = eventClassNames(eventType);
    if (names.isEmpty()) {
        logger.error(this) << "subscribe(): not an event class:" << (eventType ? eventType->className() : "null");
        return nullptr;
    }

    auto *manager = new SubscriptionManager();
    manager->moveToThread(m_homeThread);
    if (!connect(manager, SIGNAL(eventFired(EventPtr)), receiver, slot, Qt::QueuedConnection)) {
        logger.error(this) << "subscribe(): cannot connect to" << slot;
        delete manager;
        return nullptr;
    }
    // The manager dies on the home thread after its receiver; its map entries then hold null
    // QPointers until dispatchEvent() erases them.
    connect(receiver, &QObject::destroyed, manager, &QObject::deleteLater, Qt::QueuedConnection);

    for (const QByteArray &name : names)
        m_subscriptions.insert(name, QPointer<SubscriptionManager>(manager));
    logger.debug(this) << "subscribe():" << names << "receiver" << receiver->metaObject()->className() << slot;
    return manager;
}

void EventBus::postEvent(const EventBase &event)
{
    EventPtr copy(event.clone());
    QMetaObject::invokeMethod(this, "dispatchEvent", Qt::QueuedConnection, Q_ARG(EventPtr, copy));
}

int EventBus::subscriptionCount(const QByteArray &className) const
{
    QMutexLocker locker(&m_mutex);
    return m_subscriptions.count(className);
}

void EventBus::dispatchEvent(EventPtr event)
{
    if (!event)
        return;
    QMutexLocker locker(&m_mutex);
    const QByteArray name(event->metaObject()->className());
    // Entries of one key run from the most recently entered to the oldest.
    auto it = m_subscriptions.find(name);
    while (it != m_subscriptions.end() && it.key() == name) {
        SubscriptionManager *manager = it.value().data();
        if (!manager || !manager->isActive()) {
            it = m_subscriptions.erase(it);
            continue;
        }
        // subscribe() connects queued, so the receiver's slot runs after this emit, outside
        // m_mutex; a direct slot calling subscribe() would deadlock.
        emit manager->eventFired(EventPtr(event->clone()));
        ++it;
    }
}
