/*
 * Encrypts or decrypts a whole byte array with a key and IV worked out from the password alone, so
 * the output carries neither. Both directions share runCipher, which keeps their derivation
 * identical.
 */
#include "KeystoreCipher.h"

#include "CryptoHelpers_p.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// Part of the data format: another count gives another key and IV, and existing data no longer
// decrypts.
const int Rounds = 5;

QByteArray runCipher(const QByteArray &data, const QByteArray &password, bool encrypt)
{
    QByteArray out(data.size() + 16, '\0');
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    if (!context)
        return QByteArray();
    const EVP_CIPHER *cipher = EVP_aes_256_cbc();
    unsigned char key[EVP_MAX_KEY_LENGTH] = {};
    unsigned char iv[EVP_MAX_IV_LENGTH] = {};
    // EVP_BytesToKey reads exactly 8 bytes of salt.
    const QByteArray salt = CryptoHelpers::keccak256(password).left(8);
    const int keyLength
        = EVP_BytesToKey(cipher, EVP_sha256(), reinterpret_cast<const unsigned char *>(salt.constData()),
            reinterpret_cast<const unsigned char *>(password.constData()), password.size(), Rounds, key, iv);
    if (keyLength == 0) {
        EVP_CIPHER_CTX_free(context);
        return QByteArray();
    }
    int updateLength = 0;
    int finalLength = 0;
    auto *output = reinterpret_cast<unsigned char *>(out.data());
    const auto *input = reinterpret_cast<const unsigned char *>(data.constData());
    bool ok = EVP_CipherInit_ex(context, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1
        && EVP_CipherUpdate(context, output, &updateLength, input, data.size()) == 1;
    if (ok && EVP_CipherFinal_ex(context, output + updateLength, &finalLength) != 1)
        finalLength = 0; // bad padding: the blocks before the final one are returned
    EVP_CIPHER_CTX_free(context);
    // Wiped before ok is checked, so a failed run clears them too.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ok)
        return QByteArray();
    // Encrypting 20 bytes gives 16 + 16 = 32. Decrypting those gives 16 + 4, or just the first 16
    // when the padding is bad.
    out.resize(updateLength + finalLength);
    return out;
}

} // namespace

QByteArray encryptKeystoreData(const QByteArray &data, const QByteArray &password)
{
    return runCipher(data, password, true);
}

QByteArray decryptKeystoreData(const QByteArray &data, const QByteArray &password)
{
    return runCipher(data, password, false);
}
