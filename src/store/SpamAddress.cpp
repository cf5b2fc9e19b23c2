/*
 * Both constructors pass 0 to DbEntity; the second stores its texts as given.
 */
#include "SpamAddress.h"

SpamAddress::SpamAddress()
    : DbEntity(0)
{
}

SpamAddress::SpamAddress(const QString &email, const QString &emailOriginal)
    : DbEntity(0)
    , m_email(email)
    , m_emailOriginal(emailOriginal)
{
}
