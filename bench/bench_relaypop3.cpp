// POP3 through the relay tunnel against POP3 straight to the server: one
// mailbox of generated ~17 KB messages in a local dovecot, downloaded over TLS
// by Pop3ProtocolManager once directly and once through a loopback port of
// Relay::ConnectionManager whose link leads to the test relay endpoint
// (tests/support/FakeRelay.py on 127.0.0.3, bridging "POP3" to dovecot's TLS
// port), in the same run. Goal: the tunnel takes at most 3 times as long.
//
// Usage: bench_relaypop3 [message count, default 1000]

#include "BenchMachine.h"
#include "DovecotServer.h"
#include "FakeRelay.h"
#include "Pop3ProtocolManager.h"
#include "RelayConnectionManager.h"
#include "TestCa.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

// Outcome of one timed download. `ok` means only that no error was signalled; whether the whole
// mailbox arrived shows in `messages`, which main() compares with the expected count.
struct Result
{
    bool ok = false;
    double seconds = 0;
    int messages = 0;
    QString note;
};

// Runs one complete POP3 session and blocks in a local event loop until it disconnects or reports
// an error. Both paths go through here with the same login, TLS and certificate settings, so only
// the port and the profile id differ between direct and tunnel runs.
Result download(quint16 port, int profileId)
{
    Result result;
    Pop3ProtocolManager session(profileId);
    session.setHost(QStringLiteral("127.0.0.1"));
    session.setPort(port);
    session.setUsername(QStringLiteral("pop3user"));
    session.setPassword(QStringLiteral("pop3 secret"));
    session.setSecurity(1);
    session.setPeerCertificate(FakeRelay::recordCertificate());
    session.setMode(1);
    session.setFileKey(QByteArray(), QByteArray());
    QEventLoop loop;
    QObject::connect(&session, &ProtocolManager::disconnected, &loop, &QEventLoop::quit);
    // The error text doubles as the failure flag: `ok` is derived from an empty note, so a
    // disconnect that follows an error cannot turn the run into a success.
    QObject::connect(&session, &ProtocolManager::error, &loop, [&](ProtocolManager::ProtocolError e) {
        result.note = ProtocolManager::errorString(e);
        loop.quit();
    });
    QObject::connect(&session, &Pop3ProtocolManager::messageReceived, &loop, [&] { ++result.messages; });
    // Timed from just before start() until the loop ends, so connecting, TLS and login count as
    // well as the transfer, but setting up the session object does not.
    QElapsedTimer clock;
    clock.start();
    session.start();
    loop.exec();
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.ok = result.note.isEmpty();
    return result;
}

// `bytes` is the size of the whole mailbox, not what this run received, so the MB/s figure holds
// for complete runs: 17 MB in 2 s prints as 8.5 MB/s.
void print(const char *name, const Result &r, qint64 bytes)
{
    if (!r.ok) {
        std::printf("%-22s not measured: %s\n", name, qPrintable(r.note));
        return;
    }
    std::printf("%-22s %7.2f s  %6.1f MB/s  %6.0f msg/s  (%d messages)\n", name, r.seconds, bytes / 1e6 / r.seconds,
        r.messages / r.seconds, r.messages);
}

} // namespace

int main(int argc, char **argv)
{
    const QString base = QDir(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath()).filePath("bench-relaypop3");
    QDir(base).removeRecursively();
    QDir().mkpath(base + "/data");
    // Set before the application object and any session exist, so that paths derived from these
    // variables fall inside the throwaway directory and not in the user's own home.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/data"));
    qputenv("HOME", QFile::encodeName(base));
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    BenchMachine::print();

    QString why;
    if (!DovecotServer::isAvailable(&why)) {
        std::printf("dovecot not usable: %s\n", qPrintable(why));
        return 1;
    }
    const TestCa &ca = TestCa::instance();
    DovecotServer server(base + "/dovecot");
    server.setCertificate(ca.untrustedCertPem, ca.untrustedKeyPem);
    server.addGeneratedMessages(count, 17 * 1024);
    qint64 bytes = 0;
    for (const QByteArray &m : server.messages())
        bytes += DovecotServer::asDelivered(m).size();
    if (!server.start(&why)) {
        std::printf("dovecot did not start: %s\n", qPrintable(why));
        return 1;
    }

    FakeRelay relay(base + "/relay");
    FakeRelay::Options options;
    options.host = QStringLiteral("127.0.0.3");
    // Both paths end at the same dovecot port: the direct runs connect to it themselves, the
    // tunnel runs through the relay's "POP3" service, the name openLocalPort() asks for below.
    options.services.insert(QStringLiteral("POP3"), server.pop3sPort());
    if (!relay.start(options)) {
        std::printf("relay did not start: %s\n", qPrintable(relay.errorText()));
        return 1;
    }
    Relay::ConnectionManager link;
    QEventLoop loop;
    // Either outcome ends the wait; isConnected() then tells which one it was.
    QObject::connect(&link, &Relay::ConnectionManager::connected, &loop, &QEventLoop::quit);
    QObject::connect(&link, &Relay::ConnectionManager::failed, &loop, &QEventLoop::quit);
    link.connectToRelay(QHostAddress(relay.host()), relay.port());
    loop.exec();
    if (!link.isConnected()) {
        std::printf("relay link failed: %s\n", qPrintable(relay.serverLog()));
        return 1;
    }
    const quint16 tunnelPort = link.openLocalPort(1, "POP3");
    std::printf("mailbox: %d messages, %.1f MB as POP3 delivers them\n", count, bytes / 1e6);

    download(server.pop3sPort(), 90); // warm-up: dovecot builds its index
    // Alternating rounds; the median of each is reported (the machine may be shared).
    const int rounds = 3;
    QList<Result> direct, tunnel;
    // Each run gets a profile id of its own (90 for the warm-up, 100 to 102 direct, 200 to 202
    // tunnel), so nothing kept under one id can shorten a later run.
    for (int i = 0; i < rounds; ++i) {
        direct << download(server.pop3sPort(), 100 + i);
        tunnel << download(tunnelPort, 200 + i);
    }
    link.disconnect();
    relay.stop();
    server.stop();
    // Has to come before the directory given to the relay is deleted.
    const QStringList relayLog = relay.serverLog().split(QLatin1Char('\n')).filter(QStringLiteral("DATA chunks"));
    QDir(base).removeRecursively();

    // Takes the list by value, so sorting leaves the caller's order alone. With three rounds the
    // index is 3 / 2 = 1, the middle one: 2.4, 1.9 and 2.1 s give 2.1 s.
    auto median = [](QList<Result> results) {
        std::sort(
            results.begin(), results.end(), [](const Result &a, const Result &b) { return a.seconds < b.seconds; });
        return results.at(results.size() / 2);
    };
    // One failed or incomplete run voids the whole comparison, since a run that fetched fewer
    // messages would look faster than it was.
    for (const QList<Result> &results : { direct, tunnel }) {
        for (const Result &r : results) {
            if (!r.ok || r.messages != count) {
                print("failed run", r, bytes);
                return 1;
            }
        }
    }
    const Result d = median(direct);
    const Result t = median(tunnel);
    std::printf("\nmedian of %d rounds\n", rounds);
    print("direct (TLS)", d, bytes);
    print("through the tunnel", t, bytes);
    if (!relayLog.isEmpty())
        std::printf("relay, all tunnel rounds: %s\n", qPrintable(relayLog.first()));
    // For example, 1.5 s through the tunnel against 0.6 s direct prints 2.50. The goal is only
    // printed; missing it does not change the exit code.
    std::printf("ratio tunnel time / direct time: %.2f (goal <= 3)\n", t.seconds / d.seconds);
    return 0;
}
