/*
 * Carries the account whose run is to stop; a default-made event keeps 0 and therefore addresses
 * all accounts.
 */
#include "StopMessageDecryptedEvent.h"

StopMessageDecryptedEvent::StopMessageDecryptedEvent() = default;

StopMessageDecryptedEvent::StopMessageDecryptedEvent(int profileId)
    : EventBase()
    , m_profileId(profileId)
{
}

EventBase *StopMessageDecryptedEvent::clone() const
{
    return new StopMessageDecryptedEvent(m_profileId);
}
