#pragma once

#include <QByteArray>
#include <QHostAddress>

// One route to a HomeBridge to try: a relay-protocol link to address:port,
// and the service of a session on it that carries the proof.
struct RelayConnectionCandidate
{
    QHostAddress address;
    QByteArray serviceId; // always "PMTP"
    quint16 port = 0;
    quint64 sessionId = 0; // 1 for the local network and the internet
    int type = 0; // a Relay::RelayConnectionHelper::ConnectionType: 0, 1 or 2
};
