#pragma once

#include <QAbstractSocket>
#include <QOperatingSystemVersion>
#include <QString>

// Small helpers the connectivity code shares.
//
// Log lines need no operators of their own for network values: a logger line
// is written through QDebug, which prints a QHostAddress in its debug form
// ("QHostAddress(\"127.0.0.1\")") and a QNetworkReply::NetworkError by name.
namespace NetworkTool {

// The enumerator's name ("ConnectionRefusedError"); "" for a value that is
// not one of the classic socket errors (the SSL and temporary ones, say).
QString socketErrorName(QAbstractSocket::SocketError error);

} // namespace NetworkTool

// "windows_xp", "windows_vista", "windows_7" or "windows_8" for those versions
// of Windows, "windows" for every other version and system.
QString windowsPlatformName(const QOperatingSystemVersion &version);
// The same for the system we run on.
QString windowsPlatformName();
