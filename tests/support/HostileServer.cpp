/*
 * Plays a script to a client: the greeting, one answer per line, then a tail that stalls, floods,
 * drips or closes. incomingConnection() resets the state of the connection, onReadyRead() walks
 * through the answers, and startTail() hands over to pump(), which bytesWritten keeps going, or to
 * drip(), which a timer drives. One connection is served at a time, and a new one aborts the one
 * before. All of it runs on signals, so the server's thread needs its event loop.
 */
#include "HostileServer.h"

#include <QHostAddress>

namespace {
// Data the server keeps queued for a slow client at most.
const qint64 FloodWindow = 256 * 1024;
const int FloodUnitSize = 64 * 1024;
} // namespace

HostileServer::Script HostileServer::Script::floodFromTheStart(const QByteArray &block)
{
    Script script;
    script.tail = Tail::Flood;
    script.block = block;
    return script;
}

HostileServer::HostileServer(const Script &script, QObject *parent)
    : QTcpServer(parent)
    , m_script(script)
{
    m_dripTimer.setInterval(script.trickleIntervalMs);
    connect(&m_dripTimer, &QTimer::timeout, this, &HostileServer::drip);
    if (!script.block.isEmpty()) {
        // Whole blocks only, and at least one: a block of 100 bytes gives 655 to a unit (65500
        // bytes), and one above 64 KiB is sent singly.
        m_blocksPerUnit = qMax(1, FloodUnitSize / script.block.size());
        m_floodUnit = script.block.repeated(m_blocksPerUnit);
    }
}

HostileServer::~HostileServer()
{
    if (m_socket)
        m_socket->abort();
}

bool HostileServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void HostileServer::incomingConnection(qintptr handle)
{
    // Aborted before the resets below, because its disconnected handler still finds it current and
    // sets m_clientClosed.
    if (m_socket)
        m_socket->abort();
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    ++m_connections;
    m_socket = socket;
    m_in.clear();
    m_answer = 0;
    m_data = false;
    m_inTail = false;
    m_clientClosed = false;
    m_tailBytes = 0;
    m_dripPos = 0;
    m_blocksLeft = m_script.repeat;
    m_dripTimer.stop();
    connect(socket, &QTcpSocket::readyRead, this, &HostileServer::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        // A late signal from a replaced socket must not feed the flood of the new connection.
        if (socket == m_socket && m_inTail && m_script.tail == Tail::Flood)
            pump();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == m_socket) {
            m_clientClosed = true;
            m_dripTimer.stop();
        }
        socket->deleteLater();
    });
    if (m_script.greeting.isEmpty() && m_script.answers.isEmpty())
        startTail();
    else
        socket->write(m_script.greeting);
}

void HostileServer::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    m_received += bytes;
    if (m_inTail)
        return;
    // TCP may split or join lines, so only whole ones are taken and the rest waits here for more
    // bytes.
    m_in += bytes;
    int eol;
    while (!m_inTail && (eol = m_in.indexOf('\n')) >= 0) {
        const QByteArray line = m_in.left(eol + 1);
        m_in.remove(0, eol + 1);
        if (m_data) {
            // The dot line ends the data and goes on to take the next answer, as the reply to the
            // message.
            if (line == ".\r\n" || line == ".\n")
                m_data = false;
            else
                continue;
        }
        if (m_answer >= m_script.answers.size()) {
            startTail();
            break;
        }
        const QByteArray answer = m_script.answers.at(m_answer++);
        m_data = answer.startsWith("354");
        m_socket->write(answer);
    }
}

void HostileServer::startTail()
{
    m_inTail = true;
    m_tailClock.start();
    m_in.clear();
    if (!m_script.tailHead.isEmpty())
        m_socket->write(m_script.tailHead);
    switch (m_script.tail) {
    case Tail::Silence:
        break;
    case Tail::Flood:
        pump();
        break;
    case Tail::Trickle:
        m_dripTimer.start();
        break;
    case Tail::Close:
        m_socket->disconnectFromHost();
        break;
    }
}

void HostileServer::pump()
{
    if (m_floodUnit.isEmpty())
        return;
    // The window keeps a slow client from growing the write buffer without end; bytesWritten calls
    // again once some has drained. The last unit may overshoot it.
    while (m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_blocksLeft != 0
        && m_socket->bytesToWrite() < FloodWindow) {
        // With 655 blocks to a unit and a repeat of 1000, one unit goes out, then the remaining
        // 345 blocks, then the end. A negative repeat is never counted down.
        if (m_blocksLeft < 0 || m_blocksLeft >= m_blocksPerUnit) {
            m_socket->write(m_floodUnit);
            m_tailBytes += m_floodUnit.size();
            if (m_blocksLeft > 0)
                m_blocksLeft -= m_blocksPerUnit;
        } else {
            const QByteArray last = m_script.block.repeated(int(m_blocksLeft));
            m_socket->write(last);
            m_tailBytes += last.size();
            m_blocksLeft = 0;
        }
        if (m_blocksLeft == 0)
            m_socket->write(m_script.end);
    }
}

void HostileServer::drip()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || m_script.block.isEmpty()) {
        m_dripTimer.stop();
        return;
    }
    m_socket->write(m_script.block.mid(m_dripPos, 1));
    m_socket->flush();
    ++m_tailBytes;
    m_dripPos = (m_dripPos + 1) % m_script.block.size();
}
