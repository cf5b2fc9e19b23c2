/*
 * Sends bytes through a real loopback TCP connection into a channel and back, checking chunk size,
 * order, delivery reports and closing from both ends. Fixture::start() must succeed before a test
 * touches the relay end or the wrapper, since it creates both. From then on bytes run from the
 * client to the accepted socket, through the wrapper and its channel end to the relay end, and
 * back the same way. The socket half needs a running event loop, so the tests poll or wait there.
 */
#include "RelayBufferedChannel.h"
#include "RelayChannelSocketWrapper.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using Relay::BufferedChannel;
using Relay::ChannelSocketWrapper;

namespace {

// A loopback TCP connection whose accepted side is wrapped with one end of a
// channel pair; the test plays the relay side on the other end and the mail
// client on `client`.
struct Fixture
{
    bool start()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(5000) || !client.waitForConnected(5000))
            return false;
        QTcpSocket *accepted = server.nextPendingConnection();
        // The server is the parent of a socket it hands out and would delete it in its own
        // destructor. Clearing the parent ends that tie before the wrapper gets the socket.
        accepted->setParent(nullptr);
        const auto ends = BufferedChannel::createPair();
        relay.reset(ends.second);
        wrapper.reset(new ChannelSocketWrapper(ends.first, accepted, 0x8000, true));
        return true;
    }

    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<BufferedChannel> relay;
    std::unique_ptr<ChannelSocketWrapper> wrapper;
};

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Steps of 7 run through the 26 letters, and i / 251 shifts the sequence by one letter after
    // each 251 bytes, so a lost or swapped piece shows up. Byte 1 is 'h'; byte 251 is (1757 + 1) %
    // 26 = 16, 'q', where without the shift it would be 'p'.
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

} // namespace

// Moving bytes between a real loopback socket and a channel, one chunk at a time.
class tst_ChannelSocketWrapper : public QObject
{
    Q_OBJECT
private slots:
    void socketBytesWaitUntilBothEndsOpen();
    void oneChunkInFlightFromTheSocket();
    void channelChunksReachTheSocketInOrder();
    void nothingWaitingWritesNoChunk();
    void closingTheRelaySideDisconnectsTheSocket();
    void clientDisconnectClosesTheRelaySide();
};

void tst_ChannelSocketWrapper::socketBytesWaitUntilBothEndsOpen()
{
    Fixture f;
    QVERIFY(f.start());
    QSignalSpy newData(f.relay.get(), &BufferedChannel::newData);
    f.client.write("USER me\r\n");
    QTest::qWait(100);
    QCOMPARE(newData.size(), 0);
    f.relay->open();
    QTRY_COMPARE(newData.size(), 1);
    QCOMPARE(f.relay->read(), QByteArray("USER me\r\n"));
}

void tst_ChannelSocketWrapper::oneChunkInFlightFromTheSocket()
{
    Fixture f;
    QVERIFY(f.start());
    f.relay->open();
    const QByteArray sent = pattern(200 * 1024);
    f.client.write(sent);

    QByteArray received;
    int chunks = 0;
    // The event loop has not run since the client wrote, so the spy still sees the first chunk and
    // its count can be compared with chunks + 1.
    QSignalSpy newData(f.relay.get(), &BufferedChannel::newData);
    while (received.size() < sent.size()) {
        QTRY_VERIFY_WITH_TIMEOUT(!f.relay->peek().isEmpty(), 5000);
        // Until this chunk is read, the wrapper sends no other, however much
        // the socket holds.
        QTest::qWait(5);
        QCOMPARE(f.wrapper->chunksInFlight(), 1);
        QCOMPARE(newData.size(), chunks + 1);
        const QByteArray chunk = f.relay->read();
        QVERIFY(chunk.size() <= 0x8000);
        received += chunk;
        ++chunks;
    }
    QCOMPARE(received, sent);
    // 204800 / 32768 gives 6 in whole numbers, a lower bound only: the socket may hand over less
    // than a full chunk at a time.
    QVERIFY(chunks >= sent.size() / 0x8000);
}

void tst_ChannelSocketWrapper::channelChunksReachTheSocketInOrder()
{
    Fixture f;
    QVERIFY(f.start());
    f.relay->open();
    QSignalSpy dataSent(f.relay.get(), &BufferedChannel::dataSent);
    // More than two times 0x8000, yet written to the channel as one chunk: dataSent below counts
    // 2, one for each write().
    const QByteArray a = pattern(70000);
    const QByteArray b = "+OK done\r\n";
    QVERIFY(f.relay->write(a));
    QVERIFY(f.relay->write(b));
    QByteArray got;
    // The condition has a side effect on purpose: each poll appends what has arrived, so the
    // answer may come in several reads.
    QTRY_VERIFY_WITH_TIMEOUT((got += f.client.readAll()).size() >= a.size() + b.size(), 5000);
    QCOMPARE(got, a + b);
    // Each chunk counts as delivered once the socket has written it.
    QTRY_COMPARE(dataSent.size(), 2);
    QCOMPARE(f.relay->pendingBytes(), 0);
}

void tst_ChannelSocketWrapper::nothingWaitingWritesNoChunk()
{
    Fixture f;
    QVERIFY(f.start());
    QSignalSpy newData(f.relay.get(), &BufferedChannel::newData);
    f.relay->open();
    QTest::qWait(50);
    QCOMPARE(newData.size(), 0);
    QCOMPARE(f.wrapper->chunksInFlight(), 0);
}

void tst_ChannelSocketWrapper::closingTheRelaySideDisconnectsTheSocket()
{
    Fixture f;
    QVERIFY(f.start());
    f.relay->open();
    QSignalSpy closed(f.wrapper.get(), &ChannelSocketWrapper::closed);
    QSignalSpy disconnected(&f.client, &QTcpSocket::disconnected);
    f.relay->close();
    // Checked without waiting, so the wrapper must report closed within the close() call. The
    // client learns of it over TCP and needs the event loop.
    QCOMPARE(closed.size(), 1);
    QTRY_COMPARE(disconnected.size(), 1);
}

void tst_ChannelSocketWrapper::clientDisconnectClosesTheRelaySide()
{
    Fixture f;
    QVERIFY(f.start());
    f.relay->open();
    QSignalSpy relayClosed(f.relay.get(), &BufferedChannel::closed);
    QSignalSpy relayError(f.relay.get(), &BufferedChannel::error);
    QSignalSpy wrapperClosed(f.wrapper.get(), &ChannelSocketWrapper::closed);
    f.client.disconnectFromHost();
    QTRY_COMPARE(relayClosed.size(), 1);
    QCOMPARE(wrapperClosed.size(), 1);
    // Even an orderly disconnect by the client reaches the relay end as an error as well as a
    // close.
    QCOMPARE(relayError.size(), 1);
    QCOMPARE(relayError.at(0).at(0).toString(), QString("Remote socket error"));
}

QTEST_GUILESS_MAIN(tst_ChannelSocketWrapper)
#include "tst_channelsocketwrapper.moc"
