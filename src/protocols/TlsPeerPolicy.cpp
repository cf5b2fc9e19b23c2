/*
 * Applies one certificate policy to a socket in three steps: settings, handling of verification
 * errors, and a last check of the peer.
 */
#include "TlsPeerPolicy.h"

#include <QSslConfiguration>
#include <QSslSocket>

void TlsPeerPolicy::configure(QSslSocket *socket) const
{
    QSslConfiguration config = socket->sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    if (!m_extraCas.isEmpty()) {
        // setCaCertificates replaces the whole list, so the system's authorities are put in first.
        QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
        cas += m_extraCas;
        config.setCaCertificates(cas);
    }
    socket->setSslConfiguration(config);
}

void TlsPeerPolicy::handleSslErrors(QSslSocket *socket, const QList<QSslError> &errors) const
{
    // Compares the whole certificate in DER form; without a match the errors stand.
    if (isPinned() && socket->peerCertificate().toDer() == m_pinned.toDer())
        socket->ignoreSslErrors(errors);
}

bool TlsPeerPolicy::acceptsPeer(const QSslSocket *socket) const
{
    if (!isPinned())
        return true;
    return socket->peerCertificate().toDer() == m_pinned.toDer();
}
