#include "Decryptor.h"

#include "Encryptor.h"
#include "NamedLogger.h"

static NamedLogger logger("Decryptor");

namespace {

const QString KeyNotFound = QStringLiteral("Symmetric Key was not found");
const QString KeyMismatch = QStringLiteral("Decryption failed: possible symmetric key mismatch");
const QString BadPacketLength = QStringLiteral("Decryption failed: invalid packet length");

} // namespace

Decryptor::Decryptor()
{
    m_buffer.reserve(1024);
}

Decryptor::~Decryptor()
{
    logger.trace() << "IN:" << m_bytesIn << "; OUT:" << m_bytesOut;
}

bool Decryptor::addPrivateKey(const char *pem)
{
    const bool loaded = m_asymmetric.addPrivateKey(pem);
    m_hasPrivateKey = m_asymmetric.hasPrivateKey();
    return loaded;
}

QByteArray Decryptor::decrypt(const char *data, quint16 length)
{
    m_bytesIn += length;
    if (!data || length == 0) {
        logger.warn() << "Entry data is NULL and cannot be processed";
        return QByteArray();
    }
    if (!m_hasPrivateKey) {
        fail(KeyNotFound);
        return QByteArray();
    }
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, length);

    QByteArray result;
    result.reserve(m_buffer.size() - m_offset);
    quint8 type = 0;
    quint8 version = 0;
    quint16 packetLength = 0;
    while (readPacketHeader(&type, &version, &packetLength)) {
        if (packetLength < Encryptor::PacketHeaderSize) {
            // Such a packet cannot be consumed: the stream is damaged.
            fail(BadPacketLength);
            return QByteArray();
        }
        if (m_buffer.size() - m_offset < packetLength)
            break;
        if (m_keyFound) {
            if (type != Encryptor::DataPacket) {
                dropPacket(packetLength);
                continue;
            }
            // Decrypted straight from the buffer into the result.
            const int payloadLength = packetLength - Encryptor::PacketHeaderSize;
            const int start = result.size();
            result.resize(start + payloadLength + SymmetricModule::IvLength);
            const int produced = m_symmetric.decryptTo(m_buffer.constData() + m_offset + Encryptor::PacketHeaderSize,
                quint16(payloadLength), result.data() + start);
            dropPacket(packetLength);
            if (produced < 0) {
                fail(KeyMismatch);
                return QByteArray();
            }
            result.resize(start + produced);
        } else {
            if (type == Encryptor::DataPacket) {
                // The packet stays: every later call fails the same way.
                fail(KeyMismatch);
                return QByteArray();
            }
            const QByteArray payload = takePacketPayload(packetLength);
            QByteArray key = m_asymmetric.decryptSessionKey(payload);
            if (key.isNull()) {
                // Most likely another recipient's key packet.
                m_errorText = KeyNotFound;
                continue;
            }
            m_keyFound = true;
            m_symmetric.setKey(reinterpret_cast<const unsigned char *>(key.constData()), m_asymmetric.lastKeyLength());
            key.fill('\0');
        }
    }
    if (m_offset == m_buffer.size()) {
        m_buffer.resize(0);
        m_offset = 0;
    }
    m_bytesOut += result.size();
    return result.isEmpty() ? QByteArray() : result;
}

bool Decryptor::readPacketHeader(quint8 *type, quint8 *version, quint16 *length) const
{
    if (m_buffer.size() - m_offset < Encryptor::PacketHeaderSize)
        return false;
    const auto *header = reinterpret_cast<const unsigned char *>(m_buffer.constData()) + m_offset;
    *type = header[0];
    *version = header[1];
    *length = quint16((header[2] << 8) | header[3]);
    return true;
}

QByteArray Decryptor::takePacketPayload(quint16 length)
{
    const QByteArray payload
        = m_buffer.mid(m_offset + Encryptor::PacketHeaderSize, length - Encryptor::PacketHeaderSize);
    m_offset += length;
    return payload;
}

void Decryptor::dropPacket(quint16 length)
{
    m_offset += length;
}

void Decryptor::fail(const QString &text)
{
    m_error = Failed;
    m_errorText = text;
}
