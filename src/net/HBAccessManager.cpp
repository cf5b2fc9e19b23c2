/*
 * Finds the home bridge of an address through the registry and opens a way to it, either straight
 * to its hosts or through local ports of a relay connection. connectToHomeBridge() arms the retry
 * timer, whose timeout posts the request; handleRegistryReply() then picks the route. Failures
 * other than an unknown address arm the same timer, so attempts continue until reset() stops it.
 * The slots share m_reply, m_email and m_direct, which reset() clears before a new address is
 * taken.
 */
#include "HBAccessManager.h"

#include "NamedLogger.h"
#include "RegistryReply.h"
#include "RegistryReplyParser.h"
#include "RegistryRequest.h"
#include "RelayConnectionManager.h"
#include "Utils.h"

#include <QVariantMap>

static NamedLogger logger("HBAccessManager");

using NorvaneMail::RegistryReply;
using NorvaneMail::RegistryReplyParser;
using NorvaneMail::RegistryReplyStatus;

namespace {
// The external port wins when there is one: external 2995 with port 995 gives 2995, external 0
// gives 995.
quint16 servicePort(const HomeBridgeServiceRecord &service)
{
    return service.externalPort != 0 ? service.externalPort : service.port;
}
} // namespace

HBAccessManager::HBAccessManager(QObject *parent)
    : QObject(parent)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(DefaultRetryInterval);
    reset();
    connect(&m_externalIpTool, &NetworkToolAsync::externalIpResult, this, &HBAccessManager::onExternalIpResult);
    connect(&m_retryTimer, &QTimer::timeout, this, &HBAccessManager::tryConnecting);
    connect(&m_relayHelper, &Relay::RelayConnectionHelper::found, this, &HBAccessManager::onFound);
    connect(&m_relayHelper, &Relay::RelayConnectionHelper::failed, this, &HBAccessManager::onFailed);
    m_connectionManager = m_relayHelper.connectionManager();
}

HBAccessManager::~HBAccessManager()
{
    // The members are destroyed after this body has run. Cutting their signals first keeps their
    // teardown from calling slots of an object that is already half gone.
    m_relayHelper.QObject::disconnect(this);
    m_connectionManager->QObject::disconnect(this);
    m_retryTimer.QObject::disconnect(this);
    m_externalIpTool.QObject::disconnect(this);
    delete m_reply;
}

QString HBAccessManager::errorString(HBAccessManager::ErrorCode code, bool shortText)
{
    switch (code) {
    case NoUser:
        return tr("Incorrect username and/or password");
    case HomeBridgeLapsed:
        return tr("Connection to email server\ncannot be established. Please check your\nInternet connection and make "
                  "sure that\nour application is running on your phone.\nNote: keep in mind that your mobile phone "
                  "is\nyour own email server; the application\nshould always be running to send/receive emails");
    case HomeBridgeOutdated:
        return tr("Your NorvaneMail Server is not up to date! Please update your NorvaneMail server.");
    case BadHomeBridgeData:
        return tr("Something was wrong with getting NorvaneMail settings. Please, check your internet connection.");
    case RegistryFailed:
        // The directory is the service's, not the user's line: nothing to
        // check on this side but to try again.
        return tr("The NorvaneMail directory did not answer in time.\nPlease try again later.");
    case NoRoute:
        if (shortText)
            return tr("Connection to email server\ncannot be established. Please check your\nInternet connection");
        return errorString(HomeBridgeLapsed, false);
    }
    return QString();
}

QString HBAccessManager::pop3Host() const
{
    // On the relay route the mail clients talk to ports opened on this machine by onFound(), so
    // the host is the loopback address. On the direct route m_host stands in when the bridge data
    // names no POP3 host.
    if (!m_direct)
        return QStringLiteral("127.0.0.1");
    return m_pop3Host.isEmpty() ? m_host : m_pop3Host;
}

QString HBAccessManager::smtpHost() const
{
    if (!m_direct)
        return QStringLiteral("127.0.0.1");
    return m_smtpHost.isEmpty() ? m_host : m_smtpHost;
}

void HBAccessManager::connectToHomeBridge(const QString &email, bool pmtp)
{
    // Must come first, since reset() clears m_email and stops the timer. The zero timeout then
    // starts the attempt from the event loop, after this call has returned.
    reset();
    m_pmtpRequested = pmtp;
    m_email = email.trimmed();
    m_retryTimer.start(0);
}

void HBAccessManager::disconnectFromHomeBridge()
{
    reset();
}

void HBAccessManager::setState(State state)
{
    // Setting the same state again emits nothing, so a repeated reset() stays silent.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void HBAccessManager::reset()
{
    m_retryTimer.stop();
    if (m_reply) {
        // Disconnected before abort(), so that a signal raised by aborting cannot reach
        // handleRegistryReply().
        m_reply->QObject::disconnect(this);
        m_reply->abort();
        delete m_reply;
        m_reply = nullptr;
    }
    m_accountType = 1;
    m_pop3Port = m_smtpPort = m_pmtpPort = 0;
    m_direct = false;
    m_host.clear();
    m_smtpHost.clear();
    m_pop3Host.clear();
    m_email.clear();
    m_homeBridge = HomeBridgeData();
    setState(Idle);
    // The constructor calls reset() before it assigns the manager, hence the test.
    if (m_connectionManager) {
        // A link we close ourselves is not a lost link: no new attempt.
        m_connectionManager->QObject::disconnect(this);
        // The plain disconnect() closes the link; the QObject:: form above only cuts signal
        // connections.
        if (m_connectionManager->isConnected())
            m_connectionManager->disconnect();
    }
    m_relayHelper.clear();
}

void HBAccessManager::tryConnecting()
{
    logger.trace(this) << Q_FUNC_INFO;
    // Without an address there is nothing to ask for, as after reset().
    if (m_email.isEmpty())
        return;
    if (m_reply) {
        // One request at a time: one still running is replaced.
        m_reply->QObject::disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    QVariantMap fields;
    fields.insert(QStringLiteral("NAME"), m_email);
    m_reply = m_registry.post(RegistryRequest(RegistryRequest::HOMEBRIDGE_FIND, fields), false);
    // Both outcomes go to one handler, which reads the status to tell them apart. It drops its
    // connections on the first signal, so a reply that emits both is handled once.
    connect(m_reply, &RegistryReply::finished, this, &HBAccessManager::handleRegistryReply);
    connect(m_reply, &RegistryReply::error, this, &HBAccessManager::handleRegistryReply);
}

void HBAccessManager::arrangeRetry(int msec)
{
    // 0 stands for the default m_retryInterval. The interval has to be set each time because
    // start(0) elsewhere overwrites the timer's own. Starting a running timer restarts it, so at
    // most one retry is pending.
    m_retryTimer.setInterval(msec != 0 ? msec : m_retryInterval);
    logger.trace(this) << "arrange retry after" << m_retryTimer.interval() << "msec";
    m_retryTimer.start();
}

void HBAccessManager::handleRegistryReply()
{
    logger.trace(this) << Q_FUNC_INFO;
    auto *reply = qobject_cast<RegistryReply *>(sender());
    // Ignores a signal from a reply that is no longer the current one.
    if (!reply || reply != m_reply)
        return;
    const int status = reply->status();
    const int requestType = reply->requestType();
    const QString response = reply->response();
    reply->QObject::disconnect(this);
    // The reply is still emitting the signal that led here, so it is deleted later and not at
    // once. m_reply is cleared so that neither reset() nor tryConnecting() touches it again.
    reply->deleteLater();
    m_reply = nullptr;

    if (requestType != RegistryRequest::HOMEBRIDGE_FIND)
        return;

    // The one failure that ends the attempts: reset() clears the address and no retry is armed.
    if (status == RegistryReplyStatus::FailedNotExists) {
        logger.error(this) << "Registry request failed message - " << response;
        emit error(NoUser, errorString(NoUser, false));
        reset();
        return;
    }
    if (status != RegistryReplyStatus::Ok) {
        logger.error(this) << "Registry request failed message - " << response;
        logger.error(this) << "Failed connecting to HomeBridge will retry in " << m_retryInterval << "ms";
        // The retry is armed before error() is emitted. A slot that answers the signal with
        // disconnectFromHomeBridge() therefore stops the timer; in the other order the retry would
        // be armed after that stop.
        arrangeRetry(0);
        emit error(RegistryFailed, errorString(RegistryFailed, false));
        return;
    }

    const QVariantMap fields = RegistryReplyParser::parse(requestType, response).toMap();
    const QString data = QString::fromUtf8(fields.value(QStringLiteral("DATA")).toByteArray());
    logger.debug(this) << "HomeBridge found data=" << data;

    m_direct = false;
    m_accountType = 3;
    const QStringList parts = m_email.split(QLatin1Char('@'));
    // A registered address of the service's own domain stays at type 3 on the relay route, a
    // foreign one becomes type 4 and direct. Text without exactly one "@" skips this test and
    // keeps the relay route.
    if (parts.size() == 2) {
        m_host = parts.at(1);
        // Letter case does not make an address foreign (as for the address
        // tests of Utils).
        if (m_host.compare(Utils::mailDomain(), Qt::CaseInsensitive) != 0) {
            m_direct = true;
            m_accountType = 4;
        }
    }

    const QString deviceType = fields.value(QStringLiteral("DEVICE_TYPE")).toString();
    logger.trace(this) << "Platform:" << deviceType;
    const QString hipaa = fields.value(QStringLiteral("HIPAA"), QStringLiteral("false")).toString();
    // Overrides the result of the domain test: a "pro" device is reached directly even under the
    // service's own domain, with type 5 when HIPAA is "true" and 4 otherwise.
    if (deviceType == QLatin1String("pro")) {
        m_direct = true;
        m_accountType = hipaa == QLatin1String("true") ? 5 : 4;
    }

    if (!m_direct) {
        const int lapsed = fields.value(QStringLiteral("LAPSED"), 0).toInt();
        logger.trace(this) << "Lapsed:" << lapsed;
        // A value equal to MaxLapsed still passes, and a missing field counts as 0. Direct
        // accounts are not held to this limit.
        if (lapsed > MaxLapsed) {
            arrangeRetry(0);
            emit error(HomeBridgeLapsed, errorString(HomeBridgeLapsed, false));
            return;
        }
    }

    logger.trace(this) << "get HB data from json";
    bool ok = false;
    m_homeBridge = HomeBridgeData::fromJson(data, &ok);
    if (!ok) {
        logger.warn(this) << "failed to get data from json";
        arrangeRetry(0);
        emit error(BadHomeBridgeData, errorString(BadHomeBridgeData, false));
        return;
    }

    emit found();

    if (m_direct) {
        connectDirectly();
        return;
    }
    logger.trace(this) << "setHomeBridgeData to relay";
    // The helper needs the bridge data before the search begins. The external address is requested
    // afterwards and reaches the helper through onExternalIpResult() whenever it arrives.
    m_relayHelper.setHomeBridgeData(m_homeBridge);
    m_relayHelper.findBestConnection();
    logger.trace(this) << "request external ip address";
    m_externalIpTool.requestExternalIPAddress();
}

void HBAccessManager::connectDirectly()
{
    m_connectionType = Relay::RelayConnectionHelper::kPro;
    // Replaces the mail domain set earlier with the bridge's own host, or its external address
    // when no host is given. pop3Host() and smtpHost() fall back to this value.
    m_host = !m_homeBridge.host().isEmpty() ? m_homeBridge.host() : m_homeBridge.externalIp();
    m_smtpHost = m_homeBridge.outgoing().host;
    m_smtpPort = servicePort(m_homeBridge.outgoing());
    m_pop3Host = m_homeBridge.incoming().host;
    m_pop3Port = servicePort(m_homeBridge.incoming());
    m_microAdminHost = m_homeBridge.host();
    m_microAdminPort = servicePort(m_homeBridge.admin());
    // When not requested, the port keeps the 0 that reset() gave it.
    if (m_pmtpRequested)
        m_pmtpPort = servicePort(m_homeBridge.norvane());
    setState(ConnectedDirectly);
    emit connected();
}

void HBAccessManager::onExternalIpResult(const QString &address)
{
    logger.trace(this) << "setExternalIP:" << address;
    m_relayHelper.setExternalIp(address);
}

void HBAccessManager::onFound()
{
    logger.trace(this) << Q_FUNC_INFO;
    const RelayConnectionCandidate candidate = m_relayHelper.currentCandidate();
    m_connectionType = candidate.type;
    // The manager is kept across attempts, so this slot can run again with the connection already
    // in place; a second one would call the handler twice for one loss.
    connect(m_connectionManager, &Relay::ConnectionManager::disconnected, this,
        &HBAccessManager::onDisconnectedFromRelay, Qt::UniqueConnection);
    if (candidate.type == Relay::RelayConnectionHelper::kRelay) {
        connect(m_connectionManager, &Relay::ConnectionManager::sessionClosed, this, &HBAccessManager::onSessionClosed,
            Qt::UniqueConnection);
        m_connectionManager->watch(candidate.sessionId);
    }
    // The local ports are opened before connected() is emitted, so its slots find them filled in.
    m_pop3Port = m_connectionManager->openLocalPort(candidate.sessionId, QByteArrayLiteral("POP3"));
    m_smtpPort = m_connectionManager->openLocalPort(candidate.sessionId, QByteArrayLiteral("SMTP"));
    if (m_pmtpRequested)
        m_pmtpPort = m_connectionManager->openLocalPort(candidate.sessionId, QByteArrayLiteral("PMTP"));
    emit connected();
}

void HBAccessManager::onFailed()
{
    logger.trace(this) << Q_FUNC_INFO;
    // Starts over with a new registry request, so the next attempt works with fresh bridge data.
    arrangeRetry(0);
    logger.error(this) << "Failed connecting to HomeBridge will retry in " << m_retryInterval << "ms";
    emit error(NoRoute, errorString(NoRoute, m_accountType == 4 || m_accountType == 5));
}

void HBAccessManager::onSessionClosed(qulonglong sessionId)
{
    logger.trace(this) << Q_FUNC_INFO;
    // The closing of any session other than the current candidate's leaves the link alone.
    if (sessionId == m_relayHelper.currentCandidate().sessionId)
        m_connectionManager->disconnect();
}

void HBAccessManager::onDisconnectedFromRelay()
{
    logger.debug(this) << "disconnected from relay";
    // Cut first, so that closing the link below cannot lead back into this slot.
    QObject::disconnect(
        m_connectionManager, &Relay::ConnectionManager::disconnected, this, &HBAccessManager::onDisconnectedFromRelay);
    if (m_connectionManager->isConnected())
        m_connectionManager->disconnect();
    setState(RelayLost);
    // The address is kept, as reset() is not called here, so the new attempt starts at once for
    // the same account.
    m_retryTimer.start(0);
    emit disconnected();
}
