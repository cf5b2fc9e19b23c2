#pragma once

#include "EventBase.h"

// Asks the decryptor worker to retry the failed decryptions of an account.
class MessageDecryptedEvent : public EventBase
{
    Q_OBJECT
public:
    MessageDecryptedEvent();
    explicit MessageDecryptedEvent(int profileId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }

private:
    int m_profileId = 0;
};
