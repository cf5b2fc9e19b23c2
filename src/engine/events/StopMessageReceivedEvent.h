#pragma once

#include "EventBase.h"

// Asks the receiver worker to stop receiving for an account.
class StopMessageReceivedEvent : public EventBase
{
    Q_OBJECT
public:
    StopMessageReceivedEvent();
    explicit StopMessageReceivedEvent(int profileId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }

private:
    int m_profileId = 0;
};
