#pragma once

#include "SqlCipherDriver_p.h"

#include <QSqlRecord>
#include <QSqlResult>
#include <QVector>

class SqlCipherDriver;

// One statement on a SqlCipherDriver connection. Named placeholders arrive here
// already turned into "?" by QSqlResult; values are bound by position.
// Forward-only results keep just the current row; scrollable ones keep the
// rows read so far.
class SqlCipherResult : public QSqlResult
{
public:
    explicit SqlCipherResult(const SqlCipherDriver *driver);
    ~SqlCipherResult() override;

    // Called by the driver when its connection closes or goes away.
    void finalizeStatement();
    void detachFromDriver();

protected:
    QVariant data(int field) override;
    bool isNull(int field) override;
    bool reset(const QString &query) override;
    bool prepare(const QString &query) override;
    bool exec() override;
    bool execBatch(bool arrayBind) override;
    bool fetch(int index) override;
    bool fetchFirst() override;
    bool fetchLast() override;
    int size() override;
    int numRowsAffected() override;
    QVariant lastInsertId() const override;
    QSqlRecord record() const override;
    void detachFromResultSet() override;

private:
    sqlite3 *connection() const;
    bool compile(const QString &query);
    void readColumnKinds();
    void clearRows();
    bool bindRow(const QVector<QVariant> &values);
    bool run();
    bool advance();
    QVector<QVariant> readRow() const;
    QVariant columnValue(int column) const;
    void fail(const QString &text, QSqlError::ErrorType type, int rc);
    void failUnprepared();

    const SqlCipherDriver *m_driver;
    sqlite3_stmt *m_stmt = nullptr;
    // The text m_stmt was compiled from: the key it is kept under for reuse.
    QByteArray m_sql;
    // m_stmt was compiled for an earlier result: its column types are read
    // again after its first step (a schema change recompiles it there).
    bool m_reused = false;
    QVector<SqlCipher::ColumnKind> m_kinds;
    mutable QSqlRecord m_record;
    QSqlError m_prepareError;
    // A row stepped to by exec() that no fetch has taken yet.
    bool m_pendingRow = false;
    bool m_done = true;
    bool m_scrollable = true;
    QVector<QVariant> m_current;
    QVector<QVector<QVariant>> m_rows;
    // The UTF-8 bytes of the text bound to m_stmt, one per parameter: the
    // statement reads them in place until they are bound again.
    QVector<QByteArray> m_boundText;
    int m_rowsAffected = -1;
    QVariant m_lastInsertId;
};
