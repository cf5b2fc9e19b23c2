/*
 * Fetches a page over the network and searches its body for an IPv4 address. get() starts the
 * request, and the manager's finished signal brings each reply, failed or not, to
 * slotExternalIpFinished(), which emits the result and disposes of the reply. m_reply follows the
 * latest request only.
 */
#include "NetworkToolAsync.h"

#include "FileUtils.h"
#include "NamedLogger.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

static NamedLogger logger("NetworkToolAsync");

NetworkToolAsync::NetworkToolAsync(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    connect(m_manager, &QNetworkAccessManager::finished, this, &NetworkToolAsync::slotExternalIpFinished);
}

NetworkToolAsync::~NetworkToolAsync() = default;

QString NetworkToolAsync::externalIpUrl()
{
    const QString fallback = QLatin1String(ServiceConstants::kExternalIpUrl);
    SettingsProvider *settings = SettingsProvider::instance();
    if (!settings)
        return fallback;
    const QString configured
        = settings->value(QStringLiteral("Main"), QStringLiteral("external_ip_url")).toString().trimmed();
    // The value was trimmed, so one made of blanks counts as not configured.
    return configured.isEmpty() ? fallback : configured;
}

void NetworkToolAsync::requestExternalIPAddress()
{
    logger.trace(this) << "requestExternalIPAddress";
    get(externalIpUrl());
}

void NetworkToolAsync::get(const QString &url)
{
    logger.trace(this) << "get:" << url;
    QUrl target(url, QUrl::TolerantMode);
    // Characters outside the path's own set are percent-encoded. The encoded
    // form is set as such: setting it as decoded text would encode its "%"
    // signs once more and ask for another path.
    const QByteArray path
        = QUrl::toPercentEncoding(target.path(QUrl::FullyDecoded), QByteArrayLiteral("!$&'()*+,;=:@/"));
    // The path was fully decoded before encoding, so "/a b" and "/a%20b" both end as "/a%20b";
    // encoding that once more would give "/a%2520b".
    target.setPath(QString::fromLatin1(path), QUrl::TolerantMode);

    const QNetworkRequest request(target);
    for (const QByteArray &name : request.rawHeaderList())
        logger.debug(this) << "[Request header]: " << name << ": " << request.rawHeader(name);
    // An earlier reply still running is not aborted; it loses its place in m_reply but still
    // finishes through the manager.
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &NetworkToolAsync::slotError);
}

void NetworkToolAsync::slotError(QNetworkReply::NetworkError code)
{
    logger.error(this) << "[ NetworkToolAsync ]"
                       << "Network Reply Error Code:" << code;
    // The reply is not released here, because its finished signal is still to come and that slot
    // does it.
    emit done();
}

void NetworkToolAsync::slotExternalIpFinished(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    logger.trace(this) << "slotExternalIPFinished:" << body;
    emit done();

    // The reply that finished, which need not be the latest one asked for.
    reply->disconnect();
    reply->readAll();
    reply->close();
    reply->deleteLater();
    // A newer get() may have stored its own reply here, and that one must stay.
    if (m_reply == reply)
        m_reply.clear();

    // Comes last, when the old reply is already let go, so a slot may start the next request at
    // once.
    emit externalIpResult(FileUtils::findIpv4Address(QString::fromLatin1(body)));
}
