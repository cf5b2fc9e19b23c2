#pragma once

#include "SqlCipherCursor.h"

#include <QSqlDatabase>
#include <QString>

// A statement that reads (or writes) many pages once each: for that while
// the connection's page cache keeps a few pages, which the statement reuses,
// rather than growing by all it passes (the start's peak memory on a large
// store). The cache's size is given back at the end.
class PassingPages
{
public:
    explicit PassingPages(const QSqlDatabase &db)
        : m_db(db)
    {
        SqlCipherCursor size(m_db);
        if (size.prepare(QStringLiteral("PRAGMA cache_size")) && size.next()
            && size.type(0) == SqlCipherCursor::Integer)
            m_size = size.integer(0);
        if (m_size != 0)
            run(QStringLiteral("PRAGMA cache_size = -1024"));
    }
    ~PassingPages()
    {
        if (m_size != 0)
            run(QStringLiteral("PRAGMA cache_size = %1").arg(m_size));
    }
    PassingPages(const PassingPages &) = delete;
    PassingPages &operator=(const PassingPages &) = delete;

private:
    void run(const QString &statement)
    {
        SqlCipherCursor cursor(m_db);
        if (cursor.prepare(statement))
            cursor.next();
    }

    QSqlDatabase m_db;
    qint64 m_size = 0;
};
