// The SMTP reply reader on its own: bytes in, whole replies matched to the
// commands they answer out, and the reasons it stops reading.

#include "SmtpReplyReader.h"

#include <QBuffer>
#include <QTest>

#include <functional>

namespace {

// Records what the reader hands on; reading ends with the first failure, as
// the SMTP client ends its connection.
class RecordingClient : public SmtpReplyReader::Client
{
public:
    bool readerOpen() const override { return open; }
    bool connectionOpen() const override { return open; }
    int silenceAllowed() const override { return silence; }
    void takeReply(const QByteArray &code, const QList<QByteArray> &lines) override
    {
        events << QString("%1 %2").arg(QString::fromLatin1(code)).arg(lines.size());
        if (onReply)
            onReply(code);
    }
    void readFailed(SmtpReplyReader::Failure failure, const QByteArray &line) override
    {
        static const char *const names[]
            = { "too long", "mixed codes", "no command", "does not fit", "silence", "deadline", "malformed" };
        events << QString("%1: %2").arg(names[failure]).arg(QString::fromLatin1(line));
        open = false;
    }

    bool open = true;
    int silence = 0;
    QStringList events;
    std::function<void(const QByteArray &)> onReply;
};

// "G" greeting, "C" completion, "I" intermediate, "A" any answer.
QList<SmtpReplyReader::Answer> answers(const QString &kinds)
{
    QList<SmtpReplyReader::Answer> out;
    for (const QChar kind : kinds) {
        if (kind == 'G')
            out << SmtpReplyReader::Greeting;
        else if (kind == 'C')
            out << SmtpReplyReader::Completion;
        else if (kind == 'I')
            out << SmtpReplyReader::Intermediate;
        else
            out << SmtpReplyReader::AnyAnswer;
    }
    return out;
}

// Hands the reader each piece as one read of a device.
void feed(SmtpReplyReader &reader, const QList<QByteArray> &pieces)
{
    for (const QByteArray &piece : pieces) {
        QBuffer device;
        device.setData(piece);
        device.open(QIODevice::ReadOnly);
        reader.readFrom(&device);
    }
}

QByteArray lines(const QByteArray &line, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += line;
    return out;
}

} // namespace

class tst_SmtpReplyReader : public QObject
{
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void heldCommandsAreNotDueBeforeRelease();
    void boundsHoldForHugeInput();
    void unreadBytesAfterAReply();
    void timeouts_data();
    void timeouts();
    void carriageReturnAloneAtTheEnd();
};

// Commands due (after the greeting, which reset() makes due), the server's
// bytes in pieces, and what the client is told, in order.
void tst_SmtpReplyReader::replies_data()
{
    QTest::addColumn<QString>("due");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("events");

    using Pieces = QList<QByteArray>;
    QTest::newRow("greeting, then a one-line reply")
        << "C" << Pieces { "220 hi\r\n250 ok\r\n" } << QStringList { "220 1", "250 1" };
    QTest::newRow("greeting lines with a dash or no blank are passed over")
        << "" << Pieces { "220-a\r\n22\r\n220\r\n220 b\r\n" } << QStringList { "220 1" };
    QTest::newRow("a greeting that is not 2xx is handed on as the refusal")
        << "C" << Pieces { "554 go away\r\n" } << QStringList { "554 1" };
    QTest::newRow("a multi-line reply is handed on at its last line")
        << "C" << Pieces { "220 hi\r\n250-a\r\n250-b\r\n250 c\r\n" } << QStringList { "220 1", "250 3" };
    QTest::newRow("lines split across reads, CR and LF apart")
        << "C" << Pieces { "22", "0 hi\r", "\n250-a\r\n25", "0 b\r", "\n" } << QStringList { "220 1", "250 2" };
    QTest::newRow("pipelined replies each answer the oldest command")
        << "CCCI" << Pieces { "220 hi\r\n250 a\r\n250 b\r\n550 c\r\n354 d\r\n" }
        << QStringList { "220 1", "250 1", "250 1", "550 1", "354 1" };
    QTest::newRow("a reply while none is due")
        << "" << Pieces { "220 hi\r\n250 surplus\r\n" } << QStringList { "220 1", "no command: 250 surplus" };
    QTest::newRow("lines of one reply change their code")
        << "C" << Pieces { "220 hi\r\n250-a\r\n354 b\r\n" } << QStringList { "220 1", "mixed codes: 354 b" };
    QTest::newRow("2xx cannot answer DATA")
        << "I" << Pieces { "220 hi\r\n250 ok\r\n" } << QStringList { "220 1", "does not fit: 250 ok" };
    QTest::newRow("3xx cannot answer MAIL")
        << "C" << Pieces { "220 hi\r\n354 go\r\n" } << QStringList { "220 1", "does not fit: 354 go" };
    QTest::newRow("a login step takes any class")
        << "AAA" << Pieces { "220 hi\r\n334 VXNlcg==\r\n235 ok\r\n535 no\r\n" }
        << QStringList { "220 1", "334 1", "235 1", "535 1" };
    QTest::newRow("a code that is not three digits fits nothing")
        << "A" << Pieces { "220 hi\r\n2x0 ok\r\n" } << QStringList { "220 1", "does not fit: 2x0 ok" };
    QTest::newRow("class 1 and 6 fit nothing")
        << "AA" << Pieces { "220 hi\r\n199 x\r\n" } << QStringList { "220 1", "does not fit: 199 x" };
    QTest::newRow("a short last line") << "C" << Pieces { "220 hi\r\n5\r\n" }
                                       << QStringList { "220 1", "does not fit: 5" };
    QTest::newRow(qPrintable(QString("%1 lines are one too many").arg(SmtpReplyReader::MaxReplyLines + 1)))
        << "C" << Pieces { "220 hi\r\n" + lines("250-x\r\n", SmtpReplyReader::MaxReplyLines) + "250 x\r\n" }
        << QStringList { "220 1", "too long: " };
    QTest::newRow(qPrintable(QString("%1 lines make a reply").arg(SmtpReplyReader::MaxReplyLines)))
        << "C" << Pieces { "220 hi\r\n" + lines("250-x\r\n", SmtpReplyReader::MaxReplyLines - 1) + "250 x\r\n" }
        << QStringList { "220 1", QString("250 %1").arg(SmtpReplyReader::MaxReplyLines) };
    QTest::newRow("a line without end past the byte bound")
        << "C" << Pieces { "220 hi\r\n250-", QByteArray(SmtpReplyReader::MaxReplyBytes, 'a') }
        << QStringList { "220 1", "too long: " };
    QTest::newRow("lines ending in LF alone are malformed at once")
        << "C" << Pieces { "220 hi\n250 ok\n" } << QStringList { "malformed: " };
    QTest::newRow("a reply line ending in LF alone")
        << "C" << Pieces { "220 hi\r\n250-a\r\n250 b\n" } << QStringList { "220 1", "malformed: " };
    QTest::newRow("a CR alone followed by more is malformed at once")
        << "C" << Pieces { "220-hi\r220 there\r" } << QStringList { "malformed: " };
    QTest::newRow("a CR alone inside a line")
        << "C" << Pieces { "220 hi\r\n250 o\rk\r\n" } << QStringList { "220 1", "malformed: " };
    QTest::newRow("a CR alone at the end of one read, not LF at the start of the next")
        << "C" << Pieces { "220 hi\r", "250 ok\r\n" } << QStringList { "malformed: " };
    QTest::newRow("a greeting without end past the line bound")
        << "" << Pieces { lines("220-x\r\n", SmtpReplyReader::MaxReplyLines + 1) } << QStringList { "too long: " };
}

void tst_SmtpReplyReader::replies()
{
    QFETCH(QString, due);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, events);

    RecordingClient client;
    SmtpReplyReader reader(&client);
    reader.reset();
    for (const SmtpReplyReader::Answer answer : answers(due))
        reader.expect(answer);
    feed(reader, pieces);
    QCOMPARE(client.events, events);
    QVERIFY(reader.peakBufferedBytes() <= 2 * SmtpReplyReader::MaxReplyBytes + SmtpReplyReader::ReadPiece);
}

// Commands written while a read is handled go out after it: a reply in the
// same read cannot answer them; once released, the next one does.
void tst_SmtpReplyReader::heldCommandsAreNotDueBeforeRelease()
{
    RecordingClient client;
    SmtpReplyReader reader(&client);
    reader.reset();
    client.onReply = [&](const QByteArray &) { reader.hold(SmtpReplyReader::Completion); };
    feed(reader, { "220 hi\r\n250 early\r\n" });
    QCOMPARE(client.events, QStringList({ "220 1", "no command: 250 early" }));

    RecordingClient second;
    SmtpReplyReader again(&second);
    again.reset();
    second.onReply = [&](const QByteArray &code) {
        if (code == "220")
            again.hold(SmtpReplyReader::Completion, 2);
    };
    feed(again, { "220 hi\r\n" });
    QCOMPARE(again.repliesDue(), 0);
    again.releaseHeld();
    QCOMPARE(again.repliesDue(), 2);
    again.hold(SmtpReplyReader::Completion);
    again.dropHeld();
    again.releaseHeld();
    feed(again, { "250 a\r\n250 b\r\n250 c\r\n" });
    QCOMPARE(second.events, QStringList({ "220 1", "250 1", "250 1", "no command: 250 c" }));
}

// Megabytes of reply lines in one read: the reader stops at the bound and
// holds no more than a reply at its bound and a piece or two.
void tst_SmtpReplyReader::boundsHoldForHugeInput()
{
    RecordingClient client;
    SmtpReplyReader reader(&client);
    reader.reset();
    reader.expect(SmtpReplyReader::Completion);
    feed(reader, { "220 hi\r\n" + lines("250-KEYWORD\r\n", 300000) });
    QCOMPARE(client.events, QStringList({ "220 1", "too long: " }));
    QVERIFY2(reader.peakBufferedBytes() <= 2 * SmtpReplyReader::MaxReplyBytes + SmtpReplyReader::ReadPiece,
        qPrintable(QString::number(reader.peakBufferedBytes())));
    QVERIFY(!reader.hasUnreadBytes());
}

// What follows a reply in the same read is still unread when the reply is
// handed on (STARTTLS must refuse it), and can be dropped.
void tst_SmtpReplyReader::unreadBytesAfterAReply()
{
    RecordingClient client;
    SmtpReplyReader reader(&client);
    reader.reset();
    reader.expect(SmtpReplyReader::Completion);
    bool unreadAtReply = false;
    client.onReply = [&](const QByteArray &code) {
        if (code == "220" && client.events.size() == 2) {
            unreadAtReply = reader.hasUnreadBytes();
            reader.discardUnread();
            client.open = false;
        }
    };
    feed(reader, { "220 hi\r\n220 go ahead\r\n250 injected\r\n" });
    QVERIFY(unreadAtReply);
    QCOMPARE(client.events, QStringList({ "220 1", "220 1" }));
    QVERIFY(!reader.hasUnreadBytes());
}

// The silence the client allows, and the deadline of a whole reply (its own,
// or by default the silence allowed, or the fallback).
void tst_SmtpReplyReader::timeouts_data()
{
    QTest::addColumn<int>("silence");
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<QByteArray>("trickle"); // sent a byte every 10 ms
    QTest::addColumn<QString>("event");

    QTest::newRow("silent server") << 100 << 60000 << 60000 << QByteArray() << "silence: ";
    QTest::newRow("a reply that trickles in past its deadline")
        << 60000 << 150 << 60000 << lines("250-x\r\n", 100) << "deadline: ";
    QTest::newRow("by default the deadline is the silence allowed")
        << 300 << 0 << 60000 << lines("250-x\r\n", 100) << "deadline: ";
    QTest::newRow("without silence allowed, the fallback") << 0 << 0 << 150 << QByteArray() << "deadline: ";
}

void tst_SmtpReplyReader::timeouts()
{
    QFETCH(int, silence);
    QFETCH(int, reply);
    QFETCH(int, fallback);
    QFETCH(QByteArray, trickle);
    QFETCH(QString, event);

    RecordingClient client;
    client.silence = silence;
    SmtpReplyReader reader(&client);
    reader.setTimeouts(reply, fallback);
    reader.reset();
    feed(reader, { "220 hi\r\n" });
    reader.expect(SmtpReplyReader::Completion);
    reader.updateTimers();
    // The first byte comes well after the reply became due: the silence then
    // ends later than the deadline, whatever the timers' slack.
    if (!trickle.isEmpty())
        QTest::qWait(50);
    for (int i = 0; i < trickle.size() && client.open; ++i) {
        feed(reader, { trickle.mid(i, 1) });
        reader.updateTimers(); // as the client does after every read
        QTest::qWait(10);
    }
    QTRY_COMPARE(client.events, QStringList({ "220 1", event }));
    // Nothing is due: no time-out follows.
    RecordingClient idle;
    idle.silence = 0;
    SmtpReplyReader quiet(&idle);
    quiet.setTimeouts(50, 50);
    quiet.reset();
    feed(quiet, { "220 hi\r\n" });
    quiet.updateTimers();
    QTest::qWait(150);
    QCOMPARE(idle.events, QStringList { "220 1" });
}

// Lines that end in CR alone: the last CR received waits for an LF that
// never comes. It waits as long as the server may stay silent: then the
// answer is malformed, not late. A healthy server may stall right after a CR
// for longer than a few seconds: its LF still completes the line. A reply
// past its deadline is late whatever its last byte (its bytes kept coming);
// a CR followed by another byte is malformed at once.
void tst_SmtpReplyReader::carriageReturnAloneAtTheEnd()
{
    for (const bool bySilence : { true, false }) {
        RecordingClient client;
        client.silence = bySilence ? 150 : 600000;
        SmtpReplyReader reader(&client);
        reader.setTimeouts(bySilence ? 600000 : 150, 600000);
        reader.reset();
        feed(reader, { "220 hi\r" });
        QVERIFY(reader.awaitsLineFeed());
        reader.updateTimers();
        QTRY_COMPARE(client.events, QStringList { bySilence ? "malformed: " : "deadline: " });
    }

    // The LF comes after more than the five seconds the CR was once given.
    RecordingClient patient;
    patient.silence = 600000;
    SmtpReplyReader later(&patient);
    later.setTimeouts(600000, 600000);
    later.reset();
    feed(later, { "220 hi\r" });
    later.updateTimers();
    QTest::qWait(5500);
    QCOMPARE(patient.events, QStringList());
    feed(later, { "\n" });
    QVERIFY(!later.awaitsLineFeed());
    QCOMPARE(patient.events, QStringList { "220 1" });

    RecordingClient strict;
    SmtpReplyReader atOnce(&strict);
    atOnce.reset();
    feed(atOnce, { "220 hi\r2" });
    QCOMPARE(strict.events, QStringList { "malformed: " });
}

QTEST_GUILESS_MAIN(tst_SmtpReplyReader)
#include "tst_smtpreplyreader.moc"
