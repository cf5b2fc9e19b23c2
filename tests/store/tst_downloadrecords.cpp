// The download records and the refused downloads of an account: what each
// kind of record means to the next download run, to the archive import and to
// the retention rule, across a restart (a second connection that runs the
// start-up backfill) and a retention run; and the refusals an earlier version
// left among the records.

#include "DownloadRecords.h"
#include "MessageFixture.h"
#include "SqlCipherDriver.h"

#include <QtTest>

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

using namespace StoreTest;

namespace {

using Refusal = DownloadRecords::Refusal;

const qint64 MiB = 1024 * 1024;

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

Uuid record(int profileId, int emailId, const QString &uid, const QDateTime &date)
{
    Uuid row(profileId, emailId, uid, false, QString());
    row.setDownloadDate(date);
    return row;
}

} // namespace

class TestDownloadRecords : public QObject
{
    Q_OBJECT
private slots:
    void eachKindAcrossARestartAndARetentionRun();
    void refusalsThatCanPassAreGivenUpAfterSeveralRuns();
    void onlyTheRefusalsReadAreMarkedTold();
    void fullDiskRefusalWaitsForRoom_data();
    void fullDiskRefusalWaitsForRoom();
    void refusalsOfAnEarlierVersionLeaveTheRecords();
    void importedRecordAcrossARestart_data();
    void importedRecordAcrossARestart();
    void earlierUnconfirmedRecordsAreMoved();
    void serverUids_data();
    void serverUids();
    void largeAccountsRecordsPassThroughAFewPages_data();
    void largeAccountsRecordsPassThroughAFewPages();
};

// Every kind of record, written by one connection; the program restarts (a new
// connection, the start-up backfill) and a retention run looks a day ahead:
// it asks the server to delete what was stored here and nothing else.
void TestDownloadRecords::eachKindAcrossARestartAndARetentionRun()
{
    MessageFixture fixture;
    QVERIFY(fixture.add(
        { "stored 1 0 - - 1", "gone 1 0 - - 1", "goneAgain 1 0 - - 1", "sentCopy 1 2 - - 1", "placeholder 1 0 - - 1",
            "other 2 0 - - 1" }));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-30);
    {
        DownloadRecords records(&fixture.db());
        Uuid stored = record(1, fixture.id("stored"), "stored", old);
        Uuid gone = record(1, fixture.id("gone"), "gone", old);
        // A second record of the same server message (stored twice by an
        // earlier version): the deletion there is marked on both.
        Uuid goneAgain = record(1, fixture.id("goneAgain"), "gone", old);
        // The server copy of a sent message is written without a date.
        Uuid sentCopy = record(1, fixture.id("sentCopy"), "sentCopy", QDateTime());
        Uuid placeholder = record(1, fixture.id("placeholder"), "placeholder", old);
        placeholder.setDecryptFailed(true);
        placeholder.setMimeFile("raw-placeholder");
        Uuid other = record(2, fixture.id("other"), "other", old);
        QVERIFY(records.add(&stored) && records.add(&gone) && records.add(&goneAgain) && records.add(&sentCopy)
            && records.add(&placeholder) && records.add(&other));
        QVERIFY(records.markDeletedFromServer(1, "gone"));
        bool ok = false;
        records.refuse(1, "tooLarge", Refusal::TooLarge, 5 * 1024 * MiB, QString(), &ok);
        QVERIFY(ok);
        records.refuse(1, "cutOff", Refusal::PastAnnouncedSize, 100, QString(), &ok);
        QVERIFY(ok);
        records.refuse(1, "noSpace", Refusal::NoDiskSpace, 250 * MiB, QString(), &ok);
        QVERIFY(ok);
        records.refuse(1, "notSynced", Refusal::NotSynced, 0, "from a@example.org, \"s\"", &ok);
        QVERIFY(ok);
        // Another account's server may use the same ids.
        records.refuse(2, "stored", Refusal::TooLarge, 5 * 1024 * MiB, QString(), &ok);
        QVERIFY(ok);
    }

    // The restart.
    ProbeStore restarted;
    restarted.init();
    DownloadRecords records(&restarted);
    QVERIFY(records.dateUndated());
    QCOMPARE(restarted.rows("SELECT count(*) FROM uuid WHERE download_date IS NULL"), QStringList { "0" });

    bool ok = false;
    // The retention run: no refused message, whatever its date.
    const QDateTime dayAhead = QDateTime::currentDateTimeUtc().addDays(1);
    QCOMPARE(sorted(records.downloadedBefore(dayAhead, 1, &ok)), QStringList({ "placeholder", "sentCopy", "stored" }));
    QVERIFY(ok);
    QCOMPARE(records.downloadedBefore(dayAhead, 2, &ok), QStringList { "other" });
    // The archive import stores what has no record, refused or not.
    QCOMPARE(sorted(records.knownUids(1, &ok)), QStringList({ "gone", "gone", "placeholder", "sentCopy", "stored" }));
    // The next download run: the records, the refusal for good, and the full
    // disk while the room is not past its size; the others are asked for.
    QCOMPARE(sorted(records.uidsNotToDownload(1, 100 * MiB, &ok).values()),
        QStringList({ "gone", "noSpace", "placeholder", "sentCopy", "stored", "tooLarge" }));
    QVERIFY(ok);
    QCOMPARE(sorted(records.uidsNotToDownload(2, -1, &ok).values()), QStringList({ "other", "stored" }));
    // The same of a server's listing, looked up by its uids (in more than
    // one statement for a listing of hundreds) or, a listing past the probed
    // length, read with every record.
    const QStringList listing { "stored", "gone", "sentCopy", "placeholder", "tooLarge", "cutOff", "noSpace",
        "notSynced", "other", "new" };
    for (const int padding : { 0, 600, DownloadRecords::kListingProbed }) {
        QStringList listed = listing;
        for (int i = 0; i < padding; ++i)
            listed << QStringLiteral("unknown-%1").arg(i);
        const ServerUidSet known = records.uidsNotToDownload(1, 100 * MiB, listed, &ok);
        QVERIFY(ok);
        QStringList found;
        for (const QString &uid : listing) {
            if (known.contains(uid))
                found << uid;
        }
        QCOMPARE(sorted(found), QStringList({ "gone", "noSpace", "placeholder", "sentCopy", "stored", "tooLarge" }));
        QVERIFY(!known.contains("unknown-0"));
    }

    // Each refusal is to be told once, with what is known of it.
    const QList<DownloadRecords::RefusedDownload> untold = records.untoldRefusals(1, &ok);
    QVERIFY(ok);
    QStringList seen;
    for (const DownloadRecords::RefusedDownload &refusal : untold)
        seen << QString("%1 %2 %3 %4 %5")
                    .arg(refusal.uid)
                    .arg(int(refusal.reason))
                    .arg(refusal.runs)
                    .arg(refusal.size)
                    .arg(refusal.description);
    QCOMPARE(seen,
        QStringList({ "tooLarge 1 1 5368709120 ", "cutOff 2 1 100 ", "notSynced 4 1 0 from a@example.org, \"s\"" }));
    QVERIFY(records.markRefusalsTold(untold));
    QCOMPARE(records.untoldRefusals(1, &ok).size(), 0);
    QCOMPARE(records.untoldRefusals(2, &ok).size(), 1);

    // A refused message stored after all (a later run, the archive import):
    // its record replaces the refusal.
    Uuid notSynced = record(1, fixture.id("stored"), "notSynced", QDateTime::currentDateTimeUtc());
    QVERIFY(records.add(&notSynced));
    QCOMPARE(sorted(restarted.rows("SELECT uuid FROM download_refusal WHERE profile_id = 1")),
        QStringList({ "cutOff", "noSpace", "tooLarge" }));

    // The user asks for them again: all but the one for size.
    QVERIFY(records.forgetRefusals(1));
    QCOMPARE(restarted.rows("SELECT uuid FROM download_refusal WHERE profile_id = 1"), QStringList { "tooLarge" });

    QVERIFY(records.removeAccount(2));
    QCOMPARE(restarted.rows("SELECT count(*) FROM download_refusal WHERE profile_id = 2"), QStringList { "0" });
    QCOMPARE(restarted.rows("SELECT count(*) FROM uuid WHERE profile_id = 2"), QStringList { "0" });
}

// A refusal whose cause can pass is asked for again by the next runs; the
// kRefusedRuns-th refusal gives it up, and the user is told again then. A
// refusal for good is never asked for again.
void TestDownloadRecords::refusalsThatCanPassAreGivenUpAfterSeveralRuns()
{
    MessageFixture fixture;
    DownloadRecords records(&fixture.db());
    bool ok = false;
    for (int run = 1; run <= DownloadRecords::kRefusedRuns; ++run) {
        const DownloadRecords::RefusedDownload refusal
            = records.refuse(1, "cutOff", Refusal::PastAnnouncedSize, run == 1 ? 100 : 0, QString(), &ok);
        QVERIFY(ok);
        QCOMPARE(refusal.runs, run);
        QCOMPARE(refusal.size, qint64(100));
        QCOMPARE(refusal.isGivenUp(), run == DownloadRecords::kRefusedRuns);
        QVERIFY(!refusal.isForGood());
        // Told when new and when given up.
        QCOMPARE(records.untoldRefusals(1, &ok).size(), run == 2 ? 0 : 1);
        QCOMPARE(records.uidsNotToDownload(1, -1, &ok).contains("cutOff"), run == DownloadRecords::kRefusedRuns);
        QVERIFY(records.markRefusalsTold(records.untoldRefusals(1, &ok)));
    }
    const DownloadRecords::RefusedDownload tooLarge
        = records.refuse(1, "tooLarge", Refusal::TooLarge, 5 * 1024 * MiB, QString(), &ok);
    QVERIFY(tooLarge.isForGood());
    QCOMPARE(sorted(records.uidsNotToDownload(1, -1, &ok).values()), QStringList({ "cutOff", "tooLarge" }));
}

// The window reads the untold refusals, tells them, then marks them told; a
// run refuses meanwhile. A refusal written after the read, or refused once
// more since (and so read in another state), is not marked: the next notice
// tells it.
void TestDownloadRecords::onlyTheRefusalsReadAreMarkedTold()
{
    MessageFixture fixture;
    DownloadRecords records(&fixture.db());
    bool ok = false;
    records.refuse(1, "read", Refusal::TooLarge, 5 * 1024 * MiB, QString(), &ok);
    records.refuse(1, "again", Refusal::PastAnnouncedSize, 100, QString(), &ok);
    QVERIFY(ok);
    const QList<DownloadRecords::RefusedDownload> read = records.untoldRefusals(1, &ok);
    QCOMPARE(read.size(), 2);

    records.refuse(1, "after", Refusal::NotSynced, 0, QString(), &ok);
    records.refuse(1, "again", Refusal::PastAnnouncedSize, 100, QString(), &ok);
    records.refuse(2, "other", Refusal::TooLarge, 5 * 1024 * MiB, QString(), &ok);
    QVERIFY(ok);
    QVERIFY(records.markRefusalsTold(read));
    QStringList untold;
    for (const DownloadRecords::RefusedDownload &refusal : records.untoldRefusals(1, &ok))
        untold << QString("%1 %2").arg(refusal.uid).arg(refusal.runs);
    QVERIFY(ok);
    QCOMPARE(untold, QStringList({ "again 2", "after 1" }));
    QCOMPARE(records.untoldRefusals(2, &ok).size(), 1);

    // Many read at once: marked in several statements.
    QList<DownloadRecords::RefusedDownload> many;
    for (int i = 0; i < 1000; ++i) {
        DownloadRecords::RefusedDownload refusal;
        refusal.id = -i;
        many << refusal;
    }
    many << records.untoldRefusals(1, &ok);
    QVERIFY(records.markRefusalsTold(many));
    QCOMPARE(records.untoldRefusals(1, &ok).size(), 0);
}

void TestDownloadRecords::fullDiskRefusalWaitsForRoom_data()
{
    QTest::addColumn<qint64>("room"); // free bytes beyond the margin at the next run
    QTest::addColumn<bool>("askedFor");

    QTest::newRow("no more room than it had taken: not asked for") << qint64(200 * MiB) << false;
    QTest::newRow("room exactly its size: not asked for") << qint64(250 * MiB) << false;
    QTest::newRow("room grown past its size: asked for") << qint64(251 * MiB) << true;
    QTest::newRow("room unknown: asked for") << qint64(-1) << true;
}

// A download stopped by a full disk after 250 MiB waits until the free space
// has grown past what it had taken, and is then asked for without limit of
// runs; it is the run's to tell, not the notice's.
void TestDownloadRecords::fullDiskRefusalWaitsForRoom()
{
    QFETCH(qint64, room);
    QFETCH(bool, askedFor);
    MessageFixture fixture;
    DownloadRecords records(&fixture.db());
    bool ok = false;
    for (int run = 0; run < DownloadRecords::kRefusedRuns + 1; ++run)
        records.refuse(1, "big", Refusal::NoDiskSpace, 250 * MiB, QString(), &ok);
    QVERIFY(ok);
    QCOMPARE(records.untoldRefusals(1, &ok).size(), 0);
    QCOMPARE(records.uidsNotToDownload(1, room, &ok).contains("big"), !askedFor);
    QVERIFY(ok);
}

// The refusals of an earlier version were download records without a message
// and without a date: the upgrade makes them refusals (cause unknown, for
// good), so that neither the backfill nor the retention rule ever reach them;
// every other record stays as it was.
void TestDownloadRecords::refusalsOfAnEarlierVersionLeaveTheRecords()
{
    MessageFixture fixture;
    QVERIFY(fixture.add({ "stored 1 0 - - 1", "sentCopy 1 2 - - 1" }));
    ProbeStore &db = fixture.db();
    // The store as the earlier version left it.
    QVERIFY(db.exec("DROP TABLE download_refusal"));
    QVERIFY(db.exec("PRAGMA user_version = 26"));
    QVERIFY(db.exec(QString("INSERT INTO uuid(profile_id, email_id, uuid, download_date) VALUES (1, %1, 'stored', "
                            "'2026-01-01T00:00:00.000Z')")
                        .arg(fixture.id("stored"))));
    QVERIFY(db.exec(QString("INSERT INTO uuid(profile_id, email_id, uuid) VALUES (1, %1, 'sentCopy')")
                        .arg(fixture.id("sentCopy"))));
    QVERIFY(db.exec("INSERT INTO uuid(profile_id, uuid) VALUES (1, 'refused')"));
    QVERIFY(db.exec("INSERT INTO uuid(profile_id, uuid, download_date) VALUES (1, 'removedHere', "
                    "'2026-01-01T00:00:00.000Z')"));
    QVERIFY(db.exec("INSERT INTO uuid(profile_id, uuid, decrypt_failed, mime_file) VALUES (1, 'placeholder', 1, "
                    "'raw')"));

    ProbeStore upgraded;
    QVERIFY(upgraded.init());
    QCOMPARE(upgraded.rows("PRAGMA user_version"), QStringList { "27" });
    QCOMPARE(upgraded.rows("SELECT uuid, reason, told FROM download_refusal"), QStringList { "refused|9|1" });
    DownloadRecords records(&upgraded);
    QVERIFY(records.dateUndated());
    bool ok = false;
    QCOMPARE(sorted(records.downloadedBefore(QDateTime::currentDateTimeUtc().addDays(1), 1, &ok)),
        QStringList({ "placeholder", "removedHere", "sentCopy", "stored" }));
    QCOMPARE(sorted(records.uidsNotToDownload(1, -1, &ok).values()),
        QStringList({ "placeholder", "refused", "removedHere", "sentCopy", "stored" }));
}

void TestDownloadRecords::importedRecordAcrossARestart_data()
{
    QTest::addColumn<QStringList>("outcomes"); // what the server's copy showed, run after run
    QTest::addColumn<bool>("retained"); // the retention rule acts on it (by age, and once trashed)
    QTest::addColumn<bool>("awaiting"); // the next download run checks it
    QTest::addColumn<bool>("notToDownload"); // the next download run leaves its uid alone

    QTest::newRow("not checked yet: retention leaves it, the next run checks it")
        << QStringList() << false << true << false;
    QTest::newRow("the same message there: an ordinary record") << QStringList { "same" } << true << false << true;
    QTest::newRow("another message or none there: its own id, the message there is downloaded")
        << QStringList { "other" } << false << false << false;
    QTest::newRow("a check that failed: checked again by the next run")
        << QStringList { "failed" } << false << true << false;
    QTest::newRow("checks that failed as often as allowed: its own id, the message there is downloaded")
        << QStringList(QVector<QString>(DownloadRecords::kCheckAttempts, "failed").toList()) << false << false << false;
    QTest::newRow("a check that failed, then the same message")
        << QStringList { "failed", "same" } << true << false << true;
}

// Records whose uids came from an archive (one in the Trash), beside an
// ordinary one and another account's with the same uid; the server's copies
// are checked, the program restarts (a new connection, the start-up
// backfill) and a retention run looks a day ahead.
void TestDownloadRecords::importedRecordAcrossARestart()
{
    QFETCH(QStringList, outcomes);
    QFETCH(bool, retained);
    QFETCH(bool, awaiting);
    QFETCH(bool, notToDownload);
    MessageFixture fixture;
    QVERIFY(fixture.add({ "imported 1 0 - - 1", "trashed 1 0 - d 1", "stored 1 0 - - 1", "other 2 0 - - 1" }));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-30);
    ImportedCopy copy;
    copy.messageId = "m3@x.org";
    copy.sender = "Ann <ann@x.org>";
    copy.subject = "s";
    copy.date = QDateTime(QDate(2026, 12, 2), QTime(9, 30), Qt::UTC);
    copy.rawSize = 1234;
    const QString archive = DownloadRecords::archiveSource();
    {
        DownloadRecords records(&fixture.db());
        Uuid imported = record(1, fixture.id("imported"), "n3", old);
        Uuid trashed = record(1, fixture.id("trashed"), "n4", old);
        Uuid stored = record(1, fixture.id("stored"), "n1", old);
        Uuid other = record(2, fixture.id("other"), "n3", old);
        QVERIFY(records.addImported(&imported, archive, copy, true)
            && records.addImported(&trashed, archive, ImportedCopy(), true) && records.add(&stored)
            && records.addImported(&other, archive, copy, true));
        // The record keeps the uid it came with; its row names an id of its own.
        QCOMPARE(imported.uuid(), QString("n3"));
        QVERIFY(imported.id() > 0);
        // The server's message under that uid was refused once: the refusal
        // stays until the message there is the imported one.
        bool refused = false;
        records.refuse(1, "n3", Refusal::NotSynced, 0, QString(), &refused);
        QVERIFY(refused);
        const QStringList checked { "n3", "n4" };
        for (const QString &outcome : outcomes) {
            QVERIFY(records.settleServerCheck(1, outcome == "same" ? checked : QStringList(),
                outcome == "other" ? checked : QStringList(), outcome == "failed" ? checked : QStringList()));
        }
    }

    ProbeStore restarted;
    QVERIFY(restarted.init());
    DownloadRecords records(&restarted);
    QVERIFY(records.dateUndated());
    bool ok = false;
    const QStringList both { "n3", "n4" };
    QCOMPARE(sorted(records.downloadedBefore(QDateTime::currentDateTimeUtc().addDays(1), 1, &ok)),
        QStringList { "n1" } + (retained ? both : QStringList()));
    QVERIFY(ok);
    QCOMPARE(records.deletableUidOf(1, fixture.id("trashed"), &ok), retained ? QString("n4") : QString());
    QVERIFY(ok);
    QCOMPARE(records.deletableUidOf(1, fixture.id("stored"), &ok), QString("n1"));
    QHash<QString, ImportedCopy> expected;
    if (awaiting)
        expected = { { "n3", copy }, { "n4", ImportedCopy() } };
    QCOMPARE(records.awaitingServerCheck(1, &ok), expected);
    QVERIFY(ok);
    for (const bool byListing : { false, true }) {
        const ServerUidSet notAskedFor = byListing
            ? records.uidsNotToDownload(1, -1, QStringList { "n1", "n3", "n4", "n5" }, &ok)
            : records.uidsNotToDownload(1, -1, &ok);
        QVERIFY(ok);
        QVERIFY(notAskedFor.contains("n1"));
        QCOMPARE(notAskedFor.contains("n3") && notAskedFor.contains("n4"), notToDownload);
        QCOMPARE(notAskedFor.contains("n3") || notAskedFor.contains("n4"), notToDownload);
    }
    // The archive import does not store them again, whatever the outcome;
    // the account's own server's ids hold the uid only once it was confirmed.
    QCOMPARE(sorted(records.importedUids(1, archive, &ok)), both);
    QCOMPARE(records.importedUids(1, DownloadRecords::mailboxSource("pop.x.org", 995, "ann"), &ok), QStringList());
    QCOMPARE(records.knownUids(1, &ok).contains("n3"), retained);
    QCOMPARE(records.refusals(1, &ok).size(), retained ? 0 : 1);
    // Whatever the outcome, the imported messages keep their records (a
    // kept message's names its raw file); until confirmed, its row names
    // no server's id, for this version's paths or an older one's.
    const Uuid kept = records.recordOf(1, fixture.id("imported"), &ok);
    QVERIFY(ok && kept.isValid());
    QCOMPARE(kept.deletedFromServer(), !retained);
    QVERIFY(retained ? kept.uuid() == "n3" : kept.uuid() != "n3" && DownloadRecords::isServerUid(kept.uuid()));
    QCOMPARE(restarted.rows("SELECT count(*) FROM uuid WHERE uuid IN ('n3', 'n4') AND profile_id = 1"),
        QStringList { retained ? "2" : "0" });
    // Another account's server is another server.
    QCOMPARE(records.awaitingServerCheck(2, &ok), (QHash<QString, ImportedCopy> { { "n3", copy } }));
    QCOMPARE(records.downloadedBefore(QDateTime::currentDateTimeUtc().addDays(1), 2, &ok), QStringList());

    QVERIFY(records.removeAccount(1));
    QCOMPARE(restarted.rows("SELECT count(*) FROM imported_record"), QStringList { "1" });
}

// A record an earlier version kept unconfirmed held the imported uid in its
// row: the start makes it as this version keeps it, checked again against
// what its message showed, and no path of an earlier version (which reads
// the row alone, deleted mark or not) finds the uid any more.
void TestDownloadRecords::earlierUnconfirmedRecordsAreMoved()
{
    MessageFixture fixture;
    QVERIFY(fixture.add({ "imported 1 0 - - 1", "stored 1 0 - - 1" }));
    QVERIFY(fixture.db().exec("CREATE TABLE unconfirmed_record (record_id INTEGER PRIMARY KEY REFERENCES uuid(id) ON "
                              "DELETE CASCADE, message_id TEXT, checked BOOLEAN NOT NULL DEFAULT 0)"));
    QVERIFY(fixture.db().exec(QString("UPDATE email SET from_address = 'Ann <ann@x.org>', subject = 'hello', "
                                      "sending_date = '2026-12-02T09:30:00.000Z' WHERE id = %1")
                                  .arg(fixture.id("imported"))));
    QVERIFY(fixture.db().exec(QString("INSERT INTO uuid(profile_id, email_id, uuid, deleted_from_server) VALUES (1, "
                                      "%1, 'n3', 1), (1, %2, 'n1', 0)")
                                  .arg(fixture.id("imported"))
                                  .arg(fixture.id("stored"))));
    QVERIFY(fixture.db().exec("INSERT INTO unconfirmed_record(record_id, message_id, checked) SELECT id, 'm3@x.org', 1 "
                              "FROM uuid WHERE uuid = 'n3'"));

    ProbeStore restarted;
    QVERIFY(restarted.init());
    QVERIFY(!restarted.db().tables().contains("unconfirmed_record"));
    // The delete-trashed path of an earlier version.
    const QString row = restarted
                            .rows(QString("SELECT uuid, deleted_from_server FROM uuid WHERE profile_id = 1 AND "
                                          "email_id = %1")
                                      .arg(fixture.id("imported")))
                            .value(0);
    QVERIFY2(!row.startsWith("n3|") && row.endsWith("|1"), qPrintable(row));
    DownloadRecords records(&restarted);
    bool ok = false;
    ImportedCopy copy;
    copy.messageId = "m3@x.org";
    copy.sender = "Ann <ann@x.org>";
    copy.subject = "hello";
    copy.date = QDateTime(QDate(2026, 12, 2), QTime(9, 30), Qt::UTC);
    QCOMPARE(records.awaitingServerCheck(1, &ok), (QHash<QString, ImportedCopy> { { "n3", copy } }));
    QVERIFY(ok);
    QCOMPARE(records.importedUids(1, DownloadRecords::archiveSource(), &ok), QStringList { "n3" });
    QCOMPARE(records.knownUids(1, &ok).contains("n3"), false);
    // The same message there: the record takes its uid.
    QVERIFY(records.settleServerCheck(1, { "n3" }, {}, {}) && records.dateUndated());
    QCOMPARE(sorted(records.downloadedBefore(QDateTime::currentDateTimeUtc().addDays(1), 1, &ok)),
        QStringList({ "n1", "n3" }));
}

void TestDownloadRecords::serverUids_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a dovecot uid") << "000000017f3c2a1b" << true;
    QTest::newRow("one character") << "x" << true;
    QTest::newRow("70 printable characters") << QString(70, '~') << true;
    QTest::newRow("base64 with a slash") << "AAQkAD/x+y=" << true;
    QTest::newRow("dots inside a part") << "a..b.c" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("71 characters") << QString(71, 'a') << false;
    QTest::newRow("a blank") << "a b" << false;
    QTest::newRow("a control character") << "a\tb" << false;
    QTest::newRow("a line end") << "a\r\nDELE 1" << false;
    QTest::newRow("not ASCII") << QString::fromUtf8("caf\u00e9") << false;
    QTest::newRow("parent folders") << "../../sec-kept-evil" << false;
    QTest::newRow("a parent folder inside") << "a/../b" << false;
    QTest::newRow("this folder") << "./x" << false;
    QTest::newRow("a lone dot") << "." << false;
    QTest::newRow("an absolute path") << "/etc/passwd" << false;
    QTest::newRow("a backslash") << "..\\x" << false;
}

void TestDownloadRecords::serverUids()
{
    QFETCH(QString, uid);
    QFETCH(bool, taken);
    QCOMPARE(DownloadRecords::isServerUid(uid), taken);
}

// The receiver reads an account's records before each run, on a connection
// its thread keeps: the pages a reading passes must not stay in that
// connection's page cache (a large account's records are tens of MiB), the
// records awaiting a check are found without passing the others, and the
// cache keeps its size for the thread's other statements.
void TestDownloadRecords::largeAccountsRecordsPassThroughAFewPages_data()
{
    QTest::addColumn<bool>("awaitingCheck");
    QTest::newRow("the records a run does not ask for") << false;
    QTest::newRow("the records awaiting the server's check") << true;
}

void TestDownloadRecords::largeAccountsRecordsPassThroughAFewPages()
{
    QFETCH(bool, awaitingCheck);
    MessageFixture fixture;
    QVERIFY(fixture.db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) INSERT INTO uuid(profile_id, "
        "uuid, download_date) SELECT 1, printf('%08d', i) || hex(randomblob(28)), '2026-01-01T00:00:00' FROM n"));
    QVERIFY(
        fixture.db().exec("INSERT INTO imported_record(record_id, source, uid, message_id, awaiting) VALUES (20000, "
                          "'archive', 'x', '<a@b>', 1)"));
    ProbeStore receiver;
    QVERIFY(receiver.init());
    bool ok = false;
    if (awaitingCheck) {
        const QHash<QString, ImportedCopy> awaiting = DownloadRecords(&receiver).awaitingServerCheck(1, &ok);
        QCOMPARE(awaiting.size(), 1);
        QCOMPARE(awaiting.cbegin().value().messageId, QStringLiteral("<a@b>"));
    } else {
        QCOMPARE(DownloadRecords(&receiver).uidsNotToDownload(1, -1, &ok).size(), 40000);
    }
    QVERIFY(ok);
    int used = 0;
    int highest = 0;
    QCOMPARE(
        sqlite3_db_status(SqlCipherDriver::connectionOf(receiver.db()), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0),
        SQLITE_OK);
    QVERIFY2(used < 2 * MiB, qPrintable(QString::number(used)));
    QCOMPARE(receiver.rows("PRAGMA cache_size"), QStringList { "-40960" });
}

QTEST_GUILESS_MAIN(TestDownloadRecords)
#include "tst_downloadrecords.moc"
