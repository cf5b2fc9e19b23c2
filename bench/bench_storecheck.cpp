// What a check of the whole store file costs on a large account: PRAGMA
// quick_check (every page read and decrypted, each b-tree walked) and PRAGMA
// integrity_check (each row compared with its index entries besides) on the
// generated store of N messages, next to the start's own reads of the
// account list (the baseline) and a scan of the message table; then the
// store's own check (DbManager::checkFile), and a one-statement write made a
// second into it: how long the write waits and the check takes to give way.
// Pin it and load its cores from outside to see a busy machine:
//
//   taskset -c 6,7 bench_storecheck & taskset -c 6 sh -c 'while :; do :; done'
//
//   bench_storecheck              N = 300000
//   bench_storecheck 100000       the size given
//
// The store is generated once per size and kept beside the binary in cache/.
#include "BenchMachine.h"
#include "DbManager.h"
#include "MessageStoreFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <sqlcipher/sqlite3.h>
#include <thread>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MessageStoreFixture::Shape shape;
    shape.messages = argc > 1 ? QByteArray(argv[1]).toInt() : 300000;
    MessageStoreFixture fixture(shape);
    if (!fixture.prepareInBenchCache())
        return 1;
    BenchMachine::print();
    std::printf("%d messages, store file of %.1f MiB (SQLCipher, 1 KiB pages)\n", shape.messages,
        QFileInfo(fixture.dbFilePath()).size() / 1048576.0);
    for (int run = 0; run < 2; ++run) {
        sqlite3 *db = MessageStoreFixture::openRawConnection(fixture.dbFilePath());
        if (!db)
            return 1;
        const double accounts = timed(db, "SELECT * FROM profile");
        const double scan = timed(db, "SELECT count(*) FROM email WHERE length(email_text) >= 0");
        QByteArray verdict;
        const double quick = timed(db, "PRAGMA quick_check", &verdict);
        QByteArray fullVerdict;
        const double full = run == 0 ? timed(db, "PRAGMA integrity_check", &fullVerdict) : 0;
        sqlite3_close_v2(db);
        std::printf("%s: account list %.2f ms (baseline), message table scan %.0f ms, quick_check %.0f ms (\"%s\"); "
                    "quick_check / account list = %.0fx\n",
            run == 0 ? "run 1" : "run 2", accounts, scan, quick, verdict.constData(), quick / qMax(accounts, 0.001));
        if (run == 0)
            std::printf("integrity_check %.0f ms (\"%s\"); integrity_check / quick_check = %.1fx\n", full,
                fullVerdict.constData(), full / qMax(quick, 0.001));
    }
    // Our path: DbManager::checkFile, as the start runs it.
    {
        QElapsedTimer timer;
        timer.start();
        bool sound = false;
        {
            DbManager db;
            sound = db.checkFile() == DbManager::FileVerdict::Sound;
        }
        std::printf("DbManager::checkFile: %.0f ms (%s)\n", timer.nsecsElapsed() / 1e6, sound ? "sound" : "damaged");
    }
    // A mark read a second into the check: the write, and the check's end.
    {
        QElapsedTimer timer;
        std::atomic<qint64> checkEnded { -1 };
        DbManager::FileVerdict verdict = DbManager::FileVerdict::Sound;
        timer.start();
        std::thread check([&] {
            DbManager db;
            verdict = db.checkFile();
            checkEnded = timer.nsecsElapsed();
        });
        QThread::msleep(1000);
        DbManager writer;
        const qint64 writeBegan = timer.nsecsElapsed();
        const bool written = writer.setEmailsReadState({ 1 }, true);
        const qint64 writeEnded = timer.nsecsElapsed();
        check.join();
        std::printf("a mark read 1 s into the check: %s after %.1f ms; the check ended %.1f ms after the write began "
                    "(%s)\n",
            written ? "stored" : "FAILED", (writeEnded - writeBegan) / 1e6, (checkEnded - writeBegan) / 1e6,
            verdict == DbManager::FileVerdict::NoVerdict   ? "no verdict"
                : verdict == DbManager::FileVerdict::Sound ? "sound, ended before the write"
                                                           : "damaged");
    }
    return 0;
}
