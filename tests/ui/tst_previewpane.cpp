// The main window's right panel against the real engine and store: the
// preview of one selected message (header texts literal, Cc/Bcc rows, the
// conversation, remote content counted on a loopback web server), two rows
// clearing it, the links of the page, the read state a selection and a late
// decryption leave in the store, the row and the tree, a click that reads
// no account-wide conversation look-up on the GUI thread, attachments opened
// from the private temporary folder, and the client ini kept over a quit and
// a restart.
#include "CountingHttpServer.h"
#include "CryptFileDevice.h"
#include "DbManager.h"
#include "DisplayTexts.h"
#include "DownloadRecords.h"
#include "FileNames.h"
#include "GuiThreadStatements.h"
#include "MainWindow.h"
#include "MainWindowHelper.h"
#include "MessageContentEditor.h"
#include "MessageItem.h"
#include "MessagesListModel.h"
#include "PasswordHolder.h"
#include "PreviewReader.h"
#include "ReadingFixture.h"
#include "SqlCipherDriver.h"
#include "TempFolders.h"
#include "TestEnv.h"
#include "UserSettingsFile.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <sys/stat.h>

using namespace ReadingFixture;

namespace {

bool noTray()
{
    return false;
}

// The statements that read what the preview shows of a message: its row and
// its members', their recipients and attachments, its kept form, the settings.
QStringList previewReads(const QStringList &statements)
{
    static const QRegularExpression read(
        QStringLiteral("^\\s*SELECT\\b.*\\b(FROM|JOIN)\\s+(email|address|attachment|uuid|app_settings)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QStringList found;
    for (const QString &statement : statements) {
        if (read.match(statement).hasMatch())
            found << statement;
    }
    return found;
}

// Every "emailId" the preview's view is given, in turn.
class ShownIds : public QObject
{
public:
    explicit ShownIds(QObject *view) { view->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange
            && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "emailId")
            ids << watched->property("emailId").toInt();
        return false;
    }
    QList<int> ids;
};

// The store connections the calling thread opened (another thread's are
// not reachable from it, and Qt's warning about each is kept quiet).
QList<sqlite3 *> callingThreadConnections()
{
    QList<sqlite3 *> found;
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (sqlite3 *db = SqlCipherDriver::connectionOf(QSqlDatabase::database(name, false)))
            found << db;
    }
    qInstallMessageHandler(previous);
    return found;
}

// Records which message window a link asked for.
class RecordingWindow : public MainWindow
{
public:
    void openReplyComposer(int id) override { requests << QStringLiteral("reply %1").arg(id); }
    void openReplyAllComposer(int id) override { requests << QStringLiteral("reply-all %1").arg(id); }
    void openForwardComposer(int id) override { requests << QStringLiteral("forward %1").arg(id); }
    void showSendMailToDialog(const QString &to, const QString &subject) override
    {
        requests << QStringLiteral("mailto %1|%2").arg(to, subject);
    }
    QStringList requests;
};

// Stands for the desktop's default program.
class Desktop : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

} // namespace

class TestPreviewPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void header();
    void twoRowsClearThePreview();
    void messageThatDoesNotReadIsSaidSo();
    void conversationAndScreenshot();
    void warmUpLeavesThePreviewAsItWas();
    void webEngineIsReadAheadFirst();
    void remoteContent();
    void links_data();
    void links();
    void selectingARowMarksItRead_data();
    void selectingARowMarksItRead();
    void clickReadsNoReferencesOnTheGuiThread_data();
    void clickReadsNoReferencesOnTheGuiThread();
    void clickReadsNoMessageOnTheGuiThread_data();
    void clickReadsNoMessageOnTheGuiThread();
    void newerClickWinsOverAnOlderRead_data();
    void newerClickWinsOverAnOlderRead();
    void rightClickSelectsTheRowItActsOn();
    void previewFollowsTheSelectionAfterARightClick_data();
    void previewFollowsTheSelectionAfterARightClick();
    void conversationAttachmentsOpenInThePrivateFolder();
    void lateDecryptionShowsUnread();
    void keptMessageIsSavedWhereItsTextIsRead();
    void buttonRowFitsThePane_data();
    void buttonRowFitsThePane();
    void clientIniSurvivesQuit();
    void accountPageKeepsTheWindowsSize_data();
    void accountPageKeepsTheWindowsSize();

private:
    std::unique_ptr<RecordingWindow> startedWindow();
    void selectInbox(MainWindow *window);
    void selectMessage(
        MainWindow *window, int id, QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect);
    QWebView *view(MainWindow *window) { return window->findChild<QWebView *>(QStringLiteral("webViewMessage")); }
    // The message as the store keeps it once the window's read marks are
    // written (they are written off the window's thread).
    static Email stored(MainWindow *window, int id)
    {
        if (!QTest::qWaitFor([window] { return window->readMarksWritten(); }, 10000))
            qWarning("The window's read marks were not written in 10 s");
        return Manager::instance()->email(id);
    }
    // The conversation blocks on the preview's page as it is now.
    int blocksShown(MainWindow *window)
    {
        return view(window)->page()->mainFrame()->documentElement().findAll(QStringLiteral(".class1")).count();
    }
    // The point of a message's row in the shown view (table: its subject cell).
    QPoint rowPoint(MainWindow *window, int id);
    QWidget *viewport(MainWindow *window);
    void click(MainWindow *window, int id);
    QString inboxText(MainWindow *window);
    // Marks every message of the fixture read, so that the Inbox count is 0,
    // and adds unread messages with the given subjects; the store is
    // open only while a window is.
    QList<int> prepareInbox(const QStringList &unreadSubjects);
    // Makes the message one whose text cannot be shown and whose whole form
    // is kept (`name` tells its file and server id apart), so that "Save
    // Message" is offered for it; with a window open.
    void makeKept(int id, const QString &name);

    Manager *m_manager = nullptr;
    int m_account = 0;
    ReadingPrompt m_prompt;
    CountingHttpServer m_server;
    int m_headerId = 0, m_plainId = 0, m_conversationId = 0, m_remoteId = 0;
    QList<int> m_ids;
};

std::unique_ptr<RecordingWindow> TestPreviewPane::startedWindow()
{
    auto window = std::make_unique<RecordingWindow>();
    if (!QTest::qWaitFor([&] { return window->isVisible(); }, 30000))
        return nullptr;
    window->resize(1280, 760);
    return window;
}

void TestPreviewPane::selectInbox(MainWindow *window)
{
    auto *tree = window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"));
    QTRY_VERIFY(tree->model()->rowCount() > 0);
    const QModelIndex inbox = tree->model()->index(0, 0, tree->model()->index(0, 0));
    tree->selectionModel()->setCurrentIndex(inbox, QItemSelectionModel::ClearAndSelect);
}

void TestPreviewPane::selectMessage(MainWindow *window, int id, QItemSelectionModel::SelectionFlags flags)
{
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    auto *model = qobject_cast<MessagesListModel *>(list->model());
    QVERIFY(model);
    QTRY_VERIFY(!model->indexesOfEmail(id).isEmpty());
    list->selectionModel()->select(model->indexesOfEmail(id).constFirst(), flags | QItemSelectionModel::Rows);
}

QWidget *TestPreviewPane::viewport(MainWindow *window)
{
    if (window->isListView())
        return window->findChild<QListView *>(QStringLiteral("messagesListView"))->viewport();
    return window->findChild<QTableView *>(QStringLiteral("messagesTableView"))->viewport();
}

QPoint TestPreviewPane::rowPoint(MainWindow *window, int id)
{
    if (window->isListView()) {
        auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
        auto *model = qobject_cast<MessagesListModel *>(list->model());
        if (!QTest::qWaitFor([&] { return !model->indexesOfEmail(id).isEmpty(); }, 10000))
            return QPoint(-1, -1);
        const QModelIndex index = model->indexesOfEmail(id).constFirst();
        list->scrollTo(index);
        return list->visualRect(index).center();
    }
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    QModelIndexList found;
    (void)QTest::qWaitFor(
        [&] {
            found = table->model()->match(table->model()->index(0, 0), Qt::UserRole + 4, id, 1, Qt::MatchExactly);
            return !found.isEmpty();
        },
        10000);
    if (found.isEmpty())
        return QPoint(-1, -1);
    // Column 0 is the favorite toggle: the subject is clicked instead.
    const QModelIndex subject = table->model()->index(found.first().row(), 3);
    table->scrollTo(subject);
    return table->visualRect(subject).center();
}

void TestPreviewPane::click(MainWindow *window, int id)
{
    const QPoint point = rowPoint(window, id);
    QVERIFY2(point != QPoint(-1, -1), "the message's row is not shown");
    QTest::mouseClick(viewport(window), Qt::LeftButton, Qt::NoModifier, point);
}

QString TestPreviewPane::inboxText(MainWindow *window)
{
    auto *tree = window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"));
    return tree->model()->index(0, 0, tree->model()->index(0, 0)).data().toString();
}

QList<int> TestPreviewPane::prepareInbox(const QStringList &unreadSubjects)
{
    QList<int> added;
    auto window = startedWindow();
    if (!window || !Manager::instance()->setEmailsReadState(m_ids, true))
        return added;
    for (const QString &subject : unreadSubjects) {
        Message message;
        message.subject = subject;
        message.text = subject + QStringLiteral(" body");
        message.messageId = QStringLiteral("<%1@x>").arg(QString(subject).replace(QLatin1Char(' '), QLatin1Char('.')));
        message.read = false;
        message.minutes = 40 + m_ids.size();
        const int id = addMessage(Manager::instance(), m_account, message);
        if (id <= 0)
            return QList<int>();
        m_ids << id;
        added << id;
    }
    return added;
}

void TestPreviewPane::makeKept(int id, const QString &name)
{
    Email kept = Manager::instance()->email(id);
    kept.setEmailText(QStringLiteral("This message cannot be shown: its structure cannot be read. Use \"Save "
                                     "Message\" to keep it as it was received."));
    QVERIFY(Manager::instance()->editEmail(kept));
    // As the receiver keeps it: under the account's folder, with the application key.
    Utils::createProfileDataDir(m_account);
    const QString raw = Utils::profileDataDir(m_account) + name + QStringLiteral("-raw");
    CryptFileDevice file(raw, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write("Subject: kept whole\r\n\r\nbody\r\n") > 0);
    file.close();
    DbManager db;
    Uuid row(m_account, id, QStringLiteral("srv-") + name, false, raw);
    QVERIFY(DownloadRecords(&db).add(&row));
}

void TestPreviewPane::initTestCase()
{
    QVERIFY(m_server.start());
    UserPrompt::install(&m_prompt);
    MainWindow::setTrayProbe(&noTray);
    QDir(Utils::baseDir()).removeRecursively();
    {
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        settings.setValue(QLatin1String(UserSettingsFile::firstStartKey), false);
    }
    auto window = startedWindow();
    QVERIFY(window);
    m_manager = Manager::instance();
    m_account = addAccount(m_manager);
    QVERIFY(m_account > 0);

    Message header;
    header.subject = QStringLiteral("<b>bold</b>");
    header.text = QStringLiteral("header body");
    header.cc = QStringList { QStringLiteral("Cy <c@x.org>") };
    header.importance = HighImportance;
    header.messageId = QStringLiteral("<header@x>");
    header.minutes = 10;
    m_headerId = addMessage(m_manager, m_account, header);
    Message plain;
    plain.subject = QStringLiteral("plain");
    plain.text = QStringLiteral("plain body");
    plain.messageId = QStringLiteral("<plain@x>");
    plain.minutes = 11;
    m_plainId = addMessage(m_manager, m_account, plain);

    QStringList references;
    for (int i = 0; i < 3; ++i) {
        Message member;
        member.subject = QStringLiteral("Conversation %1").arg(i + 1);
        member.html
            = QStringLiteral("<p>Message %1 of the conversation.</p><blockquote>quoted %1</blockquote>").arg(i + 1);
        member.messageId = QStringLiteral("<conv%1@x>").arg(i);
        member.references = references;
        member.minutes = 20 + i;
        m_conversationId = addMessage(m_manager, m_account, member);
        references << member.messageId;
    }
    Message remote;
    remote.subject = QStringLiteral("remote");
    remote.html = QStringLiteral("<p>picture</p><img src=\"%1/preview.png\">").arg(m_server.base());
    remote.messageId = QStringLiteral("<remote@x>");
    remote.minutes = 30;
    m_remoteId = addMessage(m_manager, m_account, remote);
    m_ids << m_headerId << m_plainId << m_remoteId;
    for (int i = 0; i < 3; ++i)
        m_ids << m_conversationId - i;
}

void TestPreviewPane::header()
{
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    selectMessage(window.get(), m_headerId);
    auto *header = window->findChild<QTextEdit *>(QStringLiteral("textEditMessageHeader"));
    QTRY_VERIFY(header->toPlainText().contains(QLatin1String("<b>bold</b>")));
    const QString text = header->toPlainText();
    QVERIFY2(text.contains(QLatin1String("\"Bob\" <b@x.org>")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("Cy <c@x.org>")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("This message was created with high importance")), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("Bcc")), qPrintable(text));
    // Dated as a reply's quote and the viewer date the message.
    const Email shown = Manager::instance()->email(m_headerId);
    const QString date = messageHeadDateText(shown.sendingDate(), shown.receivedDate());
    QVERIFY(!date.isEmpty());
    QVERIFY2(text.contains(date), qPrintable(text));
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("widget"))->isVisible());
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_headerId);

    selectMessage(window.get(), m_plainId);
    QTRY_VERIFY(header->toPlainText().contains(QLatin1String("plain")));
    QVERIFY(!header->toPlainText().contains(QLatin1String("Cc")));
    QVERIFY(!header->toPlainText().contains(QLatin1String("importance")));
}

void TestPreviewPane::twoRowsClearThePreview()
{
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    selectMessage(window.get(), m_headerId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_headerId);
    selectMessage(window.get(), m_plainId, QItemSelectionModel::Select);
    QCOMPARE(view(window.get())->property("emailId").toInt(), 0);
    QCOMPARE(window->findChild<QTextEdit *>(QStringLiteral("textEditMessageHeader"))->toPlainText(), QString());
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("widget"))->isVisible());
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("attachmentsTreeView"))->isVisible());
    QCOMPARE(view(window.get())->page()->mainFrame()->toPlainText(), QString());
}

void TestPreviewPane::conversationAndScreenshot()
{
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    selectMessage(window.get(), m_conversationId);
    QTRY_COMPARE(blocksShown(window.get()), 3);
    QWebElement document = view(window.get())->page()->mainFrame()->documentElement();
    QCOMPARE(document.findAll(QStringLiteral("a[href^=\"click:toggle-quote\"]")).count(), 3);
    QTest::qWait(100);
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-conversation.png"))));

    // Each block's own buttons stay in the page at the window's smallest too.
    window->resize(window->minimumSizeHint());
    QCoreApplication::processEvents();
    QWebFrame *frame = view(window.get())->page()->mainFrame();
    QTRY_VERIFY(frame->contentsSize().width() <= view(window.get())->width());
    const QWebElementCollection buttons = frame->documentElement().findAll(QStringLiteral("a[href^=\"click:\"] img"));
    QCOMPARE(buttons.count(), 9);
    for (const QWebElement &button : buttons) {
        if (button.geometry().isEmpty())
            continue; // in a collapsed block
        QVERIFY2(button.geometry().right() < frame->contentsSize().width(), qPrintable(button.attribute("alt")));
    }
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-conversation-smallest.png"))));
}

void TestPreviewPane::warmUpLeavesThePreviewAsItWas()
{
    // The start shows a made-up block in the empty preview once (so that
    // the first message shown does not pay the web engine's first use): it
    // leaves nothing behind, and it never touches a shown message.
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    QWebView *preview = view(window.get());
    const QSize viewport = preview->page()->viewportSize();
    // Made up: nothing of it is asked of the store on the GUI thread.
    GuiThreadStatements statements;
    QVERIFY(statements.connections() > 0);
    MessageContentEditor(preview).warmUp();
    statements.stop();
    QVERIFY2(statements.all().isEmpty(), qPrintable(statements.all().join(QLatin1Char('\n'))));
    QCOMPARE(preview->page()->mainFrame()->toPlainText(), QString());
    QCOMPARE(preview->property("emailId").toInt(), 0);
    QCOMPARE(preview->page()->viewportSize(), viewport);

    selectMessage(window.get(), m_conversationId);
    QTRY_COMPARE(blocksShown(window.get()), 3);
    const QString shown = preview->page()->mainFrame()->toHtml();
    MessageContentEditor(preview).warmUp();
    QCOMPARE(preview->page()->mainFrame()->toHtml(), shown);
    QCOMPARE(preview->property("emailId").toInt(), m_conversationId);

    // The start warms up in steps, one event each: a message shown between
    // two steps ends the warm-up, which leaves that message as it is.
    selectMessage(window.get(), m_conversationId, QItemSelectionModel::Clear);
    QTRY_COMPARE(preview->property("emailId").toInt(), 0);
    QVERIFY(MessageContentEditor(preview).warmUpStep(0));
    selectMessage(window.get(), m_plainId);
    QTRY_COMPARE(preview->property("emailId").toInt(), m_plainId);
    const QString plain = preview->page()->mainFrame()->toHtml();
    const QSize shownViewport = preview->page()->viewportSize();
    for (int step = 1; step < 3; ++step)
        QVERIFY(!MessageContentEditor(preview).warmUpStep(step));
    QCOMPARE(preview->page()->mainFrame()->toHtml(), plain);
    QCOMPARE(preview->page()->viewportSize(), shownViewport);
}

void TestPreviewPane::webEngineIsReadAheadFirst()
{
    // What the window reads into the page cache after its first page begins
    // with the web engine's library, as this process mapped it: its warm-up
    // and first message run from there.
    const std::vector<MappedFilesPreRead::Range> files = MainWindowHelper::filesToReadAhead();
    QVERIFY(!files.empty());
    const QFileInfo first(QString::fromStdString(files.front().path));
    QVERIFY2(first.fileName().startsWith(QLatin1String("libQt5WebKit")), qPrintable(first.filePath()));
    QVERIFY(first.exists());
    QVERIFY(files.front().length > 0);
}

void TestPreviewPane::remoteContent()
{
    auto window = startedWindow();
    QVERIFY(window);
    m_server.clear();
    selectInbox(window.get());
    selectMessage(window.get(), m_remoteId);
    auto *bar = window->findChild<QWidget *>(QStringLiteral("blockedContentInfoWidget"));
    QTRY_VERIFY(bar->isVisible());
    QTest::qWait(300);
    QCOMPARE(m_server.paths(), QStringList());
    window->findChild<QPushButton *>(QStringLiteral("unblockContentButton"))->click();
    QTRY_COMPARE(m_server.paths(), QStringList { QStringLiteral("/preview.png") });
    QVERIFY(!bar->isVisible());
    QVERIFY(!Manager::instance()->email(m_remoteId).isRemoteContentBlocked());
}

void TestPreviewPane::links_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("reply-all button of message 12") << "click:reply-all-clicked-12" << QStringList { "reply-all 12" };
    QTest::newRow("reply button of message 7") << "click:reply-clicked-7" << QStringList { "reply 7" };
    QTest::newRow("forward button of message 3") << "click:forward-clicked-3" << QStringList { "forward 3" };
    QTest::newRow("reply to message 0 does nothing") << "click:reply-clicked-0" << QStringList();
    QTest::newRow("mail link opens a composer") << "mailto:c@x.org" << QStringList { "mailto c@x.org|" };
    QTest::newRow("file link does nothing") << "file:///etc/passwd" << QStringList();
    QTest::newRow("javascript link does nothing") << "javascript:go()" << QStringList();
}

void TestPreviewPane::links()
{
    QFETCH(QString, url);
    QFETCH(QStringList, requests);
    RecordingWindow window;
    window.processClickedLinks(QUrl(url));
    QCOMPARE(window.requests, requests);
}

void TestPreviewPane::selectingARowMarksItRead_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::newRow("list view") << 0;
    QTest::newRow("table view") << 1;
}

void TestPreviewPane::selectingARowMarksItRead()
{
    QFETCH(int, viewMode);
    const QList<int> added = prepareInbox({ QStringLiteral("unread in mode %1").arg(viewMode) });
    QCOMPARE(added.size(), 1);
    const int unread = added.first();
    auto window = startedWindow();
    QVERIFY(window);
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(viewMode);
    selectInbox(window.get());
    QTRY_COMPARE(inboxText(window.get()), QStringLiteral("Inbox (1)"));
    QVERIFY(!Manager::instance()->email(unread).isRead());

    click(window.get(), unread);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), unread);
    QVERIFY(stored(window.get(), unread).isRead());
    QTRY_COMPARE(inboxText(window.get()), QStringLiteral("Inbox"));
    if (viewMode == 0) {
        auto *model = qobject_cast<MessagesListModel *>(
            window->findChild<QListView *>(QStringLiteral("messagesListView"))->model());
        QVERIFY(model->item(model->indexesOfEmail(unread).constFirst())->isRead());
    } else {
        auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
        const int row = table->model()
                            ->match(table->model()->index(0, 0), Qt::UserRole + 4, unread, 1, Qt::MatchExactly)
                            .constFirst()
                            .row();
        QVERIFY(table->model()->index(row, 0).data(Qt::UserRole + 8).toBool());
        for (int column : { 3, 4, 9 })
            QCOMPARE(table->model()->index(row, column).data(Qt::FontRole).value<QFont>().weight(), 50);
    }
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(0);
}

void TestPreviewPane::clickReadsNoReferencesOnTheGuiThread_data()
{
    selectingARowMarksItRead_data();
}

// A click on a conversation's row shows the conversation and marks its
// messages read with the members its page read on a lane: the GUI thread
// runs no statement on the stored References (on a large account the
// member look-up reads every References list of the account).
void TestPreviewPane::clickReadsNoReferencesOnTheGuiThread()
{
    QFETCH(int, viewMode);
    const QList<int> conversation { m_conversationId, m_conversationId - 1, m_conversationId - 2 };
    {
        auto first = startedWindow();
        QVERIFY(first);
        QVERIFY(Manager::instance()->setEmailsReadState(conversation, false));
    }
    auto window = startedWindow();
    QVERIFY(window);
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(viewMode);
    selectInbox(window.get());
    QVERIFY(rowPoint(window.get(), m_conversationId) != QPoint(-1, -1));
    QTest::qWait(200);

    GuiThreadStatements statements;
    QVERIFY(statements.connections() > 0);
    click(window.get(), m_conversationId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_conversationId);
    QTRY_COMPARE(blocksShown(window.get()), 3);
    statements.stop();
    QVERIFY2(statements.choosingBy(QStringLiteral("hdr_references")).isEmpty(),
        qPrintable(statements.choosingBy(QStringLiteral("hdr_references")).join(QLatin1Char('\n'))));

    for (int id : conversation)
        QVERIFY2(stored(window.get(), id).isRead(), qPrintable(QString::number(id)));
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(0);
}

void TestPreviewPane::clickReadsNoMessageOnTheGuiThread_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::addColumn<QString>("kind");
    QTest::newRow("one message, list view") << 0 << "single";
    QTest::newRow("one message, table view") << 1 << "single";
    QTest::newRow("a conversation, list view") << 0 << "conversation";
    QTest::newRow("a conversation, table view") << 1 << "conversation";
    QTest::newRow("a message with an attachment") << 0 << "attachment";
}

// A click shows the message with all it has, and the window's thread runs
// no store statement that reads it: its row, the conversation's members,
// the recipients, the attachments and the kept form are read on the
// preview's own thread. (The read mark may still be written there.)
void TestPreviewPane::clickReadsNoMessageOnTheGuiThread()
{
    QFETCH(int, viewMode);
    QFETCH(QString, kind);
    int id = kind == QLatin1String("conversation") ? m_conversationId : m_plainId;
    QString body = kind == QLatin1String("conversation") ? QStringLiteral("Message 3 of the conversation.")
                                                         : QStringLiteral("plain body");
    if (kind == QLatin1String("attachment")) {
        const QList<int> added = prepareInbox({ QStringLiteral("with a file") });
        QCOMPARE(added.size(), 1);
        id = added.first();
        body = QStringLiteral("with a file body");
        auto adding = startedWindow();
        QVERIFY(adding);
        QVERIFY(addAttachment(Manager::instance(), id, QStringLiteral("listed.txt"), "listed file"));
    }
    auto window = startedWindow();
    QVERIFY(window);
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(viewMode);
    const auto listView = qScopeGuard(
        [&window] { window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(0); });
    selectInbox(window.get());
    QVERIFY(rowPoint(window.get(), id) != QPoint(-1, -1));
    QTest::qWait(200);

    GuiThreadStatements statements;
    QVERIFY(statements.connections() > 0);
    click(window.get(), id);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), id);
    QTRY_VERIFY2(view(window.get())->page()->mainFrame()->toPlainText().contains(body),
        qPrintable(view(window.get())->page()->mainFrame()->toPlainText()));
    auto *attachments = window->findChild<QTreeView *>(QStringLiteral("attachmentsTreeView"));
    if (kind == QLatin1String("attachment")) {
        QVERIFY(attachments->isVisible());
        QCOMPARE(attachments->model()->rowCount(), 1);
        QVERIFY2(attachments->model()->index(0, 0).data().toString().startsWith(QLatin1String("listed.txt (")),
            qPrintable(attachments->model()->index(0, 0).data().toString()));
    } else {
        QVERIFY(!attachments->isVisible());
    }
    if (kind == QLatin1String("conversation")) {
        QCOMPARE(blocksShown(window.get()), 3);
        // The expanded block names its recipients.
        QVERIFY2(view(window.get())->page()->mainFrame()->toPlainText().contains(QLatin1String("To:")),
            qPrintable(view(window.get())->page()->mainFrame()->toPlainText()));
    }
    statements.stop();
    const QStringList reads = previewReads(statements.all());
    QVERIFY2(reads.isEmpty(), qPrintable(reads.join(QLatin1Char('\n'))));
}

void TestPreviewPane::newerClickWinsOverAnOlderRead_data()
{
    QTest::addColumn<bool>("holdFirstRead");
    QTest::newRow("the first read is slow") << true;
    QTest::newRow("both clicks in one turn of the event loop") << false;
}

// A click on one row and then on another shows the other one: the older
// read's answer is never shown after the newer click, and meanwhile the
// page shows nothing of the message shown before. The header box follows
// each click at once (it comes from the row).
void TestPreviewPane::newerClickWinsOverAnOlderRead()
{
    QFETCH(bool, holdFirstRead);
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    selectMessage(window.get(), m_remoteId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_remoteId);
    auto *header = window->findChild<QTextEdit *>(QStringLiteral("textEditMessageHeader"));
    QWebFrame *frame = view(window.get())->page()->mainFrame();

    // Each read waits for its turn: the first until the second click came,
    // the second until the first's answer reached the window.
    QSemaphore firstGo, secondGo;
    QAtomicInt entered;
    PreviewReader::setReadGate([&](int emailId) {
        entered.fetchAndAddOrdered(1);
        if (emailId == m_headerId)
            firstGo.acquire();
        else if (emailId == m_plainId)
            secondGo.acquire();
    });
    const auto ungate = qScopeGuard([&] {
        firstGo.release(10);
        secondGo.release(10);
        PreviewReader::setReadGate(nullptr);
    });
    ShownIds shown(view(window.get()));

    selectMessage(window.get(), m_headerId);
    if (holdFirstRead) {
        QVERIFY(header->toPlainText().contains(QLatin1String("<b>bold</b>")));
        QCOMPARE(frame->toPlainText(), QString());
        QCOMPARE(view(window.get())->property("emailId").toInt(), 0);
        QVERIFY(!window->findChild<QWidget *>(QStringLiteral("blockedContentInfoWidget"))->isVisible());
        QTRY_COMPARE(entered.loadAcquire(), 1);
    }
    selectMessage(window.get(), m_plainId);
    QVERIFY(header->toPlainText().contains(QLatin1String("plain")));
    QCOMPARE(frame->toPlainText(), QString());
    firstGo.release();
    if (holdFirstRead) {
        // The first answer comes in while the second read is held.
        QTRY_COMPARE(entered.loadAcquire(), 2);
        QTest::qWait(200);
        QCOMPARE(frame->toPlainText(), QString());
    }
    secondGo.release();
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_plainId);
    QTRY_VERIFY2(frame->toPlainText().contains(QLatin1String("plain body")), qPrintable(frame->toPlainText()));
    QTest::qWait(200);
    QStringList ids;
    for (int id : qAsConst(shown.ids))
        ids << QString::number(id);
    QVERIFY2(
        !shown.ids.contains(m_headerId) && !shown.ids.contains(m_remoteId), qPrintable(ids.join(QLatin1Char(' '))));
    QCOMPARE(shown.ids.last(), m_plainId);
    QVERIFY2(!frame->toPlainText().contains(QLatin1String("header body")), qPrintable(frame->toPlainText()));
}

void TestPreviewPane::rightClickSelectsTheRowItActsOn()
{
    const QList<int> added = prepareInbox({ QStringLiteral("right clicked") });
    QCOMPARE(added.size(), 1);
    const int unread = added.first();
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    click(window.get(), m_headerId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_headerId);
    QTRY_COMPARE(inboxText(window.get()), QStringLiteral("Inbox (1)"));

    // Before its menu opens the right-clicked row is the selected and
    // current one, and the preview shows the message the menu acts on.
    int shownDuringMenu = -1;
    QList<int> selectedDuringMenu;
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    m_prompt.onMenu = [&](QMenu *) {
        // An open menu runs its own event loop: the preview's read comes in
        // meanwhile. Nothing else is shown before it.
        (void)QTest::qWaitFor([&] { return view(window.get())->property("emailId").toInt() != 0; }, 10000);
        shownDuringMenu = view(window.get())->property("emailId").toInt();
        for (const QModelIndex &row : list->selectionModel()->selectedRows())
            selectedDuringMenu << row.data().value<MessageItem *>()->id();
    };
    const QPoint point = rowPoint(window.get(), unread);
    QWidget *port = viewport(window.get());
    // As on X11: the menu opens on the press, and the release goes to it.
    QTest::mousePress(port, Qt::RightButton, Qt::NoModifier, point);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, point, port->mapToGlobal(point));
    QApplication::sendEvent(port, &menuEvent);
    m_prompt.onMenu = nullptr;
    QCOMPARE(shownDuringMenu, unread);
    QCOMPARE(selectedDuringMenu, QList<int> { unread });
    QCOMPARE(list->currentIndex().data().value<MessageItem *>()->id(), unread);

    // After the menu the row stays selected and shown, read as any shown row.
    QCOMPARE(view(window.get())->property("emailId").toInt(), unread);
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().value<MessageItem *>()->id(), unread);
    QVERIFY(stored(window.get(), unread).isRead());
    QTRY_COMPARE(inboxText(window.get()), QStringLiteral("Inbox"));
}

// A message whose text cannot be shown tells to keep it with "Save Message":
// the preview and the list's menu offer it for that message (and for no
// other), through the viewer's one implementation.
void TestPreviewPane::keptMessageIsSavedWhereItsTextIsRead()
{
    const QList<int> added = prepareInbox({ QStringLiteral("kept whole") });
    QCOMPARE(added.size(), 1);
    const int keptId = added.first();
    auto window = startedWindow();
    QVERIFY(window);
    makeKept(keptId, QStringLiteral("kept"));
    if (QTest::currentTestFailed())
        return;
    selectInbox(window.get());
    auto *save = window->findChild<QToolButton *>(QStringLiteral("saveMessageButton"));
    QVERIFY(save);
    selectMessage(window.get(), keptId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), keptId);
    QVERIFY(save->isVisible());
    // Its name whole beside the other buttons of the row, as the text says it.
    QVERIFY2(save->width() >= save->sizeHint().width(), qPrintable(QString::number(save->width())));
    // With its picture, as its siblings show theirs.
    auto *reply = window->findChild<QToolButton *>(QStringLiteral("replyButton"));
    QVERIFY(!save->icon().isNull());
    QCOMPARE(save->toolButtonStyle(), reply->toolButtonStyle());
    QCOMPARE(save->iconSize(), reply->iconSize());
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-save-message.png"))));
    const QString folder = TestEnv::freshDir(QStringLiteral("kept-saved"));
    m_prompt.saveAnswer = folder + QStringLiteral("/from-preview.eml");
    save->click();
    QCOMPARE(m_prompt.boxes.last(), QStringLiteral("save|Save Message"));
    QFile fromPreview(m_prompt.saveAnswer);
    QVERIFY(fromPreview.open(QIODevice::ReadOnly));
    QCOMPARE(fromPreview.readAll(), QByteArray("Subject: kept whole\r\n\r\nbody\r\n"));

    // The list's menu of the row offers it too; of another row, not.
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    auto *model = qobject_cast<MessagesListModel *>(list->model());
    QMenu menu;
    auto saveActionOf = [&](int id) -> QAction * {
        menu.clear();
        window->buildMenuForMessage(model->indexesOfEmail(id).constFirst().row(), &menu);
        for (QAction *action : menu.actions()) {
            if (action->text() == QLatin1String("Save Message"))
                return action;
        }
        return nullptr;
    };
    QAction *saveAction = saveActionOf(keptId);
    QVERIFY(saveAction);
    m_prompt.saveAnswer = folder + QStringLiteral("/from-menu.eml");
    window->processMenuActionOfMessage(model->indexesOfEmail(keptId).constFirst().row(), saveAction);
    QVERIFY(QFile::exists(m_prompt.saveAnswer));
    m_prompt.saveAnswer.clear();

    selectMessage(window.get(), m_plainId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_plainId);
    QVERIFY(!save->isVisible());
    QVERIFY(!saveActionOf(m_plainId));
}

void TestPreviewPane::buttonRowFitsThePane_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::addColumn<QSize>("size"); // empty: the window at its smallest
    QTest::addColumn<bool>("kept"); // "Save Message" is shown too
    // The row has room to spare: every button shows its name.
    QTest::addColumn<bool>("roomy");
    QTest::addColumn<int>("accountsWidth"); // the accounts pane dragged this wide; 0: as laid out
    QTest::addColumn<QString>("shot");
    QTest::newRow("list view at 1280 px, Save Message shown")
        << 0 << QSize(1280, 800) << true << false << 0 << "list-1280-save";
    QTest::newRow("list view at 1280 px, a wide accounts pane, Save Message shown")
        << 0 << QSize(1280, 800) << true << false << 600 << "list-1280-wide-accounts-save";
    QTest::newRow("list view at 1280 px, a wide accounts pane")
        << 0 << QSize(1280, 800) << false << false << 600 << "list-1280-wide-accounts";
    QTest::newRow("list view, the window at its smallest, Save Message shown")
        << 0 << QSize() << true << false << 0 << "list-smallest-save";
    QTest::newRow("table view at 1280 px, Save Message shown")
        << 1 << QSize(1280, 800) << true << true << 0 << "table-1280-save";
}

// The preview's buttons give way to the pane's width, never the pane to
// theirs: each lies whole in the pane, the pane in the window, and the
// window keeps its size. Where names do not fit, buttons show their icons
// alone (and their names as tooltips), "Save Message", which the text of a
// kept message names, last.
void TestPreviewPane::buttonRowFitsThePane()
{
    QFETCH(int, viewMode);
    QFETCH(QSize, size);
    QFETCH(bool, kept);
    QFETCH(bool, roomy);
    QFETCH(int, accountsWidth);
    QFETCH(QString, shot);
    const QString subject = QStringLiteral("buttons %1").arg(QTest::currentDataTag());
    const QList<int> added = prepareInbox({ subject });
    QCOMPARE(added.size(), 1);
    const int id = added.first();
    auto window = startedWindow();
    QVERIFY(window);
    auto *viewModes = window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"));
    const auto listViewAgain = qScopeGuard([viewModes] { viewModes->setCurrentIndex(0); });
    if (kept) {
        makeKept(id, QStringLiteral("row-fit-%1").arg(id));
        if (QTest::currentTestFailed())
            return;
    }
    selectInbox(window.get());
    viewModes->setCurrentIndex(viewMode);
    window->resize(size.isEmpty() ? window->minimumSizeHint() : size);
    auto *panes = window->findChild<QSplitter *>(QStringLiteral("splitterLeftRightPanels"));
    const QByteArray panesBefore = panes->saveState();
    const auto panesAgain = qScopeGuard([panes, panesBefore] { panes->restoreState(panesBefore); });
    if (accountsWidth > 0)
        panes->setSizes({ accountsWidth, size.width() - accountsWidth });
    click(window.get(), id);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), id);
    auto *row = window->findChild<QWidget *>(QStringLiteral("widget"));
    auto *save = window->findChild<QToolButton *>(QStringLiteral("saveMessageButton"));
    QTRY_VERIFY(row->isVisible());
    QCOMPARE(save->isVisible(), kept);
    QCoreApplication::processEvents();
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-buttons-%1.png").arg(shot))));

    if (!size.isEmpty())
        QCOMPARE(window->size(), size);
    const auto rectIn
        = [&](QWidget *widget) { return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()); };
    auto *pane = window->findChild<QWidget *>(QStringLiteral("layoutWidget1"));
    const QRect paneRect = rectIn(pane);
    QVERIFY2(window->rect().contains(paneRect),
        qPrintable(QStringLiteral("pane %1,%2 %3x%4 in a window %5 wide")
                       .arg(paneRect.x())
                       .arg(paneRect.y())
                       .arg(paneRect.width())
                       .arg(paneRect.height())
                       .arg(window->width())));
    bool allNamed = true;
    for (const char *name : { "replyButton", "replyAllButton", "forwardButton", "printButton2", "saveMessageButton" }) {
        auto *button = window->findChild<QToolButton *>(QLatin1String(name));
        if (!button->isVisible())
            continue;
        const QRect buttonRect = rectIn(button);
        QVERIFY2(paneRect.contains(buttonRect),
            qPrintable(QStringLiteral("%1 ends at %2, the pane at %3")
                           .arg(QLatin1String(name))
                           .arg(buttonRect.right())
                           .arg(paneRect.right())));
        // Whole: what it shows is not cut.
        QVERIFY2(button->width() >= button->sizeHint().width(), name);
        const bool named = button->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
        QVERIFY2(named || button->toolButtonStyle() == Qt::ToolButtonIconOnly, name);
        QVERIFY(!button->icon().isNull());
        // A button that shows no name tells it when pointed at.
        if (!named)
            QVERIFY2(!button->toolTip().isEmpty(), name);
        allNamed = allNamed && named;
    }
    if (roomy)
        QVERIFY(allNamed);
    if (kept && save->toolButtonStyle() == Qt::ToolButtonIconOnly) {
        for (const char *name : { "replyButton", "replyAllButton", "forwardButton", "printButton2" })
            QCOMPARE(window->findChild<QToolButton *>(QLatin1String(name))->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }
}

namespace {

// How a right click's menu comes and goes.
enum MenuTurn {
    MenuOnThePress, // X11: the press opens the menu; the release may reach the view after it
    MenuOnTheRelease, // Windows: the press selects the row, the release opens the menu
    RightClickElsewhere, // a right press on another row closes the open menu
    LeftClickElsewhere, // a left press on another row closes the open menu
    ReleasedOutsideTheView, // the release, and the menu's event, come above the view: no menu opens
};

} // namespace

void TestPreviewPane::previewFollowsTheSelectionAfterARightClick_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::addColumn<int>("turn");
    // The row pressed while the menu was open ends up selected; else the
    // right-clicked one.
    QTest::addColumn<bool>("otherChosen");
    QTest::newRow("list: menu on the press, release after it") << 0 << int(MenuOnThePress) << false;
    QTest::newRow("list: menu on the release") << 0 << int(MenuOnTheRelease) << false;
    QTest::newRow("list: a second right click closes the menu") << 0 << int(RightClickElsewhere) << true;
    QTest::newRow("list: a left click on another row closes the menu") << 0 << int(LeftClickElsewhere) << true;
    QTest::newRow("list: no menu for a release outside the view") << 0 << int(ReleasedOutsideTheView) << false;
    QTest::newRow("table: menu on the release") << 1 << int(MenuOnTheRelease) << false;
    QTest::newRow("table: a second right click closes the menu") << 1 << int(RightClickElsewhere) << true;
}

// Whatever order the platform gives the events of a right click in, once no
// menu is open the preview shows the selected row, and it goes on following
// the selection.
void TestPreviewPane::previewFollowsTheSelectionAfterARightClick()
{
    QFETCH(int, viewMode);
    QFETCH(int, turn);
    QFETCH(bool, otherChosen);
    const QList<int> added = prepareInbox(
        { QStringLiteral("right clicked"), QStringLiteral("pressed while open"), QStringLiteral("clicked last") });
    QCOMPARE(added.size(), 3);
    const int clicked = added.at(0);
    const int other = added.at(1);
    const int last = added.at(2);
    auto window = startedWindow();
    QVERIFY(window);
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(viewMode);
    selectInbox(window.get());
    click(window.get(), m_headerId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_headerId);

    QWidget *port = viewport(window.get());
    // Each point is taken right before its row is pressed: finding a row
    // scrolls the list to it, which moves the others.
    const QPoint clickedPoint = rowPoint(window.get(), clicked);
    QPoint otherPoint;
    const QPoint outside(port->width() / 2, -3);
    const auto menuEvent = [port](const QPoint &point) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, port->mapToGlobal(point));
        QApplication::sendEvent(port, &event);
    };
    // What Qt hands the view when a press outside the open menu closes it.
    m_prompt.onMenu = [&](QMenu *) {
        if (turn != RightClickElsewhere && turn != LeftClickElsewhere)
            return;
        otherPoint = rowPoint(window.get(), other);
        QTest::mousePress(
            port, turn == RightClickElsewhere ? Qt::RightButton : Qt::LeftButton, Qt::NoModifier, otherPoint);
    };
    QTest::mousePress(port, Qt::RightButton, Qt::NoModifier, clickedPoint);
    switch (MenuTurn(turn)) {
    case MenuOnThePress:
        menuEvent(clickedPoint);
        QTest::mouseRelease(port, Qt::RightButton, Qt::NoModifier, clickedPoint);
        break;
    case MenuOnTheRelease:
        QTest::mouseRelease(port, Qt::RightButton, Qt::NoModifier, clickedPoint);
        menuEvent(clickedPoint);
        break;
    case RightClickElsewhere:
        menuEvent(clickedPoint);
        QTest::mouseRelease(port, Qt::RightButton, Qt::NoModifier, otherPoint);
        break;
    case LeftClickElsewhere:
        menuEvent(clickedPoint);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, otherPoint);
        break;
    case ReleasedOutsideTheView:
        QTest::mouseRelease(port, Qt::RightButton, Qt::NoModifier, outside);
        menuEvent(outside);
        break;
    }
    m_prompt.onMenu = nullptr;

    const int expected = otherChosen ? other : clicked;
    auto *shown = window->findChild<QAbstractItemView *>(
        viewMode == 0 ? QStringLiteral("messagesListView") : QStringLiteral("messagesTableView"));
    const QModelIndexList selected = shown->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(window->emailIdForIndex(selected.first()), expected);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), expected);
    // The right-clicked row was shown, so read, whatever came after.
    QCOMPARE(stored(window.get(), clicked).isRead(), true);
    QCOMPARE(stored(window.get(), other).isRead(), otherChosen);

    // A left click later shows its row, as ever.
    click(window.get(), last);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), last);
    QVERIFY(stored(window.get(), last).isRead());
}

void TestPreviewPane::conversationAttachmentsOpenInThePrivateFolder()
{
    // A two-message conversation, a file on each message.
    auto adding = startedWindow();
    QVERIFY(adding);
    Message first;
    first.subject = QStringLiteral("files 1");
    first.text = QStringLiteral("first with a file");
    first.messageId = QStringLiteral("<files1@x>");
    first.minutes = 50;
    const int firstId = addMessage(Manager::instance(), m_account, first);
    Message second = first;
    second.subject = QStringLiteral("files 2");
    second.messageId = QStringLiteral("<files2@x>");
    second.references = QStringList { first.messageId };
    second.minutes = 51;
    const int secondId = addMessage(Manager::instance(), m_account, second);
    QVERIFY(firstId > 0 && secondId > 0);
    m_ids << firstId << secondId;
    QVERIFY(addAttachment(Manager::instance(), firstId, QStringLiteral("first.txt"), "first file"));
    QVERIFY(addAttachment(Manager::instance(), secondId, QStringLiteral("second.txt"), "second file"));
    adding.reset();

    Desktop desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    click(window.get(), secondId);
    auto *attachments = window->findChild<QTreeView *>(QStringLiteral("attachmentsTreeView"));
    QTRY_VERIFY(attachments->isVisible());
    QStringList names;
    for (int row = 0; row < attachments->model()->rowCount(); ++row)
        names << attachments->model()->index(row, 0).data().toString().section(QStringLiteral(" ("), 0, 0);
    names.sort();
    QCOMPARE(names, (QStringList { QStringLiteral("first.txt"), QStringLiteral("second.txt") }));

    const QModelIndex firstRow = attachments->model()->index(0, 0);
    const QString name = firstRow.data().toString().section(QStringLiteral(" ("), 0, 0);
    const QPoint point = attachments->visualRect(firstRow).center();
    QTest::mouseClick(attachments->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseDClick(attachments->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(desktop.opened.size(), 1);
    const QString opened = desktop.opened.first().toLocalFile();
    const QString folder = QDir(attachmentsTempDirPath()).absolutePath();
    QVERIFY2(opened.startsWith(folder + QLatin1Char('/')), qPrintable(opened));
    QCOMPARE(QFileInfo(opened).fileName(), name);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0700);
    QFile file(opened);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), name == QLatin1String("first.txt") ? QByteArray("first file") : QByteArray("second file"));
}

void TestPreviewPane::lateDecryptionShowsUnread()
{
    prepareInbox({});
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    auto *model = qobject_cast<MessagesListModel *>(list->model());
    // The message is selected (and so marked read) when it is decrypted.
    click(window.get(), m_plainId);
    QTRY_COMPARE(view(window.get())->property("emailId").toInt(), m_plainId);
    QTRY_COMPARE(inboxText(window.get()), QStringLiteral("Inbox"));
    Manager *manager = Manager::instance();
    Email email = manager->email(m_plainId);
    QVERIFY(email.isRead());
    email.setEmailText(QStringLiteral("decrypted at last"));
    QVERIFY(manager->editEmail(email));

    // Another account's message id changes nothing on screen.
    emit manager->messageDecrypted(m_plainId, m_account + 100);
    QVERIFY(model->item(model->indexesOfEmail(m_plainId).constFirst())->isRead());

    emit manager->messageDecrypted(m_plainId, m_account);
    MessageItem *item = model->item(model->indexesOfEmail(m_plainId).constFirst());
    QVERIFY(!item->isRead());
    QCOMPARE(item->email().emailText(), QStringLiteral("decrypted at last"));
    QVERIFY(!stored(window.get(), m_plainId).isRead());
    QTRY_COMPARE(inboxText(window.get()), QStringLiteral("Inbox (1)"));
    // It stays the selected message.
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().value<MessageItem *>()->id(), m_plainId);
}

void TestPreviewPane::clientIniSurvivesQuit()
{
    QList<int> sizes;
    {
        auto window = startedWindow();
        QVERIFY(window);
        selectInbox(window.get());
        window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(1);
        auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
        QTRY_VERIFY(table->model()->rowCount() > 0);
        table->horizontalHeader()->moveSection(table->horizontalHeader()->visualIndex(3), 6);
        table->horizontalHeader()->hideSection(8);
        auto *splitter = window->findChild<QSplitter *>(QStringLiteral("splitter_rightPanel"));
        splitter->setSizes({ 0, 300, 200 });
        sizes = splitter->sizes();
        emit splitter->splitterMoved(300, 1);
        m_prompt.boxAnswer = QMessageBox::Yes;
        QTimer::singleShot(0, window.get(), [&] { window->close(); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
    QSettings ini(clientIniFilePath(), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("FirstCloseToTray")).toString(), QStringLiteral("false"));
    QCOMPARE(ini.value(QStringLiteral("MainWindowViewMode")).toInt(), 1);
    QCOMPARE(ini.value(QStringLiteral("RightSplitter/WidgetSize1")).toSize().height(), sizes.at(1));

    auto window = startedWindow();
    QVERIFY(window);
    QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->currentData().toInt(), 1);
    selectInbox(window.get());
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    QTRY_VERIFY(table->model()->rowCount() > 0);
    QTRY_COMPARE(table->horizontalHeader()->visualIndex(3), 6);
    QVERIFY(table->horizontalHeader()->isSectionHidden(8));
    QTRY_COMPARE(window->findChild<QSplitter *>(QStringLiteral("splitter_rightPanel"))->sizes(), sizes);
}

// The store does not give the message (held by another process, say): the
// preview says so rather than a head over an empty body.
void TestPreviewPane::messageThatDoesNotReadIsSaidSo()
{
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    // The preview's reading thread finds its connection refusing to read messages.
    QAtomicInt refused;
    PreviewReader::setReadGate([&refused](int) {
        MainWindowHelper::openStoreConnection();
        const QList<sqlite3 *> connections = callingThreadConnections();
        const auto authorizer = [](void *, int action, const char *table, const char *, const char *, const char *) {
            return action == SQLITE_READ && table && qstrcmp(table, "email") == 0 ? SQLITE_DENY : SQLITE_OK;
        };
        for (sqlite3 *db : connections)
            sqlite3_set_authorizer(db, authorizer, nullptr);
        refused.storeRelease(connections.size());
    });
    const auto ungate = qScopeGuard([] { PreviewReader::setReadGate(nullptr); });
    selectMessage(window.get(), m_plainId);
    auto *header = window->findChild<QTextEdit *>(QStringLiteral("textEditMessageHeader"));
    QTRY_VERIFY(header->toPlainText().contains(QLatin1String("plain")));
    QTRY_COMPARE(view(window.get())->page()->mainFrame()->toPlainText(),
        QStringLiteral("This message could not be read from the store. Select it again to try once more."));
    QVERIFY(refused.loadAcquire() > 0);
    QCOMPARE(view(window.get())->property("emailId").toInt(), 0);
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("attachmentsTreeView"))->isVisible());
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-message-not-read.png"))));
}

void TestPreviewPane::accountPageKeepsTheWindowsSize_data()
{
    QTest::addColumn<QSize>("size"); // empty: the smallest size with a folder shown
    QTest::newRow("the window at its smallest") << QSize();
    QTest::newRow("a laptop's screen") << QSize(1366, 738);
}

// Showing an account's page in place of a folder never makes the window
// bigger: what the page does not fit, it scrolls.
void TestPreviewPane::accountPageKeepsTheWindowsSize()
{
    QFETCH(QSize, size);
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    QTRY_VERIFY(window->findChild<QWidget *>(QStringLiteral("splitter_rightPanel"))->isVisible());
    window->resize(size.isEmpty() ? window->minimumSizeHint() : size);
    QCoreApplication::processEvents();
    const QSize before = window->size();
    auto *tree = window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"));
    tree->selectionModel()->setCurrentIndex(tree->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    QWidget *page = window->findChild<QWidget *>(QStringLiteral("AccountStartPage"));
    QTRY_VERIFY(page->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(window->size(), before);
    QVERIFY(window->grab().save(screenshotPath(size.isEmpty() ? QStringLiteral("account-page-smallest-window.png")
                                                              : QStringLiteral("account-page-laptop-window.png"))));
    // And back to the folder: the same size again.
    selectInbox(window.get());
    QTRY_VERIFY(window->findChild<QWidget *>(QStringLiteral("splitter_rightPanel"))->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(window->size(), before);
}

QTEST_MAIN(TestPreviewPane)
#include "tst_previewpane.moc"
