// Connection checks against a real dovecot and a real aiosmtpd, an unknown
// protocol and a host that never answers.

#include "AiosmtpdServer.h"
#include "ConnectionCheckedEvent.h"
#include "ConnectionCheckerWorker.h"
#include "DovecotServer.h"
#include "EngineTestSupport.h"
#include "HomeBridgeCertificates.h"
#include "HostileServer.h"
#include "Pop3ProtocolManager.h"
#include "ProtocolManager.h"
#include "ScriptedServer.h"
#include "SmtpProtocolManager.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QTcpServer>

using namespace EngineTest;

namespace {

// Alice's settings for a server on 127.0.0.1.
ConnectionSettings aliceAt(int protocol, quint16 port)
{
    ConnectionSettings settings;
    settings.setProtocol(protocol);
    settings.setHost("127.0.0.1");
    settings.setPort(port);
    settings.setUsername("alice");
    settings.setPassword("secret");
    return settings;
}

} // namespace

class tst_ConnectionCheckerWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void checks_data();
    void checks();
    void newServiceAccountIsPinned_data();
    void newServiceAccountIsPinned();
    void stalledLoginIsAnswered_data();
    void stalledLoginIsAnswered();
    void answeredWithinTheCheckBound_data();
    void answeredWithinTheCheckBound();

private:
    QString m_dir;
};

void tst_ConnectionCheckerWorker::initTestCase()
{
    EventBus::instance();
    m_dir = TestEnv::freshDir("checker");
    QVERIFY(TestCa::instance().writeFiles(m_dir + "/tls"));
}

void tst_ConnectionCheckerWorker::checks_data()
{
    QTest::addColumn<QString>("server"); // dovecot, aiosmtpd, silent, none
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QStringList>("answers");
    QTest::newRow("POP3 with the right password answers 0, direction 0")
        << "dovecot" << 1 << true << QStringList { "checked 0 0" };
    QTest::newRow("SMTP with a wrong password answers 4, direction 1")
        << "aiosmtpd" << 0 << false << QStringList { "checked 4 1" };
    QTest::newRow("protocol 5 answers 1, direction 0, without a session")
        << "none" << 5 << true << QStringList { "checked 1 0" };
    QTest::newRow("a host that never answers gives 2 after the connect time-out")
        << "silent" << 1 << true << QStringList { "checked 2 0" };
}

void tst_ConnectionCheckerWorker::checks()
{
    QFETCH(QString, server);
    QFETCH(int, protocol);
    QFETCH(bool, rightPassword);
    QFETCH(QStringList, answers);

    ConnectionSettings settings;
    settings.setProtocol(protocol);
    settings.setHost("127.0.0.1");
    // The direction the settings carry does not decide the answer's.
    settings.setDirection(protocol == 1 ? ConnectionSettings::Outgoing : ConnectionSettings::Incoming);

    DovecotServer dovecot(m_dir + "/dovecot");
    AiosmtpdServer aiosmtpd(m_dir + "/aiosmtpd");
    QTcpServer silent;
    if (server == "dovecot") {
        QString why;
        QVERIFY2(dovecot.start(&why), qPrintable(why));
        settings.setPort(dovecot.pop3Port());
        settings.setUsername(dovecot.user());
        settings.setPassword(rightPassword ? dovecot.password() : "wrong");
    } else if (server == "aiosmtpd") {
        AiosmtpdServer::Options options;
        options.certFile = m_dir + "/tls/server.pem";
        options.keyFile = m_dir + "/tls/server.key";
        options.user = "alice";
        options.password = "s3cret pass";
        QVERIFY2(aiosmtpd.start(options), qPrintable(aiosmtpd.errorText()));
        settings.setPort(aiosmtpd.port());
        settings.setUsername("alice");
        settings.setPassword(rightPassword ? "s3cret pass" : "wrong");
        settings.setConnectionType(2);
    } else if (server == "silent") {
        // Accepts the connection (the backlog does) and never says a word.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        silent.pauseAccepting();
        settings.setPort(silent.serverPort());
    }

    EventLog log;
    {
        // Only the silent host waits for the time-out; a real server gets one that a
        // TLS handshake on a busy machine cannot reach, so its own answer decides.
        const int connectTimeout = server == "silent" ? 1000 : 60000;
        WorkerThread<ConnectionCheckerWorker> thread([connectTimeout](ConnectionCheckerWorker *worker) {
            worker->setConnectTimeout(connectTimeout);
            worker->setSessionSetup(
                [](ProtocolManager *session) { session->addCaCertificates({ TestCa::instance().caCertificate }); });
        });
        QElapsedTimer timer;
        timer.start();
        EventBus::instance()->postEvent(ConnectionCheckedEvent(settings));
        // A refused login is answered by the server's refusal (its own code in the
        // answer), well before any client time-out could have fired.
        QTRY_COMPARE_WITH_TIMEOUT(log.events(), answers, 60000);
        if (server == "aiosmtpd")
            QVERIFY2(timer.elapsed() < connectTimeout / 2, qPrintable(QString::number(timer.elapsed())));
        // Nothing more comes.
        QTest::qWait(200);
        QCOMPARE(log.events(), answers);
    }
}

// A service account being added has no id yet: its check accepts the
// certificate of the HomeBridge found for its address, and nothing else.
void tst_ConnectionCheckerWorker::newServiceAccountIsPinned_data()
{
    QTest::addColumn<QString>("pinnedAddress");
    QTest::addColumn<QStringList>("answers");
    QTest::newRow("the address's HomeBridge certificate is accepted")
        << "New@norvanemail.com" << QStringList { "checked 0 0" };
    QTest::newRow("another address's certificate is not") << "other@norvanemail.com" << QStringList { "checked 3 0" };
}

void tst_ConnectionCheckerWorker::newServiceAccountIsPinned()
{
    QFETCH(QString, pinnedAddress);
    QFETCH(QStringList, answers);
    const TestCa &ca = TestCa::instance();
    HomeBridgeCertificates::instance()->clear();
    HomeBridgeCertificates::instance()->insertForAddress(pinnedAddress, ca.untrustedCertificate);

    ScriptedServer server;
    server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    server.setImplicitTls(true);
    server.setScript(
        { "S: +OK POP3 ready", "C: USER new@norvanemail.com", "S: +OK", "C: PASS pw", "S: +OK logged in" });
    QVERIFY(server.start());
    ConnectionSettings settings;
    settings.setProtocol(1);
    settings.setHost("127.0.0.1");
    settings.setPort(server.port());
    settings.setUsername("new@norvanemail.com");
    settings.setPassword("pw");
    settings.setConnectionType(1);

    EventLog log;
    WorkerThread<ConnectionCheckerWorker> thread(
        [](ConnectionCheckerWorker *worker) { worker->setConnectTimeout(10000); });
    EventBus::instance()->postEvent(ConnectionCheckedEvent(settings));
    QTRY_COMPARE_WITH_TIMEOUT(log.events(), answers, 15000);
    HomeBridgeCertificates::instance()->clear();
}

// A server that greets and then stalls the login, or closes the connection
// without a word, still gets the check an answer: a failed one (2), once,
// within a bound set by the injected time-outs.
void tst_ConnectionCheckerWorker::stalledLoginIsAnswered_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("closes"); // else the server falls silent
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("POP3 USER never answered gives 2 after the login time-out")
        << 1 << QByteArray("+OK ready\r\n") << QList<QByteArray>() << false << QStringList { "checked 2 0" };
    QTest::newRow("POP3 PASS never answered gives 2 after the login time-out")
        << 1 << QByteArray("+OK ready\r\n") << QList<QByteArray> { "+OK\r\n" } << false
        << QStringList { "checked 2 0" };
    QTest::newRow("SMTP EHLO never answered gives 2 after the answer time-out")
        << 0 << QByteArray("220 mail.test\r\n") << QList<QByteArray>() << false << QStringList { "checked 2 1" };
    QTest::newRow("SMTP AUTH never answered gives 2 after the answer time-out")
        << 0 << QByteArray("220 mail.test\r\n") << QList<QByteArray> { "250-mail.test\r\n250 AUTH LOGIN\r\n" } << false
        << QStringList { "checked 2 1" };
    QTest::newRow("SMTP connection closed after the greeting counts as a failed check")
        << 0 << QByteArray("220 mail.test\r\n") << QList<QByteArray>() << true << QStringList { "checked 2 1" };
    QTest::newRow("POP3 connection closed after the greeting counts as a failed check")
        << 1 << QByteArray("+OK ready\r\n") << QList<QByteArray>() << true << QStringList { "checked 2 0" };
}

void tst_ConnectionCheckerWorker::stalledLoginIsAnswered()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, greeting);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, closes);
    QFETCH(QStringList, expected);

    HostileServer::Script script;
    script.greeting = greeting;
    script.answers = answers;
    script.tail = closes ? HostileServer::Tail::Close : HostileServer::Tail::Silence;
    HostileServer server(script);
    QVERIFY(server.start());
    ConnectionSettings settings = aliceAt(protocol, server.port());

    EventLog log;
    {
        WorkerThread<ConnectionCheckerWorker> thread([](ConnectionCheckerWorker *worker) {
            worker->setConnectTimeout(10000);
            worker->setSessionSetup([](ProtocolManager *session) {
                if (auto *pop3 = qobject_cast<Pop3ProtocolManager *>(session)) {
                    Pop3ProtocolManager::Timeouts timeouts;
                    timeouts.login = 500;
                    pop3->setTimeouts(timeouts);
                } else if (auto *smtp = qobject_cast<SmtpProtocolManager *>(session)) {
                    QxtSmtp::AnswerTimeouts timeouts;
                    timeouts.command = 500;
                    smtp->setAnswerTimeouts(timeouts);
                }
            });
        });
        QElapsedTimer timer;
        timer.start();
        EventBus::instance()->postEvent(ConnectionCheckedEvent(settings));
        QTRY_COMPARE_WITH_TIMEOUT(log.events(), expected, 15000);
        QVERIFY2(timer.elapsed() < 12000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(server.inTail());
        // One answer only, also when the connection closes after it.
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 10000);
        QTest::qWait(200);
        QCOMPARE(log.events(), expected);
    }
}

Q_DECLARE_METATYPE(HostileServer::Script)

// Whatever the server does, a check is answered within its own bound: an
// answer that trickles in a byte at a time (each byte restarts the silence
// time-outs, and the sessions' own deadlines are long) is cut off by the
// check's bound; an EHLO answer without end, before STARTTLS, by the
// client's bound on a reply, long before.
void tst_ConnectionCheckerWorker::answeredWithinTheCheckBound_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("security");
    QTest::addColumn<HostileServer::Script>("script");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("checkBound"); // ms
    QTest::addColumn<int>("atLeast"); // ms before the answer

    HostileServer::Script ehlo;
    ehlo.greeting = "220 mail.test ESMTP\r\n";
    ehlo.tail = HostileServer::Tail::Trickle;
    ehlo.tailHead = "250-mail.test\r\n";
    ehlo.block = "250-SIZE 1000\r\n";
    ehlo.trickleIntervalMs = 20;
    QTest::newRow("SMTP EHLO answer a byte at a time")
        << 0 << 0 << ehlo << QStringList { "checked 2 1" } << 1500 << 1400;
    HostileServer::Script endless = ehlo;
    endless.tail = HostileServer::Tail::Flood;
    endless.block.clear();
    for (int i = 0; i < 100; ++i)
        endless.block += "250-X-KEYWORD-" + QByteArray::number(i) + "\r\n";
    QTest::newRow("SMTP EHLO answer without end, STARTTLS required")
        << 0 << 2 << endless << QStringList { "checked 2 1" } << 60000 << 0;
    HostileServer::Script greeting;
    greeting.tail = HostileServer::Tail::Trickle;
    greeting.block = "+OK hello ";
    greeting.trickleIntervalMs = 20;
    QTest::newRow("POP3 greeting a byte at a time")
        << 1 << 0 << greeting << QStringList { "checked 2 0" } << 1500 << 1400;
}

void tst_ConnectionCheckerWorker::answeredWithinTheCheckBound()
{
    QFETCH(int, protocol);
    QFETCH(int, security);
    QFETCH(HostileServer::Script, script);
    QFETCH(QStringList, expected);
    QFETCH(int, checkBound);
    QFETCH(int, atLeast);

    HostileServer server(script);
    QVERIFY(server.start());
    ConnectionSettings settings = aliceAt(protocol, server.port());
    settings.setConnectionType(security);

    EventLog log;
    {
        WorkerThread<ConnectionCheckerWorker> thread([checkBound](ConnectionCheckerWorker *worker) {
            worker->setConnectTimeout(10000);
            worker->setCheckTimeout(checkBound);
        });
        QElapsedTimer timer;
        timer.start();
        EventBus::instance()->postEvent(ConnectionCheckedEvent(settings));
        QTRY_COMPARE_WITH_TIMEOUT(log.events(), expected, 15000);
        QVERIFY2(timer.elapsed() >= atLeast && timer.elapsed() < 9000, qPrintable(QString::number(timer.elapsed())));
        // The session is gone with its connection; one answer only.
        QTRY_VERIFY_WITH_TIMEOUT(server.clientClosed(), 10000);
        QTest::qWait(200);
        QCOMPARE(log.events(), expected);
    }
}

QTEST_GUILESS_MAIN(tst_ConnectionCheckerWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_connectioncheckerworker.moc"
