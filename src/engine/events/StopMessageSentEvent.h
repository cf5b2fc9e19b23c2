#pragma once

#include "EventBase.h"
#include <QList>

// Asks the sender worker to stop sending the listed messages of an account.
class StopMessageSentEvent : public EventBase
{
    Q_OBJECT
public:
    StopMessageSentEvent();
    StopMessageSentEvent(int profileId, const QList<int> &emailIds);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }
    QList<int> emailIds() const { return m_emailIds; }

private:
    int m_profileId = 0;
    QList<int> m_emailIds;
};
