#pragma once

// Helpers shared by the store tests: raw connections on the store's own file,
// fixture databases built from the upgrade scripts, schema snapshots and a
// capture of ERROR lines.

#include "DbManager.h"
#include "SqlCipherDriver.h"
#include "StoreDamage.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>
#include <QtTest>

namespace StoreTest {

inline QString dbFolder()
{
    return QFileInfo(DbManager::dbFilePath(QStringLiteral("db.dat"))).absolutePath();
}

// Removes every trace of an earlier database.
inline void resetStore()
{
    QDir(dbFolder()).removeRecursively();
    // What was found damaged went with the folder.
    StoreDamage::reset();
}

// A raw connection of the test itself on a file of the store's folder; removed
// again when it goes out of scope.
class RawDb
{
public:
    explicit RawDb(const QByteArray &password, const QString &fileName = QStringLiteral("db.dat"))
        : m_name(QUuid::createUuid().toString())
    {
        QDir().mkpath(dbFolder());
        registerSqlCipherDriver();
        QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), m_name);
        db.setPassword(QString::fromUtf8(password));
        db.setDatabaseName(DbManager::dbFilePath(fileName));
        m_open = db.open();
    }
    ~RawDb()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    bool exec(const QString &statement) const
    {
        QSqlQuery query(db());
        if (!query.exec(statement)) {
            qWarning() << "statement failed:" << statement << query.lastError();
            return false;
        }
        return true;
    }
    // Rows as "v1|v2|..." texts; NULL shows as "NULL".
    QStringList rows(const QString &statement) const
    {
        QStringList out;
        QSqlQuery query(db());
        if (!query.exec(statement)) {
            out << QStringLiteral("ERROR: %1").arg(query.lastError().text());
            return out;
        }
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < query.record().count(); ++i)
                values << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
            out << values.join(QLatin1Char('|'));
        }
        return out;
    }
    QString value(const QString &statement) const
    {
        const QStringList r = rows(statement);
        return r.isEmpty() ? QString() : r.first();
    }
    int version() const { return value(QStringLiteral("PRAGMA user_version")).toInt(); }

    QStringList userTables() const
    {
        return rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    }

    // Per table "name|type|notnull|default|pk" of each column in order, the
    // type in upper case and the default words false/true as 0/1.
    QMap<QString, QStringList> schema() const
    {
        QMap<QString, QStringList> out;
        for (const QString &table : userTables()) {
            QSqlQuery query(db());
            query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
            QStringList columns;
            while (query.next()) {
                QString dflt = query.isNull(4) ? QString() : query.value(4).toString();
                if (dflt.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                    dflt = QStringLiteral("0");
                if (dflt.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                    dflt = QStringLiteral("1");
                columns << QStringLiteral("%1|%2|%3|%4|%5")
                               .arg(query.value(1).toString(), query.value(2).toString().toUpper(),
                                   query.value(3).toString(), dflt, query.value(5).toString());
            }
            out.insert(table, columns);
        }
        return out;
    }

    // Per table the sorted "fk:column>table.column:on delete" and
    // "unique:columns" entries of its foreign keys and unique constraints.
    QMap<QString, QStringList> constraints() const
    {
        QMap<QString, QStringList> out;
        for (const QString &table : userTables()) {
            QStringList entries;
            QSqlQuery fk(db());
            fk.exec(QStringLiteral("PRAGMA foreign_key_list(%1)").arg(table));
            while (fk.next())
                entries << QStringLiteral("fk:%1>%2.%3:%4")
                               .arg(fk.value(QStringLiteral("from")).toString(),
                                   fk.value(QStringLiteral("table")).toString(),
                                   fk.value(QStringLiteral("to")).toString(),
                                   fk.value(QStringLiteral("on_delete")).toString());
            QSqlQuery indexes(db());
            indexes.exec(QStringLiteral("PRAGMA index_list(%1)").arg(table));
            while (indexes.next()) {
                if (indexes.value(QStringLiteral("unique")).toInt() != 1
                    || indexes.value(QStringLiteral("origin")).toString() == QLatin1String("pk"))
                    continue;
                QSqlQuery info(db());
                info.exec(
                    QStringLiteral("PRAGMA index_info(%1)").arg(indexes.value(QStringLiteral("name")).toString()));
                QStringList columns;
                while (info.next())
                    columns << info.value(QStringLiteral("name")).toString();
                entries << QStringLiteral("unique:%1").arg(columns.join(QLatin1Char(',')));
            }
            entries.sort();
            out.insert(table, entries);
        }
        return out;
    }

private:
    QString m_name;
    bool m_open = false;
};

// Runs a script file (resource or disk) on the connection as the store does.
inline bool runScript(const RawDb &raw, const QString &path)
{
    QFile file(path);
    QSqlDatabase db = raw.db();
    return DbManager::execScript(db, file);
}

// Brings a raw database from its version to `version` with the upgrade
// scripts themselves, one step at a time, as an older program did.
inline bool runSteps(const RawDb &raw, int from, int to)
{
    for (int step = from + 1; step <= to; ++step) {
        const QString base = QStringLiteral(":/db/sqlupdates/%1").arg(step);
        runScript(raw, base + QStringLiteral(".pre"));
        if (!QFile::exists(base + QStringLiteral(".sql")) || !runScript(raw, base + QStringLiteral(".sql"))) {
            qWarning() << "fixture step failed:" << step;
            return false;
        }
        runScript(raw, base + QStringLiteral(".post"));
        raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(step));
    }
    return true;
}

// Collects the lines the store logs at ERROR while it is alive.
class ErrorCapture
{
public:
    ErrorCapture()
    {
        s_lines().clear();
        m_previous = qInstallMessageHandler(&ErrorCapture::handler);
    }
    ~ErrorCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        QMutexLocker locker(&s_mutex());
        return s_lines();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type != QtCriticalMsg)
            return;
        QMutexLocker locker(&s_mutex());
        s_lines() << message;
    }
    static QStringList &s_lines()
    {
        static QStringList lines;
        return lines;
    }
    static QMutex &s_mutex()
    {
        static QMutex mutex;
        return mutex;
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace StoreTest
