/*
 * Carries the account record by value, so a receiver reads it from the event and not from the
 * poster.
 */
#include "ProfileUpdatedEvent.h"

ProfileUpdatedEvent::ProfileUpdatedEvent() = default;

ProfileUpdatedEvent::ProfileUpdatedEvent(const Profile &profile)
    : EventBase()
    , m_profile(profile)
{
}

EventBase *ProfileUpdatedEvent::clone() const
{
    return new ProfileUpdatedEvent(m_profile);
}
