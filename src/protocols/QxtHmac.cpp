/*
 * Computes a keyed hash in two passes: the inner hash takes in the message as it arrives, the
 * outer one closes over the inner digest in result(). setKey() derives both pads and restarts the
 * inner hash, so the key must be set before any data is added.
 */
#include "QxtHmac.h"

#include "NamedLogger.h"

static NamedLogger logger("QxtHmac");

QxtHmac::QxtHmac(QCryptographicHash::Algorithm algorithm)
    : m_algorithm(algorithm)
    , m_inner(algorithm)
{
    setKey(QByteArray());
}

void QxtHmac::setKey(const QByteArray &key)
{
    QByteArray block = key.size() > BlockSize ? QCryptographicHash::hash(key, m_algorithm) : key;
    // Zero-fills to 64 bytes: a 16-byte key gets 48 zeros, a 64-byte key none.
    block.append(QByteArray(BlockSize - block.size(), '\0'));
    m_innerPad = block;
    m_outerPad = block;
    for (int i = 0; i < BlockSize; ++i) {
        m_innerPad[i] = char(m_innerPad.at(i) ^ 0x36);
        m_outerPad[i] = char(m_outerPad.at(i) ^ 0x5c);
    }
    reset();
}

void QxtHmac::reset()
{
    m_inner.reset();
    m_inner.addData(m_innerPad);
}

void QxtHmac::addData(const QByteArray &data)
{
    m_inner.addData(data);
}

QByteArray QxtHmac::result()
{
    QCryptographicHash outer(m_algorithm);
    outer.addData(m_outerPad);
    outer.addData(m_inner.result());
    return outer.result();
}

QByteArray QxtHmac::hash(const QByteArray &key, const QByteArray &message, QCryptographicHash::Algorithm algorithm)
{
    QxtHmac hmac(algorithm);
    hmac.setKey(key);
    hmac.addData(message);
    return hmac.result();
}
