#pragma once

#include "AsymmetricModule.h"
#include "SymmetricModule.h"

#include <QByteArray>
#include <QString>

// Reads the packet stream of an encrypted message: opens the session key from
// the first key packet that one of the private keys opens, then decrypts the
// data packets. Packets may arrive split across calls.
class Decryptor
{
public:
    enum ErrorCode { NoError = 0, Failed = 1 };

    Decryptor();
    ~Decryptor();

    bool addPrivateKey(const char *pem);
    // The plaintext of the data packets completed by this call, or null.
    QByteArray decrypt(const char *data, quint16 length);
    int error() const { return m_error; }
    QString errorText() const { return m_errorText; }

private:
    bool readPacketHeader(quint8 *type, quint8 *version, quint16 *length) const;
    QByteArray takePacketPayload(quint16 length);
    void dropPacket(quint16 length);
    void fail(const QString &text);

    int m_error = NoError;
    bool m_hasPrivateKey = false;
    bool m_keyFound = false;
    AsymmetricModule m_asymmetric;
    SymmetricModule m_symmetric;
    QByteArray m_buffer;
    int m_offset = 0; // consumed bytes at the front of m_buffer
    QString m_errorText;
    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;
};
