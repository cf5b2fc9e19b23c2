#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>

class QSslSocket;

// Plays the server side of a line-based protocol (POP3, SMTP) on 127.0.0.1
// from a transcript, checking the exact bytes the client sends.
//
// Transcript items, in order:
//   "S: text"    send text + CRLF; consecutive S: lines go out in one write
//   "C: text"    the client must send exactly text + CRLF next
//   "!tls"       start server-side TLS here (after the S: lines before it)
//   "!pause N"   wait N ms before going on (splits what follows into a new write)
//   "!close"     close the connection; later items belong to the next connection
//   "!eof"       the client must close the connection now, sending nothing more
//   "!drain"     the client may send anything more, then must close the connection
//                (a connection the client opens meanwhile waits for that close)
// Bytes the client sends that the transcript does not expect are a failure.
// The server runs on the thread that creates it; tests wait with waitForConsumed().
class ScriptedServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit ScriptedServer(const QStringList &script = {}, QObject *parent = nullptr);
    ~ScriptedServer() override;

    void setScript(const QStringList &script);
    // Certificate and key for "!tls" and implicit TLS.
    void setCertificate(const QSslCertificate &certificate, const QSslKey &key);
    // TLS from the first byte of every connection.
    void setImplicitTls(bool on) { m_implicitTls = on; }
    // Lock-step: the client may not send a line before the S: lines that precede
    // it in the transcript went out (off for pipelining protocols).
    void setLockstep(bool on) { m_lockstep = on; }

    // Listens on 127.0.0.1 and an ephemeral port.
    bool start();
    quint16 port() const { return serverPort(); }

    bool isConsumed() const { return m_pos >= m_script.size(); }
    bool hasFailed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    // Everything the clients sent, over all connections.
    QByteArray received() const { return m_received; }
    int connectionCount() const { return m_connections; }
    bool isClientConnected() const { return m_socket != nullptr; }
    // What is left and why, for failure messages.
    QString report() const;

    // Runs the event loop until the transcript is consumed, a failure, or ms passed.
    bool waitForConsumed(int ms = 10000);

signals:
    void consumed();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void process();
    void onReadyRead();
    void onDisconnected();
    void fail(const QString &why);
    void dropSocket();

    QStringList m_script;
    int m_pos = 0;
    QSslSocket *m_socket = nullptr;
    QByteArray m_in;
    QByteArray m_received;
    QString m_failure;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_implicitTls = false;
    bool m_lockstep = false;
    bool m_paused = false;
    int m_connections = 0;
};
