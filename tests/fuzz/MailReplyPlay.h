#pragma once

// The POP3 and SMTP fuzz targets' sessions: the input is the server's side of
// a loopback connection, played to a client with commands queued. Shared
// with the unit tests that replay what the fuzzers found.

#include "QxtMailMessage.h"
#include "QxtPop3.h"
#include "QxtSmtp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace FuzzChecks {

// The server end of a loopback connection that plays the input to a client
// under test, a chunk at a time, letting the client read each before the next.
class LoopbackPeer
{
public:
    LoopbackPeer() { m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }

    // After the client's connect: plays data in chunks of chunk bytes (all
    // at once for 0), then closes the connection and lets the client see it.
    void play(const QByteArray &data, int chunk)
    {
        if (!m_server.hasPendingConnections())
            m_server.waitForNewConnection(1000);
        QTcpSocket *peer = m_server.nextPendingConnection();
        if (!peer)
            return;
        const int step = chunk > 0 ? chunk : qMax(1, data.size());
        for (int pos = 0; pos < data.size() && peer->state() == QAbstractSocket::ConnectedState; pos += step) {
            peer->write(data.mid(pos, step));
            peer->flush();
            settle(peer);
        }
        settle(peer);
        peer->disconnectFromHost();
        settle(peer);
        delete peer;
        settle(nullptr);
    }

private:
    static void settle(QTcpSocket *peer)
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            if (peer)
                peer->readAll(); // what the client wrote
        }
    }

    QTcpServer m_server;
};

// Lets the client under test run a few turns, reading and dropping what it
// wrote to the other end of its socket pair.
inline void settlePair(int peer)
{
    char sink[4096];
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        while (::read(peer, sink, sizeof sink) > 0) { }
    }
}

// Writes all of data to the peer end of a socket pair (non-blocking), letting
// the client read whenever the pair is full.
inline void feedPair(int peer, const QByteArray &data)
{
    int sent = 0;
    int stuck = 0;
    while (sent < data.size() && stuck < 1000) {
        const ssize_t n = ::send(peer, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            stuck = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ++stuck;
            settlePair(peer);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return; // the client closed its end
        }
    }
}

// The first byte sets the size of the pieces the rest arrives in (all at
// once from 128 on).
inline int pieceSize(const QByteArray &input)
{
    const int first = input.isEmpty() ? 0 : static_cast<unsigned char>(input.at(0));
    return first < 128 ? first : 0;
}

// Greeting, login, UIDL, RETR to a file in dir, DELE, DELETE OUTBOX and QUIT.
inline void playPop3(LoopbackPeer &peer, const QByteArray &input, const QString &dir)
{
    const QString message = dir + QStringLiteral("/pop3-message");
    {
        QxtPop3 pop;
        pop.setUsername("user");
        pop.setPassword("secret");
        pop.setStartTlsDisabled(true);
        pop.setConnectTimeout(1000);
        pop.uidl(60000);
        pop.retr(1, message, 60000);
        pop.dele(1, 60000);
        pop.deleteOutbox(QStringLiteral("srv-1"), 60000);
        pop.quit(60000);
        pop.connectToHost(QStringLiteral("127.0.0.1"), peer.port());
        peer.play(input.mid(1), pieceSize(input));
    }
    QCoreApplication::processEvents();
    QFile::remove(message);
}

// Greeting, EHLO, authentication and two queued mails (plain content files
// in dir; the application password must be empty).
inline void playSmtp(LoopbackPeer &peer, const QByteArray &input, const QString &dir)
{
    QString paths[2];
    {
        QList<QxtMailMessage> mails;
        QxtSmtp smtp;
        smtp.setLocalName("client.example.org");
        smtp.setStartTlsDisabled(true);
        smtp.setUsername("user");
        smtp.setPassword("secret");
        for (int i = 0; i < 2; ++i) {
            paths[i] = dir + QStringLiteral("/smtp-content-%1").arg(i);
            QFile file(paths[i]);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write("Subject: fuzz\r\n\r\n.line\r\nbody\r\n");
            file.close();
            QxtMailMessage mail;
            mail.setSender(QStringLiteral("Alice <alice@example.org>"));
            mail.addRecipient(QStringLiteral("bob@example.org"));
            mail.addRecipient(QStringLiteral("Carol <carol@example.org>"), QxtMailMessage::Cc);
            mail.setContentFile(paths[i]);
            mails << mail;
        }
        // A new connection starts with an empty queue.
        smtp.connectToHost(QStringLiteral("127.0.0.1"), peer.port());
        for (const QxtMailMessage &mail : qAsConst(mails))
            smtp.send(mail);
        peer.play(input.mid(1), pieceSize(input));
    }
    QCoreApplication::processEvents();
    for (const QString &path : paths)
        QFile::remove(path);
}

// A whole SMTP session over one end of a socket pair: greeting, EHLO, login
// and three queued mails (plain content files in dir; the application
// password must be empty), the server's side played from the input in pieces
// (see pieceSize); the client's commands are read and dropped, and the peer
// closes after the input. Returns the most received bytes the client held at
// one time, or -1 when no socket pair could be made. With events, the
// client's reports are listed there ("sent 1", "failed 2", "lost 3",
// "connectionFailed").
inline int playSmtpSession(const QByteArray &input, const QString &dir, QStringList *events = nullptr)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return -1;
    const int peer = fds[1];
    ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
    QString paths[3];
    int peak = 0;
    {
        QxtSmtp smtp;
        smtp.setLocalName("client.example.org");
        smtp.setStartTlsDisabled(true);
        smtp.setUsername("user");
        smtp.setPassword("secret");
        if (events) {
            QObject::connect(
                &smtp, &QxtSmtp::mailSent, [events](int id) { *events << QStringLiteral("sent %1").arg(id); });
            QObject::connect(&smtp, QOverload<int, int>::of(&QxtSmtp::mailFailed),
                [events](int id, int) { *events << QStringLiteral("failed %1").arg(id); });
            QObject::connect(
                &smtp, &QxtSmtp::mailAnswerLost, [events](int id) { *events << QStringLiteral("lost %1").arg(id); });
            QObject::connect(&smtp, QOverload<>::of(&QxtSmtp::connectionFailed),
                [events] { *events << QStringLiteral("connectionFailed"); });
        }
        // A new connection starts with an empty queue.
        smtp.connectToDescriptor(fds[0]);
        for (int i = 0; i < 3; ++i) {
            paths[i] = dir + QStringLiteral("/smtp-session-%1").arg(i);
            QFile file(paths[i]);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write("Subject: fuzz\r\n\r\n.line\r\nbody " + QByteArray::number(i) + "\r\n");
            file.close();
            QxtMailMessage mail;
            mail.setSender(QStringLiteral("Alice <alice@example.org>"));
            mail.addRecipient(QStringLiteral("bob@example.org"));
            mail.addRecipient(QStringLiteral("Carol <carol@example.org>"), QxtMailMessage::Cc);
            mail.setContentFile(paths[i]);
            smtp.send(mail);
        }
        const int chunk = pieceSize(input);
        const QByteArray server = input.mid(1);
        const int step = chunk > 0 ? chunk : qMax(1, server.size());
        for (int pos = 0; pos < server.size(); pos += step) {
            feedPair(peer, server.mid(pos, step));
            settlePair(peer);
        }
        ::shutdown(peer, SHUT_WR);
        settlePair(peer);
        peak = smtp.peakBufferedBytes();
    }
    ::close(peer);
    QCoreApplication::processEvents();
    for (const QString &path : paths)
        QFile::remove(path);
    return peak;
}

} // namespace FuzzChecks
