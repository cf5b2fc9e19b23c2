#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QIODevice>

// An in-memory link for protocol tests: what the test feeds is read by the
// code under test (with readyRead() emitted at once), and every write of that
// code is recorded, one entry per write call, so a test can check both the
// bytes and how they were split into writes.
class DuplexBuffer : public QIODevice
{
    Q_OBJECT
public:
    explicit DuplexBuffer(QObject *parent = nullptr);

    // Appends bytes to the readable side and emits readyRead().
    void feed(const QByteArray &bytes);
    // Everything written since the last take, joined, and the writes one by one.
    QByteArray takeWritten();
    QByteArrayList takeWrites();
    QByteArray written() const { return m_written.join(); }
    int unreadBytes() const { return m_in.size() - m_readPos; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QByteArray m_in;
    int m_readPos = 0;
    QByteArrayList m_written;
};
