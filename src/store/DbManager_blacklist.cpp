// Blacklist and import-server rows.

#include "DbManager.h"

#include <QMutexLocker>
#include <QSqlQuery>

namespace {
const QString kInsertImportServer = QStringLiteral("INSERT INTO import_servers(host) VALUES (:host)");
}

bool DbManager::addImportServer(const QString &host)
{
    QMutexLocker locker(storeLock());
    QSqlQuery query(m_db);
    if (!prepareQuery(query, kInsertImportServer, Q_FUNC_INFO))
        return false;
    query.bindValue(QStringLiteral(":host"), host);
    return execQuery(query, Q_FUNC_INFO);
}
