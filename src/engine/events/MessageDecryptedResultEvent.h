#pragma once

#include "EventBase.h"

// A message of an account was decrypted on retry; emailId 0: the run ended.
class MessageDecryptedResultEvent : public EventBase
{
    Q_OBJECT
public:
    MessageDecryptedResultEvent();
    MessageDecryptedResultEvent(int profileId, int emailId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }
    int emailId() const { return m_emailId; }

private:
    int m_profileId = 0;
    int m_emailId = 0;
};
