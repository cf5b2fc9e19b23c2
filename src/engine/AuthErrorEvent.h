#pragma once

#include "EventBase.h"

// A mail server refused the sign-in of an account: its incoming (0) or
// outgoing (1) server, the direction of the refused connection row; -1 when
// not known.
class AuthErrorEvent : public EventBase
{
    Q_OBJECT
public:
    AuthErrorEvent();
    explicit AuthErrorEvent(int profileId, int direction = -1);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }
    int direction() const { return m_direction; }

private:
    int m_profileId = 0;
    int m_direction = -1;
};
