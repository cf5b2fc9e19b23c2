// Bulk throughput of a loopback port of a relay link: 256 MiB written by a
// loopback client into a port of Relay::ConnectionManager travel through the
// link (one TCP connection to 127.0.0.2, DATA/TRANS stop-and-wait) to a peer
// built on the serving side of our own handler, whose channel end drops them.
// Baseline: the same bytes over one direct loopback TCP connection, in the
// same run, with the same writer. Goal: at least 10% of the direct copy.
//
// Usage: bench_relaytunnel [MiB, default 256]

#include "BenchMachine.h"
#include "RelayBufferedChannel.h"
#include "RelayConnectionManager.h"
#include "RelayV2Handler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QVector>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const qint64 WriteChunk = 1 << 20;
const qint64 MaxQueued = 4 << 20;

// Writes `total` bytes into a connected socket, keeping at most MaxQueued in
// its write buffer.
class Writer : public QObject
{
public:
    Writer(QTcpSocket *socket, qint64 total)
        : m_socket(socket)
        , m_left(total)
        , m_block(WriteChunk, 'x')
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &Writer::pump);
    }
    void pump()
    {
        while (m_left > 0 && m_socket->bytesToWrite() < MaxQueued) {
            const qint64 n = qMin<qint64>(m_left, m_block.size());
            m_socket->write(m_block.constData(), n);
            m_left -= n;
        }
    }

private:
    QTcpSocket *m_socket;
    qint64 m_left;
    QByteArray m_block;
};

// The relay end: our handler's serving side, each accepted connection
// joined with a channel end that drops what arrives.
class SinkRelay : public QObject
{
public:
    SinkRelay()
    {
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        connect(&m_server, &QTcpServer::newConnection, this, &SinkRelay::accept);
    }
    quint16 port() const { return m_server.serverPort(); }
    qint64 received = 0;

private:
    void accept()
    {
        QTcpSocket *socket = m_server.nextPendingConnection();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *handler = new Relay::V2::Handler(socket, socket);
        connect(
            handler, &Relay::Connection::newConnection, this, [this, handler](qulonglong session, QByteArray cookie) {
                const auto ends = Relay::BufferedChannel::createPair();
                Relay::BufferedChannel *sink = ends.second;
                sink->setParent(this);
                connect(sink, &Relay::Channel::newData, this, [this, sink] {
                    for (QByteArray chunk = sink->read(); !chunk.isEmpty(); chunk = sink->read())
                        received += chunk.size();
                });
                handler->accept(session, cookie, ends.first);
                sink->open();
            });
    }
    QTcpServer m_server;
};

double runTunnel(qint64 total)
{
    SinkRelay relay;
    Relay::ConnectionManager manager;
    QEventLoop loop;
    QObject::connect(&manager, &Relay::ConnectionManager::connected, &loop, &QEventLoop::quit);
    QObject::connect(&manager, &Relay::ConnectionManager::failed, &loop, &QEventLoop::quit);
    manager.connectToRelay(QHostAddress(QStringLiteral("127.0.0.2")), relay.port());
    loop.exec();
    if (!manager.isConnected())
        return -1;
    const quint16 port = manager.openLocalPort(1, "SINK");

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000))
        return -1;
    Writer writer(&client, total);
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (relay.received >= total)
            loop.quit();
    });
    check.start(1);
    QElapsedTimer clock;
    clock.start();
    writer.pump();
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

double runDirect(qint64 total)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    QEventLoop loop;
    std::unique_ptr<QTcpSocket> peer;
    QObject::connect(&server, &QTcpServer::newConnection, &loop, [&] {
        peer.reset(server.nextPendingConnection());
        QObject::connect(peer.get(), &QTcpSocket::readyRead, &loop, [&] {
            received += peer->readAll().size();
            if (received >= total)
                loop.quit();
        });
    });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(5000))
        return -1;
    Writer writer(&client, total);
    QElapsedTimer clock;
    clock.start();
    writer.pump();
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const qint64 total = mib << 20;
    BenchMachine::print();

    runDirect(16 << 20); // warm-up
    // Alternating rounds; the median of each is reported (the machine may be shared).
    const int rounds = 3;
    QVector<double> direct, tunnel;
    for (int i = 0; i < rounds; ++i) {
        direct << runDirect(total);
        tunnel << runTunnel(total);
        if (direct.last() <= 0 || tunnel.last() <= 0) {
            std::printf("a run failed (direct %.3f s, tunnel %.3f s)\n", direct.last(), tunnel.last());
            return 1;
        }
    }
    std::sort(direct.begin(), direct.end());
    std::sort(tunnel.begin(), tunnel.end());
    const double d = direct.at(rounds / 2);
    const double t = tunnel.at(rounds / 2);
    std::printf("\n%lld MiB, median of %d rounds\n", mib, rounds);
    std::printf("direct loopback TCP       %7.3f s  %8.1f MiB/s\n", d, mib / d);
    std::printf("loopback port + relay     %7.3f s  %8.1f MiB/s\n", t, mib / t);
    std::printf("ratio tunnel / direct throughput: %.3f (goal >= 0.10)\n", d / t);
    return 0;
}
