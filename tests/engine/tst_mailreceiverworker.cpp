// The receiver worker end to end: a real dovecot's maildir goes into a fresh
// encrypted store; a service account downloads from a scripted HomeBridge
// that presents its pinned certificate.

#include "CreatedFiles.h"
#include "CryptFileDevice.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "FileUtils.h"
#include "HomeBridgeCertificates.h"
#include "HostileServer.h"
#include "IncomingMail.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "MailReceiverWorker.h"
#include "MessageReceivedEvent.h"
#include "MimeEncryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "OpenFileLimit.h"
#include "Pop3ProtocolManager.h"
#include "Pop3Script.h"
#include "QxtPop3.h"
#include "ScriptedServer.h"
#include "SpamAddress.h"
#include "StopMessageReceivedEvent.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "TestKeys.h"

#include <QDirIterator>
#include <QMutex>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSslKey>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace EngineTest;

namespace {

QByteArray plainMessage(const QByteArray &from, const QByteArray &subject, const QByteArray &body,
    const QByteArray &messageId = "<id-@example.org>")
{
    QByteArray text = "From: " + from + "\nTo: me@example.org, Second <second@example.org>\nCc: cc@example.org\n";
    if (!messageId.isEmpty())
        text += "Message-ID: " + QByteArray(messageId).replace("id-", "id-" + subject.left(4)) + "\n";
    text += "Subject: " + subject + "\nDate: Tue, 01 Dec 2026 10:00:00 +0000\n";
    return text + "Content-Type: text/plain; charset=us-ascii\n\n" + body + "\n";
}

QByteArray messageWithFiles(const QByteArray &attachment, const QByteArray &image)
{
    QByteArray text = "From: Files <files@example.org>\nTo: me@example.org\nMessage-ID: <files@example.org>\n"
                      "Subject: files\nDate: Tue, 01 Dec 2026 11:00:00 +0000\nMIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
                      "Content-Type: multipart/related; boundary=\"inner\"\n\n--inner\n"
                      "Content-Type: text/html; charset=us-ascii\n\n<p>see <img src=\"cid:img1\"></p>\n--inner\n"
                      "Content-Type: image/png; name=\"dot.png\"\nContent-Transfer-Encoding: base64\n"
                      "Content-ID: <img1>\nContent-Disposition: inline; filename=\"dot.png\"\n\n";
    for (const QByteArray &line : image.toBase64().split('\n'))
        text += line + "\n";
    text += "--inner--\n--outer\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
            "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"data.bin\"\n\n";
    const QByteArray b64 = attachment.toBase64();
    for (int i = 0; i < b64.size(); i += 76)
        text += b64.mid(i, 76) + "\n";
    return text + "--outer--\n";
}

QByteArray encryptedFor(const QByteArray &publicPem, const QByteArray &plain)
{
    MimeEncryptor encryptor;
    if (!encryptor.addPublicKey(publicPem))
        return {};
    QByteArray text = encryptor.encrypt(plain, true);
    return text.replace("\r\n", "\n");
}

QByteArray readPlain(const QString &path)
{
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A one-pixel PNG.
QByteArray dotPng()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
}

QString joined(const QStringList &list)
{
    return list.join(QStringLiteral("\n"));
}

// What the window's notice at the end of a check tells of the account's
// refusals, which then count as told (Manager::takeUntoldDownloadRefusals).
QStringList takeNotice(DbManager *store, int profileId, const QString &account)
{
    DownloadRecords records(store);
    const QList<DownloadRecords::RefusedDownload> untold = records.untoldRefusals(profileId);
    QStringList texts;
    for (const DownloadRecords::RefusedDownload &refusal : untold)
        texts << IncomingMail::refusalText(account, refusal);
    records.markRefusalsTold(untold);
    return texts;
}

// The account me@example.org, whose mailbox the scripted server plays
// (user "me", password "pw").
int scriptedAccount(DbManager *store, const ScriptedServer &server)
{
    Server pop3;
    pop3.port = server.port();
    pop3.user = "me";
    pop3.password = "pw";
    return addAccount(store, "me@example.org", false, 0, {}, pop3);
}

} // namespace

class tst_MailReceiverWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void maildirIsFiled();
    void stopMidRunIgnoresTheRest();
    void serviceAccountIsPinned();
    void unsyncedMessage_data();
    void unsyncedMessage();
    void manyAttachmentsNearTheOpenFileLimit();
    void boundedDownload_data();
    void boundedDownload();
    void cutOffMessagesDoNotHoldUpTheCheck();
    void storeRunsBesideTheDownload();
    void unreadableMessageIsKept_data();
    void unreadableMessageIsKept();
    void failedRunIsTold_data();
    void failedRunIsTold();
    void storeConnectionAfterAPasswordChange_data();
    void storeConnectionAfterAPasswordChange();

private:
    // A worker whose runs count the messages they download.
    void setupCounting(MailReceiverWorker *worker);

    QString m_dir;
    Store *m_store = nullptr;
    std::atomic<int> m_downloaded { 0 };
    std::function<void(Pop3ProtocolManager *)> m_onRun;
    // Every file the worker synced, with "row" when a row already pointed at it then.
    QMutex m_syncMutex;
    QStringList m_synced;
    // The next sync fails its first file so (Synced: it does not).
    FileUtils::SyncOutcome m_failNextSync = FileUtils::SyncOutcome::Synced;
    bool m_failAttachmentFiles = false; // every sync of a file under the files folder fails
};

void tst_MailReceiverWorker::initTestCase()
{
    EventBus::instance();
    KeystoreObserver::instance();
    m_dir = TestEnv::freshDir("receiver");
    KeyStore::setKeysDir(m_dir + "/keys");
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
}

void tst_MailReceiverWorker::init()
{
    m_store = freshStore();
    m_downloaded = 0;
    m_onRun = nullptr;
    m_synced.clear();
    m_failNextSync = FileUtils::SyncOutcome::Synced;
    m_failAttachmentFiles = false;
    HomeBridgeCertificates::instance()->clear();
}

void tst_MailReceiverWorker::cleanup()
{
    PasswordHolder::instance()->dropPreviousPassword();
    delete m_store;
    m_store = nullptr;
}

void tst_MailReceiverWorker::setupCounting(MailReceiverWorker *worker)
{
    worker->setSessionSetup([this](ProtocolManager *session) {
        auto *run = qobject_cast<Pop3ProtocolManager *>(session);
        QObject::connect(run, &Pop3ProtocolManager::messageReceived, run, [this] { ++m_downloaded; });
        if (m_onRun)
            m_onRun(run);
    });
    // The sync seam looks through a connection of its own whether a row
    // already points at the file, syncs for real, and fails the first file
    // when asked to.
    worker->setFileSync([this](const QStringList &paths) {
        Store probe;
        QStringList seen;
        for (const QString &path : paths) {
            // Attachment rows keep the file's name, a placeholder's record the whole path.
            const QStringList rows
                = probe.rows(QString("SELECT (SELECT count(*) FROM attachment WHERE "
                                     "relative_file_path = '%1') + (SELECT count(*) FROM uuid "
                                     "WHERE mime_file = '%2')")
                                 .arg(QFileInfo(path).fileName(), QString(path).replace('\'', "''")));
            seen << path + (rows == QStringList { "0" } ? QString() : QStringLiteral(" row"));
        }
        FileUtils::SyncResult result = FileUtils::syncToDisk(paths);
        QMutexLocker lock(&m_syncMutex);
        m_synced << seen;
        if (m_failNextSync != FileUtils::SyncOutcome::Synced && !paths.isEmpty()) {
            result.fail(paths.first(), m_failNextSync);
            m_failNextSync = FileUtils::SyncOutcome::Synced;
        }
        if (m_failAttachmentFiles) {
            for (const QString &path :
                paths.filter(QRegularExpression("^" + QRegularExpression::escape(Utils::filesDir()))))
                result.fail(path, FileUtils::SyncOutcome::NotOpened);
        }
        return result;
    });
}

void tst_MailReceiverWorker::maildirIsFiled()
{
    const TestKeys::KeyPair accountKey = TestKeys::generateKeyPair();
    const TestKeys::KeyPair otherKey = TestKeys::generateKeyPair();
    QByteArray attachment(50 * 1024, '\0');
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(attachment.data()), attachment.size() / 4);
    const QByteArray image = dotPng();

    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addMessage(plainMessage("Plain <plain@example.org>", "plain", "just text"));
    dovecot.addMessage(messageWithFiles(attachment, image));
    dovecot.addMessage(encryptedFor(accountKey.publicPem,
        plainMessage("Secret <secret@example.org>", "secret", "for my key").replace('\n', "\r\n")));
    dovecot.addMessage(encryptedFor(otherKey.publicPem, plainMessage("X <x@example.org>", "unknown key", "not mine")));
    dovecot.addMessage(plainMessage("Blocked <blocked@example.org>", "blocked", "spam"));
    dovecot.addMessage(plainMessage("Rule <rule@example.org>", "foldered", "to a folder"));
    dovecot.addMessage(plainMessage("No Id <noid@example.org>", "no id", "without id", QByteArray()));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const Server pop3 = pop3Of(dovecot);

    const int me = addAccount(m_store, "me@example.org", false, 4, {}, pop3);
    const int noManager = addAccount(m_store, "other@example.org", false, 4, {}, pop3);
    QVERIFY(me > 0 && noManager > 0);
    SpamAddress blocked;
    blocked.setEmail("blocked@example.org");
    QVERIFY(m_store->addSpamAddress(&blocked));
    CustomFolder folder;
    folder.setProfileId(me);
    folder.setName("Rules");
    folder.setEmailFilter("rule@example.org");
    QVERIFY(m_store->addCustomFolder(&folder));

    // The account's key manager holds the key the third message is for.
    KeyStore store;
    QVERIFY(store.load("me@example.org", "store password"));
    QVERIFY(store.addKeyPair(QSslKey(accountKey.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
        QSslKey(accountKey.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey)));
    QSharedPointer<KeyManager> manager = KeystoreObserver::share(new KeyManager);
    manager->setKeyStore(store, false);
    KeystoreObserver::instance()->watch(me, manager);

    Utils::createProfileDataDir(me);
    const QString profileDir = Utils::profileDataDir(me);
    CreatedFiles created(profileDir);
    QVERIFY(created.isWatching());

    EventLog log;
    WorkerThread<MailReceiverWorker> thread([this](MailReceiverWorker *worker) { setupCounting(worker); });
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 60000);
    QCOMPARE(m_downloaded.load(), 7);

    // Started, one report per stored message with its id, ended.
    const QStringList emailIds
        = m_store->rows(QString("SELECT id FROM email WHERE profile_id = %1 ORDER BY id").arg(me));
    QStringList expectedProgress { QString("progress %1 0 0 0").arg(me) };
    for (const QString &id : emailIds)
        expectedProgress << QString("progress %1 0 %2 1").arg(me).arg(id);
    expectedProgress << ended;
    QCOMPARE(joined(log.progress(me)), joined(expectedProgress));

    // One row per message: sender, subject, spam, folder, type, read, blocked
    // content (the placeholder too: decrypted later, it is someone else's mail).
    QCOMPARE(joined(m_store->rows(QString("SELECT subject, from_address, is_spam, ifnull(custom_folder_id, 0), type, "
                                          "is_read, is_remote_content_blocked FROM email WHERE profile_id = %1 ORDER "
                                          "BY subject")
                                      .arg(me))),
        joined({ "***Email decryption failed!***|unknown|0|0|0|0|1", "blocked|Blocked <blocked@example.org>|1|0|0|0|1",
            "files|Files <files@example.org>|0|0|0|0|1",
            QString("foldered|Rule <rule@example.org>|0|%1|0|0|1").arg(folder.id()),
            "no id|No Id <noid@example.org>|0|0|0|0|1", "plain|Plain <plain@example.org>|0|0|0|0|1",
            "secret|Secret <secret@example.org>|0|0|0|0|1" }));
    QCOMPARE(m_store->rows("SELECT trim(email_text, char(13, 10)) FROM email WHERE subject = 'secret'"),
        QStringList { "for my key" });
    // A generated Message-ID in the service's domain; the others as sent.
    const QString generated = m_store->rows("SELECT hdr_message_id FROM email WHERE subject = 'no id'").value(0);
    QVERIFY2(generated.endsWith("@norvanemail.com") && generated.size() > 30, qPrintable(generated));
    QCOMPARE(m_store->rows("SELECT hdr_message_id FROM email WHERE subject = 'plain'"),
        QStringList { "id-plai@example.org" });

    // Recipients: To and Cc of each message; the placeholder names the account.
    QCOMPARE(
        joined(m_store->rows("SELECT e.subject, a.address, a.type FROM address a JOIN email e ON a.email_id = e.id "
                             "WHERE e.subject IN ('plain', '***Email decryption failed!***') ORDER BY a.id")),
        joined({ "plain|me@example.org|0", "plain|Second <second@example.org>|0", "plain|cc@example.org|1",
            "***Email decryption failed!***|me@example.org|0" }));

    // Download records: one per message and server id; the placeholder's is
    // decrypt-failed and names the raw file, which is kept.
    QCOMPARE(m_store->rows(QString("SELECT count(*), count(DISTINCT uuid), count(DISTINCT email_id) FROM uuid WHERE "
                                   "profile_id = %1")
                               .arg(me)),
        QStringList { "7|7|7" });
    const QStringList failed = m_store->rows("SELECT u.mime_file FROM uuid u JOIN email e ON u.email_id = e.id WHERE "
                                             "u.decrypt_failed = 1");
    QCOMPARE(failed.size(), 1);
    QVERIFY2(QFile::exists(failed.first()), qPrintable(failed.first()));
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE decrypt_failed = 1"), QStringList { "1" });

    // Attachment files: the inline image first, then the attachment, each
    // decrypting to the original bytes.
    const QStringList files = m_store->rows("SELECT a.type, a.name, a.is_fetched FROM attachment a JOIN email e ON "
                                            "a.email_id = e.id WHERE e.subject = 'files' ORDER BY a.id");
    QCOMPARE(joined(files), joined({ "0|dot.png|1", "1|data.bin|1" }));
    bool ok = false;
    const int filesId = m_store->rows("SELECT id FROM email WHERE subject = 'files'").value(0).toInt();
    const QList<Attachment> rows = m_store->attachmentsList(filesId, &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(readPlain(Utils::filesDir() + rows.at(0).relativeFilePath()), image);
    QCOMPARE(readPlain(Utils::filesDir() + rows.at(1).relativeFilePath()), attachment);
    QVERIFY(QFile(Utils::filesDir() + rows.at(1).relativeFilePath()).size() > attachment.size()); // stored encrypted

    // Every file a row points at was synced while no row pointed at it yet.
    QStringList pointedAt = failed;
    for (const Attachment &row : rows)
        pointedAt << Utils::filesDir() + row.relativeFilePath();
    {
        QMutexLocker lock(&m_syncMutex);
        for (const QString &file : qAsConst(pointedAt))
            QVERIFY2(m_synced.contains(file), qPrintable(file + " not synced before its row: " + joined(m_synced)));
    }

    // The decrypted copies were parsed from memory: no "_dec" file was ever
    // made. Of the downloaded files only the undecryptable one stays.
    const QStringList names = created.names();
    QVERIFY2(names.size() >= 7, qPrintable(joined(names)));
    for (const QString &name : names) {
        QVERIFY2(!name.endsWith(QLatin1String("_dec")), qPrintable(joined(names)));
        QCOMPARE(QFile::exists(profileDir + name), profileDir + name == failed.first());
    }

    // Correspondents collected.
    QCOMPARE(m_store->rows("SELECT count(*) FROM contact WHERE email_home = 'plain@example.org'"), QStringList { "1" });

    // A second run fetches nothing.
    log.clear();
    m_downloaded = 0;
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    QCOMPARE(m_downloaded.load(), 0);
    QCOMPARE(m_store->rows("SELECT count(*) FROM email"), QStringList { "7" });

    // A type-4 account without a key manager stores nothing, and its next
    // run fetches everything again.
    for (int run = 0; run < 2; ++run) {
        log.clear();
        m_downloaded = 0;
        EventBus::instance()->postEvent(MessageReceivedEvent(noManager));
        const QString otherEnded = QString("progress %1 0 0 1").arg(noManager);
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(noManager).contains(otherEnded), 30000);
        QCOMPARE(m_downloaded.load(), 7);
        QCOMPARE(log.progress(noManager), QStringList({ QString("progress %1 0 0 0").arg(noManager), otherEnded }));
        QCOMPARE(m_store->rows(QString("SELECT count(*) FROM uuid WHERE profile_id = %1").arg(noManager)),
            QStringList { "0" });
    }
    QCOMPARE(m_store->rows("SELECT count(*) FROM email"), QStringList { "7" });
    KeystoreObserver::instance()->unwatch(me);
}

void tst_MailReceiverWorker::stopMidRunIgnoresTheRest()
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addGeneratedMessages(60, 4000);
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const Server pop3 = pop3Of(dovecot);
    const int me = addAccount(m_store, "me@example.org", false, 0, {}, pop3);

    // The stop is asked for once the fifth message is down; more still arrive.
    m_onRun = [this, me](Pop3ProtocolManager *run) {
        QObject::connect(run, &Pop3ProtocolManager::messageReceived, run, [this, me] {
            if (m_downloaded == 5)
                EventBus::instance()->postEvent(StopMessageReceivedEvent(me));
        });
    };
    EventLog log;
    WorkerThread<MailReceiverWorker> thread([this](MailReceiverWorker *worker) { setupCounting(worker); });
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    const int stored = m_store->rows("SELECT count(*) FROM email").value(0).toInt();
    QVERIFY2(stored >= 5 && stored < 60, qPrintable(QString::number(stored)));
    // What was stored is whole; nothing after the stop.
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid").value(0).toInt(), stored);
    QCOMPARE(log.progress(me).size(), stored + 2);

    // The account stays stopped for this worker.
    log.clear();
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    QCOMPARE(m_store->rows("SELECT count(*) FROM email").value(0).toInt(), stored);
}

void tst_MailReceiverWorker::serviceAccountIsPinned()
{
    const TestCa &ca = TestCa::instance();
    ScriptedServer server;
    server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    server.setImplicitTls(true);
    QVERIFY(server.start());
    Server hb;
    hb.port = server.port();
    hb.user = "me@norvanemail.com";
    hb.password = "pw";
    hb.security = 1;
    const int me = addAccount(m_store, "me@norvanemail.com", true, 3, hb, hb);

    EventLog log;
    WorkerThread<MailReceiverWorker> thread;
    // Without the HomeBridge's certificate no run starts.
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QTest::qWait(300);
    QCOMPARE(server.connectionCount(), 0);
    QCOMPARE(log.events(), QStringList());

    HomeBridgeCertificates::instance()->insert(me, ca.untrustedCertificate);
    const QByteArray body = "From: You <you@norvanemail.com>\r\nTo: me@norvanemail.com\r\nSubject: hb\r\n\r\nhello";
    QStringList script { "S: +OK POP3 ready", "C: USER me@norvanemail.com", "S: +OK", "C: PASS pw", "S: +OK logged in",
        "C: UIDL ", "S: +OK", "S: 1 hb-uid-1", "S: .", "C: LIST 1", "S: +OK 1 " + QString::number(body.size() + 2),
        "C: CAPA ", "S: +OK", "S: UIDL", "S: .", "C: RETR 1", "S: +OK" };
    for (const QByteArray &line : body.split('\n'))
        script << "S: " + QString::fromLatin1(line.endsWith('\r') ? line.chopped(1) : line);
    script << "S: ."
           << "C: QUIT "
           << "S: +OK bye"
           << "!close";
    server.setScript(script);
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QVERIFY2(server.waitForConsumed(30000), qPrintable(server.report()));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 10000);
    QCOMPARE(m_store->rows("SELECT e.subject, u.uuid FROM email e JOIN uuid u ON u.email_id = e.id"),
        QStringList { "hb|hb-uid-1" });
}

void tst_MailReceiverWorker::unsyncedMessage_data()
{
    // The message's files never open, else the batch's first sync fails once so.
    QTest::addColumn<bool>("lasting");
    QTest::addColumn<int>("firstSync"); // FileUtils::SyncOutcome
    QTest::newRow("a file the batch sync could not open: synced again alone, both stored")
        << false << int(FileUtils::SyncOutcome::NotOpened);
    QTest::newRow("an I/O error at the batch sync: not synced again, refused, stored by the next check")
        << false << int(FileUtils::SyncOutcome::SyncFailed);
    QTest::newRow("files that cannot be made durable: refused, told, given up after three checks")
        << true << int(FileUtils::SyncOutcome::Synced);
}

// A message whose files do not reach the disk never takes the batch's other
// message with it; once its own files fail alone it is recorded as refused
// and the user is told; later checks try it again, a few times. A sync
// that reported an I/O error is not tried again: the kernel reports such an
// error once, and a second sync would pass over data lost on the way.
void tst_MailReceiverWorker::unsyncedMessage()
{
    QFETCH(bool, lasting);
    QFETCH(int, firstSync);
    QByteArray attachment(20 * 1024, 'a');
    const QByteArray image = dotPng();
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addMessage(messageWithFiles(attachment, image));
    dovecot.addMessage(plainMessage("Plain <plain@example.org>", "plain", "just text"));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const Server pop3 = pop3Of(dovecot);
    const int me = addAccount(m_store, "me@example.org", false, 0, {}, pop3);

    m_failNextSync = FileUtils::SyncOutcome(firstSync);
    m_failAttachmentFiles = lasting;
    EventLog log;
    WorkerThread<MailReceiverWorker> thread([this](MailReceiverWorker *worker) { setupCounting(worker); });
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    QCOMPARE(m_downloaded.load(), 2);
    const QString toldFilter = QString("progress %1 0 0 2 ").arg(me);
    {
        QMutexLocker lock(&m_syncMutex);
        QVERIFY2(m_failNextSync == FileUtils::SyncOutcome::Synced, "the batch's sync never ran");
    }
    if (FileUtils::SyncOutcome(firstSync) == FileUtils::SyncOutcome::NotOpened) {
        QCOMPARE(m_store->rows("SELECT subject FROM email ORDER BY subject"), QStringList({ "files", "plain" }));
        QCOMPARE(log.progress(me).filter(toldFilter), QStringList());
        QCOMPARE(takeNotice(m_store, me, "me@example.org"), QStringList());
        const int filesId = m_store->rows("SELECT id FROM email WHERE subject = 'files'").value(0).toInt();
        bool ok = false;
        const QList<Attachment> rows = m_store->attachmentsList(filesId, &ok);
        QVERIFY(ok);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(readPlain(Utils::filesDir() + rows.at(1).relativeFilePath()), attachment);
        return;
    }
    QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "plain" });
    // Told in the check's notice: which account and which message, and that
    // a later check tries again. No run failed.
    const QString told = QString("me@example.org: a message (from %1, \"files\") could not be stored: its files could "
                                 "not be written to disk. It is left on the server; the next checks try again (1 of 3 "
                                 "tries made).")
                             .arg("Files <files@example.org>");
    QCOMPARE(takeNotice(m_store, me, "me@example.org"), QStringList { told });
    QCOMPARE(log.progress(me).filter(toldFilter), QStringList());
    // No download record, so that neither the start-up backfill nor the
    // retention rule ever reach it: a refusal that the next checks retry.
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE email_id IS NULL"), QStringList { "0" });
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid"), QStringList { "1" });
    QCOMPARE(m_store->rows("SELECT reason, runs FROM download_refusal"), QStringList { "4|1" });
    QStringList left;
    QDirIterator it(Utils::filesDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next();
    QCOMPARE(left, QStringList());

    if (!lasting) {
        // The trouble has passed: the next check stores it, its record
        // replacing the refusal.
        log.clear();
        m_downloaded = 0;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
        QCOMPARE(m_downloaded.load(), 1);
        QCOMPARE(m_store->rows("SELECT subject FROM email ORDER BY subject"), QStringList({ "files", "plain" }));
        QCOMPARE(m_store->rows("SELECT count(*) FROM download_refusal"), QStringList { "0" });
        QCOMPARE(log.progress(me).filter(toldFilter), QStringList());
        QCOMPARE(takeNotice(m_store, me, "me@example.org"), QStringList());
        return;
    }
    // Files that never reach the disk: tried by the next checks, given up
    // (and told so) after the third, and not fetched by the check after it.
    for (int run = 2; run <= 4; ++run) {
        log.clear();
        m_downloaded = 0;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
        QCOMPARE(m_downloaded.load(), run <= 3 ? 1 : 0);
        QCOMPARE(m_store->rows("SELECT reason, runs FROM download_refusal"),
            QStringList { QString("4|%1").arg(qMin(run, 3)) });
        QCOMPARE(log.progress(me).filter(toldFilter), QStringList());
        const QStringList lines = takeNotice(m_store, me, "me@example.org");
        QCOMPARE(lines.size(), run == 3 ? 1 : 0);
        if (run == 3)
            QVERIFY2(lines.first().endsWith("It is left on the server and, after 3 tries, not fetched again until you "
                                            "ask for it with Update Mailbox."),
                qPrintable(lines.first()));
    }
    QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "plain" });
}

// A message with many one-line attachments, received by a process that may
// open only a few hundred more files, beside a message with one attachment:
// both are stored, every attachment readable.
void tst_MailReceiverWorker::manyAttachmentsNearTheOpenFileLimit()
{
    const int parts = 600;
    QByteArray many = "From: Many <many@example.org>\nTo: me@example.org\nMessage-ID: <many@example.org>\n"
                      "Subject: many\nDate: Tue, 01 Dec 2026 11:00:00 +0000\nMIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nfiles\n";
    for (int i = 0; i < parts; ++i) {
        many += "--b\nContent-Type: text/plain; name=\"part" + QByteArray::number(i)
            + ".txt\"\nContent-Disposition: attachment; filename=\"part" + QByteArray::number(i) + ".txt\"\n\nline "
            + QByteArray::number(i) + "\n";
    }
    many += "--b--\n";
    const QByteArray image = dotPng();
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addMessage(many);
    dovecot.addMessage(messageWithFiles(QByteArray(4096, 'x'), image));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const Server pop3 = pop3Of(dovecot);
    const int me = addAccount(m_store, "me@example.org", false, 0, {}, pop3);

    {
        OpenFileLimit limit(300);
        QVERIFY(limit.isLowered());
        QVERIFY(limit.limit() < parts);
        EventLog log;
        WorkerThread<MailReceiverWorker> thread;
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(QString("progress %1 0 0 1").arg(me)), 60000);
        QCOMPARE(log.progress(me).filter(QStringLiteral(" 0 0 2 ")), QStringList());
    }
    QCOMPARE(m_store->rows("SELECT subject FROM email ORDER BY subject"), QStringList({ "files", "many" }));
    const int manyId = m_store->rows("SELECT id FROM email WHERE subject = 'many'").value(0).toInt();
    bool ok = false;
    const QList<Attachment> rows = m_store->attachmentsList(manyId, &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), parts);
    for (const Attachment &row : rows)
        QVERIFY(readPlain(Utils::filesDir() + row.relativeFilePath()).startsWith("line "));
}

void tst_MailReceiverWorker::boundedDownload_data()
{
    QTest::addColumn<QString>("bigListAnswer"); // LIST 1's answer
    QTest::addColumn<int>("bigLines"); // data lines sent for message 1 (0: no RETR)
    QTest::addColumn<qint64>("freeSpace");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("reason"); // of its refusal (DownloadRecords::Refusal)
    QTest::addColumn<bool>("forGood"); // message 1 is not fetched again

    const qint64 plenty = qint64(1) << 40;
    QTest::newRow("announced larger than the maximum: refused for good, the next stored")
        << "+OK 1 3000000" << 0 << plenty
        << "me@example.org: a message (2.9 MB) is larger than the most this program downloads. It is left on the "
           "server and will not be fetched again."
        << int(DownloadRecords::Refusal::TooLarge) << true;
    QTest::newRow("data far past the announced size: cut off, the next stored over a new connection")
        << "+OK 1 100" << 1200 << plenty
        << "me@example.org: a message (announced as 100 bytes, cut off after 1.0 MB) went on far past the size its "
           "server announced and was not stored. It is left on the server; the next checks try again (1 of 3 tries "
           "made)."
        << int(DownloadRecords::Refusal::PastAnnouncedSize) << false;
    // Without a size, data past the most taken is too large: that does not
    // pass, and no later check (nor Update Mailbox) writes it again.
    QTest::newRow("no size announced (0): cut at the most taken, refused for good")
        << "+OK 1 0" << 2700 << plenty
        << "me@example.org: a message (2.5 MB) is larger than the most this program downloads. It is left on the "
           "server and will not be fetched again."
        << int(DownloadRecords::Refusal::TooLarge) << true;
    QTest::newRow("no size in the LIST answer: cut at the most taken, refused for good")
        << "+OK 1" << 2700 << plenty
        << "me@example.org: a message (2.5 MB) is larger than the most this program downloads. It is left on the "
           "server and will not be fetched again."
        << int(DownloadRecords::Refusal::TooLarge) << true;
    QTest::newRow("no disk space: told, fetched once there is room")
        << "+OK 1 100" << 0 << qint64(1024 * 1024)
        << "Not enough free disk space to receive mail. The messages are left on the server until there is room."
        << int(DownloadRecords::Refusal::NoDiskSpace) << false;
    // The server counts it short; the free space falls below the margin
    // after about 2 MiB of data. The file goes, and the room it leaves
    // (750000 bytes) would pass the LIST size again, but not what it took.
    QTest::newRow("disk full during the data: cut off, not asked for until the room grows past what it took")
        << "+OK 1 700000" << 2200 << QxtPop3::DefaultMinFreeSpace + 750000
        << "Not enough free disk space to receive mail. The messages are left on the server until there is room."
        << int(DownloadRecords::Refusal::NoDiskSpace) << false;
}

// A download the worker would not take never fills the disk: the user is
// told, and a message refused for its size is refused for good so that the
// next check does not fetch it again; the others come once they can. A
// refusal is never a download record.
void tst_MailReceiverWorker::boundedDownload()
{
    QFETCH(QString, bigListAnswer);
    QFETCH(int, bigLines);
    QFETCH(qint64, freeSpace);
    QFETCH(QString, told);
    QFETCH(int, reason);
    QFETCH(bool, forGood);

    const QStringList login { "S: +OK POP3 ready", "C: USER me", "S: +OK", "C: PASS pw", "S: +OK logged in", "C: UIDL ",
        "S: +OK", "S: 1 big", "S: 2 small", "S: ." };
    const QStringList quit { "C: QUIT ", "S: +OK bye", "!close" };
    auto retr = [](int number, const QByteArray &subject) {
        const QByteArray body
            = "From: You <you@example.org>\r\nTo: me@example.org\r\nSubject: " + subject + "\r\n\r\nhello";
        const QString n = QString::number(number);
        QStringList lines { "C: LIST " + n, "S: +OK " + n + " " + QString::number(body.size() + 2), "C: CAPA ",
            "S: -ERR", "C: RETR " + n, "S: +OK" };
        for (const QByteArray &line : body.split('\n'))
            lines << "S: " + QString::fromLatin1(line.endsWith('\r') ? line.chopped(1) : line);
        return lines << "S: .";
    };

    QStringList first = login + QStringList { "C: LIST 1", "S: " + bigListAnswer };
    const bool noSpace = freeSpace < QxtPop3::DefaultMinFreeSpace;
    const bool cutByDisk = bigLines > 0 && reason == int(DownloadRecords::Refusal::NoDiskSpace);
    if (bigLines > 0) {
        // Data past what is taken: the client ends the connection.
        first << "C: CAPA "
              << "S: -ERR"
              << "C: RETR 1"
              << "S: +OK";
        for (int i = 0; i < bigLines; ++i)
            first << "S: " + QString(998, QLatin1Char('x'));
        first << "!drain";
        // The check goes on with the other message over a new connection;
        // a full disk asks for nothing more.
        if (!cutByDisk)
            first << login + retr(2, "small") + quit;
    } else if (noSpace) {
        // The other one, asked for already, is refused at its size, the
        // user told once.
        first << "C: LIST 2"
              << "S: +OK 2 50" << quit;
    } else {
        first << retr(2, "small") << quit;
    }
    ScriptedServer server(first);
    server.setLockstep(true);
    QVERIFY(server.start());
    const int me = scriptedAccount(m_store, server);

    // What the download writes takes from the free space.
    std::atomic<qint64> space { freeSpace };
    m_onRun = [&](Pop3ProtocolManager *run) {
        Pop3ProtocolManager::DownloadLimits limits;
        limits.maxMessageSize = 5 * 512 * 1024;
        limits.freeSpace = [&](const QString &) {
            qint64 written = 0;
            QDirIterator files(Utils::profileDataDir(me), QDir::Files);
            while (files.hasNext())
                written += QFileInfo(files.next()).size();
            return space.load() - written;
        };
        run->setDownloadLimits(limits);
    };
    EventLog log;
    WorkerThread<MailReceiverWorker> thread([this](MailReceiverWorker *worker) { setupCounting(worker); });
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    // A full disk is the run's to tell, at once; the other refusals are told
    // in the notice at the check's end.
    const bool noSpaceTold = reason == int(DownloadRecords::Refusal::NoDiskSpace);
    QCOMPARE(log.progress(me).filter(QString("progress %1 0 0 2 ").arg(me)),
        noSpaceTold ? QStringList { QString("progress %1 0 0 2 %2").arg(me).arg(told) } : QStringList());
    QCOMPARE(takeNotice(m_store, me, "me@example.org"), noSpaceTold ? QStringList() : QStringList { told });
    const QString refusal = "SELECT reason FROM download_refusal WHERE uuid = 'big'";
    QCOMPARE(m_store->rows(refusal), QStringList { QString::number(reason) });
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE uuid = 'big'"), QStringList { "0" });
    QStringList left;
    QDirIterator it(Utils::profileDataDir(me), QDir::Files);
    while (it.hasNext())
        left << it.next();
    QCOMPARE(left, QStringList());

    // The refusal took nothing else with it.
    if (!noSpace && !cutByDisk)
        QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "small" });

    // Cut off by a full disk: while the room has not grown past what it had
    // taken, the next check asks for the rest alone.
    const bool waitsForRoom = cutByDisk;
    if (waitsForRoom) {
        server.setScript(login + retr(2, "small") + quit);
        log.clear();
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
        QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
        QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "small" });
        QCOMPARE(m_store->rows(refusal), QStringList { QString::number(reason) });
    }

    // The next check, with room on the disk and after Update Mailbox: a
    // message refused for good is not asked for again; the rest comes.
    QStringList second = login;
    if (!forGood)
        second << retr(1, "big");
    if (noSpace)
        second << retr(2, "small");
    second << quit;
    server.setScript(second);
    space = qint64(1) << 40;
    QVERIFY(DownloadRecords(m_store).forgetRefusals(me));
    log.clear();
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QCOMPARE(log.progress(me).filter(QString("progress %1 0 0 2 ").arg(me)), QStringList());
    QCOMPARE(m_store->rows("SELECT subject FROM email ORDER BY subject"),
        forGood ? QStringList { "small" } : QStringList({ "big", "small" }));
    // Stored at last, its download record replaces the refusal.
    QCOMPARE(m_store->rows(refusal), forGood ? QStringList { QString::number(reason) } : QStringList());
}

// Messages whose data runs far past their announced size stand before a new
// one: each cut ends its connection, and the check goes on over a new one, so
// that one check stores the new message and refuses both, which one notice
// names by the sender and subject that had arrived, the size announced and
// the size they were cut off at.
void tst_MailReceiverWorker::cutOffMessagesDoNotHoldUpTheCheck()
{
    const QStringList login { "S: +OK POP3 ready", "C: USER me", "S: +OK", "C: PASS pw", "S: +OK logged in", "C: UIDL ",
        "S: +OK", "S: 1 cut1", "S: 2 cut2", "S: 3 new", "S: ." };
    auto cutOff = [](int number, const QString &from, const QString &subject) {
        const QString n = QString::number(number);
        QStringList lines { "C: LIST " + n, "S: +OK " + n + " 600", "C: CAPA ", "S: -ERR", "C: RETR " + n, "S: +OK",
            "S: From: " + from, "S: Subject: " + subject, "S: To: me@example.org", "S: " };
        for (int i = 0; i < 1100; ++i)
            lines << "S: " + QString(998, QLatin1Char('y'));
        return lines << "!drain";
    };
    const QByteArray body = "From: New <new@example.org>\r\nTo: me@example.org\r\nSubject: fresh\r\n\r\nhello";
    QStringList newOne { "C: LIST 3", "S: +OK 3 " + QString::number(body.size() + 2), "C: CAPA ", "S: -ERR",
        "C: RETR 3", "S: +OK" };
    for (const QByteArray &line : body.split('\n'))
        newOne << "S: " + QString::fromLatin1(line.endsWith('\r') ? line.chopped(1) : line);
    newOne << "S: ."
           << "C: QUIT "
           << "S: +OK bye"
           << "!close";
    ScriptedServer server(login + cutOff(1, "Ann <ann@example.org>", "Plans") + login
        + cutOff(2, "=?UTF-8?B?QsO2Yg==?= <bob@example.org>", "Huge") + login + newOne);
    server.setLockstep(true);
    QVERIFY(server.start());
    const int me = scriptedAccount(m_store, server);

    EventLog log;
    WorkerThread<MailReceiverWorker> thread([this](MailReceiverWorker *worker) { setupCounting(worker); });
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QCOMPARE(server.connectionCount(), 3);
    QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "fresh" });
    QCOMPARE(m_store->rows("SELECT uuid, reason, runs FROM download_refusal ORDER BY uuid"),
        QStringList({ "cut1|2|1", "cut2|2|1" }));
    // One check, no failed run; one notice names both.
    QCOMPARE(log.progress(me).filter(QString("progress %1 0 0 2 ").arg(me)), QStringList());
    QCOMPARE(takeNotice(m_store, me, "me@example.org"),
        QStringList({ "me@example.org: a message (from Ann <ann@example.org>, \"Plans\", announced as 600 bytes, cut "
                      "off after 1.0 MB) went on far past the size its server announced and was not stored. It is left "
                      "on the server; the next checks try again (1 of 3 tries made).",
            QString::fromUtf8("me@example.org: a message (from Böb <bob@example.org>, \"Huge\", announced as 600 "
                              "bytes, cut off after 1.0 MB) went on far past the size its server announced and was not "
                              "stored. It is left on the server; the next checks try again (1 of 3 tries made).") }));
}

void tst_MailReceiverWorker::storeRunsBesideTheDownload()
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addGeneratedMessages(40, 2000);
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const Server pop3 = pop3Of(dovecot);
    const int me = addAccount(m_store, "me@example.org", false, 0, {}, pop3);
    const int other = addAccount(m_store, "other@example.org", false, 0, {}, pop3);

    QMutex uidsMutex;
    QStringList downloaded;
    m_onRun = [&](Pop3ProtocolManager *run) {
        QObject::connect(run, &Pop3ProtocolManager::messageReceived, run, [&](const QString &uid) {
            QMutexLocker lock(&uidsMutex);
            downloaded << uid;
        });
    };
    // A message per transaction; the first transaction of a worker waits
    // for the gate.
    QSemaphore gate;
    std::atomic<int> transactions { 0 };
    // The page cache of the store thread's connection, as its transactions see it.
    std::atomic<int> storeCache { 0 };
    const auto setup = [&](MailReceiverWorker *worker) {
        setupCounting(worker);
        worker->setStoreBatch(1, 0);
        worker->setStoreStepHook([&](DbManager *db) {
            QSqlQuery cache(QSqlDatabase::database(db->connectionName(), false));
            if (cache.exec("PRAGMA cache_size") && cache.next())
                storeCache = cache.value(0).toInt();
            if (++transactions == 1)
                gate.acquire();
        });
    };
    const int bound = MailReceiverWorker::kMaxQueuedBatches + 1; // queued, and the one held
    {
        EventLog log;
        WorkerThread<MailReceiverWorker> thread(setup);
        EventBus::instance()->postEvent(MessageReceivedEvent(me));
        // The download goes on while the first transaction is held, until
        // the queue for the store is full; then it waits.
        QTRY_VERIFY_WITH_TIMEOUT(transactions == 1 && m_downloaded > bound, 30000);
        QTest::qWait(500);
        QVERIFY2(m_downloaded <= 2 * bound, qPrintable(QString::number(m_downloaded)));
        QCOMPARE(m_store->rows("SELECT count(*) FROM email"), QStringList { "0" });
        QCOMPARE(log.progress(me), QStringList { QString("progress %1 0 0 0").arg(me) });

        gate.release();
        const QString ended = QString("progress %1 0 0 1").arg(me);
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
        QCOMPARE(m_downloaded.load(), 40);
        // Stored in the order downloaded, each report after its commit, the
        // end last.
        QStringList stored = m_store->rows(
            QString("SELECT u.uuid FROM email e JOIN uuid u ON u.email_id = e.id WHERE e.profile_id = %1 ORDER BY e.id")
                .arg(me));
        QCOMPARE(joined(stored), joined(downloaded));
        const QStringList ids
            = m_store->rows(QString("SELECT id FROM email WHERE profile_id = %1 ORDER BY id").arg(me));
        QStringList expected { QString("progress %1 0 0 0").arg(me) };
        for (const QString &id : ids)
            expected << QString("progress %1 0 %2 1").arg(me).arg(id);
        expected << ended;
        QCOMPARE(joined(log.progress(me)), joined(expected));
        // A burst's inserts keep no more index pages than a background
        // worker's small cache holds, however large the store.
        QCOMPARE(storeCache.load(), -8192);
    }

    // A worker that ends while its store thread holds a transaction and more
    // batches wait stores them all, whole, before it is gone.
    transactions = 0;
    m_downloaded = 0;
    std::thread opener;
    {
        WorkerThread<MailReceiverWorker> thread(setup);
        EventBus::instance()->postEvent(MessageReceivedEvent(other));
        QTRY_VERIFY_WITH_TIMEOUT(transactions == 1 && m_downloaded > bound, 30000);
        opener = std::thread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate.release();
        });
        // Ending the worker waits for the room its thread waits for.
    }
    opener.join();
    const QStringList counts = m_store->rows(QString("SELECT count(*), (SELECT count(*) FROM uuid WHERE profile_id = "
                                                     "%1), (SELECT count(*) FROM uuid u JOIN email e ON u.email_id = "
                                                     "e.id WHERE e.profile_id = %1) FROM email WHERE profile_id = %1")
                                                 .arg(other));
    const QStringList parts = counts.value(0).split('|');
    QCOMPARE(parts.size(), 3);
    QVERIFY2(parts.at(0).toInt() >= bound, qPrintable(counts.value(0)));
    QCOMPARE(parts.at(1), parts.at(0));
    QCOMPARE(parts.at(2), parts.at(0));
}

void tst_MailReceiverWorker::unreadableMessageIsKept_data()
{
    QTest::addColumn<QByteArray>("applicationPassword");
    QTest::newRow("encrypted stored files") << QByteArray("app secret");
    QTest::newRow("no application password: plain stored files") << QByteArray();
}

// Messages on which the MIME library throws (a nested multipart's closing
// boundary followed by a line end it splits wrongly) come from a real POP3
// server: the worker goes on, files each by its header with a text that says
// it cannot be shown, keeps its download for "Save Message", and the next
// check does not fetch it again. The kept download is its user's alone,
// encrypted or not, whatever the umask.
void tst_MailReceiverWorker::unreadableMessageIsKept()
{
    QFETCH(QByteArray, applicationPassword);
    delete m_store;
    m_store = freshStore(applicationPassword);
    const mode_t umask = ::umask(022);
    const auto restoreUmask = qScopeGuard([&] { ::umask(umask); });
    // The server sends its lines with CRLF: a lone LF in the maildir reaches
    // the client as CRLF, a lone CR as it is.
    const QByteArray head = "From: Odd <odd@example.org>\nTo: me@example.org\nSubject: %1\n"
                            "Date: Tue, 01 Dec 2026 10:00:00 +0000\n"
                            "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
                            "Content-Type: multipart/alternative; boundary=\"A\"\n\n--A--";
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addMessage(QByteArray(head).replace("%1", "lone CR") + "\n\r--B\n");
    dovecot.addMessage(QByteArray(head).replace("%1", "CR LF CR").replace('\n', "\r\n") + "\r\n\r--B\r\n");
    dovecot.addMessage(plainMessage("Plain <plain@example.org>", "after", "readable"));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const int me = addAccount(m_store, "me@example.org", false, 0, {}, pop3Of(dovecot));
    QVERIFY(me > 0);

    EventLog log;
    WorkerThread<MailReceiverWorker> thread([this](MailReceiverWorker *worker) { setupCounting(worker); });
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).count(ended) == 1, 60000);
    QCOMPARE(m_downloaded.load(), 3);

    QCOMPARE(joined(m_store->rows(
                 QString("SELECT subject, from_address FROM email WHERE profile_id = %1 ORDER BY id").arg(me))),
        joined(
            { "lone CR|Odd <odd@example.org>", "CR LF CR|Odd <odd@example.org>", "after|Plain <plain@example.org>" }));
    QCOMPARE(m_store->rows("SELECT count(*) FROM email WHERE email_text = '"
                 + MimeParser::unreadableText().replace('\'', "''") + "'"),
        QStringList { "2" });
    // Each keeps its download, named by its record; saved, it is the message
    // as the server sent it.
    const QStringList kept = m_store->rows("SELECT u.mime_file FROM uuid u JOIN email e ON u.email_id = e.id WHERE "
                                           "u.decrypt_failed = 0 AND u.mime_file != '' ORDER BY e.id");
    QCOMPARE(kept.size(), 2);
    const QString saved = TestEnv::freshDir("saved") + "/message.eml";
    QVERIFY(MimeManager::copyRawMessage(IncomingMail::rawFilePath(me, kept.first()), saved));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray savedText = file.readAll();
    QVERIFY2(
        savedText.contains("Subject: lone CR\r\n") && savedText.contains("--A--\r\n\r--B\r\n"), savedText.constData());
    QVERIFY(QFile::exists(IncomingMail::rawFilePath(me, kept.last())));
    for (const QString &name : kept) {
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(IncomingMail::rawFilePath(me, name)).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0600);
    }

    // The next check finds nothing new.
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).count(ended) == 2, 60000);
    QCOMPARE(m_downloaded.load(), 3);
    QCOMPARE(m_store->rows(QString("SELECT count(*) FROM email WHERE profile_id = %1").arg(me)), QStringList { "3" });
}

void tst_MailReceiverWorker::failedRunIsTold_data()
{
    QTest::addColumn<QString>("server"); // how the server misbehaves
    QTest::addColumn<QString>("why"); // the failure as told, after the account's address; empty: any
    QTest::newRow("a greeting in lines ending in CR alone, at the connect time-out")
        << "cr"
        << "The server's answer is malformed";
    QTest::newRow("nothing listens") << "refused"
                                     << "Connection refused";
    QTest::newRow("a listing line without end") << "flood"
                                                << "Server answer line too long";
    QTest::newRow("the greeting refused") << "refusing"
                                          << "-ERR go away";
    QTest::newRow("the password refused, in the program's words")
        << "wrong password"
        << "User authentication error occurred - check login and password";
    QTest::newRow("a certificate nobody vouches for") << "tls"
                                                      << "";
}

// A run that ends in a failure reaches the window: an error of the run
// (value 0), with why, before its end.
void tst_MailReceiverWorker::failedRunIsTold()
{
    QFETCH(QString, server);
    QFETCH(QString, why);
    const TestCa &ca = TestCa::instance();
    HostileServer::Script script;
    script.greeting = server == "cr" ? "+OK ready\r" : server == "refusing" ? "-ERR go away\r\n" : "+OK ready\r\n";
    script.answers = { "+OK\r\n", // USER
        server == "wrong password" ? "-ERR [AUTH] Authentication failed.\r\n" : "+OK\r\n" }; // PASS
    script.tail = HostileServer::Tail::Flood;
    script.tailHead = "+OK\r\n";
    script.block = "1 x";
    HostileServer hostile(script);
    ScriptedServer untrusted({ "!drain" });
    untrusted.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    untrusted.setImplicitTls(true);
    Server pop3;
    pop3.user = "me";
    pop3.password = "pw";
    if (server == "tls") {
        QVERIFY(untrusted.start());
        pop3.port = untrusted.port();
        pop3.security = 1;
    } else {
        QVERIFY(hostile.start());
        pop3.port = hostile.port();
        if (server == "refused")
            hostile.close();
    }
    const int me = addAccount(m_store, "me@example.org", false, 0, {}, pop3);

    EventLog log;
    WorkerThread<MailReceiverWorker> thread([](MailReceiverWorker *worker) {
        worker->setSessionSetup([](ProtocolManager *session) {
            session->addCaCertificates({ TestCa::instance().caCertificate });
            session->setConnectTimeout(1500);
        });
    });
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 20000);
    const QStringList told = log.progress(me);
    QCOMPARE(told.size(), 3);
    QCOMPARE(told.first(), QString("progress %1 0 0 0").arg(me));
    const QString prefix = QString("progress %1 0 0 2 me@example.org: mail could not be received: ").arg(me);
    QVERIFY2(told.at(1).startsWith(prefix) && told.at(1).size() > prefix.size(), qPrintable(told.at(1)));
    if (!why.isEmpty())
        QCOMPARE(told.at(1), prefix + why);
    QCOMPARE(told.last(), ended);
}

void tst_MailReceiverWorker::storeConnectionAfterAPasswordChange_data()
{
    QTest::addColumn<bool>("keyFits"); // whether the key the store's connection is given fits the file
    QTest::newRow("changed in the session: the store keeps its key until the next start, and the receiver stores")
        << true;
    QTest::newRow("a store connection that does not open: told, and no file left behind") << false;
}

// The receiver's store connection opens when its first batch comes, which
// may be after the application password was changed in the session: it
// opens with the key the file has (the previous password), and the messages
// are stored. A receiver whose connection cannot open stores nothing, says
// so where the account's failures are told, and leaves no file of the
// messages it did not store; a later check downloads them again.
void tst_MailReceiverWorker::storeConnectionAfterAPasswordChange()
{
    QFETCH(bool, keyFits);
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addMessage(messageWithFiles(QByteArray(2048, 'a'), dotPng()));
    dovecot.addMessage(plainMessage("Plain <plain@example.org>", "plain", "just text"));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const int me = addAccount(m_store, "me@example.org", false, 0, {}, pop3Of(dovecot));

    EventLog log;
    WorkerThread<MailReceiverWorker> thread([this](MailReceiverWorker *worker) { setupCounting(worker); });
    PasswordHolder *holder = PasswordHolder::instance();
    const QByteArray key = holder->password();
    if (keyFits) {
        holder->beginPasswordChange();
        holder->setPassword("the new password");
    } else {
        holder->setPassword("not the file's key");
    }
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    const QString ended = QString("progress %1 0 0 1").arg(me);
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 30000);
    QCOMPARE(m_downloaded.load(), 2);
    const QStringList told = log.progress(me).filter(QString("progress %1 0 0 2 ").arg(me));
    if (keyFits) {
        QCOMPARE(told, QStringList());
        QCOMPARE(m_store->rows("SELECT subject FROM email ORDER BY subject"), QStringList({ "files", "plain" }));
        const int filesId = m_store->rows("SELECT id FROM email WHERE subject = 'files'").value(0).toInt();
        bool ok = false;
        const QList<Attachment> rows = m_store->attachmentsList(filesId, &ok);
        QVERIFY(ok);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(readPlain(Utils::filesDir() + rows.at(1).relativeFilePath()), QByteArray(2048, 'a'));
        return;
    }
    QCOMPARE(told,
        QStringList { QString("progress %1 0 0 2 2 message(s) could not be stored; the next check downloads them "
                              "again.")
                          .arg(me) });
    QCOMPARE(m_store->rows("SELECT count(*) FROM email"), QStringList { "0" });
    QStringList left;
    QDirIterator it(Utils::filesDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next();
    QCOMPARE(left, QStringList());
}

QTEST_GUILESS_MAIN(tst_MailReceiverWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_mailreceiverworker.moc"
