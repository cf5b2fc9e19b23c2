// The message list's reads on a generated 100k-message account in the
// encrypted store: the first and a middle page of the Inbox sorted by date,
// the Inbox count and its unread count. Each call goes through DbManager and,
// in the same run, the same SQL through the SQLCipher C API directly, with the
// page cache of the store's connection. The figures are taken without and
// with the store's own indexes.
//
// Usage: bench_messagestore [messages [quick]]   (default 100000; quick: only
// the figures with the indexes)

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "BenchMachine.h"
#include "DbManager.h"
#include "MessageStoreFixture.h"
#include "SqlCipherDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const int kRuns = 5;

// Reaches the statement builder the folder lists use.
class BenchStore : public DbManager
{
public:
    using DbManager::pagedStatement;
    // The connection's page cache setting, as PRAGMA cache_size states it.
    int cacheSize()
    {
        QSqlQuery query(m_db);
        return query.exec(QStringLiteral("PRAGMA cache_size")) && query.next() ? query.value(0).toInt() : 0;
    }
};

const char kInbox[] = "profile_id = :profile_id AND type = :type AND custom_folder_id IS NULL AND is_deleted = 0 AND "
                      "is_spam = 0 AND is_completely_removed = 0";

// The page as one statement that sorts every message of the folder with all
// its columns, joined to per-table aggregates: the plain form, for reference.
const char kSingleStatementPage[]
    = "SELECT id, profile_id, custom_folder_id, from_address, subject, email_text, email_html, (case when "
      "sending_date is null then received_date else sending_date end) as sending_date, received_date, type, "
      "importance, is_remote_content_blocked, is_read, is_deleted, is_marked, is_spam, is_locked, "
      "is_completely_removed, hdr_message_id, hdr_in_reply_to, hdr_references, key, (case when count_id > 0 then 1 "
      "else 0 end) as has_attachment, to_address, cc_address, bcc_address, id in (SELECT email_id FROM public_key) "
      "as need_encrypted FROM email LEFT JOIN (SELECT email_id as e_id, count(id) as count_id FROM attachment WHERE "
      "type = 1 GROUP BY email_id) ON id = e_id LEFT JOIN (SELECT email_id as em_id, group_concat(address) as "
      "to_address FROM address WHERE type = 0 GROUP BY email_id) ON id = em_id LEFT JOIN (SELECT email_id as "
      "ema_id, group_concat(address) as cc_address FROM address WHERE type = 1 GROUP BY email_id) ON id = ema_id "
      "LEFT JOIN (SELECT email_id as emai_id, group_concat(address) as bcc_address FROM address WHERE type = 2 "
      "GROUP BY email_id) ON id = emai_id WHERE profile_id = :profile_id AND type = :type AND custom_folder_id IS "
      "NULL AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 ORDER BY 8 COLLATE NOCASE DESC, "
      "sending_date DESC LIMIT :limit OFFSET :offset";
const char kCount[] = "SELECT count(id) as emails_count FROM email WHERE profile_id = :profile_id AND type = :type AND "
                      "custom_folder_id IS NULL AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0";
const char kUnread[] = "SELECT count(id) as emails_count FROM email WHERE profile_id = :profile_id AND type = :type "
                       "AND custom_folder_id is null AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 "
                       "AND is_read = 0";

QString pageStatement(int column = 7)
{
    QString statement;
    BenchStore::pagedStatement(QLatin1String(kInbox), column, Qt::DescendingOrder, true, true, "bench", &statement);
    return statement;
}

// The same statement on a raw SQLCipher connection: bind, step, read every column.
class RawStore
{
public:
    // With the store's page cache (the value of PRAGMA cache_size).
    bool open(const QString &path, int cacheSize)
    {
        m_db = MessageStoreFixture::openRawConnection(path);
        return m_db != nullptr && exec(QByteArray("PRAGMA cache_size = " + QByteArray::number(cacheSize)).constData());
    }
    ~RawStore() { sqlite3_close_v2(m_db); }
    bool exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // Rows read; -1 on failure. `sum` collects the bytes read.
    int run(const QString &statement, int page, qint64 *sum)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, statement.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "raw prepare failed: %s\n", sqlite3_errmsg(m_db));
            return -1;
        }
        auto bind = [stmt](const char *name, int value) {
            const int index = sqlite3_bind_parameter_index(stmt, name);
            if (index > 0)
                sqlite3_bind_int(stmt, index, value);
        };
        bind(":profile_id", MessageStoreFixture::profileId());
        bind(":type", InboxEmail);
        bind(":limit", DbManager::kPageSize);
        bind(":offset", page * DbManager::kPageSize - DbManager::kPageSize);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER)
                    *sum += sqlite3_column_int64(stmt, i);
                else
                    *sum += QString::fromUtf8(
                        reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)), sqlite3_column_bytes(stmt, i))
                                .size();
            }
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    int count(const char *statement)
    {
        qint64 sum = 0;
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(m_db, statement, -1, &stmt, nullptr);
        sqlite3_bind_int(stmt, sqlite3_bind_parameter_index(stmt, ":profile_id"), MessageStoreFixture::profileId());
        sqlite3_bind_int(stmt, sqlite3_bind_parameter_index(stmt, ":type"), InboxEmail);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            sum = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return int(sum);
    }

private:
    sqlite3 *m_db = nullptr;
};

struct Figure
{
    double cold = 0; // first call on a new connection, ms
    double warm = 0; // median of the following calls, ms
};

Figure measure(const std::function<void()> &call, int runs = kRuns)
{
    QElapsedTimer timer;
    timer.start();
    call();
    Figure figure;
    figure.cold = timer.nsecsElapsed() / 1e6;
    QVector<double> times;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        call();
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    figure.warm = times.at(times.size() / 2);
    return figure;
}

const int kCalls = 5;

struct Round
{
    Figure ours[kCalls];
    Figure raw[kCalls];
    Figure single[2]; // the single-statement page, raw
    double lookups = 0; // conversation look-ups of the first page, warm
    int lookupCount = 0;
};

// The goal covers the first four; the last shows a sort key outside the index.
const char *const kNames[kCalls]
    = { "first page (50, by date)", "middle page", "Inbox count", "unread count", "first page by subject" };

// One round: the four calls through DbManager, then the same SQL raw, each
// on a connection of its own opened for the round.
Round measureRound(const QString &path, int middlePage, int runs)
{
    Round round;
    const QString page = pageStatement();
    int cacheSize = 0;
    {
        BenchStore store;
        cacheSize = store.cacheSize();
        bool ok = false;
        int rows = 0;
        QList<Email> first;
        round.ours[0]
            = measure([&] { first = store.emailsList(1, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true); }, runs);
        if (!ok || first.size() != DbManager::kPageSize)
            std::fprintf(stderr, "first page failed (%d rows)\n", int(first.size()));
        round.ours[1] = measure(
            [&] { rows = store.emailsList(1, InboxEmail, 7, Qt::DescendingOrder, middlePage, &ok, true).size(); },
            runs);
        round.ours[2] = measure([&] { rows = store.emailsCount(1, InboxEmail, &ok, true); }, runs);
        round.ours[3] = measure([&] { rows = store.unreadEmailsCount(1, InboxEmail, &ok); }, runs);
        round.ours[4] = measure(
            [&] { rows = store.emailsList(1, InboxEmail, 4, Qt::DescendingOrder, 1, &ok, true).size(); }, runs);
        // The share of the page's conversation look-ups (one statement per
        // listed message with References).
        QElapsedTimer timer;
        timer.start();
        for (const Email &email : first) {
            if (email.hdrReferences().isEmpty())
                continue;
            ++round.lookupCount;
            store.referencedEmailIdList(1, email.id(), email.hdrReferences(), &ok, email.isSpam(), email.isDeleted());
        }
        round.lookups = timer.nsecsElapsed() / 1e6;
    }
    RawStore raw;
    if (!raw.open(path, cacheSize)) {
        std::fprintf(stderr, "raw open failed\n");
        return round;
    }
    qint64 sum = 0;
    round.raw[4] = measure([&] { raw.run(pageStatement(4), 1, &sum); }, runs);
    round.raw[0] = measure([&] { raw.run(page, 1, &sum); }, runs);
    round.raw[1] = measure([&] { raw.run(page, middlePage, &sum); }, runs);
    round.raw[2] = measure([&] { raw.count(kCount); }, runs);
    round.raw[3] = measure([&] { raw.count(kUnread); }, runs);
    round.single[0] = measure([&] { raw.run(QLatin1String(kSingleStatementPage), 1, &sum); }, 1);
    round.single[1] = measure([&] { raw.run(QLatin1String(kSingleStatementPage), middlePage, &sum); }, 1);
    std::fprintf(stderr, "(checksum raw %lld)\n", sum);
    return round;
}

void print(const char *title, const Round &round)
{
    std::printf("\n%s\n", title);
    std::printf("%-26s %12s %12s %12s %12s %8s\n", "call", "ours cold", "raw cold", "ours warm", "raw warm", "ratio");
    for (int i = 0; i < kCalls; ++i)
        std::printf("%-26s %9.1f ms %9.1f ms %9.1f ms %9.1f ms %8.2f\n", kNames[i], round.ours[i].cold,
            round.raw[i].cold, round.ours[i].warm, round.raw[i].warm,
            round.ours[i].warm / qMax(0.001, round.raw[i].warm));
    std::printf("first page + count, ours: cold %.1f ms, warm %.1f ms (goal <= 300 ms)\n",
        round.ours[0].cold + round.ours[2].cold, round.ours[0].warm + round.ours[2].warm);
    std::printf("of the first page: %d conversation look-ups, %.1f ms\n", round.lookupCount, round.lookups);
    std::printf("single-statement page (joins, all columns sorted), raw: first %.1f / %.1f ms, middle %.1f / "
                "%.1f ms (cold / warm)\n",
        round.single[0].cold, round.single[0].warm, round.single[1].cold, round.single[1].warm);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MessageStoreFixture::Shape shape;
    if (argc > 1)
        shape.messages = QByteArray(argv[1]).toInt();
    MessageStoreFixture fixture(shape);
    if (!fixture.prepareInBenchCache())
        return 1;
    BenchMachine::print();

    int inbox = 0;
    int unread = 0;
    int cacheSize = 0;
    {
        BenchStore store;
        inbox = store.emailsCount(1, InboxEmail, nullptr, true);
        unread = store.unreadEmailsCount(1, InboxEmail);
        cacheSize = store.cacheSize();
    }
    const int middlePage = qMax(1, (inbox / DbManager::kPageSize) / 2);
    std::printf("%d messages, Inbox %d (unread %d), middle page %d, encrypted store (SQLCipher, 1 KiB pages), page "
                "cache of both sides: PRAGMA cache_size = %d\n",
        shape.messages, inbox, unread, middlePage, cacheSize);

    {
        RawStore raw;
        raw.open(fixture.dbFilePath(), cacheSize);
        raw.exec("DROP INDEX IF EXISTS email_folder_date");
        raw.exec("DROP INDEX IF EXISTS email_conversation");
        raw.exec("DROP INDEX IF EXISTS email_references");
        raw.exec("DROP INDEX IF EXISTS email_thread");
        raw.exec("DROP INDEX IF EXISTS address_email");
        raw.exec("DROP INDEX IF EXISTS attachment_email");
    }
    // "quick": only the figures with the indexes.
    const bool quick = argc > 2 && QByteArray(argv[2]) == "quick";
    if (!quick) {
        const Round before = measureRound(fixture.dbFilePath(), middlePage, 1);
        print("without the store's indexes", before);
    }

    QElapsedTimer indexTimer;
    indexTimer.start();
    {
        DbManager store;
        store.createIndexes();
    }
    std::printf("\ncreating the indexes took %.1f s (once, at the first open)\n", indexTimer.elapsed() / 1000.0);
    const Round after = measureRound(fixture.dbFilePath(), middlePage, kRuns);
    print("with the store's indexes (created at open)", after);

    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = qMax(worst, after.ours[i].warm / qMax(0.001, after.raw[i].warm));
    std::printf("\nratio ours/raw (worst call, warm, with indexes): %.2f\n", worst);
    BenchMachine::printLoad("at end");
    return 0;
}
