/*
 * Checks the number from 0 to 5 that Utils::accountType gives an address, and what the yes/no
 * address tests make of it. Each case scripts a reply in a fake registry under an exact request
 * line, looks the address up, and in many cases counts requests to tell a remembered answer from a
 * repeated question. Remembered answers live in a process-wide table that outlasts a test
 * function, while the fake registry is replaced around each one, so cases need addresses not used
 * before. The resolver is process-wide too: a test that takes it away has to install it again.
 */
#include "AccountTypeQuery.h"
#include "RegistryFixture.h"
#include "ServiceConstants.h"
#include "Utils.h"

#include <QThread>
#include <QtTest>

#include <atomic>

// Utils::accountType and the address tests, through the resolver that
// start-up installs, against a fake registry (blocking queries on the test's
// own threads).
class TestAccountType : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void types_data();
    void types();
    void registeredAddressIsAskedOnce();
    void letterCaseMakesAnotherEntry();
    void unreachableThenAskedAgain();
    void forgottenAddressIsAskedAgain();
    void addressTests_data();
    void addressTests();
    void withoutResolverEverythingIsUnclassified();
    void concurrentLookups();

private:
    // Builds the key under which a reply is scripted and its requests are counted. The address
    // goes in letter for letter, so the same address in capitals is a different request.
    static QString find(const QString &address) { return "HOMEBRIDGE_FIND: NAME=" + address; }

    std::unique_ptr<FakeRegistry> m_registry;
};

namespace {
const QString ourDomain = QLatin1String(ServiceConstants::kMailDomain);
// A plain int, so fresh() may only be called from the test's own thread; concurrentLookups builds
// its addresses before any worker starts.
int s_counter = 0;

// A fresh address per call, so the process-wide table holds nothing for it.
QString fresh(const QString &domain)
{
    return QStringLiteral("user%1@%2").arg(++s_counter).arg(domain);
}
} // namespace

void TestAccountType::initTestCase()
{
    RegistryFixture::useShortTimeouts();
    AccountTypeQuery::install();
}

void TestAccountType::init()
{
    // Runs before every data row as well, so each row counts requests and connections from zero.
    m_registry = RegistryFixture::start();
    QVERIFY(m_registry);
}

void TestAccountType::cleanup()
{
    // Resetting here ends the old registry before the next init() starts one; the assignment in
    // init() alone would have both alive for a moment.
    m_registry.reset();
}

void TestAccountType::types_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<int>("type");
    // True where the second look-up must be served without a request. In these rows that holds for
    // types 3, 4 and 5, and not for 0, 1 and 2.
    QTest::addColumn<bool>("remembered");

    // A script of two steps: send the reply line, then close the connection.
    const auto line = [](const QString &reply) { return QStringList { "S: " + reply, "!close" }; };
    QTest::newRow("registered without DEVICE_TYPE gives 3")
        << fresh("example.com") << line("OK IP=1.2.3.4, PORT=995") << 3 << true;
    QTest::newRow("registered mobile device gives 3")
        << fresh(ourDomain) << line("OK DEVICE_TYPE=mobile, HIPAA=true") << 3 << true;
    QTest::newRow("pro without HIPAA gives 4") << fresh("example.com") << line("OK DEVICE_TYPE=pro") << 4 << true;
    QTest::newRow("pro with HIPAA false gives 4")
        << fresh("example.com") << line("OK DEVICE_TYPE=pro, HIPAA=false") << 4 << true;
    // The capitals in PRO and TRUE are deliberate: both values must be recognised whatever their
    // letter case.
    QTest::newRow("pro with HIPAA gives 5")
        << fresh("example.com") << line("OK DEVICE_TYPE=PRO, HIPAA=TRUE") << 5 << true;
    QTest::newRow("unknown address of the service gives 1")
        << fresh(ourDomain) << line("FAILED_NOT_EXISTS") << 1 << false;
    QTest::newRow("unknown address of the service in capitals gives 1")
        << fresh(ourDomain.toUpper()) << line("FAILED_NOT_EXISTS") << 1 << false;
    QTest::newRow("unknown foreign address gives 2") << fresh("example.com") << line("FAILED_NOT_EXISTS") << 2 << false;
    // The one address here that does not come from fresh(). That does no harm, because an unknown
    // address is not remembered and leaves nothing behind for later rows.
    QTest::newRow("an address without @ is its own domain") << ourDomain << line("FAILED_NOT_EXISTS") << 1 << false;
    // Only FAILED_NOT_EXISTS settles that an address is unknown. Other failures leave it
    // unclassified, and the next look-up asks again.
    QTest::newRow("another status gives 0") << fresh("example.com") << line("FAILED_AUTH") << 0 << false;
    QTest::newRow("an unrecognised reply gives 0") << fresh("example.com") << line("MAYBE") << 0 << false;
    QTest::newRow("a registry that closes without reply gives 0")
        << fresh("example.com") << QStringList { "!close" } << 0 << false;
}

void TestAccountType::types()
{
    QFETCH(QString, address);
    QFETCH(QStringList, answer);
    QFETCH(int, type);
    QFETCH(bool, remembered);
    // One script serves both look-ups below: where the answer is not remembered, the same line is
    // requested twice and gets the same reply.
    m_registry->answer(find(address), answer);
    QCOMPARE(Utils::accountType(address), type);
    QCOMPARE(Utils::accountType(address), type);
    QCOMPARE(m_registry->requestCount(find(address)), remembered ? 1 : 2);
    // The total over all request lines equals the count for this address, so nothing else was
    // asked on the way.
    QCOMPARE(m_registry->requests().size(), remembered ? 1 : 2);
}

void TestAccountType::registeredAddressIsAskedOnce()
{
    const QString address = fresh("example.com");
    m_registry->answerLine(find(address), "OK DEVICE_TYPE=pro");
    QCOMPARE(Utils::accountType(address), 4);
    QCOMPARE(Utils::accountType(address), 4);
    // Counts connections rather than request lines: the second look-up must not even connect.
    QCOMPARE(m_registry->connectionCount(), 1);
}

void TestAccountType::letterCaseMakesAnotherEntry()
{
    const QString address = fresh("example.com");
    const QString capitals = address.toUpper();
    m_registry->answerLine(find(address), "OK DEVICE_TYPE=pro");
    m_registry->answerLine(find(capitals), "OK DEVICE_TYPE=pro, HIPAA=true");
    QCOMPARE(Utils::accountType(address), 4);
    QCOMPARE(Utils::accountType(capitals), 5);
    // Going back to the first spelling must still give 4. A table that ignored letter case would
    // return the 5 stored for the capitals, or would never have asked for them.
    QCOMPARE(Utils::accountType(address), 4);
    QCOMPARE(m_registry->requests(), QStringList({ find(address), find(capitals) }));
}

void TestAccountType::unreachableThenAskedAgain()
{
    const QString address = fresh("example.com");
    m_registry->answer(find(address), {}); // silence: the blocking waits run out
    QCOMPARE(Utils::accountType(address), 0);
    // The 0 from the silent registry must not have been stored, or this new answer would never be
    // fetched. A bare OK counts as registered and gives 3.
    m_registry->answerLine(find(address), "OK");
    QCOMPARE(Utils::accountType(address), 3);
    QCOMPARE(m_registry->requestCount(find(address)), 2);
}

void TestAccountType::forgottenAddressIsAskedAgain()
{
    const QString address = fresh(ourDomain);
    m_registry->answerLine(find(address), "OK DEVICE_TYPE=pro");
    QCOMPARE(Utils::accountType(address), 4);
    // Without this call the remembered 4 would be returned below, and the registry would see one
    // request instead of two.
    Utils::forgetAccountType(address);
    m_registry->answerLine(find(address), "OK DEVICE_TYPE=mobile");
    QCOMPARE(Utils::accountType(address), 3);
    QCOMPARE(m_registry->requestCount(find(address)), 2);
}

void TestAccountType::addressTests_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reply"); // empty: the test must not ask
    // The expected results follow two inputs, domain and type. In these rows the first test holds
    // for the service's domain or types 4 and 5, the second for type 5, and the third for the
    // service's domain with type 3.
    QTest::addColumn<bool>("norvane");
    QTest::addColumn<bool>("sentrel");
    QTest::addColumn<bool>("mobileServer");

    QTest::newRow("service address on a mobile HomeBridge")
        << fresh(ourDomain) << "OK DEVICE_TYPE=mobile" << true << false << true;
    QTest::newRow("service address in capitals on a mobile HomeBridge")
        << fresh(ourDomain.toUpper()) << "OK DEVICE_TYPE=mobile" << true << false << true;
    QTest::newRow("service address on a pro HomeBridge")
        << fresh(ourDomain) << "OK DEVICE_TYPE=pro" << true << false << false;
    QTest::newRow("unknown service address") << fresh(ourDomain) << "FAILED_NOT_EXISTS" << true << false << false;
    QTest::newRow("foreign address on a pro HomeBridge")
        << fresh("example.com") << "OK DEVICE_TYPE=pro" << true << false << false;
    QTest::newRow("foreign address on a HIPAA pro HomeBridge")
        << fresh("example.com") << "OK DEVICE_TYPE=pro, HIPAA=true" << true << true << false;
    QTest::newRow("foreign address on a mobile HomeBridge")
        << fresh("example.com") << "OK DEVICE_TYPE=mobile" << false << false << false;
    QTest::newRow("unknown foreign address") << fresh("example.com") << "FAILED_NOT_EXISTS" << false << false << false;
}

void TestAccountType::addressTests()
{
    QFETCH(QString, address);
    QFETCH(QString, reply);
    QFETCH(bool, norvane);
    QFETCH(bool, sentrel);
    QFETCH(bool, mobileServer);
    m_registry->answerLine(find(address), reply);
    QCOMPARE(Utils::isNorvaneAccount(address), norvane);
    QCOMPARE(Utils::isSentrelAccount(address), sentrel);
    QCOMPARE(Utils::isMobileServerAccount(address), mobileServer);
}

void TestAccountType::withoutResolverEverythingIsUnclassified()
{
    Utils::setAccountTypeResolver(nullptr);
    const QString foreign = fresh("example.com");
    m_registry->answerLine(find(foreign), "OK DEVICE_TYPE=pro, HIPAA=true");
    QCOMPARE(Utils::accountType(foreign), 0);
    QVERIFY(!Utils::isNorvaneAccount(foreign));
    // The domain alone settles this one, so it holds with no resolver and no request.
    QVERIFY(Utils::isNorvaneAccount(fresh(ourDomain)));
    QCOMPARE(m_registry->connectionCount(), 0);
    // Later test functions rely on the resolver. The 5 below also shows that the 0 given without
    // one was not remembered.
    AccountTypeQuery::install();
    QCOMPARE(Utils::accountType(foreign), 5);
}

void TestAccountType::concurrentLookups()
{
    // Registered addresses (asked once each), unknown ones and a failing one
    // (asked every time), looked up from 8 threads at once.
    struct Case
    {
        QString address;
        QString reply;
        int type;
    };
    // The order matters: indexes 0 to 3 are registered and remembered, 4 to 6 are asked every
    // time. The index formula in the threads relies on this split.
    const QList<Case> cases = {
        { fresh(ourDomain), "OK DEVICE_TYPE=mobile", 3 },
        { fresh("example.com"), "OK DEVICE_TYPE=pro", 4 },
        { fresh("example.org"), "OK DEVICE_TYPE=pro, HIPAA=true", 5 },
        { fresh(ourDomain), "OK", 3 },
        { fresh(ourDomain), "FAILED_NOT_EXISTS", 1 },
        { fresh("example.net"), "FAILED_NOT_EXISTS", 2 },
        { fresh("example.com"), "FAILED_SERVER_ERROR", 0 },
    };
    for (const Case &c : cases)
        m_registry->answerLine(find(c.address), c.reply);

    // Mostly registered addresses, as in use; every 10th look-up is one of the others.
    std::atomic<int> wrong { 0 };
    std::atomic<int> done { 0 };
    QList<QThread *> threads;
    for (int t = 0; t < 8; ++t) {
        // Workers only count mismatches, since a failing QCOMPARE in here would merely return from
        // the lambda. The loop variable t is copied because it changes while threads are being
        // created.
        threads.append(QThread::create([&cases, &wrong, &done, t] {
            for (int i = 0; i < 200; ++i) {
                // In thread 2, i = 10 gives (10 + 2) % 4 = 0, a registered address, while i = 9
                // gives 4 + (0 + 2) % 3 = 6, the failing one. Adding t makes the threads start at
                // different cases.
                const int index = i % 10 == 9 ? 4 + (i / 10 + t) % 3 : (i + t) % 4;
                const Case &c = cases.at(index);
                const bool isNorvane = c.address.endsWith("@" + ourDomain) || c.type == 4 || c.type == 5;
                if (Utils::accountType(c.address) != c.type || Utils::isNorvaneAccount(c.address) != isNorvane)
                    ++wrong;
                ++done;
            }
        }));
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // The time limit turns a look-up that never returns into a failure instead of a hang.
        QVERIFY(thread->wait(120000));
        delete thread;
    }
    // 8 threads times 200 look-ups; this proves that no worker stopped early, which a zero in
    // wrong alone would not show.
    QCOMPARE(done.load(), 1600);
    QCOMPARE(wrong.load(), 0);
    // The registered addresses went to the registry once each, unless two
    // threads asked for one at the same moment before the first answer.
    for (int i = 0; i < 4; ++i)
        QVERIFY(m_registry->requestCount(find(cases.at(i).address)) <= 8);
}

QTEST_GUILESS_MAIN(TestAccountType)
#include "tst_accounttype.moc"
