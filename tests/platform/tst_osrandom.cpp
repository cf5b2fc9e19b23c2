// The kernel random source: short reads and interruptions are retried.
#include "OsRandom.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// Scripted answers of the stand-in for getrandom(2): a positive number fills
// that many bytes (at most what was asked), -EINTR/-EIO fail with that errno.
QList<int> g_script;
int g_asked = 0;

ssize_t scripted(void *buffer, size_t length, unsigned int)
{
    ++g_asked;
    if (g_script.isEmpty())
        return 0;
    const int step = g_script.takeFirst();
    if (step < 0) {
        errno = -step;
        return -1;
    }
    const size_t n = qMin(size_t(step), length);
    memset(buffer, 0x5a, n);
    return ssize_t(n);
}

} // namespace

class TestOsRandom : public QObject
{
    Q_OBJECT

private slots:
    void loop_data();
    void loop();
    void kernel();
};

void TestOsRandom::loop_data()
{
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("calls");

    QTest::newRow("one full read") << QList<int> { 64 } << true << 1;
    QTest::newRow("short reads add up") << QList<int> { 10, 30, 24 } << true << 3;
    QTest::newRow("interruption is retried") << QList<int> { 20, -EINTR, 44 } << true << 3;
    QTest::newRow("other error fails") << QList<int> { 20, -EIO } << false << 2;
    QTest::newRow("source running dry fails instead of spinning") << QList<int> { 20 } << false << 2;
}

void TestOsRandom::loop()
{
    QFETCH(QList<int>, script);
    QFETCH(bool, ok);
    QFETCH(int, calls);
    g_script = script;
    g_asked = 0;
    QByteArray buffer(64, '\0');
    QCOMPARE(OsRandom::fill(buffer.data(), size_t(buffer.size()), scripted), ok);
    QCOMPARE(g_asked, calls);
    if (ok)
        QCOMPARE(buffer, QByteArray(64, 0x5a)); // every byte written, none twice over the end
}

void TestOsRandom::kernel()
{
    QByteArray a(1 << 20, '\0');
    QVERIFY(OsRandom::fill(a.data(), size_t(a.size())));
    QByteArray b(1 << 20, '\0');
    QVERIFY(OsRandom::fill(b.data(), size_t(b.size())));
    QVERIFY(a != b);
    QVERIFY(a.count('\0') < a.size() / 128); // ~1/256 expected
}

QTEST_GUILESS_MAIN(TestOsRandom)
#include "tst_osrandom.moc"
