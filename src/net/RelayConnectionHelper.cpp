/*
 * Walks through the possible routes to a HomeBridge one by one until a TLS handshake over one of
 * them shows the recorded certificate. findBestConnection() builds the list, tryNextConnection()
 * opens a link for its head, and onRelayConnected() starts the proof through a loopback port. Each
 * failure handler leads back to tryNextConnection(), so the list shrinks until found() or failed()
 * is emitted. m_searching marks a running search and m_proving a running proof; handlers test them
 * to drop signals that come too late. The record and the external address must be set before a
 * search starts.
 */
#include "RelayConnectionHelper.h"

#include "NamedLogger.h"
#include "NetworkTool.h"
#include "RelayConnectionManager.h"

static NamedLogger logger("Relay::RelayConnectionHelper");

namespace Relay {

namespace {
const QByteArray proofService = QByteArrayLiteral("PMTP");
}

RelayConnectionHelper::RelayConnectionHelper(QObject *parent)
    : QObject(parent)
    , m_connectionManager(new ConnectionManager(this))
{
    m_sslSocketChecker.setTimeout(DefaultProofTimeout);
    connect(&m_sslSocketChecker, &QSslSocket::connected, this, &RelayConnectionHelper::onSslSocketConnected,
        Qt::UniqueConnection);
    connect(&m_sslSocketChecker, &QSslSocket::encrypted, this, &RelayConnectionHelper::onSslSocketEncrypted,
        Qt::UniqueConnection);
    connect(&m_sslSocketChecker, &QAbstractSocket::errorOccurred, this, &RelayConnectionHelper::onSslSocketError,
        Qt::UniqueConnection);
    connect(&m_sslSocketChecker, &QAbstractSocket::disconnected, this, &RelayConnectionHelper::onSslSocketDisconnected,
        Qt::UniqueConnection);
    // Certificate errors are forgiven only for the record's own certificate,
    // compared by its DER bytes; any other peer fails the handshake.
    connect(&m_sslSocketChecker, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
        [this](const QList<QSslError> &errors) { m_peerPolicy.handleSslErrors(&m_sslSocketChecker, errors); });

    m_linkTimer.setSingleShot(true);
    m_linkTimer.setInterval(DefaultLinkTimeout);
    connect(&m_linkTimer, &QTimer::timeout, this, &RelayConnectionHelper::onLinkTimeout);

    connect(m_connectionManager, &ConnectionManager::connected, this, &RelayConnectionHelper::onRelayConnected);
    connect(m_connectionManager, &ConnectionManager::failed, this, &RelayConnectionHelper::onRelayFailedConnecting);
    // Forwarded whatever the search state, so disconnected() alone does not tell a listener that a
    // found link was lost.
    connect(m_connectionManager, &ConnectionManager::disconnected, this, &RelayConnectionHelper::disconnected);
}

// The manager is a child and is deleted by the QObject base, after the members here are gone. Its
// signals and those of the checker are cut first, so that nothing they emit while ending reaches a
// half-destroyed helper.
RelayConnectionHelper::~RelayConnectionHelper()
{
    m_linkTimer.stop();
    m_connectionManager->QObject::disconnect(this);
    m_sslSocketChecker.QObject::disconnect(this);
    stopChecker();
}

// The routes are derived from the record when a search starts, but the certificate is read again
// at each proof. A record replaced during a search therefore changes the certificate expected on
// routes already listed.
void RelayConnectionHelper::setHomeBridgeData(const HomeBridgeData &homeBridge)
{
    m_homeBridge = homeBridge;
}

void RelayConnectionHelper::setExternalIp(const QString &address)
{
    m_externalIp = address;
}

void RelayConnectionHelper::setProofTimeout(int ms)
{
    m_sslSocketChecker.setTimeout(ms);
}

QString RelayConnectionHelper::typeName(int type)
{
    switch (type) {
    case kLAN:
        return QStringLiteral("kLAN");
    case kInternet:
        return QStringLiteral("kInternet");
    case kRelay:
        return QStringLiteral("kRelay");
    case kPro:
        return QStringLiteral("kPro");
    default:
        return QStringLiteral("ERROR Invalid Connection Type");
    }
}

// The order of the appends is the order of the attempts. A record with the same external address,
// a local address, relay version 2, the addressable flag and a relay address gives kLAN,
// kInternet, kRelay; with version 1 the same record gives only the last two.
QList<RelayConnectionCandidate> RelayConnectionHelper::buildCandidates(
    const HomeBridgeData &homeBridge, const QString &externalIp)
{
    QList<RelayConnectionCandidate> candidates;
    // An equal external address is taken as a sign that both sides sit behind the same router. The
    // comparison is on text, so two spellings of one address do not match.
    if (homeBridge.externalIp() == externalIp && !homeBridge.localIp().isEmpty()) {
        RelayConnectionCandidate lan;
        lan.address = QHostAddress(homeBridge.localIp());
        lan.port = homeBridge.relayServer().port;
        lan.serviceId = proofService;
        lan.sessionId = 1;
        lan.type = kLAN;
        // HomeBridges before relay version 2 do not serve the link on their
        // own network.
        if (homeBridge.relayServer().version > 1) {
            candidates.append(lan);
            logger.trace() << "We are in same LAN:"
                           << "Local IP: " << lan.address << "Relay Port:" << lan.port;
        }
    }
    if (homeBridge.addressable()) {
        RelayConnectionCandidate internet;
        internet.address = QHostAddress(homeBridge.externalIp());
        internet.port = homeBridge.relayServer().externalPort;
        internet.serviceId = proofService;
        internet.sessionId = 1;
        internet.type = kInternet;
        candidates.append(internet);
        logger.trace() << "Adressable:"
                       << "External IP: " << internet.address << "Relay Port:" << internet.port;
    }
    if (!homeBridge.relay2Address().isEmpty()) {
        RelayConnectionCandidate relay;
        relay.address = QHostAddress(homeBridge.relay2Address());
        relay.port = homeBridge.relay2Port();
        relay.serviceId = proofService;
        bool ok = false;
        // Only decimal text is accepted: "42" gives 42, while "2a" or an empty text clears ok and
        // gives session 0. The candidate is appended and tried in either case.
        relay.sessionId = homeBridge.relay2SessionId().toULongLong(&ok, 10);
        if (!ok)
            relay.sessionId = 0;
        relay.type = kRelay;
        candidates.append(relay);
        logger.trace() << "Relay:"
                       << "RelayIP:" << relay.address << "Relay Port:" << relay.port << "Session:" << relay.sessionId;
    }
    return candidates;
}

// Starts over from a fresh list, ending whatever proof or ready link is left from before. With no
// candidates, failed() is emitted before this call returns, so listeners must be connected
// beforehand.
void RelayConnectionHelper::findBestConnection()
{
    logger.trace(this) << Q_FUNC_INFO;
    m_candidates = buildCandidates(m_homeBridge, m_externalIp);
    if (m_sslSocketChecker.state() != QAbstractSocket::UnconnectedState) {
        logger.error(this) << "m_sslSocketChecker is connected! disconnecting";
        stopChecker();
    }
    if (m_connectionManager->isConnected()) {
        logger.error(this) << "m_connectionManager is connected! disconnecting";
        m_connectionManager->disconnect();
    }
    // Must be set before the first attempt, because the link handlers ignore every result while it
    // is false.
    m_searching = true;
    tryNextConnection();
}

// Takes the head off the list, so no route is tried twice in one search. After found(), m_current
// still holds the route that worked.
void RelayConnectionHelper::tryNextConnection()
{
    logger.trace(this) << Q_FUNC_INFO;
    m_linkTimer.stop();
    m_proving = false;
    if (m_candidates.isEmpty()) {
        // Cleared before the signal, so a slot on failed() sees no search running and may start
        // another.
        m_searching = false;
        emit failed();
        return;
    }
    m_current = m_candidates.takeFirst();
    logger.trace(this) << "Trying to connect using connection params:"
                       << "address=" << m_current.address << ", port=" << m_current.port
                       << ", sessionId=" << m_current.sessionId;
    // Started before the connect call, so a result reported from within that call can still stop
    // it. It covers both the TCP connect and the relay handshake.
    m_linkTimer.start();
    m_connectionManager->connectToRelay(m_current.address, m_current.port);
}

void RelayConnectionHelper::onLinkTimeout()
{
    if (!m_searching)
        return;
    logger.warn(this) << "Relay link did not become ready within" << m_linkTimer.interval() << "ms";
    // The link is not ready here, so disconnect() drops it without emitting failed(); the step to
    // the next candidate has to be made explicitly and happens once.
    m_connectionManager->disconnect();
    tryNextConnection();
}

void RelayConnectionHelper::onRelayConnected()
{
    // The second test keeps a repeated ready signal from starting another proof over the one in
    // progress.
    if (!m_searching || m_proving)
        return;
    m_linkTimer.stop();
    logger.trace(this) << "Connected to relay using connection params: [type=" << typeName(m_current.type)
                       << ", address=" << m_current.address << ":" << m_current.port
                       << ", sessionId=" << m_current.sessionId << ", serviceId=" << m_current.serviceId << " ];";
    m_checkPort = m_connectionManager->openLocalPort(m_current.sessionId, m_current.serviceId);
    logger.trace(this) << "m_sslSocketChecker.connectToHostEncrypted to port" << m_checkPort;

    // A new policy for each proof, so that no state from the previous candidate is carried over.
    m_peerPolicy = TlsPeerPolicy();
    m_peerPolicy.setPinnedCertificate(m_homeBridge.certificate());
    m_peerPolicy.configure(&m_sslSocketChecker);
    // Set before connecting, or an error raised at once would be ignored and the search would wait
    // for nothing.
    m_proving = true;
    // The manager's loopback server takes this connection and joins it to the session's service,
    // so the TLS handshake runs end to end with the HomeBridge over the relay link.
    m_sslSocketChecker.connectToHostEncrypted(
        QStringLiteral("127.0.0.1"), m_checkPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    m_sslSocketChecker.startTimer();
}

// Does no harm on an idle socket, so callers need not check its state. The earlier blocking state
// is put back rather than simply cleared, which keeps a block set by a caller.
void RelayConnectionHelper::stopChecker()
{
    // abort() rather than close(): a close may finish later and its
    // disconnected() would then be taken for the peer's.
    const bool blocked = m_sslSocketChecker.blockSignals(true);
    m_sslSocketChecker.abort();
    m_sslSocketChecker.stopTimer();
    m_sslSocketChecker.blockSignals(blocked);
}

void RelayConnectionHelper::onSslSocketConnected()
{
    logger.trace(this) << "onSslSocketConnected";
}

void RelayConnectionHelper::onSslSocketEncrypted()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (!m_proving)
        return;
    m_proving = false;
    // Evaluated before stopChecker() ends the TLS session. With nothing pinned the result is false
    // without asking acceptsPeer(), so such a route counts as a mismatch.
    const bool same = m_peerPolicy.isPinned() && m_peerPolicy.acceptsPeer(&m_sslSocketChecker);
    stopChecker();
    if (!same) {
        logger.warn(this) << "HomeBridge certificate differs from the record over" << typeName(m_current.type);
        m_connectionManager->disconnect();
        tryNextConnection();
        return;
    }
    logger.debug(this) << "Connected to HomeBridge using " << typeName(m_current.type);
    // Only the proof socket has been closed; the relay link stays up for the owner. The flag goes
    // down first, so isSearching() is already false in slots on found().
    m_searching = false;
    emit found();
}

void RelayConnectionHelper::onSslSocketError(QAbstractSocket::SocketError error)
{
    logger.trace(this) << Q_FUNC_INFO;
    if (!m_proving)
        return;
    logger.trace(this) << "m_sslSocketChecker=" << &m_sslSocketChecker << "sender=" << sender()
                       << NetworkTool::socketErrorName(error) << " with message " << m_sslSocketChecker.errorString();
    // One failure can raise both an error and a disconnect. Whichever comes first clears the flag,
    // and the other returns early, so just one candidate is used up.
    m_proving = false;
    stopChecker();
    m_connectionManager->disconnect();
    tryNextConnection();
}

// Covers a peer that closes during the proof without an error having been handled first.
void RelayConnectionHelper::onSslSocketDisconnected()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (!m_proving)
        return;
    m_proving = false;
    stopChecker();
    m_connectionManager->disconnect();
    tryNextConnection();
}

void RelayConnectionHelper::onRelayFailedConnecting()
{
    logger.trace(this) << Q_FUNC_INFO;
    if (!m_searching)
        return;
    // No disconnect() is needed, since the manager has already dropped its handler and socket
    // before it emits failed().
    stopChecker();
    tryNextConnection();
}

// Ends the search silently, with neither found() nor failed(). The flags go down first, so signals
// raised while the link is torn down are ignored.
void RelayConnectionHelper::cancel()
{
    logger.debug(this) << Q_FUNC_INFO;
    m_searching = false;
    m_proving = false;
    m_linkTimer.stop();
    stopChecker();
    m_connectionManager->disconnect();
}

void RelayConnectionHelper::clear()
{
    logger.trace(this) << Q_FUNC_INFO;
    m_proving = false;
    m_linkTimer.stop();
    stopChecker();
    if (m_connectionManager->isConnected()) {
        logger.trace(this) << "disconnecting relay connection manager";
        m_connectionManager->disconnect();
    } else if (m_searching) {
        // A link still being opened would otherwise end this search later,
        // with found() or failed() nobody waits for any more.
        m_connectionManager->disconnect();
    }
    // Cleared last because the branch above still reads it. Dropping an unfinished link emits no
    // failed(), so no new attempt starts in between.
    m_searching = false;
}

} // namespace Relay
