// Conversation grouping: one row per conversation (its newest message) plus
// every message without a Message-ID, formed from Message-ID and References.

#include "DbManager.h"
#include "DbManager_folders_p.h"

#include "ConversationGrouping_p.h"
#include "ConversationHeaders.h"
#include "FileUtils.h"
#include "NamedLogger.h"
#include "PassingPages_p.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"
#include "StoreReadCache_p.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

static NamedLogger logger("DbManager");

using namespace StoreFolders;

namespace {

// Conditions of the conversation views; %1 takes the grouped ids (integers only).
const char kGroupedStandard[] = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) "
                                "AND custom_folder_id IS NULL AND is_deleted = 0 AND is_spam = 0 AND "
                                "is_completely_removed = 0";
const char kGroupedCustom[] = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND "
                              "custom_folder_id = :custom_folder_id AND is_deleted = 0 AND is_spam = 0 AND "
                              "is_completely_removed = 0";
const char kGroupedTrash[]
    = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_deleted = 1 AND "
      "is_completely_removed = 0";
const char kGroupedSpamList[]
    = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_spam = 1 AND "
      "is_completely_removed = 0";
const char kGroupedSpamCount[]
    = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_spam = 1 AND is_deleted = 0 AND "
      "is_completely_removed = 0";
const char kGroupedUnpaged[] = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) "
                               "AND is_spam = 0 AND is_deleted = 0 AND custom_folder_id IS NULL AND "
                               "is_completely_removed = 0";
const char kUnreadStandard[]
    = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) AND custom_folder_id is "
      "null AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 AND is_read = 0";
const char kUnreadCustom[] = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND "
                             "custom_folder_id = :custom_folder_id AND is_deleted = 0 AND is_spam = 0 AND "
                             "is_completely_removed = 0 AND is_read = 0";

// SQLite 3.15 takes at most 999 bound values in one statement.
constexpr int kMaxBoundIds = 500;

QString grouped(const char *condition, const QString &ids)
{
    return QLatin1String(condition).arg(ids);
}

} // namespace

void DbManager::buildReferencesHash(QString messageId, const QStringList &references, ThreadHash &hash)
{
    const auto file = [&hash, &messageId](const QString &key) {
        auto it = hash.find(key);
        if (it == hash.end())
            hash.insert(key, QStringList { messageId });
        else if (!it->contains(messageId))
            it->append(messageId);
    };
    // An empty reference names no message: it files the message under nothing.
    const bool named = std::any_of(
        references.cbegin(), references.cend(), [](const QString &reference) { return !reference.isEmpty(); });
    if (!named) {
        file(messageId);
        return;
    }
    // A message that others name in their References files under their root.
    hash.remove(messageId);
    for (const QString &reference : references) {
        if (!reference.isEmpty())
            file(reference);
    }
}

QList<int> DbManager::emailIdsByReferencesHash(int profileId, ThreadHash &hash, bool *ok)
{
    // Callers hold the lock already; taking it again (it is recursive) keeps
    // a direct call safe as well.
    QList<int> ids;
    QSet<QString> wanted;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        if (!it->isEmpty())
            wanted.insert(it->first());
    }
    if (wanted.isEmpty()) {
        Utils::setOk(ok, true);
        return ids;
    }
    // Of the account's messages with one of the wanted Message-IDs, the one
    // with the latest sending date counts, whatever its folder and state. One
    // pass over the account's Message-IDs picks them: no statement text grows
    // with the number of conversations, and nothing from a header reaches it.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = runStatement(query,
        QStringLiteral("SELECT id, hdr_message_id FROM email WHERE profile_id = :profile_id AND hdr_message_id IS NOT "
                       "NULL ORDER BY sending_date DESC"),
        { { QStringLiteral(":profile_id"), profileId } }, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return ids;
    while (query.next() && !wanted.isEmpty()) {
        if (query.isNull(0))
            continue;
        const int id = query.value(0).toInt();
        if (id > 0 && wanted.remove(query.value(1).toString()))
            ids.append(id);
    }
    return ids;
}

bool DbManager::hasTypeMatchIn(int profileId, int type, const QStringList &messageIds, bool *ok)
{
    if (messageIds.isEmpty()) {
        Utils::setOk(ok, true);
        return false;
    }
    // The Message-IDs are bound, in groups within SQLite's limit.
    bool result = true;
    int count = 0;
    for (int start = 0; start < messageIds.size() && result && count == 0; start += kMaxBoundIds) {
        const QStringList part = messageIds.mid(start, kMaxBoundIds);
        QStringList placeholders;
        for (int i = 0; i < part.size(); ++i)
            placeholders << QStringLiteral(":message_id_%1").arg(i);
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        result = prepareQuery(query,
            QStringLiteral("SELECT count(id) as emails_count FROM email WHERE profile_id = :profile_id AND type = "
                           ":type AND hdr_message_id in (%1)")
                .arg(placeholders.join(QLatin1Char(','))),
            Q_FUNC_INFO);
        if (result) {
            query.bindValue(QStringLiteral(":profile_id"), profileId);
            query.bindValue(QStringLiteral(":type"), type);
            for (int i = 0; i < part.size(); ++i)
                query.bindValue(placeholders.at(i), part.at(i));
            result = execQuery(query, Q_FUNC_INFO);
        }
        if (result && query.next())
            count = query.value(0).toInt();
    }
    Utils::setOk(ok, result);
    return result && count > 0;
}

namespace {

// The saved conversation headers of an account: the version of the store
// they were read from, and their head (ConversationGrouping::savedHeaders).
// The rest follows in pieces of their own rows, in the order of their
// numbers. (A store saved by a version before keeps the whole form in the
// head's row and no pieces, which reads the same.)
const char kReadSavedHeaders[]
    = "SELECT version, typeof(data), length(data) FROM conversation_headers WHERE profile_id = :profile_id";
const char kSavedPiecesSize[] = "SELECT coalesce(sum(length(data)), 0), count(*) = count(CASE typeof(data) WHEN "
                                "'blob' THEN 1 END) FROM conversation_header_pieces WHERE profile_id = :profile_id";
const char kReadSavedPieces[]
    = "SELECT data FROM conversation_header_pieces WHERE profile_id = :profile_id ORDER BY piece";
// A save begins by removing what is saved (only for an account that is
// still there, asked first in the same transaction), writes the pieces, and
// the head last: until then the account reads as having none saved.
const char kAccountThere[] = "SELECT 1 FROM profile WHERE id = :profile_id";
const char kForgetSavedHead[] = "DELETE FROM conversation_headers WHERE profile_id = :profile_id";
const char kForgetSavedPieces[] = "DELETE FROM conversation_header_pieces WHERE profile_id = :profile_id";
const char kSavePiece[]
    = "INSERT INTO conversation_header_pieces(profile_id, piece, data) VALUES (:profile_id, :piece, :data)";
const char kSaveHead[] = "INSERT OR REPLACE INTO conversation_headers(profile_id, version, data) VALUES "
                         "(:profile_id, :version, :data)";
// Rows learned by id since the store got the headers, after which they are
// saved again: a start learns those rows one statement per few hundred.
constexpr int kSaveAfterLearned = 500;
// Rows whose Message-ID is compared with the saved one before the saved
// headers are used.
constexpr int kSampledRows = 16;
// Bytes of a saved piece, each written in a transaction of its own. Its
// pages must fit well within the small page cache the save runs with
// (PassingPages): pages that do not are spilled into the file before the
// commit, which locks every other connection out, the window's included,
// until the piece is written. (The reason the form is not one row: a row
// is written whole, in one transaction.)
constexpr int kSaveChunk = 1 << 18;
// Saves started again after the kept headers changed under them.
constexpr int kSaveAttempts = 3;
// Ahead of the window's first page (ConversationHeaders::beginStartPage),
// and whether a grouping took the start's states after commits since.
std::atomic<bool> s_startPage { false };
std::atomic<bool> s_startStatesOvertaken { false };
thread_local bool t_firstPageReading = false;
enum class SaveOutcome { Saved, Changed, Failed, Stopped };

// Reads the saved conversation headers of an account into a workspace that
// keeps none; false (nothing kept) when there are none, or they are not
// whole or not of this store: the store's id counter (`largestId`) must
// reach their ids, and rows spread over them must have the Message-IDs kept.
bool readSavedHeaders(
    const QSqlDatabase &db, int profileId, ConversationGrouping::Workspace &workspace, qint64 schema, size_t largestId)
{
    if (largestId == 0 || largestId > size_t(std::numeric_limits<int>::max()))
        return false;
    qint64 headSize = 0;
    qint64 piecesSize = 0;
    {
        SqlCipherCursor rows(db);
        if (!rows.prepare(QLatin1String(kReadSavedHeaders)))
            return false;
        rows.bindValue(QStringLiteral(":profile_id"), profileId);
        if (!rows.next() || rows.type(0) != SqlCipherCursor::Integer || rows.integer(0) != DbManager::kDbVersion
            || rows.text(1).toByteArray() != "blob")
            return false;
        headSize = rows.integer(2);
        SqlCipherCursor pieces(db);
        if (!pieces.prepare(QLatin1String(kSavedPiecesSize)))
            return false;
        pieces.bindValue(QStringLiteral(":profile_id"), profileId);
        if (!pieces.next() || pieces.integer(1) != 1)
            return false;
        piecesSize = pieces.integer(0);
    }
    // Read in pieces straight into the workspace: the bytes are not held
    // whole on the way.
    const PassingPages pages(db);
    sqlite3 *connection = SqlCipherDriver::connectionOf(db);
    sqlite3_blob *blob = nullptr;
    if (!connection
        || sqlite3_blob_open(connection, "main", "conversation_headers", "data", profileId, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    SqlCipherCursor pieces(db);
    if (!pieces.prepare(QLatin1String(kReadSavedPieces))) {
        sqlite3_blob_close(blob);
        return false;
    }
    pieces.bindValue(QStringLiteral(":profile_id"), profileId);
    int headOffset = 0;
    SqlCipherCursor::Bytes piece;
    int pieceOffset = 0;
    const bool restored = ConversationGrouping::restoreHeaders(
        workspace, size_t(headSize + piecesSize),
        [&](char *into, size_t bytes) {
            // A quit stops the connection's statements; the blob's reads go on
            // without one.
            if (SqlCipherDriver::readingStopped(db))
                return false;
            while (bytes > 0 && headOffset < headSize) {
                const int read
                    = int(std::min<qint64>(qint64(std::min<size_t>(bytes, kSaveChunk)), headSize - headOffset));
                if (sqlite3_blob_read(blob, into, read, headOffset) != SQLITE_OK)
                    return false;
                into += read;
                headOffset += read;
                bytes -= size_t(read);
            }
            while (bytes > 0) {
                if (pieceOffset == piece.size) {
                    if (!pieces.next())
                        return false;
                    piece = pieces.bytes(0);
                    pieceOffset = 0;
                    continue;
                }
                const int read = int(std::min<size_t>(bytes, size_t(piece.size - pieceOffset)));
                std::memcpy(into, piece.data + pieceOffset, size_t(read));
                into += read;
                pieceOffset += read;
                bytes -= size_t(read);
            }
            return true;
        },
        schema, int(largestId));
    sqlite3_blob_close(blob);
    if (!restored) {
        logger.info() << "the saved conversation headers of account" << profileId
                      << "do not read back; the account is read whole";
        return false;
    }
    bool matches = ConversationGrouping::lastKnownId(workspace) >= 0;
    const QVector<int> sample = ConversationGrouping::sampleIds(workspace, kSampledRows);
    if (matches && !sample.isEmpty()) {
        QStringList ids;
        for (int id : sample)
            ids << QString::number(id);
        SqlCipherCursor rows(db);
        matches = rows.prepare(
            QStringLiteral("SELECT id, hdr_message_id FROM email WHERE id IN (%1)").arg(ids.join(QLatin1Char(','))));
        while (matches && rows.next())
            matches = ConversationGrouping::headerMatches(workspace, int(rows.integer(0)), rows, 1);
        matches = matches && !rows.lastError().isValid();
    }
    if (!matches) {
        logger.info() << "the saved conversation headers of account" << profileId
                      << "are not of this store; the account is read whole";
        ConversationGrouping::forgetHeaders(workspace);
    }
    return matches;
}

// The first grouping of an account in this process starts from the headers
// a start before saved, if they are there (the caller holds the entry's
// mutex).
void readSavedOnce(
    const QSqlDatabase &db, SharedWorkspaces::Entry &entry, int profileId, qint64 schema, size_t largestId)
{
    if (entry.savedRead)
        return;
    entry.savedRead = true;
    if (!ConversationGrouping::knowsHeaders(*entry.workspace))
        readSavedHeaders(db, profileId, *entry.workspace, schema, largestId);
}

// Writes a statement of the save with the account's id and `bytes` as its
// data (inside a transaction of the caller); false when it failed (logged).
// `gone`: the account is not there (removed meanwhile).
bool writeSaved(const QSqlDatabase &db, const char *statement, int profileId, const QVariantMap &values,
    const char *bytes, int size, bool *gone)
{
    *gone = false;
    QSqlQuery query(db);
    query.prepare(QLatin1String(statement));
    query.bindValue(QStringLiteral(":profile_id"), profileId);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    query.bindValue(QStringLiteral(":data"), QByteArray::fromRawData(bytes, size));
    if (query.exec())
        return true;
    SqlCipherCursor account(db);
    if (account.prepare(QLatin1String(kAccountThere))) {
        account.bindValue(QStringLiteral(":profile_id"), profileId);
        *gone = !account.next() && !account.lastError().isValid();
    }
    if (!*gone)
        logger.error() << Q_FUNC_INFO << "cannot write the saved headers of account" << profileId << ";"
                       << query.lastError();
    return false;
}

// The largest id the store gave (of any account): the table's row of the
// id counter (its ids are never given twice), without a read of the table
// itself; 0 when not known.
size_t largestIdOf(const QSqlDatabase &db)
{
    SqlCipherCursor rows(db);
    if (!rows.prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'email'")) || !rows.next()
        || rows.type(0) != SqlCipherCursor::Integer)
        return 0;
    const qint64 largest = rows.integer(0);
    return largest > 0 ? size_t(largest) : 0;
}

// The account's rows and its smallest id, for sizing the buffers of a full
// scan of it; false when not known.
bool accountSize(const QSqlDatabase &db, int profileId, size_t *rows, int *firstId)
{
    SqlCipherCursor cursor(db);
    if (!cursor.prepare(QStringLiteral("SELECT count(*), min(id) FROM email WHERE profile_id = :profile_id")))
        return false;
    cursor.bindValue(QStringLiteral(":profile_id"), profileId);
    if (!cursor.next() || cursor.type(0) != SqlCipherCursor::Integer)
        return false;
    *rows = size_t(std::max<qint64>(0, cursor.integer(0)));
    const qint64 first = cursor.type(1) == SqlCipherCursor::Integer ? cursor.integer(1) : 0;
    *firstId = first > 0 && first <= std::numeric_limits<int>::max() ? int(first) : 0;
    return true;
}

} // namespace

StoreReadCache &DbManager::readCache()
{
    if (!m_readCache)
        m_readCache = std::make_unique<StoreReadCache>();
    return *m_readCache;
}

std::shared_ptr<const ConversationGrouping> DbManager::grouping(
    ConversationScan scan, int profileId, int type, bool *ok, const char *signature)
{
    // No lock: a reading sees the store as it was when it began, whatever is
    // committed meanwhile, and a full scan of a large account (a second)
    // holds up no other thread. The mark is taken before the reading: a
    // change committed in between makes the next call read again rather
    // than keep what this one read. The connections other than the window's
    // share the account's workspace; the window's (and one inside a
    // transaction of its own, whose rows are no one else's) has its own.
    const QCoreApplication *application = QCoreApplication::instance();
    const bool windows = application && thread() == application->thread();
    StoreReadCache &cache = readCache();
    const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(m_db);
    cache.validate(mark);
    if (auto kept = cache.grouping(int(scan), profileId, type)) {
        Utils::setOk(ok, true);
        return kept;
    }
    std::shared_ptr<SharedWorkspaces::Entry> shared;
    std::unique_lock<QMutex> sharedLocker;
    quint64 headersConnection = mark.connection;
    if (!windows && mark.isValid())
        shared = SharedWorkspaces::of(m_db.databaseName(), profileId);
    if (shared) {
        sharedLocker = std::unique_lock<QMutex>(shared->mutex);
        headersConnection = 0;
        if (!shared->savedRead)
            readSavedOnce(m_db, *shared, profileId, mark.schemaVersion, expectedRows());
    }
    ConversationGrouping::Workspace &workspace = shared ? *shared->workspace : cache.workspace(profileId);
    // After a change the connection reads again only what a change can
    // touch, with the headers of the rows it has read before.
    ConversationGrouping::prepareHeaders(workspace, mark.isValid(), headersConnection, mark.schemaVersion);
    auto grouping = std::make_shared<ConversationGrouping>();
    bool overtaken = false;
    if (grouping->refresh(m_db, scan, profileId, type, workspace, mark,
            shared && s_startPage && t_firstPageReading ? &overtaken : nullptr)
        == ConversationGrouping::Refresh::Done) {
        Utils::setOk(ok, true);
        // Of the store before the commits of the mark: not kept for it.
        if (overtaken)
            s_startStatesOvertaken = true;
        else
            cache.keep(int(scan), profileId, type, grouping);
        return grouping;
    }
    // The buffers are sized by the account, not by the store.
    size_t accountRows = 0;
    int firstId = 0;
    if (!accountSize(m_db, profileId, &accountRows, &firstId))
        accountRows = expectedRows();
    // Every header of the account passes once: the connection would keep
    // those pages (tens of MiB on a large account) for as long as it lives.
    const PassingPages pages(m_db);
    SqlCipherCursor rows(m_db);
    bool result = rows.prepare(ConversationGrouping::scanStatement(scan));
    if (result) {
        rows.bindValue(QStringLiteral(":profile_id"), profileId);
        rows.bindValue(
            QStringLiteral(":type"), scan == ConversationScan::Standard ? QVariant(type) : QVariant(QVariant::Int));
        result = grouping->read(rows, scan, type, workspace, accountRows, mark, firstId);
    }
    Utils::setOk(ok, result);
    if (!result) {
        logger.error() << QLatin1String(signature) << ";" << rows.lastError() << ";" << rows.lastQuery();
        return nullptr;
    }
    cache.keep(int(scan), profileId, type, grouping);
    return grouping;
}

bool DbManager::saveConversationHeaders(const std::function<bool()> &goesOn)
{
    const auto stopped = [&goesOn] { return goesOn && !goesOn(); };
    const auto saveOf = [this, &stopped](int profileId, SharedWorkspaces::Entry &entry) {
        std::unique_ptr<ConversationGrouping::HeaderSave> save;
        {
            QMutexLocker locker(&entry.mutex);
            if (!ConversationGrouping::saveDue(*entry.workspace, kSaveAfterLearned))
                return SaveOutcome::Saved;
            save = std::make_unique<ConversationGrouping::HeaderSave>(*entry.workspace);
        }
        const size_t size = save->size();
        if (size == 0 || size > size_t(std::numeric_limits<int>::max()))
            return SaveOutcome::Saved;
        // What is saved is removed first, then each piece is copied from the
        // workspace and written in a short transaction of its own (so that
        // neither the account's groupings nor the other connections wait for
        // the whole save, and no copy of the whole is made), and the head
        // last: until then (and after a failure on the way) the account reads
        // as having no saved headers.
        QElapsedTimer timer;
        timer.start();
        qint64 longestWrite = 0;
        const auto timed
            = [&timer, &longestWrite](qint64 begun) { longestWrite = std::max(longestWrite, timer.elapsed() - begun); };
        bool gone = false;
        if (stopped())
            return SaveOutcome::Stopped;
        const bool made = runAllOrNothing([&] {
            const QVariantMap account { { QStringLiteral(":profile_id"), profileId } };
            QSqlQuery there(m_db);
            if (!runStatement(there, QLatin1String(kAccountThere), account, Q_FUNC_INFO))
                return false;
            gone = !there.next();
            if (gone)
                return true;
            QSqlQuery head(m_db);
            QSqlQuery pieces(m_db);
            return runStatement(head, QLatin1String(kForgetSavedHead), account, Q_FUNC_INFO)
                && runStatement(pieces, QLatin1String(kForgetSavedPieces), account, Q_FUNC_INFO);
        });
        if (!made)
            return SaveOutcome::Failed;
        timed(0);
        if (gone)
            return SaveOutcome::Saved; // the account was removed meanwhile
        std::vector<char> piece(std::min<size_t>(kSaveChunk, size));
        for (int number = 0; save->remaining() > 0; ++number) {
            if (stopped())
                return SaveOutcome::Stopped;
            const size_t bytes = std::min(piece.size(), save->remaining());
            {
                QMutexLocker locker(&entry.mutex);
                if (!save->next(*entry.workspace, piece.data(), bytes))
                    return SaveOutcome::Changed;
            }
            const qint64 begun = timer.elapsed();
            if (!runAllOrNothing([&] {
                    return writeSaved(m_db, kSavePiece, profileId, { { QStringLiteral(":piece"), number } },
                        piece.data(), int(bytes), &gone);
                }))
                return gone ? SaveOutcome::Saved : SaveOutcome::Failed;
            timed(begun);
        }
        if (stopped())
            return SaveOutcome::Stopped;
        const QByteArray head = save->head();
        if (head.isEmpty() || !runAllOrNothing([&] {
                return writeSaved(m_db, kSaveHead, profileId, { { QStringLiteral(":version"), kDbVersion } },
                    head.constData(), head.size(), &gone);
            }))
            return gone ? SaveOutcome::Saved : SaveOutcome::Failed;
        {
            QMutexLocker locker(&entry.mutex);
            if (save->current(*entry.workspace))
                ConversationGrouping::headersSaved(
                    *entry.workspace, ConversationGrouping::headersGeneration(*entry.workspace));
        }
        logger.info(this) << "Conversation headers saved:"
                          << qPrintable(QStringLiteral("account %1, %2 KiB in %3 ms, each piece written in %4 ms "
                                                       "at most")
                                            .arg(profileId)
                                            .arg(size / 1024)
                                            .arg(timer.elapsed())
                                            .arg(longestWrite));
        return SaveOutcome::Saved;
    };
    bool result = true;
    const PassingPages pages(m_db);
    for (const auto &account : SharedWorkspaces::allOf(m_db.databaseName())) {
        // A change of the kept headers while they are written (new rows
        // learned) starts the save again from them, a few times at most.
        for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
            const SaveOutcome outcome = saveOf(account.first, *account.second);
            if (outcome == SaveOutcome::Stopped) {
                // Without its head the row reads as none: the next start reads
                // the account whole and saves it again.
                logger.info(this) << "The save of the conversation headers stopped between its pieces; account"
                                  << QString::number(account.first);
                return result;
            }
            if (outcome == SaveOutcome::Changed)
                continue;
            result = outcome != SaveOutcome::Failed && result;
            break;
        }
    }
    return result;
}

size_t DbManager::expectedRows()
{
    // The largest id given: no account has more rows.
    return largestIdOf(m_db);
}

QString DbManager::groupedEmailIdsStringByType2(int profileId, int type, bool *ok)
{
    const auto found = grouping(ConversationScan::Standard, profileId, type, ok, Q_FUNC_INFO);
    return found ? found->idText() : QString();
}

QString DbManager::groupedEmailIdsStringCustom(int profileId, bool *ok)
{
    const auto found = grouping(ConversationScan::Custom, profileId, -1, ok, Q_FUNC_INFO);
    return found ? found->idText() : QString();
}

QString DbManager::groupedEmailIdsStringSpam(int profileId, bool *ok)
{
    const auto found = grouping(ConversationScan::Spam, profileId, -1, ok, Q_FUNC_INFO);
    return found ? found->idText() : QString();
}

QString DbManager::groupedEmailIdsStringTrash(int profileId, bool *ok)
{
    const auto found = grouping(ConversationScan::Trash, profileId, -1, ok, Q_FUNC_INFO);
    return found ? found->idText() : QString();
}

namespace {

// A connection of its own for the read ahead of the window, which a quit
// stops (`stop` may be null).
class SavedHeadersReader : public DbManager
{
public:
    explicit SavedHeadersReader(ConversationHeaders::ReadingStop *stop);
    ~SavedHeadersReader() override;
    void read();

private:
    // The saved headers of an account that has none kept yet, with the
    // states of its rows read beside them on a second connection: the two
    // reads take about as long, and the client has a core for each. False
    // when the second connection did not open (nothing of the states read).
    bool readBeside(
        SharedWorkspaces::Entry &entry, int profileId, const SqlCipherDriver::ContentMark &mark, size_t largestId);

    ConversationHeaders::ReadingStop *m_stop;
};

SavedHeadersReader::SavedHeadersReader(ConversationHeaders::ReadingStop *stop)
    : m_stop(stop)
{
    useWorkerPageCache();
    if (m_stop)
        m_stop->watch(this);
}

SavedHeadersReader::~SavedHeadersReader()
{
    if (m_stop)
        m_stop->unwatch(this);
}

bool SavedHeadersReader::readBeside(
    SharedWorkspaces::Entry &entry, int profileId, const SqlCipherDriver::ContentMark &mark, size_t largestId)
{
    ConversationGrouping::Workspace &workspace = *entry.workspace;
    std::promise<bool> restore;
    const std::shared_future<bool> restored = restore.get_future().share();
    bool opened = false;
    // The workspace is the restore's until the promise is kept, and then
    // the reading's until it ends: this thread holds the entry's mutex for
    // both and waits.
    std::thread beside([&] {
        SavedHeadersReader reader(m_stop);
        const SqlCipherDriver::ContentMark besideMark = SqlCipherDriver::contentMark(reader.m_db);
        opened = besideMark.isValid() && besideMark.schemaVersion == mark.schemaVersion;
        if (opened && !SqlCipherDriver::readingStopped(reader.m_db))
            ConversationGrouping::readStatesBeside(
                reader.m_db, profileId, workspace, besideMark, [&restored] { return restored.get(); }, largestId);
    });
    readSavedOnce(m_db, entry, profileId, mark.schemaVersion, largestId);
    ConversationGrouping::prepareHeaders(workspace, true, 0, mark.schemaVersion);
    restore.set_value(ConversationGrouping::knowsHeaders(workspace));
    beside.join();
    return opened;
}

void SavedHeadersReader::read()
{
    QList<int> accounts;
    {
        SqlCipherCursor rows(m_db);
        if (!rows.prepare(QStringLiteral("SELECT profile_id FROM conversation_headers")))
            return;
        while (rows.next())
            accounts << int(rows.integer(0));
    }
    const size_t largest = largestIdOf(m_db);
    for (int profileId : accounts) {
        // Stopped (a quit): short statements would still run to their end.
        if (SqlCipherDriver::readingStopped(m_db))
            return;
        const auto shared = SharedWorkspaces::of(m_db.databaseName(), profileId);
        if (!shared)
            return;
        QMutexLocker locker(&shared->mutex);
        const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(m_db);
        if (!mark.isValid())
            return;
        if (!shared->savedRead && !ConversationGrouping::knowsHeaders(*shared->workspace)
            && readBeside(*shared, profileId, mark, largest))
            continue;
        readSavedOnce(m_db, *shared, profileId, mark.schemaVersion, largest);
        // And what a change can touch, as the first grouping would read it
        // (on its own connection: the store file tells it the same commits).
        ConversationGrouping::prepareHeaders(*shared->workspace, true, 0, mark.schemaVersion);
        ConversationGrouping::readStates(m_db, profileId, *shared->workspace, mark, true);
    }
}

} // namespace

void ConversationHeaders::readSaved(ReadingStop *stop)
{
    SavedHeadersReader reader(stop);
    reader.read();
}

void ConversationHeaders::ReadingStop::stop()
{
    QMutexLocker locker(&m_mutex);
    m_stopped = true;
    for (DbManager *store : qAsConst(m_stores))
        store->stopReading();
}

void ConversationHeaders::ReadingStop::watch(DbManager *store)
{
    QMutexLocker locker(&m_mutex);
    m_stores.append(store);
    if (m_stopped)
        store->stopReading();
}

void ConversationHeaders::ReadingStop::unwatch(DbManager *store)
{
    QMutexLocker locker(&m_mutex);
    m_stores.removeAll(store);
}

void ConversationHeaders::beginStartPage()
{
    s_startStatesOvertaken = false;
    s_startPage = true;
}

bool ConversationHeaders::endStartPage()
{
    s_startPage = false;
    return s_startStatesOvertaken.exchange(false);
}

ConversationHeaders::FirstPageReading::FirstPageReading(bool firstPage)
    : m_before(t_firstPageReading)
{
    t_firstPageReading = firstPage;
}

ConversationHeaders::FirstPageReading::~FirstPageReading()
{
    t_firstPageReading = m_before;
}

// ---- Lists and counts over a condition (also used by the search)

void DbManager::bindAll(QSqlQuery &query, const QVariantMap &bindings)
{
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
        query.bindValue(it.key(), it.value());
}

QList<Email> DbManager::pagedListWhere(const QString &condition, const QVariantMap &bindings, int column,
    Qt::SortOrder order, int page, bool sendingDateFallback, bool secondKey, bool *ok, const char *signature)
{
    QString statement;
    if (!pagedStatement(condition, column, order, sendingDateFallback, secondKey, signature, &statement)) {
        Utils::setOk(ok, false);
        return QList<Email>();
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query, statement, signature);
    if (result) {
        bindAll(query, bindings);
        bindPage(query, page);
        result = execQuery(query, signature);
    }
    Utils::setOk(ok, result);
    return result ? emailsFromQuery(&query) : QList<Email>();
}

int DbManager::countWhere(const QString &condition, const QVariantMap &bindings, bool *ok, const char *signature)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query, QLatin1String(kCount) + condition, signature);
    if (result) {
        bindAll(query, bindings);
        result = execQuery(query, signature);
    }
    Utils::setOk(ok, result);
    if (!result || !query.next())
        return 0;
    const QVariant count = query.value(query.record().indexOf(QStringLiteral("emails_count")));
    return count.isNull() ? 0 : count.toInt();
}

QList<Email> DbManager::listedByIds(const QList<int> &ids, int column, Qt::SortOrder order, bool sendingDateFallback,
    bool secondKey, bool *ok, const char *signature)
{
    QString statement;
    if (!listedStatement(ids, column, order, sendingDateFallback, secondKey, signature, &statement)) {
        Utils::setOk(ok, false);
        return QList<Email>();
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool result = prepareQuery(query, statement, signature) && execQuery(query, signature);
    Utils::setOk(ok, result);
    return result ? emailsFromQuery(&query) : QList<Email>();
}

// ---- Conversation views

namespace {

// The sort positions of the (sending) date and of the received date.
constexpr int kDateColumn = 7;
constexpr int kReceivedDateColumn = 8;

QVariantMap account(int profileId)
{
    return { { QStringLiteral(":profile_id"), profileId } };
}

QVariantMap accountAnd(int profileId, const char *name, int value)
{
    return { { QStringLiteral(":profile_id"), profileId }, { QLatin1String(name), value } };
}

ConversationView folderView(bool standard, int typeOrFolderId, bool unreadOnly = false)
{
    ConversationView view;
    view.singlesOfType = standard;
    view.oneCustomFolder = !standard;
    view.customFolderId = standard ? 0 : typeOrFolderId;
    view.unreadOnly = unreadOnly;
    return view;
}

ConversationView spamListView()
{
    ConversationView view;
    view.spamList = true;
    return view;
}

} // namespace

QList<Email> DbManager::groupedPage(const ConversationGrouping *grouping, const ConversationView &view,
    const char *condition, const QVariantMap &bindings, int column, Qt::SortOrder order, int page,
    bool sendingDateFallback, bool secondKey, bool *ok, const char *signature)
{
    // By either date, the grouping already holds every row the view can
    // show with its dates: the page's 50 ids are picked in memory and read
    // by id, and come in the grouping's order (which dates an answered Inbox
    // conversation by the received message it shows, as its row does).
    if (grouping && (column == kDateColumn || column == kReceivedDateColumn)) {
        const QList<int> ids = grouping->datePage(view,
            column == kDateColumn ? ConversationGrouping::DateKey::Sending : ConversationGrouping::DateKey::Received,
            order, sendingDateFallback, secondKey, page * kPageSize - kPageSize, kPageSize);
        QList<Email> rows = listedByIds(ids, column, order, sendingDateFallback, secondKey, ok, signature);
        QHash<int, int> place;
        for (int i = 0; i < ids.size(); ++i)
            place.insert(ids.at(i), i);
        std::stable_sort(rows.begin(), rows.end(),
            [&place](const Email &a, const Email &b) { return place.value(a.id()) < place.value(b.id()); });
        return rows;
    }
    return pagedListWhere(grouped(condition, grouping ? grouping->idText() : QString()), bindings, column, order, page,
        sendingDateFallback, secondKey, ok, signature);
}

int DbManager::groupedCount(const ConversationGrouping *grouping, const ConversationView &view, const char *condition,
    const QVariantMap &bindings, bool *ok, const char *signature)
{
    if (!grouping)
        return countWhere(grouped(condition, QString()), bindings, ok, signature);
    Utils::setOk(ok, true);
    return grouping->count(view);
}

QList<Email> DbManager::emailsListGrouped(
    int profileId, int typeOrFolderId, int column, Qt::SortOrder order, int page, bool *ok, bool standard)
{
    const auto found = grouping(standard ? ConversationScan::Standard : ConversationScan::Custom, profileId,
        standard ? typeOrFolderId : -1, ok, Q_FUNC_INFO);
    return groupedPage(found.get(), folderView(standard, typeOrFolderId), standard ? kGroupedStandard : kGroupedCustom,
        accountAnd(profileId, standard ? ":type" : ":custom_folder_id", typeOrFolderId), column, order, page, true,
        true, ok, Q_FUNC_INFO);
}

QList<Email> DbManager::deletedEmailsListGrouped(int profileId, int column, Qt::SortOrder order, int page, bool *ok)
{
    const auto found = grouping(ConversationScan::Trash, profileId, -1, ok, Q_FUNC_INFO);
    return groupedPage(found.get(), ConversationView(), kGroupedTrash, account(profileId), column, order, page, true,
        false, ok, Q_FUNC_INFO);
}

QList<Email> DbManager::spamEmailsListGrouped(int profileId, int column, Qt::SortOrder order, int page, bool *ok)
{
    const auto found = grouping(ConversationScan::Spam, profileId, -1, ok, Q_FUNC_INFO);
    return groupedPage(found.get(), spamListView(), kGroupedSpamList, account(profileId), column, order, page, false,
        false, ok, Q_FUNC_INFO);
}

QList<Email> DbManager::emailsListByTypeGrouped(int profileId, EmailType type, bool *ok)
{
    const QString ids = groupedEmailIdsStringByType2(profileId, int(type), ok);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    bool result = prepareQuery(query,
        QLatin1String(kUnpagedSelect) + grouped(kGroupedUnpaged, ids) + QLatin1String(kUnpagedOrder), Q_FUNC_INFO);
    if (result) {
        bindAll(query, accountAnd(profileId, ":type", int(type)));
        result = execQuery(query, Q_FUNC_INFO);
    }
    Utils::setOk(ok, result);
    return result ? emailsFromQuery(&query) : QList<Email>();
}

int DbManager::emailsCountGrouped(int profileId, int typeOrFolderId, bool *ok, bool standard)
{
    // A user folder counts its conversations as its list shows them.
    const auto found = grouping(standard ? ConversationScan::Standard : ConversationScan::Custom, profileId,
        standard ? typeOrFolderId : -1, ok, Q_FUNC_INFO);
    return groupedCount(found.get(), folderView(standard, typeOrFolderId), standard ? kGroupedStandard : kGroupedCustom,
        accountAnd(profileId, standard ? ":type" : ":custom_folder_id", typeOrFolderId), ok, Q_FUNC_INFO);
}

int DbManager::deletedEmailsCountGrouped(int profileId, bool *ok)
{
    const auto found = grouping(ConversationScan::Trash, profileId, -1, ok, Q_FUNC_INFO);
    return groupedCount(found.get(), ConversationView(), kGroupedTrash, account(profileId), ok, Q_FUNC_INFO);
}

int DbManager::spamEmailsCountGrouped(int profileId, bool *ok)
{
    const auto found = grouping(ConversationScan::Spam, profileId, -1, ok, Q_FUNC_INFO);
    return groupedCount(found.get(), ConversationView(), kGroupedSpamCount, account(profileId), ok, Q_FUNC_INFO);
}

int DbManager::unreadEmailsCountGrouped(int profileId, EmailType type, bool *ok)
{
    const auto found = grouping(ConversationScan::Standard, profileId, int(type), ok, Q_FUNC_INFO);
    return groupedCount(found.get(), folderView(true, int(type), true), kUnreadStandard,
        accountAnd(profileId, ":type", int(type)), ok, Q_FUNC_INFO);
}

int DbManager::unreadEmailsCountGrouped(int profileId, int customFolderId, bool *ok)
{
    const auto found = grouping(ConversationScan::Custom, profileId, -1, ok, Q_FUNC_INFO);
    return groupedCount(found.get(), folderView(false, customFolderId, true), kUnreadCustom,
        accountAnd(profileId, ":custom_folder_id", customFolderId), ok, Q_FUNC_INFO);
}
