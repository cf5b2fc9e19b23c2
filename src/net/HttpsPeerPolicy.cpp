/*
 * Applies the policy at three stages of a request: the TLS settings before sending, the
 * certificate errors during the handshake, and the peer's certificate once the connection is
 * encrypted.
 */
#include "HttpsPeerPolicy.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

void HttpsPeerPolicy::apply(QNetworkRequest *request) const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    // A pin takes precedence over a CA list that is also set.
    if (isPinned())
        config.setCaCertificates({ m_pinned });
    else if (!m_caCertificates.isEmpty())
        config.setCaCertificates(m_caCertificates);
    request->setSslConfiguration(config);
}

void HttpsPeerPolicy::handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors) const
{
    // A self-signed pinned certificate can still raise errors, for instance over its host name, so
    // they are waived after the byte comparison.
    if (isPinned() && reply->sslConfiguration().peerCertificate().toDer() == m_pinned.toDer())
        reply->ignoreSslErrors(errors);
}

bool HttpsPeerPolicy::acceptsPeer(const QNetworkReply *reply) const
{
    if (!isPinned())
        return true;
    return reply->sslConfiguration().peerCertificate().toDer() == m_pinned.toDer();
}

bool HttpsPeerPolicy::operator==(const HttpsPeerPolicy &other) const
{
    return m_caCertificates == other.m_caCertificates && m_pinned == other.m_pinned;
}
