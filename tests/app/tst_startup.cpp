// The real client binary, started offscreen with a fresh HOME: a second
// start wakes the running instance and leaves, and a refused password step
// ends the program before any window exists.
#include "SingleInstanceGuard.h"
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {

// A fresh per-user world for one client process; prompts answered with Cancel.
class ClientHome
{
public:
    explicit ClientHome(const QString &tag)
        : m_home(TestEnv::freshDir(tag))
    {
    }

    QString home() const { return m_home; }
    QString settingsFile() const { return m_home + QStringLiteral("/data/NorvaneMailClient/config/settings.ini"); }

    void start(QProcess &process) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("NMC_TEST_CANCEL_PROMPTS"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_home);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(qEnvironmentVariable("NMC_BINARY_DIR") + QStringLiteral("/bin/norvanemailclient"), QStringList());
    }

private:
    QString m_home;
};

// Reads what the process wrote so far and tells whether text is in it.
bool saw(QProcess &process, QByteArray &output, const QByteArray &text)
{
    output += process.readAll();
    return output.contains(text);
}

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartWakesTheRunningInstance();
    void refusedPasswordStepEndsTheProgram();
};

void TestStartup::initTestCase()
{
    QVERIFY2(QFile::exists(qEnvironmentVariable("NMC_BINARY_DIR") + QStringLiteral("/bin/norvanemailclient")),
        "the client binary is missing");
}

void TestStartup::secondStartWakesTheRunningInstance()
{
    ClientHome home(QStringLiteral("second-start"));
    QProcess first;
    home.start(first);
    QVERIFY(first.waitForStarted(5000));
    QByteArray firstOutput;
    // The first start with no settings offers to set a password; Cancel goes
    // on without one and the client reaches its event loop.
    QTRY_VERIFY_WITH_TIMEOUT(saw(first, firstOutput, "answered with Cancel, set mode: true"), 15000);
    QCOMPARE(first.state(), QProcess::Running);

    QProcess second;
    QElapsedTimer timer;
    timer.start();
    home.start(second);
    QVERIFY(second.waitForStarted(5000));
    QVERIFY2(second.waitForFinished(6000), "the second start did not end within 6 s");
    QVERIFY(timer.elapsed() < 6000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray secondOutput = second.readAll();
    QVERIFY2(!secondOutput.contains("answered with Cancel"), "the second start ran the password step");

    QTRY_VERIFY_WITH_TIMEOUT(saw(first, firstOutput, "activateWindow() called"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(saw(first, firstOutput, "window activated"), 5000);
    QVERIFY(firstOutput.indexOf("activateWindow() called") < firstOutput.indexOf("window activated"));
    QCOMPARE(first.state(), QProcess::Running);
    const QString userKey = home.home() + QStringLiteral("/data/NorvaneMailClient");
    SingleInstanceGuard probe(userKey);
    QVERIFY(!probe.start());
    QVERIFY(probe.isRunning());
    stop(first);

    // The killed instance left its lock and socket behind; the next start of
    // the same user takes them over (and this one tidies them away).
    SingleInstanceGuard next(userKey);
    QVERIFY(next.start());

    // Cancelling the offer at the first start means no application password.
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("ask_password")).toString(), QStringLiteral("false"));
    QCOMPARE(settings.value(QStringLiteral("save_password")).toString(), QStringLiteral("false"));
}

void TestStartup::refusedPasswordStepEndsTheProgram()
{
    ClientHome home(QStringLiteral("refused"));
    {
        // A password is set and must be typed: the dialog is in check mode.
        QDir().mkpath(QFileInfo(home.settingsFile()).path());
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ask_password"), true);
        settings.setValue(QStringLiteral("save_password"), false);
        settings.setValue(QStringLiteral("password_changed"), true);
        settings.setValue(QStringLiteral("first_start"), false);
    }
    QProcess client;
    home.start(client);
    QVERIFY(client.waitForStarted(5000));
    QVERIFY2(client.waitForFinished(15000), "the client kept running after the password step was cancelled");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    const QByteArray output = client.readAll();
    QVERIFY2(output.contains("answered with Cancel, set mode: false"), output.constData());
    // Logging is configured after the password step and before the main
    // window: reading log.cfg never happened.
    QVERIFY2(!output.contains("log.cfg"), output.constData());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
