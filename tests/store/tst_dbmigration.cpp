// The re-keying copy of the database after a password change, the migration
// flags and the list of stored files to re-encrypt.

#include "DbManager.h"
#include "FileUtils_p.h"
#include "ImportServer.h"
#include "PasswordHolder.h"
#include "StoreTestSupport.h"
#include "TestEnv.h"

#include <QtTest>

using namespace StoreTest;

namespace {

// The fixture is encrypted under kOld and migrateDb() has to turn it into a file under kNew. The
// cases open db.dat with both to tell which of the two files is in place.
const QByteArray kOld("old");
const QByteArray kNew("new");

// Rows for every table; the address table gets 1001 (two pages of 1000 and 1).
const QStringList kRows = {
    "INSERT INTO profile(profile_name, first_name, email, is_norvane_mail, signature_id_new_messages, type) "
    "VALUES ('Work', 'Ann', 'ann@norvanemail.com', 1, 1, 4)",
    "INSERT INTO profile(profile_name, email, is_active_profile) VALUES ('Home', 'ann@example.org', 'true')",
    "INSERT INTO custom_folder(profile_id, name, email_filter) VALUES (1, 'Boss', 'boss@example.org')",
    // Both date forms, a blob, a NULL reference and texts with quotes.
    "INSERT INTO email(profile_id, custom_folder_id, from_address, subject, email_text, sending_date, "
    "received_date, type, key, hdr_message_id) VALUES (1, 1, 'boss@example.org', 'It''s \"here\"', 'body', "
    "'2024-01-02 03:04:05', '2024-01-02T03:05:00.000Z', 1, X'00FF10', '<m1@example.org>')",
    "INSERT INTO email(profile_id, custom_folder_id, subject, type, importance) VALUES (2, NULL, 'Second', 2, 0)",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
    "INSERT INTO address(email_id, address, alias, type) SELECT 1, 'r' || i || '@example.org', 'R ' || i, 1 FROM n",
    "INSERT INTO attachment(email_id, relative_file_path, name, is_fetched, type) VALUES (1, 'abcd.bin', 'a.pdf', 1, "
    "0)",
    "INSERT INTO connection_settings(profile_id, protocol, direction, host, port, username, password, "
    "connection_type) VALUES (1, 1, 0, 'pop.example.org', 995, 'ann', 'pw', 2)",
    "INSERT INTO uuid(profile_id, email_id, uuid, decrypt_failed, download_date) "
    "VALUES (1, 1, 'UID-1', 'false', '2024-01-02 03:05:01')",
    "INSERT INTO public_key(email_id, key_pem) VALUES (1, '-----BEGIN PUBLIC KEY-----')",
    "INSERT INTO signatures(name, html) VALUES ('Sig', '<p>Regards</p>')",
    "INSERT INTO signature_images(signature_id, relative_file_path, name) VALUES (1, 'abcd.bin', 'logo.png')",
    "INSERT INTO spam_address(email, email_original) VALUES ('spam@example.org', 'Spam@example.org')",
    "INSERT INTO other_settings(profile_id, delete_after, delete_after_days) VALUES (1, 1, 30)",
    "INSERT INTO contact(address_book_id, first_name, email_home) VALUES (2, 'Carl', 'carl@example.org')",
    "INSERT INTO contact(address_book_id, first_name, email_home) VALUES (2, 'Gone', 'gone@example.org')",
    // A removed contact: its id stays in the group and must not be handed out again.
    "DELETE FROM contact WHERE email_home = 'gone@example.org'",
    "INSERT INTO contact_groups(address_book_id, group_name, contact_ids) VALUES (2, 'Group', '1,2')",
    "INSERT INTO download_refusal(profile_id, uuid, reason, runs, size, description, told, refused_date) "
    "VALUES (1, 'uid-refused', 2, 1, 4096, 'from a@example.org', 0, '2026-02-01T00:00:00.000Z')",
    "INSERT INTO conversation_headers(profile_id, version, data) VALUES (1, 27, X'4e4d434844525331')",
    "INSERT INTO conversation_header_pieces(profile_id, piece, data) VALUES (1, 0, X'00')",
    "INSERT INTO imported_record(record_id, source, uid, message_id, sender, subject, sent_date, raw_size, awaiting) "
    "VALUES (1, 'archive', 'UID-9', 'm1@example.org', 'a@example.org', 'Hi', '2024-01-02 03:05:01', 120, 1)",
};

// Every value of every table as SQLite holds it (type and bytes), by table.
QMap<QString, QStringList> snapshot(const RawDb &raw)
{
    // The result maps a table name to one string per row, so a mismatch in a comparison points at
    // the table. quote() gives a NULL, a number, a text and a blob different forms, so 1 and '1'
    // do not compare equal.
    QMap<QString, QStringList> out;
    for (const QString &table : raw.userTables()) {
        QStringList columns;
        QSqlQuery info(raw.db());
        info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
        // Field 1 of table_info is the column name. Without quote() a single NULL column would
        // turn the whole concatenated row into NULL and hide the other values.
        while (info.next())
            columns << QStringLiteral("quote(%1)").arg(info.value(1).toString());
        // Ordering by rowid makes the rows comparable by position, so a copy that gave rows other
        // ids or lost one in the middle shows up.
        out.insert(table,
            raw.rows(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(columns.join(" || '|' || "), table)));
    }
    return out;
}

bool readable(const QByteArray &password)
{
    // Opening alone is not enough as proof, because SQLCipher notices a wrong key only when it
    // reads a page. The query forces that read. It also expects exactly one settings row, so a
    // database with an emptied app_settings counts as not readable.
    RawDb raw(password);
    return raw.isOpen() && raw.rows("SELECT count(*) FROM app_settings") == QStringList({ "1" });
}

bool fileExists(const QString &name)
{
    // This is true for a folder as well as for a file, which matters in the case where temp.dat is
    // a folder.
    return QFileInfo::exists(DbManager::dbFilePath(name));
}

// Makes one file step of the swap fail, or spoils the new file after it is in place.
class FailingStore : public DbManager
{
public:
    // KeepOldFile fails the link that keeps the old file aside and MoveIntoPlace fails the move of
    // temp.dat. SpoilNewFile lets that move succeed and ruins the result, so only opening the new
    // file can reveal the damage.
    enum Failure { KeepOldFile, MoveIntoPlace, SpoilNewFile };
    explicit FailingStore(Failure failure)
        : m_failure(failure)
    {
    }

protected:
    bool linkFile(const QString &path, const QString &linkPath) override
    {
        // For KeepOldFile the && stops before the real call, so no link is created and the caller
        // just sees false. The other failures link as usual.
        return m_failure != KeepOldFile && DbManager::linkFile(path, linkPath);
    }
    bool replaceFile(const QString &from, const QString &to) override
    {
        // Only a move that starts from temp.dat is interfered with. Other moves reach the real
        // method, so whatever the caller does to recover is not disturbed.
        if (!from.endsWith("temp.dat"))
            return DbManager::replaceFile(from, to);
        if (m_failure == MoveIntoPlace)
            return false;
        // The real result is returned even when the file is spoiled afterwards, so migrateDb()
        // carries on as after a successful move.
        const bool moved = DbManager::replaceFile(from, to);
        if (m_failure == SpoilNewFile) {
            // Truncating first leaves exactly 4096 bytes of 'x', which do not decrypt to a
            // database under the new password.
            QFile file(to);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(QByteArray(4096, 'x'));
        }
        return moved;
    }

private:
    Failure m_failure;
};

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function and each
// of its data rows. The expensive database is therefore built once, and a case that needs it
// copies it with restoreOldDatabase(), then calls changePassword() to reach the state before a
// migration.
class TestDbMigration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copyUnderTheNewPassword();
    void copyCarriesTheCommitsOfTheLog();
    void failureKeepsTheOldFile_data();
    void failureKeepsTheOldFile();
    void unreadableRowFailsTheCopy();
    void oldVersionIsUpgradedFirst();
    void isMigrated_data();
    void isMigrated();
    void isFilesMigrated();
    void filesForMigration();

private:
    // These helpers stay out of the private slots section, because Qt Test would run them there as
    // tests of their own.
    void restoreOldDatabase();
    void changePassword();

    // Path of the prepared file, outside the store folder's db.dat, so that resetting the store
    // between cases leaves it usable.
    QString m_cachedDb;
    // Snapshot of the same database, taken after its last change. It has to match the cached file,
    // so a row added to the fixture belongs before the snapshot.
    QMap<QString, QStringList> m_before;
};

// The database under "old", filled in every table, built once and copied per case.
void TestDbMigration::initTestCase()
{
    resetStore();
    // The password must be set before init(), which creates the file under it; the raw connection
    // below then opens the same file with kOld.
    PasswordHolder::instance()->setPassword(kOld);
    {
        // The block closes both connections before db.dat is copied at the end. Only that one file
        // is copied, so nothing may still sit in a log beside it.
        DbManager manager;
        manager.init();
        RawDb raw(kOld);
        // The order of kRows matters, since later rows refer to ids handed out to earlier ones,
        // such as email_id 1. A failing statement is printed in full.
        for (const QString &row : kRows)
            QVERIFY2(raw.exec(row), qPrintable(row));
        // With the flag at 0 isMigrated() answers false for this file, which the cases rely on as
        // their starting point.
        QVERIFY(manager.setDbMigrated(0));
        m_before = snapshot(raw);
    }
    // kRows fills 18 tables; app_settings, address_book and import_servers get their rows from
    // init(), which makes 21. A table added to the schema fails here, or in the loop below if it
    // is empty, until it has a row. Otherwise the copy test would compare nothing for it.
    QCOMPARE(m_before.size(), 21);
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it)
        QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
    QCOMPARE(m_before.value("address").size(), 1001);
    m_cachedDb = TestEnv::freshDir("migration") + "/old.dat";
    QVERIFY(QFile::copy(DbManager::dbFilePath("db.dat"), m_cachedDb));
}

void TestDbMigration::init()
{
    resetStore();
    // No change of the application password waits from an earlier case.
    PasswordHolder::instance()->dropPreviousPassword();
}

void TestDbMigration::cleanup()
{
    // A failed check leaves a test function at once, so the hold on checkpoints is released here
    // and not at the end of the test that sets it. Otherwise it would carry over into the next
    // case.
    SqlCipherDriver::holdCheckpoints(false);
    resetStore();
}

void TestDbMigration::restoreOldDatabase()
{
    QDir().mkpath(dbFolder());
    // QFile::copy() does not overwrite, so this works only while there is no db.dat, that is once
    // per case after the reset in init(). A failed QVERIFY leaves only this helper; the calling
    // test continues.
    QVERIFY(QFile::copy(m_cachedDb, DbManager::dbFilePath("db.dat")));
}

// Puts the holder in the state in which migrateDb() runs: the previous password opens the existing
// file and the current one encrypts the copy.
void TestDbMigration::changePassword()
{
    // As the next start loads them.
    PasswordHolder::instance()->setPassword(kNew);
    PasswordHolder::instance()->setPreviousPassword(kOld);
}

void TestDbMigration::copyUnderTheNewPassword()
{
    restoreOldDatabase();
    changePassword();
    QVERIFY(!DbManager::isMigrated());

    // The copy's data reach the disk before it takes the name, and the
    // folder with the name after.
    QStringList synced;
    // The hook sees each path about to be synced; returning 0 lets the sync go ahead. Paths are
    // noted relative to the database folder, so the folder itself appears as ".".
    FileUtils::setSyncFault([&](const QString &path) {
        synced << QDir(DbManager::dbFilePath(QString())).relativeFilePath(path);
        return 0;
    });
    // The hook refers to the local list by reference, so it must be gone before the list is, even
    // if a check fails and the function returns early. The guard is declared after the list and
    // thus runs first.
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    DbManager manager;
    QVERIFY(manager.migrateDb());
    FileUtils::setSyncFault({});
    QCOMPARE(synced, (QStringList { "temp.dat", "." }));
    QVERIFY(!fileExists("temp.dat"));
    QVERIFY(!fileExists("db.dat.old"));
    QVERIFY(readable(kNew));
    QVERIFY(!readable(kOld));
    QVERIFY(DbManager::isMigrated());

    RawDb raw(kNew);
    // user_version is kept in the file header and not in a table, so copying rows alone would not
    // carry it over.
    QCOMPARE(raw.version(), 27);
    QMap<QString, QStringList> after = snapshot(raw);
    // The copy marks the files as still to do; db_migrated is copied as it was.
    QCOMPARE(after.take("app_settings"), QStringList({ "300|300|0|0|0" }));
    // app_settings was checked just above and is taken out of both maps, because the copy changes
    // a flag in it. Comparing the keys first shows a lost or extra table, then the rows are
    // compared table by table.
    QMap<QString, QStringList> expected = m_before;
    expected.remove("app_settings");
    QCOMPARE(after.keys(), expected.keys());
    for (const QString &table : expected.keys())
        QCOMPARE(after.value(table), expected.value(table));
    // The database's own tables are not copied, but the counters carry on.
    QCOMPARE(raw.value("SELECT seq FROM sqlite_sequence WHERE name = 'address'"), QStringLiteral("1001"));
    QVERIFY(raw.exec("INSERT INTO address(email_id, address, type) VALUES (1, 'next@example.org', 1)"));
    QCOMPARE(raw.value("SELECT max(id) FROM address"), QStringLiteral("1002"));
    // Contact 2 was deleted before the copy, so the highest id left is 1. Only a carried counter
    // of 2 leads to id 3. Without it the new contact would get id 2 and silently join 'Group',
    // whose contact_ids still read '1,2'.
    QVERIFY(raw.exec("INSERT INTO contact(address_book_id, email_home) VALUES (2, 'new@example.org')"));
    QCOMPARE(raw.value("SELECT id FROM contact WHERE email_home = 'new@example.org'"), QStringLiteral("3"));

    // The instance works on the new file again.
    QVERIFY(!manager.isFilesMigrated());
    QVERIFY(manager.setDbMigrated(1));
    // The attachment and the signature image both name abcd.bin, and it is listed once, so it
    // would not be re-encrypted twice.
    QCOMPARE(manager.filesForMigration(100, 0), QStringList({ "abcd.bin" }));
    QVERIFY(manager.setFilesMigrated(1));
    QVERIFY(manager.isFilesMigrated());
    // Reading the flags through the separate connection shows that the manager wrote them into the
    // new db.dat and not into the file it had open before the swap.
    QCOMPARE(raw.rows("SELECT db_migrated, files_migrated FROM app_settings"), QStringList({ "1|1" }));
}

// What the old file's write-ahead log holds (a start before ended while the
// check of the file had no verdict) is in the copy, and the log does not
// stay beside the new file, whose key it does not have.
void TestDbMigration::copyCarriesTheCommitsOfTheLog()
{
    restoreOldDatabase();
    PasswordHolder::instance()->setPassword(kOld);
    // This has to be set before the manager opens the file. Its commit then stays in the
    // write-ahead log when the manager closes, instead of being moved into db.dat.
    SqlCipherDriver::holdCheckpoints(true);
    {
        DbManager old;
        QVERIFY(old.addImportServer(QStringLiteral("logged.example.org")));
    }
    const QString path = DbManager::dbFilePath("db.dat");
    // Guards the precondition: with an empty log the test would pass without showing anything
    // about the copy.
    QVERIFY(QFileInfo(path + "-wal").size() > 0);
    changePassword();
    DbManager manager;
    QVERIFY(manager.migrateDb());
    bool ok = false;
    QVERIFY(manager.importServerList(&ok).size() > 0);
    QVERIFY(ok);
    RawDb raw(kNew);
    QCOMPARE(raw.value("SELECT count(*) FROM import_servers WHERE host = 'logged.example.org'"), QStringLiteral("1"));
    // Pages of the old log applied to the new file would damage it, and this check would report
    // that.
    QCOMPARE(raw.value("PRAGMA integrity_check"), QStringLiteral("ok"));
    // The trailing wildcards also catch companions such as temp.dat-wal or db.dat.old-shm.
    QCOMPARE(QDir(dbFolder()).entryList({ "temp.dat*", "db.dat.old*" }, QDir::Files), QStringList());
}

void TestDbMigration::failureKeepsTheOldFile_data()
{
    // The texts are matched literally in the test function. A row whose text matches no branch
    // there runs without a fault, and the test then fails because migrateDb() succeeds.
    QTest::addColumn<QString>("failure");
    QTest::newRow("temp.dat cannot be written") << "temp.dat is a folder";
    QTest::newRow("previous password does not open the file") << "wrong previous password";
    QTest::newRow("old file cannot be brought to the current version") << "upgrade fails";
    QTest::newRow("old file cannot be kept aside") << "keep old file";
    QTest::newRow("new file cannot be moved into place") << "move into place";
    QTest::newRow("the sync of the new file reports an I/O error") << "sync error";
    QTest::newRow("new file does not open with the new password") << "spoil new file";
}

// Each row sets up one fault, expects migrateDb() to return false, and checks that db.dat still
// holds every old value under the old password. Then the fault is removed and a second attempt has
// to succeed, except for the failing upgrade.
void TestDbMigration::failureKeepsTheOldFile()
{
    QFETCH(QString, failure);
    restoreOldDatabase();
    changePassword();
    if (failure == "wrong previous password") {
        PasswordHolder::instance()->setPreviousPassword("wrong");
    }
    if (failure == "upgrade fails") {
        // Step 18 adds columns that are there already, so the upgrade stops at 17.
        RawDb raw(kOld);
        QVERIFY(raw.exec("PRAGMA user_version = 17"));
    }
    if (failure == "temp.dat is a folder") {
        QVERIFY(QDir().mkpath(DbManager::dbFilePath("temp.dat")));
        // The file inside makes the folder non-empty, so it can neither be removed as an empty
        // folder nor be replaced by a file.
        QFile inside(DbManager::dbFilePath("temp.dat") + "/file");
        QVERIFY(inside.open(QIODevice::WriteOnly));
    }

    if (failure == "sync error") {
        // The hook's result is an errno value. Only the sync of temp.dat fails; a sync of the
        // folder still gets 0.
        FileUtils::setSyncFault(
            [](const QString &path) { return path.endsWith(QStringLiteral("/temp.dat")) ? EIO : 0; });
    }
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    {
        // The manager lives only in this block, so its connection is closed before the files are
        // examined and tried again.
        QScopedPointer<DbManager> manager;
        if (failure == "keep old file")
            manager.reset(new FailingStore(FailingStore::KeepOldFile));
        else if (failure == "move into place")
            manager.reset(new FailingStore(FailingStore::MoveIntoPlace));
        else if (failure == "spoil new file")
            manager.reset(new FailingStore(FailingStore::SpoilNewFile));
        else
            manager.reset(new DbManager);
        QVERIFY(!manager->migrateDb());
    }

    QVERIFY(readable(kOld));
    {
        RawDb raw(kOld);
        // Here app_settings is part of the comparison, unlike after a successful copy: a failed
        // attempt must not touch the flags either.
        QCOMPARE(snapshot(raw), m_before);
    }
    QVERIFY(!fileExists("db.dat.old"));
    if (failure == "upgrade fails") {
        QVERIFY(!fileExists("temp.dat"));
        RawDb raw(kOld);
        QCOMPARE(raw.version(), 17);
        // A second attempt is pointless in this row, since the file stays at 17 and step 18 would
        // fail again in the same way.
        return;
    }
    if (failure == "temp.dat is a folder") {
        // The folder was put there by the test, so the test has to clear it before the retry. In
        // the other rows migrateDb() itself must have removed temp.dat.
        QDir(DbManager::dbFilePath("temp.dat")).removeRecursively();
    } else {
        QVERIFY(!fileExists("temp.dat"));
    }

    // Nothing is left in the way of the next attempt.
    FileUtils::setSyncFault({});
    // Restores kOld as the previous password for the row that had replaced it with a wrong one.
    changePassword();
    QVERIFY(!DbManager::isMigrated());
    DbManager manager;
    QVERIFY(manager.migrateDb());
    QVERIFY(readable(kNew));
}

// A damaged page late in a table (the last page of the file here) makes the
// copy fail; it never hands over a table cut short at the damage.
void TestDbMigration::unreadableRowFailsTheCopy()
{
    restoreOldDatabase();
    {
        RawDb raw(kOld);
        QVERIFY(raw.exec("CREATE TABLE filler(x TEXT)"));
        // 3000 rows of 100 characters come to about 300,000 bytes, so the table spans several
        // pages and its last rows are written at the end of the file.
        QVERIFY(raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                         "INSERT INTO filler SELECT printf('%0100d', i) FROM n"));
    }
    {
        QFile file(DbManager::dbFilePath("db.dat"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // A page has at least 512 bytes, so this position is always inside the last page.
        // SQLCipher authenticates whole pages, so 16 changed bytes are enough to make all of that
        // page unreadable.
        QVERIFY(file.seek(file.size() - 512));
        QVERIFY(file.write(QByteArray(16, '\xA5')) == 16);
    }
    // Makes sure that the damage really lies in filler. The later readable(kOld) shows that
    // app_settings escaped it, so the failure comes from copying this table and not from opening
    // the file.
    QVERIFY(RawDb(kOld).rows("SELECT count(*) FROM filler").value(0).startsWith("ERROR"));
    changePassword();

    DbManager manager;
    QVERIFY(!manager.migrateDb());
    QVERIFY(!fileExists("temp.dat"));
    QVERIFY(readable(kOld));
    QVERIFY(!readable(kNew));
}

// A database from before the migration flags is brought to the current
// version in the old file, then copied.
void TestDbMigration::oldVersionIsUpgradedFirst()
{
    PasswordHolder::instance()->setPassword(kOld);
    {
        RawDb raw(kOld);
        QVERIFY(runScript(raw, TestEnv::dataDir() + "/db-version1.sql"));
        raw.exec("PRAGMA user_version = 1");
        QVERIFY(raw.exec("INSERT INTO profile VALUES (1, 'Work', 'Ann', 'Lee', 'ann@example.org', 1, 1)"));
        QVERIFY(raw.exec("INSERT INTO email VALUES (1, 1, NULL, 'x@example.org', 'Kept', NULL, NULL, NULL, NULL, "
                         "0, 1, 0, 1, 0, 2)"));
        raw.exec("PRAGMA foreign_keys = ON");
        raw.exec("PRAGMA legacy_alter_table = ON");
        QVERIFY(runSteps(raw, 1, 17));
        QCOMPARE(raw.version(), 17);
    }
    changePassword();
    QVERIFY(!DbManager::isMigrated());
    QVERIFY(DbManager::wasDbVersionBelow18());

    DbManager manager;
    QVERIFY(manager.migrateDb());
    RawDb raw(kNew);
    QCOMPARE(raw.version(), 27);
    QCOMPARE(raw.rows("SELECT subject FROM email"), QStringList({ "Kept" }));
    // The upgrade leaves db_migrated at 1, and the copy keeps it. The copy sets files_migrated to
    // 0, because the stored files still have to be re-encrypted.
    QCOMPARE(raw.rows("SELECT db_migrated, files_migrated FROM app_settings"), QStringList({ "1|0" }));
}

void TestDbMigration::isMigrated_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("migrated");
    QTest::newRow("no database file") << "none" << false;
    QTest::newRow("readable with the previous password, flag 0") << "flag 0" << false;
    QTest::newRow("readable with the previous password, flag 1") << "flag 1" << true;
    QTest::newRow("readable with the previous password, no settings row") << "no row" << false;
    QTest::newRow("readable only with the current password") << "new key" << true;
}

void TestDbMigration::isMigrated()
{
    QFETCH(QString, state);
    QFETCH(bool, migrated);
    if (state != "none") {
        restoreOldDatabase();
        RawDb raw(kOld);
        if (state == "flag 1")
            QVERIFY(raw.exec("UPDATE app_settings SET db_migrated = 1"));
        if (state == "no row")
            QVERIFY(raw.exec("DELETE FROM app_settings"));
    }
    if (state == "new key") {
        // The roles are swapped here instead of building another file: the fixture is under kOld,
        // which is now the current password, and the previous one, kNew, does not open it.
        PasswordHolder::instance()->setPassword(kOld);
        PasswordHolder::instance()->setPreviousPassword(kNew);
    } else {
        changePassword();
    }
    QCOMPARE(DbManager::isMigrated(), migrated);
}

void TestDbMigration::isFilesMigrated()
{
    PasswordHolder::instance()->setPassword(QByteArray());
    DbManager manager;
    manager.init();
    QVERIFY(manager.isFilesMigrated());
    QVERIFY(manager.setFilesMigrated(0));
    QVERIFY(!manager.isFilesMigrated());
    // The braces are needed: with parentheses this line would declare a function named raw instead
    // of an object.
    RawDb raw { QByteArray() };
    // A missing settings row reads as not migrated, just as isMigrated() treats it.
    QVERIFY(raw.exec("DELETE FROM app_settings"));
    QVERIFY(!manager.isFilesMigrated());
}

// Pages of the stored files of attachments and signature images, a file named
// by both listed once.
void TestDbMigration::filesForMigration()
{
    PasswordHolder::instance()->setPassword(QByteArray());
    DbManager manager;
    manager.init();
    {
        RawDb raw { QByteArray() };
        QVERIFY(raw.exec("INSERT INTO profile(profile_name, email) VALUES ('p', 'p@example.org')"));
        QVERIFY(raw.exec("INSERT INTO email(profile_id, type) VALUES (1, 1)"));
        // The names are inserted out of order and aa.bin twice, while bb.bin also appears among
        // the images below. Six rows thus give four distinct names.
        QVERIFY(raw.exec("INSERT INTO attachment(email_id, relative_file_path, type) VALUES "
                         "(1, 'cc.bin', 0), (1, 'aa.bin', 0), (1, 'bb.bin', 0), (1, 'aa.bin', 1)"));
        QVERIFY(raw.exec("INSERT INTO signatures(name) VALUES ('s')"));
        QVERIFY(raw.exec("INSERT INTO signature_images(signature_id, relative_file_path) VALUES "
                         "(1, 'bb.bin'), (1, 'dd.png')"));
    }
    // The arguments are a page size and the number of names to skip. The sorted names are aa, bb,
    // cc and dd, so (3, 0) gives the first three, (3, 3) only dd.png, and (3, 6) is past the end
    // and empty. A stable order keeps pages from overlapping.
    QCOMPARE(manager.filesForMigration(3, 0), QStringList({ "aa.bin", "bb.bin", "cc.bin" }));
    QCOMPARE(manager.filesForMigration(3, 3), QStringList({ "dd.png" }));
    QVERIFY(manager.filesForMigration(3, 6).isEmpty());
    QCOMPARE(manager.filesForMigration(100, 0).size(), 4);
}

// Builds a main() with a QCoreApplication, so the test needs no display. The moc file has to be
// included below because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDbMigration)
#include "tst_dbmigration.moc"
