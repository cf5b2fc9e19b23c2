#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// One question to the registry: a kind and a map of named fields. Its text
// form is the request line sent over the registry's TLS connection.
class RegistryRequest
{
public:
    enum Type {
        CHECK_RELAY = 1,
        CHECK_CODE = 2,
        GET_IP = 3,
        SEND_WEBMAIL_WITH_URL = 4,
        HOMEBRIDGE_REQUEST_RELAY_LIST = 5,
        HOMEBRIDGE_FIND = 6,
        HOMEBRIDGE_UPDATE_DATA = 7,
        GET_DOMAIN_USER_INFO = 8,
        DOMAIN_INFO = 9,
        STAT_EXTMAIL_RECEIVED = 10,
        STAT_EXTMAIL_SENT = 11,
        STAT_NMAIL_SENT = 12,
        STAT_NMAIL_RECEIVED = 13,
        STAT_WEBMAIL_READ = 14,
        STAT_WEBMAIL_REPLIED = 15,
        SEND_BULK_INVITE = 16,
        STAT_DEVICE = 17,
    };

    RegistryRequest() = default;
    // data holds a QVariantMap from field name ("NAME") to value.
    RegistryRequest(int type, const QVariant &data);

    int type() const { return m_type; }
    QVariant data() const { return m_data; }

    // The request line without its line end; empty for an unknown kind, a
    // missing mandatory field, or a value that would break the line (a line
    // end, NUL or "," in a value written as it is, a blank or ";" in an address).
    QString toString() const;
    // The line as it goes on the wire: Latin-1 ("?" for other characters) and CR LF.
    QByteArray toWire() const;
    // The line for log files: the values of PASSWORD= and KEY= masked.
    QString toLogString() const;

    // SHA-1 of the password's Latin-1 bytes in base64, "=" written as "_".
    static QString passwordDigest(const QString &password);
    // Base64 of the value's Latin-1 bytes, "=" written as "_".
    static QString underscoreBase64(const QString &value);
    // The address form GET_DOMAIN_USER_INFO sends: lower case, blanks
    // simplified, no dots in the local part.
    static QString normalizedUserInfoAddress(const QString &address);
    // Replaces the values of PASSWORD= and KEY= in a request line by "***".
    static QString maskSecrets(const QString &line);

private:
    int m_type = 0;
    QVariant m_data;
};
