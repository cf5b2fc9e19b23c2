#pragma once

#include "EventBase.h"

#include <QString>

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

    // Posts an error of the account's incoming side (value 0: of the
    // account, not of one message) with the text the user reads.
    static void postIncomingError(int profileId, const QString &text);

private:
    Progress *m_progress = nullptr;
};
