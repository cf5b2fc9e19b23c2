/*
 * Carries the id of the account to stop; clone() makes a new heap event from that id alone.
 */
#include "StopMessageReceivedEvent.h"

StopMessageReceivedEvent::StopMessageReceivedEvent() = default;

StopMessageReceivedEvent::StopMessageReceivedEvent(int profileId)
    : EventBase()
    , m_profileId(profileId)
{
}

EventBase *StopMessageReceivedEvent::clone() const
{
    return new StopMessageReceivedEvent(m_profileId);
}
