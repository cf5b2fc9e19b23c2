/*
 * Converts RSA keys between PEM texts, OpenSSL's EVP_PKEY and QSslKey. Input is parsed by
 * readPkey, written to a memory BIO in the wanted form and read back by bioText. Failures come
 * back as null keys, empty texts or false, and OpenSSL's error queue is cleared on the way.
 */
#include "KeyPem_p.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// Lets unique_ptr release the OpenSSL objects, so that early returns leak nothing.
struct BioFree
{
    void operator()(BIO *b) const { BIO_free(b); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Hands OpenSSL the passphrase; an empty one refuses instead of prompting.
int passphraseCallback(char *buf, int size, int, void *userdata)
{
    const auto *pass = static_cast<const QByteArray *>(userdata);
    // A passphrase longer than OpenSSL's buffer is refused, not cut short. Returning 0 makes the
    // read fail.
    if (!pass || pass->isEmpty() || pass->size() > size)
        return 0;
    memcpy(buf, pass->constData(), size_t(pass->size()));
    return pass->size();
}

PkeyPtr readPkey(const QByteArray &pem, const QByteArray &passphrase)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return nullptr;
    QByteArray pass = passphrase;
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseCallback, &pass));
    // The error queue belongs to the thread; an entry left here could be mistaken for a failure of
    // a later OpenSSL call.
    ERR_clear_error();
    if (key && EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
        key.reset();
    return key;
}

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    // The pointer refers to the BIO's own memory, so the bytes are copied before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, int(size)) : QByteArray();
}

} // namespace

namespace KeyPem {

QSslKey readPrivateKey(const QByteArray &pem, const QByteArray &passphrase)
{
    PkeyPtr key = readPkey(pem, passphrase);
    if (!key)
        return QSslKey();
    BioPtr out(BIO_new(BIO_s_mem()));
    // Without a cipher the key is written in plain form.
    if (!out || !PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        ERR_clear_error();
        return QSslKey();
    }
    return QSslKey(bioText(out.get()), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
}

QSslKey publicKeyOf(const QSslKey &privateKey)
{
    if (privateKey.isNull())
        return QSslKey();
    // toPem without a passphrase gives a plain PEM, so an empty passphrase opens it.
    PkeyPtr key = readPkey(privateKey.toPem(), QByteArray());
    if (!key)
        return QSslKey();
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || !PEM_write_bio_PUBKEY(out.get(), key.get())) {
        ERR_clear_error();
        return QSslKey();
    }
    return QSslKey(bioText(out.get()), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
}

QByteArray protectedPem(const QSslKey &privateKey, const QByteArray &passphrase)
{
    // Refused up front, so a caller never gets a PEM that looks protected but has no passphrase.
    if (privateKey.isNull() || passphrase.isEmpty())
        return QByteArray();
    PkeyPtr key = readPkey(privateKey.toPem(), QByteArray());
    if (!key)
        return QByteArray();
    BioPtr out(BIO_new(BIO_s_mem()));
    // OpenSSL takes a non-const pointer, hence the local copy.
    QByteArray pass = passphrase;
    if (!out
        || !PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), EVP_aes_256_cbc(),
            reinterpret_cast<unsigned char *>(pass.data()), pass.size(), nullptr, nullptr)) {
        ERR_clear_error();
        return QByteArray();
    }
    return bioText(out.get());
}

bool splitPair(EVP_PKEY *key, QSslKey *publicKey, QSslKey *privateKey)
{
    if (!key || EVP_PKEY_base_id(key) != EVP_PKEY_RSA)
        return false;
    BioPtr publicOut(BIO_new(BIO_s_mem()));
    BioPtr privateOut(BIO_new(BIO_s_mem()));
    if (!publicOut || !privateOut || !PEM_write_bio_PUBKEY(publicOut.get(), key)
        || !PEM_write_bio_PrivateKey_traditional(privateOut.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        ERR_clear_error();
        return false;
    }
    // Both halves are parsed into locals first, so a bad one can't leave the caller with half a
    // pair.
    const QSslKey pub(bioText(publicOut.get()), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
    const QSslKey priv(bioText(privateOut.get()), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (pub.isNull() || priv.isNull())
        return false;
    *publicKey = pub;
    *privateKey = priv;
    return true;
}

} // namespace KeyPem
