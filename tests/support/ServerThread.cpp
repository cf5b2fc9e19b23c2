/*
 * Runs a server on its own thread: the constructor starts the event loop, listen() hands the
 * server over, and stop() ends both.
 */
#include "ServerThread.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

ServerThread::ServerThread(const QString &name)
    : m_thread(new QThread)
{
    m_thread->setObjectName(name);
    m_thread->start();
}

ServerThread::~ServerThread()
{
    stop();
}

bool ServerThread::listen(QTcpServer *server, quint16 *port)
{
    // A refused call leaves *port untouched.
    if (m_server || !m_thread) {
        delete server;
        return false;
    }
    m_server = server;
    m_server->moveToThread(m_thread);
    bool listening = false;
    // Blocking keeps the captured locals alive, but would deadlock if called from the server's own
    // thread.
    QMetaObject::invokeMethod(
        m_server,
        [this, &listening, port] {
            listening = m_server->listen(QHostAddress::LocalHost, 0);
            *port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

void ServerThread::stop()
{
    if (!m_thread)
        return;
    // The thread deletes the server and its sockets as it finishes.
    if (m_server)
        m_server->deleteLater();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}
