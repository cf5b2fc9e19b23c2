/*
 * Carries a check's outcome as two plain ints; a default-made event holds 0 and 0, just like one
 * made with those values.
 */
#include "ConnectionCheckedResultEvent.h"

ConnectionCheckedResultEvent::ConnectionCheckedResultEvent() = default;

ConnectionCheckedResultEvent::ConnectionCheckedResultEvent(int error, int direction)
    : EventBase()
    , m_error(error)
    , m_direction(direction)
{
}

EventBase *ConnectionCheckedResultEvent::clone() const
{
    return new ConnectionCheckedResultEvent(m_error, m_direction);
}
