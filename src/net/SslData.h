#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// The process-wide holder of the CA certificates the client trusts for its own
// peers: the registry's CA and the public root CA of the home servers' admin
// web service. The lists are fixed once loaded.
class SslData
{
public:
    static SslData *instance();

    // A holder loaded from these files. An empty registry file means the
    // built-in registry CA; an empty root file the built-in root CA
    // (a configured root file replaces the built-in list: a test seam).
    SslData(const QString &registryCertFile, const QString &rootCaFile = QString());

    QList<QSslCertificate> registryCaCertificates() const { return m_registryCaCertificates; }
    QList<QSslCertificate> rootCaCertificates() const { return m_rootCaCertificates; }

    static QByteArray builtInRegistryCaPem();
    static QByteArray builtInRootCaPem();

private:
    void loadRegistryCaCertificate(const QString &path);
    void loadRootCaCertificate(const QString &path);

    QList<QSslCertificate> m_registryCaCertificates;
    QList<QSslCertificate> m_rootCaCertificates;
};
