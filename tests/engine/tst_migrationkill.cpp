// A re-keying killed at random moments loses nothing: a helper process runs
// MigrationWorker and is SIGKILLed five times (once early, three times after a
// random number of file steps, once at the tree swap), then restarted until
// it finishes; every file must then open with the new key.

#include "MigrationFixture.h"
#include "TestEnv.h"

#include <QProcess>
#include <QRandomGenerator>

#include <signal.h>

using namespace MigrationFixture;

class tst_MigrationKill : public QObject
{
    Q_OBJECT
private slots:
    void killedRunsLoseNothing();
};

void tst_MigrationKill::killedRunsLoseNothing()
{
    Layout layout;
    QVERIFY(build(&layout, 250));
    changePassword(); // as the helper does, for the checks at the end

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo() << "seed" << seed;
    QRandomGenerator random(seed);
    const QString logDir = TestEnv::freshDir("helper");
    int kills = 0;
    bool completed = false;
    for (int start = 0; start < 20 && !completed; ++start) {
        const bool byTime = kills == 0;
        const bool atSwap = kills == 4;
        const int killAtMs = byTime ? int(random.bounded(150)) : -1;
        const int killAfterSteps = kills < 4 && !byTime ? 1 + int(random.bounded(80)) : -1;
        QProcess helper;
        helper.setStandardErrorFile(logDir + QString("/run-%1.log").arg(start));
        helper.start(QStringLiteral(MIGRATIONKILL_HELPER), { QString::fromUtf8(kOld), QString::fromUtf8(kNew) });
        QVERIFY(helper.waitForStarted());
        QElapsedTimer elapsed;
        elapsed.start();
        bool killed = false;
        int steps = 0;
        bool done = false;
        QString moment;
        auto killNow = [&](const QString &when) {
            ::kill(pid_t(helper.processId()), SIGKILL);
            killed = true;
            moment = when;
        };
        while (helper.state() == QProcess::Running && elapsed.elapsed() < 60000) {
            helper.waitForReadyRead(byTime ? 2 : 20);
            while (!killed && helper.canReadLine()) {
                const QByteArray line = helper.readLine().trimmed();
                done = done || line == "done";
                if (line.startsWith("write ") || line.startsWith("move "))
                    ++steps;
                // The last step of the swap: the new tree takes the old one's name.
                if (atSwap && line.startsWith("move ") && line.endsWith("/files"))
                    killNow("at the tree swap");
                if (killAfterSteps > 0 && steps >= killAfterSteps) {
                    QThread::usleep(random.bounded(3000));
                    killNow(QString("after %1 steps").arg(steps));
                }
            }
            if (byTime && !killed && elapsed.elapsed() >= killAtMs)
                killNow(QString("%1 ms after the start").arg(elapsed.elapsed()));
        }
        helper.waitForFinished(10000);
        if (killed) {
            ++kills;
            qInfo() << "killed run" << start << moment;
        } else if (helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0) {
            completed = done || helper.readAll().contains("done");
        }
    }
    QCOMPARE(kills, 5);
    QVERIFY(completed);
    QCOMPARE(faults(layout).join("\n"), QString());
}

QTEST_GUILESS_MAIN(tst_MigrationKill)
#include "moc_EngineTestSupport.cpp"
#include "tst_migrationkill.moc"
