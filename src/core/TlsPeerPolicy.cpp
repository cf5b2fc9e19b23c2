#include "TlsPeerPolicy.h"

#include <QSslConfiguration>
#include <QSslSocket>

void TlsPeerPolicy::configure(QSslSocket *socket) const
{
    QSslConfiguration config = socket->sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    if (!m_extraCas.isEmpty()) {
        // Setting CAs turns off Qt's on-demand loading of the system store: add it
        // explicitly (read once per process, it is large).
        static const QList<QSslCertificate> systemCas = QSslConfiguration::systemCaCertificates();
        QList<QSslCertificate> cas = systemCas;
        cas += m_extraCas;
        config.setCaCertificates(cas);
    }
    socket->setSslConfiguration(config);
}

void TlsPeerPolicy::handleSslErrors(QSslSocket *socket, const QList<QSslError> &errors) const
{
    if (isPinned() && socket->peerCertificate().toDer() == m_pinned.toDer())
        socket->ignoreSslErrors(errors);
}

bool TlsPeerPolicy::acceptsPeer(const QSslSocket *socket) const
{
    if (!isPinned())
        return true;
    return socket->peerCertificate().toDer() == m_pinned.toDer();
}
