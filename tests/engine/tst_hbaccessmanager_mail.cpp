// Mail sessions through the loopback ports of an HBAccessManager: the route
// leads through a relay endpoint on 127.0.0.3 to a real dovecot (POP3 over
// TLS) and a real aiosmtpd (SMTP over TLS from the first byte), both serving
// the HomeBridge record's certificate, to which every session is pinned.

#include "../net/RegistryFixture.h"
#include "AiosmtpdServer.h"
#include "CryptFileDevice.h"
#include "DovecotServer.h"
#include "EmptyMimeEnvironment.h"
#include "FakeRelay.h"
#include "HBAccessManager.h"
#include "HomeBridgeRecord.h"
#include "MimeMessage.h"
#include "PasswordHolder.h"
#include "Pop3ProtocolManager.h"
#include "QxtMailMessage.h"
#include "ServiceConstants.h"
#include "SmtpProtocolManager.h"
#include "TestCa.h"
#include "Utils.h"
#include "WhatIsMyAddressServer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The POP3 sessions get this pair as their file key, and readStored() needs the same pair to read
// what they stored.
const QByteArray filePassword = "tunnel key";
const QByteArray fileSalt = "87654321";
const int kProfile = 17;
const QString account = QStringLiteral("jane@") + QLatin1String(ServiceConstants::kMailDomain);

// Decrypts a stored message. If the file cannot be opened it returns a marker text that matches no
// message, so the caller's comparison fails instead of seeing empty content.
QByteArray readStored(const QString &path)
{
    CryptFileDevice device(path, filePassword, fileSalt);
    if (!device.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return device.readAll();
}

} // namespace

// The whole chain of servers, relay, registry and access manager is built once and shared by the
// tests, each of which opens its own session on the access manager's ports.
class tst_HBAccessManagerMail : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pop3StoresTheMaildirThroughTheTunnel();
    void smtpDeliversTheContentFileThroughTheTunnel();
    void sessionPinnedToAnotherCertificateEndsBeforeLogin_data();
    void sessionPinnedToAnotherCertificateEndsBeforeLogin();

private:
    // MimeBuildEnvironment is given the address of this object, so it is a member and outlasts
    // every test.
    EmptyMimeEnvironment m_environment;
    QString m_dir;
    std::unique_ptr<DovecotServer> m_dovecot;
    std::unique_ptr<AiosmtpdServer> m_smtp;
    std::unique_ptr<FakeRelay> m_relay;
    std::unique_ptr<FakeRegistry> m_registry;
    std::unique_ptr<WhatIsMyAddressServer> m_page;
    std::unique_ptr<HBAccessManager> m_access;
};

// Builds the chain from its far end, since each step needs a port or address from the one before:
// the relay is told the ports of both mail servers, the registry's record names the relay's port,
// and the access manager finds the relay through that record.
void tst_HBAccessManagerMail::initTestCase()
{
    QString why;
    // A skip at this point skips every test of the class.
    if (!DovecotServer::isAvailable(&why))
        QSKIP(qPrintable(why));
    qRegisterMetaType<HBAccessManager::ErrorCode>();
    // The SMTP test opens the content file of its message with this password, so it is set before
    // any message is built.
    PasswordHolder::instance()->setPassword("app secret");
    MimeBuildEnvironment::setInstance(&m_environment);
    QDir(Utils::profileDataDir(kProfile)).removeRecursively();
    m_dir = TestEnv::freshDir(QStringLiteral("tunnel"));
    const TestCa &ca = TestCa::instance();
    QVERIFY(ca.writeFiles(m_dir + "/tls"));

    // Both services present the record's certificate (TestCa's self-signed one).
    m_dovecot = std::make_unique<DovecotServer>(m_dir + "/dovecot");
    m_dovecot->setCertificate(ca.untrustedCertPem, ca.untrustedKeyPem);
    m_dovecot->addMessage("From: a@example.org\nTo: jane@example.org\nSubject: hello\n\nHello there.\n");
    // POP3 ends a message with a line holding a single dot and doubles a dot at the start of other
    // lines. These lines must come back as they were, without cutting the message short.
    m_dovecot->addMessage("Subject: dots\n\n.leading dot\n..two dots\n.\nend\n");
    m_dovecot->addGeneratedMessages(2, 90000); // several relay chunks each
    QVERIFY2(m_dovecot->start(&why), qPrintable(why));

    m_smtp = std::make_unique<AiosmtpdServer>(m_dir + "/received");
    AiosmtpdServer::Options smtpOptions;
    smtpOptions.certFile = m_dir + "/tls/untrusted.pem";
    smtpOptions.keyFile = m_dir + "/tls/untrusted.key";
    smtpOptions.implicitTls = true;
    smtpOptions.user = "jane";
    smtpOptions.password = "smtp secret";
    QVERIFY2(m_smtp->start(smtpOptions), qPrintable(m_smtp->errorText()));

    m_relay = std::make_unique<FakeRelay>(m_dir + "/relay");
    FakeRelay::Options relayOptions;
    relayOptions.host = QStringLiteral("127.0.0.3");
    relayOptions.services.insert(QStringLiteral("POP3"), m_dovecot->pop3sPort());
    relayOptions.services.insert(QStringLiteral("SMTP"), m_smtp->port());
    QVERIFY2(m_relay->start(relayOptions), qPrintable(m_relay->errorText()));

    RegistryFixture::useShortTimeouts();
    m_registry = RegistryFixture::start();
    QVERIFY(m_registry);
    m_page = std::make_unique<WhatIsMyAddressServer>();
    QVERIFY(m_page->start());
    // The settings are reloaded after the file is written and before the access manager exists, so
    // that external_ip_url already points to the local page.
    QVERIFY(m_registry->writeConfig(RegistryFixture::configDir(), { { "external_ip_url", m_page->url() } }));
    SettingsProvider::instance()->reload();

    HomeBridgeRecord record;
    record.certificatePem = FakeRelay::recordCertificatePem();
    record.externalIp = QStringLiteral("127.0.0.3");
    record.addressable = true;
    record.relayServerExternalPort = m_relay->port();
    // The account in this line must be the one passed to connectToHomeBridge() below, or the
    // prepared record is not what the query gets.
    m_registry->answerLine(QStringLiteral("HOMEBRIDGE_FIND: NAME=") + account, record.findReply());

    m_access = std::make_unique<HBAccessManager>();
    QSignalSpy connected(m_access.get(), &HBAccessManager::connected);
    m_access->connectToHomeBridge(account, false);
    // wait() counts only a signal that arrives while it is waiting, so this relies on the
    // connection being completed from the event loop and not inside connectToHomeBridge().
    QVERIFY(connected.wait(20000));
    QCOMPARE(m_access->pop3Host(), QStringLiteral("127.0.0.1"));
}

// Takes the chain down from the client's end, so the access manager goes while the relay and
// servers are still there. Resetting an empty pointer does nothing, which makes this fit for a
// setup that stopped early too.
void tst_HBAccessManagerMail::cleanupTestCase()
{
    m_access.reset();
    m_relay.reset();
    m_smtp.reset();
    m_dovecot.reset();
    m_registry.reset();
}

// Receives the whole mailbox in one session and compares the decrypted files with the messages the
// server was given.
void tst_HBAccessManagerMail::pop3StoresTheMaildirThroughTheTunnel()
{
    Pop3ProtocolManager session(kProfile);
    session.setHost(m_access->pop3Host());
    session.setPort(m_access->pop3Port());
    session.setUsername(m_dovecot->user());
    session.setPassword(m_dovecot->password());
    session.setSecurity(1);
    session.setPeerCertificate(m_access->homeBridgeCertificate());
    session.setMode(1);
    session.setFileKey(filePassword, fileSalt);
    QList<ProtocolManager::ProtocolError> errors;
    QHash<QString, QString> files;
    bool finished = false;
    connect(&session, &ProtocolManager::error, this, [&](ProtocolManager::ProtocolError e) { errors << e; });
    connect(&session, &Pop3ProtocolManager::messageReceived, this,
        [&](const QString &uid, const QString &path) { files.insert(uid, path); });
    connect(&session, &Pop3ProtocolManager::networkFinished, this, [&] { finished = true; });
    QSignalSpy disconnected(&session, &ProtocolManager::disconnected);
    session.start();
    // An error ends the wait as well, so a failed session is reported at once and not after the
    // full minute.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() > 0 || !errors.isEmpty(), 60000);
    // value(0) and not at(0): the text may be built even when the list is empty, and value() then
    // returns a default.
    QVERIFY2(errors.isEmpty(), qPrintable(ProtocolManager::errorString(errors.value(0)) + m_dovecot->logText()));
    QVERIFY(finished);

    QList<QByteArray> expected;
    for (const QByteArray &message : m_dovecot->messages())
        expected << DovecotServer::asDelivered(message);
    // Files are keyed by uid, so two messages reported under the same uid would leave this count
    // short.
    QCOMPARE(files.size(), expected.size());
    // The hash has no useful order, so each file strikes one equal message off the list. A message
    // stored twice fails, because its match is already gone; with equal counts, success leaves
    // nothing over.
    for (const QString &path : qAsConst(files))
        QVERIFY2(expected.removeOne(readStored(path)), qPrintable("unexpected content in " + path));
    // Shows that the session really went through the relay and did not reach dovecot by another
    // way.
    QVERIFY(m_relay->eventCount(QStringLiteral("CONNECT_TO 1 POP3")) >= 1);
}

void tst_HBAccessManagerMail::smtpDeliversTheContentFileThroughTheTunnel()
{
    QByteArray text;
    // Every seventh line, from 0 to 2996, starts with a dot, which SMTP has to double on the wire
    // and the server has to undo.
    for (int i = 0; i < 3000; ++i)
        text += (i % 7 == 0 ? ".dotted line " : "line ") + QByteArray::number(i) + "\n";
    MimeMessage message;
    message.setProfileId(kProfile);
    message.setId(1);
    message.setFrom(account);
    message.setTo({ "bob@example.org" });
    message.setSubject("Through the tunnel");
    message.setTextBody(QString::fromLatin1(text));
    bool ok = false;
    // Built here to learn the exact content. The session below is handed the MimeMessage itself,
    // and the server must end up with these same bytes.
    const QxtMailMessage mail = message.toQxtMailMessage(&ok);
    QVERIFY(ok);
    QByteArray expected;
    {
        // Outgoing content is encrypted with the application's password and salt, not with the
        // file key used for received mail.
        CryptFileDevice file(
            mail.contentFile(), PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
        QVERIFY(file.open(QIODevice::ReadOnly));
        expected = file.readAll();
    }
    // The text alone is 32322 bytes, so this bound also counts on what building the message adds
    // to it.
    QVERIFY(expected.size() > 40000);

    SmtpProtocolManager session(kProfile);
    session.setHost(m_access->smtpHost());
    session.setPort(m_access->smtpPort());
    session.setUsername("jane");
    session.setPassword("smtp secret");
    session.setSecurity(1);
    session.setPeerCertificate(m_access->homeBridgeCertificate());
    session.setMode(1);
    session.setMessage(message);
    QList<int> sent;
    QList<ProtocolManager::ProtocolError> errors;
    connect(&session, &SmtpProtocolManager::messageSent, this, [&](const MimeMessage &m) { sent << m.id(); });
    connect(&session, &ProtocolManager::error, this, [&](ProtocolManager::ProtocolError e) { errors << e; });
    QSignalSpy disconnected(&session, &ProtocolManager::disconnected);
    session.start();
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() > 0 || !errors.isEmpty(), 60000);
    QVERIFY2(errors.isEmpty(), qPrintable(ProtocolManager::errorString(errors.value(0)) + m_smtp->serverLog()));
    // Exactly one report, carrying the id set above.
    QCOMPARE(sent, QList<int>({ 1 }));
    // The client may be finished a moment before the server has stored the message, so the count
    // is polled. It also expects that no other test delivers anything to this server.
    QTRY_COMPARE(m_smtp->storedCount(), 1);
    QCOMPARE(m_smtp->message(1), expected);
}

void tst_HBAccessManagerMail::sessionPinnedToAnotherCertificateEndsBeforeLogin_data()
{
    QTest::addColumn<bool>("pop3");
    QTest::newRow("POP3") << true;
    QTest::newRow("SMTP") << false;
}

// Runs once for each protocol. The peer's certificate differs from the pinned one, so the session
// must end in the handshake, before any login is answered.
void tst_HBAccessManagerMail::sessionPinnedToAnotherCertificateEndsBeforeLogin()
{
    QFETCH(bool, pop3);
    std::unique_ptr<ProtocolManager> session;
    if (pop3) {
        auto *p = new Pop3ProtocolManager(kProfile);
        // Set through the concrete pointer before the session is held as a plain ProtocolManager,
        // which then owns it.
        p->setFileKey(filePassword, fileSalt);
        session.reset(p);
        session->setHost(m_access->pop3Host());
        session->setPort(m_access->pop3Port());
    } else {
        session.reset(new SmtpProtocolManager(kProfile));
        session->setHost(m_access->smtpHost());
        session->setPort(m_access->smtpPort());
    }
    session->setUsername("jane");
    // If the pin were ignored, the login would go out and be answered with success or refusal; the
    // two spies below catch either.
    session->setPassword("wrong on purpose");
    session->setSecurity(1);
    session->setMode(0);
    // The HomeBridge's certificate is even trusted as a CA here: only the pin
    // to another certificate (TestCa's CA-signed one) refuses the peer.
    session->addCaCertificates({ m_access->homeBridgeCertificate() });
    session->setPeerCertificate(TestCa::instance().serverCertificate);
    QList<ProtocolManager::ProtocolError> errors;
    connect(session.get(), &ProtocolManager::error, this, [&](ProtocolManager::ProtocolError e) { errors << e; });
    QSignalSpy authenticated(session.get(), &ProtocolManager::authenticated);
    QSignalSpy authError(session.get(), &ProtocolManager::authError);
    session->start();
    // Also stops on a login result, so a session that got too far fails right away in the next
    // check.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() || authenticated.count() || authError.count(), 30000);
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.first(), ProtocolManager::SslHandshakeError);
    // Gives a late login result 200 ms to show up before both counts are required to be zero.
    QTest::qWait(200);
    QCOMPARE(authenticated.count(), 0);
    QCOMPARE(authError.count(), 0);
}

QTEST_GUILESS_MAIN(tst_HBAccessManagerMail)
#include "tst_hbaccessmanager_mail.moc"
