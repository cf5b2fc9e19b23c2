#include "ProtocolManager.h"

#include "core/NamedLogger.h"
#include "core/SettingsProvider.h"

#include <QCoreApplication>
#include <QFile>

static NamedLogger logger("ProtocolManager");

namespace {

// CA certificates that [Main] mail_ca_file of config.cfg adds to the system's
// for every mail session (PEM; none by default). Never a way around the check:
// the peer must still present a chain to a trusted CA naming the host.
QList<QSslCertificate> configuredCaCertificates()
{
    const SettingsProvider *settings = SettingsProvider::instance();
    if (!settings)
        return {};
    const QString path = settings->value(QStringLiteral("Main"), QStringLiteral("mail_ca_file")).toString();
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger.warn() << "Cannot read mail_ca_file" << path;
        return {};
    }
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

} // namespace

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
    m_tlsPolicy.addCaCertificates(configuredCaCertificates());
    qRegisterMetaType<ProtocolManager::ProtocolError>("ProtocolManager::ProtocolError");
}

ProtocolManager::~ProtocolManager() = default;

void ProtocolManager::setConnectTimeout(int ms)
{
    m_timer.setInterval(ms);
}

void ProtocolManager::start() { }

void ProtocolManager::fail(ProtocolManager::ProtocolError code, const QString &detail)
{
    m_failed = true;
    m_errorDetail = detail.simplified();
    m_timer.stop();
    emit error(code);
}

QString ProtocolManager::failureText(ProtocolManager::ProtocolError error) const
{
    // A refused login is said in the program's words: the server's line
    // ("-ERR [AUTH] Authentication failed.") is the log's.
    if (error == AuthenticationError || m_errorDetail.isEmpty())
        return errorString(error).trimmed();
    return m_errorDetail;
}

void ProtocolManager::onConnectionError(const QByteArray &message)
{
    m_logger.error(this) << "Connection error " << message << " from profile " << m_profileId;
    fail(ConnectionError, QString::fromLatin1(message));
}

void ProtocolManager::onAuthError(const QByteArray &message)
{
    m_logger.error(this) << "Auth error " << message << " from profile " << m_profileId;
    // Said before the outcome: a worker releases the session on its first
    // error() and hears nothing the session emits after it.
    emit authError(m_profileId);
    fail(AuthenticationError, QString::fromLatin1(message));
}

void ProtocolManager::onSslError(const QByteArray &message)
{
    m_logger.error(this) << "SSL error " << message;
    // The peer is not the one we may talk to: nothing more goes over this connection.
    fail(SslHandshakeError, QString::fromLatin1(message));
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
