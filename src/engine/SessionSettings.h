#pragma once

class ConnectionSettings;
class ProtocolManager;

// Gives a mail session the server of an account's stored settings: host,
// port, user name, password and security.
void applyServerSettings(ProtocolManager *session, const ConnectionSettings &settings);
