#pragma once

#include "ConnectionSettings.h"
#include "EventBase.h"

// Asks the connection checker to try the given server settings.
class ConnectionCheckedEvent : public EventBase
{
    Q_OBJECT
public:
    ConnectionCheckedEvent();
    explicit ConnectionCheckedEvent(const ConnectionSettings &connectionSettings);

    EventBase *clone() const override;

    ConnectionSettings connectionSettings() const { return m_connectionSettings; }

private:
    ConnectionSettings m_connectionSettings;
};
