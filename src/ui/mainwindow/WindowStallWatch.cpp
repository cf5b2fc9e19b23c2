/*
 * Measures how long the window thread's event loop stands still and what it does meanwhile. A 5 ms
 * timer on that loop stores the time of its last beat, and a detached thread compares it with the
 * clock. Once the beat is too old, the detached thread signals the window's thread again and
 * again; the handler leaves the stack in a shared buffer, and the samples are counted until the
 * beat moves. The calling thread becomes the watched one, and the application object has to exist
 * by then to own the timer.
 */
#include "WindowStallWatch.h"

#include "NamedLogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

static NamedLogger logger("MainWindow");

namespace {

constexpr int kFrames = 48;
constexpr int kSampleMs = 10;

QElapsedTimer s_clock;
std::atomic<qint64> s_beatMs { 0 };
pthread_t s_window;
pid_t s_windowTid = 0;
void *s_stack[kFrames];
// Below zero while a sample is awaited. The handler stores the depth after the frames are in
// s_stack, so the watching thread reads them only once it has seen a depth above zero.
std::atomic<int> s_depth { -1 };

void sampleHandler(int)
{
    // The signal can land between a failed call and the interrupted code's look at errno.
    const int saved = errno;
    s_depth.store(backtrace(s_stack, kFrames));
    errno = saved;
}

QByteArray frameText(void *address)
{
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname)
        return QByteArray::number(quintptr(address), 16);
    const QByteArray file = QByteArray(info.dli_fname).mid(QByteArray(info.dli_fname).lastIndexOf('/') + 1);
    // The offset from the library's load address stays the same when the library is loaded
    // elsewhere: base 0x7000 and address 0x7a2b give +0xa2b.
    QByteArray text = file + "+0x" + QByteArray::number(quintptr(address) - quintptr(info.dli_fbase), 16);
    if (info.dli_sname)
        text += "(" + QByteArray(info.dli_sname) + ")";
    return text;
}

// The window thread's scheduler state and where the kernel has it wait.
QByteArray threadState()
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(s_windowTid));
    QByteArray state = "?";
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The program name stands in parentheses and may itself hold blanks or a closing one, so
        // the last one counts. The state letter is two characters on: "12 (my app) S 1" gives "S".
        const int close = text.lastIndexOf(')');
        if (close >= 0)
            state = text.mid(close + 2, 1);
    }
    QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(s_windowTid));
    if (wchan.open(QIODevice::ReadOnly)) {
        const QByteArray where = wchan.readAll().trimmed();
        // The kernel writes 0 when the thread is not waiting inside it; the state then stays a
        // bare letter.
        if (!where.isEmpty() && where != "0")
            state += ":" + where;
    }
    return state;
}

void watch(int stallMs)
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
        const qint64 began = s_beatMs.load();
        // With a limit of 100 and the last beat at 5000, a clock of 5060 goes on sleeping and 5100
        // starts the sampling.
        if (s_clock.elapsed() - began < stallMs)
            continue;
        QMap<QByteArray, int> stacks;
        QMap<QByteArray, int> states;
        int samples = 0;
        while (s_beatMs.load() == began) {
            states[threadState()]++;
            // Reset before the signal, so that the depth of the previous sample is not taken for
            // the new one.
            s_depth.store(-1);
            pthread_kill(s_window, SIGPROF);
            // Waits about 5 ms at most (50 times 100 µs). Without an answer the round adds a
            // thread state but no stack.
            for (int i = 0; i < 50 && s_depth.load() < 0; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const int depth = s_depth.load();
            if (depth > 0) {
                QByteArrayList frames;
                // The first two frames are the handler's and the signal's.
                for (int i = 2; i < depth; ++i)
                    frames << frameText(s_stack[i]);
                stacks[frames.join(" < ")]++;
                ++samples;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
        }
        // Counted from the last beat before the stall, so the time up to the limit is included:
        // beats at 5000 and 5350 give 350 ms.
        const qint64 lengthMs = s_beatMs.load() - began;
        QByteArrayList stateTexts;
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            stateTexts << it.key() + " x" + QByteArray::number(it.value());
        QList<QPair<int, QByteArray>> ranked;
        for (auto it = stacks.cbegin(); it != stacks.cend(); ++it)
            ranked << qMakePair(it.value(), it.key());
        std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QByteArray text = QByteArray::number(began / 1000.0, 'f', 1) + " s after the first page: " + QByteArray::number(lengthMs)
            + " ms; " + QByteArray::number(samples) + " samples; states " + stateTexts.join(", ");
        for (int i = 0; i < ranked.size() && i < 6; ++i)
            text += " || x" + QByteArray::number(ranked.at(i).first) + ": " + ranked.at(i).second;
        logger.info() << "Window stall for a timing tool:" << text.constData();
    }
}

} // namespace

void WindowStallWatch::startIfAsked()
{
    static bool started = false;
    const int stallMs = qEnvironmentVariableIntValue("NMC_TIMING_STALLS");
    if (started || stallMs <= 0)
        return;
    started = true;
    s_clock.start();
    s_window = pthread_self();
    s_windowTid = pid_t(syscall(SYS_gettid));
    void *warm[2];
    backtrace(warm, 2); // loads the unwinder before any signal needs it
    struct sigaction action = {};
    action.sa_handler = sampleHandler;
    // Lets system calls that the signal interrupts resume where the kernel can do so, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    // The beat starts at 0, so the time until the loop first runs this timer counts as standing
    // still too.
    auto *beat = new QTimer(QCoreApplication::instance());
    QObject::connect(beat, &QTimer::timeout, [] { s_beatMs.store(s_clock.elapsed()); });
    beat->start(5);
    std::thread(watch, stallMs).detach();
    logger.info() << "Window stalls over" << stallMs << "ms are logged for a timing tool";
}
