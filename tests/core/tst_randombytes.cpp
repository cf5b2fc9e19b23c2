// randomBytes: the system source first, OpenSSL next, a reported failure last.
#include "RandomBytes.h"
#include "RandomBytes_p.h"

#include <QtTest>

#include <cstring>

using Fill = RandomBytesPrivate::FillFunction;
// Lets QtTest carry a function pointer in a data column, for addColumn and QFETCH.
Q_DECLARE_METATYPE(Fill)

namespace {
// Counts calls to the fake sources, since the returned bytes alone cannot show that a source was
// asked needlessly.
int g_calls = 0;
bool failing(unsigned char *, size_t)
{
    ++g_calls;
    return false;
}
bool fillsWithA(unsigned char *buffer, size_t length)
{
    ++g_calls;
    memset(buffer, 'A', length);
    return true;
}
bool fillsWithB(unsigned char *buffer, size_t length)
{
    ++g_calls;
    memset(buffer, 'B', length);
    return true;
}
} // namespace

class TestRandomBytes : public QObject
{
    Q_OBJECT

private slots:
    void sources_data();
    void sources();
    void realSources_data();
    void realSources();
    void seed();
};

// The fakes fill with different letters, so the result names its source. A call count of 1 means
// the fallback was left alone, 2 that both were tried. Lengths of 0 and -1 are settled without
// asking any source: zero succeeds even with failing sources, and a negative length fails even
// with working ones.
void TestRandomBytes::sources_data()
{
    QTest::addColumn<Fill>("primary");
    QTest::addColumn<Fill>("fallback");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("calls");

    QTest::newRow("system source suffices")
        << Fill(fillsWithA) << Fill(fillsWithB) << 32 << QByteArray(32, 'A') << true << 1;
    QTest::newRow("OpenSSL fills in when the system fails")
        << Fill(failing) << Fill(fillsWithB) << 32 << QByteArray(32, 'B') << true << 2;
    QTest::newRow("both failing is reported, no bytes handed out")
        << Fill(failing) << Fill(failing) << 32 << QByteArray() << false << 2;
    QTest::newRow("zero length asks no source") << Fill(failing) << Fill(failing) << 0 << QByteArray() << true << 0;
    QTest::newRow("negative length fails") << Fill(fillsWithA) << Fill(fillsWithB) << -1 << QByteArray() << false << 0;
}

void TestRandomBytes::sources()
{
    QFETCH(Fill, primary);
    QFETCH(Fill, fallback);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    QFETCH(bool, ok);
    QFETCH(int, calls);
    g_calls = 0;
    // Starts as the opposite of the expected value, so a function that never writes the flag fails
    // the check.
    bool gotOk = !ok;
    QCOMPARE(RandomBytesPrivate::randomBytes(length, &gotOk, primary, fallback), expected);
    QCOMPARE(gotOk, ok);
    QCOMPARE(g_calls, calls);
}

void TestRandomBytes::realSources_data()
{
    QTest::addColumn<Fill>("source");
    QTest::newRow("system") << Fill(RandomBytesPrivate::osFill);
    QTest::newRow("OpenSSL") << Fill(RandomBytesPrivate::openSslFill);
}

// The fallback is one that fails, so success can only come from the source in the row and a broken
// one is not covered up.
void TestRandomBytes::realSources()
{
    QFETCH(Fill, source);
    bool ok = false;
    const QByteArray a = RandomBytesPrivate::randomBytes(4096, &ok, source, failing);
    QVERIFY(ok);
    QCOMPARE(a.size(), 4096);
    const QByteArray b = RandomBytesPrivate::randomBytes(4096, &ok, source, failing);
    QVERIFY(a != b);
    // every byte value turns up in 4096 random bytes (p of a miss ~ 3e-5)
    QSet<char> values;
    // Both buffers are pooled, 8192 bytes in all, which makes a missing value far less likely
    // still than in one of them.
    for (char c : a + b)
        values.insert(c);
    QCOMPARE(values.size(), 256);
    // The public function picks its own sources, and here it is called without a success flag.
    QCOMPARE(randomBytes(32).size(), 32);
}

void TestRandomBytes::seed()
{
    QVERIFY(seedOpenSslRandom());
}

QTEST_GUILESS_MAIN(TestRandomBytes)
#include "tst_randombytes.moc"
