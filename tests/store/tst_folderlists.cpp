// Folder lists and counts: which messages each folder holds, paging by 50,
// sorting by result-column position, and the guard on that position.

#include "MessageFixture.h"

#include <QtTest>

#include <climits>

using namespace StoreTest;

namespace {

// An empty text gives a null QDateTime instead of a failed parse, which is how the sorting table
// says that message m2 has no sending date. Other texts are read as ISO dates and turned into UTC,
// so dates compare by instant and not by the zone of the machine.
QDateTime utc(const QString &text)
{
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// Runs a list operation named in a table row on account 1, sorted by id.
QList<Email> runList(DbManager &db, const QString &operation, bool *ok)
{
    // The row text is split at blanks into an operation name and an optional argument: "emailsList
    // 0" becomes the name "emailsList" and the argument "0", a message type. The paged calls below
    // pass sort column -1 and page 1, so the rows arrive in id order and can be compared with an
    // ordered list.
    const QStringList op = operation.split(' ');
    const QString name = op.at(0);
    const Qt::SortOrder asc = Qt::AscendingOrder;
    // The letters have to be tested before the general two-word case further down. "A".toInt() is
    // 0, so without this branch the user folder row would quietly read the Inbox. The last
    // argument false makes the second argument a user folder id; true makes it a message type.
    if (name == "emailsList" && op.size() == 2 && op.at(1) == "A")
        return db.emailsList(1, MessageFixture::folderId("A"), -1, asc, 1, ok, false);
    if (name == "emailsList" && op.size() == 2 && op.at(1) == "B")
        return db.emailsList(1, MessageFixture::folderId("B"), -1, asc, 1, ok, false);
    if (name == "emailsList" && op.size() == 2)
        return db.emailsList(1, op.at(1).toInt(), -1, asc, 1, ok, true);
    if (name == "deletedEmailsList")
        return db.deletedEmailsList(1, -1, asc, 1, ok);
    if (name == "spamEmailsList")
        return db.spamEmailsList(1, -1, asc, 1, ok);
    if (name == "favoriteEmailsList")
        return db.favoriteEmailsList(1, -1, asc, 1, ok);
    if (name == "importantEmailsList")
        return db.importantEmailsList(1, -1, asc, 1, ok);
    // The one-word form must come before the next test, because that one matches by name alone and
    // reads op.at(1), which does not exist when the row has no argument.
    if (name == "unpaged:emailsList" && op.size() == 1)
        return db.emailsList(1, ok);
    if (name == "unpaged:emailsList")
        return db.emailsList(1, EmailType(op.at(1).toInt()), ok);
    // This call takes no account, unlike its neighbours. A folder of account 2 is therefore
    // reachable here although runList otherwise works on account 1, and the row for folder B
    // depends on that.
    if (name == "unpaged:emailsListInCustomFolder")
        return db.emailsListInCustomFolder(MessageFixture::folderId(op.at(1)), ok);
    if (name == "unpaged:deletedEmailsList")
        return db.deletedEmailsList(1, ok);
    if (name == "unpaged:spamEmailsList")
        return db.spamEmailsList(1, ok);
    // The flag behind ok is left as the caller set it. folderMembership starts it at false, so a
    // misspelt operation in a table fails the test even where an empty list is expected.
    qWarning() << "unknown operation" << operation;
    return {};
}

} // namespace

// Qt Test runs the private slots, and a slot whose name ends in _data fills the table for the slot
// of the same name without that ending. Each test builds its own MessageFixture, so no test
// depends on messages or flags left by another and a single one can be run alone.
class TestFolderLists : public QObject
{
    Q_OBJECT

private slots:
    void folderMembership_data();
    void folderMembership();
    void folderCounts_data();
    void folderCounts();
    void pages_data();
    void pages();
    void sortOrder_data();
    void sortOrder();
    void pageMatchesTheSingleStatementForm_data();
    void pageMatchesTheSingleStatementForm();
    void sortColumnOutOfRange_data();
    void sortColumnOutOfRange();
    void senderAddressLike_data();
    void senderAddressLike();
    void storeIndexes();
    void headerListsMatchTheFullLists_data();
    void headerListsMatchTheFullLists();
};

void TestFolderLists::folderMembership_data()
{
    // The column names are the link to the test: QFETCH there looks them up by the same name and
    // type, so a renamed column has to be changed in both functions.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("expected");

    // For the paged operations the expected names stand in id order, because runList sorts by id
    // and the test compares the lists as they are. A new message in the shared mailbox has to be
    // entered at its own place in every list it belongs to.
    QTest::newRow("Inbox") << "emailsList 0" << QStringList { "inbox", "inboxRead", "inboxImp" };
    QTest::newRow("Outbox") << "emailsList 1" << QStringList { "outbox", "outboxLocked" };
    QTest::newRow("Sent holds favorites too")
        << "emailsList 2" << QStringList { "sent", "sentImp", "sentLocked", "favorite" };
    QTest::newRow("Drafts") << "emailsList 3" << QStringList { "draft" };
    QTest::newRow("user folder without its spam") << "emailsList A" << QStringList { "userInbox", "userImpMark" };
    // Folder B does hold the message otherUser, but that belongs to account 2 and the list is
    // asked for account 1. The paged list needs both to match, so it is empty; the unpaged look-up
    // by folder id further down finds the message.
    QTest::newRow("user folder of another account") << "emailsList B" << QStringList();
    QTest::newRow("Trash, spam or not") << "deletedEmailsList" << QStringList { "trash", "trashSpam", "favTrash" };
    // trashSpam carries both flags and so appears in the Trash list and in the Spam list. The Spam
    // count in folderCounts_data treats it differently, so the two tables must not be aligned with
    // each other.
    QTest::newRow("Spam, deleted or not")
        << "spamEmailsList" << QStringList { "userSpam", "trashSpam", "spam", "spamImp" };
    QTest::newRow("Favorite of any type and folder")
        << "favoriteEmailsList" << QStringList { "userImpMark", "favorite" };
    QTest::newRow("Important: received, any folder, not spam")
        << "importantEmailsList" << QStringList { "inboxImp", "userImpMark" };

    // Trash and Spam are part of this list, since no flag other than complete removal keeps a
    // message of the account out. A caller who wants a single folder has to use one of the
    // narrower forms.
    QTest::newRow("unpaged: every live message of the account")
        << "unpaged:emailsList"
        << QStringList { "inbox", "inboxRead", "inboxImp", "outbox", "outboxLocked", "sent", "sentImp", "sentLocked",
               "draft", "userInbox", "userImpMark", "userSpam", "trash", "trashSpam", "spam", "spamImp", "favorite",
               "favTrash" };
    QTest::newRow("unpaged: outbox") << "unpaged:emailsList 1" << QStringList { "outbox", "outboxLocked" };
    QTest::newRow("unpaged: user folder by id alone")
        << "unpaged:emailsListInCustomFolder B" << QStringList { "otherUser" };
    QTest::newRow("unpaged: Trash") << "unpaged:deletedEmailsList" << QStringList { "trash", "trashSpam", "favTrash" };
    QTest::newRow("unpaged: Spam") << "unpaged:spamEmailsList"
                                   << QStringList { "userSpam", "trashSpam", "spam", "spamImp" };
}

void TestFolderLists::folderMembership()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, expected);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    // Starting from false means the list call itself has to report success; a call that returned
    // early without writing the flag would fail here.
    bool ok = false;
    QStringList names = fixture.names(runList(fixture.db(), operation, &ok));
    QVERIFY(ok);
    // Sorting both sides removes the order but keeps duplicates, so a message listed twice, for
    // instance by a join that multiplies rows, still makes the comparison fail.
    if (operation.startsWith("unpaged:")) {
        // No order clause: compare as sets.
        names.sort();
        expected.sort();
    }
    QCOMPARE(names, expected);
}

void TestFolderLists::folderCounts_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("expected");

    QTest::newRow("Inbox") << "emailsCount 0" << 3;
    QTest::newRow("user folder") << "emailsCount A" << 2;
    QTest::newRow("Trash, spam included") << "deletedEmailsCount" << 3;
    // The Spam list has four messages: userSpam, trashSpam, spam and spamImp. The count leaves out
    // trashSpam because it is deleted as well, which gives 3. The Trash count above does include
    // it: trash, trashSpam and favTrash.
    QTest::newRow("Spam without its Trash part") << "spamEmailsCount" << 3;
    QTest::newRow("Favorite") << "favoriteEmailsCount" << 2;
    QTest::newRow("Important") << "importantEmailsCount" << 2;
    QTest::newRow("unread Inbox") << "unreadEmailsCount 0" << 2;
    QTest::newRow("unread user folder") << "unreadEmailsCount A" << 2;
    // The test marks trash as read before counting, yet the result stays 2: trash and favTrash
    // count, and trashSpam is left out for being spam. The read flag plays no part here, nor in
    // the Spam row below, where the message spam was marked read too.
    QTest::newRow("'unread' Trash counts every non-spam message") << "unreadDeletedEmailsCount" << 2;
    QTest::newRow("'unread' Spam equals the Spam count") << "unreadSpamEmailsCount" << 3;
}

void TestFolderLists::folderCounts()
{
    QFETCH(QString, operation);
    QFETCH(int, expected);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    // Reading a message does not change the counts that count read ones too.
    QVERIFY(fixture.db().setEmailsReadState(fixture.ids({ "trash", "spam" }), true));
    DbManager &db = fixture.db();
    const QStringList op = operation.split(' ');
    bool ok = false;
    // A value of -1 matches no expected count, so together with ok = false an operation name that
    // none of the branches knows cannot pass by accident.
    int count = -1;
    // The user folder is tested first because "A".toInt() is 0 and would count the Inbox.
    // emailsCount tells the two kinds of folder apart by its last argument, while
    // unreadEmailsCount does so by the type of its second one: a plain folder id or an EmailType.
    if (op.at(0) == "emailsCount" && op.at(1) == "A")
        count = db.emailsCount(1, MessageFixture::folderId("A"), &ok, false);
    else if (op.at(0) == "emailsCount")
        count = db.emailsCount(1, op.at(1).toInt(), &ok, true);
    else if (op.at(0) == "deletedEmailsCount")
        count = db.deletedEmailsCount(1, &ok);
    else if (op.at(0) == "spamEmailsCount")
        count = db.spamEmailsCount(1, &ok);
    else if (op.at(0) == "favoriteEmailsCount")
        count = db.favoriteEmailsCount(1, &ok);
    else if (op.at(0) == "importantEmailsCount")
        count = db.importantEmailsCount(1, &ok);
    else if (op.at(0) == "unreadEmailsCount" && op.at(1) == "A")
        count = db.unreadEmailsCount(1, MessageFixture::folderId("A"), &ok);
    else if (op.at(0) == "unreadEmailsCount")
        count = db.unreadEmailsCount(1, EmailType(op.at(1).toInt()), &ok);
    else if (op.at(0) == "unreadDeletedEmailsCount")
        count = db.unreadDeletedEmailsCount(1, &ok);
    else if (op.at(0) == "unreadSpamEmailsCount")
        count = db.unreadSpamEmailsCount(1, &ok);
    QVERIFY(ok);
    QCOMPARE(count, expected);
}

void TestFolderLists::pages_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("first"); // 1-based position of the first row
    QTest::addColumn<int>("size");

    // The test stores 51 messages, one more than a page holds, so the limit and the offset both
    // matter: page 1 ends at row 50 and page 2 starts at (2 - 1) * 50 + 1 = 51.
    QTest::newRow("page 1: rows 1 to 50") << 1 << 1 << 50;
    QTest::newRow("page 2: row 51") << 2 << 51 << 1;
    // A page beyond the last row is an empty list with ok still true, not an error. The first
    // position 0 is a filler that the test does not read when size is 0.
    QTest::newRow("page 3: past the end, empty") << 3 << 0 << 0;
    QTest::newRow("page 0 reads as page 1") << 0 << 1 << 50;
}

void TestFolderLists::pages()
{
    QFETCH(int, page);
    QFETCH(int, first);
    QFETCH(int, size);

    MessageFixture fixture;
    QStringList lines;
    for (int i = 1; i <= 51; ++i)
        lines << QStringLiteral("m%1 1 0 - - 1").arg(i);
    QVERIFY(fixture.add(lines));
    bool ok = false;
    // Descending order is passed on purpose together with column -1. The expected first row is
    // still m1, so the order argument has no effect on sorting by id.
    const QList<Email> list = fixture.db().emailsList(1, InboxEmail, -1, Qt::DescendingOrder, page, &ok, true);
    QVERIFY(ok);
    QCOMPARE(list.size(), size);
    // first() and last() must not be called on an empty list, which is what page 3 returns. For
    // page 2 the last name is 51 + 1 - 1, so the same message is both first and last.
    if (size > 0) {
        QCOMPARE(fixture.name(list.first().id()), QStringLiteral("m%1").arg(first));
        QCOMPARE(fixture.name(list.last().id()), QStringLiteral("m%1").arg(first + size - 1));
    }
    // The count ignores paging: it is 51 whichever page was read before, the empty one included.
    QCOMPARE(fixture.db().emailsCount(1, InboxEmail, &ok, true), 51);
}

void TestFolderLists::sortOrder_data()
{
    QTest::addColumn<QString>("folder");
    // The number is the zero-based position in the result columns, as in the long SELECT of
    // pageMatchesTheSingleStatementForm: 3 is from_address, 4 subject, 7 sending_date, 22
    // has_attachment and 23 to_address. Inserting a column in the middle shifts these numbers for
    // callers too.
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expected");

    const int asc = Qt::AscendingOrder;
    const int desc = Qt::DescendingOrder;
    QTest::newRow("-1 sorts by id ascending whatever the order")
        << "inbox" << -1 << desc << QStringList { "m1", "m2", "m3", "m4" };
    // Ignoring case gives alice, Bob, carol, Dave. A plain byte comparison would put the capitals
    // first and yield Bob, Dave, alice, carol, that is m1, m4, m2, m3.
    QTest::newRow("3 sender, case ignored") << "inbox" << 3 << asc << QStringList { "m2", "m1", "m3", "m4" };
    // "Alpha" and "alpha" are equal once case is ignored, so the second sort key decides: the
    // sending date, newest first. m2 has no sending date and counts with its received date of 5
    // January, which puts it before m4 of 4 January.
    QTest::newRow("4 subject, equal ones newest first")
        << "inbox" << 4 << asc << QStringList { "m2", "m4", "m1", "m3" };
    // Only the main key is reversed. The tie between m2 and m4 is still settled newest first, so
    // these two keep the order they have in the ascending row instead of being mirrored.
    QTest::newRow("4 subject descending") << "inbox" << 4 << desc << QStringList { "m3", "m1", "m2", "m4" };
    QTest::newRow("7 sending date, the received date standing in")
        << "inbox" << 7 << asc << QStringList { "m3", "m1", "m4", "m2" };
    QTest::newRow("7 sending date descending") << "inbox" << 7 << desc << QStringList { "m2", "m4", "m1", "m3" };
    // The column holds 1 or 0, not a number of files: m3 has two files and m1 one, yet m1 comes
    // first because its date is later. m2 has just an inline image and falls in with m4 at 0,
    // where the date again decides.
    QTest::newRow("22 attachments first, inline images do not count")
        << "inbox" << 22 << desc << QStringList { "m1", "m3", "m2", "m4" };
    // m2 has no To row, so its value is NULL, which SQLite sorts before any text. The others
    // compare as joined text: "t1@x" for m4, "t1@x,t3@x" for m3, then "t2@x" for m1.
    QTest::newRow("23 To recipients, none first") << "inbox" << 23 << asc << QStringList { "m2", "m4", "m3", "m1" };
    // The Spam list does not let the received date stand in, so m2 keeps a NULL sending date and
    // comes first. In the Inbox row for the same column it comes last, with 5 January.
    QTest::newRow("7 in Spam: a missing sending date sorts first")
        << "spam" << 7 << asc << QStringList { "m2", "m3", "m1", "m4" };
}

void TestFolderLists::sortOrder()
{
    QFETCH(QString, folder);
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, expected);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // An empty text for sent becomes a null date through utc. The entries in files are attachment
    // types, one stored attachment for each.
    struct Row
    {
        const char *name, *from, *subject, *sent, *received;
        QStringList to;
        QList<int> files;
    };
    const QList<Row> rows = {
        { "m1", "Bob <bob@x>", "beta", "2026-01-03T10:00:00Z", "2026-01-03T10:01:00Z", { "t2@x" },
            { Attachment::FileAttachment } },
        { "m2", "alice <a@x>", "Alpha", "", "2026-01-05T10:00:00Z", {}, { Attachment::InlineImage } },
        { "m3", "carol@x", "gamma", "2026-01-01T10:00:00Z", "2026-01-01T10:01:00Z", { "t1@x", "t3@x" },
            { Attachment::FileAttachment, Attachment::FileAttachment } },
        { "m4", "Dave", "alpha", "2026-01-04T10:00:00Z", "2026-01-04T10:01:00Z", { "t1@x" }, {} },
    };
    for (const Row &row : rows) {
        Email email;
        email.setProfileId(1);
        email.setFromAddress(row.from);
        email.setSubject(row.subject);
        email.setSendingDate(utc(row.sent));
        email.setReceivedDate(utc(row.received));
        email.setIsSpam(folder == "spam");
        QVERIFY(fixture.add(row.name, email));
        // Recipients and attachments refer to the message by id, so they can be added once
        // fixture.add has stored it. The Address arguments are its own id, the message id,
        // address, alias and type; an own id of 0 is replaced when the row is inserted.
        for (const QString &to : row.to) {
            Address address(0, fixture.id(row.name), to, QString(), Address::To);
            QVERIFY(db.addAddress(&address));
        }
        Address cc(0, fixture.id(row.name), "cc@x", QString(), Address::Cc);
        QVERIFY(db.addAddress(&cc));
        for (int type : row.files) {
            Attachment file(0, fixture.id(row.name), "a/b/ab" + QString(row.name), "f", type, true);
            QVERIFY(db.addAttachment(&file));
        }
    }

    bool ok = false;
    const QList<Email> list = folder == "spam"
        ? db.spamEmailsList(1, column, Qt::SortOrder(order), 1, &ok)
        : db.emailsList(1, InboxEmail, column, Qt::SortOrder(order), 1, &ok, true);
    QVERIFY(ok);
    QCOMPARE(fixture.names(list), expected);

    // The record of the message without a sending date carries what the page selected.
    for (const Email &email : list) {
        if (fixture.name(email.id()) != "m2")
            continue;
        QCOMPARE(email.receivedDate(), utc("2026-01-05T10:00:00Z"));
        QCOMPARE(email.sendingDate(), folder == "spam" ? QDateTime() : email.receivedDate());
        QCOMPARE(email.subject(), QStringLiteral("Alpha"));
    }
}

void TestFolderLists::pageMatchesTheSingleStatementForm_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    // The range runs from -1 through the last column, 26, in both directions, which makes 28 * 2 =
    // 56 rows. A column added to the result is covered as soon as kResultColumnCount grows,
    // provided the plain statement below gets it as well.
    for (int column = -1; column < DbManager::kResultColumnCount; ++column)
        for (int order : { int(Qt::AscendingOrder), int(Qt::DescendingOrder) })
            QTest::addRow("column %d %s", column, order == Qt::AscendingOrder ? "ascending" : "descending")
                << column << order;
}

// The page is chosen by the sort key first; it must be the page that sorting
// every message with all 27 columns (the plain single statement) gives.
void TestFolderLists::pageMatchesTheSingleStatementForm()
{
    QFETCH(int, column);
    QFETCH(int, order);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // The remainders give most columns few distinct values, so sorting by them produces ties,
    // while the dates are all different. The order is then fully determined by the main key and
    // the date; equal dates would leave it open and let two correct statements disagree.
    for (int i = 0; i < 12; ++i) {
        Email email;
        email.setProfileId(1);
        email.setFromAddress(QStringLiteral("%1 <s%2@x>").arg(i % 3 ? "Sam" : "alex").arg(11 - i));
        // A lower-case a alternates with a capital B, so ignoring case and comparing bytes give
        // opposite orders for this column.
        email.setSubject(QStringLiteral("%1 subject").arg(QChar(i % 2 ? 'B' : 'a')));
        email.setEmailText(QString(i % 4, QLatin1Char('t')));
        email.setEmailHtml(i % 5 ? QStringLiteral("<p>%1</p>").arg(i % 3) : QString());
        // Distinct dates, one message without a sending date.
        email.setReceivedDate(utc("2026-02-01T00:00:00Z").addSecs(3600 * ((i * 7) % 12) + 60));
        if (i != 5)
            email.setSendingDate(utc("2026-02-01T00:00:00Z").addSecs(3600 * ((i * 7) % 12)));
        email.setImportance(i % 3);
        email.setIsRead(i % 2);
        email.setIsMarked(i % 3 == 0);
        email.setIsRemoteContentBlocked(i % 4 == 0);
        email.setHdrMessageId(QStringLiteral("<m%1@x>").arg(i % 5));
        email.setHdrInReplyTo(i % 3 ? QStringList { QStringLiteral("<r%1@x>").arg(i) } : QStringList());
        email.setHdrReferences(i % 4 ? QStringList { QStringLiteral("<q%1@x>").arg(i % 4) } : QStringList());
        QVERIFY(fixture.add(QStringLiteral("m%1").arg(i), email));
        const int id = fixture.id(QStringLiteral("m%1").arg(i));
        // At most three recipients are added and r % 3 gives each a different type. No message has
        // two addresses of one type, so the joined address texts do not depend on the order in
        // which group_concat meets the rows.
        for (int r = 0; r < i % 4; ++r) {
            Address address(0, id, QStringLiteral("r%1@x").arg((i * 5 + r) % 7), QString(), r % 3);
            QVERIFY(db.addAddress(&address));
        }
        // A message with i % 3 == 2 gets one attachment of each type. Among those with a single
        // one, 1 and 7 get type 1, which counts for has_attachment, and 4 and 10 get type 0, which
        // does not.
        for (int f = 0; f < i % 3; ++f) {
            Attachment file(0, id, "a/b/ab" + QString::number(i), "f", (i + f) % 2, true);
            QVERIFY(db.addAttachment(&file));
        }
        if (i % 4 == 1) {
            PublicKey key;
            key.setEmailId(id);
            key.setKeyPem("pem");
            QVERIFY(db.addPublicKey(&key));
        }
        // The key is set only if the rewrite by editEmail succeeded. Message 7 is the one given a
        // key, so sorting by that column has a value that stands apart.
        if (i == 7)
            QVERIFY(db.editEmail(db.email(id)) && db.setEmailKey(id, "k"));
    }

    const QString direction = column == -1 || order == Qt::AscendingOrder ? "ASC" : "DESC";
    const QString plain = QStringLiteral(
        "SELECT id, profile_id, custom_folder_id, from_address, subject, email_text, email_html, (case when "
        "sending_date is null then received_date else sending_date end) as sending_date, received_date, type, "
        "importance, is_remote_content_blocked, is_read, is_deleted, is_marked, is_spam, is_locked, "
        "is_completely_removed, hdr_message_id, hdr_in_reply_to, hdr_references, key, (case when count_id > 0 then 1 "
        "else 0 end) as has_attachment, to_address, cc_address, bcc_address, id in (SELECT email_id FROM public_key) "
        "as need_encrypted FROM email LEFT JOIN (SELECT email_id as e_id, count(id) as count_id FROM attachment WHERE "
        "type = 1 GROUP BY email_id) ON id = e_id LEFT JOIN (SELECT email_id as em_id, group_concat(address) as "
        "to_address FROM address WHERE type = 0 GROUP BY email_id) ON id = em_id LEFT JOIN (SELECT email_id as "
        "ema_id, group_concat(address) as cc_address FROM address WHERE type = 1 GROUP BY email_id) ON id = ema_id "
        "LEFT JOIN (SELECT email_id as emai_id, group_concat(address) as bcc_address FROM address WHERE type = 2 "
        "GROUP BY email_id) ON id = emai_id WHERE profile_id = 1 AND type = 0 AND custom_folder_id IS NULL AND "
        "is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0 ORDER BY %1 COLLATE NOCASE %2, sending_date "
        "DESC LIMIT %3 OFFSET %4");
    for (int page : { 1, 2 }) {
        const int size = 5; // small pages over the twelve messages
        // ORDER BY takes a one-based column number, so position 4 becomes 5, and -1 becomes 1, the
        // id. The offset is page * size - size: 0 for page 1 and 5 for page 2.
        const QStringList expected
            = db.rows(plain.arg(column == -1 ? 1 : column + 1).arg(direction).arg(size).arg(page * size - size));
        QString statement;
        QVERIFY(ProbeStore::pagedStatement(QStringLiteral("profile_id = 1 AND type = 0 AND custom_folder_id IS NULL "
                                                          "AND is_deleted = 0 AND is_spam = 0 AND "
                                                          "is_completely_removed = 0"),
            column, Qt::SortOrder(order), true, true, "test", &statement));
        // rows runs a finished text without bound values, so the two placeholders are replaced by
        // numbers. The statement under test is otherwise executed exactly as pagedStatement built
        // it.
        statement.replace(":limit", QString::number(size)).replace(":offset", QString::number(page * size - size));
        QCOMPARE(db.rows(statement), expected);
    }
}

// The rows take the nearest values outside the range, 27 and -2, and both ends of int. INT_MAX + 1
// does not fit an int, so a position has to be checked before it is turned into a one-based
// number.
void TestFolderLists::sortColumnOutOfRange_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("signature");

    QTest::newRow("27 in a standard folder")
        << "emailsList" << 27 << "QList<Email> DbManager::emailsList(int, int, int, Qt::SortOrder, int, bool*, bool)";
    QTest::newRow("-2 in the Trash")
        << "deletedEmailsList" << -2
        << "QList<Email> DbManager::deletedEmailsList(int, int, Qt::SortOrder, int, bool*)";
    QTest::newRow("a huge number in Spam")
        << "spamEmailsList" << INT_MAX << "QList<Email> DbManager::spamEmailsList(int, int, Qt::SortOrder, int, bool*)";
    QTest::newRow("the smallest number in Favorite")
        << "favoriteEmailsList" << INT_MIN
        << "QList<Email> DbManager::favoriteEmailsList(int, int, Qt::SortOrder, int, bool*)";
    QTest::newRow("27 in Important")
        << "importantEmailsList" << 27
        << "QList<Email> DbManager::importantEmailsList(int, int, Qt::SortOrder, int, bool*)";
}

void TestFolderLists::sortColumnOutOfRange()
{
    QFETCH(QString, operation);
    QFETCH(int, column);
    QFETCH(QString, signature);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    DbManager &db = fixture.db();
    ErrorCapture errors;
    // The flag starts at true here, the reverse of the other tests, so the refusal has to be
    // written by the call.
    bool ok = true;
    QList<Email> list;
    if (operation == "emailsList")
        list = db.emailsList(1, InboxEmail, column, Qt::AscendingOrder, 1, &ok, true);
    else if (operation == "deletedEmailsList")
        list = db.deletedEmailsList(1, column, Qt::AscendingOrder, 1, &ok);
    else if (operation == "spamEmailsList")
        list = db.spamEmailsList(1, column, Qt::AscendingOrder, 1, &ok);
    else if (operation == "favoriteEmailsList")
        list = db.favoriteEmailsList(1, column, Qt::AscendingOrder, 1, &ok);
    else if (operation == "importantEmailsList")
        list = db.importantEmailsList(1, column, Qt::AscendingOrder, 1, &ok);
    QVERIFY(!ok);
    QVERIFY(list.isEmpty());
    QCOMPARE(errors.lines().size(), 1);
    const QString line = errors.lines().first();
    // signature ; reason ; statement
    const int atSignature = line.indexOf(signature);
    const int atReason = line.indexOf(QStringLiteral("sort column %1 is outside -1..26").arg(column));
    const int atStatement = line.indexOf("SELECT id FROM email WHERE profile_id = :profile_id");
    // indexOf gives -1 for a text that is not found. Requiring the first position to be at least 0
    // and the three to rise therefore proves that all parts are present and in this order.
    QVERIFY2(atSignature >= 0 && atSignature < atReason && atReason < atStatement, qPrintable(line));
}

void TestFolderLists::senderAddressLike_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain text inside the sender") << "anna@" << QStringList { "anna" };
    // The text is used as a LIKE pattern, so "an_a" finds "anna" as well as the literal "an_a". A
    // caller who wants an underscore taken literally has to put a backslash before it, as the last
    // row does.
    QTest::newRow("underscore matches any character") << "an_a" << QStringList { "anna", "underscore" };
    QTest::newRow("single quote is an ordinary character") << "o'b" << QStringList { "quote" };
    QTest::newRow("escaped underscore is literal") << "an\\_a" << QStringList { "underscore" };
}

void TestFolderLists::senderAddressLike()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    MessageFixture fixture;
    const QList<QPair<QString, QString>> senders = { { "anna", "Anna <anna@x>" }, { "underscore", "an_a@x" },
        { "quote", "Pat O'Brien <o'brien@x>" }, { "other", "bob@x" } };
    for (const auto &sender : senders) {
        Email email;
        email.setProfileId(1);
        email.setFromAddress(sender.second);
        QVERIFY(fixture.add(sender.first, email));
    }
    // This sender matches both "anna@" and "an_a", so its absence from the expected lists shows
    // that messages in the Trash are left out.
    Email deleted;
    deleted.setProfileId(1);
    deleted.setIsDeleted(true);
    deleted.setFromAddress("anna@x");
    QVERIFY(fixture.add("deletedAnna", deleted));

    bool ok = false;
    QStringList names = fixture.names(fixture.db().emailsListWhereSenderAddressLike(1, text, &ok));
    QVERIFY(ok);
    names.sort();
    QCOMPARE(names, expected);
}

void TestFolderLists::storeIndexes()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // SQLite creates indexes of its own for UNIQUE and PRIMARY KEY constraints and stores no sql
    // text for them. The condition leaves those out, so the list holds the explicitly created
    // ones.
    const QString indexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name";
    // The names are in alphabetical order because the query sorts them. A new index has to be
    // added here at its place.
    const QStringList ours = { "address_email", "attachment_email", "attachment_file", "email_conversation",
        "email_flags", "email_folder_date", "email_important", "email_references", "email_removed", "email_thread",
        "imported_record_awaiting", "imported_record_source", "public_key_email", "uuid_email", "uuid_message",
        "uuid_undated", "uuid_uuid" };
    QCOMPARE(db.rows(indexes), ours);
    // The per-message download record is found through its index.
    const QStringList plan = db.rows("EXPLAIN QUERY PLAN SELECT id, uuid FROM uuid WHERE (profile_id = 1) AND "
                                     "(email_id = 2)");
    // The plan says either "USING INDEX" or "USING COVERING INDEX" before the name; the shorter
    // text searched for matches both.
    QVERIFY2(plan.join(' ').contains("INDEX uuid_email"), qPrintable(plan.join('\n')));
    const QStringList byUuid
        = db.rows("EXPLAIN QUERY PLAN SELECT id FROM uuid WHERE (profile_id = 1) AND (uuid = 'x')");
    QVERIFY2(byUuid.join(' ').contains("INDEX uuid_uuid"), qPrintable(byUuid.join('\n')));
    ErrorCapture errors;
    // Creating the indexes again on a complete database succeeds and leaves the same set, so the
    // call may be repeated.
    QVERIFY(db.createIndexes());
    QCOMPARE(db.rows(indexes), ours);

    // A database that is not current (an upgrade that stopped) gets none yet.
    QVERIFY(db.exec("DROP INDEX email_folder_date"));
    QVERIFY(db.exec("PRAGMA user_version = 25"));
    // With the older version number the call returns false, creates nothing and logs nothing. The
    // index dropped just before is still absent afterwards, which is how the test sees that no
    // statement ran.
    QVERIFY(!db.createIndexes());
    QStringList notCurrent = ours;
    notCurrent.removeOne("email_folder_date");
    QCOMPARE(db.rows(indexes), notCurrent);
    QVERIFY(errors.lines().isEmpty());
}

void TestFolderLists::headerListsMatchTheFullLists_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("folder");
    QTest::newRow("Inbox") << int(DbManager::StandardFolderHeaders) << "0";
    QTest::newRow("Sent") << int(DbManager::StandardFolderHeaders) << "2";
    QTest::newRow("Drafts") << int(DbManager::StandardFolderHeaders) << "3";
    QTest::newRow("user folder") << int(DbManager::CustomFolderHeaders) << "A";
    QTest::newRow("Trash") << int(DbManager::TrashHeaders) << "";
    QTest::newRow("Spam") << int(DbManager::SpamHeaders) << "";
}

void TestFolderLists::headerListsMatchTheFullLists()
{
    QFETCH(int, kind);
    QFETCH(QString, folder);
    MessageFixture fixture;
    Email templ;
    templ.setEmailText("a long body");
    templ.setFromAddress("Bob <bob@x.org>");
    templ.setSendingDate(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    // Each mailbox message takes the body, sender and date of the template. Having the same date
    // everywhere, the two lists must also agree on the order of equal dates, since the names are
    // compared unsorted.
    QVERIFY(fixture.add(MessageFixture::mailbox(), templ));
    ProbeStore &db = fixture.db();
    QList<Email> full;
    switch (kind) {
    case DbManager::StandardFolderHeaders:
        full = db.emailsList(1, EmailType(folder.toInt()));
        break;
    case DbManager::CustomFolderHeaders:
        full = db.emailsListInCustomFolder(MessageFixture::folderId(folder));
        break;
    case DbManager::TrashHeaders:
        full = db.deletedEmailsList(1);
        break;
    default:
        full = db.spamEmailsList(1);
    }
    // value means a folder id for a user folder and a message type for a standard one. For Trash
    // and Spam the table gives an empty text, which toInt turns into 0.
    const int value = kind == DbManager::CustomFolderHeaders ? MessageFixture::folderId(folder) : folder.toInt();
    bool ok = false;
    const QList<Email> headers = db.emailHeadersList(1, kind, value, &ok);
    QVERIFY(ok);
    QCOMPARE(fixture.names(headers), fixture.names(full));
    for (const Email &email : headers) {
        QCOMPARE(email.fromAddress(), QStringLiteral("Bob <bob@x.org>"));
        QCOMPARE(email.sendingDate(), templ.sendingDate());
        QCOMPARE(email.subject(), fixture.name(email.id()));
        // The template body was stored with every message, so an empty text here means that the
        // header list does not load bodies. A record from it must not be written back as if it
        // were complete.
        QVERIFY(email.emailText().isEmpty());
    }
}

// The macro supplies main with a QCoreApplication, so no display is needed. The moc output has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFolderLists)
#include "tst_folderlists.moc"
