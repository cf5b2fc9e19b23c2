#include "FakeContactsProvider.h"

#include "AiosmtpdServer.h"
#include "TestCa.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

// The values FakeContactsProvider.py expects and hands out.
const QString FakeContactsProvider::kClientId = QStringLiteral("123456789012-fake.apps.example");
const QString FakeContactsProvider::kClientSecret = QStringLiteral("gS3cr3t-client-0123456789");
const QString FakeContactsProvider::kAccessToken = QStringLiteral("ya29.Bearer+token/0123");
const QString FakeContactsProvider::kConsumerKey = QStringLiteral("dj0yJmk9ZmFrZUNvbnN1bWVyS2V5");
const QString FakeContactsProvider::kConsumerSecret = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString FakeContactsProvider::kRequestToken = QStringLiteral("rt/1+req");
const QString FakeContactsProvider::kRequestSecret = QStringLiteral("rs+secret1");
const QString FakeContactsProvider::kVerifier = QStringLiteral("vf+1/xk");
const QString FakeContactsProvider::kYahooToken = QStringLiteral("A=yahoo/access+token");
const QString FakeContactsProvider::kYahooSecret = QStringLiteral("as+secret2");
const QString FakeContactsProvider::kYahooGuid = QStringLiteral("GUID4YAHOO");

FakeContactsProvider::FakeContactsProvider(const QString &dir, QObject *parent)
    : QObject(parent)
    , m_dir(dir)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &FakeContactsProvider::readEvents);
}

FakeContactsProvider::~FakeContactsProvider()
{
    stop();
}

bool FakeContactsProvider::start(int timeoutMs)
{
    QDir().mkpath(m_dir);
    if (!TestCa::instance().writeFiles(m_dir + QStringLiteral("/tls"))) {
        m_error = QStringLiteral("cannot write the certificates");
        return false;
    }
    const QString tls = m_dir + QStringLiteral("/tls/");
    const QStringList args {
        QFileInfo(QStringLiteral(NMC_TEST_DATA_DIR "/../support/FakeContactsProvider.py")).absoluteFilePath(),
        QStringLiteral("--cert"), tls + QStringLiteral("server.pem"), QStringLiteral("--key"),
        tls + QStringLiteral("server.key")
    };
    m_process.setStandardErrorFile(m_dir + QStringLiteral("/provider.log"));
    m_process.start(AiosmtpdServer::pythonPath(), args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start python3: ") + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(10);
    if (m_port == 0) {
        m_error = QStringLiteral("no port from the provider: ") + serverLog();
        stop();
        return false;
    }
    return true;
}

void FakeContactsProvider::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString FakeContactsProvider::baseUrl(const QString &host) const
{
    return QStringLiteral("https://%1:%2").arg(host).arg(m_port);
}

QString FakeContactsProvider::caFile() const
{
    return m_dir + QStringLiteral("/tls/ca.pem");
}

QString FakeContactsProvider::serverLog() const
{
    QFile file(m_dir + QStringLiteral("/provider.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void FakeContactsProvider::readEvents()
{
    m_pending += m_process.readAllStandardOutput();
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (m_port == 0 && line.startsWith(QLatin1String("PORT ")))
            m_port = quint16(line.mid(5).toUInt());
        else
            m_events.append(line);
    }
}

void FakeContactsProvider::set(const QString &key, const QString &value)
{
    const int done = eventCount(QStringLiteral("DONE"));
    m_process.write(QStringLiteral("set %1 %2\n").arg(key, value).toUtf8());
    waitForEvent(QStringLiteral("DONE"), done + 1);
}

QStringList FakeContactsProvider::eventsWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : m_events) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

bool FakeContactsProvider::waitForEvent(const QString &prefix, int count, int ms)
{
    QDeadlineTimer deadline(ms);
    while (eventCount(prefix) < count && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(5);
    return eventCount(prefix) >= count;
}

bool FakeContactsProvider::writeConfig(const QString &dir, const QStringList &omit) const
{
    QDir().mkpath(dir);
    QSettings config(QDir(dir).filePath(QStringLiteral("config.cfg")), QSettings::IniFormat);
    config.remove(QStringLiteral("ContactsImport"));
    config.beginGroup(QStringLiteral("ContactsImport"));
    const QList<QPair<QString, QString>> values {
        { QStringLiteral("google_auth_base"), baseUrl() },
        { QStringLiteral("google_api_base"), baseUrl() },
        { QStringLiteral("google_scope_base"), QStringLiteral("https://contacts.example") },
        { QStringLiteral("google_client_id"), kClientId },
        { QStringLiteral("google_client_secret"), kClientSecret },
        { QStringLiteral("yahoo_login_base"), baseUrl() },
        { QStringLiteral("yahoo_api_base"), baseUrl() },
        { QStringLiteral("yahoo_consumer_key"), kConsumerKey },
        { QStringLiteral("yahoo_consumer_secret"), kConsumerSecret },
        { QStringLiteral("ca_file"), caFile() },
    };
    for (const auto &value : values) {
        if (!omit.contains(value.first))
            config.setValue(value.first, value.second);
    }
    config.endGroup();
    config.sync();
    return config.status() == QSettings::NoError;
}
