// Message search: a folder's messages whose sender, subject, plain-text body
// or a To/Cc address contains the search text.

#include "DbManager.h"
#include "DbManager_folders_p.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "PassingPages_p.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"
#include "StoreReadCache_p.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QSet>
#include <QSqlQuery>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static NamedLogger logger("DbManager");

using namespace StoreFolders;

namespace {

std::atomic<quint64> s_searchScans { 0 };

// The sort position of the sending date.
constexpr int kDateColumn = 7;

// The search text is one bound value used in all four places; '\' escapes
// the wildcards '%' and '_' (and any other character) inside it.
//
// Most rows fail the search, and LIKE walks their text a character at a
// time. Ahead of each LIKE, holds_run() rejects a text quickly when it lacks
// :search_run, a run of ASCII characters that any text LIKE accepts must
// hold: LIKE compares ASCII letters without case and reads each ASCII
// character from exactly one byte, so the run's characters stand one after
// the other in the text's bytes. LIKE still decides every row that passes.
QString searchCondition(bool withRun)
{
    const auto like = [withRun](const char *column) {
        const QString test = QStringLiteral("%1 LIKE '%'||:search_text||'%' ESCAPE '\\'").arg(QLatin1String(column));
        return withRun ? QStringLiteral("(holds_run(%1, :search_run) AND %2)").arg(QLatin1String(column), test) : test;
    };
    return QStringLiteral(" AND (%1 OR %2 OR %3 OR id IN (SELECT email_id FROM address WHERE %4 AND (type = 0 OR "
                          "type = 1)))")
        .arg(like("from_address"), like("subject"), like("email_text"), like("address"));
}

QString searchIn(const char *folder, bool withRun = false)
{
    return QLatin1String(folder) + searchCondition(withRun);
}

// The longest run of characters that the pattern '%' + text + '%' (escape
// '\') names one after the other and that are all ASCII, so a text it
// matches holds them in a row (ASCII letters compared without case). Empty
// when there is none.
QByteArray requiredRun(const QString &text)
{
    QByteArray longest;
    QByteArray current;
    const auto endRun = [&] {
        if (current.size() > longest.size())
            longest = current;
        current.clear();
    };
    for (int i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        // LIKE reads the pattern up to its first zero character.
        if (c.isNull())
            break;
        if (c == QLatin1Char('%') || c == QLatin1Char('_')) {
            endRun();
            continue;
        }
        if (c == QLatin1Char('\\')) {
            // A trailing '\' escapes the pattern's closing '%'.
            if (i + 1 == text.size() || text.at(i + 1).isNull())
                break;
            c = text.at(++i);
        }
        if (c.unicode() < 0x80)
            current += char(c.unicode());
        else
            endRun();
    }
    endRun();
    return longest;
}

// ASCII capitals to small letters, every other byte as it is.
constexpr std::array<unsigned char, 256> foldTable()
{
    std::array<unsigned char, 256> table {};
    for (int b = 0; b < 256; ++b)
        table[b] = (b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b;
    return table;
}
constexpr std::array<unsigned char, 256> kFold = foldTable();

bool isLetter(unsigned char c)
{
    return c >= 'a' && c <= 'z';
}

// Whether the text holds the run (folded to small letters) at `at`.
bool runAt(const unsigned char *text, const std::string &run, int at)
{
    for (size_t i = 0; i < run.size(); ++i) {
        if (kFold[text[at + i]] != static_cast<unsigned char>(run[i]))
            return false;
    }
    return true;
}

// Whether the text holds the run, ASCII letters compared without case. The
// run is folded to small letters. Sixteen places at a time are sifted by
// the run's first and last byte (a letter matches in either case: its byte
// with 0x20 set), then the places left are compared.
bool holds(const unsigned char *text, int size, const std::string &run)
{
    const int n = int(run.size());
    if (n == 0)
        return true;
    int at = 0;
#ifdef __SSE2__
    const unsigned char first = run.front();
    const unsigned char last = run.back();
    const __m128i firstByte = _mm_set1_epi8(char(first));
    const __m128i lastByte = _mm_set1_epi8(char(last));
    const __m128i firstCase = _mm_set1_epi8(isLetter(first) ? 0x20 : 0);
    const __m128i lastCase = _mm_set1_epi8(isLetter(last) ? 0x20 : 0);
    for (; at + n - 1 + 16 <= size; at += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + n - 1));
        unsigned mask
            = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(starts, firstCase), firstByte),
                _mm_cmpeq_epi8(_mm_or_si128(ends, lastCase), lastByte))));
        for (; mask; mask &= mask - 1) {
            if (runAt(text, run, at + __builtin_ctz(mask)))
                return true;
        }
    }
#endif
    for (; at + n <= size; ++at) {
        if (runAt(text, run, at))
            return true;
    }
    return false;
}

// holds_run(text, run): 1 when the text holds the run (ASCII letters without
// case), 0 when not, NULL for a NULL text (as LIKE answers).
void holdsRun(sqlite3_context *context, int, sqlite3_value **values)
{
    const unsigned char *text = sqlite3_value_text(values[0]);
    if (!text)
        return;
    const int size = sqlite3_value_bytes(values[0]);
    // The run folded once per run of the statement, kept by SQLite.
    if (auto *kept = static_cast<const std::string *>(sqlite3_get_auxdata(context, 1))) {
        sqlite3_result_int(context, holds(text, size, *kept) ? 1 : 0);
        return;
    }
    const auto *run = reinterpret_cast<const char *>(sqlite3_value_text(values[1]));
    auto *folded = new std::string(run ? run : "", run ? size_t(sqlite3_value_bytes(values[1])) : 0);
    for (char &c : *folded)
        c = char(kFold[static_cast<unsigned char>(c)]);
    sqlite3_result_int(context, holds(text, size, *folded) ? 1 : 0);
    sqlite3_set_auxdata(context, 1, folded, [](void *kept) { delete static_cast<std::string *>(kept); });
}

// Whether the connection knows holds_run(). A connection on which it could
// not be registered searches with LIKE alone: the same rows, only slower.
bool hasSearchFunction(sqlite3 *connection)
{
    sqlite3_stmt *statement = nullptr;
    const int result = sqlite3_prepare_v2(connection, "SELECT holds_run(NULL, NULL)", -1, &statement, nullptr);
    sqlite3_finalize(statement);
    if (result == SQLITE_OK)
        return true;
    logger.warn() << "The search function is missing on this connection; searching without it";
    return false;
}

QVariantMap searchBindings(int profileId, const QString &searchText)
{
    // A null text is the empty text: it matches everything, as "" does,
    // rather than binding NULL, which would match nothing.
    const QString text = searchText.isNull() ? QStringLiteral("") : searchText;
    return { { QStringLiteral(":profile_id"), profileId }, { QStringLiteral(":search_text"), text } };
}

QVariantMap searchBindings(int profileId, const QString &searchText, bool standard, int typeOrFolderId)
{
    QVariantMap bindings = searchBindings(profileId, searchText);
    bindings.insert(standard ? QStringLiteral(":type") : QStringLiteral(":custom_folder_id"), typeOrFolderId);
    return bindings;
}

// Who asks for a search's matches: its count, or its page, which follows
// the count of the same request on the same connection (StoreReadCache::
// takeCounted).
enum class Asker { Count, Page };

// The ids of the folder's messages that pass the search condition,
// ascending; kept while nothing in the database changes. Null (logged) when
// the statement failed. A page may get its count's matches read before a
// later commit: `current` false then.
std::shared_ptr<const StoreReadCache::Matches> searchMatches(QSqlDatabase &db, StoreReadCache &cache,
    const char *folder, const QVariantMap &bindings, Asker asker, bool *ok, bool *current, const char *signature)
{
    // The quick test runs when the search text names a run and LIKE would
    // not refuse the pattern as too long (then it has to see every row).
    QString condition = searchIn(folder);
    QVariantMap values = bindings;
    const QString text = bindings.value(QStringLiteral(":search_text")).toString();
    const QByteArray run = requiredRun(text);
    sqlite3 *connection = SqlCipherDriver::connectionOf(db);
    if (!run.isEmpty() && connection
        && text.toUtf8().size() + 2 <= sqlite3_limit(connection, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)
        && hasSearchFunction(connection)) {
        condition = searchIn(folder, true);
        values.insert(QStringLiteral(":search_run"), QString::fromLatin1(run));
    }
    cache.validate(SqlCipherDriver::contentMark(db));
    *current = true;
    if (asker == Asker::Page) {
        if (auto counted = cache.takeCounted(condition, values, current)) {
            Utils::setOk(ok, true);
            return counted;
        }
    }
    if (auto kept = cache.matches(condition, values)) {
        if (asker == Asker::Count)
            cache.keepCounted(condition, values, kept);
        Utils::setOk(ok, true);
        return kept;
    }
    // The folder's index gives the sending date without reading more of the
    // rows. The rows that fail the quick test are read in whole, bodies and
    // all, each once: through a few pages of the connection's cache, which
    // would otherwise keep its fill of them (tens of MiB on each connection
    // that searched) for as long as it lives. Later pages of the search take
    // the ids kept here.
    const PassingPages pages(db);
    ++s_searchScans;
    SqlCipherCursor rows(db);
    auto matches = std::make_shared<StoreReadCache::Matches>();
    if (rows.prepare(QStringLiteral("SELECT id, sending_date FROM email WHERE ") + condition)) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            rows.bindValue(it.key(), it.value());
        while (rows.next())
            matches->dates.append({ int(rows.integer(0)), matches->values.read(rows, 1) });
    }
    const bool result = !rows.lastError().isValid();
    Utils::setOk(ok, result);
    if (!result) {
        logger.error() << QLatin1String(signature) << ";" << rows.lastError() << ";" << rows.lastQuery();
        return nullptr;
    }
    for (const KeyedRow &row : qAsConst(matches->dates))
        matches->ids.append(row.id);
    std::sort(matches->ids.begin(), matches->ids.end());
    matches->values.squeeze();
    cache.keep(condition, values, matches);
    if (asker == Asker::Count)
        cache.keepCounted(condition, values, matches);
    return matches;
}

} // namespace

quint64 DbManager::searchScans()
{
    return s_searchScans.load();
}

bool DbManager::addSearchFunction(const QSqlDatabase &db)
{
    sqlite3 *connection = SqlCipherDriver::connectionOf(db);
    return connection
        && sqlite3_create_function_v2(connection, "holds_run", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
               &holdsRun, nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

// A search's list and its count share one pass over the folder's messages:
// the ids that pass the search condition are read once (while nothing in the
// database changes), the count is their number, and a page lists the
// folder's messages among those ids.
QList<Email> DbManager::searchPage(const char *folder, const QVariantMap &bindings, int column, Qt::SortOrder order,
    int page, bool *ok, const char *signature)
{
    // A sort column outside the range fails before anything is read.
    QString unused;
    if (!pagedStatement(searchIn(folder), column, order, false, false, signature, &unused)) {
        Utils::setOk(ok, false);
        return QList<Email>();
    }
    bool found = false;
    bool current = true;
    const auto matches = searchMatches(m_db, readCache(), folder, bindings, Asker::Page, &found, &current, signature);
    if (!found) {
        Utils::setOk(ok, false);
        return QList<Email>();
    }
    QVariantMap folderBindings = bindings;
    folderBindings.remove(QStringLiteral(":search_text"));
    // By date, the page's 50 ids are picked from the matches in memory; of
    // matches read before a later commit, only those still in the folder.
    if (column == kDateColumn) {
        QList<int> ids = pageOf(matches->dates, matches->values, order, false, page * kPageSize - kPageSize, kPageSize);
        if (!current && !stillInFolder(folder, folderBindings, &ids, signature)) {
            Utils::setOk(ok, false);
            return QList<Email>();
        }
        return listedByIds(ids, column, order, false, false, ok, signature);
    }
    // The unary "+" keeps the id list from choosing the plan: the folder's
    // index is walked as for the folder list, and only the rows of the ids
    // are read.
    return pagedListWhere(
        QLatin1String(folder) + QStringLiteral(" AND +id IN (%1)").arg(FileUtils::joinIds(matches->ids)),
        folderBindings, column, order, page, false, false, ok, signature);
}

int DbManager::searchCount(const char *folder, const QVariantMap &bindings, bool *ok, const char *signature)
{
    bool current = true;
    const auto matches = searchMatches(m_db, readCache(), folder, bindings, Asker::Count, ok, &current, signature);
    return matches ? matches->ids.size() : 0;
}

bool DbManager::stillInFolder(const char *folder, const QVariantMap &bindings, QList<int> *ids, const char *signature)
{
    if (ids->isEmpty())
        return true;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // The page's few ids are looked up by row id. With the folder's index
    // the statement would walk the whole folder's entries to test each
    // against the list: on a large account some 17 MiB of index pages,
    // which stay in the connection's page cache.
    if (!prepareQuery(query,
            QStringLiteral("SELECT id FROM email NOT INDEXED WHERE ") + QLatin1String(folder)
                + QStringLiteral(" AND id IN (%1)").arg(FileUtils::joinIds(*ids)),
            signature))
        return false;
    bindAll(query, bindings);
    if (!execQuery(query, signature))
        return false;
    QSet<int> kept;
    while (query.next())
        kept.insert(query.value(0).toInt());
    ids->erase(std::remove_if(ids->begin(), ids->end(), [&kept](int id) { return !kept.contains(id); }), ids->end());
    return true;
}

QList<Email> DbManager::searchEmails(int profileId, int typeOrFolderId, const QString &searchText, int column,
    Qt::SortOrder order, int page, bool *ok, bool standard)
{
    return searchPage(standard ? kStandardFolder : kUserFolder,
        searchBindings(profileId, searchText, standard, typeOrFolderId), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchEmailsCount(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard)
{
    return searchCount(standard ? kStandardFolder : kUserFolder,
        searchBindings(profileId, searchText, standard, typeOrFolderId), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchDeletedEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kTrash, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchDeletedEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kTrash, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchSpamEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kSpamList, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchSpamEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kSpamList, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchFavoriteEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kFavorite, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchFavoriteEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kFavorite, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}

QList<Email> DbManager::searchImportantEmails(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    return searchPage(kImportant, searchBindings(profileId, searchText), column, order, page, ok, Q_FUNC_INFO);
}

int DbManager::searchImportantEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    return searchCount(kImportant, searchBindings(profileId, searchText), ok, Q_FUNC_INFO);
}
