/*
 * Wraps a 32-byte session key with RSA for each recipient and unwraps it again with whichever
 * private key fits. Keys arrive as PEM text, are parsed by one shared reader and then belong to
 * the object until it is cleared or destroyed. Both directions share one payload layout: a 20-byte
 * SHA-1 of the session key, then the RSA block. Unwrapping relies on that digest to recognise the
 * right key. OpenSSL's error queue is emptied before each operation, so that logged errors belong
 * to it.
 */
#include "AsymmetricModule.h"

#include "CryptoHelpers_p.h"
#include "NamedLogger.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>

static NamedLogger logger("AsymmetricModule");

namespace {

const int SessionKeyLength = 32;

// Private keys must be unencrypted: never ask for a passphrase.
int noPassphrase(char *, int, int, void *)
{
    // With a null callback OpenSSL would fall back to its own prompt on the terminal; -1 makes an
    // encrypted PEM fail to load instead.
    return -1;
}

bool isRsa(EVP_PKEY *key)
{
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

using PemReader = EVP_PKEY *(*)(BIO *, EVP_PKEY **, pem_password_cb *, void *);

// The RSA key of a PEM text, or null (the reason stays in OpenSSL's error queue).
EVP_PKEY *readRsaKey(const char *pem, PemReader read)
{
    ERR_clear_error();
    BIO *bio = BIO_new_mem_buf(pem, int(strlen(pem)));
    EVP_PKEY *key = bio ? read(bio, nullptr, noPassphrase, nullptr) : nullptr;
    // The BIO reads the caller's text in place, and the parsed key does not depend on it. Freeing
    // null is harmless here and below.
    BIO_free(bio);
    if (isRsa(key))
        return key;
    // Reached also by a key that parsed well but is of another type, such as EC.
    EVP_PKEY_free(key);
    return nullptr;
}

QByteArray sha1(const unsigned char *data, size_t length)
{
    QByteArray digest(SHA_DIGEST_LENGTH, Qt::Uninitialized);
    SHA1(data, length, reinterpret_cast<unsigned char *>(digest.data()));
    return digest;
}

} // namespace

AsymmetricModule::~AsymmetricModule()
{
    clear();
}

bool AsymmetricModule::addPublicKey(const char *pem)
{
    if (!pem)
        return false;
    EVP_PKEY *key = readRsaKey(pem, PEM_read_bio_PUBKEY);
    if (!key) {
        logger.error() << "ERROR: Could not load PUBLIC KEY!" << CryptoHelpers::openSslErrorText();
        return false;
    }
    // The list owns the key from here; its position is the index that encryptSessionKey() takes.
    m_publicKeys.append(key);
    auto trace = logger.trace();
    if (trace.isEnabled()) {
        trace << "\nAsymmetricModule, Size of public key: " << int(strlen(pem));
        logger.trace() << "AsymmetricModule, Public key:" << CryptoHelpers::hexDump(QByteArray(pem));
    }
    return true;
}

bool AsymmetricModule::addPrivateKey(const char *pem)
{
    if (!pem)
        return false;
    EVP_PKEY *key = readRsaKey(pem, PEM_read_bio_PrivateKey);
    if (!key) {
        logger.error() << "ERROR: Could not load PRIVATE KEY!"
                       << "PEM_read_bio_RSAPrivateKey FAILED: " << CryptoHelpers::openSslErrorText();
        return false;
    }
    m_privateKeys.append(key);
    m_hasPrivateKey = true;
    return true;
}

QByteArray AsymmetricModule::encryptSessionKey(const unsigned char *key, int index)
{
    if (!key || index < 0 || index >= m_publicKeys.size())
        return QByteArray();
    EVP_PKEY *publicKey = m_publicKeys.at(index);
    const int modulusSize = EVP_PKEY_get_size(publicKey);
    QByteArray payload = sha1(key, SessionKeyLength);
    // Growing keeps the digest at the front: for a 2048-bit key 20 + 256 = 276 bytes.
    payload.resize(DigestLength + modulusSize);
    // On input the room for the RSA block, on output the bytes written.
    size_t outLength = size_t(modulusSize);
    ERR_clear_error();
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(publicKey, nullptr);
    // EVP calls can return negative values on failure, so each is compared with 1 and not just
    // tested for non-zero.
    const bool ok = context && EVP_PKEY_encrypt_init(context) == 1
        && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_encrypt(context, reinterpret_cast<unsigned char *>(payload.data()) + DigestLength, &outLength, key,
               SessionKeyLength)
            == 1
        && outLength == size_t(modulusSize);
    EVP_PKEY_CTX_free(context);
    if (!ok) {
        logger.error() << "ERROR: RSA_public_encrypt: " << CryptoHelpers::openSslErrorText();
        return QByteArray();
    }
    return payload;
}

// Tries the private keys in the order they were added, as the payload does not name its recipient.
QByteArray AsymmetricModule::decryptSessionKey(const QByteArray &payload)
{
    if (!m_hasPrivateKey || payload.size() <= DigestLength)
        return QByteArray();
    const auto *cipherText = reinterpret_cast<const unsigned char *>(payload.constData()) + DigestLength;
    const size_t cipherLength = size_t(payload.size() - DigestLength);
    for (EVP_PKEY *privateKey : qAsConst(m_privateKeys)) {
        // Sized for the whole modulus; the padding makes the real result shorter, and it is cut to
        // length below.
        QByteArray candidate(EVP_PKEY_get_size(privateKey), Qt::Uninitialized);
        size_t outLength = size_t(candidate.size());
        ERR_clear_error();
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(privateKey, nullptr);
        const bool ok = context && EVP_PKEY_decrypt_init(context) == 1
            && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1
            && EVP_PKEY_decrypt(
                   context, reinterpret_cast<unsigned char *>(candidate.data()), &outLength, cipherText, cipherLength)
                == 1;
        EVP_PKEY_CTX_free(context);
        if (!ok) {
            // A failure here is normal when several keys are held, hence trace and not error.
            logger.trace() << CryptoHelpers::openSslErrorText();
            CryptoHelpers::wipe(candidate);
            continue;
        }
        candidate.resize(int(outLength));
        // A key that is not the recipient's can still "decrypt" (implicit
        // rejection gives a made-up result): only the digest tells; try the next key.
        if (candidate.size() >= SessionKeyLength
            && sha1(reinterpret_cast<const unsigned char *>(candidate.constData()), SessionKeyLength)
                == payload.left(DigestLength)) {
            // The digest covers the first 32 bytes only, so a longer result is returned whole and
            // its length recorded. A later failed call leaves this value as it was.
            m_lastKeyLength = quint16(candidate.size());
            return candidate;
        }
        CryptoHelpers::wipe(candidate);
    }
    ERR_clear_error();
    return QByteArray();
}

void AsymmetricModule::clear()
{
    for (EVP_PKEY *key : qAsConst(m_publicKeys))
        EVP_PKEY_free(key);
    for (EVP_PKEY *key : qAsConst(m_privateKeys))
        EVP_PKEY_free(key);
    // The lists hold bare pointers: emptying them keeps a second clear(), such as the
    // destructor's, from freeing the keys again.
    m_publicKeys.clear();
    m_privateKeys.clear();
    m_hasPrivateKey = false;
    m_lastKeyLength = 0;
}
