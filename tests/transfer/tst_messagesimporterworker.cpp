// The mailbox-import worker against a real dovecot over POP3S (test CA) and
// against scripted POP3 sessions: what it stores, which sessions it starts,
// how it ends, and what it leaves on disk.

#include "DbManager.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "MessagesImporterWorker.h"
#include "PasswordHolder.h"
#include "Pop3ProtocolManager.h"
#include "Pop3Script.h"
#include "Profile.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "ScriptedServer.h"
#include "SubscriptionManager.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSslSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>

namespace {

const QString kAuthError = QStringLiteral("User authentication error occurred - check login and password");
const QString kSslError = QStringLiteral("Ssl handshake error occurred");

// A store connection of the test's thread that also runs raw statements.
class Store : public DbManager
{
public:
    // Returns each row as its columns joined with '|', with NULL as empty text. A failing
    // statement gives a single "ERROR: ..." row, so a comparison with the expected rows fails and
    // shows the database's message.
    QStringList rows(const QString &statement)
    {
        QStringList out;
        QSqlQuery query(m_db);
        if (!query.exec(statement))
            return { QStringLiteral("ERROR: %1").arg(query.lastError().text()) };
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << query.value(i).toString();
            out << values.join(QLatin1Char('|'));
        }
        return out;
    }
    // The first row only, or an empty string when the statement yields none.
    QString value(const QString &statement) { return rows(statement).value(0); }
    bool exec(const QString &statement)
    {
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            qWarning() << "statement failed:" << statement << query.lastError();
            return false;
        }
        return true;
    }
    // Gives access to the raw connection for transactions and prepared statements, which rows()
    // and exec() do not cover.
    QSqlDatabase &db() { return m_db; }
};

// The ProgressEvents the worker posts, as "<profile> <direction> <value> <state>".
class ProgressLog : public QObject
{
    Q_OBJECT
public:
    ProgressLog()
    {
        // The subscription is made on construction, so a log must exist before the import it is to
        // observe starts.
        m_subscription
            = EventBus::instance()->subscribe(&ProgressEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)));
    }
    ~ProgressLog() override { m_subscription->deactivate(); }
    QStringList events;
    std::function<void()> onFirst;

public slots:
    // Takes over the Progress object carried by the event: its fields are copied into the text
    // first, then it is deleted here. Nothing may use that object afterwards.
    void onEvent(EventPtr event)
    {
        auto *p = qobject_cast<ProgressEvent *>(event.data());
        if (!p)
            return;
        Progress *progress = p->progress();
        // Brings the object to the thread that is about to delete it. Qt lets a thread pull an
        // object in this way only while the object belongs to no thread.
        progress->moveToThread(QThread::currentThread());
        events << QStringLiteral("%1 %2 %3 %4")
                      .arg(progress->profileId())
                      .arg(progress->direction())
                      .arg(progress->value())
                      .arg(progress->state());
        delete progress;
        // Fires when the list reaches one entry, so clearing events would arm the callback again.
        if (events.size() == 1 && onFirst)
            onFirst();
    }

private:
    SubscriptionManager *m_subscription = nullptr;
};

// One import on a thread of its own, made and wired as the wizard does.
struct Import
{
    QStringList errors;
    QList<QPair<int, int>> progress;
    // A list rather than a flag, so that a worker reporting its end twice fails the comparison
    // with a one-element list.
    QList<bool> finished;
    qint64 elapsedMs = 0;
    qint64 textLimit = 0; // 0: the worker's own

    // Runs one whole import and returns after its thread has stopped. The result lists are not
    // cleared, so each import needs an Import object of its own. The worker is configured before
    // its thread starts, while nothing else can touch it.
    void run(const ConnectionSettings &settings, const SessionSetup &setup = {}, int timeoutMs = 60000)
    {
        QThread thread;
        auto *worker = new MessagesImporterWorker;
        worker->setConnectionSettings(settings);
        worker->setSessionSetup(setup);
        if (textLimit > 0)
            worker->setTextLimit(textLimit);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &MessagesImporterWorker::startProcessing);
        // The worker has no parent, since an object with a parent cannot be moved to another
        // thread. It is therefore deleted when its thread finishes.
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        // The context object lives in the test's thread, so the worker's signals are queued to
        // that thread and the lambdas run there. The result lists are thus touched by one thread
        // only and need no lock.
        QObject context;
        QObject::connect(
            worker, &MessagesImporterWorker::error, &context, [this](const QString &text) { errors << text; });
        QObject::connect(worker, &MessagesImporterWorker::progressChanged, &context,
            [this](int done, int total) { progress << qMakePair(done, total); });
        QObject::connect(
            worker, &MessagesImporterWorker::importFinished, &context, [this](bool ok) { finished << ok; });
        QElapsedTimer timer;
        timer.start();
        thread.start();
        // The wait runs the event loop, without which the queued signals would not be delivered
        // and finished would stay empty.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), timeoutMs);
        elapsedMs = timer.elapsed();
        QTest::qWait(100); // a late second report would show up here
        thread.quit();
        QVERIFY(thread.wait(5000));
    }
};

// The uids a POP3S server lists, read with a socket of our own.
QStringList listUids(quint16 port, const QString &user, const QString &password)
{
    // A plain blocking POP3 client that shares no code with the worker, so its listing can serve
    // as an independent expectation. Failures come back as a one-element list with the reason,
    // which cannot match the expected number of uids.
    QSslSocket socket;
    QSslConfiguration config = socket.sslConfiguration();
    // This replaces the socket's CA list, so the handshake succeeds only with a certificate issued
    // by the test CA.
    config.setCaCertificates({ TestCa::instance().caCertificate });
    socket.setSslConfiguration(config);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000))
        return { QStringLiteral("no TLS: ") + socket.errorString() };
    // Waits until a full line has arrived. On a time-out or a closed connection it returns an
    // empty string, which also ends the listing loop below.
    auto line = [&]() {
        while (!socket.canReadLine() && socket.waitForReadyRead(10000)) { }
        return QString::fromLatin1(socket.readLine()).trimmed();
    };
    auto command = [&](const QString &text) {
        socket.write(text.toLatin1() + "\r\n");
        return line();
    };
    // The server speaks first in POP3. Its greeting must be read before USER is sent, or each
    // later answer would be taken for that of the command before it.
    line();
    command("USER " + user);
    if (!command("PASS " + password).startsWith("+OK"))
        return { QStringLiteral("login refused") };
    QStringList uids;
    if (!command(QStringLiteral("UIDL")).startsWith("+OK"))
        return { QStringLiteral("UIDL refused") };
    // Each entry is a message number, a space and the uid, so "7 abc" yields "abc". A single dot
    // closes the listing.
    for (QString entry = line(); entry != QLatin1String(".") && !entry.isEmpty(); entry = line())
        uids << entry.section(QLatin1Char(' '), 1);
    command(QStringLiteral("QUIT"));
    return uids;
}

// Files left in the account's data folder (downloads and their copies).
QStringList leftovers(int profileId)
{
    QStringList files;
    QDirIterator it(Utils::profileDataDir(profileId), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

QByteArray message(const QByteArray &subject)
{
    return "From: Sender <sender@example.org>\r\nTo: me@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <"
        + subject
        + "@example.org>\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
          "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody of "
        + subject + "\r\n";
}

} // namespace

// Each test gets an empty data folder, a new store and its own server. The tests run an Import
// against that server, then read the result from the database, the signals and the files left on
// disk.
class tst_MessagesImporterWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void importsAMailbox();
    void failures_data();
    void failures();
    void messageThatCannotBeStoredEndsTheImport();
    void messageTooLargeIsCountedAsNotStored();
    void messageWithTooMuchTextKeepsItsDownload();
    void importOutlastsTheConnectTimeout();
    void manyKnownUidsAndOneNew();
    void recordsNameTheOtherMailboxsUids_data();
    void recordsNameTheOtherMailboxsUids();
    void otherMailboxsUidsAreItsOwn();

private:
    int addAccount(const QString &email, int type = 4);
    ConnectionSettings settings(
        int profileId, const QString &host, int port, const QString &user, const QString &password, int security);

    Store *m_store = nullptr;
};

void tst_MessagesImporterWorker::initTestCase()
{
    // The bus is first asked for here, in the test's thread, before a worker thread exists.
    EventBus::instance();
}

void tst_MessagesImporterWorker::init()
{
    // The order matters: the old data goes first, then the password is set, and only then is the
    // store opened, so every test starts from an empty database.
    QDir(Utils::dataDir()).removeRecursively();
    PasswordHolder::instance()->setPassword("app secret");
    m_store = new Store;
    m_store->init();
}

void tst_MessagesImporterWorker::cleanup()
{
    // Closes the store before the next init() removes the folder its files are in.
    delete m_store;
    m_store = nullptr;
}

int tst_MessagesImporterWorker::addAccount(const QString &email, int type)
{
    Profile profile;
    profile.setProfileName(email);
    profile.setEmail(email);
    profile.setIsActiveProfile(true);
    profile.setType(type);
    // Returns 0 when the account cannot be added; otherwise the profile carries the id of its new
    // row.
    if (!m_store->addProfile(&profile))
        return 0;
    return profile.id();
}

ConnectionSettings tst_MessagesImporterWorker::settings(
    int profileId, const QString &host, int port, const QString &user, const QString &password, int security)
{
    // In these tests security is 1 with the POP3S port of dovecot and 0 with the scripted server,
    // which talks plain POP3.
    return ConnectionSettings(0, profileId, 1, ConnectionSettings::Incoming, host, port, user, password, security);
}

// Imports the same mailbox three times: the first run must store everything, the second must find
// nothing new, and the third uses another spelling of the host name.
void tst_MessagesImporterWorker::importsAMailbox()
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.setCertificate(TestCa::instance().serverCertPem, TestCa::instance().serverKeyPem);
    dovecot.addGeneratedMessages(200, 1500);
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    // Read before the import, so that the uids stored later are compared with what the server
    // itself lists.
    const QStringList serverUids = listUids(dovecot.pop3sPort(), dovecot.user(), dovecot.password());
    QCOMPARE(serverUids.size(), 200);

    const int me = addAccount("me@norvane.example");
    QVERIFY(me > 0);
    // LIKE ignores the case of ASCII letters in SQLite, so this one query finds both "localhost"
    // and "LocalHost" for the third run.
    const QString hosts = "SELECT host FROM import_servers WHERE host LIKE 'localhost' ORDER BY id";
    const SessionSetup trustTestCa
        = [](ProtocolManager *session) { session->addCaCertificates({ TestCa::instance().caCertificate }); };

    ProgressLog log;
    Import first;
    first.run(
        settings(me, "localhost", dovecot.pop3sPort(), dovecot.user(), dovecot.password(), 1), trustTestCa, 120000);
    QCOMPARE(first.finished, QList<bool> { true });
    QVERIFY2(first.errors.isEmpty(), qPrintable(first.errors.join('\n')));
    QCOMPARE(first.progress.last(), qMakePair(200, 200));

    // 200 unread inbox messages, each with the uid row of its server uid,
    // each with its remote content blocked: mail from another mailbox is
    // someone else's.
    QCOMPARE(m_store->value(QString("SELECT count(*) FROM email WHERE profile_id = %1 AND type = 0 AND is_read = 0 "
                                    "AND is_deleted = 0 AND ifnull(custom_folder_id, 0) = 0 AND "
                                    "is_remote_content_blocked = 1")
                                .arg(me)),
        QString("200"));
    // Follows each imported uid through its record to an existing email of the same account. Both
    // lists are sorted, as neither order is promised, and then compared as a whole, so that a
    // missing uid and a doubled one both fail.
    QStringList stored
        = m_store->rows(QString("SELECT i.uid FROM uuid u JOIN email e ON e.id = u.email_id AND e.profile_id = "
                                "u.profile_id JOIN imported_record i ON i.record_id = u.id WHERE u.profile_id = %1 "
                                "AND u.decrypt_failed = 0")
                            .arg(me));
    stored.sort();
    QStringList expected = serverUids;
    expected.sort();
    QCOMPARE(stored, expected);
    QCOMPARE(m_store->value("SELECT count(*) FROM email WHERE subject = 'Message 7' AND from_address = 'Sender "
                            "<sender@example.org>' AND hdr_message_id = 'gen-7@example.org'"),
        QString("1"));
    QCOMPARE(m_store->value("SELECT count(*) FROM address WHERE address = 'pop3user@example.org' AND type = 0"),
        QString("200"));

    // One report per stored message, naming it.
    QTRY_COMPARE(log.events.size(), 200);
    // The expected text is account id, direction 0, email id, state 1: for account 1 and email 7
    // that is "1 0 7 1".
    QStringList reports;
    for (const QString &id : m_store->rows(QString("SELECT id FROM email WHERE profile_id = %1").arg(me)))
        reports << QString("%1 0 %2 1").arg(me).arg(id);
    QStringList events = log.events;
    events.sort();
    reports.sort();
    QCOMPARE(events, reports);

    QCOMPARE(m_store->rows(hosts), QStringList { "localhost" });
    QCOMPARE(leftovers(me), QStringList());

    // Again: nothing new, nothing reported, the host not added twice.
    log.events.clear();
    Import second;
    second.run(settings(me, "localhost", dovecot.pop3sPort(), dovecot.user(), dovecot.password(), 1), trustTestCa);
    QCOMPARE(second.finished, QList<bool> { true });
    QVERIFY(second.progress.isEmpty());
    QCOMPARE(m_store->value("SELECT count(*) FROM email"), QString("200"));
    QCOMPARE(m_store->rows(hosts), QStringList { "localhost" });
    // Events arrive through the event loop, so it must run for a moment before an empty log means
    // that nothing was posted.
    QTest::qWait(50);
    QVERIFY(log.events.isEmpty());

    // A host that differs only in case is another entry.
    Import third;
    third.run(settings(me, "LocalHost", dovecot.pop3sPort(), dovecot.user(), dovecot.password(), 1), trustTestCa);
    QCOMPARE(third.finished, QList<bool> { true });
    QCOMPARE(m_store->rows(hosts), QStringList({ "localhost", "LocalHost" }));
}

void tst_MessagesImporterWorker::failures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("error");

    // The host is recorded either way: the connection came first.
    QTest::newRow("wrong password fails") << "wrong" << true << kAuthError;
    // An empty password in this table stands for the server's real one, so only the certificate
    // can make this row fail.
    QTest::newRow("untrusted certificate is a handshake failure") << "" << false << kSslError;
}

void tst_MessagesImporterWorker::failures()
{
    QFETCH(QString, password);
    QFETCH(bool, trusted);
    QFETCH(QString, error);

    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.setCertificate(TestCa::instance().serverCertPem, TestCa::instance().serverKeyPem);
    dovecot.addGeneratedMessages(3, 500);
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const int me = addAccount("me@norvane.example");

    // Without the test CA the session has no reason to accept the server's certificate. The flag
    // is captured by value because the setup is called from the import.
    const SessionSetup setup = [trusted](ProtocolManager *session) {
        if (trusted)
            session->addCaCertificates({ TestCa::instance().caCertificate });
    };
    const QString typed = password.isEmpty() ? dovecot.password() : password;
    Import import;
    import.run(settings(me, "127.0.0.1", dovecot.pop3sPort(), dovecot.user(), typed, 1), setup);
    QCOMPARE(import.finished, QList<bool> { false });
    // The exact list shows that one error is reported, not one per attempt or a second one for the
    // end of the import.
    QCOMPARE(import.errors, QStringList { error });
    QCOMPARE(m_store->value("SELECT count(*) FROM email"), QString("0"));
    QCOMPARE(m_store->value("SELECT count(*) FROM import_servers WHERE host = '127.0.0.1'"), QString("1"));
}

void tst_MessagesImporterWorker::messageThatCannotBeStoredEndsTheImport()
{
    const int me = addAccount("me@norvane.example");
    // The store refuses this one message every time.
    QVERIFY(m_store->exec("CREATE TRIGGER refuse BEFORE INSERT ON email WHEN NEW.subject = 'poison' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The refused message stands in the middle, so the test shows that the one after it is still
    // fetched and stored.
    const Pop3Script::Mailbox mailbox { { "u1", message("first") }, { "u2", message("poison") },
        { "u3", message("third") } };
    // Session 1 stores two of three; session 2 stores nothing and is the last.
    ScriptedServer server(Pop3Script::session("user", "secret", mailbox)
        + Pop3Script::session("user", "secret", mailbox, { "u1", "u3" }));
    server.setLockstep(true);
    QVERIFY(server.start());

    Import import;
    import.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0));
    // The script must be used up without a mismatch. This ties the worker to exactly the commands
    // of two sessions: neither a third attempt nor an early stop would pass.
    QVERIFY2(server.isConsumed() && !server.hasFailed(), qPrintable(server.report()));
    QCOMPARE(server.connectionCount(), 2);
    QCOMPARE(import.finished, QList<bool> { false });
    // The message failed in both sessions but is counted once, because the count is of messages
    // and not of attempts.
    QCOMPARE(import.errors, QStringList { "1 message(s) could not be stored." });
    QCOMPARE(
        m_store->rows("SELECT e.subject, i.uid FROM email e JOIN uuid u ON u.email_id = e.id JOIN imported_record i ON "
                      "i.record_id = u.id ORDER BY e.id"),
        QStringList({ "first|u1", "third|u3" }));
    QCOMPARE(leftovers(me), QStringList());
}

// A message the download refuses for its size is not skipped silently: the
// import ends naming it among those that could not be stored.
void tst_MessagesImporterWorker::messageTooLargeIsCountedAsNotStored()
{
    const int me = addAccount("me@norvane.example");
    const QByteArray first = message("first");
    // The server announces 5000000 bytes, above the limit of 1024 * 1024 = 1048576 set below. The
    // answer to LIST is thus enough to refuse the message, and the script holds no RETR for it.
    const QStringList refusedList { "C: LIST 2", "S: +OK 2 5000000" };
    // Session 1 stores the first and refuses the second before its data;
    // session 2 refuses it again and stores nothing.
    ScriptedServer server(Pop3Script::login("user", "secret") + Pop3Script::uidl({ "u1", "u2" })
        + Pop3Script::retr(1, first) + refusedList + Pop3Script::quit() + Pop3Script::login("user", "secret")
        + Pop3Script::uidl({ "u1", "u2" }) + refusedList + Pop3Script::quit());
    server.setLockstep(true);
    QVERIFY(server.start());

    Import import;
    import.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0), [](ProtocolManager *session) {
        // The setup receives the general session type, and the limits belong to the POP3 one,
        // hence the cast below.
        Pop3ProtocolManager::DownloadLimits limits;
    limits.maxMessageSize = 1024 * 1024;
    qobject_cast<Pop3ProtocolManager *>(session)->setDownloadLimits(limits);
});
QVERIFY2(server.isConsumed() && !server.hasFailed(), qPrintable(server.report()));
QCOMPARE(server.connectionCount(), 2);
QCOMPARE(import.finished, QList<bool> { false });
QCOMPARE(import.errors, QStringList { "1 message(s) could not be stored." });
QCOMPARE(
    m_store->rows("SELECT e.subject, i.uid FROM email e JOIN uuid u ON u.email_id = e.id JOIN imported_record i ON "
                  "i.record_id = u.id ORDER BY e.id"),
    QStringList({ "first|u1" }));
QCOMPARE(leftovers(me), QStringList());
}

// A message with more text than is shown (the limit made small here) is
// stored by its header with a text that says so, and keeps its download,
// named by its download row, for the viewer to save.
void tst_MessagesImporterWorker::messageWithTooMuchTextKeepsItsDownload()
{
    const int me = addAccount("me@norvane.example");
    QByteArray big = message("big");
    // Removes the closing line break, because each line added below brings its own in front; the
    // last one is put back after the loop.
    big.chop(2);
    // Grows the message to at least 20000 bytes, well past the limit of 8192 set for this import,
    // while "first" stays far below it.
    for (int i = 0; big.size() < 20000; ++i)
        big += "\r\nline " + QByteArray::number(i) + " of a long text";
    big += "\r\n";
    const Pop3Script::Mailbox mailbox { { "u1", message("first") }, { "u2", big } };
    // Session 1 stores both; session 2 stores nothing and is the last.
    ScriptedServer server(Pop3Script::session("user", "secret", mailbox)
        + Pop3Script::session("user", "secret", mailbox, { "u1", "u2" }));
    server.setLockstep(true);
    QVERIFY(server.start());

    Import import;
    import.textLimit = 8192;
    import.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0));
    QVERIFY2(server.isConsumed() && !server.hasFailed(), qPrintable(server.report()));
    QCOMPARE(import.finished, QList<bool> { true });
    // The last column is 1 when the stored text contains the notice. "big|u2|0|1" therefore means
    // stored with the notice and not marked as failed to decrypt.
    QCOMPARE(m_store->rows("SELECT e.subject, i.uid, u.decrypt_failed, e.email_text LIKE '%too large to be shown%' "
                           "FROM email e JOIN uuid u ON u.email_id = e.id JOIN imported_record i ON i.record_id = "
                           "u.id ORDER BY e.id"),
        QStringList({ "first|u1|0|0", "big|u2|0|1" }));
    // Exactly one file may remain. The next check shows that it is the download of u2, and the one
    // after it that u1 names no file.
    const QStringList kept = leftovers(me);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(m_store->value("SELECT u.mime_file FROM uuid u JOIN imported_record i ON i.record_id = u.id WHERE i.uid "
                            "= 'u2'"),
        kept.first());
    QCOMPARE(m_store->value("SELECT ifnull(u.mime_file, '') FROM uuid u JOIN imported_record i ON i.record_id = u.id "
                            "WHERE i.uid = 'u1'"),
        QString());
}

void tst_MessagesImporterWorker::importOutlastsTheConnectTimeout()
{
    const int me = addAccount("me@norvane.example");
    // Two messages are enough: the delayed answers of the login, the listing and the fetches add
    // up to far more than one second.
    const Pop3Script::Mailbox mailbox { { "a", message("slow one") }, { "b", message("slow two") } };
    // Each answer comes in 700 ms, the whole session takes longer than the
    // connect time-out of 1 s.
    ScriptedServer server(Pop3Script::session("user", "secret", mailbox, {}, 700)
        + Pop3Script::session("user", "secret", mailbox, { "a", "b" }));
    server.setLockstep(true);
    QVERIFY(server.start());

    Import import;
    import.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0),
        [](ProtocolManager *session) { session->setConnectTimeout(1000);
});
QVERIFY2(server.isConsumed() && !server.hasFailed(), qPrintable(server.report()));
// Two delays of 700 ms are the least that proves the point: an import that took no more than 1400
// ms would not have outlasted the time-out clearly.
QVERIFY2(import.elapsedMs > 1400, qPrintable(QString::number(import.elapsedMs)));
QCOMPARE(import.finished, QList<bool> { true });
QVERIFY(import.errors.isEmpty());
QCOMPARE(m_store->value("SELECT count(*) FROM email"), QString("2"));
}

// Gives the worker a listing of 100001 uids, of which all but one are in the store already, and
// measures how long it takes to find and fetch the new one.
void tst_MessagesImporterWorker::manyKnownUidsAndOneNew()
{
    const int me = addAccount("me@norvane.example");
    const int known = 100000;
    QStringList uids;
    uids.reserve(known + 1);
    for (int i = 1; i <= known; ++i)
        uids << QStringLiteral("uid-%1").arg(i);
    uids << QStringLiteral("uid-new");

    // Only the new message has content. The known ones can stay empty, since the script does not
    // expect them to be fetched.
    Pop3Script::Mailbox mailbox;
    mailbox.reserve(uids.size());
    for (const QString &uid : qAsConst(uids))
        mailbox.append({ uid, uid == "uid-new" ? message("new") : QByteArray() });
    // The first session treats all uids but "uid-new" as known and fetches that one; in the second
    // all are known, so it stores nothing and ends the import.
    const QSet<QString> all(uids.cbegin(), uids.cend());
    QSet<QString> old = all;
    old.remove("uid-new");
    ScriptedServer server(
        Pop3Script::session("user", "secret", mailbox, old) + Pop3Script::session("user", "secret", mailbox, all));
    server.setLockstep(true);
    QVERIFY(server.start());

    // The known ones were imported from this mailbox before.
    const QString source = DownloadRecords::mailboxSource("127.0.0.1", server.port(), "user");
    // One transaction around the 200000 inserts spares a commit for each. It must be committed
    // before the import starts, because the worker's connection sees only committed rows.
    QVERIFY(m_store->db().transaction());
    QSqlQuery insert(m_store->db());
    QSqlQuery imported(m_store->db());
    // These records have no email, so the worker must recognise a known uid by its record alone,
    // not by a message that still exists.
    QVERIFY(insert.prepare("INSERT INTO uuid (profile_id, email_id, uuid, decrypt_failed, deleted_from_server) "
                           "VALUES (?, NULL, ?, 0, 1)"));
    QVERIFY(imported.prepare("INSERT INTO imported_record (record_id, source, uid) VALUES (?, ?, ?)"));
    for (int i = 0; i < known; ++i) {
        insert.addBindValue(me);
        insert.addBindValue(Utils::newUuid());
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        // Ties the source and uid to the record just inserted, so this must run before insert is
        // executed again.
        imported.addBindValue(insert.lastInsertId());
        imported.addBindValue(source);
        imported.addBindValue(uids.at(i));
        QVERIFY2(imported.exec(), qPrintable(imported.lastError().text()));
    }
    QVERIFY(m_store->db().commit());

    // From the first session's start to the new message's report: the
    // listing, the look-ups and the fetch.
    ProgressLog log;
    // Atomic because the session setup may write it from the import's thread while the test's
    // thread reads it. storedAt needs no such care: it is set by the log in the test's thread.
    std::atomic<qint64> sessionStart { -1 };
    qint64 storedAt = -1;
    log.onFirst = [&] { storedAt = QDateTime::currentMSecsSinceEpoch(); };
    Import import;
    import.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0), [&](ProtocolManager *) {
        // Stores the time only while the value is still -1, so the setup of the second session
        // does not overwrite the start of the first.
        qint64 unset = -1;
    sessionStart.compare_exchange_strong(unset, QDateTime::currentMSecsSinceEpoch());
});
QVERIFY2(server.isConsumed() && !server.hasFailed(), qPrintable(server.report()));
QCOMPARE(import.finished, QList<bool> { true });
QCOMPARE(m_store->rows("SELECT subject FROM email"), QStringList { "new" });
QCOMPARE(log.events.size(), 1);
// Compares two wall-clock times in milliseconds, since start and end are noted in different
// places.
const qint64 took = storedAt - sessionStart.load();
// Well under a second, also on two loaded cores; a look-up that walks the
// known uids for each listed one takes half a minute or more.
qInfo() << "listing, look-ups and fetch took" << took << "ms";
QVERIFY2(storedAt >= 0 && took < 10000, qPrintable(QString::number(took)));
}

void tst_MessagesImporterWorker::recordsNameTheOtherMailboxsUids_data()
{
    QTest::addColumn<bool>("ownServer");
    QTest::newRow("another mailbox: kept apart, retention leaves them, no server check") << false;
    QTest::newRow("the account's own incoming server: ordinary records") << true;
}

// The uids are the mailbox's: on the account's own server the same uid may
// hold another message, which retention must not delete and the account's
// download runs must not pass over.
void tst_MessagesImporterWorker::recordsNameTheOtherMailboxsUids()
{
    // Imports the same mailbox twice over as two cases: once as the account's own incoming server,
    // once as a foreign one. The uid must then turn up in the matching set of records and be
    // absent from the other.
    QFETCH(bool, ownServer);
    const int me = addAccount("me@norvane.example");
    const Pop3Script::Mailbox mailbox { { "u1", message("first") } };
    ScriptedServer server(
        Pop3Script::session("user", "secret", mailbox) + Pop3Script::session("user", "secret", mailbox, { "u1" }));
    server.setLockstep(true);
    QVERIFY(server.start());
    // The own server is given with the same host, port and user but an empty password, so the
    // match cannot depend on the password. It must be stored before the import, which decides by
    // it how to record the uids.
    ConnectionSettings own = ownServer ? settings(me, "127.0.0.1", server.port(), "user", "", 0)
                                       : settings(me, "pop.example.org", 995, "user", "", 1);
    QVERIFY(m_store->addConnectionSettings(&own));

    Import import;
    import.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0));
    QVERIFY2(server.isConsumed() && !server.hasFailed(), qPrintable(server.report()));
    QCOMPARE(import.finished, QList<bool> { true });
    // A limit of tomorrow covers everything downloaded up to now, so an empty answer is due to the
    // kind of record and not to its date.
    DownloadRecords records(m_store);
    bool ok = false;
    QCOMPARE(records.downloadedBefore(QDateTime::currentDateTimeUtc().addDays(1), me, &ok),
        ownServer ? QStringList { "u1" } : QStringList());
    QVERIFY(ok);
    // Another mailbox's uid means nothing on the account's own server.
    QCOMPARE(records.awaitingServerCheck(me, &ok), (QHash<QString, ImportedCopy>()));
    // This check and the next are opposites: u1 is either among the account's known uids or among
    // those imported from this source, not in both.
    QCOMPARE(records.knownUids(me, &ok).contains("u1"), ownServer);
    QCOMPARE(records.importedUids(me, DownloadRecords::mailboxSource("127.0.0.1", server.port(), "user"), &ok),
        ownServer ? QStringList() : QStringList { "u1" });
}

// The account holds u1..u5 from its own server; another mailbox holds 30
// other messages under u1..u30: each of them is imported, and an import of
// the same mailbox again skips them all and says so.
void tst_MessagesImporterWorker::otherMailboxsUidsAreItsOwn()
{
    const int me = addAccount("me@norvane.example");
    ConnectionSettings own = settings(me, "pop.example.org", 995, "user", "", 1);
    QVERIFY(m_store->addConnectionSettings(&own));
    // Creates the clash: u1 to u5 exist as the account's own before a foreign mailbox offers
    // different messages under the same names.
    for (int n = 1; n <= 5; ++n) {
        QVERIFY(m_store->exec(
            QString("INSERT INTO email(profile_id, subject, type) VALUES (%1, 'own %2', 0)").arg(me).arg(n)));
        // Nothing else writes to the store at this point, so the highest id is that of the email
        // just inserted.
        Uuid record(me, m_store->value("SELECT max(id) FROM email").toInt(), QString("u%1").arg(n), false, QString());
        // The retention query at the end selects by this date, so the records need one to be named
        // there.
        record.setDownloadDate(QDateTime::currentDateTimeUtc());
        QVERIFY(DownloadRecords(m_store).add(&record));
    }
    Pop3Script::Mailbox mailbox;
    QSet<QString> all;
    for (int n = 1; n <= 30; ++n) {
        mailbox << qMakePair(QString("u%1").arg(n), message(QString("other%1").arg(n).toLatin1()));
        all << QString("u%1").arg(n);
    }
    // Three sessions for two imports: the first import stores 30 messages, then needs a second
    // session that finds nothing new; the repeated import finds nothing new at once and ends after
    // one.
    ScriptedServer server(Pop3Script::session("user", "secret", mailbox)
        + Pop3Script::session("user", "secret", mailbox, all) + Pop3Script::session("user", "secret", mailbox, all));
    server.setLockstep(true);
    QVERIFY(server.start());

    Import first;
    first.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0));
    QCOMPARE(first.finished, QList<bool> { true });
    QCOMPARE(first.errors, QStringList());
    QCOMPARE(first.progress.value(first.progress.size() - 1), qMakePair(30, 30));
    QCOMPARE(m_store->value("SELECT count(*) FROM email WHERE subject LIKE 'other%'"), QString("30"));

    Import again;
    again.run(settings(me, "127.0.0.1", server.port(), "user", "secret", 0));
    // Checked only now, because the script covers both imports and still has a session left after
    // the first.
    QVERIFY2(server.isConsumed() && !server.hasFailed(), qPrintable(server.report()));
    QCOMPARE(again.finished, QList<bool> { true });
    QCOMPARE(again.errors,
        QStringList { "30 message(s) of this mailbox are in the account already and were not imported again." });
    // 5 own messages plus 30 imported ones; the repeated import must not have added to them.
    QCOMPARE(m_store->value("SELECT count(*) FROM email"), QString("35"));
    // The account's own records are as they were: the retention rule still
    // names u1..u5 alone.
    bool ok = false;
    QStringList retained
        = DownloadRecords(m_store).downloadedBefore(QDateTime::currentDateTimeUtc().addDays(1), me, &ok);
    retained.sort();
    QCOMPARE(retained, QStringList({ "u1", "u2", "u3", "u4", "u5" }));
}

QTEST_MAIN(tst_MessagesImporterWorker)
#include "tst_messagesimporterworker.moc"
