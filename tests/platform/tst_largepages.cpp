// The advice for huge pages on large buffers: which buffers it reaches, and
// that a reservation keeps what the vector held.
#include "LargePages.h"

#include <QtTest>

#include <QFile>
#include <QVector>

#include <cctype>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace {

// The VmFlags of the mapping of this process that holds `address`, as
// /proc/self/smaps gives them ("rd wr mr mw me ac hg", say).
QList<QByteArray> mappingFlags(const void *address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's line begins with its range in hex ("7f..-7f.. rw-p"),
        // its fields with their names ("Size:", "VmFlags:").
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        const bool mapping = !line.isEmpty() && std::isxdigit(uchar(line.at(0))) && !std::isupper(uchar(line.at(0)));
        if (mapping && dash > 0 && space > dash) {
            bool okBegin = false, okEnd = false;
            const std::uintptr_t begin = line.left(dash).toULongLong(&okBegin, 16);
            const std::uintptr_t end = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
            inside = okBegin && okEnd && begin <= at && at < end;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).simplified().split(' ');
        }
    }
    return {};
}

bool hugePagesInKernel()
{
    return QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
}

// A fresh anonymous mapping, as malloc gives for a large block.
class FreshMemory
{
public:
    explicit FreshMemory(std::size_t bytes)
        : m_bytes(bytes)
    {
        void *address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_address = address == MAP_FAILED ? nullptr : static_cast<char *>(address);
    }
    ~FreshMemory()
    {
        if (m_address)
            ::munmap(m_address, m_bytes);
    }
    char *data() const { return m_address; }

private:
    std::size_t m_bytes;
    char *m_address = nullptr;
};

} // namespace

class TestLargePages : public QObject
{
    Q_OBJECT

private slots:
    void advise_data();
    void advise();
    void reserveAdvisesLargeVectorsAndKeepsTheirRows();
};

void TestLargePages::advise_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("advised");
    QTest::newRow("large") << qulonglong(16 << 20) << 0 << true;
    QTest::newRow("large, not at a huge page's start") << qulonglong(16 << 20) << 4096 << true;
    QTest::newRow("below the least size") << qulonglong((4 << 20) - 4096) << 0 << false;
    // Four MiB that begin past a huge page's start still hold one whole
    // huge page: that one is advised, and nothing outside the buffer.
    QTest::newRow("least size, one page in") << qulonglong(4 << 20) << 4096 << true;
}

void TestLargePages::advise()
{
    QFETCH(qulonglong, bytes);
    QFETCH(int, offset);
    QFETCH(bool, advised);
    if (!hugePagesInKernel())
        QSKIP("this kernel has no transparent huge pages");
    // Room for the buffer at a huge page's start plus `offset`, and on
    // both sides of it.
    const std::size_t room = bytes + 4 * LargePages::kHugePageBytes;
    FreshMemory memory(room);
    QVERIFY(memory.data());
    const auto base = reinterpret_cast<std::uintptr_t>(memory.data());
    char *aligned = reinterpret_cast<char *>(
        (base + LargePages::kHugePageBytes - 1) & ~std::uintptr_t(LargePages::kHugePageBytes - 1));
    char *buffer = aligned + LargePages::kHugePageBytes + offset;

    QCOMPARE(LargePages::advise(buffer, bytes), advised);
    const bool flagged = mappingFlags(buffer + LargePages::kHugePageBytes).contains("hg");
    QCOMPARE(flagged, advised);
    // Nothing before or after the buffer took the advice.
    QVERIFY(!mappingFlags(aligned).contains("hg"));
    QVERIFY(!mappingFlags(buffer + bytes + LargePages::kHugePageBytes).contains("hg"));
}

void TestLargePages::reserveAdvisesLargeVectorsAndKeepsTheirRows()
{
    if (!hugePagesInKernel())
        QSKIP("this kernel has no transparent huge pages");
    std::vector<int> rows { 1, 2, 3 };
    LargePages::reserve(rows, 4 << 20);
    QVERIFY(rows.capacity() >= std::size_t(4 << 20));
    QCOMPARE(rows, (std::vector<int> { 1, 2, 3 }));
    QVERIFY(mappingFlags(rows.data() + (1 << 20)).contains("hg"));

    QVector<qint64> values { 7, 8 };
    LargePages::reserve(values, 1 << 20);
    QVERIFY(values.capacity() >= 1 << 20);
    QCOMPARE(values, (QVector<qint64> { 7, 8 }));
    QVERIFY(mappingFlags(values.constData() + (1 << 19)).contains("hg"));

    // A reservation within the capacity leaves the vector as it is.
    const int *before = rows.data();
    LargePages::reserve(rows, 16);
    QCOMPARE(rows.data(), before);
}

QTEST_APPLESS_MAIN(TestLargePages)
#include "tst_largepages.moc"
