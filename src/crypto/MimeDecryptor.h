#pragma once

#include "Decryptor.h"

#include <QByteArray>

// Turns a received encrypted message text back into plain text: the outer
// header lines before the "X-Norvane-Encrypted: True" marker pass, the header
// lines after it are dropped up to the first empty line, and the base64 body
// is decoded and decrypted. Takes the text in chunks of any size; one reader
// per message.
//
// The marker counts only inside the outer header block: after an empty line
// or a line that is no header line, the text is read as not encrypted and
// passes unchanged, so decrypted text is never joined to a sender's own body.
// Outer Content-Type, Content-Transfer-Encoding and MIME-Version fields are
// dropped when the marker comes: the plaintext's own header says how it reads.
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
    // The same, appended to *out: the body is decoded and decrypted a large
    // batch of lines at a time in buffers that the reader keeps.
    void decrypt(const char *data, int size, QByteArray *out, bool *ok = nullptr);
    // At the end of the text: the outer header lines still kept back when the
    // text ended inside its header block (a message without a body).
    QByteArray finish();
    // Bytes taken in and held back, not given out yet: a line without its
    // end so far, the outer header lines read so far.
    qint64 heldBytes() const { return qint64(m_lineBuffer.size()) + m_held.size(); }
    // 0 none, 1 failed.
    int error() const { return m_decryptor.error(); }

private:
    void processLine(const char *line, int length, QByteArray *out, bool *ok);
    void processOuterLine(const char *line, int length, QByteArray *out);
    void passLongOuterLine(QByteArray *out);
    void processBodyLines(const char *text, int length, QByteArray *out, bool *ok);
    void appendBodyLines(const char *text, int length);
    bool decodeCleanBody(const char *text, int length);
    void decodeBuffered();
    void decryptDecoded(QByteArray *out, bool *ok);

    Decryptor m_decryptor;
    QByteArray m_lineBuffer;
    QByteArray m_base64;
    QByteArray m_decoded; // packet bytes of the current batch
    // Outer header lines from the first field that the plaintext governs on,
    // kept back until the marker (m_heldKept, without those fields) or the end
    // of the header block (m_held, all of them) decides which go out.
    QByteArray m_held;
    QByteArray m_heldKept;
    bool m_holding = false;
    bool m_inGoverningField = false;
    bool m_outerStarted = false; // a header line was seen
    bool m_outerEnded = false; // the header block ended without the marker
    bool m_wrapperSeen = false;
    bool m_bodyStarted = false;
    // An outer header line held up to this length before it is passed on in
    // pieces (m_passingLine until its end).
    enum { LongOuterLine = 64 * 1024 };
    bool m_passingLine = false;
    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;
};
