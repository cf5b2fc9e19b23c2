#pragma once

#include "EventBase.h"

// Asks the decryptor worker to stop its run for an account (0 or less: all).
class StopMessageDecryptedEvent : public EventBase
{
    Q_OBJECT
public:
    StopMessageDecryptedEvent();
    explicit StopMessageDecryptedEvent(int profileId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }

private:
    int m_profileId = 0;
};
