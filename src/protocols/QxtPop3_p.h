#pragma once

#include "QxtPop3.h"

#include <QAbstractSocket>
#include <QList>
#include <QPointer>
#include <QTimer>

class QxtPop3Private : public QObject
{
    Q_OBJECT
public:
    enum PopState { Disconnected, StartState, Busy, Ready };

    explicit QxtPop3Private(QxtPop3 *q);

    void connectSocket(const QString &host, quint16 port, bool secure);
    void enqueue(QxtPop3Reply *reply);
    // Dispatches one line to whoever is waiting for it.
    void handleLine(const QByteArray &line);
    // Upgrades the connection after a positive STLS answer.
    void requestStartTls();
    // Ends the connection without QUIT once the current event is handled.
    void abortLater();
    void write(const QByteArray &data);

    QxtPop3 *q;
    bool useSecure = false;
    bool startTlsDisabled = false;
    PopState state = Disconnected;
    QByteArray buffer;
    QByteArray username;
    QByteArray password;
    QList<QxtPop3Reply *> queue;
    QxtPop3Reply *current = nullptr;
    QSslSocket *socket = nullptr;

    QList<QPointer<QxtPop3Reply>> replies;
    TlsPeerPolicy tlsPolicy;
    QTimer connectTimer;
    int loginTimeout = QxtPop3::DefaultLoginTimeout;
    QByteArray filePassword;
    QByteArray fileSalt;
    bool startTlsRequested = false;

public slots:
    void socketError(QAbstractSocket::SocketError error);
    void disconnected();
    void socketRead();
    void dequeue();
    void terminate(int code);
    void encrypted();
    void authenticated();
    void authenticationFailed(const QByteArray &message);
    void connectTimedOut();
};
