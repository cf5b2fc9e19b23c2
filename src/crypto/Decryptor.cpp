#include "Decryptor.h"

#include "Encryptor.h"
#include "NamedLogger.h"

#include <openssl/crypto.h>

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
    QByteArray result;
    if (!decryptTo(data, length, &result) || result.isEmpty())
        return QByteArray();
    return result;
}

bool Decryptor::decryptTo(const char *data, int length, QByteArray *out)
{
    m_bytesIn += length;
    if (!data || length <= 0) {
        logger.warn() << "Entry data is NULL and cannot be processed";
        return false;
    }
    if (!m_hasPrivateKey) {
        fail(KeyNotFound);
        return false;
    }
    const int start = out->size();
    // Plaintext is never longer than the packets it comes from.
    out->resize(start + m_buffer.size() + length + SymmetricModule::IvLength);
    int written = 0;
    bool ok = true;
    if (m_buffer.isEmpty()) {
        ok = readPackets(data, data + length, out->data() + start, &written);
    } else {
        // Complete the packet that earlier calls began with as few bytes as it needs.
        const char *p = data;
        const char *const end = data + length;
        auto take = [&](int count) {
            const int n = qMin(count, int(end - p));
            m_buffer.append(p, n);
            p += n;
        };
        if (m_buffer.size() < Encryptor::PacketHeaderSize)
            take(Encryptor::PacketHeaderSize - m_buffer.size());
        quint16 packetLength = 0;
        if (m_buffer.size() >= Encryptor::PacketHeaderSize) {
            quint8 type = 0;
            quint8 version = 0;
            readPacketHeader(m_buffer.constData(), &type, &version, &packetLength);
            if (m_buffer.size() < packetLength)
                take(packetLength - m_buffer.size());
        }
        QByteArray buffered;
        buffered.swap(m_buffer);
        if (buffered.size() < Encryptor::PacketHeaderSize || buffered.size() < packetLength) {
            m_buffer.swap(buffered); // still incomplete: every byte was taken
        } else if (buffered.size() == packetLength || packetLength < Encryptor::PacketHeaderSize) {
            // The usual case: one whole packet, then the new bytes where they lie.
            ok = readPackets(
                buffered.constData(), buffered.constData() + buffered.size(), out->data() + start, &written);
            if (ok)
                ok = readPackets(p, end, out->data() + start, &written);
            else
                m_buffer.append(p, int(end - p));
        } else {
            // More than one packet waits (what a failed call left): read them with the new bytes.
            buffered.append(p, int(end - p));
            ok = readPackets(
                buffered.constData(), buffered.constData() + buffered.size(), out->data() + start, &written);
        }
    }
    if (!ok) {
        OPENSSL_cleanse(out->data() + start, size_t(written));
        out->resize(start);
        return false;
    }
    out->resize(start + written);
    m_bytesOut += written;
    return true;
}

bool Decryptor::readPackets(const char *p, const char *end, char *out, int *written)
{
    while (end - p >= Encryptor::PacketHeaderSize) {
        quint8 type = 0;
        quint8 version = 0;
        quint16 packetLength = 0;
        readPacketHeader(p, &type, &version, &packetLength);
        if (packetLength < Encryptor::PacketHeaderSize) {
            // Such a packet cannot be consumed: the stream is damaged, and
            // every later call meets it again.
            fail(BadPacketLength);
            m_buffer.append(p, int(end - p));
            return false;
        }
        if (end - p < packetLength)
            break;
        const Outcome outcome = readPacket(p, packetLength, out, written);
        if (outcome != Outcome::Read) {
            // What the call did not consume waits for the next one, as if
            // every byte had been buffered.
            if (outcome == Outcome::Failed)
                p += packetLength;
            m_buffer.append(p, int(end - p));
            return false;
        }
        p += packetLength;
    }
    m_buffer.append(p, int(end - p));
    return true;
}

void Decryptor::readPacketHeader(const char *packet, quint8 *type, quint8 *version, quint16 *length)
{
    const auto *header = reinterpret_cast<const unsigned char *>(packet);
    *type = header[0];
    *version = header[1];
    *length = quint16((header[2] << 8) | header[3]);
}

Decryptor::Outcome Decryptor::readPacket(const char *packet, quint16 length, char *out, int *written)
{
    const quint8 type = static_cast<quint8>(packet[0]);
    const int payloadLength = length - Encryptor::PacketHeaderSize;
    if (m_keyFound) {
        // Anything but a data packet is dropped once the session key is known.
        if (type != Encryptor::DataPacket)
            return Outcome::Read;
        const int produced
            = m_symmetric.decryptTo(packet + Encryptor::PacketHeaderSize, quint16(payloadLength), out + *written);
        if (produced < 0) {
            fail(KeyMismatch);
            return Outcome::Failed;
        }
        *written += produced;
        return Outcome::Read;
    }
    if (type == Encryptor::DataPacket) {
        // The packet stays: every later call fails the same way.
        fail(KeyMismatch);
        return Outcome::FailedKept;
    }
    const QByteArray payload(packet + Encryptor::PacketHeaderSize, payloadLength);
    QByteArray key = m_asymmetric.decryptSessionKey(payload);
    if (key.isNull()) {
        // Most likely another recipient's key packet.
        m_errorText = KeyNotFound;
        return Outcome::Read;
    }
    m_keyFound = true;
    m_symmetric.setKey(reinterpret_cast<const unsigned char *>(key.constData()), m_asymmetric.lastKeyLength());
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    return Outcome::Read;
}

void Decryptor::fail(const QString &text)
{
    m_error = Failed;
    m_errorText = text;
}
