/*
 * Carries the id of the account to check, 0 when default-made, and copies itself through clone().
 */
#include "MessageReceivedEvent.h"

MessageReceivedEvent::MessageReceivedEvent() = default;

MessageReceivedEvent::MessageReceivedEvent(int profileId)
    : EventBase()
    , m_profileId(profileId)
{
}

EventBase *MessageReceivedEvent::clone() const
{
    return new MessageReceivedEvent(m_profileId);
}
