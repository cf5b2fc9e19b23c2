#pragma once

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

class DbEntity;
class QFile;
class QRecursiveMutex;
class QSqlQuery;
class QTextStream;

// The access object of the local store. Every thread that touches the store
// builds its own instance, which owns its own named connection to "db.dat";
// all instances share the store lock, the logger "DbManager" and the
// statement conventions below.
//
// Adding a table operation (one statement, under the store lock):
//
//     bool DbManager::addImportServer(const QString &host)
//     {
//         QMutexLocker locker(storeLock());
//         QSqlQuery query(m_db);
//         if (!prepareQuery(query, kInsertImportServer, Q_FUNC_INFO)) // a file-level constant
//             return false;
//         query.bindValue(QStringLiteral(":host"), host);
//         return execQuery(query, Q_FUNC_INFO);        // logs the ERROR line
//     }
//
// Inserts of one record use execInsert (writes the new id back, 0 on failure);
// reference ids that mean none are bound with idOrNull and read with idOrZero;
// dates read back go through asUtc. Operations are implemented in one
// DbManager_<area>.cpp per section of this header.
class DbManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDbVersion = 26;

    explicit DbManager(QObject *parent = nullptr);
    ~DbManager() override;

    // ---- Connection, creation and upgrade (DbManager.cpp, DbManager_schema.cpp)

    bool openDb(QSqlDatabase *db, const QString &fileName);
    static bool openDbWithPreviousPassword(QSqlDatabase *db, const QString &fileName);
    // Creates a new database or upgrades an existing one to kDbVersion.
    void init();
    bool createTables(QSqlDatabase &db);
    bool addDefaultAddressBooks();
    bool addDefaultApplicationSettings();
    bool addDefaultImportServers();
    void checkDbVersion(QSqlDatabase &db);
    // Runs the upgrade steps version + 1 .. kDbVersion, each in its own
    // transaction; stops at the first step that fails, which is rolled back.
    bool updateDb(QSqlDatabase &db, int version);
    static bool setDbVersion(QSqlDatabase &db, int version);
    // Runs the "/**/"-separated statements of a script; stops at the first
    // failing statement (logged) and returns false. A missing file is success.
    static bool execScript(QSqlDatabase &db, QFile &file);
    // Appends the following lines up to the next separator line (consumed).
    static void readStatement(QTextStream &stream, QString &statement);

    static bool dbFileExists();
    // "%1%2/%3" of the data folder, "db" and the file name.
    static QString dbFilePath(const QString &fileName);
    static QString driverName();
    static bool wasDbVersionBelow18();
    static bool wasDbVersionAtLeast22();
    static QStringList defaultImportServers();

    QString connectionName() const;
    bool setUuidsDownloadDate();

    // ---- Stored files and dates (DbManager_conventions.cpp)

    // "a/b/abc" for "abc"; a name shorter than two characters is returned as it is.
    static QString fullFilePath(const QString &fileName);
    static QString storedFileName(const QString &path);
    static QDateTime asUtc(const QDateTime &dateTime);

    // ---- Message rows (DbManager_messages.cpp)

    // ---- Recipient and attachment rows (DbManager_attachments.cpp)

    // ---- Account-wide removal, folder changes (DbManager_removal.cpp)

    // ---- Folder lists, counts, paging and sorting (DbManager_folders.cpp)

    // ---- Conversation grouping (DbManager_conversations.cpp)

    // ---- Message search (DbManager_search.cpp)

    // ---- Blacklist and import-server rows (DbManager_blacklist.cpp)

    bool addImportServer(const QString &host);

    // ---- Accounts, server settings, clean-up, application settings, custom folders (DbManager_accounts.cpp)

    // ---- Address books, contacts and contact groups (DbManager_contacts.cpp)

    // ---- Download records and recipient keys (DbManager_downloads.cpp)

    // ---- Signatures (DbManager_signatures.cpp)

    // ---- Re-keying copy and migration flags (DbManager_migration.cpp)

signals:
    void connectionError(const QString &error);

protected:
    // ---- Statement conventions (DbManager_conventions.cpp)

    // The process-wide recursive lock of every table statement.
    static QRecursiveMutex *storeLock();
    // On a false result: one ERROR line "signature ; error ; SQL".
    static void checkQueryError(bool result, const QString &signature, const QSqlQuery &query);
    // Prepares a statement and reports a failure (the driver's own reason).
    static bool prepareQuery(QSqlQuery &query, const QString &statement, const char *signature);
    // Executes a prepared query and reports a failure.
    static bool execQuery(QSqlQuery &query, const char *signature);
    // Executes a statement text directly (no binding) and reports a failure.
    static bool execQuery(QSqlQuery &query, const QString &statement, const char *signature);
    // Executes a prepared insert, reports a failure and writes the new row id
    // (0 after a failure) into the record.
    static bool execInsert(QSqlQuery &query, DbEntity *record, const char *signature);
    // A reference id for binding: NULL of integer type for 0.
    static QVariant idOrNull(int id);
    // A reference id read back: 0 for NULL.
    static int idOrZero(const QVariant &value);

    static void setWasDbVersionBelow18();

    QSqlDatabase m_db;

private:
    static QString applicationPassword(bool previous);
    static bool openConnection(QSqlDatabase *db, const QString &fileName, const QString &password);
    bool runUpgradeStep(QSqlDatabase &db, int step);
};
