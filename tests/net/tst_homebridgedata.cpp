/*
 * Follows a HomeBridge record from the text of a FIND reply, through RegistryReplyParser and
 * HomeBridgeData::fromJson, down to its single fields. Further tests feed JSON straight to
 * fromJson to pin what partial, odd or unreadable documents give: valid JSON succeeds with
 * defaults, while text that is not JSON clears the flag and leaves an empty record. The last tests
 * cover the mapping of service names to type numbers and the sharing of data between copies. A
 * slot ending in _data fills the rows for the slot of the same name without that ending, so the
 * two must agree on column names and types.
 */
#include "HomeBridgeData.h"
#include "HomeBridgeSample.h"
#include "RegistryReplyParser.h"
#include "RegistryRequest.h"

#include <QSslKey>
#include <QtTest>

using NorvaneMail::RegistryReplyParser;

// Lets a HomeBridgeData travel inside a QVariant, which a test table needs before it can have a
// column of this type.
Q_DECLARE_METATYPE(HomeBridgeData)

class TestHomeBridgeData : public QObject
{
    Q_OBJECT
private slots:
    void fullRecordFromAFindReply_data();
    void fullRecordFromAFindReply();
    void bareCertificateBody();
    void relayServerVersion();
    void partialDocuments_data();
    void partialDocuments();
    void notJsonGivesTheEmptyRecord_data();
    void notJsonGivesTheEmptyRecord();
    void serviceTypes_data();
    void serviceTypes();
    void copiesShareUntilChanged();
};

namespace {
QSslCertificate sampleCertificate()
{
    return QSslCertificate(HomeBridgeSample::certificatePem(), QSsl::Pem);
}

// Builds an expected service. The defaulted host and version stand for values the JSON is expected
// to leave unset, so a call with three arguments describes a service with an empty host and
// version 0.
HomeBridgeServiceRecord service(quint16 port, quint16 externalPort, int type, const QString &host = {}, int version = 0)
{
    HomeBridgeServiceRecord record;
    record.port = port;
    record.externalPort = externalPort;
    record.type = type;
    record.host = host;
    record.version = version;
    return record;
}

// Decodes the bytes as UTF-8 first, which keeps interface names outside ASCII intact. A caller
// with no interest in the outcome passes nullptr for ok.
HomeBridgeData fromJson(const QByteArray &json, bool *ok)
{
    return HomeBridgeData::fromJson(QString::fromUtf8(json), ok);
}
} // namespace

void TestHomeBridgeData::fullRecordFromAFindReply_data()
{
    QTest::addColumn<bool>("underscorePadding");
    QTest::newRow("padding written as _") << true;
    QTest::newRow("padding written as =") << false;
}

void TestHomeBridgeData::fullRecordFromAFindReply()
{
    QFETCH(bool, underscorePadding);
    QByteArray json = HomeBridgeSample::json();
    // Base64 is padded only when the length is no multiple of 3. A 300-byte document would get one
    // blank, and its 301 bytes then end in two padding characters. Trailing white space does not
    // change what the JSON means, and one pass of the loop is enough.
    while (json.size() % 3 == 0) // make the base64 end in padding
        json.append(' ');
    const QString reply = HomeBridgeSample::findReply(json, underscorePadding);
    // Cuts out the raw field between the first "DATA=" and the next comma. Base64 text holds no
    // comma, so the cut cannot fall inside the value.
    const QString data = reply.section(QStringLiteral("DATA="), 1).section(QLatin1Char(','), 0, 0);
    // These two checks guard the sample itself: without a '/' and the chosen padding character in
    // the text, the row would pass without exercising them.
    QVERIFY(data.contains('/'));
    QVERIFY(data.endsWith(underscorePadding ? '_' : '='));

    const QVariantMap fields = RegistryReplyParser::parse(RegistryRequest::HOMEBRIDGE_FIND, reply).toMap();
    // The decoded bytes must equal the JSON including the blank appended above, so padding that is
    // misread by even one byte shows here, before any JSON is parsed.
    QCOMPARE(fields.value("DATA").toByteArray(), json);
    bool ok = false;
    const HomeBridgeData record = fromJson(fields.value("DATA").toByteArray(), &ok);
    QVERIFY(ok);

    QVERIFY(!record.certificate().isNull());
    QCOMPARE(record.certificate().toDer(), sampleCertificate().toDer());
    QCOMPARE(record.host(), QStringLiteral("hb1.norvanehome.net"));
    QCOMPARE(record.externalIp(), QStringLiteral("203.0.113.7"));
    QCOMPARE(record.localIp(), QStringLiteral("192.168.1.20"));
    QVERIFY(record.addressable());
    QCOMPARE(record.relayAddress(), QStringLiteral("relay1.norvanemail.com"));
    QCOMPARE(record.relayPort(), quint16(5000));
    QCOMPARE(record.relaySessionId(), QStringLiteral("1234567890123"));
    QCOMPARE(record.relay2Address(), QStringLiteral("relay2.norvanemail.com"));
    QCOMPARE(record.relay2Port(), quint16(5002));
    // This is 2^64 - 1. The session id has to arrive digit for digit, which a double could not do:
    // it would round to 18446744073709551616.
    QCOMPARE(record.relay2SessionId(), QStringLiteral("18446744073709551615"));

    // LocalPort wins over Port; a numeric text counts as a number.
    QCOMPARE(record.incoming(), service(1110, 50110, 1, "pop.hb1.norvanehome.net"));
    QCOMPARE(record.outgoing(), service(25, 50025, 2, "smtp.hb1.norvanehome.net"));
    QCOMPARE(record.norvane(), service(7000, 57000, 0));
    // The sample gives this service no external port, and version 1 is what is expected when the
    // document names none.
    QCOMPARE(record.relayServer(), service(8000, 0, 3, {}, 1));
    QCOMPARE(record.webMail(), service(8081, 58080, 4));
    QCOMPARE(record.webServer(), service(80, 50080, 5));
    QCOMPARE(record.admin(), service(446, 50446, 6));

    const QList<HomeBridgeNetworkInterface> interfaces = record.networkInterfaces();
    QCOMPARE(interfaces.size(), 2);
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of macro arguments.
    QCOMPARE(interfaces.at(0), (HomeBridgeNetworkInterface { "192.168.1.20", "00:11:22:33:44:55", "eth0" }));
    QCOMPARE(interfaces.at(1),
        (HomeBridgeNetworkInterface {
            "10.0.0.5", "66:77:88:99:aa:bb", QString::fromUtf8("WLAN K\xc3\xb6ln \xe2\x80\x93 \xe7\x8e\x8b") }));
    QCOMPARE(record.osType(), QStringLiteral("android"));

    // The public key the composer takes from the record.
    QCOMPARE(RegistryReplyParser::parseKey(reply), record.certificate().publicKey().toPem());
}

void TestHomeBridgeData::bareCertificateBody()
{
    HomeBridgeSample::Options options;
    options.bareCertificate = true;
    const QByteArray json = HomeBridgeSample::json(options);
    // Makes sure the option took effect; with the PEM header still present this would only repeat
    // the full record test. Comparing the DER form afterwards ignores how the text was wrapped.
    QVERIFY(!json.contains("BEGIN CERTIFICATE"));
    bool ok = false;
    const HomeBridgeData record = fromJson(json, &ok);
    QVERIFY(ok);
    QCOMPARE(record.certificate().toDer(), sampleCertificate().toDer());
}

void TestHomeBridgeData::relayServerVersion()
{
    HomeBridgeSample::Options options;
    options.withRelayServerVersion = true;
    // Version 2 comes from the document, and the 1 below is the default when it has no version.
    // Both calls pass nullptr, so fromJson must accept a missing flag.
    QCOMPARE(fromJson(HomeBridgeSample::json(options), nullptr).relayServer().version, 2);
    QCOMPARE(fromJson(HomeBridgeSample::json(), nullptr).relayServer().version, 1);
}

void TestHomeBridgeData::partialDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<HomeBridgeData>("expected");

    // Base for the expected records. Each lambda below runs at once on its own copy, so a change
    // made for one row does not leak into the next.
    HomeBridgeData onlyDefaults;
    onlyDefaults.data().relayServer.version = 1;
    QTest::newRow("empty object: defaults, relay version 1") << QByteArray("{}") << onlyDefaults;
    QTest::newRow("a root that is no object reads as an empty one") << QByteArray("[1,2]") << onlyDefaults;
    QTest::newRow("an empty Relay and no Relay2 leave the relay fields empty")
        << QByteArray(R"({"Info": {"Relay": {}, "Host": "h"}})") << [&] {
               HomeBridgeData r = onlyDefaults;
               r.data().host = "h";
               return r;
           }();
    // 110.4 is read as port 110, the absent ExternalPort stays 0, and "pop3" maps to type 1.
    QTest::newRow("only Port when there is no LocalPort; no WebSever, no Admin")
        << QByteArray(R"({"Settings": {"Incoming": {"Port": 110.4, "Type": "pop3"}}})") << [&] {
               HomeBridgeData r = onlyDefaults;
               r.data().incoming = service(110, 0, 1);
               return r;
           }();
    // 65561 is 65536 + 25, so its low 16 bits are 25. The negative external port gives 0 instead
    // of wrapping to 65511.
    QTest::newRow("a port takes the low 16 bits; negative, text and junk give 0")
        << QByteArray(R"({"Settings": {"Outgoing": {"Port": 65561, "ExternalPort": -25}, "Norvane": {"Port": "x"},
                         "WebMail": {"Port": true}}})")
        << [&] {
               HomeBridgeData r = onlyDefaults;
               r.data().outgoing = service(25, 0, 0);
               return r;
           }();
    // A bad certificate does not fail the document: ok stays true and the other fields keep their
    // defaults.
    QTest::newRow("a certificate that is not one is null, without failure")
        << QByteArray(R"({"Info": {"Certificate": "bm90IGEgY2VydGlmaWNhdGU="}, "Mobile": {}})") << onlyDefaults;
}

void TestHomeBridgeData::partialDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(HomeBridgeData, expected);
    bool ok = false;
    const HomeBridgeData record = fromJson(json, &ok);
    QVERIFY(ok);
    const HomeBridgeDataPrivate &r = record.data();
    const HomeBridgeDataPrivate &e = expected.data();
    QCOMPARE(r.relayAddress, e.relayAddress);
    QCOMPARE(r.relayPort, e.relayPort);
    QCOMPARE(r.relaySessionId, e.relaySessionId);
    QCOMPARE(r.relay2Address, e.relay2Address);
    QCOMPARE(r.relay2SessionId, e.relay2SessionId);
    QCOMPARE(r.host, e.host);
    QCOMPARE(r.addressable, e.addressable);
    // Checked for null instead of against the expected record, because no row supplies a usable
    // certificate.
    QVERIFY(r.certificate.isNull());
    QCOMPARE(r.networkInterfaces, e.networkInterfaces);
    QCOMPARE(r.incoming, e.incoming);
    QCOMPARE(r.outgoing, e.outgoing);
    QCOMPARE(r.norvane, e.norvane);
    QCOMPARE(r.relayServer, e.relayServer);
    QCOMPARE(r.webMail, e.webMail);
    QCOMPARE(r.webServer, e.webServer);
    QCOMPARE(r.admin, e.admin);
    QCOMPARE(r.osType, e.osType);
}

void TestHomeBridgeData::notJsonGivesTheEmptyRecord_data()
{
    QTest::addColumn<QByteArray>("json");
    const QByteArray full = HomeBridgeSample::json();
    // Half of the text lacks at least the closing brace of the root object, so it cannot be
    // complete JSON.
    QTest::newRow("truncated document") << full.left(full.size() / 2);
    QTest::newRow("empty text") << QByteArray("");
    QTest::newRow("plain words") << QByteArray("hello");
}

void TestHomeBridgeData::notJsonGivesTheEmptyRecord()
{
    QFETCH(QByteArray, json);
    // Starts as true, so the test also fails if fromJson leaves the flag untouched.
    bool ok = true;
    const HomeBridgeData record = fromJson(json, &ok);
    QVERIFY(!ok);
    QVERIFY(record.certificate().isNull());
    QVERIFY(record.host().isEmpty());
    // Version 0 tells the empty record from a parsed "{}", which has version 1.
    QCOMPARE(record.relayServer().version, 0);
    QVERIFY(record.networkInterfaces().isEmpty());
}

void TestHomeBridgeData::serviceTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("POP3 in capitals") << "POP3" << 1;
    QTest::newRow("smtp") << "smtp" << 2;
    QTest::newRow("relay") << "Relay" << 3;
    QTest::newRow("webmail") << "webmail" << 4;
    QTest::newRow("webserver") << "WEBSERVER" << 5;
    QTest::newRow("microadmin") << "microAdmin" << 6;
    QTest::newRow("unknown name") << "pmtp" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestHomeBridgeData::serviceTypes()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    HomeBridgeServiceRecord record;
    // A start value that no name maps to. It shows that an unknown or empty name sets the type to
    // 0 and does not leave the old one in place.
    record.type = 99;
    record.setType(name);
    QCOMPARE(record.type, type);
}

void TestHomeBridgeData::copiesShareUntilChanged()
{
    const HomeBridgeData original = fromJson(HomeBridgeSample::json(), nullptr);
    HomeBridgeData copy = original;
    // as_const selects the const data(), which must not detach; the equal addresses prove that
    // both objects still use one block. The non-const data() on the next line has to give the copy
    // its own block, or the change would show in the original too.
    QCOMPARE(&std::as_const(copy).data(), &original.data()); // reading shares
    copy.data().host = QStringLiteral("changed");
    QCOMPARE(original.host(), QStringLiteral("hb1.norvanehome.net"));
    QCOMPARE(copy.host(), QStringLiteral("changed"));
    QCOMPARE(copy.certificate(), original.certificate());
}

QTEST_GUILESS_MAIN(TestHomeBridgeData)
#include "tst_homebridgedata.moc"
