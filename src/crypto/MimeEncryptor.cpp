#include "MimeEncryptor.h"

#include "CryptoHelpers_p.h"
#include "NamedLogger.h"

static NamedLogger logger("MimeEncryptor");

namespace {

const char Header[] = "X-Norvane-Encrypted: True\r\n"
                      "X-Norvane-Enc-Version: 1.0\r\n"
                      "Content-Type: text/plain\r\n"
                      "Subject: This message is encrypted\r\n"
                      "\r\n";

} // namespace

MimeEncryptor::~MimeEncryptor()
{
    logger.trace() << "IN:" << m_bytesIn << "; OUT:" << m_bytesOut;
}

void MimeEncryptor::reset()
{
    m_plain.clear();
    m_packets.clear();
    m_encryptor.reset();
    m_column = 0;
    m_headerPending = true;
    m_bytesIn = 0;
    m_bytesOut = 0;
}

bool MimeEncryptor::addPublicKey(const QByteArray &pem)
{
    return m_encryptor.addPublicKey(pem.constData());
}

void MimeEncryptor::generateSessionKey()
{
    m_encryptor.generateSessionKey();
}

bool MimeEncryptor::hasSessionKey() const
{
    return m_encryptor.sessionKey() != nullptr;
}

QByteArray MimeEncryptor::sessionKeyHex() const
{
    const unsigned char *key = m_encryptor.sessionKey();
    if (!key)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(key), SymmetricModule::KeyLength).toHex();
}

QByteArray MimeEncryptor::encrypt(const QByteArray &chunk, bool last)
{
    m_bytesIn += chunk.size();
    if (m_plain.size() + chunk.size() < PieceSize && !last) {
        m_plain.append(chunk);
        return QByteArray();
    }
    // The whole buffer is cut into pieces of 1024 bytes, the last one shorter.
    int consumed = 0;
    bool ok = true;
    if (m_plain.isEmpty()) {
        ok = encryptPieces(chunk.constData(), chunk.size(), &consumed);
        if (!ok)
            m_plain = chunk.mid(consumed);
    } else {
        m_plain.append(chunk);
        ok = encryptPieces(m_plain.constData(), m_plain.size(), &consumed);
        m_plain.remove(0, consumed);
    }
    if (!ok)
        return QByteArray(); // the plaintext not yet encrypted stays buffered

    const int count = last ? m_packets.size() : m_packets.size() - m_packets.size() % 3;
    QByteArray out;
    out.reserve(int(sizeof Header) + count / 3 * 4 + (count / 54 + 3) * 2 + 4);
    if (m_headerPending) {
        out.append(Header, int(sizeof Header) - 1);
        m_headerPending = false;
    }
    CryptoHelpers::appendBase64Lines(out, m_packets.constData(), count, &m_column, LineLength);
    m_packets.remove(0, count);
    if (last)
        out.append("\r\n", 2);
    return out;
}

bool MimeEncryptor::encryptPieces(const char *data, int length, int *consumed)
{
    *consumed = 0;
    while (*consumed < length) {
        const int piece = qMin<int>(PieceSize, length - *consumed);
        const QByteArray packets = m_encryptor.encrypt(data + *consumed, quint16(piece));
        if (packets.isNull())
            return false;
        m_packets.append(packets);
        m_bytesOut += packets.size();
        *consumed += piece;
    }
    return true;
}
