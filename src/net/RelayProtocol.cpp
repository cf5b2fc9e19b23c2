#include "RelayProtocol.h"

namespace Relay {

Protocol::~Protocol() = default;

} // namespace Relay
