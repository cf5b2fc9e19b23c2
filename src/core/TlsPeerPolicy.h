#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>

class QSslSocket;

// Who a TLS peer may be: that of a mail session, or the HomeBridge that
// proves a route.
//
// By default the peer must present a chain to a trusted CA (the system store
// plus any CA certificates added here) that names the host we connected to.
// When a pinned certificate is set (a HomeBridge session: a loopback relay port
// or a direct "pro" connection) exactly that certificate is accepted, compared
// by its DER bytes, and nothing else.
class TlsPeerPolicy
{
public:
    void setPinnedCertificate(const QSslCertificate &certificate) { m_pinned = certificate; }
    bool isPinned() const { return !m_pinned.isNull(); }
    void addCaCertificates(const QList<QSslCertificate> &certificates) { m_extraCas += certificates; }

    // Sets peer verification and the trusted CAs on a socket before it connects.
    void configure(QSslSocket *socket) const;
    // Called from the socket's sslErrors(): ignores the errors only for the pinned certificate.
    void handleSslErrors(QSslSocket *socket, const QList<QSslError> &errors) const;
    // Called once the socket is encrypted: the final word on the peer.
    bool acceptsPeer(const QSslSocket *socket) const;

private:
    QSslCertificate m_pinned;
    QList<QSslCertificate> m_extraCas;
};
