#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A mail server that misbehaves, on 127.0.0.1, for the clients' robustness
// tests. On each connection it sends the greeting, answers the client's lines
// from a list (one answer per line; after an answer that begins with "354",
// the lines up to the end-of-data line "." are message data and get no
// answer), and answers the line after the last one with its tail:
//   Silence   nothing more, the connection stays open;
//   Flood     tailHead, then block repeated (repeat times, or for ever when
//             repeat is negative) as fast as the client takes it, then end;
//   Trickle   tailHead, then the bytes of block, again and again, one every
//             trickleIntervalMs;
//   Close     tailHead, then the connection is closed.
// With neither greeting nor answers the tail starts as soon as the client
// connects. What the client sends is kept; the server runs on the thread that
// creates it.
class HostileServer : public QTcpServer
{
    Q_OBJECT
public:
    enum class Tail { Silence, Flood, Trickle, Close };
    struct Script
    {
        QByteArray greeting;
        QList<QByteArray> answers;
        Tail tail = Tail::Silence;
        QByteArray tailHead;
        QByteArray block;
        qint64 repeat = -1;
        QByteArray end;
        int trickleIntervalMs = 1000;

        // A flood of block instead of a greeting.
        static Script floodFromTheStart(const QByteArray &block);
    };

    explicit HostileServer(const Script &script, QObject *parent = nullptr);
    ~HostileServer() override;

    // Listens on 127.0.0.1 and an ephemeral port.
    bool start();
    quint16 port() const { return serverPort(); }

    int connectionCount() const { return m_connections; }
    // The tail has begun on the current connection.
    bool inTail() const { return m_inTail; }
    qint64 tailBytesSent() const { return m_tailBytes; }
    // Milliseconds since the tail began; -1 before.
    qint64 msSinceTail() const { return m_inTail ? m_tailClock.elapsed() : -1; }
    // The client closed (or reset) the current connection.
    bool clientClosed() const { return m_clientClosed; }
    QByteArray received() const { return m_received; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    void onReadyRead();
    void startTail();
    void pump();
    void drip();

    Script m_script;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_in;
    QByteArray m_received;
    QByteArray m_floodUnit; // the block repeated up to a sensible write size
    int m_blocksPerUnit = 1;
    qint64 m_blocksLeft = -1;
    int m_answer = 0;
    bool m_data = false;
    bool m_inTail = false;
    bool m_clientClosed = false;
    qint64 m_tailBytes = 0;
    int m_dripPos = 0;
    int m_connections = 0;
    QTimer m_dripTimer;
    QElapsedTimer m_tailClock;
};
