// What a tool that times the window (bench_startup) has the window do: one
// action a user takes soon after the start's check of the store file has
// begun (--during-check), or a session of actions from the first page on
// (--session), through the same widgets a user's clicks reach. Nothing here
// runs unless the tool asks for it.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "Manager.h"
#include "MessagesListModel.h"
#include "NamedLogger.h"
#include "SendMailForm.h"
#include "StoreDamage.h"
#include "WindowStallWatch.h"
#include "WysiwygEditor.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

static NamedLogger logger("MainWindow");

namespace {

// How long the composer's editor may take to load its page.
constexpr int kEditorLoadMs = 20000;
// How long the start's own check of the mailbox may take to end.
constexpr int kReceiverEndMs = 20000;

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// A check whose attempt reached no verdict has not ended: it begins again
// a little later.
const char *checkState()
{
    if (Manager::instance()->storeCheckRunning())
        return "running";
    return StoreDamage::verdictPending() ? "waiting to begin again" : "ended";
}

} // namespace

// NMC_ACT_DURING_STORE_CHECK="ACTION:MS" acts MS ms after the check began
// (the first time it begins), ACTION one of
//   markread  selects the list's first unread message, as a click does
//   draft     saves as a draft what the composer holds (opened and filled
//             with To, Subject and a line of text when the window shows)
//   update    clicks Update Mailbox
//   quit      quits as when the user answers Yes to the quit question
// The tool reads the lines "Acting for a timing tool:" (with the check's
// state at that moment) and "Acted for a timing tool:".
void MainWindow::actDuringStoreCheckForTimingTool()
{
    const QString wanted = qEnvironmentVariable("NMC_ACT_DURING_STORE_CHECK");
    if (wanted.isEmpty())
        return;
    const QString action = wanted.section(QLatin1Char(':'), 0, 0);
    const int delayMs = wanted.section(QLatin1Char(':'), 1, 1).toInt();
    QPointer<SendMailForm> composer;
    if (action == QLatin1String("draft")) {
        ui->composeButton->click();
        const QList<SendMailForm *> forms = findChildren<SendMailForm *>();
        composer = forms.isEmpty() ? nullptr : forms.last();
        if (composer) {
            composer->findChild<QLineEdit *>(QStringLiteral("lineEditTo"))
                ->setText(QStringLiteral("ben.chmark@example.org"));
            composer->findChild<QLineEdit *>(QStringLiteral("lineEditSubject"))
                ->setText(QStringLiteral("Saved during the store check %1").arg(QDateTime::currentMSecsSinceEpoch()));
        }
    }
    auto begun = std::make_shared<QMetaObject::Connection>();
    *begun = connect(Manager::instance(), &Manager::storeCheckStarted, this, [=] {
        disconnect(*begun);
        QTimer::singleShot(delayMs, this, [=] { actForTimingTool(action, composer, 0); });
    });
}

void MainWindow::actForTimingTool(const QString &action, QPointer<SendMailForm> composer, int waitedMs)
{
    QElapsedTimer timer;
    if (action == QLatin1String("markread")) {
        const QModelIndex row = firstUnreadRow();
        logger.info() << "Acting for a timing tool: markread of message" << emailIdForIndex(row) << "; the store check"
                      << checkState();
        timer.start();
        QAbstractItemView *view = isListView() ? static_cast<QAbstractItemView *>(ui->messagesListView)
                                               : static_cast<QAbstractItemView *>(ui->messagesTableView);
        view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        logger.info() << "Acted for a timing tool: markread" << (isRowRead(row) ? "done" : "failed") << "in"
                      << msSince(timer) << "ms";
    } else if (action == QLatin1String("draft")) {
        auto *editor = composer ? composer->findChild<WysiwygEditor *>() : nullptr;
        if (!editor) {
            logger.warn() << "Acting for a timing tool: draft without a composer";
            return;
        }
        // The body's page loads on its own time: the save waits for it.
        if (editor->evaluateJavaScript(QStringLiteral("document.readyState")).toString() != QLatin1String("complete")) {
            if (waitedMs < kEditorLoadMs)
                QTimer::singleShot(10, this, [=] { actForTimingTool(action, composer, waitedMs + 10); });
            else
                logger.warn() << "Acting for a timing tool: the composer's page did not load";
            return;
        }
        editor->evaluateJavaScript(QStringLiteral(
            "document.body.insertBefore(document.createTextNode('A draft saved while the store file is checked.'), "
            "document.body.firstChild);"));
        auto *save = composer->findChild<QToolButton *>(QStringLiteral("saveToDraftButton"));
        const QString subject = composer->findChild<QLineEdit *>(QStringLiteral("lineEditSubject"))->text();
        logger.info() << "Acting for a timing tool: draft after" << waitedMs
                      << "ms of waiting for the composer; the store check" << checkState();
        timer.start();
        save->click();
        const bool saved = !composer || !composer->isVisible();
        logger.info() << "Acted for a timing tool: draft" << (saved ? "done" : "failed") << "in" << msSince(timer)
                      << "ms; subject:" << qPrintable(subject);
    } else if (action == QLatin1String("update")) {
        // A click while the start's own check of the mailbox still runs would
        // be no new run: it waits for that run's end.
        if (!incomingAccounts.isEmpty()) {
            if (waitedMs < kReceiverEndMs)
                QTimer::singleShot(10, this, [=] { actForTimingTool(action, composer, waitedMs + 10); });
            else
                logger.warn() << "Acting for a timing tool: the start's check of the mailbox did not end";
            return;
        }
        logger.info() << "Acting for a timing tool: update after" << waitedMs
                      << "ms of waiting for the start's check of the mailbox; the store check" << checkState();
        timer.start();
        ui->updateToolButton->click();
        logger.info() << "Acted for a timing tool: update done in" << msSince(timer) << "ms";
    } else if (action == QLatin1String("quit")) {
        logger.info() << "Acting for a timing tool: quit; the store check" << checkState();
        timer.start();
        quitApplication();
        logger.info() << "Acted for a timing tool: quit done in" << msSince(timer) << "ms";
    } else {
        logger.warn() << "No action for a timing tool:" << action;
    }
}

// NMC_TIMING_SESSION="ITEM;ITEM;..." runs a user's session from the first
// page on, through the widgets a user's clicks reach; ITEM one of
//   mark=MS         every MS ms the next row of the shown page (in turn):
//                   a click on it, which marks an unread message read, and
//                   Mark as Unread on one that was read already (Mark as
//                   Read on an unread one that was selected already)
//   update=MS       every MS ms a click on Update Mailbox (none while the
//                   last receive still runs)
//   search=AT:TEXT  AT ms after the first page TEXT in the search field and
//                   Enter; the search is cleared when its page has been
//                   shown for 5 s
//   quit=AT         AT ms after the first page a quit as when the user
//                   answers Yes
// Each action writes a line "Session action for a timing tool: ..." with
// what it did and how long the window took for it.
void MainWindow::runSessionForTimingTool()
{
    const QString wanted = qEnvironmentVariable("NMC_TIMING_SESSION");
    if (wanted.isEmpty())
        return;
    WindowStallWatch::startIfAsked();
    const auto every = [this](int ms, const std::function<void(int)> &action) {
        auto *timer = new QTimer(this);
        auto ticks = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, this, [action, ticks] { action((*ticks)++); });
        timer->start(ms);
    };
    for (const QString &item : wanted.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char('='), 0, 0);
        const QString value = item.section(QLatin1Char('='), 1);
        const int ms = value.section(QLatin1Char(':'), 0, 0).toInt();
        if (name == QLatin1String("mark") && ms > 0) {
            every(ms, [this](int tick) { markForTimingTool(tick); });
        } else if (name == QLatin1String("update") && ms > 0) {
            every(ms, [this](int) {
                if (!incomingAccounts.isEmpty()) {
                    logger.info() << "Session action for a timing tool: update skipped, a receive runs";
                    return;
                }
                QElapsedTimer timer;
                timer.start();
                ui->updateToolButton->click();
                logger.info() << "Session action for a timing tool: update clicked in" << msSince(timer) << "ms";
            });
        } else if (name == QLatin1String("search") && ms >= 0) {
            const QString text = value.section(QLatin1Char(':'), 1);
            QTimer::singleShot(ms, this, [this, text] {
                QElapsedTimer timer;
                timer.start();
                ui->searchEdit->setText(text);
                logger.info() << "Session action for a timing tool: search for" << text;
                onSearchBtnClicked();
                logger.info() << "Session action for a timing tool: search asked in" << msSince(timer) << "ms";
                // Cleared 5 s after its page was shown (or a later one).
                const quint64 asked = requestSerial;
                auto *watch = new QTimer(this);
                connect(watch, &QTimer::timeout, this, [this, watch, asked] {
                    if (shownRequest < asked)
                        return;
                    watch->deleteLater();
                    QTimer::singleShot(5000, this, [this] {
                        QElapsedTimer cleared;
                        cleared.start();
                        onSearchClearBtnClicked();
                        logger.info() << "Session action for a timing tool: search cleared in" << msSince(cleared)
                                      << "ms";
                    });
                });
                watch->start(50);
            });
        } else if (name == QLatin1String("quit") && ms >= 0) {
            QTimer::singleShot(ms, this, [this] {
                logger.info() << "Session action for a timing tool: quit; the store check" << checkState();
                quitApplication();
            });
        } else {
            logger.warn() << "No session action for a timing tool:" << item;
        }
    }
}

void MainWindow::markForTimingTool(int mark)
{
    const int rows = isListView() ? listModel->rowCount() : tableModel->rowCount();
    if (rows == 0) {
        logger.info() << "Session action for a timing tool: mark" << mark << "with no rows shown";
        return;
    }
    const QModelIndex row = messageIndexOfRow(mark % rows);
    const int emailId = emailIdForIndex(row);
    const bool wasRead = isRowRead(row);
    // A click on the row already selected changes nothing: the user takes
    // Mark as Read (or Unread) instead.
    const bool wasCurrent = currentMessageIndex() == row;
    QElapsedTimer timer;
    timer.start();
    QAbstractItemView *view = isListView() ? static_cast<QAbstractItemView *>(ui->messagesListView)
                                           : static_cast<QAbstractItemView *>(ui->messagesTableView);
    view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (wasRead || wasCurrent)
        setMessagesStatusRead();
    const bool done = isRowRead(row) != wasRead;
    logger.info() << "Session action for a timing tool: mark" << mark << "of message" << emailId
                  << (wasRead ? "unread" : "read") << (done ? "done" : "failed") << "in" << msSince(timer)
                  << "ms; the store check" << checkState();
}
