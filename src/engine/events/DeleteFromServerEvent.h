#pragma once

#include "EventBase.h"
#include <QList>

// Asks the worker that deletes from the server to delete the listed messages
// of an account; an empty list means: apply the account's retention period.
class DeleteFromServerEvent : public EventBase
{
    Q_OBJECT
public:
    DeleteFromServerEvent();
    DeleteFromServerEvent(int profileId, const QList<int> &emailIds);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }
    QList<int> emailIds() const { return m_emailIds; }

private:
    int m_profileId = 0;
    QList<int> m_emailIds;
};
