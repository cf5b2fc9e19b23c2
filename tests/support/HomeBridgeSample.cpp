/*
 * Supplies one fixed HomeBridge description as literal JSON text, and the reply that carries such
 * a text. json() reads the certificate from the test data directory, escapes it with jsonText()
 * and splices it in. findReply() encodes whatever JSON it is given and adds the public key of the
 * certificate file. Nothing is kept between calls: the file is read again each time.
 */
#include "HomeBridgeSample.h"

#include "TestEnv.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace HomeBridgeSample {

QByteArray certificatePem()
{
    // A file that cannot be opened gives an empty array, which json() then writes as an empty
    // Certificate string.
    QFile file(TestEnv::dataDir() + QStringLiteral("/homebridge-rsa2048.pem"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

namespace {
QByteArray jsonText(const QByteArray &text)
{
    QByteArray escaped = text;
    // The backslash goes first, or the ones added by the later replacements would be doubled. JSON
    // allows a slash to stand bare; written as "\/" it makes the reader undo that escape too.
    escaped.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n").replace('/', "\\/");
    return '"' + escaped + '"';
}
} // namespace

QByteArray json(const Options &options)
{
    // Trimming drops the last line end, so the END line is matched below with only the newline
    // before it.
    QByteArray certificate = certificatePem().trimmed();
    if (options.bareCertificate) {
        certificate.replace("-----BEGIN CERTIFICATE-----\n", "");
        certificate.replace("\n-----END CERTIFICATE-----", "");
    }
    const QByteArray relayVersion = options.withRelayServerVersion ? ", \"Version\": 2" : "";
    // The values differ in form: LocalPort is a number under Incoming but a string under WebMail.
    // The Relay2 SessionID is the largest unsigned 64-bit value, which a double could not hold
    // exactly. The interface names are base64 of UTF-8 text.
    return "{\n"
           "  \"Info\": {\n"
           "    \"Certificate\": "
        + jsonText(certificate)
        + ",\n"
          "    \"Host\": \"hb1.norvanehome.net\",\n"
          "    \"ExternalIP\": \"203.0.113.7\",\n"
          "    \"LocalIP\": \"192.168.1.20\",\n"
          "    \"Addressable\": true,\n"
          "    \"Relay\": {\"Address\": \"relay1.norvanemail.com\", \"Port\": 5000, \"SessionID\": "
          "\"1234567890123\"},\n"
          "    \"Relay2\": {\"Address\": \"relay2.norvanemail.com\", \"Port\": 5002, "
          "\"SessionID\": \"18446744073709551615\"}\n"
          "  },\n"
          "  \"Settings\": {\n"
          "    \"Incoming\": {\"LocalPort\": 1110, \"Port\": 110, \"ExternalPort\": 50110, \"Type\": \"POP3\", "
          "\"Host\": \"pop.hb1.norvanehome.net\"},\n"
          "    \"Outgoing\": {\"Port\": 25, \"ExternalPort\": 50025, \"Type\": \"smtp\", "
          "\"Host\": \"smtp.hb1.norvanehome.net\"},\n"
          "    \"Norvane\": {\"Port\": 7000, \"ExternalPort\": 57000, \"Type\": \"pmtp\"},\n"
          "    \"RelayServer\": {\"Port\": 8000, \"ExternalPort\": 0, \"Type\": \"Relay\""
        + relayVersion
        + "},\n"
          "    \"WebMail\": {\"LocalPort\": \"8081\", \"Port\": 8080, \"ExternalPort\": 58080, \"Type\": "
          "\"webmail\"},\n"
          "    \"WebSever\": {\"Port\": 80, \"ExternalPort\": 50080, \"Type\": \"WebServer\"},\n"
          "    \"Admin\": {\"Port\": 446, \"ExternalPort\": 50446, \"Type\": \"microadmin\"}\n"
          "  },\n"
          "  \"NetworkInterfaces\": [\n"
          "    {\"Name\": \""
        + QByteArray("eth0").toBase64()
        + "\", \"IP\": \"192.168.1.20\", \"MAC\": \"00:11:22:33:44:55\"},\n"
          "    {\"Name\": \""
        + QByteArray("WLAN K\xc3\xb6ln \xe2\x80\x93 \xe7\x8e\x8b").toBase64()
        + "\", \"IP\": \"10.0.0.5\", \"MAC\": \"66:77:88:99:aa:bb\"}\n"
          "  ],\n"
          "  \"Mobile\": {\"OSType\": \"android\"},\n"
          "  \"Android\": {\"Build\": \"ignored???\"}\n"
          "}\n";
}

QString findReply(const QByteArray &json, bool underscorePadding)
{
    QByteArray data = json.toBase64();
    // KEY follows the certificate on disk, not the one inside the given JSON.
    const QSslCertificate certificate(certificatePem(), QSsl::Pem);
    // toPem() already yields base64 between header lines, so KEY is base64 of that whole PEM text.
    QByteArray key = certificate.publicKey().toPem().toBase64();
    if (underscorePadding) {
        data.replace('=', '_');
        key.replace('=', '_');
    }
    return QStringLiteral("OK IP=203.0.113.7, PORT=995, FIRST_NAME=Jane, LAST_NAME=Roe, LAPSED=12, "
                          "DEVICE_TYPE=pro, HIPAA=false, DATA=%1, KEY=%2")
        .arg(QString::fromLatin1(data), QString::fromLatin1(key));
}

} // namespace HomeBridgeSample
