/*
 * Defines the out-of-line constructor and destructor of the abstract service interface.
 */
#include "RelayService.h"

namespace Relay {

Service::Service(QObject *parent)
    : QObject(parent)
{
}

Service::~Service() = default;

} // namespace Relay
