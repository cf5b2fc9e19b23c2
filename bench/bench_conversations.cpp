// Conversation view and search on a generated 100k-message account in the
// encrypted store, each against a floor measured in the same run through the
// SQLCipher C API on the same file with the same page cache:
//
// - the Inbox's first conversation page (50 rows, by date) with the
//   conversation count, against the grouping's own scan statement alone
//   (stepped, every column read, nothing else done);
// - a search for a word that 1% of the bodies hold (count + first page),
//   against one LIKE scan of the same folder's bodies.
//
// Before each timed call of ours the store's own connection writes one row,
// so nothing read by an earlier call may be reused and the request pays for
// its grouping or its search once; the page cache stays warm, as it does for
// the window's connection between two requests. The grouped request after
// another connection wrote (SQLite then drops every other connection's page
// cache, as when mail arrives) is set against the warm figure. Rows marked
// "info" show the other cases: nothing changed in between (reuse) and the
// first call of a connection.
//
// Both sides of every pair are warm: each reads its pages once untimed
// after the write that dropped them, so the pair differs only in the work.
//
// A connection that grouped before keeps each message's Message-ID and
// References (which never change) and after any change re-reads only the
// columns a change can touch, from the folder index: the warm request and
// the one after another connection's write both do so. The latter is also
// set against that narrow re-read alone through the C API (its floor, with
// the same page cache, dropped by the same write).
//
// Usage: bench_conversations [messages] [--cache-kib N] [--cache-sweep]
//                            [--profile-grouped [--by-received] | --profile-search [--other-writes]]
//                            [--profile-first]
//   --cache-kib N      gives both sides a page cache of N KiB instead of the
//                      store's own setting.
//   --cache-sweep      repeats the grouped request and the floor with page
//                      caches of 2 MB (SQLite's default) to 128 MB.
//   --profile-grouped  only repeats our grouped request (for a profiler).
//   --profile-search   only repeats our search count + page (for a profiler).
//   --other-writes     writes through another connection before each of
//                      these (dropping the page cache) instead of its own.
//   --by-received      the grouped request of --profile-grouped sorts by
//                      the received date (as Table View) instead of the date.
//   --profile-first    only repeats the first grouped request of a new
//                      connection (for a profiler).

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "BenchMachine.h"
#include "ConversationGrouping_p.h"
#include "DbManager.h"
#include "MessageStoreFixture.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace {

// Runs of the grouped request and of the search; each pairs ours with its floor.
const int kGroupedRuns = 15;
const int kSearchRuns = 7;
const int kOtherRuns = 7;
const char kWord[] = "zephyrine";

// The store's connection, for the writes that end any reuse and for its
// page cache setting.
class BenchStore : public DbManager
{
public:
    void touch()
    {
        QSqlQuery(m_db).exec(QStringLiteral("UPDATE app_settings SET check_inbox_time = check_inbox_time"));
    }
    int cacheKiB()
    {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("PRAGMA cache_size")) || !query.next())
            return 0;
        const int value = query.value(0).toInt();
        return value < 0 ? -value : value; // pages of 1 KiB otherwise
    }
    void setCacheKiB(int kib) { QSqlQuery(m_db).exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kib)); }
    // What a connection keeps between groupings to read only the columns a
    // change can touch: bytes, and the bytes of the grouping itself.
    bool keptBytes(size_t *kept, size_t *grouping)
    {
        auto workspace = ConversationGrouping::newWorkspace();
        const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(m_db);
        ConversationGrouping::prepareHeaders(*workspace, mark.isValid(), mark.connection, mark.schemaVersion);
        SqlCipherCursor rows(m_db);
        ConversationGrouping read;
        if (!rows.prepare(ConversationGrouping::scanStatement(ConversationScan::Standard)))
            return false;
        rows.bindValue(QStringLiteral(":profile_id"), 1);
        rows.bindValue(QStringLiteral(":type"), int(InboxEmail));
        if (!read.read(rows, ConversationScan::Standard, InboxEmail, *workspace))
            return false;
        *kept = ConversationGrouping::keptBytes(*workspace);
        *grouping = read.bytes();
        return true;
    }
    // Bytes the connection's page cache holds.
    double cacheUsedMiB() { return cacheUsed(SqlCipherDriver::connectionOf(m_db)); }
    static double cacheUsed(sqlite3 *db)
    {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
        return current / 1048576.0;
    }
};

class RawStore
{
public:
    RawStore(const QString &path, int cacheKiB)
        : m_db(MessageStoreFixture::openRawConnection(path))
    {
        exec("PRAGMA cache_size = -" + std::to_string(cacheKiB));
    }
    ~RawStore() { sqlite3_close_v2(m_db); }
    bool isOpen() const { return m_db != nullptr; }
    double cacheUsedMiB() const { return BenchStore::cacheUsed(m_db); }
    bool exec(const std::string &sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Steps a statement to its end reading every column; the number of rows.
    int scan(const QString &statement, const std::function<void(sqlite3_stmt *)> &binder)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, statement.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "raw prepare failed: %s\n", sqlite3_errmsg(m_db));
            return -1;
        }
        binder(stmt);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_TEXT)
                    m_checksum += size_t(sqlite3_column_bytes(stmt, i)) + *sqlite3_column_text(stmt, i);
                else
                    m_checksum += size_t(sqlite3_column_int64(stmt, i));
            }
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    static void bind(sqlite3_stmt *stmt, const char *name, int value)
    {
        const int index = sqlite3_bind_parameter_index(stmt, name);
        if (index > 0)
            sqlite3_bind_int(stmt, index, value);
    }
    static void bind(sqlite3_stmt *stmt, const char *name, const char *value)
    {
        const int index = sqlite3_bind_parameter_index(stmt, name);
        if (index > 0)
            sqlite3_bind_text(stmt, index, value, -1, SQLITE_TRANSIENT);
    }
    size_t checksum() const { return m_checksum; }

private:
    sqlite3 *m_db = nullptr;
    size_t m_checksum = 0;
};

// The floor of the search: one LIKE scan of the Inbox's bodies.
const char kLikeScan[] = "SELECT id FROM email WHERE profile_id = :profile_id AND type = :type AND custom_folder_id IS "
                         "NULL AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 AND email_text LIKE "
                         "'%' || :word || '%'";

double elapsedMs(const std::function<void()> &call)
{
    QElapsedTimer timer;
    timer.start();
    call();
    return timer.nsecsElapsed() / 1e6;
}

// Wall time and the thread's processor time of a call, ms. On a machine
// busy with other work the processor time leaves out the time the thread
// waited for a processor; on an idle one the two agree (nothing here waits
// for the disk: the file is in the system's cache).
struct Timed
{
    double wall = 0;
    double cpu = 0;
};

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

Timed timed(const std::function<void()> &call)
{
    const double cpu = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    call();
    return { timer.nsecsElapsed() / 1e6, threadCpuMs() - cpu };
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

QString firstLine(const QByteArray &text, const char *key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    }
    return QString();
}

void printMachine()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    const QByteArray info = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    std::printf("cpu: %s (%d logical cpus)\n", qPrintable(firstLine(info, "model name")), QThread::idealThreadCount());
    std::printf("cpu flags: %s\n", qPrintable(firstLine(info, "flags")));
    std::printf("build: %s, SQLCipher on SQLite %s\n",
#ifdef NDEBUG
        "optimised",
#else
        "debug",
#endif
        sqlite3_libversion());
}

struct Figures
{
    QVector<double> grouped, floor, search, likeScan, groupedReuse, searchReuse;
    QVector<double> groupedCpu, floorCpu, searchCpu, likeScanCpu;
    // Ours over its floor, run by run: the pair is measured back to back,
    // so a change of the machine's load between runs cancels out.
    QVector<double> groupedRatios, searchRatios, groupedCpuRatios, searchCpuRatios;
    void add(QVector<double> &ours, QVector<double> &oursCpu, QVector<double> &floors, QVector<double> &floorsCpu,
        QVector<double> &ratios, QVector<double> &cpuRatios, const Timed &our, const Timed &floor)
    {
        ours << our.wall;
        oursCpu << our.cpu;
        floors << floor.wall;
        floorsCpu << floor.cpu;
        ratios << our.wall / qMax(0.001, floor.wall);
        cpuRatios << our.cpu / qMax(0.001, floor.cpu);
    }
};

void printRatio(const char *name, double ours, double floor)
{
    std::printf("%-44s %9.1f ms %9.1f ms %7.2f\n", name, ours, floor, ours / qMax(0.001, floor));
}

// Medians of the times and of the run-by-run ratios, with their range.
void printRatios(
    const char *name, const QVector<double> &ours, const QVector<double> &floor, QVector<double> ratios, double limit)
{
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-44s %9.1f ms %9.1f ms %7.2f  (%.2f-%.2f; goal <= %.1f)\n", name, median(ours), median(floor),
        median(ratios), ratios.isEmpty() ? 0 : ratios.first(), ratios.isEmpty() ? 0 : ratios.last(), limit);
}

// The grouped Inbox request and its floor, then the search and its floor,
// side by side run by run. The store's write before each request drops the
// raw connection's page cache (another connection committed), so the raw
// side reads once untimed to be as warm as ours.
Figures measure(BenchStore &store, RawStore &raw, bool withSearch)
{
    Figures figures;
    bool ok = false;
    const QString scan = ConversationGrouping::scanStatement(ConversationScan::Standard);
    const auto account = [](sqlite3_stmt *stmt) {
        RawStore::bind(stmt, ":profile_id", 1);
        RawStore::bind(stmt, ":type", InboxEmail);
    };
    const auto inbox = [](sqlite3_stmt *stmt) {
        RawStore::bind(stmt, ":profile_id", 1);
        RawStore::bind(stmt, ":type", InboxEmail);
        RawStore::bind(stmt, ":word", kWord);
    };
    const auto grouped = [&] {
        store.emailsListGrouped(1, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true);
        store.emailsCountGrouped(1, InboxEmail, &ok, true);
    };
    const auto search = [&] {
        store.searchEmailsCount(1, InboxEmail, QLatin1String(kWord), &ok, true);
        store.searchEmails(1, InboxEmail, QLatin1String(kWord), 7, Qt::DescendingOrder, 1, &ok, true);
    };
    // Each side is timed right after the other's work, so neither finds
    // its pages in the processor's caches from the run before.
    grouped();
    for (int run = 0; run < kGroupedRuns; ++run) {
        store.touch();
        raw.scan(scan, account);
        const Timed ours = timed(grouped);
        const Timed floor = timed([&] { raw.scan(scan, account); });
        figures.add(figures.grouped, figures.groupedCpu, figures.floor, figures.floorCpu, figures.groupedRatios,
            figures.groupedCpuRatios, ours, floor);
        figures.groupedReuse << elapsedMs(grouped);
    }
    if (!withSearch)
        return figures;
    // The folder's index, which both sides walk, read once untimed.
    const QString folderIndex = QStringLiteral("SELECT count(*) FROM email WHERE profile_id = :profile_id AND type = "
                                               ":type AND custom_folder_id IS NULL AND is_deleted = 0 AND is_spam = 0 "
                                               "AND is_completely_removed = 0");
    search();
    for (int run = 0; run < kSearchRuns; ++run) {
        store.touch();
        raw.scan(folderIndex, inbox);
        // The bodies too, as ours holds them from its last search (as far as
        // the page cache holds them).
        raw.scan(QLatin1String(kLikeScan), inbox);
        const Timed ours = timed(search);
        const Timed floor = timed([&] { raw.scan(QLatin1String(kLikeScan), inbox); });
        figures.add(figures.search, figures.searchCpu, figures.likeScan, figures.likeScanCpu, figures.searchRatios,
            figures.searchCpuRatios, ours, floor);
        figures.searchReuse << elapsedMs(search);
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MessageStoreFixture::Shape shape;
    bool sweep = false;
    bool profile = false;
    bool profileSearch = false;
    bool profileFirst = false;
    bool otherWrites = false;
    int profileColumn = 7; // the date; 8 the received date
    int chosenCacheKiB = 0;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--cache-kib" && i + 1 < argc)
            chosenCacheKiB = QByteArray(argv[++i]).toInt();
        else if (QByteArray(argv[i]) == "--cache-sweep")
            sweep = true;
        else if (QByteArray(argv[i]) == "--profile-grouped")
            profile = true;
        else if (QByteArray(argv[i]) == "--profile-search")
            profileSearch = true;
        else if (QByteArray(argv[i]) == "--profile-first")
            profileFirst = true;
        else if (QByteArray(argv[i]) == "--other-writes")
            otherWrites = true;
        else if (QByteArray(argv[i]) == "--by-received")
            profileColumn = 8;
        else
            shape.messages = QByteArray(argv[i]).toInt();
    }
    MessageStoreFixture fixture(shape);
    if (!fixture.prepareInBenchCache())
        return 1;
    printMachine();
    BenchMachine::printLoad("at start");

    // The searched word goes into 1% of the bodies.
    {
        RawStore raw(fixture.dbFilePath(), 2000);
        if (!raw.isOpen() || !raw.exec("UPDATE email SET email_text = email_text || ' zephyrine' WHERE id % 100 = 7")) {
            std::fprintf(stderr, "cannot plant the search word\n");
            return 1;
        }
    }

    int inbox = 0, grouped = 0, found = 0, cacheKiB = 0;
    // The outcome, to compare between builds: the first row of page 1 newest
    // first, by date (List View) and by received date (Table View).
    int firstByDate = 0, firstByReceived = 0;
    {
        BenchStore store;
        store.init(); // the store's indexes, as at every start
        cacheKiB = chosenCacheKiB > 0 ? chosenCacheKiB : store.cacheKiB();
        inbox = store.emailsCount(1, InboxEmail, nullptr, true);
        grouped = store.emailsCountGrouped(1, InboxEmail, nullptr, true);
        found = store.searchEmailsCount(1, InboxEmail, QLatin1String(kWord), nullptr, true);
        const QList<Email> byDate = store.emailsListGrouped(1, InboxEmail, 7, Qt::DescendingOrder, 1, nullptr, true);
        const QList<Email> byReceived
            = store.emailsListGrouped(1, InboxEmail, 8, Qt::DescendingOrder, 1, nullptr, true);
        firstByDate = byDate.isEmpty() ? 0 : byDate.first().id();
        firstByReceived = byReceived.isEmpty() ? 0 : byReceived.first().id();
    }
    std::printf("%d messages; Inbox %d messages in %d conversation rows; '%s' in %d Inbox messages; page cache of "
                "both sides %d KiB (%s)\n",
        shape.messages, inbox, grouped, kWord, found, cacheKiB,
        chosenCacheKiB > 0 ? "chosen with --cache-kib" : "the store's own setting");
    std::printf("page 1 newest first: first row id %d by date, id %d by received date\n", firstByDate, firstByReceived);

    if (profileFirst) {
        QVector<double> times;
        for (int run = 0; run < 5; ++run) {
            BenchStore store;
            store.setCacheKiB(cacheKiB);
            bool ok = false;
            times << elapsedMs([&] {
                store.emailsListGrouped(1, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true);
                store.emailsCountGrouped(1, InboxEmail, &ok, true);
            });
        }
        std::printf("first grouped page + count of a connection, median of %d: %.1f ms\n", times.size(), median(times));
        return 0;
    }
    if (profile || profileSearch) {
        BenchStore store;
        store.setCacheKiB(cacheKiB);
        bool ok = false;
        const auto request = [&] {
            if (profileSearch) {
                store.searchEmailsCount(1, InboxEmail, QLatin1String(kWord), &ok, true);
                store.searchEmails(1, InboxEmail, QLatin1String(kWord), 7, Qt::DescendingOrder, 1, &ok, true);
            } else {
                store.emailsListGrouped(1, InboxEmail, profileColumn, Qt::DescendingOrder, 1, &ok, true);
                store.emailsCountGrouped(1, InboxEmail, &ok, true);
            }
        };
        request(); // fills the page cache untimed
        QVector<double> times;
        for (int run = 0; run < 50; ++run) {
            if (otherWrites)
                RawStore(fixture.dbFilePath(), 2000)
                    .exec("UPDATE app_settings SET check_inbox_time = check_inbox_time");
            else
                store.touch();
            times << elapsedMs(request);
        }
        std::printf("%s after %s write, median of %d: %.1f ms\n",
            profileSearch ? "search count + page" : "grouped page + count",
            otherWrites ? "another connection's" : "its own", times.size(), median(times));
        return 0;
    }

    // The first request of a new connection, and a request after another
    // connection's write (every page decrypted again), each with its floor.
    double firstOurs = 0, firstFloor = 0, otherOurs = 0, otherFloor = 0, otherNarrow = 0;
    {
        bool ok = false;
        const QString scan = ConversationGrouping::scanStatement(ConversationScan::Standard);
        const auto account = [](sqlite3_stmt *stmt) {
            RawStore::bind(stmt, ":profile_id", 1);
            RawStore::bind(stmt, ":type", InboxEmail);
        };
        BenchStore store;
        store.setCacheKiB(cacheKiB);
        RawStore raw(fixture.dbFilePath(), cacheKiB);
        const auto request = [&] {
            store.emailsListGrouped(1, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true);
            store.emailsCountGrouped(1, InboxEmail, &ok, true);
        };
        firstOurs = elapsedMs(request);
        firstFloor = elapsedMs([&] { raw.scan(scan, account); });
        // Both raw scans after each write, each finding the page cache
        // dropped: the full scan, and the narrow one a connection that
        // grouped before re-reads.
        RawStore narrowRaw(fixture.dbFilePath(), cacheKiB);
        const QString narrow = ConversationGrouping::narrowStatement();
        narrowRaw.scan(narrow, account);
        QVector<double> ours, floor, narrowFloor;
        for (int run = 0; run < kOtherRuns; ++run) {
            RawStore(fixture.dbFilePath(), 2000).exec("UPDATE app_settings SET check_inbox_time = check_inbox_time");
            ours << elapsedMs(request);
            floor << elapsedMs([&] { raw.scan(scan, account); });
            narrowFloor << elapsedMs([&] { narrowRaw.scan(narrow, account); });
        }
        otherOurs = median(ours);
        otherFloor = median(floor);
        otherNarrow = median(narrowFloor);
    }

    // What the grouped request and its scan alone keep in a page cache large
    // enough for both.
    double requestMiB = 0, scanMiB = 0, narrowMiB = 0;
    size_t keptBytes = 0, groupingBytes = 0;
    {
        bool ok = false;
        BenchStore store;
        store.setCacheKiB(256 * 1024);
        store.emailsListGrouped(1, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true);
        store.emailsCountGrouped(1, InboxEmail, &ok, true);
        requestMiB = store.cacheUsedMiB();
        RawStore raw(fixture.dbFilePath(), 256 * 1024);
        raw.scan(ConversationGrouping::scanStatement(ConversationScan::Standard), [](sqlite3_stmt *stmt) {
            RawStore::bind(stmt, ":profile_id", 1);
            RawStore::bind(stmt, ":type", InboxEmail);
        });
        scanMiB = raw.cacheUsedMiB();
        RawStore narrowRaw(fixture.dbFilePath(), 256 * 1024);
        narrowRaw.scan(ConversationGrouping::narrowStatement(),
            [](sqlite3_stmt *stmt) { RawStore::bind(stmt, ":profile_id", 1); });
        narrowMiB = narrowRaw.cacheUsedMiB();
        if (!store.keptBytes(&keptBytes, &groupingBytes))
            std::fprintf(stderr, "cannot measure the kept headers\n");
    }

    Figures figures;
    {
        BenchStore store;
        store.setCacheKiB(cacheKiB);
        RawStore raw(fixture.dbFilePath(), cacheKiB);
        figures = measure(store, raw, true);
    }
    std::printf("\nmedians of %d grouped and %d search runs, warm; ratio: median of the runs' ratios (range)\n",
        kGroupedRuns, kSearchRuns);
    std::printf("%-44s %12s %12s %7s\n", "", "ours", "floor", "ratio");
    printRatios("grouped Inbox page 1 + count", figures.grouped, figures.floor, figures.groupedRatios, 2.0);
    printRatios("  the same in processor time", figures.groupedCpu, figures.floorCpu, figures.groupedCpuRatios, 2.0);
    printRatios("search count + page 1", figures.search, figures.likeScan, figures.searchRatios, 1.2);
    printRatios("  the same in processor time", figures.searchCpu, figures.likeScanCpu, figures.searchCpuRatios, 1.2);
    std::printf("%-44s %9.1f ms\n", "  info: grouped, nothing changed (reuse)", median(figures.groupedReuse));
    std::printf("%-44s %9.1f ms\n", "  info: search, nothing changed (reuse)", median(figures.searchReuse));
    printRatio("grouped, another connection wrote (floor too)", otherOurs, otherFloor);
    printRatio("  the same against the narrow re-read alone", otherOurs, otherNarrow);
    printRatio("  info: grouped, first request of a connection", firstOurs, firstFloor);
    const double warm = median(figures.grouped);
    std::printf("%-44s %9.1f ms %9.1f ms %7.2f  (goal <= 1.5)\n", "grouped, another connection wrote, vs warm",
        otherOurs, warm, otherOurs / qMax(0.001, warm));
    std::printf("goal: grouped page + count <= 600 ms warm (%.1f ms: %s), <= 2x its floor; after another "
                "connection's write <= 1.5x the warm figure; search count + page <= 1.2x one LIKE scan\n",
        warm, warm <= 600 ? "met" : "missed");
    std::printf("page cache held after one grouped request: %.1f MiB (the grouping scan alone: %.1f MiB, the narrow "
                "re-read alone: %.1f MiB)\n",
        requestMiB, scanMiB, narrowMiB);
    std::printf("kept between groupings for the narrow re-read: %.1f MiB (the grouping itself: %.1f MiB)\n",
        keptBytes / 1048576.0, groupingBytes / 1048576.0);

    if (sweep) {
        std::printf(
            "\npage cache sweep (medians of %d runs, warm): cache, grouped page + count, floor, ratio\n", kGroupedRuns);
        for (int kib : { 2000, 16384, 32768, 49152, 65536, 98304, 131072 }) {
            BenchStore store;
            store.setCacheKiB(kib);
            RawStore raw(fixture.dbFilePath(), kib);
            const Figures sized = measure(store, raw, false);
            std::printf("  %6d KiB %9.1f ms %9.1f ms %7.2f\n", kib, median(sized.grouped), median(sized.floor),
                median(sized.groupedRatios));
        }
    }
    BenchMachine::printLoad("at end");
    std::printf("\nratio ours/floor (worst of the two goals, as share of its limit): %.2f wall, %.2f processor time\n",
        qMax(median(figures.groupedRatios) / 2.0, median(figures.searchRatios) / 1.2),
        qMax(median(figures.groupedCpuRatios) / 2.0, median(figures.searchCpuRatios) / 1.2));
    return 0;
}
