#pragma once

#include "HomeBridgeNetworkInterface.h"
#include "HomeBridgeServiceRecord.h"

#include <QList>
#include <QSharedDataPointer>
#include <QSslCertificate>
#include <QString>

// The fields of a HomeBridge record, shared between copies.
class HomeBridgeDataPrivate : public QSharedData
{
public:
    QString relayAddress;
    quint16 relayPort = 0;
    QString relaySessionId;
    QString relay2Address;
    quint16 relay2Port = 0;
    QString relay2SessionId;
    QString externalIp;
    QString localIp;
    QString host;
    bool addressable = false;
    QSslCertificate certificate;
    QList<HomeBridgeNetworkInterface> networkInterfaces;
    HomeBridgeServiceRecord incoming;
    HomeBridgeServiceRecord outgoing;
    HomeBridgeServiceRecord norvane;
    HomeBridgeServiceRecord relayServer;
    HomeBridgeServiceRecord webMail;
    HomeBridgeServiceRecord webServer;
    HomeBridgeServiceRecord admin;
    QString osType;
};

// What a HomeBridge publishes about itself through the registry: its
// certificate, addresses, relay sessions and service ports. An implicitly
// shared value: copies are cheap and a change detaches.
class HomeBridgeData
{
public:
    HomeBridgeData();
    HomeBridgeData(const HomeBridgeData &other);
    HomeBridgeData &operator=(const HomeBridgeData &other);
    ~HomeBridgeData();

    // The record described by the JSON text of a HOMEBRIDGE_FIND reply's
    // DATA; ok tells whether the text parsed (the record is empty when not).
    static HomeBridgeData fromJson(const QString &json, bool *ok = nullptr);

    // All fields at once; the non-const form detaches first.
    const HomeBridgeDataPrivate &data() const { return *d; }
    HomeBridgeDataPrivate &data() { return *d; }

    QString relayAddress() const { return d->relayAddress; }
    quint16 relayPort() const { return d->relayPort; }
    QString relaySessionId() const { return d->relaySessionId; }
    QString relay2Address() const { return d->relay2Address; }
    quint16 relay2Port() const { return d->relay2Port; }
    QString relay2SessionId() const { return d->relay2SessionId; }
    QString externalIp() const { return d->externalIp; }
    QString localIp() const { return d->localIp; }
    QString host() const { return d->host; }
    bool addressable() const { return d->addressable; }
    QSslCertificate certificate() const { return d->certificate; }
    QList<HomeBridgeNetworkInterface> networkInterfaces() const { return d->networkInterfaces; }
    HomeBridgeServiceRecord incoming() const { return d->incoming; }
    HomeBridgeServiceRecord outgoing() const { return d->outgoing; }
    HomeBridgeServiceRecord norvane() const { return d->norvane; }
    HomeBridgeServiceRecord relayServer() const { return d->relayServer; }
    HomeBridgeServiceRecord webMail() const { return d->webMail; }
    HomeBridgeServiceRecord webServer() const { return d->webServer; }
    HomeBridgeServiceRecord admin() const { return d->admin; }
    QString osType() const { return d->osType; }

private:
    QSharedDataPointer<HomeBridgeDataPrivate> d;
};
