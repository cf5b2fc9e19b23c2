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

    // Tells the Manager (and so the user) that the account's server in that
    // direction refused the login. Any thread.
    static void post(int profileId, int direction);

    int profileId() const { return m_profileId; }
    int direction() const { return m_direction; }

private:
    int m_profileId = 0;
    int m_direction = -1;
};
