/*
 * Turns pieces of plaintext into packets under a session key shared by the recipients.
 * addPublicKey or generateSessionKey has to come first, as encryptTo refuses to work until a
 * session key is ready. m_state decides whether the next call puts key packets ahead of its data
 * packet, and a successful call moves it on to data packets only. A call that fails cuts the
 * output back to where it began.
 */
#include "Encryptor.h"

#include "CryptoHelpers_p.h"
#include "NamedLogger.h"

static NamedLogger logger("Encryptor");

Encryptor::~Encryptor()
{
    logger.trace() << "IN:" << m_bytesIn << "; OUT:" << m_bytesOut;
}

bool Encryptor::addPublicKey(const char *pem)
{
    const bool loaded = m_asymmetric.addPublicKey(pem);
    if (!m_sessionKeyReady)
        m_sessionKeyReady = m_symmetric.isKeySet() || m_symmetric.generateKey();
    // Set even after data packets have gone out, so the next encryptTo writes key packets for all
    // the loaded keys, under the same session key as before.
    m_state = KeyPacketsPending;
    return loaded && m_sessionKeyReady;
}

void Encryptor::generateSessionKey()
{
    if (!m_symmetric.isKeySet() && !m_symmetric.generateKey())
        return;
    m_sessionKeyReady = true;
    // Key packets still pending must go out, or the added recipients could not open the session
    // key.
    if (m_state != KeyPacketsPending)
        m_state = DataPacketsOnly;
}

QByteArray Encryptor::encrypt(const char *data, quint16 length)
{
    QByteArray out;
    if (!encryptTo(data, length, &out))
        return QByteArray();
    return out;
}

bool Encryptor::encryptTo(const char *data, quint16 length, QByteArray *out)
{
    m_bytesIn += length;
    if (!data) {
        logger.debug() << "Entry data is NULL and cannot be processed";
        return false;
    }
    if (!m_sessionKeyReady) {
        logger.warn() << "Encryption cannot be made as session key is not set";
        return false;
    }
    if (m_state != KeyPacketsPending && m_state != DataPacketsOnly)
        return false;

    // Failures below cut back to here, key packets included, and leave m_state alone, so a later
    // call writes them again.
    const int begin = out->size();
    if (m_state == KeyPacketsPending) {
        int written = 0;
        for (int i = 0; i < m_asymmetric.publicKeyCount(); ++i) {
            const QByteArray payload = m_asymmetric.encryptSessionKey(m_symmetric.key(), i);
            // A recipient whose key cannot wrap the session key gets no key
            // packet; the other recipients can still read the message.
            if (payload.isNull() || !appendPacket(*out, KeyPacket, payload)) {
                logger.error() << "No key packet for recipient key" << i;
                continue;
            }
            ++written;
            auto trace = logger.trace();
            if (trace.isEnabled())
                trace << "Key packet contains:"
                      << CryptoHelpers::hexDump(out->right(payload.size() + PacketHeaderSize));
        }
        // Recipients were named but none can unwrap the session key: such a
        // message could be read by nobody, so it is not made at all.
        if (m_asymmetric.publicKeyCount() > 0 && written == 0) {
            logger.error() << "No recipient key can wrap the session key";
            m_failed = true;
            out->resize(begin);
            return false;
        }
    }
    // The data packet: the cipher writes its output right behind the header.
    const int start = out->size();
    out->resize(start + PacketHeaderSize + length + SymmetricModule::IvLength);
    const int produced = m_symmetric.encryptTo(data, length, out->data() + start + PacketHeaderSize);
    const int packetLength = PacketHeaderSize + produced;
    // The length field has 16 bits and counts the header, so the cipher may produce at most 65531
    // bytes.
    if (produced < 0 || packetLength > 0xffff) {
        m_failed = true;
        out->resize(begin);
        return false;
    }
    out->resize(start + packetLength);
    // Filled in last because the length is known only after encryption.
    char *header = out->data() + start;
    header[0] = char(DataPacket);
    header[1] = char(PacketVersion);
    // High byte first: a packet of 1044 bytes (0x0414) gets 0x04, then 0x14.
    header[2] = char(packetLength >> 8);
    header[3] = char(packetLength & 0xff);
    m_state = DataPacketsOnly;
    m_bytesOut += out->size() - begin;
    auto trace = logger.trace();
    if (trace.isEnabled())
        trace << "Buffer contains:" << CryptoHelpers::hexDump(out->mid(begin));
    return true;
}

// The byte totals are kept for the destructor's trace. A key must be added or generated again
// before encryptTo works.
void Encryptor::reset()
{
    m_failed = false;
    m_state = NoSessionKey;
    m_sessionKeyReady = false;
    m_asymmetric.clear();
    m_symmetric.clear();
}

bool Encryptor::appendPacket(QByteArray &out, quint8 type, const QByteArray &payload)
{
    // Checked before anything is appended, so a refused payload leaves out unchanged.
    const int length = PacketHeaderSize + payload.size();
    if (length > 0xffff)
        return false;
    const char header[PacketHeaderSize] = { char(type), char(PacketVersion), char(length >> 8), char(length & 0xff) };
    out.append(header, PacketHeaderSize);
    out.append(payload);
    return true;
}
