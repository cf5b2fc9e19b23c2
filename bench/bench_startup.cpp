// The start of the real client on a large account: the client binary is
// started under Xvfb with a generated store of N messages in a private HOME,
// and the bench reads the client's log lines as they arrive on its standard
// output: start -> main window shown, start -> first Inbox page shown, and
// the process's peak resident memory (VmHWM) until a few seconds after the
// page. Each N runs three times (best and median printed); the 1,000-message
// account is the baseline of the window figure.
//
//   bench_startup                  N = 1000, 100000, 300000
//   bench_startup 1000 20000       the sizes given
//   bench_startup --runs 5 1000    five starts per size
//   bench_startup --log F 1000     the client's output of the last start in F
//
// The store is generated once per size and kept in build/bench-cache. The
// client's configuration names 127.0.0.1 ports with no server for the
// registry, the update check and the address page, so nothing leaves the
// machine. Goals at 300,000: window within 1.3x of the 1,000 figure, first
// page within 1.0 s after the window, peak memory under 250 MiB.
#include "BenchMachine.h"
#include "MessageStoreFixture.h"
#include "PasswordHolder.h"
#include "SettingsProvider.h"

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
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray kWindowLine = "Main window shown:";
const QByteArray kPageLine = "First message page shown:";
// Memory is watched this long after the first page (the tree counts and the
// rest of the start run then).
const int kSettleMs = 4000;
const int kTimeoutMs = 180000;

struct Start
{
    double windowMs = -1;
    double pageMs = -1;
    double maxRssMiB = -1;
};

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

double peakMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

Start runClient(const QString &client, const QString &display, QByteArray *log)
{
    Start start;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QFileInfo(client).absolutePath());
    QElapsedTimer timer;
    timer.start();
    process.start(client, QStringList());
    if (!process.waitForStarted(10000))
        return start;
    const qint64 pid = process.processId();
    QByteArray pending;
    qint64 settleUntil = -1;
    while (timer.elapsed() < kTimeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(10);
        const QByteArray chunk = process.readAll();
        const double now = timer.nsecsElapsed() / 1e6;
        log->append(chunk);
        pending += chunk;
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (start.windowMs < 0 && line.contains(kWindowLine))
                start.windowMs = now;
            if (start.pageMs < 0 && line.contains(kPageLine)) {
                start.pageMs = now;
                settleUntil = timer.elapsed() + kSettleMs;
            }
        }
        const double rss = peakMiB(pid);
        if (rss > start.maxRssMiB)
            start.maxRssMiB = rss;
        if (settleUntil >= 0 && timer.elapsed() >= settleUntil)
            break;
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
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    int runs = 3;
    QString logFile;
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
        bool ok = false;
        const int n = args.at(i).toInt(&ok);
        if (!ok || n < 1) {
            std::fprintf(stderr, "usage: bench_startup [--runs R] [--log FILE] [N ...]\n");
            return 2;
        }
        sizes.push_back(n);
    }
    if (sizes.empty())
        sizes = { 1000, 100000, 300000 };

    BenchMachine::print();
    const QString buildDir = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
    const QString buildBin = buildDir + QStringLiteral("/bin");
    if (!QFile::exists(buildBin + QStringLiteral("/norvanemailclient"))) {
        std::fprintf(stderr, "the client binary is missing in %s\n", qPrintable(buildBin));
        return 1;
    }
    Xvfb xvfb;
    const QString display = xvfb.start();
    if (display.isEmpty()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    std::printf("Xvfb on %s; %d starts per size; memory watched until %d ms after the first page\n\n",
        qPrintable(display), runs, kSettleMs);

    std::vector<Figures> results;
    for (const int messages : sizes) {
        MessageStoreFixture fixture(MessageStoreFixture::Shape { messages, 20261214 });
        if (!fixture.prepare(buildDir + QStringLiteral("/bench-cache"))) {
            std::fprintf(stderr, "cannot prepare a store of %d messages\n", messages);
            return 1;
        }
        if (fixture.generationSeconds() > 0)
            std::printf("generated %d messages in %.1f s\n", messages, fixture.generationSeconds());
        const QString installation = qEnvironmentVariable("HOME") + QStringLiteral("/installation");
        if (!makeInstallation(buildBin, installation) || !savePassword(installation)) {
            std::fprintf(stderr, "cannot set up the client's installation and password\n");
            return 1;
        }
        const QString client = installation + QStringLiteral("/norvanemailclient");
        std::vector<double> windows, pages, afterWindows, rsses;
        for (int run = 0; run < runs; ++run) {
            QByteArray log;
            const Start start = runClient(client, display, &log);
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
            std::fflush(stdout);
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
        results.push_back(f);
        BenchMachine::printLoad("after this size");
    }

    std::printf("\n%9s %22s %22s %16s %18s\n", "messages", "window ms (med/best)", "page ms (med/best)",
        "page-window ms", "max RSS MiB (med)");
    for (const Figures &f : results)
        std::printf("%9d %12.0f / %7.0f %12.0f / %7.0f %16.0f %18.1f\n", f.messages, f.window, f.bestWindow, f.page,
            f.bestPage, f.afterWindow, f.rss);
    const Figures &base = results.front();
    const Figures &top = results.back();
    if (results.size() > 1) {
        std::printf("\nwindow at %d vs %d messages: %.2fx (goal <= 1.3x)\n", top.messages, base.messages,
            top.window / base.window);
    }
    std::printf(
        "first page after the window at %d messages: %.0f ms (goal <= 1000 ms)\n", top.messages, top.afterWindow);
    std::printf("max RSS at %d messages: %.1f MiB (goal < 250 MiB)\n", top.messages, top.rss);
    BenchMachine::printLoad("at the end");
    return 0;
}
