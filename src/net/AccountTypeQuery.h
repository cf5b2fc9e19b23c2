#pragma once

#include <QString>

// The registry question behind Utils::accountType(): a blocking
// HOMEBRIDGE_FIND for the address, classified as
//   0 not classified (the exchange failed, or any other status),
//   1 unknown address of the service's mail domain, 2 unknown foreign address,
//   3 registered, 4 registered "pro", 5 registered "pro" with HIPAA.
// Utils keeps the registered answers; this class keeps nothing.
class AccountTypeQuery
{
public:
    static int ask(const QString &address);
    // Makes ask() the resolver of Utils::accountType() (start-up does this).
    static void install();
};
