#pragma once

#include <QMetaType>

// The item data of every security box and the security stored in
// ConnectionSettings. The boxes list "No Security", "STARTTLS", "SSL/TLS".
enum ConnectionSecurity {
    NoSecurity = 0,
    SslTlsSecurity = 1, // TLS from the first byte
    StartTlsSecurity = 2,
};

// The direction of a failed check in the settings forms' connectionError():
// 0 incoming; any other value outgoing.
enum ConnectionDirection {
    IncomingDirection = 0,
    OutgoingDirection = 1,
};

Q_DECLARE_METATYPE(ConnectionDirection)
