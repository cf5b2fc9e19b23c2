/*
 * Forces peer verification into each request just before Qt sends it, whatever TLS settings the
 * caller put in.
 */
#include "ContactsNetworkAccess.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

ContactsNetworkAccess::ContactsNetworkAccess(const QList<QSslCertificate> &extraCaCertificates, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_extraCaCertificates(extraCaCertificates)
{
}

QNetworkReply *ContactsNetworkAccess::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest verified(request);
    QSslConfiguration config = verified.sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // setCaCertificates() replaces the list, so the system's CAs are joined with the extra ones;
    // without extras the request's own list stays.
    if (!m_extraCaCertificates.isEmpty())
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_extraCaCertificates);
    verified.setSslConfiguration(config);
    return QNetworkAccessManager::createRequest(op, verified, outgoingData);
}
