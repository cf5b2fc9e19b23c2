/*
 * Gives a new key record the id 0 and no key.
 */
#include "PublicKey.h"

PublicKey::PublicKey()
    : DbEntity(0)
{
}
