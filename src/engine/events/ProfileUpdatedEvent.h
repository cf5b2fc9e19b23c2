#pragma once

#include "EventBase.h"
#include "Profile.h"

// An account record whose name the profile synchroniser changed.
class ProfileUpdatedEvent : public EventBase
{
    Q_OBJECT
public:
    ProfileUpdatedEvent();
    explicit ProfileUpdatedEvent(const Profile &profile);

    EventBase *clone() const override;

    Profile profile() const { return m_profile; }

private:
    Profile m_profile;
};
