#pragma once

#include "RegistryRequest.h"

namespace NorvaneMail {

class RegistryReply;

// Starts registry exchanges.
class RegistryAccessManager
{
public:
    // A new reply without parent, already sent; the caller deletes it. A
    // blocking post returns when the exchange is over.
    static RegistryReply *post(const RegistryRequest &request, bool blocking);
};

} // namespace NorvaneMail
