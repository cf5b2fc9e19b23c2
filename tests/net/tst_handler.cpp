/*
 * Feeds protocol bytes to a relay link handler and compares what it writes back, without sockets
 * or real waiting. Link joins a handler to an in-memory device and keeps the local ends of the
 * channel pairs, so a test can play the peer through the device and the loopback side through
 * local(i). Most handler tests first call makeReady(), since other messages count only after the
 * handshake. Request ids come from a counter, which is what lets the expected bytes be written out
 * in full. sent() also empties the output, so each comparison covers only what was written since
 * the last one.
 */
#include "../fuzz/RelayFuzzHarness.h"
#include "DuplexBuffer.h"
#include "RelayBufferedChannel.h"
#include "RelayV2Handler.h"
#include "RelayV2ProtocolImpl.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using Relay::BufferedChannel;
using Relay::V2::Handler;

namespace {

// Builds the expected message: the connection number, with 0 for the link as a whole, then the
// length in bytes, a newline and the text without an end mark. errorMessage(0, "Syntax error")
// gives "ERROR: 0 12\nSyntax error".
QByteArray errorMessage(qulonglong number, const QByteArray &text)
{
    return "ERROR: " + QByteArray::number(number) + ' ' + QByteArray::number(text.size()) + '\n' + text;
}

// A handler on an in-memory link. Request ids are drawn from a counter: the
// first id is `firstId`, then firstId + 1 and so on. Channel pairs are made
// here; the test plays the loopback-socket side on `local(i)`.
struct Link
{
    explicit Link(quint32 firstId = 4)
        : handler(&device)
    {
        // The handler turns a raw draw into the id 1 + raw % 32768, hence the minus one: with
        // firstId 4 the first draw is 3 and the id 4, the next draw is 4 and the id 5.
        handler.setRandomSource([this, firstId]() mutable { return firstId - 1 + draws++; });
    }
    // The local ends go first, while the handler still exists. Channels given up with
    // deleteLater() would otherwise stay, as these tests run no event loop, so the deferred
    // deletions are carried out here.
    ~Link()
    {
        locals.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void makeReady()
    {
        // Here the peer speaks first, so the handler answers with OK and sends no HELLO. No
        // request id is drawn, and the first request afterwards still gets firstId.
        device.feed("HELLO: 2\n");
        QVERIFY(handler.isReady());
        QCOMPARE(device.takeWritten(), QByteArray("OK\n"));
    }
    // A new pair: returns the end for the handler; the other end is local(i).
    BufferedChannel *channel()
    {
        // The local end is owned by `locals`. The other end is a bare pointer meant for the
        // handler; a test that passes it to no one, or to a call that does not take it, has to
        // delete it itself.
        const auto ends = BufferedChannel::createPair();
        locals.emplace_back(ends.first);
        return ends.second;
    }
    BufferedChannel *local(int i) { return locals.at(size_t(i)).get(); }
    QByteArray sent() { return device.takeWritten(); }
    // A connection numbered `number` by the peer, both ends open (way 1).
    QPointer<BufferedChannel> connection(qulonglong number, quint32 id)
    {
        // `id` has to be the id the handler draws next, or the CONNECTED matches no request: with
        // the default counter the first call passes 4 and the second 5. The local end opens
        // beforehand, so the connection is complete when CONNECTED arrives. The CONNECT_TO is
        // thrown away, and the returned pointer turns null when the handler deletes its channel.
        BufferedChannel *ours = channel();
        QPointer<BufferedChannel> guard(ours);
        locals.back()->open();
        handler.connectTo(1, "POP3", ours);
        sent();
        device.feed("CONNECTED: " + QByteArray::number(number) + " POP3 " + QByteArray::number(id) + '\n');
        return guard;
    }

    // The device is declared before the handler, which gets its address, so it is built first and
    // destroyed last.
    DuplexBuffer device;
    Handler handler;
    quint32 draws = 0;
    std::vector<std::unique_ptr<BufferedChannel>> locals;
};

} // namespace

// The relay link handler, driven through an in-memory link; every test checks
// the exact bytes it sends.
class tst_Handler : public QObject
{
    Q_OBJECT
private slots:
    // Link, handshake, keep-alive, sessions.
    void handshakeFromThisSide();
    void handshakeFromThePeer();
    void unsupportedVersionIsRefused();
    void messagesBeforeTheHandshakeCloseTheLink();
    void keepAliveClosesAfterTheThirdSilentTick();
    void receivedMessageResetsTheKeepAliveCount();
    void syntaxErrorClosesThenQueuedMessagesStillDispatch();
    void syntaxErrorBeforeTheHandshakeLeavesTheLink();
    void errorContextIsPercentEncoded();
    void payloadTooLargeClosesTheLink();
    void quitFromThePeerClosesTheLink();
    void sessionsStartedByThisSide();
    void sessionsStartedByThePeer();
    void watching();
    void generalErrorFromThePeer();
    void requestIdsStayInRange();
    void endlessTokenClosesTheLink();
    void unansweredRequestsAreCapped_data();
    void unansweredRequestsAreCapped();
    void protocolFactoryMakesAHandler();

    // Numbered connections.
    void numbersAreAllocatedFromOne();
    void outgoingRequest();
    void outgoingRequestErrors_data();
    void outgoingRequestErrors();
    void failForAPendingRequestDeletesItsChannel();
    void incomingRequest_data();
    void incomingRequest();
    void connectionIntoOurSession();
    void connectionIntoThePeersSession();
    void dataFromThePeerIsStopAndWait();
    void dataToThePeerStaysQueuedUntilAcknowledged();
    void channelErrorsAndPeerErrors();
    void endingConnections();
    void closingTheLinkRemovesEveryChannel();

    void fuzzInputsReplay_data();
    void fuzzInputsReplay();
};

void tst_Handler::handshakeFromThisSide()
{
    Link link;
    QSignalSpy ready(&link.handler, &Handler::ready);
    link.handler.handshake();
    QCOMPARE(link.sent(), QByteArray("HELLO: 2\n"));
    QVERIFY(!link.handler.isReady());
    link.device.feed("OK\n");
    QVERIFY(link.handler.isReady());
    QCOMPARE(ready.size(), 1);
    // Becoming ready starts the keep-alive timer, at ten seconds. The tests below call its slot
    // directly instead of waiting.
    QVERIFY(link.handler.keepAliveTimer().isActive());
    QCOMPARE(link.handler.keepAliveTimer().interval(), 10000);
    QCOMPARE(link.sent(), QByteArray());
    // A second OK answers nothing.
    link.device.feed("OK\n");
    QCOMPARE(ready.size(), 1);
    QCOMPARE(link.sent(), errorMessage(0, "OK command unexpected in this context"));
    // The unexpected OK costs an error message but not the link.
    QVERIFY(link.handler.isReady());
}

void tst_Handler::handshakeFromThePeer()
{
    Link link;
    QSignalSpy ready(&link.handler, &Handler::ready);
    link.device.feed("HELLO: 2\n");
    QCOMPARE(link.sent(), QByteArray("OK\n"));
    QCOMPARE(ready.size(), 1);
    link.device.feed("HELLO: 2\n");
    // A repeated HELLO after the handshake is passed over: no second OK and no second ready.
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(ready.size(), 1);
}

void tst_Handler::unsupportedVersionIsRefused()
{
    Link link;
    QSignalSpy closed(&link.handler, &Handler::closed);
    link.device.feed("HELLO: 3\n");
    // The refusal carries no QUIT, because the link was not ready when it was closed.
    QCOMPARE(link.sent(), QByteArray("ERROR: 0 32\nProtocol version 3 not supported"));
    QCOMPARE(closed.size(), 1);
    QVERIFY(!link.handler.isReady());
}

void tst_Handler::messagesBeforeTheHandshakeCloseTheLink()
{
    Link link;
    QSignalSpy closed(&link.handler, &Handler::closed);
    link.device.feed("KEEP\n");
    QCOMPARE(closed.size(), 1);
    // Closed is signalled with no answer to the peer. The in-memory device stays open, so the same
    // handler can still complete a handshake in the next step.
    QCOMPARE(link.sent(), QByteArray());
    link.makeReady();
    link.device.feed("KEEP\nKEEP_ALIVE\n");
    // KEEP and KEEP_ALIVE are both answered with a plain OK.
    QCOMPARE(link.sent(), QByteArray("OK\nOK\n"));
    QCOMPARE(closed.size(), 1);
}

void tst_Handler::keepAliveClosesAfterTheThirdSilentTick()
{
    Link link;
    link.makeReady();
    QSignalSpy error(&link.handler, &Handler::error);
    QSignalSpy closed(&link.handler, &Handler::closed);
    // Calls the timer's slot by name and at once, so one tick stands for ten seconds without a
    // wait.
    auto tick = [&] { QMetaObject::invokeMethod(&link.handler, "onIdleTimer", Qt::DirectConnection); };

    tick(); // the handshake arrived since the start: nothing to ask
    QCOMPARE(link.sent(), QByteArray());
    tick();
    QCOMPARE(link.sent(), QByteArray("KEEP\n"));
    tick();
    // The second silent tick. Silent ticks are counted from the one after the handshake was
    // cleared, and two of them do not close the link.
    QCOMPARE(link.sent(), QByteArray("KEEP\n"));
    QCOMPARE(error.size(), 0);
    tick();
    // The third silent tick still sends its KEEP, then gives up with a QUIT. The error is
    // reported, the link stops being ready and the timer is stopped.
    QCOMPARE(link.sent(), QByteArray("KEEP\nQUIT\n"));
    QCOMPARE(error.size(), 1);
    QCOMPARE(error.at(0).at(0).toString(), QString("Connection timeout"));
    QCOMPARE(closed.size(), 1);
    QVERIFY(!link.handler.isReady());
    QVERIFY(!link.handler.keepAliveTimer().isActive());
}

void tst_Handler::receivedMessageResetsTheKeepAliveCount()
{
    Link link;
    link.makeReady();
    QSignalSpy closed(&link.handler, &Handler::closed);
    auto tick = [&] { QMetaObject::invokeMethod(&link.handler, "onIdleTimer", Qt::DirectConnection); };

    tick(); // clears what the handshake left
    tick();
    tick();
    QCOMPARE(link.sent(), QByteArray("KEEP\nKEEP\n"));
    link.device.feed("OK\n"); // the answer to one KEEP
    // This OK belongs to no pending request, but it answers a KEEP, so it draws no error as a
    // stray OK does.
    QCOMPARE(link.sent(), QByteArray());
    tick(); // something arrived since the last tick: nothing sent, count reset
    QCOMPARE(link.sent(), QByteArray());
    tick();
    tick();
    // Counting starts again from zero: two more silent ticks only ask, and the third one closes.
    // Without the reset the first of them would have closed the link.
    QCOMPARE(link.sent(), QByteArray("KEEP\nKEEP\n"));
    QCOMPARE(closed.size(), 0);
    tick();
    QCOMPARE(link.sent(), QByteArray("KEEP\nQUIT\n"));
    QCOMPARE(closed.size(), 1);
}

void tst_Handler::syntaxErrorClosesThenQueuedMessagesStillDispatch()
{
    Link link;
    link.makeReady();
    QSignalSpy closed(&link.handler, &Handler::closed);
    link.device.feed("KEEP\nKEEPX\n");
    // The reader takes in both lines before the first is handled, so the error for KEEPX goes out
    // and the link closes before the KEEP gets its turn. That is why no OK appears in the output.
    QCOMPARE(link.sent(), errorMessage(0, "Syntax error in context: KEEPX") + "QUIT\n");
    // The queued KEEP meets a link that is no longer ready.
    QCOMPARE(closed.size(), 2);
    QVERIFY(!link.handler.isReady());
}

void tst_Handler::syntaxErrorBeforeTheHandshakeLeavesTheLink()
{
    Link link;
    QSignalSpy closed(&link.handler, &Handler::closed);
    // Closing a handler that is not ready does nothing: no QUIT is written, and the count below
    // shows no closed signal either.
    link.handler.close();
    QCOMPARE(link.sent(), QByteArray());
    link.device.feed("HELO\n");
    // Before the handshake a syntax error is reported without a QUIT. The reader picks up again at
    // the next line, so a correct HELLO still works.
    QCOMPARE(link.sent(), errorMessage(0, "Syntax error in context: HELO"));
    QCOMPARE(closed.size(), 0);
    link.makeReady();
}

void tst_Handler::errorContextIsPercentEncoded()
{
    Link link;
    link.makeReady();
    link.device.feed("CONNECT_TO: 1 a/b~\t\n");
    // The slash becomes %2F and the tab %09, while colon, space and tilde stay readable. The
    // newline that ended the line is not part of the context.
    QCOMPARE(link.sent(), errorMessage(0, "Syntax error in context: CONNECT_TO: 1 a%2Fb~%09") + "QUIT\n");
}

void tst_Handler::payloadTooLargeClosesTheLink()
{
    Link link;
    link.makeReady();
    QSignalSpy closed(&link.handler, &Handler::closed);
    // One byte over the limit of 262144. No payload follows: the announced length alone is enough
    // to close the link, before anything is stored.
    link.device.feed("DATA: 1 262145\n");
    QCOMPARE(link.sent(), errorMessage(0, "Maximum data chunk len is 262144") + "QUIT\n");
    QCOMPARE(closed.size(), 1);
}

void tst_Handler::quitFromThePeerClosesTheLink()
{
    Link link;
    link.makeReady();
    QSignalSpy closed(&link.handler, &Handler::closed);
    link.device.feed("QUIT\n");
    // The peer's QUIT is answered with one of our own. A later close() finds the link already
    // closed and neither writes nor signals again.
    QCOMPARE(link.sent(), QByteArray("QUIT\n"));
    QCOMPARE(closed.size(), 1);
    link.handler.close();
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(closed.size(), 1);
}

void tst_Handler::sessionsStartedByThisSide()
{
    Link link(77);
    link.makeReady();
    QSignalSpy started(&link.handler, &Handler::sessionStarted);
    QSignalSpy error(&link.handler, &Handler::error);
    link.handler.startSession();
    QCOMPARE(link.sent(), QByteArray("BEGIN_SESSION: 77\n"));
    // The session comes first, then the request id that it answers: session 5 for request 77.
    link.device.feed("OK: 5 77\n");
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0).at(0).toULongLong(), 5ull);

    link.handler.startSession();
    QCOMPARE(link.sent(), QByteArray("BEGIN_SESSION: 78\n"));
    // The first number of a FAIL is the length of its text and the second the request id, so the
    // four bytes "nope" end request 78.
    link.device.feed("FAIL: 4 78\nnope");
    QCOMPARE(error.size(), 1);
    QCOMPARE(error.at(0).at(0).toString(), QString("nope"));
    // The request is gone: a late OK for it answers nothing.
    link.device.feed("OK: 6 78\n");
    QCOMPARE(started.size(), 1);
    QCOMPARE(link.sent(), errorMessage(0, "OK command unexpected in this context"));
    // A FAIL for nothing known is only logged.
    link.device.feed("FAIL: 2\nno");
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(error.size(), 1);
}

void tst_Handler::sessionsStartedByThePeer()
{
    Link link;
    link.makeReady();
    QSignalSpy listen(&link.handler, &Handler::listen);
    link.device.feed("BEGIN_SESSION: 9\nBEGIN_SESSION\n");
    QCOMPARE(listen.size(), 2);
    // Requests from the peer are recorded until listening() answers them, even the one without an
    // id.
    QCOMPARE(link.handler.unansweredRequests(), 2);
    link.handler.listening(5);
    // Answers go to the oldest request first, and the id is repeated only if that request had one:
    // session 5 goes to request 9, session 6 to the one without an id.
    QCOMPARE(link.sent(), QByteArray("OK: 5 9\n"));
    link.handler.listening(6);
    QCOMPARE(link.sent(), QByteArray("OK: 6\n"));
    // Called without a recorded request: the session alone.
    link.handler.listening(7);
    QCOMPARE(link.sent(), QByteArray("OK: 7\n"));
    QCOMPARE(link.handler.unansweredRequests(), 0);
}

void tst_Handler::watching()
{
    Link link;
    link.makeReady();
    QSignalSpy watch(&link.handler, &Handler::watch);
    QSignalSpy watchedClosed(&link.handler, &Handler::watchedSessionClosed);
    link.handler.watchSession(3);
    QCOMPARE(link.sent(), QByteArray("WATCH: 3\n"));
    link.device.feed("CLOSED: 3\nWATCH: 8\n");
    QCOMPARE(watchedClosed.size(), 1);
    QCOMPARE(watchedClosed.at(0).at(0).toULongLong(), 3ull);
    QCOMPARE(watch.size(), 1);
    QCOMPARE(watch.at(0).at(0).toULongLong(), 8ull);
    // The same call gives the answer to a watching peer: CLOSED with the number if the session is
    // not open, a bare OK if it is.
    link.handler.watchedSessionState(4, false);
    QCOMPARE(link.sent(), QByteArray("CLOSED: 4\n"));
    link.handler.watchedSessionState(4, true);
    QCOMPARE(link.sent(), QByteArray("OK\n"));
}

void tst_Handler::generalErrorFromThePeer()
{
    Link link;
    link.makeReady();
    QSignalSpy error(&link.handler, &Handler::error);
    link.device.feed("ERROR: 0 5\nhello");
    QCOMPARE(error.size(), 1);
    QCOMPARE(error.at(0).at(0).toString(), QString("hello"));
    // An ERROR under number 0 is passed on through the signal, but the link stays up and nothing
    // is sent back.
    QVERIFY(link.handler.isReady());
    QCOMPARE(link.sent(), QByteArray());
}

void tst_Handler::requestIdsStayInRange()
{
    // The system's generator, 100,000 draws.
    {
        DuplexBuffer device;
        Handler handler(&device);
        // No handshake has taken place: startSession() writes its request even on a link that is
        // not ready, which keeps this loop simple.
        for (int i = 0; i < 100000; ++i)
            handler.startSession();
        const QByteArrayList lines = device.takeWritten().split('\n');
        // The newline after the last request leaves an empty piece behind it, hence one more than
        // the number of requests.
        QCOMPARE(lines.size(), 100001);
        QSet<qulonglong> seen;
        for (int i = 0; i < 100000; ++i) {
            QVERIFY(lines.at(i).startsWith("BEGIN_SESSION: "));
            bool ok = false;
            // "BEGIN_SESSION: " is 15 characters long, so the rest of the line is the id.
            const qulonglong id = lines.at(i).mid(15).toULongLong(&ok);
            QVERIFY(ok);
            QVERIFY2(id >= 1 && id <= 32768, lines.at(i).constData());
            seen.insert(id);
        }
        // 100,000 even draws from 32768 ids should hit about 31,200 different ones. The bound sits
        // below that, so chance does not fail the test but a generator stuck in part of the range
        // does.
        QVERIFY(seen.size() > 30000);
    }
    // The ends of the source's range.
    for (const quint32 raw : { 0u, 32767u, 32768u, 0xFFFFFFFFu }) {
        DuplexBuffer device;
        Handler handler(&device);
        handler.setRandomSource([raw] { return raw; });
        handler.startSession();
        // 0 gives 1, 32767 gives 32768, 32768 wraps around to 1, and 0xFFFFFFFF gives 32768 again.
        // Id 0 cannot come out.
        const qulonglong expected = 1 + raw % 32768;
        QCOMPARE(device.takeWritten(), "BEGIN_SESSION: " + QByteArray::number(expected) + '\n');
    }
}

void tst_Handler::endlessTokenClosesTheLink()
{
    Link link;
    link.makeReady();
    QSignalSpy closed(&link.handler, &Handler::closed);
    link.device.feed("CONNECT_TO: 1 ");
    const QByteArray piece(64 * 1024, 'A');
    // About 100 MB in pieces of 64 KiB, which makes 1526 feeds of a token that has no end.
    for (qint64 sent = 0; sent < 100 * 1000 * 1000; sent += piece.size()) {
        link.device.feed(piece);
        // The handler has to take in each piece, also after it has closed the link; otherwise the
        // input would pile up in the device.
        QCOMPARE(link.device.unreadBytes(), 0);
    }
    // One error for the whole flood, without the usual context, and the half-read CONNECT_TO is
    // not recorded as a request.
    QCOMPARE(link.sent(), errorMessage(0, "Syntax error") + "QUIT\n");
    QCOMPARE(closed.size(), 1);
    QCOMPARE(link.handler.unansweredRequests(), 0);
}

void tst_Handler::unansweredRequestsAreCapped_data()
{
    QTest::addColumn<QByteArray>("prelude");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("CONNECT_TO") << QByteArray() << QByteArray("CONNECT_TO: 1 POP3 2\n");
    QTest::newRow("BEGIN_SESSION") << QByteArray() << QByteArray("BEGIN_SESSION: 3\n");
    // The prelude answers startSession(), whose id is 4 as the first draw, and opens session 50. A
    // CONNECTED without a request id needs such a session to go into.
    QTest::newRow("CONNECTED into our session") << QByteArray("OK: 50 4\n") << QByteArray("CONNECTED: 9 POP3\n");
}

void tst_Handler::unansweredRequestsAreCapped()
{
    QFETCH(QByteArray, prelude);
    QFETCH(QByteArray, request);

    Link link;
    link.makeReady();
    // Sent in all three rows, though only one row answers it. Our own pending request does not
    // count in unansweredRequests(), or the total below would be off by one.
    link.handler.startSession();
    link.device.feed(prelude);
    link.sent();
    QSignalSpy closed(&link.handler, &Handler::closed);
    // Sent in pieces, as a socket would deliver them.
    QByteArray batch;
    for (int i = 0; i < 256; ++i)
        batch += request;
    // The count comes out exactly only while MaxUnansweredRequests is a multiple of 256.
    for (int i = 0; i < Handler::MaxUnansweredRequests / 256; ++i)
        link.device.feed(batch);
    QCOMPARE(link.handler.unansweredRequests(), Handler::MaxUnansweredRequests);
    QVERIFY(link.handler.isReady());
    // Reaching the limit is still allowed. In the CONNECTED row the same number 9 repeats without
    // a conflict, because none of those requests has been accepted yet.
    QCOMPARE(link.sent(), QByteArray());
    link.device.feed(request + request);
    // The first of the two goes over the limit and closes the link with one error. The second
    // meets a link that is no longer ready, which adds the second closed signal but no message and
    // no record.
    QCOMPARE(link.sent(), errorMessage(0, "Too many unanswered requests") + "QUIT\n");
    QVERIFY(!link.handler.isReady());
    QCOMPARE(link.handler.unansweredRequests(), Handler::MaxUnansweredRequests);
    QCOMPARE(closed.size(), 2);
}

void tst_Handler::protocolFactoryMakesAHandler()
{
    DuplexBuffer device;
    Relay::V2::ProtocolImpl protocol;
    // The factory returns an object without a parent, so the caller has to delete it; the
    // unique_ptr does that before the device goes.
    std::unique_ptr<Relay::Connection> connection(protocol.createConnection(&device));
    QVERIFY(qobject_cast<Handler *>(connection.get()));
    QVERIFY(!connection->parent());
    connection->handshake();
    QCOMPARE(device.takeWritten(), QByteArray("HELLO: 2\n"));
}

// Numbered connections

void tst_Handler::numbersAreAllocatedFromOne()
{
    Link link;
    link.makeReady();
    link.handler.handleConnection(0, "POP3", link.channel());
    QCOMPARE(link.sent(), QByteArray("CONNECTED: 1 POP3\n"));
    // The peer takes 3; this side skips it.
    link.connection(3, 4);
    // The peer's number 3 and our own share one range, so the search for a free number goes from 2
    // past 3 to 4.
    link.handler.handleConnection(0, "SMTP", link.channel());
    link.handler.handleConnection(0, "PMTP", link.channel());
    QCOMPARE(link.sent(), QByteArray("CONNECTED: 2 SMTP\nCONNECTED: 4 PMTP\n"));
    // Connections that the peer has not confirmed yet are counted too.
    QCOMPARE(link.handler.connectionCount(), 4);
}

void tst_Handler::outgoingRequest()
{
    Link link(17);
    link.makeReady();
    BufferedChannel *ours = link.channel();
    link.local(0)->open();
    QSignalSpy connected(link.local(0), &BufferedChannel::connected);
    link.handler.connectTo(42, "POP3", ours);
    QCOMPARE(link.sent(), QByteArray("CONNECT_TO: 42 POP3 17\n"));
    link.device.feed("CONNECTED: 7 POP3 17\n");
    QCOMPARE(connected.size(), 1);
    // The CONNECTED opened the handler's end. The local end was already open, so it reports
    // connected at once.
    QVERIFY(ours->isOpen());
    QCOMPARE(link.sent(), QByteArray()); // way 1 answers nothing
    QCOMPARE(link.handler.connectionCount(), 1);

    // A second request under an id still pending takes the next free one.
    link.handler.setRandomSource([] { return 17u; });
    // The raw value 17 means id 18. The second request draws 18 again, finds it pending and moves
    // on to 19.
    link.handler.connectTo(42, "SMTP", link.channel());
    link.handler.connectTo(42, "SMTP", link.channel());
    QCOMPARE(link.sent(), QByteArray("CONNECT_TO: 42 SMTP 18\nCONNECT_TO: 42 SMTP 19\n"));

    QSignalSpy closed(&link.handler, &Handler::closed);
    link.device.feed("CONNECTED: 7 SMTP 18\n");
    // A number used twice would leave later DATA without a clear owner, so this is fatal, unlike
    // an unknown number, and the first connection is closed along with the link.
    QCOMPARE(link.sent(), errorMessage(0, "Connection number conflict, 7 is already in use") + "QUIT\n");
    QCOMPARE(closed.size(), 1);
    QVERIFY(!link.local(0)->isOpen());
}

void tst_Handler::outgoingRequestErrors_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("CONNECTED with an id not pending")
        << QByteArray("CONNECTED: 8 SMTP 99\n") << errorMessage(0, "Unexpected request ID 99 in CONNECTED, ignoring");
    // The answer is CONNECTION with FAIL instead of an ERROR: the peer has given out number 8 and
    // needs to hear that it was refused.
    QTest::newRow("CONNECTED into a session never started")
        << QByteArray("CONNECTED: 8 PMTP\n") << QByteArray("CONNECTION: 8 FAIL\n");
    QTest::newRow("CONNECTION for no connection")
        << QByteArray("CONNECTION: 9 OK\n") << errorMessage(0, "Invalid connection ID 9");
    QTest::newRow("DATA for no connection") << QByteArray("DATA: 9 1\nx") << errorMessage(0, "Invalid connection ID 9");
    QTest::newRow("TRANS for no connection")
        << QByteArray("TRANS: 9 OK\n") << errorMessage(0, "Invalid connection ID 9");
    QTest::newRow("DISCONNECT for no connection")
        << QByteArray("DISCONNECT: 9\n") << errorMessage(0, "Invalid connection ID 9");
    QTest::newRow("DISCONNECTED for no connection")
        << QByteArray("DISCONNECTED: 9\n") << errorMessage(0, "Invalid connection ID 9");
    QTest::newRow("PEER_ERROR for no connection")
        << QByteArray("PEER_ERROR: 9 1\nx") << errorMessage(0, "Invalid connection ID 9");
}

void tst_Handler::outgoingRequestErrors()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, answer);
    Link link;
    link.makeReady();
    link.device.feed(received);
    QCOMPARE(link.sent(), answer);
    // These are mistakes about a single connection or request. They are answered, and the link
    // stays usable with no connection left behind.
    QVERIFY(link.handler.isReady());
    QCOMPARE(link.handler.connectionCount(), 0);
}

void tst_Handler::failForAPendingRequestDeletesItsChannel()
{
    Link link(3);
    link.makeReady();
    QPointer<BufferedChannel> ours = link.channel();
    link.local(0)->open();
    QSignalSpy localError(link.local(0), &BufferedChannel::error);
    link.handler.connectTo(42, "POP3", ours);
    link.sent();
    link.device.feed("FAIL: 5 3\nnohow");
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(localError.size(), 1);
    // The five bytes of the FAIL text reach the local end as its error string, so the loopback
    // side learns the reason.
    QCOMPARE(link.local(0)->errorString(), QString("nohow"));
    // The channel is released with deleteLater(), so the pointer turns null only after the
    // deferred deletions have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(ours.isNull());
    // The request is gone.
    link.device.feed("CONNECTED: 1 POP3 3\n");
    QCOMPARE(link.sent(), errorMessage(0, "Unexpected request ID 3 in CONNECTED, ignoring"));
}

void tst_Handler::incomingRequest_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("failLocally");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("accepted, with the peer's request id")
        << QByteArray("CONNECT_TO: 5 POP3 3\n") << false << QByteArray("CONNECTED: 1 POP3 3\n");
    QTest::newRow("accepted, without a request id")
        << QByteArray("CONNECT_TO: 5 POP3\n") << false << QByteArray("CONNECTED: 1 POP3\n");
    // A local side that has already failed turns the accept into a FAIL. 19 is the length of
    // "Remote socket error", and the 3 behind it is the peer's request id, left out when there was
    // none.
    QTest::newRow("local side failed first, with the request id")
        << QByteArray("CONNECT_TO: 5 POP3 3\n") << true << QByteArray("FAIL: 19 3\nRemote socket error");
    QTest::newRow("local side failed first, without a request id")
        << QByteArray("CONNECT_TO: 5 POP3\n") << true << QByteArray("FAIL: 19\nRemote socket error");
}

void tst_Handler::incomingRequest()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, failLocally);
    QFETCH(QByteArray, answer);

    Link link;
    link.makeReady();
    QSignalSpy announced(&link.handler, &Handler::newConnection);
    link.device.feed(request);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.at(0).at(0).toULongLong(), 5ull);
    QCOMPARE(announced.at(0).at(1).toByteArray(), QByteArray("POP3"));

    // Another session or service matches nothing; the caller keeps its channel.
    std::unique_ptr<BufferedChannel> unmatched(link.channel());
    // accept() looks for a recorded request with both the same session and the same service. With
    // only one of them right the channel stays closed and the request goes on waiting.
    link.handler.accept(5, "SMTP", unmatched.get());
    link.handler.accept(6, "POP3", unmatched.get());
    QVERIFY(!unmatched->isOpen());
    QCOMPARE(link.handler.unansweredRequests(), 1);

    // The second pair made in this test, so its other end is local(1).
    BufferedChannel *ours = link.channel();
    if (failLocally)
        link.local(1)->setError("Remote socket error");
    link.handler.accept(5, "POP3", ours);
    QCOMPARE(link.handler.unansweredRequests(), 0);
    if (failLocally) {
        // Opening meets the error at once.
        QCOMPARE(link.sent(), answer);
        QCOMPARE(link.handler.connectionCount(), 0);
        return;
    }
    // Accepting alone sends nothing. The CONNECTED waits until the local end opens, so the peer
    // does not hear of a connection that is not there yet.
    QCOMPARE(link.sent(), QByteArray());
    link.local(1)->open();
    QCOMPARE(link.sent(), answer);
    link.local(1)->close();
    QCOMPARE(link.sent(), QByteArray("DISCONNECTED: 1\n"));
}

void tst_Handler::connectionIntoOurSession()
{
    Link link(4);
    link.makeReady();
    link.handler.startSession();
    link.device.feed("OK: 77 4\n");
    QSignalSpy announced(&link.handler, &Handler::newLocalConnection);
    // The lines name no session, so both connections go into the one this side started, 77. The
    // numbers 9 and 10 are the peer's.
    link.device.feed("CONNECTED: 9 POP3\nCONNECTED: 10 SMTP\n");
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced.at(0).at(0).toULongLong(), 77ull);
    QCOMPARE(announced.at(0).at(1).toByteArray(), QByteArray("POP3"));
    link.sent();

    link.handler.accept(77, "POP3", link.channel());
    link.local(0)->open();
    // The peer has already numbered the connection, so the answer only confirms it, again not
    // before the local end is open.
    QCOMPARE(link.sent(), QByteArray("CONNECTION: 9 OK\n"));
    link.local(0)->close();
    // Closing a connection into our own session says DISCONNECT; in the other cases tested here
    // the word is DISCONNECTED.
    QCOMPARE(link.sent(), QByteArray("DISCONNECT: 9\n"));

    BufferedChannel *failing = link.channel();
    link.local(1)->setError("Remote socket error");
    link.handler.accept(77, "SMTP", failing);
    // The error set before the accept is met while the channel opens. The peer gets FAIL under its
    // number, and the connection is dropped.
    QCOMPARE(link.sent(), QByteArray("CONNECTION: 10 FAIL\n"));
    QCOMPARE(link.handler.connectionCount(), 0);
}

void tst_Handler::connectionIntoThePeersSession()
{
    Link link;
    link.makeReady();
    link.handler.handleConnection(123, "SMTP", link.channel());
    // For this kind the number is announced before the local end is open, and the peer then
    // confirms or refuses it with CONNECTION.
    QCOMPARE(link.sent(), QByteArray("CONNECTED: 1 SMTP\n"));
    link.local(0)->open();
    link.device.feed("CONNECTION: 1 OK\n");
    QCOMPARE(link.sent(), QByteArray());
    link.device.feed("CONNECTION: 1 OK\n"); // already connected: logged only
    QCOMPARE(link.sent(), QByteArray());
    link.local(0)->close();
    QCOMPARE(link.sent(), QByteArray("DISCONNECTED: 1\n"));

    link.handler.handleConnection(123, "SMTP", link.channel());
    // Number 1 has been closed by now, but the next connection gets 2: the search does not start
    // over from the lowest number.
    QCOMPARE(link.sent(), QByteArray("CONNECTED: 2 SMTP\n"));
    link.local(1)->open();
    link.device.feed("CONNECTION: 2 FAIL\n");
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(link.local(1)->errorString(), QString("Peer refused connection"));
    QCOMPARE(link.handler.connectionCount(), 0);
}

void tst_Handler::dataFromThePeerIsStopAndWait()
{
    Link link;
    link.makeReady();
    link.handler.handleConnection(0, "POP3", link.channel());
    link.sent();
    link.device.feed("DATA: 1 1\nx");
    // Until the peer has confirmed the connection its DATA is turned away with an error under
    // number 1. The byte is dropped, but the connection stays and can still be confirmed below.
    QCOMPARE(link.sent(), errorMessage(1, "Sending data before connection is established"));

    link.local(0)->open();
    link.device.feed("CONNECTION: 1 OK\n");
    link.device.feed("DATA: 1 3\nabc");
    // Nothing is acknowledged when the chunk arrives. The TRANS goes out when the local end reads
    // it, so a slow reader holds the peer back.
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(link.local(0)->peek(), QByteArray("abc"));
    link.device.feed("DATA: 1 1\nd");
    // A second chunk before the acknowledgement is refused and dropped: "abc" is still the only
    // chunk waiting, and the peer has to send "d" again.
    QCOMPARE(link.sent(), "TRANS: 1 FAIL\n" + errorMessage(1, "Sending data before previous packet was ACKed"));
    QCOMPARE(link.local(0)->read(), QByteArray("abc"));
    QCOMPARE(link.sent(), QByteArray("TRANS: 1 OK\n"));
    QVERIFY(link.local(0)->peek().isEmpty());
    link.device.feed("DATA: 1 1\nd");
    QCOMPARE(link.local(0)->read(), QByteArray("d"));
    QCOMPARE(link.sent(), QByteArray("TRANS: 1 OK\n"));
    // An empty chunk is passed on and acknowledged like any other.
    link.device.feed("DATA: 1 0\n");
    QCOMPARE(link.local(0)->read(), QByteArray(""));
    QCOMPARE(link.sent(), QByteArray("TRANS: 1 OK\n"));

    // The local end closing ends the connection.
    link.local(0)->close();
    QCOMPARE(link.sent(), QByteArray("DISCONNECTED: 1\n"));
}

void tst_Handler::dataToThePeerStaysQueuedUntilAcknowledged()
{
    Link link;
    link.makeReady();
    QPointer<BufferedChannel> ours = link.connection(1, 4);
    QVERIFY(link.local(0)->write("hello"));
    // The header and the payload are two writes to the device, in this order and with nothing
    // between them.
    QCOMPARE(link.device.takeWrites(), (QByteArrayList { "DATA: 1 5\n", "hello" }));
    // The handler only peeks at the chunk when it sends it. It leaves the queue with TRANS OK,
    // which is also when the writer gets dataSent and its pending bytes fall from 5 to 0.
    QCOMPARE(ours->peek(), QByteArray("hello"));
    QCOMPARE(link.local(0)->pendingBytes(), 5);
    QSignalSpy delivered(link.local(0), &BufferedChannel::dataSent);
    link.device.feed("TRANS: 1 OK\n");
    QCOMPARE(delivered.size(), 1);
    QCOMPARE(link.local(0)->pendingBytes(), 0);
    QVERIFY(ours->peek().isEmpty());

    QSignalSpy localError(link.local(0), &BufferedChannel::error);
    QVERIFY(link.local(0)->write("again"));
    link.sent();
    link.device.feed("TRANS: 1 FAIL\n");
    QCOMPARE(localError.size(), 1);
    // A refused transfer reaches the writer as an error; the handler does not send the chunk again
    // by itself.
    QCOMPARE(localError.at(0).at(0).toString(), QString("Transfer failed"));
    QCOMPARE(link.sent(), QByteArray());
}

void tst_Handler::channelErrorsAndPeerErrors()
{
    Link link;
    link.makeReady();
    link.connection(1, 4);
    QSignalSpy localError(link.local(0), &BufferedChannel::error);
    link.local(0)->setError("Remote socket error");
    // An error at the local end is sent to the peer under the connection's number, and the
    // connection goes on.
    QCOMPARE(link.sent(), errorMessage(1, "Remote socket error"));
    QCOMPARE(link.handler.connectionCount(), 1);

    link.device.feed("ERROR: 1 4\noops");
    // The count is 1 and not 2: setError() signals at the other end of the pair, not at the one it
    // is called on. This error is the peer's.
    QCOMPARE(localError.size(), 1);
    QCOMPARE(localError.at(0).at(0).toString(), QString("oops"));
    link.device.feed("PEER_ERROR: 1 5\nwhoa!");
    QCOMPARE(localError.size(), 2);
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(link.handler.connectionCount(), 1);
}

void tst_Handler::endingConnections()
{
    Link link;
    link.makeReady();
    QPointer<BufferedChannel> first = link.connection(1, 4);
    link.connection(2, 5);
    QSignalSpy localClosed(link.local(0), &BufferedChannel::closed);
    // Both words end their connection here. Neither gets an answer, so two sides closing at once
    // cannot keep replying to each other.
    link.device.feed("DISCONNECTED: 1\nDISCONNECT: 2\n");
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(localClosed.size(), 1);
    QVERIFY(!link.local(1)->isOpen());
    QCOMPARE(link.handler.connectionCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());

    // A channel that never connected says nothing when it closes.
    BufferedChannel *ours = link.channel();
    link.handler.connectTo(1, "POP3", ours);
    link.sent();
    // The third request of this link, after the ids 4 and 5, so it has id 6. Its local end was not
    // opened, and so the channel counts as not connected even with a number.
    link.device.feed("CONNECTED: 3 POP3 6\n");
    ours->close();
    QCOMPARE(link.sent(), QByteArray());
    QCOMPARE(link.handler.connectionCount(), 0);
}

void tst_Handler::closingTheLinkRemovesEveryChannel()
{
    Link link;
    link.makeReady();
    link.connection(1, 4);
    link.connection(2, 5);
    QSignalSpy closed(&link.handler, &Handler::closed);
    link.handler.close();
    // One QUIT covers the whole link: the two open connections are closed locally without a
    // DISCONNECTED for either.
    QCOMPARE(link.sent(), QByteArray("QUIT\n"));
    QCOMPARE(closed.size(), 1);
    QVERIFY(!link.local(0)->isOpen());
    QVERIFY(!link.local(1)->isOpen());
    QCOMPARE(link.handler.connectionCount(), 0);
}

void tst_Handler::fuzzInputsReplay_data()
{
    // The fuzzer's seeds and every input that once broke the reader or the
    // handler, under the sanitizers in the sanitizer build.
    QTest::addColumn<QString>("path");
    for (const QString &folder :
        { TestEnv::dataDir() + "/relay-fuzz", TestEnv::dataDir() + "/../fuzz/seeds/relay" }) {
        // A folder that does not exist lists no files and so adds no rows. The folder's name is
        // part of the row name, which keeps equal file names in the two folders apart.
        const QDir dir(folder);
        for (const QString &file : dir.entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(dir.dirName() + '/' + file)) << dir.filePath(file);
    }
}

void tst_Handler::fuzzInputsReplay()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    RelayFuzz::Input input;
    // The file is first decoded into an input of the harness; one that cannot be decoded fails
    // here instead of being skipped.
    QVERIFY(RelayFuzz::decode(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), &input));
    QVERIFY(RelayFuzz::parserAgrees(input));
    // Returns nothing to compare: what this step asks is that the handler gets through the input
    // without a crash or a sanitizer report.
    RelayFuzz::runHandler(input);
}

QTEST_GUILESS_MAIN(tst_Handler)
#include "tst_handler.moc"
