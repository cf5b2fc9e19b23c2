// The POP3 client against servers that misbehave on purpose: whatever they
// send, and however slowly, the command ends with a clear error in bounded
// time, the connection closes, and the client holds little of what came.

#include "HostileServer.h"
#include "Pop3ProtocolManager.h"
#include "QxtPop3.h"
#include "QxtPop3RetrReply.h"
#include "QxtPop3UidlReply.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(HostileServer::Script)

namespace {

// Greeting and login answered; the tail answers UIDL.
HostileServer::Script afterLogin(HostileServer::Tail tail, const QByteArray &block, qint64 repeat = -1,
    const QByteArray &end = QByteArray(), int trickleIntervalMs = 1000)
{
    HostileServer::Script script;
    script.greeting = "+OK ready\r\n";
    script.answers = { "+OK\r\n", "+OK\r\n" };
    script.tail = tail;
    script.tailHead = "+OK listing follows\r\n";
    script.block = block;
    script.repeat = repeat;
    script.end = end;
    script.trickleIntervalMs = trickleIntervalMs;
    return script;
}

// The tail instead of a greeting.
HostileServer::Script fromTheStart(const QByteArray &block)
{
    HostileServer::Script script;
    script.tail = HostileServer::Tail::Flood;
    script.block = block;
    return script;
}

// Received bytes the client may hold at once: a line at the bound, the blank
// lines held before it and one piece read from the socket.
const int BufferBound = 4 * QxtPop3::MaxLineLength;

} // namespace

class tst_Pop3HostileServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void endsInBoundedTimeAndMemory_data();
    void endsInBoundedTimeAndMemory();
    void messageStillArrivingIsNotCutOff();
    void manyNewMessagesAreQueuedAFewAtATime();
};

void tst_Pop3HostileServer::initTestCase()
{
    TestEnv::freshDir("pop3-hostile");
}

void tst_Pop3HostileServer::endsInBoundedTimeAndMemory_data()
{
    QTest::addColumn<HostileServer::Script>("script");
    QTest::addColumn<int>("deadline"); // of every answer, in ms
    QTest::addColumn<bool>("listingFails"); // else the greeting (connectionFailed)
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("seconds"); // upper bound on the time to the error

    using Tail = HostileServer::Tail;
    QTest::newRow("endless line in a UIDL answer fails the listing")
        << afterLogin(Tail::Flood, "1 x") << 600000 << true << 2 << "Server answer line too long" << 15;
    QTest::newRow("endless empty lines in a UIDL answer fail the listing at its entry bound") << afterLogin(Tail::Flood,
        "\r\n") << 600000 << true << 2 << "The server's listing has more than 1000000 entries" << 20;
    QTest::newRow("10^7-entry UIDL fails at the entry bound")
        << afterLogin(Tail::Flood, "1 AAAAAAAAAAAAAAAAAAAAAAAAAAAAA-uid\r\n", 10000000, ".\r\n") << 600000 << true << 2
        << "The server's listing has more than 1000000 entries" << 25;
    QTest::newRow("UIDL entry with an id past its bound fails the listing")
        << afterLogin(Tail::Flood, "1 " + QByteArray(300, 'i') + "\r\n", 1, ".\r\n") << 600000 << true << 2
        << "The server's listing has an id longer than 255 bytes" << 15;
    QTest::newRow("one byte a second into a UIDL answer ends at the answer deadline")
        << afterLogin(Tail::Trickle, "1 abc\r\n", -1, QByteArray(), 1000) << 2500 << true << 1
        << "Answer not complete in time" << 15;
    QTest::newRow("endless greeting line fails the connection")
        << fromTheStart("+OK ") << 600000 << false << 0 << "Server answer line too long" << 15;
    QTest::newRow("endless empty lines as greeting fail the connection")
        << fromTheStart("\r\n") << 600000 << false << 0 << "" << 15;
}

void tst_Pop3HostileServer::endsInBoundedTimeAndMemory()
{
    QFETCH(HostileServer::Script, script);
    QFETCH(int, deadline);
    QFETCH(bool, listingFails);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(int, seconds);

    HostileServer server(script);
    QVERIFY(server.start());
    QxtPop3 client;
    client.setStartTlsDisabled(true);
    client.setUsername("me");
    client.setPassword("pw");
    client.setAnswerDeadline(deadline);
    QSignalSpy connectionFailed(&client, &QxtPop3::connectionFailed);
    // The silence time-out is long: only the bounds and the deadline may end it.
    QxtPop3UidlReply *uidl = client.uidl(60000);
    QSignalSpy finished(uidl, &QxtPop3Reply::finished);
    QElapsedTimer clock;
    clock.start();
    client.connectToHost("127.0.0.1", server.port());

    if (listingFails) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, seconds * 1000);
        QCOMPARE(finished.at(0).at(0).toInt(), code);
        QCOMPARE(uidl->errorString(), error);
        QVERIFY(uidl->list().isEmpty());
        QCOMPARE(connectionFailed.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(connectionFailed.size(), 1, seconds * 1000);
        QCOMPARE(QString::fromLatin1(connectionFailed.at(0).at(0).toByteArray()), error);
        QCOMPARE(finished.size(), 0);
    }
    QVERIFY2(clock.elapsed() < seconds * 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!client.isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 10000);
    QVERIFY2(client.peakBufferedBytes() <= BufferBound, qPrintable(QString::number(client.peakBufferedBytes())));
}

// RETR's data has no deadline: a message still arriving is never cut off,
// however long it takes; only silence would end it.
void tst_Pop3HostileServer::messageStillArrivingIsNotCutOff()
{
    HostileServer::Script script;
    script.greeting = "+OK ready\r\n";
    script.answers = { "+OK\r\n", "+OK\r\n", "+OK 1 100\r\n", "-ERR no CAPA\r\n" };
    script.tail = HostileServer::Tail::Trickle;
    script.tailHead = "+OK message follows\r\n";
    script.block = "line\r\n";
    script.trickleIntervalMs = 20;
    HostileServer server(script);
    QVERIFY(server.start());

    const QString path = TestEnv::freshDir("pop3-hostile-retr") + "/message";
    QxtPop3 client;
    client.setStartTlsDisabled(true);
    client.setUsername("me");
    client.setPassword("pw");
    client.setFileKey("file password", "file salt");
    client.setAnswerDeadline(300);
    QxtPop3RetrReply *retr = client.retr(1, path, 5000);
    QSignalSpy finished(retr, &QxtPop3Reply::finished);
    client.connectToHost("127.0.0.1", server.port());
    QTRY_VERIFY_WITH_TIMEOUT(server.inTail(), 10000);
    // Many deadlines long, still arriving: still running.
    QTRY_VERIFY_WITH_TIMEOUT(server.tailBytesSent() > 60, 20000);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(retr->status(), QxtPop3Reply::Running);
    QVERIFY(client.isConnected());
}

// A listing of many new messages does not become as many command objects:
// the session keeps a few retrievals queued at a time.
void tst_Pop3HostileServer::manyNewMessagesAreQueuedAFewAtATime()
{
    const int count = 100000;
    QByteArray listing;
    for (int i = 1; i <= count; ++i)
        listing += QByteArray::number(i) + " uid-" + QByteArray::number(i) + "\r\n";
    HostileServer::Script script = afterLogin(HostileServer::Tail::Flood, listing, 1, ".\r\n");
    HostileServer server(script); // silent after the listing
    QVERIFY(server.start());

    Pop3ProtocolManager session(31);
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setUsername("me");
    session.setPassword("pw");
    session.setMode(1);
    session.setFileKey("file password", "8bytesal");
    QSignalSpy progress(&session, &Pop3ProtocolManager::progressChanged);
    QSignalSpy errors(&session, &ProtocolManager::error);
    session.start();
    QTRY_COMPARE_WITH_TIMEOUT(progress.size(), count, 20000);
    QCOMPARE(progress.last().at(1).toInt(), count);
    QTRY_VERIFY_WITH_TIMEOUT(server.received().contains("LIST 1"), 10000);
    QCoreApplication::processEvents();
    const int queued = session.findChildren<QxtPop3RetrReply *>().size();
    QVERIFY2(queued >= 1 && queued <= 8, qPrintable(QString::number(queued)));
    QCOMPARE(errors.size(), 0);
}

QTEST_GUILESS_MAIN(tst_Pop3HostileServer)
#include "tst_pop3hostileserver.moc"
