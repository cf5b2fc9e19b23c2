/*
 * Gives new clean-up settings the id 0 and the header's defaults.
 */
#include "OtherSettings.h"

OtherSettings::OtherSettings()
    : DbEntity(0)
{
}
