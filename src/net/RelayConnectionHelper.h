#pragma once

#include "HomeBridgeData.h"
#include "RelayConnectionCandidate.h"
#include "SmartSslSocket.h"
#include "TlsPeerPolicy.h"

#include <QList>
#include <QObject>
#include <QTimer>

namespace Relay {

class ConnectionManager;

// Finds a working route to a HomeBridge: the local network, the internet and
// the relay server, tried in turn. For each candidate a relay link is opened,
// a loopback port for "PMTP" is opened on it, and a TLS connection through
// that port must meet exactly the certificate of the HomeBridge record.
//
// A search ends in found() (the link of currentCandidate() stays open) or
// failed() (no candidate left). A candidate ends when its link fails or does
// not become ready within the link time-out, or when the proof fails, is
// closed, stays silent for the proof time-out, or meets another certificate.
class RelayConnectionHelper : public QObject
{
    Q_OBJECT
public:
    enum ConnectionType { kLAN = 0, kInternet = 1, kRelay = 2, kPro = 3 };

    static const int DefaultProofTimeout = 30000;
    static const int DefaultLinkTimeout = 30000;

    explicit RelayConnectionHelper(QObject *parent = nullptr);
    ~RelayConnectionHelper() override;

    void setHomeBridgeData(const HomeBridgeData &homeBridge);
    void setExternalIp(const QString &address);
    QString externalIp() const { return m_externalIp; }

    // Starts a search over the candidates of the record.
    void findBestConnection();
    // Ends any attempt or proof in progress and drops a ready link.
    void clear();
    bool isSearching() const { return m_searching; }

    RelayConnectionCandidate currentCandidate() const { return m_current; }
    ConnectionManager *connectionManager() const { return m_connectionManager; }

    // Time the TLS proof may stay without traffic.
    void setProofTimeout(int ms);
    // Time a candidate's link may take to become ready.
    void setLinkTimeout(int ms) { m_linkTimer.setInterval(ms); }

    // The candidates of a record, in the order they are tried.
    static QList<RelayConnectionCandidate> buildCandidates(const HomeBridgeData &homeBridge, const QString &externalIp);
    // "kLAN", "kInternet", "kRelay", "kPro", else "ERROR Invalid Connection Type".
    static QString typeName(int type);

signals:
    void found();
    void failed();
    void disconnected();

public slots:
    void cancel();

private slots:
    void onRelayConnected();
    void onRelayFailedConnecting();
    void onLinkTimeout();
    void onSslSocketConnected();
    void onSslSocketEncrypted();
    void onSslSocketError(QAbstractSocket::SocketError error);
    void onSslSocketDisconnected();

private:
    void tryNextConnection();
    // Ends the proof connection without its signals being taken for the peer's.
    void stopChecker();

    QList<RelayConnectionCandidate> m_candidates;
    RelayConnectionCandidate m_current;
    ConnectionManager *m_connectionManager;
    SmartSslSocket m_sslSocketChecker;
    quint16 m_checkPort = 0;
    HomeBridgeData m_homeBridge;
    QString m_externalIp;
    TlsPeerPolicy m_peerPolicy;
    QTimer m_linkTimer;
    bool m_searching = false;
    bool m_proving = false;
};

} // namespace Relay
