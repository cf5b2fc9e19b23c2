#pragma once

#include "EventBase.h"

// A mail server refused the sign-in of an account.
class AuthErrorEvent : public EventBase
{
    Q_OBJECT
public:
    AuthErrorEvent();
    explicit AuthErrorEvent(int profileId);

    EventBase *clone() const override;

    int profileId() const { return m_profileId; }

private:
    int m_profileId = 0;
};
