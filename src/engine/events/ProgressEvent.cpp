#include "ProgressEvent.h"

#include "EventBus.h"
#include "Progress.h"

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

void ProgressEvent::postIncomingError(int profileId, const QString &text)
{
    auto *progress = new Progress(profileId);
    progress->setDirection(Progress::Incoming);
    progress->setState(Progress::Error);
    progress->setText(text);
    // The manager takes the object over on its own thread: one without a
    // thread may be pulled there.
    progress->moveToThread(nullptr);
    EventBus::instance()->postEvent(ProgressEvent(progress));
}
