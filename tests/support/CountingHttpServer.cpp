/*
 * Answers HTTP requests on the loopback address with small canned bodies and records each
 * requested path, so a test can tell what a client fetched. Each connection gets its own buffer,
 * which collects input until the headers are complete; the reply's type then follows from the
 * path's ending, and the connection is closed. It runs on signals, so the owning thread needs a
 * running event loop.
 */
#include "CountingHttpServer.h"

#include <QTcpSocket>

#include <memory>

CountingHttpServer::CountingHttpServer(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &CountingHttpServer::onNewConnection);
}

bool CountingHttpServer::start()
{
    // Port 0 lets the system pick a free one, so base() is of use only after this has succeeded.
    return listen(QHostAddress::LocalHost, 0);
}

QString CountingHttpServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

QByteArray CountingHttpServer::gif()
{
    // The smallest GIF: one transparent pixel.
    static const char bytes[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00"
                                "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    // The explicit length keeps the zero bytes inside the image; the 1 taken off is the literal's
    // closing zero.
    return QByteArray(bytes, int(sizeof(bytes) - 1));
}

void CountingHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so all are taken.
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Shared with the lambda below, because a request can arrive in several pieces over
        // several calls.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = words.size() > 1 ? QString::fromLatin1(words.at(1)) : QString();
            // Recorded before the reply is written, so a client that has its answer is already in
            // the list. Query and letter case are kept.
            m_paths << path;
            QByteArray type = "image/gif";
            QByteArray body = gif();
            // Only the choice of type ignores query and case: "/A.CSS?v=2" becomes "/a.css".
            // Unmatched paths get the GIF.
            const QString bare = path.section(QLatin1Char('?'), 0, 0).toLower();
            if (bare.endsWith(QLatin1String(".css"))) {
                type = "text/css";
                body = "p { color: red; }";
            } else if (bare.endsWith(QLatin1String(".woff"))) {
                type = "font/woff";
                body = QByteArray(64, '\0');
            } else if (bare.endsWith(QLatin1String(".html")) || bare == QLatin1String("/ran")) {
                type = "text/html";
                body = "<html><body>remote</body></html>";
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type
                + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the pending reply is written; the socket then deletes itself.
            socket->disconnectFromHost();
        });
    }
}
