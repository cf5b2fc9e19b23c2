/*
 * Makes three EC key pairs and certificates in memory with OpenSSL, then turns them into PEM text
 * and from that into Qt objects. The constructor does all of this once, on the first call of
 * instance(), so every user in the process sees the same keys. writeFiles() only saves the stored
 * PEM texts.
 */
#include "TestCa.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

EVP_PKEY *newKey()
{
    return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
}

QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // Copies the bytes, because data points into the BIO's own buffer and the callers free that
    // next.
    return QByteArray(data, int(len));
}

QByteArray certPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    const QByteArray pem = bioBytes(bio);
    BIO_free(bio);
    return pem;
}

QByteArray keyPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase: the key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    const QByteArray pem = bioBytes(bio);
    BIO_free(bio);
    return pem;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Extension values can depend on the certificates: "hash" is computed from the subject's
    // public key, so that key must be set before this call.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // The certificate takes a copy, so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signs a certificate for key by issuerKey (self-signed when issuer is null).
X509 *makeCert(EVP_PKEY *key, const char *cn, X509 *issuer, EVP_PKEY *issuerKey, bool isCa, long serial)
{
    X509 *cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago, which tolerates small clock differences, until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    // Points into the certificate: adding entries changes its subject directly, and it must not be
    // freed.
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Norvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // Follows the subject entries, since a self-signed certificate copies its own finished name as
    // issuer.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509 *issuerCert = issuer ? issuer : cert;
    if (isCa) {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        addExtension(cert, issuerCert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signing comes last because the signature covers every field set above.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

const TestCa &TestCa::instance()
{
    // C++ initialises a local static once, even when several threads arrive together.
    static const TestCa ca;
    return ca;
}

TestCa::TestCa()
{
    EVP_PKEY *caKey = newKey();
    X509 *ca = makeCert(caKey, "Norvane Test CA", nullptr, nullptr, true, 1);
    EVP_PKEY *serverKeyPkey = newKey();
    X509 *server = makeCert(serverKeyPkey, "localhost", ca, caKey, false, 2);
    EVP_PKEY *otherKey = newKey();
    // Same host name as the server certificate, but signed with its own key, so trusting the CA
    // doesn't make it valid.
    X509 *other = makeCert(otherKey, "localhost", nullptr, nullptr, false, 3);

    caPem = certPem(ca);
    serverCertPem = certPem(server);
    serverKeyPem = keyPem(serverKeyPkey);
    untrustedCertPem = certPem(other);
    untrustedKeyPem = keyPem(otherKey);

    caCertificate = QSslCertificate(caPem, QSsl::Pem);
    serverCertificate = QSslCertificate(serverCertPem, QSsl::Pem);
    serverKey = QSslKey(serverKeyPem, QSsl::Ec, QSsl::Pem);
    untrustedCertificate = QSslCertificate(untrustedCertPem, QSsl::Pem);
    untrustedKey = QSslKey(untrustedKeyPem, QSsl::Ec, QSsl::Pem);

    X509_free(other);
    EVP_PKEY_free(otherKey);
    X509_free(server);
    EVP_PKEY_free(serverKeyPkey);
    X509_free(ca);
    EVP_PKEY_free(caKey);
}

bool TestCa::writeFiles(const QString &dir) const
{
    QDir().mkpath(dir);
    // Stops at the first file that fails, which is also how a folder that could not be made shows
    // up.
    return writeFile(dir + "/ca.pem", caPem) && writeFile(dir + "/server.pem", serverCertPem)
        && writeFile(dir + "/server.key", serverKeyPem) && writeFile(dir + "/untrusted.pem", untrustedCertPem)
        && writeFile(dir + "/untrusted.key", untrustedKeyPem);
}
