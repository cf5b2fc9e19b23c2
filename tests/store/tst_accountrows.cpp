// Account, server-settings, clean-up, application-settings and user-folder
// rows: constraints, defaults, look-ups and what removing an account or a
// user folder leaves behind.

#include "DownloadRecords.h"
#include "MessageFixture.h"

#include <QtTest>

using namespace StoreTest;

namespace {

// Leaves the id unset, so addProfile has to supply it and an edit has to set it first. The
// signature ids 3 and 4 and the type 5 differ from each other and from 0, so swapped or dropped
// columns show up when describe() texts are compared.
Profile makeProfile(const QString &name, const QString &email, bool active = true, bool service = false)
{
    Profile profile;
    profile.setProfileName(name);
    profile.setFirstName(name + "-first");
    profile.setLastName(name + "-last");
    profile.setEmail(email);
    profile.setIsActiveProfile(active);
    profile.setIsNorvaneMail(service);
    profile.setSignatureIdNewMessages(3);
    profile.setSignatureIdRepliesForwards(4);
    profile.setType(5);
    return profile;
}

// Sorted, so the checks depend on which accounts a list holds and not on the order the store
// returns them in.
QStringList profileNames(const QList<Profile> &profiles)
{
    QStringList names;
    for (const Profile &profile : profiles)
        names << profile.profileName();
    names.sort();
    return names;
}

QString describe(const Profile &p)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
        .arg(p.id())
        .arg(p.profileName(), p.firstName(), p.lastName(), p.email())
        .arg(p.isNorvaneMail())
        .arg(p.isActiveProfile())
        .arg(p.signatureIdNewMessages())
        .arg(p.signatureIdRepliesForwards())
        .arg(p.type());
}

// Includes the row id and the password, so equality after a round trip also proves that the add
// call filled in the id and that the password came back unchanged.
QString describe(const ConnectionSettings &c)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(c.id())
        .arg(c.profileId())
        .arg(c.protocol())
        .arg(c.direction())
        .arg(c.host())
        .arg(c.port())
        .arg(c.username(), c.password())
        .arg(c.connectionType());
}

// A null and an empty filter give the same text, so this comparison does not tell them apart.
QString describe(const CustomFolder &f)
{
    return QStringLiteral("%1|%2|%3|%4").arg(f.id()).arg(f.profileId()).arg(f.name(), f.emailFilter());
}

} // namespace

// Each test, and each data row of one, builds its own MessageFixture and so starts from a new
// store with accounts 1 and 2 and folders A and B. The fixture wipes the store's folder when it is
// built and again when it is destroyed, so two of them must not be alive together. Qt Test pairs
// each _data slot with the test of the same name and runs that test once per row.
class TestAccountRows : public QObject
{
    Q_OBJECT

private slots:
    void accountLists_data();
    void accountLists();
    void accountRoundTrip();
    void uniqueConstraints_data();
    void uniqueConstraints();
    void serverRows();
    void otherSettingsDefaults();
    void applicationSettings_data();
    void applicationSettings();
    void customFolderLookups();
    void removeCustomFolder_data();
    void removeCustomFolder();
    void removeAccountCascades();
    void accountWideRemovalsLog();
};

void TestAccountRows::accountLists_data()
{
    // Flags as written by the store (1/0) and as an upgraded database holds
    // them for rows that took the column default ('true'/'false').
    QTest::addColumn<QString>("active");
    // Both flag columns hold SQL literals that are pasted into an INSERT, so the inner quotes of
    // "'true'" matter: they make it a text value, while "1" is a number.
    QTest::addColumn<QString>("service");
    // The two expected results: whether the account is in the active list, and whether it is in
    // the list of active service accounts. The second needs both flags, so an inactive service
    // account is in neither list.
    QTest::addColumn<bool>("inActive");
    QTest::addColumn<bool>("inActiveService");

    QTest::newRow("active external account") << "1"
                                             << "0" << true << false;
    QTest::newRow("active service account") << "1"
                                            << "1" << true << true;
    QTest::newRow("inactive service account") << "0"
                                              << "1" << false << false;
    QTest::newRow("inactive external account") << "0"
                                               << "0" << false << false;
    QTest::newRow("upgraded row: 'true' active, 'false' external") << "'true'"
                                                                   << "'false'" << true << false;
    QTest::newRow("upgraded row: 'true' active, 'true' service") << "'true'"
                                                                 << "'true'" << true << true;
    QTest::newRow("upgraded row: 'false' active service") << "'false'"
                                                          << "'true'" << false << false;
}

void TestAccountRows::accountLists()
{
    QFETCH(QString, active);
    QFETCH(QString, service);
    QFETCH(bool, inActive);
    QFETCH(bool, inActiveService);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // Raw SQL, because the row must hold the literals exactly as given, which a Profile with its
    // bool flags cannot express. Id 7 keeps clear of the fixture's accounts 1 and 2.
    QVERIFY(fixture.db().exec(QStringLiteral("INSERT INTO profile(id, profile_name, email, is_active_profile, "
                                             "is_norvane_mail) VALUES (7, 'probe', 'p@x', %1, %2)")
                                  .arg(active, service)));

    // Set to false before a call whose status is checked, so that a call which never writes the
    // flag fails the test.
    bool ok = false;
    const QList<Profile> all = db.profilesList(&ok);
    QVERIFY(ok);
    // The full list holds the probe whatever its flags are; only the two filtered lists below
    // depend on them.
    QCOMPARE(profileNames(all), (QStringList { "one", "probe", "two" }));
    QCOMPARE(db.profile(7).isActiveProfile(), inActive);
    // Worked out from the literal, since inActiveService is also false for an inactive service
    // account. "1" and "'true'" give true, "0" and "'false'" give false.
    QCOMPARE(db.profile(7).isNorvaneMail(), service.contains("1") || service.contains("true"));

    ok = false;
    QCOMPARE(profileNames(db.activeProfilesList(&ok)).contains("probe"), inActive);
    QVERIFY(ok);
    // The fixture's two accounts are active external accounts.
    QCOMPARE(profileNames(db.activeProfilesList()).size(), inActive ? 3 : 2);
    // Both fixture accounts are external, so this list holds the probe or nothing.
    ok = false;
    QCOMPARE(
        profileNames(db.activeNorvaneProfilesList(&ok)), inActiveService ? QStringList { "probe" } : QStringList());
    QVERIFY(ok);
}

void TestAccountRows::accountRoundTrip()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();

    // Inactive and service, the reverse of makeProfile's defaults, so flags that are swapped or
    // left at a default do not pass. The mixed-case address serves the look-up checks below.
    Profile added = makeProfile("three", "Three@Example.org", false, true);
    QVERIFY(db.addProfile(&added));
    // The fixture took ids 1 and 2, so a larger id shows that the new row's id was written back
    // into the record.
    QVERIFY(added.id() > 2);
    bool ok = false;
    QCOMPARE(describe(db.profile(added.id(), &ok)), describe(added));
    QVERIFY(ok);
    QCOMPARE(describe(db.profileByEmail("Three@Example.org")), describe(added));

    // No row: a record that is not valid, and the statement still succeeded.
    ok = false;
    QVERIFY(!db.profile(0, &ok).isValid());
    QVERIFY(ok);
    ok = false;
    QVERIFY(!db.profileByEmail("three@example.org", &ok).isValid());
    QVERIFY(ok);

    // Both flags flip compared with the added record, and the type goes from 5 to 2. The signature
    // ids stay 3 and 4, because makeProfile always sets those.
    Profile edited = makeProfile("renamed", "new@example.org", true, false);
    // editProfile finds its row by id, and makeProfile does not set one.
    edited.setId(added.id());
    edited.setType(2);
    QVERIFY(db.editProfile(edited));
    QCOMPARE(describe(db.profile(added.id())), describe(edited));

    // An update of a record without a row succeeds and changes nothing.
    Profile ghost = makeProfile("ghost", "ghost@example.org");
    ghost.setId(999);
    // Taken once, ahead of both the edit and the removal of id 999, so the comparison at the end
    // covers the two together.
    const QStringList before = db.rows("SELECT * FROM profile ORDER BY id");
    QVERIFY(db.editProfile(ghost));
    QVERIFY(db.removeProfileById(999));
    QCOMPARE(db.rows("SELECT * FROM profile ORDER BY id"), before);
}

// "operation" selects the insert to try, "table" is the one that must stay unchanged, and
// "signature" is the method name expected in the error line.
void TestAccountRows::uniqueConstraints_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("signature");

    QTest::newRow("second account with a stored address") << "profile"
                                                          << "profile"
                                                          << "addProfile";
    QTest::newRow("second server row of one direction") << "server"
                                                        << "connection_settings"
                                                        << "addConnectionSettings";
    // Shares the server branch of the test through its prefix, but uses account 99. Here the
    // refusal comes from the account having no row, not from a duplicate.
    QTest::newRow("server row of an unknown account") << "serverUnknown"
                                                      << "connection_settings"
                                                      << "addConnectionSettings";
    QTest::newRow("second clean-up row of an account") << "cleanup"
                                                       << "other_settings"
                                                       << "addOtherSettings";
}

void TestAccountRows::uniqueConstraints()
{
    QFETCH(QString, operation);
    QFETCH(QString, table);
    QFETCH(QString, signature);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // This row and the clean-up row below are stored for every operation, so that each second
    // insert has something to collide with. The account case collides with the fixture's own
    // account 1.
    ConnectionSettings incoming(0, 1, 1, ConnectionSettings::Incoming, "pop.example.org", 995, "one", "secret", 1);
    QVERIFY(db.addConnectionSettings(&incoming));
    OtherSettings cleanup;
    cleanup.setProfileId(1);
    cleanup.setDeleteAfter(true);
    QVERIFY(db.addOtherSettings(&cleanup));
    const QString statement = QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table);
    const QStringList before = fixture.db().rows(statement);

    // Starts after the setup inserts, so the single line expected below can only come from the
    // refused insert or what follows it.
    ErrorCapture errors;
    // Both start at values the final checks reject, so they pass only if the chosen branch really
    // ran its insert and overwrote them.
    bool result = true;
    int id = -1;
    if (operation == "profile") {
        // A new name with the address of the fixture's account 1: the address alone is enough for
        // the refusal.
        Profile again = makeProfile("again", "one@example.org");
        result = db.addProfile(&again);
        id = again.id();
    } else if (operation.startsWith("server")) {
        // Account 1 already has an Incoming row, and another host, port and user do not make a
        // second one acceptable. Any operation other than "server" that reaches this branch gets
        // account 99.
        ConnectionSettings again(
            0, operation == "server" ? 1 : 99, 1, ConnectionSettings::Incoming, "other", 110, "u", "p", 0);
        result = db.addConnectionSettings(&again);
        id = again.id();
    } else {
        OtherSettings again;
        again.setProfileId(1);
        result = db.addOtherSettings(&again);
        id = again.id();
    }
    QVERIFY(!result);
    // A refused insert must leave the record without an id, so callers cannot mistake it for a
    // stored one.
    QCOMPARE(id, 0);
    QCOMPARE(fixture.db().rows(statement), before);
    QCOMPARE(errors.lines().size(), 1);
    QVERIFY2(errors.lines().first().contains(signature), qPrintable(errors.lines().first()));
    // The error line names the statement, never the values bound to it.
    QVERIFY(!errors.lines().first().contains("secret"));
}

void TestAccountRows::serverRows()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // The quote in the password would end a string literal early if the value were pasted into the
    // statement. Account 1 gets one row per direction and account 2 shares the Incoming direction,
    // so a look-up must match on both account and direction.
    ConnectionSettings incoming(0, 1, 1, ConnectionSettings::Incoming, "pop.example.org", 995, "one", "pw'1", 1);
    ConnectionSettings outgoing(0, 1, 0, ConnectionSettings::Outgoing, "smtp.example.org", 587, "one", "pw2", 2);
    ConnectionSettings otherAccount(0, 2, 1, ConnectionSettings::Incoming, "pop.other", 110, "two", "pw3", 0);
    QVERIFY(db.addConnectionSettings(&incoming));
    QVERIFY(db.addConnectionSettings(&outgoing));
    QVERIFY(db.addConnectionSettings(&otherAccount));

    bool ok = false;
    QCOMPARE(describe(db.connectionSettings(1, ConnectionSettings::Outgoing, &ok)), describe(outgoing));
    QVERIFY(ok);
    QStringList list;
    for (const ConnectionSettings &row : db.connectionSettingsList(1, &ok))
        list << describe(row);
    // The texts start with the row id, and incoming was added first, so sorting puts it ahead of
    // outgoing as the expected list has it.
    list.sort();
    QCOMPARE(list, (QStringList { describe(incoming), describe(outgoing) }));

    outgoing.setHost("mail.example.org");
    outgoing.setPassword("changed");
    QVERIFY(db.editConnectionSettings(outgoing));
    QCOMPARE(describe(db.connectionSettings(1, ConnectionSettings::Outgoing)), describe(outgoing));

    // Removes both directions of account 1 in one call; the row of account 2 has to survive, which
    // the last check confirms.
    QVERIFY(db.removeConnectionSettingsByProfileId(1));
    ok = false;
    QVERIFY(!db.connectionSettings(1, ConnectionSettings::Incoming, &ok).isValid());
    QVERIFY(ok);
    QCOMPARE(db.connectionSettingsList(2).size(), 1);
}

void TestAccountRows::otherSettingsDefaults()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();

    bool ok = false;
    // Account 1 has no clean-up row. The call still succeeds and returns usable defaults, 14 days
    // with both deletions off; id 0 is what tells them from a stored row.
    OtherSettings none = db.otherSettings(1, &ok);
    QVERIFY(ok);
    QCOMPARE(none.id(), 0);
    QCOMPARE(none.deleteAfterDays(), 14);
    QVERIFY(!none.deleteAfter());
    QVERIFY(!none.deleteTrashed());

    // Every value differs from the defaults (30 days against 14, both flags on), so reading back
    // defaults by mistake cannot pass.
    OtherSettings stored;
    stored.setProfileId(2);
    stored.setDeleteAfter(true);
    stored.setDeleteAfterDays(30);
    stored.setDeleteTrashed(true);
    QVERIFY(db.addOtherSettings(&stored));
    QVERIFY(stored.id() > 0);
    OtherSettings back = db.otherSettings(2);
    QCOMPARE(back.id(), stored.id());
    QCOMPARE(back.profileId(), 2);
    QCOMPARE(back.deleteAfterDays(), 30);
    QVERIFY(back.deleteAfter() && back.deleteTrashed());

    stored.setDeleteAfterDays(7);
    stored.setDeleteTrashed(false);
    QVERIFY(db.editOtherSettings(stored));
    QCOMPARE(db.otherSettings(2).deleteAfterDays(), 7);
    QVERIFY(!db.otherSettings(2).deleteTrashed());
    QVERIFY(db.removeOtherSettingsByProfileId(2));
    // With its row gone the account falls back to the record with id 0, as account 1 showed at the
    // start.
    QCOMPARE(db.otherSettings(2).id(), 0);
}

// "before" and "after" are read as inbox interval, outbox interval and remote-content flag. An
// empty "setup" leaves the table as a new database has it, with one row of 300, 300 and 0.
void TestAccountRows::applicationSettings_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("new database") << ""
                                  << "300|300|0"
                                  << "60|120|1";
    // The zeros differ from a new database's 300|300|0: those values live in the row and not in
    // the code that reads it. The edit only updates, so without a row it still reports success and
    // the zeros remain.
    QTest::newRow("empty table: zeros, and the update stores nothing") << "DELETE FROM app_settings"
                                                                       << "0|0|0"
                                                                       << "0|0|0";
    QTest::newRow("two rows: the last wins, the update changes both")
        << "INSERT INTO app_settings(check_inbox_time, check_outbox_time, is_remote_content_allowed) "
           "VALUES (10, 20, 1)"
        << "10|20|1"
        << "60|120|1";
}

void TestAccountRows::applicationSettings()
{
    QFETCH(QString, setup);
    QFETCH(QString, before);
    QFETCH(QString, after);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    if (!setup.isEmpty())
        QVERIFY(fixture.db().exec(setup));
    const auto text = [](const ApplicationSettings &s) {
        return QStringLiteral("%1|%2|%3")
            .arg(s.checkInboxTime())
            .arg(s.checkOutboxTime())
            .arg(s.isRemoteContentAllowed());
    };
    bool ok = false;
    QCOMPARE(text(db.applicationSettings(&ok)), before);
    QVERIFY(ok);
    // Expected to return true in every row of the table, including the one where there is nothing
    // to update.
    QVERIFY(db.editApplicationSettings(ApplicationSettings(60, 120, true)));
    QCOMPARE(text(db.applicationSettings()), after);
    // The re-keying flags of the same row are left alone.
    const QStringList flags = fixture.db().rows("SELECT DISTINCT db_migrated || files_migrated FROM app_settings");
    QVERIFY(flags.isEmpty() || flags == QStringList { "11" });
}

void TestAccountRows::customFolderLookups()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();

    // Two folders of account 1 share a name and only the first has a rule, so a look-up that picks
    // the second one shows up by its id. The third belongs to account 2 and checks that look-ups
    // stay within an account.
    CustomFolder work(1, "Work", "boss@corp.example");
    CustomFolder workAgain(1, "Work", QString());
    CustomFolder news(2, "News", "news@list.example");
    QVERIFY(db.addCustomFolder(&work));
    QVERIFY(db.addCustomFolder(&workAgain));
    QVERIFY(db.addCustomFolder(&news));
    // Rising ids settle which of the two "Work" folders counts as the first.
    QVERIFY(work.id() > 0 && workAgain.id() > work.id());

    bool ok = false;
    QCOMPARE(describe(db.customFolder(work.id(), &ok)), describe(work));
    QVERIFY(ok);
    ok = false;
    QVERIFY(!db.customFolder(4711, &ok).isValid());
    QVERIFY(ok);

    // Names and rules compare whole and case-sensitively; two folders of one
    // name are both stored and the first one is found.
    QCOMPARE(db.customFolderByName(1, "Work").id(), work.id());
    QVERIFY(!db.customFolderByName(1, "work").isValid());
    QVERIFY(!db.customFolderByName(2, "Work").isValid());
    QCOMPARE(describe(db.customFolderByEmailFilter(1, "boss@corp.example")), describe(work));
    QVERIFY(!db.customFolderByEmailFilter(1, "Boss@corp.example").isValid());
    QVERIFY(!db.customFolderByEmailFilter(1, "corp.example").isValid());

    QStringList list;
    for (const CustomFolder &folder : db.customFoldersList(1, &ok))
        list << describe(folder);
    QCOMPARE(list.size(), 3); // the fixture's folder A and the two added
    QVERIFY(list.contains(describe(work)) && list.contains(describe(workAgain)));

    work.setName("Work 2");
    work.setEmailFilter("other@corp.example");
    QVERIFY(db.editCustomFolder(work));
    QCOMPARE(describe(db.customFolder(work.id())), describe(work));

    // A folder of an unknown account is refused by the foreign key.
    CustomFolder orphan(99, "Orphan", QString());
    QVERIFY(!db.addCustomFolder(&orphan));
    QCOMPARE(orphan.id(), 0);

    QVERIFY(db.removeCustomFolderByProfileId(1));
    QVERIFY(db.customFoldersList(1).isEmpty());
    // The fixture's folder B and "News" remain, as the removal covered account 1 only.
    QCOMPARE(db.customFoldersList(2).size(), 2);
}

// "isDeleted" is passed on to removeCustomFolder and decides where the messages go. "trash" must
// be listed in id order, since where() sorts by id; "inbox" may be in any order, because the test
// sorts both sides.
void TestAccountRows::removeCustomFolder_data()
{
    QTest::addColumn<bool>("isDeleted");
    QTest::addColumn<bool>("updateFails");
    QTest::addColumn<QStringList>("trash");
    QTest::addColumn<QStringList>("inbox");

    // Folder A holds userInbox, userImpMark and userSpam; "trashedInA" had been
    // moved to the Trash from A before.
    QTest::newRow("to the Trash") << true << false
                                  << QStringList { "userInbox", "userImpMark", "userSpam", "trashedInA" }
                                  << QStringList { "inbox", "inboxRead", "inboxImp" };
    // trashedInA comes out of the Trash along with the others, so the deleted flag is cleared for
    // every message of the folder. userSpam also leaves the folder but is in neither list, because
    // spam does not show in the inbox.
    QTest::newRow("back to the standard folders")
        << false << false << QStringList {}
        << QStringList { "inbox", "inboxRead", "inboxImp", "userInbox", "userImpMark", "trashedInA" };
    // Nothing moves: trashedInA was in the Trash already, and the folder's other messages stay out
    // of the inbox list because they still belong to A.
    QTest::newRow("failing message update keeps folder and messages")
        << true << true << QStringList { "trashedInA" } << QStringList { "inbox", "inboxRead", "inboxImp" };
}

void TestAccountRows::removeCustomFolder()
{
    QFETCH(bool, isDeleted);
    QFETCH(bool, updateFails);
    QFETCH(QStringList, trash);
    QFETCH(QStringList, inbox);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    // mailbox() has no message that is both in a user folder and in the Trash, so this one is
    // added for the case. Added last, it has the highest id and comes last in the expected Trash
    // list.
    QVERIFY(fixture.add({ "trashedInA 1 0 A d 1" }));
    // Cuts account 1 down to the messages of folder A and the plain inbox ones. Without this,
    // messages such as trash and favTrash would turn up in the Trash check although they never
    // were in the folder.
    QVERIFY(fixture.db().exec("DELETE FROM email WHERE profile_id = 1 AND id NOT IN (SELECT id FROM email WHERE "
                              "custom_folder_id = 1 OR (type = 0 AND custom_folder_id IS NULL AND is_deleted = 0 "
                              "AND is_spam = 0 AND is_completely_removed = 0))"));
    // Makes every UPDATE of email fail from here on, so it has to come after the messages are set
    // up. Deleting the folder row itself is not blocked, which shows that the removal gives up as
    // a whole when the message step fails.
    if (updateFails)
        QVERIFY(fixture.db().exec("CREATE TRIGGER no_update BEFORE UPDATE ON email BEGIN SELECT RAISE(ABORT, "
                                  "'refused'); END"));
    const QStringList folderBefore = fixture.where("custom_folder_id = 1");

    QCOMPARE(fixture.db().removeCustomFolder(1, isDeleted), !updateFails);
    // The folder is still there exactly when the update failed; otherwise messages would be left
    // pointing to a folder that no longer exists.
    QCOMPARE(fixture.db().customFolder(1).isValid(), updateFails);
    QCOMPARE(fixture.where("profile_id = 1 AND is_deleted = 1"), trash);
    QStringList inboxNow = fixture.names(fixture.db().emailsList(1, InboxEmail));
    inboxNow.sort();
    inbox.sort();
    QCOMPARE(inboxNow, inbox);
    if (updateFails)
        QCOMPARE(fixture.where("custom_folder_id = 1"), folderBefore);
    else
        QCOMPARE(fixture.where("custom_folder_id IS NOT NULL AND profile_id = 1"), QStringList());
    // The other account's folder is untouched.
    QCOMPARE(fixture.where("custom_folder_id = 2"), QStringList { "otherUser" });
}

void TestAccountRows::removeAccountCascades()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    // Two server rows and one clean-up row for each account, so half of them should be left at the
    // end.
    for (int profileId : { 1, 2 }) {
        ConnectionSettings in(0, profileId, 1, ConnectionSettings::Incoming, "pop", 995, "u", "p", 1);
        ConnectionSettings out(0, profileId, 0, ConnectionSettings::Outgoing, "smtp", 465, "u", "p", 1);
        OtherSettings other;
        other.setProfileId(profileId);
        QVERIFY(db.addConnectionSettings(&in) && db.addConnectionSettings(&out) && db.addOtherSettings(&other));
    }
    // Three messages of account 1 and one of account 2. "removed" is flagged as completely removed
    // but still has its row, so its dependent rows must go with the account too.
    for (const QString &name : { "inbox", "userInbox", "removed", "other" }) {
        const int id = fixture.id(name);
        Address to(0, id, name + "@x", QString(), Address::To);
        Attachment file(0, id, "ab/cdef", "f.txt", Attachment::FileAttachment, true);
        PublicKey key;
        key.setEmailId(id);
        key.setKeyPem("pem");
        // The record carries its own account number, which has to agree with the message's: only
        // "other" belongs to account 2.
        Uuid uuid(name == "other" ? 2 : 1, id, "uid-" + name, false, QString());
        QVERIFY(
            db.addAddress(&to) && db.addAttachment(&file) && db.addPublicKey(&key) && DownloadRecords(&db).add(&uuid));
    }
    const QStringList tables { "email", "address", "attachment", "public_key", "uuid", "connection_settings",
        "other_settings", "custom_folder" };
    const auto counts = [&db, &tables] {
        QStringList out;
        for (const QString &table : tables)
            out << table + "=" + db.rows("SELECT count(*) FROM " + table).value(0);
        return out;
    };
    // Counts only what belongs to account 2, as one line "3|2|1|1|1": messages, servers, folders,
    // download records and addresses. The plain totals could also come out right if rows of the
    // wrong account had survived.
    const auto accountTwoRows = [&db] {
        return db.rows("SELECT (SELECT count(*) FROM email WHERE profile_id = 2), (SELECT count(*) FROM "
                       "connection_settings WHERE profile_id = 2), (SELECT count(*) FROM custom_folder WHERE "
                       "profile_id = 2), (SELECT count(*) FROM uuid WHERE profile_id = 2), (SELECT count(*) FROM "
                       "address WHERE email_id IN (SELECT id FROM email WHERE profile_id = 2))");
    };
    const QStringList twoBefore = accountTwoRows();

    // The only removal in this test: all dependent rows must disappear through this one call.
    QVERIFY(db.removeProfileById(1));

    QVERIFY(!db.profile(1).isValid());
    // The three messages left are other, otherUser and otherLocked. Of these only other was given
    // an address, an attachment, a key and a download record, hence the ones.
    QCOMPARE(counts(),
        (QStringList { "email=3", "address=1", "attachment=1", "public_key=1", "uuid=1", "connection_settings=2",
            "other_settings=1", "custom_folder=1" }));
    QCOMPARE(accountTwoRows(), twoBefore);
}

void TestAccountRows::accountWideRemovalsLog()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // Both removals report a failure through an ERROR line of their own.
    QVERIFY(db.exec("CREATE TRIGGER keep_folders BEFORE DELETE ON custom_folder BEGIN SELECT RAISE(ABORT, "
                    "'kept'); END"));
    QVERIFY(db.exec("CREATE TRIGGER keep_servers BEFORE DELETE ON connection_settings BEGIN SELECT RAISE(ABORT, "
                    "'kept'); END"));
    // A SQLite trigger fires per affected row, so without a server row the delete would find
    // nothing and succeed. For the folder trigger, the fixture's folder A plays that part.
    ConnectionSettings in(0, 1, 1, ConnectionSettings::Incoming, "pop", 995, "u", "p", 1);
    QVERIFY(db.addConnectionSettings(&in));

    ErrorCapture errors;
    QVERIFY(!db.removeCustomFolderByProfileId(1));
    QVERIFY(!db.removeConnectionSettingsByProfileId(1));
    // One line per failed removal, in the order of the calls, which the checks on at(0) and at(1)
    // rely on.
    QCOMPARE(errors.lines().size(), 2);
    QVERIFY(errors.lines().at(0).contains("removeCustomFolderByProfileId")
        && errors.lines().at(0).contains("Failed to remove Custom folders from DB."));
    QVERIFY(errors.lines().at(1).contains("removeConnectionSettingsByProfileId")
        && errors.lines().at(1).contains("Failed to remove Connections Settings from DB."));
    // Folder A and the server row are both still stored after the refused deletes.
    QCOMPARE(db.customFoldersList(1).size(), 1);
    QCOMPARE(db.connectionSettingsList(1).size(), 1);
}

QTEST_GUILESS_MAIN(TestAccountRows)
#include "tst_accountrows.moc"
