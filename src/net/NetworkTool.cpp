/*
 * Turns socket error codes and Windows versions into fixed text names. The functions keep no state
 * and depend only on their argument, except the windowsPlatformName() without one, which asks Qt
 * for the running system and passes the answer to the other overload. An unlisted socket error
 * gives an empty text, while an unlisted system still gets a usable general name.
 */
#include "NetworkTool.h"

namespace NetworkTool {

QString socketErrorName(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("ConnectionRefusedError");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("RemoteHostClosedError");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("HostNotFoundError");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("SocketAccessError");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("SocketResourceError");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("SocketTimeoutError");
    case QAbstractSocket::DatagramTooLargeError:
        return QStringLiteral("DatagramTooLargeError");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("NetworkError");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("AddressInUseError");
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("SocketAddressNotAvailableError");
    case QAbstractSocket::UnsupportedSocketOperationError:
        return QStringLiteral("UnsupportedSocketOperationError");
    case QAbstractSocket::UnfinishedSocketOperationError:
        return QStringLiteral("UnfinishedSocketOperationError");
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("ProxyAuthenticationRequiredError");
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("SslHandshakeFailedError");
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QStringLiteral("ProxyConnectionRefusedError");
    case QAbstractSocket::ProxyConnectionClosedError:
        return QStringLiteral("ProxyConnectionClosedError");
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QStringLiteral("ProxyConnectionTimeoutError");
    case QAbstractSocket::ProxyNotFoundError:
        return QStringLiteral("ProxyNotFoundError");
    case QAbstractSocket::ProxyProtocolError:
        return QStringLiteral("ProxyProtocolError");
    case QAbstractSocket::UnknownSocketError:
        return QStringLiteral("UnknownSocketError");
    // Codes without a case of their own, such as SslInternalError or TemporaryError, end here. The
    // text is null as well as empty, so isEmpty() is enough to detect them.
    default:
        return QString();
    }
}

} // namespace NetworkTool

QString windowsPlatformName(const QOperatingSystemVersion &version)
{
    // The type is checked before the numbers because other systems use the same ones: Android 6.0
    // would otherwise be named "windows_vista".
    if (version.type() == QOperatingSystemVersion::Windows) {
        const int major = version.majorVersion();
        const int minor = version.minorVersion();
        // Major and minor must both match exactly. Version 6.1 fails the first two tests and gives
        // "windows_7", while 5.2, 6.3 and 10.0 fail all four and fall through to the general name.
        if (major == 5 && minor == 1)
            return QStringLiteral("windows_xp");
        if (major == 6 && minor == 0)
            return QStringLiteral("windows_vista");
        if (major == 6 && minor == 1)
            return QStringLiteral("windows_7");
        if (major == 6 && minor == 2)
            return QStringLiteral("windows_8");
    }
    return QStringLiteral("windows");
}

QString windowsPlatformName()
{
    // Only this overload depends on the machine, so a fixed version can be passed to the other one
    // to get a repeatable result.
    return windowsPlatformName(QOperatingSystemVersion::current());
}
