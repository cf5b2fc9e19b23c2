#pragma once

#include <QByteArray>
#include <QString>

// A HomeBridge description with every key the client reads, and the
// HOMEBRIDGE_FIND reply that carries it, for tests, benchmarks and fuzz seeds.
namespace HomeBridgeSample {

// tests/data/homebridge-rsa2048.pem: a 2048-bit RSA certificate.
QByteArray certificatePem();

struct Options
{
    bool bareCertificate = false; // the certificate's base64 body without BEGIN/END lines
    bool withRelayServerVersion = false; // RelayServer carries "Version": 2
};

// The JSON text; its values are those the tests compare with (see the .cpp).
QByteArray json(const Options &options = {});

// "OK IP=..., PORT=995, FIRST_NAME=Jane, LAST_NAME=Roe, LAPSED=12,
// DEVICE_TYPE=pro, HIPAA=false, DATA=<base64 of json>, KEY=<base64 of the
// certificate's public key>" (no line end). underscorePadding writes the
// base64 "=" as "_" as the registry does; false leaves "=".
QString findReply(const QByteArray &json, bool underscorePadding = true);

} // namespace HomeBridgeSample
