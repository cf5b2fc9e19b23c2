#pragma once

#include "EventBase.h"

// Asks the sender worker to send one outbox message of an account, or with
// emailId 0 every unlocked outbox message of it.
class MessageSentEvent : public EventBase
{
    Q_OBJECT
public:
    MessageSentEvent();
    MessageSentEvent(int profileId, int emailId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }
    int emailId() const { return m_emailId; }

private:
    int m_profileId = 0;
    int m_emailId = 0;
};
