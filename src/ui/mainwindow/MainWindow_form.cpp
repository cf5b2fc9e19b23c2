// The form's initial state, its commands (which widget reaches which slot),
// the tabs that act as buttons and the keyboard commands.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AccountStartPage.h"
#include "KeptMessage.h"
#include "MessagePage.h"
#include "MessageTableDelegate.h"
#include "NetworkAccessManager.h"
#include "StoreCheckSchedule.h"
#include "ToolButtonRow.h"
#include "WebViewZoom.h"
#include "WidgetHelpers.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QWebFrame>
#include <QWebPage>

namespace {

// Gives the main window its opening state and binds its widgets, models and the engine's signals
// to the window's slots. setupInitialState() has to run before connectSignals(), which takes over
// what it creates: the update menu, the table model, the views' selection models and the message
// page with its network access. After that control comes in through signals, apart from the
// keyboard commands, which keyReleaseEvent() reads itself. The tab bar's state lives in
// previousTabIndex, set during setup and kept by slotCurrentTabChanged(), so that the tabs used as
// buttons can give the selection back.
struct Column
{
    // Identifies the column in columnCaptions and, under Qt::UserRole, in the header item. The
    // first three captions are empty, so a caption could not serve for that.
    const char *key;
    const char *caption;
    // A file name for picture(), or null for a column that shows its caption alone; the header
    // loop tests for null before it builds an icon.
    const char *icon;
};

// The message table's columns, in model order.
const Column messageColumns[] = {
    { "favorite", "", "favorite.png" },
    { "importance", "", "importance-head.png" },
    { "attachment", "", "attachment.png" },
    { "subject", "Subject", nullptr },
    { "from", "From", nullptr },
    { "to", "To", nullptr },
    { "cc", "Cc", nullptr },
    { "bcc", "Bcc", nullptr },
    { "text", "Text", nullptr },
    { "date", "Received Date", nullptr },
    { "sent_date", "Sent Date", nullptr },
};
// Taken from the array, so a new row widens the model by itself: the eleven rows above give 11.
// The setup of the icon columns still counts on their being the first three.
constexpr int messageColumnCount = int(sizeof(messageColumns) / sizeof(messageColumns[0]));

// Looks the name up among the built-in resources: "favorite.png" becomes
// ":/res/images/favorite.png". The name must not be null.
QIcon picture(const char *name)
{
    return QIcon(QStringLiteral(":/res/images/") + QLatin1String(name));
}

} // namespace

// Creates the models and sets them on their views before any signal is bound. The order matters
// because a view gets a new selection model with setModel(), and connections made to an earlier
// one would not carry over.
void MainWindow::setupInitialState()
{
    // 1. Status bar.
    statusLabel = new QLabel(QString(), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    ui->statusBar->addWidget(statusLabel);
    busyBar = new QProgressBar(this);
    busyBar->setObjectName(QStringLiteral("busyBar"));
    busyBar->setFixedSize(100, 15);
    busyBar->setTextVisible(false);
    // A minimum and maximum that are both 0 turn the bar into a busy indicator without a
    // percentage, so no code has to report progress to it.
    busyBar->setRange(0, 0);
    // Permanent widgets line up in the order they are added, so the failure label stands to the
    // left of the busy bar. Moving this call below the next one would swap them.
    setupFailureLabel();
    ui->statusBar->addPermanentWidget(busyBar);
    busyBar->hide();
    connectChecked(this, SIGNAL(windowShown()), this, SLOT(onWindowShown()));

    // 2. Column captions.
    for (const Column &column : messageColumns)
        columnCaptions.insert(QLatin1String(column.key), QLatin1String(column.caption));

    // 3.
    ui->actionExit->setShortcut(QKeySequence(Qt::ALT + Qt::Key_F4));

    // 4. Widgets.
    ui->mainToolBar->hide();
    ui->menuBar->hide();
    ui->widget->hide();
    // Compose and Update start out disabled, and nothing in this method enables them again. The
    // Ctrl+N command does not look at this button; it checks for accounts itself.
    ui->composeButton->setEnabled(false);
    ui->updateToolButton->setEnabled(false);
    // The window opens on the start page: the right panel's splitter and the toolbar are hidden in
    // the same step, as the page is shown in place of a folder.
    ui->accountStartPageWrapper->show();
    ui->splitter_rightPanel->hide();
    ui->toolbarWidget->hide();
    // With the factors 0 and 2 the accounts side keeps its width when the window is resized and
    // the right side takes up the difference.
    ui->splitterLeftRightPanels->setStretchFactor(0, 0);
    ui->splitterLeftRightPanels->setStretchFactor(1, 2);
    // The casts give the braced list one element type. Without them the loop would not compile as
    // soon as two of the buttons differ in class.
    for (QWidget *widget : { static_cast<QWidget *>(ui->composeButton), static_cast<QWidget *>(ui->updateToolButton),
             static_cast<QWidget *>(ui->appSettingsButton), static_cast<QWidget *>(ui->addressBookButton),
             static_cast<QWidget *>(ui->inviteBtn), static_cast<QWidget *>(ui->blacklistBtn),
             static_cast<QWidget *>(ui->settingsButton), static_cast<QWidget *>(ui->importExportButton),
             static_cast<QWidget *>(ui->replyButton), static_cast<QWidget *>(ui->replyAllButton),
             static_cast<QWidget *>(ui->forwardButton), static_cast<QWidget *>(ui->printButton2),
             static_cast<QWidget *>(ui->saveMessageButton) })
        setWidgetFontSize(widget, 2);
    // The preview's row gives way to the pane's width: Print, Forward, Reply
    // to All and Reply show their icons alone first (their pictures are
    // the ones every mail client shows), "Save Message", which the text of a
    // message that cannot be shown names, last.
    new ToolButtonRow(ui->widget,
        { ui->printButton2, ui->forwardButton, ui->replyAllButton, ui->replyButton, ui->saveMessageButton });

    // 5. Account start page.
    accountStartPage = new AccountStartPage(this);
    auto *startLayout = new QHBoxLayout(ui->accountStartPageWrapper);
    startLayout->setContentsMargins(0, 0, 0, 0);
    // The page scrolls where the window is smaller than it: shown in place
    // of a folder, it never makes the window grow.
    auto *startScroll = new QScrollArea(ui->accountStartPageWrapper);
    startScroll->setObjectName(QStringLiteral("accountStartPageScrollArea"));
    startScroll->setFrameShape(QFrame::NoFrame);
    // The page is fitted to the visible area and scrolls only below its minimum size. Without this
    // it would keep its own size and leave the rest of a larger window empty.
    startScroll->setWidgetResizable(true);
    // The scroll area becomes the page's owner here, in place of the window given to its
    // constructor. accountStartPage stays a plain pointer to it.
    startScroll->setWidget(accountStartPage);
    startLayout->addWidget(startScroll);
    // The page only asks; the window does the work. The numbers in a signal reach the slot
    // unchanged and in the same order, so the two signatures have to agree, also for the folder
    // requests with their two numbers.
    connectChecked(accountStartPage, SIGNAL(viewMessagesRequested(int)), this, SLOT(slotViewMessages(int)));
    connectChecked(accountStartPage, SIGNAL(composeRequested(int)), this, SLOT(showSendMailDialogFor(int)));
    connectChecked(accountStartPage, SIGNAL(editAccountRequested(int)), this, SLOT(showSettingsDialogFor(int)));
    connectChecked(accountStartPage, SIGNAL(removeAccountRequested(int)), this, SLOT(removeCurrentAccount(int)));
    connectChecked(accountStartPage, SIGNAL(addNorvaneAccountRequested()), this, SLOT(createNorvaneAccount()));
    connectChecked(accountStartPage, SIGNAL(addExternalAccountRequested()), this, SLOT(createExternalAccount()));
    connectChecked(
        accountStartPage, SIGNAL(createFolderRequested(int)), this, SLOT(showAddNewFolderDialogForProfile(int)));
    connectChecked(
        accountStartPage, SIGNAL(renameFolderRequested(int, int)), this, SLOT(showFolderPropertiesDialogFor(int, int)));
    connectChecked(
        accountStartPage, SIGNAL(deleteFolderRequested(int, int)), this, SLOT(showDeleteFolderDialogFor(int, int)));

    // 6.
    ui->printButton->setEnabled(false);
    // As with Print above, there is no selected message yet to act on. setPrintButtonStatus()
    // later enables Print when exactly one row is selected.
    ui->spamButton->setEnabled(false);
    ui->deleteButton->setEnabled(false);
    ui->deletePermanentlyButton->setEnabled(false);

    // 7.
    updateMenu = new QMenu(this);
    updateMenu->setObjectName(QStringLiteral("updateMenu"));
    // The menu is still empty at this point. connectSignals() binds its aboutToShow() to
    // createMenuForUpdateButton(), so it can be filled each time it is about to open.
    ui->updateToolButton->setMenu(updateMenu);

    // 8. The message list.
    setupMessageList();
    ui->messagesListView->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->messagesListView->installEventFilter(this);
    // A scroll area receives mouse and paint events on its viewport but key and focus events on
    // itself, so the filter has to sit on both to see them all.
    ui->messagesListView->viewport()->installEventFilter(this);

    // 9. Tabs.
    ui->tabHome->setContentsMargins(-9, -10, -10, -12);
    // The top margin of -10 and the bottom margin of -12 make up the 22 that is added to the
    // minimum height below. Whoever changes one of them has to change that sum too.
    ui->tabAccounts->setContentsMargins(-9, -10, -10, -12);
    ui->tabWidgetToolBar->setStyleSheet(QStringLiteral("QTabWidget::tab-bar { alignment: left; }"));
    // The pages' layouts measure themselves with the negative margins, but the
    // style sheet's polish puts the margins back to 0: without the difference
    // the tab widget would cut the button texts off.
    ui->tabWidgetToolBar->setMinimumHeight(ui->tabWidgetToolBar->sizeHint().height() + 22);
    // Gives slotCurrentTabChanged() a tab to return to even when Help or Send Report is the first
    // tab clicked.
    previousTabIndex = ui->tabWidgetToolBar->currentIndex();
    ui->tabWidgetToolBar->installEventFilter(this);

    // 10. View modes.
    ui->viewModeComboBox->addItem(tr("List View"), 0);
    // The item data 0 and 1 equal the positions of the items. The slot below receives the
    // position, so a mode inserted in between would make the two differ.
    ui->viewModeComboBox->addItem(tr("Table View"), 1);
    // Bound after the items are in: the first item added to an empty box changes its current index
    // from -1 to 0, which would otherwise call the slot in the middle of the setup.
    connectChecked(ui->viewModeComboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onViewModeChanged(int)));

    // 11. Tool-tips.
    ui->composeButton->setToolTip(QStringLiteral("Compose new message (Ctrl+N)"));
    ui->updateToolButton->setToolTip(QStringLiteral("Update all (Ctrl+U)"));
    // The tabs 2 and 3 are the ones slotCurrentTabChanged() treats as buttons; the numbers in both
    // places have to stay the same.
    ui->tabWidgetToolBar->setTabToolTip(2, QStringLiteral("Help (F1)"));
    ui->tabWidgetToolBar->setTabToolTip(3, QStringLiteral("Send Report (Ctrl+R)"));

    // 12. The message table.
    tableModel = new QStandardItemModel(this);
    tableModel->setObjectName(QStringLiteral("tableModel"));
    tableModel->setColumnCount(messageColumnCount);
    for (int i = 0; i < messageColumnCount; ++i) {
        auto *header = new QStandardItem(QLatin1String(messageColumns[i].caption));
        // Lets code that holds only the model find out which column it is dealing with, whatever
        // the caption says and wherever the user has dragged the section.
        header->setData(QLatin1String(messageColumns[i].key), Qt::UserRole);
        if (messageColumns[i].icon)
            header->setIcon(picture(messageColumns[i].icon));
        tableModel->setHorizontalHeaderItem(i, header);
    }
    // Sorting compares the values under this role and not the displayed text, so whoever fills the
    // rows has to set it for the columns to sort properly.
    tableModel->setSortRole(Qt::UserRole + 12);
    QTableView *table = ui->messagesTableView;
    // The model already has its columns here. The widths and resize modes set below address single
    // sections, which must exist by then.
    table->setModel(tableModel);
    table->setItemDelegate(new MessageTableDelegate(table));
    // Favorite, importance and attachment show a picture only, so they get 25 pixels and cannot be
    // resized. The loop relies on their being the first rows of messageColumns.
    for (int i = 0; i < 3; ++i) {
        table->setColumnWidth(i, 25);
        table->horizontalHeader()->setSectionResizeMode(i, QHeaderView::Fixed);
    }
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    // Sorts at once by the header's current indicator, which costs nothing while the model has no
    // rows.
    table->setSortingEnabled(true);
    // Dragging a section changes its visual position only. The logical index stays, so the model
    // order of messageColumns still holds afterwards.
    table->horizontalHeader()->setSectionsMovable(true);
    table->installEventFilter(this);
    table->viewport()->installEventFilter(this);

    // 13. The accounts tree.
    accountsModel = new QStandardItemModel(this);
    accountsModel->setObjectName(QStringLiteral("accountsModel"));
    accountsModel->setHorizontalHeaderLabels({ tr("Accounts") });
    ui->accountsTreeView->setModel(accountsModel);
    setWidgetFontSize(ui->accountsTreeView, 2);
    // 20 is one of the sides for which markedIcon() draws a pixmap, so the failure mark is made
    // for this size too.
    ui->accountsTreeView->setIconSize(QSize(20, 20));
    ui->accountsTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->accountsTreeView->viewport()->installEventFilter(this);

    // 14. The attachments.
    attachmentsModel = new QStandardItemModel(this);
    attachmentsModel->setObjectName(QStringLiteral("attachmentsModel"));
    attachmentsModel->setHorizontalHeaderLabels({ tr("Attachments") });
    ui->attachmentsTreeView->setModel(attachmentsModel);
    ui->attachmentsTreeView->hide();
    // A tree's header does not report clicks by default. Without this, sectionClicked() would not
    // be emitted and toggleAttachmentsTreeVisibility() would not be reached.
    ui->attachmentsTreeView->header()->setSectionsClickable(true);
    ui->attachmentsTreeView->setContextMenuPolicy(Qt::CustomContextMenu);

    // 15. The message view: no navigation of its own, remote content through
    // the blocking network access.
    QWebView *view = ui->webViewMessage;
    Utils::applyZoomFactor(view);
    auto *access = new NetworkAccessManager(this);
    access->setObjectName(QStringLiteral("messageNetworkAccess"));
    MessagePage::install(view, access);
    // The view carries the id of its message as a dynamic property, and 0 is its value until a
    // message is shown. The handler of saveMessageButton reads it at the time of the click.
    view->setProperty("emailId", 0);
    ui->blockedContentInfoWidget->hide();
    view->installEventFilter(this);
    // A click then loads nothing in the view; it comes out as linkClicked(), which
    // connectSignals() sends to processClickedLinks(). The policy belongs to the page and not to
    // the view, so it has to be set after the page is installed.
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    // Takes the entries that would open or download a link out of the view's context menu. They
    // are hidden and not disabled, so they do not show up greyed out either.
    for (QWebPage::WebAction action : { QWebPage::OpenLink, QWebPage::OpenLinkInNewWindow, QWebPage::DownloadLinkToDisk,
             QWebPage::WebAction(69), QWebPage::WebAction(71) })
        view->pageAction(action)->setVisible(false);
}

// Meant to run once, after setupInitialState(): plain connections are not checked for duplicates,
// so a second call would make their slots run twice for one signal. The bindings written with
// SIGNAL and SLOT are resolved by text at run time, so the compiler does not notice a slot that
// has been renamed.
void MainWindow::connectSignals()
{
    // Commands of the form.
    connectChecked(ui->composeButton, SIGNAL(clicked()), this, SLOT(showSendMailDialog()));
    connectChecked(ui->updateToolButton, SIGNAL(clicked()), this, SLOT(updateMailbox()));
    connectChecked(updateMenu, SIGNAL(aboutToShow()), this, SLOT(createMenuForUpdateButton()));
    connect(ui->appSettingsButton, &QToolButton::clicked, this, &MainWindow::showAppSettings);
    connectChecked(ui->addressBookButton, SIGNAL(clicked()), this, SLOT(showAddressBookWindow()));
    connectChecked(ui->addressBookAction, SIGNAL(triggered()), this, SLOT(showAddressBookWindow()));
    connectChecked(ui->inviteBtn, SIGNAL(clicked()), this, SLOT(inviteContacts()));
    connectChecked(ui->blacklistBtn, SIGNAL(clicked()), this, SLOT(showBlackList()));
    connectChecked(ui->settingsButton, SIGNAL(clicked()), this, SLOT(showSettingsDialog()));
    connect(ui->importExportButton, &QToolButton::clicked, this, &MainWindow::importExportActionDialog);
    connectChecked(ui->actionExit, SIGNAL(triggered()), qApp, SLOT(quit()));
    connect(ui->tabWidgetToolBar, &QTabWidget::currentChanged, this, &MainWindow::slotCurrentTabChanged);
    connect(ui->toggleAccountsButton, &QToolButton::clicked, this, &MainWindow::onToggleAccountsTree);

    // This selection model exists since setModel() in the setup. Setting another model on the tree
    // would replace it and silently end the three connections below.
    QItemSelectionModel *treeSelection = ui->accountsTreeView->selectionModel();
    // Slots of one signal are called in the order they were connected: the right panel is set
    // first, then the mailbox is selected, then onFolderSelectionChanged() runs. Keep this order
    // when adding a slot.
    connectChecked(treeSelection, SIGNAL(currentChanged(QModelIndex, QModelIndex)), this, SLOT(setRightPanel()));
    connectChecked(treeSelection, SIGNAL(currentChanged(QModelIndex, QModelIndex)), this, SLOT(selectMailbox()));
    connectChecked(
        treeSelection, SIGNAL(currentChanged(QModelIndex, QModelIndex)), this, SLOT(onFolderSelectionChanged()));
    connectChecked(ui->accountsTreeView, SIGNAL(customContextMenuRequested(QPoint)), this,
        SLOT(contextMenuOfAccountsTree(QPoint)));

    // The table and the list share their handlers, so what a slot does with an index or a position
    // has to work for both views.
    for (QAbstractItemView *view : { static_cast<QAbstractItemView *>(ui->messagesTableView),
             static_cast<QAbstractItemView *>(ui->messagesListView) }) {
        connectChecked(view, SIGNAL(doubleClicked(QModelIndex)), this, SLOT(openMessage(QModelIndex)));
        connectChecked(
            view, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(contextMenuOfMessagesTable(QPoint)));
        // The list's model belongs to the list's area; it has no selection model yet.
        if (QItemSelectionModel *selection = view->selectionModel()) {
            connectChecked(
                selection, SIGNAL(selectionChanged(QItemSelection, QItemSelection)), this, SLOT(fillMessagePreview()));
            connectChecked(selection, SIGNAL(selectionChanged(QItemSelection, QItemSelection)), this,
                SLOT(setPrintButtonStatus()));
            connectChecked(selection, SIGNAL(selectionChanged(QItemSelection, QItemSelection)), this,
                SLOT(slotMessageSelectionChanged()));
        }
    }
    // Taken without a test for null, unlike in the loop above, because the table got its model,
    // and a selection model with it, during the setup.
    connectChecked(ui->messagesTableView->selectionModel(), SIGNAL(currentRowChanged(QModelIndex, QModelIndex)), this,
        SLOT(updateEmailsCountDraftAndOutbox()));
    QHeaderView *header = ui->messagesTableView->horizontalHeader();
    connectChecked(
        header, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(contextMenuOfMessagesTableHeader(QPoint)));
    connectChecked(header, SIGNAL(sortIndicatorChanged(int, Qt::SortOrder)), this,
        SLOT(readSortColumnAndOrder(int, Qt::SortOrder)));
    // Bound only now, so the 25-pixel widths set during the setup do not reach this slot as if the
    // user had dragged them.
    connectChecked(
        header, SIGNAL(sectionResized(int, int, int)), this, SLOT(onMessageTableSectionResized(int, int, int)));
    connectChecked(header, SIGNAL(sectionMoved(int, int, int)), this, SLOT(onMessageTableSectionMoved(int, int, int)));
    // New rows may hold longer addresses; shown or hidden columns change the room.
    connect(tableModel, &QAbstractItemModel::rowsInserted, this, &MainWindow::scheduleTableFit);
    connect(header, &QHeaderView::sectionCountChanged, this, &MainWindow::scheduleTableFit);
    connect(ui->sortListButton, &QToolButton::clicked, this, &MainWindow::onSortListButtonClicked);

    connectChecked(ui->printButton, SIGNAL(clicked()), this, SLOT(showPrintMessagesDialog()));
    connectChecked(ui->printButton2, SIGNAL(clicked()), this, SLOT(showPrintMessagesDialog()));
    connectChecked(ui->spamButton, SIGNAL(clicked()), this, SLOT(setSelectedMessagesStatusSpam()));
    connectChecked(ui->deleteButton, SIGNAL(clicked()), this, SLOT(setSelectedMessagesStatusDelete()));
    connectChecked(ui->deletePermanentlyButton, SIGNAL(clicked()), this, SLOT(deletePermanently()));
    connectChecked(ui->replyButton, SIGNAL(clicked()), this, SLOT(onReplyBtnClicked()));
    connectChecked(ui->replyAllButton, SIGNAL(clicked()), this, SLOT(onReplyAllBtnClicked()));
    connectChecked(ui->forwardButton, SIGNAL(clicked()), this, SLOT(onForwardBtnClicked()));
    // The id is read when the button is clicked and not when the connection is made, so it belongs
    // to the message the view shows at that moment.
    connect(ui->saveMessageButton, &QToolButton::clicked, this,
        [this] { KeptMessage::save(this, ui->webViewMessage->property("emailId").toInt()); });
    connectChecked(ui->nextButton, SIGNAL(clicked()), this, SLOT(onNextPageClicked()));
    connectChecked(ui->prevButton, SIGNAL(clicked()), this, SLOT(onPrevPageClicked()));
    connectChecked(ui->searchButton, SIGNAL(clicked()), this, SLOT(onSearchBtnClicked()));
    connectChecked(ui->searchEdit, SIGNAL(returnPressed()), this, SLOT(onSearchBtnClicked()));
    connectChecked(ui->searchEdit, SIGNAL(clearClicked()), this, SLOT(onSearchClearBtnClicked()));
    connect(ui->splitter_rightPanel, &QSplitter::splitterMoved, this, &MainWindow::onRightSplitterMoved);
    connectChecked(ui->attachmentsTreeView, SIGNAL(doubleClicked(QModelIndex)), this,
        SLOT(openAttachmentWithDefaultProgram(QModelIndex)));
    // Depends on the header having been made clickable in the setup.
    connectChecked(ui->attachmentsTreeView->header(), SIGNAL(sectionClicked(int)), this,
        SLOT(toggleAttachmentsTreeVisibility(int)));
    connectChecked(ui->attachmentsTreeView, SIGNAL(customContextMenuRequested(QPoint)), this,
        SLOT(contextMenuOfAttachmentsTree(QPoint)));
    // The layout reports a new size after a change of text and also when the lines wrap at another
    // width, so the header's height can follow both.
    connectChecked(ui->textEditMessageHeader->document()->documentLayout(), SIGNAL(documentSizeChanged(QSizeF)), this,
        SLOT(setMessageHeaderHeight()));
    // networkAccessManager() returns the Qt base class, which has no contentBlocked(). The text
    // form finds the signal on the object's real class, so it works without a cast.
    connectChecked(ui->webViewMessage->page()->networkAccessManager(), SIGNAL(contentBlocked()), this,
        SLOT(onRemoteContentBlocked()));
    connect(ui->unblockContentButton, &QPushButton::clicked, this, &MainWindow::onUnblockRemoteContentClicked);
    connect(ui->webViewMessage, &QWebView::linkClicked, this, &MainWindow::processClickedLinks);
    const struct
    {
        QWebPage::WebAction action;
        void (MainWindow::*slot)();
    } imageActions[] = { { QWebPage::OpenImageInNewWindow, &MainWindow::onOpenImage },
        { QWebPage::DownloadImageToDisk, &MainWindow::onSaveImage },
        { QWebPage::CopyLinkToClipboard, &MainWindow::onCopyLink } };
    // pageAction() may return null, so the pointer is tested before it is used. Whether an action
    // is enabled is asked once, here, and not again later.
    for (const auto &entry : imageActions) {
        QAction *action = ui->webViewMessage->pageAction(entry.action);
        if (action && action->isEnabled())
            connect(action, &QAction::triggered, this, entry.slot);
    }

    // The engine: creating it starts its re-keying thread; its signals
    // arrive once the event loop runs.
    Manager *manager = Manager::instance();
    // Manager::HbState has to be written here as in the declarations: Qt compares the parameter
    // types as text, and HbState alone would not match.
    connectChecked(
        manager, SIGNAL(updateProfile(int, Manager::HbState)), this, SLOT(slotUpdateProfile(int, Manager::HbState)));
    connectChecked(
        manager, SIGNAL(hbStateChanged(int, Manager::HbState)), this, SLOT(onHbStateChanged(int, Manager::HbState)));
    connect(manager, &Manager::hbError, this, &MainWindow::onHbError);
    connectChecked(manager, SIGNAL(messageDecrypted(int, int)), this, SLOT(slotMessageDecrypted(int, int)));
    connectChecked(manager, SIGNAL(authError(int)), this, SLOT(onAuthError(int)));
    connectChecked(manager, SIGNAL(decryptFinished(int)), this, SLOT(slotRetryDecryptFinished(int)));
    connectChecked(manager, SIGNAL(migrationStarted()), this, SLOT(processMigrationStarted()));
    connectChecked(manager, SIGNAL(migrationFinished()), this, SLOT(processMigrationFinished()));
    connectChecked(manager, SIGNAL(started()), this, SLOT(processManagerStarted()));
    connect(manager, &Manager::storeDamaged, this, &MainWindow::onStoreDamaged);
    connect(manager, &Manager::storeCheckUnfinished, this, &MainWindow::onStoreCheckUnfinished);
    // Heard on the writing thread; told on the window's.
    StoreCheckSchedule::setWriteFailedListener([window = QPointer<MainWindow>(this)](const QString &recordPath) {
        if (window) {
            // The inner function keeps its own copy of the path, because the reference handed to
            // the listener need not be valid any more when the window's event loop gets to the
            // call.
            QMetaObject::invokeMethod(
                window, [window, recordPath] { window->onStoreCheckRecordUnwritten(recordPath); },
                Qt::QueuedConnection);
        }
    });
    // The lane of the first folder request opens its store connection while
    // the workers start, so that the Inbox's count does not wait for it.
    connect(manager, &Manager::storeOpened, this,
        [this] { taskLanes->prepare(taskLanes->current(), &MainWindowHelper::openStoreConnection); });
}

// Suppose tab 0 is selected and tab 3 is clicked: setCurrentIndex(0) calls this slot again with 0,
// which stores 0 and returns, and then the report opens. The inner call ends there because 0 is
// not a button tab.
void MainWindow::slotCurrentTabChanged(int index)
{
    if (index == 3 || index == 2) {
        // Help and Send Report act as buttons: the previous tab stays selected.
        ui->tabWidgetToolBar->setCurrentIndex(previousTabIndex);
        if (index == 3)
            onSendReportBtnClicked();
        else
            showHelp();
        // Leaves before the index is stored. If 2 or 3 ever got into previousTabIndex, the next
        // click would return to a button tab.
        return;
    }
    previousTabIndex = index;
}

// Commands run when the key is released, with the modifiers held at that moment: if Ctrl is let go
// before N, the release of N comes without it and nothing opens.
void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl and Meta count alike, so either key works on platforms where Qt swaps the two.
    const bool control = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = modifiers & Qt::ShiftModifier;
    // Asked before Ctrl alone, because control is true here as well: in the other order
    // Ctrl+Shift+N would open a composer and not the new account.
    if (control && shift) {
        if (event->key() == Qt::Key_N)
            createNorvaneAccount();
        else if (event->key() == Qt::Key_E)
            createExternalAccount();
    } else if (control) {
        if (event->key() == Qt::Key_N) {
            // Without an account there is nothing to send from, so Ctrl+N does nothing while the
            // tree has no rows.
            if (accountsModel->rowCount() > 0)
                showSendMailDialog();
        } else if (event->key() == Qt::Key_U) {
            updateMailbox();
        } else if (event->key() == Qt::Key_R) {
            onSendReportBtnClicked();
        }
    } else if (modifiers != Qt::NoModifier && modifiers != Qt::KeypadModifier) {
        // Shift or Alt without Ctrl ends here and goes on to the base class. The keypad flag is
        // not counted as a modifier, so F1 still opens the help when it is set.
        QMainWindow::keyReleaseEvent(event);
    } else if (event->key() == Qt::Key_F1) {
        showHelp();
    }
}
