/*
 * Reports one account and message pair per event; a default-made one has emailId 0 and so reads as
 * the end of a run.
 */
#include "MessageDecryptedResultEvent.h"

MessageDecryptedResultEvent::MessageDecryptedResultEvent() = default;

MessageDecryptedResultEvent::MessageDecryptedResultEvent(int profileId, int emailId)
    : EventBase()
    , m_profileId(profileId)
    , m_emailId(emailId)
{
}

EventBase *MessageDecryptedResultEvent::clone() const
{
    return new MessageDecryptedResultEvent(m_profileId, m_emailId);
}
