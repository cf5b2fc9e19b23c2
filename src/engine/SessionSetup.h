#pragma once

#include <functional>

class ProtocolManager;

// Called on every mail session a worker makes, after the worker configured it
// and before it starts: where tests add CA certificates or shorter time-outs.
using SessionSetup = std::function<void(ProtocolManager *session)>;
