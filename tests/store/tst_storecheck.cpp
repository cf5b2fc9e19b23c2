// The check of the whole store file (DbManager::checkFile): it finds damage
// inside the rows and index entries of a file without page check codes,
// which a walk of the b-trees alone passes, and it reads one snapshot to its
// verdict while writers commit beside it.
#include "MessageFixture.h"
#include "MessageRows.h"
#include "SqlCipherDriver.h"
#include "StoreDamage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace StoreTest;

namespace {

int bigEndian16(const QByteArray &bytes, int at)
{
    return (uchar(bytes.at(at)) << 8) | uchar(bytes.at(at + 1));
}

// The length of the varint at `at`.
int varintLength(const QByteArray &bytes, int at)
{
    int length = 1;
    while (length < 9 && (uchar(bytes.at(at + length - 1)) & 0x80))
        ++length;
    return length;
}

// Two bytes flipped in the record header of the first cell of a leaf page
// (a row of a table, or an entry of an index; below an interior page, its
// first leaf): the page's kind, its
// header and its cell pointers stay as they were, so a walk of the b-trees
// finds nothing; the row or entry no longer says what it said.
bool flipInFirstCell(const QString &path, int page)
{
    QFile file(path);
    if (page < 2 || !file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    if (bytes.size() < 100)
        return false;
    const int pageSize = bigEndian16(bytes, 16);
    int base = (page - 1) * pageSize;
    // From an interior page down to its first leaf.
    while (bytes.size() >= base + pageSize && (bytes.at(base) == 0x05 || bytes.at(base) == 0x02)) {
        const int cell = base + bigEndian16(bytes, base + 12);
        base = ((bigEndian16(bytes, cell) << 16 | bigEndian16(bytes, cell + 2)) - 1) * pageSize;
    }
    if (base < 0 || bytes.size() < base + pageSize)
        return false;
    const uchar kind = uchar(bytes.at(base));
    const bool table = kind == 0x0d;
    if (!table && kind != 0x0a)
        return false;
    if (bigEndian16(bytes, base + 3) == 0)
        return false;
    int at = base + bigEndian16(bytes, base + 8);
    at += varintLength(bytes, at); // payload size
    if (table)
        at += varintLength(bytes, at); // rowid
    at += varintLength(bytes, at); // record header size
    // The serial types of the second and third column (the first is the
    // rowid alias of a table, the first key column of an index).
    const int first = table ? at + 1 : at;
    bytes[first] = char(bytes.at(first) ^ 0x5a);
    bytes[first + 1] = char(bytes.at(first + 1) ^ 0x25);
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// The pages of the fixture's tables and indexes, and the file's last page.
int pageOf(ProbeStore &db, const QString &what)
{
    if (what == QLatin1String("last"))
        return db.rows(QStringLiteral("PRAGMA page_count")).value(0).toInt();
    return db.rows(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(what)).value(0).toInt();
}

// Messages of account 1 written in one statement: a file that takes the
// check a while (seconds on a slow machine) to read.
bool addManyMessages(ProbeStore &db, int count)
{
    return db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                  "INSERT INTO email(profile_id, type, subject, from_address, hdr_message_id) "
                                  "SELECT 1, 0, 'subject ' || i, 'sender' || i || '@example.org', "
                                  "'<' || i || '@example.org>' FROM n")
                       .arg(count));
}

} // namespace

class TestStoreCheck : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void damageInsideACellIsFound_data();
    void damageInsideACellIsFound();
    void checkReachesItsVerdictWhileWritersCommit();
};

void TestStoreCheck::cleanup()
{
    DbManager::setCheckHook(nullptr);
    StoreDamage::reset();
}

void TestStoreCheck::damageInsideACellIsFound_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("an entry of an index page") << "email_folder_date";
    QTest::newRow("a message row") << "email";
    QTest::newRow("an attachment row") << "attachment";
    QTest::newRow("the last page") << "last";
}

// A file without an application password has no page check codes: two
// bytes flipped inside a cell are found only by comparing the rows with
// their index entries.
void TestStoreCheck::damageInsideACellIsFound()
{
    QFETCH(QString, page);
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    // Attachment rows and the indexes that the program makes at its start.
    QVERIFY(fixture.db().exec(QStringLiteral("INSERT INTO attachment(email_id, relative_file_path, name, type) "
                                             "SELECT id, 'ab/cd' || id, 'a.pdf', 0 FROM email")));
    fixture.db().createIndexes();
    // Long messages last: the pages of their rows end the file.
    Email longText;
    longText.setEmailText(QString(3000, QLatin1Char('t')));
    QVERIFY(fixture.add(QStringList { "long1 1 0 - - 1", "long2 1 0 - - 1", "long3 1 0 - - 1" }, longText));
    const QString path = fixture.db().db().databaseName();
    const int number = pageOf(fixture.db(), page);
    // Every page in the file itself, none in its write-ahead log.
    QCOMPARE(fixture.db().rows(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).value(0).section('|', 0, 0),
        QStringLiteral("0"));
    QVERIFY2(flipInFirstCell(path, number), qPrintable(QStringLiteral("page %1 is no leaf page").arg(number)));

    DbManager check;
    // The walk of the b-trees alone passes it.
    {
        QSqlQuery quick(fixture.db().db());
        QVERIFY(quick.exec(QStringLiteral("PRAGMA quick_check")) && quick.next());
        QCOMPARE(quick.value(0).toString(), QStringLiteral("ok"));
    }
    QCOMPARE(int(check.checkFile()), int(DbManager::FileVerdict::Damaged));
    QVERIFY(StoreDamage::found());
    QVERIFY(StoreDamage::isDamaged(path));
}

// A writer commits every 200 ms for as long as the check reads (the first
// commit made inside the check's snapshot): the check reads on to its
// verdict, and every write is kept.
void TestStoreCheck::checkReachesItsVerdictWhileWritersCommit()
{
    MessageFixture fixture;
    QVERIFY(addManyMessages(fixture.db(), 100000));
    fixture.db().createIndexes();

    std::atomic<bool> checking { false };
    std::atomic<int> writes { 0 };
    std::atomic<int> failedWrites { 0 };
    std::thread writer([&] {
        DbManager store;
        while (!checking)
            QThread::msleep(5);
        for (int id = 1; checking; ++id) {
            Email email;
            email.setProfileId(1);
            email.setSubject(QStringLiteral("arrived %1").arg(id));
            QList<MessageRows> batch { MessageRows() };
            batch.first().email = email;
            batch.first().storesUuid = false;
            if (store.addMessages(&batch) == 1 && store.setEmailsReadState({ id }, true))
                ++writes;
            else
                ++failedWrites;
            QThread::msleep(200);
        }
    });
    const auto joined = qScopeGuard([&] {
        checking = false;
        if (writer.joinable())
            writer.join();
    });
    // The check reads on once a write is committed beside its snapshot.
    DbManager::setCheckHook([&](const QSqlDatabase &) {
        checking = true;
        QElapsedTimer waited;
        waited.start();
        while (writes == 0 && failedWrites == 0 && waited.elapsed() < 30000)
            QThread::msleep(5);
    });
    DbManager check;
    const DbManager::FileVerdict verdict = check.checkFile();
    checking = false;
    writer.join();
    QCOMPARE(int(verdict), int(DbManager::FileVerdict::Sound));
    QCOMPARE(failedWrites.load(), 0);
    QVERIFY(writes > 0);
    QVERIFY(!StoreDamage::found());
    QCOMPARE(fixture.db().rows(QStringLiteral("SELECT count(*) FROM email WHERE subject LIKE 'arrived %'")),
        QStringList { QString::number(writes) });
}

QTEST_GUILESS_MAIN(TestStoreCheck)
#include "tst_storecheck.moc"
