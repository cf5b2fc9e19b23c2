/*
 * Orders rows in memory as SQLite would and returns the ids of one page. SortValues::read turns
 * column values into small keys: numbers and dates of the store's form sit in the payload itself,
 * other texts and blobs are appended to a shared buffer and the payload is their offset. pageOf
 * then sorts the rows by these keys, so it needs the same SortValues that the keys were read or
 * adopted into.
 */
#include "SortValue_p.h"

#include "SqlCipherCursor.h"

#include <algorithm>
#include <cstring>

namespace {

// The store's date texts: "yyyy-MM-ddTHH:mm:ss.zzzZ".
constexpr int kDateSize = 24;
// Each '0' marks a digit's place; the other characters are written as they stand.
const char kDateShape[] = "0000-00-00T00:00:00.000Z";

// The places of the 17 digits in a date text of the store's form.
constexpr int kDigitAt[] = { 0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22 };

// The 17 digits of a date text of the store's form, or -1. Every row of a
// folder brings two dates, read at each grouping: the separators are tested
// at their places and the digits taken without a branch each.
qint64 dateDigits(const char *text, int size)
{
    if (size != kDateSize || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return -1;
    // 17 digits stay below 10^17, well within qint64.
    qint64 digits = 0;
    unsigned outside = 0;
    for (const int at : kDigitAt) {
        const unsigned digit = unsigned(uchar(text[at])) - unsigned('0');
        outside |= unsigned(digit > 9);
        digits = digits * 10 + digit;
    }
    return outside ? -1 : digits;
}

// The text of a date held as digits, into `out` (kDateSize bytes).
void dateText(qint64 digits, char *out)
{
    // Runs from the end because digits % 10 gives the last digit first; leading zeros return by
    // themselves. No NUL is written, so callers must pass kDateSize along.
    for (int i = kDateSize - 1; i >= 0; --i) {
        if (kDateShape[i] == '0') {
            out[i] = char('0' + digits % 10);
            digits /= 10;
        } else {
            out[i] = kDateShape[i];
        }
    }
}

int sign(qint64 difference)
{
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// SQLite's NOCASE: ASCII letters folded, the shorter text first when one is
// the start of the other; a NUL byte ends the folded comparison as in SQLite.
int compareNoCase(const char *a, int aSize, const char *b, int bSize)
{
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
    const int size = std::min(aSize, bSize);
    for (int i = 0; i < size; ++i) {
        const int x = fold(uchar(a[i]));
        const int y = fold(uchar(b[i]));
        // "Abc" and "abcd" agree over three characters, so the sizes decide and "Abc" comes first.
        // At a NUL in both texts the sizes decide at once.
        if (x != y || a[i] == 0)
            return sign(x - y) != 0 ? sign(x - y) : sign(aSize - bSize);
    }
    return sign(aSize - bSize);
}

int compareBinary(const char *a, int aSize, const char *b, int bSize)
{
    const int result = std::memcmp(a, b, size_t(std::min(aSize, bSize)));
    return result != 0 ? sign(result) : sign(aSize - bSize);
}

long double numberOf(const SortValue &value)
{
    if (value.form != SortValue::Real)
        return static_cast<long double>(value.payload);
    // The payload holds the bytes of the double, so they are copied back; a cast would convert the
    // bit pattern as if it were a number.
    double real;
    std::memcpy(&real, &value.payload, sizeof real);
    return real;
}

// Two values in SQLite's order; the collation applies to texts only. Both
// collations order two date texts of the store's form as their digits.
int compareSortValues(const SortValue &a, const SortValue &b, const char *texts, bool noCase)
{
    // Values of different kinds are never compared by content; the order of the ranks alone
    // decides.
    if (a.rank != b.rank)
        return a.rank < b.rank ? -1 : 1;
    switch (a.rank) {
    case SortValue::Null:
        return 0;
    case SortValue::Number: {
        // Integers are compared as integers, so neighbours above 2^53, which a double cannot tell
        // apart, keep their order.
        if (a.form != SortValue::Real && b.form != SortValue::Real)
            return sign(a.payload < b.payload ? -1 : a.payload > b.payload ? 1 : 0);
        const long double x = numberOf(a);
        const long double y = numberOf(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case SortValue::Text:
    case SortValue::Blob: {
        // Both texts have the same length and separators, so the first differing digit decides in
        // the text and in the number alike.
        if (a.form == SortValue::Date && b.form == SortValue::Date)
            return a.payload < b.payload ? -1 : a.payload > b.payload ? 1 : 0;
        char aDate[kDateSize];
        char bDate[kDateSize];
        const char *x = texts + a.payload;
        const char *y = texts + b.payload;
        int xSize = a.size;
        int ySize = b.size;
        // A date compared with another text has no bytes in the buffer, so its text is rebuilt on
        // the stack for this comparison.
        if (a.form == SortValue::Date) {
            dateText(a.payload, aDate);
            x = aDate;
            xSize = kDateSize;
        }
        if (b.form == SortValue::Date) {
            dateText(b.payload, bDate);
            y = bDate;
            ySize = kDateSize;
        }
        // The ranks are equal here, so testing one side is enough to keep blobs in byte order.
        return noCase && a.rank == SortValue::Text ? compareNoCase(x, xSize, y, ySize)
                                                   : compareBinary(x, xSize, y, ySize);
    }
    }
    return 0;
}

} // namespace

SortValue SortValues::read(const SqlCipherCursor &rows, int column)
{
    return read(rows, column, rows.type(column));
}

// For a caller that already knows the column's type; it must be the type of this column in the
// current row, since it selects the accessor.
SortValue SortValues::read(const SqlCipherCursor &rows, int column, int type)
{
    SortValue value;
    switch (type) {
    case SqlCipherCursor::Integer:
        value.rank = SortValue::Number;
        value.payload = rows.integer(column);
        break;
    case SqlCipherCursor::Float: {
        value.rank = SortValue::Number;
        value.form = SortValue::Real;
        const double real = rows.real(column);
        // Keeps the double's exact bits in the integer payload; numberOf reverses this.
        std::memcpy(&value.payload, &real, sizeof real);
        break;
    }
    case SqlCipherCursor::Text:
    case SqlCipherCursor::Blob: {
        const bool text = type == SqlCipherCursor::Text;
        const SqlCipherCursor::Bytes bytes = text ? rows.text(column) : rows.bytes(column);
        value.rank = text ? SortValue::Text : SortValue::Blob;
        // Blobs are never taken as dates, even if their bytes look like one.
        const qint64 digits = text ? dateDigits(bytes.data, bytes.size) : -1;
        if (digits >= 0) {
            value.form = SortValue::Date;
            value.payload = digits;
        } else {
            // An offset rather than a pointer, because a later append may move the buffer.
            value.payload = m_texts.size();
            value.size = bytes.size;
            m_texts.append(bytes.data, bytes.size);
        }
        break;
    }
    // NULL keeps the default-constructed value.
    default:
        break;
    }
    return value;
}

// Moves a key from one set to another. Dates and numbers are complete in themselves; other texts
// and blobs get their bytes copied and a new offset. The value must belong to `from`, where its
// old offset is looked up.
SortValue SortValues::adopt(const SortValue &value, const SortValues &from)
{
    SortValue copy = value;
    if ((value.rank == SortValue::Text || value.rank == SortValue::Blob) && value.form != SortValue::Date) {
        copy.payload = m_texts.size();
        m_texts.append(from.m_texts.constData() + value.payload, value.size);
    }
    return copy;
}

int SortValues::compare(const SortValue &a, const SortValue &b, bool noCase) const
{
    // Both values must belong to this object, because their offsets are resolved in its buffer.
    return compareSortValues(a, b, m_texts.constData(), noCase);
}

namespace {

// A row with one key serves as its own second key: texts equal without regard to case are then
// told apart by their bytes.
const SortValue &secondOf(const KeyedRow &row)
{
    return row.key;
}

const SortValue &secondOf(const TwoKeyedRow &row)
{
    return row.second;
}

template <typename Row>
QList<int> pageOfRows(
    QVector<Row> rows, const SortValues &values, Qt::SortOrder order, bool secondKey, int offset, int limit)
{
    // Limits the page to the rows present: with 25 rows, offset 20 and limit 10 give rows 20 to
    // 24. A negative offset counts as 0, and a negative limit gives an empty page.
    const int begin = std::min(std::max(offset, 0), rows.size());
    const int end = std::min(begin + std::max(limit, 0), rows.size());
    const auto thenBySecond = [&values, secondKey](const Row &a, const Row &b) {
        if (secondKey) {
            const SortValue &x = secondOf(a);
            const SortValue &y = secondOf(b);
            const int second = x.form == SortValue::Date && y.form == SortValue::Date ? (x.payload < y.payload ? -1
                                       : x.payload > y.payload                                                 ? 1
                                                                                                               : 0)
                                                                                      : values.compare(x, y, false);
            // The second key runs descending whatever `order` says; for dates that puts the newest
            // first.
            if (second != 0)
                return second > 0;
        }
        // The ascending id settles the remaining ties, so rows with equal keys keep their places
        // from one page to the next.
        return a.id < b.id;
    };
    // Sorts only up to the page's end. The rows before the page must be sorted as well, since they
    // determine which row stands at `begin`; the rows after it stay unordered.
    std::partial_sort(
        rows.begin(), rows.begin() + end, rows.end(), [&values, order, &thenBySecond](const Row &a, const Row &b) {
            if (a.key.form == SortValue::Date && b.key.form == SortValue::Date) {
                // The common case: two dates of the store's form, in either collation.
                if (a.key.payload != b.key.payload)
                    return (order == Qt::AscendingOrder) == (a.key.payload < b.key.payload);
                return thenBySecond(a, b);
            }
            const int first = values.compare(a.key, b.key, true);
            if (first != 0)
                return order == Qt::AscendingOrder ? first < 0 : first > 0;
            return thenBySecond(a, b);
        });
    QList<int> ids;
    ids.reserve(end - begin);
    for (int i = begin; i < end; ++i)
        ids.append(rows.at(i).id);
    return ids;
}

} // namespace

// Takes the rows by value because sorting reorders them; a caller that moves its vector in avoids
// the copy.
QList<int> pageOf(
    QVector<KeyedRow> rows, const SortValues &values, Qt::SortOrder order, bool secondKey, int offset, int limit)
{
    return pageOfRows(std::move(rows), values, order, secondKey, offset, limit);
}

QList<int> pageOf(
    QVector<TwoKeyedRow> rows, const SortValues &values, Qt::SortOrder order, bool secondKey, int offset, int limit)
{
    return pageOfRows(std::move(rows), values, order, secondKey, offset, limit);
}
