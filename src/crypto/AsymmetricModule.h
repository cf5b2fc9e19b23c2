#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

typedef struct evp_pkey_st EVP_PKEY;

// The RSA keys of an encrypted message: recipients' public keys wrap the
// session key (PKCS#1 v1.5), the account's private keys unwrap it.
class AsymmetricModule
{
public:
    enum { DigestLength = 20 };

    AsymmetricModule() = default;
    ~AsymmetricModule();
    AsymmetricModule(const AsymmetricModule &) = delete;
    AsymmetricModule &operator=(const AsymmetricModule &) = delete;

    // PEM text up to its first NUL: an X.509 SubjectPublicKeyInfo public key.
    bool addPublicKey(const char *pem);
    // PEM text up to its first NUL: an unencrypted RSA private key.
    bool addPrivateKey(const char *pem);
    int publicKeyCount() const { return m_publicKeys.size(); }
    bool hasPrivateKey() const { return m_hasPrivateKey; }

    // SHA-1 of the 32 key bytes followed by their RSA encryption for the
    // recipient at index; null for an index outside the list or a failure.
    QByteArray encryptSessionKey(const unsigned char *key, int index);
    // The session key of a key packet payload, or null when none of the private
    // keys opens it (its SHA-1 digest must match the payload's).
    QByteArray decryptSessionKey(const QByteArray &payload);
    quint16 lastKeyLength() const { return m_lastKeyLength; }

    void clear();

private:
    QList<EVP_PKEY *> m_publicKeys;
    QList<EVP_PKEY *> m_privateKeys;
    quint16 m_lastKeyLength = 0;
    bool m_hasPrivateKey = false;
};
