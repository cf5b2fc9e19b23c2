#include "ProgressEvent.h"

ProgressEvent::ProgressEvent() = default;

ProgressEvent::ProgressEvent(Progress *progress)
    : EventBase()
    , m_progress(progress)
{
}

EventBase *ProgressEvent::clone() const
{
    return new ProgressEvent(m_progress);
}
