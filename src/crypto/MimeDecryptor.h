#pragma once

#include "Decryptor.h"

#include <QByteArray>

// Turns a received encrypted message text back into plain text: the lines
// before the "X-Norvane-Encrypted: True" marker pass unchanged, the header
// lines after it are dropped up to the first empty line, and the base64 body
// is decoded and decrypted. Takes the text in chunks of any size; one reader
// per message.
class MimeDecryptor
{
public:
    MimeDecryptor() = default;
    ~MimeDecryptor();

    // One of the account's RSA private keys as unencrypted PEM text.
    bool addPrivateKey(const char *pem);
    bool addPrivateKey(const QByteArray &pem) { return addPrivateKey(pem.constData()); }
    // The output for the complete lines of the text so far; ok becomes false
    // when a line gave nothing while the reading has failed.
    QByteArray decrypt(const QByteArray &chunk, bool *ok = nullptr);
    // 0 none, 1 failed.
    int error() const { return m_decryptor.error(); }

private:
    void processLine(const char *line, int length, QByteArray &result, bool *ok);
    void appendBodyLines(const char *text, int length);
    bool decodeCleanBody(const char *text, int length);
    void decodeBuffered();
    void decryptDecoded(QByteArray &result, bool *ok);

    Decryptor m_decryptor;
    QByteArray m_lineBuffer;
    QByteArray m_base64;
    QByteArray m_decoded; // packet bytes of the current batch
    bool m_wrapperSeen = false;
    bool m_bodyStarted = false;
    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;
};
