/*
 * Checks how a registry request, built from a numeric kind and a QVariant of named fields, turns
 * into a command line, into the bytes sent and into a masked line for the log. The line tests are
 * table-driven: a method ending in _data adds rows, and QtTest runs the slot of the same name once
 * per row, so column names and types must agree between the two. A request that lacks a mandatory
 * field, or holds a value that would alter the line, is expected to give an empty string rather
 * than a partial line. The requests are built in place from each row, so no test depends on
 * another.
 */
#include "RegistryRequest.h"

#include <QtTest>

class TestRegistryRequest : public QObject
{
    Q_OBJECT
private slots:
    void toString_data();
    void toString();
    void wireForm_data();
    void wireForm();
    void passwordDigest_data();
    void passwordDigest();
    void logStringMasksSecrets();
    void accessors();
};

namespace {
// Wraps the pairs in a QVariantMap, where a repeated key keeps the later value. fields({}) is a
// valid QVariant holding an empty map, which is not the same input as the invalid QVariant() used
// for kinds without fields.
QVariant fields(std::initializer_list<std::pair<const char *, QVariant>> items)
{
    QVariantMap map;
    for (const auto &item : items)
        map.insert(QLatin1String(item.first), item.second);
    return map;
}
} // namespace

void TestRegistryRequest::toString_data()
{
    // The kind is a plain int so that rows can also pass numbers that name no request, such as 0
    // and 18.
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("expected");

    // Every kind with its fields.
    QTest::newRow("1 check relay") << 1 << fields({ { "IP", "1.2.3.4" }, { "PORT", 443 } })
                                   << "CHECK_RELAY: IP=1.2.3.4, PORT=443";
    QTest::newRow("2 check code with external ip")
        << 2 << fields({ { "PORT", "25" }, { "CHECKING_CODE", "abc" }, { "SSL", true }, { "EXTERNAL_IP", "5.6.7.8" } })
        << "CHECK_CODE: PORT=25, CODE=abc, SSL=true, IP=5.6.7.8";
    // The two optional fields behave differently when absent: SSL is still written, as false,
    // while the IP part is dropped altogether.
    QTest::newRow("2 check code without external ip or ssl")
        << 2 << fields({ { "PORT", "25" }, { "CHECKING_CODE", "abc" } }) << "CHECK_CODE: PORT=25, CODE=abc, SSL=false";
    QTest::newRow("3 get ip") << 3 << QVariant() << "GET_IP";
    // False flags leave no trace here, unlike SSL in kind 2: REQUIRE_AUTH and PRO_USER appear in
    // the line only when true.
    QTest::newRow("4 webmail, mandatory parts only")
        << 4
        << fields({ { "TYPE", "1" }, { "SENDER", "a@x.com" }, { "RECIPIENT", "b@y.com" }, { "FILENAME", "f1" },
               { "REQUIRE_AUTH", false }, { "PRO_USER", false } })
        << "SEND_WEBMAIL_WITH_URL: TYPE=1, FROM=a@x.com, TO=b@y.com, EMAIL_ID=f1";
    // The full name travels as Base64, so Ann becomes QW5u. The subject stays readable but its =
    // turns into _, because = separates a name from its value.
    QTest::newRow("4 webmail, every optional part in order")
        << 4
        << fields({ { "TYPE", "1" }, { "SENDER", "a@x.com" }, { "RECIPIENT", "b@y.com" }, { "FILENAME", "f1" },
               { "SERVER", "srv.example" }, { "SENDER_FULL_NAME", "Ann" }, { "REQUIRE_AUTH", true },
               { "SUBJECT", "a=b" }, { "PRO_USER", true }, { "KEY", "00ff" } })
        << "SEND_WEBMAIL_WITH_URL: TYPE=1, FROM=a@x.com, TO=b@y.com, EMAIL_ID=f1, SERVER=srv.example, "
           "FROM_FULL_NAME=QW5u, REQUIRE_AUTH=true, SUBJECT=a_b, PRO_USER=true, KEY=00ff";
    // The password appears only as its digest. The digest ends in _ where Base64 padding would put
    // =, for the same reason as in the subject.
    QTest::newRow("5 relay list, version defaults to 1")
        << 5 << fields({ { "NAME", "joe@x.com" }, { "PASSWORD", "secret" } })
        << "HOMEBRIDGE_REQUEST_RELAY_LIST: NAME=joe@x.com, PASSWORD=5eh7O2NxePetQ3QWwbrIYlD/BfK_, VERSION=1";
    // A missing PASSWORD is not a missing mandatory field: it counts as the empty text and gives
    // the same digest as the "empty" row of passwordDigest_data().
    QTest::newRow("5 relay list, empty password is the digest of nothing")
        << 5 << fields({ { "NAME", "joe@x.com" }, { "VERSION", 2 } })
        << "HOMEBRIDGE_REQUEST_RELAY_LIST: NAME=joe@x.com, PASSWORD=2jbc9d5oCm1uNx/jeFEVeD/QRao_, VERSION=2";
    QTest::newRow("6 find") << 6 << fields({ { "NAME", "joe@x.com" } }) << "HOMEBRIDGE_FIND: NAME=joe@x.com";
    // Kind 6 accepts a missing NAME and leaves the value blank, whereas kind 5 refuses the request
    // without one.
    QTest::newRow("6 find with an empty name still gives the line") << 6 << fields({}) << "HOMEBRIDGE_FIND: NAME=";
    // The VERSION default depends on the kind: 0 here, 1 for kind 5. DATA is Base64 with the
    // padding replaced, so the two bytes of ab give YWI= and then YWI_.
    QTest::newRow("7 update data, defaults for device type and version")
        << 7
        << fields({ { "NAME", "joe@x.com" }, { "PASSWORD", "secret" }, { "IP", "1.2.3.4" }, { "DATA", "ab" },
               { "UID", "u1" }, { "PORT", 995 } })
        << "HOMEBRIDGE_UPDATE_DATA: NAME=joe@x.com, PASSWORD=5eh7O2NxePetQ3QWwbrIYlD/BfK_, IP=1.2.3.4, DATA=YWI_, "
           "UID=u1, PORT=995, DEVICE_TYPE=unknown, VERSION=0";
    // Three changes are expected at once: outer blanks go, letters become lower case, and dots
    // leave the part before the @. The dot in the domain has to stay.
    QTest::newRow("8 user info normalises the address")
        << 8 << fields({ { "EMAIL", " John.Doe@Example.COM " } }) << "GET_DOMAIN_USER_INFO: EMAIL=johndoe@example.com";
    // The @ is written between an empty local part and an empty domain, so the value is never
    // quite blank.
    QTest::newRow("8 user info without an address still gives the line")
        << 8 << fields({}) << "GET_DOMAIN_USER_INFO: EMAIL=@";
    QTest::newRow("9 domain info") << 9 << fields({ { "DOMAIN", "x.com" } }) << "DOMAIN_INFO: DOMAIN=x.com";
    QTest::newRow("10 bare word") << 10 << QVariant() << "STAT_EXTMAIL_RECEIVED";
    QTest::newRow("11 bare word") << 11 << QVariant() << "STAT_EXTMAIL_SENT";
    QTest::newRow("12 bare word") << 12 << QVariant() << "STAT_NMAIL_SENT";
    QTest::newRow("13 bare word") << 13 << QVariant() << "STAT_NMAIL_RECEIVED";
    QTest::newRow("14 bare word") << 14 << QVariant() << "STAT_WEBMAIL_READ";
    QTest::newRow("15 bare word") << 15 << QVariant() << "STAT_WEBMAIL_REPLIED";
    // Since ; joins the recipients, an element that contains one would read as two addresses; a
    // row below expects that to be refused.
    QTest::newRow("16 invite joins the list with one ;")
        << 16 << fields({ { "FROM", "a@x.com" }, { "TO", QStringList { "b@y.com", "c@z.com" } } })
        << "SEND_BULK_INVITE: FROM=a@x.com, TO=b@y.com;c@z.com";
    QTest::newRow("16 invite sender is a text with blanks")
        << 16 << fields({ { "FROM", "Jane Doe" }, { "TO", QStringList { "b@y.com" } } })
        << "SEND_BULK_INVITE: FROM=Jane Doe, TO=b@y.com";
    QTest::newRow("17 device stat has no blank after the comma")
        << 17 << fields({ { "UID", "u-1" }, { "DEVICE_TYPE", "desktop" } })
        << "STAT_DEVICE: UID=u-1,DEVICE_TYPE=desktop";

    // Missing mandatory fields and unknown kinds.
    QTest::newRow("default request") << 0 << QVariant() << "";
    QTest::newRow("kind 18 is unknown") << 18 << fields({ { "NAME", "x" } }) << "";
    QTest::newRow("1 without port") << 1 << fields({ { "IP", "1.2.3.4" } }) << "";
    QTest::newRow("2 without code") << 2 << fields({ { "PORT", "25" } }) << "";
    QTest::newRow("4 without file name") << 4
                                         << fields({ { "TYPE", "1" }, { "SENDER", "a@x.com" },
                                                { "RECIPIENT", "b@y.com" } })
                                         << "";
    QTest::newRow("5 without name") << 5 << fields({ { "PASSWORD", "secret" } }) << "";
    // UID is missing here too, but the last row of this table shows that this alone is accepted
    // and gives UID= with no value. DATA is what makes the request fail.
    QTest::newRow("7 without data") << 7 << fields({ { "NAME", "joe@x.com" }, { "IP", "1.2.3.4" }, { "PORT", 995 } })
                                    << "";
    QTest::newRow("9 without domain") << 9 << fields({}) << "";
    // A list that is present but has no elements counts as a missing TO.
    QTest::newRow("16 with an empty list") << 16 << fields({ { "FROM", "a@x.com" }, { "TO", QStringList() } }) << "";

    // Values that would change the line are refused like a missing field.
    QTest::newRow("a second field smuggled into NAME") << 6 << fields({ { "NAME", "joe@x.com, KEY=x" } }) << "";
    // Written as it stands, the CR LF would end this command and make GET_IP a second one.
    // Trimming does not help, because the line end is inside the value.
    QTest::newRow("a line end in EMAIL") << 8 << fields({ { "EMAIL", "joe@x.com\r\nGET_IP" } }) << "";
    QTest::newRow("a ; in a TO element") << 16
                                         << fields({ { "FROM", "a@x.com" },
                                                { "TO", QStringList { "b@y.com;evil@z.com" } } })
                                         << "";
    QTest::newRow("a ; in the invite sender")
        << 16 << fields({ { "FROM", "Jane;evil@z.com" }, { "TO", QStringList { "b@y.com" } } }) << "";
    QTest::newRow("a line end in the invite sender")
        << 16 << fields({ { "FROM", "Jane\r\nHOMEBRIDGE_FIND: NAME=a" }, { "TO", QStringList { "b@y.com" } } }) << "";
    // Blanks are judged by field: an address must not contain one, while the sender of an invite
    // may, as in Jane Doe.
    QTest::newRow("a blank inside an address") << 6 << fields({ { "NAME", "joe @x.com" } }) << "";
    QTest::newRow("a blank inside the local part of EMAIL") << 8 << fields({ { "EMAIL", "john doe@x.com" } }) << "";
    // The length 3 is needed because fromLatin1() would otherwise stop at the NUL and the value
    // would be just u.
    QTest::newRow("NUL in a raw value") << 17 << fields({ { "UID", QString::fromLatin1("u\0v", 3) } }) << "";
    // Only = is replaced in a subject. A comma would start a new field, so it makes the whole
    // request fail instead of being rewritten.
    QTest::newRow("a comma in the subject")
        << 4
        << fields({ { "TYPE", "1" }, { "SENDER", "a@x.com" }, { "RECIPIENT", "b@y.com" }, { "FILENAME", "f1" },
               { "SUBJECT", "hi, KEY=1" } })
        << "";
    // Digest and Base64 are applied before the value enters the line, so commas and line ends in
    // the input cannot reach it. The three bytes x, comma and LF give eCwK, with no padding to
    // replace.
    QTest::newRow("encoded values may hold anything")
        << 7
        << fields({ { "NAME", "joe@x.com" }, { "PASSWORD", "a, b\r\n" }, { "IP", "1.2.3.4" }, { "DATA", "x,\n" },
               { "PORT", 1 } })
        << "HOMEBRIDGE_UPDATE_DATA: NAME=joe@x.com, PASSWORD=" + RegistryRequest::passwordDigest("a, b\r\n")
            + ", IP=1.2.3.4, DATA=eCwK, UID=, PORT=1, DEVICE_TYPE=unknown, VERSION=0";
}

void TestRegistryRequest::toString()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    QFETCH(QString, expected);
    QCOMPARE(RegistryRequest(type, data).toString(), expected);
}

void TestRegistryRequest::wireForm_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("line and CR LF") << 6 << fields({ { "NAME", "joe@x.com" } })
                                    << QByteArray("HOMEBRIDGE_FIND: NAME=joe@x.com\r\n");
    // A request whose text is empty still puts two bytes on the wire, so callers cannot tell a
    // refused request by an empty toWire().
    QTest::newRow("kind 18 sends a lone CR LF") << 18 << QVariant() << QByteArray("\r\n");
    QTest::newRow("default request sends a lone CR LF") << 0 << QVariant() << QByteArray("\r\n");
    // The two UTF-8 bytes c3 b6 are one character, U+00F6, and Latin-1 sends it as the single byte
    // f6.
    QTest::newRow("Latin-1 stays one byte") << 6 << fields({ { "NAME", QString::fromUtf8("j\xc3\xb6@x.com") } })
                                            << QByteArray("HOMEBRIDGE_FIND: NAME=j\xf6@x.com\r\n");
    // The three UTF-8 bytes form one character, so exactly one ? is expected, not three.
    QTest::newRow("beyond Latin-1 becomes ?") << 6 << fields({ { "NAME", QString::fromUtf8("\xe7\x8e\x8b@x.com") } })
                                              << QByteArray("HOMEBRIDGE_FIND: NAME=?@x.com\r\n");
}

void TestRegistryRequest::wireForm()
{
    QFETCH(int, type);
    QFETCH(QVariant, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(RegistryRequest(type, data).toWire(), expected);
}

// The digests are spelled out here because the last row of toString_data() computes its expected
// value with passwordDigest() itself and could not notice a change in the algorithm.
void TestRegistryRequest::passwordDigest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << ""
                           << "2jbc9d5oCm1uNx/jeFEVeD/QRao_";
    QTest::newRow("secret") << "secret"
                            << "5eh7O2NxePetQ3QWwbrIYlD/BfK_";
}

void TestRegistryRequest::passwordDigest()
{
    QFETCH(QString, password);
    QFETCH(QString, digest);
    QCOMPARE(RegistryRequest::passwordDigest(password), digest);
}

// The masked form must keep the names, order and defaults of the real line and replace only the
// values of PASSWORD and KEY with ***.
void TestRegistryRequest::logStringMasksSecrets()
{
    const RegistryRequest relayList(5, fields({ { "NAME", "joe@x.com" }, { "PASSWORD", "secret" } }));
    QCOMPARE(relayList.toLogString(),
        QStringLiteral("HOMEBRIDGE_REQUEST_RELAY_LIST: NAME=joe@x.com, PASSWORD=***, VERSION=1"));
    const RegistryRequest webmail(4,
        fields({ { "TYPE", "1" }, { "SENDER", "a@x.com" }, { "RECIPIENT", "b@y.com" }, { "FILENAME", "f1" },
            { "KEY", "00112233" } }));
    // Shows first that the key really is in the line to be sent; without that, the masked
    // comparison would not prove that anything was hidden.
    QVERIFY(webmail.toString().endsWith("KEY=00112233"));
    QCOMPARE(webmail.toLogString(),
        QStringLiteral("SEND_WEBMAIL_WITH_URL: TYPE=1, FROM=a@x.com, TO=b@y.com, EMAIL_ID=f1, KEY=***"));
}

void TestRegistryRequest::accessors()
{
    // A default request has kind 0 and no data, the same state as the "default request" rows
    // above.
    const RegistryRequest empty;
    QCOMPARE(empty.type(), 0);
    QVERIFY(!empty.data().isValid());
    const RegistryRequest find(RegistryRequest::HOMEBRIDGE_FIND, fields({ { "NAME", "joe@x.com" } }));
    QCOMPARE(find.type(), 6);
    QCOMPARE(find.data().toMap().value("NAME").toString(), QStringLiteral("joe@x.com"));
}

QTEST_GUILESS_MAIN(TestRegistryRequest)
#include "tst_registryrequest.moc"
