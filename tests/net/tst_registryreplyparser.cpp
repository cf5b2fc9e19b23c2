/*
 * Feeds reply lines to the two static parser functions and compares the fields or the key they
 * return. No connection is involved. parse() gives a map that holds just the fields it found, so a
 * missing or unusable field shows as a missing key, while parseKey() gives an empty array when
 * there is no key.
 */
#include "RegistryReplyParser.h"
#include "RegistryRequest.h"

#include <QtTest>

using NorvaneMail::RegistryReplyParser;

class TestRegistryReplyParser : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void otherKindsGiveAnEmptyMap();
    void parseKey_data();
    void parseKey();
};

void TestRegistryReplyParser::parse_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("OK alone has no fields") << "OK\r\n" << QVariantMap();
    // The values have types of their own: PORT is unsigned, LAPSED is int, DATA is the decoded
    // bytes and the rest is text. The two underscores at the end of DATA stand for the = padding
    // of base64.
    QTest::newRow("every field")
        << "OK IP=10.1.2.3, PORT=995, FIRST_NAME=John, LAST_NAME=O'Neil-Smith, LAPSED=42, DEVICE_TYPE=pro, "
           "HIPAA=true, DATA=eyJhIjoxfQ__\r\n"
        << QVariantMap { { "IP", "10.1.2.3" }, { "PORT", 995u }, { "FIRST_NAME", "John" },
               { "LAST_NAME", "O'Neil-Smith" }, { "LAPSED", 42 }, { "DEVICE_TYPE", "pro" }, { "HIPAA", "true" },
               { "DATA", QByteArray("{\"a\":1}") } };
    // Pz8/ decodes to three question marks and Pz4_ to one more and a >. The backslashes in the
    // expected text keep the compiler from reading a trigraph.
    QTest::newRow("DATA runs over / and = of base64")
        << "OK DATA=Pz8/Pz4_, X" << QVariantMap { { "DATA", QByteArray("\?\?\?\?>") } };
    QTest::newRow("DATA with an = pad") << "OK DATA=YQ==, X" << QVariantMap { { "DATA", QByteArray("a") } };
    QTest::newRow("a name at the very end without , is absent")
        << "OK LAST_NAME=Doe, FIRST_NAME=John" << QVariantMap { { "LAST_NAME", "Doe" } };
    QTest::newRow("names hold any character but a comma")
        << QString::fromUtf8("OK FIRST_NAME=Ann (Jo) & Co/X, LAST_NAME=O\xe2\x80\x99Neil \"Jr\", LAPSED=3")
        << QVariantMap { { "FIRST_NAME", QString::fromUtf8("Ann (Jo) & Co/X") },
               { "LAST_NAME", QString::fromUtf8("O\xe2\x80\x99Neil \"Jr\"") }, { "LAPSED", 3 } };
    // Ann meets the line end before a comma and is dropped, but the search goes on past it and
    // finds Doe, which a comma follows.
    QTest::newRow("a name stops at the line end")
        << "OK FIRST_NAME=Ann\r\nLAST_NAME=Doe, " << QVariantMap { { "LAST_NAME", "Doe" } };
    QTest::newRow("names of any script") << QString::fromUtf8("OK FIRST_NAME=J\xc3\xb6rg, LAST_NAME=\xe7\x8e\x8b, ")
                                         << QVariantMap { { "FIRST_NAME", QString::fromUtf8("J\xc3\xb6rg") },
                                                { "LAST_NAME", QString::fromUtf8("\xe7\x8e\x8b") } };
    QTest::newRow("device type and HIPAA in capitals come in lower case")
        << "OK DEVICE_TYPE=PRO, HIPAA=TRUE" << QVariantMap { { "DEVICE_TYPE", "pro" }, { "HIPAA", "true" } };
    QTest::newRow("the key names of device type and HIPAA ignore case too")
        << "OK device_type=Mobile, hipaa=False" << QVariantMap { { "DEVICE_TYPE", "mobile" }, { "HIPAA", "false" } };
    QTest::newRow("HIPAA that is neither true nor false is absent") << "OK HIPAA=yes" << QVariantMap();
    // 99999999999 is above 4294967295, the largest 32-bit value. The field stays in the map with
    // 0, so a present PORT is not yet a usable one.
    QTest::newRow("a port beyond 32 bits reads 0") << "OK PORT=99999999999" << QVariantMap { { "PORT", 0u } };
    QTest::newRow("a lapse beyond 31 bits reads 0") << "OK LAPSED=3000000000" << QVariantMap { { "LAPSED", 0 } };
    QTest::newRow("the first match counts") << "OK IP=1.1.1.1, IP=2.2.2.2" << QVariantMap { { "IP", "1.1.1.1" } };
}

void TestRegistryReplyParser::parse()
{
    QFETCH(QString, reply);
    QFETCH(QVariantMap, expected);
    const QVariantMap fields = RegistryReplyParser::parse(RegistryRequest::HOMEBRIDGE_FIND, reply).toMap();
    // Comparing the keys first catches extra and missing fields. A map keeps its keys sorted, so
    // the order in the reply does not matter.
    QCOMPARE(fields.keys(), expected.keys());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        // QVariant may convert when it compares, so that 995 as int equals 995 as unsigned. The
        // type is therefore checked on its own.
        QCOMPARE(fields.value(it.key()).userType(), it.value().userType());
        QCOMPARE(fields.value(it.key()), it.value());
    }
}

void TestRegistryReplyParser::otherKindsGiveAnEmptyMap()
{
    for (int kind : { 0, 1, 5, 7, 8, 16, 17 }) {
        const QVariant fields = RegistryReplyParser::parse(kind, "OK IP=1.2.3.4, PORT=995, FIRST_NAME=A, ");
        // An invalid QVariant would also turn into an empty map, so the type check is what shows
        // that a real map came back.
        QCOMPARE(fields.userType(), int(QMetaType::QVariantMap));
        QVERIFY(fields.toMap().isEmpty());
    }
}

void TestRegistryReplyParser::parseKey_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("key");

    // The text has 62 bytes, two more than a multiple of three, so its base64 form ends in one =
    // for the first row to replace.
    const QByteArray pem = "-----BEGIN PUBLIC KEY-----\nMIIB?/+==\n-----END PUBLIC KEY-----\n";
    QTest::newRow("underscore padding") << "OK KEY=" + QString::fromLatin1(pem.toBase64()).replace('=', '_') << pem;
    // The key has to stop at the comma, or the field after it would be decoded along with it.
    QTest::newRow("= padding and trailing fields")
        << "OK NAME=x, KEY=" + QString::fromLatin1(pem.toBase64()) + ", LAPSED=3" << pem;
    QTest::newRow("no KEY=") << "OK IP=1.2.3.4" << QByteArray();
    QTest::newRow("empty text") << "" << QByteArray();
}

void TestRegistryReplyParser::parseKey()
{
    QFETCH(QString, reply);
    QFETCH(QByteArray, key);
    QCOMPARE(RegistryReplyParser::parseKey(reply), key);
}

QTEST_GUILESS_MAIN(TestRegistryReplyParser)
#include "tst_registryreplyparser.moc"
