/*
 * Runs one SQL statement at a time on a driver's SQLite connection and hands its rows to QtSql. A
 * statement is compiled, or taken ready-made from the driver by its text, then bound, then stepped
 * once by run(); a row from that first step waits until advance() takes it. Fetches pull rows
 * through advance() into a list when scrollable, or into a single current row when forward-only,
 * and data() reads those copies rather than the statement. The database handle, the kept
 * statements and the mutex-guarded list of results belong to the driver, so a result cut off from
 * it can no longer compile anything.
 */
#include "SqlCipherResult_p.h"

#include "SqlCipherDriver.h"
#include "StoreSpace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>

#include <cctype>
#include <cstring>
#include <limits>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SqlCipherResult", text);
}

QSqlError ownError(const QString &text, QSqlError::ErrorType type)
{
    return QSqlError(text, QString(), type);
}

// The character after the match must not continue an identifier: "insert into t" matches INSERT,
// "INSERTED" does not. It is read only once the whole word has matched, so at worst it is the
// terminating NUL.
bool startsWithWord(const char *sql, const char *word)
{
    const size_t length = strlen(word);
    return qstrnicmp(sql, word, uint(length)) == 0 && !(isalnum(uchar(sql[length])) || sql[length] == '_');
}

// INSERT and REPLACE statements report the rowid they wrote even when it equals
// the connection's previous one (another table may have used the same number).
bool isInsertStatement(sqlite3_stmt *stmt)
{
    const char *sql = sqlite3_sql(stmt);
    // Skips blanks and comments ahead of the first word, so "-- note", a line break and "INSERT
    // ..." still counts as an insert. An unclosed block comment runs to the end of the text.
    while (sql && *sql) {
        if (isspace(uchar(*sql))) {
            ++sql;
        } else if (sql[0] == '-' && sql[1] == '-') {
            while (*sql && *sql != '\n')
                ++sql;
        } else if (sql[0] == '/' && sql[1] == '*') {
            const char *end = strstr(sql + 2, "*/");
            sql = end ? end + 2 : sql + strlen(sql);
        } else {
            return startsWithWord(sql, "INSERT") || startsWithWord(sql, "REPLACE");
        }
    }
    return false;
}

} // namespace

SqlCipherResult::SqlCipherResult(const SqlCipherDriver *driver)
    : QSqlResult(driver)
    , m_driver(driver)
{
}

SqlCipherResult::~SqlCipherResult()
{
    // A null driver means detachFromDriver() has already given up the statement. Otherwise the
    // lock covers both handing it back and leaving the driver's list.
    if (m_driver) {
        QMutexLocker locker(&m_driver->m_d->resultsMutex);
        finalizeStatement();
        m_driver->m_d->results.removeOne(this);
    }
}

// The order matters: m_sql is the key for keeping the statement, so it is cleared afterwards, and
// the bound text goes only after the handover because bindings may point into it. m_stmt must be
// null before clearRows(), which would otherwise reset a statement this result no longer owns.
void SqlCipherResult::finalizeStatement()
{
    if (m_stmt) {
        if (m_driver)
            m_driver->m_d->keepStatement(m_sql, m_stmt);
        else
            sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    m_boundText.clear();
    m_sql.clear();
    m_reused = false;
    m_kinds.clear();
    m_record.clear();
    clearRows();
    setActive(false);
}

void SqlCipherResult::detachFromDriver()
{
    finalizeStatement();
    m_driver = nullptr;
}

sqlite3 *SqlCipherResult::connection() const
{
    return m_driver ? m_driver->m_d->db : nullptr;
}

// For errors SQLite itself reported: both calls read the connection's last error, so this has to
// run before another SQLite call replaces it.
void SqlCipherResult::fail(const QString &text, QSqlError::ErrorType type, int rc)
{
    setLastError(SqlCipher::makeError(connection(), text, type, rc));
    SqlCipher::noteDamage(connection(), rc);
}

// Ends the current execution but keeps the statement and its bindings for the next one. m_done is
// set so that advance() cannot step a statement run() has not started.
void SqlCipherResult::clearRows()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
    m_pendingRow = false;
    m_done = true;
    m_current.clear();
    m_rows.clear();
    m_rowsAffected = -1;
    m_lastInsertId = QVariant();
}

// On every failure m_stmt is left null, which is how exec() and execBatch() recognise that nothing
// was prepared.
bool SqlCipherResult::compile(const QString &query)
{
    finalizeStatement();
    m_prepareError = QSqlError();
    sqlite3 *db = connection();
    if (!db) {
        setLastError(ownError(tr("The database is not open"), QSqlError::ConnectionError));
        return false;
    }
    const QByteArray sql = query.toUtf8();
    m_stmt = m_driver->m_d->takeStatement(sql);
    if (m_stmt) {
        m_sql = sql;
        m_reused = true;
        readColumnKinds();
        return true;
    }
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), sql.size() + 1, &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        fail(tr("Unable to prepare statement"), QSqlError::StatementError, rc);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return false;
    }
    // SQLite reports success without a statement when the text is empty or holds only comments.
    if (!m_stmt) {
        setLastError(ownError(tr("No SQL statement"), QSqlError::StatementError));
        return false;
    }
    // Only one statement at a time: anything after it would silently be skipped.
    if (tail && *tail) {
        sqlite3_stmt *next = nullptr;
        // Compiling the rest tells harmless leftovers from a second statement: "SELECT 1; -- done"
        // leaves a comment, which yields no statement and passes, while "SELECT 1; SELECT 2" is
        // refused.
        rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
        if (rc != SQLITE_OK || next) {
            sqlite3_finalize(next);
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            setLastError(ownError(tr("Unable to execute multiple statements at a time"), QSqlError::StatementError));
            return false;
        }
    }
    m_sql = sql;
    readColumnKinds();
    return true;
}

void SqlCipherResult::readColumnKinds()
{
    const int columns = sqlite3_column_count(m_stmt);
    m_kinds.resize(columns);
    for (int i = 0; i < columns; ++i)
        m_kinds[i] = SqlCipher::columnKindOf(sqlite3_column_decltype(m_stmt, i));
    m_record.clear();
}

bool SqlCipherResult::prepare(const QString &query)
{
    setSelect(false);
    if (compile(query))
        return true;
    // QSqlQuery::exec() clears the error before executing; callers that execute
    // regardless must still learn why the statement could not be prepared.
    m_prepareError = lastError();
    return false;
}

void SqlCipherResult::failUnprepared()
{
    setLastError(
        m_prepareError.isValid() ? m_prepareError : ownError(tr("No statement prepared"), QSqlError::StatementError));
}

bool SqlCipherResult::reset(const QString &query)
{
    if (!compile(query))
        return false;
    // Run at once there is nothing to bind: placeholders would silently be NULL.
    if (!bindRow(QVector<QVariant>()))
        return false;
    return run();
}

// The reset comes first because SQLite refuses to bind to a statement in mid-execution. It keeps
// old bindings, so without the count check a short list would run with values left from the
// previous execution.
bool SqlCipherResult::bindRow(const QVector<QVariant> &values)
{
    sqlite3_reset(m_stmt);
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (values.size() != expected) {
        setLastError(ownError(tr("Parameter count mismatch: %1 expected, %2 bound").arg(expected).arg(values.size()),
            QSqlError::StatementError));
        return false;
    }
    // Grown only: an entry still bound stays until its parameter is bound again.
    if (m_boundText.size() < values.size())
        m_boundText.resize(values.size());
    for (int i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1. bindValue() may replace the bytes in m_boundText
        // before it binds the new ones, which relies on the statement having been reset above.
        const int rc = SqlCipher::bindValue(m_stmt, i + 1, values.at(i), &m_boundText[i]);
        if (rc != SQLITE_OK) {
            // bindValue() returns this code itself for a type it cannot store, so the connection
            // holds no message about it.
            if (rc == SQLITE_MISMATCH)
                setLastError(ownError(tr("Unsupported value type %1 for parameter %2")
                                          .arg(QString::fromLatin1(values.at(i).typeName()))
                                          .arg(i + 1),
                    QSqlError::StatementError));
            else
                fail(tr("Unable to bind parameters"), QSqlError::StatementError, rc);
            return false;
        }
    }
    return true;
}

bool SqlCipherResult::exec()
{
    clearRows();
    setAt(QSql::BeforeFirstRow);
    setActive(false);
    if (!m_stmt) {
        failUnprepared();
        return false;
    }
    if (!bindRow(boundValues()))
        return false;
    return run();
}

// Expects a statement that is compiled, bound and reset. The one step here completes a statement
// that yields no rows; for a query it stops on the first row, which is left pending for advance().
bool SqlCipherResult::run()
{
    sqlite3 *db = connection();
    // Fixed for the whole execution, so that advance(), fetch() and data() agree on where the rows
    // are kept.
    m_scrollable = !isForwardOnly();
    const int changesBefore = sqlite3_total_changes(db);
    const qint64 rowidBefore = sqlite3_last_insert_rowid(db);
    // A commit counts as a write: what its transaction wrote into a damaged
    // file is rolled back instead.
    const bool commit = m_sql.startsWith("COMMIT") || m_sql.startsWith("commit") || m_sql.startsWith("END")
        || m_sql.startsWith("end");
    // COMMIT is tested by name because SQLite counts transaction control statements as read-only.
    if ((commit || !sqlite3_stmt_readonly(m_stmt)) && SqlCipher::isDamaged(db)) {
        if (commit && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        setLastError(
            ownError(tr("The database file is damaged: nothing more is written to it"), QSqlError::StatementError));
        m_done = true;
        setActive(false);
        return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (m_reused) {
        m_reused = false;
        readColumnKinds();
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail(tr("Unable to execute statement"), QSqlError::StatementError, rc);
        sqlite3_reset(m_stmt);
        m_done = true;
        setActive(false);
        return false;
    }
    m_pendingRow = rc == SQLITE_ROW;
    m_done = rc == SQLITE_DONE;
    const bool changed = sqlite3_total_changes(db) != changesBefore;
    // A change committed on its own: there was room for it.
    if (changed && sqlite3_get_autocommit(db))
        StoreSpace::noteWritten();
    // sqlite3_changes() keeps the count of the last write, so the running total decides whether
    // that count belongs to this statement. An UPDATE of three rows moves the total from 10 to 13
    // and reports 3; a CREATE TABLE after it leaves 13 and reports 0, not 3.
    m_rowsAffected = sqlite3_stmt_readonly(m_stmt) ? -1 : (changed ? sqlite3_changes(db) : 0);
    const qint64 rowid = sqlite3_last_insert_rowid(db);
    // An INSERT OR IGNORE that writes nothing gives no id, as the connection's rowid would still
    // be that of an earlier insert.
    m_lastInsertId = changed && (rowid != rowidBefore || isInsertStatement(m_stmt)) ? QVariant(rowid) : QVariant();
    if (m_done)
        sqlite3_reset(m_stmt); // ends the statement's read lock at once
    setSelect(sqlite3_column_count(m_stmt) > 0);
    setActive(true);
    return true;
}

bool SqlCipherResult::advance()
{
    // The statement already stands on the pending row; stepping now would skip it.
    if (m_pendingRow) {
        m_pendingRow = false;
    } else {
        // Stepping a finished statement that has been reset would execute it again from the start.
        if (m_done || !m_stmt)
            return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW) {
            if (rc != SQLITE_DONE)
                fail(tr("Unable to fetch row"), QSqlError::StatementError, rc);
            sqlite3_reset(m_stmt);
            m_done = true;
            return false;
        }
    }
    // Values are copied out now, because the next step or reset invalidates the columns of this
    // row.
    if (m_scrollable)
        m_rows.append(readRow());
    else
        m_current = readRow();
    return true;
}

QVector<QVariant> SqlCipherResult::readRow() const
{
    const int columns = sqlite3_column_count(m_stmt);
    QVector<QVariant> row(columns);
    for (int i = 0; i < columns; ++i)
        row[i] = columnValue(i);
    return row;
}

bool SqlCipherResult::fetch(int index)
{
    if (index < 0 || !isActive() || !isSelect())
        return false;
    if (m_scrollable) {
        // Reads only as far as needed: with three rows kept, fetch(5) advances three times and
        // leaves six.
        while (m_rows.size() <= index && advance()) { }
        if (index >= m_rows.size()) {
            setAt(QSql::AfterLastRow);
            return false;
        }
        setAt(index);
        return true;
    }
    // AfterLastRow is -2, below every valid index, so it needs its own test. A forward-only result
    // cannot go back.
    if (at() == QSql::AfterLastRow || index < at())
        return false;
    // From row 1, fetch(4) advances three times; BeforeFirstRow is -1, so fetch(0) then advances
    // once. Asking for the current row again advances nothing.
    for (int position = at(); position < index; ++position) {
        if (!advance()) {
            setAt(QSql::AfterLastRow);
            return false;
        }
    }
    setAt(index);
    return true;
}

bool SqlCipherResult::fetchFirst()
{
    if (!m_scrollable && at() != QSql::BeforeFirstRow)
        return at() == 0;
    return fetch(0);
}

bool SqlCipherResult::fetchLast()
{
    if (!isActive() || !isSelect() || at() == QSql::AfterLastRow)
        return false;
    if (m_scrollable) {
        while (advance()) { }
        if (m_rows.isEmpty())
            return false;
        setAt(m_rows.size() - 1);
        return true;
    }
    // m_current still holds the last row when advance() finds no more. Starting at -1 with four
    // rows the count ends at 3; with no rows it stays at -1 and the fetch fails.
    int position = at();
    while (advance())
        ++position;
    if (position < 0)
        return false;
    setAt(position);
    return true;
}

// Takes one list per parameter and executes once per position: the lists (1, 2) and (a, b) run as
// (1, a), then (2, b). There is no transaction of its own, so a failure does not undo the rows
// before it. Empty lists of equal length succeed with nothing executed.
bool SqlCipherResult::execBatch(bool)
{
    clearRows();
    setAt(QSql::BeforeFirstRow);
    setActive(false);
    setSelect(false);
    if (!m_stmt) {
        failUnprepared();
        return false;
    }
    const QVector<QVariant> bound = boundValues();
    QVector<QVariantList> columns;
    columns.reserve(bound.size());
    // -1 marks that no list has been seen, so a first list of length 0 is still compared with the
    // next.
    int rows = -1;
    for (const QVariant &value : bound) {
        if (value.userType() != QMetaType::QVariantList && value.userType() != QMetaType::QStringList) {
            setLastError(ownError(tr("Every value of a batch must be a list"), QSqlError::StatementError));
            return false;
        }
        columns.append(value.toList());
        if (rows >= 0 && columns.last().size() != rows) {
            setLastError(ownError(tr("The value lists of a batch differ in length"), QSqlError::StatementError));
            return false;
        }
        rows = columns.last().size();
    }
    if (columns.isEmpty()) {
        setLastError(ownError(tr("No values bound for the batch"), QSqlError::StatementError));
        return false;
    }
    int affected = 0;
    QVariant lastId;
    QVector<QVariant> row(columns.size());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns.size(); ++c)
            row[c] = columns.at(c).at(r);
        if (!bindRow(row) || !run())
            return false;
        // Rows a statement of the batch yields are not kept.
        int rc = SQLITE_DONE;
        if (m_pendingRow) {
            m_pendingRow = false;
            while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) { }
            if (rc != SQLITE_DONE) {
                fail(tr("Unable to execute statement"), QSqlError::StatementError, rc);
                sqlite3_reset(m_stmt);
                setActive(false);
                return false;
            }
            sqlite3_reset(m_stmt);
        }
        // A read-only statement reports -1, which must not lower the sum.
        affected += qMax(0, m_rowsAffected);
        if (m_lastInsertId.isValid())
            lastId = m_lastInsertId;
    }
    m_done = true;
    m_rowsAffected = affected;
    m_lastInsertId = lastId;
    setSelect(false);
    setActive(true);
    return true;
}

QVariant SqlCipherResult::columnValue(int column) const
{
    const auto kind = column < m_kinds.size() ? m_kinds.at(column) : SqlCipher::ColumnKind::Unknown;
    return SqlCipher::columnValue(m_stmt, column, kind, numericalPrecisionPolicy());
}

QVariant SqlCipherResult::data(int field)
{
    const QVector<QVariant> *row = nullptr;
    if (!m_scrollable)
        row = &m_current;
    else if (at() >= 0 && at() < m_rows.size())
        row = &m_rows.at(at());
    // A field out of range, or no current row, gives an invalid QVariant, which isNull() then
    // reports as null.
    if (!row || field < 0 || field >= row->size())
        return QVariant();
    return row->at(field);
}

bool SqlCipherResult::isNull(int field)
{
    return data(field).isNull();
}

int SqlCipherResult::size()
{
    // Tells Qt that the number of rows is not known ahead, since they are read on demand.
    return -1;
}

int SqlCipherResult::numRowsAffected()
{
    return m_rowsAffected;
}

QVariant SqlCipherResult::lastInsertId() const
{
    return m_lastInsertId;
}

QSqlRecord SqlCipherResult::record() const
{
    // QSqlQuery::value(name) asks for the record on every call: build it once.
    if (m_stmt && m_record.isEmpty()) {
        const int columns = sqlite3_column_count(m_stmt);
        for (int i = 0; i < columns; ++i) {
            const QString name = QString::fromUtf8(sqlite3_column_name(m_stmt, i));
            const QString table = QString::fromUtf8(sqlite3_column_table_name(m_stmt, i));
            const auto kind = i < m_kinds.size() ? m_kinds.at(i) : SqlCipher::ColumnKind::Unknown;
            m_record.append(QSqlField(name, SqlCipher::variantTypeOf(kind), table));
        }
    }
    return m_record;
}

// Releases the read lock but keeps the statement and its bindings, so it can be executed again.
// Rows not yet read are given up.
void SqlCipherResult::detachFromResultSet()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
    m_pendingRow = false;
    m_done = true;
}
