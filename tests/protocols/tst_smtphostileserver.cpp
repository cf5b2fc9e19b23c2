// The SMTP client against servers that misbehave on purpose: an answer
// without end, lines of a megabyte, or an answer that trickles in a byte at a
// time. Whatever they send, and however slowly, the connection ends with a
// clear error in bounded time, and the client holds little of what came.

#include "HostileServer.h"
#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "SmtpReplyReader.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(HostileServer::Script)

namespace {

// The answers before the tail, which answers the line after the last of them.
HostileServer::Script script(const QList<QByteArray> &answers, HostileServer::Tail tail, const QByteArray &head,
    const QByteArray &block, qint64 repeat = -1, int trickleIntervalMs = 1000)
{
    HostileServer::Script script;
    script.greeting = "220 mail.test ESMTP\r\n";
    script.answers = answers;
    script.tail = tail;
    script.tailHead = head;
    script.block = block;
    script.repeat = repeat;
    script.trickleIntervalMs = trickleIntervalMs;
    return script;
}

QByteArray newKeywords()
{
    QByteArray block;
    for (int i = 0; i < 100; ++i)
        block += "250-X-KEYWORD-" + QByteArray::number(i) + " value\r\n";
    return block;
}

// Received bytes the client may hold at once: a reply at its bound, the rest
// of a piece read from the socket, and one more piece.
const int BufferBound = 2 * SmtpReplyReader::MaxReplyBytes + SmtpReplyReader::ReadPiece;

const char TooLong[] = "The server's answer is too long";
const char NotInTime[] = "No answer from the server in time";
const char Malformed[] = "The server's answer is malformed";

// A greeting, then silence: the server waits for EHLO.
HostileServer::Script greetingOnly(const QByteArray &greeting)
{
    HostileServer::Script script;
    script.greeting = greeting;
    script.tail = HostileServer::Tail::Silence;
    return script;
}

} // namespace

class tst_SmtpHostileServer : public QObject
{
    Q_OBJECT
private slots:
    void endsInBoundedTimeAndMemory_data();
    void endsInBoundedTimeAndMemory();
};

void tst_SmtpHostileServer::endsInBoundedTimeAndMemory_data()
{
    QTest::addColumn<HostileServer::Script>("script");
    // Of every reply, ms; 0: that of its command, 1500 here; negative: the
    // silence allowed (its command's time, 60 s else), the reply's 600 s.
    QTest::addColumn<int>("deadline");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("seconds"); // upper bound on the time to the error

    using Tail = HostileServer::Tail;
    const QList<QByteArray> toMail { "250 mail.test\r\n", "250 reset\r\n" };
    QTest::newRow("new EHLO keyword lines without end fail at the line bound")
        << script({}, Tail::Flood, "250-mail.test\r\n", newKeywords()) << 600000 << TooLong << 15;
    QTest::newRow("a megabyte line in the EHLO answer fails at the byte bound")
        << script({}, Tail::Flood, "250-mail.test\r\n250-", QByteArray(64 * 1024, 'A'), 16) << 600000 << TooLong << 15;
    QTest::newRow("one EHLO line byte after the other ends at the reply deadline")
        << script({}, Tail::Trickle, "250-mail.test\r\n", "250-SIZE 1000\r\n", -1, 20) << 1500 << NotInTime << 15;
    QTest::newRow("by default a reply has the time of its command")
        << script({}, Tail::Trickle, "250-mail.test\r\n", "250-SIZE 1000\r\n", -1, 20) << 0 << NotInTime << 15;
    QTest::newRow("a greeting without end fails at the line bound")
        << HostileServer::Script::floodFromTheStart("220-welcome\r\n") << 600000 << TooLong << 15;
    QTest::newRow("a greeting line without end fails at the byte bound")
        << HostileServer::Script::floodFromTheStart("220 welcome") << 600000 << TooLong << 15;
    // A CR alone waits for its LF as long as the server may stay silent;
    // then the answer is malformed, not late. (The greeting's silence is the
    // session's connect time-out: the sender's tests hold that case.)
    QTest::newRow("an EHLO answer ending in CR alone is malformed when the silence runs out")
        << script({}, Tail::Silence, "250 mail.test\r", QByteArray()) << -1500 << Malformed << 15;
    QTest::newRow("a greeting ending in LF alone is malformed")
        << greetingOnly("220 mail.test ESMTP\n") << 600000 << Malformed << 15;
    QTest::newRow("an answer to MAIL without end fails at the line bound")
        << script(toMail, Tail::Flood, QByteArray(), "250-queued\r\n") << 600000 << TooLong << 15;
}

void tst_SmtpHostileServer::endsInBoundedTimeAndMemory()
{
    QFETCH(HostileServer::Script, script);
    QFETCH(int, deadline);
    QFETCH(QString, error);
    QFETCH(int, seconds);

    HostileServer server(script);
    QVERIFY(server.start());
    const QString content = TestEnv::freshDir("smtp-hostile") + "/content";
    QFile file(content);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Subject: hostile\r\n\r\nbody\r\n");
    file.close();

    QxtSmtp client;
    client.setStartTlsDisabled(true);
    // The silence time-outs are long: only the bounds and the deadline may end it.
    QxtSmtp::AnswerTimeouts timeouts;
    timeouts.command = deadline > 0 ? 60000 : deadline < 0 ? -deadline : 1500;
    timeouts.reply = deadline < 0 ? 600000 : deadline;
    client.setAnswerTimeouts(timeouts);
    QxtMailMessage mail;
    mail.setSender(QStringLiteral("alice@example.org"));
    mail.addRecipient(QStringLiteral("bob@example.org"));
    mail.setContentFile(content);
    qint64 afterTail = -1;
    connect(&client, QOverload<const QByteArray &>::of(&QxtSmtp::connectionFailed), this,
        [&] { afterTail = server.msSinceTail(); });
    QSignalSpy failed(&client, QOverload<const QByteArray &>::of(&QxtSmtp::connectionFailed));
    QSignalSpy authenticated(&client, &QxtSmtp::authenticated);
    QElapsedTimer clock;
    clock.start();
    client.connectToHost("127.0.0.1", server.port());
    client.send(mail);

    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, seconds * 1000);
    QCOMPARE(QString::fromLatin1(failed.at(0).at(0).toByteArray()), error);
    QVERIFY2(clock.elapsed() < seconds * 1000, qPrintable(QString::number(clock.elapsed())));
    if (error == NotInTime) // the deadline, not an earlier end
        QVERIFY2(afterTail >= (deadline > 0 ? deadline : 1500) - 250, qPrintable(QString::number(afterTail)));
    if (error == Malformed && deadline < 0) // a CR alone: when the silence runs out, not before
        QVERIFY2(afterTail >= -deadline - 250, qPrintable(QString::number(afterTail)));
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 10000);
    QVERIFY2(client.peakBufferedBytes() <= BufferBound, qPrintable(QString::number(client.peakBufferedBytes())));
    QCOMPARE(authenticated.size(), script.answers.isEmpty() ? 0 : 1);
}

QTEST_GUILESS_MAIN(tst_SmtpHostileServer)
#include "tst_smtphostileserver.moc"
