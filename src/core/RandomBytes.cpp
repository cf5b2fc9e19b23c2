/*
 * Supplies random bytes from the system's source, and from OpenSSL's generator when that source
 * fails. The public randomBytes() passes both sources as function pointers to the private one,
 * which keeps their order and handles failure; seedOpenSslRandom() feeds such bytes to OpenSSL.
 */
#include "RandomBytes.h"

#include "NamedLogger.h"
#include "OsRandom.h"
#include "RandomBytes_p.h"
#include "Utils.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

static NamedLogger logger("RandomBytes");

namespace RandomBytesPrivate {

bool osFill(unsigned char *buffer, size_t length)
{
    return OsRandom::fill(buffer, length);
}

bool openSslFill(unsigned char *buffer, size_t length)
{
    // RAND_bytes takes an int, and the cast below would change a larger length.
    if (length > size_t(INT_MAX))
        return false;
    // Failure is reported as 0 or -1, so the result must not be tested as a plain boolean.
    return RAND_bytes(buffer, int(length)) == 1;
}

QByteArray randomBytes(int length, bool *ok, FillFunction primary, FillFunction fallback)
{
    if (length < 0) {
        Utils::setOk(ok, false);
        return QByteArray();
    }
    QByteArray bytes(length, Qt::Uninitialized);
    auto *data = reinterpret_cast<unsigned char *>(bytes.data());
    // Length 0 succeeds without asking a source, so an empty array alone does not signal failure;
    // *ok does.
    if (length == 0 || primary(data, size_t(length))) {
        Utils::setOk(ok, true);
        return bytes;
    }
    logger.warn() << "The system's random source failed; using OpenSSL's generator";
    if (fallback(data, size_t(length))) {
        Utils::setOk(ok, true);
        return bytes;
    }
    // Never hand out unfilled bytes: keys made from them would be guessable.
    OPENSSL_cleanse(data, size_t(length));
    logger.error() << "No random bytes to be had: both the system's source and OpenSSL failed";
    Utils::setOk(ok, false);
    return QByteArray();
}

} // namespace RandomBytesPrivate

QByteArray randomBytes(int length, bool *ok)
{
    return RandomBytesPrivate::randomBytes(length, ok, RandomBytesPrivate::osFill, RandomBytesPrivate::openSslFill);
}

bool seedOpenSslRandom()
{
    bool ok = false;
    QByteArray seed = randomBytes(256, &ok);
    if (!ok)
        return false;
    RAND_seed(seed.constData(), seed.size());
    OPENSSL_cleanse(seed.data(), size_t(seed.size()));
    return true;
}
