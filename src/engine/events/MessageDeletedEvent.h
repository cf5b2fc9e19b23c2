#pragma once

#include "EventBase.h"

// Asks the clean-up worker to delete an account's removed messages.
class MessageDeletedEvent : public EventBase
{
    Q_OBJECT
public:
    MessageDeletedEvent();
    explicit MessageDeletedEvent(int profileId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }

private:
    int m_profileId = 0;
};
