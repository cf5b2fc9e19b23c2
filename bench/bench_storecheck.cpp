// What a check of the whole store file costs on a large account, and what
// writes made meanwhile do to it. The baselines: PRAGMA quick_check on a raw
// connection (every page read and decrypted, each b-tree walked; with
// --integrity PRAGMA integrity_check too, which compares each row with its
// index entries besides) next to the start's own read of the account list.
// Then the store's own check (DbManager::checkFile, as the start runs it, on
// a thread of its own) in each run twice: once alone, once while a mark is
// made every 2 s on another connection (as the window's click does) and a
// message arrives every 3 s (stored as the receiver stores it). For each:
// the time to its verdict, the verdict (sound, damaged, or none reached),
// the attempts it took (an attempt without a verdict is made again, three
// at most, as the start does), and the bytes its thread read against the
// file's size (one pass over the file reads it once). Then whether the next
// start checks, as StoreCheckSchedule reads check.ini after the record the
// start keeps: a start owing a check (as an unclean end leaves it), the
// verdict, a clean end.
// Pin it and load its cores to see a busy machine:
//
//   taskset -c 6,7 bench_storecheck --busy-client
//
//   bench_storecheck                    N = 300000, 3 runs
//   bench_storecheck 10000              the size given
//   bench_storecheck --runs 5           five runs of each check
//   bench_storecheck --mark-every 2 --arrive-every 3
//                                       the writes' intervals in seconds
//   bench_storecheck --busy-client      a busy loop (nice 0) on each core of
//                                       the bench's own affinity
//   bench_storecheck --integrity        integrity_check as well
//
// The store is generated once per size and kept beside the binary in cache/.
#include "BenchMachine.h"
#include "BusyLoops.h"
#include "DbManager.h"
#include "MessageRows.h"
#include "MessageStoreFixture.h"
#include "SqlCipherDriver.h"
#include "StoreCheckSchedule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sqlcipher/sqlite3.h>
#include <thread>
#include <vector>

namespace {

// An attempt without a verdict is made again this often at most, as the
// start does.
const int kAttempts = 3;

// Milliseconds of one statement run to its end; its first text column in *first.
double timed(sqlite3 *db, const char *sql, QByteArray *first = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot prepare %s: %s\n", sql, sqlite3_errmsg(db));
        return -1;
    }
    int rc;
    bool firstRow = true;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (first && firstRow)
            *first = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        firstRow = false;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        std::fprintf(stderr, "%s ended with %d\n", sql, rc);
    return timer.nsecsElapsed() / 1e6;
}

// The bytes the calling thread has read through read calls so far (page
// cache hits included); -1 when unknown.
qint64 threadBytesRead()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

const char *verdictText(DbManager::FileVerdict verdict)
{
    switch (verdict) {
    case DbManager::FileVerdict::Sound:
        return "sound";
    case DbManager::FileVerdict::Damaged:
        return "damaged";
    case DbManager::FileVerdict::NoVerdict:
        break;
    }
    return "none reached";
}

// The first column of the statement's first row; -1 when there is none.
int readNumber(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *statement = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

qint64 storeBytes(const QString &path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

struct Check
{
    DbManager::FileVerdict verdict = DbManager::FileVerdict::NoVerdict;
    int attempts = 0;
    double ms = -1; // from the first attempt's begin to the verdict (or the last attempt's end)
    double passes = -1; // the bytes its thread read / the store's size at its begin
    bool nextStartChecks = true;
    // With writes: how many were made and kept, the longest one.
    int marks = 0, marksKept = 0, arrivals = 0, arrivalsKept = 0;
    double longestMarkMs = -1, longestArrivalMs = -1;
};

// The store's check as a start owing one runs it: the record says so first
// (as an unclean end left it), commits wait in the log until the verdict,
// attempts without a verdict are made again; then the verdict and a clean
// end are recorded. Meanwhile `writing` (on this thread) is asked every
// 10 ms to make its writes; it gets the check's elapsed ms.
Check runCheck(const QString &storeFile, const std::function<void(double)> &writing)
{
    Check result;
    StoreCheckSchedule schedule(storeFile);
    schedule.markRunning(true);
    SqlCipherDriver::holdCheckpoints(true);
    const qint64 size = storeBytes(storeFile);
    QElapsedTimer timer;
    timer.start();
    qint64 read = 0;
    while (result.attempts < kAttempts) {
        ++result.attempts;
        std::atomic<bool> ended { false };
        DbManager::FileVerdict verdict = DbManager::FileVerdict::NoVerdict;
        qint64 attemptRead = 0;
        std::thread check([&] {
            const qint64 before = threadBytesRead();
            {
                DbManager db;
                verdict = db.checkFile();
            }
            attemptRead = threadBytesRead() - before;
            ended = true;
        });
        while (!ended) {
            if (writing)
                writing(timer.nsecsElapsed() / 1e6);
            QThread::msleep(10);
        }
        check.join();
        read += attemptRead;
        result.verdict = verdict;
        if (verdict != DbManager::FileVerdict::NoVerdict)
            break;
    }
    result.ms = timer.nsecsElapsed() / 1e6;
    result.passes = size > 0 ? double(read) / double(size) : -1;
    if (result.verdict == DbManager::FileVerdict::Sound) {
        schedule.markSound();
        SqlCipherDriver::holdCheckpoints(false);
    } else if (result.verdict == DbManager::FileVerdict::Damaged) {
        schedule.markDamaged();
    }
    return result;
}

// A mark every markMs on one connection (the window's), a message arriving
// every arriveMs on another (the receiver's), timed each; the first of each
// just after the check began, so that a short check sees them too.
const double kFirstMarkMs = 50;
const double kFirstArrivalMs = 100;

class Writes
{
public:
    Writes(int markMs, int arriveMs, int firstMarkId)
        : m_markMs(markMs)
        , m_arriveMs(arriveMs)
        , m_nextMarkId(firstMarkId)
    {
    }

    void operator()(double nowMs)
    {
        if (m_markMs > 0 && nowMs >= kFirstMarkMs + double(m_marks.size()) * m_markMs) {
            const int id = m_nextMarkId++;
            QElapsedTimer timer;
            timer.start();
            const bool done = m_window.setEmailsReadState({ id }, true);
            m_longestMarkMs = std::max(m_longestMarkMs, timer.nsecsElapsed() / 1e6);
            m_marks.push_back(done ? id : -id);
        }
        if (m_arriveMs > 0 && nowMs >= kFirstArrivalMs + double(m_arrivals.size()) * m_arriveMs) {
            const QString uid = QStringLiteral("bench-check-arrival-%1-%2").arg(s_round).arg(m_arrivals.size());
            MessageRows rows;
            rows.email.setProfileId(MessageStoreFixture::profileId());
            rows.email.setSubject(QStringLiteral("Arriving during the store check"));
            rows.email.setFromAddress(QStringLiteral("dana.arriving@example.net"));
            rows.email.setSendingDate(QDateTime::currentDateTimeUtc());
            rows.email.setReceivedDate(QDateTime::currentDateTimeUtc());
            rows.email.setEmailText(QStringLiteral("A message that came while the store file was checked.\r\n"));
            rows.uuid.setProfileId(MessageStoreFixture::profileId());
            rows.uuid.setUuid(uid);
            rows.uuid.setDownloadDate(QDateTime::currentDateTimeUtc());
            QList<MessageRows> batch { rows };
            QElapsedTimer timer;
            timer.start();
            const bool stored = m_receiver.addMessages(&batch) == 1;
            m_longestArrivalMs = std::max(m_longestArrivalMs, timer.nsecsElapsed() / 1e6);
            m_arrivals.push_back(stored ? uid : QString());
        }
    }

    // What the store kept of them, read on a raw connection; into `check`.
    void keptInto(Check *check)
    {
        check->marks = int(m_marks.size());
        check->arrivals = int(m_arrivals.size());
        check->longestMarkMs = m_longestMarkMs;
        check->longestArrivalMs = m_longestArrivalMs;
        sqlite3 *db = MessageStoreFixture::openRawConnection(DbManager::dbFilePath(QStringLiteral("db.dat")));
        if (!db)
            return;
        for (const int id : m_marks) {
            if (id > 0)
                check->marksKept
                    += readNumber(db, "SELECT is_read FROM email WHERE id = " + QByteArray::number(id)) == 1 ? 1 : 0;
        }
        check->arrivalsKept = readNumber(db,
            "SELECT count(*) FROM uuid WHERE uuid LIKE 'bench-check-arrival-" + QByteArray::number(s_round) + "-%'");
        sqlite3_close_v2(db);
        ++s_round;
    }

private:
    static int s_round;
    int m_markMs;
    int m_arriveMs;
    int m_nextMarkId;
    DbManager m_window;
    DbManager m_receiver;
    std::vector<int> m_marks; // negative: the mark failed
    QStringList m_arrivals; // empty: not stored
    double m_longestMarkMs = -1;
    double m_longestArrivalMs = -1;
};

int Writes::s_round = 0;

void printCheck(const char *what, const Check &check)
{
    std::printf("  %-26s %8.0f ms to its verdict: %s after %d attempt(s); its thread read %.2fx the store's size; "
                "next start checks: %s\n",
        what, check.ms, verdictText(check.verdict), check.attempts, check.passes, check.nextStartChecks ? "yes" : "no");
    if (check.marks + check.arrivals > 0)
        std::printf("  %-26s marks %d made, %d kept, the longest %.1f ms; arrivals %d made, %d stored, the longest "
                    "%.1f ms\n",
            "", check.marks, check.marksKept, check.longestMarkMs, check.arrivals, check.arrivalsKept,
            check.longestArrivalMs);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double maxOf(const std::vector<double> &values)
{
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MessageStoreFixture::Shape shape;
    shape.messages = 300000;
    int runs = 3;
    int markMs = 2000;
    int arriveMs = 3000;
    bool busyClient = false;
    bool integrity = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        if (arg == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args.at(++i).toInt());
        else if (arg == QLatin1String("--mark-every") && i + 1 < args.size())
            markMs = int(qMax(0.0, args.at(++i).toDouble()) * 1000);
        else if (arg == QLatin1String("--arrive-every") && i + 1 < args.size())
            arriveMs = int(qMax(0.0, args.at(++i).toDouble()) * 1000);
        else if (arg == QLatin1String("--busy-client"))
            busyClient = true;
        else if (arg == QLatin1String("--integrity"))
            integrity = true;
        else if (arg.toInt() > 0)
            shape.messages = arg.toInt();
        else {
            std::fprintf(stderr,
                "usage: bench_storecheck [--runs R] [--mark-every S] [--arrive-every S] [--busy-client] "
                "[--integrity] [N]\n");
            return 2;
        }
    }
    MessageStoreFixture fixture(shape);
    if (!fixture.prepareInBenchCache())
        return 1;
    BenchMachine::print();
    BusyLoops busyLoops;
    if (busyClient) {
        const std::vector<int> cores = busyLoops.startOnOwnCores();
        std::printf("%d busy loops (nice 0) on cores %s, the bench's own\n", int(cores.size()),
            qPrintable(BusyLoops::names(cores)));
    }
    std::printf("%d messages, store file of %.1f MiB (SQLCipher, 1 KiB pages); %d runs; writes during a check: a mark "
                "every %.1f s, a message arriving every %.1f s\n",
        shape.messages, QFileInfo(fixture.dbFilePath()).size() / 1048576.0, runs, markMs / 1000.0, arriveMs / 1000.0);
    double quick = -1;
    {
        sqlite3 *db = MessageStoreFixture::openRawConnection(fixture.dbFilePath());
        if (!db)
            return 1;
        const double accounts = timed(db, "SELECT * FROM profile");
        QByteArray verdict;
        const double size = double(storeBytes(fixture.dbFilePath()));
        qint64 before = threadBytesRead();
        quick = timed(db, "PRAGMA quick_check", &verdict);
        std::printf("baseline: account list %.2f ms, quick_check %.0f ms (\"%s\", read %.2fx the store's size); "
                    "quick_check / account list = %.0fx\n",
            accounts, quick, verdict.constData(), (threadBytesRead() - before) / size, quick / qMax(accounts, 0.001));
        if (integrity) {
            QByteArray fullVerdict;
            before = threadBytesRead();
            const double full = timed(db, "PRAGMA integrity_check", &fullVerdict);
            std::printf("integrity_check %.0f ms (\"%s\", read %.2fx the store's size, default page cache); "
                        "integrity_check / quick_check = %.1fx\n",
                full, fullVerdict.constData(), (threadBytesRead() - before) / size, full / qMax(quick, 0.001));
        }
        sqlite3_close_v2(db);
    }
    std::vector<double> alone, written, ratios, alonePasses, writtenPasses, longestMarks, longestArrivals;
    int verdicts = 0, owedKept = 0, allKept = 0;
    // Marks go to messages of the generated store, a new one each time.
    int nextMarkId = 1;
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d:\n", run + 1);
        Check quiet = runCheck(fixture.dbFilePath(), {});
        StoreCheckSchedule(fixture.dbFilePath()).markCleanEnd();
        quiet.nextStartChecks = StoreCheckSchedule(fixture.dbFilePath()).due();
        printCheck("the check alone:", quiet);
        Check busy;
        {
            Writes writes(markMs, arriveMs, nextMarkId);
            busy = runCheck(fixture.dbFilePath(), std::ref(writes));
            writes.keptInto(&busy);
            nextMarkId += busy.marks;
        }
        StoreCheckSchedule(fixture.dbFilePath()).markCleanEnd();
        busy.nextStartChecks = StoreCheckSchedule(fixture.dbFilePath()).due();
        printCheck("with writes:", busy);
        const double ratio = busy.ms / qMax(quiet.ms, 0.001);
        std::printf("  with writes / alone = %.2fx (goal <= 1.5x); alone / quick_check = %.2fx\n", ratio,
            quiet.ms / qMax(quick, 0.001));
        std::fflush(stdout);
        alone.push_back(quiet.ms);
        written.push_back(busy.ms);
        ratios.push_back(ratio);
        alonePasses.push_back(quiet.passes);
        writtenPasses.push_back(busy.passes);
        longestMarks.push_back(busy.longestMarkMs);
        longestArrivals.push_back(busy.longestArrivalMs);
        for (const Check *check : { &quiet, &busy }) {
            verdicts += check->verdict != DbManager::FileVerdict::NoVerdict ? 1 : 0;
            // A check without a verdict stays owed, and damage is checked
            // again; a file found sound is not checked at the next start.
            owedKept += (check->verdict != DbManager::FileVerdict::Sound) == check->nextStartChecks ? 1 : 0;
        }
        allKept += busy.marksKept == busy.marks && busy.arrivalsKept == busy.arrivals ? 1 : 0;
    }
    std::printf(
        "\nat %d messages%s, %d runs:\n", shape.messages, busyClient ? " with busy client cores" : ", idle", runs);
    std::printf("  the check alone: %.0f ms median, %.0f ms at most; with writes: %.0f ms median, %.0f ms at most\n",
        median(alone), maxOf(alone), median(written), maxOf(written));
    std::printf("  with writes / alone: %.2fx median, %.2fx at most (goal <= 1.5x)\n", median(ratios), maxOf(ratios));
    std::printf("  bytes read per check / store size: alone %.2f at most, with writes %.2f at most (one pass: 1)\n",
        maxOf(alonePasses), maxOf(writtenPasses));
    std::printf(
        "  longest mark during a check (one row, the window's kind of commit): %.1f ms median, %.1f ms at most; "
        "longest arrival (the receiver's store step): %.1f ms median, %.1f ms at most\n",
        median(longestMarks), maxOf(longestMarks), median(longestArrivals), maxOf(longestArrivals));
    std::printf("  verdicts reached: %d of %d checks; next start checks as the verdict asks: %d of %d; every write "
                "kept: %d of %d "
                "runs\n",
        verdicts, 2 * runs, owedKept, 2 * runs, allKept, runs);
    BenchMachine::printLoad("at the end");
    return 0;
}
