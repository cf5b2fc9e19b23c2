// Message rows with their recipients, attachments, recipient keys and
// download records: writing and reading one message, lists of ids, whole
// folders, removal and what goes with it, conversation members, spam senders.

#include "DownloadRecords.h"
#include "MessageFixture.h"
#include "MessageRows.h"

#include <QtTest>

#include <random>

using namespace StoreTest;

namespace {

// Unlike the helper of the same name in the folder list tests, there is no special case for an
// empty text: it would simply parse to an invalid date. Callers with an optional date test for it
// first, as downloadLists does.
QDateTime utc(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// The list is taken by value, so the caller's own list keeps its order. It is used where a table
// groups names by conversation while the store returns them by date.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Each slot sets up its own MessageFixture and fills it, so the tests can run alone or in any
// order. Tests with a _data partner run once for each row of it, again with a new fixture each
// time.
class TestMessageRows : public QObject
{
    Q_OBJECT

private slots:
    void emailRoundTrip_data();
    void emailRoundTrip();
    void editEmailKeepsThreadHeadersAndRemoval();
    void missingRowsGiveDefaultRecords();
    void failedInsertLeavesIdZero();

    void idListOperations_data();
    void idListOperations();
    void emptyIdListsChangeNothing_data();
    void emptyIdListsChangeNothing();
    void wholeFolderUpdates_data();
    void wholeFolderUpdates();
    void updateSpamByFromAddress_data();
    void updateSpamByFromAddress();

    void removalTakesChildRows_data();
    void removalTakesChildRows();
    void removedMessagesAndTheirFiles();

    void conversationMembers_data();
    void conversationMembers();
    void listsFindTheSameMembersAsOneMessage();
    void hostileReferencesStayInTheirMessage_data();
    void hostileReferencesStayInTheirMessage();

    void recipients();
    void attachments();
    void pageReadsAgreeWithOneMessageReads();
    void publicKeys();

    void downloadRecords();
    void downloadLists_data();
    void downloadLists();
    void removeAccountRecords();
    void receivedMessagesAllOrNothing_data();
    void receivedMessagesAllOrNothing();
    void storedColumnsOfReceivedMessages_data();
    void storedColumnsOfReceivedMessages();
};

void TestMessageRows::emailRoundTrip_data()
{
    QTest::addColumn<int>("customFolderId");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QStringList>("inReplyTo");
    QTest::addColumn<QStringList>("references");
    // The four columns are joined with "|" in the form ProbeStore::rows returns, where a NULL
    // reads as the word NULL and an empty text as nothing. That makes the two distinguishable,
    // which reading back through Email would not.
    QTest::addColumn<QString>("stored"); // custom_folder_id|key|hdr_in_reply_to|hdr_references

    // Folder id 0 and an empty key are stored as NULL, while empty header lists are stored as
    // empty text. Statements that look for messages outside user folders test custom_folder_id IS
    // NULL, so a stored 0 would hide the message from them.
    QTest::newRow("no user folder, no key, no headers")
        << 0 << QByteArray() << QStringList() << QStringList() << "NULL|NULL||";
    QTest::newRow("user folder and a hexadecimal session key")
        << 1 << QByteArray("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
        << QStringList { "<p@x>" } << QStringList { "<r@x>" }
        << "1|0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef|<p@x>|<r@x>";
    // The bytes include values that are not valid UTF-8 and a control character. Latin-1 maps each
    // byte to the character of the same number, so the conversion to text and back loses nothing.
    // The length 5 is passed explicitly, and the references keep their empty middle item as two
    // commas in a row.
    QTest::newRow("Latin-1 key bytes come back unchanged")
        << 0 << QByteArray("\xe9\xff\x01k\x80", 5) << QStringList { "<a@x>", "<b@x>" }
        << QStringList { "<a@x>", "", "<c@x>" }
        << QStringLiteral("NULL|%1|<a@x>,<b@x>|<a@x>,,<c@x>").arg(QString::fromLatin1("\xe9\xff\x01k\x80", 5));
}

void TestMessageRows::emailRoundTrip()
{
    QFETCH(int, customFolderId);
    QFETCH(QByteArray, key);
    QFETCH(QStringList, inReplyTo);
    QFETCH(QStringList, references);
    QFETCH(QString, stored);

    MessageFixture fixture;
    Email email;
    email.setProfileId(1);
    email.setCustomFolderId(customFolderId);
    email.setFromAddress("Anna <anna@example.org>");
    email.setSubject("Grüße");
    email.setEmailText("plain");
    email.setEmailHtml("<p>html</p>");
    email.setSendingDate(utc("2026-03-01T10:11:12Z"));
    email.setReceivedDate(utc("2026-03-01T10:12:00Z"));
    email.setType(SentEmail);
    email.setImportance(HighImportance);
    email.setIsRemoteContentBlocked(true);
    email.setIsRead(true);
    email.setIsMarked(true);
    email.setHdrMessageId("<m@x>");
    email.setHdrInReplyTo(inReplyTo);
    email.setHdrReferences(references);
    // addEmail writes the new id into the record, and the edit that follows needs it to find the
    // row. The key is set on the record after the insert, so this test sees it stored by
    // editEmail.
    QVERIFY(fixture.db().addEmail(&email));
    QVERIFY(email.id() > 0);
    email.setKey(key);
    QVERIFY(fixture.db().editEmail(email));

    // The stored text is checked with a direct query first. A wrong conversion that is undone by
    // an equally wrong one when reading would pass the comparisons below but not this one.
    QCOMPARE(fixture.db().rows(QStringLiteral("SELECT custom_folder_id, key, hdr_in_reply_to, hdr_references FROM "
                                              "email WHERE id = %1")
                                   .arg(email.id())),
        QStringList { stored });

    bool ok = false;
    const Email back = fixture.db().email(email.id(), &ok);
    QVERIFY(ok);
    QCOMPARE(back.id(), email.id());
    QCOMPARE(back.profileId(), 1);
    QCOMPARE(back.customFolderId(), customFolderId);
    QCOMPARE(back.fromAddress(), email.fromAddress());
    QCOMPARE(back.subject(), email.subject());
    QCOMPARE(back.emailText(), email.emailText());
    QCOMPARE(back.emailHtml(), email.emailHtml());
    QCOMPARE(back.sendingDate(), email.sendingDate());
    // Two dates compare equal when they mean the same instant, whatever their zone. The time
    // specification is therefore checked separately.
    QCOMPARE(back.sendingDate().timeSpec(), Qt::UTC);
    QCOMPARE(back.receivedDate(), email.receivedDate());
    // Email returns type and importance as int, and QCOMPARE needs the same type on both sides,
    // hence the casts of the enum values.
    QCOMPARE(back.type(), int(SentEmail));
    QCOMPARE(back.importance(), int(HighImportance));
    QVERIFY(back.isRemoteContentBlocked() && back.isRead() && back.isMarked());
    // These four flags were not set before the insert, so they must come back false; a column read
    // from the wrong position would be likely to show here beside the three true ones above.
    QVERIFY(!back.isDeleted() && !back.isSpam() && !back.isLocked() && !back.isCompletelyRemoved());
    // needEncrypted is not a stored flag. It tells whether the message has a row in public_key,
    // and none was added.
    QVERIFY(!back.needEncrypted());
    QCOMPARE(back.hdrMessageId(), email.hdrMessageId());
    QCOMPARE(back.hdrInReplyTo(), inReplyTo);
    QCOMPARE(back.hdrReferences(), references);
    QCOMPARE(back.key(), key);
    QCOMPARE(fixture.db().emailKey(email.id()), key);
    // The message has no download record here, and reading it as a single message gives an empty
    // uuid.
    QVERIFY(back.uuid().isEmpty());

    // setEmailKey writes the same Latin-1 text.
    QVERIFY(fixture.db().setEmailKey(email.id(), QByteArray("\xfe\x7f", 2)));
    // Two other bytes replace the earlier key, so the value read can only be the one setEmailKey
    // wrote.
    QCOMPARE(fixture.db().emailKey(email.id()), QByteArray("\xfe\x7f", 2));
}

void TestMessageRows::editEmailKeepsThreadHeadersAndRemoval()
{
    MessageFixture fixture;
    Email email;
    email.setProfileId(1);
    email.setHdrMessageId("<m@x>");
    email.setHdrInReplyTo({ "<p@x>" });
    email.setHdrReferences({ "<r@x>", "<p@x>" });
    QVERIFY(fixture.add("message", email));
    email.setId(fixture.id("message"));
    // The removal mark is set in the database after the record was filled, so the copy held here
    // still says false. The edit below must not carry that stale value back into the row.
    QVERIFY(fixture.db().setCompletelyRemoveEmail(email.id()));

    // The copy differs from the row in each field that editEmail has to ignore and in the subject,
    // which it has to write. If the subject did not change, an edit that did nothing at all would
    // pass too.
    Email changed = email;
    changed.setHdrMessageId("<other@x>");
    changed.setHdrInReplyTo({ "<q@x>" });
    changed.setHdrReferences({ "<s@x>" });
    changed.setIsCompletelyRemoved(false);
    changed.setSubject("changed");
    QVERIFY(fixture.db().editEmail(changed));

    const Email back = fixture.db().email(email.id());
    QCOMPARE(back.subject(), QStringLiteral("changed"));
    // Conversations are found through Message-ID and References, so an edit that overwrote them
    // would move the message into another conversation. They are written when the message is added
    // and stay as they are here.
    QCOMPARE(back.hdrMessageId(), QStringLiteral("<m@x>"));
    QCOMPARE(back.hdrInReplyTo(), QStringList { "<p@x>" });
    QCOMPARE(back.hdrReferences(), QStringList({ "<r@x>", "<p@x>" }));
    QVERIFY(back.isCompletelyRemoved());
}

void TestMessageRows::missingRowsGiveDefaultRecords()
{
    MessageFixture fixture;
    bool ok = false;
    // A missing row is not a failure: ok becomes true and the record has id 0. Callers must check
    // the id to learn whether something was found, and ok to learn whether the query worked.
    QCOMPARE(fixture.db().email(4711, &ok).id(), 0);
    QVERIFY(ok);
    QVERIFY(fixture.db().emailKey(4711).isEmpty());
    // The flag is put back to false before each call, otherwise the success of the previous one
    // would hide a call that does not write it.
    ok = false;
    QCOMPARE(fixture.db().attachment(4711, &ok).id(), 0);
    QVERIFY(ok);
    ok = false;
    QCOMPARE(DownloadRecords(&fixture.db()).record(QStringLiteral("nothing"), &ok).id(), 0);
    QVERIFY(ok);
    ok = false;
    QCOMPARE(DownloadRecords(&fixture.db()).recordOf(1, 4711, &ok).id(), 0);
    QVERIFY(ok);
    ok = false;
    QVERIFY(fixture.db().attachmentFileNameByRelativePath(QStringLiteral("nothing"), &ok).isEmpty());
    QVERIFY(ok);
}

void TestMessageRows::failedInsertLeavesIdZero()
{
    MessageFixture fixture;
    ErrorCapture errors;
    Email email;
    email.setProfileId(99); // no such account: the foreign key refuses it
    // A leftover id is set on purpose. After the failed insert it must be 0, so a caller who tests
    // the id cannot take the record for stored, or edit message 5 by mistake.
    email.setId(5);
    QVERIFY(!fixture.db().addEmail(&email));
    QCOMPARE(email.id(), 0);
    // No message has this id, so the foreign key refuses the recipient in the same way as it
    // refused the account above.
    Address address(0, 4711, "a@x", "A", Address::To);
    QVERIFY(!fixture.db().addAddress(&address));
    QCOMPARE(address.id(), 0);
    QCOMPARE(errors.lines().size(), 2);
    // A log line has the parts signature, database error and statement, separated by semicolons.
    // The signature names the public method that was called, and the error text must contain the
    // reason given by SQLite.
    QVERIFY(errors.lines().at(0).contains("\"bool DbManager::addEmail(Email*)\" ; QSqlError("));
    QVERIFY(errors.lines().at(0).contains("FOREIGN KEY"));
    QVERIFY(errors.lines().at(0).contains("; \"INSERT INTO email(profile_id, custom_folder_id,"));
    QVERIFY(errors.lines().at(1).contains("\"bool DbManager::addAddress(Address*)\" ; QSqlError("));
}

// ---- Lists of ids

void TestMessageRows::idListOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QString>("condition");
    // The condition is evaluated over the whole mailbox after the operation, so messages that
    // matched it from the start are listed along with the targets. This also shows that other
    // messages were not changed into matching ones.
    QTest::addColumn<QStringList>("matching"); // messages matching the condition afterwards

    // The words after the name are the folder, the type and the state. userSpam was not a target:
    // it is already an Inbox message of folder A in Spam and therefore meets the condition by
    // itself.
    QTest::newRow("editEmails moves into a user folder and Spam")
        << "editEmails A inbox spam" << QStringList { "inbox", "sent" }
        << "custom_folder_id = 1 AND type = 0 AND is_spam = 1 AND is_deleted = 0"
        << QStringList { "inbox", "sent", "userSpam" };
    // The dash stands for no user folder, id 0, and the row must then hold NULL. userInbox leaves
    // its folder, becomes a sent message and goes to the Trash in one call, since editEmails sets
    // folder, type and both flags together.
    QTest::newRow("editEmails with folder 0 stores NULL")
        << "editEmails - sent trash" << QStringList { "userInbox" }
        << "custom_folder_id IS NULL AND type = 2 AND is_deleted = 1 AND is_spam = 0" << QStringList { "userInbox" };
    // "other" is given as a target but belongs to another account, so it is not moved although its
    // id is in the list. The remaining three names were in folder A before.
    QTest::newRow("editEmailsCustomFolder stays within the account")
        << "editEmailsCustomFolder A" << QStringList { "inbox", "other" } << "custom_folder_id = 1"
        << QStringList { "inbox", "userInbox", "userImpMark", "userSpam" };
    // Marking through this method also clears the deleted and spam flags. trashSpam had both and
    // ends with neither. favTrash is absent because it was not a target and is still in the Trash.
    QTest::newRow("editEmailsFavoriteState takes messages out of Trash and Spam")
        << "editEmailsFavoriteState" << QStringList { "trashSpam", "spam" }
        << "is_marked = 1 AND is_deleted = 0 AND is_spam = 0"
        << QStringList { "userImpMark", "trashSpam", "spam", "favorite" };
    // Here a message in the Trash is marked and stays there, so this method and
    // editEmailsFavoriteState cannot be exchanged for each other. favTrash matched already.
    QTest::newRow("setEmailsFavoriteState changes only the flag")
        << "setEmailsFavoriteState" << QStringList { "trash" } << "is_marked = 1 AND is_deleted = 1"
        << QStringList { "trash", "favTrash" };
    QTest::newRow("setEmailsReadState") << "setEmailsReadState" << QStringList { "inbox", "spam" } << "is_read = 1"
                                        << QStringList { "inbox", "inboxRead", "spam" };
    // The condition describes the messages that remain in the Inbox and Drafts of account 1; inbox
    // and draft are gone from it. The message called removed still shows up because the condition
    // does not look at complete removal.
    QTest::newRow("removeEmails") << "removeEmails" << QStringList { "inbox", "draft" }
                                  << "id > 0 AND type IN (0, 3) AND custom_folder_id IS NULL AND is_deleted = 0 AND "
                                     "is_spam = 0 AND profile_id = 1"
                                  << QStringList { "inboxRead", "inboxImp", "removed" };
}

void TestMessageRows::idListOperations()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, targets);
    QFETCH(QString, condition);
    QFETCH(QStringList, matching);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    ProbeStore &db = fixture.db();
    const QList<int> ids = fixture.ids(targets);
    const QStringList op = operation.split(' ');
    bool result = false;
    // Words other than "inbox" give the type Sent, and words other than "trash" or "spam" leave
    // both flags false. A new table row with another type needs a change here.
    if (op.at(0) == "editEmails")
        result = db.editEmails(ids, 1, MessageFixture::folderId(op.at(1)), op.at(2) == "inbox" ? InboxEmail : SentEmail,
            op.at(3) == "trash", op.at(3) == "spam");
    else if (op.at(0) == "editEmailsCustomFolder")
        result = db.editEmailsCustomFolder(1, ids, MessageFixture::folderId(op.at(1)));
    else if (op.at(0) == "editEmailsFavoriteState")
        result = db.editEmailsFavoriteState(ids, 1, true);
    else if (op.at(0) == "setEmailsFavoriteState")
        result = db.setEmailsFavoriteState(ids, true);
    else if (op.at(0) == "setEmailsReadState")
        result = db.setEmailsReadState(ids, true);
    else if (op.at(0) == "removeEmails") {
        // removeEmails takes whole records and not ids, so each message is read before the call.
        QList<Email> emails;
        for (int id : ids)
            emails << db.email(id);
        result = db.removeEmails(emails);
    }
    QVERIFY(result);
    QCOMPARE(fixture.where(condition), matching);
}

void TestMessageRows::emptyIdListsChangeNothing_data()
{
    QTest::addColumn<QString>("operation");
    // These names must match the branches of the test exactly. One without a branch would leave
    // result at false and fail.
    for (const char *name : { "editEmails", "editEmailsCustomFolder", "editEmailsFavoriteState",
             "setEmailsFavoriteState", "setEmailsReadState", "removeEmails", "DownloadRecords::removeMessages" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMessageRows::emptyIdListsChangeNothing()
{
    QFETCH(QString, operation);
    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    // Watching starts after the mailbox is stored, so the inserts do not count and touched() lists
    // just the rows updated by the operation.
    fixture.watchUpdates();
    ProbeStore &db = fixture.db();
    ErrorCapture errors;
    bool result = false;
    if (operation == "editEmails")
        result = db.editEmails({}, 1, 1, InboxEmail, true, true);
    else if (operation == "editEmailsCustomFolder")
        result = db.editEmailsCustomFolder(1, {}, 1);
    else if (operation == "editEmailsFavoriteState")
        result = db.editEmailsFavoriteState({}, 1, true);
    else if (operation == "setEmailsFavoriteState")
        result = db.setEmailsFavoriteState({}, true);
    else if (operation == "setEmailsReadState")
        result = db.setEmailsReadState({}, true);
    else if (operation == "removeEmails")
        result = db.removeEmails({});
    else if (operation == "DownloadRecords::removeMessages")
        result = DownloadRecords(&db).removeMessages(1, {});
    // No ids means success with nothing done. The result starts at false, so each method has to
    // say so itself.
    QVERIFY(result);
    QVERIFY(errors.lines().isEmpty());
    // An empty list is the case where a badly built condition could reach every message instead of
    // none. The update watch shows that even if the values written were the same as before.
    QCOMPARE(fixture.touched(), QStringList());
    // Removals are checked by the number of messages, because the two remove operations would
    // delete rows rather than update them.
    QCOMPARE(db.rows("SELECT count(*) FROM email"), QStringList { QString::number(MessageFixture::mailbox().size()) });
}

// ---- Whole folders

void TestMessageRows::wholeFolderUpdates_data()
{
    QTest::addColumn<QString>("operation");
    // These are the rows the statement updates, which can be more than the rows whose value
    // changes: a message that is already in the Trash is written again when its folder is moved
    // there.
    QTest::addColumn<QStringList>("reached"); // rows the statement's condition selects
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("matching"); // afterwards

    // trash, favTrash and removedTrash are already deleted and are still reached, and so are the
    // completely removed messages. The selection is by account, type, no user folder and not spam,
    // without a look at the flag being set.
    QTest::newRow("deleted: standard folder (not spam, any removal state)")
        << "setEmailsDeletedStateOfFolderStandart"
        << QStringList { "inbox", "inboxRead", "inboxImp", "trash", "favTrash", "removed", "removedTrash" }
        << "is_deleted = 1 AND profile_id = 1 AND is_spam = 0 AND custom_folder_id IS NULL AND type = 0"
        << QStringList { "inbox", "inboxRead", "inboxImp", "trash", "favTrash", "removed", "removedTrash" };
    // userSpam lies in the same folder but is not reached. The following row uses the method that
    // goes by folder id alone, and there userSpam is moved as well, so the choice of method
    // decides what happens to spam in a folder.
    QTest::newRow("deleted: user folder leaves its spam alone")
        << "setEmailsDeletedStateOfFolderCustom" << QStringList { "userInbox", "userImpMark" }
        << "is_deleted = 1 AND custom_folder_id = 1" << QStringList { "userInbox", "userImpMark" };
    QTest::newRow("deleted: by folder id, spam included")
        << "setEmailsDeleteStateByCustomFolderId A" << QStringList { "userInbox", "userImpMark", "userSpam" }
        << "is_deleted = 1 AND custom_folder_id = 1" << QStringList { "userInbox", "userImpMark", "userSpam" };
    QTest::newRow("deleted: by folder id of another account")
        << "setEmailsDeleteStateByCustomFolderId B" << QStringList { "otherUser" }
        << "is_deleted = 1 AND profile_id = 2" << QStringList { "otherUser" };
    // The messages are deleted and lose the spam flag in the same step. Afterwards no message
    // matches is_spam = 1, so restoring one from the Trash does not bring it back into Spam.
    QTest::newRow("deleted: Spam goes to the Trash and leaves Spam")
        << "setEmailsDeletedStateOfFolderSpam" << QStringList { "userSpam", "trashSpam", "spam", "spamImp" }
        << "is_spam = 1" << QStringList();
    // favorite is a sent message, userImpMark lies in a user folder and favTrash is in the Trash;
    // the mark alone decides. favTrash is written again although it was deleted before.
    QTest::newRow("deleted: Favorite of every type and folder")
        << "setEmailsDeletedStateOfFolderFavorite" << QStringList { "userImpMark", "favorite", "favTrash" }
        << "is_deleted = 1 AND is_marked = 1" << QStringList { "userImpMark", "favorite", "favTrash" };
    // spamImp is reached although the Important list does not show it, so this update covers more
    // than what that list displays. sentImp has the same importance and is left alone, since sent
    // messages do not count as important.
    QTest::newRow("deleted: Important reaches user folders and Spam, not sent")
        << "setEmailsDeletedStateOfFolderImportant" << QStringList { "inboxImp", "userImpMark", "spamImp" }
        << "is_deleted = 1 AND importance = 2" << QStringList { "inboxImp", "userImpMark", "spamImp" };
    // Trash is left out here, unlike in the deleted form for the same folder. A completely removed
    // message outside the Trash is reached all the same.
    QTest::newRow("read: standard folder outside Trash and Spam")
        << "setEmailsReadStateOfFolderStandart" << QStringList { "inbox", "inboxRead", "inboxImp", "removed" }
        << "is_read = 1" << QStringList { "inbox", "inboxRead", "inboxImp", "removed" };
    // inboxRead was read from the start and meets the condition without being reached, which is
    // why the two lists differ by that name.
    QTest::newRow("read: user folder outside Trash and Spam")
        << "setEmailsReadStateOfFolderCustom" << QStringList { "userInbox", "userImpMark" } << "is_read = 1"
        << QStringList { "inboxRead", "userInbox", "userImpMark" };
    QTest::newRow("read: Trash") << "setEmailsReadStateOfFolderDeleted"
                                 << QStringList { "trash", "trashSpam", "favTrash", "removedTrash" } << "is_read = 1"
                                 << QStringList { "inboxRead", "trash", "trashSpam", "favTrash", "removedTrash" };
    QTest::newRow("read: Spam") << "setEmailsReadStateOfFolderSpam"
                                << QStringList { "userSpam", "trashSpam", "spam", "spamImp" } << "is_read = 1"
                                << QStringList { "inboxRead", "userSpam", "trashSpam", "spam", "spamImp" };
    // sentLocked belongs to the same account but is not in the outbox, and otherLocked is in the
    // outbox of the other account; both must stay locked. Without an argument the account limit
    // falls away and sentLocked alone remains.
    QTest::newRow("unlock: the account's outbox only")
        << "unlockMessages 1" << QStringList { "outboxLocked" } << "is_locked = 1"
        << QStringList { "sentLocked", "otherLocked" };
    QTest::newRow("unlock: every account's outbox only")
        << "unlockMessages" << QStringList { "outboxLocked", "otherLocked" } << "is_locked = 1"
        << QStringList { "sentLocked" };
}

void TestMessageRows::wholeFolderUpdates()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, reached);
    QFETCH(QString, condition);
    QFETCH(QStringList, matching);

    MessageFixture fixture;
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    // The watch has to begin after the mailbox is filled, otherwise touched() could include work
    // done while storing it.
    fixture.watchUpdates();
    ProbeStore &db = fixture.db();
    bool result = false;
    if (operation == "setEmailsDeletedStateOfFolderStandart")
        result = db.setEmailsDeletedStateOfFolderStandart(1, InboxEmail, true);
    else if (operation == "setEmailsDeletedStateOfFolderCustom")
        result = db.setEmailsDeletedStateOfFolderCustom(1, 1, true);
    else if (operation == "setEmailsDeleteStateByCustomFolderId A")
        result = db.setEmailsDeleteStateByCustomFolderId(1, true);
    else if (operation == "setEmailsDeleteStateByCustomFolderId B")
        result = db.setEmailsDeleteStateByCustomFolderId(2, true);
    else if (operation == "setEmailsDeletedStateOfFolderSpam")
        result = db.setEmailsDeletedStateOfFolderSpam(1, true);
    else if (operation == "setEmailsDeletedStateOfFolderFavorite")
        result = db.setEmailsDeletedStateOfFolderFavorite(1, true);
    else if (operation == "setEmailsDeletedStateOfFolderImportant")
        result = db.setEmailsDeletedStateOfFolderImportant(1, true);
    else if (operation == "setEmailsReadStateOfFolderStandart")
        result = db.setEmailsReadStateOfFolderStandart(1, InboxEmail, true);
    else if (operation == "setEmailsReadStateOfFolderCustom")
        result = db.setEmailsReadStateOfFolderCustom(1, 1, true);
    else if (operation == "setEmailsReadStateOfFolderDeleted")
        result = db.setEmailsReadStateOfFolderDeleted(1, true);
    else if (operation == "setEmailsReadStateOfFolderSpam")
        result = db.setEmailsReadStateOfFolderSpam(1, true);
    else if (operation == "unlockMessages 1")
        result = db.unlockMessages(1);
    else if (operation == "unlockMessages")
        result = db.unlockMessages();
    QVERIFY(result);
    // The two checks complement each other: this one shows which rows the statement selected, the
    // next one what values they hold afterwards. A statement that selects too much but writes
    // values already present fails only here.
    QCOMPARE(fixture.touched(), reached);
    QCOMPARE(fixture.where(condition), matching);
}

void TestMessageRows::updateSpamByFromAddress_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("spam");

    // The call takes no account, so the same sender in account 2 becomes spam too. lookalike has a
    // z where the address has an underscore and would be caught if the address were used as a LIKE
    // pattern without escaping.
    QTest::newRow("underscore is a plain character, every account")
        << QStringList { "x_y@host.org" } << true << QStringList { "exact", "named", "otherAccount" };
    QTest::newRow("angle-bracket form ignores case, the exact form does not")
        << QStringList { "X_Y@HOST.ORG" } << true << QStringList { "named" };
    QTest::newRow("single quote") << QStringList { "o'brien@host.org" } << true
                                  << QStringList { "quote", "quoteNamed" };
    QTest::newRow("percent sign is a plain character")
        << QStringList { "100%@host.org" } << true << QStringList { "percent" };
    // The C++ text is a\b. If the backslash were taken as an escape sign, the pattern would mean
    // "ab" and find backslashLookalike instead of the intended sender.
    QTest::newRow("backslash is a plain character")
        << QStringList { "a\\b@host.org" } << true << QStringList { "backslash" };
    QTest::newRow("two addresses") << QStringList { "o'brien@host.org", "x_y@host.org" } << true
                                   << QStringList { "exact", "named", "quote", "quoteNamed", "otherAccount" };
    // Unlike the lists of ids, an empty list of addresses is an error: the call returns false,
    // logs it and marks nothing.
    QTest::newRow("an empty list fails") << QStringList() << false << QStringList();
}

void TestMessageRows::updateSpamByFromAddress()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, result);
    QFETCH(QStringList, spam);

    MessageFixture fixture;
    // Each sender that should be found has a partner that differs in just the special character,
    // or a second form with a display name. That way a wrong escape shows as an extra name and a
    // missed form as a lacking one.
    const QList<QPair<QString, QString>> senders = {
        { "exact", "x_y@host.org" },
        { "named", "Xavier Y <x_y@host.org>" },
        { "lookalike", "xzy@host.org" },
        { "lookalikeNamed", "Xavier Z <xzy@host.org>" },
        { "quote", "o'brien@host.org" },
        { "quoteNamed", "Pat O'Brien <o'brien@host.org>" },
        { "percent", "Hundred <100%@host.org>" },
        { "percentLookalike", "Hundred <100x@host.org>" },
        { "backslash", "Back <a\\b@host.org>" },
        { "backslashLookalike", "Back <ab@host.org>" },
    };
    for (const auto &sender : senders) {
        Email email;
        email.setProfileId(1);
        email.setFromAddress(sender.second);
        QVERIFY(fixture.add(sender.first, email));
    }
    Email other;
    other.setProfileId(2);
    other.setFromAddress("x_y@host.org");
    QVERIFY(fixture.add("otherAccount", other));

    ErrorCapture errors;
    QCOMPARE(fixture.db().updateSpamByFromAddress(addresses, 1), result);
    QCOMPARE(fixture.where("is_spam = 1"), spam);
    // The log must be empty exactly when the call succeeded, so the one comparison covers both
    // directions: no errors for good addresses and at least one line for the empty list.
    QCOMPARE(errors.lines().isEmpty(), result);
    if (result) {
        // The second argument is the new spam state. Calling again with 0 must clear the flag from
        // every message the first call reached, including the one in the other account.
        QVERIFY(fixture.db().updateSpamByFromAddress(addresses, 0));
        QCOMPARE(fixture.where("is_spam = 1"), QStringList());
    }
}

// ---- Removal

void TestMessageRows::removalTakesChildRows_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("removeEmailById") << "removeEmailById";
    QTest::newRow("removeEmails") << "removeEmails";
    QTest::newRow("DownloadRecords::removeMessages with a quote in the uuid") << "DownloadRecords::removeMessages";
    QTest::newRow("removeDecryptFailedNotReferencedEmails") << "removeDecryptFailedNotReferencedEmails";
}

void TestMessageRows::removalTakesChildRows()
{
    QFETCH(QString, operation);
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // The three messages differ in what must survive: kept is in the same account as gone, and
    // otherAccount shares its uuid but not its account.
    QVERIFY(fixture.add({ "gone 1 0 - - 1", "kept 1 0 - - 1", "otherAccount 2 0 - - 1" }));
    for (const QString &name : { "gone", "kept", "otherAccount" }) {
        const int id = fixture.id(name);
        Address to(0, id, name + "@x", name, Address::To);
        QVERIFY(db.addAddress(&to));
        Attachment file(0, id, "f/i/file-" + name, name, Attachment::FileAttachment, true);
        QVERIFY(db.addAttachment(&file));
        // Each message gets a row in each of the child tables, so that after the removal a
        // leftover row of gone or a lost row of the others is visible.
        PublicKey key;
        key.setEmailId(id);
        key.setKeyPem("-----BEGIN PUBLIC KEY-----");
        QVERIFY(db.addPublicKey(&key));
        // The same uuid in both accounts; it contains a quote.
        Uuid uuid(name == "otherAccount" ? 2 : 1, id, name == "kept" ? "uid-kept" : "uid'gone", true,
            name == "gone" ? QString() : QStringLiteral("raw.eml"));
        QVERIFY(DownloadRecords(&db).add(&uuid));
    }

    // The one to remove is one the user removed completely (the cleaner's).
    QVERIFY(
        db.exec(QStringLiteral("UPDATE email SET is_completely_removed = 1 WHERE id = %1").arg(fixture.id("gone"))));
    // gone is now the one message that is completely removed and whose failed download has no raw
    // file. The other two have raw.eml and are not removed, so
    // removeDecryptFailedNotReferencedEmails, which is given no id, has to pick it by its state.
    bool result = false;
    if (operation == "removeEmailById")
        result = db.removeEmailById(fixture.id("gone"));
    else if (operation == "removeEmails")
        result = db.removeEmails({ db.email(fixture.id("gone")) });
    else if (operation == "DownloadRecords::removeMessages")
        result = DownloadRecords(&db).removeMessages(1, { "uid'gone" });
    else if (operation == "removeDecryptFailedNotReferencedEmails")
        result = db.removeDecryptFailedNotReferencedEmails(1);
    QVERIFY(result);

    QCOMPARE(fixture.where("id > 0"), QStringList({ "kept", "otherAccount" }));
    // The ids are joined in ascending order to match the ordered group_concat below, so one text
    // per table says exactly which messages still own rows.
    const QString kept = QStringLiteral("%1,%2").arg(fixture.id("kept")).arg(fixture.id("otherAccount"));
    for (const char *table : { "address", "attachment", "public_key" })
        QCOMPARE(
            db.rows(QStringLiteral("SELECT group_concat(email_id) FROM (SELECT email_id FROM %1 ORDER BY email_id)")
                        .arg(table)),
            QStringList { kept });
    // The download record is not deleted with its message. It stays with email_id NULL, and so the
    // uuid is still among the known ones. The record with the same uuid in account 2 keeps its
    // message, which shows that removal by uuid is limited to the account.
    QCOMPARE(db.rows("SELECT uuid, email_id FROM uuid ORDER BY id"),
        QStringList({ "uid'gone|NULL", QStringLiteral("uid-kept|%1").arg(fixture.id("kept")),
            QStringLiteral("uid'gone|%1").arg(fixture.id("otherAccount")) }));
}

void TestMessageRows::removedMessagesAndTheirFiles()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // The x in the fifth field marks a message as completely removed. live lacks it and
    // otherAccount has it in account 2, so neither may appear in the lists asked for account 1.
    QVERIFY(fixture.add({ "twice 1 2 - x 1", "once 1 0 - x 1", "live 1 0 - - 1", "otherAccount 2 0 - x 1" }));
    for (const auto &record : QList<QPair<QString, QString>> {
             { "twice", "u1" }, { "twice", "u2" }, { "live", "u3" }, { "otherAccount", "u4" } }) {
        Uuid uuid(record.first == "otherAccount" ? 2 : 1, fixture.id(record.first), record.second, false, QString());
        QVERIFY(DownloadRecords(&db).add(&uuid));
    }
    for (const QString &name : { "once", "live", "otherAccount" }) {
        Attachment file(0, fixture.id(name), "a/b/ab" + name, name, Attachment::FileAttachment, true);
        QVERIFY(db.addAttachment(&file));
    }

    bool ok = false;
    QStringList listed;
    // There is one entry for each download record: twice has two and is listed with u1 and u2.
    // once has no record and is still listed, with an empty uuid, so a caller must expect repeated
    // ids and empty uuids.
    for (const Email &email : db.removedEmails(1, &ok))
        listed << fixture.name(email.id()) + ":" + email.uuid();
    QVERIFY(ok);
    listed.sort();
    QCOMPARE(listed, QStringList({ "once:", "twice:u1", "twice:u2" }));

    ok = false;
    const QList<Attachment> files = db.deletedEmailsAttachmentsList(1, &ok);
    QVERIFY(ok);
    // once, live and otherAccount each have a file, but just the first belongs to a removed
    // message of account 1. The file of a message that is still live must not turn up in this
    // list.
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).emailId(), fixture.id("once"));
    // The database holds the bare file name; the two directory levels are made from its first two
    // letters when the record is read.
    QCOMPARE(files.at(0).relativeFilePath(), QStringLiteral("a/b/abonce"));
    QCOMPARE(files.at(0).name(), QStringLiteral("once"));
    QVERIFY(files.at(0).isFetched());
}

// ---- Conversation members

void TestMessageRows::conversationMembers_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("members");

    // c names a and b, which are found by their Message-ID. d is found because its References
    // share an item with those of c. The result is ordered by sending date: 1, 2 and 4 January.
    // The message itself is not among its members.
    QTest::newRow("by Message-ID and by References, by sending date") << "c" << QStringList { "a", "b", "d" };
    // b names a alone. c and d name a too and so belong to the same conversation, although b
    // mentions neither of them.
    QTest::newRow("a reply finds the other replies naming its References") << "b" << QStringList { "a", "c", "d" };
    // b, c and d all refer to a, but the search starts from the message's own References. A root
    // therefore has no members of its own, even when replies to it exist.
    QTest::newRow("without References there are no members") << "a" << QStringList();
    // spamReply names both the spam message and a, which is not spam. Members must be in the same
    // spam state, so a is left out.
    QTest::newRow("spam finds only spam") << "spamReply" << QStringList { "spamRoot" };
    // The reference "k7" is the beginning of "k72" in the message long. Items are compared whole,
    // so a plain search for contained text would be wrong here.
    QTest::newRow("a reference is not found inside a longer one") << "short" << QStringList();
    // Taken as a pattern, "<w_1@x>" would match "<wz1@x>" of wildTarget. The row called upper
    // tests the same target with other case, which must not match either.
    QTest::newRow("underscore of a reference is a plain character") << "wild" << QStringList();
    QTest::newRow("ids compare with their case") << "upper" << QStringList();
    QTest::newRow("an id found as a whole item among others") << "item" << QStringList { "itemTarget" };
    // accentUpper differs by case in a letter beyond ASCII and accentPiece has a further x after
    // the bracket. Neither may be found, while accentTarget holds the id as its second item.
    QTest::newRow("an id beyond ASCII found whole, with its case") << "accent" << QStringList { "accentTarget" };
}

void TestMessageRows::conversationMembers()
{
    QFETCH(QString, message);
    QFETCH(QStringList, members);

    MessageFixture fixture;
    struct Row
    {
        const char *name, *messageId, *references, *date;
        bool spam;
    };
    const Row rows[] = {
        { "a", "<a@x>", "", "2026-01-01T10:00:00Z", false },
        { "c", "<c@x>", "<a@x>,<b@x>", "2026-01-03T10:00:00Z", false },
        { "b", "<b@x>", "<a@x>", "2026-01-02T10:00:00Z", false },
        { "d", "<d@x>", "<a@x>,<b@x>,<c@x>", "2026-01-04T10:00:00Z", false },
        { "spamRoot", "<s@x>", "", "2026-01-01T10:00:00Z", true },
        { "spamReply", "<t@x>", "<s@x>,<a@x>", "2026-01-02T10:00:00Z", true },
        { "short", "<e@x>", "k7", "2026-01-01T10:00:00Z", false },
        { "long", "<f@x>", "k72", "2026-01-02T10:00:00Z", false },
        { "wild", "<g@x>", "<w_1@x>", "2026-01-01T10:00:00Z", false },
        { "wildTarget", "<h@x>", "<wz1@x>", "2026-01-02T10:00:00Z", false },
        { "upper", "<i@x>", "<WZ1@X>", "2026-01-01T10:00:00Z", false },
        { "item", "<j@x>", "<k@x>", "2026-01-01T10:00:00Z", false },
        { "itemTarget", "<l@x>", "<m@x>,<k@x>,<n@x>", "2026-01-02T10:00:00Z", false },
        { "accent", "<o@x>", "<dé@x>", "2026-01-01T10:00:00Z", false },
        { "accentTarget", "<p@x>", "<q@x>,<dé@x>", "2026-01-02T10:00:00Z", false },
        { "accentUpper", "<r@x>", "<DÉ@x>", "2026-01-03T10:00:00Z", false },
        { "accentPiece", "<v@x>", "<dé@x>x", "2026-01-04T10:00:00Z", false },
    };
    for (const Row &row : rows) {
        Email email;
        email.setProfileId(1);
        email.setIsSpam(row.spam);
        email.setHdrMessageId(row.messageId);
        // headerListFromText splits the text into the list form that Email holds, so the table can
        // give several references in one text.
        email.setHdrReferences(Email::headerListFromText(row.references));
        email.setSendingDate(utc(row.date));
        QVERIFY(fixture.add(row.name, email));
    }
    // The same conversation in another account stays out.
    Email foreign;
    foreign.setProfileId(2);
    foreign.setHdrMessageId("<a@x>");
    QVERIFY(fixture.add("foreign", foreign));

    bool ok = false;
    const Email email = fixture.db().email(fixture.id(message), &ok);
    QVERIFY(ok);
    // The names are compared in the order returned, without sorting, so the order by sending date
    // is part of what this test fixes.
    QCOMPARE(fixture.names(email.referencedEmailIds()), members);
    // The row reader of the lists fills the same members.
    for (const Email &listed : fixture.db().emailsList(1, &ok))
        if (listed.id() == email.id())
            QCOMPARE(fixture.names(listed.referencedEmailIds()), members);
}

// The lists look members up for many messages at once; each message must get
// what its own look-up statement gives.
void TestMessageRows::listsFindTheSameMembersAsOneMessage()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // The ids come in groups that are easily confused: pairs that differ by case, by a wildcard
    // character against a letter, and an id with and without brackets. An empty text and an item
    // that itself contains a comma are there too, since the stored list is joined by commas.
    const QStringList pool = { "<A1@x>", "<a1@x>", "<b_2@x>", "<bz2@x>", "<c%3@x>", "<c93@x>", "<dé@x>", "<DÉ@x>",
        "<e'5@x>", "<f6@x>", "f6", "", "<g7@x>,<h8@x>", "<ü_@x>", "<Ü1@x>", "<i9@x>" };
    // A fixed seed gives the same messages in every run, because the number sequence of mt19937 is
    // laid down by the C++ standard. The remainder is taken directly below, as the results of the
    // library distributions may differ between implementations.
    std::mt19937 random(7);
    // More than one batch of messages with References in the account's Inbox state.
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        Email email;
        // Account, spam and deleted state follow different remainders, so the messages spread over
        // the combinations of the three. Shared references then exist across these limits, and a
        // batched search that ignored one of them would return extra members.
        email.setProfileId(i % 7 == 0 ? 2 : 1);
        email.setIsSpam(i % 5 == 0);
        email.setIsDeleted(i % 6 == 0);
        email.setHdrMessageId(pool.at(int(random() % unsigned(pool.size()))));
        QStringList references;
        for (int r = int(random() % 4); r > 0; --r)
            references << pool.at(int(random() % unsigned(pool.size())));
        email.setHdrReferences(references);
        // Multiplying by 37, which has no common factor with 600, gives each message its own
        // minute, so the order of members by date is definite. Message 40 has no sending date and
        // covers that case.
        if (i != 40)
            email.setSendingDate(utc("2026-01-01T00:00:00Z").addSecs(((i * 37) % count) * 60));
        QVERIFY(fixture.add(QStringLiteral("m%1").arg(i), email));
    }
    int compared = 0;
    for (int profile : { 1, 2 }) {
        bool ok = false;
        for (const Email &email : db.emailsList(profile, &ok)) {
            bool single = false;
            // The single look-up is given the account, the References and both states of the
            // message, the same things the batched one must respect. Its own id is passed as well.
            const QList<int> expected = db.referencedEmailIdList(
                email.profileId(), email.id(), email.hdrReferences(), &single, email.isSpam(), email.isDeleted());
            QVERIFY(single);
            // The lists are compared with their order. The message name is given on failure, since
            // the index in the name is enough to work out how that message was built.
            QVERIFY2(email.referencedEmailIds() == expected, qPrintable(fixture.name(email.id())));
            // Messages without members agree trivially. They are not counted, so that the check at
            // the end can demand more than 250 real comparisons and the test cannot pass on empty
            // lists alone.
            compared += expected.isEmpty() ? 0 : 1;
        }
        QVERIFY(ok);
    }
    QVERIFY(compared > 250);
}

// A received message's References are outside input: whatever they hold,
// they join only messages that name the same whole id, so "its conversation"
// (trash, spam, read) never reaches the user's other mail.
void TestMessageRows::hostileReferencesStayInTheirMessage_data()
{
    QTest::addColumn<QString>("references");
    QTest::addColumn<QStringList>("members");

    // As a pattern this text would match any id. It may join no message, because no stored id is a
    // percent sign.
    QTest::newRow("a percent sign") << "%" << QStringList();
    QTest::newRow("an underscore") << "_" << QStringList();
    QTest::newRow("percent signs around an at sign") << "%@%" << QStringList();
    QTest::newRow("underscores as long as an id") << "<____@x>" << QStringList();
    QTest::newRow("a backslash and a percent sign") << "\\%" << QStringList();
    // Splitting ",," gives three empty items. Messages without a Message-ID or with empty
    // References must not be treated as sharing an empty id.
    QTest::newRow("empty items only") << ",," << QStringList();
    QTest::newRow("an empty item beside a hostile one") << ",%," << QStringList();
    // "r1@" is contained in "<r1@x>" but is not that id, and only whole items count.
    QTest::newRow("a piece of another message's id") << "r1@" << QStringList();
    // The text is split at the comma when it is set, so it is the same as naming two ids. Each
    // brings in its root by Message-ID and its reply by the shared reference, four members in all.
    QTest::newRow("two ids as one text") << "<r1@x>,<r2@x>" << QStringList { "root1", "reply1", "root2", "reply2" };
    QTest::newRow("a quote and statement text") << "') OR 1=1 --" << QStringList();
    QTest::newRow("a real root joins only its own conversation") << "<r3@x>" << QStringList { "root3", "reply3" };
}

void TestMessageRows::hostileReferencesStayInTheirMessage()
{
    QFETCH(QString, references);
    QFETCH(QStringList, members);

    MessageFixture fixture;
    // Three unrelated conversations, a root and a reply each.
    for (int c = 1; c <= 3; ++c) {
        Email root;
        root.setProfileId(1);
        root.setHdrMessageId(QStringLiteral("<r%1@x>").arg(c));
        // Roots lie on 1 January and replies on the 2nd, each a minute apart, so the members have
        // a definite order by date.
        root.setSendingDate(utc("2026-01-01T10:00:00Z").addSecs(c * 60));
        QVERIFY(fixture.add(QStringLiteral("root%1").arg(c), root));
        Email reply;
        reply.setProfileId(1);
        reply.setHdrMessageId(QStringLiteral("<p%1@x>").arg(c));
        reply.setHdrReferences({ QStringLiteral("<r%1@x>").arg(c) });
        reply.setSendingDate(utc("2026-01-02T10:00:00Z").addSecs(c * 60));
        QVERIFY(fixture.add(QStringLiteral("reply%1").arg(c), reply));
    }
    Email hostile;
    hostile.setProfileId(1);
    hostile.setHdrMessageId("<hostile@x>");
    // As the receiver stores it: the list joined by ",".
    hostile.setHdrReferences(references.split(','));
    hostile.setSendingDate(utc("2026-01-03T10:00:00Z"));
    QVERIFY(fixture.add("hostile", hostile));

    DbManager &db = fixture.db();
    bool ok = false;
    const Email stored = db.email(fixture.id("hostile"), &ok);
    QVERIFY(ok);
    // Both sides are sorted because the table groups names by conversation. By date the two roots
    // would come before the two replies.
    QCOMPARE(sorted(fixture.names(stored.referencedEmailIds())), sorted(members));
    ok = false;
    // The look-up for one message must give the same ids in the same order as the record that was
    // read, so here nothing is sorted.
    QCOMPARE(db.referencedEmailIdList(1, stored.id(), stored.hdrReferences(), &ok, false, false),
        stored.referencedEmailIds());
    QVERIFY(ok);
    // Nor does any other message take the hostile one into its conversation
    // unless it named it.
    for (const Email &email : db.emailsList(1, &ok)) {
        // Another message has this one as a member exactly if it belongs to the expected members
        // and has References of its own. For "<r3@x>" that is reply3, which shares the item; root3
        // has no References and therefore no members.
        if (email.id() != stored.id())
            QCOMPARE(email.referencedEmailIds().contains(stored.id()),
                members.contains(fixture.name(email.id())) && !email.hdrReferences().isEmpty());
    }
    QVERIFY(ok);

    // Trashing "its conversation", as the message actions do, moves only
    // the message and the members found above.
    QVERIFY(db.editEmails(QList<int> { stored.id() } + stored.referencedEmailIds(), 1, 0, InboxEmail, true, false));
    QStringList trashed;
    // The list without paging includes the Trash, so all live messages of the account are examined
    // after the move and an extra trashed one would be seen.
    for (const Email &email : db.emailsList(1, &ok)) {
        if (email.isDeleted())
            trashed << fixture.name(email.id());
    }
    QCOMPARE(sorted(trashed), sorted(members + QStringList { "hostile" }));
}

// ---- Recipients, attachments, keys

void TestMessageRows::recipients()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    QVERIFY(fixture.add({ "message 1 0 - - 1", "other 1 0 - - 1" }));
    const int id = fixture.id("message");
    // Two Bcc recipients belong to this message and a third to the other one. A selection by type
    // that forgot the message would return three.
    QList<Address> added = { Address(0, id, "to@x", "To", Address::To), Address(0, id, "cc@x", "", Address::Cc),
        Address(0, id, "bcc1@x", "B1", Address::Bcc), Address(0, id, "bcc2@x", "B2", Address::Bcc),
        Address(0, fixture.id("other"), "bcc3@x", "B3", Address::Bcc) };
    // The loop works on references so that the ids written by addAddress remain in the list, where
    // the comparisons below use them.
    for (Address &address : added) {
        QVERIFY(db.addAddress(&address));
        QVERIFY(address.id() > 0);
    }

    // Each recipient is turned into one line with its five fields. Comparing such lines checks
    // every field at once and prints readable text when they differ.
    auto text = [](const QList<Address> &list) {
        QStringList out;
        for (const Address &a : list)
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(a.id())
                       .arg(a.emailId())
                       .arg(a.address(), a.alias())
                       .arg(a.type());
        return out;
    };
    bool ok = false;
    // mid(0, 4) is the part of the list that belongs to this message, in the order of insertion;
    // the fifth entry is for the other message. mid(2, 2) below takes its two Bcc recipients.
    QCOMPARE(text(db.addressesList(id, &ok)), text(added.mid(0, 4)));
    QVERIFY(ok);
    QCOMPARE(text(db.addressesList(id, Address::Bcc, &ok)), text(added.mid(2, 2)));

    QVERIFY(db.removeAddressByEmailId(id));
    QVERIFY(db.addressesList(id).isEmpty());
    // Removing again finds no rows and still reports success, so callers need not check first
    // whether recipients exist.
    QVERIFY(db.removeAddressByEmailId(id));
    QCOMPARE(db.addressesList(fixture.id("other")).size(), 1);
}

void TestMessageRows::attachments()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    QVERIFY(fixture.add({ "message 1 0 - - 1" }));
    const int id = fixture.id("message");
    // The path starts with two directories named after the first two characters of the file name.
    // Because they can be derived from the name, the database can do without them.
    Attachment file(0, id, "a/b/abcdef", "report.pdf", Attachment::FileAttachment, true);
    Attachment image(0, id, "x/y/xyz123", "logo.png", Attachment::InlineImage, false);
    QVERIFY(db.addAttachment(&file));
    QVERIFY(db.addAttachment(&image));
    QVERIFY(file.id() > 0 && image.id() > file.id());

    // Stored bare, read back in the fan-out form.
    QCOMPARE(db.rows("SELECT relative_file_path FROM attachment ORDER BY id"), QStringList({ "abcdef", "xyz123" }));
    bool ok = false;
    // Reading by id goes back through the fan-out form, so callers get the path they passed to
    // addAttachment and not the stored one.
    const Attachment one = db.attachment(file.id(), &ok);
    QVERIFY(ok);
    QCOMPARE(one.id(), file.id());
    QCOMPARE(one.emailId(), id);
    QCOMPARE(one.relativeFilePath(), QStringLiteral("a/b/abcdef"));
    QCOMPARE(one.name(), QStringLiteral("report.pdf"));
    QCOMPARE(one.type(), int(Attachment::FileAttachment));
    QVERIFY(one.isFetched());

    const QList<Attachment> all = db.attachmentsList(id, &ok);
    QVERIFY(ok);
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(1).relativeFilePath(), QStringLiteral("x/y/xyz123"));
    QCOMPARE(all.at(1).type(), int(Attachment::InlineImage));
    QVERIFY(!all.at(1).isFetched());
    const QList<Attachment> images = db.attachmentsList(id, Attachment::InlineImage, &ok);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.at(0).id(), image.id());
    QCOMPARE(images.at(0).type(), int(Attachment::InlineImage));

    // This look-up compares with the stored bare name. The full path given in the next line finds
    // nothing and returns a null text, yet ok stays true, so passing the wrong form is not
    // reported as an error.
    QCOMPARE(db.attachmentFileNameByRelativePath("xyz123", &ok), QStringLiteral("logo.png"));
    QCOMPARE(db.attachmentFileNameByRelativePath("x/y/xyz123", &ok), QString());
    QVERIFY(ok);

    QVERIFY(db.removeAttachmentById(image.id()));
    // The row is already gone, and the second removal still succeeds without touching the other
    // attachment.
    QVERIFY(db.removeAttachmentById(image.id()));
    QCOMPARE(db.attachmentsList(id).size(), 1);
}

// The batched reads of a listed page give what the per-message reads give.
void TestMessageRows::pageReadsAgreeWithOneMessageReads()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    QVERIFY(fixture.add({ "first 1 0 - - 1", "second 1 0 - - 1", "third 1 0 - - 1", "bare 1 0 - - 1" }));
    const int first = fixture.id("first");
    const int second = fixture.id("second");
    const int third = fixture.id("third");
    const int bare = fixture.id("bare");
    QVERIFY(db.exec(QStringLiteral("UPDATE email SET hdr_message_id = '<m' || id || '@x>'")));
    // bare is the message with nothing attached: no recipients, no files and a NULL Message-ID.
    // The checks below use it to tell an existing message without data from an id that does not
    // exist.
    QVERIFY(db.exec(QStringLiteral("UPDATE email SET hdr_message_id = NULL WHERE id = %1").arg(bare)));
    // The recipients are stored in a different order from the messages, and second has two of them
    // with another's in between. The batched read must group them by message and still keep the
    // order of insertion within each.
    QList<Address> added = { Address(0, second, "b@x", "B", Address::Cc), Address(0, first, "a@x", "A", Address::To),
        Address(0, second, "c@x", "", Address::To), Address(0, third, "d@x", "D", Address::Bcc) };
    for (Address &address : added)
        QVERIFY(db.addAddress(&address));
    Attachment file(0, second, "a/b/abcdef", "report.pdf", Attachment::FileAttachment, true);
    Attachment image(0, third, "x/y/xyz123", "logo.png", Attachment::InlineImage, false);
    QVERIFY(db.addAttachment(&file));
    QVERIFY(db.addAttachment(&image));

    const QList<int> page = { first, second, third, bare };
    auto text = [](const QList<Address> &list) {
        QStringList out;
        for (const Address &a : list)
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(a.id())
                       .arg(a.emailId())
                       .arg(a.address(), a.alias())
                       .arg(a.type());
        return out;
    };
    bool ok = false;
    const QHash<int, QList<Address>> addresses = db.addressesOfEmails(page, &ok);
    QVERIFY(ok);
    for (int id : page)
        QCOMPARE(text(addresses.value(id)), text(db.addressesList(id)));
    // A message without recipients has no entry at all in the hash. value() hides this by giving
    // an empty list, so callers should use that rather than expect a key for each id they asked
    // for.
    QVERIFY(!addresses.contains(bare));

    ok = false;
    // second has a file and third an inline image, so asking for each type must give exactly one
    // id. A result that ignored the type would contain both.
    QCOMPARE(db.emailIdsWithAttachments(page, Attachment::FileAttachment, &ok), QSet<int>({ second }));
    QVERIFY(ok);
    QCOMPARE(db.emailIdsWithAttachments(page, Attachment::InlineImage, &ok), QSet<int>({ third }));

    ok = false;
    // bare exists and has an entry with a null text, while 999999 has no entry. contains() thus
    // answers whether the message exists, and isNull() whether it has a Message-ID.
    const QHash<int, QString> messageIds = db.messageIdsOfEmails({ first, bare, 999999 }, &ok);
    QVERIFY(ok);
    QCOMPARE(messageIds.value(first), QStringLiteral("<m%1@x>").arg(first));
    QVERIFY(messageIds.contains(bare));
    QVERIFY(messageIds.value(bare).isNull());
    QVERIFY(!messageIds.contains(999999));

    // What a conversation row shows of its members: as the full read has it.
    ok = false;
    const QHash<int, Email> headers = db.memberHeadersOfEmails({ first, bare, 999999 }, &ok);
    QVERIFY(ok);
    // Three ids are asked for and two messages exist; the unknown one is left out without an error
    // and without a default record.
    QCOMPARE(headers.size(), 2);
    // The seven fields compared are the ones a caller may rely on in such a record. Other fields
    // are not checked against the full read.
    for (int id : { first, bare }) {
        const Email full = db.email(id);
        const Email member = headers.value(id);
        QCOMPARE(member.id(), id);
        QCOMPARE(member.profileId(), full.profileId());
        QCOMPARE(member.type(), full.type());
        QCOMPARE(member.fromAddress(), full.fromAddress());
        QCOMPARE(member.sendingDate(), full.sendingDate());
        QCOMPARE(member.receivedDate(), full.receivedDate());
        QCOMPARE(member.hdrMessageId(), full.hdrMessageId());
    }

    // No ids asks nothing and succeeds.
    ok = false;
    // An empty list must be answered before a condition on ids is built from it, with an empty
    // result and ok set to true.
    QVERIFY(db.addressesOfEmails({}, &ok).isEmpty());
    QVERIFY(ok);
    QVERIFY(db.messageIdsOfEmails({}, &ok).isEmpty());
    QVERIFY(ok);
    QVERIFY(db.memberHeadersOfEmails({}, &ok).isEmpty());
    QVERIFY(ok);
}

void TestMessageRows::publicKeys()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    QVERIFY(fixture.add({ "message 1 1 - - 1", "plain 1 1 - - 1" }));
    const int id = fixture.id("message");
    const QByteArray pem = "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n";
    PublicKey first;
    first.setEmailId(id);
    first.setKeyPem(pem);
    // The second key starts as a copy of the first and differs in its text alone. Its id must come
    // from its own insert, as the comparison of the two ids shows.
    PublicKey second = first;
    second.setKeyPem(pem + "2");
    QVERIFY(db.addPublicKey(&first));
    QVERIFY(db.addPublicKey(&second));
    QVERIFY(second.id() > first.id());

    bool ok = false;
    const QList<PublicKey> keys = db.publicKeyList(id, &ok);
    QVERIFY(ok);
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys.at(0).id(), first.id());
    QCOMPARE(keys.at(0).emailId(), id);
    QCOMPARE(keys.at(1).keyPem(), pem + "2");
    // The flag follows from the existence of at least one key row for the message. plain is of the
    // same type and has none, so the type of a message does not matter.
    QVERIFY(db.email(id).needEncrypted());
    QVERIFY(!db.email(fixture.id("plain")).needEncrypted());

    // The argument is the message id, not the id of a key: both keys go with one call, and the
    // flag turns false without any edit of the message.
    QVERIFY(db.removePublicKey(id));
    QVERIFY(db.publicKeyList(id).isEmpty());
    QVERIFY(!db.email(id).needEncrypted());
}

// ---- Download records

void TestMessageRows::downloadRecords()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    QVERIFY(fixture.add({ "message 1 0 - - 1" }));

    // The arguments are account, message id, uuid, whether decryption failed, and the raw file
    // name. Message id 0 means that the record belongs to no message, and the row must then hold
    // NULL, because a 0 would refer to a message that does not exist.
    Uuid detached(1, 0, "uid-1", true, "raw-1.eml");
    detached.setDownloadDate(utc("2026-02-01T08:00:00Z"));
    QVERIFY(DownloadRecords(&db).add(&detached));
    QVERIFY(detached.id() > 0);
    QCOMPARE(db.rows("SELECT email_id, decrypt_failed, deleted_from_server FROM uuid"), QStringList { "NULL|1|0" });

    bool ok = false;
    Uuid back = DownloadRecords(&db).record(1, "uid-1", &ok);
    QVERIFY(ok);
    QCOMPARE(back.id(), detached.id());
    // NULL is read back as 0, so code can test the id without knowing how it is stored.
    QCOMPARE(back.emailId(), 0);
    QCOMPARE(back.mimeFile(), QStringLiteral("raw-1.eml"));
    QVERIFY(back.decryptFailed());
    QCOMPARE(back.downloadDate(), detached.downloadDate());
    QCOMPARE(back.downloadDate().timeSpec(), Qt::UTC);

    // The record is changed after being read and written again. Its email_id must go back as NULL
    // and not as the 0 it has in memory, which the next query confirms.
    back.setDeletedFromServer(true);
    QVERIFY(DownloadRecords(&db).update(back));
    QCOMPARE(db.rows("SELECT email_id, deleted_from_server FROM uuid"), QStringList { "NULL|1" });

    // By uuid alone in any account; by account and message.
    Uuid attached(2, 0, "uid-2", false, QString());
    QVERIFY(DownloadRecords(&db).add(&attached));
    // Without an account the record is found in whichever account has it. With account 1 given,
    // the same uuid counts as missing and yields id 0.
    QCOMPARE(DownloadRecords(&db).record("uid-2").profileId(), 2);
    QCOMPARE(DownloadRecords(&db).record(1, "uid-2").id(), 0);
    // update can attach a record to a message and move it to another account. The account is set
    // together with the message because recordOf searches by both.
    attached.setEmailId(fixture.id("message"));
    attached.setProfileId(1);
    QVERIFY(DownloadRecords(&db).update(attached));
    const Uuid byMessage = DownloadRecords(&db).recordOf(1, fixture.id("message"), &ok);
    QVERIFY(ok);
    QCOMPARE(byMessage.id(), attached.id());
    QCOMPARE(byMessage.uuid(), QStringLiteral("uid-2"));
    QCOMPARE(byMessage.emailId(), fixture.id("message"));
    // Records with and without a message are both listed, so a uuid remains known after its
    // message has gone.
    QCOMPARE(DownloadRecords(&db).knownUids(1, &ok), QStringList({ "uid-1", "uid-2" }));

    // Removing the recipients of the account leaves its download records untouched; both rows are
    // still there.
    QVERIFY(db.removeRecipientByProfileId(1));
    QCOMPARE(db.rows("SELECT count(*) FROM uuid"), QStringList { "2" });
}

void TestMessageRows::downloadLists_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("expected"); // uuids listed, or left after a removal

    // The limit is 1 February: old, from 1 January, is before it and new, from 1 March, is not.
    // otherAccount has the early date too but belongs to account 2.
    QTest::newRow("DownloadRecords::downloadedBefore skips undated and deleted-from-server records")
        << "DownloadRecords::downloadedBefore" << QStringList { "old" };
    QTest::newRow("DownloadRecords::decryptFailed needs a raw file name")
        << "DownloadRecords::decryptFailed" << QStringList { "failedWithFile" };
    // Three records go: the ones whose file name is NULL, empty or made of blanks. failedWithFile
    // still has its raw file, otherAccount is outside account 1, and the rest did not fail.
    QTest::newRow("DownloadRecords::removeDecryptFailedWithoutFile removes exactly those")
        << "DownloadRecords::removeDecryptFailedWithoutFile"
        << QStringList { "old", "new", "undated", "oldDeleted", "failedWithFile", "upgradedFalse", "otherAccount" };
}

void TestMessageRows::downloadLists()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, expected);

    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    struct Row
    {
        const char *uuid;
        int profile;
        const char *date;
        bool deleted, failed;
        const char *mimeFile;
    };
    // A null date pointer means that no download date is set, and a null file name becomes a null
    // QString. Each of the rows differs from a listed one in a single respect that should keep it
    // out or in.
    const Row rows[] = {
        { "old", 1, "2026-01-01T00:00:00Z", false, false, "" },
        { "new", 1, "2026-03-01T00:00:00Z", false, false, "" },
        { "undated", 1, nullptr, false, false, "" },
        { "oldDeleted", 1, "2026-01-01T00:00:00Z", true, false, "" },
        { "failedWithFile", 1, nullptr, false, true, "raw.eml" },
        { "failedNull", 1, nullptr, false, true, nullptr },
        { "failedEmpty", 1, nullptr, false, true, "" },
        { "failedBlanks", 1, nullptr, false, true, "   " },
        { "upgradedFalse", 1, nullptr, false, false, "" },
        { "otherAccount", 2, "2026-01-01T00:00:00Z", false, true, "" },
    };
    for (const Row &row : rows) {
        Uuid uuid(row.profile, 0, row.uuid, row.failed, row.mimeFile ? QString::fromLatin1(row.mimeFile) : QString());
        // The test for the pointer is needed because a null text given to utc would produce an
        // invalid date by way of a parse instead of leaving the field alone.
        if (row.date)
            uuid.setDownloadDate(utc(row.date));
        uuid.setDeletedFromServer(row.deleted);
        QVERIFY(DownloadRecords(&db).add(&uuid));
    }
    // The NULL is written directly, so the row surely holds one, whatever add stores for a missing
    // file name.
    QVERIFY(db.exec("UPDATE uuid SET mime_file = NULL WHERE uuid = 'failedNull'"));
    // An upgraded database keeps the text 'false' that an old column default wrote.
    QVERIFY(db.exec("UPDATE uuid SET decrypt_failed = 'false' WHERE uuid = 'upgradedFalse'"));
    // The stored value is a text and not the number 0. It must read as false here, and the removal
    // must not count the record as failed: upgradedFalse has an empty file name and would
    // otherwise be deleted.
    QCOMPARE(DownloadRecords(&db).record("upgradedFalse").decryptFailed(), false);

    bool ok = false;
    QStringList result;
    if (operation == "DownloadRecords::downloadedBefore") {
        result = DownloadRecords(&db).downloadedBefore(utc("2026-02-01T00:00:00Z"), 1, &ok);
    } else if (operation == "DownloadRecords::decryptFailed") {
        for (const Uuid &uuid : DownloadRecords(&db).decryptFailed(1, &ok)) {
            QCOMPARE(uuid.profileId(), 1);
            QCOMPARE(uuid.mimeFile(), QStringLiteral("raw.eml"));
            result << uuid.uuid();
        }
    } else {
        // The removal returns its own success instead of filling a flag. What is left is then read
        // for all accounts in the order of insertion, so a row removed from account 2 would be
        // missed in the comparison.
        ok = DownloadRecords(&db).removeDecryptFailedWithoutFile(1);
        result = db.rows("SELECT uuid FROM uuid ORDER BY id");
    }
    QVERIFY(ok);
    QCOMPARE(result, expected);
}

void TestMessageRows::removeAccountRecords()
{
    MessageFixture fixture;
    ProbeStore &db = fixture.db();
    // Account 1 gets two records with the same uuid, which the table accepts. Removing the account
    // has to take both and leave the single one of account 2.
    for (int profile : { 1, 2, 1 }) {
        Uuid uuid(profile, 0, QStringLiteral("uid-%1").arg(profile), false, QString());
        QVERIFY(DownloadRecords(&db).add(&uuid));
    }
    QVERIFY(DownloadRecords(&db).removeAccount(1));
    QCOMPARE(db.rows("SELECT uuid FROM uuid"), QStringList { "uid-2" });
}

namespace {

// A downloaded message "<name>" with two recipients, one attachment and its
// download record; a fault breaks one of its rows (a NULL in a NOT NULL column).
MessageRows receivedMessage(const QString &name, const QString &fault, bool placeholder)
{
    MessageRows rows;
    rows.email.setProfileId(1);
    rows.email.setSubject(name);
    // The message ids are 0 here, since the message has no id yet; addMessages has to fill them in
    // after storing it. A fault in the address affects the first recipient alone, so one good
    // recipient remains.
    rows.addresses << Address(0, 0, fault == "address" ? QString() : name + "-to@example.org", QString(), 0)
                   << Address(0, 0, name + "-cc@example.org", QString(), 1);
    Attachment attachment;
    attachment.setRelativeFilePath(fault == "attachment" ? QString() : "a/b/ab" + name);
    attachment.setName(name + ".pdf");
    attachment.setType(1);
    rows.attachments << attachment;
    rows.uuid = Uuid(1, 0, fault == "uuid" ? QString() : "uid-" + name, placeholder, QString());
    // The flag says whether the message may be stored without one of its recipients. It is set for
    // a placeholder, where a failed recipient must take the whole message back.
    rows.addressesRequired = placeholder;
    if (fault == "email")
        rows.email.setProfileId(99); // no such account
    return rows;
}

} // namespace

void TestMessageRows::receivedMessagesAllOrNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("placeholder");
    // The counts are for the second message of three. The third value also tells the test whether
    // that message counts as stored at all.
    QTest::addColumn<QStringList>("rows"); // second message: address, attachment, uuid counts
    QTest::newRow("a sound message is stored whole") << "" << false << QStringList { "2", "1", "1" };
    QTest::newRow("a failed message row stores nothing of it") << "email" << false << QStringList { "0", "0", "0" };
    // By the time the download record fails, message, recipients and attachment are of no use
    // without it and must not remain. Keeping them would leave a message whose uuid is unknown.
    QTest::newRow("a failed download record takes the message back")
        << "uuid" << false << QStringList { "0", "0", "0" };
    // One of two recipients is lost, and the message, its attachment and its download record stay.
    // The next row has the same fault with the placeholder flag and stores nothing.
    QTest::newRow("a failed recipient row loses that row only") << "address" << false << QStringList { "1", "1", "1" };
    QTest::newRow("a placeholder whose recipient fails is not stored")
        << "address" << true << QStringList { "0", "0", "0" };
    QTest::newRow("a failed attachment row loses that row only")
        << "attachment" << false << QStringList { "2", "0", "1" };
}

void TestMessageRows::receivedMessagesAllOrNothing()
{
    QFETCH(QString, fault);
    QFETCH(bool, placeholder);
    QFETCH(QStringList, rows);
    MessageFixture fixture;
    ProbeStore &db = fixture.db();

    // The faulty message stands between two sound ones, so the test sees that neither what was
    // stored before it nor what comes after it is lost with it.
    QList<MessageRows> batch { receivedMessage("first", QString(), false),
        receivedMessage("second", fault, placeholder), receivedMessage("third", QString(), false) };
    // Inside the transaction another connection sees none of it.
    QStringList seenBeforeCommit;
    // The function passed in runs after the rows are written and before they are committed. It
    // opens a second connection there and counts what others can see.
    const int stored = db.addMessages(&batch, [&] {
        RawDb other { QByteArray() };
        seenBeforeCommit = QStringList { other.rows("SELECT count(*) FROM email").value(0),
            other.rows("SELECT count(*) FROM uuid").value(0) };
    });
    // The list starts empty, so this comparison also proves that the function was called. Zero
    // messages and zero download records mean that nothing of the batch is visible before the
    // commit.
    QCOMPARE(seenBeforeCommit, QStringList({ "0", "0" }));
    // A stored message always has its download record, so that count serves as the sign. The
    // return value is the number of messages stored: 3, or 2 when the second was refused.
    const bool secondStored = rows.at(2) == "1";
    QCOMPARE(stored, secondStored ? 3 : 2);

    const MessageRows &second = batch.at(1);
    // Ids are written back into the batch. For a refused message they must be 0, even where its
    // row had been inserted before the fault, so a caller can tell by the id which ones exist.
    QCOMPARE(second.email.id() > 0, secondStored);
    QCOMPARE(second.uuid.id() > 0, secondStored);
    QCOMPARE(second.uuid.emailId(), second.email.id());
    const QString id = QString::number(second.email.id());
    // For a refused message the id is 0 and these queries find nothing. Rows left behind under the
    // taken-back id would escape them, which is why the total of recipients is checked at the end.
    QCOMPARE(db.rows("SELECT count(*) FROM address WHERE email_id = " + id).value(0), rows.at(0));
    QCOMPARE(db.rows("SELECT count(*) FROM attachment WHERE email_id = " + id).value(0), rows.at(1));
    QCOMPARE(db.rows("SELECT count(*) FROM uuid WHERE uuid = 'uid-second'").value(0),
        fault == "uuid" ? QString("0") : rows.at(2));
    QCOMPARE(db.rows("SELECT count(*) FROM email").value(0), QString::number(stored));
    for (int i : { 0, 2 }) {
        const MessageRows &other = batch.at(i);
        QVERIFY(other.email.id() > 0);
        // The second recipient is checked, so the message id has been filled in beyond the first
        // entry of the list.
        QCOMPARE(other.addresses.at(1).emailId(), other.email.id());
        QVERIFY(other.attachments.at(0).id() > 0);
        QCOMPARE(DownloadRecords(&db).recordOf(1, other.email.id()).uuid(), other.uuid.uuid());
    }
    // The first and third message bring two recipients each, 4 together. With one failed recipient
    // on an ordinary message the second adds 1, so the total is 5; for a refused message it stays
    // 4.
    QCOMPARE(db.rows("SELECT count(*) FROM address").value(0), QString::number(4 + rows.at(0).toInt()));
}

// The macro needs just the class declaration, so the test defined after it is included as well:
// its slots are declared in the class, and the linker finds their bodies below.
QTEST_GUILESS_MAIN(TestMessageRows)
void TestMessageRows::storedColumnsOfReceivedMessages_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QDateTime>("sent");
    // type and bytes of subject, email_text and email_html, then the dates as stored
    QTest::addColumn<QString>("stored");

    // The time has milliseconds on purpose, since a stored form with whole seconds would lose them
    // unnoticed in the other tests.
    const QDateTime sent(QDate(2026, 3, 1), QTime(10, 11, 12, 345), Qt::UTC);
    // hex shows the UTF-8 bytes: "Grüße ✓" is 47 72 for Gr, C3BC for ü, C39F for ß, 65 and 20 for
    // e and the blank, E29C93 for the check mark. The line break must stay 0D0A, and the blanks
    // inside the expected text are there for reading and removed before comparing.
    QTest::newRow("non-ASCII text in every body")
        << QStringLiteral("Grüße ✓") << QStringLiteral("Zoë 𝄞\r\nend") << QStringLiteral("<p>ü</p>") << sent
        << "text|4772C3BC C39F6520 E29C93|text|5A6FC3AB20F09D849E0D0A656E64|text|3C703EC3BC3C2F703E|"
           "2026-03-01T10:11:12.345Z|2026-03-01T10:12:00.000Z";
    // QString("") is empty but not null and must be stored as text. The date is given with an
    // offset of minus 4:30 and keeps it: 10:11 UTC is written as 05:41 with -04:30, not converted
    // back to UTC.
    QTest::newRow("empty bodies stay empty text")
        << QString("") << QString("") << QString("") << sent.toOffsetFromUtc(-(4 * 3600 + 30 * 60))
        << "text||text||text||2026-03-01T05:41:12.345-04:30|2026-03-01T10:12:00.000Z";
    // A null QString and a null date must give NULL. hex of NULL is an empty text, so the type
    // column is what separates this row from the one before it.
    QTest::newRow("missing bodies and date stay NULL")
        << QString() << QString() << QString() << QDateTime() << "null||null||null||NULL|2026-03-01T10:12:00.000Z";
}

// What a batch of received messages writes, byte for byte: text as UTF-8,
// no body turned from NULL into empty text or back, dates in Qt's ISO form.
void TestMessageRows::storedColumnsOfReceivedMessages()
{
    QFETCH(QString, subject);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QFETCH(QDateTime, sent);
    QFETCH(QString, stored);

    MessageFixture fixture;
    // The examined message comes second in the batch, so a value carried over from the message
    // before it would show in its columns.
    QList<MessageRows> batch { receivedMessage("other", QString(), false), receivedMessage("probe", QString(), false) };
    // This is a reference into the batch, so the id that addMessages writes there can be read
    // through it later. It stays usable because the batch is not resized after this line.
    Email &email = batch.last().email;
    email.setSubject(subject);
    email.setEmailText(text);
    email.setEmailHtml(html);
    email.setSendingDate(sent);
    email.setReceivedDate(utc("2026-03-01T10:12:00Z"));
    batch.last().uuid.setDownloadDate(QDateTime(QDate(2026, 3, 2), QTime(0, 0, 0, 7), Qt::UTC));
    QCOMPARE(fixture.db().addMessages(&batch), 2);

    const QString id = QString::number(email.id());
    // Joining an empty text to a date gives the stored characters as plain text and leaves NULL as
    // NULL, so the query shows the date exactly as written. The types are asked for along with the
    // bytes because an empty text and NULL have the same hex form.
    QCOMPARE(
        fixture.db().rows(QStringLiteral("SELECT typeof(subject), hex(subject), typeof(email_text), "
                                         "hex(email_text), typeof(email_html), hex(email_html), sending_date || '', "
                                         "received_date || '' FROM email WHERE id = ")
            + id),
        QStringList { QString(stored).remove(QLatin1Char(' ')) });
    // The download date has 7 milliseconds, which must be written with leading zeros as .007 to
    // keep three digits. It is found through email_id, so the record was also linked to the right
    // message.
    QCOMPARE(fixture.db().rows(QStringLiteral("SELECT uuid, download_date || '' FROM uuid WHERE email_id = ") + id),
        QStringList { QStringLiteral("uid-probe|2026-03-02T00:00:00.007Z") });
}

#include "tst_messagerows.moc"
