// The program's outgoing-build environment: the session key of a type-5
// sender's message is kept in its email row, written and read through a store
// connection of whichever thread builds. Whether the sender is of type 5 is
// the sending account's stored type; the registry (a fake one, reached through
// the account-type query start-up installs) is asked only for an account
// stored without a type, and a registry that is down or silent never makes a
// type-5 message go out in the clear.

#include "../net/RegistryFixture.h"
#include "AccountTypeQuery.h"
#include "CryptFileDevice.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "MailBuildEnvironment.h"
#include "MimeMessage.h"
#include "QxtMailMessage.h"

#include <QThread>

using namespace EngineTest;

namespace {

const char kEncryptedMark[] = "X-Norvane-Encrypted: True\r\n";

// Builds the message on a new thread of its own and returns the mail.
QxtMailMessage buildOnNewThread(MimeMessage message, bool *ok)
{
    QxtMailMessage mail;
    QThread *thread = QThread::create([&] { mail = message.toQxtMailMessage(ok); });
    thread->start();
    thread->wait();
    delete thread;
    return mail;
}

// The content file as the SMTP client reads it (application key).
QByteArray contentOf(const QString &path)
{
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int s_counter = 0;

} // namespace

class tst_MailBuildEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionKeyKeptInTheStore_data();
    void sessionKeyKeptInTheStore();
    void typeDecidedFromTheStoredAccount_data();
    void typeDecidedFromTheStoredAccount();
};

void tst_MailBuildEnvironment::initTestCase()
{
    MailBuildEnvironment::install();
    RegistryFixture::useShortTimeouts();
    AccountTypeQuery::install();
}

void tst_MailBuildEnvironment::cleanupTestCase()
{
    Utils::setAccountTypeResolver(nullptr);
}

void tst_MailBuildEnvironment::sessionKeyKeptInTheStore_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<bool>("keyKept");
    QTest::newRow("type-5 sender: the key goes to the row and comes back") << 5 << true;
    QTest::newRow("any other sender: no key") << 3 << false;
}

void tst_MailBuildEnvironment::sessionKeyKeptInTheStore()
{
    QFETCH(int, storedType);
    QFETCH(bool, keyKept);
    std::unique_ptr<FakeRegistry> registry = RegistryFixture::start();
    QVERIFY(registry);
    const QString sender = QStringLiteral("key%1@clinic.example").arg(++s_counter);
    QScopedPointer<Store> store(freshStore());
    const int profileId = addAccount(store.data(), sender, false, storedType, {}, {});
    QVERIFY(profileId > 0);
    Email email;
    email.setProfileId(profileId);
    email.setType(OutboxEmail);
    QVERIFY(store->addEmail(&email));

    MimeMessage message;
    message.setProfileId(profileId);
    message.setId(email.id());
    message.setFrom("Sender <" + sender + ">");
    message.setTo({ "someone@norvanemail.com" });
    message.setSubject("Key");
    message.setTextBody("body");

    bool ok = false;
    const QByteArray first = buildOnNewThread(message, &ok).key();
    QVERIFY(ok);
    QCOMPARE(first.size(), keyKept ? 64 : 0);
    QCOMPARE(store->emailKey(email.id()), first);
    // Another thread reuses the content file and finds its key in the store.
    const QByteArray again = buildOnNewThread(message, &ok).key();
    QVERIFY(ok);
    QCOMPARE(again, first);
    QFile::remove(message.contentFilePath());
    // A stored type needs no registry.
    QCOMPARE(registry->connectionCount(), 0);
}

void tst_MailBuildEnvironment::typeDecidedFromTheStoredAccount_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<QString>("registry"); // "down", "silent", or the reply line
    QTest::addColumn<bool>("built");
    QTest::addColumn<bool>("encrypted");

    QTest::newRow("stored type 5, registry down: encrypted with a kept key") << 5 << "down" << true << true;
    QTest::newRow("stored type 5, registry silent: encrypted with a kept key") << 5 << "silent" << true << true;
    QTest::newRow("stored type 5, registry says not HIPAA: still encrypted")
        << 5 << "OK DEVICE_TYPE=pro, HIPAA=false" << true << true;
    QTest::newRow("stored type 4, registry says HIPAA: the stored type holds")
        << 4 << "OK DEVICE_TYPE=pro, HIPAA=true" << true << false;
    QTest::newRow("no stored type, registry down: nothing built") << 0 << "down" << false << false;
    QTest::newRow("no stored type, registry silent: nothing built") << 0 << "silent" << false << false;
    QTest::newRow("no stored type, registry says HIPAA: encrypted")
        << 0 << "OK DEVICE_TYPE=pro, HIPAA=true" << true << true;
    QTest::newRow("no stored type, registry says registered: plain") << 0 << "OK DEVICE_TYPE=mobile" << true << false;
}

void tst_MailBuildEnvironment::typeDecidedFromTheStoredAccount()
{
    QFETCH(int, storedType);
    QFETCH(QString, registry);
    QFETCH(bool, built);
    QFETCH(bool, encrypted);

    // A fresh address per row: registered answers are kept for the process.
    const QString sender = QStringLiteral("type%1@clinic.example").arg(++s_counter);
    std::unique_ptr<FakeRegistry> fake = RegistryFixture::start();
    QVERIFY(fake);
    const QString find = "HOMEBRIDGE_FIND: NAME=" + sender;
    if (registry == QLatin1String("down"))
        fake.reset(); // the configured port now refuses connections
    else if (registry == QLatin1String("silent"))
        fake->answer(find, {});
    else
        fake->answerLine(find, registry);

    QScopedPointer<Store> store(freshStore());
    const int profileId = addAccount(store.data(), sender, false, storedType, {}, {});
    QVERIFY(profileId > 0);
    Email email;
    email.setProfileId(profileId);
    email.setType(OutboxEmail);
    QVERIFY(store->addEmail(&email));
    MimeMessage message;
    message.setProfileId(profileId);
    message.setId(email.id());
    message.setFrom("Sender <" + sender + ">");
    message.setTo({ "someone@example.com" });
    message.setSubject("Lab results of the patient");
    message.setTextBody("confidential body");

    LogCapture log;
    bool ok = built;
    const QxtMailMessage mail = buildOnNewThread(message, &ok);
    QCOMPARE(ok, built);
    const QString path = message.contentFilePath();
    if (!built) {
        // Nothing that could be sent: no content file, no working file, no key.
        QVERIFY(mail.contentFile().isEmpty());
        QVERIFY2(QDir(QFileInfo(path).path()).entryList(QDir::Files).isEmpty(),
            qPrintable(QDir(QFileInfo(path).path()).entryList(QDir::Files).join(' ')));
        QVERIFY(store->emailKey(email.id()).isEmpty());
        QVERIFY2(!log.linesWith("the account type of its sender is not known").isEmpty(),
            qPrintable(log.lines().join('\n')));
        return;
    }
    QCOMPARE(mail.contentFile(), path);
    const QByteArray content = contentOf(path);
    QVERIFY(!content.isEmpty());
    QCOMPARE(content.startsWith(kEncryptedMark), encrypted);
    QCOMPARE(
        content.contains(QByteArray("confidential body").toBase64()) || content.contains("Lab results"), !encrypted);
    QCOMPARE(mail.key().size(), encrypted ? 64 : 0);
    QCOMPARE(store->emailKey(email.id()), mail.key());
    if (storedType != 0 && fake)
        QCOMPARE(fake->connectionCount(), 0);
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(tst_MailBuildEnvironment)
#include "moc_EngineTestSupport.cpp"
#include "tst_mailbuildenvironment.moc"
