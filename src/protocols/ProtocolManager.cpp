#include "ProtocolManager.h"

#include "core/NamedLogger.h"

#include <QCoreApplication>

static NamedLogger logger("ProtocolManager");

ProtocolManager::ProtocolManager(int profileId, QObject *parent)
    : ProtocolManager(profileId, logger, parent)
{
}

ProtocolManager::ProtocolManager(int profileId, const NamedLogger &sessionLogger, QObject *parent)
    : QObject(parent)
    , m_logger(sessionLogger)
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

void ProtocolManager::fail(ProtocolManager::ProtocolError code)
{
    m_failed = true;
    m_timer.stop();
    emit error(code);
}

void ProtocolManager::onConnectionError(const QByteArray &message)
{
    m_logger.error(this) << "Connection error " << message << " from profile " << m_profileId;
    fail(ConnectionError);
}

void ProtocolManager::onAuthError(const QByteArray &message)
{
    m_logger.error(this) << "Auth error " << message << " from profile " << m_profileId;
    fail(AuthenticationError);
    emit authError(m_profileId);
}

void ProtocolManager::onSslError(const QByteArray &message)
{
    m_logger.error(this) << "SSL error " << message;
    // The peer is not the one we may talk to: nothing more goes over this connection.
    fail(SslHandshakeError);
}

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
