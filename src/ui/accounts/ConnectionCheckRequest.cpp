/*
 * Routes each connection check to the hook installed at that moment, or to the Manager when the
 * hook is empty.
 */
#include "ConnectionCheckRequest.h"

#include "Manager.h"

namespace {
ConnectionCheckRequest::Hook &hook()
{
    static ConnectionCheckRequest::Hook installed;
    return installed;
}
} // namespace

void ConnectionCheckRequest::send(const ConnectionSettings &settings)
{
    if (hook())
        hook()(settings);
    else
        Manager::instance()->checkConnection(settings);
}

void ConnectionCheckRequest::setHook(Hook newHook)
{
    hook() = std::move(newHook);
}
