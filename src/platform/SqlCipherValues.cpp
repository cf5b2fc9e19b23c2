/*
 * Converts values between Qt and SQLite in both directions, and turns SQLite's error codes into Qt
 * errors and damage reports. Going in, bindValue() chooses the storage by the QVariant's type;
 * coming out, columnValue() goes by what the row really holds and uses the column's declared type
 * to restore dates and times and to give NULLs a type. Dates and times are stored as ISO text, so
 * the writing and reading functions have to agree on its form. noteDamage() and isDamaged() are
 * the two ends of one record, kept by the path of the main database file.
 */
#include "SqlCipherDriver_p.h"

#include "StoreDamage.h"
#include "StoreSpace.h"

#include <QDateTime>

#include <limits>
#include <utility>

namespace SqlCipher {

ColumnKind columnKindOf(const char *declaredType)
{
    if (!declaredType || !*declaredType)
        return ColumnKind::Unknown;
    // Case, outer blanks and one pair of brackets do not matter: "[varchar(20)]" becomes
    // "VARCHAR(20)" and is Text.
    QByteArray type = QByteArray(declaredType).trimmed().toUpper();
    if (type.startsWith('[') && type.endsWith(']'))
        type = type.mid(1, type.size() - 2).trimmed();
    // DATE and TIME must match whole, since a search for DATE would also catch DATETIME. In the
    // searches below the first hit wins: "CHARINT" is Integer because INT is tested before CHAR.
    if (type == "DATE")
        return ColumnKind::Date;
    if (type == "TIME")
        return ColumnKind::Time;
    if (type.contains("DATETIME") || type.contains("TIMESTAMP"))
        return ColumnKind::DateTime;
    // SQLite's affinity rules, in their order.
    if (type.contains("INT"))
        return ColumnKind::Integer;
    if (type.contains("CHAR") || type.contains("CLOB") || type.contains("TEXT"))
        return ColumnKind::Text;
    if (type.contains("BLOB"))
        return ColumnKind::Blob;
    if (type.contains("REAL") || type.contains("FLOA") || type.contains("DOUB"))
        return ColumnKind::Real;
    // Not one of SQLite's affinity rules; bindValue() stores booleans as 1 and 0, so such columns
    // read as integers.
    if (type.contains("BOOL"))
        return ColumnKind::Integer;
    return ColumnKind::Unknown;
}

QVariant::Type variantTypeOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Integer:
        return QVariant::LongLong;
    case ColumnKind::Real:
        return QVariant::Double;
    case ColumnKind::Text:
        return QVariant::String;
    case ColumnKind::Blob:
        return QVariant::ByteArray;
    case ColumnKind::DateTime:
        return QVariant::DateTime;
    case ColumnKind::Date:
        return QVariant::Date;
    case ColumnKind::Time:
        return QVariant::Time;
    case ColumnKind::Unknown:
        break;
    }
    return QVariant::Invalid;
}

// With a connection the extended code is reported, which says more than rc: a violated UNIQUE
// constraint gives 2067 rather than plain 19. It describes the latest call on the connection, so
// no other call may come between the failure and this one.
QSqlError makeError(sqlite3 *db, const QString &driverText, QSqlError::ErrorType type, int rc)
{
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const QString databaseText = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    return QSqlError(driverText, databaseText, type, QString::number(code));
}

namespace {

// Empty without a connection, and also for an in-memory or temporary database, which has no file.
QString mainFile(sqlite3 *db)
{
    const char *name = db ? sqlite3_db_filename(db, "main") : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace

void noteDamage(sqlite3 *db, int rc)
{
    // The low byte of an extended code is its primary code: 779, a corrupt index, masks to 11,
    // SQLITE_CORRUPT. Both rc and the connection's code are tested, as either may carry the
    // reason.
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    if ((rc & 0xff) == SQLITE_FULL || (code & 0xff) == SQLITE_FULL)
        StoreSpace::reportFull();
    const auto damage = [](int value) { return (value & 0xff) == SQLITE_CORRUPT || (value & 0xff) == SQLITE_NOTADB; };
    if (!damage(rc) && !damage(code))
        return;
    // A null connection gives an empty name as well, so sqlite3_errmsg() below is reached only
    // with a real one.
    const QString file = mainFile(db);
    if (!file.isEmpty())
        StoreDamage::report(file, QString::fromUtf8(sqlite3_errmsg(db)));
}

bool isDamaged(sqlite3 *db)
{
    // The file name is looked up only once some damage has been found, which keeps this check
    // cheap before every write.
    return StoreDamage::found() && StoreDamage::isDamaged(mainFile(db));
}

namespace {

// Writes from the right and pads with zeros: 45 in three digits becomes "045". Higher digits that
// do not fit are dropped, so callers keep the value in range. No NUL is added; the result points
// just past the last digit.
char *putDigits(char *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

} // namespace

QByteArray dateTimeToUtf8(const QDateTime &value)
{
    // Qt's own ISO form, written here for the two kinds of time every stored
    // date has: Qt builds it with printf-style formatting, which cost more
    // than the rest of binding a message's row. Other kinds go through Qt.
    const Qt::TimeSpec timeSpec = value.timeSpec();
    if (!value.isValid() || (timeSpec != Qt::UTC && timeSpec != Qt::OffsetFromUTC))
        return value.toString(Qt::ISODateWithMs).toUtf8();
    const QDate date = value.date();
    const QTime time = value.time();
    // The year gets exactly four digits here, so other years are left to Qt.
    if (date.year() < 1 || date.year() > 9999)
        return value.toString(Qt::ISODateWithMs).toUtf8();
    // The longest result, such as "2024-03-05T07:08:09.045+05:30", takes 29 characters.
    char text[32];
    char *out = putDigits(text, date.year(), 4);
    *out++ = '-';
    out = putDigits(out, date.month(), 2);
    *out++ = '-';
    out = putDigits(out, date.day(), 2);
    *out++ = 'T';
    out = putDigits(out, time.hour(), 2);
    *out++ = ':';
    out = putDigits(out, time.minute(), 2);
    *out++ = ':';
    out = putDigits(out, time.second(), 2);
    *out++ = '.';
    out = putDigits(out, time.msec(), 3);
    if (timeSpec == Qt::UTC) {
        *out++ = 'Z';
    } else {
        // The sign is split off first, because division and remainder of a negative offset would
        // give negative digits. An offset of -12600 seconds gives 3 hours and 210 % 60 = 30
        // minutes, written "-03:30".
        const int offset = value.offsetFromUtc();
        const int magnitude = offset < 0 ? -offset : offset;
        *out++ = offset < 0 ? '-' : '+';
        out = putDigits(out, magnitude / 3600, 2);
        *out++ = ':';
        out = putDigits(out, magnitude / 60 % 60, 2);
    }
    return QByteArray(text, int(out - text));
}

QString dateTimeToText(const QDateTime &value)
{
    return QString::fromUtf8(dateTimeToUtf8(value));
}

// Text that does not parse as a date is returned unchanged, so the caller still sees what is
// stored.
QVariant textToDateTime(const QString &text)
{
    QString iso = text.trimmed();
    // SQLite's own date functions write UTC and separate date and time with a blank.
    const bool sqliteForm = iso.size() > 10 && iso.at(10) == QLatin1Char(' ');
    if (sqliteForm)
        iso[10] = QLatin1Char('T');
    QDateTime value = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // "2024-03-05 07:08:09" names no zone and parses as local time; rebuilding it from the same
    // date and time relabels it as UTC without shifting the hour. A text with its own zone, or
    // with a T in the stored form, is left as parsed.
    if (sqliteForm && value.isValid() && value.timeSpec() == Qt::LocalTime)
        value = QDateTime(value.date(), value.time(), Qt::UTC);
    return value.isValid() ? QVariant(value) : QVariant(text);
}

namespace {

// Text in the database's own encoding: SQLite would otherwise turn UTF-16
// into UTF-8 itself, a character at a time, on every bind. With `keep` the
// bytes stay there for the statement to read (a message body is not copied
// a second time); without, SQLite takes a copy.
int bindUtf8(sqlite3_stmt *stmt, int index, QByteArray text, QByteArray *keep)
{
    if (!keep)
        return sqlite3_bind_text64(
            stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    *keep = std::move(text);
    // SQLITE_STATIC makes SQLite neither copy nor free the bytes, so the pointer has to come from
    // keep after the move, and keep must stay unchanged while the statement can read it.
    return sqlite3_bind_text64(
        stmt, index, keep->constData(), sqlite3_uint64(keep->size()), SQLITE_STATIC, SQLITE_UTF8);
}

} // namespace

// Only the text bound at the very end uses keep; the other types are bound by value or copied by
// SQLite. Whatever QVariant reports as null becomes SQL NULL, whatever its type.
int bindValue(sqlite3_stmt *stmt, int index, const QVariant &value, QByteArray *keep)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(stmt, index);
    switch (value.userType()) {
    case QMetaType::Bool:
        return sqlite3_bind_int(stmt, index, value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return sqlite3_bind_int64(stmt, index, value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 number = value.toULongLong();
        // 9223372036854775807 still fits a signed 64-bit integer; one more would turn negative in
        // the cast.
        if (number <= quint64(std::numeric_limits<qint64>::max()))
            return sqlite3_bind_int64(stmt, index, qint64(number));
        // Beyond SQLite's integers: keep every digit as text.
        const QByteArray digits = QByteArray::number(number);
        return sqlite3_bind_text(stmt, index, digits.constData(), digits.size(), SQLITE_TRANSIENT);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, index, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Stored as a blob of length 0, so that it reads back as empty and not as NULL.
        if (bytes.isEmpty())
            return sqlite3_bind_zeroblob(stmt, index, 0);
        return sqlite3_bind_blob(stmt, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    }
    case QMetaType::QDateTime:
        return bindUtf8(stmt, index, dateTimeToUtf8(value.toDateTime()), nullptr);
    case QMetaType::QDate:
        // The temporary bytes live until the end of this call, so SQLite must take its own copy.
        return sqlite3_bind_text(
            stmt, index, value.toDate().toString(Qt::ISODate).toUtf8().constData(), -1, SQLITE_TRANSIENT);
    case QMetaType::QTime:
        return sqlite3_bind_text(stmt, index,
            value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8().constData(), -1, SQLITE_TRANSIENT);
    default:
        break;
    }
    // Other types are stored as their text if they convert to QString; the rest are refused, and
    // bindRow() names the type in its error.
    if (value.userType() != QMetaType::QString && !value.canConvert<QString>())
        return SQLITE_MISMATCH;
    return bindUtf8(stmt, index, value.toString().toUtf8(), keep);
}

QVariant columnValue(sqlite3_stmt *stmt, int column, ColumnKind kind, QSql::NumericalPrecisionPolicy policy)
{
    // SQLite lets a column hold values of other types than the declared one, so the stored type
    // decides first. A number in a date column therefore comes back as a number.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        // The NULL carries the type of its column; for an Unknown kind it is an invalid QVariant.
        return QVariant(variantTypeOf(kind));
    case SQLITE_INTEGER: {
        const qint64 number = sqlite3_column_int64(stmt, column);
        if (policy == QSql::LowPrecisionInt32)
            return QVariant(int(number));
        return QVariant(qlonglong(number));
    }
    case SQLITE_FLOAT: {
        const QVariant number(sqlite3_column_double(stmt, column));
        switch (policy) {
        case QSql::LowPrecisionInt32:
            return number.toInt();
        case QSql::LowPrecisionInt64:
            return number.toLongLong();
        default:
            return number;
        }
    }
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        // An empty blob is not a NULL.
        return QVariant(size > 0 ? QByteArray(bytes, size) : QByteArray(""));
    }
    default:
        break;
    }
    const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    // Asked after the text, so that the size belongs to the form the pointer refers to.
    const int size = sqlite3_column_bytes(stmt, column);
    // Text stored in a blob column is returned byte for byte, as decoding could alter bytes that
    // are not valid UTF-8.
    if (kind == ColumnKind::Blob)
        return QVariant(size > 0 ? QByteArray(utf8, size) : QByteArray(""));
    const QString text = size > 0 ? QString::fromUtf8(utf8, size) : QString(QLatin1String(""));
    switch (kind) {
    case ColumnKind::DateTime:
        return textToDateTime(text);
    case ColumnKind::Date: {
        // As with date-times, a text that is no valid date or time is passed on as it stands.
        const QDate date = QDate::fromString(text.trimmed(), Qt::ISODate);
        return date.isValid() ? QVariant(date) : QVariant(text);
    }
    case ColumnKind::Time: {
        const QTime time = QTime::fromString(text.trimmed(), Qt::ISODateWithMs);
        return time.isValid() ? QVariant(time) : QVariant(text);
    }
    default:
        return QVariant(text);
    }
}

} // namespace SqlCipher
