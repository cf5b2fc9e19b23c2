/*
 * Joins two in-memory channel ends: what one writes is queued as a chunk in the list the other
 * reads from. Bytes not yet read count against the writer's capacity until the peer's read()
 * releases them. connected() comes once both ends are open, closing one end closes the other, and
 * no lock guards this shared state.
 */
#include "RelayBufferedChannel.h"

namespace Relay {

QPair<BufferedChannel *, BufferedChannel *> BufferedChannel::createPair(int capacity)
{
    const auto a = QSharedPointer<ChunkList>::create();
    const auto b = QSharedPointer<ChunkList>::create();
    auto *first = new BufferedChannel(a, b, capacity);
    auto *second = new BufferedChannel(b, a, capacity);
    first->m_peer = second;
    second->m_peer = first;
    return qMakePair(first, second);
}

BufferedChannel::BufferedChannel(QSharedPointer<ChunkList> incoming, QSharedPointer<ChunkList> outgoing, int capacity)
    : m_incoming(std::move(incoming))
    , m_outgoing(std::move(outgoing))
    , m_capacity(capacity)
{
}

BufferedChannel::~BufferedChannel()
{
    if (m_open) {
        m_open = false;
        emit closed();
        if (m_peer)
            m_peer->close();
    }
}

void BufferedChannel::open()
{
    if (!m_errorString.isEmpty()) {
        emit error(m_errorString);
        return;
    }
    if (m_open)
        return;
    m_open = true;
    if (m_peer && m_peer->m_open) {
        emit connected();
        if (m_peer)
            emit m_peer->connected();
    }
}

void BufferedChannel::close()
{
    if (!m_open)
        return;
    // Cleared first, because the peer's close() calls back here and this flag ends the round.
    m_open = false;
    emit closed();
    if (m_peer)
        m_peer->close();
}

QByteArray BufferedChannel::peek() const
{
    return m_incoming->isEmpty() ? QByteArray() : m_incoming->first();
}

QByteArray BufferedChannel::read()
{
    if (m_incoming->isEmpty())
        return QByteArray();
    const QByteArray chunk = m_incoming->takeFirst();
    if (m_peer) {
        m_peer->m_pending -= chunk.size();
        emit m_peer->dataSent();
    }
    return chunk;
}

bool BufferedChannel::write(const QByteArray &chunk)
{
    // A chunk is taken whole or not at all: with capacity 10 and 6 pending, 4 bytes fit and 5 are
    // refused. The sum is made in 64 bits so that it cannot overflow an int.
    if (!m_open || qint64(chunk.size()) + m_pending > m_capacity)
        return false;
    m_outgoing->append(chunk);
    // Counted before newData(), because a slot may read() at once and subtract the size.
    m_pending += chunk.size();
    if (m_peer)
        emit m_peer->newData();
    return true;
}

void BufferedChannel::setError(const QString &text)
{
    if (!m_peer)
        return;
    // Kept as well as signalled, so an end not yet open reports it at open().
    m_peer->m_errorString = text;
    if (m_peer->m_open)
        emit m_peer->error(text);
}

} // namespace Relay
