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
// Packet bytes gathered before they are encoded: small enough to stay in the cache.
const int EncodeBatch = 48 * 1024;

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
    QByteArray out;
    encrypt(chunk.constData(), chunk.size(), last, &out);
    return out;
}

void MimeEncryptor::encrypt(const char *data, int size, bool last, QByteArray *out)
{
    m_bytesIn += size;
    if (m_plain.capacity() < PieceSize)
        m_plain.reserve(PieceSize);
    if (m_plain.size() + size < PieceSize && !last) {
        m_plain.append(data, size);
        return;
    }
    // The buffered plaintext followed by the chunk is cut into pieces of 1024
    // bytes from the front, the last one shorter; the chunk's own pieces are
    // encrypted where they lie.
    QByteArray joined;
    if (m_plain.size() >= PieceSize) {
        // A failed call left more than a piece: it is cut up with the chunk.
        joined.swap(m_plain);
        joined.append(data, size);
        data = joined.constData();
        size = joined.size();
    }
    const int start = out->size();
    if (m_headerPending)
        out->append(Header, int(sizeof Header) - 1);
    if (m_packets.capacity() < EncodeBatch + 2 * PieceSize)
        m_packets.reserve(EncodeBatch + 2 * PieceSize);
    const char *p = data;
    const char *const end = data + size;
    auto failed = [&](const char *rest) {
        // Nothing is returned; the plaintext not yet encrypted stays buffered.
        m_plain.append(rest, int(end - rest));
        out->resize(start);
    };
    if (!m_plain.isEmpty()) {
        const int take = qMin(PieceSize - m_plain.size(), size);
        m_plain.append(p, take);
        p += take;
        if (!m_encryptor.encryptTo(m_plain.constData(), quint16(m_plain.size()), &m_packets))
            return failed(p);
        m_plain.resize(0);
    }
    while (p < end) {
        const int piece = int(qMin<qint64>(PieceSize, end - p));
        if (!m_encryptor.encryptTo(p, quint16(piece), &m_packets))
            return failed(p);
        p += piece;
        if (m_packets.size() >= EncodeBatch)
            encodePackets(out, false);
    }
    encodePackets(out, last);
    m_headerPending = false;
    if (last)
        out->append("\r\n", 2);
}

// Packet bytes to base64 lines: all of them, or the largest multiple of 3.
void MimeEncryptor::encodePackets(QByteArray *out, bool all)
{
    const int count = all ? m_packets.size() : m_packets.size() - m_packets.size() % 3;
    m_bytesOut += count;
    CryptoHelpers::appendBase64Lines(*out, m_packets.constData(), count, &m_column, LineLength);
    m_packets.remove(0, count);
}
