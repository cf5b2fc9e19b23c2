#pragma once

#include "Encryptor.h"

#include <QByteArray>

// Turns the plain RFC 822 text of an outgoing message into the encrypted
// message text: four fixed header lines, an empty line, then the packet
// stream as base64 in lines of 72 characters. Takes the plaintext in chunks of
// any size; the last call passes last = true.
class MimeEncryptor
{
public:
    enum { LineLength = 72, PieceSize = 1024 };

    MimeEncryptor() = default;
    ~MimeEncryptor();

    void reset();
    // A recipient's public key as X.509 SubjectPublicKeyInfo PEM text.
    bool addPublicKey(const QByteArray &pem);
    void generateSessionKey();
    bool hasSessionKey() const;
    // 64 lower-case hex characters, or empty without a session key.
    QByteArray sessionKeyHex() const;
    // The encrypted text to append for this chunk (possibly empty).
    QByteArray encrypt(const QByteArray &chunk, bool last);
    // The same, appended to *out: packets are made in a buffer the encryptor
    // keeps and encoded into *out a batch at a time.
    void encrypt(const char *data, int size, bool last, QByteArray *out);
    // True when the text could not be encrypted (no recipient key could wrap
    // the session key, or the cipher failed): what was returned is unusable.
    bool failed() const { return m_encryptor.failed(); }

private:
    void encodePackets(QByteArray *out, bool all);

    QByteArray m_plain;
    QByteArray m_packets;
    Encryptor m_encryptor;
    int m_column = 0;
    bool m_headerPending = true;
    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;
};
