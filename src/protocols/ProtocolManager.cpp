#include "ProtocolManager.h"

#include <QCoreApplication>

ProtocolManager::ProtocolManager(int profileId, QObject *parent)
    : QObject(parent)
    , m_profileId(profileId)
    , m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(DefaultConnectTimeout);
    qRegisterMetaType<ProtocolManager::ProtocolError>("ProtocolManager::ProtocolError");
}

ProtocolManager::~ProtocolManager() = default;

void ProtocolManager::setConnectTimeout(int ms)
{
    m_timer.setInterval(ms);
}

void ProtocolManager::start() { }

QString ProtocolManager::errorString(ProtocolManager::ProtocolError error)
{
    switch (error) {
    case NoError:
        return QCoreApplication::translate("ProtocolManager", "No error");
    case InternalError:
        return QCoreApplication::translate("ProtocolManager", "Internal error occurred");
    case ConnectionError:
        return QCoreApplication::translate("ProtocolManager",
            "Connection error occurred - check server name, port and security type. Also check your internet "
            "connection. ");
    case SslHandshakeError:
        return QCoreApplication::translate("ProtocolManager", "Ssl handshake error occurred");
    case AuthenticationError:
        return QCoreApplication::translate(
            "ProtocolManager", "User authentication error occurred - check login and password");
    case CommandAbortedError:
        return QCoreApplication::translate("ProtocolManager", "Mail server abort command");
    case CommandTimeoutError:
        return QCoreApplication::translate("ProtocolManager", "Mail server abort command timed out");
    case CommandFailedError:
        return QCoreApplication::translate("ProtocolManager", "Command failed on server side");
    }
    return QString();
}
