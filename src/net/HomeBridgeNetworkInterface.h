#pragma once

#include <QString>

// One network interface of a HomeBridge.
class HomeBridgeNetworkInterface
{
public:
    QString ip;
    QString mac;
    QString name;

    bool operator==(const HomeBridgeNetworkInterface &other) const
    {
        return ip == other.ip && mac == other.mac && name == other.name;
    }
};
