// Conversation grouping: which row stands for a conversation in each view,
// what the grouped counts count, and which messages the conversation-view
// folder changes reach.

#include "MessageFixture.h"

#include <QtTest>

using namespace StoreTest;

namespace {

// "<name> <type> <folder -|A> <flags -|r d s x> <Message-ID|-> <References|-> <minute>"
// Message-IDs and references are written without brackets and get them here;
// the minute is the sending date's minute (later = newer; "-" for none).
bool addMessages(MessageFixture &fixture, const QStringList &lines)
{
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() != 7) {
            qWarning() << "bad message line" << line;
            return false;
        }
        Email email;
        email.setProfileId(1);
        email.setType(f.at(1).toInt());
        email.setCustomFolderId(MessageFixture::folderId(f.at(2)));
        email.setIsRead(f.at(3).contains('r'));
        email.setIsDeleted(f.at(3).contains('d'));
        email.setIsSpam(f.at(3).contains('s'));
        email.setSubject(f.at(0));
        if (f.at(4) != "-")
            email.setHdrMessageId("<" + f.at(4) + "@t>");
        if (f.at(5) != "-") {
            QStringList references;
            for (const QString &reference : f.at(5).split(','))
                references << "<" + reference + "@t>";
            email.setHdrReferences(references);
        }
        email.setReceivedDate(QDateTime(QDate(2024, 5, 1), QTime(10, f.at(6) == "-" ? 30 : f.at(6).toInt()), Qt::UTC));
        if (f.at(6) != "-")
            email.setSendingDate(email.receivedDate());
        if (!fixture.add(f.at(0), email))
            return false;
        if (f.at(3).contains('x') && !fixture.db().setCompletelyRemoveEmail(fixture.id(f.at(0))))
            return false;
    }
    return true;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// A mailbox for the conversation-view changes: one Inbox conversation with a
// sent reply as its newest member, a member in a user folder, a spam member,
// a single conversation and messages without a Message-ID.
QStringList changeMailbox()
{
    return {
        "A 0 - - a - 1",
        "B 0 - - b a 2",
        "R 2 - r r a,b 3",
        "U 0 A - u a 4",
        "P 0 - s p a 5",
        "X 0 - - x - 6",
        "N 0 - - - - 7",
        "N2 2 - - - - 8",
        "Y 0 - d y a 9",
    };
}

} // namespace

class TestConversations : public QObject
{
    Q_OBJECT

private slots:
    void views_data();
    void views();
    void referencesHash();
    void typeMatch();
    void failedScanIsReported();
    void folderChanges_data();
    void folderChanges();
    void failedListChangesNothing();
    void removeAccountMessages_data();
    void removeAccountMessages();
};

void TestConversations::views_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("count");

    const QStringList chain { "A 0 - - a - 1", "B 0 - - b a 2", "C 0 - - c a,b 3" };
    QTest::newRow("A <- B <- C: C stands for the conversation") << chain << "inbox" << QStringList { "C" } << 1;
    QTest::newRow("before C exists B stands for it")
        << QStringList(chain.mid(0, 2)) << "inbox" << QStringList { "B" } << 1;
    QTest::newRow("equal sending dates: the longer References are filed first")
        << QStringList { "A 0 - - a - 1", "B 0 - - b a 2", "C 0 - - c a,b 2" } << "inbox" << QStringList { "C" } << 1;
    QTest::newRow("a message without a sending date is filed last")
        << QStringList { "A 0 - - a - -", "B 0 - - b a 1" } << "inbox" << QStringList { "B" } << 1;
    QTest::newRow("C naming only its parent is dropped when B is filed")
        << QStringList { "A 0 - - a - 1", "B 0 - - b a 2", "C 0 - - c b 3" } << "inbox" << QStringList { "B" } << 1;
    const QStringList reply { "A 0 - - a - 1", "R 2 - - r a 2", "S 2 - - s - 3" };
    QTest::newRow("a newer sent reply stands for the Inbox conversation")
        << reply << "inbox" << QStringList { "R" } << 1;
    QTest::newRow("Sent view: the reply, and the unrelated sent message")
        << reply << "sent" << QStringList { "R", "S" } << 2;
    QTest::newRow("an older sent reply leaves the Inbox row to the newer inbox message")
        << QStringList { "R 2 - - r a 1", "A 0 - - a - 1", "B 0 - - b a,r 3" } << "inbox" << QStringList { "B" } << 1;
    QTest::newRow("Sent view: a received reply to a sent message stands for it")
        << QStringList { "S 2 - - s - 1", "I 0 - - i s 2" } << "sent" << QStringList { "I" } << 1;
    const QStringList copies { "S 2 - - m - 1", "I 0 - - m - 2" };
    QTest::newRow("two copies of one Message-ID: the later sending date represents")
        << copies << "inbox" << QStringList { "I" } << 1;
    QTest::newRow("... also in the Sent view") << copies << "sent" << QStringList { "I" } << 1;
    QTest::newRow("a newer copy in the Trash hides the Inbox row")
        << QStringList { "I 0 - - m - 1", "T 0 - d m - 2" } << "inbox" << QStringList {} << 0;
    QTest::newRow("a newer copy in Spam hides the Inbox row")
        << QStringList { "I 0 - - m - 1", "P 0 - s m - 2" } << "inbox" << QStringList {} << 0;
    QTest::newRow("a newer copy in a user folder hides the Inbox row")
        << QStringList { "I 0 - - m - 1", "F 0 A - m - 2" } << "inbox" << QStringList {} << 0;
    QTest::newRow("messages without a Message-ID are single rows of their type")
        << QStringList { "N1 0 - - - - 1", "N2 0 - - - a 2", "NS 2 - - - - 3", "A 0 - - a - 4" } << "inbox"
        << QStringList { "A", "N1", "N2" } << 3;
    QTest::newRow("a Message-ID with a quote is matched like any other")
        << QStringList { "A 0 - - it's - 1", "B 0 - - b it's 2" } << "inbox" << QStringList { "B" } << 1;
    QTest::newRow("user folder: one row per conversation, counted as conversations")
        << QStringList { "F1 0 A - f - 1", "F2 2 A - g f 2", "F3 0 A - - - 3", "I 0 - - i - 4" } << "folderA"
        << QStringList { "F2", "F3" } << 2;
    QTest::newRow("Trash groups across types and folders")
        << QStringList { "T1 0 - d a - 1", "T2 2 - d b a 2", "T3 0 A d c a 3", "I 0 - - i - 4" } << "trash"
        << QStringList { "T3" } << 1;
    QTest::newRow("Spam: deleted spam with a Message-ID has no row, without one it has")
        << QStringList { "S1 0 - s a - 1", "S2 0 - ds b a 2", "S3 0 - ds - - 3" } << "spam"
        << QStringList { "S1", "S3" } << 1;
    QTest::newRow("completely removed messages neither show nor represent")
        << QStringList { "A 0 - - a - 1", "B 0 - x b a 2" } << "inbox" << QStringList { "A" } << 1;
    QTest::newRow("unread count: by each conversation's newest message")
        << QStringList { "A 0 - - a - 1", "B 0 - r b a 2", "C 0 - - c - 3", "N 0 - - - - 4", "M 0 - r - - 5" }
        << "unread inbox" << QStringList {} << 2;
    QTest::newRow("unread count of a user folder")
        << QStringList { "F1 0 A - f - 1", "F2 0 A r g f 2", "F3 0 A - h - 3" } << "unread folderA" << QStringList {}
        << 1;
    QTest::newRow("unpaged Inbox rows") << QStringList { "A 0 - - a - 1", "B 0 - - b a 2", "N 0 - - - - 3" }
                                        << "unpaged inbox" << QStringList { "B", "N" } << -1;
}

void TestConversations::views()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, view);
    QFETCH(QStringList, rows);
    QFETCH(int, count);

    MessageFixture fixture;
    QVERIFY(addMessages(fixture, messages));
    DbManager &db = fixture.db();
    const int folderA = MessageFixture::folderId("A");
    const Qt::SortOrder asc = Qt::AscendingOrder;

    bool listOk = false;
    bool countOk = false;
    QList<Email> list;
    int counted = -1;
    if (view == "inbox") {
        list = db.emailsListGrouped(1, InboxEmail, -1, asc, 1, &listOk, true);
        counted = db.emailsCountGrouped(1, InboxEmail, &countOk, true);
    } else if (view == "sent") {
        list = db.emailsListGrouped(1, SentEmail, -1, asc, 1, &listOk, true);
        counted = db.emailsCountGrouped(1, SentEmail, &countOk, true);
    } else if (view == "folderA") {
        list = db.emailsListGrouped(1, folderA, -1, asc, 1, &listOk, false);
        counted = db.emailsCountGrouped(1, folderA, &countOk, false);
    } else if (view == "trash") {
        list = db.deletedEmailsListGrouped(1, -1, asc, 1, &listOk);
        counted = db.deletedEmailsCountGrouped(1, &countOk);
    } else if (view == "spam") {
        list = db.spamEmailsListGrouped(1, -1, asc, 1, &listOk);
        counted = db.spamEmailsCountGrouped(1, &countOk);
    } else if (view == "unread inbox") {
        listOk = true;
        counted = db.unreadEmailsCountGrouped(1, InboxEmail, &countOk);
    } else if (view == "unread folderA") {
        listOk = true;
        counted = db.unreadEmailsCountGrouped(1, folderA, &countOk);
    } else if (view == "unpaged inbox") {
        list = db.emailsListByTypeGrouped(1, InboxEmail, &listOk);
        countOk = true;
    }
    QVERIFY(listOk);
    QVERIFY(countOk);
    QCOMPARE(sorted(fixture.names(list)), rows);
    if (count >= 0)
        QCOMPARE(counted, count);
}

void TestConversations::referencesHash()
{
    // The hash of the A <- B <- C example, filed newest first.
    DbManager::ThreadHash hash;
    DbManager::buildReferencesHash("c", { "a", "b" }, hash);
    QCOMPARE(hash.value("a"), QStringList { "c" });
    QCOMPARE(hash.value("b"), QStringList { "c" });
    DbManager::buildReferencesHash("b", { "a" }, hash);
    DbManager::buildReferencesHash("a", {}, hash);
    DbManager::buildReferencesHash("a", {}, hash); // a second copy files once
    QCOMPARE(hash.keys(), QStringList { "a" });
    QCOMPARE(hash.value("a"), (QStringList { "c", "b", "a" }));

    // The representative of each list is its first Message-ID; of several
    // messages with it the newest counts, in any folder and state, and only
    // messages of the account.
    MessageFixture fixture;
    QVERIFY(addMessages(fixture, { "C1 0 - - c - 1", "C2 2 - d c - 3", "C3 0 - x c - 2", "X 0 - - x - 4" }));
    DbManager::ThreadHash lists { { "<a@t>", { "<c@t>", "<b@t>" } }, { "<x@t>", { "<x@t>" } }, { "<e@t>", {} },
        { "<n@t>", { "<none@t>" } } };
    bool ok = false;
    QList<int> ids = fixture.db().emailIdsByReferencesHash(1, lists, &ok);
    QVERIFY(ok);
    std::sort(ids.begin(), ids.end());
    QCOMPARE(fixture.names(ids), (QStringList { "C2", "X" }));
    QVERIFY(fixture.db().emailIdsByReferencesHash(2, lists, &ok).isEmpty());
    QVERIFY(ok);
}

void TestConversations::typeMatch()
{
    MessageFixture fixture;
    QVERIFY(addMessages(fixture, { "A 0 - d a - 1", "S 2 - - s - 2", "Q 0 A - it's - 3" }));
    DbManager &db = fixture.db();
    bool ok = false;
    QVERIFY(!db.hasTypeMatchIn(1, InboxEmail, {}, &ok));
    QVERIFY(ok);
    // Any folder and state counts; the account and the type must match.
    QVERIFY(db.hasTypeMatchIn(1, InboxEmail, { "<x@t>", "<a@t>" }, &ok));
    QVERIFY(db.hasTypeMatchIn(1, InboxEmail, { "<it's@t>" }, &ok));
    QVERIFY(!db.hasTypeMatchIn(1, InboxEmail, { "<s@t>" }, &ok));
    QVERIFY(!db.hasTypeMatchIn(2, InboxEmail, { "<a@t>" }, &ok));
    QVERIFY(ok);
    // More Message-IDs than one statement may bind.
    QStringList many;
    for (int i = 0; i < 1200; ++i)
        many << QStringLiteral("<none%1@t>").arg(i);
    QVERIFY(!db.hasTypeMatchIn(1, SentEmail, many, &ok));
    QVERIFY(ok);
    many << "<s@t>";
    QVERIFY(db.hasTypeMatchIn(1, SentEmail, many, &ok));
    QVERIFY(ok);
}

void TestConversations::failedScanIsReported()
{
    MessageFixture fixture;
    QVERIFY(addMessages(fixture, { "A 0 - - a - 1", "N 0 - - - - 2" }));
    bool ok = false;
    QCOMPARE(fixture.db().groupedEmailIdsStringTrash(99, &ok), QString());
    QVERIFY(ok);
    QVERIFY(fixture.db().exec("ALTER TABLE email RENAME TO email_gone"));
    ErrorCapture errors;
    QCOMPARE(fixture.db().groupedEmailIdsStringByType2(1, InboxEmail, &ok), QString());
    QVERIFY(!ok);
    QCOMPARE(errors.lines().size(), 1);
    QVERIFY(errors.lines().first().contains("groupedEmailIdsStringByType2"));
}

void TestConversations::folderChanges_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("reached");

    // Inbox rows: X, R (newest of A, B, R; its members A, B and U) and N.
    QTest::newRow("delete: rows, their members outside user folders and spam, and singles")
        << "delete" << QStringList { "A", "B", "R", "X", "N" };
    QTest::newRow("read: only each conversation's newest message and the singles")
        << "read" << QStringList { "R", "X", "N" };
}

void TestConversations::folderChanges()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, reached);

    MessageFixture fixture;
    QVERIFY(addMessages(fixture, changeMailbox()));
    fixture.watchUpdates();
    DbManager &db = fixture.db();
    if (operation == "delete") {
        QVERIFY(db.setEmailsDeletedStateOfFolderStandartGrouped(1, InboxEmail, true));
        QCOMPARE(sorted(fixture.where("is_deleted = 1 AND id NOT IN (SELECT id FROM email WHERE subject = 'Y')")),
            sorted(reached));
    } else {
        QVERIFY(db.setEmailsReadStateOfFolderStandartGrouped(1, InboxEmail, true));
        QCOMPARE(sorted(fixture.where("is_read = 1 AND subject <> 'R'") << "R"), sorted(reached));
        bool ok = false;
        QCOMPARE(db.unreadEmailsCountGrouped(1, InboxEmail, &ok), 0);
        QVERIFY(ok);
    }
    QCOMPARE(sorted(fixture.touched()), sorted(reached));
}

void TestConversations::failedListChangesNothing()
{
    MessageFixture fixture;
    QVERIFY(addMessages(fixture, changeMailbox()));
    fixture.watchUpdates();
    // The conversation rows read need_encrypted from public_key.
    QVERIFY(fixture.db().exec("DROP TABLE public_key"));
    QVERIFY(!fixture.db().setEmailsDeletedStateOfFolderStandartGrouped(1, InboxEmail, true));
    QCOMPARE(fixture.touched(), QStringList());
}

void TestConversations::removeAccountMessages_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("errorLines");

    QTest::newRow("every message goes; completely removed ones stay")
        << "" << true << QStringList { "removed", "removedTrash" } << 0;
    QTest::newRow("a failed deletion is logged, the others still go, the result is false")
        << "CREATE TRIGGER keep BEFORE DELETE ON email WHEN old.subject = 'inbox' BEGIN SELECT RAISE(ABORT, 'kept'); "
           "END"
        << false << QStringList { "inbox", "removed", "removedTrash" } << 2;
    QTest::newRow("a failed list deletes nothing") << "DROP TABLE public_key" << false << QStringList {} << 2;
}

void TestConversations::removeAccountMessages()
{
    QFETCH(QString, failure);
    QFETCH(bool, result);
    QFETCH(QStringList, left);
    QFETCH(int, errorLines);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    const QStringList before = fixture.where("profile_id = 1");
    if (!failure.isEmpty())
        QVERIFY(fixture.db().exec(failure));
    ErrorCapture errors;
    QCOMPARE(fixture.db().removeEmailByProfileId(1), result);
    if (failure.startsWith("DROP"))
        left = before;
    QCOMPARE(sorted(fixture.where("profile_id = 1")), sorted(left));
    QCOMPARE(sorted(fixture.where("profile_id = 2")), (QStringList { "other", "otherLocked", "otherUser" }));
    QCOMPARE(errors.lines().size(), errorLines);
    // An account without messages is cleared at once.
    if (result)
        QVERIFY(fixture.db().removeEmailByProfileId(42));
}

QTEST_GUILESS_MAIN(TestConversations)
#include "tst_conversations.moc"
