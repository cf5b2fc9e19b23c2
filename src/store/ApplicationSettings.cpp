/*
 * Builds the settings either from the header's defaults or from three values taken over unchecked.
 */
#include "ApplicationSettings.h"

ApplicationSettings::ApplicationSettings() { }

ApplicationSettings::ApplicationSettings(int checkInboxTime, int checkOutboxTime, bool isRemoteContentAllowed)
    : m_checkInboxTime(checkInboxTime)
    , m_checkOutboxTime(checkOutboxTime)
    , m_isRemoteContentAllowed(isRemoteContentAllowed)
{
}
