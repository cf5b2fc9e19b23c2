#pragma once

// Sort keys read from the store's rows and ordered in memory exactly as
// SQLite orders them in an ORDER BY, so that a page can be picked without
// another statement.

#include <QByteArray>
#include <QList>
#include <QVector>
#include <Qt>

class SqlCipherCursor;

// A value as SQLite orders it: NULL < numbers < texts < blobs. A date text of
// the form the store writes ("2024-05-01T10:01:00.000Z") is held as its 17
// digits, which order as its bytes do; other texts and blobs are bytes kept
// by the SortValues that read them.
struct SortValue
{
    enum Rank : quint8 { Null, Number, Text, Blob };
    enum Form : quint8 { Plain, Real, Date };
    qint64 payload = 0; // the integer, the double's bits, the digits or the bytes' offset
    qint32 size = 0;
    Rank rank = Null;
    Form form = Plain;
};

// The values read from rows, with the bytes they need.
class SortValues
{
public:
    SortValue read(const SqlCipherCursor &rows, int column);
    // The same when the value's storage class (SqlCipherCursor::ValueType) is known.
    SortValue read(const SqlCipherCursor &rows, int column, int type);
    // A value of another set, its bytes copied here.
    SortValue adopt(const SortValue &value, const SortValues &from);
    // -1, 0 or 1 in SQLite's order; the collation (NOCASE or BINARY) applies to texts.
    int compare(const SortValue &a, const SortValue &b, bool noCase) const;
    void squeeze() { m_texts.squeeze(); }
    int bytes() const { return m_texts.capacity(); }

private:
    QByteArray m_texts;
};

// A listed row: its id and its sort key.
struct KeyedRow
{
    int id;
    SortValue key;
};

// The ids of rows [offset, offset + limit) in the order of a list statement
// that sorts by "key COLLATE NOCASE <order>" and, with `secondKey`, then by
// "key DESC"; rows equal in both come in the order of their ids. A negative
// offset counts as none, as in SQLite.
QList<int> pageOf(
    QVector<KeyedRow> rows, const SortValues &values, Qt::SortOrder order, bool secondKey, int offset, int limit);

// A listed row sorted by one value and then by another.
struct TwoKeyedRow
{
    int id;
    SortValue key;
    SortValue second;
};

// The same for a statement that sorts by "key COLLATE NOCASE <order>" and,
// with `secondKey`, then by "second DESC".
QList<int> pageOf(
    QVector<TwoKeyedRow> rows, const SortValues &values, Qt::SortOrder order, bool secondKey, int offset, int limit);
