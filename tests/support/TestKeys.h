#pragma once

#include <QByteArray>

namespace TestKeys {

struct KeyPair
{
    QByteArray publicPem;  // SubjectPublicKeyInfo PEM
    QByteArray privatePem; // traditional "BEGIN RSA PRIVATE KEY" PEM
};

// A fresh RSA key pair; both texts empty when generation failed.
KeyPair generateKeyPair(int bits = 2048);

// A public RSA key of 320 bits as SubjectPublicKeyInfo PEM: it loads, but it
// is too small to wrap a 32-byte session key with PKCS#1 v1.5 padding (which
// needs 43 bytes). OpenSSL refuses to generate such a key, so it is built
// from two primes.
QByteArray tinyPublicKey();

} // namespace TestKeys
