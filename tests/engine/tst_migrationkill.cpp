// A re-keying killed at random moments loses nothing: a helper process runs
// MigrationWorker and is SIGKILLed five times (once early, three times after a
// random number of file steps, once at the tree swap), then restarted until
// it finishes; every file must then open with the new key.
//
// The same through the start-up password step, as the program starts after a
// change of the application password: two starts killed, the third one
// finishes. Each start must find the pending change and both passwords again;
// no file may ever hold the old ciphertext under the new key, and the
// database must open after every kill.
//
// And the change itself, in the application settings, killed between any two
// of its steps: the next start proves one of the two passwords and, once it
// has re-keyed what the change asked for, reads the database and every
// stored file under that password.

#include "MigrationFixture.h"
#include "SettingsProvider.h"
#include "TestEnv.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>

#include <signal.h>

using namespace MigrationFixture;

class tst_MigrationKill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedRunsLoseNothing();
    void killedStartsThroughTheGate_data();
    void killedStartsThroughTheGate();
    void killedSettingsChange_data();
    void killedSettingsChange();

private:
    QString m_installDir;
};

namespace {

// The journal that the application settings keep while a password change is written.
QString journalPath()
{
    return PasswordHolder::checkerPath() + QLatin1Char('_');
}

QString userSettingsPath()
{
    return Utils::configDir() + QStringLiteral("settings.ini");
}

bool changePending()
{
    QSettings settings(userSettingsPath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("password_changed"), false).toBool();
}

// The flags of db.dat as the password opens it; empty when it does not.
QString flagsUnder(const QByteArray &password)
{
    PasswordHolder::instance()->setPassword(password);
    EngineTest::Store store;
    const QStringList rows = store.rows(QStringLiteral("SELECT db_migrated, files_migrated FROM app_settings"));
    return rows.size() == 1 && !rows.first().startsWith(QLatin1String("ERROR")) ? rows.first() : QString();
}

// What is wrong with the files half-way: each one must hold its plaintext
// under the old key or under the new one, wherever it lies at that moment.
QStringList halfwayFaults(const Layout &layout)
{
    QStringList out;
    auto check = [&](const QStringList &paths, const QByteArray &content, const QString &what) {
        for (const QString &path : paths) {
            if (!QFileInfo::exists(path))
                continue;
            const QByteArray underNew = readFile(path, kNew);
            if (underNew == content || readFile(path, kOld) == content)
                return;
            out << QStringLiteral("%1 holds neither plaintext: %2%3")
                       .arg(what, path, underNew.isNull() ? QString() : QStringLiteral(" (opens with the new key)"));
            return;
        }
        out << QStringLiteral("%1 is lost").arg(what);
    };
    const QString staging = Utils::dataDir() + Utils::filesMigrationPrefix() + QLatin1Char('/');
    for (auto it = layout.storeFiles.cbegin(); it != layout.storeFiles.cend(); ++it) {
        const QString relative = QStringLiteral("%1/%2/%3").arg(it.key().at(0)).arg(it.key().at(1)).arg(it.key());
        check({ storedPath(it.key()), staging + relative }, it.value(), QStringLiteral("store file ") + it.key());
    }
    for (auto it = layout.rawFiles.cbegin(); it != layout.rawFiles.cend(); ++it)
        check({ it.key() }, it.value(), QStringLiteral("raw file ") + it.key());
    return out;
}

} // namespace

void tst_MigrationKill::initTestCase()
{
    // The installation's checker defaults, for the saved form.
    m_installDir = TestEnv::freshDir(QStringLiteral("install"));
    QFile config(m_installDir + QStringLiteral("/config.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Checker]\ndefault_password=TestDefault13\ndefault_salt=TestSalt9\n");
    config.close();
    SettingsProvider::setConfigDir(m_installDir);
}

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

void tst_MigrationKill::killedStartsThroughTheGate_data()
{
    QTest::addColumn<QStringList>("kills"); // where the first two starts are killed
    QTest::newRow("in the database copy, then after some file steps") << QStringList { "copy", "steps" };
    QTest::newRow("after some file steps, then at the tree swap") << QStringList { "steps", "swap" };
    QTest::newRow("after some file steps twice") << QStringList { "steps", "steps" };
}

void tst_MigrationKill::killedStartsThroughTheGate()
{
    QFETCH(QStringList, kills);
    Layout layout;
    QVERIFY(build(&layout, 70));
    // As the settings window leaves a change of the password that is asked
    // at every start: the checker proves the new password and keeps the old
    // one, the change is marked pending.
    {
        PasswordHolder next;
        next.setPassword(kOld);
        next.beginPasswordChange();
        next.setPassword(kNew);
        QFile::remove(PasswordHolder::checkerPath());
        QVERIFY(next.createPasswordChecker());
    }
    {
        QSettings settings(userSettingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ask_password"), true);
        settings.setValue(QStringLiteral("save_password"), false);
        settings.setValue(QStringLiteral("password_changed"), true);
        settings.setValue(QStringLiteral("first_start"), false);
        settings.sync();
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo() << "seed" << seed;
    QRandomGenerator random(seed);
    const QString logDir = TestEnv::freshDir("gate-helper");
    for (int start = 0; start < 3; ++start) {
        const QString kill = kills.value(start);
        const int killAfterSteps = kill == QLatin1String("steps") ? 1 + int(random.bounded(40)) : -1;
        QProcess helper;
        helper.setStandardErrorFile(logDir + QString("/start-%1.log").arg(start));
        helper.start(QStringLiteral(MIGRATIONKILL_HELPER), { QStringLiteral("gate"), QString::fromUtf8(kNew) });
        QVERIFY(helper.waitForStarted());
        QElapsedTimer elapsed;
        elapsed.start();
        bool killed = false;
        bool done = false;
        int steps = 0;
        QStringList gate;
        auto killNow = [&]() {
            ::kill(pid_t(helper.processId()), SIGKILL);
            killed = true;
        };
        while (helper.state() == QProcess::Running && elapsed.elapsed() < 60000) {
            helper.waitForReadyRead(20);
            while (!killed && helper.canReadLine()) {
                const QByteArray line = helper.readLine().trimmed();
                done = done || line == "done";
                if (line.startsWith("gate "))
                    gate << QString::fromUtf8(line);
                if (line.startsWith("write ") || line.startsWith("move "))
                    ++steps;
                if (kill == QLatin1String("copy") && line == "copy") {
                    QThread::usleep(random.bounded(2000));
                    killNow();
                }
                if (kill == QLatin1String("swap") && line.startsWith("move ") && line.endsWith("/files"))
                    killNow();
                if (killAfterSteps > 0 && steps >= killAfterSteps) {
                    QThread::usleep(random.bounded(3000));
                    killNow();
                }
            }
        }
        helper.waitForFinished(10000);
        while (!killed && helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            done = done || line == "done";
            if (line.startsWith("gate "))
                gate << QString::fromUtf8(line);
        }
        // Every start asks for the password in check mode and goes on.
        QCOMPARE(gate, QStringList { "gate check" });
        if (start < 2) {
            QVERIFY2(killed, qPrintable(QString("start %1 was not killed %2").arg(start).arg(kill)));
            // The change is still pending, so the next start loads both passwords.
            QVERIFY2(changePending(), qPrintable(QString("after the kill of start %1").arg(start)));
            const QString underOld = flagsUnder(kOld);
            const QString underNew = flagsUnder(kNew);
            QVERIFY2(!underOld.isEmpty() || !underNew.isEmpty(),
                qPrintable(QString("db.dat opens with neither password after start %1").arg(start)));
            QCOMPARE(halfwayFaults(layout).join("\n"), QString());
        } else {
            QVERIFY(!killed);
            QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
            QCOMPARE(helper.exitCode(), 0);
            QVERIFY(done);
        }
    }
    changePassword();
    QCOMPARE(faults(layout).join("\n"), QString());
    QVERIFY(!changePending());
    // The re-keying is over: the checker proves the new password and keeps no other.
    {
        CryptFileDevice checker(PasswordHolder::checkerPath(), kNew, QByteArray());
        QVERIFY(checker.open(QIODevice::ReadOnly));
        QCOMPARE(checker.readAll(), QByteArray());
    }
    QCOMPARE(flagsUnder(kNew), QString("1|1"));
    QVERIFY(flagsUnder(kOld).isEmpty());
}

void tst_MigrationKill::killedSettingsChange_data()
{
    QTest::addColumn<bool>("saved"); // the password is saved to disk, else asked at start
    QTest::addColumn<QString>("killAt");
    QTest::addColumn<QByteArray>("startsWith");

    // Before OK nothing is written; OK writes the journal, the checker,
    // settings.ini and the migration flags, and removes the journal.
    const QList<std::pair<const char *, QByteArray>> asked { { "dialog open", kOld }, { "dialog accepted", kOld },
        { "asked", kOld }, { "journal", kOld }, { "checker", kOld }, { "settings", kOld }, { "migration flags", kOld },
        { "finish", kOld }, { "done", kNew } };
    for (const auto &[step, password] : asked)
        QTest::newRow(qPrintable(QStringLiteral("asked at start, killed at %1").arg(step)))
            << false << step << password;
    const QList<std::pair<const char *, QByteArray>> saved { { "asked", kOld }, { "saved checker", kOld },
        { "settings", kOld }, { "migration flags", kOld }, { "finish", kOld }, { "done", kNew } };
    for (const auto &[step, password] : saved)
        QTest::newRow(qPrintable(QStringLiteral("saved to disk, killed at %1").arg(step))) << true << step << password;
}

void tst_MigrationKill::killedSettingsChange()
{
    QFETCH(bool, saved);
    QFETCH(QString, killAt);
    QFETCH(QByteArray, startsWith);

    // Everything under the password in force, re-keyed in full.
    Layout layout;
    QVERIFY(build(&layout, 40));
    for (auto it = layout.storeFiles.cbegin(); it != layout.storeFiles.cend(); ++it)
        QVERIFY(writeFile(storedPath(it.key()), it.value(), kOld));
    for (auto it = layout.rawFiles.cbegin(); it != layout.rawFiles.cend(); ++it)
        QVERIFY(writeFile(it.key(), it.value(), kOld));
    {
        EngineTest::Store store;
        QVERIFY(store.setDbMigrated(1) && store.setFilesMigrated(1));
    }
    QFile::remove(PasswordHolder::checkerPath());
    QFile::remove(journalPath());
    {
        PasswordHolder holder;
        holder.setPassword(kOld);
        QVERIFY(saved ? holder.savePasswordToDisk() : holder.createPasswordChecker());
        QSettings settings(userSettingsPath(), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QStringLiteral("first_start"), false);
        settings.setValue(QStringLiteral("ask_password"), !saved);
        settings.setValue(QStringLiteral("save_password"), saved);
        settings.sync();
    }
    const QString logDir = TestEnv::freshDir("settings-helper");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NMC_HELPER_CONFIG"), m_installDir);

    // The change, killed at its step.
    {
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.setStandardErrorFile(logDir + QStringLiteral("/change.log"));
        helper.start(QStringLiteral(MIGRATIONKILL_HELPER),
            { QStringLiteral("settings"), QString::fromUtf8(kOld), QString::fromUtf8(kNew), killAt });
        QVERIFY(helper.waitForStarted());
        QByteArray said;
        QElapsedTimer elapsed;
        elapsed.start();
        const QByteArray mark = "at " + killAt.toUtf8() + "\n";
        while (!said.contains(mark) && helper.state() == QProcess::Running && elapsed.elapsed() < 90000) {
            helper.waitForReadyRead(100);
            said += helper.readAllStandardOutput();
        }
        QVERIFY2(said.contains(mark), said.constData());
        QVERIFY2(!said.contains("warning"), said.constData());
        QCOMPARE(::kill(pid_t(helper.processId()), SIGKILL), 0);
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    }
    // The next start: the user types whichever password the checker proves.
    {
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.setStandardErrorFile(logDir + QStringLiteral("/start.log"));
        helper.start(QStringLiteral(MIGRATIONKILL_HELPER),
            { QStringLiteral("gate"), QString::fromUtf8(kOld), QString::fromUtf8(kNew) });
        QVERIFY(helper.waitForStarted());
        QVERIFY(helper.waitForFinished(90000));
        const QByteArray said = helper.readAllStandardOutput();
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY2(said.contains("started with " + startsWith + "\n"), said.constData());
        QVERIFY2(said.contains("done\n"), said.constData());
    }
    QVERIFY(!QFileInfo::exists(journalPath()));
    QVERIFY(!changePending());
    PasswordHolder::instance()->setPassword(startsWith);
    QStringList found = faults(layout, startsWith);
    // Undone after the flags were cleared, the change leaves a pass over the
    // files that finds them under the key in force; a file that opens with
    // no key is then taken for plain text and kept under that key, its bytes
    // as they were.
    if (killAt == QLatin1String("finish") && readFile(storedPath(layout.corrupt), startsWith) == layout.corruptBytes)
        found.removeAll(QStringLiteral("corrupt file changed or lost"));
    QCOMPARE(found.join("\n"), QString());
    const QByteArray other = startsWith == kOld ? kNew : kOld;
    QVERIFY(flagsUnder(other).isEmpty());
    // The checker proves the password alone, in the form the user chose.
    CryptFileDevice checker(PasswordHolder::checkerPath(), saved ? QByteArray("TestDefault13") : startsWith,
        saved ? QByteArray("TestSalt9") : QByteArray());
    QVERIFY(checker.open(QIODevice::ReadOnly));
    QCOMPARE(checker.readAll(), saved ? startsWith + '\x01' : QByteArray());
}

QTEST_GUILESS_MAIN(tst_MigrationKill)
#include "moc_EngineTestSupport.cpp"
#include "tst_migrationkill.moc"
