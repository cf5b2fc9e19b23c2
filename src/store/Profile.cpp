/*
 * Answers account-type questions by exact comparison with the stored type.
 */
#include "Profile.h"

Profile::Profile()
    : DbEntity(0)
{
}

bool Profile::isProAccount() const
{
    return m_type == ProAccount;
}

bool Profile::isSentrelAccount() const
{
    return m_type == SentrelAccount;
}
