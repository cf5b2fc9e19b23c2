// The pre-read of the process's mapped files: which mappings it takes, that
// it reads what is not in the page cache on a thread of its own, and that a
// stop ends it without waiting for it.
#include "MappedFilesPreRead.h"

#include <QtTest>

#include <QSemaphore>
#include <QTemporaryDir>

#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A file of `bytes` under the test's folder, mapped for reading and dropped
// from the page cache, as a library that was paged out.
class ColdMappedFile
{
public:
    // If a step fails, m_address stays null, so a test must check mapped() before it uses the
    // object further. The descriptor can be closed at once because a mapping stays valid without
    // it.
    ColdMappedFile(const QString &path, std::size_t bytes)
        : m_path(path.toStdString())
        , m_bytes(bytes)
    {
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        std::vector<char> data(bytes, 'x');
        // The data must reach the disk first: POSIX_FADV_DONTNEED drops clean pages, while dirty
        // ones would stay in the cache and the file would not be cold.
        const bool written = ::write(fd, data.data(), bytes) == ssize_t(bytes) && ::fdatasync(fd) == 0;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        // Mapping alone reads nothing in; pages are loaded when they are touched, so the file
        // stays cold.
        void *address = written ? ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        ::close(fd);
        if (address != MAP_FAILED)
            m_address = address;
    }
    ~ColdMappedFile()
    {
        if (m_address)
            ::munmap(m_address, m_bytes);
    }
    bool mapped() const { return m_address; }
    // Pages of the file in the page cache.
    int residentPages() const
    {
        // Rounds up to whole pages, since mincore() fills one byte for each: 65536 bytes with
        // 4096-byte pages give (65536 + 4095) / 4096 = 16.
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident((m_bytes + page - 1) / page);
        if (::mincore(m_address, m_bytes, resident.data()) != 0)
            return -1;
        // Only the lowest bit of each byte is defined; the others must be masked out.
        return int(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    }
    MappedFilesPreRead::Range range() const { return { m_path, 0, m_bytes, m_address }; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::size_t m_bytes;
    void *m_address = nullptr;
};

// What a pre-read's hook saw, from its thread.
struct Seen
{
    // Guards pieces and thread, which the hook writes on the reading thread and the test reads on
    // its own.
    std::mutex lock;
    QStringList pieces;
    std::thread::id thread;
    // Released when the hook gets an empty path, which marks the end of the pre-read.
    QSemaphore ended;
};

} // namespace

class TestMappedFilesPreRead : public QObject
{
    Q_OBJECT

private slots:
    void ranges_data();
    void ranges();
    void ownLibrariesFound();
    void readsWhatIsNotCachedOnItsOwnThread();
    void stopEndsItWithoutWaiting();
    void readsAtTheProcesssPriority();
};

void TestMappedFilesPreRead::ranges_data()
{
    QTest::addColumn<QString>("maps");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("paths");

    // One line in the format of /proc/self/maps: address range, permissions, offset, device, inode
    // and path. It is readable, private and backed by a file, so it is a mapping to take unless
    // the path says otherwise.
    const QString code = QStringLiteral("7f0000000000-7f0000100000 r-xp 00010000 fe:01 1234 %1\n");
    QTest::newRow("a library's private mappings are read")
        << code.arg(QStringLiteral("/usr/lib/libA.so.5")) << QStringList()
        << QStringList { QStringLiteral("/usr/lib/libA.so.5") };
    QTest::newRow("a shared mapping (a store's -shm file) is left alone")
        << QStringLiteral("7f0000000000-7f0000008000 rw-s 00000000 fe:01 99 /home/u/data/db.dat-shm\n") << QStringList()
        << QStringList();
    // The last line's path starts with a slash like that of a real file, so a leading slash cannot
    // be enough to accept a mapping.
    QTest::newRow("a file deleted since, an anonymous and a pseudo mapping are left alone")
        << code.arg(QStringLiteral("/usr/lib/libOld.so (deleted)"))
            + QStringLiteral("7f0000200000-7f0000300000 rw-p 00000000 00:00 0 \n"
                             "7f0000300000-7f0000301000 r-xp 00000000 00:00 0 [vdso]\n"
                             "7f0000400000-7f0000401000 r--p 00000000 00:01 7 /memfd:xorg (deleted)\n")
        << QStringList() << QStringList();
    QTest::newRow("a guard mapping that cannot be read is left alone")
        << QStringLiteral("7f0000000000-7f0000100000 ---p 00010000 fe:01 1234 /usr/lib/libA.so.5\n") << QStringList()
        << QStringList();
    // "Web" matches as a part of the path. The input order A, Web, Sans, Web becomes Web, Web, A,
    // Sans: both mappings of the same file are kept, and the rest is not sorted.
    QTest::newRow("the files named first come ahead, the others keep their order")
        << code.arg(QStringLiteral("/usr/lib/libA.so.5")) + code.arg(QStringLiteral("/usr/lib/libWeb.so.5"))
            + code.arg(QStringLiteral("/usr/share/fonts/Sans.ttf")) + code.arg(QStringLiteral("/usr/lib/libWeb.so.5"))
        << QStringList { QStringLiteral("Web") }
        << QStringList { QStringLiteral("/usr/lib/libWeb.so.5"), QStringLiteral("/usr/lib/libWeb.so.5"),
               QStringLiteral("/usr/lib/libA.so.5"), QStringLiteral("/usr/share/fonts/Sans.ttf") };
}

void TestMappedFilesPreRead::ranges()
{
    QFETCH(QString, maps);
    QFETCH(QStringList, first);
    QFETCH(QStringList, paths);

    std::vector<std::string> names;
    for (const QString &name : first)
        names.push_back(name.toStdString());
    QStringList found;
    for (const MappedFilesPreRead::Range &range : MappedFilesPreRead::rangesOf(maps.toStdString(), names))
        found << QString::fromStdString(range.path);
    QCOMPARE(found, paths);
}

void TestMappedFilesPreRead::ownLibrariesFound()
{
    // This process's Qt library, named first, with its place and length.
    const std::vector<MappedFilesPreRead::Range> ranges = MappedFilesPreRead::mappedRanges({ "libQt5Core" });
    // Must come before front(), which is undefined on an empty vector. The test needs Qt linked as
    // a shared library, or no mapping bears this name.
    QVERIFY(!ranges.empty());
    QVERIFY2(ranges.front().path.find("libQt5Core") != std::string::npos, ranges.front().path.c_str());
    QVERIFY(ranges.front().address != nullptr);
    QVERIFY(ranges.front().length > 0);
}

void TestMappedFilesPreRead::readsWhatIsNotCachedOnItsOwnThread()
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/preread-XXXXXX"));
    QVERIFY(dir.isValid());
    ColdMappedFile file(dir.filePath(QStringLiteral("libCold.so")), 1024 * 1024);
    QVERIFY(file.mapped());
    // On a tmpfs, for instance, the page cache is the storage and cannot be dropped. A failed
    // mincore() gives -1 and skips the test as well.
    if (file.residentPages() != 0)
        QSKIP("this file system keeps the file's pages in memory");

    auto seen = std::make_shared<Seen>();
    MappedFilesPreRead preRead;
    preRead.start({ file.range() }, [seen](const std::string &path, off_t, std::size_t) {
        std::lock_guard<std::mutex> guard(seen->lock);
        seen->thread = std::this_thread::get_id();
        if (path.empty())
            seen->ended.release();
        else
            seen->pieces << QString::fromStdString(path);
    });
    QVERIFY(seen->ended.tryAcquire(1, 60000));
    // 1 MiB in pages of 4096 bytes: 1048576 / 4096 = 256, so the whole file was read. The number
    // holds for that page size only.
    QCOMPARE(file.residentPages(), 256);
    std::lock_guard<std::mutex> guard(seen->lock);
    QVERIFY(!seen->pieces.isEmpty());
    QCOMPARE(seen->pieces.first(), QString::fromStdString(file.path()));
    QVERIFY(seen->thread != std::this_thread::get_id());
}

void TestMappedFilesPreRead::stopEndsItWithoutWaiting()
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/preread-XXXXXX"));
    QVERIFY(dir.isValid());
    ColdMappedFile file(dir.filePath(QStringLiteral("libCold.so")), 4 * 1024 * 1024);
    QVERIFY(file.mapped());
    if (file.residentPages() != 0)
        QSKIP("this file system keeps the file's pages in memory");

    // The hook shares ownership of these objects, because the reading thread may still use them
    // after the MappedFilesPreRead is gone.
    auto seen = std::make_shared<Seen>();
    auto held = std::make_shared<QSemaphore>();
    auto reached = std::make_shared<QSemaphore>();
    auto preRead = std::make_unique<MappedFilesPreRead>();
    // The hook reports the first piece and then blocks in held->acquire(), which freezes the
    // pre-read in the middle of its work. The range is passed twice, so there is more to do after
    // that piece and a stop that had no effect would show up as further pieces.
    preRead->start({ file.range(), file.range() }, [seen, held, reached](const std::string &path, off_t, std::size_t) {
        if (path.empty()) {
            seen->ended.release();
            return;
        }
        {
            std::lock_guard<std::mutex> guard(seen->lock);
            seen->pieces << QString::fromStdString(path);
        }
        reached->release();
        held->acquire();
    });
    // The quit comes while a piece is under way: neither the stop nor the
    // end of the owner waits for that piece.
    QVERIFY(reached->tryAcquire(1, 60000));
    QSemaphore returned;
    // Runs on a thread of its own, so that a stop that waited for the held piece would end in a
    // time-out here and not hang the test.
    std::thread quit([&preRead, &returned] {
        preRead->stop();
        preRead.reset();
        returned.release();
    });
    // Kept in a variable and checked after the join: a failing QVERIFY returns at once, and
    // destroying a thread that is still joinable ends the program.
    const bool returnedWhileHeld = returned.tryAcquire(1, 60000);
    // Far more permits than the one call needs, so that later hook calls, if the stop failed,
    // would run through to the end and be counted.
    held->release(100);
    quit.join();
    QVERIFY(returnedWhileHeld);
    QVERIFY(seen->ended.tryAcquire(1, 60000));
    std::lock_guard<std::mutex> guard(seen->lock);
    QCOMPARE(seen->pieces.size(), 1);
    // Not even the held piece was read: the hook is called before the read, and the stop takes
    // effect between the two.
    QCOMPARE(file.residentPages(), 0);
}

void TestMappedFilesPreRead::readsAtTheProcesssPriority()
{
    // The reading thread takes the process's memory-map lock (mincore, its
    // own memory): starved at a lower priority beside busy programs, it held
    // the lock for up to seconds while the window's thread waited to map
    // memory.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/preread-XXXXXX"));
    QVERIFY(dir.isValid());
    ColdMappedFile file(dir.filePath(QStringLiteral("libCold.so")), 64 * 1024);
    QVERIFY(file.mapped());
    // getpriority() may return -1 as a valid niceness, so errno, cleared beforehand, is what tells
    // an error apart.
    errno = 0;
    // On Linux the niceness belongs to a thread, so the thread id is passed to ask for the
    // caller's own.
    const int own = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    QCOMPARE(errno, 0);

    auto seen = std::make_shared<Seen>();
    auto niceness = std::make_shared<std::vector<int>>();
    MappedFilesPreRead preRead;
    preRead.start({ file.range() }, [seen, niceness](const std::string &path, off_t, std::size_t) {
        {
            std::lock_guard<std::mutex> guard(seen->lock);
            // Recorded before the path is looked at, so the closing call with the empty path
            // counts too. There is thus at least one value to compare even if the file was still
            // cached, and this test needs no skip.
            niceness->push_back(::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid))));
        }
        if (path.empty())
            seen->ended.release();
    });
    QVERIFY(seen->ended.tryAcquire(1, 60000));
    std::lock_guard<std::mutex> guard(seen->lock);
    for (const int nice : *niceness)
        QCOMPARE(nice, own);
}

QTEST_GUILESS_MAIN(TestMappedFilesPreRead)
#include "tst_mappedfilespreread.moc"
