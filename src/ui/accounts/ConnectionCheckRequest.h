#pragma once

#include "ConnectionSettings.h"

#include <functional>

// The one place where the account windows ask the engine to try server
// settings (Manager::checkConnection); the answer comes back as
// Manager::connectionChecked. Tests put a hook in its place to keep the
// checks off the network and answer them by emitting that signal.
namespace ConnectionCheckRequest {

using Hook = std::function<void(const ConnectionSettings &settings)>;

void send(const ConnectionSettings &settings);
// An empty hook puts Manager::checkConnection back.
void setHook(Hook hook);

} // namespace ConnectionCheckRequest
