// Bulk throughput of a loopback port of a relay link: 256 MiB written by a
// loopback client into a port of Relay::ConnectionManager travel through the
// link (one TCP connection to 127.0.0.2, DATA/TRANS stop-and-wait) to a peer
// built on the serving side of our own handler, whose channel end drops them.
// Baselines, in the same run, for the same bytes over one direct loopback TCP
// connection: plain sockets written with the link's own write size (a DATA
// frame of one read chunk: its line and its payload) and read by a second
// thread, and Qt's sockets with the same writer as the tunnel's client.
// Goal: at least 10% of the plain copy's throughput.
//
// Usage: bench_relaytunnel [MiB, default 256]

#include "BenchMachine.h"
#include "RelayBufferedChannel.h"
#include "RelayConnectionManager.h"
#include "RelayLocalSocket.h"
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
#include <cstring>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

// What the link writes for each chunk read from a loopback port: the DATA
// line of a full read chunk and its payload.
qint64 linkWriteSize()
{
    return qint64(std::strlen("DATA: 1 \n")) + QByteArray::number(Relay::LocalSocket::ReadChunkSize).size()
        + Relay::LocalSocket::ReadChunkSize;
}

// Plain sockets: one thread writes `total` bytes in writes of `writeSize`
// (with TCP_NODELAY, as the link), another reads them. -1 on a failure.
double runPlain(qint64 total, qint64 writeSize)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    const int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (writer < 0 || ::connect(writer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(listener);
        if (writer >= 0)
            ::close(writer);
        return -1;
    }
    const int reader = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (reader < 0) {
        ::close(writer);
        return -1;
    }
    const int one = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    qint64 received = 0;
    QElapsedTimer clock;
    clock.start();
    std::thread sink([&] {
        QByteArray buffer(256 * 1024, Qt::Uninitialized);
        while (received < total) {
            const ssize_t n = ::recv(reader, buffer.data(), size_t(buffer.size()), 0);
            if (n <= 0)
                break;
            received += n;
        }
    });
    const QByteArray block(int(writeSize), 'x');
    bool ok = true;
    for (qint64 left = total; left > 0 && ok;) {
        const qint64 n = qMin(left, writeSize);
        qint64 done = 0;
        while (done < n && ok) {
            const ssize_t sent = ::send(writer, block.constData() + done, size_t(n - done), MSG_NOSIGNAL);
            ok = sent > 0;
            done += sent > 0 ? sent : 0;
        }
        left -= n;
    }
    if (!ok)
        ::shutdown(reader, SHUT_RDWR);
    sink.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(writer);
    ::close(reader);
    return ok && received == total ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const qint64 total = mib << 20;
    BenchMachine::print();

    const qint64 writeSize = linkWriteSize();
    runDirect(16 << 20); // warm-up
    runPlain(16 << 20, writeSize);
    // Alternating rounds; the median of each is reported (the machine may be shared).
    const int rounds = 3;
    QVector<double> plain, direct, tunnel;
    for (int i = 0; i < rounds; ++i) {
        plain << runPlain(total, writeSize);
        direct << runDirect(total);
        tunnel << runTunnel(total);
        if (plain.last() <= 0 || direct.last() <= 0 || tunnel.last() <= 0) {
            std::printf(
                "a run failed (plain %.3f s, Qt %.3f s, tunnel %.3f s)\n", plain.last(), direct.last(), tunnel.last());
            return 1;
        }
    }
    std::sort(plain.begin(), plain.end());
    std::sort(direct.begin(), direct.end());
    std::sort(tunnel.begin(), tunnel.end());
    const double p = plain.at(rounds / 2);
    const double d = direct.at(rounds / 2);
    const double t = tunnel.at(rounds / 2);
    std::printf("\n%lld MiB, median of %d rounds\n", mib, rounds);
    const QByteArray plainLabel = "plain loopback TCP, " + QByteArray::number(writeSize) + "-byte writes";
    const QByteArray qtLabel = "Qt loopback TCP, " + QByteArray::number(WriteChunk) + "-byte writes";
    std::printf("%-40s %7.3f s  %8.1f MiB/s\n", plainLabel.constData(), p, mib / p);
    std::printf("%-40s %7.3f s  %8.1f MiB/s\n", qtLabel.constData(), d, mib / d);
    std::printf("%-40s %7.3f s  %8.1f MiB/s\n", "loopback port + relay", t, mib / t);
    BenchMachine::printLoad("after");
    std::printf("ratio tunnel / Qt sockets throughput: %.3f\n", d / t);
    std::printf("ratio tunnel / plain TCP throughput: %.3f (goal >= 0.10)\n", p / t);
    return 0;
}
