/*
 * Carries no data, so clone() needs nothing but a new default-made event.
 */
#include "SettingsChangedEvent.h"

SettingsChangedEvent::SettingsChangedEvent() = default;

EventBase *SettingsChangedEvent::clone() const
{
    return new SettingsChangedEvent();
}
