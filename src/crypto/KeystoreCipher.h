#pragma once

#include <QByteArray>

// Whole-array AES-256-CBC with PKCS#7 padding under a key and IV derived from
// the password (EVP_BytesToKey, SHA-256, 5 rounds, salt = the first 8 bytes of
// the password's Keccak-256). The result is the bare CBC output. Used for the
// key-store copy exchanged with the home server.

// The ciphertext, or an empty array when the key derivation fails.
QByteArray encryptKeystoreData(const QByteArray &data, const QByteArray &password);
// The plaintext, or an empty array when the key derivation fails. A wrong
// password or damaged data leaves out the final block without any error sign:
// callers check a digest of their own.
QByteArray decryptKeystoreData(const QByteArray &data, const QByteArray &password);
