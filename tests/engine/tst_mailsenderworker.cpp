// The sender worker end to end: the outbox of a fresh encrypted store goes to
// a real aiosmtpd (STARTTLS, AUTH, test CA), and a service account's messages
// go to a scripted HomeBridge that presents its pinned certificate.

#include "AiosmtpdServer.h"
#include "CryptFileDevice.h"
#include "EngineTestSupport.h"
#include "HomeBridgeCertificates.h"
#include "HostileServer.h"
#include "MailBuildEnvironment.h"
#include "MailSenderWorker.h"
#include "MessageSentEvent.h"
#include "MimeDecryptor.h"
#include "ProtocolManager.h"
#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "ScriptedServer.h"
#include "SmtpDataEncoder.h"
#include "SmtpProtocolManager.h"
#include "StopMessageSentEvent.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "TestKeys.h"

#include <QRandomGenerator>

using namespace EngineTest;

namespace {

// The server is started with this user and password and the accounts log in with the same pair, so
// both sides must keep using these constants.
const char kSmtpUser[] = "alice";
const char kSmtpPassword[] = "s3cret pass";

// Installed as the account type resolver for the whole test run. The clinic address resolves to 5,
// which makes its message D come out encrypted although no recipient key is stored for it; any
// other address resolves to 2.
int stubAccountType(const QString &address)
{
    return address == QLatin1String("hipaa@clinic.example") ? 5 : 2;
}

// A file of the file store, written as the store writes them; its relative path.
QString storeFile(const QByteArray &bytes)
{
    // Returns an empty string when the file cannot be opened or is written short. The relative
    // path is made by cutting off as many characters as filesDir() has, so the new path has to
    // begin with exactly that directory.
    const QString path = Utils::newStorageFilePath();
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    return path.mid(Utils::filesDir().size());
}

// Opens with the same password and salt that storeFile() writes with. A file that cannot be opened
// gives empty bytes, which prebuild() passes on and its callers treat as failure.
QByteArray readPlain(const QString &path)
{
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The tests fill this by position, as in { "E", { Address(...) } }, so subject and recipients must
// stay the first two members in this order. The rest are set by name when a message needs them.
struct Outgoing
{
    QString subject;
    QList<Address> recipients;
    QList<Attachment> attachments;
    QByteArray publicKey;
    bool locked = false;
    QString html;
};

// Stores the message row first, because the recipients, attachments and key are tied to it by the
// id it gets on insertion. Returns that id, or 0 when the row could not be added.
int addOutboxMessage(DbManager *db, int profileId, const QString &from, const Outgoing &outgoing)
{
    Email email;
    email.setProfileId(profileId);
    email.setType(OutboxEmail);
    email.setFromAddress(from);
    email.setSubject(outgoing.subject);
    // A lone dot sent raw would end SMTP data early, so each text holds one. For subject "C" the
    // text is "C text", a dot line, then "with a dot line".
    email.setEmailText(outgoing.subject + " text\n.\nwith a dot line");
    email.setEmailHtml(outgoing.html);
    email.setIsLocked(outgoing.locked);
    email.setHdrMessageId(Utils::generateMessageId());
    if (!db->addEmail(&email))
        return 0;
    // Each recipient is copied so that the email id can be set on it while the caller's
    // description stays unchanged.
    for (Address address : outgoing.recipients) {
        address.setEmailId(email.id());
        db->addAddress(&address);
    }
    for (Attachment attachment : outgoing.attachments) {
        attachment.setEmailId(email.id());
        db->addAttachment(&attachment);
    }
    if (!outgoing.publicKey.isEmpty()) {
        PublicKey key;
        key.setEmailId(email.id());
        key.setKeyPem(outgoing.publicKey);
        db->addPublicKey(&key);
    }
    return email.id();
}

// The content file of a stored message, built now on the worker's thread as
// the worker builds it (the send reuses the file); its plain bytes.
QByteArray prebuild(WorkerThread<MailSenderWorker> &thread, DbManager *db, int emailId, QString *fileName = nullptr)
{
    QByteArray bytes;
    // The lambda fills locals of this function by reference, so the call has to block until the
    // worker's thread has finished it. A failure on the way leaves the bytes empty.
    thread.call([&](MailSenderWorker *worker) {
        bool ok = false;
        MimeMessage message = worker->mimeMessageFromEmail(emailId, &ok);
        if (!ok)
            return;
        // The recipient keys are put on the message before it is turned into mail, since that step
        // writes the content file. Messages without stored keys get an empty list.
        QList<QByteArray> keys;
        for (const PublicKey &key : db->publicKeyList(emailId))
            keys << key.keyPem();
        message.setPublicKeys(keys);
        const QxtMailMessage mail = message.toQxtMailMessage(&ok);
        if (ok) {
            bytes = readPlain(mail.contentFile());
            if (fileName)
                *fileName = QFileInfo(mail.contentFile()).fileName();
        }
    });
    return bytes;
}

QByteArray decrypt(const QByteArray &encrypted, const QByteArray &privatePem)
{
    // Feeds the decryptor line by line and joins what it gives back. An unusable key, or a false
    // flag after the last line, gives empty bytes.
    MimeDecryptor decryptor;
    if (!decryptor.addPrivateKey(privatePem.constData()))
        return {};
    QByteArray plain;
    bool ok = true;
    // Splitting removes the line feed, so it is put back for each piece. Text that ends in a line
    // feed yields a last empty piece: "a\nb\n" becomes "a", "b" and "", and the decryptor sees one
    // extra blank line at the end.
    for (const QByteArray &line : encrypted.split('\n'))
        plain += decryptor.decrypt(line + '\n', &ok);
    return ok ? plain : QByteArray();
}

// Lists compare as one text: a failure then shows both whole.
QString joined(const QStringList &list)
{
    return list.join(QStringLiteral("; "));
}

// Builds the text of a progress event as the event log shows it. Value 0 speaks of the run: state
// 0 is its start, 1 its end, 2 its failure. With a message id as value, 1 means sent and 2 means
// failed. Without a text the trailing space is trimmed, so progress(3, 0, 1) is "progress 3 1 0
// 1".
QString progress(int profileId, int value, int state, const QString &text = QString())
{
    return QStringLiteral("progress %1 1 %2 %3 %4").arg(profileId).arg(value).arg(state).arg(text).trimmed();
}

} // namespace

// Each test works on a store of its own and follows one pattern: start a server, add an account
// and outbox rows, start a worker thread, post events or call the worker, then wait for the run's
// end report before comparing events, server contents and rows. The waiting matters, since the
// worker runs on another thread and the rows change while it does.
class tst_MailSenderWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void outboxGoesOut();
    void refusedRecipientStaysInOutbox();
    void stopDropsQueuedMessage();
    void serviceAccountIsPinned();
    void lockLeftByKilledRunIsReleasedAtStart();
    void silentServerLeavesOutboxForNextRun();
    void lostFinalAnswerIsSentOnceByTheNextRun();
    void multiLineRepliesSendOnce();
    void failedSessionIsTold_data();
    void failedSessionIsTold();

private:
    bool startServer(AiosmtpdServer *server);
    Server smtp(const AiosmtpdServer &server) const;
    // Stores the server as the account's outgoing server.
    bool pointOutgoingAt(int profileId, const AiosmtpdServer &server);
    void setupSession(MailSenderWorker *worker);

    // Made once for all tests; its tls folder holds the certificate and key that startServer()
    // hands to the server.
    QString m_dir;
    // Owned here: made by init() and deleted by cleanup() around each test and each data row.
    Store *m_store = nullptr;
};

void tst_MailSenderWorker::initTestCase()
{
    // Touches the event bus on the test's own thread before a worker thread exists.
    EventBus::instance();
    MailBuildEnvironment::install();
    Utils::setAccountTypeResolver(&stubAccountType);
    m_dir = TestEnv::freshDir("sender");
    QVERIFY(TestCa::instance().writeFiles(m_dir + "/tls"));
}

void tst_MailSenderWorker::cleanupTestCase()
{
    // The resolver is global, so the pointer to the stub is taken out again at the end.
    Utils::setAccountTypeResolver(nullptr);
}

void tst_MailSenderWorker::init()
{
    m_store = freshStore();
    // The certificates live in a process-wide instance and would outlast the store they were added
    // for. serviceAccountIsPinned() relies on starting without one.
    HomeBridgeCertificates::instance()->clear();
}

// Qt Test runs this after a failed test too. The worker threads are locals of the test functions,
// so they are gone before the store they use is deleted.
void tst_MailSenderWorker::cleanup()
{
    delete m_store;
    m_store = nullptr;
}

// Reports failure through the return value because QVERIFY returns without a value and so cannot
// be used in a bool function; callers wrap the call in QVERIFY instead.
bool tst_MailSenderWorker::startServer(AiosmtpdServer *server)
{
    AiosmtpdServer::Options options;
    options.certFile = m_dir + "/tls/server.pem";
    options.keyFile = m_dir + "/tls/server.key";
    options.user = kSmtpUser;
    options.password = kSmtpPassword;
    if (!server->start(options)) {
        qWarning() << server->errorText();
        return false;
    }
    return true;
}

// Account settings that match a server from startServer(). Call it only after the start, as it
// reads the port the server listens on.
Server tst_MailSenderWorker::smtp(const AiosmtpdServer &server) const
{
    Server settings;
    settings.port = server.port();
    settings.user = kSmtpUser;
    settings.password = kSmtpPassword;
    // In these tests 2 goes with the STARTTLS server, while accounts on servers with implicit TLS
    // are given 1.
    settings.security = 2;
    return settings;
}

// Reads the stored settings and changes only port, login and connection type, so whatever else
// they hold is kept. If the read fails nothing is written and the result is false. The tests use
// it to move an account from a failing server to a working one while the same worker keeps
// running.
bool tst_MailSenderWorker::pointOutgoingAt(int profileId, const AiosmtpdServer &server)
{
    bool ok = false;
    ConnectionSettings outgoing = m_store->connectionSettings(profileId, ConnectionSettings::Outgoing, &ok);
    const Server working = smtp(server);
    outgoing.setPort(working.port);
    outgoing.setUsername(working.user);
    outgoing.setPassword(working.password);
    outgoing.setConnectionType(working.security);
    return ok && m_store->editConnectionSettings(outgoing);
}

// The hook is applied to the sessions the worker makes and adds the test CA, without which the
// server's certificate would not verify. It has to be set before the first message event.
void tst_MailSenderWorker::setupSession(MailSenderWorker *worker)
{
    worker->setSessionSetup(
        [](ProtocolManager *session) { session->addCaCertificates({ TestCa::instance().caCertificate }); });
}

// Four messages cover the ways through the worker: A with three recipients and two files, B
// locked, C encrypted to a recipient's key, and D from the type-5 account. A, C and D must go out;
// B must stay.
void tst_MailSenderWorker::outboxGoesOut()
{
    AiosmtpdServer server(TestEnv::freshDir("received"));
    QVERIFY(startServer(&server));
    const int alice = addAccount(m_store, "alice@example.org", false, 2, smtp(server), {}, "Alice", "Smith");
    const int hipaa = addAccount(m_store, "hipaa@clinic.example", false, 5, smtp(server), {});
    QVERIFY(alice > 0 && hipaa > 0);
    const TestKeys::KeyPair erinKey = TestKeys::generateKeyPair();

    // 122880 bytes, filled as 30720 32-bit numbers. The fixed seed gives the same content in each
    // run.
    QByteArray binary(120 * 1024, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(binary.data()), binary.size() / 4);
    const QByteArray image = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    Outgoing a { "A",
        { Address(0, 0, "bob@example.org", "Bob", 0), Address(0, 0, "carol@example.org", "", 1),
            Address(0, 0, "dave@example.org", "", 2) } };
    // The name "dot.png" is what the cid: reference in the HTML points to, so the two must stay
    // equal.
    a.attachments << Attachment(0, 0, storeFile(binary), "photo.bin", 1, true)
                  << Attachment(0, 0, storeFile(image), "dot.png", 0, true);
    a.html = "<p>A <img src=\"cid:dot.png\"></p>";
    Outgoing b { "B", { Address(0, 0, "bob@example.org", "", 0) } };
    // This lock does not survive the worker's start, which is why B is locked a second time once
    // the thread runs.
    b.locked = true;
    Outgoing c { "C", { Address(0, 0, "erin@example.org", "Erin", 0) } };
    c.publicKey = erinKey.publicPem;
    Outgoing d { "D", { Address(0, 0, "team@norvanemail.com", "", 0) } };
    const int idA = addOutboxMessage(m_store, alice, "alice@example.org", a);
    const int idB = addOutboxMessage(m_store, alice, "alice@example.org", b);
    const int idC = addOutboxMessage(m_store, alice, "alice@example.org", c);
    const int idD = addOutboxMessage(m_store, hipaa, "hipaa@clinic.example", d);
    QVERIFY(idA && idB && idC && idD);

    EventLog log;
    WorkerThread<MailSenderWorker> thread([this](MailSenderWorker *worker) { setupSession(worker); });
    // Locked by a session of this run (a lock older than the worker is released when it starts).
    QVERIFY(m_store->exec(QString("UPDATE email SET is_locked = 1 WHERE id = %1").arg(idB)));
    // Building before the send gives the test the exact bytes that should arrive, so the server's
    // copies can be compared whole, the encrypted ones included.
    const QByteArray contentA = prebuild(thread, m_store, idA);
    const QByteArray contentC = prebuild(thread, m_store, idC);
    const QByteArray contentD = prebuild(thread, m_store, idD);
    QVERIFY(!contentA.isEmpty() && !contentC.isEmpty() && !contentD.isEmpty());
    // The type-5 sender's session key was kept with its message.
    QCOMPARE(m_store->emailKey(idD).size(), 64);

    // The run walks the outbox from its last row: C opens the session, B
    // (locked) is skipped, A joins C's session.
    QList<int> handedOver;
    // The queue is read in the same call that fills it, before the worker's event loop can carry
    // the session forward and take messages off. If no session was made the list stays empty and
    // the comparison fails instead of a null pointer being used.
    thread.call([&](MailSenderWorker *worker) {
        worker->resendMessages(alice, 0);
        if (worker->session(alice))
            handedOver = worker->session(alice)->queuedMessageIds();
    });
    QCOMPARE(handedOver, QList<int>({ idC, idA }));
    // Id 0 asks for the account's whole outbox. This account takes the path through the event bus,
    // while the first one called the worker directly.
    EventBus::instance()->postEvent(MessageSentEvent(hipaa, 0));
    // The two accounts have sessions of their own that end in either order, so both end reports
    // are awaited before anything is counted.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.progress(alice).contains(progress(alice, 0, 1)) && log.progress(hipaa).contains(progress(hipaa, 0, 1)),
        60000);
    // Started, one report per sent message (in the session's sending order), ended.
    QStringList aliceProgress = log.progress(alice);
    QCOMPARE(aliceProgress.size(), 4);
    QCOMPARE(aliceProgress.takeFirst(), progress(alice, 0, 0));
    QCOMPARE(aliceProgress.takeLast(), progress(alice, 0, 1));
    // Sorting makes the check independent of which message was sent first. The sort is textual, so
    // it agrees with the expected order, A before C, as long as both ids have the same number of
    // digits; 10 would sort before 9.
    aliceProgress.sort();
    QCOMPARE(joined(aliceProgress), joined({ progress(alice, idA, 1), progress(alice, idC, 1) }));
    QCOMPARE(
        joined(log.progress(hipaa)), joined({ progress(hipaa, 0, 0), progress(hipaa, idD, 1), progress(hipaa, 0, 1) }));

    // What the server stored is each content file byte for byte.
    QCOMPARE(server.storedCount(), 3);
    QMap<QString, QByteArray> stored;
    QMap<QString, QStringList> envelopes;
    for (int n = 1; n <= 3; ++n) {
        const QByteArray message = server.message(n);
        // Arrival order is not fixed, so each stored message is recognised by its bytes. One that
        // matches no build gets "?", and a duplicate overwrites its twin; either way the sorted
        // key list below is no longer A, C, D.
        const QString key = message == contentA ? "A" : message == contentC ? "C" : message == contentD ? "D" : "?";
        stored.insert(key, message);
        envelopes.insert(key, server.envelope(n));
    }
    QCOMPARE(stored.keys(), QStringList({ "A", "C", "D" }));
    // The sender comes first, then the recipients. All three recipients of A are expected in one
    // envelope, whatever kind their last argument gives them.
    QCOMPARE(envelopes.value("A"),
        QStringList({ "alice@example.org", "bob@example.org", "carol@example.org", "dave@example.org" }));
    QCOMPARE(envelopes.value("C"), QStringList({ "alice@example.org", "erin@example.org" }));
    QCOMPARE(envelopes.value("D"), QStringList({ "hipaa@clinic.example", "team@norvanemail.com" }));
    QVERIFY(contentD.startsWith("X-Norvane-Encrypted: True"));

    // The encrypted message opens with the recipient's key to the plain build.
    QVERIFY(contentC.startsWith("X-Norvane-Encrypted: True"));
    const QByteArray plainC = decrypt(contentC, erinKey.privatePem);
    QVERIFY(plainC.contains("From: Alice Smith <alice@example.org>"));
    QVERIFY(plainC.contains("Subject: C"));
    QVERIFY(plainC.contains("To: Erin <erin@example.org>"));
    // The text is 24 bytes, a multiple of three, so its base64 form is 32 characters without
    // padding and fits on one line. It can therefore be searched for as one piece.
    QVERIFY(plainC.contains(QByteArray("C text\n.\nwith a dot line").toBase64()));
    // The attachment went out whole.
    QVERIFY(contentA.contains(binary.toBase64().left(76)));
    QVERIFY(contentA.contains("photo.bin"));

    // Sent rows: type 2, read, unlocked, no key, no recipient keys. B waits
    // unlocked in the outbox.
    const QString rows = "SELECT id, type, is_read, is_locked, key FROM email ORDER BY id";
    // D's key, present before the send, must now be NULL. B was locked by the UPDATE above, so its
    // 0 shows that the lock is gone after the run.
    QCOMPARE(m_store->rows(rows),
        QStringList({ QString("%1|2|1|0|NULL").arg(idA), QString("%1|1|0|0|NULL").arg(idB),
            QString("%1|2|1|0|NULL").arg(idC), QString("%1|2|1|0|NULL").arg(idD) }));
    QCOMPARE(m_store->rows("SELECT count(*) FROM public_key"), QStringList { "0" });

    // Each correspondent once in the collected address book.
    QCOMPARE(m_store->rows("SELECT c.email_home, count(*) FROM contact c JOIN address_book b ON "
                           "c.address_book_id = b.id WHERE b.is_collected = 1 GROUP BY c.email_home ORDER BY 1"),
        QStringList({ "alice@example.org|1", "bob@example.org|1", "carol@example.org|1", "dave@example.org|1",
            "erin@example.org|1", "hipaa@clinic.example|1", "team@norvanemail.com|1" }));
}

// A refused recipient is a failure of the message, so the report carries the message id and the
// run still ends normally. The row stays type 1 and unlocked, open to a later run.
void tst_MailSenderWorker::refusedRecipientStaysInOutbox()
{
    AiosmtpdServer server(TestEnv::freshDir("received"));
    QVERIFY(startServer(&server));
    const int alice = addAccount(m_store, "alice@example.org", false, 2, smtp(server), {});
    const int id = addOutboxMessage(
        m_store, alice, "alice@example.org", { "E", { Address(0, 0, "refused@example.org", "", 0) } });

    EventLog log;
    WorkerThread<MailSenderWorker> thread([this](MailSenderWorker *worker) { setupSession(worker); });
    EventBus::instance()->postEvent(MessageSentEvent(alice, id));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(alice).contains(progress(alice, 0, 1)), 30000);
    QCOMPARE(joined(log.progress(alice)),
        joined(QStringList(
            { progress(alice, 0, 0), progress(alice, id, 2, "Failed to send message"), progress(alice, 0, 1) })));
    QCOMPARE(server.storedCount(), 0);
    QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "1|0" });
}

// The outbox is walked from its last row, so "Dropped" opens the session and "Kept" queues behind
// it. The stop names the queued one: "Kept" is taken from the session and stays in the outbox,
// while "Dropped" is sent.
void tst_MailSenderWorker::stopDropsQueuedMessage()
{
    AiosmtpdServer server(TestEnv::freshDir("received"));
    QVERIFY(startServer(&server));
    const int alice = addAccount(m_store, "alice@example.org", false, 2, smtp(server), {});
    const int kept = addOutboxMessage(
        m_store, alice, "alice@example.org", { "Kept", { Address(0, 0, "bob@example.org", "", 0) } });
    const int dropped = addOutboxMessage(
        m_store, alice, "alice@example.org", { "Dropped", { Address(0, 0, "bob@example.org", "", 0) } });

    EventLog log;
    WorkerThread<MailSenderWorker> thread([this](MailSenderWorker *worker) { setupSession(worker); });
    // Both are handed to the session; the stop comes before the login.
    EventBus::instance()->postEvent(MessageSentEvent(alice, 0));
    EventBus::instance()->postEvent(StopMessageSentEvent(alice, { kept }));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(alice).contains(progress(alice, 0, 1)), 30000);
    // The stopped message gets no report at all, neither sent nor failed.
    QCOMPARE(joined(log.progress(alice)),
        joined(QStringList({ progress(alice, 0, 0), progress(alice, dropped, 1), progress(alice, 0, 1) })));
    QCOMPARE(server.storedCount(), 1);
    QVERIFY(server.message(1).contains("Subject: Dropped"));
    QCOMPARE(m_store->rows("SELECT id, type, is_locked FROM email ORDER BY id"),
        QStringList({ QString("%1|1|0").arg(kept), QString("%1|2|0").arg(dropped) }));
}

// Runs in two phases on one server: without a stored certificate the worker must not even connect;
// once the certificate is stored the same event sends the message.
void tst_MailSenderWorker::serviceAccountIsPinned()
{
    const TestCa &ca = TestCa::instance();
    ScriptedServer server;
    // Not a certificate any CA vouches for: only the pin lets it through.
    server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    server.setImplicitTls(true);
    QVERIFY(server.start());
    Server hb;
    hb.port = server.port();
    hb.user = "me@norvanemail.com";
    hb.password = "pw";
    hb.security = 1;
    const int me = addAccount(m_store, "me@norvanemail.com", true, 3, hb, hb);
    const int id
        = addOutboxMessage(m_store, me, "me@norvanemail.com", { "H", { Address(0, 0, "you@norvanemail.com", "", 0) } });

    EventLog log;
    // No session setup here, so the test CA is not added and the stored certificate is all the
    // session has to go by.
    WorkerThread<MailSenderWorker> thread;
    // Without the HomeBridge's certificate nothing starts; the row stays unlocked.
    EventBus::instance()->postEvent(MessageSentEvent(me, 0));
    // Nothing signals that a send did not start, so the test gives the worker a fixed time before
    // checking that nothing happened.
    QTest::qWait(300);
    QCOMPARE(server.connectionCount(), 0);
    QCOMPARE(log.events(), QStringList());
    QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "1|0" });

    // This must be the very certificate the server presents.
    HomeBridgeCertificates::instance()->insert(me, ca.untrustedCertificate);
    const QByteArray content = prebuild(thread, m_store, id);
    QVERIFY(!content.isEmpty());
    // "S:" lines are sent by the server and "C:" lines are expected from the client. No PIPELINING
    // is offered, so each command is followed by its reply before the next one comes.
    QStringList script { "S: 220 hb ESMTP", "C: EHLO [127.0.0.1]", "S: 250-hb", "S: 250 AUTH LOGIN", "C: AUTH LOGIN",
        "S: 334 VXNlcm5hbWU6", "C: " + QString::fromLatin1(QByteArray("me@norvanemail.com").toBase64()),
        "S: 334 UGFzc3dvcmQ6", "C: " + QString::fromLatin1(QByteArray("pw").toBase64()), "S: 235 ok",
        "C: MAIL FROM:<me@norvanemail.com>", "S: 250 ok", "C: RCPT TO:<you@norvanemail.com>", "S: 250 ok", "C: DATA",
        "S: 354 go" };
    SmtpDataEncoder encoder;
    QByteArray wire;
    // Gives the message its form on the wire, with the closing dot line added by finish(), because
    // the script has to match what the client really sends.
    encoder.encode(content, &wire);
    encoder.finish(&wire);
    // Splitting at line feeds leaves a carriage return on each line, which chopped(1) removes. An
    // empty message line is still "\r" here and stays in the script; only the piece after the last
    // line feed is empty and skipped. So "a\r\n\r\n.\r\n" becomes "C: a", "C: " and "C: .".
    for (const QByteArray &line : wire.split('\n')) {
        if (!line.isEmpty())
            script << "C: " + QString::fromLatin1(line.chopped(1));
    }
    // The id in this reply must turn up as the uuid in the table checked below.
    script << "S: 250 ok id=hb-42"
           << "!eof";
    // Set only now because the content was not known before. The first phase made no connection,
    // so none has run without the script.
    server.setScript(script);
    EventBus::instance()->postEvent(MessageSentEvent(me, 0));
    QVERIFY2(server.waitForConsumed(30000), qPrintable(server.report()));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(progress(me, 0, 1)), 10000);
    QCOMPARE(
        joined(log.progress(me)), joined(QStringList({ progress(me, 0, 0), progress(me, id, 1), progress(me, 0, 1) })));
    // The HomeBridge's copy is recorded: no download brings it back.
    QCOMPARE(m_store->rows("SELECT profile_id, email_id, uuid, decrypt_failed FROM uuid"),
        QStringList { QString("%1|%2|hb-42|0").arg(me).arg(id) });
    QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "2|0" });
}

// No event is posted: starting the worker alone must release the lock. The sent message is locked
// as well, to show that rows outside the outbox are left alone.
void tst_MailSenderWorker::lockLeftByKilledRunIsReleasedAtStart()
{
    const int alice = addAccount(m_store, "alice@example.org", false, 2, {}, {});
    Outgoing locked { "Locked", { Address(0, 0, "bob@example.org", "", 0) } };
    locked.locked = true;
    addOutboxMessage(m_store, alice, "alice@example.org", locked);
    Email sent;
    sent.setProfileId(alice);
    sent.setType(SentEmail);
    sent.setIsLocked(true);
    QVERIFY(m_store->addEmail(&sent));
    // The rows are compared straight after this line, so the release has to be finished when the
    // constructor returns.
    WorkerThread<MailSenderWorker> thread;
    // Outbox locks only.
    QCOMPARE(m_store->rows("SELECT type, is_locked FROM email ORDER BY id"), QStringList({ "1|0", "2|1" }));
}

// A server that greets and then never answers: the session ends with an
// error after the answer time-out, the message stays in the outbox unlocked,
// a later send opens a new session instead of queuing into the dead one, and
// the next run against a working server sends it.
void tst_MailSenderWorker::silentServerLeavesOutboxForNextRun()
{
    HostileServer::Script script;
    script.greeting = "220 mail.test ESMTP\r\n";
    HostileServer silent(script);
    QVERIFY(silent.start());
    Server settings;
    settings.port = silent.port();
    const int alice = addAccount(m_store, "alice@example.org", false, 2, settings, {});
    const int id = addOutboxMessage(
        m_store, alice, "alice@example.org", { "Held", { Address(0, 0, "bob@example.org", "", 0) } });
    QVERIFY(alice > 0 && id > 0);

    EventLog log;
    WorkerThread<MailSenderWorker> thread([this](MailSenderWorker *worker) {
        setupSession(worker);
        // This hook adds the test CA itself and cuts the answer time-outs to half a second. The
        // cast holds because a sending worker's sessions are SMTP ones.
        worker->setSessionSetup([](ProtocolManager *session) {
            session->addCaCertificates({ TestCa::instance().caCertificate });
            QxtSmtp::AnswerTimeouts timeouts;
            timeouts.command = 500;
            timeouts.dataCommand = 500;
            timeouts.dataEnd = 500;
            static_cast<SmtpProtocolManager *>(session)->setAnswerTimeouts(timeouts);
        });
    });
    // The server fell silent before any message was under way, so the failure has value 0, the
    // run, and not the message's id.
    const QStringList oneSession { progress(alice, 0, 0),
        progress(alice, 0, 2, "alice@example.org: mail could not be sent: No answer from the server in time"),
        progress(alice, 0, 1) };
    // The log keeps growing, so run 2 waits for 6 entries in all and then compares only entries 3
    // to 5 with the expected three.
    for (int run = 1; run <= 2; ++run) {
        QElapsedTimer timer;
        timer.start();
        EventBus::instance()->postEvent(MessageSentEvent(alice, id));
        QTRY_COMPARE_WITH_TIMEOUT(log.progress(alice).size(), 3 * run, 15000);
        // Tighter than the wait above: the session has to end through its short time-out and not
        // just before the test gives up.
        QVERIFY2(timer.elapsed() < 12000, qPrintable(QString::number(timer.elapsed())));
        // Each send made a session of its own, on a connection of its own.
        QCOMPARE(silent.connectionCount(), run);
        QCOMPARE(joined(log.progress(alice).mid(3 * (run - 1))), joined(oneSession));
        QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "1|0" });
        // The old connection must be closed before the next run, so that the next count cannot mix
        // the two.
        QTRY_VERIFY_WITH_TIMEOUT(silent.clientClosed(), 10000);
    }

    AiosmtpdServer server(TestEnv::freshDir("received"));
    QVERIFY(startServer(&server));
    QVERIFY(pointOutgoingAt(alice, server));
    // Calls the timer's work directly instead of waiting for the timer. It takes no account or
    // message, so the row must be found in the outbox.
    thread.call([](MailSenderWorker *worker) { worker->resendMessagesByTimer(); });
    QTRY_COMPARE_WITH_TIMEOUT(server.storedCount(), 1, 30000);
    // The server has its copy before the worker has handled the final reply and changed the row,
    // so the row is polled as well.
    QTRY_COMPARE_WITH_TIMEOUT(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "2|0" }, 15000);
}

// A server that takes a message's data and closes without a final answer:
// the message went out once, is reported failed and stays in the outbox, and
// the next run sends it once.
void tst_MailSenderWorker::lostFinalAnswerIsSentOnceByTheNextRun()
{
    HostileServer::Script script;
    script.greeting = "220 mail.test ESMTP\r\n";
    // One reply each for EHLO, MAIL, RCPT and DATA. The account has neither login nor encryption
    // set, so no other command comes between.
    script.answers = { "250 mail.test\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n" };
    script.tail = HostileServer::Tail::Close; // after the data
    HostileServer closing(script);
    QVERIFY(closing.start());
    Server settings;
    settings.port = closing.port();
    const int alice = addAccount(m_store, "alice@example.org", false, 2, settings, {});
    const int id = addOutboxMessage(
        m_store, alice, "alice@example.org", { "Lost", { Address(0, 0, "bob@example.org", "", 0) } });
    QVERIFY(alice > 0 && id > 0);

    EventLog log;
    WorkerThread<MailSenderWorker> thread([this](MailSenderWorker *worker) { setupSession(worker); });
    EventBus::instance()->postEvent(MessageSentEvent(alice, 0));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(alice).contains(progress(alice, 0, 1)), 15000);
    QTest::qWait(300); // no second connection, no second copy
    // Unlike a server that never answers, this one failed with the message under way, so the error
    // carries the message's id.
    QCOMPARE(joined(log.progress(alice)),
        joined({ progress(alice, 0, 0), progress(alice, id, 2, "Failed to send message"), progress(alice, 0, 1) }));
    QCOMPARE(closing.connectionCount(), 1);
    // The dot line closes the data of one message, so a single one means that one copy was sent.
    QCOMPARE(closing.received().count("\r\n.\r\n"), 1);
    QVERIFY(closing.received().contains("Subject: Lost"));
    QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "1|0" });

    AiosmtpdServer server(TestEnv::freshDir("received"));
    QVERIFY(startServer(&server));
    QVERIFY(pointOutgoingAt(alice, server));
    thread.call([](MailSenderWorker *worker) { worker->resendMessagesByTimer(); });
    QTRY_COMPARE_WITH_TIMEOUT(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "2|0" }, 30000);
    // Leaves time for an unwanted second copy to arrive. The count of the old server staying at 1
    // shows that the new settings were used.
    QTest::qWait(300);
    QCOMPARE(server.storedCount(), 1);
    QVERIFY(server.message(1).contains("Subject: Lost"));
    QCOMPARE(closing.connectionCount(), 1);
}

// A server that offers PIPELINING and answers everything in two lines: the
// message goes out once and is reported sent.
void tst_MailSenderWorker::multiLineRepliesSendOnce()
{
    ScriptedServer server;
    QVERIFY(server.start());
    Server settings;
    settings.port = server.port();
    const int alice = addAccount(m_store, "alice@example.org", false, 2, settings, {});
    const int id = addOutboxMessage(
        m_store, alice, "alice@example.org", { "Multi", { Address(0, 0, "bob@example.org", "", 0) } });
    QVERIFY(alice > 0 && id > 0);

    EventLog log;
    WorkerThread<MailSenderWorker> thread([this](MailSenderWorker *worker) { setupSession(worker); });
    const QByteArray content = prebuild(thread, m_store, id);
    QVERIFY(!content.isEmpty());
    // Because PIPELINING is offered, MAIL and RCPT arrive together before either is answered. The
    // four lines that follow are two replies: a client that counted lines would take "250 ok" of
    // the sender's reply as the recipient's answer.
    QStringList script { "S: 220-mail.test", "S: 220 ESMTP", "C: EHLO [127.0.0.1]", "S: 250-mail.test",
        "S: 250 PIPELINING", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>", "S: 250-sender",
        "S: 250 ok", "S: 250-recipient", "S: 250 ok", "C: DATA", "S: 354-go", "S: 354 ahead" };
    SmtpDataEncoder encoder;
    QByteArray wire;
    encoder.encode(content, &wire);
    encoder.finish(&wire);
    // As in serviceAccountIsPinned(), each wire line becomes one expected client line without its
    // carriage return.
    for (const QByteArray &line : wire.split('\n')) {
        if (!line.isEmpty())
            script << "C: " + QString::fromLatin1(line.chopped(1));
    }
    // The final reply has two lines too. Handling each as an answer would report the message
    // twice, which the exact list of three events below rules out.
    script << "S: 250-queued"
           << "S: 250 ok"
           << "!eof";
    server.setScript(script);
    EventBus::instance()->postEvent(MessageSentEvent(alice, 0));
    QVERIFY2(server.waitForConsumed(30000), qPrintable(server.report()));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(alice).contains(progress(alice, 0, 1)), 10000);
    QCOMPARE(joined(log.progress(alice)),
        joined(QStringList({ progress(alice, 0, 0), progress(alice, id, 1), progress(alice, 0, 1) })));
    QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "2|0" });
    QCOMPARE(server.connectionCount(), 1);
}

// The first column selects the branches in failedSessionIsTold(). A value not handled there gets a
// normal greeting followed by silence, so a new row needs a branch of its own.
void tst_MailSenderWorker::failedSessionIsTold_data()
{
    QTest::addColumn<QString>("server"); // how the server misbehaves
    QTest::addColumn<QString>("why"); // the failure as told, after the account's address; empty: any
    QTest::newRow("replies ending in LF alone") << "lf"
                                                << "The server's answer is malformed";
    // Without a line feed the greeting never completes as a line, so this failure shows only when
    // the connect time-out has passed.
    QTest::newRow("a greeting in lines ending in CR alone, at the connect time-out")
        << "cr"
        << "The server's answer is malformed";
    QTest::newRow("nothing listens") << "refused"
                                     << "Connection refused";
    QTest::newRow("a greeting without end") << "flood"
                                            << "The server's answer is too long";
    QTest::newRow("a certificate nobody vouches for") << "tls"
                                                      << "";
    QTest::newRow("the server closes before the mail went out") << "close"
                                                                << "The connection to the server ended";
}

// A session that ends in a failure without a server reply code (or with a
// code the run cannot use) reaches the window: an error of the run (value
// 0), with why, before its end; the message waits in the outbox, unlocked.
void tst_MailSenderWorker::failedSessionIsTold()
{
    QFETCH(QString, server);
    QFETCH(QString, why);
    const TestCa &ca = TestCa::instance();
    HostileServer::Script script;
    script.greeting = server == "lf" ? "220 mail.test ESMTP\n"
        : server == "cr"             ? "220 mail.test\r"
                                     : "220 mail.test\r\n";
    script.tail = server == "close" ? HostileServer::Tail::Close : HostileServer::Tail::Silence;
    // Replaces the whole script, greeting and tail included, so it has to come after they are set.
    if (server == "flood")
        script = HostileServer::Script::floodFromTheStart("220-welcome\r\n");
    HostileServer hostile(script);
    // Both servers are made for each row, but only the one the row needs is started.
    ScriptedServer untrusted({ "!drain" });
    untrusted.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    untrusted.setImplicitTls(true);
    Server settings;
    if (server == "tls") {
        QVERIFY(untrusted.start());
        settings.port = untrusted.port();
        settings.security = 1;
    } else {
        QVERIFY(hostile.start());
        settings.port = hostile.port();
        // The server is started to obtain a port and then closed, so the account points at a port
        // where nothing listens any more.
        if (server == "refused")
            hostile.close();
    }
    const int alice = addAccount(m_store, "alice@example.org", false, 2, settings, {});
    const int id = addOutboxMessage(
        m_store, alice, "alice@example.org", { "Held", { Address(0, 0, "bob@example.org", "", 0) } });
    QVERIFY(alice > 0 && id > 0);

    EventLog log;
    WorkerThread<MailSenderWorker> thread([](MailSenderWorker *worker) {
        worker->setSessionSetup([](ProtocolManager *session) {
            session->addCaCertificates({ TestCa::instance().caCertificate });
            // The row with bare carriage returns runs into this time-out, so it has to stay well
            // below the 15 seconds waited for the end report.
            session->setConnectTimeout(1500);
        });
    });
    EventBus::instance()->postEvent(MessageSentEvent(alice, id));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(alice).contains(progress(alice, 0, 1)), 15000);
    const QStringList told = log.progress(alice);
    // The count is checked first because the entry at index 1 is read below.
    QCOMPARE(told.size(), 3);
    QCOMPARE(told.first(), progress(alice, 0, 0));
    // progress() trims its result, so the space between the colon and the reason is added again
    // here.
    const QString prefix = progress(alice, 0, 2, "alice@example.org: mail could not be sent:") + " ";
    // A reason must follow the prefix in each row, even where its wording is left open as for the
    // untrusted certificate.
    QVERIFY2(told.at(1).startsWith(prefix) && told.at(1).size() > prefix.size(), qPrintable(told.at(1)));
    if (!why.isEmpty())
        QCOMPARE(told.at(1), prefix + why);
    QCOMPARE(m_store->rows("SELECT type, is_locked FROM email"), QStringList { "1|0" });
}

// Runs the tests under a QCoreApplication: the sockets and the QTRY waits need an event loop, but
// no GUI.
QTEST_GUILESS_MAIN(tst_MailSenderWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_mailsenderworker.moc"
