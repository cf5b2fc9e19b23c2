/*
 * Asks a server over HTTPS for a download location and, once the user agrees, hands it to a
 * separate updater program and quits. Construction starts a repeating timer and makes the first
 * check itself. A check only sends the request; the answer comes back through onReplyFinished,
 * where isUpdateLocation has to accept the body before the user is asked and startUpdater runs.
 * The configured host is both the server asked and the one host a location may name.
 */
#include "UpdateManager.h"

#include "EnginePrompt.h"
#include "NamedLogger.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"
#include "ShellLauncher.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>

static NamedLogger logger("UpdateManager");

namespace {

const QString kMainGroup = QStringLiteral("Main");
const char kUpdaterFileName[] = "autoupdater.exe";
const char kUpdatePath[] = "/checkupdate.php";
const char kQueryTemplate[] = "app=nmc&platform=%1&ver=%2";
// A shell start result above this means the program runs.
const int kStartSuccessThreshold = 32;

// Without a settings provider the result is an invalid QVariant, which reads as an empty string or
// a failed number, so callers fall back to their defaults.
QVariant configValue(const char *key)
{
    SettingsProvider *settings = SettingsProvider::instance();
    return settings ? settings->value(kMainGroup, QString::fromLatin1(key)) : QVariant();
}

// "2.8.0.6b681372" -> "2.8.0": the version without its build suffix.
QString versionWithoutBuild(const QString &version)
{
    // Whatever follows the last dot is dropped, so the version must carry a build suffix: "2.8.0"
    // alone would be reported as "2.8".
    const int dot = version.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? version : version.left(dot);
}

// Characters that have no place in a download location handed to another
// program: blanks and other spaces, control and format characters (bidi
// overrides included), and quotes.
bool isForbiddenInLocation(QChar c)
{
    const ushort u = c.unicode();
    if (u <= 0x20 || u == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('\''))
        return true;
    // These tests reach beyond ASCII: U+00A0, a no-break space, counts as a space, and U+202E, a
    // bidi override, is a format character.
    return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

} // namespace

UpdateManager *UpdateManager::instance()
{
    // Made once by the first caller, under the lock of the function-local
    // static; never destroyed.
    static UpdateManager *const manager = new UpdateManager(Options());
    return manager;
}

UpdateManager::UpdateManager(const Options &options, QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_options(options)
{
    if (!m_options.launch)
        m_options.launch = &ShellLauncher::execute;
    if (!m_options.quit)
        m_options.quit = [] { QCoreApplication::quit(); };
    m_timer->setInterval(m_options.checkIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &UpdateManager::onTimeout);
    m_timer->start();
    checkForUpdate();
}

UpdateManager::~UpdateManager() = default;

QString UpdateManager::updateHost() const
{
    const QString host = configValue("update_host").toString();
    return host.isEmpty() ? QString::fromLatin1(ServiceConstants::kUpdateHost) : host;
}

QUrl UpdateManager::checkUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(updateHost());
    bool ok = false;
    const uint port = configValue("update_port").toUInt(&ok);
    // A missing or non-numeric port leaves ok false; 0 and values above 65535, such as 70000, also
    // give the default port.
    url.setPort(ok && port > 0 && port <= 65535 ? int(port) : int(ServiceConstants::kUpdatePort));
    url.setPath(QLatin1String(kUpdatePath));
    url.setQuery(QString::fromLatin1(kQueryTemplate)
                     .arg(Utils::platformName(), versionWithoutBuild(QCoreApplication::applicationVersion())));
    return url;
}

HttpsPeerPolicy UpdateManager::peerPolicy() const
{
    HttpsPeerPolicy policy;
    const QString caFile = configValue("update_ca_file").toString();
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (certificates.isEmpty())
            logger.error(this) << "No certificate in" << caFile << "; the system's CAs are used";
        policy.setCaCertificates(certificates);
    }
    return policy;
}

QString UpdateManager::updaterPath() const
{
    const QString dir
        = m_options.applicationDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.applicationDir;
    return QStringLiteral("%1/%2").arg(dir, QLatin1String(kUpdaterFileName));
}

bool UpdateManager::isUpdateLocation(const QString &body) const
{
    if (!body.startsWith(QLatin1String("https://")))
        return false;
    // The body is judged untrimmed, so even a line feed after the URL (0x0a, below 0x20) refuses
    // it.
    for (const QChar c : body) {
        if (isForbiddenInLocation(c))
            return false;
    }
    // The host is compared after parsing, not as text: where a user name and an @ come first, the
    // part after the @ counts. A subdomain of the update host does not match.
    const QUrl url(body, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https")
        && url.host().compare(updateHost(), Qt::CaseInsensitive) == 0;
}

void UpdateManager::checkForUpdate()
{
    // Each check has a manager of its own, which onReplyFinished deletes together with the reply.
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &UpdateManager::onReplyFinished);
    QNetworkRequest request(checkUrl());
    const HttpsPeerPolicy policy = peerPolicy();
    policy.apply(&request);
    QNetworkReply *reply = manager->get(request);
    // The policy is captured by value because the local one is gone when the signal arrives.
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply, policy](const QList<QSslError> &errors) {
        logger.warn(this) << "The update server is not trusted:" << errors.value(0).errorString();
        policy.handleSslErrors(reply, errors);
    });
}

void UpdateManager::onTimeout()
{
    checkForUpdate();
}

void UpdateManager::onReplyFinished(QNetworkReply *reply)
{
    // A failed request (no network, a refused peer, an error status) offers nothing.
    const QString body = reply->error() == QNetworkReply::NoError ? QString::fromUtf8(reply->readAll()) : QString();
    // Deletion is deferred because the manager is still emitting finished, and it is arranged
    // before the checks below so that every way out of this method releases both objects.
    QNetworkAccessManager *manager = reply->manager();
    reply->deleteLater();
    manager->deleteLater();

    if (!isUpdateLocation(body)) {
        if (body.startsWith(QLatin1String("http")))
            logger.warn(this) << "Ignoring an update location that is not a plain https URL on" << updateHost();
        return;
    }
    const EnginePrompt::Button answer
        = EnginePrompt::instance()->ask(EnginePrompt::Question, QCoreApplication::applicationName(),
            tr("New version is available. Would you like to update?"), EnginePrompt::Yes | EnginePrompt::No, false);
    if (answer == EnginePrompt::Yes)
        startUpdater(body);
}

void UpdateManager::startUpdater(const QString &location)
{
    const QString program = updaterPath();
    const QStringList arguments { QStringLiteral("update"), location };
    int result = m_options.launch(QStringLiteral("open"), program, arguments);
    // Only a refused start is tried again, with the elevating verb and the same arguments; other
    // failures go straight to the error below.
    if (result == ShellLauncher::AccessDenied)
        result = m_options.launch(QStringLiteral("runas"), program, arguments);
    if (result > kStartSuccessThreshold) {
        EnginePrompt::instance()->closeModalWindows();
        const std::function<void()> quit = m_options.quit;
        // Quitting waits for the event loop, so this method returns first; the lambda holds its
        // own copy of quit and needs nothing of this object.
        QTimer::singleShot(0, this, [quit] { quit(); });
        return;
    }
    logger.error(this) << "Unable to start updater from path: " << program;
}
