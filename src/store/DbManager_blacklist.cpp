// Blacklist and import-server rows.

#include "DbManager.h"

#include "ImportServer.h"
#include "SpamAddress.h"
#include "Utils.h"

#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Adds, removes, looks up and lists rows of spam_address, and adds and lists rows of
// import_servers. Each value written to or matched against the email column first goes through
// Utils::normalizeAddress, so that stored and searched addresses compare equal. The bulk add and
// remove share execForAddressChunks, which is given the function that builds the SQL for a number
// of values. Writers take a WriteTurn on m_db first.
const QString kInsertImportServer = QStringLiteral("INSERT INTO import_servers(host) VALUES (:host)");
const QString kSelectImportServers = QStringLiteral("SELECT id, host FROM import_servers ");

const QString kInsertSpamAddress
    = QStringLiteral("INSERT INTO spam_address(email, email_original) VALUES (:email, :email_original)");
// containsSpamAddress reads the count by the alias email_count, so the two names must match.
const QString kSelectSpamAddressCount
    = QStringLiteral("SELECT count(id) as email_count FROM spam_address WHERE email = :email");
const QString kSelectBlackList = QStringLiteral("SELECT id, email, email_original FROM spam_address");

// Addresses reach the bulk statements as bound values; a statement takes at
// most this many (SQLite allows 500 terms in a compound SELECT and 999 values).
const int kAddressesPerStatement = 400;

// "?, ?, ..." or "SELECT ? UNION ALL SELECT ? ..." for `count` values.
QString placeholders(int count, const QString &item, const QString &separator)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << item;
    return items.join(separator);
}

// A count of 2 ends in "SELECT ? UNION ALL SELECT ?", one row per value. OR IGNORE skips a row
// that breaks a uniqueness constraint, so one duplicate does not fail the whole batch. Only email
// is filled; email_original gets its column default.
QString insertSpamAddressesStatement(int count)
{
    return QStringLiteral("INSERT OR IGNORE INTO spam_address(email) ")
        + placeholders(count, QStringLiteral("SELECT ?"), QStringLiteral(" UNION ALL "));
}

// A count of 3 gives "IN (?,?,?)".
QString deleteSpamAddressesStatement(int count)
{
    return QStringLiteral("DELETE FROM spam_address WHERE email IN (%1)")
        .arg(placeholders(count, QStringLiteral("?"), QStringLiteral(",")));
}

} // namespace

// A plain INSERT, unlike the bulk one, so a constraint conflict is an error here. The email is
// bound normalized and email_original as the object holds it.
bool DbManager::addSpamAddress(SpamAddress *address)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kInsertSpamAddress, Q_FUNC_INFO)) {
        address->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":email"), Utils::normalizeAddress(address->email()));
    query.bindValue(QStringLiteral(":email_original"), address->emailOriginal());
    return execInsert(query, address, Q_FUNC_INFO);
}

// statementFor must return SQL with exactly `count` positional placeholders, because one value is
// bound for each address of the chunk.
bool DbManager::execForAddressChunks(
    const QStringList &addresses, QString (*statementFor)(int count), const char *signature)
{
    // Taken once, outside the loop, so the turn is held across all chunks.
    WriteTurn turn(m_db);
    // 900 addresses run as chunks of 400, 400 and 100, since mid() stops at the end of the list.
    // An empty list runs nothing and returns true, so statementFor is never asked for 0 values.
    for (int offset = 0; offset < addresses.size(); offset += kAddressesPerStatement) {
        const QStringList part = addresses.mid(offset, kAddressesPerStatement);
        QSqlQuery query(m_db);
        if (!prepareQuery(query, statementFor(part.size()), signature))
            return false;
        for (const QString &address : part)
            query.addBindValue(Utils::normalizeAddress(address));
        // The first failing chunk ends the loop, and the later ones are not tried.
        if (!execQuery(query, signature))
            return false;
    }
    return true;
}

bool DbManager::addSpamAddresses(const QStringList &addresses)
{
    return execForAddressChunks(addresses, insertSpamAddressesStatement, Q_FUNC_INFO);
}

bool DbManager::removeSpamAddresses(const QStringList &addresses)
{
    return execForAddressChunks(addresses, deleteSpamAddressesStatement, Q_FUNC_INFO);
}

// False means either that the address is not listed or that the lookup failed; the caller cannot
// tell which.
bool DbManager::containsSpamAddress(const QString &address)
{
    QSqlQuery *query = reusedQuery(kSelectSpamAddressCount, Q_FUNC_INFO);
    if (!query)
        return false;
    // The statement is kept for later calls, so each return below must leave it finished.
    const auto reset = qScopeGuard([query] { query->finish(); });
    query->bindValue(QStringLiteral(":email"), Utils::normalizeAddress(address));
    if (!execQuery(*query, Q_FUNC_INFO) || !query->next())
        return false;
    return query->value(QStringLiteral("email_count")).toInt() != 0;
}

QList<SpamAddress> DbManager::blackList(bool *ok)
{
    QSqlQuery query(m_db);
    QList<SpamAddress> list;
    const bool result = prepareQuery(query, kSelectBlackList, Q_FUNC_INFO) && execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return list;
    const QSqlRecord record = query.record();
    const int id = record.indexOf(QStringLiteral("id"));
    const int email = record.indexOf(QStringLiteral("email"));
    const int emailOriginal = record.indexOf(QStringLiteral("email_original"));
    while (query.next()) {
        // Rows without an id are left out, as later code could not refer to them by id.
        if (query.isNull(id))
            continue;
        SpamAddress address(query.value(email).toString(), query.value(emailOriginal).toString());
        address.setId(query.value(id).toInt());
        list.append(address);
    }
    return list;
}

// For callers that need only success or failure; the overload below takes an object whose id is
// set to 0 if the statement cannot be prepared.
bool DbManager::addImportServer(const QString &host)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    return runStatement(query, kInsertImportServer, { { QStringLiteral(":host"), host } }, Q_FUNC_INFO);
}

bool DbManager::addImportServer(ImportServer *server)
{
    WriteTurn turn(m_db);
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kInsertImportServer, Q_FUNC_INFO)) {
        server->setId(0);
        return false;
    }
    query.bindValue(QStringLiteral(":host"), server->host());
    return execInsert(query, server, Q_FUNC_INFO);
}

QList<ImportServer> DbManager::importServerList(bool *ok)
{
    QSqlQuery query(m_db);
    QList<ImportServer> servers;
    const bool result = prepareQuery(query, kSelectImportServers, Q_FUNC_INFO) && execQuery(query, Q_FUNC_INFO);
    Utils::setOk(ok, result);
    if (!result)
        return servers;
    const QSqlRecord record = query.record();
    const int id = record.indexOf(QStringLiteral("id"));
    const int host = record.indexOf(QStringLiteral("host"));
    while (query.next()) {
        if (query.isNull(id))
            continue;
        // Read as bytes and decoded as UTF-8, which gives the same host whether the driver returns
        // text or a blob.
        ImportServer server(QString::fromUtf8(query.value(host).toByteArray()));
        server.setId(query.value(id).toInt());
        servers.append(server);
    }
    return servers;
}
