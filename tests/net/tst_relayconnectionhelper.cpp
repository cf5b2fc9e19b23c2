/*
 * Runs the route search against fake relays on loopback addresses and checks which route wins, and
 * how failed or cleared attempts end. Each test fills a HomeBridgeRecord, which recordData()
 * passes through JSON to get the HomeBridgeData that the helper takes. The candidates come in a
 * fixed order: LAN, internet, relay. In the search tests the signal spies and the helper's
 * settings come before findBestConnection(), because that call can report an outcome before it
 * returns. The events logged by the fake then confirm what happened at the other end of the link.
 */
#include "FakeRelay.h"
#include "HomeBridgeRecord.h"
#include "RelayConnectionHelper.h"
#include "RelayConnectionManager.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Relay::RelayConnectionHelper;

namespace {

// Going through JSON means the tests also depend on fromJson() reading what the record writes. A
// parse error only prints a warning and the data is returned all the same, so look for that
// warning first when a search test fails oddly.
HomeBridgeData recordData(const HomeBridgeRecord &record)
{
    bool ok = false;
    const HomeBridgeData data = HomeBridgeData::fromJson(QString::fromUtf8(record.json()), &ok);
    if (!ok)
        qWarning("the test record does not parse");
    return data;
}

// The record's certificate with one byte of its signature changed.
QByteArray certificateDifferingInOneByte()
{
    QByteArray der = FakeRelay::recordCertificate().toDer();
    // The signature is the last element of a DER certificate, so flipping the lowest bit of the
    // final byte leaves lengths and structure intact. The result still parses but no longer equals
    // the certificate the relay presents.
    der[der.size() - 1] = char(der.at(der.size() - 1) ^ 0x01);
    // If the changed bytes did not parse, the certificate would be null and the PEM text empty;
    // the test that uses it checks for that.
    return QSslCertificate(der, QSsl::Der).toPem();
}

} // namespace

// The route search: which candidates a record gives, and the search itself
// against relay endpoints on 127.0.0.2-4 that bridge "PMTP" to a TLS server.
class tst_RelayConnectionHelper : public QObject
{
    Q_OBJECT
private slots:
    void candidates_data();
    void candidates();
    void findsTheRoute_data();
    void findsTheRoute();
    void failingCandidateGivesWayToTheNext_data();
    void failingCandidateGivesWayToTheNext();
    void certificateDifferingInOneByteIsRefused();
    void noCandidateFailsAtOnce();
    void clearEndsAnAttemptWithoutAnOutcome();

private:
    // Session 1 is the default because the LAN and internet candidates carry that number.
    std::unique_ptr<FakeRelay> startRelay(
        const QString &host, FakeRelay::Fault fault = FakeRelay::Fault::None, QList<quint64> sessions = { 1 });
};

// The caller owns the relay and must keep it alive for the whole search. A failed start gives null
// after a warning, so each test verifies the pointer before using it.
std::unique_ptr<FakeRelay> tst_RelayConnectionHelper::startRelay(
    const QString &host, FakeRelay::Fault fault, QList<quint64> sessions)
{
    auto relay = std::make_unique<FakeRelay>(TestEnv::freshDir(QStringLiteral("relay")));
    FakeRelay::Options options;
    options.host = host;
    options.fault = fault;
    options.sessions = sessions;
    if (!relay->start(options)) {
        qWarning("%s", qPrintable(relay->errorText()));
        return nullptr;
    }
    return relay;
}

void tst_RelayConnectionHelper::candidates_data()
{
    QTest::addColumn<QString>("ourAddress");
    QTest::addColumn<QString>("externalIp");
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("addressable");
    QTest::addColumn<QString>("relay2Session");
    QTest::addColumn<QStringList>("expected"); // "type address:port session"

    // The LAN is offered when our address equals the record's external one and the version is 2.
    // It uses the local address with port 8000 and session 1.
    QTest::newRow("same external address and version 2 gives the LAN")
        << "198.51.100.9"
        << "198.51.100.9"
        << "192.168.1.20" << 2 << false << QString() << QStringList { "0 192.168.1.20:8000 1" };
    QTest::newRow("version 1 gives no LAN") << "198.51.100.9"
                                            << "198.51.100.9"
                                            << "192.168.1.20" << 1 << false << QString() << QStringList {};
    QTest::newRow("no version gives no LAN") << "198.51.100.9"
                                             << "198.51.100.9"
                                             << "192.168.1.20" << 0 << false << QString() << QStringList {};
    QTest::newRow("another external address gives no LAN")
        << "203.0.113.1"
        << "198.51.100.9"
        << "192.168.1.20" << 2 << false << QString() << QStringList {};
    // The addresses are compared as they are, so two unknown ones match and the LAN is still
    // tried. Some search tests below rely on this and set neither address.
    QTest::newRow("two empty external addresses count as one network")
        << ""
        << ""
        << "192.168.1.20" << 2 << false << QString() << QStringList { "0 192.168.1.20:8000 1" };
    // The internet candidate takes the external address and the external port, 58000, not the 8000
    // used in the LAN. Our empty address differs from the record's, so no LAN entry comes first.
    QTest::newRow("addressable gives the internet")
        << ""
        << "198.51.100.9"
        << "" << 2 << true << QString() << QStringList { "1 198.51.100.9:58000 1" };
    QTest::newRow("the relay carries its session")
        << ""
        << "198.51.100.9"
        << "" << 2 << false << "777" << QStringList { "2 127.0.0.4:5002 777" };
    // The text is converted as a whole: 77a gives 0, not 77, and the candidate stays in the list.
    QTest::newRow("a session id that is no number is 0")
        << ""
        << "198.51.100.9"
        << "" << 2 << false << "77a" << QStringList { "2 127.0.0.4:5002 0" };
    // The session here is the largest unsigned 64-bit number, which a signed or narrower type on
    // the way would change.
    QTest::newRow("all three in order") << "198.51.100.9"
                                        << "198.51.100.9"
                                        << "192.168.1.20" << 2 << true << "18446744073709551615"
                                        << QStringList { "0 192.168.1.20:8000 1", "1 198.51.100.9:58000 1",
                                               "2 127.0.0.4:5002 18446744073709551615" };
}

void tst_RelayConnectionHelper::candidates()
{
    QFETCH(QString, ourAddress);
    QFETCH(QString, externalIp);
    QFETCH(QString, localIp);
    QFETCH(int, version);
    QFETCH(bool, addressable);
    QFETCH(QString, relay2Session);
    QFETCH(QStringList, expected);

    HomeBridgeRecord record;
    record.externalIp = externalIp;
    record.localIp = localIp;
    record.relayServerVersion = version;
    // The two ports differ so that the expected text shows which one a candidate took.
    record.relayServerPort = 8000;
    record.relayServerExternalPort = 58000;
    record.addressable = addressable;
    // The relay fields are filled only for rows with a session; the others must end up without a
    // relay candidate.
    if (!relay2Session.isEmpty()) {
        record.relay2Address = QStringLiteral("127.0.0.4");
        record.relay2Port = 5002;
        record.relay2SessionId = relay2Session;
    }
    QStringList actual;
    for (const RelayConnectionCandidate &c : RelayConnectionHelper::buildCandidates(recordData(record), ourAddress)) {
        QCOMPARE(c.serviceId, QByteArray("PMTP"));
        actual << QStringLiteral("%1 %2:%3 %4").arg(c.type).arg(c.address.toString()).arg(c.port).arg(c.sessionId);
    }
    // Comparing whole lists checks the order and the number of candidates as well as their
    // content.
    QCOMPARE(actual, expected);
}

void tst_RelayConnectionHelper::findsTheRoute_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("session");
    QTest::newRow("LAN") << 0 << "127.0.0.2" << QString();
    QTest::newRow("internet") << 1 << "127.0.0.3" << QString();
    QTest::newRow("relay") << 2 << "127.0.0.4"
                           << "777";
}

void tst_RelayConnectionHelper::findsTheRoute()
{
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(QString, session);
    // The relay is set up with the session the helper should ask for: 1 on the direct routes,
    // whose rows leave the text empty, and 777 on the relay row.
    auto relay = startRelay(host, FakeRelay::Fault::None, { session.isEmpty() ? 1 : session.toULongLong() });
    QVERIFY(relay);

    // Only the fields of the row's own route are filled in below, so a wrong route cannot be
    // hidden by another one that also works.
    HomeBridgeRecord record;
    record.certificatePem = FakeRelay::recordCertificatePem();
    record.externalIp = QStringLiteral("127.0.0.3");
    if (type == 0) {
        record.localIp = host;
        record.relayServerPort = relay->port();
        record.relayServerVersion = 2;
    } else if (type == 1) {
        record.addressable = true;
        record.relayServerExternalPort = relay->port();
    } else {
        record.relay2Address = host;
        record.relay2Port = relay->port();
        record.relay2SessionId = session;
    }
    RelayConnectionHelper helper;
    QSignalSpy found(&helper, &RelayConnectionHelper::found);
    QSignalSpy failed(&helper, &RelayConnectionHelper::failed);
    helper.setHomeBridgeData(recordData(record));
    helper.setExternalIp(QStringLiteral("127.0.0.3"));
    helper.findBestConnection();
    // wait() returns as soon as the signal arrives; the 10 seconds only limit a run that fails.
    QVERIFY(found.wait(10000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(helper.currentCandidate().type, type);
    QVERIFY(helper.connectionManager()->isConnected());
    const QString sessionId = session.isEmpty() ? QStringLiteral("1") : session;
    // The fake confirms the session and service it was asked for, and the single open link shows
    // that the route was found without a second connection.
    QVERIFY(relay->waitForEvent(QStringLiteral("CONNECT_TO %1 PMTP").arg(sessionId)));
    QCOMPARE(relay->eventCount(QStringLiteral("LINK open")), 1);
}

void tst_RelayConnectionHelper::failingCandidateGivesWayToTheNext_data()
{
    // The fault travels as an int and is cast back where the relay is started, which spares the
    // enum a metatype declaration.
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("otherCertificate");
    QTest::addColumn<bool>("needsTimeout");
    // Only this row needs the timer: the relay stays silent, so nothing else would end the
    // attempt. The other two rows must fail on what the relay answers or presents.
    QTest::newRow("link that never becomes ready") << int(FakeRelay::Fault::SilentHello) << false << true;
    QTest::newRow("refused HELLO") << int(FakeRelay::Fault::RefuseHello) << false << false;
    QTest::newRow("another certificate") << int(FakeRelay::Fault::None) << true << false;
}

void tst_RelayConnectionHelper::failingCandidateGivesWayToTheNext()
{
    QFETCH(int, fault);
    QFETCH(bool, otherCertificate);
    QFETCH(bool, needsTimeout);
    auto lan = startRelay(QStringLiteral("127.0.0.2"), FakeRelay::Fault(fault));
    auto internet = startRelay(QStringLiteral("127.0.0.3"));
    QVERIFY(lan && internet);
    if (otherCertificate)
        lan->setCertificate(false);

    // Both routes are open to the helper: equal external addresses and version 2 put the LAN
    // first, and addressable adds the internet after it. Only the LAN relay is faulty.
    HomeBridgeRecord record;
    record.certificatePem = FakeRelay::recordCertificatePem();
    record.externalIp = QStringLiteral("127.0.0.3");
    record.localIp = QStringLiteral("127.0.0.2");
    record.relayServerPort = lan->port();
    record.relayServerVersion = 2;
    record.addressable = true;
    record.relayServerExternalPort = internet->port();

    // Only a row that waits for the time-out gets a short one; the others get
    // one that a busy machine's handshakes cannot reach, so that their own
    // outcome decides and the bound below holds on any machine.
    const int linkTimeout = needsTimeout ? 400 : 30000;
    RelayConnectionHelper helper;
    helper.setLinkTimeout(linkTimeout);
    QSignalSpy found(&helper, &RelayConnectionHelper::found);
    QSignalSpy failed(&helper, &RelayConnectionHelper::failed);
    helper.setHomeBridgeData(recordData(record));
    helper.setExternalIp(QStringLiteral("127.0.0.3"));
    // Measures the time until the internet route is found, which includes the failed LAN attempt.
    // The bounds below come to at least 360 ms for the 400 ms limit and less than 15000 ms for the
    // 30000 ms one.
    QElapsedTimer clock;
    clock.start();
    helper.findBestConnection();
    // In the rows with the 30000 ms limit, a LAN attempt that ended only by its time-out would
    // already fail here after 10 seconds.
    QVERIFY(found.wait(10000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(helper.currentCandidate().type, int(RelayConnectionHelper::kInternet));
    // A coarse QTimer may fire up to 5% early; elapsed() drops parts of a
    // millisecond.
    if (needsTimeout)
        QVERIFY(clock.elapsed() >= linkTimeout * 90 / 100);
    else
        QVERIFY2(clock.elapsed() < linkTimeout / 2, "the candidate ended before its time-out");
    // The failed candidate's link is let go.
    QVERIFY(lan->waitForEvent(QStringLiteral("LINK closed")));
}

void tst_RelayConnectionHelper::certificateDifferingInOneByteIsRefused()
{
    auto lan = startRelay(QStringLiteral("127.0.0.2"));
    QVERIFY(lan);
    HomeBridgeRecord record;
    record.certificatePem = certificateDifferingInOneByte();
    QVERIFY(!record.certificatePem.isEmpty());
    // No external address is set on either side, so the two empty ones match and the LAN is the
    // only candidate. Its refusal is therefore the outcome of the whole search.
    record.localIp = QStringLiteral("127.0.0.2");
    record.relayServerPort = lan->port();
    record.relayServerVersion = 2;

    RelayConnectionHelper helper;
    QSignalSpy found(&helper, &RelayConnectionHelper::found);
    QSignalSpy failed(&helper, &RelayConnectionHelper::failed);
    helper.setHomeBridgeData(recordData(record));
    helper.findBestConnection();
    QVERIFY(failed.wait(10000));
    QCOMPARE(found.count(), 0);
    // The bridge was requested before the refusal, so the attempt got past HELLO and failed on the
    // certificate, not on reaching the relay.
    QVERIFY(lan->waitForEvent(QStringLiteral("CONNECT_TO 1 PMTP")));
    QVERIFY(lan->waitForEvent(QStringLiteral("LINK closed")));
    QVERIFY(!helper.connectionManager()->isConnected());
}

void tst_RelayConnectionHelper::noCandidateFailsAtOnce()
{
    RelayConnectionHelper helper;
    QSignalSpy failed(&helper, &RelayConnectionHelper::failed);
    HomeBridgeRecord record;
    // The helper has no external address of its own, so this one differs from it and rules out the
    // LAN. No other route is filled in.
    record.externalIp = QStringLiteral("198.51.100.9");
    helper.setHomeBridgeData(recordData(record));
    helper.findBestConnection();
    // Checked without running the event loop: failed() has to be emitted inside
    // findBestConnection() when there is nothing to try.
    QCOMPARE(failed.count(), 1);
    QVERIFY(!helper.isSearching());
}

void tst_RelayConnectionHelper::clearEndsAnAttemptWithoutAnOutcome()
{
    // A relay that never answers HELLO keeps the attempt open until clear() is called.
    auto lan = startRelay(QStringLiteral("127.0.0.2"), FakeRelay::Fault::SilentHello);
    QVERIFY(lan);
    HomeBridgeRecord record;
    record.certificatePem = FakeRelay::recordCertificatePem();
    record.localIp = QStringLiteral("127.0.0.2");
    record.relayServerPort = lan->port();
    record.relayServerVersion = 2;

    RelayConnectionHelper helper;
    helper.setLinkTimeout(200);
    QSignalSpy found(&helper, &RelayConnectionHelper::found);
    QSignalSpy failed(&helper, &RelayConnectionHelper::failed);
    helper.setHomeBridgeData(recordData(record));
    helper.findBestConnection();
    // Waiting for HELLO makes sure that clear() meets an open link and not a search that has yet
    // to connect.
    QVERIFY(lan->waitForEvent(QStringLiteral("HELLO")));
    helper.clear();
    QVERIFY(lan->waitForEvent(QStringLiteral("LINK closed")));
    // Twice the 200 ms time-out, so a timer that clear() had left running would fire within this
    // wait and show up in the spies.
    QTest::qWait(400);
    QCOMPARE(found.count() + failed.count(), 0);
}

QTEST_GUILESS_MAIN(tst_RelayConnectionHelper)
#include "tst_relayconnectionhelper.moc"
