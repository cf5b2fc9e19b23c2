/*
 * Launches the Python provider through m_peer, hands it its TLS files and passes commands and
 * events between it and the test. start() comes first: it writes the files under m_dir/tls that
 * caFile() points into, and no port is passed to the script, so baseUrl() has to ask m_peer for
 * it. writeConfig() relies on both, which makes it a step for after a successful start.
 */
#include "FakeContactsProvider.h"

#include "TestCa.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

// The values FakeContactsProvider.py expects and hands out.
const QString FakeContactsProvider::kClientId = QStringLiteral("123456789012-fake.apps.example");
const QString FakeContactsProvider::kClientSecret = QStringLiteral("gS3cr3t-client-0123456789");
const QString FakeContactsProvider::kAccessToken = QStringLiteral("ya29.Bearer+token/0123");
const QString FakeContactsProvider::kConsumerKey = QStringLiteral("dj0yJmk9ZmFrZUNvbnN1bWVyS2V5");
const QString FakeContactsProvider::kConsumerSecret = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
// The '+' and '/' in the OAuth 1.0a values below must be percent-encoded as %2B and %2F in
// parameters and in the signature base string. A client that skips the encoding, or encodes twice,
// therefore sends or signs a different value.
const QString FakeContactsProvider::kRequestToken = QStringLiteral("rt/1+req");
const QString FakeContactsProvider::kRequestSecret = QStringLiteral("rs+secret1");
const QString FakeContactsProvider::kVerifier = QStringLiteral("vf+1/xk");
const QString FakeContactsProvider::kYahooToken = QStringLiteral("A=yahoo/access+token");
const QString FakeContactsProvider::kYahooSecret = QStringLiteral("as+secret2");
const QString FakeContactsProvider::kYahooGuid = QStringLiteral("GUID4YAHOO");

FakeContactsProvider::FakeContactsProvider(const QString &dir, QObject *parent)
    : QObject(parent)
    , m_dir(dir)
    , m_peer(QStringLiteral("provider"), dir + QStringLiteral("/provider.log"))
{
}

FakeContactsProvider::~FakeContactsProvider()
{
    stop();
}

bool FakeContactsProvider::start(int timeoutMs)
{
    // The log path given to m_peer lies directly in this folder, so the folder is made before
    // anything else.
    QDir().mkpath(m_dir);
    if (!TestCa::instance().writeFiles(m_dir + QStringLiteral("/tls"))) {
        m_peer.setErrorText(QStringLiteral("cannot write the certificates"));
        return false;
    }
    const QString tls = m_dir + QStringLiteral("/tls/");
    // The script's path is compiled in through NMC_TEST_DATA_DIR, so the source tree must still be
    // there when the test runs.
    const QStringList args {
        QFileInfo(QStringLiteral(NMC_TEST_DATA_DIR "/../support/FakeContactsProvider.py")).absoluteFilePath(),
        QStringLiteral("--cert"), tls + QStringLiteral("server.pem"), QStringLiteral("--key"),
        tls + QStringLiteral("server.key")
    };
    return m_peer.start(args, timeoutMs);
}

QString FakeContactsProvider::baseUrl(const QString &host) const
{
    return QStringLiteral("https://%1:%2").arg(host).arg(port());
}

QString FakeContactsProvider::caFile() const
{
    return m_dir + QStringLiteral("/tls/ca.pem");
}

void FakeContactsProvider::set(const QString &key, const QString &value)
{
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside key or value
    // is sent as it stands.
    m_peer.command(QStringLiteral("set %1 %2").arg(key, value).toUtf8(), 15000);
}

// Needs a started provider, since the port is written into four of the base URLs. False means that
// QSettings reported an error.
bool FakeContactsProvider::writeConfig(const QString &dir, const QStringList &omit) const
{
    QDir().mkpath(dir);
    QSettings config(QDir(dir).filePath(QStringLiteral("config.cfg")), QSettings::IniFormat);
    // Clears the group left by an earlier call. Without this, a key now named in omit would keep
    // its old value.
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
        // With omit = {"ca_file"}, nine of the ten keys are written.
        if (!omit.contains(value.first))
            config.setValue(value.first, value.second);
    }
    config.endGroup();
    // Writes the file now instead of in the destructor, so that status() covers the write and a
    // client can read the result straight away.
    config.sync();
    return config.status() == QSettings::NoError;
}

bool FakeContactsProvider::waitForEvent(const QString &prefix, int count, int ms)
{
    return m_peer.waitForEvent(prefix, count, ms);
}
