// The real client binary, started offscreen with a fresh HOME from an
// installation folder whose config.cfg points it at a fake registry and a
// fake update server: a second start wakes the running instance and leaves,
// a refused password step ends the program before any window exists, and
// only a start that gets through sends one update check; after a start the
// user's folders and files are the owner's alone.
#include "FakeAdminService.h"
#include "FakeRegistry.h"
#include "SingleInstanceGuard.h"
#include "SqlCipherDriver.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kCheckPath = "/checkupdate.php";

// A copy of the installation folder (the client, config.cfg, log.cfg) whose
// config.cfg names the fakes; the client reads config.cfg beside itself.
class Installation
{
public:
    bool create()
    {
        if (!m_registry.start() || !m_updates.start())
            return false;
        m_updates.answer("GET", kCheckPath, { FakeAdminService::Answer::text(QByteArray()) });
        m_dir = TestEnv::freshDir(QStringLiteral("installation"));
        const QString bin = qEnvironmentVariable("NMC_BINARY_DIR") + QStringLiteral("/bin/");
        for (const char *name : { "config.cfg", "log.cfg" }) {
            if (!QFile::copy(bin + QLatin1String(name), QDir(m_dir).filePath(QLatin1String(name))))
                return false;
        }
        // A hard link is quicker than a copy of the binary and reports its
        // own path as the executable's.
        const QString client = binary();
        if (::link(QFile::encodeName(bin + QStringLiteral("norvanemailclient")).constData(),
                QFile::encodeName(client).constData())
                != 0
            && !QFile::copy(bin + QStringLiteral("norvanemailclient"), client))
            return false;
        QFile::setPermissions(client, QFile::permissions(client) | QFile::ExeOwner);
        const QString caPath = QDir(m_dir).filePath(QStringLiteral("registry-ca.pem"));
        QFile ca(caPath);
        if (!ca.open(QIODevice::WriteOnly) || ca.write(TestCa::instance().caPem) != TestCa::instance().caPem.size())
            return false;
        ca.close();
        QSettings config(QDir(m_dir).filePath(QStringLiteral("config.cfg")), QSettings::IniFormat);
        config.beginGroup(QStringLiteral("Main"));
        config.setValue(QStringLiteral("registry_host"), QStringLiteral("127.0.0.1"));
        config.setValue(QStringLiteral("registry_port"), m_registry.port());
        config.setValue(QStringLiteral("registry_cert_file"), caPath);
        config.setValue(QStringLiteral("update_host"), QStringLiteral("127.0.0.1"));
        config.setValue(QStringLiteral("update_port"), m_updates.port());
        config.setValue(QStringLiteral("update_ca_file"), caPath);
        config.endGroup();
        config.sync();
        return config.status() == QSettings::NoError;
    }

    QString binary() const { return QDir(m_dir).filePath(QStringLiteral("norvanemailclient")); }
    FakeAdminService &updates() { return m_updates; }
    int updateChecks() const
    {
        int checks = 0;
        for (const FakeAdminService::Request &request : m_updates.requests())
            checks += request.path.startsWith(kCheckPath + '?') ? 1 : 0;
        return checks;
    }

private:
    FakeRegistry m_registry;
    FakeAdminService m_updates;
    QString m_dir;
};

// A fresh per-user world for one client process; prompts answered with Cancel.
class ClientHome
{
public:
    ClientHome(const QString &tag, const Installation &installation)
        : m_home(TestEnv::freshDir(tag))
        , m_binary(installation.binary())
    {
    }

    // Extra variables for the next start.
    void insert(const QString &name, const QString &value) { m_extra.insert(name, value); }
    // The folder the next start runs in; the home folder by default.
    void setWorkingDirectory(const QString &folder) { m_workDir = folder; }

    QString home() const { return m_home; }
    QString settingsFile() const { return m_home + QStringLiteral("/data/NorvaneMailClient/config/settings.ini"); }

    // display: empty for the offscreen platform, else an X display for xcb.
    void start(QProcess &process, const QString &display = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache"));
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        env.insert(QStringLiteral("NMC_TEST_CANCEL_PROMPTS"), QStringLiteral("1"));
        env.insert(m_extra);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_workDir.isEmpty() ? m_home : m_workDir);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_binary, QStringList());
    }

private:
    QString m_home;
    QString m_binary;
    QProcessEnvironment m_extra;
    QString m_workDir;
};

// Reads what the process wrote so far and tells whether text is in it.
bool saw(QProcess &process, QByteArray &output, const QByteArray &text)
{
    output += process.readAll();
    return output.contains(text);
}

// Sets or clears a file's immutable attribute: nobody, root included, may
// change its mode then. False where that is not allowed (it takes root) or
// the file system has no such attribute.
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Starts the client and waits up to waitMs for it to end on its own, with
// its output in *output: true when it ended normally (its exit code is the
// caller's to judge).
bool endsOnItsOwn(ClientHome &home, QProcess &client, int waitMs, QByteArray *output)
{
    home.start(client);
    const bool ended = client.waitForStarted(5000) && client.waitForFinished(waitMs);
    *output = client.readAll();
    return ended && client.exitStatus() == QProcess::NormalExit;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void secondStartWakesTheRunningInstance();
    void refusedPasswordStepEndsTheProgram();
    void engineStartsAndQuitsCleanly();
    void nothingIsWrittenToTheWorkingFolder();
    void unreadableStoreEndsWithAFailureStatus();
    void damageFoundAfterTheStartFailsTheRun_data();
    void damageFoundAfterTheStartFailsTheRun();
    void userFoldersAreTheOwnersAloneAfterAStart();
    void theRunningClientKeepsTheUsersUmask();
    void aFileThatStaysOpenIsToldOnce();
    void firstStartShowsTheWindowAfterTheEngine_data();
    void firstStartShowsTheWindowAfterTheEngine();

private:
    std::unique_ptr<Installation> m_installation;
};

void TestStartup::initTestCase()
{
    QVERIFY2(QFile::exists(qEnvironmentVariable("NMC_BINARY_DIR") + QStringLiteral("/bin/norvanemailclient")),
        "the client binary is missing");
}

void TestStartup::init()
{
    m_installation = std::make_unique<Installation>();
    QVERIFY(m_installation->create());
}

void TestStartup::secondStartWakesTheRunningInstance()
{
    ClientHome home(QStringLiteral("second-start"), *m_installation);
    QProcess first;
    home.start(first);
    QVERIFY(first.waitForStarted(5000));
    QByteArray firstOutput;
    // The first start with no settings offers to set a password; Cancel goes
    // on without one and the client reaches its event loop.
    QTRY_VERIFY_WITH_TIMEOUT(saw(first, firstOutput, "answered with Cancel, set mode: true"), 15000);
    QCOMPARE(first.state(), QProcess::Running);
    // The running client checks for a newer version once.
    QVERIFY(m_installation->updates().waitForRequests(1, 15000));
    QCOMPARE(m_installation->updateChecks(), 1);
    QVERIFY(m_installation->updates().requests().first().path.endsWith("&ver=2.8.0"));

    // The second start ends by itself (a loaded machine may take seconds to
    // start a process; a start that ran the client would not end at all).
    QProcess second;
    home.start(second);
    QVERIFY(second.waitForStarted(30000));
    QVERIFY2(second.waitForFinished(60000), "the second start did not end");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray secondOutput = second.readAll();
    QVERIFY2(!secondOutput.contains("answered with Cancel"), "the second start ran the password step");

    QTRY_VERIFY_WITH_TIMEOUT(saw(first, firstOutput, "activateWindow() called"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(saw(first, firstOutput, "window activated"), 30000);
    QVERIFY(firstOutput.indexOf("activateWindow() called") < firstOutput.indexOf("window activated"));
    QCOMPARE(first.state(), QProcess::Running);
    // The second start asked nothing of the update server.
    QCOMPARE(m_installation->updateChecks(), 1);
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
    ClientHome home(QStringLiteral("refused"), *m_installation);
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
    // Nor did it get as far as the update check.
    QCOMPARE(m_installation->updates().connectionCount(), 0);
}

void TestStartup::engineStartsAndQuitsCleanly()
{
    // The window closes itself as soon as the engine reports it has started:
    // the store is open, the background threads run, and quitting must stop
    // them all and end the process normally.
    ClientHome home(QStringLiteral("engine"), *m_installation);
    home.insert(QStringLiteral("NMC_TEST_QUIT_AFTER_START"), QStringLiteral("1"));
    // Decrypted copies left in the temporary folders go with the window.
    const QString tmp = TestEnv::freshDir(QStringLiteral("engine-tmp"));
    home.insert(QStringLiteral("TMPDIR"), tmp);
    const QString copies = tmp + QStringLiteral("/NorvaneMailClient");
    QVERIFY(QDir().mkpath(copies + QStringLiteral("/attachments/ab12")));
    QVERIFY(QDir().mkpath(copies + QStringLiteral("/inline")));
    QVERIFY(QFile::setPermissions(copies, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (const char *name : { "/attachments/ab12/report.pdf", "/inline/picture.png" }) {
        QFile copy(copies + QLatin1String(name));
        QVERIFY(copy.open(QIODevice::WriteOnly));
    }
    QProcess client;
    QByteArray output;
    QVERIFY2(endsOnItsOwn(home, client, 30000, &output), "the client did not quit after the engine started");
    QVERIFY2(client.exitCode() == 0, output.constData());
    QVERIFY2(QFile::exists(home.home() + QStringLiteral("/data/NorvaneMailClient/data/db/db.dat")), output.constData());
    QVERIFY(!QDir(copies + QStringLiteral("/attachments")).exists());
    QVERIFY(!QDir(copies + QStringLiteral("/inline")).exists());
}

void TestStartup::nothingIsWrittenToTheWorkingFolder()
{
    // Started from a terminal in some folder (or from a menu entry, in the
    // installation folder): every file goes to the per-user folders, the
    // lines written before logging is set up too.
    ClientHome home(QStringLiteral("workdir"), *m_installation);
    home.insert(QStringLiteral("NMC_TEST_QUIT_AFTER_START"), QStringLiteral("1"));
    const QString work = TestEnv::freshDir(QStringLiteral("workdir-cwd"));
    home.setWorkingDirectory(work);
    QProcess client;
    QByteArray output;
    QVERIFY2(endsOnItsOwn(home, client, 30000, &output), "the client did not quit after the engine started");
    QVERIFY2(client.exitCode() == 0, output.constData());
    QCOMPARE(
        QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    // The folder walk's line, written before logging was set up, is in the day's file.
    const QString logs = home.home() + QStringLiteral("/data/NorvaneMailClient/logs");
    const QStringList files = QDir(logs).entryList({ QStringLiteral("norvanemailclient_*.log") }, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile log(logs + QLatin1Char('/') + files.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    const int walk = text.indexOf("User folders restricted to their owner in");
    QVERIFY2(walk >= 0, text.constData());
    QVERIFY(walk < text.indexOf("Main window shown"));
}

void TestStartup::unreadableStoreEndsWithAFailureStatus()
{
    // A store file that does not read: the user is told (the test prompt
    // answers), nothing is written into it, and the status is not 0.
    ClientHome home(QStringLiteral("unreadable"), *m_installation);
    const QString dbFile = home.home() + QStringLiteral("/data/NorvaneMailClient/data/db/db.dat");
    QVERIFY(QDir().mkpath(QFileInfo(dbFile).path()));
    QByteArray bytes(8192, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    {
        QFile file(dbFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    QProcess client;
    QByteArray output;
    QVERIFY2(endsOnItsOwn(home, client, 60000, &output), "the client kept running on an unreadable store");
    QVERIFY2(client.exitCode() == 1, output.constData());
    QFile file(dbFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == bytes);
}

void TestStartup::damageFoundAfterTheStartFailsTheRun_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("an index page") << "email_folder_date";
    QTest::newRow("a message row page") << "email";
    QTest::newRow("an attachment row page") << "attachment";
    QTest::newRow("the last page") << "last";
}

// Damage past the account list (the start's own read): the window opens, the
// user is told once, nothing more is written to the file, and the run ends
// with a failure status all the same.
void TestStartup::damageFoundAfterTheStartFailsTheRun()
{
    QFETCH(QString, page);
    ClientHome home(QStringLiteral("damaged-") + page, *m_installation);
    home.insert(QStringLiteral("NMC_TEST_QUIT_AFTER_START"), QStringLiteral("1"));
    const QString dbFile = home.home() + QStringLiteral("/data/NorvaneMailClient/data/db/db.dat");
    {
        QProcess first;
        home.start(first);
        QVERIFY(first.waitForStarted(5000));
        QVERIFY(first.waitForFinished(30000));
        QVERIFY2(first.exitCode() == 0, first.readAll().constData());
    }
    // Without an application password the store is a plain SQLite file.
    int pageSize = 0;
    int number = 0;
    {
        registerSqlCipherDriver();
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(SqlCipherDriverName), QStringLiteral("pages"));
        db.setDatabaseName(dbFile);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA page_size")) && query.next());
        pageSize = query.value(0).toInt();
        QVERIFY(query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'").arg(page)));
        number = query.next() ? query.value(0).toInt() : 0;
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pages"));
    QVERIFY(pageSize >= 512);
    QFile file(dbFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    if (page == QLatin1String("last"))
        number = bytes.size() / pageSize;
    QVERIFY(number > 1);
    // The page's kind, its first byte, and the next one: no kind at all.
    const int at = (number - 1) * pageSize;
    bytes[at] = char(bytes.at(at) ^ 0x5a);
    bytes[at + 1] = char(bytes.at(at + 1) ^ 0xa5);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    QProcess client;
    QByteArray output;
    QVERIFY2(endsOnItsOwn(home, client, 60000, &output), "the client did not quit after the engine started");
    QVERIFY2(client.exitCode() == 1, output.constData());
    QVERIFY2(output.contains("Main window shown"), output.constData());
    QCOMPARE(output.count("Prompt answered with Cancel: warning NorvaneMailClient The store file "), 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == bytes);
}

void TestStartup::userFoldersAreTheOwnersAloneAfterAStart()
{
    // An earlier version left its folders and files open to everyone; the
    // start mends them, and what it writes itself (store, settings, log)
    // comes out closed whatever the umask it was started with.
    ClientHome home(QStringLiteral("modes"), *m_installation);
    home.insert(QStringLiteral("NMC_TEST_QUIT_AFTER_START"), QStringLiteral("1"));
    const QString base = home.home() + QStringLiteral("/data/NorvaneMailClient");
    for (const char *folder : { "/config", "/logs", "/keys", "/data/files/a/b" })
        QVERIFY(QDir().mkpath(base + QLatin1String(folder)));
    for (const char *name : { "/config/NorvaneMailClient.ini", "/logs/notes.txt", "/keys/ann_at_example_org.kst",
             "/data/files/a/b/ab-stored" }) {
        QFile file(base + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    QDirIterator folders(base, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext())
        QCOMPARE(::chmod(QFile::encodeName(folders.next()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(base).constData(), 0755), 0);

    QProcess client;
    const mode_t saved = ::umask(022); // the child inherits an open umask
    home.start(client);
    ::umask(saved);
    QVERIFY(client.waitForStarted(5000));
    QVERIFY2(client.waitForFinished(30000), "the client did not quit after the engine started");
    const QByteArray output = client.readAll();
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0, output.constData());

    auto modeOf = [](const QString &path) {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    QCOMPARE(modeOf(base), 0700);
    QStringList files;
    for (const char *folder : { "/config", "/data", "/keys", "/logs" }) {
        const QString root = base + QLatin1String(folder);
        QCOMPARE(modeOf(root), 0700);
        QDirIterator it(
            root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const bool folderEntry = it.fileInfo().isDir();
            QVERIFY2(modeOf(path) == (folderEntry ? 0700 : 0600),
                qPrintable(path + QStringLiteral(" has mode ") + QString::number(modeOf(path), 8)));
            if (!folderEntry)
                files << path.mid(base.size());
        }
    }
    // Among them the files this start wrote.
    QVERIFY2(files.contains(QStringLiteral("/data/db/db.dat")), qPrintable(files.join(' ')));
    QVERIFY2(files.contains(QStringLiteral("/config/settings.ini")), qPrintable(files.join(' ')));
    QVERIFY2(files.filter(QRegularExpression(QStringLiteral("^/logs/norvanemailclient_\\d{6}\\.log$"))).size() >= 1,
        qPrintable(files.join(' ')));
}

void TestStartup::theRunningClientKeepsTheUsersUmask()
{
    // What the user saves outside the client's folders (attachments, PDFs,
    // export archives) and the programs the client starts get the user's
    // umask: the client keeps its own files private without changing it.
    ClientHome home(QStringLiteral("umask"), *m_installation);
    QProcess client;
    const mode_t saved = ::umask(022);
    home.start(client);
    ::umask(saved);
    QVERIFY(client.waitForStarted(5000));
    const auto stop = qScopeGuard([&] {
        client.kill();
        client.waitForFinished(10000);
    });
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += client.readAll()).contains("Main window shown") || client.state() != QProcess::Running, 30000);
    QVERIFY2(client.state() == QProcess::Running, output.constData());
    QFile status(QStringLiteral("/proc/%1/status").arg(client.processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    QByteArray umaskLine;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:"))
            umaskLine = line.mid(6).trimmed();
    }
    QCOMPARE(umaskLine, QByteArray("0022"));
    // The store it made meanwhile is private all the same.
    struct stat info;
    const QByteArray store = QFile::encodeName(home.home() + QStringLiteral("/data/NorvaneMailClient/data/db/db.dat"));
    QCOMPARE(::lstat(store.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
}

void TestStartup::aFileThatStaysOpenIsToldOnce()
{
    // A stored file whose mode cannot be changed (as another user's file
    // is for the user; immutable here) does not make every start walk the
    // whole store again: the first start tells which file stays open, the
    // second says nothing.
    ClientHome home(QStringLiteral("stays-open"), *m_installation);
    home.insert(QStringLiteral("NMC_TEST_QUIT_AFTER_START"), QStringLiteral("1"));
    const QString base = home.home() + QStringLiteral("/data/NorvaneMailClient");
    const QString stuck = base + QStringLiteral("/data/files/a/b/ab-stuck");
    QVERIFY(QDir().mkpath(QFileInfo(stuck).path()));
    {
        QFile file(stuck);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    if (!setImmutable(stuck, true))
        QSKIP("no immutable attribute here: it takes root and a file system that has it");
    const auto release = qScopeGuard([&] { setImmutable(stuck, false); });

    const QString logs = base + QStringLiteral("/logs");
    const QString told
        = QStringLiteral("Some of the files this program keeps in %1 could not be made private").arg(base);
    for (int start = 1; start <= 2; ++start) {
        QProcess client;
        QByteArray output;
        QVERIFY2(endsOnItsOwn(home, client, 30000, &output), "the client did not quit after the engine started");
        QVERIFY2(client.exitCode() == 0, output.constData());
        QVERIFY(QFile::exists(base + QStringLiteral("/config/.owner-only-walked")));
        QString log;
        for (const QString &name : QDir(logs).entryList({ QStringLiteral("norvanemailclient_*.log") }, QDir::Files)) {
            QFile file(logs + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            log += QString::fromUtf8(file.readAll());
        }
        QVERIFY2(log.count(told) == 1, qPrintable(QStringLiteral("start %1:\n").arg(start) + log));
        QVERIFY2(log.contains(stuck), qPrintable(log));
    }
}

void TestStartup::firstStartShowsTheWindowAfterTheEngine_data()
{
    QTest::addColumn<bool>("xvfb");
    QTest::newRow("offscreen") << false;
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QTest::newRow("under Xvfb") << true;
}

void TestStartup::firstStartShowsTheWindowAfterTheEngine()
{
    QFETCH(bool, xvfb);
    ClientHome home(QStringLiteral("first-start-") + (xvfb ? "xvfb" : "offscreen"), *m_installation);
    // Xvfb as xvfb-run -a starts it: a free display, no listening on TCP.
    QProcess server;
    QString display;
    if (xvfb) {
        server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        QVERIFY(server.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
        display = QLatin1Char(':') + QString::fromLatin1(server.readLine().trimmed());
    }
    QProcess client;
    home.start(client, display);
    QVERIFY(client.waitForStarted(5000));
    const QString logs = home.home() + QStringLiteral("/data/NorvaneMailClient/logs");
    QString log;
    auto readLog = [&] {
        const QStringList files = QDir(logs).entryList({ QStringLiteral("norvanemailclient_*.log") }, QDir::Files);
        QFile file(files.isEmpty() ? QString() : logs + QLatin1Char('/') + files.first());
        log = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        return log;
    };
    // The first start's account dialog (Cancel through the test prompt means
    // Later) comes only after the window was shown, once.
    const QString accountDialog = QStringLiteral("Prompt answered with Cancel: dialog NorvaneAccountDialog");
    QTRY_VERIFY2_WITH_TIMEOUT(
        readLog().contains(accountDialog), qPrintable(log + QString::fromLocal8Bit(client.readAll())), 30000);
    const int shown = log.indexOf(QLatin1String("Main window shown: Norvane Mail Client 2.8.0.6b681372"));
    QVERIFY2(shown >= 0, qPrintable(log));
    QVERIFY(shown < log.indexOf(accountDialog));
    QCOMPARE(log.count(QLatin1String("Main window shown")), 1);
    QCOMPARE(client.state(), QProcess::Running);
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("first_start")).toString(), QStringLiteral("false"));
    stop(client);
    stop(server);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
