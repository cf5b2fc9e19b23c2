#pragma once

class QIODevice;

namespace Relay {

class Connection;

// Makes the handler of one relay link on a connected device.
class Protocol
{
public:
    virtual ~Protocol();
    // A new handler without parent; the caller owns it. The device is not owned.
    virtual Connection *createConnection(QIODevice *device) = 0;
};

} // namespace Relay
