// The real client binary on a prepared store, on a real X server: it starts
// without asking anything, shows its accounts tree with the first account's
// Inbox page, and the whole screen is saved as a picture for people to look
// at (artefacts/screenshots/acceptance-mainwindow.png in the build folder).
//
// Runs under `xvfb-run -a` (see CMakeLists.txt): the client is started on
// the same display, and this process takes the screen picture.
#include "Email.h"
#include "Manager.h"
#include "Profile.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

namespace {

const int kInboxMessages = 120;
const int kConversationSize = 3;

QString screenshotPath(const QString &name)
{
    const QString dir = qEnvironmentVariable("NMC_BINARY_DIR", QDir::currentPath()) + "/artefacts/screenshots";
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// A port on 127.0.0.1 where nothing listens: the registry and the update
// server the client may try are refused at once.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

Email inboxMessage(int profileId, int number, const QStringList &references)
{
    Email email;
    email.setProfileId(profileId);
    email.setType(InboxEmail);
    email.setSubject(QStringLiteral("Weekly note %1").arg(number, 3, 10, QLatin1Char('0')));
    email.setFromAddress(QStringLiteral("\"Colleague %1\" <c%1@example.org>").arg(number % 7));
    email.setEmailText(QStringLiteral("Body of note %1.").arg(number));
    const QDateTime date = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).addSecs(3600 * number);
    email.setSendingDate(date);
    email.setReceivedDate(date);
    email.setHdrMessageId(QStringLiteral("<note%1@example.org>").arg(number));
    email.setHdrReferences(references);
    email.setIsRead(number % 5 != 0);
    return email;
}

} // namespace

class TestAcceptance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsOnTheInboxAndShowsTheWindow();

private:
    bool prepareInstallation();
    bool prepareStore();

    QString m_installation;
    int m_ann = 0;
};

void TestAcceptance::initTestCase()
{
    QVERIFY2(QFile::exists(qEnvironmentVariable("NMC_BINARY_DIR") + QStringLiteral("/bin/norvanemailclient")),
        "the client binary is missing");
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "runs on an X server (xvfb-run -a)");
    QVERIFY(prepareInstallation());
    QVERIFY(prepareStore());
}

// A copy of the installation folder whose config.cfg sends the client's
// network requests to a closed local port and whose log.cfg also logs the
// main window's page loads.
bool TestAcceptance::prepareInstallation()
{
    m_installation = TestEnv::freshDir(QStringLiteral("installation"));
    const QString bin = qEnvironmentVariable("NMC_BINARY_DIR") + QStringLiteral("/bin/");
    const QString client = QDir(m_installation).filePath(QStringLiteral("norvanemailclient"));
    if (!QFile::copy(bin + QStringLiteral("config.cfg"), m_installation + QStringLiteral("/config.cfg")))
        return false;
    if (::link(QFile::encodeName(bin + QStringLiteral("norvanemailclient")).constData(),
            QFile::encodeName(client).constData())
            != 0
        && !QFile::copy(bin + QStringLiteral("norvanemailclient"), client))
        return false;
    QFile log(m_installation + QStringLiteral("/log.cfg"));
    if (!log.open(QIODevice::WriteOnly) || log.write("ROOT=DEBUG\nMainWindow=TRACE\n") < 0)
        return false;
    log.close();
    const quint16 port = closedPort();
    QSettings config(m_installation + QStringLiteral("/config.cfg"), QSettings::IniFormat);
    config.beginGroup(QStringLiteral("Main"));
    for (const char *host : { "registry_host", "update_host", "feedback_host" })
        config.setValue(QLatin1String(host), QStringLiteral("127.0.0.1"));
    for (const char *key : { "registry_port", "update_port", "feedback_port" })
        config.setValue(QLatin1String(key), port);
    config.endGroup();
    config.sync();
    return config.status() == QSettings::NoError;
}

// Two accounts, a 120-message Inbox holding one conversation, and a draft,
// stored as the client stores them; no application password, not a first start.
bool TestAcceptance::prepareStore()
{
    QDir(Utils::baseDir()).removeRecursively();
    // The store's key comes from the same configuration as the client's.
    SettingsProvider::setConfigDir(m_installation);
    SettingsProvider::instance()->reload();
    Manager *manager = Manager::instance();
    QSignalSpy started(manager, &Manager::started);
    if (!started.wait(30000))
        return false;
    const struct
    {
        const char *name;
        const char *address;
    } accounts[] = { { "Ann Archer", "ann@example.org" }, { "Bob Baker", "bob@example.net" } };
    QList<int> ids;
    for (const auto &account : accounts) {
        Profile profile;
        profile.setProfileName(QLatin1String(account.name));
        profile.setEmail(QLatin1String(account.address));
        profile.setType(2);
        profile.setIsActiveProfile(true);
        if (!manager->addProfile(&profile))
            return false;
        ids << profile.id();
    }
    m_ann = ids.first();
    QStringList references;
    for (int number = 1; number <= kInboxMessages; ++number) {
        const bool inConversation = number > kInboxMessages - kConversationSize;
        Email email = inboxMessage(m_ann, number, inConversation ? references : QStringList());
        if (inConversation) {
            email.setSubject(QStringLiteral("Re: Plans for the spring release"));
            references << email.hdrMessageId();
        }
        if (!manager->addEmail(&email))
            return false;
    }
    Email draft = inboxMessage(m_ann, kInboxMessages + 1, {});
    draft.setType(DraftEmail);
    draft.setSubject(QStringLiteral("Draft: answer to Bob"));
    if (!manager->addEmail(&draft))
        return false;
    delete Manager::instance();

    QSettings settings(Utils::configDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ask_password"), false);
    settings.setValue(QStringLiteral("save_password"), false);
    settings.setValue(QStringLiteral("password_changed"), false);
    settings.setValue(QStringLiteral("first_start"), false);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void TestAcceptance::startsOnTheInboxAndShowsTheWindow()
{
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Any question the start asked would be answered Cancel and logged.
    env.insert(QStringLiteral("NMC_TEST_CANCEL_PROMPTS"), QStringLiteral("1"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QDir(m_installation).filePath(QStringLiteral("norvanemailclient")), QStringList());
    QVERIFY(client.waitForStarted(5000));

    const QString logs = Utils::logsDir();
    QString log;
    auto readLog = [&] {
        const QStringList files = QDir(logs).entryList({ QStringLiteral("norvanemailclient_*.log") }, QDir::Files);
        QFile file(files.isEmpty() ? QString() : QDir(logs).filePath(files.first()));
        log = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        return log;
    };
    // The first account's Inbox (standard folder 1) is selected and its first
    // page has arrived.
    const QString inboxPage = QStringLiteral("Finished: profile: %1 folderType: 1 folderId: 1").arg(m_ann);
    QTRY_VERIFY2_WITH_TIMEOUT(
        readLog().contains(inboxPage), qPrintable(log.right(4000) + QString::fromLocal8Bit(client.readAll())), 60000);
    QVERIFY(log.contains(QLatin1String("Main window shown: Norvane Mail Client")));
    QVERIFY2(!log.contains(QLatin1String("Prompt answered with Cancel")), qPrintable(log));
    QCOMPARE(client.state(), QProcess::Running);

    // The rows, the preview and the tree counts have painted when two grabs
    // a moment apart show the same picture (a blinking caret may keep them
    // apart: then the last grab is taken as it is).
    const auto coloursOf = [](const QImage &image) {
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        }
        return colours.size();
    };
    QImage screen;
    QElapsedTimer sinceGrab;
    (void)QTest::qWaitFor(
        [&] {
            if (sinceGrab.isValid() && sinceGrab.elapsed() < 300)
                return false;
            sinceGrab.start();
            const QImage previous = screen;
            screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return coloursOf(screen) > 50 && screen == previous;
        },
        30000);
    QCOMPARE(screen.size(), QSize(1280, 1024));
    QVERIFY(screen.save(screenshotPath(QStringLiteral("acceptance-mainwindow.png"))));
    // Something was drawn: a window, not an empty screen.
    QVERIFY2(coloursOf(screen) > 50, qPrintable(QString::number(coloursOf(screen))));

    client.kill();
    client.waitForFinished(10000);
}

QTEST_MAIN(TestAcceptance)
#include "tst_acceptance.moc"
