#include "SubscriptionManager.h"

SubscriptionManager::SubscriptionManager(QObject *parent)
    : QObject(parent)
{
}

void SubscriptionManager::deactivate()
{
    // Written from the subscriber's thread, read by the bus under its lock:
    // an atomic keeps that hand-over well defined.
    m_active.store(false);
}
