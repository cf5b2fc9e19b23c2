#pragma once

#include <QString>

// One service of a HomeBridge (POP3, SMTP, relay, ...) as its description names it.
class HomeBridgeServiceRecord
{
public:
    enum ServiceType { Unknown = 0, Pop3 = 1, Smtp = 2, Relay = 3, WebMail = 4, WebServer = 5, MicroAdmin = 6 };

    quint16 port = 0; // on the HomeBridge's own network
    quint16 externalPort = 0; // reachable from the internet; 0 when none
    QString host; // filled for the incoming and outgoing services only
    int type = Unknown;
    int version = 0; // the relay server's protocol version

    // The type code of a service name, without regard to letter case.
    void setType(const QString &name);

    bool operator==(const HomeBridgeServiceRecord &other) const;
    bool operator!=(const HomeBridgeServiceRecord &other) const { return !(*this == other); }
};
