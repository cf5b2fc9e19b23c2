// DbManager: a new database, the script runner, the statement conventions,
// stored-file paths and instances on several threads.

#include "DbEntity.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "PasswordHolder.h"
#include "SqlCipherDriver.h"
#include "StoreTestSupport.h"
#include "TestEnv.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <sqlcipher/sqlite3.h>

using namespace StoreTest;

namespace {

// Exposes the conventions' helpers that table operations build on.
class ProbeDbManager : public DbManager
{
public:
    using DbManager::execInsert;
    using DbManager::execQuery;
    using DbManager::idOrNull;
    using DbManager::idOrZero;
    // Hands out the manager's own connection rather than a second one. The tests below need this
    // because foreign key checks and the page cache size belong to a connection, not to the
    // database file.
    QSqlDatabase &db() { return m_db; }
};

// Result of one shell run. An exitCode of -1 together with a text in err means that the program
// was not found and nothing ran.
struct Cli
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a command-line SQLite shell on the file with the given input.
Cli runCli(const QString &program, const QString &file, const QString &input)
{
    // A shell that is not installed is reported through err and leaves out empty, so a caller that
    // compares out with an expected text fails instead of passing unnoticed.
    Cli result;
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        result.err = program + QStringLiteral(" not installed");
        return result;
    }
    QProcess process;
    process.start(program, { QStringLiteral("-batch"), file });
    process.waitForStarted();
    process.write(input.toUtf8());
    // The shell reads statements until its input ends. Without closing the channel it would wait
    // for more, and the call below would run into its limit of 30 seconds.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    result.exitCode = process.exitCode();
    // Trimming drops the line end after the last result, so two one-value queries compare as
    // "27\n2".
    result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and, where a _data function exists,
// around each of its rows. No row may therefore count on a database left by the row before it.
class TestDbManager : public QObject
{
    Q_OBJECT

private slots:
    // Declared as private slots because Qt Test finds its test functions that way. The names init,
    // cleanup and the _data suffix have a meaning to it and cannot be changed freely.
    void init();
    void cleanup();

    void newDatabase_data();
    void newDatabase();
    void newDatabaseColumns_data();
    void newDatabaseColumns();
    void foreignKeysAndUniqueness_data();
    void foreignKeysAndUniqueness();
    void secondInitKeepsTheDatabase();
    void indexMadeAtTheStartPassesThroughAFewPages();
    void failedCreationKeepsNothing();
    void unreadableFileIsLeftAlone();
    void openFailureIsReported();

    void execScript_data();
    void execScript();
    void readStatementConsumesTheSeparator();

    void failingStatementWritesTheErrorLine_data();
    void failingStatementWritesTheErrorLine();
    void insertWritesTheNewIdBack();

    void fileFanOut_data();
    void fileFanOut();
    void asUtcKeepsTheClockTime();
    void missingDownloadDatesAreFilledIn();

    void instancesOnTwoThreads();
};

void TestDbManager::init()
{
    resetStore();
    // The password sits in a shared instance that outlives a test, so one set by newDatabase() or
    // unreadableFileIsLeftAlone() would otherwise still apply to the next test's database.
    PasswordHolder::instance()->setPassword(QByteArray());
}

void TestDbManager::cleanup()
{
    // A failed QVERIFY or QCOMPARE returns from the test function at once, but cleanup() still
    // runs. This is why the reset is here and not at the end of the tests.
    resetStore();
    PasswordHolder::instance()->setPassword(QByteArray());
}

void TestDbManager::newDatabase_data()
{
    QTest::addColumn<QByteArray>("password");
    // The ä takes two bytes in UTF-8. The key given to the store as bytes and the key typed into
    // the shell as text must come out the same for the file to open in both.
    QTest::newRow("with an application password") << QByteArray("s3cret pässword");
    QTest::newRow("without an application password") << QByteArray();
}

// Creates a store through init(), closes it, then reads it back three ways: through RawDb, through
// the plain SQLite shell and, for an encrypted store, through the SQLCipher shell.
void TestDbManager::newDatabase()
{
    QFETCH(QByteArray, password);
    PasswordHolder::instance()->setPassword(password);
    // Makes sure that what is read back later was made by this init() and not left over from an
    // earlier run.
    QVERIFY(!DbManager::dbFileExists());
    {
        // The inner scope destroys the manager before the file is opened again, so the later
        // readers see a finished file and no second connection is in the way.
        ProbeDbManager manager;
        manager.init();
        // Every connection's page cache can hold a conversation page's pages.
        QSqlQuery cache(manager.db());
        QVERIFY(cache.exec("PRAGMA cache_size") && cache.next());
        // SQLite takes a negative cache size as an amount in KiB instead of a page count: -40960
        // is 40 MiB, whatever the page size.
        QCOMPARE(cache.value(0).toInt(), -40960);
    }
    QVERIFY(DbManager::dbFileExists());

    RawDb raw(password);
    QVERIFY(raw.isOpen());
    // The schema version is kept in the file's user_version. A change of the schema version has to
    // be followed here, in the shell results below and in the other tests that expect 27.
    QCOMPARE(raw.version(), 27);
    // The lists are compared element by element, so the order of the 21 tables counts as well as
    // their names. failedCreationKeepsNothing() relies on the same number.
    QCOMPARE(raw.userTables(),
        QStringList({ "profile", "custom_folder", "email", "address_book", "contact", "address", "attachment",
            "connection_settings", "uuid", "public_key", "signatures", "signature_images", "app_settings",
            "spam_address", "other_settings", "import_servers", "contact_groups", "download_refusal",
            "conversation_headers", "conversation_header_pieces", "imported_record" }));
    // The ids matter beyond this test: rows of foreignKeysAndUniqueness() put contacts and groups
    // into book 2 and count on it existing in a new store.
    QCOMPARE(raw.rows("SELECT id, name, is_collected FROM address_book"),
        QStringList({ "1|Collected Addresses|1", "2|Personal Address Book|0" }));
    // The values follow the column order of app_settings: both check intervals 300, both migrated
    // flags 1, remote content not allowed.
    QCOMPARE(raw.rows("SELECT * FROM app_settings"), QStringList({ "300|300|1|1|0" }));
    QCOMPARE(raw.rows("SELECT host FROM import_servers ORDER BY id"), DbManager::defaultImportServers());
    QCOMPARE(DbManager::defaultImportServers().size(), 5);

    // Independent readers: the SQLCipher shell with the key, plain SQLite without.
    const QString file = DbManager::dbFilePath("db.dat");
    // Each statement prints one line, so a readable new store answers 27 for the version and 2 for
    // the two address books.
    const QString query = QStringLiteral("PRAGMA user_version;\nSELECT count(*) FROM address_book;\n");
    if (password.isEmpty()) {
        const Cli plain = runCli("sqlite3", file, query);
        QCOMPARE(plain.out, QStringLiteral("27\n2"));
    } else {
        const Cli plain = runCli("sqlite3", file, query);
        // To plain SQLite an encrypted file is not a database at all. It must print no result and
        // end with an error; any output here would mean that the content is stored in the clear.
        QVERIFY2(plain.out.isEmpty() && plain.exitCode != 0, qPrintable(plain.out));
        // The password goes into an SQL string literal, where a single quote has to be doubled. A
        // password like a'b becomes a''b.
        const QString key = QString::fromUtf8(password).replace('\'', "''");
        // The key has to be the first statement. SQLCipher needs it before the first read of the
        // file, and the query that follows is such a read.
        const Cli keyed = runCli("sqlcipher", file, QStringLiteral("PRAGMA key = '%1';\n").arg(key) + query);
        QCOMPARE(keyed.out, QStringLiteral("27\n2"));
        const Cli wrongKey = runCli("sqlcipher", file, QStringLiteral("PRAGMA key = 'wrong';\n") + query);
        QVERIFY(!wrongKey.out.contains("26"));
    }
}

void TestDbManager::newDatabaseColumns_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns"); // name|type|notnull|default|pk
    // Written as fk:column>table.column:action on delete, or unique:column,column. Lists are
    // compared in order; tables with several entries have them in alphabetical order.
    QTest::addColumn<QStringList>("constraints");

    // Reads as type INTEGER, NOT NULL, no default and primary key. An empty fourth field means
    // that the column has no default, which differs from a default of 0.
    const QString id = "id|INTEGER|1||1";
    // The two signature columns default to 0 and have no foreign key to signatures. No constraint
    // on this table reacts when a signature is removed.
    QTest::newRow("profile") << "profile"
                             << QStringList { id, "profile_name|VARCHAR(100)|1||0", "first_name|VARCHAR(50)|0||0",
                                    "last_name|VARCHAR(50)|0||0", "email|VARCHAR(100)|1||0",
                                    "is_norvane_mail|BOOLEAN|1|0|0", "is_active_profile|BOOLEAN|1|1|0",
                                    "signature_id_new_messages|INTEGER|0|0|0",
                                    "signature_id_replies_forwards|INTEGER|0|0|0", "type|INTEGER|0|0|0" }
                             << QStringList { "unique:email" };
    QTest::newRow("custom_folder") << "custom_folder"
                                   << QStringList { id, "profile_id|INTEGER|1||0", "name|VARCHAR(100)|1||0",
                                          "email_filter|VARCHAR(200)|0||0" }
                                   << QStringList { "fk:profile_id>profile.id:CASCADE" };
    // The two foreign keys act differently: removing the account deletes the message, while
    // removing the folder only clears custom_folder_id. That column must stay nullable for SET
    // NULL to work.
    QTest::newRow("email") << "email"
                           << QStringList { id, "profile_id|INTEGER|1||0", "custom_folder_id|INTEGER|0||0",
                                  "from_address|VARCHAR(100)|0||0", "subject|VARCHAR(100)|0||0", "email_text|TEXT|0||0",
                                  "email_html|TEXT|0||0", "sending_date|DATETIME|0||0", "received_date|DATETIME|0||0",
                                  "is_read|BOOLEAN|1|0|0", "is_deleted|BOOLEAN|1|0|0", "is_marked|BOOLEAN|1|0|0",
                                  "is_spam|BOOLEAN|1|0|0", "is_locked|BOOLEAN|1|0|0",
                                  "is_completely_removed|BOOLEAN|1|0|0", "type|INTEGER|1||0", "key|VARCHAR(64)|0||0",
                                  "importance|INTEGER|0|1|0", "is_remote_content_blocked|BOOLEAN|0|0|0",
                                  "hdr_message_id|TEXT|0||0", "hdr_in_reply_to|TEXT|0||0", "hdr_references|TEXT|0||0" }
                           << QStringList { "fk:custom_folder_id>custom_folder.id:SET NULL",
                                  "fk:profile_id>profile.id:CASCADE" };
    QTest::newRow("address_book") << "address_book"
                                  << QStringList { id, "name|VARCHAR(100)|1||0", "is_collected|BOOLEAN|1|0|0" }
                                  << QStringList { "unique:name" };
    QTest::newRow("contact") << "contact"
                             << QStringList { id, "address_book_id|INTEGER|0||0", "first_name|VARCHAR(100)|0||0",
                                    "middle_name|VARCHAR(100)|0||0", "last_name|VARCHAR(100)|0||0",
                                    "company|VARCHAR(100)|0||0", "job_title|VARCHAR(100)|0||0",
                                    "email_home|VARCHAR(50)|1||0", "email_work|VARCHAR(50)|0||0",
                                    "email_other|VARCHAR(50)|0||0", "display_as|VARCHAR(100)|0||0",
                                    "phone_number_work|VARCHAR(20)|0||0", "phone_number_mobile|VARCHAR(20)|0||0",
                                    "phone_number_home|VARCHAR(20)|0||0", "phone_number_other|VARCHAR(20)|0||0",
                                    "fax|VARCHAR(20)|0||0", "pager|VARCHAR(20)|0||0", "address|VARCHAR(255)|0||0",
                                    "notes|TEXT|0||0" }
                             << QStringList { "fk:address_book_id>address_book.id:CASCADE",
                                    "unique:address_book_id,email_home" };
    QTest::newRow("address") << "address"
                             << QStringList { id, "email_id|INTEGER|1||0", "address|VARCHAR(100)|1||0",
                                    "alias|VARCHAR(100)|0||0", "type|INTEGER|1||0" }
                             << QStringList { "fk:email_id>email.id:CASCADE" };
    QTest::newRow("attachment") << "attachment"
                                << QStringList { id, "email_id|INTEGER|1||0", "relative_file_path|VARCHAR(255)|1||0",
                                       "name|VARCHAR(1000)|0||0", "is_fetched|BOOLEAN|1|0|0", "type|INTEGER|1||0" }
                                << QStringList { "fk:email_id>email.id:CASCADE" };
    // The unique pair allows an account at most one row for each direction, whatever the protocol,
    // host or port.
    QTest::newRow("connection_settings") << "connection_settings"
                                         << QStringList { id, "profile_id|INTEGER|1||0", "protocol|INTEGER|1||0",
                                                "direction|INTEGER|1||0", "host|VARCHAR(50)|1||0", "port|INTEGER|1||0",
                                                "username|VARCHAR(100)|1||0", "password|VARCHAR(50)|1||0",
                                                "connection_type|INTEGER|1||0" }
                                         << QStringList { "fk:profile_id>profile.id:CASCADE",
                                                "unique:profile_id,direction" };
    // email_id is nullable and set to NULL when the message goes, so the download record outlives
    // its message. It goes only with the account as far as the foreign keys are concerned.
    QTest::newRow("uuid") << "uuid"
                          << QStringList { id, "profile_id|INTEGER|1||0", "email_id|INTEGER|0||0",
                                 "uuid|VARCHAR(30)|1||0", "decrypt_failed|BOOLEAN|1|0|0", "mime_file|VARCHAR(100)|0||0",
                                 "download_date|DATETIME|0||0", "deleted_from_server|BOOLEAN|1|0|0" }
                          << QStringList { "fk:email_id>email.id:SET NULL", "fk:profile_id>profile.id:CASCADE" };
    // email_id may be NULL here, so a key can be stored without a message.
    // indexMadeAtTheStartPassesThroughAFewPages() fills the table with such rows.
    QTest::newRow("public_key") << "public_key"
                                << QStringList { id, "email_id|INTEGER|0||0", "key_pem|VARCHAR(1000)|0||0" }
                                << QStringList { "fk:email_id>email.id:CASCADE" };
    QTest::newRow("signatures") << "signatures" << QStringList { id, "name|VARCHAR(200)|0||0", "html|TEXT|0||0" }
                                << QStringList();
    QTest::newRow("signature_images") << "signature_images"
                                      << QStringList { id, "signature_id|INTEGER|1||0",
                                             "relative_file_path|VARCHAR(255)|1||0", "name|VARCHAR(1000)|0||0" }
                                      << QStringList { "fk:signature_id>signatures.id:CASCADE" };
    // The one table in this list without an id column, hence 0 as the last field of each column
    // and no constraints.
    QTest::newRow("app_settings") << "app_settings"
                                  << QStringList { "check_inbox_time|INTEGER|1|300|0",
                                         "check_outbox_time|INTEGER|1|300|0", "db_migrated|INTEGER|1|1|0",
                                         "files_migrated|INTEGER|1|1|0", "is_remote_content_allowed|BOOLEAN|0|0|0" }
                                  << QStringList();
    QTest::newRow("spam_address") << "spam_address"
                                  << QStringList { id, "email|VARCHAR(50)|1||0", "email_original|VARCHAR(50)|0||0" }
                                  << QStringList { "unique:email" };
    // The unique profile_id makes this one row per account. An insert that names only the account
    // gets the defaults: both deletions off and 14 days.
    QTest::newRow("other_settings") << "other_settings"
                                    << QStringList { id, "profile_id|INTEGER|1||0", "delete_after|BOOLEAN|1|0|0",
                                           "delete_after_days|INTEGER|1|14|0", "delete_trashed|BOOLEAN|1|0|0" }
                                    << QStringList { "fk:profile_id>profile.id:CASCADE", "unique:profile_id" };
    QTest::newRow("import_servers") << "import_servers" << QStringList { id, "host|VARCHAR(1000)|0||0" }
                                    << QStringList();
    QTest::newRow("contact_groups") << "contact_groups"
                                    << QStringList { id, "address_book_id|INTEGER|0||0", "group_name|VARCHAR(100)|1||0",
                                           "contact_ids|VARCHAR(1000)|0||0" }
                                    << QStringList { "fk:address_book_id>address_book.id:CASCADE" };
    // The unique pair means that a message refused again cannot get a second row; its existing row
    // has to be changed instead. A new row starts with runs at 1 and told at 0.
    QTest::newRow("download_refusal") << "download_refusal"
                                      << QStringList { id, "profile_id|INTEGER|1||0", "uuid|VARCHAR(30)|1||0",
                                             "reason|INTEGER|1||0", "runs|INTEGER|1|1|0", "size|INTEGER|1|0|0",
                                             "description|TEXT|0||0", "told|BOOLEAN|1|0|0",
                                             "refused_date|DATETIME|0||0" }
                                      << QStringList { "fk:profile_id>profile.id:CASCADE", "unique:profile_id,uuid" };
}

void TestDbManager::newDatabaseColumns()
{
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, constraints);
    {
        // The manager must be gone before RawDb opens the file, as in newDatabase().
        DbManager manager;
        manager.init();
    }
    RawDb raw { QByteArray() };
    // A table that does not exist yields an empty list here and fails, since no row expects empty
    // columns. This check also gives meaning to the next one, where an empty list can be the right
    // answer.
    QCOMPARE(raw.schema().value(table), columns);
    QCOMPARE(raw.constraints().value(table), constraints);
}

void TestDbManager::foreignKeysAndUniqueness_data()
{
    QTest::addColumn<QStringList>("statements"); // the last one is the one tested
    QTest::addColumn<bool>("lastSucceeds");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QStringList>("expected");

    // One account with exactly one row in each of the eight tables counted below. Parents come
    // before children because a foreign key is checked when the child row is inserted.
    const QStringList account = {
        "INSERT INTO profile (id, profile_name, email) VALUES (1, 'Work', 'ann@example.org')",
        "INSERT INTO custom_folder (id, profile_id, name) VALUES (1, 1, 'Boss')",
        "INSERT INTO email (id, profile_id, custom_folder_id, type) VALUES (1, 1, 1, 0)",
        "INSERT INTO address (email_id, address, type) VALUES (1, 'bob@example.org', 0)",
        "INSERT INTO attachment (email_id, relative_file_path, type) VALUES (1, 'abc', 1)",
        "INSERT INTO public_key (email_id, key_pem) VALUES (1, 'PEM')",
        "INSERT INTO uuid (profile_id, email_id, uuid) VALUES (1, 1, 'UID1')",
        "INSERT INTO connection_settings (profile_id, protocol, direction, host, port, username, password, "
        "connection_type) VALUES (1, 1, 0, 'pop.example.org', 995, 'ann', 'pw', 1)",
        "INSERT INTO other_settings (profile_id) VALUES (1)",
    };
    // Gives one row with eight counts. Right after the account statements it would read
    // 1|1|1|1|1|1|1|1, so each 0 in an expected result is a row that the last statement removed.
    const QString counts = "SELECT (SELECT count(*) FROM custom_folder), (SELECT count(*) FROM email), "
                           "(SELECT count(*) FROM address), (SELECT count(*) FROM attachment), "
                           "(SELECT count(*) FROM public_key), (SELECT count(*) FROM uuid), "
                           "(SELECT count(*) FROM connection_settings), (SELECT count(*) FROM other_settings)";

    QTest::newRow("removing an account removes what it owns")
        << (account + QStringList { "DELETE FROM profile WHERE id = 1" }) << true << counts
        << QStringList { "0|0|0|0|0|0|0|0" };
    // In the order of the counts: the folder stays, the message goes with its address, attachment
    // and public key, and the uuid row and both settings stay. The added ninth value shows that
    // the uuid row lost its link.
    QTest::newRow("removing a message keeps its download record")
        << (account + QStringList { "DELETE FROM email WHERE id = 1" }) << true
        << (counts + ", (SELECT email_id FROM uuid)") << QStringList { "1|0|0|0|0|1|1|1|NULL" };
    // Expects the message itself with an emptied folder column; a cascade here would delete mail
    // along with a folder.
    QTest::newRow("removing a folder keeps its messages")
        << (account + QStringList { "DELETE FROM custom_folder WHERE id = 1" }) << true
        << "SELECT id, custom_folder_id FROM email" << QStringList { "1|NULL" };
    // Book 2 is not inserted because a new store already has it. Neither a contact nor a group may
    // survive it.
    QTest::newRow("removing an address book removes its contacts and groups")
        << QStringList { "INSERT INTO contact (address_book_id, email_home) VALUES (2, 'c@example.org')",
               "INSERT INTO contact_groups (address_book_id, group_name) VALUES (2, 'Team')",
               "DELETE FROM address_book WHERE id = 2" }
        << true << "SELECT (SELECT count(*) FROM contact), (SELECT count(*) FROM contact_groups)"
        << QStringList { "0|0" };
    QTest::newRow("removing a signature removes its images")
        << QStringList { "INSERT INTO signatures (id, name) VALUES (1, 'Work')",
               "INSERT INTO signature_images (signature_id, relative_file_path) VALUES (1, 'logo')",
               "DELETE FROM signatures WHERE id = 1" }
        << true << "SELECT count(*) FROM signature_images" << QStringList { "0" };
    // SQLite checks foreign keys only on connections where this is switched on. If init() stopped
    // doing so, this insert would succeed and the cascades above would not happen.
    QTest::newRow("a message of a missing account is refused")
        << QStringList { "INSERT INTO email (profile_id, type) VALUES (99, 0)" } << false
        << "SELECT count(*) FROM email" << QStringList { "0" };
    // Host, port and user differ from the first row. Only the account and the direction are the
    // same, which must be enough for a refusal.
    QTest::newRow("second server settings of one direction") << (account
        + QStringList { "INSERT INTO connection_settings (profile_id, protocol, direction, host, port, username, "
                        "password, connection_type) VALUES (1, 1, 0, 'other', 110, 'a', 'b', 0)" })
                                                             << false << "SELECT count(*) FROM connection_settings"
                                                             << QStringList { "1" };
    QTest::newRow("second clean-up settings of an account")
        << (account + QStringList { "INSERT INTO other_settings (profile_id) VALUES (1)" }) << false
        << "SELECT count(*) FROM other_settings" << QStringList { "1" };
    QTest::newRow("second contact with the same address in a book")
        << QStringList { "INSERT INTO contact (address_book_id, email_home) VALUES (2, 'c@example.org')",
               "INSERT INTO contact (address_book_id, email_home) VALUES (2, 'c@example.org')" }
        << false << "SELECT count(*) FROM contact" << QStringList { "1" };
    // The count stays at the two books that a new store starts with.
    QTest::newRow("second book of the same name")
        << QStringList { "INSERT INTO address_book (name) VALUES ('Personal Address Book')" } << false
        << "SELECT count(*) FROM address_book" << QStringList { "2" };
    // The profile name differs, so it is the address alone that makes the second account a
    // duplicate.
    QTest::newRow("second account with the same address")
        << (account + QStringList { "INSERT INTO profile (profile_name, email) VALUES ('x', 'ann@example.org')" })
        << false << "SELECT count(*) FROM profile" << QStringList { "1" };
    QTest::newRow("second blocked address")
        << QStringList { "INSERT INTO spam_address (email) VALUES ('spam@example.org')",
               "INSERT INTO spam_address (email) VALUES ('spam@example.org')" }
        << false << "SELECT count(*) FROM spam_address" << QStringList { "1" };
}

// Runs the preparing statements, which must all succeed, then the last one, whose outcome is the
// thing tested. The probe then shows the state of the tables in either case.
void TestDbManager::foreignKeysAndUniqueness()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, lastSucceeds);
    QFETCH(QString, probe);
    QFETCH(QStringList, expected);

    ProbeDbManager manager;
    manager.init();
    // The statements must go through the manager's connection. On a separate one the foreign key
    // checks would depend on that connection's own setting and say nothing about init().
    QSqlQuery query(manager.db());
    for (int i = 0; i < statements.size() - 1; ++i)
        QVERIFY2(query.exec(statements.at(i)), qPrintable(query.lastError().text()));
    QCOMPARE(query.exec(statements.last()), lastSucceeds);
    QStringList got;
    QVERIFY(query.exec(probe));
    while (query.next()) {
        QStringList values;
        // NULL is written out as a word because toString() gives an empty text for it, which could
        // not be told from an empty string in the table.
        for (int i = 0; i < query.record().count(); ++i)
            values << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
        got << values.join('|');
    }
    QCOMPARE(got, expected);
}

void TestDbManager::secondInitKeepsTheDatabase()
{
    {
        DbManager manager;
        manager.init();
        // The extra row is the marker: with the five default servers it makes six. A second init()
        // that rebuilt the tables would lose it, and one that added the default rows again would
        // give more than six.
        QVERIFY(manager.addImportServer("pop.example.org"));
    }
    {
        DbManager manager;
        manager.init();
    }
    RawDb raw { QByteArray() };
    QCOMPARE(raw.version(), 27);
    QCOMPARE(raw.value("SELECT count(*) FROM address_book"), QStringLiteral("2"));
    QCOMPARE(raw.value("SELECT count(*) FROM import_servers"), QStringLiteral("6"));
    QVERIFY(DbManager::wasDbVersionAtLeast22());
}

void TestDbManager::indexMadeAtTheStartPassesThroughAFewPages()
{
    // The first start after an update makes the indexes it lacks, each by
    // reading its table once: on a large store the page cache of the
    // start's connection keeps a few of those pages (the start's peak
    // memory), not as many as its size allows, and has that size again
    // afterwards.
    {
        ProbeDbManager manager;
        QVERIFY(manager.init());
        QSqlQuery query(manager.db());
        // The first init() has already made the index, so it is dropped here to give the next
        // init() something to make.
        QVERIFY(query.exec(QStringLiteral("DROP INDEX public_key_email")));
        // Each key is 500 random bytes written as 1000 hex digits, so 6000 rows hold about 6 MB.
        // That fits into the 40 MiB cache but is well above the limit of 2 MiB checked below, so a
        // start that kept the whole table cached would be noticed.
        QVERIFY(query.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                          "6000) INSERT INTO public_key(key_pem) SELECT hex(randomblob(500)) FROM n")));
    }
    // A new manager stands for the next start. The cache belongs to its connection, so the
    // measurement has to be made on this object while it is alive.
    ProbeDbManager manager;
    QVERIFY(manager.init());
    QSqlQuery index(manager.db());
    QVERIFY(index.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'public_key_email'")));
    QVERIFY(index.next());
    // Without this check the test could pass simply because no index was made and the table was
    // never read.
    QCOMPARE(index.value(0).toInt(), 1);
    // Qt has no call for the cache use, so the SQLite handle behind the Qt connection is asked
    // directly.
    sqlite3 *connection = SqlCipherDriver::connectionOf(manager.db());
    QVERIFY(connection);
    int used = 0;
    int highest = 0;
    QCOMPARE(sqlite3_db_status(connection, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
    // The number is in bytes and covers the pages this connection holds now, not its peak.
    QVERIFY2(used < 2 * 1024 * 1024, qPrintable(QString::number(used)));
    QSqlQuery size(manager.db());
    QVERIFY(size.exec(QStringLiteral("PRAGMA cache_size")));
    QVERIFY(size.next());
    // The small cache may last only while the indexes are made; the connection must be back at 40
    // MiB, the value newDatabase() checks for a fresh store.
    QCOMPARE(size.value(0).toInt(), -40960);
}

void TestDbManager::failedCreationKeepsNothing()
{
    // A view named like a table makes the creation fail after the first
    // tables exist: none of them may stay, so the next start starts afresh.
    {
        RawDb raw { QByteArray() };
        // A view and a table cannot share a name, so CREATE TABLE email fails. In the table order
        // seen in newDatabase(), profile and custom_folder come before it.
        QVERIFY(raw.exec("CREATE VIEW email AS SELECT 1 AS id"));
    }
    {
        ErrorCapture errors;
        DbManager manager;
        manager.init();
        // The failure has to be reported, not only undone.
        QVERIFY(!errors.lines().isEmpty());
    }
    {
        RawDb raw { QByteArray() };
        QCOMPARE(raw.userTables(), QStringList());
        // Version 0 is what SQLite gives a file whose version was never set. Were 27 left behind
        // here, the next start would take the store for complete although it has no tables.
        QCOMPARE(raw.version(), 0);
        // Removes the cause of the failure, so the next init() must be able to build the whole
        // store in the same file.
        QVERIFY(raw.exec("DROP VIEW email"));
    }
    {
        DbManager manager;
        manager.init();
    }
    RawDb raw { QByteArray() };
    QCOMPARE(raw.version(), 27);
    QCOMPARE(raw.userTables().size(), 21);
    // Exactly the five defaults: the failed attempt left no rows that the second one would add to.
    QCOMPARE(raw.value("SELECT count(*) FROM import_servers"), QStringLiteral("5"));
}

// Makes a store with one password, then starts with another. The file cannot be read then, but it
// holds the user's mail and must not be replaced by a new database.
void TestDbManager::unreadableFileIsLeftAlone()
{
    PasswordHolder::instance()->setPassword("first");
    {
        DbManager manager;
        manager.init();
    }
    QFile file(DbManager::dbFilePath("db.dat"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The comparison is by bytes, so even a rewritten header would be noticed. It is taken after
    // the manager is gone, when nothing writes to the file any more.
    const QByteArray before = file.readAll();
    // The same QFile is opened again below, and opening one that is still open fails.
    file.close();

    PasswordHolder::instance()->setPassword("second");
    {
        ErrorCapture errors;
        DbManager manager;
        manager.init();
        // After the failed start an operation must return false rather than write anything.
        QVERIFY(!manager.addImportServer("pop.example.org"));
        QVERIFY(!errors.lines().isEmpty());
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestDbManager::openFailureIsReported()
{
    // A plain file where the "db" folder belongs: the database cannot be opened.
    QDir().mkpath(QFileInfo(dbFolder()).absolutePath());
    QFile blocker(dbFolder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    // Opening for writing has created an empty file under the folder's name, which is all that is
    // needed to keep the folder from being made.
    blocker.close();

    ErrorCapture errors;
    DbManager manager;
    // No init() has been called yet: the constructor alone already tries to open the database and
    // reports the failure.
    QVERIFY(!errors.lines().isEmpty());
    // Connected only after the constructor, so the one signal counted below comes from the
    // explicit openDb() call.
    QSignalSpy spy(&manager, &DbManager::connectionError);
    QSqlDatabase other;
    QVERIFY(!manager.openDb(&other, "db.dat"));
    QCOMPARE(spy.count(), 1);
    // The signal's first argument is the message, which must say something.
    QVERIFY(!spy.first().first().toString().isEmpty());
    QSqlDatabase::removeDatabase(other.connectionName());
    QVERIFY(!manager.addImportServer("pop.example.org"));
    // With the file still in place the folder could not be made in the tests that follow.
    QFile::remove(dbFolder());
}

void TestDbManager::execScript_data()
{
    QTest::addColumn<QByteArray>("script"); // null: no file at all
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("rows");

    // Mixes a statement with and one without a semicolon at its end: both forms must run, since
    // the separator line and not the semicolon ends a statement.
    QTest::newRow("statements separated by /**/ lines") << QByteArray(
        "INSERT INTO t VALUES (1)\r\n/**/\r\nINSERT INTO t VALUES (2);\r\n/**/\r\nINSERT INTO t VALUES (3)\r\n")
                                                        << true << QStringList { "1", "2", "3" };
    // The lines become "INSERT INTO t VALUES (4)": line ends are dropped and nothing is put in
    // their place, so the blank at the start of a continuation line is what parts the words.
    QTest::newRow("continuation lines are joined as they are")
        << QByteArray("INSERT INTO t\r\n VALUES\r\n (4)\r\n/**/\r\nINSERT INTO t VALUES (5)") << true
        << QStringList { "4", "5" };
    // Here the result is "INSERT INTO tVALUES (4)", which fails. The script stops there, so 5 is
    // not inserted either. Scripts need a blank at one side of each line break.
    QTest::newRow("a line end without blank glues words")
        << QByteArray("INSERT INTO t\r\nVALUES (4)\r\n/**/\r\nINSERT INTO t VALUES (5)") << false << QStringList();
    QTest::newRow("plain LF line ends") << QByteArray("INSERT INTO t VALUES (6)\n/**/\nINSERT INTO t VALUES (7)\n")
                                        << true << QStringList { "6", "7" };
    // The statement before the separator is empty, and an empty statement is taken as the end of
    // the script. The result is still true, so the rest is skipped without an error.
    QTest::newRow("a separator as the first line ends the script")
        << QByteArray("/**/\r\nINSERT INTO t VALUES (1)\r\n") << true << QStringList();
    QTest::newRow("two separators in a row end the script")
        << QByteArray("INSERT INTO t VALUES (1)\r\n/**/\r\n/**/\r\nINSERT INTO t VALUES (2)\r\n") << true
        << QStringList { "1" };
    // Same rule as above: the empty line reads as an empty statement, so 2 is never inserted.
    QTest::newRow("an empty line as a statement ends the script")
        << QByteArray("INSERT INTO t VALUES (1)\r\n/**/\r\n\r\n/**/\r\nINSERT INTO t VALUES (2)\r\n") << true
        << QStringList { "1" };
    QTest::newRow("a separator with blanks is a statement line")
        << QByteArray("INSERT INTO t VALUES (1)\r\n /**/\r\nINSERT INTO t VALUES (2)\r\n") << false << QStringList();
    // Row 1 stays: the runner does not take back what ran before the failure. A caller that wants
    // all or nothing has to put its own transaction around the call.
    QTest::newRow("a failing statement stops the script") << QByteArray(
        "INSERT INTO t VALUES (1)\r\n/**/\r\nINSERT INTO missing VALUES (2)\r\n/**/\r\n"
        "INSERT INTO t VALUES (3)\r\n") << false << QStringList { "1" };
    // This array is empty but not null, so the file is created with no content; the next row is
    // null and no file is made. Both must count as success.
    QTest::newRow("an empty file runs nothing") << QByteArray("") << true << QStringList();
    QTest::newRow("a missing file is success") << QByteArray() << true << QStringList();
}

void TestDbManager::execScript()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, result);
    QFETCH(QStringList, rows);

    // Works on a small database of its own, so the script runner is tested without the store's
    // tables.
    RawDb raw(QByteArray(), "script.dat");
    QVERIFY(raw.exec("CREATE TABLE t (v integer)"));
    const QString path = TestEnv::freshDir("script") + "/step.sql";
    // For a null script the path stays without a file. The scope inside closes the written file
    // before execScript() reads it.
    if (!script.isNull()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(script);
    }
    QFile file(path);
    // A QSqlDatabase copy refers to the same connection, so the rows that the script inserts are
    // seen by raw.rows() below.
    QSqlDatabase db = raw.db();
    QCOMPARE(DbManager::execScript(db, file), result);
    // The row id order is the order of insertion, so this also shows that the statements ran in
    // the order of the script.
    QCOMPARE(raw.rows("SELECT v FROM t ORDER BY rowid"), rows);
}

// The contract between the two: the caller reads the first line of a statement and passes it in,
// and readStatement() appends the lines up to the separator.
void TestDbManager::readStatementConsumesTheSeparator()
{
    QByteArray text("SELECT\r\n 1\r\n/**/\r\nSELECT 2\r\n");
    QTextStream stream(&text);
    QString statement = stream.readLine();
    DbManager::readStatement(stream, statement);
    QCOMPARE(statement, QStringLiteral("SELECT 1"));
    QCOMPARE(stream.readLine(), QStringLiteral("SELECT 2"));
    statement.clear();
    // At the end of the stream nothing is appended, and the statement stays empty.
    DbManager::readStatement(stream, statement);
    QCOMPARE(statement, QString());
}

void TestDbManager::failingStatementWritesTheErrorLine_data()
{
    QTest::addColumn<QString>("breakStatement");
    // 0 calls addImportServer(), any other value addDefaultApplicationSettings().
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("sql");

    // The expected SQL holds the placeholder :host, not the bound value: the line shows the
    // statement as it was prepared.
    QTest::newRow("table operation") << "DROP TABLE import_servers" << 0
                                     << "bool DbManager::addImportServer(const QString&)"
                                     << "no such table: import_servers"
                                     << "INSERT INTO import_servers(host) VALUES (:host)";
    // Only the start of the statement is given, which is enough because the test searches for it
    // inside the line.
    QTest::newRow("default rows") << "DROP TABLE app_settings" << 1 << "bool DbManager::addDefaultApplicationSettings()"
                                  << "no such table: app_settings"
                                  << "INSERT INTO app_settings(check_inbox_time";
}

void TestDbManager::failingStatementWritesTheErrorLine()
{
    QFETCH(QString, breakStatement);
    QFETCH(int, operation);
    QFETCH(QString, signature);
    QFETCH(QString, error);
    QFETCH(QString, sql);

    ProbeDbManager manager;
    manager.init();
    // The table is dropped after init(), so the start itself succeeds and only the operation under
    // test meets the missing table.
    QVERIFY(QSqlQuery(manager.db()).exec(breakStatement));
    // Capturing starts here, so the single line expected below can only come from the operation.
    ErrorCapture errors;
    const bool ok
        = operation == 0 ? manager.addImportServer("pop.example.org") : manager.addDefaultApplicationSettings();
    QVERIFY(!ok);
    QCOMPARE(errors.lines().size(), 1);
    const QString line = errors.lines().first();
    // signature ; error ; SQL, in this order
    const int atSignature = line.indexOf(signature);
    // Each search starts where the previous match ended, so a part found too early in the line
    // does not count. A part that is missing gives -1 and fails one of the comparisons below.
    const int firstSeparator = line.indexOf(';', atSignature + signature.size());
    const int atError = line.indexOf(error, firstSeparator);
    const int secondSeparator = line.indexOf(';', atError + error.size());
    const int atSql = line.indexOf(sql, secondSeparator);
    QVERIFY2(atSignature >= 0 && firstSeparator > atSignature && atError > firstSeparator && secondSeparator > atError
            && atSql > secondSeparator,
        qPrintable(line));
}

void TestDbManager::insertWritesTheNewIdBack()
{
    ProbeDbManager manager;
    manager.init();
    QSqlQuery query(manager.db());
    QVERIFY(query.prepare("INSERT INTO uuid (profile_id, email_id, uuid) VALUES (:profile_id, :email_id, :uuid)"));
    // Needed for the foreign key of profile_id; without account 1 the insert below would be
    // refused.
    QVERIFY(QSqlQuery(manager.db()).exec("INSERT INTO profile (id, profile_name, email) VALUES (1, 'W', 'w@x')"));
    query.bindValue(":profile_id", 1);
    // In the code an id of 0 stands for no message. Stored as 0 it would break the foreign key to
    // email, so it has to go in as NULL.
    query.bindValue(":email_id", ProbeDbManager::idOrNull(0));
    query.bindValue(":uuid", "UID-1");
    // Starts with an id that the insert cannot produce, so the 1 expected below must have been
    // written by execInsert().
    DbEntity record(77);
    QVERIFY(ProbeDbManager::execInsert(query, &record, Q_FUNC_INFO));
    QCOMPARE(record.id(), 1);

    QSqlQuery read(manager.db());
    QVERIFY(read.exec("SELECT email_id FROM uuid WHERE id = 1") && read.next());
    QVERIFY(read.isNull(0));
    // The way back: NULL reads as 0 and a real id is kept, so idOrNull() and idOrZero() undo each
    // other.
    QCOMPARE(ProbeDbManager::idOrZero(read.value(0)), 0);
    QCOMPARE(ProbeDbManager::idOrZero(QVariant(5)), 5);

    ErrorCapture errors;
    // Only the account is bound anew; the prepared statement and its other values are used again.
    // The foreign key to profile is what refuses the row.
    query.bindValue(":profile_id", 99); // no such account
    QVERIFY(!ProbeDbManager::execInsert(query, &record, Q_FUNC_INFO));
    // After a failure the id is 0, not the 1 of the earlier insert. Otherwise a caller could take
    // the record for a stored one.
    QCOMPARE(record.id(), 0);
    QCOMPARE(errors.lines().size(), 1);
}

void TestDbManager::fileFanOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("two folders from the first two characters") << "abc.png"
                                                               << "a/b/abc.png";
    // The shortest name that is spread over folders: its two characters give both folders, and the
    // file keeps its full name.
    QTest::newRow("a two-character name") << "ab"
                                          << "a/b/ab";
    // The folders are made from characters, not bytes. In UTF-8 ä has two bytes, and cutting by
    // bytes would split it into two broken names.
    QTest::newRow("non-ASCII characters") << "äöx"
                                          << "ä/ö/äöx";
    // With fewer than two characters there is no second folder, so the path is the name itself.
    QTest::newRow("a one-character name stays as it is") << "a"
                                                         << "a";
    QTest::newRow("an empty name stays empty") << ""
                                               << "";
}

void TestDbManager::fileFanOut()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(DbManager::fullFilePath(name), path);
    // The way back works only for paths with the two folders. A path without them, like the plain
    // "ab" below, gives an empty name.
    if (name.size() >= 2)
        QCOMPARE(DbManager::storedFileName(path), name);
    QCOMPARE(DbManager::storedFileName(QStringLiteral("ab")), QString());
}

void TestDbManager::asUtcKeepsTheClockTime()
{
    // 7200 seconds is an offset of two hours, so this moment is really 08:30 UTC. asUtc() must not
    // convert it to that but keep 10:30 and only mark it as UTC.
    const QDateTime local(QDate(2024, 3, 1), QTime(10, 30, 0), Qt::OffsetFromUTC, 7200);
    const QDateTime utc = DbManager::asUtc(local);
    QCOMPARE(utc.timeSpec(), Qt::UTC);
    QCOMPARE(utc.time(), QTime(10, 30, 0));
    QCOMPARE(utc.date(), QDate(2024, 3, 1));
}

void TestDbManager::missingDownloadDatesAreFilledIn()
{
    ProbeDbManager manager;
    manager.init();
    QSqlQuery query(manager.db());
    QVERIFY(query.exec("INSERT INTO profile (id, profile_name, email) VALUES (1, 'W', 'w@x')"));
    // This row already has a date and must come through unchanged; the next one has none and must
    // get the current time.
    QVERIFY(query.exec("INSERT INTO uuid (profile_id, uuid, download_date) VALUES (1, 'OLD', '2020-01-02T03:04:05')"));
    QVERIFY(query.exec("INSERT INTO uuid (profile_id, uuid) VALUES (1, 'NEW')"));
    // One second of room on both sides: a time stored in whole seconds can lie up to a second
    // before the moment it was taken, for example 12:00:05 for 12:00:05.700.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(DownloadRecords(&manager).dateUndated());
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    QVERIFY(query.exec("SELECT uuid, download_date FROM uuid ORDER BY id"));
    QVERIFY(query.next());
    // The stored text names no time zone, so Qt reads it as local time. asUtc() puts the UTC mark
    // back without moving the clock, which lets the test pass in any time zone.
    QCOMPARE(DbManager::asUtc(query.value(1).toDateTime()), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QVERIFY(query.next());
    const QDateTime filled = DbManager::asUtc(query.value(1).toDateTime());
    QVERIFY2(filled >= before && filled <= after, qPrintable(filled.toString(Qt::ISODate)));
}

void TestDbManager::instancesOnTwoThreads()
{
    {
        DbManager manager;
        // The store is made before the threads start, so they compete only for inserts and not for
        // creating the tables.
        manager.init();
    }
    const int rounds = 50;
    // Each thread writes only the element of its own index, and the test reads the arrays after
    // both threads have ended, so no lock is needed.
    QString names[2];
    bool results[2] = { false, false };
    QThread *threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = QThread::create([i, rounds, &names, &results] {
            // Made inside the thread because Qt allows a database connection to be used only by
            // the thread that created it.
            DbManager manager;
            names[i] = manager.connectionName();
            // In the loop below the insert stands before "&& ok", so it runs even after an earlier
            // one failed, and a single failure still makes the result false.
            bool ok = true;
            for (int n = 0; n < rounds; ++n)
                ok = manager.addImportServer(QStringLiteral("thread%1-%2").arg(i).arg(n)) && ok;
            results[i] = ok;
        });
        threads[i]->start();
    }
    for (QThread *thread : threads) {
        // Waiting up to 60 seconds keeps two connections that block each other from hanging the
        // test run for good.
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QVERIFY(results[0] && results[1]);
    // Qt keeps connections in one list for the whole process, and opening a second one under the
    // same name would replace the first. Each instance therefore needs a name of its own.
    QVERIFY(!names[0].isEmpty() && names[0] != names[1]);
    // The managers were destroyed at the end of the thread functions and must have taken their
    // connections out of Qt's list.
    QVERIFY(!QSqlDatabase::connectionNames().contains(names[0]));
    QVERIFY(!QSqlDatabase::connectionNames().contains(names[1]));

    // Destroying one instance leaves another working.
    auto *first = new DbManager;
    DbManager second;
    const QString firstName = first->connectionName();
    QVERIFY(QSqlDatabase::connectionNames().contains(firstName));
    // Deleted by hand to choose the moment: the second instance must still be alive and is used
    // right after.
    delete first;
    QVERIFY(!QSqlDatabase::connectionNames().contains(firstName));
    QVERIFY(second.addImportServer("after"));

    RawDb raw { QByteArray() };
    // 5 default servers, 50 from each of the two threads and the one added last: 106. A lower
    // number would mean that an insert reported success but was lost.
    QCOMPARE(raw.value("SELECT count(*) FROM import_servers").toInt(), 5 + 2 * rounds + 1);
}

// Runs the tests with an application object that needs no display. The moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDbManager)
#include "tst_dbmanager.moc"
