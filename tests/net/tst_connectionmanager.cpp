/*
 * Drives a connection manager from both sides: mail clients connect to its loopback ports, while a
 * scripted peer or a FakeRelay answers on the relay link. A client that connects makes the manager
 * send CONNECT_TO with a request id; the peer's CONNECTED or FAIL repeats that id, and after
 * CONNECTED the bytes travel as DATA under the peer's number, acknowledged by TRANS. The link has
 * to pass HELLO and OK first, which readyLink() does for the tests that are not about the
 * handshake. Manager, peer and clients share one thread, so nothing moves unless the test lets the
 * event loop run.
 */
#include "FakeRelay.h"
#include "LogCapture.h"
#include "RelayConnectionManager.h"
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using Relay::ConnectionManager;

namespace {

// The relay end of the link, played byte by byte by the test on 127.0.0.2.
class RawPeer : public QObject
{
public:
    RawPeer()
    {
        // Port 0 lets the system choose a free port, so several peers can exist side by side;
        // tests read the choice through port().
        server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *next = server.nextPendingConnection()) {
                // The newest connection becomes the one that send() writes to, while bytes from
                // earlier ones still land in the same `received`. The QPointer turns null if the
                // socket is deleted.
                socket = next;
                connect(next, &QTcpSocket::readyRead, this, [this, next] { received += next->readAll(); });
            }
        });
    }
    QHostAddress address() const { return server.serverAddress(); }
    quint16 port() const { return server.serverPort(); }
    void send(const QByteArray &bytes)
    {
        // In a helper QVERIFY leaves only the helper: the test is marked as failed, but its next
        // statement still runs.
        QVERIFY(socket);
        socket->write(bytes);
    }
    // Waits until the bytes received so far hold `bytes`, then forgets them all.
    bool expect(const QByteArray &bytes, int ms = 5000)
    {
        // Polls with qWait because the manager under test needs the same event loop to send
        // anything. The bytes may stand anywhere in the buffer, and on a time-out the buffer is
        // kept, so a later call can still match it.
        QDeadlineTimer deadline(ms);
        while (!received.contains(bytes) && !deadline.hasExpired())
            QTest::qWait(5);
        if (!received.contains(bytes)) {
            qWarning("expected \"%s\", received \"%s\"", bytes.constData(), received.constData());
            return false;
        }
        received.clear();
        return true;
    }
    // Hands over what has arrived up to now without waiting. Tests that expect silence first wait
    // a while and then compare the result with an empty array.
    QByteArray take()
    {
        const QByteArray bytes = received;
        received.clear();
        return bytes;
    }

    QTcpServer server;
    QPointer<QTcpSocket> socket;
    QByteArray received;
};

// The request id of the last CONNECT_TO in bytes.
QByteArray requestIdOf(const QByteArray &bytes)
{
    // The bytes must hold the whole line with its newline. From "CONNECT_TO: 42 POP3 7\n" the line
    // without its end is cut out, and the last field, "7", is returned.
    const int at = bytes.lastIndexOf("CONNECT_TO: ");
    const QByteArray line = bytes.mid(at, bytes.indexOf('\n', at) - at);
    return line.split(' ').last();
}

} // namespace

// The relay link and its loopback ports against a peer that the test plays.
class tst_ConnectionManager : public QObject
{
    Q_OBJECT
private slots:
    void linkBecomesReadyAfterOk();
    void portPerSessionAndService();
    void clientBeforeAcceptKeepsItsBytes();
    void localCloseSendsDisconnected();
    void linkLossClosesThePortsAndNewOnesOpen();
    void disconnectClosesTheLinkWithQuit();
    void attemptEndsWithFailed_data();
    void attemptEndsWithFailed();
    void newLinkIsServedByOneHandlerOnly();
    void watchAndClosedSession();
    void clientWhileLinkIsNotReadyIsLeftUnserved();
    void refusedConnectionLetsTheClientGoAtOnce_data();
    void refusedConnectionLetsTheClientGoAtOnce();
    void refusedByTheRelayLetsTheClientGo_data();
    void refusedByTheRelayLetsTheClientGo();

private:
    // A manager with a ready link to a new peer.
    struct ReadyLink
    {
        // Members are destroyed in reverse order, so the peer goes first, while the manager still
        // exists.
        ConnectionManager manager;
        RawPeer peer;
    };
    std::unique_ptr<ReadyLink> readyLink();
};

// Plays the peer's half of the handshake and returns null if either step times out, so callers
// check the pointer before they use it. The peer's buffer is empty on return, because expect() has
// cleared it.
std::unique_ptr<tst_ConnectionManager::ReadyLink> tst_ConnectionManager::readyLink()
{
    auto link = std::make_unique<ReadyLink>();
    QSignalSpy connected(&link->manager, &ConnectionManager::connected);
    link->manager.connectToRelay(link->peer.address(), link->peer.port());
    if (!link->peer.expect("HELLO: 2\n"))
        return nullptr;
    link->peer.send("OK\n");
    // The OK is only buffered by send() and leaves once the event loop runs, so connected cannot
    // fire before this wait has started.
    if (!connected.wait(5000))
        return nullptr;
    return link;
}

void tst_ConnectionManager::linkBecomesReadyAfterOk()
{
    ConnectionManager manager;
    RawPeer peer;
    QSignalSpy connected(&manager, &ConnectionManager::connected);
    QSignalSpy failed(&manager, &ConnectionManager::failed);
    manager.connectToRelay(peer.address(), peer.port());
    QVERIFY(peer.expect("HELLO: 2\n"));
    // Having sent HELLO is not enough: the link counts as connected only after the peer's OK.
    QVERIFY(!manager.isConnected());
    peer.send("OK\n");
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(manager.isConnected());
    QCOMPARE(failed.count(), 0);
}

void tst_ConnectionManager::portPerSessionAndService()
{
    ConnectionManager manager;
    // No link exists in this test: ports can be opened and accept clients before the manager has a
    // relay.
    const quint16 pop3 = manager.openLocalPort(7, "POP3");
    QVERIFY(pop3 != 0);
    // The pair of session and service is the key. Asking again returns the port already open,
    // which is why four calls leave a count of three.
    QCOMPARE(manager.openLocalPort(7, "POP3"), pop3);
    const quint16 smtp = manager.openLocalPort(7, "SMTP");
    QVERIFY(smtp != 0 && smtp != pop3);
    const quint16 otherSession = manager.openLocalPort(8, "POP3");
    QVERIFY(otherSession != 0 && otherSession != pop3 && otherSession != smtp);
    QCOMPARE(manager.localPortCount(), 3);

    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, pop3);
    QVERIFY(probe.waitForConnected(5000));
}

void tst_ConnectionManager::clientBeforeAcceptKeepsItsBytes()
{
    auto link = readyLink();
    QVERIFY(link);
    const quint16 port = link->manager.openLocalPort(42, "POP3");
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write("USER jane\r\n");
    QTRY_VERIFY(link->peer.received.contains("CONNECT_TO: 42 POP3 "));
    // The request goes out as soon as the client connects, but its bytes must wait for the peer's
    // number. The pause gives a DATA sent too early time to show up.
    QTest::qWait(100);
    const QByteArray request = link->peer.take();
    QVERIFY2(!request.contains("DATA"), request.constData());

    link->peer.send("CONNECTED: 5 POP3 " + requestIdOf(request) + '\n');
    // The number 5 comes from the peer's CONNECTED, and 11 is the length of "USER jane\r\n": nine
    // characters and the line end. The bytes written before the accept arrive complete, as one
    // chunk.
    QVERIFY(link->peer.expect("DATA: 5 11\nUSER jane\r\n"));
    // TRANS acknowledges the client's chunk, then the peer sends five bytes of its own. The
    // manager owes a TRANS for those, checked once the client has read them.
    link->peer.send("TRANS: 5 OK\nDATA: 5 5\n+OK\r\n");
    QByteArray answer;
    QTRY_VERIFY((answer += client.readAll()) == "+OK\r\n");
    QVERIFY(link->peer.expect("TRANS: 5 OK\n"));
}

void tst_ConnectionManager::localCloseSendsDisconnected()
{
    auto link = readyLink();
    QVERIFY(link);
    const quint16 port = link->manager.openLocalPort(42, "SMTP");
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(link->peer.received.contains("CONNECT_TO: 42 SMTP "));
    link->peer.send("CONNECTED: 9 SMTP " + requestIdOf(link->peer.take()) + '\n');
    // Gives the manager time to take in the CONNECTED, so that the client leaves a connection that
    // already has the number 9.
    QTest::qWait(50);
    client.disconnectFromHost();
    QVERIFY(link->peer.expect("DISCONNECTED: 9\n"));
}

void tst_ConnectionManager::linkLossClosesThePortsAndNewOnesOpen()
{
    auto link = readyLink();
    QVERIFY(link);
    QSignalSpy disconnected(&link->manager, &ConnectionManager::disconnected);
    const quint16 old = link->manager.openLocalPort(1, "POP3");
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, old);
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(link->peer.received.contains("CONNECT_TO: 1 POP3 "));
    link->peer.send("CONNECTED: 3 POP3 " + requestIdOf(link->peer.take()) + '\n');

    // Drops the link without a QUIT, as a lost network would; the ending of an orderly link is
    // tested in disconnectClosesTheLinkWithQuit().
    link->peer.socket->abort();
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!link->manager.isConnected());
    QCOMPARE(link->manager.localPortCount(), 0);
    // The client carried by the lost link is let go.
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, old);
    // The listener on the old port is gone, so a client fails to connect instead of hanging on a
    // port without a link.
    QVERIFY(!late.waitForConnected(2000));
    // The link is still down here. The port list was emptied with it, so the same session and
    // service get a new listener.
    const quint16 fresh = link->manager.openLocalPort(1, "POP3");
    QVERIFY(fresh != 0);
    QCOMPARE(link->manager.localPortCount(), 1);
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, fresh);
    QVERIFY(again.waitForConnected(5000));
}

void tst_ConnectionManager::disconnectClosesTheLinkWithQuit()
{
    auto link = readyLink();
    QVERIFY(link);
    QSignalSpy disconnected(&link->manager, &ConnectionManager::disconnected);
    link->manager.openLocalPort(1, "POP3");
    link->manager.disconnect();
    // The signal comes before disconnect() returns, yet the QUIT still has to reach the peer: the
    // bytes must be flushed before the socket closes.
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(link->peer.expect("QUIT\n"));
    QCOMPARE(link->manager.localPortCount(), 0);
    QTRY_COMPARE(link->peer.socket->state(), QAbstractSocket::UnconnectedState);
}

void tst_ConnectionManager::attemptEndsWithFailed_data()
{
    QTest::addColumn<QByteArray>("answer"); // to HELLO; "!close" closes, "!none" means nothing listens
    QTest::newRow("nothing listens") << QByteArray("!none");
    QTest::newRow("peer closes during the handshake") << QByteArray("!close");
    QTest::newRow("peer's other version is refused") << QByteArray("HELLO: 3\n");
    QTest::newRow("peer speaks before the handshake") << QByteArray("KEEP\n");
    // The text has exactly the 32 bytes announced and no newline after it. The peer keeps the
    // socket open, so the manager has to end the attempt by itself.
    QTest::newRow("peer refuses our HELLO and stays") << QByteArray("ERROR: 0 32\nProtocol version 2 not supported");
}

void tst_ConnectionManager::attemptEndsWithFailed()
{
    QFETCH(QByteArray, answer);
    ConnectionManager manager;
    RawPeer peer;
    QSignalSpy failed(&manager, &ConnectionManager::failed);
    QSignalSpy disconnected(&manager, &ConnectionManager::disconnected);
    QSignalSpy connected(&manager, &ConnectionManager::connected);
    // Both are read before the server may be closed, because a QTcpServer that no longer listens
    // reports port 0.
    const QHostAddress address = peer.address();
    const quint16 port = peer.port();
    if (answer == "!none")
        peer.server.close();
    manager.connectToRelay(address, port);
    if (answer != "!none") {
        QVERIFY(peer.expect("HELLO: 2\n"));
        if (answer == "!close")
            peer.socket->disconnectFromHost();
        else
            peer.send(answer);
    }
    QTRY_COMPARE(failed.count(), 1);
    // One failure can show up twice, for instance as a refused message and then as a closed
    // socket. The extra wait would catch a second failed or a stray disconnected.
    QTest::qWait(100);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!manager.isConnected());
    // A failed attempt leaves no connection object behind.
    QVERIFY(!manager.connection());
}

// Starts a second attempt while the first still waits for its OK. The first handler must be
// deleted and its socket closed, and the replaced attempt reports neither failed nor disconnected.
void tst_ConnectionManager::newLinkIsServedByOneHandlerOnly()
{
    ConnectionManager manager;
    RawPeer silent;
    RawPeer second;
    QSignalSpy connected(&manager, &ConnectionManager::connected);
    QSignalSpy failed(&manager, &ConnectionManager::failed);
    QSignalSpy disconnected(&manager, &ConnectionManager::disconnected);
    manager.connectToRelay(silent.address(), silent.port());
    QVERIFY(silent.expect("HELLO: 2\n"));
    QPointer<Relay::Connection> first = manager.connection();
    QVERIFY(first);

    manager.connectToRelay(second.address(), second.port());
    QTRY_VERIFY(!first); // deleted
    QTRY_COMPARE(silent.socket->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(second.expect("HELLO: 2\n"));
    second.send("OK\n");
    QTRY_COMPARE(connected.count(), 1);
    // A KEEP is answered with one OK. If two handlers read this link the answer could come twice,
    // so the test waits on after the first bytes and then compares the whole buffer.
    second.send("KEEP\n");
    QTRY_VERIFY(!second.received.isEmpty());
    QTest::qWait(100);
    QCOMPARE(second.take(), QByteArray("OK\n"));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(disconnected.count(), 0);
}

void tst_ConnectionManager::watchAndClosedSession()
{
    LogCapture capture;
    // This manager has no link, so watch() can only log a warning; the capture has to exist before
    // the call to see it.
    ConnectionManager idle;
    idle.watch(7);
    QCOMPARE(capture.linesWith(QtWarningMsg, QStringLiteral("watch() called on disconnected instance")).size(), 1);

    auto link = readyLink();
    QVERIFY(link);
    QSignalSpy closed(&link->manager, &ConnectionManager::sessionClosed);
    link->manager.watch(7);
    QVERIFY(link->peer.expect("WATCH: 7\n"));
    link->peer.send("CLOSED: 7\n");
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(closed.first().first().toULongLong(), 7ull);
}

void tst_ConnectionManager::clientWhileLinkIsNotReadyIsLeftUnserved()
{
    ConnectionManager manager;
    RawPeer peer;
    manager.connectToRelay(peer.address(), peer.port());
    QVERIFY(peer.expect("HELLO: 2\n"));
    // The peer has the HELLO but holds back its OK, so the port opens while the handshake is
    // unfinished.
    const quint16 port = manager.openLocalPort(1, "POP3");
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write("USER jane\r\n");
    QTest::qWait(200);
    // No CONNECT_TO may leave before the link is ready, and the client is neither refused nor
    // dropped while it waits.
    QCOMPARE(peer.take(), QByteArray());
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
}

// The peer refuses a loopback client's connection before it was ever
// connected: the client is let go at once, and nothing else changes on the
// link.
void tst_ConnectionManager::refusedConnectionLetsTheClientGoAtOnce_data()
{
    QTest::addColumn<bool>("clientWrote");
    QTest::newRow("refused before the client wrote") << false;
    QTest::newRow("refused with the client's first bytes waiting") << true;
}

void tst_ConnectionManager::refusedConnectionLetsTheClientGoAtOnce()
{
    QFETCH(bool, clientWrote);
    auto link = readyLink();
    QVERIFY(link);
    const quint16 port = link->manager.openLocalPort(42, "POP3");
    QTcpSocket client;
    QSignalSpy gone(&client, &QTcpSocket::disconnected);
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    if (clientWrote)
        client.write("USER jane\r\n");
    QTRY_VERIFY(link->peer.received.contains("CONNECT_TO: 42 POP3 "));
    const QByteArray request = link->peer.take();
    // 15 is the length of "Unknown service". The id ties the refusal to this client's request,
    // since no connection number exists yet.
    link->peer.send("FAIL: 15 " + requestIdOf(request) + "\nUnknown service");
    QVERIFY(gone.wait(5000));
    // The peer's text is not passed on: the mail client sees only a closed connection.
    QCOMPARE(client.readAll(), QByteArray());
    // A refused request never had a number: nothing goes back to the peer.
    QTest::qWait(100);
    QCOMPARE(link->peer.take(), QByteArray());
    QVERIFY(link->manager.isConnected());

    // The port still serves the next client.
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(next.waitForConnected(5000));
    QTRY_VERIFY(link->peer.received.contains("CONNECT_TO: 42 POP3 "));
    // CONNECTED and the first DATA go out in one write, so the manager must have set up connection
    // 3 by the time it handles the DATA behind it.
    link->peer.send("CONNECTED: 3 POP3 " + requestIdOf(link->peer.take()) + "\nDATA: 3 5\n+OK\r\n");
    QByteArray answer;
    QTRY_VERIFY((answer += next.readAll()) == "+OK\r\n");
    QCOMPARE(next.state(), QAbstractSocket::ConnectedState);
}

// Against the relay endpoint written apart from our handler: a request it
// cannot serve ends the loopback client's connection. The client here has
// no time-out of its own (a mail session's is 30 s): only the refusal
// reaching it ends the connection, however long the machine takes.
void tst_ConnectionManager::refusedByTheRelayLetsTheClientGo_data()
{
    QTest::addColumn<quint64>("session");
    QTest::addColumn<QByteArray>("service");
    QTest::newRow("unknown service") << quint64(1) << QByteArray("POP3");
    // The relay is started with session 1 alone, so 99 is refused for its session, while the other
    // row names a session the relay does have.
    QTest::newRow("unknown session") << quint64(99) << QByteArray("SMTP");
}

void tst_ConnectionManager::refusedByTheRelayLetsTheClientGo()
{
    QFETCH(quint64, session);
    QFETCH(QByteArray, service);
    FakeRelay relay(TestEnv::freshDir(QStringLiteral("relay")));
    FakeRelay::Options options;
    options.sessions = { 1 };
    QVERIFY2(relay.start(options), qPrintable(relay.errorText()));

    ConnectionManager manager;
    QSignalSpy connected(&manager, &ConnectionManager::connected);
    manager.connectToRelay(QHostAddress(relay.host()), relay.port());
    // Wait for the handshake before a client connects: one that comes earlier is left unserved,
    // and the test would run into its time-out.
    QVERIFY(connected.wait(10000));
    const quint16 port = manager.openLocalPort(session, service);
    QTcpSocket client;
    QSignalSpy gone(&client, &QTcpSocket::disconnected);
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(gone.wait(30000));
    // Shows that the request did reach the relay, so the client was let go by its refusal and not
    // by the manager on its own.
    QVERIFY(relay.waitForEvent(QStringLiteral("CONNECT_TO")));
    // A refusal concerns one client only; the link stays up.
    QVERIFY(manager.isConnected());
}

QTEST_GUILESS_MAIN(tst_ConnectionManager)
#include "tst_connectionmanager.moc"
