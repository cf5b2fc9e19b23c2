// Sends through SmtpProtocolManager to a real SMTP server (aiosmtpd from
// Debian's packages) on 127.0.0.1 with STARTTLS and AUTH, and checks that the
// server stores exactly the content files.

#include "AiosmtpdServer.h"
#include "CryptFileDevice.h"
#include "EmptyMimeEnvironment.h"
#include "MimeMessage.h"
#include "PasswordHolder.h"
#include "QxtMailMessage.h"
#include "SmtpProtocolManager.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Names the data directory wiped in initTestCase, both messages and the session, so all of them
// must use this one value.
const int kProfile = 9;

} // namespace

class tst_SmtpAiosmtpd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sendsContentFilesByteForByte();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    EmptyMimeEnvironment m_environment;
    QString m_dir;
};

// Sets the password and the build environment before any message is built, and wipes the profile's
// data, since a content file left by an earlier run could be reused for ids 1 and 2.
void tst_SmtpAiosmtpd::initTestCase()
{
    PasswordHolder::instance()->setPassword("app secret");
    MimeBuildEnvironment::setInstance(&m_environment);
    QDir(Utils::profileDataDir(kProfile)).removeRecursively();
    m_dir = TestEnv::freshDir("aiosmtpd");
    QVERIFY2(QFile::exists(AiosmtpdServer::pythonPath()), "python3-aiosmtpd is needed (scripts/install-deps)");
}

QString tst_SmtpAiosmtpd::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir + "/" + name);
    // A short write counts as a failure too and gives a null string instead of a path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// Builds two messages, reads back their content files as the expected bytes, sends both in one
// session, then matches what the server stored against them.
void tst_SmtpAiosmtpd::sendsContentFilesByteForByte()
{
    const TestCa &ca = TestCa::instance();
    QVERIFY(ca.writeFiles(m_dir + "/tls"));
    AiosmtpdServer server(m_dir + "/received");
    AiosmtpdServer::Options options;
    options.certFile = m_dir + "/tls/server.pem";
    options.keyFile = m_dir + "/tls/server.key";
    options.user = "alice";
    options.password = "s3cret pass";
    QVERIFY2(server.start(options), qPrintable(server.errorText()));

    QByteArray binary(300 * 1024, '\0');
    // A fixed seed gives the same attachment in each run. fillRange writes 32-bit words, so the
    // size must divide by 4: 307200 bytes are 76800 words.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(binary.data()), binary.size() / 4);
    QByteArray text;
    for (int i = 0; i < 400; ++i)
        text += (i % 5 == 0 ? ".dotted line " : "line ") + QByteArray::number(i) + "\n";

    MimeMessage first;
    first.setProfileId(kProfile);
    first.setId(1);
    first.setFrom("Alice <alice@example.org>");
    first.setTo({ "Bob <bob@example.org>" });
    first.setCc({ "carol@example.org" });
    first.setBcc({ "dave@example.org" });
    first.setSubject("Attachments");
    first.setTextBody("See the files.\n.\nA line with a dot above.");
    first.addAttachment({ writeFile("photo.bin", binary), "photo.bin", 1 });
    first.addAttachment({ writeFile("notes.txt", text), "notes.txt", 1 });
    MimeMessage second;
    second.setProfileId(kProfile);
    second.setId(2);
    second.setFrom("alice@example.org");
    second.setTo({ "erin@example.org" });
    second.setSubject("Short");
    second.setTextBody("Hi");

    // Built ahead (the session reuses a finished content file); the client
    // deletes each file once its data is out.
    QList<QByteArray> expected;
    for (MimeMessage message : { first, second }) {
        bool ok = false;
        const QxtMailMessage mail = message.toQxtMailMessage(&ok);
        QVERIFY(ok);
        // Reading through CryptFileDevice with the app password and salt yields the plain content,
        // which is what the server must end up with.
        CryptFileDevice file(
            mail.contentFile(), PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
        QVERIFY(file.open(QIODevice::ReadOnly));
        expected << file.readAll();
    }
    // In base64, 300 KiB become exactly 409600 characters, so passing this limit shows that the
    // large attachment is really in the content.
    QVERIFY(expected.first().size() > 400 * 1024);

    SmtpProtocolManager session(kProfile);
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setUsername("alice");
    session.setPassword("s3cret pass");
    // Value 2 asks for STARTTLS, so the server's certificate must chain to the CA added next.
    session.setSecurity(2);
    session.addCaCertificates({ ca.caCertificate });
    session.setMode(1);
    session.setMessage(first);
    QList<int> sent;
    QList<ProtocolManager::ProtocolError> errors;
    int disconnects = 0;
    connect(&session, &SmtpProtocolManager::messageSent, [&](const MimeMessage &m) { sent << m.id(); });
    connect(&session, &ProtocolManager::error, [&](ProtocolManager::ProtocolError e) { errors << e; });
    connect(&session, &ProtocolManager::disconnected, [&] { ++disconnects; });
    // The second message joins only after the login, so a queue that grows during a running
    // session is covered as well.
    connect(&session, &ProtocolManager::authenticated, [&] { session.addMessage(second); });
    session.start();

    // An error ends the wait at once instead of using up the 60 seconds; the next check then shows
    // which error it was.
    QTRY_VERIFY_WITH_TIMEOUT(disconnects > 0 || !errors.isEmpty(), 60000);
    QCOMPARE(errors, QList<ProtocolManager::ProtocolError>());
    QCOMPARE(sent.size(), 2);
    QTRY_COMPARE(server.storedCount(), 2);
    // The messages are stored in the order they were sent.
    for (int n = 1; n <= 2; ++n) {
        // No sending order is assumed: if message 2 went out first, sent.at(0) is 2 and the first
        // stored message is compared with expected.at(1).
        const int id = sent.at(n - 1);
        QCOMPARE(server.message(n), expected.at(id - 1));
    }
    // Server messages count from 1, list positions from 0. The envelope holds the sender, then the
    // To, Cc and Bcc addresses without display names.
    const int firstAt = sent.indexOf(1) + 1;
    QCOMPARE(server.envelope(firstAt),
        QStringList({ "alice@example.org", "bob@example.org", "carol@example.org", "dave@example.org" }));
    QVERIFY(!QFile::exists(first.contentFilePath()));
    server.stop();
}

QTEST_GUILESS_MAIN(tst_SmtpAiosmtpd)
#include "tst_smtpaiosmtpd.moc"
