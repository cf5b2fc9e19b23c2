// The SMTP client against a server that stops answering after the greeting,
// at each step of the login and of a mail transaction: the connection ends
// with an error once the step's time-out has passed, and no sooner.

#include "HostileServer.h"
#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Injected time-outs, far apart so that a row shows which one applied.
QxtSmtp::AnswerTimeouts shortTimeouts()
{
    QxtSmtp::AnswerTimeouts timeouts;
    timeouts.command = 400;
    timeouts.dataCommand = 1000;
    timeouts.dataEnd = 2000;
    return timeouts;
}

} // namespace

class tst_SmtpSilentServer : public QObject
{
    Q_OBJECT
private slots:
    void silentServerEndsTheConnection_data();
    void silentServerEndsTheConnection();
};

void tst_SmtpSilentServer::silentServerEndsTheConnection_data()
{
    QTest::addColumn<QList<QByteArray>>("answers"); // before the server falls silent
    QTest::addColumn<int>("timeout"); // the one that applies, ms

    const QxtSmtp::AnswerTimeouts t = shortTimeouts();
    QList<QByteArray> answers;
    QTest::newRow("silent after the greeting: EHLO unanswered") << answers << t.command;
    answers << "250-mail.test\r\n250 AUTH LOGIN\r\n";
    QTest::newRow("silent after EHLO: AUTH unanswered") << answers << t.command;
    answers << "334 VXNlcm5hbWU6\r\n"
            << "334 UGFzc3dvcmQ6\r\n"
            << "235 welcome\r\n";
    // The queue starts with a reset after the login.
    QTest::newRow("silent after the login: RSET unanswered") << answers << t.command;
    answers << "250 reset\r\n";
    QTest::newRow("silent after RSET: MAIL FROM unanswered") << answers << t.command;
    answers << "250 sender ok\r\n";
    QTest::newRow("silent after MAIL FROM: RCPT unanswered") << answers << t.command;
    answers << "250 recipient ok\r\n";
    QTest::newRow("silent after RCPT: DATA unanswered") << answers << t.dataCommand;
    answers << "354 go ahead\r\n";
    QTest::newRow("silent after the final dot") << answers << t.dataEnd;
}

void tst_SmtpSilentServer::silentServerEndsTheConnection()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, timeout);

    HostileServer::Script script;
    script.greeting = "220 mail.test ESMTP\r\n";
    script.answers = answers;
    HostileServer server(script);
    QVERIFY(server.start());

    const QString content = TestEnv::freshDir("smtp-silent") + "/content";
    QFile file(content);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Subject: silence\r\n\r\nbody\r\n");
    file.close();

    QxtSmtp client;
    client.setLocalName("client.test");
    client.setStartTlsDisabled(true);
    client.setUsername("alice");
    client.setPassword("secret");
    client.setAnswerTimeouts(shortTimeouts());
    QxtMailMessage mail;
    mail.setSender(QStringLiteral("alice@example.org"));
    mail.addRecipient(QStringLiteral("bob@example.org"));
    mail.setContentFile(content);

    qint64 silentFor = -1;
    QByteArray why;
    connect(&client, QOverload<const QByteArray &>::of(&QxtSmtp::connectionFailed), this, [&](const QByteArray &text) {
        silentFor = server.msSinceTail();
        why = text;
    });
    QSignalSpy sent(&client, &QxtSmtp::mailSent);
    QSignalSpy failed(&client, QOverload<int, int, const QByteArray &>::of(&QxtSmtp::mailFailed));
    client.connectToHost("127.0.0.1", server.port());
    client.send(mail); // a new connection starts with an empty queue

    QTRY_VERIFY2_WITH_TIMEOUT(!why.isEmpty(), server.received().constData(), timeout + 15000);
    QCOMPARE(why, QByteArray("No answer from the server in time"));
    QVERIFY(server.inTail());
    // The step's own time-out, not a shorter one. The timer starts as the
    // command goes out, a little before the server reads it.
    QVERIFY2(silentFor >= timeout - 250, qPrintable(QString::number(silentFor)));
    QVERIFY2(silentFor < timeout + 10000, qPrintable(QString::number(silentFor)));
    QCOMPARE(sent.size(), 0);
    QCOMPARE(failed.size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 10000);
}

QTEST_GUILESS_MAIN(tst_SmtpSilentServer)
#include "tst_smtpsilentserver.moc"
