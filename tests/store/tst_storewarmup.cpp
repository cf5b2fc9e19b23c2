// The start's read of a cold store file into the page cache: when it reads,
// that it reads the whole file, and that a stop ends it.

#include "StoreWarmUp.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class TestStoreWarmUp : public QObject
{
    Q_OBJECT

private slots:
    void worthReading_data();
    void worthReading();
    void readsTheWholeFile();
    void fileInTheCacheIsNotRead();
    void stopEndsTheReads();
};

void TestStoreWarmUp::worthReading_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<double>("resident");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<bool>("read");
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("out of the cache, memory to spare") << gib << 0.0 << 8 * gib << true;
    QTest::newRow("a third in the cache") << gib << 0.33 << 8 * gib << true;
    QTest::newRow("mostly in the cache") << gib << 0.6 << 8 * gib << false;
    QTest::newRow("more than a quarter of the memory available") << gib << 0.0 << 3 * gib << false;
    QTest::newRow("memory not known") << gib << 0.0 << qint64(-1) << false;
    QTest::newRow("cache not known") << gib << -1.0 << 8 * gib << false;
    QTest::newRow("empty file") << qint64(0) << 0.0 << 8 * gib << false;
}

void TestStoreWarmUp::worthReading()
{
    QFETCH(qint64, size);
    QFETCH(double, resident);
    QFETCH(qint64, available);
    QFETCH(bool, read);
    QCOMPARE(StoreWarmUp::worthReading(size, resident, available), read);
}

void TestStoreWarmUp::readsTheWholeFile()
{
    // Not a multiple of the streams' pieces, so the last one is short.
    QTemporaryDir dir;
    const QString path = dir.filePath("db.dat");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray piece(1000 * 1000, 'x');
    for (int i = 0; i < 7; ++i)
        QVERIFY(file.write(piece) == piece.size());
    file.close();
    StoreWarmUp warmUp(path);
    warmUp.start(true);
    warmUp.wait();
    QVERIFY(warmUp.began());
    QCOMPARE(warmUp.bytesRead(), qint64(7) * piece.size());
}

void TestStoreWarmUp::fileInTheCacheIsNotRead()
{
    // Just written: its pages are in the cache.
    QTemporaryDir dir;
    const QString path = dir.filePath("db.dat");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(4 << 20, 'x')) == 4 << 20);
    file.close();
    StoreWarmUp warmUp(path);
    warmUp.start();
    warmUp.wait();
    QVERIFY(!warmUp.began());
    QCOMPARE(warmUp.bytesRead(), qint64(0));
    StoreWarmUp missing(dir.filePath("none.dat"));
    missing.start(true);
    missing.wait();
    QVERIFY(!missing.began());
}

void TestStoreWarmUp::stopEndsTheReads()
{
    // A file of 64 GiB without data: reading it whole would take long, a
    // stop ends each stream after its current read.
    QTemporaryDir dir;
    const QString path = dir.filePath("db.dat");
    const qint64 size = qint64(64) << 30;
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        const bool sized = ::ftruncate(fd, off_t(size)) == 0;
        ::close(fd);
        if (!sized)
            QSKIP("the file system cannot hold a file of this size");
    }
    StoreWarmUp warmUp(path);
    warmUp.start(true);
    QTRY_VERIFY_WITH_TIMEOUT(warmUp.bytesRead() > 0, 30000);
    warmUp.stop();
    const qint64 read = warmUp.bytesRead();
    QVERIFY(read < size);
    QTest::qWait(50);
    QCOMPARE(warmUp.bytesRead(), read);
}

QTEST_GUILESS_MAIN(TestStoreWarmUp)
#include "tst_storewarmup.moc"
