#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

// The network access of the contacts import, for the sources and the sign-in
// web view alike: every request verifies its peer against the system's CAs
// and the configured extra ones; certificate errors are never ignored.
class ContactsNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit ContactsNetworkAccess(const QList<QSslCertificate> &extraCaCertificates, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QList<QSslCertificate> m_extraCaCertificates;
};
