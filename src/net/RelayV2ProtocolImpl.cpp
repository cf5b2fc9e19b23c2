/*
 * Creates a V2 Handler for the device and returns it.
 */
#include "RelayV2ProtocolImpl.h"

#include "RelayV2Handler.h"

namespace Relay {
namespace V2 {

Connection *ProtocolImpl::createConnection(QIODevice *device)
{
    return new Handler(device);
}

} // namespace V2
} // namespace Relay
