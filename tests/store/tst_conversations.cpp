// Conversation grouping: which row stands for a conversation in each view,
// what the grouped counts count, and which messages the conversation-view
// folder changes reach.

#include "ConversationGrouping_p.h"
#include "ConversationHeaders.h"
#include "ConversationWorkspace_p.h"
#include "DownloadRecords.h"
#include "MessageFixture.h"
#include "MessageRows.h"
#include "SqlCipherCursor.h"
#include "SqlCipherDriver.h"
#include "StoreReadCache_p.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QtTest>

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <cstring>
#include <functional>
#include <thread>
#include <tuple>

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

// Inbox, user folder, Trash and Spam messages with conversations, messages
// without a Message-ID, many equal dates and no sending date at all, and a
// few dates stored in other forms (SQLite's own text form, lower-case
// letters, numbers, a blob): at least two pages of each view.
bool addDateMailbox(MessageFixture &fixture)
{
    QStringList lines;
    for (int i = 0; i < 400; ++i) {
        const QString flags = i % 5 == 1 ? "d" : i % 5 == 2 ? (i % 2 ? "ds" : "s") : "-";
        const QString folder = i % 5 == 4 ? "A" : "-";
        const QString messageId = i % 3 == 2 ? "-" : QStringLiteral("m%1").arg(i);
        const QString references = i % 3 == 1 ? QStringLiteral("m%1").arg(i - 1) : "-";
        const QString minute = i % 11 == 3 ? "-" : QString::number((i * 7) % 23);
        lines << QStringLiteral("M%1 %2 %3 %4 %5 %6 %7")
                     .arg(i)
                     .arg(i % 13 == 0 ? 2 : 0)
                     .arg(folder, flags, messageId, references, minute);
    }
    if (!addMessages(fixture, lines))
        return false;
    // Messages without a Message-ID of the Inbox, Trash, Spam and folder A
    // (in this order in each list); the lower-case dates have the larger ids.
    const char *const odd[] = {
        "UPDATE email SET sending_date = '2024-05-01 10:05:00' WHERE subject IN ('M5', 'M11', 'M2', 'M14')",
        "UPDATE email SET sending_date = '2024-05-01T10:05:00.000Z' WHERE subject IN ('M8', 'M26', 'M17', 'M29')",
        "UPDATE email SET sending_date = '2024-05-01t10:05:00.000z' WHERE subject IN ('M20', 'M41', 'M32', 'M44')",
        "UPDATE email SET sending_date = 1714557900 WHERE subject IN ('M23', 'M56', 'M47', 'M59')",
        "UPDATE email SET sending_date = 1714557900.5 WHERE subject IN ('M35', 'M71', 'M62', 'M74')",
        "UPDATE email SET sending_date = X'00ff' WHERE subject IN ('M38', 'M86', 'M77', 'M89')",
        "UPDATE email SET received_date = '2024-05-01 09:00:00' WHERE subject IN ('M25', 'M80', 'M91')",
    };
    for (const char *statement : odd) {
        if (!fixture.db().exec(QLatin1String(statement)))
            return false;
    }
    return true;
}

// Sixty Inbox messages sent at one instant, written in capitals (the first
// thirty) and in small letters, and older ones: equal dates for NOCASE that
// the second key orders, across the first page's end.
bool addCaseMailbox(MessageFixture &fixture)
{
    QStringList lines;
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("M%1 0 - - - - %2").arg(i).arg(i < 60 ? 5 : 1);
    return addMessages(fixture, lines)
        && fixture.db().exec("UPDATE email SET sending_date = '2024-05-01T10:05:00.000Z' WHERE id <= "
                             "(SELECT id FROM email WHERE subject = 'M29')")
        && fixture.db().exec("UPDATE email SET sending_date = '2024-05-01t10:05:00.000z' WHERE sending_date LIKE "
                             "'%:05:%' AND id > (SELECT id FROM email WHERE subject = 'M29')");
}

// What a conversation view shows: the rows of its date-sorted first page
// and of its first page by id, and its count and unread count.
QStringList snapshot(DbManager &db, MessageFixture &fixture, int profileId)
{
    bool ok = false;
    QStringList out;
    out << "by date: "
            + fixture.names(db.emailsListGrouped(profileId, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true))
                  .join(' ');
    out << QStringLiteral("ok %1").arg(ok);
    out << "by id: "
            + fixture.names(db.emailsListGrouped(profileId, InboxEmail, -1, Qt::AscendingOrder, 1, &ok, true))
                  .join(' ');
    out << QStringLiteral("count %1").arg(db.emailsCountGrouped(profileId, InboxEmail, &ok, true));
    out << QStringLiteral("unread %1").arg(db.unreadEmailsCountGrouped(profileId, InboxEmail, &ok));
    out << "ids: " + db.groupedEmailIdsStringByType2(profileId, InboxEmail, &ok);
    return out;
}

// What a grouping answers: its representatives, and the count and every
// row by date of the views its scan serves.
QStringList answers(const ConversationGrouping &grouping)
{
    QStringList out;
    QStringList ids;
    for (int id : grouping.representatives())
        ids << QString::number(id);
    out << "representatives " + ids.join(' ');
    for (int kind = 0; kind < 5; ++kind) {
        ConversationView view;
        view.singlesOfType = kind == 1;
        view.oneCustomFolder = kind == 2;
        view.customFolderId = MessageFixture::folderId("A");
        view.unreadOnly = kind == 3;
        view.spamList = kind == 4;
        using DateKey = ConversationGrouping::DateKey;
        const auto page = [&](DateKey key, Qt::SortOrder order, bool fallback) {
            QStringList ids;
            for (int id : grouping.datePage(view, key, order, fallback, fallback, 0, 100000))
                ids << QString::number(id);
            return ids.join(' ');
        };
        out << QStringLiteral("view %1: count %2; newest %3; oldest %4; last received %5")
                   .arg(kind)
                   .arg(grouping.count(view))
                   .arg(page(DateKey::Sending, Qt::DescendingOrder, true),
                       page(DateKey::Sending, Qt::AscendingOrder, false),
                       page(DateKey::Received, Qt::DescendingOrder, true));
    }
    return out;
}

// A grouping of account 1 read with the full scan into `workspace`, which
// keeps the headers as the store's connection does.
bool fullGrouping(ProbeStore &db, ConversationScan scan, ConversationGrouping::Workspace &workspace,
    ConversationGrouping &grouping, int type = InboxEmail)
{
    const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(db.db());
    ConversationGrouping::prepareHeaders(workspace, mark.isValid(), mark.connection, mark.schemaVersion);
    SqlCipherCursor rows(db.db());
    if (!rows.prepare(ConversationGrouping::scanStatement(scan)))
        return false;
    rows.bindValue(":profile_id", 1);
    rows.bindValue(":type", scan == ConversationScan::Standard ? QVariant(type) : QVariant(QVariant::Int));
    return grouping.read(rows, scan, type, workspace);
}

// A change by another connection (`other`); the store's connection (`db`
// with the `workspace` of its groupings) may take part.
using Change = std::function<bool(
    ProbeStore &db, ConversationGrouping::Workspace &workspace, ProbeStore &other, MessageFixture &fixture)>;

Email message(const QString &subject, const QString &messageId, const QStringList &references, int minute)
{
    Email email;
    email.setProfileId(1);
    email.setSubject(subject);
    if (!messageId.isEmpty())
        email.setHdrMessageId(messageId);
    email.setHdrReferences(references);
    email.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(10, minute), Qt::UTC));
    email.setReceivedDate(email.sendingDate());
    return email;
}

// The start's states of a workspace: each message in the order of the
// keys and each single row with its flags, state and user folder, what the
// kept headers hold, and how the states are kept.
QStringList statesOf(const ConversationGrouping::Workspace &workspace)
{
    QStringList out;
    QStringList messages;
    for (const ConversationRows::SortKey &key : workspace.keys) {
        const ConversationRows::Row &row = workspace.messages.at(size_t(key.index));
        messages << QStringLiteral("%1:%2:%3:%4:%5")
                        .arg(row.id)
                        .arg(row.flags)
                        .arg(workspace.messageStates.at(size_t(key.index)))
                        .arg(row.customFolderId)
                        .arg(row.messageId);
    }
    out << "messages " + messages.join(' ');
    QStringList singles;
    for (size_t i = 0; i < workspace.singles.size(); ++i)
        singles << QStringLiteral("%1:%2:%3")
                       .arg(workspace.singles.at(i).id)
                       .arg(workspace.singles.at(i).flags)
                       .arg(workspace.singleStates.at(i));
    out << "singles " + singles.join(' ');
    out << QStringLiteral("headers %1, references %2 (%3 live), pending %4")
               .arg(workspace.headers.size())
               .arg(workspace.references.size())
               .arg(workspace.liveReferences)
               .arg(workspace.pending.size());
    out << QStringLiteral("kept %1, of the start %2, version %3")
               .arg(workspace.statesKept)
               .arg(workspace.statesOfStart)
               .arg(!workspace.statesVersion.isEmpty());
    return out;
}

// The answers of every scan of account 1, grouped from the workspace's
// kept states on `db` (in memory: no reading counted) or by a full reading.
QStringList everyScan(ProbeStore &db, ConversationGrouping::Workspace *workspace)
{
    QStringList out;
    const quint64 narrow = ConversationGrouping::narrowReadings();
    for (const ConversationScan scan :
        { ConversationScan::Standard, ConversationScan::Custom, ConversationScan::Spam, ConversationScan::Trash }) {
        for (const int type : { int(InboxEmail), 2 }) {
            if (scan != ConversationScan::Standard && type != InboxEmail)
                continue;
            ConversationGrouping grouping;
            if (workspace) {
                if (grouping.refresh(db.db(), scan, 1, type, *workspace, SqlCipherDriver::contentMark(db.db()))
                    != ConversationGrouping::Refresh::Done)
                    return { "not refreshed" };
            } else {
                auto whole = ConversationGrouping::newWorkspace();
                if (!fullGrouping(db, scan, *whole, grouping, type))
                    return { "not grouped" };
            }
            out << QStringLiteral("scan %1 type %2").arg(int(scan)).arg(type) << answers(grouping);
        }
    }
    if (workspace && ConversationGrouping::narrowReadings() != narrow)
        out << "read again";
    return out;
}

// The mailbox of the start's tests: conversations across folders, messages
// without a Message-ID, a sending date of another form than the store's,
// and copies of one message in one folder that only their received date,
// read state and References order.
bool addStartMailbox(MessageFixture &fixture)
{
    return addMessages(fixture,
               { "C1 0 - - c - 1", "C2 2 - d c2 c 3", "C3 0 A - c3 c 2", "N 0 - - - - 6", "D 0 - r d c,c2 4",
                   "S 0 - s s c 5", "T1 0 - - t c 7", "T2 0 - r t c 7", "T3 0 - - t c 7", "O 0 - - o - 8" })
        && fixture.db().exec("UPDATE email SET sending_date = '2024-05-01t10:05:00.000z' WHERE subject = 'O'")
        && fixture.db().exec("UPDATE email SET received_date = '2024-05-01T09:00:00.000Z' WHERE subject = 'T3'");
}

// The saved headers of account 1 as the last grouping kept them.
QByteArray keptHeaders(const QString &file)
{
    const std::shared_ptr<SharedWorkspaces::Entry> entry = SharedWorkspaces::of(file, 1);
    if (!entry || !entry->workspace)
        return QByteArray();
    QMutexLocker locker(&entry->mutex);
    return ConversationGrouping::savedHeaders(*entry->workspace);
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestConversations : public QObject
{
    Q_OBJECT

private slots:
    void restoredNumbers_data();
    void restoredNumbers();
    void views_data();
    void views();
    void referencesHash();
    void emptyReferencesNameNoConversation();
    void typeMatch();
    void failedScanIsReported();
    void folderChanges_data();
    void folderChanges();
    void failedListChangesNothing();
    void removeAccountMessages_data();
    void removeAccountMessages();
    void datePages_data();
    void datePages();
    void reuseNeverStale_data();
    void reuseNeverStale();
    void refreshEqualsFullGrouping_data();
    void refreshEqualsFullGrouping();
    void groupingReadsWhileAWriteIsOpen();
    void poolConnectionsShareOneReading();
    void otherScansAfterAFullReadingGroupInMemory();
    void startGroupsFromSavedHeaders_data();
    void startGroupsFromSavedHeaders();
    void arrivalsJoinLoadedHeadersInPlace();
    void refreshPassesTheFolderIndexThroughAFewPages();
    void fullReadPassesTheAccountThroughAFewPages();
    void readAheadServesTheFirstGroupingOfAnotherConnection_data();
    void readAheadServesTheFirstGroupingOfAnotherConnection();
    void groupingsBeforeTheFirstPageTakeTheStoreAsTheStartReadIt_data();
    void groupingsBeforeTheFirstPageTakeTheStoreAsTheStartReadIt();
    void statesReadBesideTheRestoreEqualTheSequentialReading_data();
    void statesReadBesideTheRestoreEqualTheSequentialReading();
    void statesReadBesideTheRestoreAreOfTheirOwnSnapshot_data();
    void statesReadBesideTheRestoreAreOfTheirOwnSnapshot();
    void startWhoseSavedHeadersDoNotServeReadsTheAccountWhole_data();
    void startWhoseSavedHeadersDoNotServeReadsTheAccountWhole();
    void startStoppedBeforeItsReadReadsNothing();
    void oversizedSavedHeadersAreRefusedFromTheirHead_data();
    void oversizedSavedHeadersAreRefusedFromTheirHead();
    void smallAccountInALargeStoreIsSizedByItsRows();
    void headerSaveLetsOthersReadUntilEachCommit();
    void answeredInboxConversationSortsByItsReceivedMessage_data();
    void answeredInboxConversationSortsByItsReceivedMessage();
    void writeCommitsWhileAReadingKeepsItsSnapshot_data();
    void writeCommitsWhileAReadingKeepsItsSnapshot();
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

// Received References are outside input: empty items (as in ",,") name no
// message, so messages holding them neither share a conversation nor hide one
// another's rows.
void TestConversations::emptyReferencesNameNoConversation()
{
    DbManager::ThreadHash hash;
    DbManager::buildReferencesHash("x", { "", "" }, hash);
    DbManager::buildReferencesHash("y", { "" }, hash);
    DbManager::buildReferencesHash("z", { "", "a" }, hash);
    QCOMPARE(sorted(hash.keys()), (QStringList { "a", "x", "y" }));

    MessageFixture fixture;
    QVERIFY(addMessages(fixture, { "A 0 - - a - 1" }));
    const QList<QPair<QString, QStringList>> hostile { { "X", { "", "" } }, { "Y", { "" } },
        { "Z", { "", "<a@t>", "" } } };
    int minute = 2;
    for (const auto &message : hostile) {
        Email email;
        email.setProfileId(1);
        email.setSubject(message.first);
        email.setHdrMessageId("<" + message.first + "@t>");
        email.setHdrReferences(message.second);
        email.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(10, minute++), Qt::UTC));
        QVERIFY(fixture.add(message.first, email));
    }
    bool ok = false;
    const QList<Email> rows = fixture.db().emailsListGrouped(1, InboxEmail, -1, Qt::AscendingOrder, 1, &ok, true);
    QVERIFY(ok);
    // Z replies to A and stands for it; X and Y are rows of their own.
    QCOMPARE(sorted(fixture.names(rows)), (QStringList { "X", "Y", "Z" }));
    QCOMPARE(fixture.db().emailsCountGrouped(1, InboxEmail, &ok, true), 3);
    for (const Email &row : rows)
        QCOMPARE(fixture.names(row.referencedEmailIds()), row.subject() == "Z" ? QStringList { "A" } : QStringList());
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

void TestConversations::datePages_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("caseMailbox");

    for (const char *view : { "inbox", "folderA", "trash", "spam" }) {
        for (const int column : { 7, 8 }) {
            const QString date = column == 7 ? QStringLiteral("sending date") : QStringLiteral("received date");
            QTest::newRow(qPrintable(QStringLiteral("%1, %2, newest first").arg(QLatin1String(view), date)))
                << view << column << int(Qt::DescendingOrder) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, %2, oldest first").arg(QLatin1String(view), date)))
                << view << column << int(Qt::AscendingOrder) << false;
        }
    }
    QTest::newRow("inbox, one instant in capitals and small letters, newest first")
        << "inbox" << 7 << int(Qt::DescendingOrder) << true;
    QTest::newRow("inbox, one instant in capitals and small letters, oldest first")
        << "inbox" << 7 << int(Qt::AscendingOrder) << true;
}

void TestConversations::datePages()
{
    // Pages by date are picked from the grouping in memory; they must list
    // what the view's statement lists, page by page in the same order of
    // dates (rows with equal dates may come in another order).
    QFETCH(QString, view);
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(bool, caseMailbox);
    const auto sortOrder = Qt::SortOrder(order);

    MessageFixture fixture;
    QVERIFY(caseMailbox ? addCaseMailbox(fixture) : addDateMailbox(fixture));
    ProbeStore &db = fixture.db();
    bool ok = false;
    QString condition;
    QString ids;
    QVariantMap bindings { { ":profile_id", 1 } };
    bool fallback = true;
    bool secondKey = false;
    if (view == "inbox") {
        ids = db.groupedEmailIdsStringByType2(1, InboxEmail, &ok);
        condition = "profile_id = :profile_id AND (id in (%1) OR type = :type AND hdr_message_id is null) AND "
                    "custom_folder_id IS NULL AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0";
        bindings.insert(":type", int(InboxEmail));
        secondKey = true;
    } else if (view == "folderA") {
        ids = db.groupedEmailIdsStringCustom(1, &ok);
        condition = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND custom_folder_id = "
                    ":custom_folder_id AND is_deleted = 0 AND is_spam = 0 AND is_completely_removed = 0";
        bindings.insert(":custom_folder_id", MessageFixture::folderId("A"));
        secondKey = true;
    } else if (view == "trash") {
        ids = db.groupedEmailIdsStringTrash(1, &ok);
        condition = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_deleted = 1 AND "
                    "is_completely_removed = 0";
    } else {
        ids = db.groupedEmailIdsStringSpam(1, &ok);
        condition = "profile_id = :profile_id AND (id in (%1) OR hdr_message_id is null) AND is_spam = 1 AND "
                    "is_completely_removed = 0";
        fallback = false;
    }
    QVERIFY(ok);
    QString statement;
    QVERIFY(db.pagedStatement(condition.arg(ids), column, sortOrder, fallback, secondKey, "test", &statement));
    const QString key = column == 8 ? "received_date"
        : fallback                  ? "(case when sending_date is null then received_date else sending_date end)"
                                    : "sending_date";
    const auto keys = [&](const QList<Email> &rows) {
        QStringList out;
        for (const Email &email : rows)
            out << db.rows(QStringLiteral("SELECT typeof(%1) || ':' || quote(%1) FROM email WHERE id = %2")
                               .arg(key)
                               .arg(email.id()))
                       .value(0);
        return out;
    };

    QStringList seen;
    QStringList expected;
    int pages = 0;
    for (int page = 1; page <= 5; ++page) {
        QSqlQuery query(db.db());
        QVERIFY(query.prepare(statement));
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
            query.bindValue(it.key(), it.value());
        query.bindValue(":limit", DbManager::kPageSize);
        query.bindValue(":offset", (page - 1) * DbManager::kPageSize);
        QVERIFY(query.exec());
        const QList<Email> old = db.emailsFromQuery(&query);
        QList<Email> ours;
        if (view == "inbox")
            ours = db.emailsListGrouped(1, InboxEmail, column, sortOrder, page, &ok, true);
        else if (view == "folderA")
            ours = db.emailsListGrouped(1, MessageFixture::folderId("A"), column, sortOrder, page, &ok, false);
        else if (view == "trash")
            ours = db.deletedEmailsListGrouped(1, column, sortOrder, page, &ok);
        else
            ours = db.spamEmailsListGrouped(1, column, sortOrder, page, &ok);
        QVERIFY(ok);
        QCOMPARE(keys(ours), keys(old));
        seen << fixture.names(ours);
        expected << fixture.names(old);
        pages += old.isEmpty() ? 0 : 1;
    }
    QVERIFY2(pages >= 2, "the view should span pages");
    QCOMPARE(seen.size(), expected.size());
    QCOMPARE(sorted(seen), sorted(expected));
    QCOMPARE(seen.removeDuplicates(), 0);
}

void TestConversations::reuseNeverStale_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("a write on the same connection between list and count gives the new answer") << "same";
    QTest::newRow("a write on a second connection to the same file gives the new answer") << "second";
    QTest::newRow("a write of the same connection that is rolled back leaves the old answer") << "rollback";
    QTest::newRow("an account switch between list and count gives the other account's answer") << "account";
}

void TestConversations::reuseNeverStale()
{
    // A grouping read for a list is reused by the count and the next pages
    // only while nothing in the database changed: every answer equals the
    // one of a new connection, which has nothing to reuse.
    QFETCH(QString, change);

    MessageFixture fixture;
    QVERIFY(addMessages(fixture, { "A 0 - - a - 1", "B 0 - - b a 2", "N 0 - - - - 3", "O 0 - - o - 4" }));
    Email other;
    other.setProfileId(2);
    other.setSubject("Other");
    other.setHdrMessageId("<z@t>");
    QVERIFY(fixture.add("Other", other));
    ProbeStore &db = fixture.db();
    const QStringList before = snapshot(db, fixture, 1);
    QVERIFY(before.contains("count 3"));

    // The list reads the grouping; then the change; then the count.
    bool ok = false;
    db.emailsListGrouped(1, InboxEmail, 7, Qt::DescendingOrder, 1, &ok, true);
    QVERIFY(ok);
    int profileId = 1;
    const auto reply = [&fixture](DbManager &store) {
        Email email;
        email.setProfileId(1);
        email.setSubject("C");
        email.setHdrMessageId("<c@t>");
        email.setHdrReferences({ "<a@t>", "<b@t>" });
        email.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(11, 0), Qt::UTC));
        Email single;
        single.setProfileId(1);
        single.setSubject("D");
        single.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        return store.addEmail(&email) && store.addEmail(&single) && fixture.add("C", email)
            && store.setEmailsReadState({ fixture.id("O") }, true);
    };
    if (change == "same") {
        QVERIFY(reply(db));
    } else if (change == "second") {
        DbManager second;
        QVERIFY(reply(second));
    } else if (change == "rollback") {
        QVERIFY(db.db().transaction());
        QVERIFY(reply(db));
        // Inside the transaction the new rows are seen...
        QVERIFY(snapshot(db, fixture, 1).contains("count 4"));
        QVERIFY(db.db().rollback());
    } else {
        profileId = 2;
    }
    const int counted = db.emailsCountGrouped(profileId, InboxEmail, &ok, true);
    QVERIFY(ok);
    const QStringList after = snapshot(db, fixture, profileId);
    DbManager fresh;
    QCOMPARE(after, snapshot(fresh, fixture, profileId));
    QVERIFY(after.contains(QStringLiteral("count %1").arg(counted)));
    if (change == "rollback")
        QCOMPARE(after, before);
    else
        QVERIFY(after != before);
}

void TestConversations::refreshEqualsFullGrouping_data()
{
    QTest::addColumn<Change>("change");
    // How the groupings after the change are read: all from the kept
    // headers, the first by the full scan (which keeps them for the next),
    // or all by the full scan.
    QTest::addColumn<QString>("grouped");
    // Whether the headers come from the bytes a start before saved (in a
    // new workspace) rather than from the workspace that read them.
    QTest::addColumn<bool>("fromSaved");
    const auto row = [](const char *name, const Change &change, const char *grouped) {
        QTest::newRow(name) << change << QString::fromLatin1(grouped) << false;
        QTest::addRow("%s; from saved headers", name) << change << QString::fromLatin1(grouped) << true;
    };

    const auto ids = [](MessageFixture &fixture, const QStringList &names) { return fixture.ids(names); };
    row("mail arrives: a reply, a new conversation, a message without a Message-ID",
        Change([](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &) {
            Email reply = message("R1", "<r1@t>", { "<m0@t>", "<m3@t>" }, 22);
            Email fresh = message("R2", "<r2@t>", {}, 5);
            Email single = message("R3", QString(), {}, 5);
            return other.addEmail(&reply) && other.addEmail(&fresh) && other.addEmail(&single);
        }),
        "refreshed");
    row("a copy of a message already there arrives again",
        Change([](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &) {
            // Received first of the copies: it stands for them now.
            Email copy = message("D5", "<dup@t>", { "<a0@t>" }, 5);
            copy.setReceivedDate(QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC));
            return other.addEmail(&copy);
        }),
        "refreshed");
    row("messages are read and unread",
        Change([ids](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &fixture) {
            return other.setEmailsReadState(ids(fixture, { "M0", "M3", "D1", "D4" }), true)
                && other.setEmailsReadState(ids(fixture, { "D2" }), false);
        }),
        "refreshed");
    row("messages move to a user folder and out of it",
        Change([ids](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &fixture) {
            return other.editEmailsCustomFolder(1, ids(fixture, { "M0", "M6", "D3" }), 1)
                && other.editEmails(ids(fixture, { "M4" }), 1, 0, InboxEmail, false, false);
        }),
        "refreshed");
    row("messages go to the Trash and to Spam",
        Change([ids](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &fixture) {
            return other.editEmails(ids(fixture, { "M0", "D1" }), 1, 0, InboxEmail, true, false)
                && other.editEmails(ids(fixture, { "M3", "S1" }), 1, 0, InboxEmail, false, true);
        }),
        "refreshed");
    row("messages are removed for good and deleted",
        Change([](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &fixture) {
            return other.setCompletelyRemoveEmail(fixture.id("M0")) && other.removeEmailById(fixture.id("M3"))
                && other.removeEmailById(fixture.id("D4"));
        }),
        "refreshed");
    row("messages move to the other account",
        Change([ids](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &fixture) {
            return other.editEmails(ids(fixture, { "M3", "M4", "D2" }), 2, 0, InboxEmail, false, false);
        }),
        "refreshed");
    row("more new messages than a refresh reads: the full scan groups",
        Change([](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &) {
            for (int i = 0; i < 3; ++i) {
                if (!other.exec("INSERT INTO email(profile_id, custom_folder_id, subject, sending_date, "
                                "received_date, type, is_read, is_deleted, is_spam, hdr_message_id, hdr_references) "
                                "SELECT profile_id, custom_folder_id, subject, sending_date, received_date, type, "
                                "is_read, is_deleted, is_spam, hdr_message_id || 'x', hdr_references FROM email"))
                    return false;
            }
            return true;
        }),
        "full, then refreshed");
    row("a read state of another form: the full scan groups",
        Change([](ProbeStore &, ConversationGrouping::Workspace &, ProbeStore &other, MessageFixture &fixture) {
            return other.exec(QStringLiteral("UPDATE email SET is_read = 'no' WHERE id = %1").arg(fixture.id("M1")));
        }),
        "full");
    row("rows read inside a rolled-back transaction, their ids given again",
        Change([](ProbeStore &db, ConversationGrouping::Workspace &workspace, ProbeStore &other, MessageFixture &) {
            Email inside = message("T1", "<t1@t>", { "<m0@t>" }, 20);
            if (!db.db().transaction() || !db.addEmail(&inside))
                return false;
            bool ok = false;
            db.emailsCountGrouped(1, InboxEmail, &ok, true);
            ConversationGrouping grouping;
            if (!ok || !fullGrouping(db, ConversationScan::Standard, workspace, grouping) || !db.db().rollback())
                return false;
            Email again = message("T2", "<t2@t>", {}, 21);
            return other.addEmail(&again) && again.id() == inside.id();
        }),
        "full, then refreshed");
}

void TestConversations::refreshEqualsFullGrouping()
{
    // After another connection's change the store's connection groups from
    // the kept Message-IDs and References and reads only the columns a
    // change can touch; every view must equal a new connection's full
    // grouping, ties of equal dates included.
    QFETCH(Change, change);
    QFETCH(QString, grouped);
    QFETCH(bool, fromSaved);

    MessageFixture fixture;
    QVERIFY(addDateMailbox(fixture));
    // Copies of one message in the Inbox with equal dates and References of
    // equal length, told apart by the received date, the read state and the
    // References; a message naming itself.
    QVERIFY(addMessages(fixture,
        { "D1 0 - - dup a0 5", "D2 0 - r dup a1 5", "D3 0 - - dup b0 5", "D4 0 - - dup a0 5", "S1 0 - - self self 7",
            "S2 0 - - m3x m3,self 7" }));
    ProbeStore &db = fixture.db();
    QVERIFY(db.exec(QStringLiteral("UPDATE email SET received_date = '2024-05-01T09:00:00.000Z' WHERE id IN (%1, %2)")
                        .arg(fixture.id("D3"))
                        .arg(fixture.id("D4"))));

    const ConversationScan scans[]
        = { ConversationScan::Standard, ConversationScan::Custom, ConversationScan::Spam, ConversationScan::Trash };
    auto workspace = ConversationGrouping::newWorkspace();
    QStringList before;
    for (ConversationScan scan : scans) {
        ConversationGrouping grouping;
        QVERIFY(fullGrouping(db, scan, *workspace, grouping));
        before << answers(grouping);
    }
    snapshot(db, fixture, 1);
    // Saved headers hold for every connection of the store (0).
    quint64 connection = SqlCipherDriver::contentMark(db.db()).connection;
    if (fromSaved) {
        const QByteArray saved = ConversationGrouping::savedHeaders(*workspace);
        QVERIFY(!saved.isEmpty());
        const int largestId = ConversationGrouping::lastKnownId(*workspace);
        workspace = ConversationGrouping::newWorkspace();
        QVERIFY(ConversationGrouping::restoreHeaders(*workspace, saved.constData(), size_t(saved.size()),
            SqlCipherDriver::contentMark(db.db()).schemaVersion, largestId));
        connection = 0;
    }

    ProbeStore other;
    QVERIFY(change(db, *workspace, other, fixture));

    QStringList after;
    for (ConversationScan scan : scans) {
        ConversationGrouping ours;
        const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(db.db());
        ConversationGrouping::prepareHeaders(*workspace, mark.isValid(), connection, mark.schemaVersion);
        // With the mark, the scans after the first refreshed one group the
        // rows it read again, in memory.
        const bool done
            = ours.refresh(db.db(), scan, 1, InboxEmail, *workspace, mark) == ConversationGrouping::Refresh::Done;
        QCOMPARE(
            done, grouped == "refreshed" || (grouped == "full, then refreshed" && scan != ConversationScan::Standard));
        if (!done) {
            // The full scan keeps the headers for this connection.
            QVERIFY(fullGrouping(db, scan, *workspace, ours));
            connection = mark.connection;
        }
        auto freshWorkspace = ConversationGrouping::newWorkspace();
        ConversationGrouping full;
        QVERIFY(fullGrouping(db, scan, *freshWorkspace, full));
        QCOMPARE(answers(ours), answers(full));
        after << answers(ours);
    }
    QVERIFY(after != before);
    // The other standard folders from the same rows, in memory, and after
    // another change read again.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            QVERIFY(other.exec(QStringLiteral("UPDATE email SET is_read = 1 - is_read, type = 2 WHERE id = %1")
                                   .arg(fixture.id("D3"))));
        }
        for (int type : { int(SentEmail), int(InboxEmail), int(DraftEmail) }) {
            const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(db.db());
            ConversationGrouping::prepareHeaders(*workspace, mark.isValid(), connection, mark.schemaVersion);
            ConversationGrouping ours;
            if (ours.refresh(db.db(), ConversationScan::Standard, 1, type, *workspace, mark)
                != ConversationGrouping::Refresh::Done) {
                QVERIFY(fullGrouping(db, ConversationScan::Standard, *workspace, ours, type));
                connection = mark.connection;
            }
            auto freshWorkspace = ConversationGrouping::newWorkspace();
            ConversationGrouping full;
            QVERIFY(fullGrouping(db, ConversationScan::Standard, *freshWorkspace, full, type));
            QCOMPARE(answers(ours), answers(full));
        }
    }
    // The store's own connection, which grouped before the change, answers
    // as a new one.
    DbManager fresh;
    QCOMPARE(snapshot(db, fixture, 1), snapshot(fresh, fixture, 1));
}

void TestConversations::groupingReadsWhileAWriteIsOpen()
{
    // A full grouping of a large account reads for a second: another thread
    // (the GUI thread) in the middle of a write (its turn taken, its
    // transaction open) does not hold it up, nor the grouping that thread.
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QSemaphore opened;
    QSemaphore go;
    QAtomicInt grouped(0);
    QString ids;
    std::thread reader([&] {
        DbManager store;
        bool ok = false;
        store.activeProfilesList(&ok); // the connection is open
        opened.release();
        go.acquire();
        ids = store.groupedEmailIdsStringByType2(1, InboxEmail, &ok);
        grouped.storeRelease(ok ? 1 : -1);
    });
    QVERIFY(opened.tryAcquire(1, 30000));
    {
        ProbeStore writer;
        ProbeStore::WriteTurn turn(writer.db());
        QVERIFY(writer.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(writer.exec(QStringLiteral("UPDATE email SET is_read = 1 - is_read")));
        go.release();
        QTRY_VERIFY_WITH_TIMEOUT(grouped.loadAcquire() != 0, 10000);
        QVERIFY(writer.exec(QStringLiteral("ROLLBACK")));
    }
    reader.join();
    QCOMPARE(grouped.loadAcquire(), 1);
    DbManager same;
    bool ok = false;
    QCOMPARE(ids, same.groupedEmailIdsStringByType2(1, InboxEmail, &ok));
    QVERIFY(ok);
}

// The inbox's representatives as grouped on a thread of its own (a pool
// lane's connection), for the window's first page or not; empty when the
// grouping failed.
QString groupedOnAThread(bool forTheFirstPage = false)
{
    QString ids;
    std::thread lane([&ids, forTheFirstPage] {
        const ConversationHeaders::FirstPageReading reading(forTheFirstPage);
        DbManager store;
        bool ok = false;
        ids = store.groupedEmailIdsStringByType2(1, InboxEmail, &ok);
        if (!ok)
            ids = QStringLiteral("failed");
    });
    lane.join();
    return ids;
}

// The store of a start that saved the conversation headers: the start's
// mailbox, grouped on a lane's connection, and saved through `store`.
bool savedStart(MessageFixture &fixture, ProbeStore &store)
{
    return fixture.add(MessageFixture::mailbox()) && addStartMailbox(fixture) && !groupedOnAThread().isEmpty()
        && store.saveConversationHeaders();
}

// The inbox grouped on a thread of its own, with what its connection's
// page cache holds after it, and the cache's size setting.
struct LaneGrouping
{
    QString ids;
    int cacheUsed = -1;
    QStringList cacheSize;
};

LaneGrouping groupedOnALane()
{
    LaneGrouping result;
    std::thread lane([&result] {
        ProbeStore store;
        bool ok = false;
        result.ids = store.groupedEmailIdsStringByType2(1, InboxEmail, &ok);
        int highest = 0;
        sqlite3_db_status(
            SqlCipherDriver::connectionOf(store.db()), SQLITE_DBSTATUS_CACHE_USED, &result.cacheUsed, &highest, 0);
        result.cacheSize = store.rows("PRAGMA cache_size");
    });
    lane.join();
    return result;
}

void TestConversations::poolConnectionsShareOneReading()
{
    // Lanes group an account on connections of their own (a folder click on
    // one lane while the Inbox count runs on another): the account is read
    // whole once, and every other lane refreshes from what that reading
    // kept, with the same result, also after a change and when two lanes
    // group at once.
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    bool ok = false;
    const quint64 before = ConversationGrouping::fullReadings();
    const QString first = groupedOnAThread();
    QCOMPARE(ConversationGrouping::fullReadings() - before, quint64(1));
    QCOMPARE(groupedOnAThread(), first);
    QCOMPARE(ConversationGrouping::fullReadings() - before, quint64(1));

    QVERIFY(addMessages(fixture, { "New1 0 - - new1 - 50", "New2 0 - - new2 new1 51" }));
    ProbeStore same;
    const QString changed = same.groupedEmailIdsStringByType2(1, InboxEmail, &ok); // a full reading of its own
    QVERIFY(ok);
    QVERIFY(changed != first);
    const quint64 beforeBoth = ConversationGrouping::fullReadings();
    QString a, b;
    std::thread laneA([&a] { a = groupedOnAThread(); });
    std::thread laneB([&b] { b = groupedOnAThread(); });
    laneA.join();
    laneB.join();
    QCOMPARE(a, changed);
    QCOMPARE(b, changed);
    QCOMPARE(ConversationGrouping::fullReadings() - beforeBoth, quint64(0));
}

void TestConversations::otherScansAfterAFullReadingGroupInMemory()
{
    // After the Inbox's first grouping read the account whole, the other
    // folders of the tree (and a folder clicked meanwhile) group from what
    // it read while nothing changed: no reading at all, the same result as
    // a full grouping of each.
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QVERIFY(addMessages(fixture,
        { "C1 0 - - c - 1", "C2 2 - d c2 c 3", "C3 0 A - c3 c 2", "S 0 - s s c 4", "R 2 - - r c 5", "N 0 A - - - 6" }));
    using Group = std::function<QString(DbManager &)>;
    const QList<QPair<const char *, Group>> scans {
        { "inbox", [](DbManager &db) { return db.groupedEmailIdsStringByType2(1, InboxEmail, nullptr); } },
        { "sent", [](DbManager &db) { return db.groupedEmailIdsStringByType2(1, SentEmail, nullptr); } },
        { "user folders", [](DbManager &db) { return db.groupedEmailIdsStringCustom(1, nullptr); } },
        { "trash", [](DbManager &db) { return db.groupedEmailIdsStringTrash(1, nullptr); } },
        { "spam", [](DbManager &db) { return db.groupedEmailIdsStringSpam(1, nullptr); } },
    };
    QStringList whole;
    for (const auto &scan : scans) {
        ProbeStore fresh;
        whole << scan.second(fresh);
    }
    ProbeStore store;
    QCOMPARE(scans.first().second(store), whole.first());
    const quint64 full = ConversationGrouping::fullReadings();
    const quint64 narrow = ConversationGrouping::narrowReadings();
    for (int i = 1; i < scans.size(); ++i)
        QVERIFY2(scans.at(i).second(store) == whole.at(i), scans.at(i).first);
    QCOMPARE(ConversationGrouping::fullReadings(), full);
    QCOMPARE(ConversationGrouping::narrowReadings(), narrow);
}

void TestConversations::startGroupsFromSavedHeaders_data()
{
    // What happened to the store between the start that saved the headers
    // and the next one, and whether that start groups from them.
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("fromSaved");
    QTest::newRow("nothing") << "" << true;
    QTest::newRow("mail arrived") << "arrived" << true;
    QTest::newRow("a store of the version before, which has none (upgrade)") << "no table" << false;
    QTest::newRow("saved head cut short") << "UPDATE conversation_headers SET data = substr(data, 1, 40)" << false;
    QTest::newRow("saved bytes cut short")
        << "UPDATE conversation_header_pieces SET data = substr(data, 1, 100)" << false;
    QTest::newRow("a saved piece missing") << "DELETE FROM conversation_header_pieces" << false;
    QTest::newRow("saved whole in the head's row, as by the version before") << "whole" << true;
    QTest::newRow("saved by another version of the store") << "UPDATE conversation_headers SET version = 3" << false;
    QTest::newRow("other messages behind the same ids")
        << "UPDATE email SET hdr_message_id = hdr_message_id || 'x' WHERE hdr_message_id IS NOT NULL" << false;
    // A key only a References names, changed in the saved bytes: no row's
    // Message-ID tells it, and the message it names arrives afterwards.
    QTest::newRow("saved key changed, then the message it names arrived") << "changed key" << false;
}

// Messages that arrive after the saved headers were loaded join the kept
// tables where they lie: a burst at a large account never holds a second
// copy of them.
void TestConversations::arrivalsJoinLoadedHeadersInPlace()
{
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QVERIFY(addMessages(fixture, { "C1 0 - - c - 1", "C2 0 - - c2 c 2", "N 0 A - - - 3" }));
    ProbeStore store;
    const QString file = store.db().databaseName();
    QVERIFY(!groupedOnAThread().isEmpty());
    QVERIFY(store.saveConversationHeaders());
    SharedWorkspaces::forget(file);
    const quint64 full = ConversationGrouping::fullReadings();
    QVERIFY(!groupedOnAThread().isEmpty());
    QCOMPARE(ConversationGrouping::fullReadings(), full);

    const std::shared_ptr<SharedWorkspaces::Entry> entry = SharedWorkspaces::of(file, 1);
    QVERIFY(entry && entry->workspace);
    const auto tables = [&entry] {
        QMutexLocker lock(&entry->mutex);
        return std::make_tuple(
            entry->workspace->headers.data(), entry->workspace->references.data(), entry->workspace->headers.size());
    };
    const auto loaded = tables();
    QVERIFY(addMessages(fixture, { "New1 0 - - new1 c 50", "New2 0 - - new2 new1 51", "New3 0 - - new3 - 52" }));
    QVERIFY(groupedOnAThread().contains(QString::number(fixture.id("New3"))));
    const auto after = tables();
    QCOMPARE(std::get<2>(after), std::get<2>(loaded) + 3);
    QCOMPARE(std::get<0>(after), std::get<0>(loaded));
    QCOMPARE(std::get<1>(after), std::get<1>(loaded));
    QCOMPARE(ConversationGrouping::fullReadings(), full);
}

void TestConversations::refreshPassesTheFolderIndexThroughAFewPages()
{
    // After each batch of a burst of arrivals a lane refreshes the grouping
    // with the narrow scan, which passes the account's whole folder index:
    // the lane's connection must not keep those pages (tens of MiB on a
    // large account) in its page cache, and keeps its cache's size.
    MessageFixture fixture;
    QVERIFY(fixture.db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) INSERT INTO "
        "email(profile_id, "
        "type, hdr_message_id, sending_date, received_date) SELECT 1, 0, '<m' || i || '@t>', "
        "printf('2024-05-01T10:%02d:%02d.000Z', i / 60 % 60, i % 60), '2024-05-01T10:00:00.000Z' FROM n"));
    QVERIFY(!groupedOnAThread().isEmpty());
    QVERIFY(addMessages(fixture, { "New 0 - - new - 50" }));
    const quint64 narrow = ConversationGrouping::narrowReadings();
    const LaneGrouping lane = groupedOnALane();
    QCOMPARE(ConversationGrouping::narrowReadings() - narrow, quint64(1));
    QVERIFY(lane.ids.contains(QString::number(fixture.id("New"))));
    QVERIFY2(lane.cacheUsed >= 0 && lane.cacheUsed < 2 * 1024 * 1024, qPrintable(QString::number(lane.cacheUsed)));
    QCOMPARE(lane.cacheSize, QStringList { "-40960" });
}

void TestConversations::fullReadPassesTheAccountThroughAFewPages()
{
    // A start without saved headers (the first after an update) reads every
    // header of the account once: the connection must not keep those pages
    // (tens of MiB on a large account) in its page cache for as long as it
    // lives.
    MessageFixture fixture;
    QVERIFY(fixture.db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) INSERT INTO "
        "email(profile_id, type, hdr_message_id, hdr_references, sending_date, received_date) SELECT 1, 0, "
        "'<m' || i || '@t>', CASE WHEN i % 2 = 0 THEN '<m' || (i - 1) || '@t>' ELSE '' END, "
        "printf('2024-05-01T10:%02d:%02d.000Z', i / 60 % 60, i % 60), '2024-05-01T10:00:00.000Z' FROM n"));
    const quint64 full = ConversationGrouping::fullReadings();
    const LaneGrouping lane = groupedOnALane();
    QCOMPARE(ConversationGrouping::fullReadings() - full, quint64(1));
    QVERIFY(!lane.ids.isEmpty());
    QVERIFY2(lane.cacheUsed >= 0 && lane.cacheUsed < 2 * 1024 * 1024, qPrintable(QString::number(lane.cacheUsed)));
    QCOMPARE(lane.cacheSize, QStringList { "-40960" });
}

void TestConversations::startGroupsFromSavedHeaders()
{
    // A start saves the headers its groupings read; the next process groups
    // from them and the folder index alone, with the result of a full
    // grouping. Headers that do not fit the store (or none at all, as in a
    // store of the version before) make it read the account whole, as
    // before, and save them for the start after.
    QFETCH(QString, between);
    QFETCH(bool, fromSaved);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QVERIFY(addMessages(
        fixture, { "C1 0 - - c - 1", "C2 2 - d c2 c 3", "C3 0 A - c3 c 2", "N 0 A - - - 6", "L 0 - - l gone 7" }));
    ProbeStore store;
    const QString file = store.db().databaseName();
    QVERIFY(!groupedOnAThread().isEmpty());
    QVERIFY(store.saveConversationHeaders());
    QCOMPARE(store.rows("SELECT count(*) FROM conversation_headers WHERE profile_id = 1"), QStringList { "1" });
    // Saved once: nothing new to save.
    QVERIFY(store.saveConversationHeaders());

    if (between == "arrived") {
        QVERIFY(addMessages(fixture, { "New1 0 - - new1 c 50", "New2 0 - - new2 new1 51", "New3 0 - - - - 52" }));
    } else if (between == "changed key") {
        QVERIFY(store.exec("UPDATE conversation_header_pieces SET data = CAST(replace(data, CAST('<gone@t>' AS BLOB), "
                           "CAST('<gona@t>' AS BLOB)) AS BLOB)"));
        QCOMPARE(store.rows(
                     "SELECT typeof(data), instr(data, CAST('<gona@t>' AS BLOB)) > 0 FROM conversation_header_pieces"),
            QStringList { "blob|1" });
        QVERIFY(addMessages(fixture, { "G 0 - - gone - 8" }));
    } else if (between == "whole") {
        QCOMPARE(store.rows("SELECT count(*) FROM conversation_header_pieces"), QStringList { "1" });
        QVERIFY(store.exec("UPDATE conversation_headers SET data = CAST(data || (SELECT data FROM "
                           "conversation_header_pieces) AS BLOB)"));
        QVERIFY(store.exec("DELETE FROM conversation_header_pieces"));
    } else if (between == "no table") {
        QVERIFY(store.exec("DROP TABLE conversation_headers"));
        DbManager upgraded;
        QVERIFY(upgraded.init());
    } else if (!between.isEmpty()) {
        QVERIFY(store.exec(between));
    }
    // The next process: nothing kept in memory.
    SharedWorkspaces::forget(file);
    const quint64 full = ConversationGrouping::fullReadings();
    const quint64 narrow = ConversationGrouping::narrowReadings();
    const QString started = groupedOnAThread();
    QCOMPARE(ConversationGrouping::fullReadings() - full, quint64(fromSaved ? 0 : 1));
    QCOMPARE(ConversationGrouping::narrowReadings() - narrow, quint64(fromSaved ? 1 : 0));
    ProbeStore whole; // the window's connection: a full grouping of its own
    bool ok = false;
    QCOMPARE(started, whole.groupedEmailIdsStringByType2(1, InboxEmail, &ok));
    QVERIFY(ok);
    QCOMPARE(groupedOnAThread(), started);

    // Whatever that start read is saved for the start after it.
    QVERIFY(store.saveConversationHeaders());
    SharedWorkspaces::forget(file);
    const quint64 fullAfter = ConversationGrouping::fullReadings();
    QCOMPARE(groupedOnAThread(), started);
    QCOMPARE(ConversationGrouping::fullReadings(), fullAfter);

    if (between.isEmpty()) {
        // A removed account takes its saved headers with it, and a save
        // due for it meanwhile writes nothing (and does not fail).
        QVERIFY(store.exec("DELETE FROM conversation_headers"));
        SharedWorkspaces::forget(file);
        QCOMPARE(groupedOnAThread(), started); // read whole: due to be saved
        QVERIFY(store.exec(
            QStringLiteral("INSERT INTO conversation_headers VALUES (1, %1, X'00')").arg(DbManager::kDbVersion)));
        QVERIFY(store.exec("DELETE FROM profile WHERE id = 1"));
        QCOMPARE(store.rows("SELECT count(*) FROM conversation_headers"), QStringList { "0" });
        QCOMPARE(store.rows("SELECT count(*) FROM conversation_header_pieces"), QStringList { "0" });
        QVERIFY(store.saveConversationHeaders());
        QCOMPARE(store.rows("SELECT count(*) FROM conversation_headers"), QStringList { "0" });
    }
}

void TestConversations::readAheadServesTheFirstGroupingOfAnotherConnection_data()
{
    // What another connection commits between the start's read ahead and
    // the first grouping, and whether that grouping reads the states again.
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("nothing") << "" << false;
    QTest::newRow("a message moved to the Trash") << "UPDATE email SET is_deleted = 1 WHERE subject = 'N'" << true;
    QTest::newRow("a message marked read") << "UPDATE email SET is_read = 1 WHERE subject = 'C1'" << true;
    QTest::newRow("mail arrived") << "arrived" << true;
    // The start's updates that find nothing to change take no write lock.
    QTest::newRow("the sender's start releases a message left locked") << "unlock locked" << true;
    QTest::newRow("the sender's start finds no message locked") << "unlock" << false;
    QTest::newRow("the start finds every download record dated") << "date" << false;
    // The commit that begins the WAL anew after a checkpoint writes a page
    // as it was.
    QTest::newRow("a worker begins the write-ahead log anew") << "begin log" << false;
}

void TestConversations::readAheadServesTheFirstGroupingOfAnotherConnection()
{
    // The start reads the saved headers and the states of the rows on a
    // connection of its own while the window is made; the first page's
    // grouping runs on another connection, which groups from that reading
    // in memory while the store holds the same commits, and reads again
    // after any commit, with the result of a full grouping either way.
    QFETCH(QString, between);
    QFETCH(bool, readAgain);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QVERIFY(addMessages(fixture, { "C1 0 - - c - 1", "C2 2 - d c2 c 3", "C3 0 A - c3 c 2", "N 0 - - n - 6" }));
    ProbeStore store;
    const QString file = store.db().databaseName();
    QVERIFY(!groupedOnAThread().isEmpty());
    if (between == "unlock") // the start before released them
        QVERIFY(store.unlockMessages());
    QVERIFY(store.saveConversationHeaders());
    // The next process.
    SharedWorkspaces::forget(file);
    ConversationHeaders::readSaved();
    if (between == "arrived")
        QVERIFY(addMessages(fixture, { "New1 0 - - new1 c 50", "New2 0 - - - - 51" }));
    else if (between.startsWith("unlock"))
        QVERIFY(store.unlockMessages());
    else if (between == "date")
        QVERIFY(DownloadRecords(&store).dateUndated());
    else if (between == "begin log") {
        // Its commit syncs the new log's header.
        quint64 syncs = 0;
        std::thread([&syncs] {
            ProbeStore worker;
            const quint64 before = SqlCipherDriver::syncsOfThisThread();
            worker.beginLogAhead();
            syncs = SqlCipherDriver::syncsOfThisThread() - before;
        }).join();
        QVERIFY(syncs > 0);
    }
    else if (!between.isEmpty())
        QVERIFY(store.exec(between));

    const quint64 full = ConversationGrouping::fullReadings();
    const quint64 narrow = ConversationGrouping::narrowReadings();
    const QString started = groupedOnAThread();
    QCOMPARE(ConversationGrouping::fullReadings(), full);
    QCOMPARE(ConversationGrouping::narrowReadings() - narrow, quint64(readAgain ? 1 : 0));
    ProbeStore whole; // the window's connection: a full grouping of its own
    bool ok = false;
    QCOMPARE(started, whole.groupedEmailIdsStringByType2(1, InboxEmail, &ok));
    QVERIFY(ok);
    if (!readAgain) {
        // Nor the next connection, for the other folders.
        std::thread lane([&ok] {
            DbManager other;
            other.groupedEmailIdsStringTrash(1, &ok);
        });
        lane.join();
        QVERIFY(ok);
        QCOMPARE(ConversationGrouping::narrowReadings(), narrow);
    }
}

void TestConversations::groupingsBeforeTheFirstPageTakeTheStoreAsTheStartReadIt_data()
{
    // What another connection commits after the start's read ahead, before
    // the window's first page.
    QTest::addColumn<QString>("between");
    QTest::newRow("nothing") << "";
    QTest::newRow("a download run's batch") << "arrived";
    QTest::newRow("a message moved to the Trash") << "UPDATE email SET is_deleted = 1 WHERE subject = 'N'";
}

void TestConversations::groupingsBeforeTheFirstPageTakeTheStoreAsTheStartReadIt()
{
    // Until the window's first page the lanes group for that page from the
    // states the start's read ahead read, whatever was committed after it,
    // without reading every row again; other groupings (the tree's counts)
    // read the store as it is. The end of that time tells whether anything
    // was committed (the window then asks for its page again), and the
    // groupings after it are of the store as it is.
    QFETCH(QString, between);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QVERIFY(addMessages(fixture, { "C1 0 - - c - 1", "C2 2 - d c2 c 3", "C3 0 A - c3 c 2", "N 0 - - n - 6" }));
    ProbeStore store;
    const QString file = store.db().databaseName();
    QVERIFY(!groupedOnAThread().isEmpty());
    QVERIFY(store.saveConversationHeaders());
    // The next process.
    SharedWorkspaces::forget(file);
    ConversationHeaders::beginStartPage();
    const auto ended = qScopeGuard([] { ConversationHeaders::endStartPage(); });
    ConversationHeaders::readSaved();
    bool ok = false;
    const QString asRead = store.groupedEmailIdsStringByType2(1, InboxEmail, &ok);
    QVERIFY(ok);
    if (between == "arrived")
        QVERIFY(addMessages(fixture, { "New1 0 - - new1 c 50", "New2 0 - - - - 51" }));
    else if (!between.isEmpty())
        QVERIFY(store.exec(between));

    const quint64 narrow = ConversationGrouping::narrowReadings();
    // The first page's count and page, each a grouping of its own.
    QCOMPARE(groupedOnAThread(true), asRead);
    QCOMPARE(groupedOnAThread(true), asRead);
    QCOMPARE(ConversationGrouping::narrowReadings(), narrow);
    ProbeStore whole; // the window's connection: a full grouping of its own
    const QString now = whole.groupedEmailIdsStringByType2(1, InboxEmail, &ok);
    QVERIFY(ok);
    QCOMPARE(now == asRead, between.isEmpty());
    QCOMPARE(groupedOnAThread(), now);
    QCOMPARE(ConversationGrouping::narrowReadings() - narrow, quint64(between.isEmpty() ? 0 : 1));
    QCOMPARE(ConversationHeaders::endStartPage(), !between.isEmpty());

    // After the end a commit is read by the first page's lanes as well.
    QVERIFY(store.exec("UPDATE email SET is_deleted = 1 WHERE subject = 'C1'"));
    QCOMPARE(groupedOnAThread(true), whole.groupedEmailIdsStringByType2(1, InboxEmail, &ok));
    QVERIFY(!ConversationHeaders::endStartPage());
}

void TestConversations::statesReadBesideTheRestoreEqualTheSequentialReading_data()
{
    // What happened to the store between the start that saved the headers
    // and the next one.
    QTest::addColumn<QString>("between");
    QTest::newRow("nothing") << "";
    QTest::newRow("mail arrived, whose headers are not saved") << "arrived";
    QTest::newRow("a copy moved to the Trash") << "UPDATE email SET is_deleted = 1 WHERE subject = 'T2'";
    QTest::newRow("a conversation's message marked read") << "UPDATE email SET is_read = 1 WHERE subject = 'C1'";
}

void TestConversations::statesReadBesideTheRestoreEqualTheSequentialReading()
{
    // The start reads the states of the rows on a connection of its own
    // while the saved headers are restored on another, and files them under
    // the headers once they are there: the states are those a reading after
    // the restore gives, and every folder groups from them in memory.
    QFETCH(QString, between);

    MessageFixture fixture;
    ProbeStore store;
    QVERIFY(savedStart(fixture, store));
    const QString file = store.db().databaseName();
    const QByteArray saved = keptHeaders(file);
    QVERIFY(!saved.isEmpty());
    if (between == "arrived")
        QVERIFY(addMessages(fixture, { "New1 0 - - new1 c 50", "New2 0 - - - - 51", "New3 0 - - t c 7" }));
    else if (!between.isEmpty())
        QVERIFY(store.exec(between));

    // The states read after the restore, on one connection.
    const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(store.db());
    const int largestId = store.rows("SELECT max(id) FROM email").value(0).toInt();
    auto sequential = ConversationGrouping::newWorkspace();
    QVERIFY(ConversationGrouping::restoreHeaders(
        *sequential, saved.constData(), size_t(saved.size()), mark.schemaVersion, largestId));
    ConversationGrouping::prepareHeaders(*sequential, true, 0, mark.schemaVersion);
    QVERIFY(ConversationGrouping::readStates(store.db(), 1, *sequential, mark, true));
    QVERIFY(sequential->pending.size() == (between == "arrived" ? 3u : 0u));

    // The next process's start.
    SharedWorkspaces::forget(file);
    const quint64 full = ConversationGrouping::fullReadings();
    ConversationHeaders::readSaved();
    QCOMPARE(ConversationGrouping::fullReadings(), full);
    const std::shared_ptr<SharedWorkspaces::Entry> entry = SharedWorkspaces::of(file, 1);
    QVERIFY(entry && entry->workspace);
    QMutexLocker locker(&entry->mutex);
    QCOMPARE(statesOf(*entry->workspace), statesOf(*sequential));
    const QStringList expected = everyScan(store, nullptr);
    QCOMPARE(everyScan(store, sequential.get()), expected);
    QCOMPARE(everyScan(store, entry->workspace.get()), expected);
}

void TestConversations::statesReadBesideTheRestoreAreOfTheirOwnSnapshot_data()
{
    // What comes while the reading beside waits for the restore, after its
    // rows are read.
    QTest::addColumn<QString>("during");
    QTest::newRow("another connection commits a change") << "commit";
    QTest::newRow("mail arrives") << "arrived";
    QTest::newRow("a quit stops the reading") << "stop";
}

void TestConversations::statesReadBesideTheRestoreAreOfTheirOwnSnapshot()
{
    // The states read beside the restore are of the store as their read
    // transaction saw it, under that reading's mark and version: what is
    // committed before they are filed is not in them, and a grouping after
    // it reads the states again (the start's first page takes them as read,
    // and is told). A quit meanwhile leaves no states kept.
    QFETCH(QString, during);

    MessageFixture fixture;
    ProbeStore store;
    QVERIFY(savedStart(fixture, store));
    const QString file = store.db().databaseName();
    const QByteArray saved = keptHeaders(file);
    QVERIFY(!saved.isEmpty());
    const SqlCipherDriver::ContentMark storeMark = SqlCipherDriver::contentMark(store.db());
    const int largestId = store.rows("SELECT max(id) FROM email").value(0).toInt();
    const QStringList before = everyScan(store, nullptr);

    auto workspace = ConversationGrouping::newWorkspace();
    bool read = false;
    bool changed = false;
    bool restored = false;
    std::thread beside([&] {
        ProbeStore reader;
        const SqlCipherDriver::ContentMark mark = SqlCipherDriver::contentMark(reader.db());
        read = ConversationGrouping::readStatesBeside(reader.db(), 1, *workspace, mark, [&] {
            if (during == "stop") {
                reader.stopReading();
                changed = true;
            } else {
                ProbeStore writer;
                changed = during == "arrived" ? addMessages(fixture, { "New1 0 - - new1 c 50", "New2 0 - - - - 51" })
                                              : writer.exec("UPDATE email SET is_deleted = 1 WHERE subject = 'N'");
            }
            restored = ConversationGrouping::restoreHeaders(
                *workspace, saved.constData(), size_t(saved.size()), storeMark.schemaVersion, largestId);
            ConversationGrouping::prepareHeaders(*workspace, true, 0, storeMark.schemaVersion);
            return restored;
        });
    });
    beside.join();
    QVERIFY(changed);
    QVERIFY(restored);
    if (during == "stop") {
        // The pending rows or the ties read nothing more.
        QVERIFY(!read);
        QVERIFY(!workspace->statesKept);
        return;
    }
    QVERIFY(read);
    QVERIFY(workspace->statesKept && workspace->statesOfStart);

    // Until the first page, the start's states as read, told as overtaken.
    const quint64 narrow = ConversationGrouping::narrowReadings();
    {
        ConversationGrouping asRead;
        bool overtaken = false;
        QCOMPARE(asRead.refresh(store.db(), ConversationScan::Standard, 1, InboxEmail, *workspace,
                     SqlCipherDriver::contentMark(store.db()), &overtaken),
            ConversationGrouping::Refresh::Done);
        QVERIFY(overtaken);
        QCOMPARE(QStringList { "scan 0 type 0" } + answers(asRead), before.mid(0, 7));
    }
    QCOMPARE(ConversationGrouping::narrowReadings(), narrow);
    // Any other grouping reads them again, with the commit.
    const QStringList after = everyScan(store, nullptr);
    QVERIFY(after != before);
    QStringList again = everyScan(store, workspace.get());
    QCOMPARE(again.takeLast(), QStringLiteral("read again"));
    QCOMPARE(again, after);
}

void TestConversations::startWhoseSavedHeadersDoNotServeReadsTheAccountWhole_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("saved head cut short") << "UPDATE conversation_headers SET data = substr(data, 1, 40)";
    QTest::newRow("a saved piece missing") << "DELETE FROM conversation_header_pieces";
    QTest::newRow("saved by another version of the store") << "UPDATE conversation_headers SET version = 3";
    QTest::newRow("other messages behind the same ids")
        << "UPDATE email SET hdr_message_id = hdr_message_id || 'x' WHERE hdr_message_id IS NOT NULL";
}

void TestConversations::startWhoseSavedHeadersDoNotServeReadsTheAccountWhole()
{
    // Saved headers that do not read back or are not of this store leave
    // the start's states unread: the rows read beside them are dropped, and
    // the first grouping reads the account whole, as without the start's read.
    QFETCH(QString, change);

    MessageFixture fixture;
    ProbeStore store;
    QVERIFY(savedStart(fixture, store));
    const QString file = store.db().databaseName();
    QVERIFY(store.exec(change));

    SharedWorkspaces::forget(file);
    ConversationHeaders::readSaved();
    {
        const std::shared_ptr<SharedWorkspaces::Entry> entry = SharedWorkspaces::of(file, 1);
        QVERIFY(entry && entry->workspace);
        QMutexLocker locker(&entry->mutex);
        QVERIFY(entry->savedRead);
        QVERIFY(!ConversationGrouping::knowsHeaders(*entry->workspace));
        QVERIFY(!entry->workspace->statesKept);
        QVERIFY(entry->workspace->messages.empty() && entry->workspace->singles.empty());
    }
    const quint64 full = ConversationGrouping::fullReadings();
    const QString started = groupedOnAThread();
    QCOMPARE(ConversationGrouping::fullReadings() - full, quint64(1));
    ProbeStore whole;
    bool ok = false;
    QCOMPARE(started, whole.groupedEmailIdsStringByType2(1, InboxEmail, &ok));
    QVERIFY(ok);
}

void TestConversations::startStoppedBeforeItsReadReadsNothing()
{
    // A quit before the start's read began: it reads nothing, and the first
    // grouping reads the saved headers itself.
    MessageFixture fixture;
    ProbeStore store;
    QVERIFY(savedStart(fixture, store));
    const QString file = store.db().databaseName();

    SharedWorkspaces::forget(file);
    ConversationHeaders::ReadingStop stop;
    stop.stop();
    const quint64 narrow = ConversationGrouping::narrowReadings();
    ConversationHeaders::readSaved(&stop);
    QCOMPARE(ConversationGrouping::narrowReadings(), narrow);
    {
        const std::shared_ptr<SharedWorkspaces::Entry> entry = SharedWorkspaces::of(file, 1);
        QVERIFY(entry && entry->workspace);
        QMutexLocker locker(&entry->mutex);
        QVERIFY(!entry->savedRead);
    }
    const quint64 full = ConversationGrouping::fullReadings();
    const QString started = groupedOnAThread();
    QCOMPARE(ConversationGrouping::fullReadings(), full);
    QCOMPARE(ConversationGrouping::narrowReadings() - narrow, quint64(1));
    ProbeStore whole;
    bool ok = false;
    QCOMPARE(started, whole.groupedEmailIdsStringByType2(1, InboxEmail, &ok));
    QVERIFY(ok);
}

void TestConversations::restoredNumbers_data()
{
    // The keys numbered before the save (the saved records are theirs, one
    // key of the same length put in place of another where said), and the
    // key learned after the restore with the number it gets (-1: the
    // numbers are full, and the reading that learned it starts anew).
    QTest::addColumn<QByteArrayList>("keys");
    QTest::addColumn<int>("replaced");
    QTest::addColumn<QByteArray>("learned");
    QTest::addColumn<int>("number");
    const QByteArrayList keys { "<a1@x>", "<b2@x>", "<c3@x>", "<d4@x>" };
    QTest::newRow("a restored key keeps its number") << keys << -1 << QByteArray("<c3@x>") << 2;
    QTest::newRow("a new key takes the next number") << keys << -1 << QByteArray("<e5@x>") << 4;
    QTest::newRow("the first restored key") << keys << -1 << QByteArray("<a1@x>") << 0;
    QTest::newRow("a key saved twice fills the numbers") << keys << 3 << QByteArray("<e5@x>") << -1;
}

void TestConversations::restoredNumbers()
{
    QFETCH(QByteArrayList, keys);
    QFETCH(int, replaced);
    QFETCH(QByteArray, learned);
    QFETCH(int, number);
    const auto bytesOf = [](const QByteArray &key) { return SqlCipherCursor::Bytes { key.constData(), key.size() }; };
    ConversationRows::Numbers saved;
    saved.clear(int(keys.size()));
    for (const QByteArray &key : keys)
        saved.number(bytesOf(key));
    QByteArray records(saved.recordsData(), int(saved.recordsSize()));
    if (replaced >= 0) {
        // The replaced key's bytes become those of the first key.
        const int at = records.indexOf(keys.at(replaced));
        QVERIFY(at > 0);
        records.replace(at, keys.first().size(), keys.first());
    }
    ConversationRows::Numbers restored;
    std::memcpy(restored.savedRecords(size_t(records.size())), records.constData(), size_t(records.size()));
    QVERIFY(restored.restore(int(keys.size())));
    QCOMPARE(restored.count(), int(keys.size()));
    // The restore itself makes no look-up table: a start that reads saved
    // headers for its first page learns no key before it.
    QCOMPARE(restored.tableBytes(), size_t(0));
    for (int i = 0; i < int(keys.size()); ++i)
        QCOMPARE(QByteArray(restored.key(i).data, restored.key(i).size), i == replaced ? keys.first() : keys.at(i));
    const int given = restored.number(bytesOf(learned));
    QCOMPARE(restored.full() ? -1 : given, number);
    if (number < 0)
        return;
    QVERIFY(restored.tableBytes() > 0);
    // Every key keeps its number after the table is made.
    for (int i = 0; i < int(keys.size()); ++i)
        QCOMPARE(restored.number(bytesOf(keys.at(i))), i);
    QCOMPARE(restored.number(bytesOf(learned)), number);
    QVERIFY(!restored.full());
}

void TestConversations::oversizedSavedHeadersAreRefusedFromTheirHead_data()
{
    // A count of the saved head made larger (the bytes after it made as
    // long as it claims), and the bytes that adds: more than the store's
    // ids can hold is refused from the head, before any buffer is sized or
    // a byte after the head read.
    QTest::addColumn<int>("field"); // the count's place in the head
    QTest::addColumn<qint64>("added");
    QTest::addColumn<qint64>("addedBytes");
    QTest::newRow("keys beyond the headers and References") << 16 << qint64(1 << 20) << qint64(0);
    QTest::newRow("record bytes beyond 2 KiB a key") << 24 << qint64(64 << 20) << qint64(64 << 20);
    QTest::newRow("headers beyond the store's ids") << 32 << qint64(4 << 20) << qint64(4 << 20) * 16;
    QTest::newRow("References beyond 128 a message") << 40 << qint64(16 << 20) << qint64(16 << 20) * 4;
}

void TestConversations::oversizedSavedHeadersAreRefusedFromTheirHead()
{
    QFETCH(int, field);
    QFETCH(qint64, added);
    QFETCH(qint64, addedBytes);
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    QVERIFY(addMessages(fixture, changeMailbox()));
    ProbeStore db;
    auto workspace = ConversationGrouping::newWorkspace();
    ConversationGrouping grouping;
    QVERIFY(fullGrouping(db, ConversationScan::Standard, *workspace, grouping));
    const int largestId = ConversationGrouping::lastKnownId(*workspace);
    QByteArray saved = ConversationGrouping::savedHeaders(*workspace);
    QVERIFY(!saved.isEmpty());
    qint64 count = 0;
    std::memcpy(&count, saved.constData() + field, sizeof count);
    count += added;
    std::memcpy(saved.data() + field, &count, sizeof count);
    // The saved bytes, then as many zeros as the head claims.
    const size_t size = size_t(saved.size()) + size_t(addedBytes);
    size_t read = 0;
    const auto reader = [&saved, &read](char *into, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i, ++read)
            into[i] = read < size_t(saved.size()) ? saved.at(int(read)) : '\0';
        return true;
    };
    auto restored = ConversationGrouping::newWorkspace();
    QVERIFY(!ConversationGrouping::restoreHeaders(*restored, size, reader, 1, largestId));
    QVERIFY(!ConversationGrouping::knowsHeaders(*restored));
    QCOMPARE(read, ConversationGrouping::HeaderSave::headBytes());
    QVERIFY(ConversationGrouping::keptBytes(*restored) < 1024 * 1024);
}

void TestConversations::smallAccountInALargeStoreIsSizedByItsRows()
{
    // The store gave 200,000 ids before the account's few messages (to
    // another account since removed): the account's kept and saved
    // headers are those of its own rows, not of every id below them.
    MessageFixture fixture;
    ProbeStore store;
    QVERIFY(store.exec("DELETE FROM sqlite_sequence WHERE name = 'email'"));
    QVERIFY(store.exec("INSERT INTO sqlite_sequence(name, seq) VALUES ('email', 200000)"));
    QVERIFY(addMessages(fixture, changeMailbox()));
    QCOMPARE(store.rows("SELECT min(id) > 200000 FROM email"), QStringList { "1" });
    const QString file = store.db().databaseName();
    const QString started = groupedOnAThread();
    QVERIFY(!started.isEmpty() && started != "failed");
    QVERIFY(store.saveConversationHeaders());
    const QStringList length = store.rows("SELECT length(data) + (SELECT sum(length(data)) FROM "
                                          "conversation_header_pieces WHERE profile_id = 1) FROM conversation_headers "
                                          "WHERE profile_id = 1");
    QCOMPARE(length.size(), 1);
    QVERIFY2(length.first().toInt() < 4096, qPrintable(length.first()));
    // The next start groups from them, with the same result.
    SharedWorkspaces::forget(file);
    const quint64 full = ConversationGrouping::fullReadings();
    QCOMPARE(groupedOnAThread(), started);
    QCOMPARE(ConversationGrouping::fullReadings(), full);
}

void TestConversations::headerSaveLetsOthersReadUntilEachCommit()
{
    // The headers of a large account are saved in pieces, each a
    // transaction of its own with a small page cache. A piece whose pages do
    // not fit that cache spills them into the file before its commit, and
    // from then on every other connection (the window's) is locked out
    // until the piece is written. Another connection reads up to each
    // commit.
    MessageFixture fixture;
    QVERIFY(fixture.db().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
        "INSERT INTO email(profile_id, type, subject, hdr_message_id, hdr_references) "
        "SELECT 1, 0, 'M' || i, '<' || i || '.' || printf('%0100d', i) || '@t>', "
        "CASE WHEN i % 3 = 0 THEN '<' || (i - 1) || '.' || printf('%0100d', i - 1) || '@t>' END FROM n"));
    ProbeStore store;
    const QString started = groupedOnAThread();
    QVERIFY(!started.isEmpty() && started != "failed");

    sqlite3 *reader = nullptr;
    QCOMPARE(sqlite3_open_v2(
                 QFile::encodeName(store.db().databaseName()).constData(), &reader, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    const auto closeReader = qScopeGuard([reader] { sqlite3_close(reader); });
    struct Commits
    {
        sqlite3 *reader;
        int made = 0;
        int lockedOut = 0;
    } commits { reader };
    // A read on a connection that does not wait for locks.
    static const auto readsNow = [](sqlite3 *db) {
        sqlite3_stmt *statement = nullptr;
        int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM profile", -1, &statement, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        return rc;
    };
    QCOMPARE(readsNow(reader), SQLITE_ROW);
    sqlite3 *writer = SqlCipherDriver::connectionOf(store.db());
    QVERIFY(writer);
    // Each COMMIT as it begins, before it takes the file for itself: the
    // piece's pages are in the writer's cache still, unless they were
    // spilled into the file.
    sqlite3_trace_v2(
        writer, SQLITE_TRACE_STMT,
        [](unsigned, void *data, void *statement, void *) {
            auto *commits = static_cast<Commits *>(data);
            if (qstrcmp(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)), "COMMIT;") != 0)
                return 0;
            ++commits->made;
            if (readsNow(commits->reader) == SQLITE_BUSY)
                ++commits->lockedOut;
            return 0;
        },
        &commits);
    const bool saved = store.saveConversationHeaders();
    sqlite3_trace_v2(writer, 0, nullptr, nullptr);
    QVERIFY(saved);
    const QStringList length
        = store.rows("SELECT sum(length(data)) FROM conversation_header_pieces WHERE profile_id = 1");
    QCOMPARE(length.size(), 1);
    QVERIFY2(length.first().toInt() > (1 << 20), qPrintable(length.first()));
    QVERIFY2(commits.made > 3, qPrintable(QString::number(commits.made)));
    QCOMPARE(commits.lockedOut, 0);
    // What was written in pieces groups as the account does.
    SharedWorkspaces::forget(store.db().databaseName());
    const quint64 full = ConversationGrouping::fullReadings();
    QCOMPARE(groupedOnAThread(), started);
    QCOMPARE(ConversationGrouping::fullReadings(), full);
}

void TestConversations::answeredInboxConversationSortsByItsReceivedMessage_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("page");
    // The user's reply R (Sent, newest, no received date) stands for the
    // conversation; the Inbox shows and dates the row by the question Q it
    // answered, by the sending date (List View) and by the received date
    // (Table View) alike.
    const struct
    {
        const char *name;
        QStringList messages;
        QStringList page;
    } cases[] = {
        { "answered question: by the question's date",
            { "Q 0 - - q - 3", "M1 0 - - m1 - 1", "M2 0 - - m2 - 6", "R 2 - - r q 9" }, { "M2", "R", "M1" } },
        { "the newest received answer counts, not the first question",
            { "Q 0 - - q - 1", "A 0 - - a q 7", "M1 0 - - m1 - 5", "R 2 - - r q,a 9" }, { "R", "M1" } },
        { "a received message in the Trash does not date the row",
            { "Q 0 - - q - 1", "A 0 - d a q 7", "M1 0 - - m1 - 5", "R 2 - - r q,a 9" }, { "M1", "R" } },
        { "a conversation of received mail keeps its newest message's date",
            { "Q 0 - - q - 1", "A 0 - - a q 7", "M1 0 - - m1 - 5" }, { "A", "M1" } },
    };
    for (const auto &c : cases) {
        for (const int column : { 7, 8 }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                QLatin1String(c.name), column == 7 ? QStringLiteral("sending date") : QStringLiteral("received date"))))
                << column << c.messages << c.page;
        }
    }
}

void TestConversations::answeredInboxConversationSortsByItsReceivedMessage()
{
    QFETCH(int, column);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, page);
    MessageFixture fixture;
    QVERIFY(addMessages(fixture, messages));
    // Mail the user wrote was never received.
    fixture.db().exec(QStringLiteral("UPDATE email SET received_date = NULL WHERE type <> 0"));
    bool ok = false;
    QCOMPARE(
        fixture.names(fixture.db().emailsListGrouped(1, InboxEmail, column, Qt::DescendingOrder, 1, &ok, true)), page);
    QVERIFY(ok);
    std::reverse(page.begin(), page.end());
    QCOMPARE(
        fixture.names(fixture.db().emailsListGrouped(1, InboxEmail, column, Qt::AscendingOrder, 1, &ok, true)), page);
    // Lanes' connections order it alike: the first reads the account whole,
    // the second after a change refreshes from what it kept.
    std::reverse(page.begin(), page.end());
    const auto onALane = [&fixture, column] {
        QString names;
        std::thread lane([&names, &fixture, column] {
            DbManager store;
            bool laneOk = false;
            names = fixture.names(store.emailsListGrouped(1, InboxEmail, column, Qt::DescendingOrder, 1, &laneOk, true))
                        .join(QLatin1Char(','));
        });
        lane.join();
        return names;
    };
    QCOMPARE(onALane(), page.join(QLatin1Char(',')));
    QVERIFY(addMessages(fixture, { "LATE 1 - - late - 30" }));
    const quint64 readings = ConversationGrouping::fullReadings();
    QCOMPARE(onALane(), page.join(QLatin1Char(',')));
    QCOMPARE(ConversationGrouping::fullReadings(), readings);
}

void TestConversations::writeCommitsWhileAReadingKeepsItsSnapshot_data()
{
    QTest::addColumn<bool>("storeCheck");
    QTest::newRow("a lane's grouping") << false;
    QTest::newRow("the store check of a start") << true;
}

// A long reading (a lane's grouping, the store check) goes on while the
// receiver stores a batch: the batch is committed at once, and the reading
// sees the store as it was when it began, to its end.
void TestConversations::writeCommitsWhileAReadingKeepsItsSnapshot()
{
    QFETCH(bool, storeCheck);
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    bool ok = false;
    const QString before = fixture.db().groupedEmailIdsStringByType2(1, InboxEmail, &ok);
    QVERIFY(ok);
    QSemaphore reading;
    QSemaphore finish;
    QString grouped;
    std::thread lane([&] {
        if (storeCheck) {
            DbManager::setCheckHook([&](const QSqlDatabase &) {
                reading.release();
                finish.acquire();
            });
            DbManager store;
            grouped = store.checkFile() == DbManager::FileVerdict::Sound ? QStringLiteral("sound")
                                                                         : QStringLiteral("no sound verdict");
            return;
        }
        // The lane's grouping inside a reading that began before the batch.
        ProbeStore store;
        store.exec(QStringLiteral("BEGIN"));
        store.rows(QStringLiteral("SELECT count(*) FROM email"));
        reading.release();
        finish.acquire();
        bool laneOk = false;
        grouped = store.groupedEmailIdsStringByType2(1, InboxEmail, &laneOk);
        store.exec(QStringLiteral("COMMIT"));
    });
    // A failed check below still ends the thread.
    const auto joined = qScopeGuard([&] {
        DbManager::setCheckHook(nullptr);
        if (lane.joinable()) {
            finish.release();
            lane.join();
        }
    });
    QVERIFY(reading.tryAcquire(1, 30000));
    DbManager receiver;
    Email email;
    email.setProfileId(1);
    email.setSubject(QStringLiteral("arrived"));
    email.setHdrMessageId(QStringLiteral("<arrived@t>"));
    QList<MessageRows> batch { MessageRows() };
    batch.first().email = email;
    batch.first().storesUuid = false;
    QCOMPARE(receiver.addMessages(&batch), 1);
    finish.release();
    lane.join();
    QCOMPARE(grouped, storeCheck ? QStringLiteral("sound") : before);
    QVERIFY(fixture.db().groupedEmailIdsStringByType2(1, InboxEmail, &ok) != before);
}

QTEST_GUILESS_MAIN(TestConversations)
#include "tst_conversations.moc"
