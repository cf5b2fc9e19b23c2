#pragma once

// Internals shared by SqlCipherDriver and SqlCipherResult.

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSqlError>
#include <QString>
#include <QVariant>
#include <QtSql/qtsqlglobal.h>

#include <atomic>

class SqlCipherDriverPrivate;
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
// A statement on an open connection failed with rc: when it (or the
// connection's last error) says the file is damaged, StoreDamage is told;
// when it says the disk is full, StoreSpace.
void noteDamage(sqlite3 *db, int rc);
// Whether damage was found in the file of db: nothing more is written to it.
bool isDamaged(sqlite3 *db);

// Binds one value to parameter index (from 1): NULL for null or unset values,
// 0/1 for bool, BLOB for bytes, ISO text for dates. SQLITE_MISMATCH when the
// value has no SQL form. Given `keep`, text is bound without a copy of its
// own: its bytes are moved into *keep, which must stay unchanged until the
// parameter is bound again or the statement's bindings are cleared.
int bindValue(sqlite3_stmt *stmt, int index, const QVariant &value, QByteArray *keep = nullptr);
// The value of a column of the current row, typed after its declared kind.
QVariant columnValue(sqlite3_stmt *stmt, int column, ColumnKind kind, QSql::NumericalPrecisionPolicy policy);

// Text forms of dates as we write them and read them back: Qt's ISO form
// with milliseconds.
QByteArray dateTimeToUtf8(const QDateTime &value);
QString dateTimeToText(const QDateTime &value);
QVariant textToDateTime(const QString &text);

// Opens d->db through the driver's file layer, with the hook that notes the
// size of its WAL.
int openConnection(const QByteArray &path, int flags, SqlCipherDriverPrivate *d);

} // namespace SqlCipher

class SqlCipherDriverPrivate
{
public:
    sqlite3 *db = nullptr;
    // The frames of the WAL after the connection's last commit.
    std::atomic<int> walFrames { 0 };
    // Asked to stop reading (SqlCipherDriver::stopReading): the reads of the
    // main file fail from then on, until the connection opens again.
    std::atomic<bool> readingStopped { false };
    // Tells one opening of a connection from every other one in the process.
    quint64 openSerial = 0;
    // Results alive on this connection, so close() can finalise their statements.
    QMutex resultsMutex;
    QList<SqlCipherResult *> results;

    // Statements a result has finished with, kept (reset, no values bound)
    // for the next prepare of the same text: the store runs the same few
    // statements for every message, and compiling one costs more than
    // running it. Finalised when the connection closes.
    sqlite3_stmt *takeStatement(const QByteArray &sql);
    // Keeps stmt for reuse, or finalises it (connection closed, text too
    // long, the same text already kept).
    void keepStatement(const QByteArray &sql, sqlite3_stmt *stmt);
    void finalizeKeptStatements();

private:
    QMutex keptMutex; // taken after resultsMutex, never before it
    QHash<QByteArray, sqlite3_stmt *> kept;
    QList<QByteArray> keptOrder; // oldest first
};
