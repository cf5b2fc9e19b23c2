#pragma once

#include "AsymmetricModule.h"
#include "SymmetricModule.h"

#include <QByteArray>

// Writes the packet stream of an encrypted message: one key packet (0x11) per
// recipient key, then data packets (0x12) of 1 to 1024 plaintext bytes.
class Encryptor
{
public:
    enum PacketType { KeyPacket = 0x11, DataPacket = 0x12 };
    enum { PacketHeaderSize = 4, PacketVersion = 0x01 };

    Encryptor() = default;
    ~Encryptor();

    bool addPublicKey(const char *pem);
    void generateSessionKey();
    // The packets for one piece of plaintext, or null.
    QByteArray encrypt(const char *data, quint16 length);
    // The same appended to *out; false (and nothing appended) for null.
    bool encryptTo(const char *data, quint16 length, QByteArray *out);
    const unsigned char *sessionKey() const { return m_symmetric.key(); }
    void reset();
    // True once encrypting with a ready session key went wrong; reset() clears it.
    bool failed() const { return m_failed; }

    static bool appendPacket(QByteArray &out, quint8 type, const QByteArray &payload);

private:
    enum State { NoSessionKey = 0, KeyPacketsPending = 1, DataPacketsOnly = 2 };

    int m_state = NoSessionKey;
    bool m_sessionKeyReady = false;
    bool m_failed = false;
    AsymmetricModule m_asymmetric;
    SymmetricModule m_symmetric;
    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;
};
