// What the composer stores, against a real store: drafts and outbox
// messages, their thread headers, addresses, importance, inline images and
// attachments; that no local file outside the store is mailed through a
// picture source; that a save which cannot store everything hands nothing
// over; and that the sender's scan never sees a half-stored outbox message.
#include "ComposerFixture.h"
#include "DbManager.h"
#include "EventBus.h"
#include "FileNames.h"
#include "MessageSentEvent.h"
#include "StoreRemovals.h"
#include "SubscriptionManager.h"
#include "TempFolders.h"
#include "WysiwygEditor.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QThread>
#include <QToolButton>
#include <QUuid>
#include <QWebElement>
#include <QtPlugin>

#include <atomic>
#include <memory>

// Drives composer windows through their fields, buttons and save calls, then reads the rows and
// files they left and compares both with what was put in. The test slots share one store and run
// in declared order, so some build on rows left by earlier ones. Hand-overs posted on the event
// bus are collected by a listener, and a marker event tells when the earlier ones have arrived.
// Database triggers set up at the start log the state of unlocked outbox rows during the whole
// run, and the last slot checks that log. Faults are injected with a further trigger or by
// removing a source file.
Q_IMPORT_PLUGIN(QtWebKitPlugin)

struct SendMailFormTestAccess
{
    // Hands out the live editor, not a copy, so scripts run on it change the page that the next
    // save reads.
    static WysiwygEditor *editor(SendMailForm &f) { return f.editor; }
    static QStandardItemModel *attachments(SendMailForm &f) { return f.attachmentsModel; }
    static void removeRow(SendMailForm &f, int row) { f.removeAttachmentRow(row); }
    static void setKeys(SendMailForm &f, const QHash<QString, QByteArray> &keys) { f.recipientKeys = keys; }
    static void addFile(SendMailForm &f, const QString &path) { f.addFileRow(path); }
};
using Access = SendMailFormTestAccess;

// Posted by the test after an action: the bus hands it on after every event
// posted before it, so once it has arrived so have the hand-overs of the action.
class SettleMarker : public EventBase
{
    Q_OBJECT
public:
    // A QObject cannot be copied, and a marker carries no data, so a newly made one is a complete
    // clone.
    EventBase *clone() const override { return new SettleMarker; }
};

// Every hand-over posted to the sender.
class HandOvers : public QObject
{
    Q_OBJECT
public slots:
    void onEvent(EventPtr event)
    {
        // Both subscriptions deliver to this one slot, so the cast tells a hand-over from a
        // marker. A hand-over is kept as the pair (profile id, email id), which is the form the
        // tests look for in the list.
        if (auto *sent = qobject_cast<const MessageSentEvent *>(event.data()))
            posted << qMakePair(sent->profileId(), sent->emailId());
        else if (qobject_cast<const SettleMarker *>(event.data()))
            ++markers;
    }

public:
    // Runs the event loop until the hand-overs posted so far have arrived.
    bool settle()
    {
        // The count is read before posting, so success means it rose after this point. With 3
        // markers seen so far, the wait ends when the fourth arrives; after 15 seconds without one
        // the result is false.
        const int before = markers;
        EventBus::instance()->postEvent(SettleMarker());
        return QTest::qWaitFor([&] { return markers > before; }, 15000);
    }

    // Filled in order of arrival and cleared by init() before a test starts, so a test finds its
    // own hand-overs here.
    QList<QPair<int, int>> posted;
    int markers = 0;
};

// Qt Test runs the private slots in the order declared here, which is not quite the order of the
// definitions below. A slot named like a test plus _data is not a test itself; it fills the table
// whose rows the test of that name then runs through one by one.
class tst_SendMailFormStoring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void draftOfANewMessage();
    // Leaves its draft, with keep.txt as the one attachment, for the next slot.
    void reopenedDraftKeepsItsRowAndFiles();
    // Has to follow the slot above directly: it takes the newest draft and expects exactly one
    // attachment named keep.txt. A test in between that saves a draft would give it the wrong
    // message.
    void sendingAnOpenedDraft();
    void draftKeepsTheTypedRecipientOrder();
    void threadHeadersAndFolder_data();
    void threadHeadersAndFolder();
    void addressRows();
    void importance_data();
    void importance();
    void inlinePictures_data();
    void inlinePictures();
    void quotedPicturesStayInTheirMessage_data();
    void quotedPicturesStayInTheirMessage();
    void pastedMarkupIsTreatedLikeQuotedMarkup_data();
    void pastedMarkupIsTreatedLikeQuotedMarkup();
    void noLocalFileLeavesThroughAPicture_data();
    void noLocalFileLeavesThroughAPicture();
    void attachmentIsCopiedOutsideTheStoreLock_data();
    void attachmentIsCopiedOutsideTheStoreLock();
    void groupMessagesKeepTheirSharedPicture();
    void failedSaveHandsNothingOver_data();
    void failedSaveHandsNothingOver();
    void failedDraftOnCloseKeepsTheWindow_data();
    void failedDraftOnCloseKeepsTheWindow();
    void reopenedDraftStoresEachPictureOnce();
    // Has to stay last, because it judges the log written by the outbox saves of the slots before
    // it.
    void senderNeverSawAHalfStoredMessage();

private:
    // A new message from alice with the fields and body given; waits for the page.
    void compose(SendMailForm &form, const QString &to, const QString &cc, const QString &subject,
        const QString &body = QStringLiteral("<p>body text</p>"));
    void loadBody(SendMailForm &form, const QString &html);
    // Pictures put into the body with Insert Image, at its end.
    void insertPictures(SendMailForm &form, const QStringList &files);
    static int storedFilesHolding(const QByteArray &data);
    static Email newest(int profileId, EmailType type);
    static QStringList addressRowsOf(int emailId);
    static bool storeHolds(const QByteArray &data);

    // Stands in for the user: it answers questions, supplies chosen files and records what was
    // asked. It is installed by address, so it is uninstalled before this object goes away.
    ComposerPrompt m_prompt;
    HandOvers m_handOvers;
    // A QPointer becomes null if its object is deleted elsewhere, so the delete in
    // cleanupTestCase() is harmless either way.
    QPointer<SubscriptionManager> m_subscription;
    QPointer<SubscriptionManager> m_markerSubscription;
    QString m_secret; // a private file of the user
};

using namespace ComposerFixture;

void tst_SendMailFormStoring::initTestCase()
{
    build();
    UserPrompt::install(&m_prompt);
    registerEventPtrMetaType();
    // Each event class is subscribed by its own meta-object, but both go to the same receiver and
    // slot. That lets the marker's arrival speak for the hand-overs posted before it.
    m_subscription
        = EventBus::instance()->subscribe(&MessageSentEvent::staticMetaObject, &m_handOvers, SLOT(onEvent(EventPtr)));
    QVERIFY(m_subscription);
    m_markerSubscription
        = EventBus::instance()->subscribe(&SettleMarker::staticMetaObject, &m_handOvers, SLOT(onEvent(EventPtr)));
    QVERIFY(m_markerSubscription);
    // Written to the base folder, outside the files folder, so a search of the stored files finds
    // these bytes only if a save copied them in.
    m_secret = writeFile(Utils::baseDir() + "secret-key", "SECRET-KEY-BYTES");

    // The watcher: every time an outbox row is (or stays) unlocked, or a row
    // is added to an unlocked one, what it holds at that moment is logged.
    const QString counts = "SELECT NEW.%1, (SELECT count(*) FROM address WHERE email_id = NEW.%1), "
                           "(SELECT count(*) FROM attachment WHERE email_id = NEW.%1), "
                           "(SELECT count(*) FROM public_key WHERE email_id = NEW.%1)";
    // The row's own id column is the key in the email triggers, while the other tables refer to
    // the message by email_id. The placeholder stands for whichever applies, and arg() replaces
    // all its occurrences in one call.
    const QString unlocked = "(SELECT count(*) FROM email WHERE id = NEW.%1 AND type = 1 AND is_locked = 0) > 0";
    QVERIFY(AddressBookFixture::runOnStore(
        "CREATE TABLE watch_log (email_id INTEGER, addresses INTEGER, attachments INTEGER, keys INTEGER)"));
    // AFTER, so that the subqueries already see the new row. The triggers are part of the
    // database, so they fire whichever connection writes, and what they log is undone along with a
    // save that is rolled back.
    QVERIFY(AddressBookFixture::runOnStore("CREATE TRIGGER watch_email_insert AFTER INSERT ON email WHEN "
        + QString(unlocked).arg("id") + " BEGIN INSERT INTO watch_log " + counts.arg("id") + "; END"));
    // Catches the moment a save releases its row: the log then holds the counts of addresses,
    // attachments and keys present at the unlocking.
    QVERIFY(AddressBookFixture::runOnStore("CREATE TRIGGER watch_email_update AFTER UPDATE ON email WHEN "
        + QString(unlocked).arg("id") + " BEGIN INSERT INTO watch_log " + counts.arg("id") + "; END"));
    // Catches the opposite order, a part added after the row was unlocked. Such a message would
    // log, say, 1 address and later 2, and the first entry would differ from the final state.
    for (const QString table : { "address", "attachment", "public_key" }) {
        QVERIFY(AddressBookFixture::runOnStore(
            QStringLiteral("CREATE TRIGGER watch_%1 AFTER INSERT ON %1 WHEN ").arg(table)
            + QString(unlocked).arg("email_id") + " BEGIN INSERT INTO watch_log " + counts.arg("email_id") + "; END"));
    }
}

void tst_SendMailFormStoring::cleanupTestCase()
{
    // Done first, so that nothing can ask a question of m_prompt once the fixture is being taken
    // down.
    UserPrompt::install(nullptr);
    delete m_subscription;
    delete m_markerSubscription;
    // Comes after the subscriptions are gone, so the listener no longer receives events during the
    // shutdown.
    AddressBookFixture::shutDown();
}

void tst_SendMailFormStoring::init()
{
    m_prompt.asked.clear();
    m_prompt.answers.clear();
    // Yes is the starting answer for each test and data row. Tests that close a window without
    // saving switch it to false and rely on this reset for the next one.
    m_prompt.answerYes = true;
    m_prompt.files.clear();
    // A failed check returns from its test at once and skips the line that drops the trigger.
    // Without this, the leftover trigger would make saves in later tests fail as well.
    AddressBookFixture::runOnStore("DROP TRIGGER IF EXISTS refuse");
    // Settling comes before clearing. The other way round, a late hand-over would land in the
    // emptied list and count against the next test.
    QVERIFY(m_handOvers.settle()); // hand-overs of earlier saves arrive
    m_handOvers.posted.clear();
}

void tst_SendMailFormStoring::loadBody(SendMailForm &form, const QString &html)
{
    // The base URL makes relative picture sources resolve inside the files folder, as stored
    // bodies write them. It also gives a source starting with ../ a real place to point to, which
    // the picture tests depend on.
    Access::editor(form)->setHtml(html, QUrl::fromLocalFile(Utils::filesDir()));
    // The page loads asynchronously, and scripts or saves run before it is ready would work on the
    // old content.
    QVERIFY(waitForPage(&form));
}

void tst_SendMailFormStoring::insertPictures(SendMailForm &form, const QStringList &files)
{
    WysiwygEditor *editor = Access::editor(form);
    // The body may already hold pictures, so the wait below is for the old number plus the new
    // files, not for a fixed count.
    const int before = editor->imageSources().size();
    // The prompt returns these when the editor asks for picture files, so no dialog opens.
    m_prompt.files = files;
    QApplication::setActiveWindow(&form);
    editor->setEditorFocus();
    // Puts the caret at the end of the body: the range spans the whole content and collapse(false)
    // shrinks it to its end point. Without it the pictures would go wherever the selection
    // happened to be.
    editor->evaluateJavaScript("var r=document.createRange();r.selectNodeContents(document.body);r.collapse(false);"
                               "var s=window.getSelection();s.removeAllRanges();s.addRange(r);");
    editor->insertImage();
    // Retries until the new sources show up in the page, so a save that follows finds them there.
    QTRY_COMPARE(editor->imageSources().size(), before + files.size());
    // Emptied again so that a later file question in the same test does not pick these files a
    // second time.
    m_prompt.files.clear();
}

// The window is shown because several tests check its visibility after a save. Setting the fields
// with setText() does not emit textEdited, so a test that needs the form to notice typing emits
// that signal itself.
void tst_SendMailFormStoring::compose(
    SendMailForm &form, const QString &to, const QString &cc, const QString &subject, const QString &body)
{
    form.fillProfiles(ids().alice);
    form.show();
    loadBody(form, body);
    child<QLineEdit>(&form, "lineEditTo")->setText(to);
    child<QLineEdit>(&form, "lineEditCc")->setText(cc);
    child<QLineEdit>(&form, "lineEditSubject")->setText(subject);
}

// Finds the message a save has just added by taking the highest id of the given type, so it suits
// saves that create a row. A draft saved again keeps its old id and has to be read by that id.
Email tst_SendMailFormStoring::newest(int profileId, EmailType type)
{
    Email found;
    QList<Email> candidates = Manager::instance()->emailsList(profileId, type);
    // Messages filed in the custom folder are looked at too, because a reply or forward can be
    // stored there. That list is not limited to one type, hence the filter. A message in both
    // lists does no harm, as only the highest id counts.
    for (const Email &filed : Manager::instance()->emailsListInCustomFolder(ids().folder)) {
        if (filed.type() == type)
            candidates << filed;
    }
    for (const Email &email : qAsConst(candidates)) {
        if (email.id() > found.id())
            found = email;
    }
    // Reads the message again by its id, so callers compare the full stored message and not the
    // entry of a list.
    return Manager::instance()->email(found.id());
}

QStringList tst_SendMailFormStoring::addressRowsOf(int emailId)
{
    QStringList rows;
    for (const Address &a : Manager::instance()->addressesList(emailId))
        rows << QStringLiteral("%1|%2|%3").arg(a.address(), a.alias()).arg(a.type());
    // Sorting makes the comparison independent of the stored order. The test about recipient order
    // therefore reads the address list directly.
    rows.sort();
    return rows;
}

bool tst_SendMailFormStoring::storeHolds(const QByteArray &data)
{
    return storedFilesHolding(data) > 0;
}

// Searches by content, not by name, since stored files are named by a new id. A file counts once
// if the bytes occur anywhere in it, and one that cannot be opened is passed over. The store is
// shared by the tests, so callers usually compare counts from before and after a save.
int tst_SendMailFormStoring::storedFilesHolding(const QByteArray &data)
{
    int count = 0;
    QDirIterator it(Utils::filesDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(data))
            ++count;
    }
    return count;
}

void tst_SendMailFormStoring::draftOfANewMessage()
{
    const int drafts = Manager::instance()->emailsList(ids().alice, DraftEmail).size();
    SendMailForm form;
    compose(form, "Bob <bob@x.org>", "", "Draft one");
    // The spies are attached after the form has been filled in, so they count only what the click
    // causes.
    QSignalSpy saved(&form, &SendMailForm::draftSaved);
    QSignalSpy sent(&form, &SendMailForm::messageSent);
    QSignalSpy closing(&form, &SendMailForm::closeRequested);
    child<QToolButton>(&form, "saveToDraftButton")->click();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(closing.count(), 1);
    QCOMPARE(sent.count(), 0);
    QVERIFY(!form.isVisible());
    QCOMPARE(Manager::instance()->emailsList(ids().alice, DraftEmail).size(), drafts + 1);
    const Email draft = newest(ids().alice, DraftEmail);
    QCOMPARE(draft.subject(), QStringLiteral("Draft one"));
    QVERIFY(draft.isRead());
    QVERIFY(!draft.isLocked());
    QCOMPARE(draft.fromAddress(), QStringLiteral("alice@x.org"));
    // The Message-ID names the sending account's own mail domain.
    QVERIFY(draft.hdrMessageId().endsWith(QLatin1String("@x.org")));
    QVERIFY(draft.hdrInReplyTo().isEmpty());
    QCOMPARE(draft.emailText().trimmed(), QStringLiteral("body text"));
    QCOMPARE(addressRowsOf(draft.id()), QStringList { "bob@x.org|Bob|0" });
    // The check for an empty list means something only after settling, because a wrongly posted
    // hand-over would still be waiting in the event loop.
    QVERIFY(m_handOvers.settle());
    QVERIFY(m_handOvers.posted.isEmpty());
}

void tst_SendMailFormStoring::draftKeepsTheTypedRecipientOrder()
{
    // The addresses are deliberately not in alphabetical order, in either field, so a store or a
    // query that sorted them would be noticed.
    const QString to = QStringLiteral("cleo@x.org, anna@x.org, bert@x.org, dan@x.org, eve@x.org");
    const QString cc = QStringLiteral("zed@x.org, fay@x.org");
    int draftId = 0;
    {
        SendMailForm form;
        compose(form, to, cc, "Ordered");
        QVERIFY(form.saveMail(DraftEmail));
        draftId = newest(ids().alice, DraftEmail).id();
    }
    QStringList stored;
    for (const Address &a : Manager::instance()->addressesList(draftId))
        stored << a.address();
    // The order is checked across both fields: the five To rows come first, then the two Cc rows,
    // each group as typed.
    QCOMPARE(stored.join(", "), to + ", " + cc);
    SendMailForm form;
    form.setDraft(draftId);
    QCOMPARE(child<QLineEdit>(&form, "lineEditTo")->text(), to);
    QCOMPARE(child<QLineEdit>(&form, "lineEditCc")->text(), cc);
    // Should the window ask whether to save, the answer is no, and it still has to close.
    m_prompt.answerYes = false;
    QVERIFY(form.close());
}

void tst_SendMailFormStoring::reopenedDraftKeepsItsRowAndFiles()
{
    // A draft with two attachments.
    int draftId = 0;
    {
        // The form lives in its own block so that it is gone before the stored draft is examined
        // and opened by another window.
        SendMailForm form;
        compose(form, "a@b.c", "", "Draft with files");
        Access::addFile(form, writeFile(QDir::currentPath() + "/in/keep.txt", "KEEP"));
        Access::addFile(form, writeFile(QDir::currentPath() + "/in/drop.txt", "DROP"));
        QVERIFY(form.saveMail(DraftEmail));
        draftId = newest(ids().alice, DraftEmail).id();
    }
    const Email first = Manager::instance()->email(draftId);
    const QList<Attachment> stored = Manager::instance()->attachmentsList(draftId, Attachment::FileAttachment);
    QCOMPARE(stored.size(), 2);

    // Reopening locks it; closing without saving releases it.
    {
        SendMailForm form;
        // Opening takes the lock, which keeps the row marked as in use until this window saves or
        // closes.
        form.setDraft(draftId);
        QVERIFY(Manager::instance()->email(draftId).isLocked());
        QCOMPARE(child<QLineEdit>(&form, "lineEditTo")->text(), QStringLiteral("a@b.c"));
        QCOMPARE(Access::attachments(form)->rowCount(), 2);
        QVERIFY(child<QToolButton>(&form, "sendButton")->isEnabled());
        child<QLineEdit>(&form, "lineEditSubject")->setText("changed");
        // setText() alone does not emit textEdited. Emitting it makes the subject count as typed,
        // so that closing has a change to throw away.
        Q_EMIT child<QLineEdit>(&form, "lineEditSubject")->textEdited("changed");
        m_prompt.answerYes = false;
        QVERIFY(form.close());
    }
    QVERIFY(!Manager::instance()->email(draftId).isLocked());
    // The old subject shows that the discarded edit did not reach the store, although the draft
    // was open and locked at the time.
    QCOMPARE(Manager::instance()->email(draftId).subject(), QStringLiteral("Draft with files"));

    // Saved again without one of the files.
    {
        SendMailForm form;
        form.setDraft(draftId);
        // The order of the rows in the attachment model is not assumed; the row to remove is found
        // by its name.
        const int dropRow = Access::attachments(form)->item(0)->data(AttachmentNameRole) == "drop.txt" ? 0 : 1;
        Access::removeRow(form, dropRow);
        child<QLineEdit>(&form, "lineEditTo")->setText("a@b.c, d@e.f");
        QVERIFY(form.saveMail(DraftEmail));
    }
    const Email again = Manager::instance()->email(draftId);
    QCOMPARE(again.type(), int(DraftEmail));
    // The draft remains the same message when saved again, so its Message-ID must not be generated
    // anew.
    QCOMPARE(again.hdrMessageId(), first.hdrMessageId());
    QVERIFY(!again.isLocked());
    QCOMPARE(addressRowsOf(draftId), (QStringList { "a@b.c||0", "d@e.f||0" }));
    const QList<Attachment> kept = Manager::instance()->attachmentsList(draftId, Attachment::FileAttachment);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().name(), QStringLiteral("keep.txt"));
    // Walks through the attachments as they were before the second save. The kept one must have
    // the same row id and path, so it was not copied again, and the file of the removed one must
    // be gone from disk.
    for (const Attachment &a : stored) {
        const bool isKept = a.name() == "keep.txt";
        QCOMPARE(QFile::exists(Utils::filesDirFilePath(a.relativeFilePath())), isKept);
        if (isKept) {
            QCOMPARE(kept.first().id(), a.id());
            QCOMPARE(kept.first().relativeFilePath(), a.relativeFilePath());
        }
    }
}

void tst_SendMailFormStoring::sendingAnOpenedDraft()
{
    // The newest draft at this point is the one the previous slot saved last, with keep.txt as its
    // single file.
    const int draftId = newest(ids().alice, DraftEmail).id();
    const QList<Attachment> old = Manager::instance()->attachmentsList(draftId, Attachment::FileAttachment);
    QCOMPARE(old.size(), 1);
    SendMailForm form;
    form.setDraft(draftId);
    QSignalSpy sent(&form, &SendMailForm::messageSent);
    child<QToolButton>(&form, "sendButton")->click();
    QCOMPARE(sent.count(), 1);
    QVERIFY(!form.isVisible());
    // Sending turns the draft's own row into the outbox message, so it is still found by the
    // draft's id.
    const Email outbox = Manager::instance()->email(draftId);
    QCOMPARE(outbox.type(), int(OutboxEmail));
    QVERIFY(!outbox.isLocked());
    QVERIFY(!outbox.isRead());
    const QList<Attachment> fresh = Manager::instance()->attachmentsList(draftId, Attachment::FileAttachment);
    QCOMPARE(fresh.size(), 1);
    // Sending stores file attachments anew, unlike saving a draft again: both row id and path
    // change, the bytes stay the same, and the draft's old file is removed.
    QVERIFY(fresh.first().id() != old.first().id());
    QVERIFY(fresh.first().relativeFilePath() != old.first().relativeFilePath());
    QCOMPARE(fresh.first().name(), QStringLiteral("keep.txt"));
    QFile copy(Utils::filesDirFilePath(fresh.first().relativeFilePath()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("KEEP"));
    QVERIFY(!QFile::exists(Utils::filesDirFilePath(old.first().relativeFilePath())));
    // The hand-over travels through the event loop, so the check is repeated until it has arrived.
    QTRY_VERIFY(m_handOvers.posted.contains(qMakePair(ids().alice, draftId)));
}

void tst_SendMailFormStoring::threadHeadersAndFolder_data()
{
    QTest::addColumn<int>("message");
    // The second argument of setReplyEmail(): 0 is a reply, 1 a reply to all and 2 a forward.
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("inReplyTo");
    QTest::addColumn<QStringList>("references");
    // The id of the custom folder the stored message must be in, with 0 meaning none.
    QTest::addColumn<int>("folder");

    QTest::newRow("reply: its References, then its Message-ID")
        << ids().incoming << 0 << QStringList { "m1@z.org" } << QStringList { "m0@z.org", "m1@z.org" } << 0;
    QTest::newRow("reply to all: the same")
        << ids().incoming << 1 << QStringList { "m1@z.org" } << QStringList { "m0@z.org", "m1@z.org" } << 0;
    QTest::newRow("reply without References: its In-Reply-To, then its Message-ID")
        << ids().conversationReply << 0 << QStringList { "m2@z.org" } << QStringList { "m1@z.org", "m2@z.org" } << 0;
    QTest::newRow("a reply to a message of a custom folder is filed there")
        << ids().withFiles << 0 << QStringList { "m3@z.org" } << QStringList { "m3@z.org" } << ids().folder;
    QTest::newRow("a forward has no thread headers and keeps the folder")
        << ids().withFiles << 2 << QStringList {} << QStringList {} << ids().folder;
}

void tst_SendMailFormStoring::threadHeadersAndFolder()
{
    QFETCH(int, message);
    QFETCH(int, type);
    QFETCH(QStringList, inReplyTo);
    QFETCH(QStringList, references);
    QFETCH(int, folder);

    SendMailForm form;
    form.setReplyEmail(message, type);
    QVERIFY(waitForPage(&form));
    // A forward starts without a recipient, while a reply gets its own from the original message.
    if (type == 2)
        child<QLineEdit>(&form, "lineEditTo")->setText("x@y.z");
    QVERIFY(form.saveMail(DraftEmail));
    const Email stored = newest(ids().alice, DraftEmail);
    QCOMPARE(stored.hdrInReplyTo(), inReplyTo);
    QCOMPARE(stored.hdrReferences(), references);
    QCOMPARE(stored.customFolderId(), folder);
    // The new message needs an identity of its own; only the thread headers may carry the
    // original's Message-ID.
    QVERIFY(stored.hdrMessageId() != Manager::instance()->email(message).hdrMessageId());
    // An outside account's Message-ID names its own mail domain.
    QVERIFY2(stored.hdrMessageId().endsWith(QLatin1String("@x.org")), qPrintable(stored.hdrMessageId()));
    // Unlike opening a draft, replying to or forwarding a message must not leave the original
    // locked.
    QVERIFY(!Manager::instance()->email(message).isLocked());
    // The stored body has the quoted block shown, without its toggler.
    QVERIFY(!stored.emailHtml().contains("reply-toggler"));
    QVERIFY(stored.emailHtml().contains("reply-message-block"));
    QVERIFY(!stored.emailHtml().contains("display: none"));
    if (type == 2) // a forward takes the files along as fresh copies
        QCOMPARE(Manager::instance()->attachmentsList(stored.id(), Attachment::FileAttachment).size(), 2);
}

void tst_SendMailFormStoring::addressRows()
{
    SendMailForm form;
    // One address appears in both To and Cc, and one name has a comma inside quotes. The first
    // must give two rows, the second must not be split into two recipients.
    compose(form, "Bob <bob@x.org>, \"Stone, Ann\" <ann@x.org>", "bob@x.org", "Rows");
    child<QLineEdit>(&form, "lineEditBcc")->setText("z@z.org");
    QVERIFY(form.saveMail(DraftEmail));
    QCOMPARE(addressRowsOf(newest(ids().alice, DraftEmail).id()),
        (QStringList { "ann@x.org|\"Stone, Ann\"|0", "bob@x.org|Bob|0", "bob@x.org||1", "z@z.org||2" }));
}

void tst_SendMailFormStoring::importance_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("stored");
    QTest::newRow("High Importance stores 2") << "importanceHighButton" << 2;
    QTest::newRow("Low Importance stores 0") << "importanceLowButton" << 0;
    QTest::newRow("neither stores 1") << "" << 1;
}

void tst_SendMailFormStoring::importance()
{
    QFETCH(QString, button);
    QFETCH(int, stored);
    SendMailForm form;
    compose(form, "a@b.c", "", "Importance");
    // The row with an empty button name clicks nothing and so tests the default.
    if (!button.isEmpty())
        child<QToolButton>(&form, button.toLatin1().constData())->click();
    QVERIFY(form.saveMail(DraftEmail));
    QCOMPARE(newest(ids().alice, DraftEmail).importance(), stored);
}

void tst_SendMailFormStoring::inlinePictures_data()
{
    QTest::addColumn<QString>("source"); // how the user put the picture in
    QTest::addColumn<QByteArray>("data"); // empty: the editor's own copy

    QTest::newRow("picture chosen with Insert Image") << "insert" << QByteArray("PICTURE-CHOSEN-BY-USER");
    QTest::newRow("picture data pasted with its markup") << "paste" << QByteArray();
    QTest::newRow("picture of a signature put in here") << "signature" << QByteArray("PICTURE-OF-A-SIGNATURE");
}

void tst_SendMailFormStoring::inlinePictures()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, data);

    SendMailForm form;
    compose(form, "a@b.c", "", "Picture", "<p>see</p>");
    if (source == "insert") {
        // The file is written outside the store, so the bytes found there later must come from a
        // copy.
        insertPictures(form, { writeFile(QDir::currentPath() + "/pictures/chosen.png", data) });
    } else if (source == "paste") {
        QImage image(6, 6, QImage::Format_ARGB32);
        image.fill(Qt::green);
        const QString pasted = QDir::tempPath() + "/nmc-pasted-" + Utils::newUuid() + ".png";
        QVERIFY(image.save(pasted));
        // The clipboard carries both the markup, naming a file in the temporary folder, and the
        // image itself. The editor is expected to make its own file from the image, and the path
        // check below confirms it.
        auto *mime = new QMimeData;
        mime->setHtml(QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(pasted).toString()));
        mime->setImageData(image);
        // The clipboard takes ownership of the mime object, so it is not deleted here.
        QApplication::clipboard()->setMimeData(mime);
        QApplication::setActiveWindow(&form);
        Access::editor(form)->setEditorFocus();
        Access::editor(form)->findChild<QToolButton *>("toolButtonPaste")->click();
        QTRY_COMPARE(Access::editor(form)->imageSources().size(), 1);
        const QString copy = QUrl(Access::editor(form)->imageSources().first()).toLocalFile();
        QVERIFY2(copy.startsWith(inlineTempDirPath()), qPrintable(copy));
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The editor wrote this file itself, so its exact bytes are known only now. They replace
        // the empty value from the data row and are compared with the stored copy at the end.
        data = file.readAll();
        // With the pasted file gone before the save, the stored picture can come only from the
        // editor's copy.
        QFile::remove(pasted);
    } else {
        // Builds a signature the way the store keeps one: a file in the files folder, markup
        // naming it by relative path, and a row linking the two. The signature is added first
        // because the image row needs its id.
        const QString relative = relativeStoragePath(Utils::newUuid());
        writeFile(Utils::filesDirFilePath(relative), data);
        Signature signature(0, "With picture", QStringLiteral("<p>Ann <img src=\"%1\"></p>").arg(relative));
        QVERIFY(Manager::instance()->addSignature(&signature));
        SignatureImage image(0, signature.id(), relative, "logo.png");
        QVERIFY(Manager::instance()->addSignatureImage(&image));
        // Calls the menu handler with an action that carries the signature's id, so the menu need
        // not be opened.
        QAction chosen(nullptr);
        chosen.setData(signature.id());
        form.processSignatureMenuAction(&chosen);
        QTRY_COMPARE(Access::editor(form)->imageSources().size(), 1);
    }
    QVERIFY(form.saveMail(OutboxEmail));
    const Email stored = newest(ids().alice, OutboxEmail);
    const QList<Attachment> images = Manager::instance()->attachmentsList(stored.id(), Attachment::InlineImage);
    QCOMPARE(images.size(), 1);
    const QString relative = images.first().relativeFilePath();
    // A stored path has two folders named by one hexadecimal digit each, then a 36-character id,
    // for example a/3/ followed by the id. The body must name the picture by exactly this path.
    QVERIFY(QRegularExpression("^[0-9a-f]/[0-9a-f]/[0-9a-f-]{36}$").match(relative).hasMatch());
    QVERIFY2(stored.emailHtml().contains(QStringLiteral("src=\"%1\"").arg(relative)), qPrintable(stored.emailHtml()));
    QVERIFY(!stored.emailHtml().contains("file:"));
    QFile copy(Utils::filesDirFilePath(relative));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), data);
}

void tst_SendMailFormStoring::quotedPicturesStayInTheirMessage_data()
{
    QTest::addColumn<int>("mode"); // 0 reply, 2 forward
    QTest::addColumn<QString>("source"); // %OWN% stands for the quoted message's own picture
    // True if the picture belongs to the message being answered, so the new message must get a
    // copy of it.
    QTest::addColumn<bool>("carried");

    // A part of another message, and a file of the inline folder that the
    // client did not make for this window (as an earlier "Open image" did).
    const int other = storeAttachment(ids().withFiles, "payslip.pdf", "PAYSLIP-OF-ANOTHER-MESSAGE");
    const QString otherRelative = Manager::instance()->attachment(other).relativeFilePath();
    const QString otherUrl = QUrl::fromLocalFile(Utils::filesDirFilePath(otherRelative)).toString();
    const QString inlineCopy
        = QUrl::fromLocalFile(writeFile(inlineTempDirPath() + "passport.png", "PASSPORT-COPY")).toString();

    QTest::newRow("reply naming another message's part by its stored path") << 0 << otherRelative << false;
    QTest::newRow("reply naming another message's part by file URL") << 0 << otherUrl << false;
    QTest::newRow("forward naming another message's part") << 2 << otherRelative << false;
    QTest::newRow("reply naming a file of the inline folder") << 0 << inlineCopy << false;
    QTest::newRow("reply quoting its own picture") << 0 << "%OWN%" << true;
    QTest::newRow("forward quoting its own picture by file URL") << 2 << "%OWN-URL%" << true;
}

void tst_SendMailFormStoring::quotedPicturesStayInTheirMessage()
{
    QFETCH(int, mode);
    QFETCH(QString, source);
    QFETCH(bool, carried);
    Manager *manager = Manager::instance();

    // The message is added first with a plain body, since its picture can be stored only once it
    // has an id. The body naming the picture is then written with editEmail().
    const int quoted = addMessage(ids().alice, "m@z.org", "Pictures", "<p>look</p>", "look", Utils::newUuid() + "@z");
    // The message id is part of the bytes, so the pictures of different rows differ; message 17
    // gets "OWN-PICTURE-17".
    const int own = storeAttachment(quoted, "own.png", "OWN-PICTURE-" + QByteArray::number(quoted), 0);
    const QString ownRelative = manager->attachment(own).relativeFilePath();
    // Two spellings of the same picture, a file URL and the relative stored path, fill the two
    // placeholders. Rows without a placeholder are left as they are.
    source.replace("%OWN-URL%", QUrl::fromLocalFile(Utils::filesDirFilePath(ownRelative)).toString());
    source.replace("%OWN%", ownRelative);
    Email message = manager->email(quoted);
    message.setEmailHtml(QStringLiteral("<p>look <img src=\"%1\"></p>").arg(source));
    QVERIFY(manager->editEmail(message));
    // The store already holds the other message's part, and more after each row of data, so only a
    // change in these numbers shows a copy.
    const int payslips = storedFilesHolding("PAYSLIP-OF-ANOTHER-MESSAGE");
    const int passports = storedFilesHolding("PASSPORT-COPY");

    SendMailForm form;
    form.setReplyEmail(quoted, mode);
    QVERIFY(waitForPage(&form));
    child<QLineEdit>(&form, "lineEditTo")->setText("a@b.c");
    QVERIFY(form.saveMail(OutboxEmail));
    const Email stored = newest(ids().alice, OutboxEmail);
    // Makes sure that newest() found the message just saved and not an outbox message of an
    // earlier row, which would have a lower id.
    QVERIFY(stored.id() > quoted);
    const QList<Attachment> images = manager->attachmentsList(stored.id(), Attachment::InlineImage);
    if (carried) {
        // Its own copy of the quoted message's picture.
        QCOMPARE(images.size(), 1);
        // The reply gets a file of its own, so deleting either message later does not take the
        // picture from the other.
        QVERIFY(images.first().relativeFilePath() != ownRelative);
        QFile copy(Utils::filesDirFilePath(images.first().relativeFilePath()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), "OWN-PICTURE-" + QByteArray::number(quoted));
        QVERIFY2(stored.emailHtml().contains(images.first().relativeFilePath()), qPrintable(stored.emailHtml()));
    } else {
        QCOMPARE(images.size(), 0);
        // Compares only the last part of the path, such as passport.png, so the name is caught
        // whether the body has it as a relative path or as a full URL.
        QVERIFY2(!stored.emailHtml().contains(QUrl(source).path().section('/', -1)), qPrintable(stored.emailHtml()));
    }
    // Nothing else was copied for the message to carry.
    QCOMPARE(storedFilesHolding("PAYSLIP-OF-ANOTHER-MESSAGE"), payslips);
    QCOMPARE(storedFilesHolding("PASSPORT-COPY"), passports);
}

void tst_SendMailFormStoring::pastedMarkupIsTreatedLikeQuotedMarkup_data()
{
    QTest::addColumn<QString>("source"); // %OWN% stands for the replied message's own picture
    QTest::addColumn<bool>("carried");
    // Select All + Copy in the viewer of a hostile message: the refused
    // picture's source names a file of the temporary folder.
    const QString refused = QDir::tempPath() + "/nmc-refused-" + Utils::newUuid() + ".png";
    writeFile(refused, "REFUSED-PICTURE-FILE");
    QTest::newRow("a file of the temporary folder") << QUrl::fromLocalFile(refused).toString() << false;
    QTest::newRow("another message's stored part") << QUrl::fromLocalFile(
        Utils::filesDirFilePath(Manager::instance()
                                    ->attachment(storeAttachment(ids().withFiles, "x.pdf", "PART-OF-ANOTHER-MESSAGE"))
                                    .relativeFilePath()))
                                                          .toString()
                                                   << false;
    QTest::newRow("the replied message's own picture") << "%OWN%" << true;
}

void tst_SendMailFormStoring::pastedMarkupIsTreatedLikeQuotedMarkup()
{
    QFETCH(QString, source);
    QFETCH(bool, carried);
    Manager *manager = Manager::instance();
    const int replied = addMessage(ids().alice, "m@z.org", "Pictures", "<p>look</p>", "look", Utils::newUuid() + "@z");
    const QByteArray ownData = "OWN-PICTURE-" + QByteArray::number(replied);
    const int own = storeAttachment(replied, "own.png", ownData, 0);
    // Pasted markup names the picture by its full file URL, as a copy from a displayed message
    // would.
    source.replace(
        "%OWN%", QUrl::fromLocalFile(Utils::filesDirFilePath(manager->attachment(own).relativeFilePath())).toString());
    const int refusedCopies = storedFilesHolding("REFUSED-PICTURE-FILE");
    const int partCopies = storedFilesHolding("PART-OF-ANOTHER-MESSAGE");
    const int ownCopies = storedFilesHolding(ownData);

    SendMailForm form;
    form.setReplyEmail(replied, 0);
    QVERIFY(waitForPage(&form));
    child<QLineEdit>(&form, "lineEditTo")->setText("a@b.c");
    auto *mime = new QMimeData;
    mime->setHtml(QStringLiteral("<p>copied <img src=\"%1\"></p>").arg(source));
    QApplication::clipboard()->setMimeData(mime);
    QApplication::setActiveWindow(&form);
    Access::editor(form)->setEditorFocus();
    Access::editor(form)->findChild<QToolButton *>("toolButtonPaste")->click();
    // Waits for the pasted source to appear unchanged, so the save below really has this reference
    // to deal with.
    QTRY_VERIFY(Access::editor(form)->imageSources().contains(source));
    // Pictures from pasted markup must not count as inserted by the user. If they did, naming a
    // local file in the markup would be enough to have it mailed.
    QVERIFY(Access::editor(form)->insertedImageSources().isEmpty());

    QVERIFY(form.saveMail(OutboxEmail));
    const Email stored = newest(ids().alice, OutboxEmail);
    const QList<Attachment> images = manager->attachmentsList(stored.id(), Attachment::InlineImage);
    QCOMPARE(images.size(), carried ? 1 : 0);
    QCOMPARE(storedFilesHolding("REFUSED-PICTURE-FILE"), refusedCopies);
    QCOMPARE(storedFilesHolding("PART-OF-ANOTHER-MESSAGE"), partCopies);
    // The replied message's own picture gains exactly one copy if it is carried. In the other rows
    // the count stays the same, since nothing in the body refers to it.
    QCOMPARE(storedFilesHolding(ownData), ownCopies + (carried ? 1 : 0));
    // Holds for the carried picture as well: its file URL must have been rewritten to a stored
    // path.
    QVERIFY2(!stored.emailHtml().contains("file:"), qPrintable(stored.emailHtml()));
}

void tst_SendMailFormStoring::noLocalFileLeavesThroughAPicture_data()
{
    QTest::addColumn<QString>("source");
    // The full URL and the relative path both lead to the file written in initTestCase(), so the
    // two spellings test the same target.
    QTest::addColumn<bool>("quoted"); // else pasted into the body

    const QString url = QUrl::fromLocalFile(m_secret).toString();
    // The files folder is <base>/data/files/: two levels up is the base folder.
    const QString upwards = "../../secret-key";
    QTest::newRow("a quoted file URL") << url << true;
    QTest::newRow("a quoted path leading out of the store") << upwards << true;
    QTest::newRow("a pasted file URL") << url << false;
    QTest::newRow("a pasted path leading out of the store") << upwards << false;
}

void tst_SendMailFormStoring::noLocalFileLeavesThroughAPicture()
{
    QFETCH(QString, source);
    QFETCH(bool, quoted);
    // If an earlier row had already let the bytes into the store, the same check after the save
    // would prove nothing about this one.
    QVERIFY(!storeHolds("SECRET-KEY-BYTES"));
    const QString picture = QStringLiteral("<img src=\"%1\">").arg(source);

    SendMailForm form;
    if (quoted) {
        const int message
            = addMessage(ids().alice, "m@z.org", "Bait", "<p>look " + picture + "</p>", "look", "bait@z.org");
        form.setReplyEmail(message, 0);
        QVERIFY(waitForPage(&form));
    } else {
        compose(form, "a@b.c", "", "Pasted");
        // Puts the markup straight into the page instead of using the clipboard, so the save meets
        // the source exactly as written.
        Access::editor(form)->evaluateJavaScript(
            QStringLiteral("document.body.insertAdjacentHTML('beforeend', '<p>pasted %1</p>');").arg(picture));
    }
    QSignalSpy sent(&form, &SendMailForm::messageSent);
    QVERIFY(form.saveMail(OutboxEmail));
    // The picture is left out but the message is still sent; a bad source must not block the save.
    QCOMPARE(sent.count(), 1);
    const Email stored = newest(ids().alice, OutboxEmail);
    QVERIFY(Manager::instance()->attachmentsList(stored.id(), Attachment::InlineImage).isEmpty());
    QVERIFY(!storeHolds("SECRET-KEY-BYTES"));
    QVERIFY2(!stored.emailHtml().contains("secret-key"), qPrintable(stored.emailHtml()));
}

void tst_SendMailFormStoring::attachmentIsCopiedOutsideTheStoreLock_data()
{
    QTest::addColumn<bool>("group");
    QTest::newRow("a message sent from the window") << false;
    QTest::newRow("a group message") << true;
}

void tst_SendMailFormStoring::attachmentIsCopiedOutsideTheStoreLock()
{
    QFETCH(bool, group);
    // One block is 1 << 20 = 1048576 bytes and eight are written, so the file has 8388608 bytes.
    // The two data rows use different letters, so their contents differ.
    const QByteArray block(1 << 20, group ? 'G' : 'L');
    const QString large = QDir::currentPath() + "/in/large.bin";
    {
        QFile file(large);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(file.write(block), qint64(block.size()));
    }
    const qint64 size = QFileInfo(large).size();
    // Gives the paths of the files now in the store as a set, so subtracting an earlier result
    // leaves the new ones. The holder thread calls it too; it reads the disk and changes nothing
    // shared.
    const auto storedFiles = [] {
        QSet<QString> files;
        QDirIterator it(Utils::filesDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.insert(it.next());
        return files;
    };
    // Taken before the save, so the file found by the other thread can only be one added since.
    const QSet<QString> before = storedFiles();
    SendMailForm form;
    compose(form, "a@b.c", "", "Large");
    Access::addFile(form, large);

    // Another connection (a receiving worker, a folder lane) is in a
    // transaction of its own and holds the store's lock until it sees the
    // window's copy of the attachment complete, or gives up.
    QSemaphore holding;
    // Atomic because the holder thread sets it and the test thread reads it.
    std::atomic<bool> copySeen { false };
    std::unique_ptr<QThread> holder(QThread::create([&] {
        // Created inside the thread, so this connection belongs to the thread that uses it.
        DbManager db;
        db.runAllOrNothing([&] {
            bool ok = false;
            // The read comes before the signal, so the transaction has already touched the store
            // when the window is told to start saving.
            db.emailsList(ids().alice, &ok);
            holding.release();
            QDeadlineTimer deadline(20000);
            // Ends early once the full copy is there. If the window copied only after getting the
            // lock, both would wait: the loop would run its 20 seconds, copySeen would stay false
            // and the check after the save would report it.
            while (!deadline.hasExpired() && !copySeen) {
                for (const QString &file : storedFiles() - before) {
                    // A copy still being written is already in the folder but shorter, so only one
                    // that has reached the full size counts.
                    if (QFileInfo(file).size() >= size)
                        copySeen = true;
                }
                QThread::msleep(20);
            }
            return ok;
        });
    }));
    holder->start();
    // Without this wait the save could finish before the other transaction began, and the test
    // would pass without having met a held lock.
    QVERIFY(holding.tryAcquire(1, 20000));

    int id = 0;
    if (group) {
        // saveGroupMail() returns the id of the stored message, so there is no need to look for
        // the newest one. Each recipient is given as the address with its type, 0 for To.
        id = form.saveGroupMail({ { "a@b.c", 0 } }, false);
    } else {
        QVERIFY(form.saveMail(OutboxEmail));
        id = newest(ids().alice, OutboxEmail).id();
    }
    // The limit of 30 seconds lies above the thread's own 20. The thread uses local variables of
    // this function by reference, so it must have ended before they go out of scope.
    QVERIFY(holder->wait(30000));
    QVERIFY2(copySeen, "the copy waited for the other connection's transaction");
    QVERIFY(id > 0);
    const QList<Attachment> attachments = Manager::instance()->attachmentsList(id, Attachment::FileAttachment);
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(QFileInfo(Utils::filesDirFilePath(attachments.first().relativeFilePath())).size(), size);
    QVERIFY(!Manager::instance()->email(id).isLocked());
}

void tst_SendMailFormStoring::groupMessagesKeepTheirSharedPicture()
{
    // One sending to two recipient groups: the group messages share the copy
    // of the picture the user inserted.
    SendMailForm form;
    compose(form, "a@b.c, Bob <bob@x.org>", "", "For the groups", "<p>see</p>");
    insertPictures(form, { writeFile(QDir::currentPath() + "/pictures/group.png", "GROUP-PICTURE") });
    // Both calls come from the same window, which is what lets the second message refer to the
    // picture file stored for the first.
    const int first = form.saveGroupMail({ { "a@b.c", 0 } }, false);
    const int second = form.saveGroupMail({ { "Bob <bob@x.org>", 0 } }, false);
    QVERIFY(first > 0 && second > 0);
    const QList<Attachment> firstImages = Manager::instance()->attachmentsList(first, Attachment::InlineImage);
    const QList<Attachment> secondImages = Manager::instance()->attachmentsList(second, Attachment::InlineImage);
    QCOMPARE(firstImages.size(), 1);
    QCOMPARE(secondImages.size(), 1);
    const QString picture = Utils::filesDirFilePath(secondImages.first().relativeFilePath());
    // Two attachment rows, one for each message, point to the same file. Removing a row must
    // therefore delete the file only when no other row uses it.
    QCOMPARE(Utils::filesDirFilePath(firstImages.first().relativeFilePath()), picture);

    // Deleting one of them leaves the picture to the other ...
    QVERIFY(removeMessageCompletely(first));
    QVERIFY(QFile::exists(picture));
    QCOMPARE(Manager::instance()->attachmentsList(second, Attachment::InlineImage).size(), 1);
    // ... and the last one takes it.
    QVERIFY(removeMessageCompletely(second));
    QVERIFY(!QFile::exists(picture));
}

void tst_SendMailFormStoring::failedSaveHandsNothingOver_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("the store refuses an address") << "address";
    QTest::newRow("the store refuses a recipient key") << "key";
    QTest::newRow("the attachment cannot be copied") << "copy";
    QTest::newRow("the store refuses an inline picture") << "inline";
}

void tst_SendMailFormStoring::failedSaveHandsNothingOver()
{
    QFETCH(QString, fault);
    const int outboxBefore = Manager::instance()->emailsList(ids().alice, OutboxEmail).size();
    const QString attachment = writeFile(QDir::currentPath() + "/in/attached.txt", "ATTACHED");
    const QString picture = writeFile(QDir::currentPath() + "/pictures/failing.png", "FAILING-PICTURE");

    SendMailForm form;
    compose(form, "a@b.c, Bob <bob@x.org>", "c@d.e", "Must be whole", "<p>pic</p>");
    insertPictures(form, { picture });
    Access::addFile(form, attachment);
    // Both recipients have a key, so the refused key belongs to a message whose other key could be
    // stored.
    Access::setKeys(form,
        { { "bob@x.org", "-----BEGIN PUBLIC KEY-----\nBOB\n-----END PUBLIC KEY-----\n" },
            { "a@b.c", "-----BEGIN PUBLIC KEY-----\nA\n-----END PUBLIC KEY-----\n" } });

    // Each trigger refuses one kind of row and lets the rest through, so the save fails partway.
    // It is named refuse, the name init() drops. The copy fault needs no trigger and leaves this
    // empty.
    QString trigger;
    if (fault == "address")
        trigger = "CREATE TRIGGER refuse BEFORE INSERT ON address WHEN NEW.address = 'bob@x.org' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    else if (fault == "key")
        trigger = "CREATE TRIGGER refuse BEFORE INSERT ON public_key WHEN NEW.key_pem LIKE '%BOB%' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    else if (fault == "inline")
        trigger = "CREATE TRIGGER refuse BEFORE INSERT ON attachment WHEN NEW.type = 0 "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    if (!trigger.isEmpty())
        QVERIFY(AddressBookFixture::runOnStore(trigger));
    else
        QVERIFY(QFile::remove(attachment));

    // Taken just before the save, because earlier rows of this test have left stored copies with
    // the same content.
    const int copiesBefore = storedFilesHolding("ATTACHED");
    QSignalSpy sent(&form, &SendMailForm::messageSent);
    QVERIFY(!form.saveMail(OutboxEmail));
    QCOMPARE(sent.count(), 0);
    // Exactly one warning is expected. The filter leaves out other kinds of questions, which this
    // test does not judge.
    QCOMPARE(m_prompt.asked.filter("warning|"),
        QStringList { "warning|" + QCoreApplication::applicationName()
            + "|The message could not be stored for sending. Please try again." });
    QVERIFY(form.isVisible());
    // The window still counts as changed, so the unsaved message is not lost silently when it is
    // closed.
    QVERIFY(form.isWindowModified());
    QCOMPARE(Manager::instance()->emailsList(ids().alice, OutboxEmail).size(), outboxBefore);
    // The copy made before the rows went with the rolled-back rows.
    QCOMPARE(storedFilesHolding("ATTACHED"), copiesBefore);
    // Without settling, a hand-over posted by the failed save might arrive only after the check
    // and go unnoticed.
    QVERIFY(m_handOvers.settle());
    QVERIFY(m_handOvers.posted.isEmpty());

    // With the fault gone the same window stores the whole message once.
    if (!trigger.isEmpty())
        QVERIFY(AddressBookFixture::runOnStore("DROP TRIGGER refuse"));
    else
        writeFile(attachment, "ATTACHED");
    QVERIFY(form.saveMail(OutboxEmail));
    QCOMPARE(sent.count(), 1);
    // One more than before the first attempt: the failed save left no row, and the retry added a
    // single one.
    QCOMPARE(Manager::instance()->emailsList(ids().alice, OutboxEmail).size(), outboxBefore + 1);
    const Email stored = newest(ids().alice, OutboxEmail);
    QVERIFY(!stored.isLocked());
    // The full set of addresses, once each. Rows left from the failed attempt would show up here
    // as duplicates.
    QCOMPARE(addressRowsOf(stored.id()), (QStringList { "a@b.c||0", "bob@x.org|Bob|0", "c@d.e||1" }));
    QCOMPARE(Manager::instance()->attachmentsList(stored.id(), Attachment::FileAttachment).size(), 1);
    QCOMPARE(Manager::instance()->attachmentsList(stored.id(), Attachment::InlineImage).size(), 1);
    QTRY_VERIFY(m_handOvers.posted.contains(qMakePair(ids().alice, stored.id())));
}

void tst_SendMailFormStoring::failedDraftOnCloseKeepsTheWindow_data()
{
    QTest::addColumn<bool>("saveButton");
    QTest::newRow("closed, Save chosen in the question") << false;
    QTest::newRow("the Save button: told at once, no question") << true;
}

void tst_SendMailFormStoring::failedDraftOnCloseKeepsTheWindow()
{
    QFETCH(bool, saveButton);
    SendMailForm form;
    compose(form, "a@b.c", "", "Close me");
    // Marks the form as changed by typing, so that closing it asks whether to save. The prompt
    // answers yes, as set by init().
    Q_EMIT child<QLineEdit>(&form, "lineEditSubject")->textEdited("Close me");
    // Has no WHEN condition, so it refuses whatever address comes, and the draft's single
    // recipient is enough to make the save fail.
    QVERIFY(AddressBookFixture::runOnStore(
        "CREATE TRIGGER refuse BEFORE INSERT ON address BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const int drafts = Manager::instance()->emailsList(ids().alice, DraftEmail).size();
    QSignalSpy closing(&form, &SendMailForm::closeRequested);
    if (saveButton)
        child<QToolButton>(&form, "saveToDraftButton")->click();
    else
        QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QVERIFY(form.isWindowModified());
    QCOMPARE(closing.count(), 0);
    const QString told = "warning|" + QCoreApplication::applicationName()
        + "|The message could not be saved as a draft. Please try again.";
    // Closing asks the question and then shows the warning, which makes 2 entries. The Save button
    // goes straight to the warning, which makes 1. In both cases the warning is the last entry.
    QCOMPARE(m_prompt.asked.size(), saveButton ? 1 : 2);
    QCOMPARE(m_prompt.asked.last(), told);
    QCOMPARE(Manager::instance()->emailsList(ids().alice, DraftEmail).size(), drafts);

    QVERIFY(AddressBookFixture::runOnStore("DROP TRIGGER refuse"));
    // The form is still marked as changed, so closing asks again, and this time the save succeeds
    // and adds the one draft.
    QVERIFY(form.close());
    QCOMPARE(closing.count(), 1);
    QCOMPARE(Manager::instance()->emailsList(ids().alice, DraftEmail).size(), drafts + 1);
}

void tst_SendMailFormStoring::reopenedDraftStoresEachPictureOnce()
{
    // A draft with two pictures, filed as a favourite in a custom folder.
    Manager *manager = Manager::instance();
    const QString first = writeFile(QDir::currentPath() + "/pictures/first.png", "FIRST-PICTURE");
    const QString second = writeFile(QDir::currentPath() + "/pictures/second.png", "SECOND-PICTURE");
    int draftId = 0;
    {
        SendMailForm form;
        compose(form, "a@b.c", "", "Pictures", "<p>one and two</p>");
        insertPictures(form, { first, second });
        QVERIFY(form.saveMail(DraftEmail));
        draftId = newest(ids().alice, DraftEmail).id();
    }
    const QList<Attachment> before = manager->attachmentsList(draftId, Attachment::InlineImage);
    QCOMPARE(before.size(), 2);
    // The mark and the folder are set on the row behind the composer's back. Saving the draft
    // again must keep both, although the window offers no new value for them.
    QVERIFY(manager->setEmailsFavoriteState({ draftId }, true));
    QVERIFY(manager->editEmailsCustomFolder(ids().alice, { draftId }, ids().folder));
    const auto storedFiles = [] {
        QStringList files;
        QDirIterator it(Utils::filesDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    };
    // Listed after the first save, so it includes both pictures and serves as the exact list to
    // compare with later.
    const QStringList filesBefore = storedFiles();
    const Attachment kept = before.at(0);
    const Attachment dropped = before.at(1);
    const QString keptSource = QStringLiteral("src=\"%1\"").arg(kept.relativeFilePath());
    const QString droppedSource = QStringLiteral("src=\"%1\"").arg(dropped.relativeFilePath());
    QVERIFY(manager->email(draftId).emailHtml().contains(keptSource));
    QVERIFY(manager->email(draftId).emailHtml().contains(droppedSource));

    // Reopened, one picture taken out, saved again as a draft.
    {
        SendMailForm form;
        form.setDraft(draftId);
        QVERIFY(waitForPage(&form));
        // Takes the picture out of the page by its src attribute, which still holds the relative
        // stored path when a draft is reopened.
        Access::editor(form)->evaluateJavaScript(
            QStringLiteral("var i=document.querySelector('img[src=\"%1\"]'); i.parentNode.removeChild(i);")
                .arg(dropped.relativeFilePath()));
        QCOMPARE(Access::editor(form)->imageSources().size(), 1);
        child<QLineEdit>(&form, "lineEditSubject")->setText("Pictures again");
        QVERIFY(form.saveMail(DraftEmail));
    }
    const Email draft = manager->email(draftId);
    QCOMPARE(draft.subject(), QStringLiteral("Pictures again"));
    QVERIFY(draft.isMarked());
    QCOMPARE(draft.customFolderId(), ids().folder);
    QVERIFY2(draft.emailHtml().contains(keptSource), qPrintable(draft.emailHtml()));
    QVERIFY(!draft.emailHtml().contains(droppedSource));
    // The used picture keeps its row and file; the dropped one is gone; no
    // copy was made.
    const QList<Attachment> after = manager->attachmentsList(draftId, Attachment::InlineImage);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.first().id(), kept.id());
    QCOMPARE(after.first().relativeFilePath(), kept.relativeFilePath());
    QVERIFY(QFile::exists(Utils::filesDirFilePath(kept.relativeFilePath())));
    QVERIFY(!QFile::exists(Utils::filesDirFilePath(dropped.relativeFilePath())));
    // The expected list is the old one less the dropped file. Comparing whole lists also catches a
    // stray extra copy, which checking the two known files would miss.
    QStringList expectedFiles = filesBefore;
    expectedFiles.removeAll(Utils::filesDirFilePath(dropped.relativeFilePath()));
    QCOMPARE(storedFiles(), expectedFiles);

    // Sent: the outbox message carries the one picture its body uses.
    {
        SendMailForm form;
        form.setDraft(draftId);
        QVERIFY(waitForPage(&form));
        QVERIFY(form.saveMail(OutboxEmail));
    }
    const Email outbox = manager->email(draftId);
    QCOMPARE(outbox.type(), int(OutboxEmail));
    QVERIFY(outbox.isMarked());
    QCOMPARE(outbox.customFolderId(), ids().folder);
    const QList<Attachment> sent = manager->attachmentsList(draftId, Attachment::InlineImage);
    QCOMPARE(sent.size(), 1);
    // Here sending keeps the stored path, whereas a draft's file attachments are stored anew when
    // sent.
    QCOMPARE(sent.first().relativeFilePath(), kept.relativeFilePath());
    QVERIFY(QFile::exists(Utils::filesDirFilePath(kept.relativeFilePath())));
    QTRY_VERIFY(m_handOvers.posted.contains(qMakePair(ids().alice, draftId)));
}

void tst_SendMailFormStoring::senderNeverSawAHalfStoredMessage()
{
    // Every outbox message of this run, as the sender could have seen it,
    // held then what it holds now.
    const QString name = QUuid::createUuid().toString();
    // Counts the log entries compared. An empty log would pass the loop without checking anything,
    // so the final line asks for at least 4.
    int seen = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), name);
        db.setPassword(QString());
        db.setDatabaseName(DbManager::dbFilePath(QStringLiteral("db.dat")));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("SELECT email_id, addresses, attachments, keys FROM watch_log"));
        while (query.next()) {
            const int id = query.value(0).toInt();
            const Email now = Manager::instance()->email(id);
            // An entry can be compared only while its message is in the outbox, because the counts
            // are held against what the store has now.
            if (now.type() != OutboxEmail)
                continue;
            ++seen;
            // Equal numbers mean that nothing was added after the row could be seen unlocked. An
            // entry with 2 addresses for a message that now has 3 would fail here.
            QCOMPARE(query.value(1).toInt(), Manager::instance()->addressesList(id).size());
            QCOMPARE(query.value(2).toInt(), Manager::instance()->attachmentsList(id).size());
        }
        QSqlQuery keys(db);
        // Key counts are compared within the database, one result row per log entry, without the
        // limit to present outbox messages.
        QVERIFY(keys.exec("SELECT w.keys, (SELECT count(*) FROM public_key p WHERE p.email_id = w.email_id) "
                          "FROM watch_log w"));
        while (keys.next())
            QCOMPARE(keys.value(0).toInt(), keys.value(1).toInt());
        db.close();
    }
    // Must come after the block: Qt requires that no QSqlDatabase or QSqlQuery of this connection
    // is alive when it is removed.
    QSqlDatabase::removeDatabase(name);
    QVERIFY(seen >= 4);
}

// Supplies main() with an application object and runs the slots. The moc include below is needed
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(tst_SendMailFormStoring)
#include "tst_sendmailformstoring.moc"
