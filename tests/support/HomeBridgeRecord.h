#pragma once

#include <QByteArray>
#include <QString>

// A HomeBridge description built field by field for route tests, and the
// HOMEBRIDGE_FIND answer that carries it. Fields left empty or 0 are left out
// of the JSON (RelayServer "Version" too, when relayServerVersion is 0).
struct HomeBridgeRecord
{
    struct Service
    {
        quint16 port = 0;
        quint16 externalPort = 0;
        QString host; // Incoming and Outgoing only
    };

    QByteArray certificatePem;
    QString host;
    QString externalIp;
    QString localIp;
    bool addressable = false;
    QString relay2Address;
    quint16 relay2Port = 0;
    QString relay2SessionId;
    quint16 relayServerPort = 0;
    quint16 relayServerExternalPort = 0;
    int relayServerVersion = 0;
    Service incoming;
    Service outgoing;
    Service norvane;
    Service admin;

    QByteArray json() const;
    // "OK LAPSED=..., DEVICE_TYPE=..., HIPAA=..., DATA=<base64 of json()>".
    QString findReply(int lapsed = 5, const QString &deviceType = QStringLiteral("android"), bool hipaa = false) const;
    // The same answer around any DATA bytes.
    static QString findReplyWithData(const QByteArray &data, int lapsed = 5,
        const QString &deviceType = QStringLiteral("android"), bool hipaa = false);
};
