#pragma once

#include "EventBase.h"

#include <QByteArray>
#include <QList>
#include <QMultiMap>
#include <QMutex>
#include <QObject>
#include <QPointer>

class SubscriptionManager;
class QThread;

// Process-wide bus that carries events between threads. Posting queues the
// dispatch on the bus's home thread (the thread that created it); every
// subscriber then gets its own copy, queued to its own thread.
class EventBus : public QObject
{
    Q_OBJECT
public:
    static EventBus *instance();

    // Subscribes receiver's slot (Qt's text form, as made by SLOT()) to the events
    // of eventType and of the classes derived from it. Returns the subscription, or
    // null when eventType does not derive from EventBase or the slot does not exist.
    SubscriptionManager *subscribe(const QMetaObject *eventType, QObject *receiver, const char *slot);
    // Queues the delivery of a copy of event and returns at once.
    void postEvent(const EventBase &event);

    // Number of entries standing under className (dead ones included until the
    // next dispatch of that class prunes them).
    int subscriptionCount(const QByteArray &className) const;

    static QList<QByteArray> eventClassNames(const QMetaObject *eventType);

public slots:
    void dispatchEvent(EventPtr event);

private:
    EventBus();

    mutable QMutex m_mutex;
    QMultiMap<QByteArray, QPointer<SubscriptionManager>> m_subscriptions;
    QThread *m_homeThread;
};
