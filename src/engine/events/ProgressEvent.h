#pragma once

#include "EventBase.h"

class Progress;

// Carries a parentless Progress made with new by the poster. Copies share the
// pointer; the one receiver (the manager) takes the object over and deletes it.
class ProgressEvent : public EventBase
{
    Q_OBJECT
public:
    ProgressEvent();
    explicit ProgressEvent(Progress *progress);

    EventBase *clone() const override;

    Progress *progress() const { return m_progress; }

private:
    Progress *m_progress = nullptr;
};
