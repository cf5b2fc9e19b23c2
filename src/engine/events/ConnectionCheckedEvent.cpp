/*
 * Holds the server settings to try by value, and clone() builds a new heap event from them with a
 * fresh base part.
 */
#include "ConnectionCheckedEvent.h"

ConnectionCheckedEvent::ConnectionCheckedEvent() = default;

ConnectionCheckedEvent::ConnectionCheckedEvent(const ConnectionSettings &connectionSettings)
    : EventBase()
    , m_connectionSettings(connectionSettings)
{
}

EventBase *ConnectionCheckedEvent::clone() const
{
    return new ConnectionCheckedEvent(m_connectionSettings);
}
