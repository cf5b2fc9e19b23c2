#include "../net/RegistryFixture.h"
#include "AiosmtpdServer.h"
#include "EngineTestSupport.h"
#include "FakeRelay.h"
#include "HBAccessManager.h"
#include "HomeBridgeCertificates.h"
#include "HomeBridgeRecord.h"
#include "MailBuildEnvironment.h"
#include "Manager.h"
#include "ServiceConstants.h"
#include "TestCa.h"
#include "WhatIsMyAddressServer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

// The manager's HomeBridge connections: one access manager per service
// account, its route written into the account's server rows, its state and
// errors as the manager's signals, and the record's certificate pinned for
// the account's sessions while it is connected.

struct ManagerTestAccess
{
    // Null when the manager holds no access manager for the address; disconnectStopsQuietly relies
    // on that.
    static HBAccessManager *access(Manager *manager, const QString &email)
    {
        return manager->m_homeBridges.value(email);
    }
};

namespace {

QString serviceAddress(const QString &local)
{
    return local + '@' + QLatin1String(ServiceConstants::kMailDomain);
}

// The request line a reply is registered under. It has to match what the manager sends for the
// address, or the registry has no answer for the lookup.
QString find(const QString &address)
{
    return "HOMEBRIDGE_FIND: NAME=" + address;
}

} // namespace

class TestManagerHomeBridge : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase and cleanupTestCase once around the run, init and cleanup around
    // each test and each data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void relayRouteIsWrittenAndPinned();
    void outboxGoesOutThroughTheRelay();
    void proHomeBridgeIsDirect();
    void unchangedRowIsNotWritten();
    void addressWithoutAccountOnlyReports();
    void errorsAreReported_data();
    void errorsAreReported();
    void disconnectStopsQuietly();

private:
    // The account's server rows as "protocol|host|port", sorted by protocol, so SMTP (0) comes
    // before POP3 (1).
    QStringList serverRows(int profileId);

    QString m_dir;
    // Only its port matters: the shared relay needs a target for both services, and no test holds
    // a session with it.
    std::unique_ptr<QTcpServer> m_services;
    std::unique_ptr<FakeRelay> m_relay;
    std::unique_ptr<FakeRegistry> m_registry;
    std::unique_ptr<WhatIsMyAddressServer> m_page;
    std::unique_ptr<EngineTest::Store> m_store;
    // Owned here although it comes from Manager::instance(): init obtains it and cleanup deletes
    // it, so no test inherits another's connections.
    Manager *m_manager = nullptr;
    QString m_reply;
    QString m_proReply;
};

void TestManagerHomeBridge::initTestCase()
{
    // Both enums travel as signal arguments, and QSignalSpy can record them only once their types
    // are registered.
    qRegisterMetaType<HBAccessManager::ErrorCode>();
    qRegisterMetaType<Manager::HbState>();
    MailBuildEnvironment::install();
    m_dir = TestEnv::freshDir(QStringLiteral("homebridge"));
    // The relay bridges POP3 and SMTP to a listener of the test: the manager
    // only needs the route, not a session through it.
    m_services = std::make_unique<QTcpServer>();
    QVERIFY(m_services->listen(QHostAddress::LocalHost));
    m_relay = std::make_unique<FakeRelay>(m_dir + "/relay");
    FakeRelay::Options relayOptions;
    relayOptions.host = QStringLiteral("127.0.0.3");
    relayOptions.services.insert(QStringLiteral("POP3"), m_services->serverPort());
    relayOptions.services.insert(QStringLiteral("SMTP"), m_services->serverPort());
    QVERIFY2(m_relay->start(relayOptions), qPrintable(m_relay->errorText()));

    RegistryFixture::useShortTimeouts();
    m_page = std::make_unique<WhatIsMyAddressServer>();
    QVERIFY(m_page->start());
    // Nothing answers on the HomeBridge's own address: the route goes
    // through the relay.
    HomeBridgeRecord record;
    // The tests later compare the pinned certificate with FakeRelay::recordCertificate(), so the
    // record has to carry this one.
    record.certificatePem = FakeRelay::recordCertificatePem();
    record.host = QStringLiteral("hb1.norvanehome.net");
    record.externalIp = QStringLiteral("127.0.0.2");
    record.relay2Address = m_relay->host();
    record.relay2Port = m_relay->port();
    record.relay2SessionId = QStringLiteral("1");
    m_reply = record.findReply();
    // A "pro" HomeBridge is reached directly at its own hosts and ports.
    HomeBridgeRecord pro;
    pro.certificatePem = FakeRelay::recordCertificatePem();
    pro.host = QStringLiteral("hb1.norvanehome.net");
    // The second port is the one to be used: proHomeBridgeIsDirect expects 50110 from pop3Port(),
    // not 110.
    pro.incoming = { 110, 50110, QStringLiteral("mail.example.net") };
    pro.outgoing = { 25, 0, QString() };
    pro.norvane = { 7000, 0, QString() };
    m_proReply = pro.findReply(12, QStringLiteral("PRO"));
}

void TestManagerHomeBridge::cleanupTestCase()
{
    // The relay goes first, since it bridges to the listener freed after it.
    m_relay.reset();
    m_services.reset();
}

void TestManagerHomeBridge::init()
{
    m_registry = RegistryFixture::start();
    QVERIFY(m_registry);
    // The page's URL has to be in the configuration before the reload, and the reload has to come
    // before the manager exists, so that its lookups use this test's values.
    QVERIFY(m_registry->writeConfig(RegistryFixture::configDir(), { { "external_ip_url", m_page->url() } }));
    SettingsProvider::instance()->reload();
    m_store.reset(EngineTest::freshStore());
    // The certificates live in a singleton that outlasts the manager; a pin left by an earlier
    // test could satisfy a check here.
    HomeBridgeCertificates::instance()->clear();
    m_manager = Manager::instance();
    // Made after instance() and still in time, because the start completes from the event loop,
    // which first runs in the wait below.
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
}

void TestManagerHomeBridge::cleanup()
{
    // The manager goes before the store and the registry it works with.
    delete m_manager;
    m_manager = nullptr;
    m_store.reset();
    m_registry.reset();
}

QStringList TestManagerHomeBridge::serverRows(int profileId)
{
    return m_store->rows(QStringLiteral("SELECT protocol, host, port FROM connection_settings WHERE profile_id = %1 "
                                        "ORDER BY protocol")
                             .arg(profileId));
}

void TestManagerHomeBridge::relayRouteIsWrittenAndPinned()
{
    const QString email = serviceAddress("jane");
    m_registry->answerLine(find(email), m_reply);
    // Deliberately unlike any route of the test, so the row comparison below passes only if the
    // manager has rewritten both rows.
    EngineTest::Server far;
    far.host = "hb.example.net";
    far.port = 995;
    far.security = 1;
    const int id = EngineTest::addAccount(m_store.get(), email, true, 3, far, far);
    QVERIFY(id > 0);

    QSignalSpy states(m_manager, &Manager::hbStateChanged);
    QSignalSpy reported(m_manager, &Manager::hbConnected);
    m_manager->connectToHomeBridge(email);
    QVERIFY(states.wait(30000));
    QCOMPARE(states.takeFirst(), (QVariantList { id, QVariant::fromValue(Manager::HbRelay) }));
    // hbConnected is for addresses without an account; here the state change alone is expected.
    QCOMPARE(reported.count(), 0);

    HBAccessManager *access = ManagerTestAccess::access(m_manager, email);
    QVERIFY(access);
    QCOMPARE(access->pop3Host(), QString("127.0.0.1"));
    QCOMPARE(serverRows(id),
        (QStringList { QStringLiteral("0|127.0.0.1|%1").arg(access->smtpPort()),
            QStringLiteral("1|127.0.0.1|%1").arg(access->pop3Port()) }));
    QCOMPARE(HomeBridgeCertificates::instance()->certificate(id), FakeRelay::recordCertificate());

    // A lost link: disconnected, then the new route.
    m_relay->dropLinks();
    // Polls the spy instead of calling wait(), which would wait for a further signal if this one
    // had already been recorded. Taking each entry off the list also checks the order:
    // disconnected with the pin gone, then the relay again.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), 30000);
    QCOMPARE(states.takeFirst(), (QVariantList { id, QVariant::fromValue(Manager::HbDisconnected) }));
    QVERIFY(HomeBridgeCertificates::instance()->certificate(id).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), 30000);
    QCOMPARE(states.takeFirst(), (QVariantList { id, QVariant::fromValue(Manager::HbRelay) }));
    // Fetched again, as the ports of the new route may differ from those read before the link was
    // lost.
    access = ManagerTestAccess::access(m_manager, email);
    QCOMPARE(serverRows(id),
        (QStringList { QStringLiteral("0|127.0.0.1|%1").arg(access->smtpPort()),
            QStringLiteral("1|127.0.0.1|%1").arg(access->pop3Port()) }));
    QCOMPARE(HomeBridgeCertificates::instance()->certificate(id), FakeRelay::recordCertificate());
}

// A queued message of a service account goes out once its HomeBridge is
// reached: through the relay's loopback port to a real SMTP server that
// presents the record's certificate (trusted only through the pin).
void TestManagerHomeBridge::outboxGoesOutThroughTheRelay()
{
    const QString email = serviceAddress("sender");
    const TestCa &ca = TestCa::instance();
    const QString dir = m_dir + "/outbox";
    QVERIFY(ca.writeFiles(dir + "/tls"));
    AiosmtpdServer smtp(dir + "/received");
    AiosmtpdServer::Options smtpOptions;
    // Has to be the certificate the record carries: no trusted authority vouches for it, so the
    // TLS session succeeds only through the pin.
    smtpOptions.certFile = dir + "/tls/untrusted.pem";
    smtpOptions.keyFile = dir + "/tls/untrusted.key";
    smtpOptions.implicitTls = true;
    smtpOptions.user = email;
    smtpOptions.password = "relay pass";
    QVERIFY2(smtp.start(smtpOptions), qPrintable(smtp.errorText()));
    // A relay of its own, because SMTP has to lead to the real server here, while the shared relay
    // leads it to a bare listener.
    FakeRelay relay(dir + "/relay");
    FakeRelay::Options relayOptions;
    relayOptions.host = QStringLiteral("127.0.0.4");
    relayOptions.services.insert(QStringLiteral("POP3"), m_services->serverPort());
    relayOptions.services.insert(QStringLiteral("SMTP"), smtp.port());
    QVERIFY2(relay.start(relayOptions), qPrintable(relay.errorText()));
    HomeBridgeRecord record;
    record.certificatePem = FakeRelay::recordCertificatePem();
    record.host = QStringLiteral("hb2.norvanehome.net");
    record.externalIp = QStringLiteral("127.0.0.2");
    record.relay2Address = relay.host();
    record.relay2Port = relay.port();
    record.relay2SessionId = QStringLiteral("1");
    m_registry->answerLine(find(email), record.findReply());

    EngineTest::Server far;
    far.host = "hb.example.net";
    far.port = 465;
    // The login and the security mode have to match the SMTP server's options. Connecting replaces
    // host and port in the rows, and the message is sent with the rest as stored here.
    far.user = email;
    far.password = "relay pass";
    far.security = 1;
    const int id = EngineTest::addAccount(m_store.get(), email, true, 3, far, far);
    QVERIFY(id > 0);
    Email message;
    message.setProfileId(id);
    message.setType(OutboxEmail);
    message.setFromAddress(email);
    message.setSubject(QStringLiteral("through the tunnel"));
    message.setEmailText(QStringLiteral("Sent through the relay."));
    message.setHdrMessageId(Utils::generateMessageId());
    QVERIFY(m_store->addEmail(&message));
    // Comes after addEmail, which gives the message the id this row refers to.
    Address to(0, message.id(), serviceAddress("friend"), QString(), 0);
    QVERIFY(m_store->addAddress(&to));

    QSignalSpy states(m_manager, &Manager::hbStateChanged);
    m_manager->connectToHomeBridge(email);
    QVERIFY(states.wait(30000));
    QCOMPARE(states.takeFirst(), (QVariantList { id, QVariant::fromValue(Manager::HbRelay) }));
    // Asked for only after the relay state is reported; before that the row still names
    // hb.example.net.
    m_manager->sendQueuedMessages(id);

    QTRY_COMPARE_WITH_TIMEOUT(smtp.storedCount(), 1, 30000);
    QCOMPARE(smtp.envelope(1), (QStringList { email, serviceAddress("friend") }));
    QVERIFY(smtp.message(1).contains("Subject: through the tunnel"));
    // Polled separately, since the server can have stored the message before the manager changes
    // its type in the store.
    QTRY_COMPARE_WITH_TIMEOUT(m_store->rows(QStringLiteral("SELECT type FROM email WHERE id = %1").arg(message.id())),
        QStringList { "2" }, 10000);
    // Drops the connection while this test's relay and SMTP server, both locals, still exist.
    emit m_manager->disconnectFromHbam(email);
}

void TestManagerHomeBridge::proHomeBridgeIsDirect()
{
    const QString email = serviceAddress("pro");
    m_registry->answerLine(find(email), m_proReply);
    const int id = EngineTest::addAccount(m_store.get(), email, true, 4, {}, {});
    QSignalSpy states(m_manager, &Manager::hbStateChanged);
    m_manager->connectToHomeBridge(email);
    QVERIFY(states.wait(30000));
    QCOMPARE(states.takeFirst(), (QVariantList { id, QVariant::fromValue(Manager::HbDirect) }));
    HBAccessManager *access = ManagerTestAccess::access(m_manager, email);
    QCOMPARE(access->pop3Port(), quint16(50110));
    QCOMPARE(serverRows(id),
        (QStringList { QStringLiteral("0|%1|%2").arg(access->smtpHost()).arg(access->smtpPort()),
            QStringLiteral("1|%1|%2").arg(access->pop3Host()).arg(access->pop3Port()) }));
}

void TestManagerHomeBridge::unchangedRowIsNotWritten()
{
    const int id = EngineTest::addAccount(m_store.get(), serviceAddress("rows"), true, 3, {}, {});
    QVERIFY(m_store->exec("CREATE TABLE written (row_id INTEGER)"));
    // SQLite fires an update trigger even when the new values equal the old ones, so a needless
    // write would show. The row_id column receives the row's protocol.
    QVERIFY(m_store->exec("CREATE TRIGGER count_writes AFTER UPDATE ON connection_settings BEGIN INSERT INTO written "
                          "VALUES (NEW.protocol); END"));
    m_manager->updateConnectionSettings(id, "127.0.0.1", 0, "127.0.0.1", 2525);
    QCOMPARE(m_store->rows("SELECT row_id FROM written"), QStringList { "0" });
    QCOMPARE(serverRows(id), (QStringList { "0|127.0.0.1|2525", "1|127.0.0.1|0" }));
}

void TestManagerHomeBridge::addressWithoutAccountOnlyReports()
{
    const QString email = serviceAddress("newcomer");
    m_registry->answerLine(find(email), m_reply);
    QSignalSpy states(m_manager, &Manager::hbStateChanged);
    QSignalSpy reported(m_manager, &Manager::hbConnected);
    m_manager->connectToHomeBridge(email);
    QVERIFY(reported.wait(30000));
    HBAccessManager *access = ManagerTestAccess::access(m_manager, email);
    QCOMPARE(reported.takeFirst(),
        (QVariantList {
            QString("127.0.0.1"), int(access->pop3Port()), QString("127.0.0.1"), int(access->smtpPort()) }));
    // With no account there is no profile id to report a state for and no row to write, so the
    // route arrives only as the arguments of hbConnected.
    QCOMPARE(states.count(), 0);
    QCOMPARE(m_store->rows("SELECT count(*) FROM connection_settings"), QStringList { "0" });
    // The connection checks of the account being added need the record's certificate,
    // until the attempt is dropped.
    QCOMPARE(HomeBridgeCertificates::instance()->certificateForAddress(email.toUpper()),
        FakeRelay::recordCertificate());
    emit m_manager->disconnectFromHbam(email);
    QTRY_VERIFY(HomeBridgeCertificates::instance()->certificateForAddress(email).isNull());
}

void TestManagerHomeBridge::errorsAreReported_data()
{
    QTest::addColumn<QString>("reply");
    QTest::newRow("an unknown user") << "FAILED_NOT_EXISTS";
    // A marker, not a reply: errorsAreReported replaces it with a record, while the other row's
    // text is sent as it stands.
    QTest::newRow("a HomeBridge not seen for long") << "LAPSED";
}

void TestManagerHomeBridge::errorsAreReported()
{
    QFETCH(QString, reply);
    const QString email = serviceAddress("troubled");
    if (reply == "LAPSED") {
        HomeBridgeRecord record;
        record.certificatePem = FakeRelay::recordCertificatePem();
        record.externalIp = QStringLiteral("127.0.0.3");
        record.relayServerExternalPort = m_relay->port();
        // Just past the limit, so the record is otherwise usable and its age alone causes the
        // error.
        reply = record.findReply(HBAccessManager::MaxLapsed + 100);
    }
    m_registry->answerLine(find(email), reply);
    QSignalSpy errors(m_manager, &Manager::hbError);
    m_manager->connectToHomeBridge(email);
    QVERIFY(errors.wait(30000));
    const QVariantList error = errors.takeFirst();
    const auto code = error.at(0).value<HBAccessManager::ErrorCode>();
    // The signal carries code, text and address; the text has to be the one errorString gives for
    // that same code.
    QCOMPARE(error.at(1).toString(), HBAccessManager::errorString(code, false));
    QCOMPARE(error.at(2).toString(), email);
}

void TestManagerHomeBridge::disconnectStopsQuietly()
{
    const QString email = serviceAddress("leaving");
    m_registry->answerLine(find(email), m_reply);
    const int id = EngineTest::addAccount(m_store.get(), email, true, 3, {}, {});
    QSignalSpy states(m_manager, &Manager::hbStateChanged);
    m_manager->connectToHomeBridge(email);
    QVERIFY(states.wait(30000));
    states.clear();
    // A QPointer turns null when its object is destroyed, which shows below that the replaced
    // access manager was really deleted and not merely dropped from the map.
    QPointer<HBAccessManager> access = ManagerTestAccess::access(m_manager, email);
    QVERIFY(access);

    // A second request replaces the first access manager without a signal.
    m_manager->connectToHomeBridge(email);
    QTRY_VERIFY(access.isNull());
    QVERIFY(states.wait(30000));
    states.clear();

    emit m_manager->disconnectFromHbam(email);
    // Checked without running the event loop: the entry has to be gone as soon as the emit
    // returns.
    QVERIFY(!ManagerTestAccess::access(m_manager, email));
    // Gives a late signal time to arrive before the count is taken.
    QTest::qWait(200);
    QCOMPARE(states.count(), 0);
    QVERIFY(HomeBridgeCertificates::instance()->certificate(id).isNull());
    // For an address no longer connected, the manager answers with an empty host and port 0.
    QCOMPARE(m_manager->hbMicroAdminHost(email), QString());
    QCOMPARE(m_manager->hbMicroAdminPort(email), quint16(0));
}

QTEST_MAIN(TestManagerHomeBridge)
#include "tst_managerhomebridge.moc"
