#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>

class QNetworkReply;
class QNetworkRequest;

// Whom an HTTPS request may talk to. Certificate errors are never ignored
// wholesale:
// - by default the peer needs a chain to the system's CAs that names the host;
// - with CA certificates set, those replace the system's list;
// - with a pinned certificate, exactly that certificate (compared by its DER
//   bytes) is accepted and nothing else, whatever its name or issuer.
class HttpsPeerPolicy
{
public:
    void setCaCertificates(const QList<QSslCertificate> &certificates) { m_caCertificates = certificates; }
    QList<QSslCertificate> caCertificates() const { return m_caCertificates; }
    void setPinnedCertificate(const QSslCertificate &certificate) { m_pinned = certificate; }
    QSslCertificate pinnedCertificate() const { return m_pinned; }
    bool isPinned() const { return !m_pinned.isNull(); }

    // Puts the TLS configuration on a request before it is sent.
    void apply(QNetworkRequest *request) const;
    // For the reply's sslErrors(): ignores the errors only for the pinned certificate.
    void handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors) const;
    // For the reply's encrypted(): the final word on the peer.
    bool acceptsPeer(const QNetworkReply *reply) const;

    bool operator==(const HttpsPeerPolicy &other) const;
    bool operator!=(const HttpsPeerPolicy &other) const { return !(*this == other); }

private:
    QList<QSslCertificate> m_caCertificates;
    QSslCertificate m_pinned;
};
