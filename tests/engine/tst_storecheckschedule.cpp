// The record beside the store file that says when a start checks the whole
// file: what lies under its name that is not a record of ours (a link, a
// fifo, a folder, a huge file) makes the check due, is never followed nor
// read beyond a record's size, and is replaced by a record of our own. The
// write-ahead log left beside the store file for a check owed is replayed
// only onto the file it was written for. A record that cannot be written is
// told once.
#include "FileUtils_p.h"
#include "StoreCheckSchedule.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot open)");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A store file of one page in the folder; empty when it was not written.
QString storeFileIn(const QTemporaryDir &folder)
{
    const QString store = folder.filePath("db.dat");
    return folder.isValid() && writeAll(store, QByteArray(4096, 's')) ? store : QString();
}

// The peak memory of the process so far, in KiB.
long peakKib()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestStoreCheckSchedule : public QObject
{
    Q_OBJECT
private slots:
    void whatLiesUnderTheRecordsName_data();
    void whatLiesUnderTheRecordsName();
    void aLogStaysOnlyBesideItsOwnFile_data();
    void aLogStaysOnlyBesideItsOwnFile();
    void recordThatCannotBeWritten_data();
    void recordThatCannotBeWritten();
    void anOwedCheckOutlivesItsUnwrittenMark();
};

void TestStoreCheckSchedule::whatLiesUnderTheRecordsName_data()
{
    QTest::addColumn<QString>("inPlace");
    QTest::addColumn<bool>("due");
    QTest::addColumn<bool>("replaced"); // by a record of our own at the next mark
    QTest::newRow("a record of ours is read") << "record" << false << true;
    QTest::newRow("a record an earlier version wrote is read") << "earlier record" << false << true;
    QTest::newRow("a link to a record elsewhere is no record, its target kept") << "link" << true << true;
    QTest::newRow("a link to a missing file is no record, its target not made") << "dangling link" << true << true;
    QTest::newRow("a record of 20 MiB is no record and not read whole") << "huge" << true << true;
    QTest::newRow("a fifo is no record and not waited on") << "fifo" << true << true;
    QTest::newRow("a folder is no record and stays") << "folder" << true << false;
}

void TestStoreCheckSchedule::whatLiesUnderTheRecordsName()
{
    QFETCH(QString, inPlace);
    QFETCH(bool, due);
    QFETCH(bool, replaced);

    QTemporaryDir folder;
    const QString store = storeFileIn(folder);
    QVERIFY(!store.isEmpty());
    StoreCheckSchedule schedule(store);
    const QString record = schedule.recordPath();
    QCOMPARE(record, folder.filePath("check.ini"));

    // A sound check and a clean end: the record that says no check is due.
    schedule.markSound();
    schedule.markCleanEnd();
    QVERIFY(!schedule.due());
    const QByteArray soundRecord = readAll(record);
    QVERIFY(QFile::remove(record));

    const QString victim = folder.filePath("victim.ini");
    const QString missing = folder.filePath("missing.ini");
    if (inPlace == "record") {
        QVERIFY(writeAll(record, soundRecord));
    } else if (inPlace == "earlier record") {
        QSettings earlier(record, QSettings::IniFormat);
        const QFileInfo file(store);
        earlier.setValue("last_sound_check", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        earlier.setValue("size_at_end", file.size());
        earlier.setValue("modified_at_end", file.lastModified().toUTC().toString(Qt::ISODateWithMs));
        earlier.setValue("running", false);
        earlier.sync();
        QCOMPARE(earlier.status(), QSettings::NoError);
    } else if (inPlace == "link") {
        QVERIFY(writeAll(victim, soundRecord));
        QVERIFY(QFile::link(victim, record));
    } else if (inPlace == "dangling link") {
        QVERIFY(QFile::link(missing, record));
    } else if (inPlace == "huge") {
        // A record that would say "not due", followed by keys up to 20 MiB,
        // written piece by piece so that the test itself keeps its memory.
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(soundRecord) == soundRecord.size());
        QByteArray piece;
        for (int i = 0; i < 4096; ++i)
            piece += "padding" + QByteArray::number(i) + "=x\n";
        while (file.size() < 20 * 1024 * 1024)
            QVERIFY(file.write(piece) == piece.size());
    } else if (inPlace == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
    } else if (inPlace == "folder") {
        QVERIFY(QDir().mkdir(record));
    }
    const QByteArray victimBefore = readAll(victim);

    const long peakBefore = peakKib();
    const bool dueNow = schedule.due();
    // A record is read in a few KiB, whatever lies under its name.
    QVERIFY2(peakKib() - peakBefore < 16 * 1024,
        qPrintable(QStringLiteral("the peak memory rose by %1 KiB").arg(peakKib() - peakBefore)));
    QCOMPARE(dueNow, due);

    // The marks of a start and its end.
    schedule.markRunning(false);
    QVERIFY(schedule.due());
    schedule.markSound();
    schedule.markCleanEnd();
    QCOMPARE(schedule.due(), !replaced);

    QCOMPARE(readAll(victim), victimBefore);
    QVERIFY(!QFileInfo::exists(missing));
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(record).constData(), &info), 0);
    if (replaced) {
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    } else {
        QVERIFY(S_ISDIR(info.st_mode));
    }
    // Nothing written aside is left beside the record.
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : left)
        QVERIFY2(name == "db.dat" || name == "check.ini" || name == "victim.ini", qPrintable(name));
}

void TestStoreCheckSchedule::aLogStaysOnlyBesideItsOwnFile_data()
{
    QTest::addColumn<QString>("since"); // what happened after a start that owed a check left its log
    QTest::addColumn<bool>("setAside");
    QTest::newRow("nothing: the log stays for its file") << "" << false;
    QTest::newRow("a backup written over the file: the log is set aside") << "backup in place" << true;
    QTest::newRow("a copy of its size and pages but of its own time over it: set aside")
        << "same bytes in place" << true;
    QTest::newRow("a backup of the same size moved in: the log is set aside") << "same size moved in" << true;
    QTest::newRow("the file moved away: the log is set aside") << "file gone" << true;
    QTest::newRow("a sound check since: the log goes into the file, stays") << "sound" << false;
    QTest::newRow("a start that owed no check since: the log stays") << "not owed" << false;
    QTest::newRow("no start recorded the file: the log stays") << "no record" << false;
}

void TestStoreCheckSchedule::aLogStaysOnlyBesideItsOwnFile()
{
    QFETCH(QString, since);
    QFETCH(bool, setAside);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString store = folder.filePath("db.dat");
    QByteArray pages;
    for (int page = 0; page < 8; ++page)
        pages += QByteArray(1024, char('a' + page));
    QVERIFY(writeAll(store, pages));
    StoreCheckSchedule schedule(store);
    // A start owed a check: its commits wait in the log beside the file.
    if (since != "no record")
        schedule.markRunning(true);
    const QByteArray log = "the log's frames";
    QVERIFY(writeAll(store + "-wal", log));
    QVERIFY(writeAll(store + "-shm", "its index"));

    if (since == "same bytes in place") {
        // A copy the user made of the file (its size and its pages are the
        // file's) put back over it: its time is the copy's.
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(pages), qint64(pages.size()));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    } else if (since == "backup in place") {
        QVERIFY(writeAll(store, pages.left(6 * 1024)));
    } else if (since == "same size moved in") {
        QByteArray backup = pages;
        backup[10] = 'z';
        QVERIFY(writeAll(folder.filePath("backup"), backup));
        QVERIFY(QFile::remove(store));
        QVERIFY(QFile::rename(folder.filePath("backup"), store));
    } else if (since == "file gone") {
        QVERIFY(QFile::rename(store, folder.filePath("elsewhere")));
    } else if (since == "sound" || since == "not owed") {
        if (since == "sound")
            schedule.markSound();
        else
            schedule.markRunning(false);
        QVERIFY(writeAll(store, pages.left(6 * 1024)));
    }
    schedule.markCleanEnd();

    const QString kept = schedule.setAsideForeignLog();
    const QStringList aside = QDir(folder.path()).entryList({ "db.dat-*.of-replaced-file-*" }, QDir::Files);
    if (!setAside) {
        QVERIFY2(kept.isEmpty(), qPrintable(kept));
        QVERIFY(aside.isEmpty());
        QCOMPARE(readAll(store + "-wal"), log);
        QCOMPARE(readAll(store + "-shm"), QByteArray("its index"));
        return;
    }
    // Kept, never deleted, the index with it; nothing of it beside the file.
    QVERIFY(!QFileInfo::exists(store + "-wal"));
    QVERIFY(!QFileInfo::exists(store + "-shm"));
    QVERIFY2(
        QRegularExpression("/db\\.dat-wal\\.of-replaced-file-\\d{8}-\\d{6}$").match(kept).hasMatch(), qPrintable(kept));
    QCOMPARE(readAll(kept), log);
    QCOMPARE(aside.size(), 2);
    QCOMPARE(
        readAll(folder.filePath("db.dat-shm" + kept.mid(kept.indexOf(".of-replaced-file-")))), QByteArray("its index"));
    // Once: the next start finds no log to set aside.
    QVERIFY(schedule.setAsideForeignLog().isEmpty());
}

void TestStoreCheckSchedule::recordThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("listenerFirst"); // set before the failure, else after it
    QTest::newRow("a folder where the record goes") << "folder" << true;
    QTest::newRow("the record does not reach the disk") << "sync" << true;
    QTest::newRow("a failure before anyone listens is told when one does") << "sync" << false;
}

// Each mark of a session fails: the first failure alone is told.
void TestStoreCheckSchedule::recordThatCannotBeWritten()
{
    QFETCH(QString, cause);
    QFETCH(bool, listenerFirst);

    QTemporaryDir folder;
    const QString store = storeFileIn(folder);
    QVERIFY(!store.isEmpty());
    StoreCheckSchedule schedule(store);
    const QString record = schedule.recordPath();
    if (cause == "folder") {
        QVERIFY(QDir().mkdir(record));
    } else {
        schedule.markSound();
        schedule.markCleanEnd();
        QVERIFY(!schedule.due());
        // The disk refuses the data of every file written beside the record.
        FileUtils::setSyncFault([record](const QString &path) { return path.startsWith(record) ? EIO : 0; });
    }
    StoreCheckSchedule::resetWriteFailures();
    const auto cleanUp = qScopeGuard([] {
        FileUtils::setSyncFault(nullptr);
        StoreCheckSchedule::resetWriteFailures();
    });
    QStringList told;
    const auto listen
        = [&told] { StoreCheckSchedule::setWriteFailedListener([&told](const QString &path) { told << path; }); };
    if (listenerFirst)
        listen();

    schedule.markRunning(true);
    schedule.markSound();
    schedule.markDamaged();
    schedule.markCleanEnd();
    if (!listenerFirst) {
        QVERIFY(told.isEmpty());
        listen();
    }
    QCOMPARE(told, QStringList { record });
    schedule.markCleanEnd();
    QCOMPARE(told, QStringList { record });

    FileUtils::setSyncFault(nullptr);
    // A folder is no record: the next start checks.
    if (cause == "folder")
        QVERIFY(schedule.due());
    // Nothing written aside is left beside the record.
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : left)
        QVERIFY2(name == "db.dat" || name == "check.ini", qPrintable(name));
}


// A start owes a check after an unclean end, and the disk refuses its mark
// of it for a while: the clean end, written once the disk takes writes
// again, keeps the check owed (it reached no verdict).
void TestStoreCheckSchedule::anOwedCheckOutlivesItsUnwrittenMark()
{
    QTemporaryDir folder;
    const QString store = storeFileIn(folder);
    QVERIFY(!store.isEmpty());
    StoreCheckSchedule schedule(store);
    schedule.markSound();
    schedule.markCleanEnd();
    QVERIFY(!schedule.due());
    // A session that ends without its clean end.
    schedule.markRunning(false);
    QVERIFY(schedule.due());

    const QString record = schedule.recordPath();
    StoreCheckSchedule::resetWriteFailures();
    const auto cleanUp = qScopeGuard([] {
        FileUtils::setSyncFault(nullptr);
        StoreCheckSchedule::resetWriteFailures();
    });
    FileUtils::setSyncFault([record](const QString &path) { return path.startsWith(record) ? EIO : 0; });
    schedule.markRunning(true);
    FileUtils::setSyncFault(nullptr);
    schedule.markCleanEnd(true);
    QVERIFY(schedule.due());

    // Its neighbour: a start whose check reached its verdict ends without one owed.
    schedule.markRunning(true);
    schedule.markSound();
    schedule.markCleanEnd(false);
    QVERIFY(!schedule.due());
}

QTEST_GUILESS_MAIN(TestStoreCheckSchedule)
#include "tst_storecheckschedule.moc"
