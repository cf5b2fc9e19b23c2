#include "SmartSslSocket.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The socket's inactivity timer against a plain TCP peer on loopback (the
// timer does not care whether the bytes are encrypted).
class TestSmartSslSocket : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dropsAfterSilence();
    void trafficPushesTheDeadlineBack();
    void restartTimerAloneStartsNothing();

private:
    QTcpSocket *connectClient(SmartSslSocket &socket);

    QTcpServer *m_server = nullptr;
};

void TestSmartSslSocket::init()
{
    m_server = new QTcpServer(this);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestSmartSslSocket::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

QTcpSocket *TestSmartSslSocket::connectClient(SmartSslSocket &socket)
{
    socket.connectToHost(QHostAddress::LocalHost, m_server->serverPort());
    if (!socket.waitForConnected(5000) || !m_server->waitForNewConnection(5000))
        return nullptr;
    return m_server->nextPendingConnection();
}

void TestSmartSslSocket::dropsAfterSilence()
{
    SmartSslSocket socket;
    socket.setTimeout(200);
    QSignalSpy disconnected(&socket, &QAbstractSocket::disconnected);
    QElapsedTimer clock;
    clock.start();
    socket.startTimer();
    QVERIFY(connectClient(socket));
    QVERIFY(disconnected.wait(30000));
    // A coarse timer may fire 5% early, and elapsed() drops the part of a
    // millisecond: a margin of 10% is the timer's, not the machine's.
    QVERIFY2(clock.elapsed() >= 200 * 90 / 100, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!socket.isTimerActive());
}

void TestSmartSslSocket::trafficPushesTheDeadlineBack()
{
    SmartSslSocket socket;
    // The time-out is fifteen times the pause between two bytes, so that a
    // loaded machine's late wake-ups do not reach it.
    socket.setTimeout(1500);
    QSignalSpy disconnected(&socket, &QAbstractSocket::disconnected);
    socket.startTimer();
    QTcpSocket *peer = connectClient(socket);
    QVERIFY(peer);
    QElapsedTimer clock;
    clock.start();
    // A byte every 100 ms for 3 s keeps the connection: twice the time-out.
    qint64 lastWrite = 0;
    while (clock.elapsed() < 3000) {
        lastWrite = clock.elapsed();
        peer->write("x");
        peer->flush();
        QTest::qWait(100);
        QCOMPARE(disconnected.count(), 0);
    }
    QVERIFY(disconnected.wait(30000));
    QVERIFY(clock.elapsed() >= 3000);
    // A coarse timer may fire 5% early; elapsed() drops parts of a millisecond.
    QVERIFY(clock.elapsed() >= lastWrite + 1500 * 90 / 100);
}

void TestSmartSslSocket::restartTimerAloneStartsNothing()
{
    SmartSslSocket socket;
    socket.setTimeout(100);
    QSignalSpy disconnected(&socket, &QAbstractSocket::disconnected);
    QTcpSocket *peer = connectClient(socket);
    QVERIFY(peer);
    socket.restartTimer();
    QVERIFY(!socket.isTimerActive());
    peer->write("traffic");
    QTest::qWait(400);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(TestSmartSslSocket)
#include "tst_smartsslsocket.moc"
