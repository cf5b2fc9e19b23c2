// The statement conventions shared by every table operation of the store.

#include "DbManager.h"

#include "DbEntity.h"
#include "NamedLogger.h"

#include <QSqlError>
#include <QSqlQuery>

// Wraps the steps of running a query so that a failure is logged with the caller's signature and
// the statement, and handed back as a plain result. runStatement() chains preparing, binding and
// executing, and execInsert() adds the new id; the remaining helpers convert ids, file names and
// times between records and columns.
static NamedLogger logger("DbManager");

void DbManager::checkQueryError(bool result, const QString &signature, const QSqlQuery &query)
{
    if (result)
        return;
    logger.error() << signature << ";" << query.lastError() << ";" << query.lastQuery();
}

bool DbManager::prepareQuery(QSqlQuery &query, const QString &statement, const char *signature)
{
    const bool result = query.prepare(statement);
    checkQueryError(result, QLatin1String(signature), query);
    return result;
}

// Keeps one prepared query per statement text. The map owns it, so the pointer is valid only until
// dropReusedQueries(). A failed prepare gives nullptr and is not kept, so the next call tries
// again.
QSqlQuery *DbManager::reusedQuery(const QString &statement, const char *signature)
{
    auto found = m_reusedQueries.find(statement);
    if (found != m_reusedQueries.end())
        return found->second.get();
    auto query = std::make_unique<QSqlQuery>(m_db);
    query->setForwardOnly(true);
    if (!prepareQuery(*query, statement, signature))
        return nullptr;
    return m_reusedQueries.emplace(statement, std::move(query)).first->second.get();
}

void DbManager::dropReusedQueries()
{
    m_reusedQueries.clear();
}

bool DbManager::execQuery(QSqlQuery &query, const char *signature)
{
    const bool result = query.exec();
    checkQueryError(result, QLatin1String(signature), query);
    return result;
}

bool DbManager::execQuery(QSqlQuery &query, const QString &statement, const char *signature)
{
    const bool result = query.exec(statement);
    checkQueryError(result, QLatin1String(signature), query);
    return result;
}

// A failed query answers true, as if a row existed. Table and condition become statement text, so
// they must not carry outside input.
bool DbManager::anyRowWhere(const QString &table, const QString &condition)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!execQuery(query, QStringLiteral("SELECT 1 FROM %1 WHERE %2 LIMIT 1").arg(table, condition), Q_FUNC_INFO))
        return true;
    return query.next();
}

bool DbManager::runStatement(
    QSqlQuery &query, const QString &statement, const QVariantMap &bindings, const char *signature)
{
    if (!prepareQuery(query, statement, signature))
        return false;
    bindAll(query, bindings);
    return execQuery(query, signature);
}

bool DbManager::execInsert(QSqlQuery &query, DbEntity *record, const char *signature)
{
    const bool result = execQuery(query, signature);
    record->setId(result ? query.lastInsertId().toInt() : 0);
    return result;
}

// An id of 0 means "none" and is stored as NULL; idOrZero() is the way back.
QVariant DbManager::idOrNull(int id)
{
    return id == 0 ? QVariant(QVariant::Int) : QVariant(id);
}

int DbManager::idOrZero(const QVariant &value)
{
    return value.isNull() ? 0 : value.toInt();
}

QString DbManager::fullFilePath(const QString &fileName)
{
    // The fan-out needs two characters; a shorter name has no folders to go in.
    if (fileName.size() < 2) {
        logger.warn() << "fullFilePath: name too short for the stored-file folders:" << fileName;
        return fileName;
    }
    // For example, "abcd" becomes "a/b/abcd".
    return QStringLiteral("%1/%2/%3").arg(QString(fileName.at(0)), QString(fileName.at(1)), fileName);
}

QString DbManager::storedFileName(const QString &path)
{
    // Drops the two one-letter folders and their slashes: "a/b/abcd" gives "abcd".
    return path.mid(4);
}

QDateTime DbManager::asUtc(const QDateTime &dateTime)
{
    QDateTime utc = dateTime;
    // Relabels without converting: 10:00 local time becomes 10:00 UTC.
    utc.setTimeSpec(Qt::UTC);
    return utc;
}
