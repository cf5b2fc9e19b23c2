#pragma once

#include "EventBase.h"

// Tells the receiver and sender workers to re-read their check intervals.
class SettingsChangedEvent : public EventBase
{
    Q_OBJECT
public:
    SettingsChangedEvent();

    EventBase *clone() const override;
};
