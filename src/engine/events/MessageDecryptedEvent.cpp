/*
 * Carries just an account id, which clone() hands to a new heap event with a fresh base part.
 */
#include "MessageDecryptedEvent.h"

MessageDecryptedEvent::MessageDecryptedEvent() = default;

MessageDecryptedEvent::MessageDecryptedEvent(int profileId)
    : EventBase()
    , m_profileId(profileId)
{
}

EventBase *MessageDecryptedEvent::clone() const
{
    return new MessageDecryptedEvent(m_profileId);
}
