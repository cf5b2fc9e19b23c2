#pragma once

#include <QByteArray>
#include <QCryptographicHash>

// Keyed-hash message authentication (RFC 2104) over a QCryptographicHash
// algorithm with a 64-byte block (MD5, SHA-1, SHA-256). A key longer than the
// block is hashed first. Used for the CRAM-MD5 response of RFC 2195.
class QxtHmac
{
public:
    explicit QxtHmac(QCryptographicHash::Algorithm algorithm = QCryptographicHash::Md5);

    void setKey(const QByteArray &key);
    void reset();
    void addData(const QByteArray &data);
    // The raw digest of everything added since the key was set or reset().
    QByteArray result();

    static QByteArray hash(const QByteArray &key, const QByteArray &message,
        QCryptographicHash::Algorithm algorithm = QCryptographicHash::Md5);

private:
    enum { BlockSize = 64 };
    QCryptographicHash::Algorithm m_algorithm;
    QByteArray m_innerPad;
    QByteArray m_outerPad;
    QCryptographicHash m_inner;
};
