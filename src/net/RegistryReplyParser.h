#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace NorvaneMail {

// Reads the named fields of a successful registry reply.
class RegistryReplyParser
{
public:
    // The fields of a HOMEBRIDGE_FIND reply (IP, PORT, DATA, FIRST_NAME,
    // LAST_NAME, LAPSED, DEVICE_TYPE, HIPAA) as a QVariantMap; a field whose
    // pattern does not match is absent. Other kinds give an empty map.
    static QVariant parse(int requestType, const QString &reply);
    // The decoded KEY= value (the PEM text of a public key), or an empty array.
    static QByteArray parseKey(const QString &reply);
};

} // namespace NorvaneMail
