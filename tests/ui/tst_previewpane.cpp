// The main window's right panel against the real engine and store: the
// preview of one selected message (header texts literal, Cc/Bcc rows, the
// conversation, remote content counted on a loopback web server), two rows
// clearing it, the links of the page, and the client ini kept over a quit
// and a restart.
#include "CountingHttpServer.h"
#include "MainWindow.h"
#include "MessageItem.h"
#include "MessagesListModel.h"
#include "ReadingFixture.h"
#include "UserSettingsFile.h"
#include "common.h"

#include <QComboBox>
#include <QHeaderView>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

using namespace ReadingFixture;

namespace {

bool noTray()
{
    return false;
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

} // namespace

class TestPreviewPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void header();
    void twoRowsClearThePreview();
    void conversationAndScreenshot();
    void remoteContent();
    void links_data();
    void links();
    void lateDecryptionShowsUnread();
    void clientIniSurvivesQuit();

private:
    std::unique_ptr<RecordingWindow> startedWindow();
    void selectInbox(MainWindow *window);
    void selectMessage(
        MainWindow *window, int id, QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect);
    QWebView *view(MainWindow *window) { return window->findChild<QWebView *>(QStringLiteral("webViewMessage")); }

    Manager *m_manager = nullptr;
    int m_account = 0;
    ReadingPrompt m_prompt;
    CountingHttpServer m_server;
    int m_headerId = 0, m_plainId = 0, m_conversationId = 0, m_remoteId = 0;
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
    QVERIFY(window->findChild<QWidget *>(QStringLiteral("widget"))->isVisible());
    QCOMPARE(view(window.get())->property("emailId").toInt(), m_headerId);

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
    QWebElement document = view(window.get())->page()->mainFrame()->documentElement();
    QTRY_COMPARE(document.findAll(QStringLiteral(".class1")).count(), 3);
    QCOMPARE(document.findAll(QStringLiteral("a[href^=\"click:toggle-quote\"]")).count(), 3);
    QTest::qWait(100);
    QVERIFY(window->grab().save(screenshotPath(QStringLiteral("preview-conversation.png"))));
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

void TestPreviewPane::lateDecryptionShowsUnread()
{
    auto window = startedWindow();
    QVERIFY(window);
    selectInbox(window.get());
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    auto *model = qobject_cast<MessagesListModel *>(list->model());
    QTRY_VERIFY(!model->indexesOfEmail(m_plainId).isEmpty());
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
    QVERIFY(!manager->email(m_plainId).isRead());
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

QTEST_MAIN(TestPreviewPane)
#include "tst_previewpane.moc"
