#pragma once

#include <QString>

// What the service-account window collects for a new account of the service
// and hands to Manager::saveNorvaneProfile: the holder's name, the address
// (also the user name), its password and the HomeBridge's mail hosts and
// ports as the access manager reported them.
struct NorvaneAccount
{
    QString firstName;
    QString lastName;
    QString email;
    QString password;
    QString pop3Host;
    int pop3Port = 0;
    QString smtpHost;
    int smtpPort = 0;
};
