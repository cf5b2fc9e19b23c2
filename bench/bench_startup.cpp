// The start of the real client on a large account: the client binary is
// started under Xvfb with a generated store of N messages and their stored
// files in a private HOME, and the bench reads the client's log lines as they
// arrive on its standard output: start -> main window shown, start -> first
// Inbox page shown, the time the start spent closing the user's folders, and
// the process's peak resident memory (VmHWM) until a few seconds after the
// page. It watches the X server as well: when the main window maps, and when
// the GUI thread first answers after that (a _NET_WM_PING sent at the map and
// answered by the client's event loop), and the longest ping round trip of
// the start (pings follow each other until the settle time is over). Each N
// runs three times (best and median printed) after a first start on the new
// store, which is printed but not counted: like the first start after an
// update of the client, it reads every message's headers and saves them for
// the starts after it. The 1,000-message account is the baseline of the
// window figure.
//
//   bench_startup                  N = 1000, 100000, 300000
//   bench_startup 1000 20000       the sizes given
//   bench_startup --runs 5 1000    five starts per size
//   bench_startup --log F 1000     the client's output of the last start in F
//   bench_startup --files 2 1000   stored files per message (default 2)
//   bench_startup --click Spam 300000
//                                  clicks the folder whose name starts with
//                                  "Spam" 100 ms after the first page (the
//                                  time with --click-after MS) and times its page
//   bench_startup --click-before Sent 300000
//                                  clicks "Sent" 100 ms after the window, before
//                                  the first page; each start is paired with one
//                                  without the click, and the clicked page is
//                                  compared with that start's first page
//   bench_startup --cold 300000   the store file's pages are dropped from the
//                                  page cache before each start (as after a
//                                  reboot; other files stay cached)
//   bench_startup --incoming 500 300000
//                                  the account's POP3 server (scripted, on
//                                  127.0.0.1) holds 500 new messages at the start:
//                                  the receiver stores them while the folders
//                                  load (the GUI thread's answers are the figure)
//   bench_startup --cleaner 8000 300000
//                                  the cleaner runs 8000 ms after the background
//                                  threads start (not after 300000 ms) on the
//                                  store's completely removed messages (1 % of
//                                  the generated ones, put back for every start):
//                                  its time and the GUI thread's longest ping
//                                  during it are the figures
//   bench_startup --busy 2 300000 two busy loops (nice 0) run throughout, each
//                                  pinned to a core the client may not use (the
//                                  highest ones outside the bench's own
//                                  affinity, which the client inherits): a
//                                  loaded machine, made the same every time
//   bench_startup --watch 30 300000
//                                  the GUI thread and the memory are watched
//                                  until 30 s after the map as well (each start
//                                  then lasts that long)
//   bench_startup --session 10 300000
//                                  a user's session of 10 minutes from the
//                                  first page on: a mark every 2 s (a click on
//                                  the next row of the page, which marks it
//                                  read, or Mark as Unread on a read one), a
//                                  message arriving every 3 s (Update Mailbox,
//                                  the account's scripted POP3 server holding
//                                  one new message a session), the cleaner 30 s
//                                  after the background threads start (over the
//                                  1 % of removed messages, --cleaner MS for
//                                  another time), two searches (20 s after the
//                                  first page and halfway; --search TEXT, default
//                                  "Quinn", --searches N), and a quit at the
//                                  end; on a store put back for every start (so
//                                  its check runs at every start: the actions
//                                  fall in it). The figures: the GUI thread's
//                                  longest ping over the session and during
//                                  each search (Enter to its shown page), the
//                                  peak memory, the check's outcome, and every
//                                  action's outcome as the store kept it; and
//                                  each stall of the window's thread over 100
//                                  ms as the client saw it (NMC_TIMING_STALLS:
//                                  its length, the thread's states and stacks)
//   bench_startup --session 10 --mark-every 2 --arrive-every 3 300000
//                                  the same with the intervals given in
//                                  seconds (0: none of that action)
//   bench_startup --after-update 300000
//                                  the first start (start 0) on a store that
//                                  lacks the indexes the last update added, as
//                                  the first start after that update finds it
//   bench_startup --owed 300000   every counted start owes the store check,
//                                  as after an end that was not clean (the
//                                  bench ends each start itself); without it
//                                  a counted start follows the clean quit of
//                                  a start whose check found the file sound,
//                                  as on most days (the check is due daily).
//                                  --during-check and --session starts owe
//                                  it always
//   bench_startup --session 10 --cold 300000
//                                  with the store file (and its -wal file)
//                                  dropped from the page cache before the
//                                  start and after every mark: each mark reads
//                                  and writes on a cold page cache
//
// Every start prints the store check's attempts with each one's outcome,
// its verdict (sound, damaged, or none reached) and the time from the first
// attempt to it, the bytes its threads read against the store's size, and
// whether the next start checks, as the client's StoreCheckSchedule reads
// check.ini after the end (the bench reads it before it opens the store).
// Starts of --during-check and --session owe the check as an unclean end
// leaves it (check.ini: running, check_owed): a quit before its verdict
// must leave it owed. After each session the client starts once more on
// the store as the session left it: whether that start checks is printed.
//
// The store is generated once per size and kept in build/bench-cache, with
// the media plugins' registry that a user's machine keeps across starts. The
// client's configuration names 127.0.0.1 ports with no server for the
// registry, the update check and the address page, so nothing leaves the
// machine. Goals at 300,000: window within 1.3x of the 1,000 figure, the GUI
// thread answering within 200 ms of the map, first page within 1.0 s after
// the window, an early click's page within 0.5 s, peak memory under 250 MiB;
// a start after the first spends at most 20 ms on the folders' modes. Over a
// session: the GUI thread's longest ping within 200 ms (from a search's Enter
// to its page as well), peak memory under 250 MiB, nothing lost.
#include "BenchMachine.h"
#include "BusyLoops.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "ConnectionSettings.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "MessageStoreFixture.h"
#include "PasswordHolder.h"
#include "Pop3Script.h"
#include "Profile.h"
#include "ScriptedServer.h"
#include "ServerThread.h"
#include "SettingsProvider.h"
#include "StoreCheckSchedule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

const QByteArray kWindowLine = "Main window shown:";
const QByteArray kPageLine = "First message page shown:";
const QByteArray kWalkLine = "User folders restricted to their owner in";
const QByteArray kClickLine = "Folder opened for a timing tool:";
const QByteArray kNextPageLine = "Message page shown:";
const QByteArray kStoredLine = "Messages stored:";
const QByteArray kSavedLine = "Conversation headers saved:";
const QByteArray kCleaningLine = "Cleaning removed messages of account";
const QByteArray kCleanedLine = "Removed messages cleaned:";
// Memory is watched this long after the first page (the tree counts and the
// rest of the start run then).
const int kSettleMs = 4000;
// A session's pings longer than this are listed with their times.
const double kSlowPingMs = 100;
const int kTimeoutMs = 180000;

struct Start
{
    double windowMs = -1;
    double pageMs = -1;
    double maxRssMiB = -1;
    double mapMs = -1;
    double answerMs = -1; // the first ping answered after the map
    double longestPingMs = -1;
    double walkMs = -1;
    double clickMs = -1;
    double clickPageMs = -1;
    int stored = 0; // messages the receiver stored
    double storedMs = -1; // when the last of them was stored
    double cleaningMs = -1; // the cleaner began removing
    double cleanedMs = -1; // and ended
    int cleaned = 0; // messages it removed
    double cleanerOwnMs = -1; // its run as it timed it
    double cleanerBatchMs = -1; // its longest hold of the store (one batch)
    double cleanerWaitMs = -1; // its wait for the store's write turn
    double longestCleanerPingMs = -1; // the longest ping while it ran
    // --during-check: the check's first begin and end, the action taken
    // during it (its own time as the client timed it), the longest ping from
    // the action until 500 ms after its result (for update: the last
    // message stored), the downloads and stored batches, the process's end.
    QByteArray action;
    double checkBeganMs = -1;
    double checkEndedMs = -1;
    double checkOwnMs = -1; // the first check's run as the client timed it
    double actingMs = -1;
    double actedMs = -1;
    double actionOwnMs = -1;
    double resultMs = -1; // the click returned; for update the last message stored
    bool actedDuringCheck = false; // the check had begun and had no verdict
    bool checkReading = false; // it was reading the file (had not given way)
    bool actionDone = false;
    int markedId = 0;
    QByteArray draftSubject;
    double longestActionPingMs = -1;
    std::vector<double> downloadsMs;
    std::vector<std::pair<double, int>> storedBatches; // when, how many
    double exitMs = -1;
    // --session: from the first page to the quit.
    bool session = false;
    double longestSessionPingMs = -1;
    double longestSessionPingAtMs = -1; // when it was sent, from the first page
    // The session's answered pings over kSlowPingMs: when each was sent
    // (from the first page) and its wait.
    std::vector<std::pair<double, double>> slowPings;
    // The client's own account of each stall of its window's thread over
    // kSlowPingMs (NMC_TIMING_STALLS): when, how long, where it was.
    QByteArrayList stalls;
    struct Search
    {
        double askedMs = -1; // Enter
        double pageMs = -1; // its page shown
        int rows = -1;
        double clearedMs = -1;
        double longestPingMs = -1; // from Enter until 500 ms after its page
        double peakRssMiB = -1; // resident memory from Enter until cleared
    };
    std::vector<Search> searches;
    int marksDone = 0;
    int marksFailed = 0;
    double longestMarkMs = -1; // the window's own time for one
    std::vector<std::pair<int, bool>> marks; // message, read after it
    int updatesClicked = 0;
    int updatesSkipped = 0;
    // The start's check of the store file, every start: its attempts (each
    // begin), each attempt's outcome as the client logged it, when the first
    // began and when a verdict (sound or damaged) was reached, the bytes the
    // check's threads read, and whether the next start checks (read after
    // the client ended, before the bench opens the store).
    int checkBegins = 0;
    QByteArrayList checkOutcomes;
    double firstCheckBeganMs = -1;
    double verdictMs = -1;
    QByteArray verdict;
    bool checkUnfinished = false; // the client gave up: no verdict in its attempts
    qint64 checkBytesRead = -1;
    bool killed = false; // the bench ended the client (no quit of its own)
    bool nextStartChecks = true;
    QByteArray checkRecord; // check.ini's keys after the end
    double quitMs = -1;
    double endRssMiB = -1; // resident memory just before the quit
};

// The POP3 mailbox of --incoming: messages the store does not know, one
// conversation in five answering an earlier one of the batch.
Pop3Script::Mailbox incomingMailbox(int count)
{
    Pop3Script::Mailbox mailbox;
    for (int i = 0; i < count; ++i) {
        QByteArray text = "From: Dana Incoming <dana.incoming@example.net>\r\n"
                          "To: Ben Chmark <ben.chmark@example.org>\r\n"
                          "Subject: Incoming "
            + QByteArray::number(i)
            + "\r\n"
              "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n"
              "Message-ID: <incoming."
            + QByteArray::number(i) + "@example.net>\r\n";
        if (i % 5 == 4)
            text += "References: <incoming." + QByteArray::number(i - 4) + "@example.net>\r\n";
        text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                "A message that came while the client started.\r\n";
        mailbox.append({ QStringLiteral("bench-incoming-%1").arg(i), text });
    }
    return mailbox;
}

bool writtenOut(const QString &path);

// Drops the file's pages from the page cache (written back first).
bool dropFromPageCache(const QString &path)
{
    if (!writtenOut(path))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped;
}

// Writes the file's pages out to the disk.
bool writtenOut(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced;
}

// Moves what the store's write-ahead log holds into the file and removes
// the log's files, so that the file alone is the whole store: a client
// killed at the end of a start leaves its last commits in the log, and a
// log left beside a copy put back would be read into that copy.
bool settleStoreFile(const QString &path)
{
    sqlite3 *db = MessageStoreFixture::openRawConnection(path);
    if (!db)
        return false;
    const bool checkpointed
        = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    for (const QString &log : { path + QStringLiteral("-wal"), path + QStringLiteral("-shm") }) {
        if (QFile::exists(log) && !QFile::remove(log))
            return false;
    }
    return checkpointed;
}

// Leaves the store and its record as the clean quit of a start whose check
// found the file sound leaves them, the start a user meets on most days
// (the check is due once a day): the log in the file (the last close moves
// it there), and the record of a clean end after a sound check. The bench
// ends every start itself, which leaves the check owed to the next one.
bool asAfterCleanQuit(const QString &path)
{
    if (!settleStoreFile(path))
        return false;
    StoreCheckSchedule schedule(path);
    schedule.markSound();
    schedule.markCleanEnd();
    return !schedule.due();
}

// Puts the copy `settled` in place of the store and its log.
bool putStoreBack(const QString &settled, const QString &path)
{
    for (const QString &file : { path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm") }) {
        if (QFile::exists(file) && !QFile::remove(file))
            return false;
    }
    return QFile::copy(settled, path);
}

// Makes the account a plain POP3 account of the server (no TLS on
// loopback): no service directory is asked before its mail is fetched.
bool useIncomingServer(quint16 port)
{
    DbManager db;
    bool ok = false;
    Profile profile = db.profile(1, &ok);
    if (!ok)
        return false;
    profile.setType(2);
    profile.setIsNorvaneMail(false);
    ConnectionSettings incoming(0, 1, 1, ConnectionSettings::Incoming, QStringLiteral("127.0.0.1"), port,
        QStringLiteral("bench"), QStringLiteral("secret"), 0);
    return db.editProfile(profile) && db.addConnectionSettings(&incoming);
}

// Watches the X server for the client's first top-level window and pings it
// (_NET_WM_PING, which Qt answers from its GUI thread by sending the event
// back to the root window).
class WindowWatch
{
public:
    explicit WindowWatch(const QString &display)
    {
        // On a loaded machine the server may refuse for a moment.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (m_connection)
                xcb_disconnect(m_connection);
            m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
            if (!xcb_connection_has_error(m_connection))
                break;
            QThread::msleep(100);
        }
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "cannot connect to the X server %s\n", qPrintable(display));
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        // Qt sends its answer to the root for structure or redirect listeners.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ok = m_protocols && m_ping;
        if (!m_ok)
            std::fprintf(stderr, "the X server named no WM_PROTOCOLS or _NET_WM_PING atom\n");
    }
    ~WindowWatch()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }

    // Handles what arrived; `now` is the bench's clock in ms.
    void poll(double now, Start *start, bool pinging)
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && !m_window) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect && answersPings(map->window)) {
                    m_window = map->window;
                    start->mapMs = now;
                }
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == m_protocols && message->data.data32[0] == m_ping
                    && message->data.data32[1] == m_sequence && m_sentMs >= 0) {
                    const double roundTrip = now - m_sentMs;
                    if (start->answerMs < 0)
                        start->answerMs = now - start->mapMs;
                    start->longestPingMs = std::max(start->longestPingMs, roundTrip);
                    if (m_sentMs >= 0 && overlapsCleaner(*start, m_sentMs))
                        start->longestCleanerPingMs = std::max(start->longestCleanerPingMs, roundTrip);
                    start->longestActionPingMs
                        = std::max(start->longestActionPingMs, actionWait(*start, m_sentMs, now));
                    noteSessionWait(start, m_sentMs, now);
                    if (start->session && start->pageMs >= 0 && m_sentMs >= start->pageMs
                        && (start->quitMs < 0 || m_sentMs < start->quitMs)
                        && sessionEnd(*start, now) - m_sentMs > kSlowPingMs)
                        start->slowPings.emplace_back(m_sentMs - start->pageMs, sessionEnd(*start, now) - m_sentMs);
                    m_sentMs = -1;
                }
            }
            free(event);
        }
        if (!m_window)
            return;
        if (m_sentMs >= 0) {
            // The one outstanding counts while it waits.
            start->longestPingMs = std::max(start->longestPingMs, now - m_sentMs);
            if (overlapsCleaner(*start, m_sentMs))
                start->longestCleanerPingMs = std::max(start->longestCleanerPingMs, now - m_sentMs);
            start->longestActionPingMs = std::max(start->longestActionPingMs, actionWait(*start, m_sentMs, now));
            noteSessionWait(start, m_sentMs, now);
            return;
        }
        if (pinging)
            sendPing(now);
    }

private:
    // Now, or the quit's begin once it began: the session's waits end there
    // (the quit is timed apart).
    static double sessionEnd(const Start &start, double now)
    {
        return start.quitMs >= 0 ? std::min(now, start.quitMs) : now;
    }

    // A ping's wait (answered or still waiting) during the session, from
    // the first page until the quit began, and during each search from its
    // Enter until 500 ms after its page.
    static void noteSessionWait(Start *start, double sentMs, double now)
    {
        if (!start->session || start->pageMs < 0 || now < start->pageMs
            || (start->quitMs >= 0 && sentMs >= start->quitMs))
            return;
        const double wait = sessionEnd(*start, now) - std::max(sentMs, start->pageMs);
        if (wait > start->longestSessionPingMs) {
            start->longestSessionPingMs = wait;
            start->longestSessionPingAtMs = std::max(sentMs, start->pageMs) - start->pageMs;
        }
        for (Start::Search &search : start->searches) {
            if (now < search.askedMs || (search.pageMs >= 0 && sentMs > search.pageMs + 500))
                continue;
            search.longestPingMs = std::max(search.longestPingMs, now - std::max(sentMs, search.askedMs));
        }
    }

    // A ping sent before the cleaner ended, answered (or waiting) after it began.
    static bool overlapsCleaner(const Start &start, double sentMs)
    {
        return start.cleaningMs >= 0 && (start.cleanedMs < 0 || sentMs <= start.cleanedMs);
    }

    // How long a ping waited (answered or not) from the action on, while
    // it was sent before 500 ms after the action's result: what was before
    // the action is not its doing (a ping sent earlier counts from the
    // action). -1 for none; none once the quit began (the window goes: its
    // end is timed instead).
    static double actionWait(const Start &start, double sentMs, double now)
    {
        if (start.actingMs < 0 || now < start.actingMs || start.action == "quit")
            return -1;
        if (start.resultMs >= 0 && sentMs > start.resultMs + 500)
            return -1;
        return now - std::max(sentMs, start.actingMs);
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : 0;
        free(reply);
        return result;
    }

    // The client's helper windows (1x1, no protocols) are not its main window.
    bool answersPings(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
        bool found = false;
        if (reply && reply->format == 32) {
            const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                found = found || atoms[i] == m_ping;
        }
        free(reply);
        return found;
    }

    void sendPing(double now)
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = m_protocols;
        event.data.data32[0] = m_ping;
        event.data.data32[1] = ++m_sequence;
        event.data.data32[2] = m_window;
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
        m_sentMs = now;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_atom_t m_protocols = 0;
    xcb_atom_t m_ping = 0;
    uint32_t m_sequence = 0;
    double m_sentMs = -1;
    bool m_ok = false;
};

// The stored files of the account as the client keeps them: files/<c>/<c>/<uuid>,
// private. Empty: what a start does with them depends on their number, not
// their size, and the machine's disk is shared. Made anew for each size.
bool makeStoredFiles(const QString &filesDir, int count)
{
    std::mt19937 random(20261216);
    const char hex[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        QByteArray name(32, '0');
        for (char &c : name)
            c = hex[random() % 16];
        const QByteArray folder = QFile::encodeName(filesDir) + name.left(1) + '/' + name.mid(1, 1) + '/';
        if (i < 256 && !QDir().mkpath(QFile::decodeName(folder)))
            return false;
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (!QDir().mkpath(QFile::decodeName(folder)))
                return false;
            --i;
            continue;
        }
        ::close(fd);
    }
    return true;
}

// A port on 127.0.0.1 with no server behind it: connections are refused at once.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 9;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Starts Xvfb on the first free display from :91; empty on failure.
class Xvfb
{
public:
    ~Xvfb()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    QString start()
    {
        for (int display = 91; display < 160; ++display) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
                continue;
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start(QStringLiteral("Xvfb"),
                { QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
            if (!m_process.waitForStarted(5000))
                return QString();
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
                if (QFile::exists(socket))
                    return QStringLiteral(":%1").arg(display);
                QThread::msleep(20);
            }
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        return QString();
    }

private:
    QProcess m_process;
};

// The installation folder: the client (a hard link, so it finds its
// config.cfg beside it), log.cfg, and a config.cfg pointing every service
// at a closed local port.
bool makeInstallation(const QString &buildBin, const QString &dir)
{
    QDir().mkpath(dir);
    const QString client = dir + QStringLiteral("/norvanemailclient");
    QFile::remove(client);
    if (::link(QFile::encodeName(buildBin + QStringLiteral("/norvanemailclient")).constData(),
            QFile::encodeName(client).constData())
            != 0
        && !QFile::copy(buildBin + QStringLiteral("/norvanemailclient"), client))
        return false;
    for (const char *name : { "config.cfg", "log.cfg" }) {
        QFile::remove(dir + QLatin1Char('/') + QLatin1String(name));
        if (!QFile::copy(
                buildBin + QLatin1Char('/') + QLatin1String(name), dir + QLatin1Char('/') + QLatin1String(name)))
            return false;
    }
    QFile::setPermissions(dir + QStringLiteral("/config.cfg"), QFile::ReadOwner | QFile::WriteOwner);
    const quint16 port = closedPort();
    QSettings config(dir + QStringLiteral("/config.cfg"), QSettings::IniFormat);
    config.beginGroup(QStringLiteral("Main"));
    config.setValue(QStringLiteral("registry_host"), QStringLiteral("127.0.0.1"));
    config.setValue(QStringLiteral("registry_port"), port);
    config.setValue(QStringLiteral("registry_cert_file"), dir + QStringLiteral("/no-registry-ca.pem"));
    config.setValue(QStringLiteral("update_host"), QStringLiteral("127.0.0.1"));
    config.setValue(QStringLiteral("update_port"), port);
    config.setValue(QStringLiteral("external_ip_url"), QStringLiteral("http://127.0.0.1:%1/").arg(port));
    config.endGroup();
    config.sync();
    return config.status() == QSettings::NoError;
}

// The password saved to disk, as a user who ticked "save password" has it,
// so the client starts without asking.
bool savePassword(const QString &installation)
{
    SettingsProvider::setConfigDir(installation);
    PasswordHolder::instance()->setPassword(MessageStoreFixture::password());
    if (!PasswordHolder::instance()->savePasswordToDisk())
        return false;
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    QSettings settings(dataHome + QStringLiteral("/NorvaneMailClient/config/settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("first_start"), false);
    settings.setValue(QStringLiteral("ask_password"), false);
    settings.setValue(QStringLiteral("save_password"), true);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The process's peak (VmHWM) and present (VmRSS) resident memory; -1 when
// unknown.
void memoryMiB(qint64 pid, double *peak, double *resident)
{
    *peak = *resident = -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            *peak = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        else if (line.startsWith("VmRSS:"))
            *resident = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
}

// ---- The start's check of the store file (every start)

const QByteArray kCheckBeginsLine = "The store file check begins";
const QByteArray kCheckEndedLine = "The store file check ended after";
const QByteArray kCheckUnfinishedLine = "The store file check reached no verdict in";

// The number after `word` in a client's log line; -1 when there is none.
double numberAfter(const QByteArray &line, const QByteArray &word);

void readCheckLine(const QByteArray &line, double now, Start *start)
{
    if (line.contains(kCheckBeginsLine)) {
        ++start->checkBegins;
        if (start->firstCheckBeganMs < 0)
            start->firstCheckBeganMs = now;
    }
    const int ended = line.indexOf(kCheckEndedLine);
    if (ended >= 0) {
        const int colon = line.indexOf("ms:", ended);
        const QByteArray outcome = colon >= 0 ? line.mid(colon + 3).trimmed() : QByteArray("(no outcome)");
        start->checkOutcomes << outcome;
        if (start->verdictMs < 0 && (outcome == "sound" || outcome == "damaged")) {
            start->verdictMs = now;
            start->verdict = outcome;
        }
    }
    if (line.contains(kCheckUnfinishedLine))
        start->checkUnfinished = true;
}

// The bytes the client's store check threads read (each thread named
// "StoreCheck": its read calls, page cache hits included), from
// /proc/PID/task: new threads looked for every 20 ms, a check thread's
// count read at every poll; its reads after the last poll before it ended
// are missed (a few ms of reading).
class CheckThreadReads
{
public:
    void poll(qint64 pid, double now)
    {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        QStringList tids = m_check.keys();
        if (now >= m_nextLookMs) {
            m_nextLookMs = now + 20;
            tids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        }
        for (const QString &tid : qAsConst(tids)) {
            if (m_other.value(tid) >= 5)
                continue;
            if (!m_check.contains(tid)) {
                QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
                if (!comm.open(QIODevice::ReadOnly))
                    continue;
                // A thread is named just after it began: one that is not
                // named so is looked at a few times before it counts as another.
                if (!comm.readAll().startsWith("StoreCheck")) {
                    ++m_other[tid];
                    continue;
                }
                m_check.insert(tid, 0);
            }
            QFile io(tasks + QLatin1Char('/') + tid + QStringLiteral("/io"));
            if (!io.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : io.readAll().split('\n')) {
                if (line.startsWith("rchar:"))
                    m_check[tid] = std::max(m_check.value(tid), line.mid(6).trimmed().toLongLong());
            }
        }
    }
    // -1 when no check thread was seen.
    qint64 total() const
    {
        if (m_check.isEmpty())
            return -1;
        qint64 sum = 0;
        for (const qint64 bytes : m_check)
            sum += bytes;
        return sum;
    }

private:
    QHash<QString, qint64> m_check;
    QHash<QString, int> m_other;
    double m_nextLookMs = 0;
};

// Whether the next start checks the store file, as the client's own
// StoreCheckSchedule reads check.ini now, and the record's keys that say
// why. Read before anything of the bench opens the store.
void readNextStart(const QString &storeFile, Start *start)
{
    start->nextStartChecks = StoreCheckSchedule(storeFile).due();
    const QSettings record(StoreCheckSchedule(storeFile).recordPath(), QSettings::IniFormat);
    QByteArrayList keys;
    for (const char *key : { "running", "check_owed", "damaged" })
        keys << QByteArray(key) + "=" + record.value(QLatin1String(key), QStringLiteral("-")).toString().toLatin1();
    keys << QByteArray("last_sound_check ") + (record.contains(QStringLiteral("last_sound_check")) ? "set" : "none");
    start->checkRecord = keys.join(", ");
}

// Whether the next start checks as the start's end asks: it ended without
// a verdict (or was ended by the bench) or found damage: it checks; it
// found the file sound and quit: it does not.
bool nextStartAsOwed(const Start &start)
{
    const bool owed = start.killed || start.verdict != "sound";
    return owed == start.nextStartChecks;
}

// One line for the start's check; `storeBytes` the store's size at the start.
void printCheck(const Start &start, qint64 storeBytes)
{
    QByteArrayList outcomes;
    for (const QByteArray &outcome : start.checkOutcomes) {
        if (!outcomes.contains(outcome))
            outcomes << outcome;
    }
    QByteArrayList counted;
    for (const QByteArray &outcome : outcomes)
        counted << QByteArray::number(start.checkOutcomes.count(outcome)) + "x " + outcome;
    const qint64 read = start.checkBytesRead;
    std::printf("                        store check: %d attempt(s) (%s); verdict: %s", start.checkBegins,
        counted.isEmpty() ? "none ended" : counted.join(", ").constData(),
        start.verdict.isEmpty() ? (start.checkBegins > 0 ? "none reached" : "none (no check began)")
                                : start.verdict.constData());
    if (start.verdictMs >= 0)
        std::printf(" %.0f ms after the first attempt began", start.verdictMs - start.firstCheckBeganMs);
    if (start.checkUnfinished)
        std::printf("; the client gave up and said so");
    if (read >= 0)
        std::printf("; its threads read %.2fx the store's size", double(read) / double(qMax<qint64>(1, storeBytes)));
    std::printf("\n                        next start checks: %s (%s; %s)%s\n", start.nextStartChecks ? "yes" : "no",
        start.checkRecord.constData(), start.killed ? "the bench ended the client" : "the client quit",
        nextStartAsOwed(start)      ? ""
            : start.nextStartChecks ? " UNEXPECTED"
                                    : " CHECK OWED DROPPED");
}

struct CheckFigures
{
    int starts = 0, begun = 0, verdicts = 0, asOwed = 0, maxAttempts = 0;
    // Sessions only: the start after each (on the store as it left it).
    int nextStarts = 0, nextStartsChecked = 0, nextStartsAsSaid = 0;
    std::vector<double> toVerdict, passes;
};

void addCheck(CheckFigures *figures, const Start &start, qint64 storeBytes)
{
    ++figures->starts;
    figures->begun += start.checkBegins > 0 ? 1 : 0;
    figures->maxAttempts = std::max(figures->maxAttempts, start.checkBegins);
    if (start.verdictMs >= 0) {
        ++figures->verdicts;
        figures->toVerdict.push_back(start.verdictMs - start.firstCheckBeganMs);
    }
    if (start.checkBytesRead >= 0)
        figures->passes.push_back(double(start.checkBytesRead) / double(qMax<qint64>(1, storeBytes)));
    figures->asOwed += nextStartAsOwed(start) ? 1 : 0;
}

double median(std::vector<double> values);

void summariseChecks(int messages, const CheckFigures &f)
{
    const auto maxOf = [](const std::vector<double> &values) {
        return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end());
    };
    std::printf("store check at %d messages: began in %d of %d starts, a verdict in %d, %d attempt(s) at most; from "
                "the first attempt to the verdict %.0f ms median, %.0f ms at most; its threads read %.2fx the store's "
                "size at most; the next start checks as the end asks in %d of %d\n",
        messages, f.begun, f.starts, f.verdicts, f.maxAttempts, median(f.toVerdict), maxOf(f.toVerdict),
        maxOf(f.passes), f.asOwed, f.starts);
    if (f.nextStarts > 0)
        std::printf("  the start after a session checked in %d of %d, as check.ini said in %d\n", f.nextStartsChecked,
            f.nextStarts, f.nextStartsAsSaid);
}

// ---- Actions during the start's check of the store file (--during-check)

const QByteArray kActingLine = "Acting for a timing tool:";
const QByteArray kActedLine = "Acted for a timing tool:";
const QByteArray kDownloadedLine = "Retr finished with uuid:";
// The client acts this long after the check began (it lasts ~0.3 s at
// 10,000 messages on an idle machine).
const int kActAfterCheckMs = 30;
// Messages the POP3 server holds for Update Mailbox.
const int kUpdateMessages = 50;
const char kSeededRefusal[] = "bench-refused-during-check";

// The number after `word` in a client's log line; -1 when there is none.
double numberAfter(const QByteArray &line, const QByteArray &word)
{
    const QList<QByteArray> words = line.simplified().split(' ');
    const int at = words.indexOf(word);
    bool ok = false;
    const double value = at >= 0 ? words.value(at + 1).toDouble(&ok) : -1;
    return ok ? value : -1;
}

// Reads a line of the client about its action; `expected` messages are
// downloaded by Update Mailbox.
void readActionLine(const QByteArray &line, double now, int expected, Start *start)
{
    if (start->checkBeganMs < 0 && line.contains(kCheckBeginsLine))
        start->checkBeganMs = now;
    if (line.contains(kCheckEndedLine)) {
        start->checkEndedMs = now;
        start->checkOwnMs = numberAfter(line.mid(line.indexOf(kCheckEndedLine)), "after");
    }
    if (start->actingMs < 0 && line.contains(kActingLine)) {
        start->actingMs = now;
        // Running, or waiting to begin again after an attempt that reached
        // no verdict: no verdict yet.
        start->actedDuringCheck
            = line.contains("the store check running") || line.contains("the store check waiting to begin again");
        start->checkReading = line.contains("the store check running");
        start->markedId = int(numberAfter(line, "message"));
    }
    if (start->actedMs < 0 && line.contains(kActedLine)) {
        start->actedMs = now;
        start->actionOwnMs = numberAfter(line, "in");
        start->actionDone = line.contains(" done ");
        const int subject = line.indexOf("subject: ");
        if (subject >= 0)
            start->draftSubject = line.mid(subject + 9).trimmed();
        if (start->action != "update" && start->action != "quit")
            start->resultMs = now;
    }
    if (start->actingMs < 0 || start->action != "update")
        return;
    if (line.contains(kDownloadedLine))
        start->downloadsMs.push_back(now);
    if (line.contains(kStoredLine)) {
        const int count = line.mid(line.indexOf(kStoredLine) + kStoredLine.size()).trimmed().split(' ').first().toInt();
        start->storedBatches.emplace_back(now, count);
        int stored = 0;
        for (const auto &batch : start->storedBatches)
            stored += batch.second;
        if (stored >= expected && start->resultMs < 0)
            start->resultMs = now;
    }
}

// Whether the start has what it needs of the action (a quit: the end of the
// process, which ends the watch by itself). One whose check never began
// (or that never acted) is given up 10 s after the first page.
bool actionSettled(const Start &start, double now)
{
    if (start.action.isEmpty())
        return true;
    if (start.action == "quit")
        return false;
    if (start.actingMs < 0)
        return start.pageMs >= 0 && now > start.pageMs + 10000;
    if (start.resultMs < 0)
        return now > start.actingMs + 30000;
    return now > start.resultMs + 500;
}

// Each message's time from its download to the commit of the batch that
// stored it (downloads and batches in order); the longest, -1 without any.
double longestDownloadToStored(const Start &start)
{
    double longest = -1;
    size_t download = 0;
    for (const auto &batch : start.storedBatches) {
        for (int i = 0; i < batch.second && download < start.downloadsMs.size(); ++i, ++download)
            longest = std::max(longest, batch.first - start.downloadsMs[download]);
    }
    return longest;
}

// The messages of the first POP3 session (the start's own check of the
// mailbox finds it empty) and of the second (Update Mailbox).
QStringList updateScript()
{
    return Pop3Script::session(QStringLiteral("bench"), QStringLiteral("secret"), {})
        + Pop3Script::session(QStringLiteral("bench"), QStringLiteral("secret"), incomingMailbox(kUpdateMessages));
}

// A refusal for Update Mailbox to reset (the user asks for the refused
// messages again).
bool seedRefusal()
{
    DbManager db;
    bool ok = false;
    DownloadRecords(&db).refuse(MessageStoreFixture::profileId(), QString::fromLatin1(kSeededRefusal),
        DownloadRecords::Refusal::Earlier, 1000, QStringLiteral("A refused message"), &ok);
    return ok;
}

// A count (or a value) the statement reads from the store file; -1 on failure.
int readNumber(sqlite3 *db, const char *sql, const QByteArray &text = QByteArray(), int number = 0)
{
    sqlite3_stmt *statement = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        if (!text.isNull())
            sqlite3_bind_text(statement, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int(statement, 1, number);
        if (sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

// What the action changed, read back from the store after the client ended
// (as the next start finds it): "kept" or "LOST" and what was looked at.
QByteArray keptAfter(const QString &storeFile, const Start &start)
{
    if (start.action == "quit") {
        const QSettings record(
            QFileInfo(storeFile).absolutePath() + QStringLiteral("/check.ini"), QSettings::IniFormat);
        return record.value(QStringLiteral("running"), true).toBool() ? "no clean end recorded" : "clean end recorded";
    }
    sqlite3 *db = MessageStoreFixture::openRawConnection(storeFile);
    if (!db)
        return "store unreadable";
    QByteArray kept;
    if (start.action == "markread") {
        const int read = start.markedId > 0
            ? readNumber(db, "SELECT is_read FROM email WHERE id = ?", QByteArray(), start.markedId)
            : -1;
        kept = (read == 1 ? "kept" : "LOST") + QByteArray(" (is_read of message ") + QByteArray::number(start.markedId)
            + ": " + QByteArray::number(read) + ")";
    } else if (start.action == "draft") {
        const int drafts
            = readNumber(db, "SELECT count(*) FROM email WHERE type = 3 AND subject = ?", start.draftSubject);
        kept = (drafts == 1 ? "kept" : "LOST") + QByteArray(" (draft rows: ") + QByteArray::number(drafts) + ")";
    } else if (start.action == "update") {
        const int refusals
            = readNumber(db, "SELECT count(*) FROM download_refusal WHERE uuid = ?", QByteArray(kSeededRefusal));
        const int stored = readNumber(
            db, "SELECT count(*) FROM uuid WHERE uuid LIKE 'bench-incoming-%' AND profile_id = ?", QByteArray(), 1);
        kept = (refusals == 0 ? "reset kept" : "reset LOST") + QByteArray(", ") + QByteArray::number(stored) + " of "
            + QByteArray::number(kUpdateMessages) + " messages " + (stored == kUpdateMessages ? "kept" : "LOST");
    }
    sqlite3_close_v2(db);
    return kept;
}

// With `untilSaved` the client runs until it saved the conversation headers
// (the first start on a store), not only until its figures are in; with
// `watchMs` until that long after the map as well.
struct ActionFigures
{
    bool duringCheck = false; // the check was reading the file at the action
    bool done = false;
    double longestPing = -1;
    double own = -1;
    double downloadToStored = -1;
    int downloaded = 0;
    double quit = -1;
    bool kept = false;
};

void printDuringCheckPlan(const QByteArray &action)
{
    std::printf("before every start the store check is owed as after an unclean end (check.ini: running, "
                "check_owed); the client %s %d ms after the check began\n",
        action == "markread"    ? "selects the first unread message of the list"
            : action == "draft" ? "saves as a draft the composer it opened and filled when the window showed"
            : action == "update"
            ? "clicks Update Mailbox (the start's own check of the mailbox finds it empty; the second session holds "
              "the new messages)"
            : "quits as when the user answers Yes",
        kActAfterCheckMs);
    if (action == "update")
        std::printf("the account's POP3 server (scripted, on 127.0.0.1) holds %d new messages for Update Mailbox; a "
                    "refusal waits for its reset\n",
            kUpdateMessages);
}

// One start's figures of the action; `kept` is what the store kept of it.
ActionFigures reportDuringCheck(const Start &start, const QByteArray &kept)
{
    ActionFigures f;
    f.duringCheck = start.actingMs >= 0 && start.actedDuringCheck;
    f.done = start.actionDone;
    f.longestPing = start.longestActionPingMs;
    f.own = start.actionOwnMs;
    f.downloadToStored = longestDownloadToStored(start);
    f.downloaded = int(start.downloadsMs.size());
    f.quit = start.action == "quit" && start.exitMs >= 0 && start.actingMs >= 0 ? start.exitMs - start.actingMs : -1;
    f.kept = !kept.contains("LOST") && !kept.contains("unreadable") && !kept.contains("no clean")
        && nextStartAsOwed(start);
    if (start.actingMs < 0) {
        std::printf("                        no action: the check %s\n",
            start.checkBeganMs < 0 ? "never began" : "began, the client did not act");
        return f;
    }
    std::printf(
        "                        check began %7.0f ms after the window; %s %5.0f ms after it, the check %s; its "
        "own time %7.1f ms (%s)\n",
        start.checkBeganMs - start.windowMs, start.action.constData(), start.actingMs - start.checkBeganMs,
        !f.duringCheck           ? "had ended (figure VOID)"
            : start.checkReading ? "running"
                                 : "waiting to begin again after an attempt without a verdict",
        f.own, f.done ? "done" : "FAILED");
    if (start.action != "quit")
        std::printf("                        longest ping from the action until 500 ms after its result %5.0f ms%s\n",
            f.longestPing, start.resultMs < 0 ? " (no result)" : "");
    if (start.action == "update")
        std::printf("                        downloaded %d, stored %d, longest from a download to its storage %6.0f "
                    "ms\n",
            f.downloaded, start.stored, f.downloadToStored);
    if (start.action == "quit")
        std::printf("                        the process ended %6.0f ms after the Yes\n", f.quit);
    std::printf("                        store after the start: %s\n", kept.constData());
    return f;
}

double median(std::vector<double> values);

void summariseDuringCheck(
    const QByteArray &action, int messages, bool busyClient, const std::vector<ActionFigures> &all)
{
    std::vector<double> pings, owns, stored, quits;
    int valid = 0, kept = 0;
    for (const ActionFigures &f : all) {
        kept += f.kept ? 1 : 0;
        if (!f.duringCheck)
            continue;
        ++valid;
        pings.push_back(f.longestPing);
        owns.push_back(f.own);
        if (action == "update")
            stored.push_back(f.downloadToStored);
        if (action == "quit")
            quits.push_back(f.quit);
    }
    const auto maxOf = [](const std::vector<double> &values) {
        return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end());
    };
    std::printf("\n%s during the check at %d messages, %s: %d of %d starts acted before the check's verdict\n",
        action.constData(), messages, busyClient ? "busy client cores" : "idle", valid, int(all.size()));
    if (action != "quit")
        std::printf(
            "  longest ping from the action until 500 ms after its result: %.0f ms median, %.0f ms at most (goal "
            "<= 200 ms)\n",
            median(pings), maxOf(pings));
    std::printf("  the action's own time: %.1f ms median, %.1f ms at most\n", median(owns), maxOf(owns));
    if (action == "update")
        std::printf(
            "  from a download to its storage: %.0f ms at most over the starts (goal <= 2000 ms)\n", maxOf(stored));
    if (action == "quit")
        std::printf("  from the Yes to the end of the process: %.0f ms median, %.0f ms at most (goal <= 2000 ms)\n",
            median(quits), maxOf(quits));
    std::printf("  store after the start: kept in %d of %d starts\n", kept, int(all.size()));
}

// ---- A user's session from the first page on (--session)

const QByteArray kSessionLine = "Session action for a timing tool:";
const QByteArray kStallLine = "Window stall for a timing tool:";
const QByteArray kSearchPageLine = "rows of a search";
// The figures of a start are read this long after its session's quit at most.
const int kQuitWaitMs = 60000;

struct SessionPlan
{
    double minutes = 0;
    int markMs = 2000;
    int arriveMs = 3000;
    QString searchText = QStringLiteral("Quinn");
    int searches = 2;
    bool cold = false;
    QString storeFile;

    bool active() const { return minutes > 0; }
    int durationMs() const { return int(minutes * 60000); }
    // The first search 20 s after the first page, the others spread over
    // the session; each has 15 s for its page and its clearing.
    std::vector<int> searchTimes() const
    {
        std::vector<int> times;
        for (int i = 0; i < searches; ++i) {
            const int at = 20000 + int(qint64(i) * durationMs() / std::max(1, searches));
            if (at + 15000 <= durationMs())
                times.push_back(at);
        }
        return times;
    }
    // Sessions the POP3 server holds: the start's own check of the mailbox
    // and one for each click, with room for a few more.
    int arrivals() const { return arriveMs > 0 ? durationMs() / arriveMs + 10 : 0; }
    QString clientSpec() const
    {
        QStringList items;
        if (markMs > 0)
            items << QStringLiteral("mark=%1").arg(markMs);
        if (arriveMs > 0)
            items << QStringLiteral("update=%1").arg(arriveMs);
        for (const int at : searchTimes())
            items << QStringLiteral("search=%1:%2").arg(at).arg(searchText);
        items << QStringLiteral("quit=%1").arg(durationMs());
        return items.join(QLatin1Char(';'));
    }
};

// One new message in each POP3 session after the first (which the start's
// own check of the mailbox finds empty).
QStringList sessionScript(int sessions)
{
    QStringList script = Pop3Script::session(QStringLiteral("bench"), QStringLiteral("secret"), {});
    for (int i = 0; i < sessions; ++i) {
        const QByteArray text = "From: Dana Arriving <dana.arriving@example.net>\r\n"
                                "To: Ben Chmark <ben.chmark@example.org>\r\n"
                                "Subject: Arriving during the session "
            + QByteArray::number(i)
            + "\r\n"
              "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
              "Message-ID: <session."
            + QByteArray::number(i)
            + "@example.net>\r\n"
              "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "A message that came during the session.\r\n";
        script += Pop3Script::session(
            QStringLiteral("bench"), QStringLiteral("secret"), { { QStringLiteral("bench-session-%1").arg(i), text } });
    }
    return script;
}

// Drops the store's pages from the page cache without writing anything
// out: what the client has not written back yet stays.
void dropCleanPages(const QString &storeFile)
{
    for (const QString &path : { storeFile, storeFile + QStringLiteral("-wal") }) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The same on a thread of its own: dropping what the store check has just
// read held the bench's loop for up to 0.7 s, and the client's answers to
// the pings that came meanwhile were timed late by as much. One drop at a
// time; the last one ends before the process does.
void dropCleanPagesAside(const QString &storeFile)
{
    static std::future<void> last;
    if (last.valid())
        last.wait();
    last = std::async(std::launch::async, dropCleanPages, storeFile);
}

void readSessionLine(const QByteArray &line, double now, double rss, const SessionPlan &plan, Start *start)
{
    if (line.contains(kSearchPageLine) && !start->searches.empty() && start->searches.back().pageMs < 0) {
        start->searches.back().pageMs = now;
        start->searches.back().rows = int(numberAfter(line.mid(line.indexOf("shown:")), "shown:"));
    }
    const int stall = line.indexOf(kStallLine);
    if (stall >= 0)
        start->stalls << line.mid(stall + kStallLine.size()).trimmed();
    const int at = line.indexOf(kSessionLine);
    if (at < 0)
        return;
    const QByteArray what = line.mid(at + kSessionLine.size()).trimmed();
    if (what.startsWith("mark ") && what.contains(" of message ")) {
        const bool done = what.contains(" done ");
        start->marksDone += done ? 1 : 0;
        start->marksFailed += done ? 0 : 1;
        start->longestMarkMs = std::max(start->longestMarkMs, numberAfter(what, "in"));
        if (done)
            start->marks.emplace_back(int(numberAfter(what, "message")), what.contains(" read done"));
        if (plan.cold)
            dropCleanPagesAside(plan.storeFile);
    } else if (what.startsWith("update clicked")) {
        ++start->updatesClicked;
    } else if (what.startsWith("update skipped")) {
        ++start->updatesSkipped;
    } else if (what.startsWith("search for")) {
        Start::Search search;
        search.askedMs = now;
        search.peakRssMiB = rss;
        start->searches.push_back(search);
    } else if (what.startsWith("search cleared")) {
        if (!start->searches.empty())
            start->searches.back().clearedMs = now;
    } else if (what.startsWith("quit")) {
        start->quitMs = now;
        start->endRssMiB = rss;
    }
}

// What the store kept of the session, read after the client ended: each
// marked message's last state, the arrivals, the removed rows left.
struct SessionKept
{
    int marked = 0; // messages marked
    int markKept = 0; // whose last mark the store holds
    int arrived = -1; // session messages stored
    int removedLeft = -1; // completely removed messages not cleaned
    QByteArray text;
};

SessionKept sessionKept(const QString &storeFile, const Start &start)
{
    SessionKept kept;
    QHash<int, bool> last;
    for (const auto &mark : start.marks)
        last[mark.first] = mark.second;
    sqlite3 *db = MessageStoreFixture::openRawConnection(storeFile);
    if (!db) {
        kept.text = "store unreadable";
        return kept;
    }
    QByteArrayList lost;
    for (auto it = last.constBegin(); it != last.constEnd(); ++it) {
        ++kept.marked;
        const int read = readNumber(db, "SELECT is_read FROM email WHERE id = ?", QByteArray(), it.key());
        if (read == (it.value() ? 1 : 0))
            ++kept.markKept;
        else
            lost << QByteArray::number(it.key()) + (it.value() ? " (marked read)" : " (marked unread)");
    }
    kept.arrived = readNumber(
        db, "SELECT count(*) FROM uuid WHERE uuid LIKE 'bench-session-%' AND profile_id = ?", QByteArray(), 1);
    kept.removedLeft = readNumber(db, "SELECT count(*) FROM email WHERE is_completely_removed = ?", QByteArray(), 1);
    sqlite3_close_v2(db);
    kept.text = QByteArray::number(kept.markKept) + " of " + QByteArray::number(kept.marked)
        + " marked messages as last marked" + (kept.markKept == kept.marked ? "" : " (LOST: " + lost.join(", ") + ")")
        + ", " + QByteArray::number(kept.arrived) + " arrivals stored, " + QByteArray::number(kept.removedLeft)
        + " removed messages left";
    return kept;
}

struct SessionFigures
{
    double longestPing = -1;
    double maxRss = -1;
    std::vector<double> searchPages, searchPings, searchRss;
    bool complete = false; // every mark done and kept, every arrival stored
    double quit = -1; // from the quit's begin to the process's end
};

SessionFigures reportSession(const Start &start, const SessionKept &kept, int waiting)
{
    SessionFigures f;
    f.longestPing = start.longestSessionPingMs;
    f.maxRss = start.maxRssMiB;
    std::printf("                        session: longest ping %5.0f ms (sent %6.1f s after the first page), max "
                "RSS %6.1f MiB, RSS at the quit %6.1f MiB\n",
        start.longestSessionPingMs, start.longestSessionPingAtMs / 1000.0, start.maxRssMiB, start.endRssMiB);
    QByteArrayList slow;
    for (const auto &ping : start.slowPings) {
        if (slow.size() < 12)
            slow << QByteArray::number(ping.first / 1000.0, 'f', 1) + " s: " + QByteArray::number(ping.second, 'f', 0)
                    + " ms";
    }
    std::printf("                        pings over %.0f ms: %d%s%s\n", kSlowPingMs, int(start.slowPings.size()),
        slow.isEmpty() ? "" : ", sent after the first page at ", slow.join(", ").constData());
    for (const QByteArray &stall : start.stalls)
        std::printf("                        window stall (the client's samples of its thread): %s\n", stall.constData());
    if (start.firstCheckBeganMs >= 0)
        std::printf("                        the check began %.1f s after the first page%s\n",
            (start.firstCheckBeganMs - start.pageMs) / 1000.0,
            start.verdictMs >= 0 ? qPrintable(
                QStringLiteral(", its verdict %1 s after it").arg((start.verdictMs - start.pageMs) / 1000.0, 0, 'f', 1))
                                 : "");
    std::printf("                        marks: %d done, %d failed, the longest %6.1f ms of the window's time; "
                "Update Mailbox %d clicked, %d skipped (a receive ran); %d messages stored\n",
        start.marksDone, start.marksFailed, start.longestMarkMs, start.updatesClicked, start.updatesSkipped,
        start.stored);
    for (const Start::Search &search : start.searches) {
        const double page = search.pageMs >= 0 ? search.pageMs - search.askedMs : -1;
        std::printf("                        search: its page (%d rows) %6.0f ms after Enter, longest ping from "
                    "Enter until 500 ms after the page %5.0f ms, peak RSS %6.1f MiB until cleared\n",
            search.rows, page, search.longestPingMs, search.peakRssMiB);
        f.searchPages.push_back(page);
        f.searchPings.push_back(search.longestPingMs);
        f.searchRss.push_back(search.peakRssMiB);
    }
    std::printf("                        the quit ended the process %6.0f ms after it began; store after the "
                "session: %s (%d were waiting for the cleaner)\n",
        start.exitMs >= 0 && start.quitMs >= 0 ? start.exitMs - start.quitMs : -1.0, kept.text.constData(), waiting);
    f.complete = start.marksFailed == 0 && kept.markKept == kept.marked && kept.arrived == start.stored;
    f.quit = start.exitMs >= 0 && start.quitMs >= 0 ? start.exitMs - start.quitMs : -1.0;
    return f;
}

double median(std::vector<double> values);

void summariseSessions(const SessionPlan &plan, int messages, const std::vector<SessionFigures> &all)
{
    std::vector<double> pings, rsses, pages, searchPings, searchRsses, quits;
    int complete = 0;
    for (const SessionFigures &f : all) {
        pings.push_back(f.longestPing);
        quits.push_back(f.quit);
        rsses.push_back(f.maxRss);
        pages.insert(pages.end(), f.searchPages.begin(), f.searchPages.end());
        searchPings.insert(searchPings.end(), f.searchPings.begin(), f.searchPings.end());
        searchRsses.insert(searchRsses.end(), f.searchRss.begin(), f.searchRss.end());
        complete += f.complete ? 1 : 0;
    }
    const auto maxOf = [](const std::vector<double> &values) {
        return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end());
    };
    std::printf("\nsessions of %.1f min at %d messages%s:\n", plan.minutes, messages,
        plan.cold ? " (store dropped from the page cache after every mark)" : "");
    std::printf("  the GUI thread's longest ping over the session: %.0f ms median, %.0f ms at most (goal <= 200 ms)\n",
        median(pings), maxOf(pings));
    std::printf("  peak memory: %.1f MiB median, %.1f MiB at most (goal < 250 MiB)\n", median(rsses), maxOf(rsses));
    if (!pages.empty()) {
        std::printf("  a search's page after Enter: %.0f ms median, %.0f ms at most; longest ping from Enter until "
                    "500 ms after its page %.0f ms median, %.0f ms at most (goal <= 200 ms); peak RSS during a "
                    "search %.1f MiB at most\n",
            median(pages), maxOf(pages), median(searchPings), maxOf(searchPings), maxOf(searchRsses));
    }
    std::printf("  the quit, from its begin to the process's end: %.0f ms median, %.0f ms at most\n", median(quits),
        maxOf(quits));
    std::printf("  every mark done and kept, every arrival stored: %d of %d sessions\n", complete, int(all.size()));
}

// With `action` (--during-check) the client acts during the start's check
// of the store file.
Start runClient(const QString &client, const QString &display, const QString &click, int incoming, int watchMs,
    QByteArray *log, bool untilSaved = false, int cleanerMs = 0, const QByteArray &action = QByteArray(),
    const SessionPlan &session = SessionPlan())
{
    bool saved = false;
    Start start;
    start.action = action;
    start.session = session.active();
    const int timeoutMs = kTimeoutMs + (session.active() ? session.durationMs() + kQuitWaitMs : 0);
    WindowWatch watch(display);
    if (!watch.ok())
        std::fprintf(stderr, "cannot watch the X server; no map and answer figures\n");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    if (!click.isEmpty())
        env.insert(QStringLiteral("NMC_OPEN_FOLDER_AFTER_FIRST_PAGE"), click);
    if (cleanerMs > 0)
        env.insert(QStringLiteral("NMC_CLEANER_INTERVAL_MS"), QString::number(cleanerMs));
    if (!action.isEmpty())
        env.insert(QStringLiteral("NMC_ACT_DURING_STORE_CHECK"),
            QStringLiteral("%1:%2").arg(QString::fromLatin1(action)).arg(kActAfterCheckMs));
    if (session.active())
        env.insert(QStringLiteral("NMC_TIMING_SESSION"), session.clientSpec());
    if (session.active())
        env.insert(QStringLiteral("NMC_TIMING_STALLS"), QString::number(int(kSlowPingMs)));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QFileInfo(client).absolutePath());
    QElapsedTimer timer;
    timer.start();
    process.start(client, QStringList());
    if (!process.waitForStarted(10000))
        return start;
    const qint64 pid = process.processId();
    CheckThreadReads checkReads;
    QByteArray pending;
    qint64 settleUntil = -1;
    while (timer.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(2);
        const QByteArray chunk = process.readAll();
        const double now = timer.nsecsElapsed() / 1e6;
        const bool watching = start.mapMs < 0 || now < start.mapMs + watchMs || start.session;
        double peak = -1;
        double rss = -1;
        memoryMiB(pid, &peak, &rss);
        checkReads.poll(pid, now);
        for (Start::Search &search : start.searches) {
            if (search.clearedMs < 0)
                search.peakRssMiB = std::max(search.peakRssMiB, rss);
        }
        if (watch.ok())
            watch.poll(now, &start,
                settleUntil < 0 || timer.elapsed() < settleUntil || (untilSaved && !saved)
                    || (cleanerMs > 0 && start.cleanedMs < 0) || watching);
        log->append(chunk);
        pending += chunk;
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            readCheckLine(line, now, &start);
            if (!action.isEmpty())
                readActionLine(line, now, incoming, &start);
            if (session.active())
                readSessionLine(line, now, rss, session, &start);
            if (start.windowMs < 0 && line.contains(kWindowLine))
                start.windowMs = now;
            if (start.pageMs < 0 && line.contains(kPageLine)) {
                start.pageMs = now;
                settleUntil = timer.elapsed() + kSettleMs;
            }
            if (start.walkMs < 0 && line.contains(kWalkLine))
                start.walkMs
                    = line.mid(line.indexOf(kWalkLine) + kWalkLine.size()).trimmed().split(' ').first().toDouble()
                    / 1000.0;
            if (start.clickMs < 0 && line.contains(kClickLine))
                start.clickMs = now;
            if (line.contains(kSavedLine))
                saved = true;
            if (start.cleaningMs < 0 && line.contains(kCleaningLine))
                start.cleaningMs = now;
            if (start.cleanedMs < 0 && line.contains(kCleanedLine)) {
                start.cleanedMs = now;
                const QList<QByteArray> words = line.mid(line.indexOf(kCleanedLine) + kCleanedLine.size()).split(' ');
                // "N of account A removed in T ms; ..."
                start.cleaned = words.value(1).toInt();
                const int in = words.indexOf("in");
                start.cleanerOwnMs = in >= 0 ? words.value(in + 1).toDouble() : -1;
                const int longest = words.indexOf("longest");
                start.cleanerBatchMs = longest >= 0 ? words.value(longest + 1).toDouble() : -1;
                const int turn = words.indexOf("turn");
                start.cleanerWaitMs = turn >= 0 ? words.value(turn + 1).toDouble() : -1;
                if (settleUntil >= 0)
                    settleUntil = std::max(settleUntil, timer.elapsed() + 500);
            }
            if (line.contains(kStoredLine)) {
                start.stored
                    += line.mid(line.indexOf(kStoredLine) + kStoredLine.size()).trimmed().split(' ').first().toInt();
                start.storedMs = now;
                // The GUI thread is watched until the receiver is done.
                if (start.stored >= incoming && settleUntil >= 0)
                    settleUntil = std::max(settleUntil, timer.elapsed() + 500);
            }
            // A click before the first page makes its page the first one shown.
            if (start.clickMs >= 0 && start.clickPageMs < 0
                && (line.contains(kNextPageLine) || line.contains(kPageLine))) {
                start.clickPageMs = now;
                // Memory is watched as long after the clicked page.
                settleUntil = timer.elapsed() + kSettleMs;
            }
        }
        if (peak > start.maxRssMiB)
            start.maxRssMiB = peak;
        if (settleUntil >= 0 && timer.elapsed() >= settleUntil && start.stored >= incoming && (saved || !untilSaved)
            && (cleanerMs <= 0 || start.cleanedMs >= 0) && !watching && actionSettled(start, now))
            break;
    }
    start.checkBytesRead = checkReads.total();
    start.killed = process.state() != QProcess::NotRunning;
    if (session.active() && process.state() == QProcess::NotRunning) {
        start.exitMs = timer.nsecsElapsed() / 1e6;
        // Its last lines (the check's end at the quit among them).
        const QByteArray rest = process.readAll();
        log->append(rest);
        for (const QByteArray &line : (pending + rest).split('\n'))
            readCheckLine(line, start.exitMs, &start);
    }
    if (!action.isEmpty() && process.state() == QProcess::NotRunning) {
        // The process ended by itself (the quit): its last lines.
        start.exitMs = timer.nsecsElapsed() / 1e6;
        const QByteArray rest = process.readAll();
        log->append(rest);
        pending += rest;
        for (const QByteArray &line : pending.split('\n')) {
            readCheckLine(line, start.exitMs, &start);
            readActionLine(line, start.exitMs, incoming, &start);
        }
        if (start.action == "quit")
            start.resultMs = start.exitMs;
    }
    process.kill();
    process.waitForFinished(10000);
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double best(const std::vector<double> &values)
{
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

struct Figures
{
    int messages = 0;
    double window = -1, page = -1, afterWindow = -1, rss = -1;
    double bestWindow = -1, bestPage = -1, bestRss = -1;
    double answer = -1, longestPing = -1, laterWalk = -1, click = -1, maxRss = -1, stored = -1;
    double cleanerPing = -1, cleanerTime = -1, worstCleanerPing = -1, worstCleanerTime = -1, worstCleanerHold = -1;
    int waiting = 0;
    std::vector<ActionFigures> actions;
    std::vector<SessionFigures> sessions;
    CheckFigures checks;
};

// The store as a version before the last update left it: without the
// indexes that update added (the first start makes them).
bool dropLaterIndexes(const QString &path)
{
    sqlite3 *db = MessageStoreFixture::openRawConnection(path);
    if (!db)
        return false;
    bool dropped = true;
    for (const char *index : { "email_important", "email_removed", "uuid_message", "public_key_email" })
        dropped = sqlite3_exec(db, (QByteArray("DROP INDEX IF EXISTS ") + index).constData(), nullptr, nullptr, nullptr)
                == SQLITE_OK
            && dropped;
    sqlite3_close_v2(db);
    return dropped;
}

// Messages of the store that wait for the cleaner.
int removedMessages(const QString &path)
{
    sqlite3 *db = MessageStoreFixture::openRawConnection(path);
    if (!db)
        return -1;
    int count = -1;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM email WHERE is_completely_removed = 1", -1, &statement, nullptr)
            == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    int runs = 3;
    int filesPerMessage = 2;
    QString logFile;
    QString click;
    bool clickBefore = false;
    int clickAfterMs = 100;
    int incoming = 0;
    int cleanerMs = 0;
    bool cold = false;
    int busy = 0;
    int watchMs = 0;
    bool busyClient = false;
    QByteArray duringCheck;
    SessionPlan session;
    bool afterUpdate = false;
    bool owed = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = qMax(1, args.at(++i).toInt());
            continue;
        }
        if (args.at(i) == QLatin1String("--log") && i + 1 < args.size()) {
            logFile = args.at(++i);
            continue;
        }
        if (args.at(i) == QLatin1String("--files") && i + 1 < args.size()) {
            filesPerMessage = qMax(0, args.at(++i).toInt());
            continue;
        }
        if (args.at(i) == QLatin1String("--click") && i + 1 < args.size()) {
            click = args.at(++i);
            continue;
        }
        if (args.at(i) == QLatin1String("--click-before") && i + 1 < args.size()) {
            click = args.at(++i);
            clickBefore = true;
            continue;
        }
        if (args.at(i) == QLatin1String("--cold")) {
            cold = true;
            continue;
        }
        if (args.at(i) == QLatin1String("--incoming") && i + 1 < args.size()) {
            incoming = qMax(0, args.at(++i).toInt());
            continue;
        }
        if (args.at(i) == QLatin1String("--cleaner") && i + 1 < args.size()) {
            cleanerMs = qMax(1, args.at(++i).toInt());
            continue;
        }
        if (args.at(i) == QLatin1String("--busy") && i + 1 < args.size()) {
            busy = qMax(0, args.at(++i).toInt());
            continue;
        }
        if (args.at(i) == QLatin1String("--watch") && i + 1 < args.size()) {
            watchMs = qMax(0, args.at(++i).toInt()) * 1000;
            continue;
        }
        if (args.at(i) == QLatin1String("--busy-client")) {
            busyClient = true;
            continue;
        }
        if (args.at(i) == QLatin1String("--during-check") && i + 1 < args.size()) {
            duringCheck = args.at(++i).toLatin1();
            if (!QByteArrayList { "markread", "draft", "update", "quit" }.contains(duringCheck)) {
                std::fprintf(stderr, "--during-check takes markread, draft, update or quit\n");
                return 2;
            }
            continue;
        }
        if (args.at(i) == QLatin1String("--owed")) {
            owed = true;
            continue;
        }
        if (args.at(i) == QLatin1String("--after-update")) {
            afterUpdate = true;
            continue;
        }
        if (args.at(i) == QLatin1String("--session") && i + 1 < args.size()) {
            session.minutes = qMax(0.0, args.at(++i).toDouble());
            continue;
        }
        if (args.at(i) == QLatin1String("--mark-every") && i + 1 < args.size()) {
            session.markMs = int(qMax(0.0, args.at(++i).toDouble()) * 1000);
            continue;
        }
        if (args.at(i) == QLatin1String("--arrive-every") && i + 1 < args.size()) {
            session.arriveMs = int(qMax(0.0, args.at(++i).toDouble()) * 1000);
            continue;
        }
        if (args.at(i) == QLatin1String("--search") && i + 1 < args.size()) {
            session.searchText = args.at(++i);
            continue;
        }
        if (args.at(i) == QLatin1String("--searches") && i + 1 < args.size()) {
            session.searches = qMax(0, args.at(++i).toInt());
            continue;
        }
        if (args.at(i) == QLatin1String("--click-after") && i + 1 < args.size()) {
            clickAfterMs = qMax(0, args.at(++i).toInt());
            continue;
        }
        bool ok = false;
        const int n = args.at(i).toInt(&ok);
        if (!ok || n < 1) {
            std::fprintf(stderr,
                "usage: bench_startup [--runs R] [--log FILE] [--files F] [--click FOLDER [--click-after MS]] "
                "[--click-before FOLDER] [--incoming M] [--cleaner MS] [--cold] [--busy B] [--busy-client] "
                "[--during-check ACTION] [--watch S] [--session MINUTES [--mark-every S] [--arrive-every S] "
                "[--search TEXT] [--searches N]] [--after-update] [--owed] [N ...]\n");
            return 2;
        }
        sizes.push_back(n);
    }
    if (sizes.empty())
        sizes = { 1000, 100000, 300000 };

    BusyLoops busyLoops;
    if (busy > 0) {
        const std::vector<int> cores = busyLoops.start(busy);
        if (cores.empty()) {
            std::fprintf(stderr, "not %d cores outside the bench's affinity for --busy (pin it with taskset)\n", busy);
            return 2;
        }
        std::printf(
            "%d busy loops (nice 0) on cores %s, outside the client's\n", busy, qPrintable(BusyLoops::names(cores)));
        // The load average follows them over a minute or so.
    }
    if (busyClient) {
        const std::vector<int> cores = busyLoops.startOnOwnCores();
        std::printf("%d busy loops (nice 0) on cores %s, the client's own\n", int(cores.size()),
            qPrintable(BusyLoops::names(cores)));
    }
    if (!duringCheck.isEmpty() && (incoming > 0 || cleanerMs > 0 || clickBefore)) {
        std::fprintf(stderr, "--during-check goes with none of --incoming, --cleaner and --click-before\n");
        return 2;
    }
    if (session.active() && (!duringCheck.isEmpty() || incoming > 0 || !click.isEmpty())) {
        std::fprintf(stderr, "--session goes with none of --during-check, --incoming, --click and --click-before\n");
        return 2;
    }
    if (session.active() && cleanerMs <= 0)
        cleanerMs = 30000;
    session.cold = session.active() && cold;
    BenchMachine::print();
    const QString buildDir = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    const QString buildBin = buildDir + QStringLiteral("/bin");
    if (!QFile::exists(buildBin + QStringLiteral("/norvanemailclient"))) {
        std::fprintf(stderr, "the client binary is missing in %s\n", qPrintable(buildBin));
        return 1;
    }
    // The media framework under the viewer's web engine keeps a registry of
    // its plugins in the user's cache folder. A user's machine has it from
    // the starts before (an update of the client leaves it alone); each
    // bench has a new HOME, so the registry is kept with the stores, and the
    // first start of every bench is not the first start ever on a machine
    // (which scans the plugins and flushes the registry on the GUI thread).
    const QString mediaRegistry = buildDir + QStringLiteral("/bench-cache/media-registry.bin");
    std::printf("media plugin registry %s\n",
        QFile::exists(mediaRegistry) ? "kept from an earlier bench" : "made by this bench's first start");
    qputenv("GST_REGISTRY_1_0", QFile::encodeName(mediaRegistry));
    Xvfb xvfb;
    const QString display = xvfb.start();
    if (display.isEmpty()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    std::printf("Xvfb on %s; %d starts per size; %d stored files per message; memory watched until %d ms after the "
                "first page%s\n",
        qPrintable(display), runs, filesPerMessage, kSettleMs, click.isEmpty() ? "" : " (and the clicked page)");
    if (!click.isEmpty())
        std::printf("a click on the folder \"%s\" %d ms after the %s\n", qPrintable(click), clickAfterMs,
            clickBefore ? "window (before the first page; each start paired with one without the click)"
                        : "first page");
    if (incoming > 0)
        std::printf("the account's POP3 server holds %d new messages at every start\n", incoming);
    if (duringCheck.isEmpty() && !session.active())
        std::printf("every counted start %s\n",
            owed ? "owes the store check (as after an end that was not clean)"
                 : "follows a clean quit after a sound check (the check is not due)");
    if (cleanerMs > 0)
        std::printf("the cleaner runs %d ms after the background threads start, on a store put back for every "
                    "start\n",
            cleanerMs);
    if (cold)
        std::printf("the store file is dropped from the page cache before every start\n");
    if (watchMs > 0)
        std::printf("the GUI thread and memory watched until %d s after the map\n", watchMs / 1000);
    if (!duringCheck.isEmpty())
        printDuringCheckPlan(duringCheck);
    if (session.active()) {
        std::printf(
            "a session of %.1f min from the first page: a mark every %.1f s, Update Mailbox every %.1f s (one new "
            "message a POP3 session), %d search(es) for \"%s\", a quit at the end%s\n",
            session.minutes, session.markMs / 1000.0, session.arriveMs / 1000.0, int(session.searchTimes().size()),
            qPrintable(session.searchText),
            session.cold ? "; the store dropped from the page cache after every mark" : "");
    }
    std::printf("\n");
    const QString clickSpec = click.isEmpty() ? QString()
                                              : QStringLiteral("%1:%2%3")
                                                    .arg(click)
                                                    .arg(clickAfterMs)
                                                    .arg(clickBefore ? QStringLiteral(":window") : QString());

    std::vector<Figures> results;
    for (const int messages : sizes) {
        MessageStoreFixture fixture(MessageStoreFixture::Shape { messages, 20261214 });
        if (!fixture.prepare(buildDir + QStringLiteral("/bench-cache"))) {
            std::fprintf(stderr, "cannot prepare a store of %d messages\n", messages);
            return 1;
        }
        if (fixture.generationSeconds() > 0)
            std::printf("generated %d messages in %.1f s\n", messages, fixture.generationSeconds());
        {
            QElapsedTimer made;
            made.start();
            const QString filesDir
                = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/NorvaneMailClient/data/files/");
            if (!makeStoredFiles(filesDir, messages * filesPerMessage)) {
                std::fprintf(stderr, "cannot make the stored files in %s\n", qPrintable(filesDir));
                return 1;
            }
            std::printf("made %d stored files in %.1f s\n", messages * filesPerMessage, made.elapsed() / 1000.0);
        }
        const QString installation = qEnvironmentVariable("HOME") + QStringLiteral("/installation");
        if (!makeInstallation(buildBin, installation) || !savePassword(installation)) {
            std::fprintf(stderr, "cannot set up the client's installation and password\n");
            return 1;
        }
        const QString client = installation + QStringLiteral("/norvanemailclient");
        std::vector<double> windows, pages, afterWindows, rsses, answers, pings, laterWalks, clicks;
        BenchMachine::printLoad("before this size");
        // The first start on the new store, as the first after an update of
        // the client: it restricts the folders' modes and reads every
        // message's headers, which it saves for the later starts (it runs
        // until it has). Printed, not counted: the figures are those of the
        // starts after it.
        if (afterUpdate && !dropLaterIndexes(fixture.dbFilePath())) {
            std::fprintf(stderr, "cannot drop the indexes of the update\n");
            return 1;
        }
        {
            QByteArray log;
            const qint64 firstStoreBytes = QFileInfo(fixture.dbFilePath()).size();
            Start first = runClient(client, display, QString(), 0, watchMs, &log, true);
            readNextStart(fixture.dbFilePath(), &first);
            std::printf("%7d messages, start 0 (the first on the store; not counted): window %7.0f ms, first page "
                        "%7.0f ms (+%6.0f ms), folders' modes %7.1f ms\n"
                        "                        longest ping until the headers were saved %5.0f ms, max RSS %6.1f "
                        "MiB\n",
                messages, first.windowMs, first.pageMs, first.pageMs - first.windowMs, first.walkMs,
                first.longestPingMs, first.maxRssMiB);
            const int indexes = log.indexOf("The store's later indexes");
            if (indexes >= 0)
                std::printf("                        %s\n",
                    log.mid(indexes, log.indexOf('\n', indexes) - indexes).trimmed().constData());
            const int saved = log.indexOf(kSavedLine);
            if (saved < 0)
                std::printf("                        (it saved no conversation headers)\n");
            else
                std::printf("                        %s\n",
                    log.mid(saved, log.indexOf('\n', saved) - saved).trimmed().constData());
            printCheck(first, firstStoreBytes);
        }
        const QString settledStore = fixture.dbFilePath() + QStringLiteral(".settled");
        QFile::remove(settledStore);
        const bool putBack = incoming > 0 || cleanerMs > 0 || !duringCheck.isEmpty() || session.active();
        session.storeFile = fixture.dbFilePath();
        if (duringCheck == "update" && !seedRefusal()) {
            std::fprintf(stderr, "cannot store a refusal for Update Mailbox to reset\n");
            return 1;
        }
        const int waiting = cleanerMs > 0 ? removedMessages(fixture.dbFilePath()) : 0;
        if (cleanerMs > 0)
            std::printf("                        %d messages of the store wait for the cleaner\n", waiting);
        if (putBack && (!settleStoreFile(fixture.dbFilePath()) || !QFile::copy(fixture.dbFilePath(), settledStore))) {
            std::fprintf(stderr, "cannot keep a copy of the store\n");
            return 1;
        }
        std::vector<double> beforeClicks, storedTimes, cleanerPings, cleanerTimes, cleanerHolds;
        std::vector<ActionFigures> actions;
        std::vector<SessionFigures> sessions;
        CheckFigures checks;
        for (int run = 0; run < runs; ++run) {
            // Each start with incoming mail begins from the same store (as
            // the first start left it) and a mailbox the store does not know.
            std::unique_ptr<ServerThread> serverThread;
            // Written out before the start: the client's first commit would
            // otherwise wait for the copy's pages to reach the disk.
            if (putBack && run > 0
                && (!putStoreBack(settledStore, fixture.dbFilePath()) || !writtenOut(fixture.dbFilePath()))) {
                std::fprintf(stderr, "cannot copy the store again\n");
                return 1;
            }
            // A start on a check owed: the record as an unclean end of a
            // start that owed one leaves it (the product's own record of it).
            if (!duringCheck.isEmpty() || session.active())
                StoreCheckSchedule(fixture.dbFilePath()).markRunning(true);
            else if (!owed && !asAfterCleanQuit(fixture.dbFilePath())) {
                std::fprintf(stderr, "cannot leave the store as a clean quit leaves it\n");
                return 1;
            }
            const qint64 storeBytes = QFileInfo(fixture.dbFilePath()).size();
            if (duringCheck == "update") {
                serverThread = std::make_unique<ServerThread>(QStringLiteral("pop3"));
                quint16 port = 0;
                if (!serverThread->listen(new ScriptedServer(updateScript()), &port) || !useIncomingServer(port)) {
                    std::fprintf(stderr, "cannot start the POP3 server or store its settings\n");
                    return 1;
                }
            }
            if (session.active()) {
                serverThread = std::make_unique<ServerThread>(QStringLiteral("pop3"));
                quint16 port = 0;
                if (!serverThread->listen(new ScriptedServer(sessionScript(session.arrivals())), &port)
                    || !useIncomingServer(port)) {
                    std::fprintf(stderr, "cannot start the POP3 server or store its settings\n");
                    return 1;
                }
            }
            if (incoming > 0) {
                serverThread = std::make_unique<ServerThread>(QStringLiteral("pop3"));
                quint16 port = 0;
                if (!serverThread->listen(new ScriptedServer(Pop3Script::session(QStringLiteral("bench"),
                                              QStringLiteral("secret"), incomingMailbox(incoming))),
                        &port)
                    || !useIncomingServer(port)) {
                    std::fprintf(stderr, "cannot start the POP3 server or store its settings\n");
                    return 1;
                }
            }
            QByteArray log;
            double plainPageMs = -1;
            if (clickBefore) {
                QByteArray plainLog;
                const Start plain = runClient(client, display, QString(), 0, watchMs, &plainLog);
                plainPageMs = plain.pageMs - plain.windowMs;
                std::printf("%7d messages, start %d without the click: first page %7.0f ms after the window\n",
                    messages, run + 1, plainPageMs);
            }
            if (cold && !dropFromPageCache(fixture.dbFilePath())) {
                std::fprintf(stderr, "cannot drop the store from the page cache\n");
                return 1;
            }
            Start start = runClient(client, display, clickSpec, duringCheck == "update" ? kUpdateMessages : incoming,
                watchMs, &log, false, cleanerMs, duringCheck, session);
            // Before the bench's own reads of the store (their connection's
            // close may move the log into the file).
            readNextStart(fixture.dbFilePath(), &start);
            if (!logFile.isEmpty()) {
                QFile out(logFile);
                if (out.open(QIODevice::WriteOnly))
                    out.write(log);
            }
            if (start.windowMs < 0 || start.pageMs < 0) {
                std::fprintf(stderr, "%d messages, start %d: no %s line; the client wrote:\n%s\n", messages, run + 1,
                    start.windowMs < 0 ? "window" : "first page", log.right(4000).constData());
                return 1;
            }
            std::printf("%7d messages, start %d: window %7.0f ms, first page %7.0f ms (+%6.0f ms), max RSS %6.1f MiB\n",
                messages, run + 1, start.windowMs, start.pageMs, start.pageMs - start.windowMs, start.maxRssMiB);
            std::printf("                        mapped %7.0f ms, GUI thread answers %5.0f ms after the map, longest "
                        "ping %5.0f ms, folders' modes %7.1f ms\n",
                start.mapMs, start.answerMs, start.longestPingMs, start.walkMs);
            if (!click.isEmpty() && !clickBefore)
                std::printf("                        clicked page after %5.0f ms\n",
                    start.clickPageMs >= 0 && start.clickMs >= 0 ? start.clickPageMs - start.clickMs : -1.0);
            if (clickBefore) {
                const double clicked = start.clickPageMs >= 0 ? start.clickPageMs - start.windowMs : -1.0;
                std::printf("                        clicked %5.0f ms after the window, its page %7.0f ms after the "
                            "window: %+6.0f ms against the first page without the click\n",
                    start.clickMs - start.windowMs, clicked, clicked - plainPageMs);
                beforeClicks.push_back(clicked - plainPageMs);
            }
            if (incoming > 0) {
                std::printf("                        stored %d of %d incoming messages, the last %7.0f ms after the "
                            "window\n",
                    start.stored, incoming, start.storedMs - start.windowMs);
                storedTimes.push_back(start.storedMs - start.windowMs);
            }
            if (cleanerMs > 0) {
                std::printf("                        the cleaner removed %d messages in %7.0f ms (%7.0f ms by its own "
                            "count, %5.0f ms of them waiting for the store's write turn, its longest hold of the "
                            "store %4.0f ms), longest ping during its run %5.0f ms\n",
                    start.cleaned, start.cleanedMs - start.cleaningMs, start.cleanerOwnMs, start.cleanerWaitMs,
                    start.cleanerBatchMs, start.longestCleanerPingMs);
                cleanerPings.push_back(start.longestCleanerPingMs);
                // Its own work: the wait for the write turn (the start's file
                // check, a grouping) is another job's time.
                cleanerTimes.push_back(start.cleanedMs >= 0 && start.cleaningMs >= 0
                        ? start.cleanedMs - start.cleaningMs - std::max(0.0, start.cleanerWaitMs)
                        : double(kTimeoutMs));
                cleanerHolds.push_back(start.cleanerBatchMs);
            }
            printCheck(start, storeBytes);
            addCheck(&checks, start, storeBytes);
            if (session.active()) {
                // The next start on the store as the session left it (its
                // server gone, so it fetches nothing): whether it checks.
                serverThread.reset();
                QByteArray nextLog;
                const Start next = runClient(client, display, QString(), 0, 0, &nextLog);
                const bool asSaid = (next.checkBegins > 0) == start.nextStartChecks;
                std::printf("                        the next start on the store as the session left it: its check %s "
                            "(%s)\n",
                    next.checkBegins > 0 ? "began" : "did not begin",
                    asSaid ? "as check.ini said" : "NOT as check.ini said");
                ++checks.nextStarts;
                checks.nextStartsChecked += next.checkBegins > 0 ? 1 : 0;
                checks.nextStartsAsSaid += asSaid ? 1 : 0;
            }
            if (!duringCheck.isEmpty())
                actions.push_back(reportDuringCheck(start, keptAfter(fixture.dbFilePath(), start)));
            if (session.active())
                sessions.push_back(reportSession(start, sessionKept(fixture.dbFilePath(), start), waiting));
            std::fflush(stdout);
            answers.push_back(start.answerMs);
            pings.push_back(start.longestPingMs);
            laterWalks.push_back(start.walkMs);
            if (!click.isEmpty() && !clickBefore)
                clicks.push_back(start.clickPageMs >= 0 && start.clickMs >= 0 ? start.clickPageMs - start.clickMs : -1);
            windows.push_back(start.windowMs);
            pages.push_back(start.pageMs);
            afterWindows.push_back(start.pageMs - start.windowMs);
            rsses.push_back(start.maxRssMiB);
        }
        Figures f;
        f.messages = messages;
        f.window = median(windows);
        f.page = median(pages);
        f.afterWindow = median(afterWindows);
        f.rss = median(rsses);
        f.bestWindow = best(windows);
        f.bestPage = best(pages);
        f.bestRss = best(rsses);
        f.answer = median(answers);
        f.longestPing = median(pings);
        f.laterWalk = laterWalks.empty() ? -1 : *std::max_element(laterWalks.begin(), laterWalks.end());
        f.click = clickBefore ? median(beforeClicks) : median(clicks);
        f.stored = median(storedTimes);
        f.maxRss = *std::max_element(rsses.begin(), rsses.end());
        f.waiting = waiting;
        if (!cleanerPings.empty()) {
            f.cleanerPing = median(cleanerPings);
            f.cleanerTime = median(cleanerTimes);
            f.worstCleanerPing = *std::max_element(cleanerPings.begin(), cleanerPings.end());
            f.worstCleanerTime = *std::max_element(cleanerTimes.begin(), cleanerTimes.end());
            f.worstCleanerHold = *std::max_element(cleanerHolds.begin(), cleanerHolds.end());
        }
        f.actions = actions;
        f.sessions = sessions;
        f.checks = checks;
        results.push_back(f);
        QFile::remove(settledStore);
        BenchMachine::printLoad("after this size");
    }

    std::printf("\n%9s %22s %22s %16s %18s %14s %14s %14s %12s\n", "messages", "window ms (med/best)",
        "page ms (med/best)", "page-window ms", "max RSS MiB (med)", "answer ms", "longest ping", "later modes ms",
        "click ms");
    for (const Figures &f : results)
        std::printf("%9d %12.0f / %7.0f %12.0f / %7.0f %16.0f %18.1f %14.0f %14.0f %14.1f %12.0f\n", f.messages,
            f.window, f.bestWindow, f.page, f.bestPage, f.afterWindow, f.rss, f.answer, f.longestPing, f.laterWalk,
            f.click);
    const Figures &base = results.front();
    const Figures &top = results.back();
    if (results.size() > 1) {
        std::printf("\nwindow at %d vs %d messages: %.2fx (goal <= 1.3x)\n", top.messages, base.messages,
            top.window / base.window);
    }
    std::printf("first page after the window at %d messages: %.0f ms (goal <= %d ms)\n", top.messages, top.afterWindow,
        cold ? 2000 : 1000);
    std::printf("max RSS at %d messages: %.1f MiB median, %.1f MiB at most (goal < 250 MiB)\n", top.messages, top.rss,
        top.maxRss);
    std::printf("GUI thread's first answer after the map at %d messages: %.0f ms (median; goal <= 200 ms)\n",
        top.messages, top.answer);
    if (top.laterWalk >= 0)
        std::printf("folders' modes on a start after the first at %d messages: %.1f ms at most (goal <= 20 ms)\n",
            top.messages, top.laterWalk);
    if (!click.isEmpty() && !clickBefore)
        std::printf("clicked page at %d messages: %.0f ms (median; goal <= 500 ms)\n", top.messages, top.click);
    if (clickBefore)
        std::printf("page of a click before the first page at %d messages: %+.0f ms against the first page without "
                    "the click (median; goal <= +500 ms)\n",
            top.messages, top.click);
    if (incoming > 0)
        std::printf("with %d incoming messages at %d messages: longest ping %.0f ms (median of the starts; goal <= 200 "
                    "ms), all stored %.0f ms after the window\n",
            incoming, top.messages, top.longestPing, top.stored);
    if (cleanerMs > 0)
        std::printf("the cleaner on %d waiting messages at %d messages: longest ping during its run %.0f ms median, "
                    "%.0f ms at most (goal <= 200 ms), done in %.0f ms median, %.0f ms at most besides its wait for "
                    "the write turn (goal <= 10000 ms), its longest hold of the store %.0f ms\n",
            top.waiting, top.messages, top.cleanerPing, top.worstCleanerPing, top.cleanerTime, top.worstCleanerTime,
            top.worstCleanerHold);
    std::printf("\n");
    for (const Figures &f : results)
        summariseChecks(f.messages, f.checks);
    if (!duringCheck.isEmpty()) {
        for (const Figures &f : results)
            summariseDuringCheck(duringCheck, f.messages, busyClient, f.actions);
    }
    if (session.active()) {
        for (const Figures &f : results)
            summariseSessions(session, f.messages, f.sessions);
    }
    BenchMachine::printLoad("at the end");
    return 0;
}
