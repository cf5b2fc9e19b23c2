/*
 * Holds one step of a run as plain fields and turns it into a signal. emitState reads whatever the
 * fields hold, so copyFrom has to come before it.
 */
#include "Progress.h"

Progress::Progress(int profileId, QObject *parent)
    : QObject(parent)
    , m_profileId(profileId)
{
}

// Copied field by field because a QObject cannot be copied; parent and connections stay untouched.
// A field added to the class must be added here too.
void Progress::copyFrom(const Progress &other)
{
    m_profileId = other.m_profileId;
    m_value = other.m_value;
    m_state = other.m_state;
    m_text = other.m_text;
    m_percent = other.m_percent;
    m_direction = other.m_direction;
}

void Progress::emitState()
{
    // Incoming, InProgress and 40 percent emit incomingProgress(40), which carries no profile id.
    if (m_direction == Incoming) {
        switch (m_state) {
        case Started:
            emit incomingStarted(m_profileId);
            break;
        case Finished:
            emit incomingFinished(m_value);
            break;
        case Error:
            emit incomingError(m_value, m_text);
            break;
        case InProgress:
            emit incomingProgress(m_percent);
            break;
        }
    } else if (m_direction == Outgoing) {
        switch (m_state) {
        case Started:
            emit outgoingStarted(m_profileId);
            break;
        case Finished:
            emit outgoingFinished(m_value);
            break;
        case Error:
            emit outgoingError(m_value, m_text);
            break;
        case InProgress:
            emit outgoingProgress(m_percent);
            break;
        }
    }
}
