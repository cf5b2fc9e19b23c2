/*
 * Steps through the rows of one SQLite statement and hands out values straight from the library's
 * memory. prepare() drops the previous statement and error, bindValue() fills in parameters, and
 * next() runs the statement and moves on. Failures collect in m_error, and once it is set next()
 * returns false until another prepare(). The column accessors check nothing themselves: call them
 * only while next() has last returned true.
 */
#include "SqlCipherCursor.h"

#include "SqlCipherDriver.h"
#include "SqlCipherDriver_p.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SqlCipherCursor", text);
}

} // namespace

SqlCipherCursor::SqlCipherCursor(const QSqlDatabase &db)
    : m_db(db)
{
}

SqlCipherCursor::~SqlCipherCursor()
{
    sqlite3_finalize(m_stmt);
}

void SqlCipherCursor::fail(const QString &text, int rc)
{
    m_error = SqlCipher::makeError(SqlCipherDriver::connectionOf(m_db), text, QSqlError::StatementError, rc);
    SqlCipher::noteDamage(SqlCipherDriver::connectionOf(m_db), rc);
}

bool SqlCipherCursor::prepare(const QString &statement)
{
    // Finalizing a null statement does nothing, so the first prepare() needs no test.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_done = false;
    m_error = QSqlError();
    m_statement = statement;
    sqlite3 *db = SqlCipherDriver::connectionOf(m_db);
    if (!db) {
        m_error = QSqlError(tr("The database is not open"), QString(), QSqlError::ConnectionError);
        return false;
    }
    const QByteArray sql = statement.toUtf8();
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), sql.size() + 1, &m_stmt, &tail);
    // Empty or comment-only text gives SQLITE_OK but no statement; that counts as a failure too.
    if (rc != SQLITE_OK || !m_stmt) {
        fail(tr("Unable to prepare statement"), rc);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return false;
    }
    // One statement only, as the driver's queries: a second one would be skipped.
    if (tail && *tail) {
        // Compiling the rest tells a harmless tail from a second statement: blanks or a comment
        // after the semicolon yield none and pass, another SELECT is refused.
        sqlite3_stmt *following = nullptr;
        const int tailRc = sqlite3_prepare_v2(db, tail, -1, &following, nullptr);
        sqlite3_finalize(following);
        if (tailRc != SQLITE_OK || following) {
            m_error = QSqlError(
                tr("Unable to execute multiple statements at a time"), QString(), QSqlError::StatementError);
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            return false;
        }
    }
    return true;
}

void SqlCipherCursor::bindValue(const QString &name, const QVariant &value)
{
    if (!m_stmt)
        return;
    // The name includes its prefix, as in ":profile_id"; an unknown one gives index 0.
    const int index = sqlite3_bind_parameter_index(m_stmt, name.toUtf8().constData());
    if (index <= 0)
        return;
    const int rc = SqlCipher::bindValue(m_stmt, index, value);
    if (rc != SQLITE_OK && !m_error.isValid())
        fail(tr("Unable to bind parameters"), rc);
}

bool SqlCipherCursor::next()
{
    if (!m_stmt || m_done || m_error.isValid())
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // Without this mark another call would step the reset statement and run it again from the
    // start.
    m_done = true;
    if (rc != SQLITE_DONE)
        fail(tr("Unable to fetch row"), rc);
    // Ends the statement's read lock at once.
    sqlite3_reset(m_stmt);
    return false;
}

SqlCipherCursor::ValueType SqlCipherCursor::type(int column) const
{
    // Ask before text() or bytes(): once they convert a value, SQLite leaves its type undefined.
    return ValueType(sqlite3_column_type(m_stmt, column));
}

qint64 SqlCipherCursor::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double SqlCipherCursor::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

SqlCipherCursor::Bytes SqlCipherCursor::text(int column) const
{
    // The text is fetched before its size, since the conversion to UTF-8 can change the byte
    // count. NULL gives empty Bytes.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return data ? Bytes { data, sqlite3_column_bytes(m_stmt, column) } : Bytes();
}

SqlCipherCursor::Bytes SqlCipherCursor::bytes(int column) const
{
    if (type(column) != Blob)
        return text(column);
    // SQLite returns a null pointer for a zero-length blob, so it comes out like NULL; type()
    // tells them apart.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    return data ? Bytes { data, sqlite3_column_bytes(m_stmt, column) } : Bytes();
}
