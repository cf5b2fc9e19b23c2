#include "SymmetricModule.h"

#include "NamedLogger.h"
#include "RandomBytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

static NamedLogger logger("SymmetricModule");

SymmetricModule::SymmetricModule()
{
    memset(m_key, 0, sizeof m_key);
}

SymmetricModule::~SymmetricModule()
{
    clear();
}

bool SymmetricModule::generateKey()
{
    bool ok = false;
    QByteArray bytes = randomBytes(KeyLength, &ok);
    if (!ok || bytes.size() != KeyLength) {
        logger.error() << "No random bytes for the session key";
        return false;
    }
    memcpy(m_key, bytes.constData(), KeyLength);
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    if (!initContexts()) {
        clear();
        return false;
    }
    m_keySet = true;
    logger.trace() << "Symmetric key has been successfully generated!";
    return true;
}

bool SymmetricModule::setKey(const unsigned char *key, quint16 length)
{
    if (!key || length != KeyLength)
        return false;
    memcpy(m_key, key, KeyLength);
    if (!initContexts()) {
        clear();
        return false;
    }
    m_keySet = true;
    return true;
}

QByteArray SymmetricModule::encrypt(const char *data, quint16 length)
{
    return run(m_encryptContext, data, length);
}

QByteArray SymmetricModule::decrypt(const char *data, quint16 length)
{
    return run(m_decryptContext, data, length);
}

void SymmetricModule::makeIv(unsigned char *iv, int length) const
{
    if (length >= KeyLength) {
        memset(iv, 0, size_t(length));
        return;
    }
    for (int i = 0; i < length; ++i)
        iv[i] = m_key[KeyLength - 1 - i];
}

void SymmetricModule::clear()
{
    EVP_CIPHER_CTX_free(m_encryptContext);
    EVP_CIPHER_CTX_free(m_decryptContext);
    m_encryptContext = nullptr;
    m_decryptContext = nullptr;
    OPENSSL_cleanse(m_key, sizeof m_key);
    m_keySet = false;
}

bool SymmetricModule::initContexts()
{
    if (!m_encryptContext)
        m_encryptContext = EVP_CIPHER_CTX_new();
    if (!m_decryptContext)
        m_decryptContext = EVP_CIPHER_CTX_new();
    unsigned char iv[IvLength];
    makeIv(iv, IvLength);
    const bool ok = m_encryptContext && m_decryptContext
        && EVP_EncryptInit_ex(m_encryptContext, EVP_aes_256_cbc(), nullptr, m_key, iv) == 1
        && EVP_DecryptInit_ex(m_decryptContext, EVP_aes_256_cbc(), nullptr, m_key, iv) == 1;
    OPENSSL_cleanse(iv, sizeof iv);
    return ok;
}

int SymmetricModule::encryptTo(const char *data, quint16 length, char *out)
{
    return runTo(m_encryptContext, data, length, out);
}

int SymmetricModule::decryptTo(const char *data, quint16 length, char *out)
{
    return runTo(m_decryptContext, data, length, out);
}

QByteArray SymmetricModule::run(EVP_CIPHER_CTX *context, const char *data, quint16 length)
{
    QByteArray out(int(length) + IvLength, Qt::Uninitialized);
    const int produced = runTo(context, data, length, out.data());
    if (produced < 0)
        return QByteArray();
    out.resize(produced);
    return out;
}

int SymmetricModule::runTo(EVP_CIPHER_CTX *context, const char *data, quint16 length, char *out)
{
    if (!m_keySet || !context)
        return -1;
    unsigned char iv[IvLength];
    makeIv(iv, IvLength);
    // Every packet starts again from the key's IV.
    const bool reset = EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv, -1) == 1;
    OPENSSL_cleanse(iv, sizeof iv);
    if (!reset)
        return -1;
    auto *output = reinterpret_cast<unsigned char *>(out);
    int updateLength = 0;
    int finalLength = 0;
    if (EVP_CipherUpdate(context, output, &updateLength, reinterpret_cast<const unsigned char *>(data), length) != 1
        || EVP_CipherFinal_ex(context, output + updateLength, &finalLength) != 1) {
        OPENSSL_cleanse(output, size_t(updateLength));
        return -1;
    }
    return updateLength + finalLength;
}
