/*
 * Drives Manager's account operations from outside and judges them by the rows left in the store,
 * the boxes raised and the requests that reach a fake registry. init() gives each test row its own
 * registry, store and engine, in that order, and cleanup() takes them down in reverse. The prompt
 * is installed once for the run and answers from a script, so a test sets the registry reply and
 * the button before it calls the manager. The last test replaces the engine to send mail to a
 * local SMTP server.
 */
#include "../net/RegistryFixture.h"
#include "AccountTypeQuery.h"
#include "AiosmtpdServer.h"
#include "EnginePrompt.h"
#include "EngineTestSupport.h"
#include "MailBuildEnvironment.h"
#include "MailSenderWorker.h"
#include "Manager.h"
#include "NorvaneAccount.h"
#include "ServiceConstants.h"
#include "TestCa.h"
#include "WorkerCreationHook.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

// Adding accounts through the manager: the service account with its type
// from the registry, its two server rows and the shared default signature;
// the Retry loop of a failed type check; the duplicate check; the greeting
// message of a new external account.

namespace {

const QString kDefaultSignature
    = QStringLiteral("Sent by NorvaneMail. Privacy is an essential element of human liberty. Remind someone.");
const QString kDomain = QLatin1String(ServiceConstants::kMailDomain);
// Raised before use, so the first address is holder1. init() does not reset it, which keeps
// addresses distinct across tests as well.
int s_counter = 0;

// A new address per call: the registry answers of registered addresses are
// kept for the life of the process.
QString fresh(const QString &domain)
{
    return QStringLiteral("holder%1@%2").arg(++s_counter).arg(domain);
}

// The scripted reply and requestCount() are both looked up by this text, so both have to be built
// from the same spelling of the address.
QString find(const QString &address)
{
    return "HOMEBRIDGE_FIND: NAME=" + address;
}

// Answers from a script and keeps what it was asked ("title: text").
class ScriptedPrompt : public EnginePrompt
{
public:
    // Used up from the front, one button for each box.
    QList<Button> answers;
    QStringList asked;
    std::function<void()> onAsk;

    // Records the box, then runs onAsk, then picks the button, so whatever the hook changes is in
    // place before the manager acts on the answer.
    Button ask(Icon, const QString &title, const QString &text, Buttons buttons, bool) override
    {
        asked << title + ": " + text;
        if (onAsk)
            onAsk();
        // With no button left the answer is escapeButton(buttons), so an unplanned box does not
        // stop the run but still shows up in asked.
        return answers.isEmpty() ? escapeButton(buttons) : answers.takeFirst();
    }
    void closeModalWindows() override { }
};

// The tests repeat these values in their expected rows: port 995 belongs to the POP3 row and port
// 465 to the SMTP row.
NorvaneAccount serviceAccount(const QString &email)
{
    NorvaneAccount account;
    account.firstName = "Jane";
    account.lastName = "Holder";
    account.email = email;
    account.password = "mail secret";
    account.pop3Host = "hb.example.net";
    account.pop3Port = 995;
    account.smtpHost = "hb.example.net";
    account.smtpPort = 465;
    return account;
}

} // namespace

// Qt Test calls the private slots in the order declared here, with init() and cleanup() around
// each data row. accountRows() stands outside that section so that it is not taken for a test.
class TestManagerAccounts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void serviceAccountIsStoredWithItsType_data();
    void serviceAccountIsStoredWithItsType();
    void defaultSignatureIsShared();
    void failedTypeCheck_data();
    void failedTypeCheck();
    void duplicateAddressIsRefused_data();
    void duplicateAddressIsRefused();
    void greetingIsStoredForTheSender();
    void greetingReachesTheServer();

private:
    QStringList accountRows(const QString &email);

    std::unique_ptr<FakeRegistry> m_registry;
    std::unique_ptr<EngineTest::Store> m_store;
    ScriptedPrompt m_prompt;
    // Deleted by the test although instance() hands it out; the next instance() call then has to
    // build a new engine.
    Manager *m_manager = nullptr;
    QString m_dir;
};

void TestManagerAccounts::initTestCase()
{
    RegistryFixture::useShortTimeouts();
    AccountTypeQuery::install();
    MailBuildEnvironment::install();
    EnginePrompt::install(&m_prompt);
    m_dir = TestEnv::freshDir("accounts");
    // Written once for the run; greetingReachesTheServer() later gives server.pem and server.key
    // from this folder to its SMTP server.
    QVERIFY(TestCa::instance().writeFiles(m_dir + "/tls"));
}

void TestManagerAccounts::cleanupTestCase()
{
    EnginePrompt::install(nullptr);
    Utils::setAccountTypeResolver(nullptr);
}

void TestManagerAccounts::init()
{
    m_registry = RegistryFixture::start();
    QVERIFY(m_registry);
    m_store.reset(EngineTest::freshStore());
    m_prompt.answers.clear();
    m_prompt.asked.clear();
    // The hook may hold references to locals of the test that set it, so it is dropped before a
    // new engine can raise a box.
    m_prompt.onAsk = nullptr;
    m_manager = Manager::instance();
    QSignalSpy started(m_manager, &Manager::started);
    // wait() only notices a signal that arrives while it runs, so this relies on started() coming
    // from the event loop and not from inside instance(). The limit is 20 seconds.
    QVERIFY(started.wait(20000));
}

void TestManagerAccounts::cleanup()
{
    // The hook is cleared so that it cannot reach the next test's workers. The engine then goes
    // before the store and the registry it works with.
    WorkerCreationHook::set({});
    delete m_manager;
    m_manager = nullptr;
    m_store.reset();
    m_registry.reset();
}

// The account and its server rows as texts; the signature by its text.
QStringList TestManagerAccounts::accountRows(const QString &email)
{
    // The left joins keep the account's row even when it has no signature; an inner join would
    // drop the whole row.
    QStringList rows = m_store->rows(
        QStringLiteral("SELECT p.profile_name, p.first_name, p.last_name, p.is_norvane_mail, p.is_active_profile, "
                       "p.type, s1.html, s2.html FROM profile p LEFT JOIN signatures s1 ON s1.id = "
                       "p.signature_id_new_messages LEFT JOIN signatures s2 ON s2.id = "
                       "p.signature_id_replies_forwards WHERE p.email = '%1'")
            .arg(email));
    // Sorted to give the result a fixed order: the account, then direction 0 (port 995 in these
    // tests), then direction 1 (port 465).
    rows += m_store->rows(
        QStringLiteral("SELECT c.direction, c.protocol, c.host, c.port, c.username, c.connection_type FROM "
                       "connection_settings c JOIN profile p ON p.id = c.profile_id WHERE p.email = "
                       "'%1' ORDER BY c.direction")
            .arg(email));
    return rows;
}

void TestManagerAccounts::serviceAccountIsStoredWithItsType_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("type");
    // The meaning of this reply depends on the domain: a foreign address is stored as type 2,
    // while failedTypeCheck() shows the same reply raising the Retry box for the service's own
    // domain.
    QTest::newRow("unknown foreign address: type 2") << "example.com"
                                                     << "FAILED_NOT_EXISTS" << 2;
    QTest::newRow("registered HomeBridge: type 3") << kDomain << "OK IP=1.2.3.4, PORT=995" << 3;
    QTest::newRow("pro HomeBridge: type 4") << kDomain << "OK DEVICE_TYPE=pro" << 4;
    QTest::newRow("pro HomeBridge with HIPAA: type 5") << "clinic.example"
                                                       << "OK DEVICE_TYPE=pro, HIPAA=true" << 5;
}

void TestManagerAccounts::serviceAccountIsStoredWithItsType()
{
    QFETCH(QString, domain);
    QFETCH(QString, reply);
    QFETCH(int, type);

    const QString email = fresh(domain);
    // The reply has to be scripted before the save, because the type check runs inside
    // saveNorvaneProfile().
    m_registry->answerLine(find(email), reply);
    NorvaneAccount account = serviceAccount(email);
    m_manager->saveNorvaneProfile(&account);

    // %3 stands twice in the pattern, so one argument fills both signature columns. For the pro
    // row the first line is the address followed by |Jane|Holder|1|1|4| and the signature text
    // twice.
    QCOMPARE(accountRows(email).join('\n'),
        (QStringList { QStringLiteral("%1|Jane|Holder|1|1|%2|%3|%3").arg(email).arg(type).arg(kDefaultSignature),
             "0|1|hb.example.net|995|" + email + "|1", "1|0|hb.example.net|465|" + email + "|1" })
            .join('\n'));
    // The password is kept for the sessions (in the encrypted store).
    bool ok = false;
    const Profile stored = m_manager->profileByEmail(email, &ok);
    const QList<ConnectionSettings> settings = m_manager->connectionSettingsList(stored.id(), &ok);
    QCOMPARE(settings.size(), 2);
    QCOMPARE(settings.at(0).password(), QString("mail secret"));
    QVERIFY(m_prompt.asked.isEmpty());
}

void TestManagerAccounts::defaultSignatureIsShared()
{
    // Adds one account and returns its two signature ids as one text, so a single comparison
    // covers new messages and replies together.
    const auto add = [&](const QString &email) {
        m_registry->answerLine(find(email), "OK DEVICE_TYPE=pro");
        NorvaneAccount account = serviceAccount(email);
        m_manager->saveNorvaneProfile(&account);
        return m_store
            ->rows(QStringLiteral("SELECT signature_id_new_messages, signature_id_replies_forwards FROM "
                                  "profile WHERE email = '%1'")
                       .arg(email))
            .join(',');
    };
    const QString first = add(fresh(kDomain));
    QCOMPARE(add(fresh(kDomain)), first);
    QCOMPARE(m_store->rows("SELECT count(*) FROM signatures"), QStringList { "1" });

    // A text that differs in letter case is another signature.
    QVERIFY(m_store->exec("UPDATE signatures SET html = lower(html)"));
    // The stored text is now lower case and no longer equals the default, so the third account
    // gets a signature row of its own and the count rises from 1 to 2.
    const QString third = add(fresh(kDomain));
    QVERIFY(third != first);
    QCOMPARE(m_store->rows("SELECT count(*) FROM signatures"), QStringList { "2" });
}

void TestManagerAccounts::failedTypeCheck_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("stored");
    QTest::newRow("unreachable registry, Retry after it is back: stored")
        << "!close" << int(EnginePrompt::Retry) << true;
    QTest::newRow("refused check, Retry after it is back: stored")
        << "S: FAILED_AUTH" << int(EnginePrompt::Retry) << true;
    QTest::newRow("unknown service address, then Retry: stored")
        << "S: FAILED_NOT_EXISTS" << int(EnginePrompt::Retry) << true;
    QTest::newRow("Cancel stores nothing") << "S: FAILED_AUTH" << int(EnginePrompt::Cancel) << false;
}

void TestManagerAccounts::failedTypeCheck()
{
    QFETCH(QString, failure);
    QFETCH(int, answer);
    QFETCH(bool, stored);

    const QString email = fresh(kDomain);
    // A refused check gets the failure line and then a close; an unreachable registry gives the
    // close alone.
    m_registry->answer(find(email), failure == "!close" ? QStringList { "!close" } : QStringList { failure, "!close" });
    m_prompt.answers << EnginePrompt::Button(answer);
    // While the box is up the registry comes back.
    m_prompt.onAsk = [&] { m_registry->answerLine(find(email), "OK DEVICE_TYPE=pro"); };
    NorvaneAccount account = serviceAccount(email);
    m_manager->saveNorvaneProfile(&account);

    QCOMPARE(m_prompt.asked,
        QStringList { "Failed to add account: Account not added. Internet connection required to check account type. "
                      "Check your internet connection and Retry" });
    // Retry sends the request again, so one failed and one answered request make 2. Cancel leaves
    // it at 1.
    QCOMPARE(m_registry->requestCount(find(email)), stored ? 2 : 1);
    if (stored) {
        QCOMPARE(m_store->rows(QStringLiteral("SELECT type FROM profile WHERE email = '%1'").arg(email)),
            QStringList { "4" });
        QCOMPARE(m_store->rows("SELECT count(*) FROM connection_settings"), QStringList { "2" });
    } else {
        QCOMPARE(m_store->rows("SELECT count(*) FROM profile"), QStringList { "0" });
        QCOMPARE(m_store->rows("SELECT count(*) FROM connection_settings"), QStringList { "0" });
    }
}

void TestManagerAccounts::duplicateAddressIsRefused_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("added");
    QTest::addColumn<bool>("refused");
    // Dots in the local part do not count for the service's domain, so john.smith and johnsmith
    // are one mailbox there.
    QTest::newRow("a service address differing only by dots")
        << "john.smith@" + kDomain << "johnsmith@" + kDomain << true;
    QTest::newRow("the same address") << "john@example.com"
                                      << "john@example.com" << true;
    QTest::newRow("dots count outside the service") << "john.smith@example.com"
                                                    << "johnsmith@example.com" << false;
}

void TestManagerAccounts::duplicateAddressIsRefused()
{
    QFETCH(QString, existing);
    QFETCH(QString, added);
    QFETCH(bool, refused);

    // Put straight into the store, so the manager's own checks play no part in making the first
    // account.
    QVERIFY(EngineTest::addAccount(m_store.get(), existing, true, 3, {}, {}) > 0);
    m_registry->answerLine(find(added), "OK DEVICE_TYPE=pro");
    NorvaneAccount account = serviceAccount(added);
    m_manager->saveNorvaneProfile(&account);

    const QStringList box { "Already exists: Account with this email address already exists in your accounts list. "
                            "You can't add this account." };
    QCOMPARE(m_prompt.asked, refused ? box : QStringList());
    QCOMPARE(m_store->rows("SELECT count(*) FROM profile"), QStringList { refused ? "1" : "2" });
    // The duplicate check comes before the type check, so a refused address causes no registry
    // request.
    if (refused)
        QCOMPARE(m_registry->requestCount(find(added)), 0);

    // The plain form refuses a stored address alike and makes no row.
    m_prompt.asked.clear();
    Profile profile;
    profile.setProfileName(added);
    profile.setEmail(added);
    // Refused in every row: by now the added address either duplicates the first one or has just
    // been stored by saveNorvaneProfile().
    QVERIFY(!m_manager->addProfile(&profile));
    QCOMPARE(m_prompt.asked, box);
    QCOMPARE(m_store->rows("SELECT count(*) FROM profile"), QStringList { refused ? "1" : "2" });

    // A new address is stored and gets its data folder.
    Profile other;
    other.setProfileName("other@example.com");
    other.setEmail("other@example.com");
    QVERIFY(m_manager->addProfile(&other));
    QVERIFY(other.id() > 0);
    QVERIFY(QFileInfo(Utils::dataDir() + QString::number(other.id())).isDir());
}

void TestManagerAccounts::greetingIsStoredForTheSender()
{
    const QString email = "greeted@example.org";
    const int id = EngineTest::addAccount(m_store.get(), email, false, 2, {}, {});
    QVERIFY(id > 0);

    const int emailId = m_manager->createGreetingEmail(id, email);
    QVERIFY(emailId > 0);
    // The account writes to itself: its address is the sender here and the recipient below. Of the
    // message id only the ending is checked, which has to be the account's domain.
    QCOMPARE(
        m_store->rows(QStringLiteral("SELECT profile_id, type, importance, from_address, subject, email_text, "
                                     "hdr_message_id LIKE '%@example.org', sending_date IS NOT NULL FROM email WHERE id = %1")
                          .arg(emailId)),
        QStringList { QStringLiteral("%1|0|1|%2|Greeting Email|Hi from Norvane Mail Client!|1|1").arg(id).arg(email) });
    QCOMPARE(m_store->rows(QStringLiteral("SELECT address, type FROM address WHERE email_id = %1").arg(emailId)),
        QStringList { email + "|0" });

    // An account that cannot be read gets no greeting.
    m_manager->sendGreetingMessage(id + 100);
    QCOMPARE(m_store->rows(QStringLiteral("SELECT count(*) FROM email WHERE profile_id = %1").arg(id + 100)),
        QStringList { "0" });
}

void TestManagerAccounts::greetingReachesTheServer()
{
    AiosmtpdServer server(TestEnv::freshDir("received"));
    AiosmtpdServer::Options options;
    options.certFile = m_dir + "/tls/server.pem";
    options.keyFile = m_dir + "/tls/server.key";
    options.user = "smtp user";
    options.password = "smtp secret";
    QVERIFY2(server.start(options), qPrintable(server.errorText()));

    // A new engine whose sender trusts the test CA. The request goes out
    // right after started(): the workers must already be listening.
    delete m_manager;
    // Set before instance(), since the hook has to be there when the new engine creates its
    // workers. Workers of other classes fail the cast and are left as they are.
    WorkerCreationHook::set([](QObject *worker) {
        if (auto *sender = qobject_cast<MailSenderWorker *>(worker)) {
            sender->setSessionSetup(
                [](ProtocolManager *session) { session->addCaCertificates({ TestCa::instance().caCertificate }); });
        }
    });
    const QString email = "greeted@example.org";
    m_registry->answerLine(find(email), "FAILED_NOT_EXISTS");
    EngineTest::Server smtp;
    smtp.port = server.port();
    smtp.user = "smtp user";
    smtp.password = "smtp secret";
    smtp.security = 2;
    const int id = EngineTest::addAccount(m_store.get(), email, false, 2, smtp, {});
    QVERIFY(id > 0);
    m_manager = Manager::instance();
    connect(m_manager, &Manager::started, this, [&] { m_manager->sendGreetingMessage(id); });
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));

    // Sending runs in the background, so the server is polled for up to 30 seconds and its log is
    // printed if nothing arrives.
    QTRY_VERIFY2_WITH_TIMEOUT(server.storedCount() == 1, qPrintable(server.serverLog()), 30000);
    QCOMPARE(server.envelope(1), (QStringList { email, email }));
    const QByteArray message = server.message(1);
    QVERIFY2(message.contains("Subject: Greeting Email"), message.constData());
    // The text part, as it is or in base64.
    const QByteArray text = "Hi from Norvane Mail Client!";
    // The 28 bytes encode to 40 characters, but the last group depends on what follows the text.
    // The first 36 characters cover 27 bytes and stay the same whatever comes after, provided the
    // encoded part begins with the text.
    QVERIFY2(message.contains(text) || message.contains(text.toBase64().left(36)), message.constData());
    // Polled as well, because the row may change its type only after the server has taken the
    // message.
    QTRY_COMPARE(m_store->rows(QStringLiteral("SELECT type FROM email WHERE profile_id = %1").arg(id)),
        QStringList { QString::number(SentEmail) });
}

QTEST_MAIN(TestManagerAccounts)
#include "tst_manageraccounts.moc"
