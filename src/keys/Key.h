#pragma once

#include <QDateTime>
#include <QSslKey>

// One RSA key pair of an account's key store, a plain value.
class Key
{
public:
    Key() = default;
    Key(const QDateTime &generatedTime, const QSslKey &privateKey, const QSslKey &publicKey);

    // Equal when both the generation time and the private key are equal.
    bool operator==(const Key &other) const;
    bool operator!=(const Key &other) const { return !(*this == other); }

    QDateTime generatedTime; // local time; written in UTC; may be null
    QSslKey privateKey;
    QSslKey publicKey;
};
