// Upgrading older databases to the current schema. The fixtures are built by
// the test from the first release's schema (tests/data/db-version1.sql) and the
// upgrade scripts themselves, stopped at the version a row asks for.

#include "DbManager.h"
#include "PasswordHolder.h"
#include "StoreTestSupport.h"
#include "TestEnv.h"

#include <QtTest>

using namespace StoreTest;

namespace {

class ProbeDbManager : public DbManager
{
public:
    QSqlDatabase &db() { return m_db; }
};

// The fixtures, the raw connections and the PasswordHolder must all use this same key, or the
// manager could not open the files built here.
const QByteArray kPassword("fixture key");

// Rows written at version 1 (after the first release's schema).
const QStringList kVersion1Rows = {
    "INSERT INTO profile VALUES (1, 'Work', 'Ann', 'Lee', 'ann@example.org', 1, 1)",
    "INSERT INTO profile VALUES (2, 'Home', 'Ann', '', 'ann@home.example', 0, 0)",
    "INSERT INTO custom_folder VALUES (1, 1, 'Boss')",
    "INSERT INTO email VALUES (1, 1, 1, 'boss@example.org', 'Hello', 'text', '<p>html</p>', "
    "'2020-01-02T03:04:05', '2020-01-02T03:05:00', 1, 0, 1, 0, 0, 0)",
    "INSERT INTO email VALUES (2, 1, NULL, 'x@example.org', 'Second', NULL, NULL, NULL, NULL, 0, 1, 0, 1, 0, 2)",
    "INSERT INTO contact VALUES (1, 'Old', 'old@example.org')",
    "INSERT INTO recipient VALUES (1, 1, 1)",
    "INSERT INTO uuid VALUES (1, 1, 1, 'UID-1')",
    "INSERT INTO uuid VALUES (2, 1, NULL, 'UID-2')",
    "INSERT INTO address VALUES (1, 1, 'bob@example.org', 'Bob', 0)",
    "INSERT INTO attachment VALUES (1, 1, 'abc.pdf', 'abc.pdf', 1, 1)",
    "INSERT INTO connection_settings VALUES (1, 1, 1, 0, 'pop.example.org', 995, 'ann', 'pw', 1)",
};

// Contacts written at version 2, in that version's form.
const QStringList kVersion2Rows = {
    "INSERT INTO contact (address_book_id, full_name, email1, email2, phone_number_business) "
    "VALUES (1, 'Carl Collected', 'carl@example.org', 'c2@example.org', '+1 555')",
    "INSERT INTO contact (address_book_id, full_name, email1) VALUES (2, 'Pia Personal', 'pia@example.org')",
};

// A database at `version` with the rows of the versions it passed through,
// upgraded with foreign keys on as the program does.
bool buildFixtureFile(int version)
{
    resetStore();
    RawDb raw(kPassword);
    if (!raw.isOpen() || !runScript(raw, TestEnv::dataDir() + "/db-version1.sql"))
        return false;
    // Marks the file as version 1, which raw.version() reads back further down to know where the
    // steps start.
    raw.exec("PRAGMA user_version = 1");
    for (const QString &row : kVersion1Rows)
        if (!raw.exec(row))
            return false;
    raw.exec("PRAGMA foreign_keys = ON");
    raw.exec("PRAGMA legacy_alter_table = ON");
    // These contacts are written in between because they use columns that the first release's
    // contact table does not have. For version 11 the path is step 2, then the rows, then steps 3
    // to 11; for version 1 the block is skipped.
    if (version >= 2) {
        if (!runSteps(raw, 1, 2))
            return false;
        for (const QString &row : kVersion2Rows)
            if (!raw.exec(row))
                return false;
    }
    // The file is at 1 or 2 here, so for those two versions no step is left to run. The final
    // comparison catches a run that reports success without reaching the requested version.
    return runSteps(raw, raw.version(), version) && raw.version() == version;
}

// Fixtures are built once per version and copied into place for each case.
bool buildFixture(int version)
{
    // Maps a version to its finished file. Both statics last for the whole run, so the folder is
    // created once and each version goes through its scripts once.
    static QMap<int, QString> cache;
    static const QString cacheDir = TestEnv::freshDir("fixtures");
    const QString dbFile = DbManager::dbFilePath("db.dat");
    if (!cache.contains(version)) {
        if (!buildFixtureFile(version))
            return false;
        const QString copy = QStringLiteral("%1/v%2.dat").arg(cacheDir).arg(version);
        if (!QFile::copy(dbFile, copy))
            return false;
        cache.insert(version, copy);
    }
    // A fresh build leaves its own db.dat in place and QFile::copy() does not overwrite, so the
    // store is cleared before copying. Each case gets its own copy and may change it without
    // spoiling the cached file.
    resetStore();
    QDir().mkpath(dbFolder());
    return QFile::copy(cache.value(version), dbFile);
}

// Tables and constraints of a newly created database, filled by initTestCase(). An upgraded
// database must end up the same.
QMap<QString, QStringList> s_newSchema;
QMap<QString, QStringList> s_newConstraints;

} // namespace

// initTestCase() records what a new database looks like, and the cases bring older fixtures up to
// date and compare against that. A schema change made only in the upgrade scripts, or only for new
// databases, therefore fails here.
class TestDbUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void upgradeToCurrent_data();
    void upgradeToCurrent();
    void failingStepKeepsThePreviousVersion_data();
    void failingStepKeepsThePreviousVersion();
    void unreadableVersionRunsNothing();
};

void TestDbUpgrade::initTestCase()
{
    // Registers the compiled-in resource explicitly, as Qt requires when it sits in a static
    // library. It has to happen before the first init() or runSteps().
    Q_INIT_RESOURCE(sqlupdates);
    resetStore();
    PasswordHolder::instance()->setPassword(kPassword);
    {
        DbManager manager;
        manager.init();
    }
    RawDb raw(kPassword);
    s_newSchema = raw.schema();
    s_newConstraints = raw.constraints();
    QCOMPARE(s_newSchema.size(), 21);
}

void TestDbUpgrade::init()
{
    PasswordHolder::instance()->setPassword(kPassword);
}

void TestDbUpgrade::cleanupTestCase()
{
    resetStore();
}

void TestDbUpgrade::upgradeToCurrent_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("atLeast22");
    QTest::addColumn<QStringList>("contactRows");

    // Fields follow the contact query in the test: book, first, middle and last name, home, work
    // and other address, work phone, fax. The old full_name ends up whole in first_name, email1 as
    // the home and email2 as the work address.
    const QStringList keptContacts = { "1|Carl Collected|NULL|NULL|carl@example.org|c2@example.org|NULL|+1 555|NULL",
        "2|Pia Personal|NULL|NULL|pia@example.org|NULL|NULL|NULL|NULL" };
    QTest::newRow("version 1 (first-release contacts are not carried over)") << 1 << false << QStringList();
    QTest::newRow("version 2 (contacts survive the new address book table)") << 2 << false << keptContacts;
    QTest::newRow("version 11") << 11 << false << keptContacts;
    // 21 and 22 sit on either side of the limit that wasDbVersionAtLeast22() reports.
    QTest::newRow("version 21") << 21 << false << keptContacts;
    QTest::newRow("version 22") << 22 << true << keptContacts;
    QTest::newRow("version 26") << 26 << true << keptContacts;
    QTest::newRow("version 27 runs no step") << 27 << true << keptContacts;
}

void TestDbUpgrade::upgradeToCurrent()
{
    QFETCH(int, version);
    QFETCH(bool, atLeast22);
    QFETCH(QStringList, contactRows);

    QVERIFY(buildFixture(version));
    {
        // The capture is declared before the manager and so outlives it. A successful upgrade must
        // not log a single error line.
        ErrorCapture errors;
        DbManager manager;
        manager.init();
        QCOMPARE(errors.lines(), QStringList());
    }
    // This reports the version found before the upgrade: the file is at 27 by now in every row,
    // yet the row for version 21 expects false.
    QCOMPARE(DbManager::wasDbVersionAtLeast22(), atLeast22);

    RawDb raw(kPassword);
    QCOMPARE(raw.version(), 27);
    const QMap<QString, QStringList> schema = raw.schema();
    // The table names are compared first, so a missing or extra table shows by name before the
    // columns are compared one table at a time.
    QCOMPARE(schema.keys(), s_newSchema.keys());
    for (auto it = s_newSchema.cbegin(); it != s_newSchema.cend(); ++it)
        QCOMPARE(schema.value(it.key()), it.value());
    QCOMPARE(raw.constraints(), s_newConstraints);
    QCOMPARE(raw.rows("PRAGMA foreign_key_check"), QStringList());

    // Messages gain the later columns with their defaults (is_completely_removed 0, importance 1).
    QCOMPARE(raw.rows("SELECT id, profile_id, custom_folder_id, subject, is_read, is_deleted, is_marked, is_spam, "
                      "is_locked, is_completely_removed, type, key, importance, is_remote_content_blocked, "
                      "hdr_message_id, hdr_references FROM email ORDER BY id"),
        QStringList(
            { "1|1|1|Hello|1|0|1|0|0|0|0|NULL|1|0|NULL|NULL", "2|1|NULL|Second|0|1|0|1|0|0|2|NULL|1|0|NULL|NULL" }));
    QCOMPARE(raw.rows("SELECT * FROM profile ORDER BY id"),
        QStringList({ "1|Work|Ann|Lee|ann@example.org|1|1|0|0|0", "2|Home|Ann||ann@home.example|0|0|0|0|0" }));
    // The 'true'/'false' texts of the early address books end as 1 and 0.
    QCOMPARE(raw.rows("SELECT id, name, is_collected, typeof(is_collected) FROM address_book ORDER BY id"),
        QStringList({ "1|Collected Addresses|1|integer", "2|Personal Address Book|0|integer" }));
    QCOMPARE(raw.rows("SELECT address_book_id, first_name, middle_name, last_name, email_home, email_work, "
                      "email_other, phone_number_work, fax FROM contact ORDER BY email_home"),
        contactRows);
    // The ifnull() is needed because joining NULL to a text gives NULL, and group_concat() skips
    // NULLs. Without it the entry UID-2, which has no message, would vanish from the result
    // unnoticed.
    QCOMPARE(raw.rows("SELECT (SELECT group_concat(address || '/' || alias) FROM address), "
                      "(SELECT group_concat(relative_file_path || '/' || is_fetched) FROM attachment), "
                      "(SELECT group_concat(host || '/' || port) FROM connection_settings), "
                      "(SELECT group_concat(id || '/' || ifnull(email_id, 'NULL') || '/' || uuid) FROM uuid)"),
        QStringList({ "bob@example.org/Bob|abc.pdf/1|pop.example.org/995|1/1/UID-1,2/NULL/UID-2" }));
    QCOMPARE(raw.rows("SELECT * FROM app_settings"), QStringList({ "300|300|1|1|0" }));
    QCOMPARE(raw.rows("SELECT host FROM import_servers ORDER BY id"), DbManager::defaultImportServers());
}

void TestDbUpgrade::failingStepKeepsThePreviousVersion_data()
{
    // breakStatement makes the next step fail and fixStatement undoes that. The probe must give
    // the expected rows both after the failure and after the later successful upgrade.
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("breakStatement");
    QTest::addColumn<QString>("fixStatement");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QStringList>("expected");

    // Step 13 copies every message into a table whose flags are NOT NULL.
    QTest::newRow("a failing copy of a rebuild keeps every message")
        << 12 << "INSERT INTO email (profile_id, type, is_read) VALUES (1, 0, NULL)"
        << "UPDATE email SET is_read = 0 WHERE is_read IS NULL"
        << "SELECT id, subject FROM email ORDER BY id" << QStringList { "1|Hello", "2|Second", "3|NULL" };
    // Step 24 creates contact_groups.
    QTest::newRow("a clashing table stops its step") << 23 << "CREATE TABLE contact_groups (x)"
                                                     << "DROP TABLE contact_groups"
                                                     << "SELECT count(*) FROM email" << QStringList { "2" };
}

void TestDbUpgrade::failingStepKeepsThePreviousVersion()
{
    QFETCH(int, version);
    QFETCH(QString, breakStatement);
    QFETCH(QString, fixStatement);
    QFETCH(QString, probe);
    QFETCH(QStringList, expected);

    QVERIFY(buildFixture(version));
    QMap<QString, QStringList> schemaBefore;
    {
        RawDb raw(kPassword);
        QVERIFY(raw.exec(breakStatement));
        // Taken after the breaking statement, which may itself add a table, so the comparison
        // below shows only what the failed step left behind.
        schemaBefore = raw.schema();
    }
    {
        ErrorCapture errors;
        ProbeDbManager manager;
        manager.init();
        QVERIFY(!errors.lines().isEmpty());
        // The order is part of the check: the script's own error comes first and the summary from
        // updateDb() last.
        QVERIFY2(errors.lines().first().contains("execScript"), qPrintable(errors.lines().first()));
        QVERIFY(errors.lines().last().contains("updateDb() failed"));
        // The ".post" script ran: foreign keys are on again.
        QSqlQuery query(manager.db());
        QVERIFY(query.exec("PRAGMA foreign_keys") && query.next());
        QCOMPARE(query.value(0).toInt(), 1);
    }
    {
        RawDb raw(kPassword);
        QCOMPARE(raw.version(), version);
        // An unchanged schema together with the old version means that the failed step was undone
        // as a whole, including statements that had succeeded before the error.
        QCOMPARE(raw.schema(), schemaBefore);
        QCOMPARE(raw.rows(probe), expected);
        QVERIFY(raw.exec(fixStatement));
    }
    // The next start resumes with the failed step.
    {
        ErrorCapture errors;
        DbManager manager;
        manager.init();
        QCOMPARE(errors.lines(), QStringList());
    }
    RawDb raw(kPassword);
    QCOMPARE(raw.version(), 27);
    // The rows are the same as before the failure, including message 3 in the first case, which
    // the breaking statement added.
    QCOMPARE(raw.rows(probe), expected);
    QCOMPARE(raw.schema(), s_newSchema);
}

void TestDbUpgrade::unreadableVersionRunsNothing()
{
    // Tables but no version: there is no step 1 to run.
    resetStore();
    {
        RawDb raw(kPassword);
        // With a table present but user_version at 0, the file is neither empty nor at a version
        // that a step starts from.
        QVERIFY(raw.exec("CREATE TABLE profile (id integer)"));
    }
    // Declared outside the block, so the lines can be read after the manager is gone.
    ErrorCapture errors;
    {
        DbManager manager;
        manager.init();
    }
    QVERIFY(errors.lines().join('\n').contains("updateDb() failed"));
    RawDb raw(kPassword);
    QCOMPARE(raw.version(), 0);
    // Only the table made by the test may exist, which shows that the schema for a new database
    // was not created on top of it.
    QCOMPARE(raw.userTables(), QStringList { "profile" });
}

QTEST_GUILESS_MAIN(TestDbUpgrade)
#include "tst_dbupgrade.moc"
