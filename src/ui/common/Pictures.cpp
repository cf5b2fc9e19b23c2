/*
 * Registers the picture resource from a function-local static's initialiser, run once.
 */
#include "Pictures.h"

#include <QtGlobal>

static void registerPictures()
{
    Q_INIT_RESOURCE(pictures);
}

void initPictures()
{
    static const bool registered = (registerPictures(), true);
    Q_UNUSED(registered);
}
