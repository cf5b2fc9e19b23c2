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
    // The same for any number of bytes, appended to *out: packets are read
    // where they lie and decrypted straight into *out. False when the call
    // gives nothing for a failure (then nothing of it is appended) or for
    // missing data.
    bool decryptTo(const char *data, int length, QByteArray *out);
    int error() const { return m_error; }
    QString errorText() const { return m_errorText; }

private:
    enum class Outcome { Read, Failed, FailedKept };
    static void readPacketHeader(const char *packet, quint8 *type, quint8 *version, quint16 *length);
    // One whole packet; plaintext goes to out, *written grows by its length.
    Outcome readPacket(const char *packet, quint16 length, char *out, int *written);
    // Whole packets from p on; what they do not fill stays in m_buffer.
    bool readPackets(const char *p, const char *end, char *out, int *written);
    void fail(const QString &text);

    int m_error = NoError;
    bool m_hasPrivateKey = false;
    bool m_keyFound = false;
    AsymmetricModule m_asymmetric;
    SymmetricModule m_symmetric;
    QByteArray m_buffer; // the start of a packet that later bytes complete
    QString m_errorText;
    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;
};
