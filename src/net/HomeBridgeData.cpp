/*
 * Turns the JSON text of a registry record into a HomeBridgeData value. fromJson() lets JsonReader
 * build a tree of QVariants and then picks the fields out by key, with the helpers in the unnamed
 * namespace converting numbers, ports, certificates and services. A missing key or a value of the
 * wrong kind doesn't fail the call; the field just gets an empty or zero value. Only text that
 * JsonReader can't parse is reported through ok.
 */
#include "HomeBridgeData.h"

#include "JsonReader.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

const QString beginLine = QStringLiteral("-----BEGIN CERTIFICATE-----");
const QString endLine = QStringLiteral("-----END CERTIFICATE-----");

// A number, or a numeric text, as the nearest unsigned 32-bit integer;
// anything else, and what lies below 0, gives 0.
quint32 toUnsigned(const QVariant &value)
{
    // JsonReader delivers numbers as double, so no integer type is looked for. Texts such as " 995
    // " are accepted too, while true, null or an object ends in 0.
    double number = 0;
    if (value.userType() == QMetaType::Double) {
        number = value.toDouble();
    } else if (value.userType() == QMetaType::QString) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return 0;
    } else {
        return 0;
    }
    if (!(number > 0)) // NaN and what lies below 0.5 round to 0
        return 0;
    // The limit is tested before rounding because converting a double that doesn't fit into
    // quint32 is undefined. 5e9 gives 4294967295.
    if (number >= double(std::numeric_limits<quint32>::max()))
        return std::numeric_limits<quint32>::max();
    return quint32(std::llround(number));
}

quint16 toPort(const QVariant &value)
{
    // Keeps the low 16 bits, so 995 stays 995 and 70000 becomes 4464. Missing or non-numeric input
    // gives port 0.
    return quint16(toUnsigned(value) & 0xffff);
}

QSslCertificate certificateFrom(QString text)
{
    // The record may hold the bare Base64 body or a full PEM text. Each marker is added only where
    // it is missing, because the PEM parser finds a certificate by its two marker lines.
    if (!text.startsWith(beginLine))
        text.prepend(beginLine + QLatin1Char('\n'));
    if (!text.endsWith(endLine))
        text.append(QLatin1Char('\n') + endLine);
    // fromData() reads a PEM text faster than the QSslCertificate constructor.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(text.toLatin1(), QSsl::Pem);
    // Text that holds no readable certificate gives a null certificate, not an error, so callers
    // have to test isNull().
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

HomeBridgeServiceRecord serviceFrom(const QVariantMap &object, bool withHost)
{
    HomeBridgeServiceRecord record;
    // LocalPort wins over Port whenever the key exists, even if its value converts to 0. With
    // LocalPort 110 and Port 995 the record gets 110; without LocalPort it gets 995.
    const auto localPort = object.constFind(QStringLiteral("LocalPort"));
    record.port = toPort(localPort != object.constEnd() ? localPort.value() : object.value(QStringLiteral("Port")));
    record.externalPort = toPort(object.value(QStringLiteral("ExternalPort")));
    record.setType(object.value(QStringLiteral("Type")).toString());
    if (withHost)
        record.host = object.value(QStringLiteral("Host")).toString();
    return record;
}

} // namespace

// The private object is allocated here so that d is never null, which the getters rely on as they
// dereference it unchecked.
HomeBridgeData::HomeBridgeData()
    : d(new HomeBridgeDataPrivate)
{
}

HomeBridgeData::HomeBridgeData(const HomeBridgeData &other) = default;
HomeBridgeData &HomeBridgeData::operator=(const HomeBridgeData &other) = default;
HomeBridgeData::~HomeBridgeData() = default;

HomeBridgeData HomeBridgeData::fromJson(const QString &json, bool *ok)
{
    bool parsed = false;
    const QVariant root = JsonReader::parse(json, parsed);
    if (ok)
        *ok = parsed;
    HomeBridgeData record;
    if (!parsed)
        return record;

    // One reference serves all the assignments below, so the detach check of the non-const data()
    // runs once. It stays valid because record isn't copied while f is in use.
    HomeBridgeDataPrivate &f = record.data();
    // toMap() gives an empty map for any value that isn't an object. A text such as "[]" therefore
    // parses with ok true and leaves the record without addresses, certificate or ports.
    const QVariantMap rootObject = root.toMap();
    const QVariantMap info = rootObject.value(QStringLiteral("Info")).toMap();
    const QVariantMap settings = rootObject.value(QStringLiteral("Settings")).toMap();
    const QVariantList interfaces = rootObject.value(QStringLiteral("NetworkInterfaces")).toList();

    f.certificate = certificateFrom(info.value(QStringLiteral("Certificate")).toString());
    f.host = info.value(QStringLiteral("Host")).toString();
    f.externalIp = info.value(QStringLiteral("ExternalIP")).toString();
    f.localIp = info.value(QStringLiteral("LocalIP")).toString();
    f.addressable = info.value(QStringLiteral("Addressable")).toBool();

    const QVariantMap relay = info.value(QStringLiteral("Relay")).toMap();
    if (!relay.isEmpty()) {
        f.relayAddress = relay.value(QStringLiteral("Address")).toString();
        f.relayPort = toPort(relay.value(QStringLiteral("Port")));
        f.relaySessionId = relay.value(QStringLiteral("SessionID")).toString();
    }
    const QVariantMap relay2 = info.value(QStringLiteral("Relay2")).toMap();
    if (!relay2.isEmpty()) {
        f.relay2Address = relay2.value(QStringLiteral("Address")).toString();
        f.relay2Port = toPort(relay2.value(QStringLiteral("Port")));
        f.relay2SessionId = relay2.value(QStringLiteral("SessionID")).toString();
    }

    for (const QVariant &element : interfaces) {
        const QVariantMap object = element.toMap();
        HomeBridgeNetworkInterface networkInterface;
        // The interface name travels as Base64 of its UTF-8 bytes, unlike the plain IP and MAC:
        // "ZXRoMA==" becomes "eth0".
        networkInterface.name
            = QString::fromUtf8(QByteArray::fromBase64(object.value(QStringLiteral("Name")).toString().toLatin1()));
        networkInterface.ip = object.value(QStringLiteral("IP")).toString();
        networkInterface.mac = object.value(QStringLiteral("MAC")).toString();
        f.networkInterfaces.append(networkInterface);
    }

    // An absent service yields an empty map here, and so a record with ports 0 and type Unknown.
    auto service = [&settings](const char *name, bool withHost) {
        return serviceFrom(settings.value(QLatin1String(name)).toMap(), withHost);
    };
    f.incoming = service("Incoming", true);
    f.outgoing = service("Outgoing", true);
    f.norvane = service("Norvane", false);
    f.relayServer = service("RelayServer", false);
    const QVariantMap relayServer = settings.value(QStringLiteral("RelayServer")).toMap();
    const auto version = relayServer.constFind(QStringLiteral("Version"));
    // No Version key means version 1, also when the whole RelayServer object is absent. A key that
    // is present but not numeric gives 0, and the cap at INT_MAX keeps the conversion to int in
    // range.
    f.relayServer.version
        = version != relayServer.constEnd() ? int(qMin<quint32>(toUnsigned(version.value()), INT_MAX)) : 1;
    f.webMail = service("WebMail", false);
    if (settings.contains(QStringLiteral("WebSever")))
        f.webServer = service("WebSever", false);
    if (settings.contains(QStringLiteral("Admin")))
        f.admin = service("Admin", false);

    if (rootObject.contains(QStringLiteral("Mobile")))
        f.osType = rootObject.value(QStringLiteral("Mobile")).toMap().value(QStringLiteral("OSType")).toString();
    return record;
}
