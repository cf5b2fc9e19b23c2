/*
 * Carries an account and the message ids to stop; copies share the list data until one is changed,
 * as QList does.
 */
#include "StopMessageSentEvent.h"

StopMessageSentEvent::StopMessageSentEvent() = default;

StopMessageSentEvent::StopMessageSentEvent(int profileId, const QList<int> &emailIds)
    : EventBase()
    , m_profileId(profileId)
    , m_emailIds(emailIds)
{
}

EventBase *StopMessageSentEvent::clone() const
{
    return new StopMessageSentEvent(m_profileId, m_emailIds);
}
