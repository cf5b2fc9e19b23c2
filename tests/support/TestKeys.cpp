/*
 * Makes RSA keys as PEM text through memory BIOs. One function lets OpenSSL generate a normal
 * pair; the other assembles an undersized public key from its numbers.
 */
#include "TestKeys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

namespace TestKeys {

KeyPair generateKeyPair(int bits)
{
    KeyPair pair;
    EVP_PKEY *key = EVP_RSA_gen(bits);
    if (!key)
        return pair;
    BIO *pub = BIO_new(BIO_s_mem());
    BIO *priv = BIO_new(BIO_s_mem());
    // Both writes must succeed before either text is filled, so a caller never gets half a pair.
    if (PEM_write_bio_PUBKEY(pub, key) == 1
        && PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char *data = nullptr;
        long size = BIO_get_mem_data(pub, &data);
        // Copied out, since the buffer goes away with the BIO.
        pair.publicPem = QByteArray(data, int(size));
        size = BIO_get_mem_data(priv, &data);
        pair.privatePem = QByteArray(data, int(size));
    }
    BIO_free(pub);
    BIO_free(priv);
    EVP_PKEY_free(key);
    return pair;
}

QByteArray tinyPublicKey()
{
    BIGNUM *p = BN_new();
    BIGNUM *q = BN_new();
    BIGNUM *n = BN_new();
    BIGNUM *e = BN_new();
    BN_CTX *bnContext = BN_CTX_new();
    // Two 160-bit primes give a modulus of about 320 bits, or 40 bytes, three short of the 43
    // needed.
    BN_generate_prime_ex(p, 160, 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(q, 160, 0, nullptr, nullptr, nullptr);
    BN_mul(n, p, q, bnContext);
    BN_set_word(e, 65537);
    // The builder refers to n and e until the parameters are made, so they are freed only at the
    // end.
    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(context);
    // Only the modulus and exponent are passed, which is enough for a public key.
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const QByteArray pem(data, int(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_CTX_free(bnContext);
    BN_free(p);
    BN_free(q);
    BN_free(n);
    BN_free(e);
    return pem;
}

} // namespace TestKeys
