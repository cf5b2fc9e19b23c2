/*
 * Builds the JSON of a HomeBridge description from the record's fields and wraps it as base64 in a
 * one-line OK answer. json() composes the Info and Settings objects, with service() making the
 * entries that share one shape. findReply() passes those bytes to findReplyWithData(), which never
 * parses them and so also carries bytes that are not JSON.
 */
#include "HomeBridgeRecord.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject service(const HomeBridgeRecord::Service &s, const char *type)
{
    QJsonObject object;
    object.insert(QStringLiteral("Port"), s.port);
    // An external port of 0 leaves its key out, while Port is written even when it is 0.
    if (s.externalPort)
        object.insert(QStringLiteral("ExternalPort"), s.externalPort);
    if (!s.host.isEmpty())
        object.insert(QStringLiteral("Host"), s.host);
    object.insert(QStringLiteral("Type"), QLatin1String(type));
    return object;
}

} // namespace

QByteArray HomeBridgeRecord::json() const
{
    QJsonObject info;
    if (!certificatePem.isEmpty())
        info.insert(QStringLiteral("Certificate"), QString::fromLatin1(certificatePem));
    if (!host.isEmpty())
        info.insert(QStringLiteral("Host"), host);
    if (!externalIp.isEmpty())
        info.insert(QStringLiteral("ExternalIP"), externalIp);
    if (!localIp.isEmpty())
        info.insert(QStringLiteral("LocalIP"), localIp);
    info.insert(QStringLiteral("Addressable"), addressable);
    // The address alone decides whether Relay2 appears: a port or session id set without it is
    // dropped.
    if (!relay2Address.isEmpty()) {
        QJsonObject relay2;
        relay2.insert(QStringLiteral("Address"), relay2Address);
        relay2.insert(QStringLiteral("Port"), relay2Port);
        relay2.insert(QStringLiteral("SessionID"), relay2SessionId);
        info.insert(QStringLiteral("Relay2"), relay2);
    }
    // Not built by service(), because ExternalPort is written here even when 0 and a Version may
    // follow.
    QJsonObject relayServer;
    relayServer.insert(QStringLiteral("Port"), relayServerPort);
    relayServer.insert(QStringLiteral("ExternalPort"), relayServerExternalPort);
    relayServer.insert(QStringLiteral("Type"), QStringLiteral("Relay"));
    if (relayServerVersion)
        relayServer.insert(QStringLiteral("Version"), relayServerVersion);

    QJsonObject settings;
    settings.insert(QStringLiteral("Incoming"), service(incoming, "POP3"));
    settings.insert(QStringLiteral("Outgoing"), service(outgoing, "SMTP"));
    settings.insert(QStringLiteral("Norvane"), service(norvane, "PMTP"));
    settings.insert(QStringLiteral("RelayServer"), relayServer);
    settings.insert(QStringLiteral("Admin"), service(admin, "microadmin"));

    QJsonObject root;
    root.insert(QStringLiteral("Info"), info);
    root.insert(QStringLiteral("Settings"), settings);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString HomeBridgeRecord::findReply(int lapsed, const QString &deviceType, bool hipaa) const
{
    return findReplyWithData(json(), lapsed, deviceType, hipaa);
}

QString HomeBridgeRecord::findReplyWithData(const QByteArray &data, int lapsed, const QString &deviceType, bool hipaa)
{
    QByteArray base64 = data.toBase64();
    // The reply uses "=" between names and values, so the padding is changed: the single byte "a"
    // encodes as "YQ==" and goes out as "YQ__".
    base64.replace('=', '_');
    return QStringLiteral("OK IP=127.0.0.3, PORT=995, FIRST_NAME=Jane, LAST_NAME=Roe, LAPSED=%1, DEVICE_TYPE=%2, "
                          "HIPAA=%3, DATA=%4")
        .arg(lapsed)
        .arg(deviceType, hipaa ? QStringLiteral("true") : QStringLiteral("false"), QString::fromLatin1(base64));
}
