// What a check of the whole store file costs on a large account: PRAGMA
// quick_check (every page read and decrypted, each b-tree walked) on the
// generated store of N messages, next to the start's own reads of the
// account list (the baseline) and a scan of the message table; then the
// store's own check (DbManager::checkFile).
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

#include <cstdio>
#include <sqlcipher/sqlite3.h>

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
        sqlite3_close_v2(db);
        std::printf("%s: account list %.2f ms (baseline), message table scan %.0f ms, quick_check %.0f ms (\"%s\"); "
                    "quick_check / account list = %.0fx\n",
            run == 0 ? "run 1" : "run 2", accounts, scan, quick, verdict.constData(), quick / qMax(accounts, 0.001));
    }
    // Our path: DbManager::checkFile, as the start runs it.
    {
        QElapsedTimer timer;
        timer.start();
        bool sound = false;
        {
            DbManager db;
            db.useWorkerPageCache();
            sound = db.checkFile();
        }
        std::printf("DbManager::checkFile: %.0f ms (%s)\n", timer.nsecsElapsed() / 1e6, sound ? "sound" : "damaged");
    }
    return 0;
}
