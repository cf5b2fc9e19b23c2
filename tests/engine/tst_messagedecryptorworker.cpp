// The decryption retry end to end: MailReceiverWorker downloads messages
// encrypted for keys the account does not hold yet from a real dovecot and
// stores placeholders; once the right private key is in the account's key
// store, MessageDecryptorWorker turns them into the real messages.

#include "CryptFileDevice.h"
#include "DovecotServer.h"
#include "EngineTestSupport.h"
#include "KeyManager.h"
#include "KeyStore.h"
#include "KeystoreObserver.h"
#include "MailReceiverWorker.h"
#include "MessageDecryptedEvent.h"
#include "MessageDecryptorWorker.h"
#include "MessageReceivedEvent.h"
#include "MimeEncryptor.h"
#include "SpamAddress.h"
#include "StopMessageDecryptedEvent.h"
#include "TestEnv.h"
#include "TestKeys.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QSslKey>

using namespace EngineTest;

namespace {

// Kept as decoded bytes: bossMessage encodes them again for the mail, and the test compares the
// stored attachment with them.
const QByteArray kImage = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// The fixed seed makes each call return the same bytes, so the message can be built from one call
// and the stored file checked against another.
QByteArray attachmentBytes()
{
    // The size must be a multiple of 4, because the fill works in whole 32-bit words: 40960 bytes
    // are 10240 words, with no tail left at zero.
    QByteArray bytes(40 * 1024, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// From the boss, to the account and others, with an inline image and a file.
QByteArray bossMessage()
{
    QByteArray text = "From: Boss <boss@example.org>\nTo: me@example.org, Two <two@example.org>\n"
                      "Cc: cc@example.org\nBcc: hidden@example.org, me@example.org\nMessage-ID: <boss@example.org>\n"
                      "Subject: quarterly\nImportance: High\nDate: Tue, 01 Dec 2026 11:00:00 +0000\nMIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
                      "Content-Type: multipart/related; boundary=\"inner\"\n\n--inner\n"
                      "Content-Type: text/html; charset=us-ascii\n\n<p>numbers <img src=\"cid:img1\"></p>\n--inner\n"
                      "Content-Type: image/png; name=\"dot.png\"\nContent-Transfer-Encoding: base64\n"
                      "Content-ID: <img1>\nContent-Disposition: inline; filename=\"dot.png\"\n\n"
        + kImage.toBase64() + "\n--inner--\n--outer\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
        + "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"data.bin\"\n\n";
    // Base64 turns the 40960 bytes into 54616 characters, written as 718 full lines of 76 and a
    // last one of 48; mid() clips at the end of the data.
    const QByteArray b64 = attachmentBytes().toBase64();
    for (int i = 0; i < b64.size(); i += 76)
        text += b64.mid(i, 76) + "\n";
    return text + "--outer--\n";
}

// The body repeats the subject, so a rewritten row can be recognised by both: subject "blocked"
// goes with the text "body of blocked".
QByteArray plainMessage(const QByteArray &from, const QByteArray &subject)
{
    return "From: " + from + "\nTo: me@example.org\nSubject: " + subject
        + "\nDate: Wed, 02 Dec 2026 09:30:00 +0000\nContent-Type: text/plain; charset=us-ascii\n\nbody of " + subject
        + "\n";
}

// Encrypts a whole message to one public key; an empty result means the key was not accepted. The
// input must use bare LF line ends, since each LF becomes CRLF before encryption and an existing
// CR would be doubled. The result goes back to LF, like the other messages built here.
QByteArray encryptedFor(const QByteArray &publicPem, const QByteArray &plain)
{
    MimeEncryptor encryptor;
    if (!encryptor.addPublicKey(publicPem))
        return {};
    QByteArray text = encryptor.encrypt(QByteArray(plain).replace('\n', "\r\n"), true);
    return text.replace("\r\n", "\n");
}

// Decrypts a stored file with the current password and salt. A file that can't be opened gives an
// empty array, which fails the comparison with the non-empty expected bytes.
QByteArray readPlain(const QString &path)
{
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Full paths of the files at any depth, hidden ones included, sorted so that lists can be compared
// directly. Directories are not listed, so an empty one left behind goes unnoticed.
QStringList filesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Must equal the subject the receiver stores for a message it can't decrypt. It is also pasted
// between single quotes in SQL, so it must not contain one.
const QString kPlaceholderSubject = QStringLiteral("***Email decryption failed!***");

} // namespace

// The key pairs are made once for the whole run, while the store, key store and manager are new
// for each test function and data row. Each test first receives with only the old key present,
// then adds the right key and starts a decryptor.
class tst_MessageDecryptorWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void placeholdersBecomeTheMessages();
    void stopRequests_data();
    void stopRequests();
    void failedRewriteChangesNothing();

private:
    // Downloads the messages into the account with the receiver (the key
    // store holding only a key that fits none of them); false on a failure.
    bool receive(const QList<QByteArray> &messages);
    // Adds the key pair to the account's key store.
    bool giveKey(const TestKeys::KeyPair &pair);
    // Posts the retry and waits for its end; the events of the run.
    QStringList retry(EventLog &log, int profileId);

    QString m_dir;
    // Owned here: init creates it and cleanup deletes it.
    Store *m_store = nullptr;
    // Stays 0 until receive has added the account; 0 is also how addAccount reports a failure.
    int m_me = 0;
    // In the key store from the start, but no test message is encrypted for it, so receiving
    // yields placeholders.
    TestKeys::KeyPair m_oldKey;
    TestKeys::KeyPair m_rightKey;
    // Never put into the key store, so messages for it stay undecryptable after the right key
    // arrives.
    TestKeys::KeyPair m_otherKey;
    // The manager gets this store in init and is not told again when giveKey adds a key later; the
    // tests depend on such a late key reaching the worker.
    KeyStore m_keyStore;
    QSharedPointer<KeyManager> m_manager;
};

// Both singletons are asked for here, on the main thread, before any worker thread starts. A
// missing dovecot fails the run instead of skipping it.
void tst_MessageDecryptorWorker::initTestCase()
{
    EventBus::instance();
    KeystoreObserver::instance();
    m_dir = TestEnv::freshDir("decryptor");
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
    m_oldKey = TestKeys::generateKeyPair();
    m_rightKey = TestKeys::generateKeyPair();
    m_otherKey = TestKeys::generateKeyPair();
    QVERIFY(!m_oldKey.privatePem.isEmpty() && !m_rightKey.privatePem.isEmpty() && !m_otherKey.privatePem.isEmpty());
}

// The keys directory has to be set before the key store is loaded, so that each test starts from
// an empty directory and then holds just the old key.
void tst_MessageDecryptorWorker::init()
{
    m_store = freshStore();
    KeyStore::setKeysDir(TestEnv::freshDir("keys"));
    m_keyStore = KeyStore();
    m_keyStore.load("me@example.org", "store password");
    QVERIFY(giveKey(m_oldKey));
    m_manager = KeystoreObserver::share(new KeyManager);
    m_manager->setKeyStore(m_keyStore, false);
    m_me = 0;
}

// Runs after failed tests too. The worker threads are locals of the test functions and already
// gone. The observer lets go of the manager before the test drops its own reference, and the store
// is deleted last.
void tst_MessageDecryptorWorker::cleanup()
{
    KeystoreObserver::instance()->unwatchAll();
    m_manager.reset();
    m_keyStore = KeyStore();
    KeyStore::unloadAll();
    delete m_store;
    m_store = nullptr;
}

bool tst_MessageDecryptorWorker::giveKey(const TestKeys::KeyPair &pair)
{
    return m_keyStore.addKeyPair(QSslKey(pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
        QSslKey(pair.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
}

// The messages are handed to the server before it starts, and the account is added after that
// because its port is needed. The server object lives only for this call, so a later retry has to
// work from the stored raw files.
bool tst_MessageDecryptorWorker::receive(const QList<QByteArray> &messages)
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    for (const QByteArray &message : messages)
        dovecot.addMessage(message);
    QString why;
    if (!dovecot.start(&why)) {
        qWarning() << why;
        return false;
    }
    Server pop3;
    pop3.port = dovecot.pop3Port();
    pop3.user = dovecot.user();
    pop3.password = dovecot.password();
    m_me = addAccount(m_store, "me@example.org", false, 4, {}, pop3);
    if (m_me == 0)
        return false;
    // The watch needs the account id, and must be in place before the receiver is started.
    KeystoreObserver::instance()->watch(m_me, m_manager);

    // The log exists before the worker and the request, so no event of the run can be missed.
    EventLog log;
    WorkerThread<MailReceiverWorker> thread;
    EventBus::instance()->postEvent(MessageReceivedEvent(m_me));
    // The line that marks the end of the download; for account 1 it is "progress 1 0 0 1".
    const QString ended = QString("progress %1 0 0 1").arg(m_me);
    QElapsedTimer timer;
    timer.start();
    // qWait keeps the event loop running while polling. After 60 seconds the loop gives up, and
    // the check below then returns false.
    while (!log.progress(m_me).contains(ended) && timer.elapsed() < 60000)
        QTest::qWait(20);
    return log.progress(m_me).contains(ended);
}

// Needs a running decryptor worker and a log created by the caller. Clearing the log first keeps
// the end of an earlier run from being taken for this one's. After 30 seconds without an end it
// returns what has arrived, so the caller's comparison fails.
QStringList tst_MessageDecryptorWorker::retry(EventLog &log, int profileId)
{
    log.clear();
    EventBus::instance()->postEvent(MessageDecryptedEvent(profileId));
    // Message id 0 marks the end: for account 1 and message 5 the run gives "decrypted 1 5", then
    // "decrypted 1 0".
    const QString ended = QString("decrypted %1 0").arg(profileId);
    QElapsedTimer timer;
    timer.start();
    while (!log.ofKind("decrypted").contains(ended) && timer.elapsed() < 30000)
        QTest::qWait(20);
    return log.ofKind("decrypted");
}

// Four messages for four outcomes: a full rewrite, a rewrite from a blocked sender, one whose key
// is still missing, and one whose record has lost its raw file.
void tst_MessageDecryptorWorker::placeholdersBecomeTheMessages()
{
    QVERIFY(receive({ encryptedFor(m_rightKey.publicPem, bossMessage()),
        encryptedFor(m_rightKey.publicPem, plainMessage("Blocked <blocked@example.org>", "blocked")),
        encryptedFor(m_otherKey.publicPem, plainMessage("X <x@example.org>", "still not mine")),
        encryptedFor(m_otherKey.publicPem, plainMessage("Y <y@example.org>", "file forgotten")) }));
    QCOMPARE(
        m_store->rows("SELECT count(*) FROM email WHERE subject = '" + kPlaceholderSubject + "'"), QStringList { "4" });
    // A placeholder becomes someone else's message: it is stored blocked.
    QCOMPARE(m_store->rows("SELECT count(*) FROM email WHERE is_remote_content_blocked = 1"), QStringList { "4" });
    // Ids in ascending order stand for the messages in the order they were passed to receive; the
    // checks below index by that position.
    const QStringList ids = m_store->rows("SELECT id FROM email ORDER BY id");
    QCOMPARE(ids.size(), 4);
    // Placeholders stored with remote content allowed (as earlier versions
    // did) are blocked when they become the messages.
    QVERIFY(m_store->exec("UPDATE email SET is_remote_content_blocked = 0 WHERE id = " + ids.at(0)));
    // Read before the records are changed below, since the full paths are needed later to check
    // which files were deleted.
    const QStringList rawFiles = m_store->rows("SELECT mime_file FROM uuid ORDER BY email_id");
    for (const QString &file : rawFiles)
        QVERIFY2(QFile::exists(file), qPrintable(file));

    // The second names its raw file by the bare name; the fourth's is not known.
    QVERIFY(m_store->exec(QString("UPDATE uuid SET mime_file = '%1' WHERE email_id = %2")
                              .arg(QFileInfo(rawFiles.at(1)).fileName(), ids.at(1))));
    QVERIFY(m_store->exec(QString("UPDATE uuid SET mime_file = NULL WHERE email_id = %1").arg(ids.at(3))));
    SpamAddress blocked;
    blocked.setEmail("blocked@example.org");
    QVERIFY(m_store->addSpamAddress(&blocked));
    // The placeholder's sender is "unknown", so this filter can match only once the real sender
    // has been decrypted.
    CustomFolder folder;
    folder.setProfileId(m_me);
    folder.setName("Boss");
    folder.setEmailFilter("boss@example.org");
    QVERIFY(m_store->addCustomFolder(&folder));
    const QString downloaded = m_store->rows("SELECT download_date FROM uuid ORDER BY email_id").value(0);

    QVERIFY(giveKey(m_rightKey));
    EventLog log;
    WorkerThread<MessageDecryptorWorker> thread;
    // One event per rewritten message, then the end of the run.
    QCOMPARE(retry(log, m_me),
        QStringList({ QString("decrypted %1 %2").arg(m_me).arg(ids.at(0)),
            QString("decrypted %1 %2").arg(m_me).arg(ids.at(1)), QString("decrypted %1 0").arg(m_me) }));

    // The messages themselves; type, flags and thread headers stay the placeholder's.
    QCOMPARE(m_store->rows("SELECT id, from_address, subject, trim(email_text, char(13, 10)), importance, is_spam, "
                           "ifnull(custom_folder_id, 0), type, is_read, ifnull(hdr_message_id, '') FROM email ORDER "
                           "BY id"),
        QStringList({ QString("%1|Boss <boss@example.org>|quarterly|numbers \uFFFC|2|0|%2|0|0|")
                          .arg(ids.at(0))
                          .arg(folder.id()),
            QString("%1|Blocked <blocked@example.org>|blocked|body of blocked|1|1|0|0|0|").arg(ids.at(1)),
            QString("%1|unknown|%2|This email can't be decrypted with current private key. Please, check your key "
                    "or import new key.|1|0|0|0|0|")
                .arg(ids.at(2), kPlaceholderSubject) }));
    // Only a fragment is compared, which leaves open how the image reference is stored.
    QVERIFY(m_store->rows("SELECT email_html FROM email WHERE id = " + ids.at(0)).value(0).contains("numbers"));
    // The first row was set to 0 above, so its 1 can come only from the rewrite.
    QCOMPARE(m_store->rows("SELECT is_remote_content_blocked FROM email ORDER BY id"), QStringList({ "1", "1", "1" }));
    // The equality yields 1 when both dates agree, and the time is that of the Date header, 09:30
    // at offset +0000.
    QCOMPARE(m_store->rows("SELECT sending_date = received_date, strftime('%Y-%m-%d %H:%M', sending_date) FROM email "
                           "WHERE id = "
                 + ids.at(1)),
        QStringList { "1|2026-12-02 09:30" });

    // The placeholder's To row stays beside the real recipients; of the Bcc
    // only the account's own address is kept.
    QCOMPARE(
        m_store->rows("SELECT address, type FROM address WHERE email_id = " + ids.at(0) + " ORDER BY id").join(", "),
        QStringList({ "me@example.org|0", "me@example.org|0", "Two <two@example.org>|0", "cc@example.org|1",
                        "me@example.org|2" })
            .join(", "));

    // Attachment rows whose files decrypt to the sent bytes, the inline image first.
    bool ok = false;
    const QList<Attachment> attachments = m_store->attachmentsList(ids.at(0).toInt(), &ok);
    QVERIFY(ok);
    QCOMPARE(attachments.size(), 2);
    QCOMPARE(attachments.at(0).name(), QString("dot.png"));
    // Type 0 is the inline image, type 1 below the attached file.
    QCOMPARE(attachments.at(0).type(), 0);
    QVERIFY(attachments.at(0).isFetched());
    QCOMPARE(readPlain(Utils::filesDirFilePath(attachments.at(0).relativeFilePath())), kImage);
    QCOMPARE(attachments.at(1).name(), QString("data.bin"));
    QCOMPARE(attachments.at(1).type(), 1);
    QCOMPARE(readPlain(Utils::filesDirFilePath(attachments.at(1).relativeFilePath())), attachmentBytes());

    // Download records: the rewritten ones no longer decrypt-failed, without a
    // file name and with a new download date; their raw files and working
    // copies are gone. The unreferenced placeholder went with its record.
    QCOMPARE(m_store->rows("SELECT email_id, decrypt_failed, ifnull(mime_file, '') FROM uuid ORDER BY email_id"),
        QStringList({ ids.at(0) + "|0|", ids.at(1) + "|0|", ids.at(2) + "|1|" + rawFiles.at(2) }));
    // The dates are strings, so this compares them as text, and an unchanged date fails.
    QVERIFY(m_store->rows("SELECT download_date FROM uuid ORDER BY email_id").value(0) > downloaded);
    QVERIFY(!QFile::exists(rawFiles.at(0)));
    // The record held only the bare name, so this deletion shows that the name was resolved to the
    // full path.
    QVERIFY(!QFile::exists(rawFiles.at(1)));
    QVERIFY(QFile::exists(rawFiles.at(2)));
    // The third raw file is still needed by its record; the fourth stays on disk although no
    // record names it. Sorted to match filesBelow.
    QStringList left { rawFiles.at(2), rawFiles.at(3) };
    left.sort();
    QCOMPARE(filesBelow(Utils::profileDataDir(m_me)), left);

    // Correspondents collected.
    QCOMPARE(m_store->rows("SELECT email_home FROM contact WHERE email_home IN ('boss@example.org', "
                           "'cc@example.org') ORDER BY email_home"),
        QStringList({ "boss@example.org", "cc@example.org" }));

    // A second retry: the file that still does not decrypt gives only the end.
    QCOMPARE(retry(log, m_me), QStringList { QString("decrypted %1 0").arg(m_me) });
    QCOMPARE(m_store->rows("SELECT count(*) FROM email"), QStringList { "3" });
}

// The stop id is given as text because the account's id is not known until receive has run in the
// test itself.
void tst_MessageDecryptorWorker::stopRequests_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("profile id 0 stops every account") << "0" << false;
    QTest::newRow("a negative profile id stops every account") << "-1" << false;
    QTest::newRow("the account's own id stops it") << "me" << false;
    QTest::newRow("another account's id leaves it") << "other" << true;
}

void tst_MessageDecryptorWorker::stopRequests()
{
    QFETCH(QString, stop);
    QFETCH(bool, rewritten);
    QVERIFY(receive({ encryptedFor(m_rightKey.publicPem, bossMessage()) }));
    const QString raw = m_store->rows("SELECT mime_file FROM uuid").value(0);
    QVERIFY(giveKey(m_rightKey));
    // "me" and "other" are resolved now, the latter to an id the test gave no account; "0" and
    // "-1" are converted as numbers.
    const int stopId = stop == "me" ? m_me : stop == "other" ? m_me + 1 : stop.toInt();

    EventLog log;
    WorkerThread<MessageDecryptorWorker> thread;
    // Posted once the worker exists and ahead of the retry request, so that the stop is there
    // first.
    EventBus::instance()->postEvent(StopMessageDecryptedEvent(stopId));
    // Twice: the stop lasts for the worker's life.
    for (int run = 0; run < (rewritten ? 1 : 2); ++run) {
        const QStringList events = retry(log, m_me);
        if (rewritten) {
            // One event for the message and one for the end.
            QCOMPARE(events.size(), 2);
            QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "quarterly" });
            return;
        }
        // A stopped run still reports its end, which retry waits for.
        QCOMPARE(events, QStringList { QString("decrypted %1 0").arg(m_me) });
        QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { kPlaceholderSubject });
        QCOMPARE(m_store->rows("SELECT decrypt_failed, mime_file FROM uuid"), QStringList { "1|" + raw });
        // The decrypted working copy and its part files are not left behind.
        QCOMPARE(filesBelow(Utils::profileDataDir(m_me)), QStringList { raw });
        QCOMPARE(filesBelow(Utils::filesDir()), QStringList());
    }
}

// The rewrite is one transaction: when its last step (the download record)
// fails, the placeholder, its rows and its raw file stay for the next retry.
void tst_MessageDecryptorWorker::failedRewriteChangesNothing()
{
    QVERIFY(receive({ encryptedFor(m_rightKey.publicPem, bossMessage()) }));
    const QString raw = m_store->rows("SELECT mime_file FROM uuid").value(0);
    QVERIFY(giveKey(m_rightKey));
    // Makes each UPDATE of a download record fail while other statements still work. It is created
    // after receive, so the download itself is not affected.
    QVERIFY(
        m_store->exec("CREATE TRIGGER refuse_uuid BEFORE UPDATE ON uuid BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    EventLog log;
    WorkerThread<MessageDecryptorWorker> thread;
    QCOMPARE(retry(log, m_me), QStringList { QString("decrypted %1 0").arg(m_me) });
    QCOMPARE(m_store->rows("SELECT subject, from_address, ifnull(custom_folder_id, 0) FROM email"),
        QStringList { kPlaceholderSubject + "|unknown|0" });
    QCOMPARE(m_store->rows("SELECT address FROM address"), QStringList { "me@example.org" });
    // No attachment rows remain, and the file checks below show that no attachment files or
    // working copies do either.
    QCOMPARE(m_store->rows("SELECT count(*) FROM attachment"), QStringList { "0" });
    QCOMPARE(m_store->rows("SELECT decrypt_failed, mime_file FROM uuid"), QStringList { "1|" + raw });
    QCOMPARE(filesBelow(Utils::profileDataDir(m_me)), QStringList { raw });
    QCOMPARE(filesBelow(Utils::filesDir()), QStringList());

    // The same worker goes on: unlike a stop request, a failed rewrite does not keep it from
    // succeeding on the next retry.
    QVERIFY(m_store->exec("DROP TRIGGER refuse_uuid"));
    QCOMPARE(retry(log, m_me).size(), 2);
    QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "quarterly" });
    QCOMPARE(m_store->rows("SELECT count(*) FROM attachment"), QStringList { "2" });
    QVERIFY(!QFile::exists(raw));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_MessageDecryptorWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_messagedecryptorworker.moc"
