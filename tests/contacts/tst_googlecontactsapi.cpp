/*
 * Runs a sign-in from consent address to contact text and checks both ends: the signals the source
 * emits and the event log the provider keeps. One provider serves the whole run, and the
 * configuration is read back from the settings file it writes. Its switches and log are shared
 * state, so they are reset before each test. A test that signs in asks for the consent address,
 * takes the code from the approval page, hands it to processAuthCode and then waits for a signal
 * or a provider event. The order matters, because the code belongs to the state and challenge of
 * that one address.
 */
#include "ContactsSourceConfig.h"
#include "ContactsText.h"
#include "FakeContactsProvider.h"
#include "GoogleContactsApi.h"
#include "SettingsProvider.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

// The OAuth 2.0 source against the fake provider over TLS on 127.0.0.1: the
// consent address, the token request the provider checks, and the paged feed.
class TestGoogleContactsApi : public QObject
{
    Q_OBJECT
private slots:
    // A failed check in here makes Qt Test skip the tests that follow, so they can rely on a
    // running provider and a complete configuration.
    void initTestCase();
    void init();
    void consentAddress();
    void feedPages_data();
    void feedPages();
    void feedAnswerNotJson();
    void tokenAnswerWithoutToken();
    void codeOnlyFromThisSignIn_data();
    void codeOnlyFromThisSignIn();
    void untrustedProviderGetsNoCode();
    void configurationFromSettings();

private:
    std::unique_ptr<GoogleContactsApi> makeApi() const;
    // Plays the user's consent: the approval page for the sign-in of
    // consentUrl, with the code the provider put into it.
    QString approve(const QString &consentUrl, QString *title = nullptr);
    // Returns the body, or an empty array when no answer comes within 15 seconds; the reply's
    // error is not looked at.
    QByteArray fetch(const QUrl &url);

    std::unique_ptr<FakeContactsProvider> m_provider;
    // Tests that need other settings work on a copy or on their own folder, so this one stays as
    // initTestCase left it.
    ContactsSourceConfig m_config;
};

void TestGoogleContactsApi::initTestCase()
{
    // The provider has to run before writeConfig is called, and it stays up until the test object
    // is destroyed.
    m_provider = std::make_unique<FakeContactsProvider>(TestEnv::freshDir(QStringLiteral("provider")));
    QVERIFY2(m_provider->start(), qPrintable(m_provider->errorText()));
    const QString configDir = TestEnv::freshDir(QStringLiteral("config"));
    QVERIFY(m_provider->writeConfig(configDir));
    SettingsProvider settings(configDir);
    m_config = ContactsSourceConfig::fromSettings(&settings);
    QVERIFY(m_config.isGoogleConfigured());
}

// Qt Test calls this before each test function and each data row. A test may therefore change a
// switch without putting it back, and event counts start from an empty log.
void TestGoogleContactsApi::init()
{
    m_provider->set(QStringLiteral("google_contacts"), QStringLiteral("3"));
    m_provider->set(QStringLiteral("google_feed"), QStringLiteral("json"));
    m_provider->set(QStringLiteral("google_token"), QStringLiteral("ok"));
    m_provider->clearEvents();
}

std::unique_ptr<GoogleContactsApi> TestGoogleContactsApi::makeApi() const
{
    return std::make_unique<GoogleContactsApi>(m_config, nullptr);
}

// Blocks by running the event loop inside the spy's wait, so callers can use the page like a plain
// return value.
QByteArray TestGoogleContactsApi::fetch(const QUrl &url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // This replaces the default list, so the test CA is the one root accepted here, whatever the
    // machine has installed.
    ssl.setCaCertificates({ TestCa::instance().caCertificate });
    request.setSslConfiguration(ssl);
    QNetworkReply *reply = manager.get(request);
    // The finished signal arrives through the event loop, which does not run before wait, so a spy
    // created after get still catches it.
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(15000))
        return QByteArray();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// Carries state and code_challenge over from the consent address, because the provider ties its
// code to them, then cuts the code out of the returned HTML. If the page did not load or has no
// such field, the result is an empty string.
QString TestGoogleContactsApi::approve(const QString &consentUrl, QString *title)
{
    const QUrlQuery consent(QUrl(consentUrl).query());
    QUrl approval(m_provider->baseUrl() + QStringLiteral("/o/oauth2/approval"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("state"), consent.queryItemValue(QStringLiteral("state")));
    query.addQueryItem(QStringLiteral("challenge"), consent.queryItemValue(QStringLiteral("code_challenge")));
    approval.setQuery(query);
    const QString page = QString::fromUtf8(fetch(approval));
    // The [^>]* part keeps the match inside the tag with id='code', so the value of another field
    // cannot be picked up.
    const auto code = QRegularExpression(QStringLiteral("id='code'[^>]*value='([^']*)'")).match(page);
    const auto pageTitle = QRegularExpression(QStringLiteral("<title>([^<]*)</title>")).match(page);
    if (title)
        *title = pageTitle.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // The code stands HTML-escaped in the attribute: "a&amp;b" on the page is the code "a&b".
    // Without this step the token request would send a different code.
    return code.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// Both addresses are expected right after the calls, without waiting: authUrl is emitted before
// requestAuthUrl returns, and the other tests depend on that.
void TestGoogleContactsApi::consentAddress()
{
    auto api = makeApi();
    QSignalSpy urls(api.get(), &GoogleContactsApi::authUrl);
    api->requestAuthUrl(QStringLiteral("ann lee+x@example.org"));
    api->requestAuthUrl(QString());
    QCOMPARE(urls.size(), 2);
    const QUrl first(urls.at(0).at(0).toString());
    QCOMPARE(first.scheme(), QStringLiteral("https"));
    QCOMPARE(first.path(), QStringLiteral("/o/oauth2/auth"));
    const QUrlQuery query(first);
    // Full decoding is needed for the login hint: by default QUrlQuery leaves %2B as it is. It
    // does not read "+" as a blank either, so a blank sent as "+" would fail the comparison.
    auto item = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    QCOMPARE(item("client_id"), FakeContactsProvider::kClientId);
    QCOMPARE(item("response_type"), QStringLiteral("code"));
    QCOMPARE(item("scope"), QStringLiteral("openid email https://contacts.example/m8/feeds"));
    // This redirect value asks for the code to be shown in the page instead of sent to an address,
    // which is why approve reads HTML.
    QCOMPARE(item("redirect_uri"), QStringLiteral("urn:ietf:wg:oauth:2.0:oob"));
    QCOMPARE(item("code_challenge_method"), QStringLiteral("S256"));
    // An S256 challenge is the SHA-256 hash in unpadded base64url: 32 bytes are 256 bits, and at 6
    // bits a character that takes 43 characters.
    QCOMPARE(item("code_challenge").size(), 43);
    QVERIFY(item("state").size() >= 16);
    QCOMPARE(item("login_hint"), QStringLiteral("ann lee+x@example.org"));
    // Each sign-in has its own state and challenge.
    const QUrlQuery second(QUrl(urls.at(1).at(0).toString()));
    QVERIFY(second.queryItemValue(QStringLiteral("state")) != item("state"));
    QVERIFY(second.queryItemValue(QStringLiteral("code_challenge")) != item("code_challenge"));
    // An empty hint is still sent, as the last item and with no value.
    QVERIFY(urls.at(1).at(0).toString().endsWith(QLatin1String("&login_hint=")));
}

// The start indexes are 1-based and step by 500. A page that is not full ends the reading: 1,200
// contacts come as 500, 500 and 200. With exactly 500 the first page is full, so only the request
// at 501 shows that nothing follows.
void TestGoogleContactsApi::feedPages_data()
{
    QTest::addColumn<int>("contacts");
    QTest::addColumn<QStringList>("feeds");
    QTest::addColumn<int>("lines");
    QTest::newRow("1,200 contacts come in three pages") << 1200 << QStringList { "1", "501", "1001" } << 1200;
    QTest::newRow("exactly 500 contacts ask once more at 501") << 500 << QStringList { "1", "501" } << 500;
    QTest::newRow("an empty account gives an empty text") << 0 << QStringList { "1" } << 0;
}

void TestGoogleContactsApi::feedPages()
{
    QFETCH(int, contacts);
    QFETCH(QStringList, feeds);
    QFETCH(int, lines);
    m_provider->set(QStringLiteral("google_contacts"), QString::number(contacts));
    auto api = makeApi();
    QSignalSpy urls(api.get(), &GoogleContactsApi::authUrl);
    QSignalSpy parsed(api.get(), &GoogleContactsApi::contactsParsed);
    api->requestAuthUrl(QString());
    QCOMPARE(urls.size(), 1);
    const QString code = approve(urls.at(0).at(0).toString());
    // The provider's codes carry "+", "/" and "&": the token body must encode them.
    QVERIFY(code.contains(QLatin1Char('+')) && code.contains(QLatin1Char('&')));
    // One call sets off the token request and then the feed pages one after another;
    // contactsParsed comes once the last page is in, hence the longer wait.
    api->processAuthCode(code);
    QVERIFY(parsed.wait(30000));
    QCOMPARE(m_provider->eventsWith(QStringLiteral("TOKEN")), QStringList { "TOKEN ok" });
    QStringList expected;
    for (const QString &start : feeds)
        expected << QStringLiteral("FEED %1 ok").arg(start);
    // Comparing whole lists checks the order of the requests too, and that no page was asked for
    // twice.
    QCOMPARE(m_provider->eventsWith(QStringLiteral("FEED")), expected);

    const QString text = parsed.at(0).at(0).toString();
    // A contact takes one line with its own line end, with or without a name, so counting line
    // ends counts contacts.
    QCOMPARE(text.count(QStringLiteral("\r\n")), lines);
    // The five sample lines cover a contact with a name, one without (2 and 5) and one with two
    // addresses (4). The row with no contacts has no such lines.
    if (contacts >= 5) {
        const QStringList first = text.split(QStringLiteral("\r\n")).mid(0, 5);
        QCOMPARE(first,
            (QStringList { "Full name: Given1 Family 1, email: contact0001@example.org",
                "email: contact0002@example.org", "Full name: Given3 Family 3, email: contact0003@example.org",
                "Full name: Given4 Family 4, email: contact0004@example.org, work0004@example.org",
                "email: contact0005@example.org" }));
    }
    // The last contact at the very end shows that the third page was appended after the other two.
    if (contacts == 1200)
        QVERIFY(text.endsWith(QLatin1String("Family 1200, email: contact1200@example.org\r\n")));
}

// An unreadable feed still ends in contactsParsed, with the error text in place of contacts, so a
// listener is not left waiting.
void TestGoogleContactsApi::feedAnswerNotJson()
{
    m_provider->set(QStringLiteral("google_feed"), QStringLiteral("garbage"));
    auto api = makeApi();
    QSignalSpy urls(api.get(), &GoogleContactsApi::authUrl);
    QSignalSpy parsed(api.get(), &GoogleContactsApi::contactsParsed);
    api->requestAuthUrl(QString());
    api->processAuthCode(approve(urls.at(0).at(0).toString()));
    QVERIFY(parsed.wait(15000));
    QCOMPARE(parsed.at(0).at(0).toString(), contactParseErrorText());
}

// The provider accepts the request and logs it as ok, but its answer holds no token. The source
// then emits neither accessToken nor contactsParsed and asks for no feed.
void TestGoogleContactsApi::tokenAnswerWithoutToken()
{
    m_provider->set(QStringLiteral("google_token"), QStringLiteral("missing"));
    auto api = makeApi();
    QSignalSpy urls(api.get(), &GoogleContactsApi::authUrl);
    QSignalSpy parsed(api.get(), &GoogleContactsApi::contactsParsed);
    QSignalSpy tokens(api.get(), &GoogleContactsApi::accessToken);
    api->requestAuthUrl(QString());
    api->processAuthCode(approve(urls.at(0).at(0).toString()));
    QVERIFY(m_provider->waitForEvent(QStringLiteral("TOKEN ok")));
    // The event is logged on the provider's side, so the source needs some time to handle the
    // answer before the absence of signals means anything.
    QTest::qWait(300);
    QCOMPARE(tokens.size(), 0);
    QCOMPARE(parsed.size(), 0);
    QCOMPARE(m_provider->eventCount(QStringLiteral("FEED")), 0);
}

// A page counts when scheme, host and port are the provider's and the state stands in either the
// title or the address.
void TestGoogleContactsApi::codeOnlyFromThisSignIn_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("accepted");
    // %1 the provider's port, %2 this sign-in's state.
    QTest::newRow("approval page naming the state in its title") << "https://127.0.0.1:%1/o/oauth2/approval"
                                                                 << "Success state=%2&code=4/x" << true;
    QTest::newRow("state in the page's address") << "https://127.0.0.1:%1/o/oauth2/approval?state=%2"
                                                 << "Success" << true;
    // The state with one "x" added has to fail, so comparing only its beginning would not be
    // enough.
    QTest::newRow("another state") << "https://127.0.0.1:%1/o/oauth2/approval"
                                   << "Success state=%2x&code=4/x" << false;
    QTest::newRow("no state") << "https://127.0.0.1:%1/o/oauth2/approval"
                              << "Success code=4/x" << false;
    // The name may lead to the same machine, but the host is compared as written.
    QTest::newRow("another host") << "https://localhost:%1/o/oauth2/approval?state=%2"
                                  << "Success state=%2&code=4/x" << false;
    QTest::newRow("another port") << "https://127.0.0.1:1/o/oauth2/approval?state=%2"
                                  << "Success state=%2" << false;
    QTest::newRow("plain http") << "http://127.0.0.1:%1/o/oauth2/approval?state=%2"
                                << "Success state=%2" << false;
}

void TestGoogleContactsApi::codeOnlyFromThisSignIn()
{
    QFETCH(QString, address);
    QFETCH(QString, title);
    QFETCH(bool, accepted);
    auto api = makeApi();
    QSignalSpy urls(api.get(), &GoogleContactsApi::authUrl);
    api->requestAuthUrl(QString());
    const QString state = QUrlQuery(QUrl(urls.at(0).at(0).toString())).queryItemValue(QStringLiteral("state"));
    const QUrl url(address.arg(m_provider->port()).arg(state));
    // QString::arg fills the lowest-numbered marker left, so one call is enough for a title that
    // has only %2.
    QCOMPARE(api->isCodePage(url, title.arg(state)), accepted);
    if (accepted) {
        // One consent hands over one code.
        api->processAuthCode(QStringLiteral("4/x"));
        QVERIFY(!api->isCodePage(url, title.arg(state)));
    }
}

void TestGoogleContactsApi::untrustedProviderGetsNoCode()
{
    // Without the test CA the provider's certificate is not trusted: the
    // token request fails in the handshake and never reaches it.
    ContactsSourceConfig config = m_config;
    // Only the source loses the CA. The fetch helper brings its own trust list, so approve still
    // gets a genuine code and the handshake alone stops the request.
    config.extraCaCertificates.clear();
    GoogleContactsApi api(config, nullptr);
    QSignalSpy urls(&api, &GoogleContactsApi::authUrl);
    QSignalSpy tokens(&api, &GoogleContactsApi::accessToken);
    api.requestAuthUrl(QString());
    const QString code = approve(urls.at(0).at(0).toString());
    api.processAuthCode(code);
    // The token request is already under way when processAuthCode returns, and its reply is found
    // among the source's child objects.
    auto *reply = api.findChild<QNetworkReply *>();
    QVERIFY(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(15000));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(m_provider->eventCount(QStringLiteral("TOKEN")), 0);
    QCOMPARE(tokens.size(), 0);
}

void TestGoogleContactsApi::configurationFromSettings()
{
    const QString dir = TestEnv::freshDir(QStringLiteral("partial"));
    // The listed key is left out of the written file, so one missing value is enough to make the
    // source unconfigured and silent.
    QVERIFY(m_provider->writeConfig(dir, { QStringLiteral("google_client_secret") }));
    SettingsProvider partial(dir);
    GoogleContactsApi unconfigured(ContactsSourceConfig::fromSettings(&partial), nullptr);
    QVERIFY(!unconfigured.isConfigured());
    QSignalSpy urls(&unconfigured, &GoogleContactsApi::authUrl);
    unconfigured.requestAuthUrl(QString());
    QCOMPARE(urls.size(), 0);

    // A base address that is not https is refused.
    QSettings raw(QDir(dir).filePath(QStringLiteral("config.cfg")), QSettings::IniFormat);
    // The missing secret is filled in first, so that the plain http base is the only reason left
    // for refusal.
    raw.setValue(QStringLiteral("ContactsImport/google_client_secret"), FakeContactsProvider::kClientSecret);
    raw.setValue(QStringLiteral("ContactsImport/google_auth_base"), QStringLiteral("http://127.0.0.1:1"));
    // QSettings may hold changes back; they must be in the file before the next SettingsProvider
    // reads it.
    raw.sync();
    SettingsProvider plain(dir);
    QVERIFY(!ContactsSourceConfig::fromSettings(&plain).isGoogleConfigured());
}

QTEST_GUILESS_MAIN(TestGoogleContactsApi)
#include "tst_googlecontactsapi.moc"
