#pragma once

#include <QString>

class QTcpServer;
class QThread;

// The thread a fake server and its sockets live on, so that a test blocked in
// a synchronous call still gets its answers. It runs one server at most and
// owns it: stop() (or the destructor) deletes the server and its sockets as
// the thread finishes. An owner whose server reads the owner's members calls
// stop() first in its own destructor.
class ServerThread
{
public:
    explicit ServerThread(const QString &name);
    ~ServerThread();
    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    // Takes the server, moves it to the thread and lets it listen on
    // 127.0.0.1, on a port the system picks (written to *port, 0 when it
    // cannot listen). False, and the server deleted, when the thread runs one
    // already or has stopped.
    bool listen(QTcpServer *server, quint16 *port);
    void stop();

private:
    QThread *m_thread;
    QTcpServer *m_server = nullptr;
};
