#pragma once

// The conversations of one kind of folder of an account, grouped in memory
// from one scan of the account's messages: the representative message of
// each conversation, and what the conversation views of that kind need to
// count their rows and to pick a date-sorted page without another pass.

#include "SortValue_p.h"
#include "SqlCipherDriver.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <Qt>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class SqlCipherCursor;
namespace ConversationRows {
struct Header;
struct Pending;
} // namespace ConversationRows

// The four scans; each reads the account's messages with its own folder
// condition as a column.
enum class ConversationScan : int { Standard, Custom, Spam, Trash };

// The rows a conversation view shows: the representatives and the messages
// without a Message-ID that meet its condition.
struct ConversationView
{
    // A standard folder shows only the messages without a Message-ID of its type.
    bool singlesOfType = false;
    // One user folder rather than all of them together.
    bool oneCustomFolder = false;
    int customFolderId = 0;
    bool unreadOnly = false;
    // The Spam list, which also shows deleted spam, rather than the Spam count.
    bool spamList = false;
};

class ConversationGrouping
{
public:
    using Scan = ConversationScan;
    using View = ConversationView;

    // The scan of a kind; binds :profile_id.
    static QString scanStatement(Scan scan);
    // The scan of what can change in a row once written (folder, state,
    // dates), which a refresh reads.
    static QString narrowStatement();

    // The buffers of a reading. A connection keeps one between groupings,
    // so that the grouping after a change reuses their memory.
    class Workspace;
    struct WorkspaceDeleter
    {
        void operator()(Workspace *workspace) const;
    };
    using WorkspacePointer = std::unique_ptr<Workspace, WorkspaceDeleter>;
    static WorkspacePointer newWorkspace();
    // Before each grouping: the workspace keeps the Message-ID and
    // References of each row it reads, as numbers, for one connection and
    // schema and only outside a transaction (`keep`).
    static void prepareHeaders(Workspace &workspace, bool keep, quint64 connection, qint64 schema);
    // Bytes the workspace holds for the kept headers: the headers by id,
    // the References of every row as numbers, the places of the numbers.
    static size_t keptBytes(const Workspace &workspace);

    // The kept headers as bytes for the store, made in pieces: a head that
    // names the sizes and carries a checksum of every byte, then the
    // workspace's buffers one after another. The head is known once the
    // last piece is made; the save writes it last, so that a row cut short
    // never reads back.
    class HeaderSave
    {
    public:
        // The form of the headers the workspace keeps now (size() 0: none).
        explicit HeaderSave(const Workspace &workspace);
        ~HeaderSave();
        HeaderSave(const HeaderSave &) = delete;
        HeaderSave &operator=(const HeaderSave &) = delete;
        // Bytes of the whole form, and of the head at its start.
        size_t size() const { return m_size; }
        static size_t headBytes();
        // Where the next piece goes, and the bytes still to make.
        size_t offset() const { return m_offset; }
        size_t remaining() const { return m_size - m_offset; }
        // Whether the workspace still keeps the headers of this form: a
        // change (a reading, new rows learned) makes it stale.
        bool current(const Workspace &workspace) const;
        // The next `bytes` (at most remaining()) from the workspace, which
        // must be current(); false, and nothing made, when it is not.
        bool next(const Workspace &workspace, char *into, size_t bytes);
        // The head, once every piece is made.
        QByteArray head() const;
        // The checksum of the form as it is made or read.
        struct Digest;

    private:
        struct Part;
        std::vector<Part> parts(const Workspace &workspace) const;

        std::unique_ptr<Digest> m_digest;
        QByteArray m_head;
        size_t m_size = 0;
        size_t m_offset = 0;
        quint64 m_generation = 0;
    };
    // The whole form at once (empty when no headers are kept).
    static QByteArray savedHeaders(const Workspace &workspace);
    // The saved bytes back into a workspace, whose headers then hold for
    // every connection of the store under `schema`; false, and nothing
    // kept, when the bytes are not whole, not of this form, or name more
    // than a store whose ids reach `largestId` can hold (told from the
    // head, before anything is allocated or read beyond it).
    static bool restoreHeaders(Workspace &workspace, const char *data, size_t size, qint64 schema, int largestId);
    // The same from `size` saved bytes that `read` gives in order, each
    // part straight into the buffer that keeps it; `read` fills `bytes`
    // bytes at `into`, or gives false.
    using SavedReader = std::function<bool(char *into, size_t bytes)>;
    static bool restoreHeaders(
        Workspace &workspace, size_t size, const SavedReader &read, qint64 schema, int largestId);
    // Whether the store should get the kept headers again: it has not got
    // their numbers, or `learned` rows or more were learned since.
    static bool saveDue(const Workspace &workspace, int learned);
    // Counts every change of the kept headers; headersSaved() tells that the
    // store got them as of `generation`.
    static quint64 headersGeneration(const Workspace &workspace);
    static void headersSaved(Workspace &workspace, quint64 generation);
    static bool knowsHeaders(const Workspace &workspace);
    static void forgetHeaders(Workspace &workspace);
    // The largest id the kept headers reach (-1: none kept).
    static int lastKnownId(const Workspace &workspace);
    // Up to `count` ids with kept headers, spread over them, newest first;
    // and whether the Message-ID column of a row read for one of them
    // (`column` of `rows`) is the one kept.
    static QVector<int> sampleIds(const Workspace &workspace, int count);
    static bool headerMatches(const Workspace &workspace, int id, const SqlCipherCursor &rows, int column);

    // Full readings (read()) and narrow readings (the narrow scan of a
    // refresh) of this process so far: the work a test counts.
    static quint64 fullReadings();
    static quint64 narrowReadings();

    // Groups the rows of an executed scan; `type` is the standard folder's
    // type (Standard only). `expectedRows` (about the number of rows the
    // scan gives, or 0 when not known) sizes the buffers once, so that they
    // do not grow, copy and touch new memory row by row; the kept headers
    // are indexed from `firstId`, the account's smallest id (0 when not
    // known). False when reading the rows failed.
    // With a valid content `mark` (under which the rows were read) and the
    // headers kept, the rows' states are kept too: another scan refreshes
    // in memory while the mark stays.
    bool read(SqlCipherCursor &rows, Scan scan, int type, Workspace &workspace, size_t expectedRows = 0,
        const SqlCipherDriver::ContentMark &mark = SqlCipherDriver::ContentMark(), int firstId = 0);
    // Groups from the narrow scan and the kept headers, reading the headers
    // of new rows alone; the result equals that of read(). Full when only
    // the full scan can group (no headers kept, many new rows, a value of
    // an unusual form, or a failed statement: the full scan reports it).
    // With a valid content `mark` equal to that of the workspace's last
    // refresh, nothing changed since: the rows it read are flagged for this
    // scan and type again, without reading.
    // A content mark of another connection of the store stands for the same
    // commits when the store file tells so.
    // With `overtaken`, the states the start's reading kept (readStates with
    // `ofStart`) serve though commits came after them: the grouping is of
    // the store as that reading saw it, and *overtaken tells whether
    // commits had come since.
    enum class Refresh { Done, Full };
    Refresh refresh(const QSqlDatabase &db, Scan scan, int profileId, int type, Workspace &workspace,
        const SqlCipherDriver::ContentMark &mark = SqlCipherDriver::ContentMark(), bool *overtaken = nullptr);
    // The narrow scan of a refresh alone, ahead of the first grouping, which
    // then groups in memory while nothing changes; false when only the full
    // scan can group (nothing kept then). `ofStart`: the start's reading.
    static bool readStates(const QSqlDatabase &db, int profileId, Workspace &workspace,
        const SqlCipherDriver::ContentMark &mark, bool ofStart = false);
    // The same reading of the start on a connection of its own, beside the
    // restore of the saved headers on another: the rows of the narrow scan
    // are read into a buffer of their own, in a read transaction of `db`
    // whose content `mark` the caller took before; then `restored` waits for
    // the restore and tells whether it kept the headers, and from then until
    // this returns the workspace is this reading's. The rows are filed under
    // the headers and the states finished and kept as the reading above
    // with `ofStart` keeps them. False when they are not kept (the buffered
    // rows are dropped; without headers the workspace is not touched).
    // `expectedRows` (about the account's rows at most, or 0) sizes the
    // buffer once.
    static bool readStatesBeside(const QSqlDatabase &db, int profileId, Workspace &workspace,
        const SqlCipherDriver::ContentMark &mark, const std::function<bool()> &restored, size_t expectedRows = 0);

    // The representatives, newest first, and as the "1,2,3" text of the id lists.
    const QList<int> &representatives() const { return m_representatives; }
    QString idText() const;
    // Bytes the grouping holds.
    size_t bytes() const;
    int count(const View &view) const;
    // The ids of the rows of a page of the view in the order of the list
    // statement's date key: the sending date (with the received date for a
    // missing one when `sendingDateFallback`) or the received date, COLLATE
    // NOCASE in `order`, then, with `secondKey`, the sending date
    // descending; equal rows by id. A row dated by another message of its
    // conversation (see pick) sorts by that message's dates.
    enum class DateKey { Sending, Received };
    QList<int> datePage(const View &view, DateKey date, Qt::SortOrder order, bool sendingDateFallback, bool secondKey,
        int offset, int limit) const;

private:
    // The type of received mail: its folder shows an answered conversation
    // by the conversation's newest received message.
    static constexpr int kReceivedType = 0;
    // The bits of the scan's flags column that are kept (see the scan).
    enum Flag : quint8 {
        InFolder = 1, // the scan's folder condition
        SpamList = 2, // the Spam list's condition
        Unread = 4,
        OfType = 8,
        Single = 16, // no Message-ID
        HasCustomFolder = 32,
    };
    struct Candidate
    {
        int id;
        int customFolderId;
        quint8 flags;
        SortValue sending;
        SortValue received;
    };

    // Picks the representatives from the workspace's rows in the order of its
    // keys; in the received mail's folder (`received`) a conversation
    // represented by another type's message takes the dates of its newest
    // received message in the folder.
    void pick(bool standard, bool received, Workspace &workspace);
    // The steps of a refresh. Flags the rows of the last refresh for `scan`
    // and `type` again, without reading.
    static void reflagKeptRows(Scan scan, int type, Workspace &workspace);
    // Whether the kept states are of the store as `db` reads it now.
    static bool statesCurrent(
        const QSqlDatabase &db, const Workspace &workspace, const SqlCipherDriver::ContentMark &mark);
    // Reads the states of every row again, with the flags of `scan`.
    static bool readStates(const QSqlDatabase &db, Scan scan, int profileId, int type, Workspace &workspace,
        const SqlCipherDriver::ContentMark &mark);
    // No states kept, until a reading keeps them.
    static void forgetStates(Workspace &workspace);
    // Empties the rows' buffers for a reading of the states.
    static void clearRows(Workspace &workspace);
    // Reads the narrow scan with the flags of `scan`, each row to `take`
    // (its values kept in `values`); false when only the full scan can
    // group, or `take` said so.
    static bool readNarrowRows(const QSqlDatabase &db, Scan scan, int profileId, int type, SortValues &values,
        const std::function<bool(const ConversationRows::Pending &)> &take);
    // Files a row of the narrow scan under its kept headers, or keeps it as
    // pending; false when only the full scan can group.
    static bool fileRow(Workspace &workspace, const ConversationRows::Pending &row);
    // The steps after the narrow scan, in its read transaction: the headers
    // of the pending rows, the order, and the states kept under `mark` and
    // `version` (versionBefore).
    static bool finishStates(const QSqlDatabase &db, Workspace &workspace, const SqlCipherDriver::ContentMark &mark,
        const QByteArray &version);
    // Reads the headers of the pending rows by id and files those rows.
    static bool learnPendingHeaders(const QSqlDatabase &db, Workspace &workspace);
    // Places a row of the narrow scan under its known headers; false when
    // only the full scan can order it.
    static bool placeRowUnderHeaders(
        Workspace &workspace, const ConversationRows::Pending &row, const ConversationRows::Header &header);
    // Sorts the keys in the order of the full scan as far as the folder
    // index tells it, then orders the rows it leaves tied by the columns
    // read for them alone.
    static void orderLikeTheScan(Workspace &workspace);
    static bool orderTies(const QSqlDatabase &db, Workspace &workspace);
    // The flags of a row of the narrow scan in `scan` (a standard folder of `type`).
    static quint8 flagsOf(Scan scan, int type, quint32 state);
    bool shows(const Candidate &candidate, const View &view) const;

    static std::atomic<quint64> s_narrowReadings;

    QList<int> m_representatives;
    QVector<Candidate> m_candidates;
    SortValues m_values;
    mutable QString m_idText;
    mutable bool m_idTextDone = false;
};
