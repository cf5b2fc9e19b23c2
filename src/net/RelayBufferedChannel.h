#pragma once

#include "RelayChannel.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QSharedPointer>

namespace Relay {

// The channel of this system: always made as a connected pair whose ends share
// two chunk lists. An end may hold at most `capacity` bytes unread at the
// other end; a write beyond that is refused, which is the back-pressure the
// socket side relies on.
class BufferedChannel : public Channel
{
    Q_OBJECT
public:
    static const int DefaultCapacity = 0x40000;

    // Two new closed ends; first reads what second writes and the other way
    // round. The caller owns both.
    static QPair<BufferedChannel *, BufferedChannel *> createPair(int capacity = DefaultCapacity);

    ~BufferedChannel() override;

    void open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    QByteArray peek() const override;
    QByteArray read() override;
    bool write(const QByteArray &chunk) override;
    QString errorString() const override { return m_errorString; }
    void setError(const QString &text) override;

    // Bytes this end wrote that the other end has not read yet.
    int pendingBytes() const { return m_pending; }

private:
    using ChunkList = QList<QByteArray>;

    BufferedChannel(QSharedPointer<ChunkList> incoming, QSharedPointer<ChunkList> outgoing, int capacity);

    bool m_open = false;
    QString m_errorString;
    QSharedPointer<ChunkList> m_incoming;
    QSharedPointer<ChunkList> m_outgoing;
    int m_capacity;
    int m_pending = 0;
    QPointer<BufferedChannel> m_peer;
};

} // namespace Relay
