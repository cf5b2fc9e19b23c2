// Message search: which fields are searched, how the search text matches
// (wildcards, escapes, case), the folders searched, and paging and counts.

#include "MessageFixture.h"
#include "SqlCipherDriver.h"
#include "Utils.h"

#include <QtTest>

#include <thread>

// Must come before the include: the SQLCipher header declares its key functions only when this
// macro is defined.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

using namespace StoreTest;

namespace {

// A plain aggregate, so the tables below can be written as brace lists. The texts are UTF-8 and
// are converted in addMessages.
struct Message
{
    // The key under which the fixture remembers the message's id. Rows name the messages they
    // expect by it, so it must be unique within a table.
    const char *name;
    int profileId;
    const char *from;
    const char *subject;
    const char *text;
    // Each recipient field holds one address at most; an empty string means that no address row is
    // written for it.
    const char *to;
    const char *cc;
    const char *bcc;
    // Last and with a default, so a table row has to mention the HTML body only when it has one.
    const char *html = "";
};

// Inbox messages of account 1, each made to match (or not) one search row.
const Message kMessages[] = {
    { "pct", 1, "x@e", "save 50% now", "", "", "", "" },
    { "fifty", 1, "x@e", "50 apples", "", "", "", "" },
    { "underscore", 1, "x@e", "a_b", "", "", "", "" },
    { "axb", 1, "x@e", "axb", "", "", "", "" },
    { "cab", 1, "x@e", "", "a taxi cab", "", "", "" },
    { "endPct", 1, "x@e", "the end%", "", "", "", "" },
    { "endless", 1, "x@e", "endless", "", "", "", "" },
    { "hello", 1, "x@e", "hello world", "", "", "", "" },
    { "cyrillic", 1, "x@e", "привет мир", "", "", "", "" },
    { "bccOnly", 1, "x@e", "", "", "", "", "hidden@bcc.example" },
    { "htmlOnly", 1, "x@e", "", "", "", "", "", "<b>htmlonly</b>" },
    { "to", 1, "x@e", "", "", "bob@to.example", "", "" },
    { "twice", 1, "x@e", "twice", "", "", "twice@cc.example", "" },
    { "sender", 1, "Alice <alice@from.example>", "", "", "", "", "" },
    { "quote", 1, "x@e", "it's here", "", "", "", "" },
    { "backslash", 1, "x@e", "in C:\\temp\\end\\", "", "", "", "" },
};

// The array length is deduced, so the same function takes both message tables. It stops at the
// first failure and returns false, leaving the messages added so far in the store.
template <size_t N> bool addMessages(MessageFixture &fixture, const Message (&messages)[N])
{
    for (const Message &m : messages) {
        Email email;
        email.setProfileId(m.profileId);
        email.setFromAddress(QString::fromUtf8(m.from));
        email.setSubject(QString::fromUtf8(m.subject));
        email.setEmailText(QString::fromUtf8(m.text));
        email.setEmailHtml(QString::fromUtf8(m.html));
        if (!fixture.add(m.name, email))
            return false;
        // Available only after add has succeeded; the address rows below need it to point at their
        // message.
        const int id = fixture.id(m.name);
        const QPair<const char *, Address::AddressType> recipients[]
            = { { m.to, Address::To }, { m.cc, Address::Cc }, { m.bcc, Address::Bcc } };
        for (const auto &recipient : recipients) {
            // Tests the first character, so an empty string adds no row. A message without
            // recipients can then be found through its own columns only.
            if (!*recipient.first)
                continue;
            // The id of a new address row is passed as 0, and the alias stays empty.
            Address address(0, id, QString::fromUtf8(recipient.first), QString(), recipient.second);
            if (!fixture.db().addAddress(&address))
                return false;
        }
    }
    return true;
}

// Takes the list by value, so the caller's order is kept. The sort goes by character code,
// capitals before small letters: "userImpMark" comes before "userInbox" because m is less than n.
// Expected lists that are not sorted themselves must be written in this order.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// With a fixture the message is stored through it and can later be looked up by name. With a null
// fixture it goes straight into the given store, which is what a write on a second connection
// needs.
bool addMatching(DbManager &db, MessageFixture *fixture, const QString &name, int profileId, int minute)
{
    Email email;
    email.setProfileId(profileId);
    email.setSubject("match " + name);
    // Only the minute differs between messages, so a higher minute means a newer message. It has
    // to stay within 0 to 59 to make a valid time.
    email.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(10, minute), Qt::UTC));
    return fixture ? fixture->add(name, email) : db.addEmail(&email);
}

// What a search shows: its first page by date and by subject, and its count.
QStringList snapshot(DbManager &db, MessageFixture &fixture, int profileId)
{
    // Both orders are asked for because a page by date (column 7) and a page by subject (column 4)
    // can be made in different ways. Everything goes into one list of strings, so two connections
    // or two moments can be compared in a single step.
    bool ok = false;
    QStringList out;
    out << "by date: "
            + fixture.names(db.searchEmails(profileId, InboxEmail, "match", 7, Qt::DescendingOrder, 1, &ok, true))
                  .join(' ');
    out << QStringLiteral("ok %1").arg(ok);
    out << "by subject: "
            + fixture.names(db.searchEmails(profileId, InboxEmail, "match", 4, Qt::AscendingOrder, 1, &ok, true))
                  .join(' ');
    out << QStringLiteral("count %1").arg(db.searchEmailsCount(profileId, InboxEmail, "match", &ok, true));
    return out;
}

// Messages whose stored texts test where a quick test ahead of LIKE could
// part from LIKE: case, characters beside ASCII ones, bytes that are not
// UTF-8, NULL and numbers, recipients only, and another account's message.
const Message kStoredTexts[] = {
    { "mixedCase", 1, "x@e", "Zephyr Winds", "the ZEPHYRINE report", "", "", "" },
    { "longText", 1, "x@e", "",
        "lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
        "dolore magna aliqua. The Quarterly REPORT follows, with the budget and minutes of the meeting "
        "Attached For Review",
        "", "", "" },
    { "toOnly", 1, "x@e", "", "", "carol.quinn@to.example", "", "" },
    { "ccOnly", 1, "x@e", "", "", "", "Dora@CC.example", "" },
    { "bccOnly", 1, "x@e", "", "", "", "", "erin@bcc.example" },
    { "otherAccount", 2, "x@e", "", "", "frank@other.example", "", "" },
    { "percent", 1, "x@e", "save 50% now", "", "", "", "" },
    { "fifty", 1, "x@e", "50 apples", "", "", "", "" },
    { "underscore", 1, "x@e", "snake_case name", "", "", "", "" },
    { "snakeXcase", 1, "x@e", "snakeXcase name", "", "", "", "" },
    { "umlaut", 1, "x@e", "", "Grüße aus Köln", "", "", "" },
    { "endPct", 1, "x@e", "the end%", "", "", "", "" },
    { "endsInZeph", 1, "x@e", "ends in zeph", "", "", "", "" },
    { "backslash", 1, "x@e", "C:\\temp\\end\\", "", "", "", "" },
    // Filled in below with bytes and values an Email cannot carry.
    { "overlong", 1, "x@e", "", "", "", "", "" },
    { "strayByte", 1, "x@e", "", "", "", "", "" },
    { "nullText", 1, "x@e", "nothing here", "", "", "", "" },
    { "number", 1, "x@e", "", "", "", "", "" },
};

// The messages are first added in the normal way, because the updates below find their rows by id.
// The && chain stops at the first update that fails.
bool addStoredTexts(MessageFixture &fixture)
{
    if (!addMessages(fixture, kStoredTexts))
        return false;
    // The assignment is pasted into the statement as SQL text, which suits only fixed strings like
    // the ones below. It must not contain a percent sign followed by a digit, since the second arg
    // call would replace that as well.
    const auto set = [&fixture](const char *name, const char *assignment) {
        return fixture.db().exec(QStringLiteral("UPDATE email SET %1 WHERE id = %2")
                                     .arg(QLatin1String(assignment))
                                     .arg(fixture.id(QLatin1String(name))));
    };
    // "café au lait" with the é written in three bytes instead of two, and
    // "naïve plan" with the ï as one Latin-1 byte.
    return set("overlong", "subject = CAST(X'636166E083A9206175206C616974' AS TEXT)")
        && set("strayByte", "email_text = CAST(X'6E61EF766520706C616E' AS TEXT)")
        && set("nullText", "email_text = NULL") && set("number", "subject = 12345");
}

// The ids LIKE alone finds in account 1's Inbox, or the error.
QStringList likeAlone(ProbeStore &db, const QString &text)
{
    // The yardstick for sameAsLike: one plain statement with the folder's conditions and LIKE on
    // the sender, the subject, the text and the To and Cc addresses. It calls no function of its
    // own ahead of LIKE. If the conditions of an Inbox search change, they have to change here
    // too.
    QSqlQuery query(db.db());
    query.setForwardOnly(true);
    if (!query.prepare("SELECT id FROM email WHERE profile_id = 1 AND type = 0 AND custom_folder_id IS NULL AND "
                       "is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 AND (from_address LIKE "
                       "'%'||:search_text||'%' ESCAPE '\\' OR subject LIKE '%'||:search_text||'%' ESCAPE '\\' OR "
                       "email_text LIKE '%'||:search_text||'%' ESCAPE '\\' OR id IN (SELECT email_id FROM address "
                       "WHERE address LIKE '%'||:search_text||'%' ESCAPE '\\' AND (type = 0 OR type = 1)))"))
        return { "ERROR" };
    // The name stands in the statement four times, and one bindValue fills all of them.
    query.bindValue(":search_text", text);
    // A pattern that LIKE refuses ends here, and the caller then expects the real search to fail
    // as well.
    if (!query.exec())
        return { "ERROR" };
    QList<int> ids;
    while (query.next())
        ids << query.value(0).toInt();
    // The statement has no ORDER BY, so the ids are put in order here. They are sorted as numbers
    // before becoming text, as "10" would sort before "9" otherwise.
    std::sort(ids.begin(), ids.end());
    QStringList out;
    for (int id : ids)
        out << QString::number(id);
    return out;
}

} // namespace

// Each test fills a MessageFixture of its own, so rows do not depend on each other's messages.
// Most tests ask for the same search twice, as a list and as a count, and check that both agree.
// The number of scans is the exception to this separation: DbManager counts it for the whole
// process, so a test may only use the difference between two readings.
class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void sameAsLike_data();
    void sameAsLike();
    void withoutSearchFunction_data();
    void withoutSearchFunction();
    void folders_data();
    void folders();
    void pagingAndCounts();
    void datePages_data();
    void datePages();
    void reuseNeverStale_data();
    void reuseNeverStale();
    void pageListsItsCountsMatches_data();
    void pageListsItsCountsMatches();
    void scanPassesTheBodiesThroughAFewPages();
};

void TestSearch::matching_data()
{
    QTest::addColumn<QString>("userText");
    // Whether the text goes through Utils::escapeLikePattern before the search. Several texts come
    // in both forms, to show what escaping changes.
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<QStringList>("found");

    // Escaped, the percent sign has to be present in the subject, so "50 apples" is not found.
    QTest::newRow("50% escaped matches the percent sign only") << "50%" << true << QStringList { "pct" };
    // Unescaped, the sign adds just another wildcard, and whatever contains "50" matches.
    QTest::newRow("50% unescaped is a wildcard") << "50%" << false << QStringList { "fifty", "pct" };
    QTest::newRow("a_b escaped does not match axb") << "a_b" << true << QStringList { "underscore" };
    QTest::newRow("a_b unescaped matches axb") << "a_b" << false << QStringList { "axb", "underscore" };
    // The user text is a\b. As the escape character, the backslash makes the b literal and
    // disappears itself, so the search is for "ab", which is found in "a taxi cab" but not in
    // "a_b" or "axb".
    QTest::newRow("an unescaped backslash makes the next character literal")
        << "a\\b" << false << QStringList { "cab" };
    QTest::newRow("an escaped backslash matches only itself") << "p\\e" << true << QStringList { "backslash" };
    // Without escaping, this backslash would take away the meaning of the percent sign that the
    // search appends; sameAsLike_data has that case.
    QTest::newRow("an escaped trailing backslash matches itself") << "end\\" << true << QStringList { "backslash" };
    QTest::newRow("ASCII letters fold case") << "HELLO" << true << QStringList { "hello" };
    // SQLite's LIKE folds only the letters A to Z, so the capitals do not find the small Cyrillic
    // letters of the stored subject.
    QTest::newRow("Cyrillic capitals do not fold") << "ПРИВЕТ" << true << QStringList {};
    QTest::newRow("Cyrillic in its own case") << "привет" << true << QStringList { "cyrillic" };
    QTest::newRow("Bcc recipients are not searched") << "hidden@bcc" << true << QStringList {};
    QTest::newRow("the HTML body is not searched") << "htmlonly" << true << QStringList {};
    QTest::newRow("a To recipient is searched") << "BOB@to" << true << QStringList { "to" };
    // The message matches through its subject and through an address row. It must still be listed
    // and counted once, which a plain join with the address table would not ensure.
    QTest::newRow("subject and Cc both match: one row") << "twice" << true << QStringList { "twice" };
    QTest::newRow("the sender text is searched") << "alice@from" << true << QStringList { "sender" };
    QTest::newRow("a quote is an ordinary character") << "it's" << true << QStringList { "quote" };
    // Nothing is found, and the count of all rows at the end of matching shows that nothing was
    // deleted either.
    QTest::newRow("statement text in the search text is only text")
        << "'); DELETE FROM email; --" << true << QStringList {};
    // The expected names come from the table itself, so messages added to kMessages later are
    // included here without a change.
    QStringList all;
    for (const Message &m : kMessages)
        all << m.name;
    QTest::newRow("an empty text matches every message") << "" << true << sorted(all);
}

void TestSearch::matching()
{
    QFETCH(QString, userText);
    QFETCH(bool, escaped);
    QFETCH(QStringList, found);

    MessageFixture fixture;
    QVERIFY(addMessages(fixture, kMessages));
    const QString text = escaped ? Utils::escapeLikePattern(userText) : userText;
    bool ok = false;
    // The order of the rows is not under test here, so the names are sorted before they are
    // compared.
    const QList<Email> list = fixture.db().searchEmails(1, InboxEmail, text, -1, Qt::AscendingOrder, 1, &ok, true);
    QVERIFY(ok);
    QCOMPARE(sorted(fixture.names(list)), found);
    // Set back to false, so the check below proves that the count reported success itself and not
    // that the list did so earlier.
    ok = false;
    QCOMPARE(fixture.db().searchEmailsCount(1, InboxEmail, text, &ok, true), found.size());
    QVERIFY(ok);
    // Counts the whole table and not the matches: a search must leave each message where it was.
    QCOMPARE(fixture.db().rows("SELECT count(*) FROM email").value(0).toInt(), int(std::size(kMessages)));
}

void TestSearch::sameAsLike_data()
{
    // Given to the search as it stands, with no escaping step, so a backslash, % or _ in these
    // rows has its meaning in a LIKE pattern.
    QTest::addColumn<QString>("text");
    // Names of the messages found, to show the row means what it says.
    QTest::addColumn<QStringList>("found");

    QTest::newRow("ASCII capitals find small letters") << "ZEPHYR" << QStringList { "mixedCase" };
    QTest::newRow("small letters find capitals") << "zephyrine" << QStringList { "mixedCase" };
    QTest::newRow("capitals far into a long text") << "quarterly report" << QStringList { "longText" };
    QTest::newRow("the last letters of a long text") << "attached for REVIEW" << QStringList { "longText" };
    QTest::newRow("a To address alone") << "carol.quinn@TO" << QStringList { "toOnly" };
    QTest::newRow("a Cc address alone, other case") << "dora@cc.EXAMPLE" << QStringList { "ccOnly" };
    QTest::newRow("a Bcc address is not searched") << "erin@bcc" << QStringList {};
    QTest::newRow("another account's recipient is not found") << "frank@other" << QStringList {};
    QTest::newRow("an escaped percent sign") << "50\\%" << QStringList { "percent" };
    // The pattern falls into two pieces, "sa" and "now", with anything between them. A quick test
    // that looked for the whole text in one piece would miss "save 50% now".
    QTest::newRow("an unescaped percent sign splits the text") << "sa%now" << QStringList { "percent" };
    QTest::newRow("an escaped underscore") << "snake\\_case" << QStringList { "underscore" };
    // The underscore stands for one character of any kind, so the X of "snakeXcase" fits as well
    // as a real underscore.
    QTest::newRow("an unescaped underscore is any character")
        << "snake_case" << QStringList { "underscore", "snakeXcase" };
    QTest::newRow("ASCII letters beside other characters") << "grüße aus k" << QStringList { "umlaut" };
    QTest::newRow("other capitals do not fold") << "GRÜSSE" << QStringList {};
    // LIKE compares decoded characters, so the longer spelling of the é equals the normal one in
    // the search text. A comparison of bytes ahead of LIKE would wrongly rule this message out.
    QTest::newRow("a character stored in too many bytes") << "café au" << QStringList { "overlong" };
    QTest::newRow("a stored byte that is no character") << "ve plan" << QStringList { "strayByte" };
    // The stray byte counts as one character for LIKE, so the underscore covers it.
    QTest::newRow("any character over a stray byte") << "na_ve" << QStringList { "strayByte" };
    // The search appends % to the text, and the backslash makes that % literal. The pattern then
    // means "ends in end%", which fits "the end%" but not the subject that ends in a backslash.
    QTest::newRow("a trailing backslash makes the end a percent sign") << "end\\" << QStringList { "endPct" };
    QTest::newRow("an escaped backslash") << "\\\\temp" << QStringList { "backslash" };
    // LIKE stops reading the pattern at the zero character, so the appended % is lost along with
    // "yrine". What remains is "ends in zeph": "ends in zeph" matches, while "Zephyr Winds" does
    // not.
    QTest::newRow("a zero character ends the pattern")
        << QStringLiteral("zeph") + QChar(0) + QStringLiteral("yrine") << QStringList { "endsInZeph" };
    // LIKE compares a number by its text form, and "12345" contains "234". A quick test must not
    // turn away values that are not text.
    QTest::newRow("a number stored as a subject") << "234" << QStringList { "number" };
    QStringList accountOne;
    for (const Message &m : kStoredTexts) {
        if (m.profileId == 1)
            accountOne << m.name;
    }
    // The pattern needs at least one character in some searched field. The sender "x@e" gives that
    // to each message, so the whole of account 1 is found, including the one whose text is NULL.
    QTest::newRow("wildcards only") << "%_%" << accountOne;
    // SQLite limits the length of a LIKE pattern, by default to 50000 bytes. The empty list is
    // never compared, because the test returns once the error is confirmed.
    QTest::newRow("a text longer than LIKE takes fails as LIKE does") << QString(60000, 'a') << QStringList {};
}

// Runs the same text through likeAlone and through the real search on one store. Their ids must be
// equal, so a shortcut inside the search may save time but never change the answer.
void TestSearch::sameAsLike()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);

    MessageFixture fixture;
    QVERIFY(addStoredTexts(fixture));
    ProbeStore &db = fixture.db();
    const QStringList expected = likeAlone(db, text);
    bool ok = false;
    const QList<Email> list = db.searchEmails(1, InboxEmail, text, -1, Qt::AscendingOrder, 1, &ok, true);
    // The search must report the failure and not pass it off as an empty result. There is nothing
    // to compare after that, so the row ends here.
    if (expected == QStringList { "ERROR" }) {
        QVERIFY(!ok);
        return;
    }
    QVERIFY(ok);
    QStringList ids;
    for (const Email &email : list)
        ids << QString::number(email.id());
    // The list comes in the search's own order. Sorting by number brings it into the order that
    // likeAlone returns.
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    QCOMPARE(ids, expected);
    QCOMPARE(db.searchEmailsCount(1, InboxEmail, text, &ok, true), expected.size());
    QVERIFY(ok);
    // Equal ids alone would also pass if both sides found nothing by mistake, so the names are
    // checked against the table too.
    QCOMPARE(sorted(fixture.names(list)), sorted(found));
}

void TestSearch::withoutSearchFunction_data()
{
    // The same rows serve both tests, so a new case in sameAsLike_data is also tried without the
    // quick function.
    sameAsLike_data();
}

// A connection on which the quick test is missing (its registration failed)
// still finds what LIKE finds.
void TestSearch::withoutSearchFunction()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);

    MessageFixture fixture;
    QVERIFY(addStoredTexts(fixture));
    ProbeStore &db = fixture.db();
    // The raw SQLite handle behind the Qt connection. The removal below must act on the very
    // connection that the search uses, since SQL functions are registered per connection.
    sqlite3 *connection = SqlCipherDriver::connectionOf(db.db());
    QVERIFY(connection);
    // Passing null for all callbacks makes SQLite delete the function. The name, the argument
    // count of 2 and the encoding have to match the registration, or a different variant would be
    // addressed.
    QCOMPARE(sqlite3_create_function_v2(connection, "holds_run", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                 nullptr, nullptr, nullptr, nullptr),
        SQLITE_OK);
    // Proves that the function is really gone. If it were still there, the rest would pass without
    // having tried the search without it.
    QVERIFY(db.rows("SELECT holds_run('a', 'a')").value(0).startsWith("ERROR"));

    // Used here only to learn whether LIKE itself fails on this text; the matches are compared by
    // name below.
    const QStringList expected = likeAlone(db, text);
    bool ok = false;
    const QList<Email> list = db.searchEmails(1, InboxEmail, text, -1, Qt::AscendingOrder, 1, &ok, true);
    if (expected == QStringList { "ERROR" }) {
        QVERIFY(!ok);
        return;
    }
    QVERIFY(ok);
    QCOMPARE(sorted(fixture.names(list)), sorted(found));
    QCOMPARE(db.searchEmailsCount(1, InboxEmail, text, &ok, true), found.size());
    QVERIFY(ok);
}

// The names must be written in the order that sorted gives, because the test compares them as they
// stand. A message may belong to several folders: "userImpMark" is listed under the user folder,
// Favorite and Important.
void TestSearch::folders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("Inbox") << "inbox" << QStringList { "inbox", "inboxImp", "inboxRead" };
    QTest::newRow("Sent") << "sent" << QStringList { "favorite", "sent", "sentImp", "sentLocked" };
    QTest::newRow("user folder") << "A" << QStringList { "userImpMark", "userInbox" };
    // "trashSpam" is expected here and under Spam, whereas "favTrash" is expected here but not
    // under Favorite.
    QTest::newRow("Trash") << "trash" << QStringList { "favTrash", "trash", "trashSpam" };
    QTest::newRow("Spam, deleted spam included in list and count")
        << "spam" << QStringList { "spam", "spamImp", "trashSpam", "userSpam" };
    QTest::newRow("Favorite") << "favorite" << QStringList { "favorite", "userImpMark" };
    QTest::newRow("Important") << "important" << QStringList { "inboxImp", "userImpMark" };
}

void TestSearch::folders()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, found);

    MessageFixture fixture;
    // Every message's subject is its name; the account 2 copies must not show.
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    DbManager &db = fixture.db();
    const Qt::SortOrder asc = Qt::AscendingOrder;
    const QString text; // a null text matches everything, as the empty one does
    // The results start as failed and the count as -1, so a folder name that no branch below knows
    // fails the row instead of passing unseen.
    bool listOk = false;
    bool countOk = false;
    QList<Email> list;
    int count = -1;
    // The last argument tells how the second one is read: with true it is a message type, as here,
    // with false the id of a user folder, as in the next branch.
    if (folder == "inbox" || folder == "sent") {
        const int type = folder == "inbox" ? InboxEmail : SentEmail;
        list = db.searchEmails(1, type, text, -1, asc, 1, &listOk, true);
        count = db.searchEmailsCount(1, type, text, &countOk, true);
    } else if (folder == "A") {
        list = db.searchEmails(1, MessageFixture::folderId("A"), text, -1, asc, 1, &listOk, false);
        count = db.searchEmailsCount(1, MessageFixture::folderId("A"), text, &countOk, false);
    } else if (folder == "trash") {
        list = db.searchDeletedEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchDeletedEmailsCount(1, text, &countOk);
    } else if (folder == "spam") {
        list = db.searchSpamEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchSpamEmailsCount(1, text, &countOk);
    } else if (folder == "favorite") {
        list = db.searchFavoriteEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchFavoriteEmailsCount(1, text, &countOk);
    } else if (folder == "important") {
        list = db.searchImportantEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchImportantEmailsCount(1, text, &countOk);
    }
    // Each branch sets both flags, one from the list and one from the count, so either call
    // failing is noticed.
    QVERIFY(listOk && countOk);
    QCOMPARE(sorted(fixture.names(list)), found);
    QCOMPARE(count, found.size());
}

void TestSearch::pagingAndCounts()
{
    MessageFixture fixture;
    // 120 matching messages whose subjects sort in reverse of their ids, and
    // some that do not match.
    for (int i = 0; i < 130; ++i) {
        Email email;
        email.setProfileId(1);
        // The first 120 subjects run from "Match 999" down to "Match 880". All the numbers have
        // three digits, so sorting them as text equals sorting them as numbers. The last 10
        // messages must not be found.
        email.setSubject(i < 120 ? QStringLiteral("Match %1").arg(999 - i) : QStringLiteral("other %1").arg(i));
        QVERIFY(fixture.add(QString::number(i), email));
    }
    DbManager &db = fixture.db();
    bool ok = false;
    QCOMPARE(db.searchEmailsCount(1, InboxEmail, "match", &ok, true), 120);
    QVERIFY(ok);

    QStringList seen;
    // 120 matches fill two pages of 50 and one of 20. The fourth page lies past the end: it must
    // be empty and still report success.
    const int pageSizes[] = { 50, 50, 20, 0 };
    // Page numbers start at 1, hence the "page - 1" when the expected size is looked up.
    for (int page = 1; page <= 4; ++page) {
        ok = false;
        const QList<Email> rows = db.searchEmails(1, InboxEmail, "match", 4, Qt::AscendingOrder, page, &ok, true);
        QVERIFY(ok);
        QCOMPARE(rows.size(), pageSizes[page - 1]);
        for (const Email &email : rows)
            seen << email.subject();
    }
    QCOMPARE(seen.size(), 120);
    // A sorted copy of what was seen. If it equals the list as it came, the order holds within
    // each page and also from one page to the next.
    QStringList expected = seen;
    expected.sort();
    QCOMPARE(seen, expected); // ascending by subject across the pages
    // Descending by id; a sort position out of range fails and is reported.
    QCOMPARE(db.searchEmails(1, InboxEmail, "match", 0, Qt::DescendingOrder, 1, &ok, true).first().subject(),
        QStringLiteral("Match 880"));
    // Created right before the failing call, since exactly one error line is expected and it has
    // to name searchEmails.
    ErrorCapture errors;
    QVERIFY(db.searchEmails(1, InboxEmail, "match", 27, Qt::AscendingOrder, 1, &ok, true).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(errors.lines().size(), 1);
    QVERIFY(errors.lines().first().contains("searchEmails"));
}

void TestSearch::datePages_data()
{
    QTest::addColumn<int>("order");
    QTest::newRow("newest first") << int(Qt::DescendingOrder);
    QTest::newRow("oldest first") << int(Qt::AscendingOrder);
}

void TestSearch::datePages()
{
    // Pages by date are picked from the matches in memory; they must list
    // what the search statement lists, page by page in the same order of
    // dates (rows with equal dates may come in another order).
    QFETCH(int, order);
    const auto sortOrder = Qt::SortOrder(order);
    MessageFixture fixture;
    for (int i = 0; i < 130; ++i) {
        Email email;
        email.setProfileId(1);
        // i % 9 == 4 holds for 14 of the 130 numbers (4, 13, up to 121), which leaves the 116
        // matches checked at the end.
        email.setSubject(i % 9 == 4 ? QStringLiteral("other %1").arg(i) : QStringLiteral("match %1").arg(i));
        // Every seventh message gets no sending date, so the pages also have to place messages
        // without one.
        if (i % 7 != 3)
            email.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(10, (i * 5) % 17), Qt::UTC));
        QVERIFY(fixture.add(QString::number(i), email));
    }
    ProbeStore &db = fixture.db();
    // Dates in other forms: SQLite's text form, small letters, numbers, a blob.
    QVERIFY(db.exec("UPDATE email SET sending_date = '2024-05-01 10:05:00' WHERE subject IN ('match 1', 'match 8')"));
    QVERIFY(db.exec("UPDATE email SET sending_date = '2024-05-01t10:05:00.000z' WHERE subject IN ('match 20')"));
    QVERIFY(db.exec("UPDATE email SET sending_date = '2024-05-01T10:05:00.000Z' WHERE subject IN ('match 11')"));
    QVERIFY(db.exec("UPDATE email SET sending_date = 1714557900 WHERE subject IN ('match 30', 'match 33')"));
    QVERIFY(db.exec("UPDATE email SET sending_date = 1714557900.5 WHERE subject IN ('match 40')"));
    // When SQLite sorts values of different kinds, NULL comes first, then numbers, then text, then
    // blobs. The pages picked in memory have to agree with the order of the statement for all
    // these forms.
    QVERIFY(db.exec("UPDATE email SET sending_date = X'00ff' WHERE subject IN ('match 45')"));

    QString statement;
    // Builds the paged statement with plain LIKE conditions and sort column 7. Its pages are the
    // yardstick for those of searchEmails below.
    QVERIFY(db.pagedStatement("profile_id = :profile_id AND type = :type AND custom_folder_id IS NULL AND "
                              "is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 AND (from_address LIKE "
                              "'%'||:search_text||'%' ESCAPE '\\' OR subject LIKE '%'||:search_text||'%' ESCAPE "
                              "'\\' OR email_text LIKE '%'||:search_text||'%' ESCAPE '\\' OR id IN (SELECT email_id "
                              "FROM address WHERE address LIKE '%'||:search_text||'%' ESCAPE '\\' AND (type = 0 OR "
                              "type = 1)))",
        7, sortOrder, false, false, "test", &statement));
    // Turns a page into the stored form of its dates, such as type, colon and quoted value.
    // Comparing ids would be too strict, since messages with equal dates may change places;
    // comparing parsed dates would hide a text and a number that mean the same time.
    const auto keys = [&db](const QList<Email> &rows) {
        QStringList out;
        for (const Email &email : rows)
            out << db.rows(QStringLiteral("SELECT typeof(sending_date) || ':' || quote(sending_date) FROM email WHERE "
                                          "id = %1")
                               .arg(email.id()))
                       .value(0);
        return out;
    };
    QStringList seen;
    QStringList expected;
    bool ok = false;
    // 116 matches make pages of 50, 50 and 16, and the fourth request checks that both ways return
    // nothing past the end.
    for (int page = 1; page <= 4; ++page) {
        QSqlQuery query(db.db());
        QVERIFY(query.prepare(statement));
        query.bindValue(":profile_id", 1);
        query.bindValue(":type", int(InboxEmail));
        query.bindValue(":search_text", "match");
        query.bindValue(":limit", DbManager::kPageSize);
        // The offset is counted from 0 while pages are counted from 1, so page 1 skips nothing and
        // page 2 skips one full page.
        query.bindValue(":offset", (page - 1) * DbManager::kPageSize);
        QVERIFY(query.exec());
        const QList<Email> old = db.emailsFromQuery(&query);
        const QList<Email> ours = db.searchEmails(1, InboxEmail, "match", 7, sortOrder, page, &ok, true);
        QVERIFY(ok);
        QCOMPARE(keys(ours), keys(old));
        seen << fixture.names(ours);
        expected << fixture.names(old);
    }
    QCOMPARE(seen.size(), 116);
    // Messages with equal dates may fall on different pages in the two lists, so the names are
    // compared for all pages together.
    QCOMPARE(sorted(seen), sorted(expected));
    // removeDuplicates returns how many it removed. A tie broken differently from one page to the
    // next would list a message twice and lose another.
    QCOMPARE(seen.removeDuplicates(), 0);
}

void TestSearch::reuseNeverStale_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("a write on the same connection between list and count gives the new answer") << "same";
    QTest::newRow("a write on a second connection to the same file gives the new answer") << "second";
    QTest::newRow("a write of the same connection that is rolled back leaves the old answer") << "rollback";
    QTest::newRow("an account switch between list and count gives the other account's answer") << "account";
}

void TestSearch::reuseNeverStale()
{
    // The matches read for a search's list are reused by its count and next
    // pages only while nothing in the database changed: every answer equals
    // the one of a new connection, which has nothing to reuse.
    QFETCH(QString, change);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // Account 1 has two matches and account 2 has three, so answers of one account cannot pass for
    // those of the other.
    QVERIFY(addMatching(db, &fixture, "a", 1, 1) && addMatching(db, &fixture, "b", 1, 2));
    QVERIFY(addMatching(db, &fixture, "x", 2, 3) && addMatching(db, &fixture, "y", 2, 4)
        && addMatching(db, &fixture, "z", 2, 5));
    // The answer before any change; the rollback row must come back to exactly this.
    const QStringList before = snapshot(db, fixture, 1);
    QVERIFY(before.contains("count 2"));

    // The list reads the matches; then the change; then the count.
    bool ok = false;
    // Only meant to leave its matches behind for the count further down, so the rows it returns
    // are ignored.
    db.searchEmails(1, InboxEmail, "match", 7, Qt::DescendingOrder, 1, &ok, true);
    QVERIFY(ok);
    int profileId = 1;
    // Adds "c" and removes "a", so the number of matches stays at 2 and the change shows in the
    // lists. The store is a parameter because the write has to go through the connection the row
    // is about, and no fixture is passed for the same reason.
    const auto write = [&fixture](DbManager &store) {
        return addMatching(store, nullptr, "c", 1, 9) && store.removeEmailById(fixture.id("a"));
    };
    if (change == "same") {
        QVERIFY(write(db));
    } else if (change == "second") {
        DbManager second;
        QVERIFY(write(second));
    } else if (change == "rollback") {
        QVERIFY(db.db().transaction());
        QVERIFY(write(db));
        // Searches inside the open transaction, so matches that include the uncommitted write have
        // been read. After the rollback they are out of date and must not be used again.
        QVERIFY(snapshot(db, fixture, 1).contains("count 2"));
        QVERIFY(db.db().rollback());
    } else {
        // Nothing is written in this case; only the account of the next question differs from that
        // of the list.
        profileId = 2;
    }
    // Asked before the snapshot, as the first search after the change. The snapshot's own searches
    // could otherwise read the matches anew and hide an outdated count.
    const int counted = db.searchEmailsCount(profileId, InboxEmail, "match", &ok, true);
    QVERIFY(ok);
    const QStringList after = snapshot(db, fixture, profileId);
    // A connection opened only now has no earlier matches, so its answer comes from the file as it
    // is.
    DbManager fresh;
    QCOMPARE(after, snapshot(fresh, fixture, profileId));
    QVERIFY(after.contains(QStringLiteral("count %1").arg(counted)));
    // The rollback must bring back the first answer in full. In the other rows the answer has to
    // differ from it, which proves that the change was one a search can see.
    if (change == "rollback")
        QCOMPARE(after, before);
    else
        QVERIFY(after != before);
}

void TestSearch::pageListsItsCountsMatches_data()
{
    // Read in pieces by the test: the start "arrive" adds a message, and the endings "a page
    // again" and "another count" put one more search before the page that is checked.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("page");
    // How many times the store may read through the messages from the first count to the last
    // page, the first count included.
    QTest::addColumn<int>("scans");

    // "a" (minute 1), "b" (2) and "c" (3) match; the change comes between
    // the count and its page.
    QTest::newRow("a message arriving: the page lists what was counted, read once")
        << "arrive" << 7 << QStringList { "c", "b", "a" } << 1;
    // "new" arrives after the count, so it is left out: the page and the number shown beside it
    // have to agree. Sorting by another column must not cause a second scan either.
    QTest::newRow("a message arriving, by subject: the page lists what was counted, read once")
        << "arrive" << 4 << QStringList { "a", "b", "c" } << 1;
    // The page reuses the ids that were counted but still checks that each message is in the
    // folder, so "b" drops out without a second scan.
    QTest::newRow("a counted message moved to the Trash is not listed")
        << "trash" << 7 << QStringList { "c", "a" } << 1;
    QTest::newRow("a counted message moved to the Trash is not listed, by subject")
        << "trash" << 4 << QStringList { "a", "c" } << 1;
    QTest::newRow("a counted message removed is not listed") << "remove" << 7 << QStringList { "c", "a" } << 1;
    // The count makes the first scan and the first page request uses it up. The second request
    // makes another scan, and so it finds "new".
    QTest::newRow("a second page request reads the search anew")
        << "arrive, then a page again" << 7 << QStringList { "new", "c", "b", "a" } << 2;
    // Three scans: the count for "match", the count for "other", and the page for "match", which
    // may not use the matches of a different text.
    QTest::newRow("another search's count between is not taken")
        << "arrive, then another count" << 7 << QStringList { "new", "c", "b", "a" } << 3;
}

void TestSearch::pageListsItsCountsMatches()
{
    // The window asks for a search's count, then for its page on the same
    // connection; on a large account mail arrives and marks are saved while
    // the count reads the bodies. The page must not read them all again, and
    // must not list a message that left the folder in between.
    QFETCH(QString, change);
    QFETCH(int, column);
    QFETCH(QStringList, page);
    QFETCH(int, scans);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // "other" belongs to account 2, so the count for account 1 is 3, although its subject matches
    // as well.
    QVERIFY(addMatching(db, &fixture, "a", 1, 1) && addMatching(db, &fixture, "b", 1, 2)
        && addMatching(db, &fixture, "c", 1, 3) && addMatching(db, &fixture, "other", 2, 4));
    // The counter belongs to the class and has been raised by earlier rows, so only its growth
    // from here on is compared.
    const quint64 before = DbManager::searchScans();
    bool ok = false;
    QCOMPARE(db.searchEmailsCount(1, InboxEmail, "match", &ok, true), 3);
    QVERIFY(ok);
    if (change.startsWith("arrive"))
        QVERIFY(addMatching(db, &fixture, "new", 1, 9));
    else if (change == "trash")
        QVERIFY(db.exec(QStringLiteral("UPDATE email SET is_deleted = 1 WHERE id = %1").arg(fixture.id("b"))));
    else
        QVERIFY(db.removeEmailById(fixture.id("b")));
    // This extra page goes through the same search as the checked one. It only has to return
    // something; its effect is that the matches of the count have been used.
    if (change.endsWith("a page again"))
        QVERIFY(!db.searchEmails(1, InboxEmail, "match", column, Qt::DescendingOrder, 1, &ok, true).isEmpty());
    // Nothing in account 1 contains "other": the message of that name is in account 2. The search
    // still reads the folder and takes the place of the matches for "match".
    if (change.endsWith("another count"))
        QCOMPARE(db.searchEmailsCount(1, InboxEmail, "other", &ok, true), 0);
    // By date the newest message comes first, by subject the order is ascending, as the expected
    // pages are written.
    const QList<Email> rows = db.searchEmails(
        1, InboxEmail, "match", column, column == 7 ? Qt::DescendingOrder : Qt::AscendingOrder, 1, &ok, true);
    QVERIFY(ok);
    QCOMPARE(fixture.names(rows), page);
    // Checks the cost and not the content: a page that was right but read all the bodies again
    // would fail here.
    QCOMPARE(DbManager::searchScans() - before, quint64(scans));
}

// The body of the last test follows below. That is allowed because the class above already
// declares it, and member functions may be defined in any order.
QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"

// A search reads every body of the folder that fails its quick test, each
// once: a lane's connection (whose page cache may hold 40 MiB) must not keep
// them for as long as it lives, and its cache size is as before.
void TestSearch::scanPassesTheBodiesThroughAFewPages()
{
    MessageFixture fixture;
    // Adds 12000 messages in one statement. hex of 1500 random bytes gives 3000 characters, so the
    // bodies come to about 36 million bytes. That would fit into a 40 MiB page cache, so bodies
    // that were kept would show clearly in the figure measured below.
    QVERIFY(fixture.db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) INSERT INTO "
        "email(profile_id, type, from_address, subject, email_text, sending_date, received_date) SELECT 1, 0, "
        "'a@b.org', 'Subject', hex(randomblob(1500)), '2024-05-01T10:00:00.000Z', '2024-05-01T10:00:00.000Z' FROM n"));
    // The results start at values that no successful run gives, so a lane that did not get that
    // far fails the checks.
    int found = -1;
    int used = -1;
    QStringList cacheSize;
    // The store is created inside the thread, because a Qt database connection may only be used by
    // the thread that opened it. The results leave through the captured variables, and the checks
    // wait until after the join, as a failed check in here would only leave the lambda.
    std::thread lane([&] {
        ProbeStore store;
        bool ok = false;
        // "zq" can be in no message: the bodies hold only the digits 0 to 9 and the letters A to
        // F, and neither the subject nor the sender contains it. So the search has to go through
        // every body and finds 0.
        found = store.searchEmailsCount(1, InboxEmail, QStringLiteral("zq"), &ok, true);
        int highest = 0;
        // Asks SQLite how many bytes the page cache of this connection holds at the moment. It
        // must be read while the store is still open, since the cache goes away with the
        // connection.
        sqlite3_db_status(SqlCipherDriver::connectionOf(store.db()), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
        cacheSize = store.rows("PRAGMA cache_size");
    });
    lane.join();
    QCOMPARE(found, 0);
    // The limit of 2 MiB is a small part of the roughly 36 million bytes read. A value of -1 would
    // mean that the status call gave no figure, and the message prints the number found.
    QVERIFY2(used >= 0 && used < 2 * 1024 * 1024, qPrintable(QString::number(used)));
    // A negative cache_size is given in KiB, so -40960 is 40 MiB. A search that lowers the limit
    // for its scan has to put this value back.
    QCOMPARE(cacheSize, QStringList { "-40960" });
}
