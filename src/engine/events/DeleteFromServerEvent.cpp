/*
 * Carries an account and its message ids; clone() passes the list on even when empty, since empty
 * has its own meaning.
 */
#include "DeleteFromServerEvent.h"

DeleteFromServerEvent::DeleteFromServerEvent() = default;

DeleteFromServerEvent::DeleteFromServerEvent(int profileId, const QList<int> &emailIds)
    : EventBase()
    , m_profileId(profileId)
    , m_emailIds(emailIds)
{
}

EventBase *DeleteFromServerEvent::clone() const
{
    return new DeleteFromServerEvent(m_profileId, m_emailIds);
}
