#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A throw-away certificate authority made at test time: a CA, a server
// certificate it signed for 127.0.0.1 and localhost, and a self-signed
// certificate for the same names that nobody trusts.
class TestCa
{
public:
    // Built once per process (key generation is the slow part).
    static const TestCa &instance();

    QSslCertificate caCertificate;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    QSslCertificate untrustedCertificate;
    QSslKey untrustedKey;

    // PEM forms for servers started from config files.
    QByteArray caPem, serverCertPem, serverKeyPem, untrustedCertPem, untrustedKeyPem;

    // Writes ca.pem, server.pem, server.key, untrusted.pem and untrusted.key into dir.
    bool writeFiles(const QString &dir) const;

private:
    TestCa();
};
