#pragma once

#include <QByteArray>
#include <QSslKey>

#include <openssl/types.h>

// PEM conversions of RSA keys done directly with OpenSSL.
namespace KeyPem {

// Opens a PEM private key (traditional or PKCS#8, plain or passphrase
// protected). Never prompts: an empty passphrase opens only plain keys.
// Returns a null key when the text does not hold an RSA private key that
// opens with the passphrase.
QSslKey readPrivateKey(const QByteArray &pem, const QByteArray &passphrase);
// The public part of a private key (X.509 SubjectPublicKeyInfo PEM); null on failure.
QSslKey publicKeyOf(const QSslKey &privateKey);
// The private key as traditional PEM protected with AES-256-CBC under passphrase;
// empty on failure.
QByteArray protectedPem(const QSslKey &privateKey, const QByteArray &passphrase);

// The two halves of a generated key: the public key as SubjectPublicKeyInfo
// PEM and the private key as plain traditional PEM. False (both untouched)
// when key is null or not RSA, or a conversion fails.
bool splitPair(EVP_PKEY *key, QSslKey *publicKey, QSslKey *privateKey);

} // namespace KeyPem
