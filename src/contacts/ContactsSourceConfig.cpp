/*
 * Builds the contacts sources' configuration from one settings group. fromSettings() passes the
 * base addresses through httpsBase(), which empties whatever is not https, and takes the other
 * values through text(). The two configured checks then look only for empty strings, so a rejected
 * address leaves its source unconfigured.
 */
#include "ContactsSourceConfig.h"

#include "NamedLogger.h"
#include "SettingsProvider.h"

#include <QUrl>

namespace {

NamedLogger logger("ContactsSourceConfig");

const QString kGroup = QStringLiteral("ContactsImport");

// A base address without its trailing slashes; empty unless it is https.
QString httpsBase(const SettingsProvider *settings, const char *key)
{
    QString text = settings->value(kGroup, QLatin1String(key)).toString().trimmed();
    // A base ending in "/v1//" is kept as "/v1"; a value of slashes alone becomes empty and
    // returns below without an error line.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (text.isEmpty())
        return QString();
    const QUrl url(text, QUrl::StrictMode);
    // QUrl lowers the scheme, so "HTTPS" passes too; the text itself is returned as it was
    // written.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        logger.error() << "ignoring" << key << ": not an https address";
        return QString();
    }
    return text;
}

QString text(const SettingsProvider *settings, const char *key)
{
    return settings->value(kGroup, QLatin1String(key)).toString().trimmed();
}

} // namespace

ContactsSourceConfig ContactsSourceConfig::fromSettings(const SettingsProvider *settings)
{
    if (!settings)
        settings = SettingsProvider::instance();
    ContactsSourceConfig config;
    if (!settings)
        return config;
    config.googleAuthBase = httpsBase(settings, "google_auth_base");
    config.googleApiBase = httpsBase(settings, "google_api_base");
    config.googleScopeBase = text(settings, "google_scope_base");
    config.googleClientId = text(settings, "google_client_id");
    config.googleClientSecret = text(settings, "google_client_secret");
    config.yahooLoginBase = httpsBase(settings, "yahoo_login_base");
    config.yahooApiBase = httpsBase(settings, "yahoo_api_base");
    config.yahooConsumerKey = text(settings, "yahoo_consumer_key");
    config.yahooConsumerSecret = text(settings, "yahoo_consumer_secret");
    const QString caFile = text(settings, "ca_file");
    if (!caFile.isEmpty()) {
        // An unreadable file and one without PEM certificates both give an empty list; that is
        // logged, and the configuration is still returned.
        config.extraCaCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (config.extraCaCertificates.isEmpty())
            logger.error() << "no certificate in" << caFile;
    }
    return config;
}

bool ContactsSourceConfig::isGoogleConfigured() const
{
    // The extra certificates are optional and play no part here.
    return !googleAuthBase.isEmpty() && !googleApiBase.isEmpty() && !googleScopeBase.isEmpty()
        && !googleClientId.isEmpty() && !googleClientSecret.isEmpty();
}

bool ContactsSourceConfig::isYahooConfigured() const
{
    return !yahooLoginBase.isEmpty() && !yahooApiBase.isEmpty() && !yahooConsumerKey.isEmpty()
        && !yahooConsumerSecret.isEmpty();
}
