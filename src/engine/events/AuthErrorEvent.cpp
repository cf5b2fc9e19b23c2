/*
 * Hands a refused login to the event bus as a temporary; clone() rebuilds it on the heap from both
 * fields, so a field added later must be passed there too.
 */
#include "AuthErrorEvent.h"

#include "EventBus.h"

AuthErrorEvent::AuthErrorEvent() = default;

AuthErrorEvent::AuthErrorEvent(int profileId, int direction)
    : EventBase()
    , m_profileId(profileId)
    , m_direction(direction)
{
}

EventBase *AuthErrorEvent::clone() const
{
    return new AuthErrorEvent(m_profileId, m_direction);
}

void AuthErrorEvent::post(int profileId, int direction)
{
    EventBus::instance()->postEvent(AuthErrorEvent(profileId, direction));
}
