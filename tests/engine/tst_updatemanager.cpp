// The update check against an HTTPS fake of the update server, with the
// prompt, the launcher, the application folder and the quit injected.
#include "EnginePrompt.h"
#include "FakeAdminService.h"
#include "LogCapture.h"
#include "SettingsProvider.h"
#include "ShellLauncher.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "UpdateManager.h"
#include "Utils.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Each test serves a scripted body from a local HTTPS server, creates an UpdateManager whose check
// starts at once, and then looks at what was asked, launched and quit. Launches, the closing of
// modal windows and the quit go into one shared event list, so their order can be compared as well
// as their presence. The server's address reaches the client through a settings file that has to
// be written and reloaded before the manager is created. Programs started for real are small shell
// scripts that leave their arguments in a file, which the tests read back.
const QByteArray kCheckPath = "/checkupdate.php";
const QString kPromptText = QStringLiteral("New version is available. Would you like to update?");

// Answers every question from its script and remembers it.
class ScriptedPrompt : public EnginePrompt
{
public:
    // Inside this class the name hides the icon value Question inherited from EnginePrompt, so the
    // tests write EnginePrompt::Question when they mean the icon.
    struct Question
    {
        Icon icon;
        QString title;
        QString text;
        Buttons buttons;
        bool onActiveWindow;
    };

    Button answer = Yes;
    QList<Question> questions;
    // Not owned. It has to point at a list before closeModalWindows() is called, which
    // initTestCase() sees to.
    QStringList *events = nullptr;

    Button ask(Icon icon, const QString &title, const QString &text, Buttons buttons, bool onActiveWindow) override
    {
        questions.append({ icon, title, text, buttons, onActiveWindow });
        return answer;
    }
    void closeModalWindows() override { events->append(QStringLiteral("close modal windows")); }
};

// A program that writes its arguments, each ended by NUL, to <itself>.args.
QString writeRecorder(const QString &path, bool executable = true)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write("#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args.part\"\n"
                 "mv \"$0.args.part\" \"$0.args\"\n");
    // Closing flushes the buffered script to disk, so a later start finds the whole program.
    script.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    script.setPermissions(permissions);
    return path;
}

// Gives back what a recorder wrote. A missing file and a program started without arguments both
// give an empty list, so the tests wait for the file first.
QStringList recordedArguments(const QString &program)
{
    QFile file(program + QStringLiteral(".args"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QList<QByteArray> parts = file.readAll().split('\0');
    // Each argument ends in NUL, so the split leaves one empty part after the last: two arguments
    // give three parts, and the loop stops before the third. An empty argument in between is kept.
    for (int i = 0; i + 1 < parts.size(); ++i)
        arguments.append(QString::fromUtf8(parts.at(i)));
    return arguments;
}

} // namespace

class TestUpdateManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void checksAtCreationAndOnEveryInterval();
    void yesStartsTheUpdaterAndQuits();
    void bodiesThatOfferNothing_data();
    void bodiesThatOfferNothing();
    void untrustedServerOffersNothing();
    void noDoesNothing();
    void refusedStartIsRetriedOnceElevated_data();
    void refusedStartIsRetriedOnceElevated();
    void nonExecutableUpdaterStartsThroughTheElevationHelper();

private:
    // Points the client at the fake (and trusts TestCa) through config.cfg.
    void startServer(const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey());
    // The default interval is an hour, so within a test only the check made at creation runs.
    UpdateManager::Options options(int intervalMs = 3600 * 1000);
    // Runs the event loop until the check in flight has ended.
    static bool waitForCheck(UpdateManager &manager);
    // Runs the event loop until every zero-time timer started so far has
    // fired: they fire in the order they were started, so the quit a check
    // leaves behind comes before the one started here.
    static bool settle();

    // Made anew by startServer() and dropped in cleanup(), so no answers or request counts pass
    // from one test to the next.
    std::unique_ptr<FakeAdminService> m_server;
    ScriptedPrompt m_prompt;
    QStringList m_events;
    QString m_configDir;
    QString m_appDir;
};

// Runs once before all tests. The application name set here is the title expected of the prompt,
// and the version is the one the check reports in its query.
void TestUpdateManager::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.8.0.6b681372"));
    m_configDir = TestEnv::freshDir(QStringLiteral("installation"));
    QVERIFY(TestCa::instance().writeFiles(m_configDir));
    SettingsProvider::setConfigDir(m_configDir);
    m_prompt.events = &m_events;
    EnginePrompt::install(&m_prompt);
}

// Runs before every test and every data row. The prompt is shared by all of them, so an answer of
// No left by one test has to be turned back to Yes here.
void TestUpdateManager::init()
{
    m_prompt.answer = EnginePrompt::Yes;
    m_prompt.questions.clear();
    m_events.clear();
    m_appDir = TestEnv::freshDir(QStringLiteral("application"));
}

// Runs after a failed test too. The elevation helper is static state of ShellLauncher and would
// otherwise still be set for the next test.
void TestUpdateManager::cleanup()
{
    m_server.reset();
    ShellLauncher::setElevationHelper(QString());
}

void TestUpdateManager::startServer(const QSslCertificate &certificate, const QSslKey &key)
{
    m_server = std::make_unique<FakeAdminService>();
    // Without a certificate the server keeps its default one, which the client accepts through the
    // ca.pem named below.
    if (!certificate.isNull())
        m_server->setCertificate(certificate, key);
    QVERIFY(m_server->start());
    {
        // The inner block ends the life of the QSettings object, whose destructor writes pending
        // values to the file. Without it the reload below could read the file before the new port
        // is in it.
        QSettings config(QDir(m_configDir).filePath(QStringLiteral("config.cfg")), QSettings::IniFormat);
        config.beginGroup(QStringLiteral("Main"));
        config.setValue(QStringLiteral("update_host"), QStringLiteral("127.0.0.1"));
        config.setValue(QStringLiteral("update_port"), m_server->port());
        config.setValue(QStringLiteral("update_ca_file"), QDir(m_configDir).filePath(QStringLiteral("ca.pem")));
    }
    SettingsProvider::instance()->reload();
}

UpdateManager::Options TestUpdateManager::options(int intervalMs)
{
    UpdateManager::Options options;
    options.checkIntervalMs = intervalMs;
    options.applicationDir = m_appDir;
    // Records the attempt and then really starts the program. Only the file name is recorded, so
    // the expected events do not depend on the folder of the run.
    options.launch = [this](const QString &verb, const QString &program, const QStringList &arguments) {
        m_events.append(QStringLiteral("launch %1 %2").arg(verb, QFileInfo(program).fileName()));
        return ShellLauncher::execute(verb, program, arguments);
    };
    // Quitting is only recorded; a real quit would end the test's own event loop.
    options.quit = [this] { m_events.append(QStringLiteral("quit")); };
    return options;
}

// A check in flight is recognised by the network manager it holds as a child of the UpdateManager.
// Callers that wait right after construction rely on that child existing by then, since an empty
// list ends the wait at once. Gives false after 10 seconds.
bool TestUpdateManager::waitForCheck(UpdateManager &manager)
{
    return QTest::qWaitFor([&] { return manager.findChildren<QNetworkAccessManager *>().isEmpty(); }, 10000);
}

bool TestUpdateManager::settle()
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 10000);
}

void TestUpdateManager::checksAtCreationAndOnEveryInterval()
{
    startServer();
    m_server->answer("GET", kCheckPath, { FakeAdminService::Answer::text(QByteArray()) });
    UpdateManager manager(options(300));
    QVERIFY(m_server->waitForRequests(1));
    // One request comes from the creation, so a third proves that the 300 ms timer repeats and
    // does not fire just once.
    QVERIFY(m_server->waitForRequests(3, 5000));
    const QByteArray expected = "/checkupdate.php?app=nmc&platform=" + Utils::platformName().toLatin1() + "&ver=2.8.0";
    for (const FakeAdminService::Request &request : m_server->requests()) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, expected);
    }
    QVERIFY(m_prompt.questions.isEmpty());
}

void TestUpdateManager::yesStartsTheUpdaterAndQuits()
{
    startServer();
    const QString location = QStringLiteral("https://127.0.0.1/nmc.exe");
    m_server->answer("GET", kCheckPath, { FakeAdminService::Answer::text(location.toLatin1()) });
    const QString updater = writeRecorder(QDir(m_appDir).filePath(QStringLiteral("autoupdater.exe")));

    UpdateManager manager(options());
    QVERIFY(waitForCheck(manager));
    // No further wait is needed: the question is asked before the check lets go of its network
    // manager.
    QCOMPARE(m_prompt.questions.size(), 1);
    const ScriptedPrompt::Question question = m_prompt.questions.first();
    QCOMPARE(question.icon, EnginePrompt::Question);
    QCOMPARE(question.title, QStringLiteral("NorvaneMailClient"));
    QCOMPARE(question.text, kPromptText);
    QCOMPARE(question.buttons, EnginePrompt::Yes | EnginePrompt::No);
    QCOMPARE(question.onActiveWindow, false);

    // The quit comes from a zero-time timer after the check has ended, so it has to be waited for.
    QTRY_VERIFY(m_events.contains(QStringLiteral("quit")));
    QCOMPARE(m_events,
        QStringList({ QStringLiteral("launch open autoupdater.exe"), QStringLiteral("close modal windows"),
            QStringLiteral("quit") }));
    // The updater is a process of its own and may still be writing when the quit is recorded.
    QTRY_VERIFY(QFile::exists(updater + QStringLiteral(".args")));
    QCOMPARE(recordedArguments(updater), QStringList({ QStringLiteral("update"), location }));
}

void TestUpdateManager::bodiesThatOfferNothing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // Differs from an accepted location only in the case of the scheme, so the comparison is
    // case-sensitive.
    QTest::newRow("upper-case HTTPS is not a location") << QByteArray("HTTPS://127.0.0.1/nmc.exe") << 200;
    QTest::newRow("an empty body offers nothing") << QByteArray() << 200;
    QTest::newRow("plain http is refused") << QByteArray("http://127.0.0.1/nmc.exe") << 200;
    QTest::newRow("a double quote is refused") << QByteArray("https://127.0.0.1/nmc.exe\"") << 200;
    QTest::newRow("a single quote is refused") << QByteArray("https://127.0.0.1/n'mc.exe") << 200;
    QTest::newRow("a blank is refused") << QByteArray("https://127.0.0.1/nmc.exe --silent") << 200;
    // The body is judged as received: a trailing line end is not trimmed off first.
    QTest::newRow("a line end is refused") << QByteArray("https://127.0.0.1/nmc.exe\r\n") << 200;
    // The hex escape ends at the dot, which is no hex digit. A letter from a to f in its place
    // would become part of the escape.
    QTest::newRow("a control character is refused") << QByteArray("https://127.0.0.1/nmc\x01.exe") << 200;
    QTest::newRow("a bidi override is refused") << QByteArray("https://127.0.0.1/nmc\xe2\x80\xae.exe") << 200;
    QTest::newRow("another host is refused") << QByteArray("https://updates.example.net/nmc.exe") << 200;
    // What stands before the @ is user info, so the real host is updates.example.net although the
    // text begins with the update host.
    QTest::newRow("a host behind user info is refused")
        << QByteArray("https://127.0.0.1@updates.example.net/nmc.exe") << 200;
    // A comparison of the beginning alone would accept this one; the whole host has to match.
    QTest::newRow("a host that only begins like the update host is refused")
        << QByteArray("https://127.0.0.1.example.net/nmc.exe") << 200;
    // The same body is accepted with status 200 in other tests, so here the status alone makes the
    // difference.
    QTest::newRow("an error status offers nothing") << QByteArray("https://127.0.0.1/nmc.exe") << 500;
}

void TestUpdateManager::bodiesThatOfferNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    startServer();
    m_server->answer("GET", kCheckPath, { FakeAdminService::Answer::text(body, status) });
    // A working updater is in place, so an empty event list means that the body was refused, not
    // that there was nothing to start.
    writeRecorder(QDir(m_appDir).filePath(QStringLiteral("autoupdater.exe")));

    UpdateManager manager(options());
    QVERIFY(m_server->waitForRequests(1));
    QVERIFY(waitForCheck(manager));
    // A quit would come only after the check has ended; without this wait the test could pass
    // before it was recorded.
    QVERIFY(settle());
    QVERIFY(m_prompt.questions.isEmpty());
    QVERIFY2(m_events.isEmpty(), qPrintable(m_events.join(", ")));
}

void TestUpdateManager::untrustedServerOffersNothing()
{
    startServer(TestCa::instance().untrustedCertificate, TestCa::instance().untrustedKey);
    m_server->answer("GET", kCheckPath, { FakeAdminService::Answer::text("https://127.0.0.1/nmc.exe") });
    LogCapture log;

    UpdateManager manager(options());
    QVERIFY(waitForCheck(manager));
    QVERIFY(settle());
    // A connection without a request shows that the client gave up during the TLS handshake,
    // before it sent its query.
    QVERIFY(m_server->connectionCount() >= 1);
    QCOMPARE(m_server->requestCount(), 0);
    QVERIFY(m_prompt.questions.isEmpty());
    QVERIFY(m_events.isEmpty());
    QVERIFY(!log.linesWith(QtWarningMsg, QStringLiteral("not trusted")).isEmpty());
}

void TestUpdateManager::noDoesNothing()
{
    startServer();
    m_server->answer("GET", kCheckPath, { FakeAdminService::Answer::text("https://127.0.0.1/nmc.exe") });
    const QString updater = writeRecorder(QDir(m_appDir).filePath(QStringLiteral("autoupdater.exe")));
    m_prompt.answer = EnginePrompt::No;

    UpdateManager manager(options());
    QVERIFY(waitForCheck(manager));
    QCOMPARE(m_prompt.questions.size(), 1);
    // Gives a wrongly started quit the time to show up before the event list is checked.
    QVERIFY(settle());
    QVERIFY(m_events.isEmpty());
    QVERIFY(!QFile::exists(updater + QStringLiteral(".args")));
}

// Each row lists what successive launches return and which verbs must have been tried. Results
// above 32 count as started, as with ShellExecute on Windows, and the rows for 32 and 33 pin that
// border. Only 5, access denied, leads to a second try with runas.
void TestUpdateManager::refusedStartIsRetriedOnceElevated_data()
{
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<bool>("quits");
    QTest::newRow("access denied, then started elevated")
        << QList<int> { 5, 42 } << QStringList { "open", "runas" } << true;
    QTest::newRow("access denied twice leaves the client running")
        << QList<int> { 5, 5 } << QStringList { "open", "runas" } << false;
    QTest::newRow("no such program is not retried") << QList<int> { 2 } << QStringList { "open" } << false;
    QTest::newRow("32 is not started") << QList<int> { 32 } << QStringList { "open" } << false;
    QTest::newRow("33 is started") << QList<int> { 33 } << QStringList { "open" } << true;
}

void TestUpdateManager::refusedStartIsRetriedOnceElevated()
{
    QFETCH(QList<int>, results);
    QFETCH(QStringList, verbs);
    QFETCH(bool, quits);
    startServer();
    m_server->answer("GET", kCheckPath, { FakeAdminService::Answer::text("https://127.0.0.1/nmc.exe") });
    LogCapture log;

    // Only the launch is replaced; the quit still goes into the event list, which therefore holds
    // no launch entries here.
    UpdateManager::Options scripted = options();
    QStringList verbsSeen;
    QStringList programs;
    scripted.launch = [&](const QString &verb, const QString &program, const QStringList &) {
        verbsSeen.append(verb);
        programs.append(program);
        // The verb is appended first, so the first call reads index 0. With 5 and 42, open gets 5
        // and runas gets 42. A call beyond the script gets 0, a failed start, and shows up as an
        // extra verb.
        return results.value(verbsSeen.size() - 1, 0);
    };
    UpdateManager manager(scripted);
    QVERIFY(waitForCheck(manager));
    QVERIFY(settle());
    QCOMPARE(verbsSeen, verbs);
    for (const QString &program : programs)
        QCOMPARE(program, m_appDir + QStringLiteral("/autoupdater.exe"));
    QCOMPARE(m_events.contains(QStringLiteral("quit")), quits);
    QCOMPARE(m_events.contains(QStringLiteral("close modal windows")), quits);
    const QStringList errors = log.linesWith(QtCriticalMsg, QStringLiteral("Unable to start updater from path: "));
    // A failure is logged once for the whole attempt: the row with 5 twice makes two launches but
    // a single error.
    QCOMPARE(errors.size(), quits ? 0 : 1);
    if (!quits)
        QVERIFY(errors.first().contains(QStringLiteral("autoupdater.exe")));
}

void TestUpdateManager::nonExecutableUpdaterStartsThroughTheElevationHelper()
{
    startServer();
    const QString location = QStringLiteral("https://127.0.0.1/nmc.exe");
    m_server->answer("GET", kCheckPath, { FakeAdminService::Answer::text(location.toLatin1()) });
    // Without the execute permission the plain open is refused by the real launcher, which brings
    // about the runas try without any scripted result.
    const QString updater = writeRecorder(QDir(m_appDir).filePath(QStringLiteral("autoupdater.exe")), false);
    const QString helper = writeRecorder(QDir(m_appDir).filePath(QStringLiteral("elevate")));
    ShellLauncher::setElevationHelper(helper);

    UpdateManager manager(options());
    QVERIFY(waitForCheck(manager));
    QTRY_VERIFY(m_events.contains(QStringLiteral("quit")));
    QCOMPARE(m_events,
        QStringList({ QStringLiteral("launch open autoupdater.exe"), QStringLiteral("launch runas autoupdater.exe"),
            QStringLiteral("close modal windows"), QStringLiteral("quit") }));
    QTRY_VERIFY(QFile::exists(helper + QStringLiteral(".args")));
    // The helper gets the updater's full path first and the updater's own arguments after it,
    // unchanged.
    QCOMPARE(recordedArguments(helper), QStringList({ updater, QStringLiteral("update"), location }));
}

// The main made here sets up a QCoreApplication, so the test runs without a display; the scripted
// prompt shows no windows.
QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
