#pragma once

#include "EventBase.h"

#include <QObject>
#include <atomic>

// One subscription of a receiver to an event class. Lives on the event bus's
// thread; its eventFired signal is connected (queued) to the receiver's slot.
class SubscriptionManager : public QObject
{
    Q_OBJECT
public:
    explicit SubscriptionManager(QObject *parent = nullptr);

    bool isActive() const { return m_active.load(); }
    // Ends the subscription; the bus drops it at the next dispatch of its class.
    void deactivate();

signals:
    void eventFired(EventPtr event);

private:
    std::atomic<bool> m_active { true };
};
