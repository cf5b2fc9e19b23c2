/*
 * Holds one protocol message as a command code with loosely typed arguments, and writes it in wire
 * form. A message is one text line, except that payload commands put their last argument as raw
 * bytes after the newline. Readers use the typed accessors, which convert where they can and
 * otherwise return a zero, false or empty value.
 */
#include "RelayV2Message.h"

#include <QIODevice>

namespace Relay {
namespace V2 {

namespace {

// The position is the command code, as commandName() indexes by it; a new name must stand where
// its constant does.
const char *const commandNames[CommandCount] = { "BEGIN_SESSION", "CLOSED", "CODE", "CONNECT_TO", "CONNECTED",
    "CONNECTION", "DATA", "DISCONNECT", "DISCONNECTED", "ERROR", "FAIL", "GET_CLIENTS", "GET_CONNECTIONS", "HELLO",
    "KEEP_ALIVE", "KEEP", "OK", "PEER_ERROR", "QUIT", "TRANS", "WATCH" };

void appendArgument(QByteArray &line, const QVariant &argument)
{
    switch (argument.userType()) {
    case QMetaType::Bool:
        // Flags travel as words: a granted connection 3 is "CONNECTION: 3 OK".
        line += argument.toBool() ? "OK" : "FAIL";
        break;
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        line += QByteArray::number(argument.toULongLong());
        break;
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
        // Callers pass sizes as int at times; the wire has no sign.
        line += QByteArray::number(qMax<qlonglong>(0, argument.toLongLong()));
        break;
    default:
        line += argument.toByteArray();
        break;
    }
}

} // namespace

const char *commandName(int code)
{
    // An unknown code gives an empty string rather than null, so callers can print the result
    // directly.
    if (code < 0 || code >= CommandCount)
        return "";
    return commandNames[code];
}

Message::Message(int command, QVariantList arguments)
    : m_command(command)
    , m_arguments(std::move(arguments))
{
}

// The index must exist. Conversion works on a copy because convert() changes the value in place:
// the text "17" gives 17, while "abc" gives 0.
qulonglong Message::uint64Arg(int i) const
{
    const QVariant &argument = m_arguments.at(i);
    if (argument.userType() == QMetaType::ULongLong)
        return argument.toULongLong();
    QVariant converted = argument;
    return converted.convert(QMetaType::ULongLong) ? converted.toULongLong() : 0;
}

bool Message::boolArg(int i) const
{
    const QVariant &argument = m_arguments.at(i);
    if (argument.userType() == QMetaType::Bool)
        return argument.toBool();
    QVariant converted = argument;
    return converted.convert(QMetaType::Bool) ? converted.toBool() : false;
}

QByteArray Message::byteArrayArg(int i) const
{
    const QVariant &argument = m_arguments.at(i);
    if (argument.userType() == QMetaType::QByteArray)
        return argument.toByteArray();
    QVariant converted = argument;
    return converted.convert(QMetaType::QByteArray) ? converted.toByteArray() : QByteArray();
}

// Callers supply the payload's size as an argument of their own; writeTo() does not add it.
bool Message::isPayloadCommand(int command)
{
    return command == DATA || command == ERROR || command == FAIL || command == PEER_ERROR;
}

void Message::writeTo(QIODevice *device) const
{
    QByteArray line(commandName(m_command));
    // The colon appears only with arguments: a bare OK is "OK", one with two numbers "OK: 42 17".
    if (!m_arguments.isEmpty())
        line += ':';
    const bool payload = isPayloadCommand(m_command);
    for (int i = 0; i < m_arguments.size(); ++i) {
        // Ends the header line before the payload, so the bytes may contain spaces and newlines.
        // An empty payload leaves just the header line.
        if (payload && i == m_arguments.size() - 1) {
            line += '\n';
            device->write(line);
            // The payload goes out as it is, without a joined copy.
            const QByteArray bytes = byteArrayArg(i);
            if (!bytes.isEmpty())
                device->write(bytes);
            return;
        }
        line += ' ';
        appendArgument(line, m_arguments.at(i));
    }
    line += '\n';
    device->write(line);
}

bool Message::operator==(const Message &other) const
{
    if (m_command != other.m_command || m_arguments.size() != other.m_arguments.size())
        return false;
    for (int i = 0; i < m_arguments.size(); ++i) {
        const QVariant &a = m_arguments.at(i);
        const QVariant &b = other.m_arguments.at(i);
        // Types are compared first because QVariant's own comparison may convert: an int 5 and an
        // unsigned 5 count as different here.
        if (a.userType() != b.userType() || a != b)
            return false;
    }
    return true;
}

} // namespace V2
} // namespace Relay
