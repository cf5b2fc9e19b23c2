#pragma once

#include "EventBase.h"

// The outcome of a connection check: a ProtocolManager::ProtocolError and a
// ConnectionSettings::Direction.
class ConnectionCheckedResultEvent : public EventBase
{
    Q_OBJECT
public:
    ConnectionCheckedResultEvent();
    ConnectionCheckedResultEvent(int error, int direction);

    EventBase *clone() const override;

    int error() const { return m_error; }
    int direction() const { return m_direction; }

private:
    int m_error = 0;
    int m_direction = 0;
};
