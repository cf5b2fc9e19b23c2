// The plans of the statements that run for every start and every folder of
// the accounts tree: each folder count reads one account's range of an index
// that holds every column it tests (never the message rows with their
// bodies, never every account's messages), the release of the outbox locks
// at start reads each account's outbox through the folder index (as a search
// reads the searched folder's messages), and the download dates stamped at
// start are found through an index of the records without one (not by
// reading every download record), and the cleaner reads its batch of removed
// messages, their files and records through indexes. The statements are the
// ones the store really runs, caught with SQLite's trace while the store
// answers; the store has no statistics, so a plan here is the plan of any
// store, however large.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "ConversationGrouping_p.h"
#include "DownloadRecords.h"
#include "HeldReading.h"
#include "MessageFixture.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace StoreTest;

namespace {

// The statements a connection runs while it is watched.
class StatementTrace
{
public:
    explicit StatementTrace(sqlite3 *db)
        : m_db(db)
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementTrace::onStatement, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    QStringList statements() const { return m_statements; }

private:
    static int onStatement(unsigned, void *context, void *statement, void *)
    {
        auto *self = static_cast<StatementTrace *>(context);
        const QString text = QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)));
        if (!self->m_statements.contains(text))
            self->m_statements << text;
        return 0;
    }

    sqlite3 *m_db;
    QStringList m_statements;
};

// The detail lines of the statement's query plan, or the error.
QStringList planOf(sqlite3 *db, const QString &statement)
{
    QStringList lines;
    sqlite3_stmt *plan = nullptr;
    const QByteArray text = "EXPLAIN QUERY PLAN " + statement.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), -1, &plan, nullptr) != SQLITE_OK)
        return { QStringLiteral("ERROR: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))) };
    while (sqlite3_step(plan) == SQLITE_ROW)
        lines << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
    sqlite3_finalize(plan);
    return lines;
}

using StoreCall = std::function<bool(DbManager &)>;

// A count that succeeded (its value is checked by the folder tests).
StoreCall counted(const std::function<int(DbManager &, bool *)> &count)
{
    return [count](DbManager &db) {
        bool ok = false;
        count(db, &ok);
        return ok;
    };
}

} // namespace

Q_DECLARE_METATYPE(StoreCall)

class TestQueryPlans : public QObject
{
    Q_OBJECT

private slots:
    void storeReadsItsIndexes_data();
    void storeReadsItsIndexes();
    void conversationsAfterAChangeReadTheFolderIndex();
    void searchPageAfterACommitLooksUpItsIdsByRowId();
    void sharedFileLookUpReadsTheFileIndex();
    void foreignKeysToMessagesAreIndexed();
    void flaggedCountsReadOnlyTheirMessages_data();
    void flaggedCountsReadOnlyTheirMessages();
    void writesWithNothingToChangeWaitForNoReading_data();
    void writesWithNothingToChangeWaitForNoReading();
};

void TestQueryPlans::storeReadsItsIndexes_data()
{
    QTest::addColumn<StoreCall>("call");
    // A count reads index entries only; an update reads the rows it changes,
    // found through an index.
    QTest::addColumn<bool>("indexOnly");

    const auto row = [](const char *name, const StoreCall &call, bool indexOnly = true) {
        QTest::newRow(name) << call << indexOnly;
    };
    row("Inbox count", counted([](DbManager &db, bool *ok) { return db.emailsCount(1, InboxEmail, ok, true); }));
    row("user folder count", counted([](DbManager &db, bool *ok) { return db.emailsCount(1, 1, ok, false); }));
    row("Trash count", counted([](DbManager &db, bool *ok) { return db.deletedEmailsCount(1, ok); }));
    row("Spam count", counted([](DbManager &db, bool *ok) { return db.spamEmailsCount(1, ok); }));
    row("Favourites count", counted([](DbManager &db, bool *ok) { return db.favoriteEmailsCount(1, ok); }));
    row("Important count", counted([](DbManager &db, bool *ok) { return db.importantEmailsCount(1, ok); }));
    row("unread count of a standard folder",
        counted([](DbManager &db, bool *ok) { return db.unreadEmailsCount(1, InboxEmail, ok); }));
    row("unread count of a user folder",
        counted([](DbManager &db, bool *ok) { return db.unreadEmailsCount(1, 1, ok); }));
    row("count of the Trash read or unread",
        counted([](DbManager &db, bool *ok) { return db.unreadDeletedEmailsCount(1, ok); }));
    row("count of the Spam read or unread",
        counted([](DbManager &db, bool *ok) { return db.unreadSpamEmailsCount(1, ok); }));
    row("Inbox conversations count",
        counted([](DbManager &db, bool *ok) { return db.emailsCountGrouped(1, InboxEmail, ok, true); }));
    row("user folder conversations count",
        counted([](DbManager &db, bool *ok) { return db.emailsCountGrouped(1, 1, ok, false); }));
    row("Trash conversations count",
        counted([](DbManager &db, bool *ok) { return db.deletedEmailsCountGrouped(1, ok); }));
    row("Spam conversations count", counted([](DbManager &db, bool *ok) { return db.spamEmailsCountGrouped(1, ok); }));
    row("unread Inbox conversations count",
        counted([](DbManager &db, bool *ok) { return db.unreadEmailsCountGrouped(1, InboxEmail, ok); }));
    row("unread user folder conversations count",
        counted([](DbManager &db, bool *ok) { return db.unreadEmailsCountGrouped(1, 1, ok); }));
    row("search of a folder",
        counted([](DbManager &db, bool *ok) { return db.searchEmailsCount(1, InboxEmail, "zephyr", ok, true); }),
        false);
    row(
        "release of every account's outbox locks at start", [](DbManager &db) { return db.unlockMessages(); }, false);
    row(
        "release of one account's outbox locks", [](DbManager &db) { return db.unlockMessages(1); }, false);
    row(
        "download dates stamped at start", [](DbManager &db) { return DownloadRecords(&db).dateUndated(); }, false);
    const auto listed = [](const std::function<void(DbManager &, bool *)> &read) {
        return [read](DbManager &db) {
            bool ok = false;
            read(db, &ok);
            return ok;
        };
    };
    row("the cleaner's batch of removed messages",
        listed([](DbManager &db, bool *ok) { db.removedEmailsBatch(1, 0, 100, ok); }), false);
    row("the files of the cleaner's batch",
        listed([](DbManager &db, bool *ok) { db.deletedEmailsAttachmentsList(1, 0, 1000, ok); }), false);
    row("removed messages with their records", listed([](DbManager &db, bool *ok) { db.removedEmails(1, ok); }), false);
    row("raw files of removed messages",
        listed([](DbManager &db, bool *ok) { DownloadRecords(&db).removedWithRawFile(1, ok); }), false);
}

void TestQueryPlans::storeReadsItsIndexes()
{
    QFETCH(StoreCall, call);
    QFETCH(bool, indexOnly);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    sqlite3 *db = SqlCipherDriver::connectionOf(fixture.db().db());
    QVERIFY(db);

    QStringList statements;
    {
        StatementTrace trace(db);
        QVERIFY(call(fixture.db()));
        statements = trace.statements();
    }
    // Every access to the message and download tables, in every statement
    // that names them.
    static const QRegularExpression messageTable(QStringLiteral("^\\s*(SELECT|UPDATE|WITH)\\b.*\\b(email|uuid)\\b"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression access(QStringLiteral("^(SCAN|SEARCH)( TABLE)? (email|uuid|attachment)\\b"));
    // An index of its own, or the table's row id.
    static const QRegularExpression indexed(QStringLiteral(" USING ((COVERING )?INDEX|INTEGER PRIMARY KEY) "));
    int accesses = 0;
    for (const QString &statement : qAsConst(statements)) {
        if (!statement.contains(messageTable))
            continue;
        const QStringList plan = planOf(db, statement);
        const QString shown = statement + QStringLiteral("\n  ") + plan.join(QStringLiteral("\n  "));
        for (const QString &line : plan) {
            QVERIFY2(!line.startsWith(QLatin1String("ERROR")), qPrintable(shown));
            if (!line.contains(access))
                continue;
            ++accesses;
            QVERIFY2(
                line.startsWith(QLatin1String("SEARCH")) && line.contains(QLatin1String(" USING ")), qPrintable(shown));
            if (indexOnly) {
                QVERIFY2(line.contains(QLatin1String(" COVERING INDEX ")), qPrintable(shown));
            } else {
                QVERIFY2(line.contains(indexed), qPrintable(shown));
            }
        }
    }
    QVERIFY2(accesses > 0, qPrintable(statements.join(QLatin1Char('\n'))));
}

void TestQueryPlans::conversationsAfterAChangeReadTheFolderIndex()
{
    // After another connection's change a connection that grouped two
    // accounts' conversations before groups both again from what can
    // change alone, read from the narrowest index that holds it.
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    ProbeStore &store = fixture.db();
    // Accounts with more messages than a refresh reads the headers of.
    for (int profileId : { 1, 2 }) {
        QVERIFY(store.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                          "2500) INSERT INTO email(profile_id, type, subject, sending_date, "
                                          "hdr_message_id) SELECT %1, 0, 'bulk', '2024-05-01T10:00:00.000Z', '<' || "
                                          "i || '.%1@t>' FROM n")
                               .arg(profileId)));
    }
    bool ok = false;
    for (int profileId : { 1, 2 }) {
        store.emailsCountGrouped(profileId, InboxEmail, &ok, true);
        QVERIFY(ok);
    }
    DbManager other;
    Email arrived;
    arrived.setProfileId(1);
    arrived.setHdrMessageId("<arrived@t>");
    QVERIFY(other.addEmail(&arrived));

    sqlite3 *db = SqlCipherDriver::connectionOf(store.db());
    QVERIFY(db);
    QStringList statements;
    {
        StatementTrace trace(db);
        for (int profileId : { 1, 2 }) {
            store.emailsCountGrouped(profileId, InboxEmail, &ok, true);
            QVERIFY(ok);
        }
        statements = trace.statements();
    }
    const QString narrow = ConversationGrouping::narrowStatement();
    QVERIFY2(statements.contains(narrow), qPrintable(statements.join(QLatin1Char('\n'))));
    QVERIFY2(!statements.contains(ConversationGrouping::scanStatement(ConversationScan::Standard)),
        qPrintable(statements.join(QLatin1Char('\n'))));
    const QStringList plan = planOf(db, narrow);
    QCOMPARE(plan.size(), 1);
    QVERIFY2(plan.first().startsWith(QLatin1String("SEARCH TABLE email USING COVERING INDEX email_folder_date ")),
        qPrintable(plan.first()));
}

// A search's page taken from matches counted before a commit asks which of
// its ids are still in the folder: it looks the page's ids up by row id,
// not by walking the folder index past every message of the folder (a
// large account's index pages would fill the connection's page cache).
void TestQueryPlans::searchPageAfterACommitLooksUpItsIdsByRowId()
{
    MessageFixture fixture;
    ProbeStore &store = fixture.db();
    QVERIFY(store.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
                                      "INSERT INTO email(profile_id, type, subject, sending_date) SELECT 1, 0, "
                                      "CASE WHEN i % 100 = 0 THEN 'zephyr ' || i ELSE 'bulk' END, "
                                      "'2024-05-01T10:00:00.000Z' FROM n")));
    bool ok = false;
    QCOMPARE(store.searchEmailsCount(1, InboxEmail, "zephyr", &ok, true), 25);
    QVERIFY(ok);
    QVERIFY(store.exec(QStringLiteral("UPDATE email SET is_read = 1 WHERE id = 1")));

    sqlite3 *db = SqlCipherDriver::connectionOf(store.db());
    QVERIFY(db);
    QStringList statements;
    {
        StatementTrace trace(db);
        QCOMPARE(store.searchEmails(1, InboxEmail, "zephyr", 7, Qt::DescendingOrder, 1, &ok, true).size(), 25);
        QVERIFY(ok);
        statements = trace.statements();
    }
    const auto check = std::find_if(statements.cbegin(), statements.cend(),
        [](const QString &statement) { return statement.startsWith(QLatin1String("SELECT id FROM email ")); });
    QVERIFY2(check != statements.cend(), qPrintable(statements.join(QLatin1Char('\n'))));
    const QStringList plan = planOf(db, *check);
    const QString shown = *check + QStringLiteral("\n  ") + plan.join(QStringLiteral("\n  "));
    static const QRegularExpression access(QStringLiteral("^(SCAN|SEARCH)( TABLE)? email\\b"));
    const QStringList accesses = plan.filter(access);
    QVERIFY2(accesses.size() == 1, qPrintable(shown));
    QVERIFY2(accesses.first().contains(QLatin1String(" USING INTEGER PRIMARY KEY (rowid=?)")), qPrintable(shown));
}

// Before a removed message's files go, the rows that still name them are
// looked up by file name: through the index of the names, not by reading
// every attachment row of the store (an emptied Trash asks once per message).
void TestQueryPlans::sharedFileLookUpReadsTheFileIndex()
{
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    sqlite3 *db = SqlCipherDriver::connectionOf(fixture.db().db());
    QVERIFY(db);
    QStringList statements;
    {
        StatementTrace trace(db);
        bool ok = false;
        Attachment attachment(7, 1, QStringLiteral("a/b/ab12"), QStringLiteral("p.png"), 0, true);
        fixture.db().filesUsedElsewhere({ attachment }, &ok);
        QVERIFY(ok);
        statements = trace.statements();
    }
    int lookUps = 0;
    for (const QString &statement : qAsConst(statements)) {
        if (!statement.contains(QLatin1String("FROM attachment")))
            continue;
        ++lookUps;
        const QStringList plan = planOf(db, statement);
        const QString shown = statement + QStringLiteral("\n  ") + plan.join(QStringLiteral("\n  "));
        QVERIFY2(plan.filter(QRegularExpression(QStringLiteral("^SEARCH( TABLE)? attachment USING (COVERING )?INDEX "
                                                               "attachment_file\\b")))
                     .size()
                == 1,
            qPrintable(shown));
        QVERIFY2(plan.filter(QRegularExpression(QStringLiteral("^SCAN"))).isEmpty(), qPrintable(shown));
    }
    QCOMPARE(lookUps, 1);
}

// Deleting a message looks up, for each foreign key that names it, the rows
// of the other table that point at it (to delete or detach them): each such
// column leads an index, or every deleted message reads the whole table.
void TestQueryPlans::foreignKeysToMessagesAreIndexed()
{
    MessageFixture fixture;
    ProbeStore &store = fixture.db();
    QStringList keys; // "table.column"
    for (const QString &table :
        store.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))) {
        // id|seq|table|from|to|on_update|on_delete|match
        for (const QString &key : store.rows(QStringLiteral("PRAGMA foreign_key_list(%1)").arg(table))) {
            if (key.section(QLatin1Char('|'), 2, 2) == QLatin1String("email"))
                keys << table + QLatin1Char('.') + key.section(QLatin1Char('|'), 3, 3);
        }
    }
    QVERIFY2(keys.size() >= 4, qPrintable(keys.join(QLatin1Char(' '))));
    QStringList unindexed;
    for (const QString &key : qAsConst(keys)) {
        const QString table = key.section(QLatin1Char('.'), 0, 0);
        const QString column = key.section(QLatin1Char('.'), 1);
        bool leads = false;
        // seq|name|unique|origin|partial, then seqno|cid|name of its columns
        for (const QString &index : store.rows(QStringLiteral("PRAGMA index_list(%1)").arg(table))) {
            const QStringList first
                = store.rows(QStringLiteral("PRAGMA index_info(%1)").arg(index.section(QLatin1Char('|'), 1, 1)));
            leads = leads
                || (index.section(QLatin1Char('|'), 4, 4) == QLatin1String("0") && !first.isEmpty()
                    && first.first().section(QLatin1Char('|'), 2, 2) == column);
        }
        if (!leads)
            unindexed << key;
    }
    QVERIFY2(unindexed.isEmpty(), qPrintable(unindexed.join(QLatin1Char(' '))));
}

void TestQueryPlans::flaggedCountsReadOnlyTheirMessages_data()
{
    QTest::addColumn<QString>("flag"); // set on three of the Inbox's messages
    QTest::addColumn<StoreCall>("count");

    QTest::newRow("Important") << "importance = 2"
                               << counted([](DbManager &db, bool *ok) { return db.importantEmailsCount(1, ok); });
    QTest::newRow("Favourites") << "is_marked = 1"
                                << counted([](DbManager &db, bool *ok) { return db.favoriteEmailsCount(1, ok); });
    QTest::newRow("Trash") << "is_deleted = 1"
                           << counted([](DbManager &db, bool *ok) { return db.deletedEmailsCount(1, ok); });
    QTest::newRow("Spam") << "is_spam = 1"
                          << counted([](DbManager &db, bool *ok) { return db.spamEmailsCount(1, ok); });
}

// The counts of the accounts tree run while the window waits for the
// store: a count of a few flagged messages reads those few, not every
// message of the Inbox they are in.
void TestQueryPlans::flaggedCountsReadOnlyTheirMessages()
{
    QFETCH(QString, flag);
    QFETCH(StoreCall, count);

    MessageFixture fixture;
    ProbeStore &store = fixture.db();
    QVERIFY(store.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                       "INSERT INTO email(profile_id, type, subject, importance) SELECT 1, 0, 'M' || i, 1 FROM n"));
    QVERIFY(store.exec(QStringLiteral("UPDATE email SET %1 WHERE id IN (7, 1500, 2999)").arg(flag)));
    sqlite3 *db = SqlCipherDriver::connectionOf(fixture.db().db());
    QVERIFY(db);

    struct Steps
    {
        static int onProfile(unsigned, void *context, void *statement, void *)
        {
            *static_cast<int *>(context)
                += sqlite3_stmt_status(static_cast<sqlite3_stmt *>(statement), SQLITE_STMTSTATUS_VM_STEP, 0);
            return 0;
        }
    };
    int steps = 0;
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &Steps::onProfile, &steps);
    const bool counted = count(fixture.db());
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    QVERIFY(counted);
    // A handful of steps per message read; every Inbox message would be
    // thousands.
    QVERIFY2(steps < 300, qPrintable(QString::number(steps)));
}

void TestQueryPlans::writesWithNothingToChangeWaitForNoReading_data()
{
    QTest::addColumn<StoreCall>("call");
    QTest::newRow("download dates stamped at start")
        << StoreCall([](DbManager &db) { return DownloadRecords(&db).dateUndated(); });
    QTest::newRow("release of every account's outbox locks at start")
        << StoreCall([](DbManager &db) { return db.unlockMessages(); });
    QTest::newRow("refused downloads asked for again")
        << StoreCall([](DbManager &db) { return DownloadRecords(&db).forgetRefusals(1); });
}

// No write waits for a reading of the store on another connection (at a
// start, the saved headers of a large account are read for a good part of
// a second): the routine writes of a start and of Update Mailbox, which
// mostly find nothing to change, among them.
void TestQueryPlans::writesWithNothingToChangeWaitForNoReading()
{
    QFETCH(StoreCall, call);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QVERIFY(call(fixture.db())); // what there was to change
    const QByteArray file = QFile::encodeName(fixture.db().db().databaseName());

    // Another connection in the middle of a reading until the write has
    // returned (at most ten seconds: a write that waits ends with it).
    HeldReading reader([&file](const HeldReading::Hold &hold) {
        sqlite3 *db = nullptr;
        sqlite3_stmt *rows = nullptr;
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(db, "SELECT id FROM email", -1, &rows, nullptr) == SQLITE_OK
            && sqlite3_step(rows) == SQLITE_ROW)
            hold();
        sqlite3_finalize(rows);
        sqlite3_close(db);
    });
    QVERIFY(reader.waitUntilReading());
    const bool result = call(fixture.db());
    const bool waited = reader.ended();
    QVERIFY(result);
    QVERIFY2(!waited, "the write waited for the other connection's reading to end");
}

QTEST_GUILESS_MAIN(TestQueryPlans)
#include "tst_queryplans.moc"
