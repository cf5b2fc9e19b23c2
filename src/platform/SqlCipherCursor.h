#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

struct sqlite3_stmt;

// A forward-only read of one statement on a connection of the QSQLITE_CIPHER
// driver, for reads of many rows whose values the caller looks at in place:
// no QVariant per value, texts as the UTF-8 bytes the library holds.
//
//     SqlCipherCursor rows(db);
//     if (!rows.prepare(statement))
//         report(rows.lastError());
//     rows.bindValue(QStringLiteral(":profile_id"), id);
//     while (rows.next())
//         use(rows.integer(0), rows.text(1));
//     if (rows.lastError().isValid())
//         report(rows.lastError());
//
// The connection's own rules hold: one thread at a time, under the same lock
// as its queries.
class SqlCipherCursor
{
public:
    // SQLite's storage classes of a value.
    enum ValueType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

    // Bytes of a value where the library holds them.
    struct Bytes
    {
        const char *data = nullptr;
        int size = 0;
        QByteArray toByteArray() const { return QByteArray(data, size); }
    };

    explicit SqlCipherCursor(const QSqlDatabase &db);
    ~SqlCipherCursor();
    SqlCipherCursor(const SqlCipherCursor &) = delete;
    SqlCipherCursor &operator=(const SqlCipherCursor &) = delete;

    // One statement; false (lastError() says why) when it does not compile
    // or the connection is not one of this driver.
    bool prepare(const QString &statement);
    // By name, with the driver's value rules; a name the statement lacks is ignored.
    void bindValue(const QString &name, const QVariant &value);
    // The next row (the first call runs the statement); false at the end and
    // after an error, which lastError() then holds.
    bool next();

    ValueType type(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    // The value as text (a number in SQLite's text form), without a copy:
    // valid until the next call of next() or of another accessor on this column.
    Bytes text(int column) const;
    // The value's bytes (text or blob) under the same terms.
    Bytes bytes(int column) const;

    QSqlError lastError() const { return m_error; }
    QString lastQuery() const { return m_statement; }

private:
    void fail(const QString &text, int rc);

    QSqlDatabase m_db;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_statement;
    QSqlError m_error;
    bool m_done = false;
};
