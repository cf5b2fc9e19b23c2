#include "SingleInstanceGuard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

namespace {

// A frame is a 4-byte big-endian length and that many bytes of UTF-8 text;
// the running instance answers a complete frame with this one byte.
const char ackByte = '\x06';
// Texts from a second start are short; anything larger is not ours.
const quint32 maxFrameLength = 64 * 1024;

int remainingMs(const QElapsedTimer &timer, int timeoutMs)
{
    return qMax(0, timeoutMs - int(timer.elapsed()));
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &key, QObject *parent)
    : QObject(parent)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    // The user's private runtime folder (created owner-only by Qt when the
    // session has none), so that nobody else can take or block the names.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString base = folder + QStringLiteral("/nmc-") + QString::fromLatin1(digest);
    m_serverName = base + QStringLiteral(".sock");
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Only a dead holder makes the lock stale, never its age: the running
    // instance keeps it for as long as it runs.
    m_lock->setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_server)
        m_server->close();
}

QString SingleInstanceGuard::defaultKey()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/NorvaneMailClient");
}

bool SingleInstanceGuard::start()
{
    if (m_server)
        return true;
    if (!m_lock->tryLock(0)) {
        m_otherRunning = m_lock->error() == QLockFile::LockFailedError;
        if (!m_otherRunning)
            qWarning("single instance: cannot create the lock file, running without single-instance protection");
        return false;
    }
    m_otherRunning = false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed instance would block listen(); the
    // lock says nobody else owns it.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName))
        qWarning("single instance: cannot listen on the local socket: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::acceptConnections);
    return true;
}

bool SingleInstanceGuard::sendMessage(const QString &text, int timeoutMs)
{
    if (m_server)
        return false;
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    // The running instance may still be starting up: retry until it listens.
    for (;;) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(remainingMs(timer, timeoutMs)))
            break;
        socket.abort();
        const int left = remainingMs(timer, timeoutMs);
        if (left == 0)
            return false;
        QThread::msleep(qMin(50, left));
    }
    const QByteArray body = text.toUtf8();
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    frame += body;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(timer, timeoutMs)))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remainingMs(timer, timeoutMs)))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == ackByte;
}

void SingleInstanceGuard::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
        readFrom(socket);
    }
}

void SingleInstanceGuard::readFrom(QLocalSocket *socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->append(socket->readAll());
    if (it->size() < 4)
        return;
    const quint32 length = qFromBigEndian<quint32>(it->constData());
    if (length > maxFrameLength) {
        m_pending.erase(it);
        socket->abort();
        return;
    }
    if (quint32(it->size()) < 4 + length)
        return;
    const QString text = QString::fromUtf8(it->constData() + 4, int(length));
    m_pending.erase(it);
    socket->write(&ackByte, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(text);
}
