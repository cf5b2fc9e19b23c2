// The download records an account-data archive brings, against a real
// dovecot: retention leaves them alone until a download run has checked the
// server's copy of each uid; the same message there is not downloaded again
// and is deleted there in its time, another one is downloaded as new; ids
// that are no POP3 unique ids are refused at the import.

#include "DeleteFromServerWorker.h"
#include "DovecotProbe.h"
#include "DovecotServer.h"
#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "ImporterWorker.h"
#include "MailReceiverWorker.h"
#include "MessageReceivedEvent.h"
#include "Pop3ProtocolManager.h"
#include "TestEnv.h"

#include <QDirIterator>
#include <QMutex>

using namespace EngineTest;

namespace {

QByteArray serverMessage(int n)
{
    return QString("From: Sender <sender@example.org>\nTo: me@example.org\nSubject: server %1\n"
                   "Date: Wed, 02 Dec 2026 09:30:00 +0000\nMessage-ID: <m%1@example.org>\n\nbody %1\n")
        .arg(n)
        .toUtf8();
}

// An archive file: the message with its archive fields.
QByteArray archiveMessage(const QByteArray &uid, const QByteArray &subject, const QByteArray &messageId)
{
    return "X-Norvane-Uuid: " + uid + "\r\nX-Norvane-Email-Type: 0\r\nFrom: Sender <sender@example.org>\r\n"
        + "To: me@example.org\r\nSubject: " + subject + "\r\nDate: Wed, 02 Dec 2026 09:30:00 +0000\r\n"
        + "Message-ID: <" + messageId + ">\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

// An archive file of a message kept as its raw download (too large to be shown).
QByteArray keptMessage(const QByteArray &uid, const QByteArray &raw)
{
    return "X-Norvane-Kept: too-large; fields=2\r\nX-Norvane-Uuid: " + uid + "\r\nX-Norvane-Email-Type: 0\r\n"
        + QByteArray(raw).replace("\n", "\r\n");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void shortenTimeouts(ProtocolManager *session)
{
    auto *pop3 = qobject_cast<Pop3ProtocolManager *>(session);
    Pop3ProtocolManager::Timeouts timeouts;
    timeouts.uidl = timeouts.retr = timeouts.top = timeouts.dele = timeouts.quit = 10000;
    pop3->setTimeouts(timeouts);
}

} // namespace

class tst_ImportedRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void archiveRecordsWaitForTheServer();
    void checkThatCannotBeRecordedIsToldAndAskedAgain();

private:
    // Asks for the retention runs of the account (by age, then for the given
    // messages deleted from the Trash) and waits for them; whether a session
    // was started.
    void retain(int profileId, const QList<int> &trashed, bool *started);
    // One download run of the account; the uids it downloaded, sorted, and
    // the texts of the errors it told.
    void check(int profileId, QStringList *downloaded, QStringList *errors = nullptr);
    // Imports the archive folder into the account.
    void import(int profileId, const QString &archive, QStringList *errors);

    Store *m_store = nullptr;
};

void tst_ImportedRecords::initTestCase()
{
    EventBus::instance();
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
}

void tst_ImportedRecords::cleanup()
{
    delete m_store;
    m_store = nullptr;
}

void tst_ImportedRecords::retain(int profileId, const QList<int> &trashed, bool *started)
{
    WorkerThread<DeleteFromServerWorker> thread(
        [](DeleteFromServerWorker *w) { w->setSessionSetup(&shortenTimeouts); });
    *started = false;
    for (const QList<int> &ids : { QList<int>(), trashed }) {
        bool running = false;
        thread.call([&](DeleteFromServerWorker *w) {
            w->deleteFromServer(profileId, ids);
            running = w->isRunning(profileId);
        });
        *started = *started || running;
        QTRY_VERIFY_WITH_TIMEOUT(
            (thread.call([&](DeleteFromServerWorker *w) { running = w->isRunning(profileId); }), !running), 30000);
    }
}

void tst_ImportedRecords::check(int profileId, QStringList *downloaded, QStringList *errors)
{
    QMutex mutex;
    EventLog log;
    {
        WorkerThread<MailReceiverWorker> receiver([&](MailReceiverWorker *worker) {
            worker->setSessionSetup([&](ProtocolManager *session) {
                shortenTimeouts(session);
                QObject::connect(qobject_cast<Pop3ProtocolManager *>(session), &Pop3ProtocolManager::messageReceived,
                    session, [&](const QString &uid) {
                        QMutexLocker lock(&mutex);
                        *downloaded << uid;
                    });
            });
        });
        EventBus::instance()->postEvent(MessageReceivedEvent(profileId));
        const QString ended = QString("progress %1 0 0 1").arg(profileId);
        QTRY_VERIFY_WITH_TIMEOUT(log.progress(profileId).contains(ended), 60000);
    }
    QMutexLocker lock(&mutex);
    downloaded->sort();
    if (errors) {
        const QString error = QString("progress %1 0 0 %2 ").arg(profileId).arg(int(Progress::Error));
        for (const QString &event : log.progress(profileId)) {
            if (event.startsWith(error))
                *errors << event.mid(error.size());
        }
    }
}

void tst_ImportedRecords::import(int profileId, const QString &archive, QStringList *errors)
{
    ImporterWorker importer;
    importer.setProfileId(profileId);
    importer.setDataDir(archive);
    importer.setFolders({ "Inbox" });
    bool imported = false;
    connect(&importer, &ImporterWorker::error, this, [&](const QString &text) { *errors << text; });
    connect(&importer, &ImporterWorker::importFinished, this, [&](bool ok) { imported = ok; });
    importer.startProcessing();
    QVERIFY(imported);
}

// An archive (another account's, another person's) gives a message the uid
// under which the account's server holds another one, even with that one's
// Message-ID: retention must not delete the message there, and the download
// runs must fetch it.
void tst_ImportedRecords::archiveRecordsWaitForTheServer()
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    for (int n = 1; n <= 4; ++n)
        dovecot.addMessage(serverMessage(n));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const QStringList uids = serverUids(dovecot);
    QCOMPARE(uids.size(), 4);
    m_store = freshStore();
    const int me = addAccount(m_store, "me@example.org", false, 2, {}, pop3Of(dovecot));
    QVERIFY(me > 0);
    OtherSettings cleanup;
    cleanup.setProfileId(me);
    cleanup.setDeleteAfter(true);
    cleanup.setDeleteAfterDays(14);
    cleanup.setDeleteTrashed(true);
    QVERIFY(m_store->addOtherSettings(&cleanup));

    // The archive: the server's first message; its second, kept as its raw
    // download; a message of elsewhere under the third one's uid; and ids
    // that are no POP3 unique ids (a path, one too long).
    const QString archive = TestEnv::freshDir("archive");
    const QString inbox = archive + "/Messages/Inbox/";
    writeFile(inbox + "1", archiveMessage(uids.at(0).toLatin1(), "server 1", "m1@example.org"));
    writeFile(inbox + "2", keptMessage(uids.at(1).toLatin1(), serverMessage(2)));
    // The third: the server's Message-ID (a sender's choice, public for
    // list mail) on a message of other content.
    writeFile(inbox + "3", archiveMessage(uids.at(2).toLatin1(), "elsewhere", "m3@example.org"));
    writeFile(inbox + "4", archiveMessage("../../sec-kept-evil", "path", "path@example.net"));
    writeFile(inbox + "5", keptMessage("../../sec-kept-evil", serverMessage(5)));
    writeFile(inbox + "6", archiveMessage(QByteArray(71, 'x'), "too long", "long@example.net"));
    QStringList errors;
    import(me, archive, &errors);
    QVERIFY(!QTest::currentTestFailed());
    // Each refused id a line of its own; the messages are all stored.
    QCOMPARE(errors.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(errors.at(i).startsWith(QString("Messages/Inbox/%1: its server id is refused").arg(i + 4)),
            qPrintable(errors.at(i)));
    }
    QCOMPARE(m_store->rows("SELECT count(*) FROM email").value(0), QString("6"));
    QCOMPARE(m_store->rows("SELECT count(*) FROM uuid WHERE uuid LIKE '%sec-kept%' OR length(uuid) > 70"),
        QStringList { "0" });
    // The refused id named no file: a raw file lies in the account's
    // folder, and nothing of that name was written anywhere.
    const QStringList rawFiles = m_store->rows("SELECT mime_file FROM uuid WHERE mime_file IS NOT NULL");
    for (const QString &raw : rawFiles)
        QVERIFY2(QFileInfo(raw).absolutePath() == QDir(Utils::profileDataDir(me)).absolutePath(), qPrintable(raw));
    QDirIterator all(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (all.hasNext())
        QVERIFY2(!all.next().contains("sec-kept-evil"), qPrintable(all.filePath()));

    // Weeks pass before the next check: retention asks the server for nothing.
    QVERIFY(m_store->exec("UPDATE uuid SET download_date = '2020-01-01T00:00:00.000Z'"));
    QList<int> importedIds;
    for (const QString &id : m_store->rows("SELECT id FROM email"))
        importedIds << id.toInt();
    bool started = true;
    retain(me, importedIds, &started);
    QVERIFY(!QTest::currentTestFailed() && !started);
    QCOMPARE(serverUids(dovecot), uids);

    // The check: the server's first two messages are the archive's and are
    // not downloaded; the third holds another message, downloaded as new
    // beside the one from elsewhere, which keeps an id of its own.
    QStringList downloaded;
    check(me, &downloaded);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(downloaded, QStringList({ uids.at(2), uids.at(3) }));
    QCOMPARE(m_store->rows(QString("SELECT u.uuid, e.subject, u.deleted_from_server FROM uuid u JOIN email e ON "
                                   "e.id = u.email_id WHERE u.uuid IN ('%1') ORDER BY u.uuid")
                               .arg(uids.join("', '"))),
        QStringList({ uids.at(0) + "|server 1|0", uids.at(1) + "|server 2|0", uids.at(2) + "|server 3|0",
            uids.at(3) + "|server 4|0" }));
    const QString elsewhere
        = m_store->rows("SELECT u.uuid FROM uuid u JOIN email e ON e.id = u.email_id WHERE e.subject = 'elsewhere'")
              .value(0);
    QVERIFY2(!uids.contains(elsewhere) && DownloadRecords::isServerUid(elsewhere), qPrintable(elsewhere));
    QCOMPARE(m_store->rows("SELECT count(*) FROM imported_record WHERE awaiting = 1"), QStringList { "0" });

    // Retention now deletes the confirmed ones, downloaded weeks ago, and
    // keeps the ones just downloaded.
    retain(me, {}, &started);
    QVERIFY(!QTest::currentTestFailed() && started);
    QCOMPARE(serverUids(dovecot), QStringList({ uids.at(2), uids.at(3) }));
}

// What the server showed cannot be written: the user is told, the record
// stays unconfirmed, and the next check asks again.
void tst_ImportedRecords::checkThatCannotBeRecordedIsToldAndAskedAgain()
{
    DovecotServer dovecot(TestEnv::freshDir("dovecot"));
    dovecot.addMessage(serverMessage(1));
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    const QStringList uids = serverUids(dovecot);
    m_store = freshStore();
    const int me = addAccount(m_store, "me@example.org", false, 2, {}, pop3Of(dovecot));
    QVERIFY(me > 0);
    const QString archive = TestEnv::freshDir("archive");
    writeFile(archive + "/Messages/Inbox/1", archiveMessage(uids.value(0).toLatin1(), "server 1", "m1@example.org"));
    QStringList errors;
    import(me, archive, &errors);
    QVERIFY(!QTest::currentTestFailed() && errors.isEmpty());

    QVERIFY(m_store->exec("CREATE TRIGGER refuse BEFORE UPDATE ON imported_record BEGIN SELECT RAISE(ABORT, "
                          "'refused'); END"));
    QStringList downloaded;
    check(me, &downloaded, &errors);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(downloaded, QStringList());
    QCOMPARE(errors,
        QStringList {
            "What the server showed of imported messages could not be recorded; the next check asks again." });
    QCOMPARE(m_store->rows("SELECT i.uid, u.uuid = i.uid, u.deleted_from_server, i.awaiting FROM uuid u JOIN "
                           "imported_record i ON i.record_id = u.id"),
        QStringList { uids.value(0) + "|0|1|1" });

    QVERIFY(m_store->exec("DROP TRIGGER refuse"));
    errors.clear();
    check(me, &downloaded, &errors);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(downloaded, QStringList());
    QCOMPARE(errors, QStringList());
    QCOMPARE(m_store->rows("SELECT uuid, deleted_from_server FROM uuid"), QStringList { uids.value(0) + "|0" });
    QCOMPARE(m_store->rows("SELECT count(*) FROM imported_record WHERE awaiting = 1"), QStringList { "0" });
}

QTEST_GUILESS_MAIN(tst_ImportedRecords)
#include "moc_EngineTestSupport.cpp"
#include "tst_importedrecords.moc"
