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
#include <QTimer>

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
    void retrievalIsBounded_data();
    void retrievalIsBounded();
};

void tst_Pop3HostileServer::initTestCase()
{
    TestEnv::freshDir("pop3-hostile");
}

void tst_Pop3HostileServer::endsInBoundedTimeAndMemory_data()
{
    QTest::addColumn<HostileServer::Script>("script");
    // Of every answer, in ms; negative: the silence allowed (60 s else).
    QTest::addColumn<int>("deadline");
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
    // A server whose lines end in CR alone waits for the client, which
    // waits for an LF as long as for any answer: when the command's time is
    // up, the answer is malformed, not late. (The greeting's time-out is the
    // session's: the receiver's tests hold that case.)
    HostileServer::Script crListing = afterLogin(Tail::Silence, QByteArray());
    crListing.tailHead = "+OK listing follows\r1 abc\r.\r";
    QTest::newRow("a UIDL answer in CR lines fails the listing as malformed when the silence runs out")
        << crListing << -1500 << true << 2 << "The server's answer is malformed" << 15;
    QTest::newRow("endless greeting line fails the connection")
        << HostileServer::Script::floodFromTheStart("+OK ") << 600000 << false << 0 << "Server answer line too long"
        << 15;
    QTest::newRow("endless empty lines as greeting fail the connection")
        << HostileServer::Script::floodFromTheStart("\r\n") << 600000 << false << 0 << "" << 15;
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
    client.setAnswerDeadline(deadline < 0 ? 600000 : deadline);
    QSignalSpy connectionFailed(&client, &QxtPop3::connectionFailed);
    // The silence time-out is long: only the bounds and the deadline may end it.
    QxtPop3UidlReply *uidl = client.uidl(deadline < 0 ? -deadline : 60000);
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
    if (deadline < 0) // when the silence runs out, not before
        QVERIFY2(clock.elapsed() >= -deadline - 250, qPrintable(QString::number(clock.elapsed())));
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

// A retrieval never fills the disk: a message announced larger than the
// maximum, or larger than the free space allows, is refused before its data;
// data that goes on far past its announced size, or while the free space
// runs low, is cut off with the connection. The file goes in every case.
void tst_Pop3HostileServer::retrievalIsBounded_data()
{
    QTest::addColumn<QByteArray>("listAnswer");
    QTest::addColumn<qint64>("freeSpace"); // before the data; 1 MiB once 1 MiB was written
    QTest::addColumn<int>("refusal");
    QTest::addColumn<bool>("retrSent");

    const qint64 plenty = qint64(1) << 40;
    QTest::newRow("endless data past a small announced size is cut off")
        << QByteArray("+OK 1 100\r\n") << plenty << int(QxtPop3RetrReply::PastAnnouncedSize) << true;
    // Past the most taken without an announced size: too large, a cause that
    // does not pass.
    QTest::newRow("endless data without an announced size stops at the maximum, too large")
        << QByteArray("+OK 1\r\n") << plenty << int(QxtPop3RetrReply::TooLarge) << true;
    QTest::newRow("endless data after an announced size of 0 stops at the maximum, too large")
        << QByteArray("+OK 1 0\r\n") << plenty << int(QxtPop3RetrReply::TooLarge) << true;
    QTest::newRow("announced larger than the maximum: refused before RETR")
        << QByteArray("+OK 1 5000000\r\n") << plenty << int(QxtPop3RetrReply::TooLarge) << false;
    QTest::newRow("announced larger than the free space: refused before RETR")
        << QByteArray("+OK 1 100\r\n") << qint64(QxtPop3::DefaultMinFreeSpace + 50)
        << int(QxtPop3RetrReply::NoDiskSpace) << false;
    QTest::newRow("free space running low under way: cut off")
        << QByteArray("+OK 1 3000000\r\n") << plenty << int(QxtPop3RetrReply::NoDiskSpace) << true;
}

void tst_Pop3HostileServer::retrievalIsBounded()
{
    QFETCH(QByteArray, listAnswer);
    QFETCH(qint64, freeSpace);
    QFETCH(int, refusal);
    QFETCH(bool, retrSent);

    HostileServer::Script script;
    script.greeting = "+OK ready\r\n";
    script.answers = { "+OK\r\n", "+OK\r\n", listAnswer, "-ERR no CAPA\r\n" };
    script.tail = HostileServer::Tail::Flood;
    script.tailHead = "+OK message follows\r\n";
    script.block = "a line of message data that never ends\r\n";
    HostileServer server(script);
    QVERIFY(server.start());

    const QString path = TestEnv::freshDir("pop3-bounded-retr") + "/message";
    QxtPop3 client;
    client.setStartTlsDisabled(true);
    client.setUsername("me");
    client.setPassword("pw");
    client.setFileKey("file password", "file salt");
    client.setMaxMessageSize(4 * 1024 * 1024);
    qint64 written = 0;
    // The disk fills as the file grows: what is left once 1 MiB is written
    // is below the margin.
    const bool runsLow = QByteArray(QTest::currentDataTag()).contains("under way");
    client.setFreeSpaceProbe([&](const QString &file) {
        written = QFileInfo(file).exists() ? QFileInfo(file).size() : 0;
        return runsLow && written > 0 ? qint64(1024 * 1024) : freeSpace;
    });
    QxtPop3RetrReply *retr = client.retr(1, path, 30000);
    QSignalSpy finished(retr, &QxtPop3Reply::finished);
    // A client without the bounds would fill the disk: the test stops it.
    QTimer guard;
    connect(&guard, &QTimer::timeout, &client, [&] {
        if (QFileInfo(path).size() > qint64(64) * 1024 * 1024) {
            client.disconnectFromHost();
            QFile::remove(path);
        }
    });
    guard.start(50);
    client.connectToHost("127.0.0.1", server.port());

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QxtPop3Reply::Failed));
    QCOMPARE(int(retr->refusal()), refusal);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(server.received().contains("RETR 1"), retrSent);
    if (retrSent) {
        // The rest of the message is still on the wire: the connection ends.
        QVERIFY(!client.isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 10000);
        QVERIFY2(
            server.tailBytesSent() < qint64(64) * 1024 * 1024, qPrintable(QString::number(server.tailBytesSent())));
    } else {
        QVERIFY(client.isConnected());
    }
}

QTEST_GUILESS_MAIN(tst_Pop3HostileServer)
#include "tst_pop3hostileserver.moc"
