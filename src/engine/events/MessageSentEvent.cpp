/*
 * Pairs an account with a message id; clone() must keep emailId 0 as it is, because it widens the
 * request.
 */
#include "MessageSentEvent.h"

MessageSentEvent::MessageSentEvent() = default;

MessageSentEvent::MessageSentEvent(int profileId, int emailId)
    : EventBase()
    , m_profileId(profileId)
    , m_emailId(emailId)
{
}

EventBase *MessageSentEvent::clone() const
{
    return new MessageSentEvent(m_profileId, m_emailId);
}
