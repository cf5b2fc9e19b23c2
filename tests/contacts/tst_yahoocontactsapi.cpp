/*
 * Drives YahooContactsApi through sign-in and the contacts request against one
 * FakeContactsProvider shared by the tests, and judges the outcome from both ends: the signals the
 * source emits and the event lines the provider logs. The provider is started once and writes the
 * configuration that m_config is read from, so the source finds it through ordinary settings. Its
 * log is cleared before each test, which lets the tests count and index events from zero. The
 * tests of the base string and of percent encoding send no request and compare returned text with
 * literals.
 */
#include "ContactsSourceConfig.h"
#include "ContactsText.h"
#include "FakeContactsProvider.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "YahooContactsApi.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

// The OAuth 1.0a source against the fake provider over TLS on 127.0.0.1,
// which checks the PLAINTEXT token requests and recomputes the HMAC-SHA1
// signature of the contacts request.
class TestYahooContactsApi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void signInAndContacts();
    void freshNonces();
    void verifierOncePerValue();
    void tamperedSignatureRefused();
    void signatureBaseString();
    void percentEncoding_data();
    void percentEncoding();

private:
    std::unique_ptr<FakeContactsProvider> m_provider;
    ContactsSourceConfig m_config;
};

void TestYahooContactsApi::initTestCase()
{
    // A failed check in initTestCase() makes QtTest skip the test functions, so none of them has
    // to cope with a provider that did not start.
    m_provider = std::make_unique<FakeContactsProvider>(TestEnv::freshDir(QStringLiteral("provider")));
    QVERIFY2(m_provider->start(), qPrintable(m_provider->errorText()));
    const QString configDir = TestEnv::freshDir(QStringLiteral("config"));
    QVERIFY(m_provider->writeConfig(configDir));
    SettingsProvider settings(configDir);
    m_config = ContactsSourceConfig::fromSettings(&settings);
    QVERIFY(m_config.isYahooConfigured());
}

void TestYahooContactsApi::init()
{
    // QtTest calls this before each test function and each data row. With events of an earlier
    // test still in the log, the count of 1 and the at(0) lookups below would hit the wrong
    // requests.
    m_provider->clearEvents();
}

void TestYahooContactsApi::signInAndContacts()
{
    YahooContactsApi api(m_config, nullptr);
    // A spy records only what is emitted after its construction, so both are set up before the
    // first request.
    QSignalSpy urls(&api, &YahooContactsApi::authUrl);
    QSignalSpy parsed(&api, &YahooContactsApi::contactsParsed);
    api.requestAuthUrl();
    QVERIFY(urls.wait(15000));
    // The size is compared first because at(0) on an empty list is an assertion failure rather
    // than a failed test.
    QCOMPARE(m_provider->eventsWith(QStringLiteral("YREQTOKEN")).size(), 1);
    QVERIFY(m_provider->eventsWith(QStringLiteral("YREQTOKEN")).at(0).startsWith(QLatin1String("YREQTOKEN ok")));
    // The request token ("rt/1+req") goes into the address encoded.
    const QUrl auth(urls.at(0).at(0).toString());
    QCOMPARE(auth.path(), QStringLiteral("/oauth/v2/request_auth"));
    QCOMPARE(QUrlQuery(auth).queryItemValue(QStringLiteral("oauth_token"), QUrl::FullyDecoded),
        FakeContactsProvider::kRequestToken);

    // One call leads to two requests, the access token and then the contacts. Waiting for
    // contactsParsed alone is enough, since both events are in the log by then.
    api.processAuthCode(FakeContactsProvider::kVerifier);
    QVERIFY(parsed.wait(15000));
    QVERIFY(m_provider->eventsWith(QStringLiteral("YACCESS")).at(0).startsWith(QLatin1String("YACCESS ok")));
    QVERIFY(m_provider->eventsWith(QStringLiteral("YCONTACTS")).at(0).startsWith(QLatin1String("YCONTACTS 200")));
    // The second of two "email" fields wins; a contact without one is left out.
    QCOMPARE(parsed.at(0).at(0).toString(),
        QStringLiteral("Full name: Ann Lee, email: ann@example.net\r\nemail: bare@example.net\r\n"));
}

void TestYahooContactsApi::freshNonces()
{
    YahooContactsApi api(m_config, nullptr);
    QSignalSpy urls(&api, &YahooContactsApi::authUrl);
    api.requestAuthUrl();
    // The second call follows without a turn of the event loop, so two requests of one object are
    // under way together and must still differ in their nonce.
    api.requestAuthUrl();
    QVERIFY(m_provider->waitForEvent(QStringLiteral("YREQTOKEN"), 2));
    const QStringList requests = m_provider->eventsWith(QStringLiteral("YREQTOKEN"));
    // The anchors make the whole line count: a nonce of 14 or 16 characters, or one with a capital
    // letter, does not match.
    const QRegularExpression nonce(QStringLiteral("^YREQTOKEN ok nonce=([a-z0-9]{15})$"));
    const auto first = nonce.match(requests.at(0));
    const auto second = nonce.match(requests.at(1));
    QVERIFY2(first.hasMatch() && second.hasMatch(), qPrintable(requests.join(QLatin1Char('\n'))));
    QVERIFY(first.captured(1) != second.captured(1));
}

void TestYahooContactsApi::verifierOncePerValue()
{
    YahooContactsApi api(m_config, nullptr);
    QSignalSpy urls(&api, &YahooContactsApi::authUrl);
    QSignalSpy parsed(&api, &YahooContactsApi::contactsParsed);
    api.requestAuthUrl();
    QVERIFY(urls.wait(15000));
    api.processAuthCode(FakeContactsProvider::kVerifier);
    // The repeat comes before any reply to the first call could be handled, so it has to be
    // recognised while that exchange is still open.
    api.processAuthCode(FakeContactsProvider::kVerifier);
    QVERIFY(parsed.wait(15000));
    QCOMPARE(m_provider->eventCount(QStringLiteral("YACCESS")), 1);
    // Another verifier is another request (which the provider refuses); a
    // request for the repeated verifier would have been sent before it, so
    // the refusal is the second request the provider sees.
    api.processAuthCode(QStringLiteral("other"));
    QVERIFY(m_provider->waitForEvent(QStringLiteral("YACCESS"), 2));
    QCOMPARE(m_provider->eventsWith(QStringLiteral("YACCESS")).at(1).section(QLatin1Char(' '), 0, 2),
        QStringLiteral("YACCESS bad verifier"));
}

void TestYahooContactsApi::tamperedSignatureRefused()
{
    YahooContactsApi api(m_config, nullptr);
    QSignalSpy parsed(&api, &YahooContactsApi::contactsParsed);
    // Called directly, without signing in. Token and guid are the right ones and only the secret
    // differs, so the refusal can be put down to the signature.
    api.retrieveContacts(
        FakeContactsProvider::kYahooToken, QStringLiteral("not-the-secret"), FakeContactsProvider::kYahooGuid);
    QVERIFY(parsed.wait(15000));
    // value(0) gives an empty string when no event was logged, which fails the comparison instead
    // of asserting.
    QCOMPARE(m_provider->eventsWith(QStringLiteral("YCONTACTS")).value(0).section(QLatin1Char(' '), 0, 3),
        QStringLiteral("YCONTACTS 401 bad signature"));
    // A refused request is reported through the same signal as a success, with the error text in
    // place of the contacts.
    QCOMPARE(parsed.at(0).at(0).toString(), contactParseErrorText());

    // The same request with the right secret passes.
    api.retrieveContacts(
        FakeContactsProvider::kYahooToken, FakeContactsProvider::kYahooSecret, FakeContactsProvider::kYahooGuid);
    // wait() needs a further emission; the one already recorded does not satisfy it.
    QVERIFY(parsed.wait(15000));
    QVERIFY(m_provider->eventsWith(QStringLiteral("YCONTACTS")).value(1).startsWith(QLatin1String("YCONTACTS 200")));
}

void TestYahooContactsApi::signatureBaseString()
{
    // Changes go into a copy, because the other tests need m_config to keep pointing at the
    // provider.
    ContactsSourceConfig config = m_config;
    config.yahooApiBase = QStringLiteral("https://api.example");
    config.yahooConsumerKey = QStringLiteral("key1");
    YahooContactsApi api(config, nullptr);
    // The token is encoded twice in the base string and once in the address.
    QCOMPARE(api.contactsBaseString(
                 QStringLiteral("a/b+c"), QStringLiteral("U1"), QStringLiteral("nonce1"), QStringLiteral("1700000000")),
        QByteArray("GET&https%3A%2F%2Fapi.example%2Fv1%2Fuser%2FU1%2Fcontacts&format%3Djson"
                   "%26oauth_consumer_key%3Dkey1%26oauth_nonce%3Dnonce1"
                   "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1700000000"
                   "%26oauth_token%3Da%252Fb%252Bc%26oauth_version%3D1.0"));
    // The token "a/b+c" becomes a%2Fb%2Bc here; encoding that again for the base string turns each
    // % into %25, giving a%252Fb%252Bc. The signature comes last and is absent from the base
    // string, since it is computed over it.
    QCOMPARE(api.contactsAddress(QStringLiteral("a/b+c"), QStringLiteral("U1"), QStringLiteral("nonce1"),
                 QStringLiteral("1700000000"), QByteArray("s+g/=")),
        QStringLiteral("https://api.example/v1/user/U1/contacts?format=json&oauth_consumer_key=key1"
                       "&oauth_nonce=nonce1&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1700000000"
                       "&oauth_token=a%2Fb%2Bc&oauth_version=1.0&oauth_signature=s%2Bg%2F%3D"));
}

void TestYahooContactsApi::percentEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("unreserved characters stay") << "aZ09-._~" << QByteArray("aZ09-._~");
    QTest::newRow("delimiters and blanks are encoded") << "a b&c=d+e/f" << QByteArray("a%20b%26c%3Dd%2Be%2Ff");
    // One character, two UTF-8 bytes (C3 A9), hence two escapes.
    QTest::newRow("non-ASCII as UTF-8 bytes") << QString::fromUtf8("é") << QByteArray("%C3%A9");
}

void TestYahooContactsApi::percentEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(YahooContactsApi::percentEncode(text), encoded);
}

QTEST_GUILESS_MAIN(TestYahooContactsApi)
#include "tst_yahoocontactsapi.moc"
