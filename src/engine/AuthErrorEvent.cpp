/*
 * Implements the event's constructors and clone(), which returns a new heap object.
 */
#include "AuthErrorEvent.h"

AuthErrorEvent::AuthErrorEvent() = default;

AuthErrorEvent::AuthErrorEvent(int profileId)
    : EventBase()
    , m_profileId(profileId)
{
}

EventBase *AuthErrorEvent::clone() const
{
    return new AuthErrorEvent(m_profileId);
}
