// The zip packer: archive naming in the private folder, entry names in
// their codec, the 4096-byte copy, and how failed, cancelled and short
// runs end. Python's zipfile reads every archive back.
#include "AsyncZipTool.h"
#include "PythonZip.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Returns the full path, or an empty string if the file cannot be opened or is written short, so
// callers can check the result with isEmpty(). The folder must exist; an older file of that name
// is overwritten.
QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// Gives the same bytes on every run. The i / 7 term keeps 4096-byte blocks apart: i * 31 alone
// repeats every 256 bytes, so byte 4096 would equal byte 0. With it byte 0 is 0 and byte 4096 is
// 585 & 0xff = 73, and a block copied twice or out of order shows up.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 7) & 0xff);
    return bytes;
}

// A file that counts the reads that reach it (and their largest size).
class CountingFile : public QFile
{
public:
    // The counters belong to the test and must outlive the file. The packer owns the device, so
    // the numbers have to be readable after it is gone.
    CountingFile(const QString &path, int *reads, qint64 *largest)
        : QFile(path)
        , m_reads(reads)
        , m_largest(largest)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 read = QFile::readData(data, maxSize);
        // A read at the end of the file returns 0 and a failed one -1. Neither counts as a copy
        // step, which is why an empty file is expected to show 0 reads.
        if (read > 0) {
            ++*m_reads;
            *m_largest = qMax(*m_largest, read);
        }
        return read;
    }

private:
    int *m_reads;
    qint64 *m_largest;
};

// A source that claims more bytes than it gives, as a file cut while it is read.
class ShortSource : public QBuffer
{
public:
    explicit ShortSource(const QByteArray &content, qint64 claimed)
        : m_claimed(claimed)
    {
        // QBuffer::setData works only while the buffer is closed, so the content is set here,
        // before a test opens the device.
        setData(content);
    }
    // Only the reported size changes. Reads still stop at the end of the real content.
    qint64 size() const override { return m_claimed; }

private:
    qint64 m_claimed;
};

// A packer whose sources a test decides.
class TestZipTool : public AsyncZipTool
{
public:
    // Takes the source path and replaces the default way of opening it; the tests return a device
    // that is already open. Left empty, the base class opens the file.
    std::function<std::unique_ptr<QIODevice>(const QString &)> opener;
    QList<int> readsPerSource;

protected:
    std::unique_ptr<QIODevice> openSource(const QString &path) override
    {
        if (opener)
            return opener(path);
        return AsyncZipTool::openSource(path);
    }
};

// Decoding as UTF-8 suits the plain ASCII names of the tests that call this. nameCodec compares
// the raw bytes instead, because IBM866 names would not survive it.
QStringList names(const QList<PythonZip::Entry> &entries)
{
    QStringList list;
    for (const PythonZip::Entry &entry : entries)
        list << QString::fromUtf8(entry.rawName);
    return list;
}

} // namespace

class TestAsyncZipTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void emptyQueueGivesAnEmptyArchive();
    void numbering_data();
    void numbering();
    void archiveFolderIsPrivate();
    void linkInPlaceOfTheFolderIsRefused();
    void entriesInQueueOrder();
    void nameCodec_data();
    void nameCodec();
    void copySteps_data();
    void copySteps();
    void secondStartAfterAFailurePacksWhatStayedQueued();
    void cancelThenStart();
    void shortSourceEndsTheRun();
    void failedArchiveWriteEndsTheRun();
    void manyEntriesOnASmallStack();
    void seventyThousandEntriesGetAZip64EndRecord();

private:
    QString m_dir; // the archive folder of the test function
    // Input files are kept apart from the archives, so they cannot affect the choice of an archive
    // name.
    QString m_sources;
};

void TestAsyncZipTool::init()
{
    // The last folder, private, is not made here. Most tests leave that to the packer, some make
    // it first, and one puts a link in its place.
    m_dir = TestEnv::freshDir(QStringLiteral("archives")) + QStringLiteral("/private");
    m_sources = TestEnv::freshDir(QStringLiteral("sources"));
}

void TestAsyncZipTool::emptyQueueGivesAnEmptyArchive()
{
    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    // The run is over when start() returns: ready has been emitted by then, so the spy is checked
    // without an event loop.
    tool.start();
    QCOMPARE(ready.count(), 1);
    // The argument of ready tells whether the run failed, so false means success here and in the
    // tests below.
    QCOMPARE(ready.first().first().toBool(), false);
    QCOMPARE(tool.archiveName(), m_dir + QStringLiteral("/archive1.zip"));
    bool ok = false;
    QVERIFY(PythonZip::read(tool.archiveName(), &ok).isEmpty());
    // An empty list could also come from an archive that cannot be read; ok tells the two apart.
    QVERIFY(ok);
}

void TestAsyncZipTool::numbering_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("first archive is 1") << QStringList() << "archive1.zip";
    QTest::newRow("after 1 and 2 comes 3") << QStringList { "archive1.zip", "archive2.zip" } << "archive3.zip";
    // The lowest free number is taken, so a gap is filled rather than counting on from the
    // highest.
    QTest::newRow("1 is taken when only 2 exists") << QStringList { "archive2.zip" } << "archive1.zip";
}

void TestAsyncZipTool::numbering()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, chosen);
    QVERIFY(QDir().mkpath(m_dir));
    // The known content lets the check after the run notice an archive written over an existing
    // file.
    for (const QString &name : existing)
        QVERIFY(!writeFile(m_dir, name, "taken").isEmpty());

    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    tool.start();
    QCOMPARE(QFileInfo(tool.archiveName()).fileName(), chosen);
    for (const QString &name : existing) {
        QFile file(m_dir + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("taken"));
    }
    // A second run on the same object takes the next free name.
    tool.start();
    QVERIFY(QFileInfo(tool.archiveName()).fileName() != chosen);
}

void TestAsyncZipTool::archiveFolderIsPrivate()
{
    // A folder left open to others is narrowed first.
    QVERIFY(QDir().mkpath(m_dir));
    QVERIFY(::chmod(QFile::encodeName(m_dir).constData(), 0755) == 0);
    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    QCOMPARE(ready.first().first().toBool(), false);
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(m_dir).constData(), &info) == 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits. The 0755 set
    // above must have become 0700.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));

    // The default folder is the user's own in the temporary folder.
    QVERIFY(AsyncZipTool::defaultArchiveDir().startsWith(QDir::tempPath() + QStringLiteral("/NorvaneMailClient-")));
    AsyncZipTool defaults;
    QCOMPARE(defaults.archiveDir(), AsyncZipTool::defaultArchiveDir());
}

void TestAsyncZipTool::linkInPlaceOfTheFolderIsRefused()
{
    const QString elsewhere = TestEnv::freshDir(QStringLiteral("elsewhere"));
    // The link leads to a real folder, so the run has to fail because of the link itself and not
    // for want of a target.
    QVERIFY(QFile::link(elsewhere, m_dir));
    TestZipTool tool;
    tool.setArchiveDir(m_dir);
    tool.files.append({ QStringLiteral("logs/a.log"), writeFile(m_sources, "a.log", "a") });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toBool(), true);
    // No archive name was settled on, and the next check shows that nothing was written through
    // the link either.
    QVERIFY(tool.archiveName().isEmpty());
    QVERIFY(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestAsyncZipTool::entriesInQueueOrder()
{
    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    // b is queued before a, so an archive sorted by name would fail the order check below.
    tool.files.append({ QStringLiteral("logs/b.log"), writeFile(m_sources, "b.log", "second") });
    tool.files.append({ QStringLiteral("logs/a.log"), writeFile(m_sources, "a.log", "first") });
    // A missing source becomes an empty entry and packing goes on.
    tool.files.append({ QStringLiteral("logs/missing.log"), m_sources + QStringLiteral("/missing.log") });
    tool.files.append({ QStringLiteral("top.txt"), writeFile(m_sources, "top.txt", "x") });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    QCOMPARE(ready.first().first().toBool(), false);
    // Entries leave the queue as they are packed, the one with the missing source included.
    QVERIFY(tool.files.isEmpty());

    bool ok = false;
    const QList<PythonZip::Entry> entries = PythonZip::read(tool.archiveName(), &ok);
    QVERIFY(ok);
    QCOMPARE(names(entries), QStringList({ "logs/b.log", "logs/a.log", "logs/missing.log", "top.txt" }));
    QCOMPARE(entries.at(0).content, QByteArray("second"));
    QCOMPARE(entries.at(1).content, QByteArray("first"));
    QCOMPARE(entries.at(2).content, QByteArray());
    // 8 is the zip method number for deflate; 0 would mean that the entry is merely stored.
    QCOMPARE(entries.at(0).compressType, 8);
}

void TestAsyncZipTool::nameCodec_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("storedAs");
    // An empty codec means that the setter is not called at all, so this row checks what a new
    // packer uses by itself.
    QTest::newRow("IBM866 by default") << QByteArray() << true << QByteArray("IBM866");
    QTest::newRow("UTF-8 when set") << QByteArray("UTF-8") << true << QByteArray("UTF-8");
    QTest::newRow("unknown codec keeps IBM866") << QByteArray("no-such-codec") << false << QByteArray("IBM866");
}

void TestAsyncZipTool::nameCodec()
{
    QFETCH(QByteArray, codec);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, storedAs);

    // Both IBM866 and UTF-8 can write this name, but with different bytes, so the raw name in the
    // archive shows which codec was used.
    const QString name = QStringLiteral("логи/журнал.log");
    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    if (!codec.isEmpty())
        QCOMPARE(tool.setFileNameCodec(codec.constData()), accepted);
    tool.files.append({ name, writeFile(m_sources, "j.log", "journal") });
    tool.start();

    bool ok = false;
    const QList<PythonZip::Entry> entries = PythonZip::read(tool.archiveName(), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().rawName, QTextCodec::codecForName(storedAs)->fromUnicode(name));
    // Bit 0x800 of the entry flags declares a UTF-8 name. It is expected to stay clear in all
    // rows, even with the UTF-8 codec set.
    QCOMPARE(entries.first().flags & 0x800, 0);
    QCOMPARE(entries.first().content, QByteArray("journal"));
}

void TestAsyncZipTool::copySteps_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("reads");
    QTest::newRow("empty file") << 0 << 0;
    QTest::newRow("4096 bytes in one step") << 4096 << 1;
    // The first step takes 4096 bytes and the second the single byte left.
    QTest::newRow("4097 bytes in two steps") << 4097 << 2;
    QTest::newRow("three steps") << 3 * 4096 << 3;
}

void TestAsyncZipTool::copySteps()
{
    QFETCH(int, size);
    QFETCH(int, reads);

    const QByteArray content = pattern(size);
    TestZipTool tool;
    tool.setArchiveDir(m_dir);
    int readsSeen = 0;
    qint64 largest = 0;
    tool.opener = [&](const QString &source) {
        auto file = std::make_unique<CountingFile>(source, &readsSeen, &largest);
        // Unbuffered matters: otherwise QIODevice would read ahead into its own buffer, and the
        // counters would show the size and number of its reads instead of the packer's.
        file->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        return std::unique_ptr<QIODevice>(std::move(file));
    };
    tool.files.append({ QStringLiteral("data.bin"), writeFile(m_sources, "data.bin", content) });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toBool(), false);
    QCOMPARE(readsSeen, reads);
    QVERIFY(largest <= 4096);

    bool ok = false;
    const QList<PythonZip::Entry> entries = PythonZip::read(tool.archiveName(), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().content, content);
}

void TestAsyncZipTool::secondStartAfterAFailurePacksWhatStayedQueued()
{
    AsyncZipTool tool;
    // A folder that cannot be made: its parent is a file.
    const QString blocked = writeFile(m_sources, "not-a-folder", "x") + QStringLiteral("/archives");
    tool.setArchiveDir(blocked);
    tool.files.append({ QStringLiteral("a.log"), writeFile(m_sources, "a.log", "a") });
    tool.files.append({ QStringLiteral("b.log"), writeFile(m_sources, "b.log", "b") });
    tool.files.append({ QStringLiteral("c.log"), writeFile(m_sources, "c.log", "c") });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    QCOMPARE(ready.count(), 1);
    // takeFirst() empties the spy, so the count after the second start is 1 again and belongs to
    // that run alone.
    QCOMPARE(ready.takeFirst().first().toBool(), true);
    // The failed run has taken a.log off the queue, leaving two of three. The second archive
    // therefore holds only b.log and c.log.
    QCOMPARE(tool.files.size(), 2);

    tool.setArchiveDir(m_dir);
    tool.start();
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.takeFirst().first().toBool(), false);
    bool ok = false;
    QCOMPARE(names(PythonZip::read(tool.archiveName(), &ok)), QStringList({ "b.log", "c.log" }));
    QVERIFY(ok);
}

void TestAsyncZipTool::cancelThenStart()
{
    TestZipTool tool;
    tool.setArchiveDir(m_dir);
    int opened = 0;
    tool.opener = [&](const QString &path) {
        // The second opening is that of b.log. The cancel takes effect once b.log is packed, so
        // a.log and b.log are in the archive and c.log stays queued.
        if (++opened == 2)
            tool.cancel(); // between two entries: the one in progress is finished
        auto file = std::make_unique<QFile>(path);
        file->open(QIODevice::ReadOnly);
        return std::unique_ptr<QIODevice>(std::move(file));
    };
    tool.files.append({ QStringLiteral("a.log"), writeFile(m_sources, "a.log", "a") });
    tool.files.append({ QStringLiteral("b.log"), writeFile(m_sources, "b.log", "b") });
    tool.files.append({ QStringLiteral("c.log"), writeFile(m_sources, "c.log", "c") });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    // A cancelled run ends without emitting ready, neither as a success nor as a failure.
    QCOMPARE(ready.count(), 0);
    QCOMPARE(tool.files.size(), 1);
    // Kept now because the second start gives the packer a new archive name.
    const QString first = tool.archiveName();

    // opened moves on to 3 in this run, so the opener does not cancel again.
    tool.start();
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toBool(), false);
    QVERIFY(tool.archiveName() != first);
    bool ok = false;
    QCOMPARE(names(PythonZip::read(tool.archiveName(), &ok)), QStringList { "c.log" });
    QVERIFY(ok);
    // The cancelled archive was completed by the second start.
    QCOMPARE(names(PythonZip::read(first, &ok)), QStringList({ "a.log", "b.log" }));
    QVERIFY(ok);
}

void TestAsyncZipTool::shortSourceEndsTheRun()
{
    TestZipTool tool;
    tool.setArchiveDir(m_dir);
    tool.opener = [](const QString &) {
        // 100 bytes are there and 10000 are claimed, so the data ends 9900 bytes early. The path
        // is ignored, and neither queued file has to exist on disk.
        auto source = std::make_unique<ShortSource>(pattern(100), 10000);
        source->open(QIODevice::ReadOnly);
        return std::unique_ptr<QIODevice>(std::move(source));
    };
    tool.files.append({ QStringLiteral("cut.log"), m_sources + QStringLiteral("/cut.log") });
    tool.files.append({ QStringLiteral("next.log"), m_sources + QStringLiteral("/next.log") });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toBool(), true);
    // The run stops at cut.log and does not go on to next.log, which stays queued. A source that
    // is missing altogether is treated differently: it becomes an empty entry.
    QCOMPARE(tool.files.size(), 1);
}

// A write of the archive that fails (a full disk, here a file size limit)
// fails the run instead of leaving an entry that cannot be read back.
void TestAsyncZipTool::failedArchiveWriteEndsTheRun()
{
    // 2 MiB of random bytes hardly compress, so the archive is bound to pass the 256 KiB limit set
    // below; regular data could shrink to fit. The fixed seed gives the same bytes on each run.
    QByteArray noise(2 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    // The source itself is larger than the limit, so it has to be written before the limit is
    // lowered.
    const QString source = writeFile(m_sources, "noise.bin", noise);
    QVERIFY(!source.isEmpty());
    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    tool.files.append({ QStringLiteral("noise.bin"), source });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit
    // returns an error that the packer can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without special rights.
    small.rlim_cur = 256 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    tool.start();
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and handler are restored before the checks, because a failing QCOMPARE leaves the
    // function at once and would pass the small limit on to later tests.
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().first().toBool(), true);
}

void TestAsyncZipTool::manyEntriesOnASmallStack()
{
    // Entries are packed one after another, not one call deeper each: an
    // archive of many files packs on a thread with a small stack.
    const QString source = writeFile(m_sources, "one.txt", "x");
    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    for (int i = 0; i < 3000; ++i)
        tool.files.append({ QStringLiteral("f/%1").arg(i), source });
    // Starts as true, so a run that never emits ready fails the test too.
    bool failed = true;
    QThread *thread = QThread::create([&] {
        // Without a context object the lambda runs directly in the emitting thread. A call queued
        // to the test's thread would not arrive, since that thread is blocked in wait().
        QObject::connect(&tool, &AsyncZipTool::ready, [&](bool value) { failed = value; });
        tool.start();
    });
    // Has to be set before start(). 256 KiB for 3000 entries is about 87 bytes each, too little
    // for one nested call per entry.
    thread->setStackSize(256 * 1024);
    thread->start();
    QVERIFY(thread->wait(60000));
    delete thread;
    QVERIFY(!failed);
    bool ok = false;
    QCOMPARE(PythonZip::read(tool.archiveName(), &ok).size(), 3000);
    QVERIFY(ok);
}

void TestAsyncZipTool::seventyThousandEntriesGetAZip64EndRecord()
{
    // More entries than the classic end record can count: the archive carries
    // its zip64 end record, and every entry reads back.
    if (!qEnvironmentVariableIsSet("NMC_SLOW_TESTS"))
        QSKIP("a large size: runs as tst_asyncziptool_zip64 (label slow)");
    const QString source = writeFile(m_sources, "one.txt", "x");
    AsyncZipTool tool;
    tool.setArchiveDir(m_dir);
    // The classic end record counts entries in 16 bits, up to 65535. 70000 would wrap round to
    // 4464 there.
    const int count = 70000;
    for (int i = 0; i < count; ++i)
        tool.files.append({ QStringLiteral("Messages/Inbox/%1").arg(i), source });
    QSignalSpy ready(&tool, &AsyncZipTool::ready);
    tool.start();
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 120000);
    QCOMPARE(ready.first().first().toBool(), false);
    QFile archive(tool.archiveName());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The end records are the last thing in the file. Without an archive comment the zip64 end
    // record, its locator and the classic record take 56 + 20 + 22 = 98 bytes, so the last 200 are
    // sure to hold the signature.
    QVERIFY(archive.seek(archive.size() - 200));
    QVERIFY(archive.read(200).contains(QByteArray("PK\x06\x06", 4)));
    archive.close();
    bool ok = false;
    QCOMPARE(PythonZip::read(tool.archiveName(), &ok).size(), count);
    QVERIFY(ok);
}

QTEST_MAIN(TestAsyncZipTool)
#include "tst_asyncziptool.moc"
