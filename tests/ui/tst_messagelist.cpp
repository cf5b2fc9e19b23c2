// The accounts tree and the folder pages of the main window against the real
// engine and store: tree texts and colours, paging through a folder, the
// stale-request rule, search texts with LIKE characters and search pages, the
// list and table rows as painted, and the table layouts and sort menus.
#include "DbManager.h"
#include "FormCheck.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "MainWindowHelper.h"
#include "Manager.h"
#include "MessageItem.h"
#include "MessageTableLayout.h"
#include "MessagesListModel.h"
#include "NamedLogger.h"
#include "ScriptedPrompt.h"
#include "UserSettingsFile.h"
#include "Utils.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <thread>

namespace {

// Given to MainWindow::setTrayProbe in initTestCase, so the windows start in the same way whether
// or not the desktop has a tray.
bool noTray()
{
    return false;
}

// Ids that the store gave to the accounts and folders, filled in by initTestCase. The tests need
// them to find folders in the tree and accounts in the table layouts, since ids are not tree rows.
struct Fixture
{
    int serviceId = 0;
    // Account Bob, account row 1, whose Inbox is empty unless a test puts mail there.
    int externalId = 0;
    // Folder "Work (old)" of the first account with three unread messages.
    int customId = 0;
    // Folder "Later" of the first account. Its 60 messages are marked, so they also fill Favorite.
    int laterId = 0;
    // Folder "Archive" of the second account; its 101 messages leave a single one for the third
    // page.
    int archiveId = 0;
};

// Tree rows of the standard folders under an account.
enum { InboxRow = 0, OutboxRow, DraftsRow, SentRow, SpamRow, TrashRow, FavoriteRow, ImportantRow };

// The model's column number, which stays the same when the user moves the columns of the header.
constexpr int ccColumn = 6;

// Runs `act` on the next popup menu that opens (QMenu::exec blocks the test).
void onNextPopup(const std::function<void(QMenu *)> &act)
{
    // A menu opened with exec() runs an event loop of its own, and the timer goes on firing in it.
    // So this has to be called before the menu is opened; `act` then runs while the caller still
    // waits for exec() to return.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Null until a popup is open; a popup that is not a menu is passed over and the timer
        // keeps looking.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            // Stopped before `act` runs, because `act` may process events and would then be
            // started a second time.
            timer->stop();
            // The timer is deleted later and not here: this code and its copy of `act` belong to
            // the connection that goes away with the timer.
            timer->deleteLater();
            act(menu);
        }
    });
    timer->start();
}

// The visible entries in menu order. Separators are left out, so a position counts real entries,
// as in texts.mid(8) for the two order entries of the sort menu.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

// Compares the whole text and gives null when no entry has it.
QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

Email message(int profileId, int type, const QString &subject, int minutes)
{
    Email email;
    email.setProfileId(profileId);
    email.setType(type);
    email.setSubject(subject);
    email.setFromAddress(QStringLiteral("sender@example.org"));
    email.setEmailText(subject);
    // The later the minute, the newer the message, and so the higher it stands in a list with the
    // newest on top.
    const QDateTime date = QDateTime(QDate(2020, 3, 1), QTime(8, 0), Qt::UTC).addSecs(60 * minutes);
    email.setSendingDate(date);
    email.setReceivedDate(date);
    email.setHdrMessageId(QStringLiteral("<%1.%2@example.org>").arg(subject).arg(minutes));
    // Read, so that a folder shows no unread count and its rows are not bold; tests that need
    // unread mail change this.
    email.setIsRead(true);
    return email;
}

} // namespace

// The tests share the store that initTestCase fills, and each opens a main window of its own on
// it. They act as a user would, by picking a tree row, a button or a menu entry, and then wait for
// the count line, which tells that a folder's answer has come. Tests that add mail take it away
// again in a guard. Where threads matter, gates hold a count task at a known point while the test
// goes on.
class TestMessageList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tree();
    void paging_data();
    void paging();
    void staleCountIsDropped();
    void emptyListSaysItIsLoading();
    void countLineShowsALongerCountAtOnce();
    void search_data();
    void search();
    void searchPageIsOnePerAccount();
    void rowsOfConversationsDraftsAndDates();
    void answeredConversationShowsItsLatestReceivedMessage();
    void rowColours();
    void listCardShowsSenderSubjectAndPreview_data();
    void listCardShowsSenderSubjectAndPreview();
    void secondClickWhileFirstCountIsHeld();
    void treeCountsWaitForTheFirstPageAtStart();
    void earlyClickRunsOnTheFirstPagesLaneAheadOfTheTreeCounts();
    void clickBeforeTheFirstPageWaitsOnItsLane();
    void theInboxCountFindsItsStoreConnectionOpen();
    void defaultLayouts();
    void hiddenCcIsSharedByTheAccountsCustomFolders();
    void unreadSortMenu();
    void damagedLayoutResetsTheAccount();
    void screenshots();
    void tableDatesShowTheirWholeText_data();
    void tableDatesShowTheirWholeText();
    void tableColumnsUseTheTablesWidth_data();
    void tableColumnsUseTheTablesWidth();
    void tableRowsFollowTheHeaderAfterMaximizeAndRestore();
    void deletingTheOnlyMessageOfPage3ShowsPage2();
    // Last: the store keeps the headers it saves for the starts after it.
    void commitAfterTheStartsReadBringsThePageAgain();

private:
    // Opens a main window and waits until it is visible; null after 30 seconds, which the callers
    // check with QVERIFY.
    std::unique_ptr<MainWindow> startedWindow();
    // Table View of a folder in a 1366x740 window, its rows shown.
    QTableView *shownTable(MainWindow *window, int account, int folderRow);
    // The tree's model: accounts are its top rows, folders the rows below them.
    QStandardItemModel *tree(MainWindow *window);
    // Picks a folder by its account row and its row under the account, through the tree's
    // selection model.
    void selectFolder(MainWindow *window, int account, int row);
    // The message panel in place of the account start page (the right
    // panel's switch is not what these tests look at).
    void showMessagePanel(MainWindow *window, bool listView);
    // Tree row of a user folder under the account, or -1 when it is not there.
    int customRow(MainWindow *window, int account, int folderId);
    // Waits up to 10 seconds for the text and returns what the label then says. A test that
    // compares the result reports the text it got; one that ignores it just uses the wait.
    QString waitForLabel(MainWindow *window, const QString &text);
    // Paints one list row with the list's delegate and gives the shared row
    // widget it filled.
    QWidget *paintListRow(MainWindow *window, int row);

    // Installed by address in initTestCase as what answers the program's questions. It is a member
    // so that it lives as long as the windows that may ask.
    ScriptedPrompt m_prompt;
    Fixture m_fixture;
};

// The window is sized and put into table mode while the start page of the Inbox loads. The folder
// is chosen after that page is in, and the table is given back once it has rows; null if none come
// within 10 seconds.
QTableView *TestMessageList::shownTable(MainWindow *window, int account, int folderRow)
{
    window->resize(1366, 740);
    // Entry 1 of the combo box is the table view, entry 0 the list view, as in the rows of
    // paging_data.
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(1);
    waitForLabel(window, "Showing messages 1-50 of 120");
    showMessagePanel(window, false);
    selectFolder(window, account, folderRow);
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    if (!QTest::qWaitFor([table] { return table->model()->rowCount() > 0; }, 10000))
        return nullptr;
    return table;
}

std::unique_ptr<MainWindow> TestMessageList::startedWindow()
{
    auto window = std::make_unique<MainWindow>();
    if (!QTest::qWaitFor([&] { return window->isVisible(); }, 30000))
        return nullptr;
    return window;
}

QStandardItemModel *TestMessageList::tree(MainWindow *window)
{
    // The cast gives null if the view has a model of another class.
    return qobject_cast<QStandardItemModel *>(
        window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"))->model());
}

void TestMessageList::selectFolder(MainWindow *window, int account, int row)
{
    QStandardItemModel *model = tree(window);
    // Both the current row and the selection move. With a row of -1, as customRow gives for a
    // folder it did not find, the index is invalid and no folder is chosen.
    window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"))
        ->selectionModel()
        ->setCurrentIndex(model->index(row, 0, model->index(account, 0)), QItemSelectionModel::ClearAndSelect);
}

// Widget 0 of the splitter is the list, widget 1 the table. The one not used is hidden and gets
// size 0: 420, 0, 560 side by side for the list, 0, 420, 220 from top to bottom for the table.
void TestMessageList::showMessagePanel(MainWindow *window, bool listView)
{
    window->findChild<QWidget *>(QStringLiteral("accountStartPageWrapper"))->hide();
    window->findChild<QWidget *>(QStringLiteral("toolbarWidget"))->show();
    auto *splitter = window->findChild<QSplitter *>(QStringLiteral("splitter_rightPanel"));
    splitter->show();
    splitter->setOrientation(listView ? Qt::Horizontal : Qt::Vertical);
    splitter->widget(0)->setVisible(listView);
    splitter->widget(1)->setVisible(!listView);
    splitter->setSizes(listView ? QList<int> { 420, 0, 560 } : QList<int> { 0, 420, 220 });
}

int TestMessageList::customRow(MainWindow *window, int account, int folderId)
{
    QStandardItem *accountItem = tree(window)->item(account);
    for (int row = 0; row < accountItem->rowCount(); ++row) {
        QStandardItem *child = accountItem->child(row);
        // Both roles are compared. The numbers of the standard folders and of the user's folders
        // can be the same, and the value 2 marks a folder of the user.
        if (child->data(Qt::UserRole + 3).toInt() == 2 && child->data(Qt::UserRole + 2).toInt() == folderId)
            return row;
    }
    return -1;
}

// Lets the delegate paint the row into an image and then returns the widget it filled for that.
// The rows share this widget, so what it says has to be read before the next call fills it again.
QWidget *TestMessageList::paintListRow(MainWindow *window, int row)
{
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    const QModelIndex index = list->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    // The real size of the row in the list, moved to the corner of the image.
    option.rect = QRect(QPoint(0, 0), list->visualRect(index).size());
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    QPainter painter(&image);
    list->itemDelegate()->paint(&painter, option, index);
    // Ended before the image goes away, as a painter must not outlive what it paints on.
    painter.end();
    // Looked for in the whole application by name, as it need not be a child of the window.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() == QLatin1String("MessagesListItemWidget"))
            return widget;
    }
    return nullptr;
}

QString TestMessageList::waitForLabel(MainWindow *window, const QString &text)
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("emailCountLabel"));
    const bool shown = QTest::qWaitFor([&] { return label->text() == text; }, 10000);
    Q_UNUSED(shown) // the caller compares the text
    return label->text();
}

void TestMessageList::initTestCase()
{
    // The messages counted below must be the only ones in the store, so an earlier run's data goes
    // before the first window starts the engine.
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    // In place before the first window, so that a question asked during the start is answered too.
    UserPrompt::install(&m_prompt);
    MainWindow::setTrayProbe(&noTray);
    {
        // The block ends the life of the settings object and so has the value written to the file
        // before the window reads it.
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        settings.setValue(QLatin1String(UserSettingsFile::firstStartKey), false);
    }
    // The first window starts the engine on the empty store, and the accounts and messages are
    // then added while it is open. The tests open windows that find the store filled.
    auto window = startedWindow();
    QVERIFY(window);
    Manager *manager = Manager::instance();

    Profile service;
    service.setProfileName(QStringLiteral("carol@example.org"));
    service.setEmail(QStringLiteral("carol@example.org"));
    service.setType(4);
    service.setIsActiveProfile(true);
    QVERIFY(manager->addProfile(&service));
    m_fixture.serviceId = service.id();
    Profile external;
    external.setProfileName(QStringLiteral("Bob"));
    external.setEmail(QStringLiteral("bob@example.org"));
    external.setType(2);
    external.setIsActiveProfile(true);
    QVERIFY(manager->addProfile(&external));
    m_fixture.externalId = external.id();

    // 120 messages make pages of 50, 50 and 20. The number is padded to three digits, and inbox119
    // is the newest.
    for (int i = 0; i < 120; ++i) {
        Email email = message(service.id(), 0, QStringLiteral("inbox%1").arg(i, 3, 10, QLatin1Char('0')), i);
        QVERIFY(manager->addEmail(&email));
    }
    // Subjects with the characters that mean something in a LIKE pattern: percent, underscore, and
    // a backslash in the middle and at the end. These four are the whole Sent folder of the first
    // account.
    for (const char *subject : { "rate 50%", "a_b", "C:\\temp", "ends\\" }) {
        Email email = message(service.id(), 2, QLatin1String(subject), 500);
        QVERIFY(manager->addEmail(&email));
    }
    CustomFolder folder;
    folder.setProfileId(service.id());
    // The name has a bracket of its own. The tree shows "Work (3)" after counting and "Work (old)"
    // before, and the tests use that change to see whether the folder was counted.
    folder.setName(QStringLiteral("Work (old)"));
    QVERIFY(manager->addCustomFolder(&folder));
    m_fixture.customId = folder.id();
    for (int i = 0; i < 3; ++i) {
        Email email = message(service.id(), 0, QStringLiteral("work%1").arg(i), 600 + i);
        email.setCustomFolderId(folder.id());
        // Unread, which gives the folder a count in the tree and its rows the unread colour and
        // bold text.
        email.setIsRead(false);
        QVERIFY(manager->addEmail(&email));
    }
    CustomFolder later;
    later.setProfileId(service.id());
    later.setName(QStringLiteral("Later"));
    QVERIFY(manager->addCustomFolder(&later));
    m_fixture.laterId = later.id();
    // Sixty marked messages fill one page of Favorite and ten rows of a second. They lie in a user
    // folder, so the Inbox count stays at 120.
    for (int i = 0; i < 60; ++i) {
        Email email = message(service.id(), 0, QStringLiteral("starred%1").arg(i, 3, 10, QLatin1Char('0')), 700 + i);
        email.setIsMarked(true);
        email.setCustomFolderId(later.id());
        QVERIFY(manager->addEmail(&email));
    }

    // The other account: a conversation of three sent messages with three
    // Message-IDs, a draft to Dora sent today, and a folder of 101 messages.
    QStringList references;
    for (int i = 0; i < 3; ++i) {
        Email email = message(external.id(), 2, QStringLiteral("thread%1").arg(i), i);
        // The days are 29, 30 and 31 December 2016 for i = 0, 1 and 2. So thread2 is the newest,
        // and it gives the conversation's row its subject and date.
        email.setSendingDate(QDateTime(QDate(2016, 12, 31 - 2 + i), QTime(12, 0)));
        email.setHdrReferences(references);
        QVERIFY(manager->addEmail(&email));
        // Added after the message is stored, so each one refers to those before it and not to
        // itself.
        references << email.hdrMessageId();
    }
    Email draft = message(external.id(), 3, QStringLiteral("draft"), 0);
    // Dated at the time of the run, since a message of today shows its time in place of the date.
    draft.setSendingDate(QDateTime::currentDateTime());
    QVERIFY(manager->addEmail(&draft));
    Address dora(0, draft.id(), QStringLiteral("dora@example.org"), QString(), Address::To);
    QVERIFY(manager->addAddress(&dora));
    // The draft is the one fixture message with an attachment, for the check of the attachment
    // sign.
    Attachment file(
        0, draft.id(), QStringLiteral("ab/cd/abcdef"), QStringLiteral("plan.pdf"), Attachment::FileAttachment, true);
    QVERIFY(manager->addAttachment(&file));
    CustomFolder archive;
    archive.setProfileId(external.id());
    archive.setName(QStringLiteral("Archive"));
    QVERIFY(manager->addCustomFolder(&archive));
    m_fixture.archiveId = archive.id();
    // 101 messages make a third page with one row, archive000, as it is the oldest.
    for (int i = 0; i < 101; ++i) {
        Email email = message(external.id(), 0, QStringLiteral("archive%1").arg(i, 3, 10, QLatin1Char('0')), i);
        email.setCustomFolderId(archive.id());
        QVERIFY(manager->addEmail(&email));
    }
}

// Until a folder's first page comes, an empty list says that it is loading
// (the label is set when the folder is asked for, before any result).
void TestMessageList::emptyListSaysItIsLoading()
{
    auto window = startedWindow();
    QVERIFY(window);
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
    auto *label = window->findChild<QLabel *>(QStringLiteral("emailCountLabel"));
    // The Outbox has no messages, so the list is empty when the Inbox is asked for again.
    selectFolder(window.get(), 0, OutboxRow);
    QCOMPARE(waitForLabel(window.get(), "There are no messages"), QStringLiteral("There are no messages"));
    selectFolder(window.get(), 0, InboxRow);
    // Read right after the click with no turn of the event loop in between, so the page cannot
    // have been put in yet.
    QCOMPARE(label->text(), QStringLiteral("Loading messages..."));
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
}

// The count line takes the room between the paging buttons and the search
// box: a longer count (a big fetch, after "There are no messages") is shown
// whole as soon as it is set, not cut at the old text's width until the
// window lays itself out again (which waits while the GUI thread is busy).
void TestMessageList::countLineShowsALongerCountAtOnce()
{
    auto window = startedWindow();
    QVERIFY(window);
    window->resize(1366, 740);
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
    auto *label = window->findChild<QLabel *>(QStringLiteral("emailCountLabel"));
    // The texts are set by hand here; only the room for them is tested.
    label->setText(QStringLiteral("There are no messages"));
    QTest::qWait(50); // laid out for the short text
    const QString longer = QStringLiteral("Showing messages 1-50 of 1234567");
    label->setText(longer);
    // Measured without processing events after setText(), so a layout that waits for a later turn
    // would still have the old width.
    QVERIFY2(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(longer),
        qPrintable(QStringLiteral("%1 px for a text of %2 px")
                       .arg(label->contentsRect().width())
                       .arg(label->fontMetrics().horizontalAdvance(longer))));
    // The screenshot helper gives the name of the file it wrote, or nothing when it failed.
    QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-count-line")).isEmpty());
}

void TestMessageList::tree()
{
    auto window = startedWindow();
    QVERIFY(window);
    QStandardItemModel *model = tree(window.get());
    QCOMPARE(model->rowCount(), 2);
    QStandardItem *service = model->item(0);
    QStandardItem *external = model->item(1);
    QCOMPARE(service->text(), QStringLiteral("carol@example.org"));
    // An account whose name differs from its address shows both. For the first account the two are
    // the same, so it is shown once.
    QCOMPARE(external->text(), QStringLiteral("Bob (bob@example.org)"));
    // The first account has a background colour of its own, the second one none.
    QCOMPARE(service->background().color(), QColor(QStringLiteral("#B7FFB7")));
    QCOMPARE(external->background().style(), Qt::NoBrush);
    // 75 is the value of QFont::Bold in Qt 5.
    QCOMPARE(service->font().weight(), 75);
    QCOMPARE(service->data(Qt::UserRole + 1).toInt(), 1);
    QCOMPARE(service->data(Qt::UserRole + 2).toInt(), m_fixture.serviceId);

    // Cut at the first " (", because the unread counts arrive at any time while the test runs.
    // "Work (old)" and "Work (3)" both give "Work".
    QStringList names;
    for (int row = 0; row < service->rowCount(); ++row)
        names << service->child(row)->text().section(QStringLiteral(" ("), 0, 0);
    QCOMPARE(names,
        QStringList(
            { "Inbox", "Outbox", "Drafts", "Sent", "Spam", "Trash", "Favorite", "Important", "Work", "Later" }));
    // The user's folders come after the eight standard ones, which take the rows 0 to 7.
    QStandardItem *custom = service->child(8);
    QCOMPARE(custom->data(Qt::UserRole + 3).toInt(), 2);
    QCOMPARE(custom->data(Qt::UserRole + 2).toInt(), m_fixture.customId);
    // Polled, as the count is made after the tree is already shown.
    QTRY_COMPARE(custom->text(), QStringLiteral("Work (3)"));
    // Its four messages are read, so no number is added.
    QCOMPARE(service->child(3)->text(), QStringLiteral("Sent"));

    // A new window starts in the Inbox of the first account. Many tests rely on that when they
    // wait for "1-50 of 120" without choosing a folder.
    const QModelIndex current = window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"))->currentIndex();
    QCOMPARE(current, service->child(0)->index());
}

void TestMessageList::paging_data()
{
    QTest::addColumn<int>("viewMode");
    QTest::newRow("list view") << 0;
    QTest::newRow("table view") << 1;
}

// Steps through 120 messages in pages of 50 and checks the count line, the rows and the two
// buttons at both ends.
void TestMessageList::paging()
{
    QFETCH(int, viewMode);
    auto window = startedWindow();
    QVERIFY(window);
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"));
    combo->setCurrentIndex(viewMode);
    auto *next = window->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    auto *prev = window->findChild<QAbstractButton *>(QStringLiteral("prevButton"));
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
    // Asks the model of the view that the mode shows, at the time of the call.
    const auto rows = [&] {
        return viewMode == 0
            ? window->findChild<QListView *>(QStringLiteral("messagesListView"))->model()->rowCount()
            : window->findChild<QTableView *>(QStringLiteral("messagesTableView"))->model()->rowCount();
    };
    // Waited for apart from the count line, since the rows need not be there as soon as the text
    // is.
    QTRY_COMPARE(rows(), 50);
    QVERIFY(next->isEnabled());
    QVERIFY(!prev->isEnabled());
    next->click();
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-100 of 120"), QStringLiteral("Showing messages 51-100 of 120"));
    next->click();
    QCOMPARE(waitForLabel(window.get(), "Showing messages 101-120 of 120"),
        QStringLiteral("Showing messages 101-120 of 120"));
    // The last page has 120 - 100 = 20 rows.
    QTRY_COMPARE(rows(), 20);
    QVERIFY(!next->isEnabled());
    QVERIFY(prev->isEnabled());

    // The Inbox of the second account is empty: there is no page to go to either way.
    selectFolder(window.get(), 1, 0);
    QCOMPARE(waitForLabel(window.get(), "There are no messages"), QStringLiteral("There are no messages"));
    QVERIFY(!next->isEnabled());
    QVERIFY(!prev->isEnabled());
}

// Two folders are chosen in a row without a turn of the event loop. The results of the first come
// when the second is already asked for and must be dropped, which the log tells.
void TestMessageList::staleCountIsDropped()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    // Starts to listen after the window's own start, so a warning from that time is not taken for
    // this one.
    LogCapture log;
    // The first folder's results arrive after the second was asked for.
    selectFolder(window.get(), 0, 1);
    selectFolder(window.get(), 0, 3);
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-4 of 4"), QStringLiteral("Showing messages 1-4 of 4"));
    QTRY_VERIFY(!log.linesWith(QtWarningMsg, QStringLiteral("Not last fill table request. Ignoring it.")).isEmpty());
}

void TestMessageList::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("subject");
    // Each text has to find one of the four Sent messages as plain text. A percent sign used as a
    // wildcard would match more than it says.
    QTest::newRow("percent is a plain character") << "50%"
                                                  << "rate 50%";
    QTest::newRow("underscore is a plain character") << "a_b"
                                                     << "a_b";
    QTest::newRow("backslash is kept") << "C:\\temp"
                                       << "C:\\temp";
    // In a LIKE pattern a backslash at the end would join up with the wildcard that follows it, so
    // the text needs escaping to be found.
    QTest::newRow("trailing backslash") << "ends\\"
                                        << "ends\\";
}

void TestMessageList::search()
{
    QFETCH(QString, text);
    QFETCH(QString, subject);
    auto window = startedWindow();
    QVERIFY(window);
    // Row 3 is Sent, with the four subjects. From "of 4" to "of 1" shows that the search took
    // effect.
    selectFolder(window.get(), 0, 3);
    waitForLabel(window.get(), "Showing messages 1-4 of 4");
    auto *edit = window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    edit->setText(text);
    window->findChild<QAbstractButton *>(QStringLiteral("searchButton"))->click();
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-1 of 1"), QStringLiteral("Showing messages 1-1 of 1"));
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    QTRY_COMPARE(list->model()->rowCount(), 1);
    // One row could still be the wrong one, so the subject is compared as well.
    QCOMPARE(list->model()->index(0, 0).data().value<MessageItem *>()->subject(), subject);
}

// Each folder remembers its page, and next to that each account has one page number for its
// searches. The test moves both and checks at each step which of them counts.
void TestMessageList::searchPageIsOnePerAccount()
{
    auto window = startedWindow();
    QVERIFY(window);
    auto *next = window->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    auto *edit = window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
    waitForLabel(window.get(), "Showing messages 1-50 of 120");

    // Favorite and Inbox on their second pages.
    selectFolder(window.get(), 0, FavoriteRow);
    waitForLabel(window.get(), "Showing messages 1-50 of 60");
    // Favorite goes to page 2 and later has to be found there, as the searches and the Inbox must
    // leave it alone.
    next->click();
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-60 of 60"), QStringLiteral("Showing messages 51-60 of 60"));
    selectFolder(window.get(), 0, InboxRow);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    next->click();
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-100 of 120"), QStringLiteral("Showing messages 51-100 of 120"));

    // A search starts on its first page; typing and paging steps the search page.
    edit->setText(QStringLiteral("inbox"));
    // The text matches all 120 Inbox messages, so the total stays the same and the line shows the
    // page alone: back from page 2 to 1 for the new search.
    window->findChild<QAbstractButton *>(QStringLiteral("searchButton"))->click();
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
    next->click();
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-100 of 120"), QStringLiteral("Showing messages 51-100 of 120"));

    // The other account has a search page of its own: still 1, stepped to 2.
    selectFolder(window.get(), 1, customRow(window.get(), 1, m_fixture.archiveId));
    waitForLabel(window.get(), "Showing messages 1-50 of 101");
    // The text is typed but the search button is not pressed; the next button then takes the
    // search from page 1 to 2. Had the account shared the other one's page 2, the step would end
    // on page 3.
    edit->setText(QStringLiteral("archive"));
    next->click();
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-100 of 101"), QStringLiteral("Showing messages 51-100 of 101"));

    // Clearing a search resets the Inbox page but keeps the Favorite page.
    selectFolder(window.get(), 0, InboxRow);
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-100 of 120"), QStringLiteral("Showing messages 51-100 of 120"));
    edit->setText(QStringLiteral("inbox"));
    // The first account's search was left on page 2, so this step ends on page 3, messages 101 to
    // 120.
    next->click();
    QCOMPARE(waitForLabel(window.get(), "Showing messages 101-120 of 120"),
        QStringLiteral("Showing messages 101-120 of 120"));
    // Called by name on the line edit, in place of a click on its clear button.
    QVERIFY(QMetaObject::invokeMethod(edit, "clearClicked"));
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
    QVERIFY(edit->text().isEmpty());
    // Clearing the search took the Inbox back to page 1, while Favorite is still on the page it
    // was left on.
    selectFolder(window.get(), 0, FavoriteRow);
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-60 of 60"), QStringLiteral("Showing messages 51-60 of 60"));
}

void TestMessageList::rowsOfConversationsDraftsAndDates()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));

    // The conversation is one row counting its three messages.
    selectFolder(window.get(), 1, SentRow);
    // Three stored messages make one row, and the count line counts rows of conversations.
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-1 of 1"), QStringLiteral("Showing messages 1-1 of 1"));
    QTRY_COMPARE(list->model()->rowCount(), 1);
    // The labels are read now, because the draft painted further down goes into the same widget.
    // The date is kept as a string for the table check at the end.
    QWidget *row = paintListRow(window.get(), 0);
    QVERIFY(row);
    auto *count = row->findChild<QLabel *>(QStringLiteral("emailsCountLabel"));
    QCOMPARE(count->text(), QStringLiteral("(3)"));
    // isHidden() tells whether the delegate hid the label. isVisible() would be false in any case
    // while the row widget itself is not shown on the screen.
    QVERIFY(!count->isHidden());
    // The locale's short date, which the table writes as well (below).
    const QString cardDate = row->findChild<QLabel *>(QStringLiteral("dateLabel"))->text();
    QCOMPARE(cardDate, QLocale().toString(QDate(2016, 12, 31), QLocale::ShortFormat));
    QVERIFY(row->findChild<QLabel *>(QStringLiteral("attachmentLabel"))->isHidden());

    // A draft shows its recipients, and a date of today its time alone.
    selectFolder(window.get(), 1, DraftsRow);
    // The text is the same as for Sent just before, so this wait can end at once; the model is
    // asked for the draft's subject after it.
    waitForLabel(window.get(), "Showing messages 1-1 of 1");
    // Sent showed one row as well: wait for the draft's.
    QTRY_VERIFY(list->model()->rowCount() == 1
        && list->model()->index(0, 0).data().value<MessageItem *>()->subject() == QLatin1String("draft"));
    row = paintListRow(window.get(), 0);
    // Read as a property, since the label is looked up as a plain QWidget and need not be a
    // QLabel.
    const QString address = row->findChild<QWidget *>(QStringLiteral("addressLabel"))->property("text").toString();
    QVERIFY2(address.contains(QStringLiteral("dora@example.org")), qPrintable(address));
    QVERIFY(row->findChild<QLabel *>(QStringLiteral("emailsCountLabel"))->isHidden());
    const MessageItem *draft = list->model()->index(0, 0).data().value<MessageItem *>();
    QVERIFY(draft->hasAttachments());
    QVERIFY(!row->findChild<QLabel *>(QStringLiteral("attachmentLabel"))->isHidden());
    // The draft is dated at the start of the tests, so the day is left out and the time is written
    // in the system's format.
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("dateLabel"))->text(),
        QLocale::system().toString(draft->sendingDate().time(), QLocale::ShortFormat));

    // The table puts the count before the subject.
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(1);
    selectFolder(window.get(), 1, SentRow);
    waitForLabel(window.get(), "Showing messages 1-1 of 1");
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    QTRY_COMPARE(table->model()->rowCount(), 1);
    // The cell's text has the count in front of the subject, while the role below gives the
    // subject alone.
    QCOMPARE(table->model()->index(0, 3).data().toString(), QStringLiteral("(3) thread2"));
    QCOMPARE(table->model()->index(0, 3).data(Qt::UserRole + 12).toString(), QStringLiteral("thread2"));
    // The sent date as the table paints it: the card's date and the time.
    const QModelIndex sent = table->model()->index(0, 10);
    const auto *cells = qobject_cast<QStyledItemDelegate *>(table->itemDelegate(sent));
    QVERIFY(cells);
    // The model gives a date value; the text on the screen is made by the column's delegate, so
    // that is what is asked.
    const QString cell = cells->displayText(sent.data(), table->locale());
    // The card's date, a space and at least one more character, the time. Both views have to write
    // the day in the same way.
    QVERIFY2(cell.startsWith(cardDate + QLatin1Char(' ')) && cell.size() > cardDate.size() + 1, qPrintable(cell));
}

// The user's reply is the conversation's newest message; the Inbox row still
// shows who wrote last and when it came.
void TestMessageList::answeredConversationShowsItsLatestReceivedMessage()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    Manager *manager = Manager::instance();
    // The question is received on 2 January and stored as unread; the reply is sent on the 3rd and
    // lies in Sent. Together they are a conversation of two whose newest message is the user's
    // own.
    Email question = message(m_fixture.externalId, 0, QStringLiteral("question"), 0);
    question.setFromAddress(QStringLiteral("carl@example.org"));
    question.setSendingDate(QDateTime(QDate(2017, 1, 2), QTime(10, 0), Qt::UTC));
    question.setReceivedDate(QDateTime(QDate(2017, 1, 2), QTime(10, 5), Qt::UTC));
    question.setIsRead(false);
    QVERIFY(manager->addEmail(&question));
    Email reply = message(m_fixture.externalId, 2, QStringLiteral("Re: question"), 0);
    reply.setFromAddress(QStringLiteral("bob@example.org"));
    reply.setSendingDate(QDateTime(QDate(2017, 1, 3), QTime(9, 0), Qt::UTC));
    // A sent message has no received date, so the row has to take it from the question.
    reply.setReceivedDate(QDateTime());
    reply.setHdrReferences({ question.hdrMessageId() });
    QVERIFY(manager->addEmail(&reply));
    // Both are removed at any exit, also when a check fails: other tests count on one row in Sent
    // and an empty Inbox for this account.
    const auto remove = qScopeGuard([&] {
        manager->removeEmail(reply.id());
        manager->removeEmail(question.id());
    });

    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(1);
    selectFolder(window.get(), 1, InboxRow);
    waitForLabel(window.get(), "Showing messages 1-1 of 1");
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    // Its subject too, not the reply's that stands for the conversation.
    QTRY_VERIFY(table->model()->rowCount() == 1
        && table->model()->index(0, 3).data(Qt::UserRole + 12).toString() == QLatin1String("question"));
    // The count covers both messages, though one of them lies in another folder.
    QCOMPARE(table->model()->index(0, 3).data().toString(), QStringLiteral("(2) question"));
    QCOMPARE(table->model()->index(0, 4).data().toString(), QStringLiteral("carl@example.org"));
    // Stored in UTC and shown in local time, so the expected value is converted before it is
    // compared.
    QCOMPARE(table->model()->index(0, 9).data().toDateTime(), question.receivedDate().toLocalTime());
    // Its text and sending date as well: the row is sorted by that message.
    QCOMPARE(table->model()->index(0, 8).data().toString(), QStringLiteral("question"));
    QCOMPARE(table->model()->index(0, 10).data().toDateTime(), question.sendingDate().toLocalTime());
    showMessagePanel(window.get(), false);
    table->selectRow(0);
    QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-answered-conversation")).isEmpty());

    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(0);
    // Going through another folder first has the Inbox loaded again, now for the list. Sent has
    // two rows here: the old conversation and this one.
    selectFolder(window.get(), 1, SentRow);
    waitForLabel(window.get(), "Showing messages 1-2 of 2");
    selectFolder(window.get(), 1, InboxRow);
    waitForLabel(window.get(), "Showing messages 1-1 of 1");
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    // The item of the row is the reply, which stands for the conversation. The labels checked
    // below show the question all the same, so they cannot simply come from the item's own subject
    // and sender.
    QTRY_VERIFY(list->model()->rowCount() == 1
        && list->model()->index(0, 0).data().value<MessageItem *>()->subject() == QLatin1String("Re: question"));
    QWidget *row = paintListRow(window.get(), 0);
    QVERIFY(row);
    QCOMPARE(row->findChild<QWidget *>(QStringLiteral("addressLabel"))->property("text").toString(),
        QStringLiteral("carl@example.org"));
    QCOMPARE(row->findChild<QWidget *>(QStringLiteral("subjectLabel"))->property("text").toString(),
        QStringLiteral("question"));
    QCOMPARE(row->findChild<QWidget *>(QStringLiteral("textLabel"))->property("text").toString(),
        QStringLiteral("question"));
    // The card too gives the day the question was received, 2 January, and not the day of the
    // reply.
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("dateLabel"))->text(),
        QLocale().toString(question.receivedDate().toLocalTime().date(), QLocale::ShortFormat));
    window->resize(1366, 740);
    showMessagePanel(window.get(), true);
    list->setCurrentIndex(list->model()->index(0, 0));
    QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-answered-conversation-list")).isEmpty());
}

void TestMessageList::rowColours()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    showMessagePanel(window.get(), true);
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    // The inbox rows are read: white.
    QTRY_COMPARE(list->model()->rowCount(), 50);
    // Reads one pixel of the row's background from a fresh picture of the list. Places in the view
    // are in logical pixels and the picture is in device pixels: at a ratio of 2 the point (2, 40)
    // is found at (4, 80).
    const auto pixelOf = [&](int row) {
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // Left of the icon, below the row's top border.
        return image.pixelColor(image.devicePixelRatio() * QPoint(rect.left() + 2, rect.center().y()));
    };
    // The current row has a colour of its own, so row 0 is made current and the colour of a read
    // message is taken from row 1.
    list->setCurrentIndex(list->model()->index(0, 0));
    QCOMPARE(pixelOf(1), QColor(Qt::white));

    selectFolder(window.get(), 0, customRow(window.get(), 0, m_fixture.customId));
    waitForLabel(window.get(), "Showing messages 1-3 of 3");
    QTRY_COMPARE(list->model()->rowCount(), 3);
    list->setCurrentIndex(list->model()->index(0, 0));
    // In the folder of unread messages row 0 shows the colour of the current row and row 1 that of
    // an unread one.
    QCOMPARE(pixelOf(0), QColor(51, 153, 255));
    QCOMPARE(pixelOf(1), QColor(242, 242, 242));
}

// The count of Favorite is held on its thread while Sent is chosen. Sent has to be shown without
// waiting for it, and the late result must change neither the count line nor the rows.
void TestMessageList::secondClickWhileFirstCountIsHeld()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    // `arrived` tells the test that the task has come to the gate; `latch` keeps the task there
    // until the test lets it go.
    QSemaphore arrived;
    QSemaphore latch;
    MainWindowHelper::setCountTaskGate([&](const MainWindowHelper::ThreadFuncArguments &args) {
        // Folder 7 of type 1 is Favorite; the numbers of the standard folders are one more than
        // their tree rows. Other counts pass the gate freely.
        if (args.folderType == 1 && args.folderId == 7) {
            arrived.release();
            latch.acquire();
        }
    });
    // The gate uses the semaphores of this function. So on leaving, a held task is let go first,
    // then the pool is waited for, and the gate is taken away last. Without the release a failed
    // check would leave the test waiting for a task that cannot end.
    const auto reset = qScopeGuard([&] {
        latch.release(100);
        QThreadPool::globalInstance()->waitForDone();
        MainWindowHelper::setCountTaskGate({});
    });
    LogCapture log;
    selectFolder(window.get(), 0, FavoriteRow);
    // This blocks the GUI thread until the task is at the gate; from here on the first count is
    // known to be under way.
    QVERIFY(arrived.tryAcquire(1, 10000));
    selectFolder(window.get(), 0, SentRow);
    // The second folder's page comes while the first count is still held.
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-4 of 4"), QStringLiteral("Showing messages 1-4 of 4"));
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    QTRY_COMPARE(list->model()->rowCount(), 4);

    latch.release();
    // The warning shows that the late count did arrive and was dropped, so the checks after it are
    // not made too early.
    QTRY_VERIFY(!log.linesWith(QtWarningMsg,
                        QStringLiteral("EmailsCount: Not last fill table request. Ignoring it.(Favorites)"))
                     .isEmpty());
    // Gives a wrongly accepted result the time to reach the window.
    QTest::qWait(50);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("emailCountLabel"))->text(),
        QStringLiteral("Showing messages 1-4 of 4"));
    QCOMPARE(list->model()->rowCount(), 4);
    // The messages in Favorite are marked and those in Sent are not, so a marked row would be one
    // that came from the wrong folder.
    for (int row = 0; row < 4; ++row)
        QVERIFY(!list->model()->index(row, 0).data().value<MessageItem *>()->isMarked());
}

// Opening a store connection derives the key: the lane of the first
// request opens its own while the engine starts, not in the Inbox's count.
void TestMessageList::theInboxCountFindsItsStoreConnectionOpen()
{
    // -1 means that the Inbox was not counted yet; the gate turns it into 1 or 0. It is atomic
    // because the gate runs on the counting thread.
    QAtomicInt openAtCount(-1);
    MainWindowHelper::setCountTaskGate([&](const MainWindowHelper::ThreadFuncArguments &args) {
        // The question is asked on the counting thread itself, as it concerns the caller's own
        // connection. The swap works from -1 only, so the first count decides and later ones
        // change nothing.
        if (args.folderType == 1 && args.folderId == 1)
            openAtCount.testAndSetOrdered(-1, Manager::instance()->callerStoreOpen() ? 1 : 0);
    });
    std::unique_ptr<MainWindow> window;
    // The window is closed before the gate goes, and the counter is declared before both, so no
    // task can reach something that is gone.
    const auto reset = qScopeGuard([&] {
        window.reset();
        MainWindowHelper::setCountTaskGate({});
    });
    // Started after the gate is set, since the first count belongs to the start of the window.
    window = startedWindow();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(openAtCount.loadAcquire() >= 0, 30000);
    QCOMPARE(openAtCount.loadAcquire(), 1);
}

void TestMessageList::treeCountsWaitForTheFirstPageAtStart()
{
    // The Inbox's page count is held at the start of the window.
    QSemaphore arrived;
    QSemaphore latch;
    MainWindowHelper::setCountTaskGate([&](const MainWindowHelper::ThreadFuncArguments &args) {
        if (args.folderType == 1 && args.folderId == 1) {
            arrived.release();
            latch.acquire();
        }
    });
    // The window goes after the count is let go: it waits for its tasks.
    std::unique_ptr<MainWindow> window;
    // The order matters: the window waits for its tasks when it closes, so the held count has to
    // be let go before that, and the gate stays until no task is left to use it.
    const auto reset = qScopeGuard([&] {
        latch.release(100);
        window.reset();
        MainWindowHelper::setCountTaskGate({});
    });
    window = startedWindow();
    QVERIFY(window);
    // The page's count is now held; what the tree does in the meantime can be watched.
    QVERIFY(arrived.tryAcquire(1, 10000));
    // Child 8 is the first user folder, which has unread messages and so changes its text when it
    // is counted.
    QStandardItem *work = tree(window.get())->item(0)->child(8);
    // Counted at once, the folders would hold the store before the page the
    // user waits for: nothing is counted while the page's count is held.
    QTest::qWait(500);
    // Still the plain name and not "Work (3)": half a second was enough time for a count that did
    // not wait.
    QCOMPARE(work->text(), QStringLiteral("Work (old)"));

    latch.release();
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    // Then every folder is counted (the user folder's unread messages).
    QTRY_VERIFY(work->text().contains(QRegularExpression(QStringLiteral("^Work \\(\\d+\\)$"))));
}

void TestMessageList::clickBeforeTheFirstPageWaitsOnItsLane()
{
    // A folder of the account clicked while the Inbox's first count still
    // runs is read after it on the same lane, with what its connection
    // read: on the idle lane it would wait for the account's grouping all
    // the same and read the account again into a second connection.
    QMutex mutex;
    // The thread that last counted each folder, by folder number. The gate writes it from the
    // counting threads, so it is used under the mutex.
    QHash<int, QThread *> threads;
    QSemaphore inboxArrived;
    QSemaphore inboxLatch;
    MainWindowHelper::setCountTaskGate([&](const MainWindowHelper::ThreadFuncArguments &args) {
        {
            // The lock is let go at the end of this block, before the task may be held. A task
            // that waited with the lock would stop the other counts, and the test itself, at the
            // mutex.
            QMutexLocker locker(&mutex);
            threads.insert(args.folderId, QThread::currentThread());
        }
        // Only a count that finds `arrived` empty is held. The test takes the permit to see it and
        // puts it back, so the Inbox counts that follow pass.
        if (args.folderType == 1 && args.folderId == 1 && inboxArrived.available() == 0) {
            inboxArrived.release();
            inboxLatch.acquire();
        }
    });
    std::unique_ptr<MainWindow> window;
    const auto reset = qScopeGuard([&] {
        inboxLatch.release(100);
        window.reset();
        MainWindowHelper::setCountTaskGate({});
    });
    window = startedWindow();
    QVERIFY(window);
    QVERIFY(inboxArrived.tryAcquire(1, 10000));
    inboxArrived.release(); // counted: later Inbox counts are not held
    // Clicked while the Inbox count holds the lane; the line says so until the count has been let
    // go.
    selectFolder(window.get(), 0, SentRow);
    QCOMPARE(
        window->findChild<QLabel *>(QStringLiteral("emailCountLabel"))->text(), QStringLiteral("Loading messages..."));
    inboxLatch.release();
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-4 of 4"), QStringLiteral("Showing messages 1-4 of 4"));
    QMutexLocker locker(&mutex);
    // Folder 4 is Sent. The check that it was counted at all comes first, as two missing entries
    // would be equal too.
    QVERIFY(threads.value(4));
    // Same thread, same lane: Sent waited for the Inbox count and then used what had been read
    // there.
    QCOMPARE(threads.value(4), threads.value(1));
}

void TestMessageList::earlyClickRunsOnTheFirstPagesLaneAheadOfTheTreeCounts()
{
    // A folder clicked while the tree counts of the start still run is read
    // on the lane that holds the account's grouping, before the counts that
    // wait there: another lane would read a second copy of the grouping.
    QMutex mutex;
    // The order in which the tasks begin, with "tree" for each count of the tree and "folder N"
    // for the count of a page.
    QStringList order;
    QHash<QString, QThread *> threads;
    QSemaphore treeArrived;
    QSemaphore treeLatch;
    // This gate only notes the call and lets it pass; the tree's gate below does the holding.
    MainWindowHelper::setCountTaskGate([&](const MainWindowHelper::ThreadFuncArguments &args) {
        QMutexLocker locker(&mutex);
        const QString name = QStringLiteral("folder %1").arg(args.folderId);
        order << name;
        threads.insert(name, QThread::currentThread());
    });
    MainWindowHelper::setTreeCountTaskGate([&](const MainWindowHelper::ThreadFuncArguments &) {
        {
            // As above, the lock ends before the wait, so that the page's count can be noted while
            // tree counts are held.
            QMutexLocker locker(&mutex);
            order << QStringLiteral("tree");
            threads.insert(QStringLiteral("tree"), QThread::currentThread());
        }
        treeArrived.release();
        treeLatch.acquire();
    });
    std::unique_ptr<MainWindow> window;
    const auto reset = qScopeGuard([&] {
        // Each tree count takes one permit, so many more are given than there are folders, here
        // and in the test itself.
        treeLatch.release(1000);
        window.reset();
        MainWindowHelper::setCountTaskGate({});
        MainWindowHelper::setTreeCountTaskGate({});
    });
    window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    // The first tree count runs (held); the others wait behind it.
    QTRY_VERIFY_WITH_TIMEOUT(treeArrived.available() > 0, 10000);
    // Sent is asked for while one tree count is held and others are waiting; only then are they
    // let go.
    selectFolder(window.get(), 0, SentRow);
    treeLatch.release(1000);
    QCOMPARE(waitForLabel(window.get(), "Showing messages 1-4 of 4"), QStringLiteral("Showing messages 1-4 of 4"));
    // Tree counts may still be adding to the list, so it is read under the lock.
    QMutexLocker locker(&mutex);
    QCOMPARE(order.value(0), QStringLiteral("folder 1"));
    QCOMPARE(order.value(1), QStringLiteral("tree"));
    // The click comes third, straight after the one tree count that was already running and ahead
    // of those that had been waiting longer.
    QCOMPARE(order.value(2), QStringLiteral("folder 4"));
    // All three ran on one thread, the lane where the first page had read the account.
    QCOMPARE(threads.value(QStringLiteral("folder 4")), threads.value(QStringLiteral("folder 1")));
    QCOMPARE(threads.value(QStringLiteral("tree")), threads.value(QStringLiteral("folder 1")));
}

void TestMessageList::defaultLayouts()
{
    auto window = startedWindow();
    QVERIFY(window);
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(1);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    QHeaderView *header = table->horizontalHeader();
    // Lists the visible columns from left to right as "number:title". The visual position is
    // turned into the model's column first, because the header can show the columns in another
    // order; the first three have no title.
    const auto shown = [&] {
        QStringList keys;
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            if (!header->isSectionHidden(column))
                keys << QString::number(column) + ":" + table->model()->headerData(column, Qt::Horizontal).toString();
        }
        return keys;
    };
    QCOMPARE(shown(), QStringList({ "0:", "1:", "2:", "3:Subject", "4:From", "9:Received Date" }));
    QCOMPARE(header->sortIndicatorSection(), 9);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Newest first.
    QTRY_COMPARE(table->model()->rowCount(), 50);
    // inbox119 has the latest date of the 120 messages.
    QCOMPARE(table->model()->index(0, 3).data().toString(), QStringLiteral("inbox119"));

    // Folders of outgoing mail, and Important, show recipient and sent date in place of sender and
    // received date. No wait is needed, as the layout changes with the choice of the folder and
    // not with its page.
    for (int row : { int(SentRow), int(ImportantRow) }) {
        selectFolder(window.get(), 0, row);
        QCOMPARE(shown(), QStringList({ "0:", "1:", "2:", "3:Subject", "5:To", "10:Sent Date" }));
    }

    // The header menu offers every column but the subject.
    QStringList offered;
    // Set up before the menu is asked for: the signal below returns only after the menu has
    // closed, and by then `offered` is filled.
    onNextPopup([&](QMenu *menu) {
        offered = actionTexts(menu);
        menu->close();
    });
    // Stands in for a right click on the header.
    emit header->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(offered,
        QStringList({ "Favorite", "Importance", "Attachment", "From", "To", "Cc", "Bcc", "Text", "Received Date",
            "Sent Date" }));
}

// The user's folders of an account share one table layout. Cc is shown in Work and has to appear
// in Later, but neither in the other account's folder nor in the Inbox. It is then hidden again
// from Later, which leaves the layout as it was at the start.
void TestMessageList::hiddenCcIsSharedByTheAccountsCustomFolders()
{
    auto window = startedWindow();
    QVERIFY(window);
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(1);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    QHeaderView *header = table->horizontalHeader();
    const auto toggleCc = [&] {
        onNextPopup([](QMenu *menu) {
            QAction *cc = actionNamed(menu, QStringLiteral("Cc"));
            if (!cc) {
                menu->close(); // the column checks below then fail
                return;
            }
            // Chosen with the keyboard as a user would; Return triggers the entry and closes the
            // menu, so the call that opened it can return.
            menu->setActiveAction(cc);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        emit header->customContextMenuRequested(QPoint(5, 5));
    };
    // The rows are looked up once; showing or hiding a column does not move the folders in the
    // tree.
    const int work = customRow(window.get(), 0, m_fixture.customId);
    const int later = customRow(window.get(), 0, m_fixture.laterId);
    const int archive = customRow(window.get(), 1, m_fixture.archiveId);

    selectFolder(window.get(), 0, work);
    QVERIFY(table->isColumnHidden(ccColumn));
    toggleCc();
    // Checked right after the menu has closed, as the change is made at once.
    QVERIFY(!table->isColumnHidden(ccColumn));
    selectFolder(window.get(), 0, later);
    QVERIFY(!table->isColumnHidden(ccColumn));
    selectFolder(window.get(), 1, archive);
    QVERIFY(table->isColumnHidden(ccColumn));
    selectFolder(window.get(), 0, InboxRow);
    // A standard folder of the same account keeps its own layout.
    QVERIFY(table->isColumnHidden(ccColumn));

    // Hidden again in the other custom folder: hidden in both.
    selectFolder(window.get(), 0, later);
    // The same entry toggles, so the second use hides the column again.
    toggleCc();
    QVERIFY(table->isColumnHidden(ccColumn));
    selectFolder(window.get(), 0, work);
    QVERIFY(table->isColumnHidden(ccColumn));
}

void TestMessageList::unreadSortMenu()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    auto *button = window->findChild<QToolButton *>(QStringLiteral("sortListButton"));
    auto *menu = window->findChild<QMenu *>(QStringLiteral("sortMenu"));
    QCOMPARE(button->text(), QStringLiteral("Sort by Date"));
    // The menu sets up its entries when it is about to open. Sending the signal does that without
    // opening it, so nothing blocks here.
    emit menu->aboutToShow();
    QStringList texts = actionTexts(menu);
    // Eight things to sort by, then two entries for the direction, whose names depend on the first
    // choice.
    QCOMPARE(texts,
        QStringList({ "Attachment", "Date", "From", "Favorite", "Subject", "To", "Unread", "Importance",
            "Newest Messages on Top", "Older Messages on Top" }));
    QVERIFY(actionNamed(menu, QStringLiteral("Date"))->isChecked());

    actionNamed(menu, QStringLiteral("Unread"))->trigger();
    QCOMPARE(button->text(), QStringLiteral("Sort by Unread"));
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    emit menu->aboutToShow();
    texts = actionTexts(menu);
    // The entries from position 8 on are the two directions, now worded for unread and read.
    QCOMPARE(texts.mid(8), QStringList({ "Unread on Top", "Read on Top" }));
    QVERIFY(actionNamed(menu, QStringLiteral("Unread"))->isChecked());
    QVERIFY(!actionNamed(menu, QStringLiteral("Date"))->isChecked());
    // The order stayed descending: "Read on Top".
    QVERIFY(actionNamed(menu, QStringLiteral("Read on Top"))->isChecked());
    QVERIFY(!actionNamed(menu, QStringLiteral("Unread on Top"))->isChecked());

    // Back to the order by date, so that the choice made here is not left behind.
    actionNamed(menu, QStringLiteral("Date"))->trigger();
    QCOMPARE(button->text(), QStringLiteral("Sort by Date"));
}

// One layout of the first account is damaged. All layouts of that account have to return to the
// default, while those of the other account stay as the user left them.
void TestMessageList::damagedLayoutResetsTheAccount()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    // A reference to the window's own layouts, so the changes below are made in what the window
    // works with.
    auto &states = window->tableStates();
    QVERIFY(states.contains(m_fixture.serviceId));
    QVERIFY(states.contains(m_fixture.externalId));
    // Hides the recipient column of the Sent layout in both accounts. This is the mark that later
    // tells a reset layout from an untouched one.
    const auto hideTo = [&](int profileId) {
        QList<ColumnSetting> &columns = states[profileId][QStringLiteral("sent")].columns;
        QCOMPARE(columns.size(), 11);
        QCOMPARE(columns[5].key, QStringLiteral("to"));
        columns[5].visible = false;
    };
    hideTo(m_fixture.serviceId);
    hideTo(m_fixture.externalId);
    // Ten columns in place of eleven: a layout the table cannot use.
    states[m_fixture.serviceId][QStringLiteral("inbox")].columns.removeLast();

    // The Inbox is already open, so another folder is chosen first; coming back applies the
    // damaged layout.
    selectFolder(window.get(), 0, DraftsRow);
    selectFolder(window.get(), 0, InboxRow);
    // The Inbox layout is whole again, and the two checks that follow tell how far the reset went:
    // the first account's Sent column is visible again, the second one's is still hidden.
    QCOMPARE(states[m_fixture.serviceId][QStringLiteral("inbox")].columns.size(), 11);
    QVERIFY(
        findColumnSetting(QStringLiteral("to"), states[m_fixture.serviceId][QStringLiteral("sent")].columns).visible);
    QVERIFY(
        !findColumnSetting(QStringLiteral("to"), states[m_fixture.externalId][QStringLiteral("sent")].columns).visible);
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    // The table itself shows sender and received date, so the restored layout was also applied.
    QVERIFY(!table->isColumnHidden(4));
    QVERIFY(!table->isColumnHidden(9));
}

void TestMessageList::screenshots()
{
    auto window = startedWindow();
    QVERIFY(window);
    window->resize(1280, 760);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    showMessagePanel(window.get(), true);
    selectFolder(window.get(), 0, customRow(window.get(), 0, m_fixture.customId));
    waitForLabel(window.get(), "Showing messages 1-3 of 3");
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    QTRY_COMPARE(list->model()->rowCount(), 3);
    // The middle one of three rows is made current, so the picture shows the current row between
    // two unread ones.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::qWait(50); // the layouts catch up with the label's new text
    QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-list")).isEmpty());

    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(1);
    showMessagePanel(window.get(), false);
    selectFolder(window.get(), 0, InboxRow);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    auto *table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    // Waits for the Inbox rows before one of them is selected.
    QTRY_COMPARE(table->model()->rowCount(), 50);
    table->selectRow(1);
    QTest::qWait(50); // the layouts catch up with the label's new text
    QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-table")).isEmpty());
}

void TestMessageList::tableDatesShowTheirWholeText_data()
{
    QTest::addColumn<int>("account");
    QTest::addColumn<int>("folderRow");
    QTest::addColumn<int>("column");
    QTest::newRow("received date of the Inbox") << 0 << int(InboxRow) << 9;
    QTest::newRow("sent date of Sent") << 1 << int(SentRow) << 10;
    // The tree row of the user's folder is not known when the rows are made, so -1 stands for it
    // and the test looks it up in its window.
    QTest::newRow("received date of unread rows") << 0 << -1 << 9;
}

// A date cell is as wide as its text in the row's font (bold for unread
// rows), whatever width the default layout gives the other columns.
void TestMessageList::tableDatesShowTheirWholeText()
{
    QFETCH(int, account);
    QFETCH(int, folderRow);
    QFETCH(int, column);
    auto window = startedWindow();
    QVERIFY(window);
    // -1: the custom folder, whose rows are not read yet (bold).
    if (folderRow < 0)
        folderRow = customRow(window.get(), account, m_fixture.customId);
    QTableView *table = shownTable(window.get(), account, folderRow);
    QVERIFY(table);
    QVERIFY(!table->isColumnHidden(column));
    // With empty cells the widest text would be 0 and the comparison below would prove nothing.
    for (int row = 0; row < table->model()->rowCount(); ++row)
        QVERIFY(!table->model()->index(row, column).data().toString().isEmpty());
    // The widest text that the delegate needs room for in this column; the section must be at
    // least that wide.
    const int widest = FormCheck::widestCell(table, column);
    QVERIFY2(table->horizontalHeader()->sectionSize(column) >= widest,
        qPrintable(QStringLiteral("%1 px for a text of %2 px")
                       .arg(table->horizontalHeader()->sectionSize(column))
                       .arg(widest)));
    table->selectRow(0);
    QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-table-dates-%1").arg(column)).isEmpty());
}

void TestMessageList::tableColumnsUseTheTablesWidth_data()
{
    QTest::addColumn<int>("account");
    QTest::addColumn<int>("folderRow");
    QTest::addColumn<int>("column");
    QTest::newRow("senders of the Inbox") << 0 << int(InboxRow) << 4;
    QTest::newRow("recipients of Sent") << 1 << int(SentRow) << 5;
}

// No address is cut while room is left at the right of the last column;
// the room given out is the window's, not the layout's: it goes again
// when the window gets narrower.
void TestMessageList::tableColumnsUseTheTablesWidth()
{
    QFETCH(int, account);
    QFETCH(int, folderRow);
    QFETCH(int, column);
    auto window = startedWindow();
    QVERIFY(window);
    QTableView *table = shownTable(window.get(), account, folderRow);
    QVERIFY(table);
    QHeaderView *header = table->horizontalHeader();
    QVERIFY(!table->isColumnHidden(column));
    // The columns fill the table exactly: no empty strip at the right and nothing to scroll.
    QTRY_COMPARE(header->length(), table->viewport()->width());
    const int widest = FormCheck::widestCell(table, column);
    // The room is handed out on the turn after the rows came.
    QTRY_VERIFY2(header->sectionSize(column) >= widest,
        qPrintable(QStringLiteral("%1 px for a text of %2 px").arg(header->sectionSize(column)).arg(widest)));
    if (folderRow == InboxRow)
        QVERIFY(!FormCheck::screenshot(window.get(), QStringLiteral("mainwindow-table-wide")).isEmpty());

    // Narrower: the room shrinks with the window, and the layout kept the
    // user's own widths.
    const int wide = header->length();
    // From 1366 down to 1000: the columns have to give back the extra room they were handed.
    window->resize(1000, 740);
    QTRY_VERIFY(header->length() < wide);
    // True when the columns are at least as wide as the table. With a table of 880, columns of 900
    // in all pass, as the larger value is their own; columns of 850 fail, because they leave a gap
    // of 30.
    QTRY_COMPARE(header->length(), qMax(table->viewport()->width(), header->length()));
    const QString key = folderRow == InboxRow ? QStringLiteral("inbox") : QStringLiteral("sent");
    // The width the default layout gives this column. The stored layout must still have it,
    // although the column on the screen was made wider and narrower since.
    const int layoutWidth = findColumnSetting(
        MessageTableLayout::columnKey(column), MessageTableLayout::defaultTableState(folderRow == InboxRow).columns)
                                .width;
    // The layouts are kept by account and then by folder; an account that has no layout for this
    // folder yet is skipped.
    for (const auto &byFolder : window->tableStates()) {
        if (byFolder.contains(key))
            QCOMPARE(findColumnSetting(MessageTableLayout::columnKey(column), byFolder.value(key).columns).width,
                layoutWidth);
    }
}

// The table's rows are painted where its header puts the columns: after a
// maximize and a restore the screen shows what a fresh paint shows, and no
// scroll bar stays from the wider layout.
void TestMessageList::tableRowsFollowTheHeaderAfterMaximizeAndRestore()
{
    auto window = startedWindow();
    QVERIFY(window);
    QTableView *table = shownTable(window.get(), 0, InboxRow);
    QVERIFY(table);
    QHeaderView *header = table->horizontalHeader();
    // The starting state has to be reached first, or the change of size would be tested on a table
    // that is still being laid out.
    QTRY_COMPARE(header->length(), table->viewport()->width());
    // Stands for the maximized window; the size after it is the one from before.
    window->resize(1900, 1000);
    QTRY_COMPARE(header->length(), table->viewport()->width());
    window->resize(1366, 740);
    QTRY_COMPARE(header->length(), table->viewport()->width());
    // A range above 0 would mean that the header still had the width of the large window.
    QTRY_COMPARE(table->horizontalScrollBar()->maximum(), 0);
    QTRY_VERIFY(!table->horizontalScrollBar()->isVisible());
    // Compares what is on the screen with a new painting, which finds rows that were left at their
    // old places.
    QVERIFY(FormCheck::screenShowsWhatIsPainted(table->viewport()));
    // The platform's name is part of the file name, so pictures from different platforms do not
    // replace each other.
    QVERIFY(!FormCheck::screenshot(
        window.get(), QStringLiteral("mainwindow-table-restored-%1").arg(QGuiApplication::platformName()))
                 .isEmpty());
}

void TestMessageList::listCardShowsSenderSubjectAndPreview_data()
{
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("small window") << QSize(800, 560);
    QTest::newRow("laptop screen") << QSize(1366, 740);
    QTest::newRow("tall window") << QSize(1200, 1000);
}

// Every card has a line for the sender, one for the subject and room for
// the preview, one under the other inside the row.
void TestMessageList::listCardShowsSenderSubjectAndPreview()
{
    QFETCH(QSize, windowSize);
    auto window = startedWindow();
    QVERIFY(window);
    // The size is set before the panel is shown, so the list gets its width from the window under
    // test.
    window->resize(windowSize);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->setCurrentIndex(0);
    showMessagePanel(window.get(), true);
    selectFolder(window.get(), 0, customRow(window.get(), 0, m_fixture.customId));
    waitForLabel(window.get(), "Showing messages 1-3 of 3");
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    QTRY_COMPARE(list->model()->rowCount(), 3);
    QTRY_VERIFY(list->isVisible() && list->width() > 100);

    for (int index = 0; index < 3; ++index) {
        const MessageItem *item = list->model()->index(index, 0).data().value<MessageItem *>();
        QWidget *row = paintListRow(window.get(), index);
        QVERIFY(row);
        // The row widget has to take the size of the list's row, otherwise the places measured
        // below would not be those on the screen.
        QCOMPARE(row->size(), list->visualRect(list->model()->index(index, 0)).size());
        QWidget *sender = row->findChild<QWidget *>(QStringLiteral("addressLabel"));
        QWidget *subject = row->findChild<QWidget *>(QStringLiteral("subjectLabel"));
        QWidget *preview = row->findChild<QWidget *>(QStringLiteral("textLabel"));
        // The labels are compared with the item itself, so each text is known to be in the right
        // label.
        QCOMPARE(sender->property("text").toString(), item->fromAddress());
        QCOMPARE(subject->property("text").toString(), item->subject());
        QCOMPARE(preview->property("text").toString(), item->shortPreview());
        for (QWidget *label : { sender, subject, preview }) {
            const QString name = label->objectName();
            // A whole line: the glyphs' ascent and descent, which some fonts
            // make taller than their line spacing.
            const QFontMetrics metrics = label->fontMetrics();
            // The larger of the two heights, so that the glyphs fit whichever is larger in the
            // font at hand.
            const int line = qMax(metrics.lineSpacing(), metrics.height());
            QVERIFY2(label->height() >= line,
                qPrintable(
                    QStringLiteral("%1 is %2 px high for a line of %3 px").arg(name).arg(label->height()).arg(line)));
            QVERIFY2(label->width() > 100, qPrintable(name));
            // A label that sticks out of the row would be cut when the row is painted.
            QVERIFY2(row->rect().contains(label->geometry()), qPrintable(name));
        }
        // bottom() is the last line inside a rectangle, so labels that touch are accepted: one
        // from 10 with a height of 20 ends at 29, and the next may start at 30.
        QVERIFY(sender->geometry().bottom() < subject->geometry().top());
        QVERIFY(subject->geometry().bottom() < preview->geometry().top());
        if (index == 0)
            QVERIFY(!FormCheck::screenshot(
                row, QStringLiteral("list-card-%1-%2").arg(windowSize.width()).arg(QGuiApplication::platformName()))
                         .isEmpty());
    }
}

// Runs last: it removes a message of the fixture.
void TestMessageList::deletingTheOnlyMessageOfPage3ShowsPage2()
{
    auto window = startedWindow();
    QVERIFY(window);
    waitForLabel(window.get(), "Showing messages 1-50 of 120");
    auto *next = window->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    // The folder's row is looked up in the second account, where the 101 messages are.
    const int archive = customRow(window.get(), 1, m_fixture.archiveId);
    selectFolder(window.get(), 1, archive);
    waitForLabel(window.get(), "Showing messages 1-50 of 101");
    next->click();
    waitForLabel(window.get(), "Showing messages 51-100 of 101");
    next->click();
    QCOMPARE(waitForLabel(window.get(), "Showing messages 101-101 of 101"),
        QStringLiteral("Showing messages 101-101 of 101"));
    QTRY_COMPARE(list->model()->rowCount(), 1);
    const MessageItem *only = list->model()->index(0, 0).data().value<MessageItem *>();
    // The newest message is on top, so the third page holds the oldest one, archive000.
    QCOMPARE(only->subject(), QStringLiteral("archive000"));

    // The message is removed straight in the store, so the folder is asked for once more by the
    // call below.
    QVERIFY(Manager::instance()->removeEmail(only->id()));
    window->fillMessages(m_fixture.externalId, m_fixture.archiveId, 2, 2, false);
    // With 100 messages left there is no third page. The window has to fall back to the last one
    // that exists, messages 51 to 100.
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 51-100 of 100"), QStringLiteral("Showing messages 51-100 of 100"));
    QTRY_COMPARE(list->model()->rowCount(), 50);
    // Page 2 is now the last, so there is nothing further to go to.
    QVERIFY(!next->isEnabled());
}

// The main function is defined here; the member that follows still belongs to the class declared
// above and is run in the order of its declaration.
QTEST_MAIN(TestMessageList)
void TestMessageList::commitAfterTheStartsReadBringsThePageAgain()
{
    // The first page of a start shows the store as the start's read of the
    // saved headers saw it (a download run's batches committed meanwhile are
    // not read before it): a commit after that read brings the page again
    // after the first one, with what was committed.
    {
        // This window lives in a block of its own, so it is closed before the second one starts
        // and reads what was saved.
        auto before = startedWindow();
        QVERIFY(before);
        QCOMPARE(
            waitForLabel(before.get(), "Showing messages 1-50 of 120"), QStringLiteral("Showing messages 1-50 of 120"));
        // What a start's groupings read is saved for the next start.
        bool saved = false;
        // The store object is made, used and destroyed on this one thread. It is joined before
        // `saved` is read, so the plain bool needs no lock.
        std::thread save([&saved] {
            DbManager store;
            saved = store.saveConversationHeaders();
        });
        save.join();
        QVERIFY(saved);
    }
    QSemaphore arrived;
    QSemaphore latch;
    MainWindowHelper::setCountTaskGate([&](const MainWindowHelper::ThreadFuncArguments &args) {
        // Holds the first Inbox count alone; as in the tests above, the permit that is put back
        // lets the later ones pass.
        if (args.folderType == 1 && args.folderId == 1 && arrived.available() == 0) {
            arrived.release();
            latch.acquire();
        }
    });
    std::unique_ptr<MainWindow> window;
    int added = 0;
    // The held count is let go first, the added message is removed while the engine still runs,
    // then the window closes and the gate is taken away.
    const auto reset = qScopeGuard([&] {
        latch.release(100);
        if (added > 0)
            Manager::instance()->removeEmail(added);
        window.reset();
        MainWindowHelper::setCountTaskGate({});
    });
    LogCapture log;
    window = startedWindow();
    QVERIFY(window);
    QVERIFY(arrived.tryAcquire(1, 10000));
    // Done before the latch is released, so the count for the second page cannot be held by
    // mistake.
    arrived.release(); // counted: later Inbox counts are not held
    auto *headerRead = Manager::instance()->findChild<QThread *>(QStringLiteral("HeaderRead"));
    QVERIFY(headerRead);
    // The start's read of the headers has to be over here. Then the message stored next is sure to
    // come after it and cannot be part of the first page's data.
    QVERIFY(headerRead->wait(30000));
    // Minute 130 is later than the newest Inbox message at 119, so it must come to the top of the
    // page.
    Email email = message(m_fixture.serviceId, 0, QStringLiteral("committed meanwhile"), 130);
    QVERIFY(Manager::instance()->addEmail(&email));
    added = email.id();
    latch.release();
    // The total goes from 120 to 121 without a click, as the page is brought again because of the
    // commit.
    QCOMPARE(
        waitForLabel(window.get(), "Showing messages 1-50 of 121"), QStringLiteral("Showing messages 1-50 of 121"));
    // One first page and then one more page: the commit must cause a single reload, not a series
    // of them.
    QCOMPARE(log.linesWith(QStringLiteral("First message page shown:")).size(), 1);
    QTRY_COMPARE(log.linesWith(QStringLiteral("Message page shown:")).size(), 1);
    auto *list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    // The count alone could change without the rows, so the new message is also looked for in the
    // first row.
    QTRY_COMPARE(list->model()->index(0, 0).data().value<MessageItem *>()->email().subject(),
        QStringLiteral("committed meanwhile"));
}

#include "tst_messagelist.moc"
