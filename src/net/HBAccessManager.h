#pragma once

#include "HomeBridgeData.h"
#include "NetworkToolAsync.h"
#include "RegistryAccessManager.h"
#include "RelayConnectionHelper.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

namespace NorvaneMail {
class RegistryReply;
}
namespace Relay {
class ConnectionManager;
}

// Connects one service account to its HomeBridge. It asks the registry where
// the HomeBridge is, then either names the HomeBridge's own hosts and ports
// (a "pro" HomeBridge, or an address outside the service's mail domain) or
// searches a route (local network, internet, relay) and opens loopback ports
// "POP3", "SMTP" (and "PMTP" on request) that lead to it. Failures are
// reported with a code and a text and retried on their own; an unknown
// address is not retried.
//
// Every TLS session to the HomeBridge must meet homeBridgeCertificate(), the
// certificate of the record that was connected, and nothing else.
class HBAccessManager : public QObject
{
    Q_OBJECT
public:
    enum ErrorCode {
        NoUser = 0,
        HomeBridgeLapsed = 1,
        HomeBridgeOutdated = 2,
        BadHomeBridgeData = 3,
        RegistryFailed = 4,
        NoRoute = 5,
    };
    Q_ENUM(ErrorCode)

    enum State { Idle = 0, RelayLost = 1, ConnectedDirectly = 2 };
    Q_ENUM(State)

    static const int DefaultRetryInterval = 6000;
    // A HomeBridge not seen for longer than this many seconds is not tried.
    static const int MaxLapsed = 3000;

    explicit HBAccessManager(QObject *parent = nullptr);
    ~HBAccessManager() override;

    void connectToHomeBridge(const QString &email, bool pmtp);
    void disconnectFromHomeBridge();

    static QString errorString(HBAccessManager::ErrorCode code, bool shortText);

    QString email() const { return m_email; }
    QString pop3Host() const;
    quint16 pop3Port() const { return m_pop3Port; }
    QString smtpHost() const;
    quint16 smtpPort() const { return m_smtpPort; }
    quint16 pmtpPort() const { return m_pmtpPort; }
    QString microAdminHost() const { return m_microAdminHost; }
    quint16 microAdminPort() const { return m_microAdminPort; }
    int connectionType() const { return m_connectionType; }
    State state() const { return m_state; }
    bool isDirect() const { return m_direct; }
    // The certificate of the HomeBridge record in use (null before one arrived).
    QSslCertificate homeBridgeCertificate() const { return m_homeBridge.certificate(); }

    // The wait before a retry (6000 ms unless set).
    void setRetryInterval(int ms) { m_retryInterval = ms; }
    // The route search, for its time-outs.
    Relay::RelayConnectionHelper *relayHelper() { return &m_relayHelper; }

signals:
    void found();
    void connected();
    void disconnected();
    void error(HBAccessManager::ErrorCode code, const QString &text);
    void stateChanged(HBAccessManager::State state);

public slots:
    void tryConnecting();
    void handleRegistryReply();
    void onFound();
    void onFailed();
    void onSessionClosed(qulonglong sessionId);
    void onDisconnectedFromRelay();
    void onExternalIpResult(const QString &address);

private:
    void reset();
    void arrangeRetry(int msec);
    void setState(State state);
    void connectDirectly();

    NorvaneMail::RegistryAccessManager m_registry;
    NorvaneMail::RegistryReply *m_reply = nullptr;
    QString m_email;
    QString m_host;
    QString m_smtpHost;
    QString m_pop3Host;
    QString m_microAdminHost;
    bool m_direct = false;
    quint16 m_pop3Port = 0;
    quint16 m_smtpPort = 0;
    quint16 m_pmtpPort = 0;
    quint16 m_microAdminPort = 0;
    Relay::RelayConnectionHelper m_relayHelper;
    Relay::ConnectionManager *m_connectionManager = nullptr;
    HomeBridgeData m_homeBridge;
    bool m_pmtpRequested = false;
    State m_state = Idle;
    int m_connectionType = 0;
    QTimer m_retryTimer;
    int m_retryInterval = DefaultRetryInterval;
    int m_accountType = 1;
    NetworkToolAsync m_externalIpTool;
};

Q_DECLARE_METATYPE(HBAccessManager::ErrorCode)
Q_DECLARE_METATYPE(HBAccessManager::State)
