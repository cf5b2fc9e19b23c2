#pragma once

// The statements the GUI thread's store connections run while it lives (a
// connection may only be reached from its own thread: those of the lanes and
// workers are not watched, and Qt's warning about each is kept quiet).

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "SqlCipherDriver.h"

#include <QList>
#include <QSqlDatabase>
#include <QStringList>

class GuiThreadStatements
{
public:
    GuiThreadStatements()
    {
        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        for (const QString &name : QSqlDatabase::connectionNames()) {
            if (sqlite3 *db = SqlCipherDriver::connectionOf(QSqlDatabase::database(name, false)))
                m_watched << db;
        }
        qInstallMessageHandler(previous);
        for (sqlite3 *db : qAsConst(m_watched))
            sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &GuiThreadStatements::onStatement, this);
    }
    ~GuiThreadStatements() { stop(); }
    GuiThreadStatements(const GuiThreadStatements &) = delete;
    GuiThreadStatements &operator=(const GuiThreadStatements &) = delete;
    void stop()
    {
        for (sqlite3 *db : qAsConst(m_watched))
            sqlite3_trace_v2(db, 0, nullptr, nullptr);
        m_watched.clear();
    }
    int connections() const { return m_watched.size(); }
    QStringList all() const { return m_statements; }
    // The statements that choose their rows by the word (after WHERE).
    QStringList choosingBy(const QString &word) const
    {
        QStringList found;
        for (const QString &statement : m_statements) {
            if (statement.section(QLatin1String(" WHERE "), 1).contains(word))
                found << statement;
        }
        return found;
    }

private:
    static int onStatement(unsigned, void *context, void *statement, void *)
    {
        static_cast<GuiThreadStatements *>(context)->m_statements
            << QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)));
        return 0;
    }

    QList<sqlite3 *> m_watched;
    QStringList m_statements;
};
