#pragma once

// Internals shared by SqlCipherDriver and SqlCipherResult.

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <QList>
#include <QMutex>
#include <QSqlError>
#include <QString>
#include <QVariant>

class SqlCipherResult;

namespace SqlCipher {

// What a column's declared type says about the values it holds, following
// SQLite's own affinity rules plus the date types we store as ISO text.
enum class ColumnKind { Unknown, Integer, Real, Text, Blob, DateTime, Date, Time };

ColumnKind columnKindOf(const char *declaredType);
QVariant::Type variantTypeOf(ColumnKind kind);

// The QSqlError of the last failing call on db (or of code rc when there is no
// connection): our text, SQLite's message and its extended result code.
QSqlError makeError(sqlite3 *db, const QString &driverText, QSqlError::ErrorType type, int rc);

// Text forms of dates as we write them and read them back.
QString dateTimeToText(const QDateTime &value);
QVariant textToDateTime(const QString &text);

} // namespace SqlCipher

class SqlCipherDriverPrivate
{
public:
    sqlite3 *db = nullptr;
    // Results alive on this connection, so close() can finalise their statements.
    QMutex resultsMutex;
    QList<SqlCipherResult *> results;
};
