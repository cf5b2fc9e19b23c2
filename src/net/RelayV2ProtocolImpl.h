/*
 * Declares the Protocol implementation that creates version 2 connections.
 */
#pragma once

#include "RelayProtocol.h"

namespace Relay {
namespace V2 {

class ProtocolImpl : public Protocol
{
public:
    Connection *createConnection(QIODevice *device) override;
};

} // namespace V2
} // namespace Relay
