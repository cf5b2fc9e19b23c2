#pragma once

#include "ConnectionSettings.h"
#include "EventBase.h"
#include "ProtocolManager.h"
#include "SessionSetup.h"

#include <QList>
#include <QObject>

class SubscriptionManager;

// Tries a set of POP3 or SMTP server settings before they are saved: a session
// in connection-check mode logs in and disconnects, and the outcome goes back
// to the manager as ConnectionCheckedResultEvent (error, direction 0 for POP3,
// 1 for SMTP). Several checks may run at once; each session deletes itself
// after its answer; a connection that closes before any answer is a failed
// check (connection error), so every check is answered. The one worker
// without a store connection.
//
// Settings of an account whose HomeBridge certificate is known are tried
// against exactly that certificate.
class ConnectionCheckerWorker : public QObject
{
    Q_OBJECT
public:
    explicit ConnectionCheckerWorker(QObject *parent = nullptr);
    ~ConnectionCheckerWorker() override;

    void checkConnection(const ConnectionSettings &settings);

    static const int DefaultCheckTimeout = 60000;

    // Time from a session's connect step to the server's first answer.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    // Time a whole check may take.
    void setCheckTimeout(int ms) { m_checkTimeoutMs = ms; }
    void setSessionSetup(const SessionSetup &setup) { m_sessionSetup = setup; }

public slots:
    void start();
    void stop();
    void onConnectionChecked(EventPtr event);
    void connectionCheckedOk();
    void connectionCheckedError(ProtocolManager::ProtocolError error);
    // The session's disconnected(): a failed check when nothing was answered yet.
    void connectionClosed();

private:
    void answer(QObject *session, int error);
    void checkTookTooLong(ProtocolManager *session);

    QList<SubscriptionManager *> m_subscriptions;
    int m_connectTimeoutMs = ProtocolManager::DefaultConnectTimeout;
    int m_checkTimeoutMs = DefaultCheckTimeout;
    SessionSetup m_sessionSetup;
};
