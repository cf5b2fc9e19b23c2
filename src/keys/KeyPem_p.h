#pragma once

#include <QByteArray>
#include <QSslKey>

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

} // namespace KeyPem
