/*
 * Lets a test play the peer of a protocol in memory: feed() fills m_in, which readData() hands out
 * from m_readPos on, and writeData() adds to m_written, which the take functions empty. Both
 * signals are emitted inside the call itself, so slots connected directly run before it returns.
 */
#include "DuplexBuffer.h"

#include <cstring>

DuplexBuffer::DuplexBuffer(QObject *parent)
    : QIODevice(parent)
{
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void DuplexBuffer::feed(const QByteArray &bytes)
{
    // Read bytes are dropped only when none are left unread; until then m_readPos skips them.
    if (m_readPos == m_in.size()) {
        m_in.clear();
        m_readPos = 0;
    }
    m_in += bytes;
    emit readyRead();
}

QByteArray DuplexBuffer::takeWritten()
{
    const QByteArray all = m_written.join();
    m_written.clear();
    return all;
}

QByteArrayList DuplexBuffer::takeWrites()
{
    QByteArrayList writes;
    writes.swap(m_written);
    return writes;
}

qint64 DuplexBuffer::bytesAvailable() const
{
    return m_in.size() - m_readPos + QIODevice::bytesAvailable();
}

qint64 DuplexBuffer::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, m_in.size() - m_readPos);
    if (n > 0) {
        std::memcpy(data, m_in.constData() + m_readPos, size_t(n));
        m_readPos += int(n);
    }
    return n;
}

qint64 DuplexBuffer::writeData(const char *data, qint64 size)
{
    m_written.append(QByteArray(data, int(size)));
    emit bytesWritten(size);
    return size;
}
