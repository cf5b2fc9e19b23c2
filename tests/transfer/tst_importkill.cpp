// An import killed with SIGKILL half way leaves only whole messages, keeps
// the account's own messages byte for byte and the store sound; a rerun
// stores every archive message exactly once.

#include "DownloadRecords.h"
#include "ExportFixture.h"
#include "ImporterWorker.h"
#include "RoundTripFixture.h"
#include "TestEnv.h"

#include <QApplication>
#include <QProcess>
#include <QSqlRecord>
#include <QtTest>

#include <csignal>
#include <cstdio>

using namespace ExportTest;

namespace {

const QString kAccount = QStringLiteral("ann@norvane.example");
const int kOwn = 50;
const int kArchived = 2000;

// Builds a reproducible byte pattern from a seed, so a check can rebuild the expected attachment
// instead of keeping a copy. The length depends on the seed as well: seed 42 gives 742 bytes, and
// seed 7777 gives 700 + 277 = 977.
QByteArray patternBytesLocal(int seed)
{
    QByteArray bytes(700 + seed % 300, Qt::Uninitialized);
    // Unsigned 32-bit arithmetic wraps by definition, so the same seed gives the same bytes
    // everywhere. The + 1 keeps seed 0 from starting the sequence at zero.
    quint32 x = 2654435761u * quint32(seed + 1);
    for (int i = 0; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very short
        // periods.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// A message file as the archive holds it: two To, one Cc, a uuid and one
// attachment.
QByteArray messageFile(int i)
{
    const QByteArray attachment = patternBytesLocal(i);
    QByteArray text;
    text += "From: Sender <sender" + QByteArray::number(i % 17) + "@x.org>\r\n";
    text += "To: Ann Lee <ann@norvane.example>, bob@x.org\r\n";
    text += "Cc: carol@x.org\r\n";
    // The number in the subject is the key to the whole message: checkImported reads it back to
    // work out the expected attachment and uuid.
    text += "Subject: archived " + QByteArray::number(i) + "\r\n";
    text += "Date: Tue, 03 Mar 2026 10:00:00 +0000\r\n";
    text += "Message-ID: <a" + QByteArray::number(i) + "@x.org>\r\n";
    // Adding i to a twelve-digit base keeps the last group of the uuid at twelve digits without
    // padding: i = 7 gives 100000000007.
    text += "X-Norvane-Uuid: 00000000-0000-4000-8000-" + QByteArray::number(100000000000LL + i) + "\r\n";
    text += "X-Norvane-Email-Type: 0\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    text += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody " + QByteArray::number(i) + "\r\n";
    text += "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n";
    text += "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    text += attachment.toBase64() + "\r\n--b--\r\n";
    return text;
}

} // namespace

class TestImportKill : public QObject
{
    Q_OBJECT

private slots:
    void killedImportLeavesWholeMessages();

private:
    QString runChild(int profileId, const QString &dataDir, bool kill, int *exitCode);
};

// The child: imports the folder into the account and prints each progress
// text.
static int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child is a separate process, so nothing the test holds in memory reaches it and the
    // password must be set here before the worker starts.
    PasswordHolder::instance()->setPassword(kAppPassword);
    ImporterWorker worker;
    worker.setProfileId(QByteArray(argv[2]).toInt());
    worker.setDataDir(QString::fromLocal8Bit(argv[3]));
    worker.setFolders({ "Inbox", "Projects" });
    // Small batches: the kill lands between many commits.
    worker.setBatchSize(50);
    QObject::connect(&worker, &ImporterWorker::progressChanged, [](const QString &text) {
        std::printf("%s\n", qPrintable(text));
        // Output to a pipe is buffered in blocks. Without the flush the parent would see the
        // progress lines late, and its kill would land at some later point than message 500.
        std::fflush(stdout);
    });
    bool success = false;
    // The lambda runs directly inside startProcessing, on this same thread, so success holds the
    // result by the time that call returns.
    QObject::connect(&worker, &ImporterWorker::importFinished, [&](bool ok) { success = ok; });
    worker.startProcessing();
    return success ? 0 : 1;
}

// Runs this same executable again as the importing child and returns what it printed. exitCode
// receives -1 when the child died from a signal, otherwise its own exit code; it is left untouched
// when the child could not be started.
QString TestImportKill::runChild(int profileId, const QString &dataDir, bool kill, int *exitCode)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), { "--import-child", QString::number(profileId), dataDir });
    if (!child.waitForStarted(10000))
        return "not started";
    QByteArray out;
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(200);
        out += child.readAllStandardOutput();
        // The search covers all output so far, so a line split between two reads is still found.
        // SIGKILL cannot be caught: the child gets no chance to roll back, flush or clean up. The
        // leading :: is needed because the parameter kill hides the system call.
        if (kill && out.contains("Processing message: 500 of")) {
            ::kill(pid_t(child.processId()), SIGKILL);
            break;
        }
    }
    // Also needed after the kill: the exit status is known only once the child has ended, and
    // output may still wait in the pipe.
    child.waitForFinished(120000);
    out += child.readAllStandardOutput();
    *exitCode = child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
    return QString::fromUtf8(out);
}

// Fills an account with its own messages, records their rows and files, kills an import half way,
// and compares. A second, undisturbed run over the same folder must then complete the archive.
void TestImportKill::killedImportLeavesWholeMessages()
{
    Store store;
    RawStore &db = store.db();
    const int profileId = store.addProfile(kAccount, "Ann", "Lee");
    for (int i = 0; i < kOwn; ++i) {
        Email email;
        email.setProfileId(profileId);
        email.setSubject(QStringLiteral("own %1").arg(i));
        email.setFromAddress("bob@x.org");
        email.setSendingDate(QDateTime(QDate(2026, 2, 2), QTime(2, 2), Qt::UTC));
        const int id = store.addEmail(email);
        store.addAddress(id, kAccount, "Ann", Address::To);
        // Own attachments use seeds 7777 to 7826, outside the archive's 0 to 1999, so the two
        // groups are built from different seeds.
        store.addAttachment(id, "own.bin", Attachment::FileAttachment, patternBytesLocal(i + 7777));
        Uuid uuid(profileId, id, QStringLiteral("11111111-0000-4000-8000-%1").arg(100000000000LL + i), false, "");
        QVERIFY(DownloadRecords(&db).add(&uuid));
    }
    // Turns each row of the four tables into one line of text, such as "uuid: 1|5|...", with every
    // column included, so a change in any column shows up as a different line.
    auto dump = [&]() {
        QStringList rows;
        for (const QString &table : { "email", "address", "attachment", "uuid" }) {
            QSqlQuery query(db.db());
            query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table));
            while (query.next()) {
                QStringList values;
                for (int c = 0; c < query.record().count(); ++c)
                    values << query.value(c).toString();
                rows << table + ": " + values.join('|');
            }
        }
        return rows;
    };
    const QStringList ownRows = dump();
    QMap<QString, QByteArray> ownFiles;
    for (int id : emailIds(db, profileId)) {
        for (const Attachment &attachment : db.attachmentsList(id)) {
            QFile file(Utils::filesDir() + attachment.relativeFilePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ownFiles.insert(attachment.relativeFilePath(), file.readAll());
        }
    }

    const QString data = TestEnv::freshDir("killdata");
    for (const QString &folder : { "Inbox", "Projects" })
        QVERIFY(QDir().mkpath(data + "/Messages/" + folder));
    for (int i = 0; i < kArchived; ++i) {
        QFile file(QStringLiteral("%1/Messages/%2/%3").arg(data, i % 2 ? "Projects" : "Inbox").arg(i + 1));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(messageFile(i));
    }

    int exitCode = 0;
    const QString output = runChild(profileId, data, true, &exitCode);
    // -1 proves that the child was ended by the signal; a child that finished or failed by itself
    // would give 0 or 1.
    QCOMPARE(exitCode, -1);
    QVERIFY2(output.contains("Processing message: 500 of"), qPrintable(output.right(500)));

    // The account's own rows and files are untouched, the store is sound.
    {
        QSqlQuery query(db.db());
        QVERIFY(query.exec("PRAGMA integrity_check"));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("ok"));
    }
    QStringList after = dump();
    // Rows added by the import are ignored here, as only the earlier rows are looked up. A lost or
    // changed row is replaced by a "missing" text, so the failed comparison names it.
    QStringList ownAfter;
    for (const QString &row : ownRows)
        ownAfter << (after.contains(row) ? row : QStringLiteral("missing ") + row);
    QCOMPARE(ownAfter, ownRows);
    for (auto it = ownFiles.constBegin(); it != ownFiles.constEnd(); ++it) {
        QFile file(Utils::filesDir() + it.key());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), it.value());
    }

    // Every imported message is whole: its two To, its Cc, its attachment
    // with the bytes of the file, and its uuid.
    auto checkImported = [&](int *count) {
        *count = 0;
        for (int id : emailIds(db, profileId)) {
            const Email email = db.email(id);
            if (!email.subject().startsWith("archived "))
                continue;
            ++*count;
            // "archived " has nine characters, so "archived 42" yields 42.
            const int i = email.subject().mid(9).toInt();
            const QList<Address> addresses = db.addressesList(id);
            QCOMPARE(addresses.size(), 3);
            QCOMPARE(addresses.at(0).alias(), QStringLiteral("Ann Lee"));
            const QList<Attachment> attachments = db.attachmentsList(id);
            QCOMPARE(attachments.size(), 1);
            QCOMPARE(storedFileBytes(attachments.first().relativeFilePath()), patternBytesLocal(i));
            // The archive's id, kept apart from the row's own.
            QSqlQuery imported(db.db());
            QVERIFY(imported.exec(QStringLiteral("SELECT uid FROM imported_record WHERE record_id = %1")
                                      .arg(DownloadRecords(&db).recordOf(profileId, id).id())));
            QVERIFY(imported.next());
            QCOMPARE(
                imported.value(0).toString(), QStringLiteral("00000000-0000-4000-8000-%1").arg(100000000000LL + i));
        }
    };
    int partial = 0;
    checkImported(&partial);
    qInfo() << partial << "messages stored when the import was killed";
    // How many messages were stored depends on the last commit before the kill, so only an upper
    // bound can be checked.
    QVERIFY(partial < kArchived);

    // The rerun completes the import; nothing is stored twice.
    QCOMPARE(runChild(profileId, data, false, &exitCode).contains("Done"), true);
    QCOMPARE(exitCode, 0);
    int all = 0;
    checkImported(&all);
    QCOMPARE(all, kArchived);
    QSqlQuery duplicates(db.db());
    QVERIFY(duplicates.exec("SELECT uid FROM imported_record GROUP BY source, uid HAVING count(*) > 1"));
    QVERIFY(!duplicates.next());
    // 50 + 2000 = 2050. Counting the emails themselves also catches a second copy that has no
    // imported_record row, which the query above would not see.
    QCOMPARE(emailIds(db, profileId).size(), kOwn + kArchived);
}

int main(int argc, char **argv)
{
    // The child branch comes before QApplication and QTest, so the child creates only its own
    // QCoreApplication and its arguments are not read as test options. The four arguments are
    // program, flag, profile id and data folder.
    if (argc == 4 && qstrcmp(argv[1], "--import-child") == 0)
        return childMain(argc, argv);
    QApplication app(argc, argv);
    TestImportKill test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_importkill.moc"
