#pragma once

#include "EventBase.h"

// Asks the receiver worker to check an account's mailbox now.
class MessageReceivedEvent : public EventBase
{
    Q_OBJECT
public:
    MessageReceivedEvent();
    explicit MessageReceivedEvent(int profileId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }

private:
    int m_profileId = 0;
};
