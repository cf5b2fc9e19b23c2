// Folder loading: the count and page requests of the shown folder on the
// global thread pool, the stale-request rule, paging, search, the counts in
// the accounts tree and the re-selection of a folder's message.
#include "MainWindow.h"
#include "MessageContentEditor.h"
#include "ui_MainWindow.h"

#include "MessagesListModel.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QFutureWatcher>
#include <QScopedValueRollback>
#include <QStandardItemModel>
#include <QTimer>
#include <QWebFrame>
#include <QtConcurrent>

#include <utility>

static NamedLogger logger("MainWindow");

using MainWindowHelper::MessageRow;
using MainWindowHelper::ThreadFuncArguments;

struct MainWindow::FolderKind
{
    int (*countTask)(ThreadFuncArguments);
    QList<Email> (*listTask)(ThreadFuncArguments);
    void (MainWindow::*countSlot)();
    void (MainWindow::*pageSlot)();
    const char *countWatcherMissing;
    const char *countDropped;
    const char *pageDropped;
    const char *traceText;
    // Rows a page shows even though the store returned them.
    bool (*skip)(const Email &);
};

namespace {

constexpr int pageSize = 50;

bool skipFiled(const Email &email)
{
    return email.isDeleted() || email.isSpam() || email.customFolderId() > 0;
}

bool skipDeleted(const Email &email)
{
    return email.isDeleted();
}

bool skipNone(const Email &)
{
    return false;
}

} // namespace

namespace {

enum { ByType, Custom, TrashKind, SpamKind, FavoriteKind, ImportantKind };

const MainWindow::FolderKind &kind(int which)
{
    static const MainWindow::FolderKind kinds[] = {
        { MainWindowHelper::emailCountByTypeThread, MainWindowHelper::emailListThread,
            &MainWindow::onEmailCountByTypeThreadFinished, &MainWindow::onEmailListThreadFinished,
            "Emails count future watcher is null", "EmailsCount: Not last fill table request. Ignoring it.",
            "EmailsList: Not last fill table request. Ignoring it.",
            "standard folder fill request: profile:", skipFiled },
        { MainWindowHelper::emailCountCustomFolderThread, MainWindowHelper::emailListCustomFolderThread,
            &MainWindow::onEmailCountCustomFolderFinished, &MainWindow::onEmailListCustomFolderThreadFinished,
            "Custom folder: Emails count future watcher is null",
            "EmailsCount: Not last fill table request. Ignoring it. Custom folder id =",
            "Not last fill table request. Ignoring it. Custom folder =", "custom folder fill request: profile:",
            skipNone },
        { MainWindowHelper::deletedEmailCountThread, MainWindowHelper::deletedEmailListThread,
            &MainWindow::onDeletedEmailCountThreadFinished, &MainWindow::onDeletedEmailListThreadFinished,
            "Deleted emails count future watcher is null",
            "EmailsCount: Not last fill table request. Ignoring it.(Trash)",
            "Not last fill table request. Ignoring it. (Trash)", "trash folder fill request: profile:", skipNone },
        { MainWindowHelper::spamEmailCountThread, MainWindowHelper::spamEmailListThread,
            &MainWindow::onSpamEmailCountThreadFinished, &MainWindow::onSpamEmailListThreadFinished,
            "Spam emails count future watcher is null", "EmailsCount: Not last fill table request. Ignoring it.(Spam)",
            "EmailsList: Not last fill table request. Ignoring it.(Spam)",
            "spam folder fill request: profile:", skipDeleted },
        { MainWindowHelper::favoriteEmailCountThread, MainWindowHelper::favoriteEmailListThread,
            &MainWindow::onFavoriteEmailCountThreadFinished, &MainWindow::onFavoriteEmailListThreadFinished,
            "Favorite emails count future watcher is null",
            "EmailsCount: Not last fill table request. Ignoring it.(Favorites)",
            "Not last fill table request. Ignoring it. (Favorites)",
            "favorites folder fill request: profile:", skipNone },
        { MainWindowHelper::importantEmailCountThread, MainWindowHelper::importantEmailListThread,
            &MainWindow::onImportantEmailCountThreadFinished, &MainWindow::onImportantEmailListThreadFinished,
            "Important emails count future watcher is null",
            "EmailsCount: Not last fill table request. Ignoring it.(Important)",
            "Not last fill table request. Ignoring it. (Important)",
            "important folder fill request: profile:", skipNone },
    };
    return kinds[which];
}

} // namespace

// ---- Launches

void MainWindow::fillMessages(int profileId, int folderId, int folderClass, int nodeKind, bool keepSearch)
{
    searchActive = keepSearch;
    if (!keepSearch)
        ui->searchEdit->clear();
    if (nodeKind != FolderNode)
        return;
    applyTableState(profileId, folderId, folderClass);
    if (folderClass == StandardFolderClass)
        fillStandardFolder(profileId, folderId);
    else if (folderClass == CustomFolderClass)
        fillCustomFolder(profileId, folderId);
    else
        logger.error() << "Wrong folder type value:" << folderClass;
}

void MainWindow::fillStandardFolder(int profileId, int folderId)
{
    switch (folderId) {
    case Trash:
        fillTrashFolder(profileId);
        return;
    case Spam:
        fillSpamFolder(profileId);
        return;
    case Favorite:
        fillFavoriteFolder(profileId);
        return;
    case Important:
        fillImportantFolder(profileId);
        return;
    default:
        break;
    }
    static const int types[] = { 0, 1, 3, 2 };
    if (folderId < Inbox || folderId > Sent)
        return;
    const int emailType = types[folderId - 1];
    launchFolder(kind(ByType), profileId, StandardFolderClass, emailTypeToFolderId(emailType), emailType,
        pageForEmailType(profileId, emailType));
}

void MainWindow::fillCustomFolder(int profileId, int folderId)
{
    const int page = searchActive ? searchPages[profileId] : customFolderPages[profileId][folderId];
    launchFolder(kind(Custom), profileId, CustomFolderClass, folderId, 0, page);
}

void MainWindow::fillTrashFolder(int profileId)
{
    launchFolder(kind(TrashKind), profileId, StandardFolderClass, Trash, 0,
        searchActive ? searchPages[profileId] : trashPages[profileId]);
}

void MainWindow::fillSpamFolder(int profileId)
{
    launchFolder(kind(SpamKind), profileId, StandardFolderClass, Spam, 0,
        searchActive ? searchPages[profileId] : spamPages[profileId]);
}

void MainWindow::fillFavoriteFolder(int profileId)
{
    launchFolder(kind(FavoriteKind), profileId, StandardFolderClass, Favorite, 0,
        searchActive ? searchPages[profileId] : favoritePages[profileId]);
}

void MainWindow::fillImportantFolder(int profileId)
{
    launchFolder(kind(ImportantKind), profileId, StandardFolderClass, Important, 0,
        searchActive ? searchPages[profileId] : importantPages[profileId]);
}

int MainWindow::pageForEmailType(int profileId, int emailType)
{
    if (searchActive)
        return searchPages[profileId];
    switch (emailType) {
    case 0:
        return inboxPages[profileId];
    case 1:
        return outboxPages[profileId];
    case 2:
        return sentPages[profileId];
    case 3:
        return draftsPages[profileId];
    default:
        return 1;
    }
}

void MainWindow::launchFolder(
    const FolderKind &folderKind, int profileId, int folderType, int folderId, int emailType, int page)
{
    const QString searchText = Utils::escapeLikePattern(ui->searchEdit->text());
    auto *watcher = new QFutureWatcher<int>;
    watcher->setProperty("profileId", profileId);
    watcher->setProperty("folderType", folderType);
    watcher->setProperty("folderId", folderId);
    watcher->setProperty("page", page);
    watcher->setProperty("emailsCount", 0);
    watcher->setProperty("emailType", emailType);
    watcher->setProperty("request", ++requestSerial);
    connect(watcher, &QFutureWatcherBase::finished, this, folderKind.countSlot);
    // A folder whose first page has not come yet says so, rather than an
    // empty list under no count at all (a large account's first page takes
    // a while); a folder refreshed in place keeps its line.
    // A folder view of the account that the last one grouped too waits on
    // its lane: the account's groupings are read on one connection at a
    // time, and on that lane with what its connection has read already.
    const auto grouped = [](int folderClass, int folder, const QString &search) {
        return search.isEmpty() && (folderClass == CustomFolderClass || (folder >= Inbox && folder <= Trash));
    };
    const bool sameGrouping = lastRequest.profileId == profileId
        && grouped(lastRequest.folderType, lastRequest.folderId, lastRequest.searchText)
        && grouped(folderType, folderId, searchText);
    const bool otherFolder = !firstPageShown || lastRequest.profileId != profileId
        || lastRequest.folderType != folderType || lastRequest.folderId != folderId;
    if (otherFolder && listModel->rowCount() == 0 && tableModel->rowCount() == 0)
        ui->emailCountLabel->setText(tr("Loading messages..."));
    lastRequest = ThreadFuncArguments(
        profileId, folderType, folderId, emailType, searchText, storeSortColumn(), currentSortOrder, page);
    // The page task follows on the same lane (handleCount).
    const int lane = taskLanes->pick(sameGrouping);
    watcher->setProperty("lane", lane);
    const auto countTask = folderKind.countTask;
    const ThreadFuncArguments request = lastRequest;
    // Before the first page, the page takes the store as the start read it.
    const bool firstPage = !firstPageShown;
    watcher->setFuture(taskLanes->run(lane, [countTask, request, firstPage] {
        const Manager::FirstPageReading reading(firstPage);
        return countTask(request);
    }));
}

// ---- Results

bool MainWindow::isLastRequest(QObject *watcher) const
{
    // An earlier request for the same folder and page read the store
    // earlier: its rows may be older than a change made since.
    return watcher->property("request").toULongLong() == requestSerial;
}

void MainWindow::handleCount(const FolderKind &folderKind)
{
    auto *watcher = dynamic_cast<QFutureWatcher<int> *>(sender());
    if (!watcher) {
        logger.warn() << folderKind.countWatcherMissing;
        return;
    }
    watcher->deleteLater();
    if (!isLastRequest(watcher)) {
        if (&folderKind == &kind(Custom))
            logger.warn() << folderKind.countDropped << watcher->property("folderId").toInt();
        else
            logger.warn() << folderKind.countDropped;
        return;
    }
    const int count = watcher->result();
    const int page = watcher->property("page").toInt();
    ui->nextButton->setEnabled(count - page * pageSize > 0);
    ui->prevButton->setEnabled(page != 1);
    logger.trace() << folderKind.traceText << watcher->property("profileId").toInt();

    auto *pageWatcher = new QFutureWatcher<QList<MessageRow>>;
    for (const char *name : { "profileId", "folderType", "folderId", "page", "emailType", "request" })
        pageWatcher->setProperty(name, watcher->property(name));
    pageWatcher->setProperty("emailsCount", count);
    connect(pageWatcher, &QFutureWatcherBase::finished, this, folderKind.pageSlot);
    // The rows' recipients, attachment flags and conversation sizes are read
    // in the same pool run, so building the rows asks the store nothing.
    // On the count's lane: its store connection holds what the count read.
    const auto listTask = folderKind.listTask;
    const ThreadFuncArguments request = lastRequest;
    const bool firstPage = !firstPageShown;
    pageWatcher->setFuture(taskLanes->run(watcher->property("lane").toInt(), [listTask, request, firstPage] {
        const Manager::FirstPageReading reading(firstPage);
        return MainWindowHelper::messageRows(
            listTask(request), request.folderType == StandardFolderClass && request.folderId == Inbox);
    }));
}

void MainWindow::handlePage(const FolderKind &folderKind)
{
    auto *watcher = dynamic_cast<QFutureWatcher<QList<MessageRow>> *>(sender());
    if (!watcher) {
        logger.warn() << "FutureWatcher is null";
        return;
    }
    watcher->deleteLater();
    if (!isLastRequest(watcher)) {
        if (&folderKind == &kind(Custom))
            logger.warn() << folderKind.pageDropped << watcher->property("folderId").toInt();
        else
            logger.warn() << folderKind.pageDropped;
        return;
    }
    const int profileId = watcher->property("profileId").toInt();
    const int page = watcher->property("page").toInt();
    const int count = watcher->property("emailsCount").toInt();
    logger.trace() << "Finished: profile:" << profileId << "folderType:" << watcher->property("folderType").toInt()
                   << "folderId:" << watcher->property("folderId").toInt();
    const QList<MessageRow> rows = watcher->result();
    tableModel->setRowCount(0);
    listModel->clear();
    if (rows.isEmpty() && page > 1) {
        onPrevPageClicked();
        return;
    }
    shownRequest = requestSerial;
    // Mail that arrived while this page was read comes with the next one,
    // and the tree counts follow that page.
    bool refresh = std::exchange(refreshAfterPage, false);
    for (const MessageRow &row : rows) {
        if (folderKind.skip(row.email))
            continue;
        addMessageRow(row);
    }
    if (!firstPageShown) {
        // The end of the start as a user sees it: tools that time the start
        // wait for this line.
        firstPageShown = true;
        logger.info() << "First message page shown:" << rows.size() << "rows";
        // It shows the store as the start read it: what was committed after
        // that read (a download run's first batches) comes with the next page.
        if (Manager *manager = Manager::instance())
            refresh = manager->firstPageShown() || refresh;
        openFolderForTimingTool(false);
        runSessionForTimingTool();
        readMappedFilesAhead();
        // The web engine's first message costs it a first parse, layout and
        // paint (150-300 ms): paid while the user looks at the list, not at
        // the first click, unless a message is shown by then; in steps, one
        // event each, so that none holds the window long.
        QTimer::singleShot(kWarmUpAfterPageMs, this, [this] { warmUpPreview(0); });
    } else {
        logger.info() << "Message page shown:" << rows.size() << (searchActive ? "rows of a search" : "rows");
    }
    if (refresh)
        QTimer::singleShot(0, this, &MainWindow::refreshShownFolderForArrivals);
    else
        QTimer::singleShot(0, this, &MainWindow::startPendingTreeCounts); // after the rows are built
    if (count != 0) {
        ui->emailCountLabel->setText(
            tr("Showing messages %1-%2 of %3").arg(page * pageSize - 49).arg(qMin(page * pageSize, count)).arg(count));
        selectMessageInView();
    } else {
        ui->emailCountLabel->setText(tr("There are no messages"));
        if (&folderKind == &kind(ByType))
            fillMessagePreview();
    }
}

void MainWindow::onEmailCountByTypeThreadFinished()
{
    handleCount(kind(ByType));
}
void MainWindow::onEmailListThreadFinished()
{
    handlePage(kind(ByType));
}
void MainWindow::onEmailCountCustomFolderFinished()
{
    handleCount(kind(Custom));
}
void MainWindow::onEmailListCustomFolderThreadFinished()
{
    handlePage(kind(Custom));
}
void MainWindow::onDeletedEmailCountThreadFinished()
{
    handleCount(kind(TrashKind));
}
void MainWindow::onDeletedEmailListThreadFinished()
{
    handlePage(kind(TrashKind));
}
void MainWindow::onSpamEmailCountThreadFinished()
{
    handleCount(kind(SpamKind));
}
void MainWindow::onSpamEmailListThreadFinished()
{
    handlePage(kind(SpamKind));
}
void MainWindow::onFavoriteEmailCountThreadFinished()
{
    handleCount(kind(FavoriteKind));
}
void MainWindow::onFavoriteEmailListThreadFinished()
{
    handlePage(kind(FavoriteKind));
}
void MainWindow::onImportantEmailCountThreadFinished()
{
    handleCount(kind(ImportantKind));
}
void MainWindow::onImportantEmailListThreadFinished()
{
    handlePage(kind(ImportantKind));
}

// A tool that times the start (bench_startup) clicks a folder of the first
// account early: NMC_OPEN_FOLDER_AFTER_FIRST_PAGE="Spam:100" selects the
// folder whose name starts with "Spam" 100 ms after the first page, and
// "Spam:100:window" 100 ms after the window was shown (before the first page).
void MainWindow::openFolderForTimingTool(bool atWindow)
{
    const QString wanted = qEnvironmentVariable("NMC_OPEN_FOLDER_AFTER_FIRST_PAGE");
    if (wanted.isEmpty() || accountsModel->rowCount() == 0
        || (wanted.section(QLatin1Char(':'), 2) == QLatin1String("window")) != atWindow)
        return;
    const QString name = wanted.section(QLatin1Char(':'), 0, 0);
    const int delayMs = wanted.section(QLatin1Char(':'), 1, 1).toInt();
    QTimer::singleShot(delayMs, this, [this, name] {
        QStandardItem *account = accountsModel->item(0);
        for (int row = 0; row < account->rowCount(); ++row) {
            if (!account->child(row)->text().startsWith(name))
                continue;
            logger.info() << "Folder opened for a timing tool:" << name;
            ui->accountsTreeView->selectionModel()->setCurrentIndex(
                account->child(row)->index(), QItemSelectionModel::ClearAndSelect);
            return;
        }
        logger.warn() << "No folder for a timing tool:" << name;
    });
}

// ---- Paging and search

int *MainWindow::ownPage(int profileId, int folderClass, int folderId)
{
    if (folderClass == CustomFolderClass)
        return &customFolderPages[profileId][folderId];
    QHash<int, int> *const pages[] = { &inboxPages, &outboxPages, &draftsPages, &sentPages, &spamPages, &trashPages,
        &favoritePages, &importantPages };
    if (folderId < Inbox || folderId > Important)
        return nullptr;
    return &(*pages[folderId - 1])[profileId];
}

void MainWindow::onNextPageClicked()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    if (!ui->searchEdit->text().isEmpty()) {
        ++searchPages[profileId];
        fillMessages(profileId, folderId, folderClass, nodeKind, true);
        return;
    }
    if (int *page = ownPage(profileId, folderClass, folderId))
        ++*page;
    fillMessages(profileId, folderId, folderClass, nodeKind, false);
}

void MainWindow::onPrevPageClicked()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    if (!ui->searchEdit->text().isEmpty()) {
        --searchPages[profileId];
        fillMessages(profileId, folderId, folderClass, nodeKind, true);
        return;
    }
    if (int *page = ownPage(profileId, folderClass, folderId))
        --*page;
    fillMessages(profileId, folderId, folderClass, nodeKind, false);
}

void MainWindow::onSearchBtnClicked()
{
    if (ui->searchEdit->text().isEmpty()) {
        onSearchClearBtnClicked();
        return;
    }
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    searchPages[profileId] = 1;
    fillMessages(profileId, folderId, folderClass, nodeKind, true);
}

void MainWindow::onSearchClearBtnClicked()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!searchActive || !currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    for (QHash<int, int> *pages : { &inboxPages, &outboxPages, &sentPages, &draftsPages, &trashPages, &spamPages })
        (*pages)[profileId] = 1;
    QHash<int, int> &custom = customFolderPages[profileId];
    for (auto it = custom.begin(); it != custom.end(); ++it)
        it.value() = 1;
    fillMessages(profileId, folderId, folderClass, nodeKind, false);
}

// ---- Tree counts

void MainWindow::updateUnreadCount(QStandardItem *accountItem, QStandardItem *folderItem)
{
    if (!accountItem || !folderItem)
        return;
    ThreadFuncArguments args;
    args.profileId = accountItem->data(IdRole).toInt();
    args.folderType = folderItem->data(FolderClassRole).toInt();
    args.folderId = folderItem->data(IdRole).toInt();
    // A search narrows the shown folder only: a count of another folder that
    // follows it would lose that folder's number (Drafts (1) becoming Drafts
    // after a delete in a searched Inbox) until the search is cleared.
    if (folderItem->index() == ui->accountsTreeView->selectionModel()->currentIndex())
        args.searchText = Utils::escapeLikePattern(ui->searchEdit->text());
    auto *watcher = new QFutureWatcher<int>;
    watcher->setProperty("profileId", args.profileId);
    watcher->setProperty("folderType", args.folderType);
    watcher->setProperty("folderId", args.folderId);
    connect(watcher, &QFutureWatcherBase::finished, this, &MainWindow::onEmailCountThreadFinished);
    // On the lane of the shown folder, whose reads they share; behind the
    // user's next request there.
    watcher->setFuture(
        taskLanes->runInBackground(taskLanes->current(), [args] { return MainWindowHelper::emailCountThread(args); }));
}

void MainWindow::updateUnreadCounts(QStandardItem *accountItem)
{
    if (!accountItem)
        return;
    for (int row = 0; row < accountItem->rowCount(); ++row)
        updateUnreadCount(accountItem, accountItem->child(row));
}

void MainWindow::onEmailCountThreadFinished()
{
    auto *watcher = dynamic_cast<QFutureWatcher<int> *>(sender());
    if (!watcher) {
        logger.warn() << "FutureWatcher is null (emails count)";
        return;
    }
    const int count = watcher->result();
    watcher->deleteLater();
    QStandardItem *folder = folderItemOf(accountItemById(watcher->property("profileId").toInt()),
        watcher->property("folderId").toInt(), watcher->property("folderType").toInt() == StandardFolderClass);
    if (!folder)
        return;
    QString name = folder->text();
    const int cut = name.indexOf(QLatin1String(" ("));
    if (cut >= 0)
        name.truncate(cut);
    folder->setText(count != 0 ? QStringLiteral("%1 (%2)").arg(name).arg(count) : name);
}

// ---- Selection and refreshes

void MainWindow::selectMailbox()
{
    ui->webViewMessage->setContent(QByteArray());
    ui->textEditMessageHeader->clear();
    attachmentsModel->removeRows(0, attachmentsModel->rowCount());
    ui->attachmentsTreeView->hide();
    updateFolderButtons();
    tableModel->setRowCount(0);
    listModel->clear();

    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    QItemSelectionModel *selection = ui->accountsTreeView->selectionModel();
    if (!selection->currentIndex().isValid() && accountsModel->rowCount() > 0) {
        selection->select(accountsModel->index(0, 0), QItemSelectionModel::ClearAndSelect);
    }
    const bool folder = currentFolder(profileId, folderId, folderClass, nodeKind);
    ui->toolbarWidget->setVisible(folder);
    if (!folder)
        return;
    // The tree counts wait for the page: they would queue for the store
    // before the page the user is waiting for.
    treeCountsAfterPage = profileId;
    fillMessages(profileId, folderId, folderClass, nodeKind, false);
}

void MainWindow::startPendingTreeCounts()
{
    const int profileId = treeCountsAfterPage;
    treeCountsAfterPage = 0;
    if (allTreeCountsAfterPage) {
        allTreeCountsAfterPage = false;
        for (int row = 0; row < accountsModel->rowCount(); ++row)
            updateUnreadCounts(accountsModel->item(row));
        return;
    }
    if (profileId != 0)
        updateUnreadCounts(accountItemById(profileId));
}

void MainWindow::updateFolderButtons()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    const QString moveToTrash = tr("Move to Trash");
    const QIcon deleteIcon(QStringLiteral(":/res/images/delete.png"));
    ui->deleteButton->setToolTip(moveToTrash);
    ui->deleteButton->setIcon(deleteIcon);
    ui->deletePermanentlyButton->hide();
    if (folderClass != StandardFolderClass)
        return;
    ui->spamButton->setToolTip(folderId == Spam ? tr("Not Spam") : tr("Move to Spam"));
    ui->spamButton->setVisible(folderId != Outbox && folderId != Drafts && folderId != Sent);
    if (folderId == Trash) {
        ui->deleteButton->setToolTip(tr("Restore"));
        ui->deleteButton->setIcon(QIcon(QStringLiteral(":/res/images/undelete.png")));
        ui->deletePermanentlyButton->show();
    }
}

int MainWindow::selectedEmaiIdForFolder(int profileId, int folderClass, int folderId)
{
    return selectedEmailIds.value(profileId).value(folderClass).value(folderId);
}

void MainWindow::setSelectedEmailIdForFolder(int profileId, int folderClass, int folderId, int emailId)
{
    selectedEmailIds[profileId][folderClass][folderId] = emailId;
}

void MainWindow::selectMessageInView()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind))
        return;
    const int emailId = selectedEmaiIdForFolder(profileId, folderClass, folderId);
    if (emailId <= 0)
        return;
    logger.trace() << "selecting email with id:" << emailId;
    selectMessageById(emailId);
}

void MainWindow::selectMessageById(int emailId)
{
    const int row = shownRowOf(emailId).row();
    if (row < 0) {
        int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
        if (currentFolder(profileId, folderId, folderClass, nodeKind))
            setSelectedEmailIdForFolder(profileId, folderClass, folderId, 0);
        return;
    }
    logger.trace() << "Select Message with id =" << emailId;
    // The message is shown again, not opened by the user: one the user
    // marked unread while it was shown stays so (slotMessageSelectionChanged).
    const QScopedValueRollback<bool> restoring(restoringSelection, true);
    selectMessageRow(row);
}

void MainWindow::selectMessageRow(int row)
{
    if (isListView()) {
        const int rows = listModel->rowCount();
        row = rows == 0 ? -1 : qMin(row, rows - 1);
        ui->messagesListView->setCurrentIndex(listModel->index(row, 0));
    } else {
        const int rows = tableModel->rowCount();
        row = rows == 0 ? -1 : qMin(row, rows - 1);
        ui->messagesTableView->selectRow(row);
    }
}

void MainWindow::onFolderSelectionChanged()
{
    if (!isListView())
        return;
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    currentFolder(profileId, folderId, folderClass, nodeKind);
    if (selectedEmaiIdForFolder(profileId, folderClass, folderId) <= 0)
        selectFirstMessageRow();
}

void MainWindow::selectFirstMessageRow()
{
    if (accountsModel->rowCount() > 0 && listModel->rowCount() > 0)
        ui->messagesListView->setCurrentIndex(listModel->index(0, 0));
}

void MainWindow::slotViewMessages(int profileId)
{
    QStandardItem *account = accountItemById(profileId);
    if (account && account->rowCount() > 0)
        ui->accountsTreeView->selectionModel()->setCurrentIndex(
            account->child(0)->index(), QItemSelectionModel::Select | QItemSelectionModel::Current);
}

void MainWindow::onDraftSaved()
{
    for (int row = 0; row < accountsModel->rowCount(); ++row) {
        QStandardItem *account = accountsModel->item(row);
        QStandardItem *drafts = folderItemOf(account, Drafts, true);
        if (!drafts)
            return;
        updateUnreadCount(account, drafts);
    }
    selectMailbox();
}

void MainWindow::onMessageSent()
{
    for (int row = 0; row < accountsModel->rowCount(); ++row) {
        QStandardItem *account = accountsModel->item(row);
        QStandardItem *outbox = folderItemOf(account, Outbox, true);
        if (!outbox)
            return;
        updateUnreadCount(account, outbox);
    }
    updateEmailsCountDraftAndOutbox();
}

void MainWindow::updateEmailsCountDraftAndOutbox()
{
    int profileId, folderId = 0, folderClass = 0, nodeKind = 0;
    if (!currentFolder(profileId, folderId, folderClass, nodeKind) || folderClass != StandardFolderClass)
        return;
    if (folderId != Outbox && folderId != Drafts)
        return;
    QStandardItem *account = accountItemById(profileId);
    updateUnreadCount(account, folderItemOf(account, folderId, true));
}

void MainWindow::readMappedFilesAhead()
{
    // A library paged out under memory pressure is otherwise read back by
    // the window's thread itself, fault by fault, when it first runs its code
    // (the web engine's warm-up and first message waited 0.9 s for theirs).
    // Begun at the first page, so that it takes nothing from the start's
    // own reads, and ahead of the warm-up.
    mappedFilesPreRead = std::make_unique<MappedFilesPreRead>();
    mappedFilesPreRead->start(MainWindowHelper::filesToReadAhead());
}

void MainWindow::warmUpPreview(int step)
{
    // A message being read for the preview does the work when it is shown;
    // the made-up block is not shown in its place meanwhile.
    if (previewReader->awaiting())
        return;
    if (MessageContentEditor(ui->webViewMessage).warmUpStep(step))
        QTimer::singleShot(kWarmUpStepGapMs, this, [this, step] { warmUpPreview(step + 1); });
}
