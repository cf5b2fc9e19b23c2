/*
 * Drives both ends of a Relay::BufferedChannel from one thread and compares what one end reports
 * with what was done at the other. Bytes written at one end wait until the other reads them:
 * newData is emitted at the reading end, while pendingBytes and dataSent tell the writing end what
 * is still unread and what has been taken. The checks follow the calls directly with no event loop
 * between them, so signals have to be emitted inside the call that causes them.
 */
#include "RelayBufferedChannel.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Relay::BufferedChannel;

namespace {

// Owns both ends, which createPair hands over as raw pointers. Members are destroyed in reverse
// order, so second goes first; destroyingOneEndClosesTheOther covers the opposite order.
struct Pair
{
    explicit Pair(int capacity = BufferedChannel::DefaultCapacity)
    {
        const auto ends = BufferedChannel::createPair(capacity);
        first.reset(ends.first);
        second.reset(ends.second);
    }
    std::unique_ptr<BufferedChannel> first;
    std::unique_ptr<BufferedChannel> second;
};

} // namespace

// The in-process pipe between a loopback socket and a relay connection:
// chunks keep their bounds, the capacity bounds what waits unread, and the
// ends open, fail and close together.
class tst_BufferedChannel : public QObject
{
    Q_OBJECT
private slots:
    void chunksArriveWholeAndInOrder();
    void capacity_data();
    void capacity();
    void readingAnEmptyEndEmitsNothing();
    void bothEndsReportConnectedOnTheSecondOpen();
    void errorBeforeTheOtherEndOpensKeepsItClosed();
    void errorOnAnOpenEndIsEmitted();
    void closingOneEndClosesTheOther();
    void destroyingOneEndClosesTheOther();
    void closedEndRefusesWrites();
};

void tst_BufferedChannel::chunksArriveWholeAndInOrder()
{
    Pair pair;
    pair.first->open();
    pair.second->open();
    QSignalSpy newData(pair.second.get(), &BufferedChannel::newData);
    QSignalSpy dataSent(pair.first.get(), &BufferedChannel::dataSent);
    QVERIFY(pair.first->write("abc"));
    QVERIFY(pair.first->write("de"));
    QCOMPARE(newData.size(), 2);
    QCOMPARE(pair.second->peek(), QByteArray("abc"));
    QCOMPARE(pair.second->peek(), QByteArray("abc"));
    // 3 + 2 bytes are unread. The two peeks before have changed nothing; only read() lowers the
    // count and emits dataSent.
    QCOMPARE(pair.first->pendingBytes(), 5);
    QCOMPARE(pair.second->read(), QByteArray("abc"));
    QCOMPARE(dataSent.size(), 1);
    QCOMPARE(pair.first->pendingBytes(), 2);
    QCOMPARE(pair.second->read(), QByteArray("de"));
    QCOMPARE(pair.first->pendingBytes(), 0);
    // The two directions are separate: what first wrote never shows up as its own input.
    QVERIFY(pair.first->peek().isEmpty());
}

void tst_BufferedChannel::capacity_data()
{
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("accepted");
    // 100 + 156 = 256, exactly the capacity used in the test; 157 in the next row would make 257.
    QTest::newRow("chunk filling the capacity exactly is accepted") << 100 << 156 << true;
    QTest::newRow("one byte more is refused") << 100 << 157 << false;
    QTest::newRow("a single chunk of the whole capacity is accepted") << 0 << 256 << true;
}

void tst_BufferedChannel::capacity()
{
    QFETCH(int, pending);
    QFETCH(int, chunk);
    QFETCH(bool, accepted);

    Pair pair(256);
    pair.first->open();
    // Only the writing end is open here. The closed end still announces each accepted chunk with
    // newData.
    QSignalSpy newData(pair.second.get(), &BufferedChannel::newData);
    if (pending)
        QVERIFY(pair.first->write(QByteArray(pending, 'p')));
    QCOMPARE(pair.first->write(QByteArray(chunk, 'c')), accepted);
    // A refused chunk is refused whole: no part of it is queued, and it causes no newData.
    QCOMPARE(pair.first->pendingBytes(), pending + (accepted ? chunk : 0));
    QCOMPARE(newData.size(), (pending ? 1 : 0) + (accepted ? 1 : 0));
}

void tst_BufferedChannel::readingAnEmptyEndEmitsNothing()
{
    Pair pair;
    pair.first->open();
    pair.second->open();
    QSignalSpy dataSent(pair.first.get(), &BufferedChannel::dataSent);
    QVERIFY(pair.second->read().isNull());
    QVERIFY(pair.second->peek().isEmpty());
    QCOMPARE(dataSent.size(), 0);
}

void tst_BufferedChannel::bothEndsReportConnectedOnTheSecondOpen()
{
    Pair pair;
    QSignalSpy firstConnected(pair.first.get(), &BufferedChannel::connected);
    QSignalSpy secondConnected(pair.second.get(), &BufferedChannel::connected);
    pair.first->open();
    QCOMPARE(firstConnected.size() + secondConnected.size(), 0);
    // Writing does not need the other end open.
    QVERIFY(pair.first->write("early"));
    pair.second->open();
    QCOMPARE(firstConnected.size(), 1);
    QCOMPARE(secondConnected.size(), 1);
    // Opening an end that is already open must not report connected a second time.
    pair.second->open();
    QCOMPARE(secondConnected.size(), 1);
    QCOMPARE(pair.second->read(), QByteArray("early"));
}

void tst_BufferedChannel::errorBeforeTheOtherEndOpensKeepsItClosed()
{
    Pair pair;
    pair.first->open();
    QSignalSpy error(pair.second.get(), &BufferedChannel::error);
    pair.first->setError("Remote socket error");
    // The error goes to the other end, not to the one it was set on. As that end is still closed,
    // the text is kept and no signal is emitted yet.
    QCOMPARE(error.size(), 0);
    QVERIFY(pair.first->errorString().isEmpty());
    QCOMPARE(pair.second->errorString(), QString("Remote socket error"));
    // This open() delivers the kept error instead of opening, and the end stays closed.
    pair.second->open();
    QCOMPARE(error.size(), 1);
    QCOMPARE(error.at(0).at(0).toString(), QString("Remote socket error"));
    QVERIFY(!pair.second->isOpen());
}

void tst_BufferedChannel::errorOnAnOpenEndIsEmitted()
{
    Pair pair;
    pair.first->open();
    pair.second->open();
    QSignalSpy error(pair.second.get(), &BufferedChannel::error);
    pair.first->setError("Transfer failed");
    QCOMPARE(error.size(), 1);
    // An error on an open end is only a report; it does not close the channel.
    QVERIFY(pair.second->isOpen());
}

void tst_BufferedChannel::closingOneEndClosesTheOther()
{
    Pair pair;
    pair.first->open();
    pair.second->open();
    QSignalSpy firstClosed(pair.first.get(), &BufferedChannel::closed);
    QSignalSpy secondClosed(pair.second.get(), &BufferedChannel::closed);
    pair.second->close();
    // Both ends emit closed once, including the one on which close() was called.
    QCOMPARE(firstClosed.size(), 1);
    QCOMPARE(secondClosed.size(), 1);
    QVERIFY(!pair.first->isOpen());
    // This end was already closed through its partner, so closing it again emits nothing.
    pair.first->close();
    QCOMPARE(firstClosed.size(), 1);
}

void tst_BufferedChannel::destroyingOneEndClosesTheOther()
{
    Pair pair;
    pair.first->open();
    pair.second->open();
    QVERIFY(pair.first->write("unread"));
    QSignalSpy secondClosed(pair.second.get(), &BufferedChannel::closed);
    pair.first.reset();
    QCOMPARE(secondClosed.size(), 1);
    QVERIFY(!pair.second->isOpen());
    // The chunk lists outlive the end that wrote into them.
    QCOMPARE(pair.second->read(), QByteArray("unread"));
    // The partner is gone, so there is no end left to take the error. The call just has to return
    // without touching it.
    pair.second->setError("nobody hears this");
}

void tst_BufferedChannel::closedEndRefusesWrites()
{
    Pair pair;
    QSignalSpy newData(pair.second.get(), &BufferedChannel::newData);
    // An end accepts writes only once it has been opened itself; whether the other end is open
    // makes no difference, as the early write above shows.
    QVERIFY(!pair.first->write("x"));
    QCOMPARE(newData.size(), 0);
    QCOMPARE(pair.first->pendingBytes(), 0);
}

QTEST_GUILESS_MAIN(tst_BufferedChannel)
#include "tst_bufferedchannel.moc"
