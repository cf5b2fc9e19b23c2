// A message larger than any string can hold, received from a real dovecot
// through the receiving worker: it must not end the process, it is filed
// with a text that says it is too large (its stored file kept), the next
// message of the mailbox is received, and the next check does not fetch it
// again. The message is written to disk line by line, never held in memory.

#include "DovecotServer.h"
#include "EngineTestSupport.h"
#include "MailReceiverWorker.h"
#include "MessageReceivedEvent.h"
#include "MimeParser.h"
#include "Pop3ProtocolManager.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QStorageInfo>

#include <atomic>

using namespace EngineTest;

namespace {

const qint64 kGiB = qint64(1) << 30;
// Over 2 GiB: past every int-sized length.
const qint64 kHugeSize = 2 * kGiB + 64 * 1024 * 1024;
// The message, the server's copy and ours at once, with room to spare.
const qint64 kDiskNeeded = 8 * kGiB;

// Writes a plain-text message of at least `size` bytes (LF line ends, as a
// maildir holds it); its size, or -1.
qint64 writeHugeMessage(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    const QByteArray header = "From: Big Sender <big@example.org>\nTo: me@example.org\nSubject: huge\n"
                              "Date: Tue, 01 Dec 2026 10:00:00 +0000\nMessage-ID: <huge@example.org>\n"
                              "Content-Type: text/plain; charset=us-ascii\n\n";
    if (file.write(header) != header.size())
        return -1;
    // Lines of the longest length allowed, in blocks of about a megabyte.
    QByteArray line(998, 'a');
    for (int i = 0; i < line.size(); ++i)
        line[i] = char('a' + i % 26);
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += line + '\n';
    qint64 written = header.size();
    while (written < size) {
        if (file.write(block) != block.size())
            return -1;
        written += block.size();
    }
    return file.flush() ? written : -1;
}

QByteArray nextMessage()
{
    return "From: Next <next@example.org>\nTo: me@example.org\nSubject: next\n"
           "Date: Tue, 01 Dec 2026 11:00:00 +0000\nMessage-ID: <next@example.org>\n"
           "Content-Type: text/plain; charset=us-ascii\n\nthe message after the huge one\n";
}

} // namespace

class tst_HugeMessage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void messageOverTwoGibibytesIsFiledAndNotFetchedAgain();
};

void tst_HugeMessage::initTestCase()
{
    EventBus::instance();
    QString why;
    if (!DovecotServer::isAvailable(&why))
        QFAIL(qPrintable(why));
}

void tst_HugeMessage::messageOverTwoGibibytesIsFiledAndNotFetchedAgain()
{
    const QString dir = TestEnv::freshDir("huge");
    const qint64 available = QStorageInfo(dir).bytesAvailable();
    if (available < kDiskNeeded)
        QSKIP(qPrintable(
            QString("needs %1 GiB of free disk, %2 MiB free").arg(kDiskNeeded / kGiB).arg(available / (1024 * 1024))));
    QElapsedTimer clock;
    clock.start();
    Store *store = freshStore();
    // Gigabytes of files do not stay behind, whatever happens below.
    const auto cleanUp = qScopeGuard([&] {
        delete store;
        QDir(dir).removeRecursively();
        QDir(Utils::dataDir()).removeRecursively();
    });

    const QString source = dir + "/huge.eml";
    const qint64 size = writeHugeMessage(source, kHugeSize);
    QVERIFY(size > 2 * kGiB);
    DovecotServer dovecot(dir + "/dovecot");
    dovecot.addMessageFile(source);
    dovecot.addMessage(nextMessage());
    QString why;
    QVERIFY2(dovecot.start(&why), qPrintable(why));
    qInfo("message of %lld bytes written and served after %lld ms", size, clock.elapsed());

    Server pop3;
    pop3.port = dovecot.pop3Port();
    pop3.user = dovecot.user();
    pop3.password = dovecot.password();
    const int me = addAccount(store, "me@example.org", false, 2, {}, pop3);
    QVERIFY(me > 0);

    std::atomic<int> downloaded { 0 };
    EventLog log;
    WorkerThread<MailReceiverWorker> thread([&](MailReceiverWorker *worker) {
        worker->setSessionSetup([&](ProtocolManager *session) {
            auto *run = qobject_cast<Pop3ProtocolManager *>(session);
            QObject::connect(run, &Pop3ProtocolManager::messageReceived, run, [&] { ++downloaded; });
        });
    });
    const QString ended = QString("progress %1 0 0 1").arg(me);
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 900000);
    qInfo("first check done after %lld ms", clock.elapsed());
    QCOMPARE(downloaded.load(), 2);

    // Both filed: the huge one by its header with a text that says why its
    // body is not shown, the next one as usual.
    QCOMPARE(store->rows(QString("SELECT subject, from_address, hdr_message_id FROM email WHERE profile_id = %1 "
                                 "ORDER BY subject")
                             .arg(me)),
        QStringList(
            { "huge|Big Sender <big@example.org>|huge@example.org", "next|Next <next@example.org>|next@example.org" }));
    const QStringList hugeText = store->rows("SELECT email_text FROM email WHERE subject = 'huge'");
    QCOMPARE(hugeText.size(), 1);
    QVERIFY2(hugeText.first().contains("too large"), qPrintable(hugeText.first()));
    QCOMPARE(store->rows("SELECT trim(email_text, char(13, 10)) FROM email WHERE subject = 'next'"),
        QStringList { "the message after the huge one" });

    // Its download is recorded and names the stored file, which stays.
    const QStringList records = store->rows(QString("SELECT e.subject, u.decrypt_failed, ifnull(u.mime_file, '') FROM "
                                                    "uuid u JOIN email e ON e.id = u.email_id WHERE u.profile_id = %1 "
                                                    "ORDER BY e.subject")
                                                .arg(me));
    QCOMPARE(records.size(), 2);
    const QString kept = records.at(0).section('|', 2);
    QCOMPARE(records.at(0).section('|', 0, 1), QString("huge|0"));
    QVERIFY2(QFileInfo(kept).size() > 2 * kGiB, qPrintable(kept));
    QCOMPARE(records.at(1), QString("next|0|"));

    // The next check finds nothing new and fails on nothing.
    log.clear();
    EventBus::instance()->postEvent(MessageReceivedEvent(me));
    QTRY_VERIFY_WITH_TIMEOUT(log.progress(me).contains(ended), 60000);
    QCOMPARE(downloaded.load(), 2);
    QCOMPARE(log.progress(me), QStringList({ QString("progress %1 0 0 0").arg(me), ended }));
    QCOMPARE(store->rows(QString("SELECT count(*) FROM email WHERE profile_id = %1").arg(me)), QStringList { "2" });
    qInfo("whole receive of a %lld-byte message: %lld ms", size, clock.elapsed());
}

QTEST_GUILESS_MAIN(tst_HugeMessage)
#include "moc_EngineTestSupport.cpp"
#include "tst_hugemessage.moc"
