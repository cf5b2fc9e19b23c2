// The main window's folder pages on a generated 100k-message account, with
// the real Manager, offscreen at 96 dpi, each against the Manager's own store
// requests in the same run:
//
// (1) Inbox selected -> its first 50 rows painted (the first viewport paint
//     holding them), in the list and in the table, against the grouped count
//     and page 1 asked of the Manager alone (on a pool thread, as the window
//     asks);
// (2) Next -> page 2 painted, against the count and page 2 alone;
// (3) scrolling the page from top to bottom with a paint per step, against
//     the page query alone;
// (4) a click on a conversation's row (a message with References) -> its
//     preview shown and the row marked read, the GUI thread's longest stall,
//     against the account-wide look-up of the message's conversation members
//     (Manager::email) run alone on the GUI thread.
//
// Before every timed request, ours and the baseline, another connection
// writes one row: no connection may reuse a grouping or a page from the run
// before. A 10 ms timer on the GUI thread records the longest stall of (1).
//
// Usage: bench_mainwindow [messages] [--runs=N] [--list|--table] [--keep-threads] [--phases]
//   --phases        prints when the pool's busy thread count changed in (1)
//   --keep-threads  pool threads (and their store connections) never expire

#include "BenchMachine.h"
#include "DbManager.h"
#include "MainWindow.h"
#include "Manager.h"
#include "MessageStoreFixture.h"
#include "UserPrompt.h"
#include "UserSettingsFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

int kRuns = 7;

class SilentPrompt : public UserPrompt
{
public:
    void warning(QWidget *, const QString &, const QString &) override { }
    void information(QWidget *, const QString &, const QString &) override { }
    bool question(QWidget *, const QString &, const QString &) override { return false; }
    bool textInput(QWidget *, const QString &, const QString &, bool, QString *) override { return false; }
};

bool noTray()
{
    return false;
}

// A connection of its own whose write ends every other connection's reuse.
class Toucher : public DbManager
{
public:
    void touch()
    {
        QSqlQuery(m_db).exec(QStringLiteral("UPDATE app_settings SET check_inbox_time = check_inbox_time"));
    }
};

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The longest gap between two ticks of a 10 ms timer on the GUI thread.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = m_clock.nsecsElapsed() / 1e6;
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return qMax(m_longest, m_clock.nsecsElapsed() / 1e6 - m_last);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
};

// Sleeps in the event loop between checks. (processEvents with a time limit
// drops WaitForMoreEvents and spins: the GUI thread would keep a core busy
// and the settle step below would never see the process idle.)
bool waitFor(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double elapsedMs(const std::function<void()> &call)
{
    QElapsedTimer timer;
    timer.start();
    call();
    return timer.nsecsElapsed() / 1e6;
}

struct Bench
{
    MainWindow *window = nullptr;
    QStandardItemModel *tree = nullptr;
    QTreeView *treeView = nullptr;
    QListView *list = nullptr;
    QTableView *table = nullptr;
    QLabel *label = nullptr;
    QAbstractButton *next = nullptr;
    bool tracePhases = false;
    Toucher toucher;

    bool listMode() const
    {
        return window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"))->currentIndex() == 0;
    }
    QAbstractItemView *view() const { return listMode() ? static_cast<QAbstractItemView *>(list) : table; }
    int rows() const { return view()->model()->rowCount(); }

    void select(int row)
    {
        treeView->selectionModel()->setCurrentIndex(
            tree->index(row, 0, tree->index(0, 0)), QItemSelectionModel::ClearAndSelect);
    }
    bool showFolder(int row, const QString &label)
    {
        select(row);
        return waitFor([&] { return this->label->text() == label; });
    }
    // Lets every task end and its result be handled, the tree counts started
    // after a page included (they run on the window's own threads, not only
    // on the global pool): the global pool stays idle and the process uses
    // less than a fifth of a core for 300 ms.
    void settle()
    {
        QElapsedTimer idle;
        idle.start();
        QElapsedTimer window;
        window.start();
        double cpu = processCpuMs();
        const bool settled = waitFor([&] {
            if (QThreadPool::globalInstance()->activeThreadCount() != 0)
                idle.restart();
            if (window.elapsed() >= 100) {
                const double now = processCpuMs();
                if (now - cpu > 0.2 * window.elapsed())
                    idle.restart();
                cpu = now;
                window.restart();
            }
            return idle.elapsed() >= 300;
        });
        if (!settled)
            std::fprintf(stderr, "the window did not become idle within 120 s\n");
    }
    // From another folder to the Inbox; the time until the first paint that
    // holds the 50 rows.
    double inboxPainted(const QString &expected, Heartbeat &heartbeat, double *stall)
    {
        select(2);
        settle();
        toucher.touch();
        heartbeat.start();
        const auto stop = qScopeGuard([&] { *stall = heartbeat.stop(); });
        return elapsedMs([&] {
            select(0);
            QElapsedTimer clock;
            clock.start();
            int active = QThreadPool::globalInstance()->activeThreadCount();
            QStringList phases;
            waitFor([&] {
                const int now = QThreadPool::globalInstance()->activeThreadCount();
                if (now != active)
                    phases << QStringLiteral("%1 tasks at %2 ms").arg(now).arg(clock.elapsed());
                active = now;
                return rows() == 50 && label->text() == expected;
            });
            if (tracePhases)
                std::printf("    phases: %s; rows at %lld ms\n", qPrintable(phases.join(QStringLiteral(", "))),
                    clock.elapsed());
            view()->viewport()->repaint();
        });
    }
    double nextPainted(const QString &expected)
    {
        settle();
        toucher.touch();
        return elapsedMs([&] {
            next->click();
            waitFor([&] { return rows() == 50 && label->text() == expected; });
            view()->viewport()->repaint();
        });
    }
    // The rows of the shown page whose message has References, unread
    // ones first: each run clicks the next.
    QList<int> conversationRows() const
    {
        QList<int> unread, read;
        for (int row = 0; row < rows(); ++row) {
            const QModelIndex index = view()->model()->index(row, 0);
            const Email email = Manager::instance()->emailRow(window->emailIdForIndex(index));
            if (email.hdrReferences().isEmpty())
                continue;
            (email.isRead() ? read : unread) << row;
        }
        return unread + read;
    }
    // Selects the row as a click does (the preview and the read mark run in
    // the selection's signals) and waits until the preview shows it; the
    // longest stall of the GUI thread meanwhile.
    double clickedStall(int row, Heartbeat &heartbeat)
    {
        settle();
        const QModelIndex index = view()->model()->index(row, 0);
        const int id = window->emailIdForIndex(index);
        QWidget *preview = window->findChild<QWidget *>(QStringLiteral("webViewMessage"));
        heartbeat.start();
        view()->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        waitFor([&] { return preview->property("emailId").toInt() == id; });
        // The page's paint.
        QCoreApplication::processEvents();
        return heartbeat.stop();
    }
    double scrolled()
    {
        QScrollBar *bar = view()->verticalScrollBar();
        bar->setValue(bar->minimum());
        return elapsedMs([&] {
            while (bar->value() < bar->maximum()) {
                bar->setValue(bar->value() + bar->singleStep());
                view()->viewport()->repaint();
            }
        });
    }
};

// The Manager's grouped count and one page, as the window's tasks ask them,
// on a pool thread.
double managerAlone(Toucher &toucher, int page, bool listMode, bool withCount)
{
    toucher.touch();
    return elapsedMs([&] {
        QtConcurrent::run([page, listMode, withCount] {
            Manager *manager = Manager::instance();
            bool ok = false;
            if (withCount)
                manager->emailsCountGrouped(MessageStoreFixture::profileId(), 0, QString(), &ok, true);
            manager->emailsListGrouped(
                MessageStoreFixture::profileId(), 0, QString(), listMode ? 7 : 8, Qt::DescendingOrder, page, &ok, true);
        }).waitForFinished();
    });
}

// The same two requests as the window makes them: the count in one pool
// task, then the page in another (each pool thread has its own connection).
double managerAsTheWindowAsks(Toucher &toucher, int page, bool listMode)
{
    toucher.touch();
    return elapsedMs([&] {
        QtConcurrent::run([] {
            bool ok = false;
            Manager::instance()->emailsCountGrouped(MessageStoreFixture::profileId(), 0, QString(), &ok, true);
        }).waitForFinished();
        QtConcurrent::run([page, listMode] {
            bool ok = false;
            Manager::instance()->emailsListGrouped(
                MessageStoreFixture::profileId(), 0, QString(), listMode ? 7 : 8, Qt::DescendingOrder, page, &ok, true);
        }).waitForFinished();
    });
}

void printRow(const char *name, const QVector<double> &ours, const QVector<double> &alone, double goal)
{
    const double o = median(ours);
    const double a = median(alone);
    std::printf("%-40s %9.1f ms %9.1f ms %6.2fx  (goal <= %.1fx)\n", name, o, a, o / qMax(0.001, a), goal);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    MessageStoreFixture::Shape shape;
    bool keepThreads = false;
    bool phases = false;
    QList<int> modes { 0, 1 };
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--phases")
            phases = true;
        else if (arg == "--keep-threads")
            keepThreads = true;
        else if (arg.startsWith("--runs="))
            kRuns = arg.mid(7).toInt();
        else if (arg == "--table")
            modes = { 1 };
        else if (arg == "--list")
            modes = { 0 };
        else
            shape.messages = arg.toInt();
    }
    MessageStoreFixture fixture(shape);
    QApplication app(argc, argv);
    if (!fixture.prepareInBenchCache())
        return 1;
    BenchMachine::print();
    {
        QSettings settings(UserSettingsFile::userSettingsFilePath(), QSettings::IniFormat);
        settings.setValue(QLatin1String(UserSettingsFile::firstStartKey), false);
    }
    SilentPrompt prompt;
    UserPrompt::install(&prompt);
    MainWindow::setTrayProbe(&noTray);

    auto *window = new MainWindow;
    if (!waitFor([&] { return window->isVisible(); }, 60000)) {
        std::fprintf(stderr, "the main window did not start\n");
        return 1;
    }
    window->resize(1280, 800);
    Bench bench;
    bench.window = window;
    bench.treeView = window->findChild<QTreeView *>(QStringLiteral("accountsTreeView"));
    bench.tree = qobject_cast<QStandardItemModel *>(bench.treeView->model());
    bench.list = window->findChild<QListView *>(QStringLiteral("messagesListView"));
    bench.table = window->findChild<QTableView *>(QStringLiteral("messagesTableView"));
    bench.label = window->findChild<QLabel *>(QStringLiteral("emailCountLabel"));
    bench.next = window->findChild<QAbstractButton *>(QStringLiteral("nextButton"));
    bench.toucher.init();
    bench.tracePhases = phases;

    bool ok = false;
    const int conversations = Manager::instance()->emailsCountGrouped(1, 0, QString(), &ok, true);
    std::printf("Inbox: %d conversation rows\n", conversations);
    const QString first = QStringLiteral("Showing messages 1-50 of %1").arg(conversations);
    const QString second = QStringLiteral("Showing messages 51-100 of %1").arg(conversations);

    auto *combo = window->findChild<QComboBox *>(QStringLiteral("viewModeComboBox"));
    if (keepThreads)
        QThreadPool::globalInstance()->setExpiryTimeout(-1);
    for (int mode : modes) {
        combo->setCurrentIndex(mode);
        // The message panel as the window shows it for a folder.
        window->findChild<QWidget *>(QStringLiteral("accountStartPageWrapper"))->hide();
        auto *splitter = window->findChild<QSplitter *>(QStringLiteral("splitter_rightPanel"));
        splitter->show();
        splitter->widget(0)->setVisible(mode == 0);
        splitter->widget(1)->setVisible(mode == 1);
        splitter->setSizes(mode == 0 ? QList<int> { 420, 0, 560 } : QList<int> { 0, 420, 220 });
        bench.showFolder(0, first);

        QVector<double> inbox, inboxAlone, inboxSplit, page2, page2Alone, scroll, scrollAlone, stalls, clicks, lookups;
        Heartbeat heartbeat;
        for (int run = 0; run < kRuns; ++run) {
            bench.settle();
            inboxAlone << managerAlone(bench.toucher, 1, mode == 0, true);
            inboxSplit << managerAsTheWindowAsks(bench.toucher, 1, mode == 0);
            double stall = 0;
            inbox << bench.inboxPainted(first, heartbeat, &stall);
            stalls << stall;
            bench.settle();
            page2Alone << managerAlone(bench.toucher, 2, mode == 0, true);
            page2 << bench.nextPainted(second);
            bench.settle();
            scrollAlone << managerAlone(bench.toucher, 2, mode == 0, false);
            scroll << bench.scrolled();
            window->findChild<QAbstractButton *>(QStringLiteral("prevButton"))->click();
            waitFor([&] { return bench.rows() == 50 && bench.label->text() == first; });
            bench.settle();
            const QList<int> conversationRows = bench.conversationRows();
            if (!conversationRows.isEmpty()) {
                const int row = conversationRows.at(run % conversationRows.size());
                const int id = window->emailIdForIndex(bench.view()->model()->index(row, 0));
                lookups << elapsedMs([&] { Manager::instance()->email(id); });
                clicks << bench.clickedStall(row, heartbeat);
                std::printf("    (4) run %d: row %d, a click's longest stall %.1f ms, the look-up alone %.1f ms\n", run,
                    row, clicks.last(), lookups.last());
            }
        }
        const char *name = mode == 0 ? "list" : "table";
        std::printf("\n%s view, median of %d runs      ours        Manager alone  ratio\n", name, kRuns);
        printRow("(1) Inbox selected -> 50 rows painted", inbox, inboxAlone, 1.5);
        std::printf("    info: count and page 1 in two pool tasks, as the window asks: %.1f ms\n", median(inboxSplit));
        printRow("(2) Next -> page 2 painted", page2, page2Alone, 1.5);
        printRow("(3) scroll the page, a paint per step", scroll, scrollAlone, 0.5);
        std::printf("longest GUI-thread stall in (1): %.1f ms (goal <= 200 ms)\n",
            *std::max_element(stalls.begin(), stalls.end()));
        if (clicks.isEmpty()) {
            std::printf("(4) no row of page 1 holds a message with References\n");
        } else {
            printRow("(4) message click, longest GUI stall", clicks, lookups, 1.0);
            std::printf("    longest GUI-thread stall of a click: %.1f ms (goal <= 200 ms); the member look-up alone "
                        "%.1f ms at most\n",
                *std::max_element(clicks.begin(), clicks.end()), *std::max_element(lookups.begin(), lookups.end()));
        }
    }
    BenchMachine::printLoad("at the end");
    delete window;
    return 0;
}
