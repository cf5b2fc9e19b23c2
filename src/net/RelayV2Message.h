#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantList>

class QIODevice;

namespace Relay {
namespace V2 {

// Command codes of the relay tunnel protocol, version 2. Only the names travel
// on the wire; the codes are ours and their order is fixed.
enum Command : int {
    BEGIN_SESSION = 0,
    CLOSED,
    CODE,
    CONNECT_TO,
    CONNECTED,
    CONNECTION,
    DATA,
    DISCONNECT,
    DISCONNECTED,
    ERROR,
    FAIL,
    GET_CLIENTS,
    GET_CONNECTIONS,
    HELLO,
    KEEP_ALIVE,
    KEEP,
    OK,
    PEER_ERROR,
    QUIT,
    TRANS,
    WATCH,
    CommandCount
};

// The wire name of a command code; "" for a code outside 0..20.
const char *commandName(int code);

// One protocol message: a command and its arguments, each a qulonglong, a bool
// or a QByteArray. In DATA, ERROR, FAIL and PEER_ERROR the last argument is a
// payload that travels raw after the line; the sender puts the payload length
// into the arguments itself, right where the line carries it.
class Message
{
public:
    Message() = default;
    Message(int command, QVariantList arguments = {});

    int command() const { return m_command; }
    const QVariantList &arguments() const { return m_arguments; }
    int argumentCount() const { return m_arguments.size(); }

    // The i-th argument as the wanted kind; 0, false or empty when it cannot
    // be converted. i must be below argumentCount().
    qulonglong uint64Arg(int i) const;
    bool boolArg(int i) const;
    QByteArray byteArrayArg(int i) const;

    // Writes the line and, for a payload command, the payload as a second
    // write. Write results are not checked: the link's owner watches the device.
    void writeTo(QIODevice *device) const;

    static bool isPayloadCommand(int command);

    bool operator==(const Message &other) const;
    bool operator!=(const Message &other) const { return !(*this == other); }

private:
    int m_command = 0;
    QVariantList m_arguments;
};

} // namespace V2
} // namespace Relay
