// Conversation view and search on a generated 100k-message account in the
// encrypted store: the Inbox's first conversation page (50 rows, by date)
// with the conversation count, and a search for a word that 1% of the
// bodies hold (count + first page). Each goes through DbManager and, in the
// same run, through the same statements on the SQLCipher C API directly.
//
// Usage: bench_conversations [messages]   (default 100000)

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "DbManager.h"
#include "MessageStoreFixture.h"
#include "SqlCipherDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

const int kRuns = 5;
const char kWord[] = "zephyrine";

class BenchStore : public DbManager
{
public:
    using DbManager::pagedStatement;
};

// The statements the store runs, written out for the raw side.
const char kScan[] = "SELECT id, hdr_message_id, hdr_references, type, (custom_folder_id is NULL AND is_spam = 0 AND "
                     "is_deleted = 0 AND is_completely_removed = 0) AS in_folder, typeof(sending_date) AS date_kind, "
                     "CAST(sending_date AS TEXT) AS date_text, length(hdr_references) AS references_length FROM email "
                     "WHERE profile_id = :profile_id AND hdr_message_id is not NULL";
const char kGroupedInbox[] = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) "
                             "AND custom_folder_id IS NULL AND is_deleted = 0 AND is_spam = 0 AND "
                             "is_completely_removed = 0";
const char kSearchInbox[]
    = "profile_id = :profile_id AND type = :type AND custom_folder_id IS NULL AND is_deleted = 0 AND is_spam = 0 AND "
      "is_completely_removed = 0 AND (from_address LIKE '%'||:search_text||'%' ESCAPE '\\' OR subject LIKE "
      "'%'||:search_text||'%' ESCAPE '\\' OR email_text LIKE '%'||:search_text||'%' ESCAPE '\\' OR id IN (SELECT "
      "email_id FROM address WHERE address LIKE '%'||:search_text||'%' ESCAPE '\\' AND (type = 0 OR type = 1)))";

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

// Times of the parts of one raw run, ms.
struct Parts
{
    double scan = 0, ofType = 0, representatives = 0, page = 0, members = 0, count = 0;
};

class RawStore
{
public:
    bool open(const QString &path)
    {
        m_db = MessageStoreFixture::openRawConnection(path);
        return m_db != nullptr;
    }
    ~RawStore() { sqlite3_close_v2(m_db); }
    bool exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3_stmt *prepare(const std::string &sql)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "raw prepare failed: %s\n", sqlite3_errmsg(m_db));
        return stmt;
    }
    static void bind(sqlite3_stmt *stmt, const char *name, int value)
    {
        const int index = sqlite3_bind_parameter_index(stmt, name);
        if (index > 0)
            sqlite3_bind_int(stmt, index, value);
    }
    static void bind(sqlite3_stmt *stmt, const char *name, const std::string &value)
    {
        const int index = sqlite3_bind_parameter_index(stmt, name);
        if (index > 0)
            sqlite3_bind_text(stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }
    static std::string text(sqlite3_stmt *stmt, int column)
    {
        const unsigned char *value = sqlite3_column_text(stmt, column);
        return value ? std::string(reinterpret_cast<const char *>(value), size_t(sqlite3_column_bytes(stmt, column)))
                     : std::string();
    }

    // The grouped ids of the Inbox, as the store builds them.
    std::string groupedIds(Parts *parts)
    {
        QElapsedTimer timer;
        timer.start();
        struct Row
        {
            int id;
            std::string messageId;
            std::vector<std::string> references;
            int type;
            bool inFolder;
            int dateRank;
            double dateNumber;
            std::string dateBytes;
            int referencesLength;
        };
        std::vector<Row> rows;
        std::unordered_set<std::string> ofType;
        sqlite3_stmt *scan = prepare(kScan);
        bind(scan, ":profile_id", 1);
        while (sqlite3_step(scan) == SQLITE_ROW) {
            if (sqlite3_column_type(scan, 0) == SQLITE_NULL)
                continue;
            Row row { sqlite3_column_int(scan, 0), text(scan, 1), {}, sqlite3_column_int(scan, 3),
                sqlite3_column_int(scan, 4) == 1, 0, 0, std::string(),
                sqlite3_column_type(scan, 7) == SQLITE_NULL ? -1 : sqlite3_column_int(scan, 7) };
            const std::string kind = text(scan, 5);
            if (kind == "integer" || kind == "real") {
                row.dateRank = 1;
                row.dateNumber = sqlite3_column_double(scan, 6);
            } else if (kind == "text" || kind == "blob") {
                row.dateRank = kind == "text" ? 2 : 3;
                row.dateBytes = text(scan, 6);
            }
            if (row.inFolder)
                row.references = split(text(scan, 2));
            if (row.type == InboxEmail)
                ofType.insert(row.messageId);
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(scan);
        std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            if (a.dateRank != b.dateRank)
                return a.dateRank > b.dateRank;
            if (a.dateRank == 1 && a.dateNumber != b.dateNumber)
                return a.dateNumber > b.dateNumber;
            if (a.dateRank >= 2 && a.dateBytes != b.dateBytes)
                return a.dateBytes > b.dateBytes;
            return a.referencesLength > b.referencesLength;
        });
        parts->scan += timer.nsecsElapsed() / 1e6;

        timer.restart();
        std::unordered_map<std::string, std::vector<std::string>> hash;
        for (const Row &row : rows) {
            if (!row.inFolder)
                continue;
            if (row.type != InboxEmail) {
                bool match = false;
                for (const std::string &reference : row.references)
                    match = match || ofType.count(reference);
                if (!match)
                    continue;
            }
            const auto file = [&hash, &row](const std::string &key) {
                auto it = hash.find(key);
                if (it == hash.end())
                    hash.emplace(key, std::vector<std::string> { row.messageId });
                else if (std::find(it->second.begin(), it->second.end(), row.messageId) == it->second.end())
                    it->second.push_back(row.messageId);
            };
            if (row.references.empty()) {
                file(row.messageId);
            } else {
                hash.erase(row.messageId);
                for (const std::string &reference : row.references)
                    file(reference);
            }
        }
        parts->ofType += timer.nsecsElapsed() / 1e6;

        timer.restart();
        std::unordered_set<std::string> wanted;
        for (const auto &entry : hash) {
            if (!entry.second.empty())
                wanted.insert(entry.second.front());
        }
        std::string ids;
        for (const Row &row : rows) {
            if (wanted.empty())
                break;
            if (row.id > 0 && wanted.erase(row.messageId)) {
                if (!ids.empty())
                    ids += ',';
                ids += std::to_string(row.id);
            }
        }
        parts->representatives += timer.nsecsElapsed() / 1e6;
        return ids;
    }

    // The conversation look-up of a page's messages with References (all of
    // one account and state here), with the row reader's statements: the
    // messages their references name, the References texts that can match,
    // and the members' dates. The texts are read, not matched.
    void members(const std::vector<std::vector<std::string>> &referenceLists, bool spam, bool deleted)
    {
        const std::string state = "profile_id = :profile_id AND is_spam = " + std::to_string(spam ? 1 : 0)
            + " AND is_deleted = " + std::to_string(deleted ? 1 : 0);
        std::vector<std::string> references;
        std::unordered_set<std::string> seen;
        for (const auto &list : referenceLists)
            for (const std::string &reference : list)
                if (seen.insert(reference).second)
                    references.push_back(reference);
        std::string in;
        for (size_t i = 0; i < references.size(); ++i)
            in += (i ? "," : "") + std::string(":reference_") + std::to_string(i);
        std::string ids;
        sqlite3_stmt *named
            = prepare("SELECT id, hdr_message_id FROM email WHERE " + state + " AND hdr_message_id IN (" + in + ")");
        bind(named, ":profile_id", 1);
        for (size_t i = 0; i < references.size(); ++i)
            bind(named, (":reference_" + std::to_string(i)).c_str(), references[i]);
        while (sqlite3_step(named) == SQLITE_ROW)
            ids += (ids.empty() ? "" : ",") + std::to_string(sqlite3_column_int(named, 0));
        sqlite3_finalize(named);
        sqlite3_stmt *texts = prepare("SELECT id, hdr_references FROM email WHERE " + state
            + " AND hdr_references IS NOT NULL AND hdr_references <> ''");
        bind(texts, ":profile_id", 1);
        size_t bytes = 0;
        while (sqlite3_step(texts) == SQLITE_ROW)
            bytes += size_t(sqlite3_column_bytes(texts, 1));
        sqlite3_finalize(texts);
        if (!ids.empty()) {
            sqlite3_stmt *dates = prepare("SELECT id, sending_date FROM email WHERE id IN (" + ids + ")");
            while (sqlite3_step(dates) == SQLITE_ROW)
                bytes += size_t(sqlite3_column_bytes(dates, 1));
            sqlite3_finalize(dates);
        }
        m_checksum += bytes;
    }

    void single(const std::vector<std::string> &references, bool spam, bool deleted)
    {
        std::string in;
        std::string like;
        for (size_t i = 0; i < references.size(); ++i) {
            in += (i ? "," : "") + std::string(":reference_") + std::to_string(i);
            like += " OR hdr_references LIKE :pattern_" + std::to_string(i) + " ";
        }
        sqlite3_stmt *stmt = prepare("SELECT id FROM email WHERE profile_id = :profile_id AND is_spam = "
            + std::to_string(spam ? 1 : 0) + " AND is_deleted = " + std::to_string(deleted ? 1 : 0)
            + " AND (hdr_message_id in (" + in + ") " + like + ") ORDER BY sending_date");
        bind(stmt, ":profile_id", 1);
        for (size_t i = 0; i < references.size(); ++i) {
            bind(stmt, (":reference_" + std::to_string(i)).c_str(), references[i]);
            bind(stmt, (":pattern_" + std::to_string(i)).c_str(), "%" + references[i] + "%");
        }
        while (sqlite3_step(stmt) == SQLITE_ROW)
            m_checksum += size_t(sqlite3_column_int(stmt, 0));
        sqlite3_finalize(stmt);
    }

    // A page: every column read, then each row's conversation look-up.
    int page(const QString &statement, const std::function<void(sqlite3_stmt *)> &binder, Parts *parts)
    {
        QElapsedTimer timer;
        timer.start();
        sqlite3_stmt *stmt = prepare(statement.toStdString());
        binder(stmt);
        bind(stmt, ":limit", DbManager::kPageSize);
        bind(stmt, ":offset", 0);
        struct Listed
        {
            int id;
            std::vector<std::string> references;
            bool spam, deleted;
        };
        std::vector<Listed> listed;
        qint64 sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                sum += sqlite3_column_bytes(stmt, i);
            listed.push_back({ sqlite3_column_int(stmt, 0), split(text(stmt, 20)), sqlite3_column_int(stmt, 15) != 0,
                sqlite3_column_int(stmt, 13) != 0 });
        }
        sqlite3_finalize(stmt);
        parts->page += timer.nsecsElapsed() / 1e6;
        timer.restart();
        std::map<std::pair<bool, bool>, std::vector<std::vector<std::string>>> byState;
        for (const Listed &row : listed) {
            if (!row.references.empty())
                byState[{ row.spam, row.deleted }].push_back(row.references);
        }
        for (const auto &state : byState) {
            if (state.second.size() == 1) {
                // A single message: its own statement.
                single(state.second.front(), state.first.first, state.first.second);
            } else {
                members(state.second, state.first.first, state.first.second);
            }
        }
        parts->members += timer.nsecsElapsed() / 1e6;
        return int(listed.size()) + int(sum % 2);
    }

    int count(const std::string &condition, const std::function<void(sqlite3_stmt *)> &binder, Parts *parts)
    {
        QElapsedTimer timer;
        timer.start();
        sqlite3_stmt *stmt = prepare("SELECT count(id) as emails_count FROM email WHERE " + condition);
        binder(stmt);
        int value = 0;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        parts->count += timer.nsecsElapsed() / 1e6;
        return value;
    }

private:
    sqlite3 *m_db = nullptr;
    size_t m_checksum = 0;
};

struct Figure
{
    double cold = 0;
    double warm = 0;
};

Figure measure(const std::function<void()> &call)
{
    QElapsedTimer timer;
    timer.start();
    call();
    Figure figure;
    figure.cold = timer.nsecsElapsed() / 1e6;
    QVector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        timer.restart();
        call();
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    figure.warm = times.at(times.size() / 2);
    return figure;
}

void printRow(const char *name, const Figure &ours, const Figure &raw)
{
    std::printf("%-34s %9.1f ms %9.1f ms %9.1f ms %9.1f ms %7.2f\n", name, ours.cold, raw.cold, ours.warm, raw.warm,
        ours.warm / qMax(0.001, raw.warm));
}

void printParts(const char *name, const Parts &parts, int runs)
{
    std::printf("  raw parts of %s (mean ms): scan %.1f, hash %.1f, representatives %.1f, page %.1f, "
                "page look-ups %.1f, count %.1f\n",
        name, parts.scan / runs, parts.ofType / runs, parts.representatives / runs, parts.page / runs,
        parts.members / runs, parts.count / runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MessageStoreFixture::Shape shape;
    if (argc > 1)
        shape.messages = QByteArray(argv[1]).toInt();
    MessageStoreFixture fixture(shape);
    if (!fixture.prepare(QCoreApplication::applicationDirPath() + QStringLiteral("/cache"))) {
        std::fprintf(stderr, "cannot prepare the generated store\n");
        return 1;
    }
    if (fixture.generationSeconds() > 0)
        std::printf("generated %d messages in %.1f s\n", shape.messages, fixture.generationSeconds());

    // The searched word goes into 1% of the bodies.
    {
        RawStore raw;
        if (!raw.open(fixture.dbFilePath())
            || !raw.exec("UPDATE email SET email_text = email_text || ' zephyrine' WHERE id % 100 = 7")) {
            std::fprintf(stderr, "cannot plant the search word\n");
            return 1;
        }
    }

    int conversations = 0, inConversation = 0, largest = 0, inbox = 0, grouped = 0, found = 0;
    {
        DbManager store;
        store.init(); // the store's indexes, as at every start
        inbox = store.emailsCount(1, InboxEmail, nullptr, true);
        grouped = store.emailsCountGrouped(1, InboxEmail, nullptr, true);
        found = store.searchEmailsCount(1, InboxEmail, QLatin1String(kWord), nullptr, true);
    }
    {
        // Conversation sizes over the account: messages sharing a root (the
        // first reference, or their own Message-ID).
        RawStore raw;
        raw.open(fixture.dbFilePath());
        sqlite3_stmt *stmt = raw.prepare("SELECT hdr_message_id, hdr_references FROM email WHERE profile_id = 1");
        std::unordered_map<std::string, int> sizes;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const std::vector<std::string> references = split(RawStore::text(stmt, 1));
            ++sizes[references.empty() ? RawStore::text(stmt, 0) : references.front()];
        }
        sqlite3_finalize(stmt);
        for (const auto &entry : sizes) {
            if (entry.second > 1) {
                ++conversations;
                inConversation += entry.second;
                largest = qMax(largest, entry.second);
            }
        }
    }
    std::printf("%d messages; Inbox %d messages in %d conversation rows; %d conversations of 2 or more hold %d "
                "messages (%.0f%%, largest %d); '%s' in %d Inbox messages\n",
        shape.messages, inbox, grouped, conversations, inConversation, 100.0 * inConversation / qMax(1, shape.messages),
        largest, kWord, found);

    Figure ours[4];
    {
        DbManager store;
        bool ok = false;
        ours[0] = measure([&] {
            store.emailsListGrouped(1, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true);
            store.emailsCountGrouped(1, InboxEmail, &ok, true);
        });
        ours[1] = measure([&] { store.groupedEmailIdsStringByType2(1, InboxEmail, &ok); });
        ours[2] = measure([&] {
            store.searchEmailsCount(1, InboxEmail, QLatin1String(kWord), &ok, true);
            store.searchEmails(1, InboxEmail, QLatin1String(kWord), 7, Qt::DescendingOrder, 1, &ok, true);
        });
        ours[3] = measure(
            [&] { store.searchEmails(1, InboxEmail, QLatin1String(kWord), 7, Qt::DescendingOrder, 1, &ok, true); });
    }

    Figure raw[4];
    Parts groupedParts, searchParts;
    {
        RawStore store;
        if (!store.open(fixture.dbFilePath())) {
            std::fprintf(stderr, "raw open failed\n");
            return 1;
        }
        const auto inboxBinder = [](sqlite3_stmt *stmt) {
            RawStore::bind(stmt, ":profile_id", 1);
            RawStore::bind(stmt, ":type", InboxEmail);
        };
        const auto searchBinder = [&inboxBinder](sqlite3_stmt *stmt) {
            inboxBinder(stmt);
            RawStore::bind(stmt, ":search_text", std::string(kWord));
        };
        raw[0] = measure([&] {
            // The list and the count each build the grouped ids, as the store does.
            QString statement;
            const QString condition
                = QLatin1String(kGroupedInbox).arg(QString::fromStdString(store.groupedIds(&groupedParts)));
            BenchStore::pagedStatement(condition, 7, Qt::DescendingOrder, true, true, "bench", &statement);
            store.page(statement, inboxBinder, &groupedParts);
            store.count(
                QLatin1String(kGroupedInbox).arg(QString::fromStdString(store.groupedIds(&groupedParts))).toStdString(),
                inboxBinder, &groupedParts);
        });
        Parts ignored;
        raw[1] = measure([&] { store.groupedIds(&ignored); });
        QString searchStatement;
        BenchStore::pagedStatement(
            QLatin1String(kSearchInbox), 7, Qt::DescendingOrder, false, false, "bench", &searchStatement);
        raw[2] = measure([&] {
            store.count(kSearchInbox, searchBinder, &searchParts);
            store.page(searchStatement, searchBinder, &searchParts);
        });
        raw[3] = measure([&] { store.page(searchStatement, searchBinder, &ignored); });
    }

    std::printf("\n%-34s %12s %12s %12s %12s %7s\n", "call", "ours cold", "raw cold", "ours warm", "raw warm", "ratio");
    printRow("grouped Inbox page 1 + count", ours[0], raw[0]);
    printRow("  of which: grouped ids (once)", ours[1], raw[1]);
    printRow("search count + page 1", ours[2], raw[2]);
    printRow("  of which: search page 1", ours[3], raw[3]);
    printParts("grouped page + count", groupedParts, kRuns + 1);
    printParts("search count + page", searchParts, kRuns + 1);
    std::printf("goal: grouped page + count <= 1000 ms (ours warm %.1f ms), search count + page <= 1000 ms (ours "
                "warm %.1f ms)\n",
        ours[0].warm, ours[2].warm);
    std::printf("\nratio ours/raw (worst, warm): %.2f\n",
        qMax(ours[0].warm / qMax(0.001, raw[0].warm), ours[2].warm / qMax(0.001, raw[2].warm)));
    return 0;
}
