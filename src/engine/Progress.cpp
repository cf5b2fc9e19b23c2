#include "Progress.h"

Progress::Progress(int profileId, QObject *parent)
    : QObject(parent)
    , m_profileId(profileId)
{
}

void Progress::copyFrom(const Progress &other)
{
    m_profileId = other.m_profileId;
    m_value = other.m_value;
    m_state = other.m_state;
    m_text = other.m_text;
    m_percent = other.m_percent;
    m_direction = other.m_direction;
}
