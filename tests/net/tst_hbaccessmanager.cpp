/*
 * Drives HBAccessManager from the address lookup to open service ports, with a scripted registry,
 * scripted relay endpoints and a small web page standing in for the network. A typical test
 * scripts the registry's reply to one find line, builds a Harness, calls connectToHomeBridge and
 * then judges the outcome by the recorded signals, the getters and what the fake servers logged.
 * The reply has to be scripted before connecting, because the lookup follows from that call.
 * Registry and page are rebuilt in init(), so request counts start from zero for each data row.
 */
#include "FakeRelay.h"
#include "HBAccessManager.h"
#include "HomeBridgeRecord.h"
#include "RegistryFixture.h"
#include "RelayConnectionManager.h"
#include "ServiceConstants.h"
#include "WhatIsMyAddressServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Serves both as the manager's retry interval and as the unit for the waits below, so a changed
// value keeps the "no retry" checks long enough: 3 * 300 ms leaves room for several retries to
// show up.
const int retryMs = 300;
// Uses the service's own mail domain, so the manager searches for a route. An address of a foreign
// domain would connect directly and bypass the relay tests.
const QString account = QStringLiteral("jane@") + QLatin1String(ServiceConstants::kMailDomain);

// Builds the request line that is the key both for scripting an answer and for counting requests.
// The address goes in unchanged, so it must match what the manager sends.
QString findLine(const QString &address)
{
    return QStringLiteral("HOMEBRIDGE_FIND: NAME=") + address;
}

// One access manager with short waits and spies on everything it reports.
struct Harness
{
    // The spies are attached before a test can call connectToHomeBridge, so no early signal is
    // missed. The short link and proof timeouts keep a failing route well inside the 10 s waits of
    // the tests.
    Harness()
        : errors(&manager, &HBAccessManager::error)
        , connected(&manager, &HBAccessManager::connected)
        , disconnected(&manager, &HBAccessManager::disconnected)
        , found(&manager, &HBAccessManager::found)
        , states(&manager, &HBAccessManager::stateChanged)
    {
        manager.setRetryInterval(retryMs);
        manager.relayHelper()->setLinkTimeout(1000);
        manager.relayHelper()->setProofTimeout(3000);
    }
    // Takes the first argument of each recorded error signal; the second is the message text. The
    // list is in order of arrival, so a retried failure shows up as a repeated code, such as 5, 5.
    QList<int> errorCodes() const
    {
        QList<int> codes;
        for (const QList<QVariant> &e : errors)
            codes << e.first().value<HBAccessManager::ErrorCode>();
        return codes;
    }

    // Must stay the first member: members are built in declaration order and the spies below
    // connect to it in their initialisers. It is also destroyed last, after the spies.
    HBAccessManager manager;
    QSignalSpy errors;
    QSignalSpy connected;
    QSignalSpy disconnected;
    QSignalSpy found;
    QSignalSpy states;
};

// Tells whether something listens on the port of 127.0.0.1. The call blocks the thread without
// running its event loop, but the system completes the handshake for a listening socket, so a
// listener living in this same thread is still detected.
bool canConnect(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(2000);
}

} // namespace

// The HomeBridge access manager against the fake registry, relay endpoints on
// 127.0.0.2-4 and a what-is-my-address page answering "127.0.0.3".
class tst_HBAccessManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around each data row, while initTestCase() runs once
    // before them.
    void init();
    void cleanup();

    void errorTexts_data();
    void errorTexts();
    void registryAnswers_data();
    void registryAnswers();
    void lapsed_data();
    void lapsed();
    void directConnection_data();
    void directConnection();
    void domainDecidesDirect_data();
    void domainDecidesDirect();
    void lanOnceTheExternalAddressIsKnown_data();
    void lanOnceTheExternalAddressIsKnown();
    void internetRoute();
    void relayRouteIsWatched_data();
    void relayRouteIsWatched();
    void noRouteIsRetried();
    void lostLinkStartsOver_data();
    void lostLinkStartsOver();
    void disconnectStopsEverything();

private:
    // The caller owns the relay and has to keep it alive for the whole test; destroying it takes
    // the endpoint away. The result is null if the relay could not start.
    std::unique_ptr<FakeRelay> startRelay(const QString &host, QList<quint64> sessions = { 1 });
    HomeBridgeRecord routedRecord() const;

    std::unique_ptr<FakeRegistry> m_registry;
    std::unique_ptr<WhatIsMyAddressServer> m_page;
};

// The enum types have to be registered before the first Harness exists, since a signal spy can
// record only arguments whose types the meta-object system knows.
void tst_HBAccessManager::initTestCase()
{
    qRegisterMetaType<HBAccessManager::ErrorCode>();
    qRegisterMetaType<HBAccessManager::State>();
    RegistryFixture::useShortTimeouts();
}

// The page starts before the configuration is written, because its URL goes into external_ip_url.
// The settings object is a shared instance that outlives a single test, so it is reloaded last to
// pick up the new URL.
void tst_HBAccessManager::init()
{
    m_registry = RegistryFixture::start();
    QVERIFY(m_registry);
    m_page = std::make_unique<WhatIsMyAddressServer>();
    QVERIFY(m_page->start());
    QVERIFY(m_registry->writeConfig(RegistryFixture::configDir(), { { "external_ip_url", m_page->url() } }));
    SettingsProvider::instance()->reload();
}

void tst_HBAccessManager::cleanup()
{
    m_registry.reset();
    m_page.reset();
}

// Starts a relay endpoint on the given loopback address with the given session numbers. QVERIFY
// would leave only this helper and not the test, so a failure is logged and reported as null for
// the caller to check.
std::unique_ptr<FakeRelay> tst_HBAccessManager::startRelay(const QString &host, QList<quint64> sessions)
{
    auto relay = std::make_unique<FakeRelay>(TestEnv::freshDir(QStringLiteral("relay")));
    FakeRelay::Options options;
    options.host = host;
    options.sessions = sessions;
    if (!relay->start(options)) {
        qWarning("%s", qPrintable(relay->errorText()));
        return nullptr;
    }
    return relay;
}

// Gives the common base of the records: certificate, host and external address, but no local
// address, relay port or relay session. Taken alone it offers no route and a search ends in error
// 5; tests add the fields of the one route they want. The external address equals the one the page
// answers, which the LAN test depends on.
HomeBridgeRecord tst_HBAccessManager::routedRecord() const
{
    HomeBridgeRecord record;
    record.certificatePem = FakeRelay::recordCertificatePem();
    record.host = QStringLiteral("hb1.norvanehome.net");
    record.externalIp = QStringLiteral("127.0.0.3");
    return record;
}

// The long text for a lapsed HomeBridge starts with the short "no server" text, so it is built
// from it. Code 5 shares both: short gives the first part, long gives the text of code 1.
void tst_HBAccessManager::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("shortText");
    QTest::addColumn<QString>("text");
    const QString noServer = QStringLiteral("Connection to email server\ncannot be established. Please check your\n"
                                            "Internet connection");
    const QString phone = noServer
        + QStringLiteral(" and make sure that\nour application is running on your phone.\nNote: keep in mind that "
                         "your mobile phone is\nyour own email server; the application\nshould always be running to "
                         "send/receive emails");
    QTest::newRow("0 unknown address") << 0 << false << "Incorrect username and/or password";
    QTest::newRow("1 lapsed") << 1 << false << phone;
    QTest::newRow("2 not up to date") << 2 << false
                                      << "Your NorvaneMail Server is not up to date! Please update your NorvaneMail "
                                         "server.";
    QTest::newRow("3 unreadable record") << 3 << false
                                         << "Something was wrong with getting NorvaneMail settings. Please, check "
                                            "your internet connection.";
    // The directory's own failure is not blamed on the user's connection.
    const QString directory
        = QStringLiteral("The NorvaneMail directory did not answer in time.\nPlease try again later.");
    QTest::newRow("4 registry failed") << 4 << false << directory;
    QTest::newRow("4 registry failed, short") << 4 << true << directory;
    QTest::newRow("5 short: the server cannot be reached") << 5 << true << noServer;
    QTest::newRow("5 long is the text of 1") << 5 << false << phone;
    // Casts a number beyond the listed codes, to pin down that an unknown code yields an empty
    // text.
    QTest::newRow("another code has none") << 6 << false << QString();
}

// Needs neither a Harness nor a network, as the text depends on the code and the short flag alone.
void tst_HBAccessManager::errorTexts()
{
    QFETCH(int, code);
    QFETCH(bool, shortText);
    QFETCH(QString, text);
    QCOMPARE(HBAccessManager::errorString(HBAccessManager::ErrorCode(code), shortText), text);
}

void tst_HBAccessManager::registryAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("retried");
    QTest::newRow("unknown address: error 0, no retry") << "FAILED_NOT_EXISTS" << 0 << false;
    QTest::newRow("server error: error 4 and a retry") << "FAILED_SERVER_ERROR" << 4 << true;
    QTest::newRow("unrecognised answer: error 4 and a retry") << "WHAT" << 4 << true;
    // The JSON breaks off inside an array. The registry did answer with data here, so the failure
    // is reported as 3, the unreadable record, and not as 4, the registry failure.
    QTest::newRow("unreadable DATA: error 3 and a retry")
        << HomeBridgeRecord::findReplyWithData("{\"Info\": [") << 3 << true;
}

// The address is passed with surrounding blanks while the answer is scripted for the bare one, so
// the manager has to trim it before asking. The error's second argument must be the long text of
// the same code.
void tst_HBAccessManager::registryAnswers()
{
    QFETCH(QString, answer);
    QFETCH(int, code);
    QFETCH(bool, retried);
    m_registry->answerLine(findLine(account), answer);
    Harness h;
    h.manager.connectToHomeBridge(QStringLiteral("  ") + account + QStringLiteral(" "), false);
    QVERIFY(h.errors.wait(10000));
    QCOMPARE(h.errorCodes(), QList<int>({ code }));
    QCOMPARE(h.errors.first().at(1).toString(), HBAccessManager::errorString(HBAccessManager::ErrorCode(code), false));
    if (retried) {
        // Seeing the second request does not mean its answer has been handled, so the second error
        // is polled for separately.
        QVERIFY(m_registry->waitForRequests(2, 5000));
        QTRY_VERIFY(h.errors.count() >= 2);
        for (int each : h.errorCodes())
            QCOMPARE(each, code);
    } else {
        // Proving that nothing happens takes a wait: 900 ms covers three retry intervals, and the
        // request count must still be 1. An unknown address is also forgotten, so email() is empty
        // again.
        QTest::qWait(retryMs * 3);
        QCOMPARE(m_registry->requestCount(findLine(account)), 1);
        QCOMPARE(h.manager.email(), QString());
    }
    QCOMPARE(h.connected.count(), 0);
    QCOMPARE(h.manager.state(), HBAccessManager::Idle);
}

// Pins the limit from both sides: 3000 still passes and 3001 fails. The pro row uses a value far
// above the limit to show that the check is skipped.
void tst_HBAccessManager::lapsed_data()
{
    QTest::addColumn<int>("lapsed");
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<bool>("passes");
    QTest::newRow("3000 passes") << 3000 << "android" << true;
    QTest::newRow("3001 is error 1") << 3001 << "android" << false;
    QTest::newRow("a pro HomeBridge never checks it") << 999999 << "pro" << true;
}

// The record has no route, so a passing row may still end in error 5. That is why it waits for
// found and only rules out code 1. A lapsed record must not emit found, and it is asked for again.
void tst_HBAccessManager::lapsed()
{
    QFETCH(int, lapsed);
    QFETCH(QString, deviceType);
    QFETCH(bool, passes);
    m_registry->answerLine(findLine(account), routedRecord().findReply(lapsed, deviceType));
    Harness h;
    h.manager.connectToHomeBridge(account, false);
    if (passes) {
        QVERIFY(h.found.wait(10000));
        QVERIFY(!h.errorCodes().contains(1));
    } else {
        QVERIFY(h.errors.wait(10000));
        QCOMPARE(h.errorCodes(), QList<int>({ 1 }));
        QCOMPARE(h.found.count(), 0);
        QVERIFY(m_registry->waitForRequests(2, 5000));
    }
}

// The rows walk down the choice of host: the service's own host, then the record's host, then the
// external address. In the first row POP3 has its own host, while SMTP has none and takes
// hb.example.net.
void tst_HBAccessManager::directConnection_data()
{
    QTest::addColumn<QString>("recordHost");
    QTest::addColumn<QString>("incomingHost");
    QTest::addColumn<bool>("pmtp");
    QTest::addColumn<QString>("pop3Host");
    QTest::addColumn<QString>("smtpHost");
    QTest::addColumn<int>("pmtpPort");

    QTest::newRow("service hosts of the record") << "hb.example.net"
                                                 << "pop.example.net" << false << "pop.example.net"
                                                 << "hb.example.net" << 0;
    QTest::newRow("no host falls back to the external address") << ""
                                                                << "" << false << "127.0.0.3"
                                                                << "127.0.0.3" << 0;
    QTest::newRow("PMTP port only when asked") << "hb.example.net"
                                               << "" << true << "hb.example.net"
                                               << "hb.example.net" << 7000;
}

void tst_HBAccessManager::directConnection()
{
    QFETCH(QString, recordHost);
    QFETCH(QString, incomingHost);
    QFETCH(bool, pmtp);
    QFETCH(QString, pop3Host);
    QFETCH(QString, smtpHost);
    QFETCH(int, pmtpPort);

    HomeBridgeRecord record = routedRecord();
    record.host = recordHost;
    // Each service is given as port, external port, host. The external port wins if it is not 0,
    // so POP3 gives 50110, while SMTP with 25 and 0 gives 25.
    record.incoming = { 110, 50110, incomingHost };
    record.outgoing = { 25, 0, QString() };
    record.norvane = { 7000, 0, QString() };
    record.admin = { 446, 50446, QString() };
    // The account is in the service's own domain, so it is the record and not the address that
    // makes this connection direct.
    m_registry->answerLine(findLine(account), record.findReply(12, QStringLiteral("PRO"), true));
    Harness h;
    h.manager.connectToHomeBridge(account, pmtp);
    QVERIFY(h.connected.wait(10000));
    QCOMPARE(h.found.count(), 1);
    QCOMPARE(h.manager.state(), HBAccessManager::ConnectedDirectly);
    // One state change is expected for the whole connect, from Idle straight to ConnectedDirectly.
    QCOMPARE(h.states.count(), 1);
    QCOMPARE(h.manager.connectionType(), int(Relay::RelayConnectionHelper::kPro));
    QCOMPARE(h.manager.pop3Host(), pop3Host);
    QCOMPARE(h.manager.pop3Port(), quint16(50110)); // the external port
    QCOMPARE(h.manager.smtpHost(), smtpHost);
    QCOMPARE(h.manager.smtpPort(), quint16(25)); // no external port: the port
    QCOMPARE(h.manager.pmtpPort(), quint16(pmtpPort));
    // Unlike the mail hosts, this one does not fall back to the external address: in the row
    // without a record host it stays empty.
    QCOMPARE(h.manager.microAdminHost(), recordHost);
    QCOMPARE(h.manager.microAdminPort(), quint16(50446));
    QCOMPARE(h.manager.homeBridgeCertificate(), FakeRelay::recordCertificate());
}

// The part after a single @ is compared as a whole and without regard to letter case. An address
// without exactly one @ has no usable domain and is treated like one of the service.
void tst_HBAccessManager::domainDecidesDirect_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("direct");
    const QString domain = QLatin1String(ServiceConstants::kMailDomain);
    QTest::newRow("the service's domain searches a route") << "jane@" + domain << false;
    QTest::newRow("the service's domain in other letter case searches a route") << "jane@" + domain.toUpper() << false;
    QTest::newRow("a foreign domain connects directly") << "jane@example.org" << true;
    QTest::newRow("a sub-domain is foreign") << "jane@mail." + domain << true;
    QTest::newRow("no @ is never foreign") << "jane" << false;
    QTest::newRow("two @ are never foreign") << "jane@x@example.org" << false;
}

void tst_HBAccessManager::domainDecidesDirect()
{
    QFETCH(QString, address);
    QFETCH(bool, direct);
    // No route exists: a routed search fails with error 5.
    HomeBridgeRecord record = routedRecord();
    record.incoming = { 110, 0, QString() };
    m_registry->answerLine(findLine(address), record.findReply());
    Harness h;
    h.manager.connectToHomeBridge(address, false);
    // Waits for either outcome, so a wrong decision fails at the comparison below with a clear
    // message instead of running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(h.connected.count() + h.errors.count() > 0, 10000);
    QCOMPARE(h.manager.isDirect(), direct);
    if (direct) {
        QCOMPARE(h.connected.count(), 1);
        QCOMPARE(h.manager.pop3Port(), quint16(110));
    } else {
        // Expects exactly one error, which holds because it is read before the retry interval has
        // passed and a second 5 is added.
        QCOMPARE(h.errorCodes(), QList<int>({ 5 }));
        // Not of type 4 or 5: the long text.
        QCOMPARE(
            h.errors.first().at(1).toString(), HBAccessManager::errorString(HBAccessManager::HomeBridgeLapsed, false));
    }
}

void tst_HBAccessManager::lanOnceTheExternalAddressIsKnown_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 2 gives the LAN") << 2;
    QTest::newRow("version 1 gives no LAN") << 1;
}

void tst_HBAccessManager::lanOnceTheExternalAddressIsKnown()
{
    QFETCH(int, version);
    auto lan = startRelay(QStringLiteral("127.0.0.2"));
    QVERIFY(lan);
    HomeBridgeRecord record = routedRecord();
    record.localIp = QStringLiteral("127.0.0.2");
    record.relayServerPort = lan->port();
    record.relayServerVersion = version;
    m_registry->answerLine(findLine(account), record.findReply());

    Harness h;
    h.manager.connectToHomeBridge(account, false);
    // The first search runs before the page answered: no candidate yet.
    QVERIFY(h.errors.wait(10000));
    QCOMPARE(h.errorCodes(), QList<int>({ 5 }));
    QTRY_COMPARE(h.manager.relayHelper()->externalIp(), QStringLiteral("127.0.0.3"));
    QCOMPARE(m_page->requestLines().size(), 1);
    if (version == 2) {
        QTRY_COMPARE_WITH_TIMEOUT(h.connected.count(), 1, 10000);
        QCOMPARE(h.manager.connectionType(), int(Relay::RelayConnectionHelper::kLAN));
        QCOMPARE(h.manager.pop3Host(), QStringLiteral("127.0.0.1"));
        QVERIFY(canConnect(h.manager.pop3Port()));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(h.errors.count() >= 2, 10000);
        for (int each : h.errorCodes())
            QCOMPARE(each, 5);
        QCOMPARE(h.connected.count(), 0);
        // Counts opened links on the endpoint: with version 1 the LAN address must not even be
        // tried, which the repeated error 5 alone would not show.
        QCOMPARE(lan->eventCount(QStringLiteral("LINK open")), 0);
    }
}

void tst_HBAccessManager::internetRoute()
{
    auto internet = startRelay(QStringLiteral("127.0.0.3"));
    QVERIFY(internet);
    HomeBridgeRecord record = routedRecord();
    record.addressable = true;
    record.relayServerExternalPort = internet->port();
    m_registry->answerLine(findLine(account), record.findReply());

    Harness h;
    h.manager.connectToHomeBridge(account, false);
    QVERIFY(h.connected.wait(10000));
    QCOMPARE(h.errors.count(), 0);
    QCOMPARE(h.manager.connectionType(), int(Relay::RelayConnectionHelper::kInternet));
    QCOMPARE(h.manager.state(), HBAccessManager::Idle); // a route does not change the state
    QCOMPARE(h.manager.pop3Host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(h.manager.smtpHost(), QStringLiteral("127.0.0.1"));
    QVERIFY(h.manager.pop3Port() != 0 && h.manager.smtpPort() != 0);
    // Each service gets its own local port, since the port is what tells POP3 and SMTP traffic
    // apart on 127.0.0.1.
    QVERIFY(h.manager.pop3Port() != h.manager.smtpPort());
    QCOMPARE(h.manager.pmtpPort(), quint16(0));
    QCOMPARE(h.manager.homeBridgeCertificate(), FakeRelay::recordCertificate());
    // Watching a session belongs to the relay route; this direct route to the endpoint must not
    // send it.
    QCOMPARE(internet->eventCount(QStringLiteral("WATCH")), 0);
}

void tst_HBAccessManager::relayRouteIsWatched_data()
{
    QTest::addColumn<QString>("sessionText");
    QTest::addColumn<quint64>("session");
    QTest::newRow("numeric session") << "777" << quint64(777);
    QTest::newRow("a session that is no number is 0") << "seven" << quint64(0);
}

// The endpoint is started with the session number the manager should derive from the text, so
// "seven" needs an endpoint that serves session 0. PMTP is asked for here, so its local port has
// to be open as well.
void tst_HBAccessManager::relayRouteIsWatched()
{
    QFETCH(QString, sessionText);
    QFETCH(quint64, session);
    auto relay = startRelay(QStringLiteral("127.0.0.4"), { session });
    QVERIFY(relay);
    HomeBridgeRecord record = routedRecord();
    record.relay2Address = QStringLiteral("127.0.0.4");
    record.relay2Port = relay->port();
    record.relay2SessionId = sessionText;
    m_registry->answerLine(findLine(account), record.findReply());

    Harness h;
    h.manager.connectToHomeBridge(account, true);
    QVERIFY(h.connected.wait(10000));
    QCOMPARE(h.manager.connectionType(), int(Relay::RelayConnectionHelper::kRelay));
    // The watch command can reach the endpoint after connected was emitted, hence a wait and not a
    // plain count.
    QVERIFY(relay->waitForEvent(QStringLiteral("WATCH %1").arg(session)));
    QVERIFY(h.manager.pmtpPort() != 0);
    QVERIFY(canConnect(h.manager.pmtpPort()));
}

void tst_HBAccessManager::noRouteIsRetried()
{
    HomeBridgeRecord record = routedRecord();
    m_registry->answerLine(findLine(account), record.findReply());
    Harness h;
    h.manager.connectToHomeBridge(account, false);
    QVERIFY(h.errors.wait(10000));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_registry->waitForRequests(2, 5000));
    // The clock starts after the first error was noticed, slightly later than the manager's own
    // timer, so 50 ms of slack are allowed: 250 ms or more counts as having waited for the
    // interval.
    QVERIFY(clock.elapsed() >= retryMs - 50);
    QTRY_VERIFY(h.errors.count() >= 2);
    for (int each : h.errorCodes())
        QCOMPARE(each, 5);
}

void tst_HBAccessManager::lostLinkStartsOver_data()
{
    QTest::addColumn<bool>("closedSession");
    QTest::newRow("CLOSED for the watched session") << true;
    QTest::newRow("link dropped") << false;
}

// Loses an established relay connection in one of two ways and expects the same result: one
// disconnected signal, closed local ports and a fresh search that connects again.
void tst_HBAccessManager::lostLinkStartsOver()
{
    QFETCH(bool, closedSession);
    auto relay = startRelay(QStringLiteral("127.0.0.4"), { 777 });
    QVERIFY(relay);
    HomeBridgeRecord record = routedRecord();
    record.relay2Address = QStringLiteral("127.0.0.4");
    record.relay2Port = relay->port();
    record.relay2SessionId = QStringLiteral("777");
    m_registry->answerLine(findLine(account), record.findReply());

    Harness h;
    h.manager.connectToHomeBridge(account, false);
    QVERIFY(h.connected.wait(10000));
    QVERIFY(relay->waitForEvent(QStringLiteral("WATCH 777")));
    // Saved now because the reconnect replaces the port, and the old one must be shown to be
    // closed.
    const quint16 oldPop3 = h.manager.pop3Port();
    // Drops the first lookup from the log, so that the wait for one request below can be met only
    // by a lookup made after the loss.
    m_registry->clearLog();

    if (closedSession) {
        relay->sendClosed(778); // another session: nothing happens
        QTest::qWait(200);
        QCOMPARE(h.disconnected.count(), 0);
        relay->sendClosed(777);
    } else {
        relay->dropLinks();
    }
    // The scripted commands run the event loop: the signals may be in already.
    QTRY_COMPARE_WITH_TIMEOUT(h.disconnected.count(), 1, 10000);
    // Can still be read here even if the new search is already under way, since finding a route
    // does not change the state.
    QCOMPARE(h.manager.state(), HBAccessManager::RelayLost);
    QCOMPARE(h.states.last().first().value<HBAccessManager::State>(), HBAccessManager::RelayLost);
    QVERIFY(!canConnect(oldPop3));
    // A new request at once, not after the retry interval.
    QVERIFY(m_registry->waitForRequests(1, retryMs));
    // The count includes the first connection, so 2 means exactly one reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(h.connected.count(), 2, 10000);
    QVERIFY(canConnect(h.manager.pop3Port()));
    QCOMPARE(h.disconnected.count(), 1);
}

// A disconnect asked for by the user is not a lost link: the relay gets QUIT, no disconnected
// signal follows, and no lookup is made during two retry intervals.
void tst_HBAccessManager::disconnectStopsEverything()
{
    auto internet = startRelay(QStringLiteral("127.0.0.3"));
    QVERIFY(internet);
    HomeBridgeRecord record = routedRecord();
    record.addressable = true;
    record.relayServerExternalPort = internet->port();
    m_registry->answerLine(findLine(account), record.findReply());

    Harness h;
    h.manager.connectToHomeBridge(account, false);
    QVERIFY(h.connected.wait(10000));
    // Read before disconnecting, because the manager resets its ports to 0 and the old number is
    // needed to test that the listener is gone.
    const quint16 pop3 = h.manager.pop3Port();
    h.manager.disconnectFromHomeBridge();
    QVERIFY(internet->waitForEvent(QStringLiteral("QUIT")));
    QVERIFY(!canConnect(pop3));
    QTest::qWait(retryMs * 2);
    QCOMPARE(h.disconnected.count(), 0);
    QCOMPARE(m_registry->requestCount(findLine(account)), 1);
    QCOMPARE(h.manager.pop3Port(), quint16(0));
    QCOMPARE(h.manager.state(), HBAccessManager::Idle);
}

// Network code and timers need an event loop but no windows, so the application object without a
// GUI is enough. The generated moc file is included afterwards because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_HBAccessManager)
#include "tst_hbaccessmanager.moc"
