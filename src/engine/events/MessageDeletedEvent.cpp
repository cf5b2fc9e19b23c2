/*
 * Carries just an account id; clone() returns a separate heap event holding the same id.
 */
#include "MessageDeletedEvent.h"

MessageDeletedEvent::MessageDeletedEvent() = default;

MessageDeletedEvent::MessageDeletedEvent(int profileId)
    : EventBase()
    , m_profileId(profileId)
{
}

EventBase *MessageDeletedEvent::clone() const
{
    return new MessageDeletedEvent(m_profileId);
}
