/*
 * Answers each connection with one canned HTTP reply and hangs up, recording the request line on
 * the way.
 */
#include "WhatIsMyAddressServer.h"

#include <QTcpSocket>

WhatIsMyAddressServer::WhatIsMyAddressServer(QObject *parent)
    : QTcpServer(parent)
    , m_body("<html><head><title>Current IP Check</title></head><body>Your IP is 127.0.0.3</body></html>\r\n")
{
    connect(this, &QTcpServer::newConnection, this, &WhatIsMyAddressServer::onNewConnection);
}

bool WhatIsMyAddressServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString WhatIsMyAddressServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void WhatIsMyAddressServer::setAnswer(int status, const QByteArray &body)
{
    // Read when a reply is written, so a change also affects connections already open but not yet
    // answered.
    m_status = status;
    m_body = body;
}

void WhatIsMyAddressServer::onNewConnection()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        // One buffer per connection, shared by both handlers and freed on disconnect.
        auto *request = new QByteArray;
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            // A request can arrive in pieces; nothing is sent until the blank line that ends its
            // headers.
            const int end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_requestLines.append(request->left(request->indexOf("\r\n")));
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) + (m_status == 200 ? " OK" : " Error")
                + "\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(m_body.size())
                + "\r\nConnection: close\r\n\r\n" + m_body);
            // Closes only after the queued reply has been written.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, request] {
            delete request;
            socket->deleteLater();
        });
    }
}
