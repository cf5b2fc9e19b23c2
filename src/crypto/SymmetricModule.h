#pragma once

#include <QByteArray>
#include <QtGlobal>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// The session cipher of an encrypted message: AES-256-CBC with PKCS#7 padding
// under a 32-byte key, every packet from the same IV (the second half of the
// key, reversed).
class SymmetricModule
{
public:
    enum { KeyLength = 32, IvLength = 16, BlockLength = 16 };

    SymmetricModule();
    ~SymmetricModule();
    SymmetricModule(const SymmetricModule &) = delete;
    SymmetricModule &operator=(const SymmetricModule &) = delete;

    bool generateKey();
    // Accepts only a 32-byte key; anything else leaves the module unchanged.
    bool setKey(const unsigned char *key, quint16 length);
    bool isKeySet() const { return m_keySet; }
    // The 32 key bytes, or null when no key is set.
    const unsigned char *key() const { return m_keySet ? m_key : nullptr; }
    // One packet's worth; null when no key is set or the cipher fails (bad padding).
    QByteArray encrypt(const char *data, quint16 length);
    QByteArray decrypt(const char *data, quint16 length);
    // The same into out (room for length + 16 bytes); the output length, or -1.
    int encryptTo(const char *data, quint16 length, char *out);
    int decryptTo(const char *data, quint16 length, char *out);
    void makeIv(unsigned char *iv, int length) const;
    void clear();

private:
    bool initContexts();
    void resetChains();

    unsigned char m_key[KeyLength];
    EVP_CIPHER_CTX *m_encryptContext = nullptr;
    EVP_CIPHER_CTX *m_decryptContext = nullptr;
    // The packets' IV, and the last cipher block each context has chained
    // through (its IV state): a packet starts again from m_iv without
    // re-initialising the context.
    unsigned char m_iv[IvLength];
    unsigned char m_encryptChain[IvLength];
    unsigned char m_decryptChain[IvLength];
    bool m_keySet = false;
};
