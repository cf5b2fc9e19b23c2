// The program's outgoing-build environment: the session key of a type-5
// sender's message is kept in its email row, written and read through a store
// connection of whichever thread builds; the account type comes from the
// account-type query.

#include "EngineTestSupport.h"
#include "MailBuildEnvironment.h"
#include "MimeMessage.h"
#include "QxtMailMessage.h"

#include <QThread>

using namespace EngineTest;

namespace {

int stubAccountType(const QString &address)
{
    return address == QLatin1String("hipaa@clinic.example") ? 5 : 3;
}

// Builds the message on a new thread of its own and returns the mail's key.
QByteArray buildOnNewThread(MimeMessage message, bool *ok)
{
    QByteArray key;
    QThread *thread = QThread::create([&] {
        const QxtMailMessage mail = message.toQxtMailMessage(ok);
        key = mail.key();
    });
    thread->start();
    thread->wait();
    delete thread;
    return key;
}

} // namespace

class tst_MailBuildEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionKeyKeptInTheStore_data();
    void sessionKeyKeptInTheStore();
};

void tst_MailBuildEnvironment::initTestCase()
{
    MailBuildEnvironment::install();
    Utils::setAccountTypeResolver(&stubAccountType);
}

void tst_MailBuildEnvironment::cleanupTestCase()
{
    Utils::setAccountTypeResolver(nullptr);
}

void tst_MailBuildEnvironment::sessionKeyKeptInTheStore_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("keyKept");
    QTest::newRow("type-5 sender: the key goes to the row and comes back") << "hipaa@clinic.example" << true;
    QTest::newRow("any other sender: no key") << "plain@clinic.example" << false;
}

void tst_MailBuildEnvironment::sessionKeyKeptInTheStore()
{
    QFETCH(QString, sender);
    QFETCH(bool, keyKept);
    QScopedPointer<Store> store(freshStore());
    const int profileId = addAccount(store.data(), sender, false, 3, {}, {});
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
    const QByteArray first = buildOnNewThread(message, &ok);
    QVERIFY(ok);
    QCOMPARE(first.size(), keyKept ? 64 : 0);
    QCOMPARE(store->emailKey(email.id()), first);
    // Another thread reuses the content file and finds its key in the store.
    const QByteArray again = buildOnNewThread(message, &ok);
    QVERIFY(ok);
    QCOMPARE(again, first);
    QFile::remove(message.contentFilePath());
}

QTEST_GUILESS_MAIN(tst_MailBuildEnvironment)
#include "moc_EngineTestSupport.cpp"
#include "tst_mailbuildenvironment.moc"
