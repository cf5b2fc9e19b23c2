/*
 * Builds and compares key pairs, writing a trace line for each comparison.
 */
#include "Key.h"

#include "NamedLogger.h"

static NamedLogger logger("Key");

Key::Key(const QDateTime &generatedTime, const QSslKey &privateKey, const QSslKey &publicKey)
    : generatedTime(generatedTime)
    , privateKey(privateKey)
    , publicKey(publicKey)
{
}

bool Key::operator==(const Key &other) const
{
    // The public key does not take part. Two null times count as equal, as do a local and a UTC
    // time of the same instant.
    const bool result = generatedTime == other.generatedTime && privateKey == other.privateKey;
    logger.trace(this) << "operator==(): generatedTime=" << generatedTime
                       << "other.generatedTime=" << other.generatedTime << "result=" << result;
    return result;
}
