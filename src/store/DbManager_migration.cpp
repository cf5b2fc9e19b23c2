// The re-keying copy of the database after a password change, and the
// migration flags. Nothing here takes the write turn: it runs at start-up
// before the worker threads exist (the flag setters also on the GUI thread).

#include "DbManager.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <unistd.h>

static NamedLogger logger("DbManager");

namespace {

const QString kDbFileName = QStringLiteral("db.dat");
const QString kTempFileName = QStringLiteral("temp.dat");
// The old file under a second name while the new one is put in its place.
const QString kAsideFileName = QStringLiteral("db.dat.old");
const int kPageSize = 1000;

const QString kSelectTables
    = QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");

QString quotedName(QString identifier)
{
    return QLatin1Char('"') + identifier.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Closes a connection and forgets its name.
void dropConnection(QSqlDatabase &db)
{
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

int schemaVersion(const QSqlDatabase &db, bool *ok)
{
    QSqlQuery query(db);
    *ok = query.exec(QStringLiteral("PRAGMA user_version;")) && query.next();
    return *ok ? query.value(QStringLiteral("user_version")).toInt() : 0;
}

void removeIfExists(const QString &path)
{
    if (QFileInfo::exists(path) && !QFile::remove(path))
        logger.warn() << "Cannot remove" << path;
}

} // namespace

bool DbManager::isMigrated()
{
    if (!dbFileExists())
        return false;
    QSqlDatabase db;
    bool migrated = true;
    // A store already in the current key does not open with the previous one:
    // the usual case, not an error.
    if (openDbWithPreviousPassword(&db, kDbFileName, false)) {
        bool readable = false;
        const int version = schemaVersion(db, &readable);
        if (!readable) {
            migrated = true; // not in the previous key
        } else if (version <= 17) {
            setWasDbVersionBelow18();
            migrated = false;
        } else {
            QSqlQuery query(db);
            migrated = query.exec(QStringLiteral("SELECT db_migrated FROM app_settings")) && query.next()
                && query.value(QStringLiteral("db_migrated")).toInt() == 1;
        }
    }
    dropConnection(db);
    return migrated;
}

bool DbManager::isFilesMigrated()
{
    bool readable = false;
    if (schemaVersion(m_db, &readable) < 18 || !readable)
        return false;
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("SELECT files_migrated FROM app_settings")) && query.next()
        && query.value(QStringLiteral("files_migrated")).toInt() == 1;
}

bool DbManager::migrateDb()
{
    dropReusedQueries();
    m_db.close();
    const QString tempPath = dbFilePath(kTempFileName);
    if (QFileInfo::exists(tempPath) && !QFile::remove(tempPath)) {
        logger.error(this) << "migrateDb: cannot remove the earlier copy" << tempPath;
        return false;
    }

    QSqlDatabase newDb;
    QSqlDatabase oldDb;
    bool copied = copyIntoNewFile(newDb, oldDb);
    if (!copied && newDb.isOpen())
        newDb.rollback();
    // "temp.dat" holds the commits of the old file's log now: the log goes
    // into the old file and is cut to nothing, so that the new file finds
    // no frame of it beside itself. Whatever stops the program on the way,
    // the old file with its log, or the old file alone, holds every commit.
    if (copied)
        copied = emptyOldLog(oldDb);
    dropConnection(oldDb);
    dropConnection(newDb);
    if (!copied) {
        removeIfExists(tempPath);
        return false;
    }
    if (!swapInNewFile())
        return false;

    // The file has the new key now, whatever the holder says of a change.
    dropConnection(m_db);
    if (!openConnection(&m_db, kDbFileName, StoreConnection::Key::New)) {
        logger.error(this) << "migrateDb: cannot open the new database;" << m_db.lastError().text();
        emit connectionError(m_db.lastError().text());
    }
    return true;
}

// The old file's write-ahead log, copied into "temp.dat" already, moved into
// the old file and cut to nothing (the one checkpoint made while the check
// of the file owed may have no verdict: of a file that is replaced now).
bool DbManager::emptyOldLog(QSqlDatabase &oldDb)
{
    QSqlQuery checkpoint(oldDb);
    if (!checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !checkpoint.next()
        || checkpoint.value(0).toInt() != 0) {
        logger.error(this) << "migrateDb: cannot move the write-ahead log into the old file;"
                           << checkpoint.lastError().text();
        return false;
    }
    return true;
}

// Steps up to the commit of "temp.dat"; the caller closes both connections.
bool DbManager::copyIntoNewFile(QSqlDatabase &newDb, QSqlDatabase &oldDb)
{
    // One whole file once committed: its journal is a rollback journal.
    if (!openConnection(&newDb, kTempFileName, StoreConnection::Key::New, StoreConnection::Journal::AsItIs)) {
        logger.error(this) << "migrateDb: cannot open" << kTempFileName << newDb.lastError().text();
        return false;
    }
    // Foreign keys stay off here, so the tables can be filled in any order.
    if (!newDb.transaction())
        return false;

    openDbWithPreviousPassword(&oldDb, kDbFileName);
    checkDbVersion(oldDb);
    bool readable = false;
    const int version = schemaVersion(oldDb, &readable);
    if (!readable || version != kDbVersion) {
        // A copy of a half-upgraded file would carry the wrong schema under the new version.
        logger.error(this) << "migrateDb: the database is not readable at version" << kDbVersion << "but at" << version;
        return false;
    }

    QStringList tables;
    {
        QSqlQuery master(oldDb);
        if (!master.exec(kSelectTables)) {
            logger.error(this) << master.lastError().text();
            return false;
        }
        while (master.next()) {
            tables << master.value(QStringLiteral("name")).toString();
            QSqlQuery create(newDb);
            if (!create.exec(master.value(QStringLiteral("sql")).toString())) {
                logger.error(this) << create.lastError().text();
                return false;
            }
        }
    }
    for (const QString &table : tables) {
        if (!copyTable(oldDb, newDb, table))
            return false;
    }
    if (!copyAutoincrementCounters(oldDb, newDb) || !setDbVersion(newDb, kDbVersion))
        return false;
    {
        QSqlQuery flag(newDb);
        if (!flag.exec(QStringLiteral("UPDATE app_settings SET files_migrated = 0"))) {
            logger.error(this) << flag.lastError().text();
            return false;
        }
    }
    return newDb.commit();
}

// The rows of one table in pages of kPageSize, each page one batch insert.
// The values are selected through "+column", which hands them over as SQLite
// stores them (a date text stays the text it was, byte for byte). One cursor
// walks the table: paging with OFFSET would read every earlier row again for
// each page. A row that cannot be read fails the copy instead of ending the
// table early.
bool DbManager::copyTable(QSqlDatabase &oldDb, QSqlDatabase &newDb, const QString &table)
{
    QStringList columns;
    {
        QSqlQuery info(oldDb);
        if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quotedName(table))))
            return false;
        while (info.next())
            columns << info.value(QStringLiteral("name")).toString();
    }
    if (columns.isEmpty())
        return false;

    QStringList selected;
    QStringList placeholders;
    for (const QString &column : columns) {
        selected << QLatin1Char('+') + quotedName(column) + QStringLiteral(" AS ") + quotedName(column);
        placeholders << QStringLiteral("?");
    }
    QSqlQuery insert(newDb);
    if (!insert.prepare(QStringLiteral("INSERT INTO ") + quotedName(table) + QStringLiteral(" VALUES(")
            + placeholders.join(QLatin1Char(',')) + QLatin1Char(')'))) {
        logger.error(this) << insert.lastError().text();
        return false;
    }
    QSqlQuery rows(oldDb);
    rows.setForwardOnly(true);
    if (!rows.exec(
            QStringLiteral("SELECT ") + selected.join(QLatin1Char(',')) + QStringLiteral(" FROM ") + quotedName(table)))
        return false;

    for (bool more = true; more;) {
        QVector<QVariantList> values(columns.size());
        int count = 0;
        while (count < kPageSize && (more = rows.next())) {
            for (int column = 0; column < columns.size(); ++column)
                values[column].append(rows.value(column));
            ++count;
        }
        if (!more && rows.lastError().isValid())
            return false;
        if (count == 0)
            break;
        for (const QVariantList &columnValues : values)
            insert.addBindValue(columnValues);
        if (!insert.execBatch()) {
            logger.error(this) << insert.lastError().text();
            return false;
        }
    }
    return true;
}

// The new file's counters would only reach the largest id copied; the old
// ones also cover rows removed since, so their ids are not handed out again
// (group rows, for one, keep the ids of removed contacts).
bool DbManager::copyAutoincrementCounters(QSqlDatabase &oldDb, QSqlDatabase &newDb)
{
    QSqlQuery counters(oldDb);
    if (!counters.exec(QStringLiteral("SELECT name, seq FROM sqlite_sequence"))) {
        logger.error(this) << counters.lastError().text();
        return false;
    }
    QSqlQuery insert(newDb);
    QSqlQuery update(newDb);
    if (!insert.prepare(QStringLiteral("INSERT INTO sqlite_sequence(name, seq) SELECT ?, ? "
                                       "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?)"))
        || !update.prepare(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?"))) {
        logger.error(this) << insert.lastError().text() << update.lastError().text();
        return false;
    }
    while (counters.next()) {
        const QString name = counters.value(0).toString();
        const qlonglong seq = counters.value(1).toLongLong();
        insert.addBindValue(name);
        insert.addBindValue(seq);
        insert.addBindValue(name);
        update.addBindValue(seq);
        update.addBindValue(name);
        update.addBindValue(seq);
        if (!insert.exec() || !update.exec()) {
            logger.error(this) << insert.lastError().text() << update.lastError().text();
            return false;
        }
    }
    return true;
}

// Puts the committed "temp.dat" in place of "db.dat". "db.dat" names a
// complete database at every moment: the old file gets a second name, the new
// one is moved over it in one step and must open with the new key before the
// old one is let go; otherwise the old file is moved back.
bool DbManager::swapInNewFile()
{
    const QString dbPath = dbFilePath(kDbFileName);
    const QString tempPath = dbFilePath(kTempFileName);
    const QString asidePath = dbFilePath(kAsideFileName);

    if (QFileInfo::exists(asidePath) && !QFile::remove(asidePath)) {
        logger.error(this) << "migrateDb: cannot remove" << asidePath;
        removeIfExists(tempPath);
        return false;
    }
    if (!linkFile(dbPath, asidePath)) {
        logger.error(this) << "migrateDb: cannot keep the old database as" << asidePath;
        removeIfExists(asidePath);
        removeIfExists(tempPath);
        return false;
    }

    bool swapped = replaceFile(tempPath, dbPath);
    if (!swapped) {
        logger.error(this) << "migrateDb: cannot move the new database into place";
    } else {
        QSqlDatabase check;
        swapped = openConnection(&check, kDbFileName, StoreConnection::Key::New, StoreConnection::Journal::AsItIs);
        bool readable = false;
        swapped = swapped && schemaVersion(check, &readable) == kDbVersion && readable;
        if (swapped) {
            QSqlQuery query(check);
            swapped = query.exec(QStringLiteral("SELECT count(*) FROM app_settings")) && query.next();
        }
        dropConnection(check);
        if (!swapped)
            logger.error(this) << "migrateDb: the new database does not open with the new password";
    }
    if (!swapped) {
        if (!replaceFile(asidePath, dbPath))
            logger.error(this) << "migrateDb: cannot move the old database back; it is kept as" << asidePath;
        else
            removeIfExists(asidePath); // still there when both names were links of one file
        removeIfExists(tempPath);
        return false;
    }
    removeIfExists(asidePath);
    return true;
}

bool DbManager::linkFile(const QString &path, const QString &linkPath)
{
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(linkPath).constData()) == 0)
        return true;
    // A file system without hard links gets a copy.
    return QFile::copy(path, linkPath);
}

bool DbManager::replaceFile(const QString &from, const QString &to)
{
    return FileUtils::replaceDurably(from, to);
}

QStringList DbManager::filesForMigration(int limit, int offset, bool *ok)
{
    QStringList files;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Ordered, so that the pages of one listing neither skip nor repeat a name.
    bool result = query.prepare(QStringLiteral("SELECT relative_file_path FROM attachment UNION SELECT "
                                               "relative_file_path FROM signature_images ORDER BY 1 LIMIT :limit "
                                               "OFFSET :offset"));
    if (result) {
        query.bindValue(QStringLiteral(":limit"), limit);
        query.bindValue(QStringLiteral(":offset"), offset);
        result = query.exec();
    }
    while (result && query.next())
        files << query.value(0).toString();
    // A row that cannot be read ends the loop above as the last row would.
    result = result && !query.lastError().isValid();
    if (!result) {
        logger.error() << "Cannot select files for migration: " << query.lastError().text();
        files.clear();
    }
    Utils::setOk(ok, result);
    return files;
}

bool DbManager::setDbMigrated(int value)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE app_settings SET db_migrated = :db_migrated"));
    query.bindValue(QStringLiteral(":db_migrated"), value);
    if (!query.exec()) {
        logger.error(this) << Q_FUNC_INFO << "Cannot exec query: " << query.lastError().text();
        return false;
    }
    return true;
}

bool DbManager::setFilesMigrated(int value)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE app_settings SET files_migrated = :files_migrated"));
    query.bindValue(QStringLiteral(":files_migrated"), value);
    if (!query.exec()) {
        logger.error(this) << Q_FUNC_INFO << "Cannot exec query: " << query.lastError().text();
        return false;
    }
    return true;
}
