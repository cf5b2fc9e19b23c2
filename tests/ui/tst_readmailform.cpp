// The viewer against the real engine and store: the header shows the
// sender's texts literally, reading marks the message read, the trash and
// permanent-deletion commands, the conversation's attachments, and remote
// content counted on a loopback web server.
#include "AddressBookFixture.h"
#include "CountingHttpServer.h"
#include "CryptFileDevice.h"
#include "DbManager.h"
#include "DisplayTexts.h"
#include "DownloadRecords.h"
#include "FormCheck.h"
#include "PasswordHolder.h"
#include "ReadMailForm.h"
#include "ReadingFixture.h"
#include "TempFolders.h"
#include "TestEnv.h"
#include "Uuid.h"

#include <QAction>
#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

using namespace ReadingFixture;

namespace {

// A 4 by 4 picture of a single colour. PNG loses nothing, so a test can compare one pixel exactly
// and tell by the colour which file a copy came from.
QByteArray pngOf(const QColor &colour)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Creates missing folders and replaces an older file. A failure ends the whole test program,
// because a test without its file could pass for the wrong reason.
QString writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Sorted, so that two listings taken at different times can be compared directly.
QStringList inlineFolderFiles()
{
    QStringList files = QDir(inlineTempDirPath()).entryList(QDir::Files);
    files.sort();
    return files;
}

// Stands in for the desktop: records the files it is asked to open.
class Desktop : public QObject
{
    Q_OBJECT
public slots:
    // QDesktopServices calls this by its name, so it has to remain a slot with one QUrl argument.
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

} // namespace

// The slots share one engine, one account, one prompt and one web server, and the stored messages
// stay from test to test. Each message therefore carries a Message-ID of its own. The usual course
// is to store a message, give its id to setEmail(), work the form's child widgets by their object
// names, and then look at the signals, the store, the files or the server's requests.
class TestReadMailForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void header_data();
    void header();
    void readingMarksRead();
    void escapeCloses_data();
    void escapeCloses();
    void trashButton_data();
    void trashButton();
    void deletePermanently();
    void deletePermanentlyRefusedKeepsTheFiles();
    void conversationAttachments();
    void remoteContent();
    void showInAConversationAllowsEveryBlockedMessageOfThePage();
    void openImage_data();
    void openImage();
    void saveImageReplacesAConfirmedFile();
    void saveMessageOfATooLargeMessage();

private:
    Manager *m_manager = nullptr;
    int m_account = 0;
    // Answers the dialogs in place of a user and records them in boxes. Its answers remain set
    // after a test, so a test sets those it relies on.
    ReadingPrompt m_prompt;
    CountingHttpServer m_server;
};

// Without the server, the engine or the account no test could mean anything; a failure here keeps
// them all from running.
void TestReadMailForm::initTestCase()
{
    QVERIFY(m_server.start());
    m_manager = startEngine();
    QVERIFY(m_manager);
    m_account = addAccount(m_manager);
    QVERIFY(m_account > 0);
    UserPrompt::install(&m_prompt);
}

// The prompt belongs to this object and is taken out before the object is destroyed. Deleting the
// manager does no harm if it was never created, since the pointer starts as null.
void TestReadMailForm::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    delete m_manager;
}

// The columns shown and absent list pieces of the header's plain text. The subject and the body
// are the same for all rows and are set in header().
void TestReadMailForm::header_data()
{
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QStringList>("bcc");
    QTest::addColumn<int>("importance");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("absent");

    // The subject tries to close its table cell and open a forged From row. It must be readable as
    // typed, and normal importance must not be mentioned at all.
    QTest::newRow("markup in subject and sender stays text")
        << QStringList() << QStringList() << int(NormalImportance)
        << QStringList { "<b>bold</b></td><td>From:", "\"Bob\" <b@x.org>", "Ann <a@x.org>" }
        << QStringList { "Cc:", "Bcc:", "importance" };
    // The addresses contain angle brackets, which would vanish as unknown tags if they were put
    // into the header unescaped.
    QTest::newRow("cc and bcc rows when set, low importance")
        << QStringList { "Cy <c@x.org>" } << QStringList { "Di <d@x.org>" } << int(LowImportance)
        << QStringList { "Cc:", "Cy <c@x.org>", "Bcc:", "Di <d@x.org>", "This message was created with low importance" }
        << QStringList {};
    QTest::newRow("high importance") << QStringList() << QStringList() << int(HighImportance)
                                     << QStringList { "This message was created with high importance" }
                                     << QStringList { "Cc:" };
}

void TestReadMailForm::header()
{
    QFETCH(QStringList, cc);
    QFETCH(QStringList, bcc);
    QFETCH(int, importance);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);

    Message message;
    message.subject = QStringLiteral("<b>bold</b></td><td>From:");
    message.text = QStringLiteral("body");
    message.cc = cc;
    message.bcc = bcc;
    message.importance = importance;
    // The length of the row's name makes the Message-ID different: 39, 40 and 15 characters here.
    // A new row needs a name of yet another length, or two messages would share an id.
    message.messageId = QStringLiteral("<%1@x>").arg(QString::fromLatin1(QTest::currentDataTag()).size());
    const int id = addMessage(m_manager, m_account, message);
    ReadMailForm form;
    form.setEmail(id);
    // Plain text is what the reader sees after the markup was interpreted, so tags found in it
    // were escaped.
    const QString text = form.findChild<QTextEdit *>(QStringLiteral("textEditMessageHeader"))->toPlainText();
    // Dated as the preview's head and a reply's quote date the message.
    const Email stored = m_manager->email(id);
    QVERIFY2(text.contains(messageHeadDateText(stored.sendingDate(), stored.receivedDate())), qPrintable(text));
    for (const QString &line : shown)
        QVERIFY2(text.contains(line), qPrintable(text));
    for (const QString &line : absent)
        QVERIFY2(!text.contains(line), qPrintable(text));
    QCOMPARE(form.windowTitle(), QStringLiteral("Read Message"));
}

void TestReadMailForm::readingMarksRead()
{
    Message message;
    message.text = QStringLiteral("unread body");
    message.read = false;
    message.messageId = QStringLiteral("<unread@x>");
    const int id = addMessage(m_manager, m_account, message);
    ReadMailForm form;
    form.setEmail(id);
    QCOMPARE(form.emailId(), id);
    // The form was never shown: setEmail() alone marks the message as read, and in the store, not
    // merely in the form.
    QVERIFY(m_manager->email(id).isRead());
    // Makes sure that the message marked as read is also the one on the page.
    QVERIFY(form.findChild<QWebView *>(QStringLiteral("webView"))
                ->page()
                ->mainFrame()
                ->toPlainText()
                .contains(QLatin1String("unread body")));
}

// The values are object names, by which the test finds the widget that is to have the focus.
void TestReadMailForm::escapeCloses_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("reading the message") << "webView";
    QTest::newRow("on the Reply button") << "buttonReply";
}

// Escape closes the viewer as it closes a dialog, wherever the focus is; the
// key goes to the window as the window system hands it over.
void TestReadMailForm::escapeCloses()
{
    QFETCH(QString, focus);
    Message message;
    message.text = QStringLiteral("read and leave");
    message.messageId = QStringLiteral("<escape-%1@x>").arg(focus);
    const int id = addMessage(m_manager, m_account, message);
    ReadMailForm form;
    form.setEmail(id);
    // Keyboard focus goes to widgets of the active window, so without this step the wait for the
    // focus would run out.
    QVERIFY(FormCheck::activate(&form));
    auto *focused = form.findChild<QWidget *>(focus);
    QVERIFY(focused);
    focused->setFocus();
    // The focus may change only once events were processed, hence the retrying check.
    QTRY_VERIFY(focused->hasFocus());
    QSignalSpy closed(&form, &ReadMailForm::closeRequested);
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
    // Exactly one request: the key must not be handled once by the focused widget and again by the
    // form.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!form.isVisible());
}

void TestReadMailForm::trashButton_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("text");
    QTest::newRow("in the Inbox: Move to Trash") << false << QStringLiteral("Move to Trash");
    QTest::newRow("in the Trash: Restore and Delete Permanently") << true << QStringLiteral("Restore");
}

void TestReadMailForm::trashButton()
{
    QFETCH(bool, deleted);
    QFETCH(QString, text);
    Message message;
    message.deleted = deleted;
    // The flag becomes 0 or 1 in the Message-ID, which keeps the two rows apart.
    message.messageId = QStringLiteral("<trash-%1@x>").arg(deleted);
    const int id = addMessage(m_manager, m_account, message);
    ReadMailForm form;
    // isVisible() is false for a child of a hidden window, so the form has to be shown before the
    // button can be judged.
    form.show();
    form.setEmail(id);
    auto *trash = form.findChild<QToolButton *>(QStringLiteral("buttonTrash"));
    QCOMPARE(trash->text(), text);
    // The button for permanent deletion is there just for a message already in the trash.
    QCOMPARE(form.findChild<QToolButton *>(QStringLiteral("buttonDeletePermanently"))->isVisible(), deleted);

    QSignalSpy toggled(&form, &ReadMailForm::toggleDeletedStateRequested);
    QSignalSpy closed(&form, &ReadMailForm::closeRequested);
    trash->click();
    QCOMPARE(toggled.count(), 1);
    // The signal must carry the id of the message, since its receiver learns from it which one to
    // change.
    QCOMPARE(toggled.at(0).at(0).toInt(), id);
    // The form asks for the change and closes itself, so one click leads to both signals.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!form.isVisible());
}

void TestReadMailForm::deletePermanently()
{
    Message message;
    message.deleted = true;
    message.messageId = QStringLiteral("<gone@x>");
    const int id = addMessage(m_manager, m_account, message);
    QVERIFY(addAttachment(m_manager, id, QStringLiteral("a.txt"), "content") > 0);
    // Kept before the deletion, because afterwards the attachment can no longer be relied on to
    // tell where its file was.
    const QString file = Utils::filesDirFilePath(m_manager->attachmentsList(id).constFirst().relativeFilePath());
    QVERIFY(QFile::exists(file));

    ReadMailForm form;
    form.show();
    form.setEmail(id);
    QSignalSpy deleted(&form, &ReadMailForm::deleteStatusChanged);
    QSignalSpy closed(&form, &ReadMailForm::closeRequested);
    // First the user says no: the stored file must remain and the form must stay open. The same
    // click with yes then goes through, which shows that the answer made the difference.
    m_prompt.answerYes = false;
    form.findChild<QToolButton *>(QStringLiteral("buttonDeletePermanently"))->click();
    QVERIFY(QFile::exists(file));
    QCOMPARE(closed.count(), 0);
    m_prompt.answerYes = true;
    form.findChild<QToolButton *>(QStringLiteral("buttonDeletePermanently"))->click();
    QCOMPARE(m_prompt.boxes.last(),
        QStringLiteral("question|%1|Are you sure you want to delete selected messages permanently?")
            .arg(QCoreApplication::applicationName()));
    // Permanent deletion also takes the stored attachment file from the disk, not just the entry
    // in the store.
    QVERIFY(!QFile::exists(file));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(closed.count(), 1);
    // The message can still be looked up by its id; it is marked as completely removed rather than
    // missing.
    QVERIFY(m_manager->email(id).isCompletelyRemoved());
}

// The store refuses the removal: the message and its stored file stay whole,
// and the viewer stays open.
void TestReadMailForm::deletePermanentlyRefusedKeepsTheFiles()
{
    Message message;
    message.deleted = true;
    message.messageId = QStringLiteral("<refused@x>");
    const int id = addMessage(m_manager, m_account, message);
    QVERIFY(addAttachment(m_manager, id, QStringLiteral("kept.txt"), "kept content") > 0);
    const QString file = Utils::filesDirFilePath(m_manager->attachmentsList(id).constFirst().relativeFilePath());
    QVERIFY(QFile::exists(file));
    // The trigger makes the database abort an update of the removal mark, but for this message
    // alone, so other messages are unaffected.
    QVERIFY(AddressBookFixture::runOnStore(
        QStringLiteral("CREATE TRIGGER refuse_removal BEFORE UPDATE OF is_completely_removed ON email WHEN NEW.id = %1 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(id)));

    ReadMailForm form;
    form.show();
    form.setEmail(id);
    QSignalSpy deleted(&form, &ReadMailForm::deleteStatusChanged);
    QSignalSpy closed(&form, &ReadMailForm::closeRequested);
    m_prompt.answerYes = true;
    form.findChild<QToolButton *>(QStringLiteral("buttonDeletePermanently"))->click();
    // The outcome is noted first and the trigger dropped before anything is checked. A failed
    // check returns at once and would otherwise leave the trigger in the store for the tests that
    // follow.
    const bool removed = m_manager->email(id).isCompletelyRemoved();
    const bool fileKept = QFile::exists(file);
    QVERIFY(AddressBookFixture::runOnStore(QStringLiteral("DROP TRIGGER refuse_removal")));
    QVERIFY(!removed);
    // A lost file would leave a message that still lists an attachment nobody can open, so files
    // may go only after the store has agreed.
    QVERIFY(fileKept);
    QCOMPARE(m_manager->attachmentsList(id).size(), 1);
    // Neither signal may be sent, since a listener would take the message for deleted.
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(closed.count(), 0);
    QVERIFY(form.isVisible());
}

void TestReadMailForm::conversationAttachments()
{
    Message first;
    first.messageId = QStringLiteral("<att-a@x>");
    first.minutes = 1;
    const int a = addMessage(m_manager, m_account, first);
    Message second;
    second.messageId = QStringLiteral("<att-b@x>");
    // The reference to the first message puts both into one conversation.
    second.references = QStringList { QStringLiteral("<att-a@x>") };
    second.minutes = 2;
    const int b = addMessage(m_manager, m_account, second);
    QVERIFY(addAttachment(m_manager, a, QStringLiteral("one.txt"), "1") > 0);
    QVERIFY(addAttachment(m_manager, b, QStringLiteral("two.txt"), "22") > 0);

    ReadMailForm form;
    form.show();
    // The second message is opened, yet the list must also hold the attachment of the first.
    form.setEmail(b);
    auto *tree = form.findChild<QTreeView *>(QStringLiteral("treeViewAttachments"));
    QVERIFY(tree->isVisible());
    QStringList names;
    for (int row = 0; row < tree->model()->rowCount(); ++row)
        names << tree->model()->index(row, 0).data().toString();
    names.sort();
    // The number in brackets is the size of the content: "1" is one byte and "22" two, written
    // with two decimals. The rows were sorted before, so their order in the view is left open.
    QCOMPARE(names, (QStringList { QStringLiteral("one.txt (1.00 bytes)"), QStringLiteral("two.txt (2.00 bytes)") }));

    // A message without attachments hides the list.
    Message plain;
    // The same form is used again, which shows that the list is hidden anew and that nothing of
    // the previous conversation stays visible.
    plain.messageId = QStringLiteral("<att-none@x>");
    form.setEmail(addMessage(m_manager, m_account, plain));
    QVERIFY(!tree->isVisible());
}

void TestReadMailForm::remoteContent()
{
    Message message;
    // The script asks for /ran. That path must appear neither while content is blocked nor after
    // it was allowed.
    message.html = QStringLiteral("<p>look</p><img src=\"%1/viewer.png\"><script>new Image().src='%1/ran'</script>")
                       .arg(m_server.base());
    message.messageId = QStringLiteral("<viewer-remote@x>");
    const int id = addMessage(m_manager, m_account, message);
    m_server.clear();

    ReadMailForm form;
    form.resize(900, 600);
    form.show();
    // A page has finished loading once every request it made was answered.
    QSignalSpy loaded(form.findChild<QWebView *>(QStringLiteral("webView")), &QWebView::loadFinished);
    // The spy for the end of loading is attached before this call, so a quick load cannot be
    // missed.
    form.setEmail(id);
    auto *bar = form.findChild<QWidget *>(QStringLiteral("blockedContentInfoWidget"));
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("blockedContentLabel"))->text(),
        QStringLiteral("Remote content has blocked. Press Show button to show"));
    // Waiting for the end of loading gives the empty list below its meaning: no request can still
    // be on its way.
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 15000);
    QCOMPARE(m_server.paths(), QStringList());
    QVERIFY(form.grab().save(screenshotPath(QStringLiteral("viewer.png"))));

    // Emptied so that the next wait is for the reload and is not satisfied by the first load.
    loaded.clear();
    form.findChild<QPushButton *>(QStringLiteral("unblockContentButton"))->click();
    QTRY_COMPARE(m_server.paths(), QStringList { QStringLiteral("/viewer.png") });
    QVERIFY(!bar->isVisible());
    // The choice is kept in the store with the message, on which the second form below relies.
    QVERIFY(!m_manager->email(id).isRemoteContentBlocked());
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 15000);
    // Compared again once loading has ended, since a request from the script could have come after
    // the picture's.
    QCOMPARE(m_server.paths(), QStringList { QStringLiteral("/viewer.png") });

    // Opened again: loaded at once, no bar.
    m_server.clear();
    // A new form knows nothing of the button pressed in the first one, so it can act only on what
    // was stored.
    ReadMailForm again;
    again.show();
    again.setEmail(id);
    QTRY_COMPARE(m_server.paths(), QStringList { QStringLiteral("/viewer.png") });
    QVERIFY(!again.findChild<QWidget *>(QStringLiteral("blockedContentInfoWidget"))->isVisible());
}

// The shown message allows its remote content, the message threaded into it
// does not: nothing loads until "Show", which stores the choice for both.
void TestReadMailForm::showInAConversationAllowsEveryBlockedMessageOfThePage()
{
    // The root keeps the default, which is blocked, as a later check on it confirms.
    Message root;
    root.html = QStringLiteral("<p>root</p><img src=\"%1/root.png\">").arg(m_server.base());
    root.messageId = QStringLiteral("<viewer-thread-root@x>");
    root.minutes = 1;
    const int rootId = addMessage(m_manager, m_account, root);
    Message reply;
    reply.html = QStringLiteral("<p>reply</p><img src=\"%1/reply.png\">").arg(m_server.base());
    reply.messageId = QStringLiteral("<viewer-thread-reply@x>");
    reply.references = QStringList { root.messageId };
    // The message that is opened would by itself be free to load its picture; the blocked root on
    // the same page must hold it back.
    reply.blocked = false;
    reply.minutes = 2;
    const int replyId = addMessage(m_manager, m_account, reply);
    m_server.clear();

    ReadMailForm form;
    // The accessor returns the Qt base class, which does not have this signal, so it is connected
    // by its text and looked up at run time. The spy must be in place before setEmail() starts the
    // page.
    QSignalSpy blocked(form.findChild<QWebView *>(QStringLiteral("webView"))->page()->networkAccessManager(),
        SIGNAL(contentBlocked()));
    form.show();
    form.setEmail(replyId);
    auto *bar = form.findChild<QWidget *>(QStringLiteral("blockedContentInfoWidget"));
    // Two refusals, one for each picture, so the reply's own picture was held back as well.
    QTRY_COMPARE_WITH_TIMEOUT(blocked.count(), 2, 10000);
    QVERIFY(bar->isVisible());
    QCOMPARE(m_server.paths(), QStringList());
    QVERIFY(m_manager->email(rootId).isRemoteContentBlocked());

    form.findChild<QPushButton *>(QStringLiteral("unblockContentButton"))->click();
    // Waits for the number of requests and compares the sorted names afterwards, because the
    // pictures may arrive in either order.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.paths().size(), 2, 10000);
    QStringList paths = m_server.paths();
    paths.sort();
    QCOMPARE(paths, QStringList({ QStringLiteral("/reply.png"), QStringLiteral("/root.png") }));
    QVERIFY(!bar->isVisible());
    // The root was never opened itself, but was on the page when the button was pressed, so the
    // choice is stored for it too.
    QVERIFY(!m_manager->email(rootId).isRemoteContentBlocked());
    QVERIFY(!m_manager->email(replyId).isRemoteContentBlocked());
}

// The column source names the place the picture comes from, and opened tells whether the viewer
// may pass it to the desktop. Just the shown message's own stored picture qualifies.
void TestReadMailForm::openImage_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("opened");
    QTest::newRow("a stored picture of the shown message") << "own" << true;
    QTest::newRow("a file outside the client's folders") << "outside" << false;
    QTest::newRow("a stored part of another message") << "other" << false;
    QTest::newRow("a file of the inline folder") << "inline" << false;
}

void TestReadMailForm::openImage()
{
    QFETCH(QString, source);
    QFETCH(bool, opened);

    Message message;
    message.html = QStringLiteral("<p>pictures</p>");
    // Made from the length of the row's name, here 37, 35, 32 and 27 characters; a further row
    // must differ in length.
    message.messageId = QStringLiteral("<open-%1@x>").arg(QString::fromLatin1(QTest::currentDataTag()).size());
    const int id = addMessage(m_manager, m_account, message);
    const int own = addAttachment(m_manager, id, QStringLiteral("own.png"), pngOf(Qt::red));
    Message another;
    another.messageId = QStringLiteral("<other-%1@x>").arg(QString::fromLatin1(QTest::currentDataTag()).size());
    const int otherId = addMessage(m_manager, m_account, another);
    // Another colour than the message's own picture, so a mix-up of the two would show in the
    // copy.
    const int other = addAttachment(m_manager, otherId, QStringLiteral("other.png"), pngOf(Qt::green));
    QVERIFY(own > 0 && other > 0);
    QString path;
    // The first two sources are files in the store, and the other two are written here as ordinary
    // pictures that could be read without trouble. A refusal is therefore owed to their place and
    // not to their content.
    if (source == "own")
        path = Utils::filesDirFilePath(m_manager->attachment(own).relativeFilePath());
    else if (source == "other")
        path = Utils::filesDirFilePath(m_manager->attachment(other).relativeFilePath());
    else if (source == "outside")
        path = writeFile(QDir::temp().filePath(QStringLiteral("passport.png")), pngOf(Qt::blue));
    else
        path = writeFile(inlineTempDirPath() + QStringLiteral("passport.png"), pngOf(Qt::blue));

    Desktop desktop;
    // The handler takes file addresses away from the real desktop, so no outside program is
    // started during the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    ReadMailForm form;
    form.setEmail(id);
    auto *view = form.findChild<QWebView *>(QStringLiteral("webView"));
    // The address is put on the page's action, from which the form takes it, so the test needs no
    // click at a position on the page.
    view->pageAction(QWebPage::OpenImageInNewWindow)->setData(QUrl::fromLocalFile(path));
    // Taken after the files of this row were written, so passport.png in the inline folder counts
    // as present before.
    const QStringList before = inlineFolderFiles();
    form.onOpenImage();
    form.onOpenImage();
    // Taken off before the checks: a failed one returns and destroys the local Desktop, which must
    // not remain registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    if (!opened) {
        // Nothing read, nothing copied where a later message could name it.
        QVERIFY(desktop.opened.isEmpty());
        QCOMPARE(inlineFolderFiles(), before);
        return;
    }
    // Each time a decrypted copy under a name of its own.
    QCOMPARE(desktop.opened.size(), 2);
    // Opening twice gives two copies. With a shared name, the second would overwrite a file that
    // another program may still have open.
    const QString first = desktop.opened.at(0).toLocalFile();
    const QString second = desktop.opened.at(1).toLocalFile();
    QVERIFY(first != second);
    for (const QString &copy : { first, second }) {
        // inlineTempDirPath() ends with a slash and absolutePath() does not, so one is added for
        // the comparison.
        QCOMPARE(QFileInfo(copy).absolutePath() + QLatin1Char('/'), inlineTempDirPath());
        QVERIFY2(!before.contains(QFileInfo(copy).fileName()), qPrintable(copy));
        // Reading the red pixel proves that the copy is a plain PNG and that it holds the picture
        // of the shown message.
        QCOMPARE(QImage(copy).pixelColor(1, 1), QColor(Qt::red));
    }
}

void TestReadMailForm::saveImageReplacesAConfirmedFile()
{
    Message message;
    message.html = QStringLiteral("<p>a picture</p>");
    message.messageId = QStringLiteral("<save-image@x>");
    const int id = addMessage(m_manager, m_account, message);
    const int picture = addAttachment(m_manager, id, QStringLiteral("picture.png"), pngOf(Qt::blue));
    QVERIFY(picture > 0);
    const QString source = Utils::filesDirFilePath(m_manager->attachment(picture).relativeFilePath());
    const QString target = QDir::temp().filePath(QStringLiteral("existing.png"));
    // The target exists with other content, as after the user agreed in the save dialog to replace
    // it.
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old content");
    old.close();

    ReadMailForm form;
    form.setEmail(id);
    auto *view = form.findChild<QWebView *>(QStringLiteral("webView"));
    view->pageAction(QWebPage::DownloadImageToDisk)->setData(QUrl::fromLocalFile(source));
    // Stays set during the second attempt below, so a save that was wrongly carried out would land
    // in the same file.
    m_prompt.saveAnswer = target;
    form.onSaveImage();
    QCOMPARE(m_prompt.boxes.last(), QStringLiteral("save|Save Image"));
    // The old text is no picture, so an image that loads shows that the file was replaced and that
    // its content was written decrypted.
    const QImage saved(target);
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.size(), QSize(4, 4));
    QCOMPARE(saved.pixelColor(1, 1), QColor(Qt::blue));

    // A file the page does not show is neither read nor offered for saving.
    const QString outside = writeFile(QDir::temp().filePath(QStringLiteral("private.png")), pngOf(Qt::red));
    // The number of boxes is compared instead of the last one, because the last would still be the
    // box of the first save. The picture outside is red, so a blue target also proves that nothing
    // was written.
    const int asked = m_prompt.boxes.size();
    view->pageAction(QWebPage::DownloadImageToDisk)->setData(QUrl::fromLocalFile(outside));
    form.onSaveImage();
    m_prompt.saveAnswer.clear();
    QCOMPARE(m_prompt.boxes.size(), asked);
    QCOMPARE(QImage(target).pixelColor(1, 1), QColor(Qt::blue));
}

// A message too large to be shown keeps its raw download: the viewer offers
// it as an .eml file, the message as it was received. Other messages have
// nothing of the kind to offer.
void TestReadMailForm::saveMessageOfATooLargeMessage()
{
    Message plain;
    plain.messageId = QStringLiteral("<plain-size@x>");
    const int plainId = addMessage(m_manager, m_account, plain);
    Message large;
    large.subject = QStringLiteral("huge: report");
    large.text = QStringLiteral("This message is too large to be shown (300 MB).");
    large.messageId = QStringLiteral("<large@x>");
    const int largeId = addMessage(m_manager, m_account, large);
    // As the receiving worker keeps it: under the account's folder, with the
    // application key, dot-stuffed as downloaded.
    Utils::createProfileDataDir(m_account);
    // Both download records below name this one file, so its existence alone cannot decide whether
    // the button is offered.
    const QString rawPath = Utils::profileDataDir(m_account) + QStringLiteral("large-raw");
    {
        // The inner block closes the device before the viewer reads the file.
        CryptFileDevice raw(rawPath, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
        QVERIFY(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Dot-stuffing doubles a dot at the start of a line; the saved file must have a single one
        // there again.
        QVERIFY(raw.write("Subject: huge: report\r\n\r\n..a dotted line\r\nbody\r\n") > 0);
        QVERIFY(raw.flush());
    }
    {
        DbManager db;
        // The two records differ in their message, their server id and the flag, which is true for
        // the failed decryption. Only the record with false may lead to an offer.
        Uuid row(m_account, largeId, QStringLiteral("srv-large"), false, rawPath);
        QVERIFY(DownloadRecords(&db).add(&row));
        // A placeholder whose decryption failed is no message too large.
        Uuid failed(m_account, plainId, QStringLiteral("srv-plain"), true, rawPath);
        QVERIFY(DownloadRecords(&db).add(&failed));
    }

    ReadMailForm form;
    form.show();
    form.setEmail(plainId);
    auto *save = form.findChild<QToolButton *>(QStringLiteral("buttonSaveMessage"));
    QVERIFY(save);
    // The message has a record and a raw file, and still the button must stay hidden.
    QVERIFY(!save->isVisible());
    form.setEmail(largeId);
    // The form is the same one as before, so the button has to follow the message that is shown.
    QVERIFY(save->isVisible());
    form.resize(900, 500);
    QVERIFY(form.grab().save(screenshotPath(QStringLiteral("viewer-too-large.png"))));

    // A fresh folder makes sure that the file read below was written by this click.
    const QString target = TestEnv::freshDir(QStringLiteral("saved")) + QStringLiteral("/large.eml");
    m_prompt.saveAnswer = target;
    save->click();
    QCOMPARE(m_prompt.boxes.last(), QStringLiteral("save|Save Message"));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Opened without text conversion, so the CRLF line ends are compared too. The line "..a dotted
    // line" has lost one of its dots and the rest is unchanged byte for byte.
    QCOMPARE(saved.readAll(), QByteArray("Subject: huge: report\r\n\r\n.a dotted line\r\nbody\r\n"));

    // A target that cannot be written is said, not passed over.
    m_prompt.saveAnswer = target + QStringLiteral("/not-a-folder/x.eml");
    // The new target lies below large.eml, which is a file and cannot hold a folder, so writing
    // must fail whatever rights the user has.
    const int boxes = m_prompt.boxes.size();
    save->click();
    // Two boxes are added: the question for the name and then the warning.
    QCOMPARE(m_prompt.boxes.size(), boxes + 2);
    QVERIFY2(m_prompt.boxes.last().startsWith(QStringLiteral("warning|")), qPrintable(m_prompt.boxes.last()));
    QVERIFY(m_prompt.boxes.last().contains(QStringLiteral("could not be saved")));
    m_prompt.saveAnswer.clear();
}

QTEST_MAIN(TestReadMailForm)
#include "tst_readmailform.moc"
