/*
 * Runs exchanges with a fake registry and pins the status, text, signals and log lines of a reply.
 * A test stores a script under a request line and sends that request, mostly through exchange(),
 * which hides the difference between the two modes. Asynchronous replies report by finished or
 * error, while blocking ones emit neither and leave the outcome in status(). The same trouble can
 * therefore give different numbers: a lost connection is 9 asynchronously and 0 when blocking. The
 * fake registry is built anew for each test row.
 */
#include "LogCapture.h"
#include "NamedLogger.h"
#include "RegistryAccessManager.h"
#include "RegistryFixture.h"
#include "RegistryReply.h"
#include "TestCa.h"

#include <QSignalSpy>
#include <QtTest>

using NorvaneMail::RegistryAccessManager;
using NorvaneMail::RegistryReply;

class TestRegistryReply : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusWords_data();
    void statusWords();
    void lineInTwoPieces_data();
    void lineInTwoPieces();
    void closeWithoutLineEnd();
    void silence();
    void untrustedCertificate();
    void unreachableRegistry();
    void abortSilencesTheReply();
    void logsMaskSecrets();
    void statusText_data();
    void statusText();

private:
    // The reply of an exchange in either mode; asynchronous ones are waited for.
    std::unique_ptr<RegistryReply> exchange(const RegistryRequest &request, bool blocking, int *finished, int *errors);

    std::unique_ptr<FakeRegistry> m_registry;
};

namespace {
// This has to stay the exact text of findRequest(), since the fake registry picks its script by
// the request line.
const QString findLine = QStringLiteral("HOMEBRIDGE_FIND: NAME=joe@x.com");

RegistryRequest findRequest()
{
    return RegistryRequest(RegistryRequest::HOMEBRIDGE_FIND, QVariantMap { { "NAME", "joe@x.com" } });
}
} // namespace

void TestRegistryReply::initTestCase()
{
    RegistryFixture::useShortTimeouts();
}

void TestRegistryReply::init()
{
    m_registry = RegistryFixture::start();
    QVERIFY(m_registry);
}

void TestRegistryReply::cleanup()
{
    m_registry.reset();
}

// Sends the request, hands the signal counts back through finished and errors, and leaves the
// reply to the caller. A blocking send() returns when the exchange is over, so nothing is waited
// for. In the other mode the loop runs events until the first signal.
std::unique_ptr<RegistryReply> TestRegistryReply::exchange(
    const RegistryRequest &request, bool blocking, int *finished, int *errors)
{
    // A blocking reply is made by hand so that the spies see whatever send() emits.
    std::unique_ptr<RegistryReply> reply(
        blocking ? new RegistryReply(true) : RegistryAccessManager::post(request, false));
    // An asynchronous request is already under way here. The spies see what the event loop
    // delivers from now on, not what post() might emit before it returns.
    QSignalSpy finishedSpy(reply.get(), &RegistryReply::finished);
    QSignalSpy errorSpy(reply.get(), &RegistryReply::error);
    if (blocking) {
        reply->send(request);
    } else {
        // Running out of time is not reported here: both counts stay 0 and the caller's comparison
        // fails.
        QDeadlineTimer deadline(10000);
        while (finishedSpy.isEmpty() && errorSpy.isEmpty() && !deadline.hasExpired())
            QTest::qWait(5);
        QTest::qWait(20); // a second signal would show now
    }
    *finished = finishedSpy.count();
    *errors = errorSpy.count();
    return reply;
}

void TestRegistryReply::statusWords_data()
{
    QTest::addColumn<QString>("replyLine");
    QTest::addColumn<int>("status");

    QTest::newRow("OK alone") << "OK" << 1;
    QTest::newRow("OK with fields") << "OK IP=1.2.3.4, PORT=995" << 1;
    QTest::newRow("FAILED_EXISTS") << "FAILED_EXISTS" << 2;
    // FAILED_NOT_EXISTS has to give 4, not the 2 of FAILED_EXISTS, and the text after the colon
    // must not disturb the match.
    QTest::newRow("FAILED_NOT_EXISTS is not FAILED_EXISTS") << "FAILED_NOT_EXISTS: no such user" << 4;
    QTest::newRow("FAILED_AUTH") << "FAILED_AUTH" << 7;
    QTest::newRow("FAILED_SERVER_ERROR") << "FAILED_SERVER_ERROR" << 10;
    QTest::newRow("FAILED_CHANGED_TO_PRO") << "FAILED_CHANGED_TO_PRO" << 12;
    QTest::newRow("FAILED_INVALID_COMMAND") << "FAILED_INVALID_COMMAND" << 14;
    QTest::newRow("ok in lower case is unrecognised") << "ok" << 11;
    QTest::newRow("an unknown word is unrecognised") << "HELLO" << 11;
    QTest::newRow("an empty line is unrecognised") << "" << 11;
}

void TestRegistryReply::statusWords()
{
    QFETCH(QString, replyLine);
    QFETCH(int, status);
    m_registry->answerLine(findLine, replyLine);

    // One script serves both modes, so the status and text have to agree and just the signal count
    // differs.
    for (const bool blocking : { false, true }) {
        int finished = 0;
        int errors = 0;
        const auto reply = exchange(findRequest(), blocking, &finished, &errors);
        QCOMPARE(reply->status(), status);
        // response() keeps the line end that the registry sent, also for the empty line.
        QCOMPARE(reply->response(), replyLine + "\r\n");
        QCOMPARE(reply->requestType(), int(RegistryRequest::HOMEBRIDGE_FIND));
        QCOMPARE(finished, blocking ? 0 : 1);
        QCOMPARE(errors, 0);
    }
    QCOMPARE(m_registry->requests(), QStringList({ findLine, findLine }));
    // The raw bytes show that a request is one line with a single CR LF and nothing before or
    // after it.
    QCOMPARE(m_registry->received(), QByteArray("HOMEBRIDGE_FIND: NAME=joe@x.com\r\n").repeated(2));
}

void TestRegistryReply::lineInTwoPieces_data()
{
    QTest::addColumn<bool>("blocking");
    QTest::addColumn<int>("firstPause");
    QTest::addColumn<int>("secondPause");
    // Asynchronous: each gap is shorter than the reply time-out of 500 ms,
    // the whole is longer, so the first piece must restart the timer.
    QTest::newRow("asynchronous") << false << 300 << 350;
    // Blocking: the second piece arrives in a later wait than the first.
    QTest::newRow("blocking") << true << 50 << 150;
}

void TestRegistryReply::lineInTwoPieces()
{
    QFETCH(bool, blocking);
    QFETCH(int, firstPause);
    QFETCH(int, secondPause);
    // The !raw piece carries no line end, while the S: piece brings one, so the reply is complete
    // only after the second. Asynchronously that is after 300 + 350 = 650 ms, past the 500 ms
    // time-out but with no gap that long. The two pieces have to come out joined as one line.
    m_registry->answer(findLine,
        { QStringLiteral("!pause %1").arg(firstPause), "!raw OK IP=", QStringLiteral("!pause %1").arg(secondPause),
            "S: 1.2.3.4", "!close" });
    int finished = 0;
    int errors = 0;
    const auto reply = exchange(findRequest(), blocking, &finished, &errors);
    QCOMPARE(reply->status(), 1);
    QCOMPARE(reply->response(), QStringLiteral("OK IP=1.2.3.4\r\n"));
    QCOMPARE(finished, blocking ? 0 : 1);
    QCOMPARE(errors, 0);
}

// A reply counts only once its line end has arrived. Here the text starts with OK, yet neither
// mode may report status 1.
void TestRegistryReply::closeWithoutLineEnd()
{
    m_registry->answer(findLine, { "!raw OK partial", "!close" });
    int finished = 0;
    int errors = 0;
    auto reply = exchange(findRequest(), false, &finished, &errors);
    QCOMPARE(reply->status(), 9);
    QCOMPARE(finished, 0);
    QCOMPARE(errors, 1);

    // The capture starts after the asynchronous run, so the single warning expected below belongs
    // to the blocking one.
    LogCapture log;
    reply = exchange(findRequest(), true, &finished, &errors);
    // The blocking reply drops the partial text from response(), and the warning in the log is
    // where it can still be read.
    QCOMPARE(reply->status(), 0);
    QCOMPARE(reply->response(), QString());
    const QStringList lines = log.linesWith(QtWarningMsg, "Disconnected before received reply:");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains("OK partial"), qPrintable(lines.first()));
}

void TestRegistryReply::silence()
{
    // With an empty script the registry takes the request and says nothing, so the time-out has to
    // end the exchange.
    m_registry->answer(findLine, {});
    int finished = 0;
    int errors = 0;
    QElapsedTimer clock;
    clock.start();
    auto reply = exchange(findRequest(), false, &finished, &errors);
    QCOMPARE(reply->status(), 9);
    QCOMPARE(errors, 1);
    QCOMPARE(finished, 0);
    // The lower bound is the 500 ms reply time-out less 50 ms for timer inaccuracy.
    QVERIFY(clock.elapsed() >= 450);

    clock.restart();
    reply = exchange(findRequest(), true, &finished, &errors);
    QCOMPARE(reply->status(), 0);
    // This also comes to 450 ms. The upper bound makes sure that the blocking wait ends by itself
    // in reasonable time.
    QVERIFY(clock.elapsed() >= 5 * 100 - 50);
    QVERIFY(clock.elapsed() < 5000);
}

void TestRegistryReply::untrustedCertificate()
{
    // Replaces the registry from init() with one whose certificate the client has no reason to
    // accept. The script of the old one is gone, so the answer is stored again.
    m_registry = RegistryFixture::start(TestCa::instance().untrustedCertificate, TestCa::instance().untrustedKey);
    QVERIFY(m_registry);
    m_registry->answerLine(findLine, "OK");
    for (const bool blocking : { false, true }) {
        int finished = 0;
        int errors = 0;
        const auto reply = exchange(findRequest(), blocking, &finished, &errors);
        // A certificate error has its own status in both modes, unlike a lost connection.
        QCOMPARE(reply->status(), 8);
        QCOMPARE(finished, 0);
        QCOMPARE(errors, blocking ? 0 : 1);
    }
    QCOMPARE(m_registry->connectionCount(), 2);
    // Both connections were made but no request byte arrived: the request must not leave before
    // the certificate is accepted, as it can carry a password digest or a key.
    QCOMPARE(m_registry->received(), QByteArray());
}

void TestRegistryReply::unreachableRegistry()
{
    m_registry.reset(); // nobody listens on its port any more
    for (const bool blocking : { false, true }) {
        int finished = 0;
        int errors = 0;
        const auto reply = exchange(findRequest(), blocking, &finished, &errors);
        // The blocking mode leaves the status at 0 when it cannot connect, so a caller has to
        // treat 0 as no answer.
        QCOMPARE(reply->status(), blocking ? 0 : 9);
        QCOMPARE(finished, 0);
        QCOMPARE(errors, blocking ? 0 : 1);
    }
}

void TestRegistryReply::abortSilencesTheReply()
{
    m_registry->answer(findLine, {});
    std::unique_ptr<RegistryReply> reply(RegistryAccessManager::post(findRequest(), false));
    QSignalSpy finished(reply.get(), &RegistryReply::finished);
    QSignalSpy errors(reply.get(), &RegistryReply::error);
    // Waiting for the request makes sure that abort() hits an exchange in progress, with the reply
    // still awaited, and not one that has yet to connect.
    QVERIFY(m_registry->waitForRequests(1));
    reply->abort();
    QTest::qWait(800); // past the 500 ms reply time-out
    QCOMPARE(finished.count(), 0);
    QCOMPARE(errors.count(), 0);
}

void TestRegistryReply::logsMaskSecrets()
{
    // TRACE is switched on so that the detailed lines are written too. Masking has to hold at that
    // level as well.
    applyLogSetting("NorvaneMail", "TRACE");
    LogCapture log;
    const RegistryRequest relayList(
        RegistryRequest::HOMEBRIDGE_REQUEST_RELAY_LIST, QVariantMap { { "NAME", "joe@x.com" }, { "PASSWORD", "pw" } });
    const RegistryRequest webmail(RegistryRequest::SEND_WEBMAIL_WITH_URL,
        QVariantMap { { "TYPE", "1" }, { "SENDER", "a@x.com" }, { "RECIPIENT", "b@y.com" }, { "FILENAME", "f" },
            { "KEY", "a1b2c3d4" } });
    // The scripts are stored under the unmasked text of the requests, because that is what goes
    // over the wire.
    m_registry->answerLine(relayList.toString(), "FAILED_AUTH");
    m_registry->answerLine(webmail.toString(), "FAILED_AUTH");
    for (const RegistryRequest &request : { relayList, webmail }) {
        int finished = 0;
        int errors = 0;
        const auto reply = exchange(request, false, &finished, &errors);
        QCOMPARE(reply->status(), 7);
    }
    // The level is put back ahead of the checks below, since a failing check leaves the function
    // at once.
    applyLogSetting("NorvaneMail", "DEBUG");

    // The password travels as a digest, so the digest is what must not show up in the log.
    const QString digest = RegistryRequest::passwordDigest("pw");
    QVERIFY(m_registry->requests().first().contains(digest)); // the server got it
    // These checks prove that the lines were written and masked. Without them an empty log would
    // pass the two searches for secrets at the end.
    QVERIFY(!log.linesWith("sending request").isEmpty());
    QVERIFY(!log.linesWith("Connected, sending request:").isEmpty());
    QVERIFY(!log.linesWith(QtWarningMsg, "Request:").isEmpty());
    QVERIFY(!log.linesWith("PASSWORD=***").isEmpty());
    QVERIFY(!log.linesWith("KEY=***").isEmpty());
    QCOMPARE(log.linesWith(digest), QStringList());
    QCOMPARE(log.linesWith("a1b2c3d4"), QStringList());
}

// The texts are compared letter by letter, spelling included, so a changed wording has to be
// changed here too. 0 gives an empty text like the numbers just outside the range, 15 and -1.
void TestRegistryReply::statusText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "";
    QTest::newRow("1") << 1 << "reply ok";
    QTest::newRow("2") << 2 << "requested record already has been created";
    QTest::newRow("3") << 3 << "requested user exists";
    QTest::newRow("4") << 4 << "requested user does not exists";
    QTest::newRow("5") << 5 << "user is uknown";
    QTest::newRow("6") << 6 << "requested email has been already created";
    QTest::newRow("7") << 7 << "authenticated failed";
    QTest::newRow("8") << 8 << "ssl error occured";
    QTest::newRow("9") << 9 << "network error occured";
    QTest::newRow("10") << 10 << "internal server error occured";
    QTest::newRow("11") << 11 << "default registry reply";
    QTest::newRow("12") << 12 << "FAILED_CHANGED_TO_PRO";
    QTest::newRow("13") << 13 << "reply parse error";
    QTest::newRow("14") << 14 << "reply invalid command";
    QTest::newRow("15 has no text") << 15 << "";
    QTest::newRow("-1 has no text") << -1 << "";
}

void TestRegistryReply::statusText()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QCOMPARE(RegistryReply::statusText(status), text);
}

QTEST_GUILESS_MAIN(TestRegistryReply)
#include "tst_registryreply.moc"
