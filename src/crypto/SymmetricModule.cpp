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
    QByteArray out(int(length) + IvLength, Qt::Uninitialized);
    const int produced = encryptTo(data, length, out.data());
    if (produced < 0)
        return QByteArray();
    out.resize(produced);
    return out;
}

QByteArray SymmetricModule::decrypt(const char *data, quint16 length)
{
    QByteArray out(int(length) + IvLength, Qt::Uninitialized);
    const int produced = decryptTo(data, length, out.data());
    if (produced < 0)
        return QByteArray();
    out.resize(produced);
    return out;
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
    OPENSSL_cleanse(m_iv, sizeof m_iv);
    OPENSSL_cleanse(m_encryptChain, sizeof m_encryptChain);
    OPENSSL_cleanse(m_decryptChain, sizeof m_decryptChain);
    m_keySet = false;
}

bool SymmetricModule::initContexts()
{
    if (!m_encryptContext)
        m_encryptContext = EVP_CIPHER_CTX_new();
    if (!m_decryptContext)
        m_decryptContext = EVP_CIPHER_CTX_new();
    makeIv(m_iv, IvLength);
    // The padding is done here: the contexts only ever see whole blocks, so
    // that they chain from one packet into the next without holding any back.
    const bool ok = m_encryptContext && m_decryptContext
        && EVP_EncryptInit_ex(m_encryptContext, EVP_aes_256_cbc(), nullptr, m_key, m_iv) == 1
        && EVP_DecryptInit_ex(m_decryptContext, EVP_aes_256_cbc(), nullptr, m_key, m_iv) == 1
        && EVP_CIPHER_CTX_set_padding(m_encryptContext, 0) == 1 && EVP_CIPHER_CTX_set_padding(m_decryptContext, 0) == 1;
    resetChains();
    return ok;
}

void SymmetricModule::resetChains()
{
    memcpy(m_encryptChain, m_iv, IvLength);
    memcpy(m_decryptChain, m_iv, IvLength);
}

namespace {

bool update(EVP_CIPHER_CTX *context, const unsigned char *in, int length, unsigned char *out)
{
    int written = 0;
    return EVP_CipherUpdate(context, out, &written, in, length) == 1 && written == length;
}

} // namespace

// AES-256-CBC with PKCS#7 padding from the packet IV. The context goes on
// from the last cipher block it produced (CBC chains C(i) = E(P(i) ^ C(i-1))),
// so the first block is given as P(0) ^ IV ^ chain: the cipher then sees
// P(0) ^ IV, exactly as after a reset to the IV, without the cost of one.
int SymmetricModule::encryptTo(const char *data, quint16 length, char *out)
{
    if (!m_keySet || !m_encryptContext || (!data && length > 0))
        return -1;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    auto *o = reinterpret_cast<unsigned char *>(out);
    const int whole = length - length % BlockLength;
    const int pad = BlockLength - length % BlockLength;
    unsigned char block[BlockLength];
    auto finalBlock = [&]() {
        const int rest = length - whole;
        memcpy(block, in + whole, size_t(rest));
        memset(block + rest, pad, size_t(pad));
    };
    if (whole > 0)
        memcpy(block, in, BlockLength);
    else
        finalBlock();
    for (int i = 0; i < BlockLength; ++i)
        block[i] ^= m_iv[i] ^ m_encryptChain[i];
    bool ok = update(m_encryptContext, block, BlockLength, o);
    if (ok && whole > BlockLength)
        ok = update(m_encryptContext, in + BlockLength, whole - BlockLength, o + BlockLength);
    if (ok && whole > 0) {
        finalBlock();
        ok = update(m_encryptContext, block, BlockLength, o + whole);
    }
    OPENSSL_cleanse(block, sizeof block);
    const int produced = whole + BlockLength;
    if (!ok) {
        EVP_CipherInit_ex(m_encryptContext, nullptr, nullptr, nullptr, m_iv, -1);
        memcpy(m_encryptChain, m_iv, IvLength);
        return -1;
    }
    memcpy(m_encryptChain, o + produced - BlockLength, BlockLength);
    return produced;
}

// The same chaining read backwards: P(0) = D(C(0)) ^ chain comes out of the
// context, and ^ chain ^ IV turns it into D(C(0)) ^ IV. The padding is
// checked as the cipher's final step checks it.
int SymmetricModule::decryptTo(const char *data, quint16 length, char *out)
{
    if (!m_keySet || !m_decryptContext || !data)
        return -1;
    // No whole final block: the padding is missing.
    if (length == 0 || length % BlockLength != 0)
        return -1;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    auto *o = reinterpret_cast<unsigned char *>(out);
    unsigned char last[BlockLength];
    memcpy(last, in + length - BlockLength, BlockLength);
    if (!update(m_decryptContext, in, length, o)) {
        EVP_CipherInit_ex(m_decryptContext, nullptr, nullptr, nullptr, m_iv, -1);
        memcpy(m_decryptChain, m_iv, IvLength);
        return -1;
    }
    for (int i = 0; i < BlockLength; ++i)
        o[i] ^= m_decryptChain[i] ^ m_iv[i];
    memcpy(m_decryptChain, last, BlockLength);
    const int pad = o[length - 1];
    bool padded = pad >= 1 && pad <= BlockLength;
    for (int i = length - pad; padded && i < length; ++i)
        padded = o[i] == pad;
    if (!padded) {
        OPENSSL_cleanse(o, size_t(length));
        return -1;
    }
    return length - pad;
}
