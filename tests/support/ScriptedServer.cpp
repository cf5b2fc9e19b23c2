/*
 * Plays a transcript against whatever client connects, with m_pos marking the next item not yet
 * done. New connections, arriving bytes, a client's close and the end of a pause all lead into
 * process(), which runs items until one has to wait for the client or a timer. Bytes collect in
 * m_in and leave it as C: lines match. The first failure sticks: it closes the connection and
 * stops all further play.
 */
#include "ScriptedServer.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

ScriptedServer::ScriptedServer(const QStringList &script, QObject *parent)
    : QTcpServer(parent)
    , m_script(script)
{
}

ScriptedServer::~ScriptedServer()
{
    // Closed here while the members still exist, because abort() can call onDisconnected() at
    // once.
    if (m_socket)
        m_socket->abort();
}

void ScriptedServer::setScript(const QStringList &script)
{
    // Only the position is rewound; an earlier failure, the received bytes and the connection
    // count carry over.
    m_script = script;
    m_pos = 0;
}

void ScriptedServer::setCertificate(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
}

bool ScriptedServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString ScriptedServer::report() const
{
    // Items count from 0: with two of five done, the text says "stopped at item 2 of 5".
    QString text = m_failure.isEmpty() ? QStringLiteral("no failure") : m_failure;
    if (!isConsumed())
        text += QStringLiteral("; stopped at item %1 of %2: \"%3\"")
                    .arg(m_pos)
                    .arg(m_script.size())
                    .arg(m_script.value(m_pos));
    return text;
}

bool ScriptedServer::waitForConsumed(int ms)
{
    QDeadlineTimer deadline(ms);
    // The server shares this thread, so its sockets only advance while qWait() runs the event
    // loop.
    while (!isConsumed() && !hasFailed() && !deadline.hasExpired())
        QTest::qWait(5);
    return isConsumed() && !hasFailed();
}

void ScriptedServer::incomingConnection(qintptr handle)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // Refused second connections are counted too.
    ++m_connections;
    // A client that closed its connection and opened the next one at once:
    // the close may not have been read yet when the new one comes.
    const QString item = m_script.value(m_pos);
    // The wait delivers disconnected before it returns, so onDisconnected() has cleared m_socket
    // and stepped past the item; with "!eof" at 3, the new connection starts at item 4.
    if (m_socket && (item == QLatin1String("!drain") || item == QLatin1String("!eof")))
        m_socket->waitForDisconnected(5000);
    if (m_socket) {
        fail(QStringLiteral("a second connection while one is open"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_socket = socket;
    m_in.clear();
    // Set even for a plain connection, since a later "!tls" needs them before encryption starts.
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::readyRead, this, &ScriptedServer::onReadyRead);
    connect(socket, &QSslSocket::disconnected, this, &ScriptedServer::onDisconnected);
    if (m_implicitTls)
        socket->startServerEncryption();
    // The transcript may open with S: lines, which no client bytes would trigger.
    process();
}

void ScriptedServer::onReadyRead()
{
    auto *socket = qobject_cast<QSslSocket *>(sender());
    if (socket != m_socket)
        return;
    const QByteArray data = socket->readAll();
    m_received += data;
    m_in += data;
    process();
}

void ScriptedServer::onDisconnected()
{
    auto *socket = qobject_cast<QSslSocket *>(sender());
    if (socket != m_socket)
        return;
    // Check leftover bytes now, as dropSocket() discards them.
    if (!m_in.isEmpty() && !hasFailed())
        process();
    dropSocket();
    if (hasFailed() || isConsumed())
        return;
    const QString item = m_script.at(m_pos);
    if (item == QLatin1String("!eof") || item == QLatin1String("!drain")) {
        ++m_pos;
        process();
    } else if (item.startsWith(QLatin1String("C: "))) {
        fail(QStringLiteral("client closed the connection while \"%1\" was expected").arg(item));
    }
}

void ScriptedServer::dropSocket()
{
    if (!m_socket)
        return;
    // Signals are cut first so that the old socket can't disturb the next connection. Deletion is
    // deferred because this may run inside one of the socket's own signals.
    m_socket->disconnect(this);
    m_socket->deleteLater();
    m_socket = nullptr;
    m_in.clear();
}

void ScriptedServer::fail(const QString &why)
{
    // Set before abort(), which can re-enter onDisconnected(); hasFailed() then keeps it from
    // playing on. m_socket may be null afterwards, so process() returns after each failure.
    if (m_failure.isEmpty())
        m_failure = why;
    if (m_socket)
        m_socket->abort();
}

void ScriptedServer::process()
{
    while (m_socket && !hasFailed() && !m_paused) {
        // Bytes that arrive after the last item also end up here and turn a finished run into a
        // failure.
        if (isConsumed()) {
            if (!m_in.isEmpty())
                fail(QStringLiteral("unexpected bytes after the transcript: \"%1\"").arg(QString::fromLatin1(m_in)));
            else
                emit consumed();
            return;
        }
        const QString item = m_script.at(m_pos);
        if (item.startsWith(QLatin1String("S: "))) {
            QByteArray out;
            while (m_pos < m_script.size() && m_script.at(m_pos).startsWith(QLatin1String("S: ")))
                out += m_script.at(m_pos++).mid(3).toUtf8() + "\r\n";
            m_socket->write(out);
        } else if (item.startsWith(QLatin1String("C: "))) {
            // An incomplete line stays in m_in until more bytes come. The cut is at LF but the
            // comparison includes CR, so "QUIT" with a bare LF fails.
            const int eol = m_in.indexOf('\n');
            if (eol < 0)
                return;
            const QByteArray line = m_in.left(eol + 1);
            const QByteArray expected = item.mid(3).toUtf8() + "\r\n";
            if (line != expected) {
                // Percent-encoding makes line ends visible: "QUIT" shows as "QUIT%0D%0A".
                fail(QStringLiteral("expected \"%1\", got \"%2\"")
                         .arg(QString::fromUtf8(expected.toPercentEncoding(" :<>=@.+-_/")),
                             QString::fromUtf8(line.toPercentEncoding(" :<>=@.+-_/"))));
                return;
            }
            m_in.remove(0, eol + 1);
            ++m_pos;
            // A second whole line already buffered when the server is due to act means the client
            // did not wait.
            if (m_lockstep && m_in.contains('\n') && m_pos < m_script.size()
                && !m_script.at(m_pos).startsWith(QLatin1String("C: "))) {
                fail(QStringLiteral("client sent \"%1\" before the answer to \"%2\"")
                         .arg(QString::fromLatin1(m_in.left(m_in.indexOf('\n')).trimmed()), item.mid(3)));
                return;
            }
        } else if (item == QLatin1String("!tls")) {
            ++m_pos;
            m_socket->startServerEncryption();
        } else if (item.startsWith(QLatin1String("!pause "))) {
            ++m_pos;
            // Bytes arriving during the pause are stored but not checked until the timer resumes
            // play.
            m_paused = true;
            QTimer::singleShot(item.mid(7).toInt(), this, [this] {
                m_paused = false;
                process();
            });
            return;
        } else if (item == QLatin1String("!close")) {
            ++m_pos;
            QSslSocket *socket = m_socket;
            // Detached first, so that this close isn't taken for the client's and m_socket is free
            // for the next connection.
            socket->disconnect(this);
            m_socket = nullptr;
            m_in.clear();
            // Let the queued bytes go out before the socket goes away.
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            // A socket that was already closed sends no disconnected signal to delete it.
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
            if (isConsumed())
                emit consumed();
            return;
        } else if (item == QLatin1String("!drain")) {
            // The position stays here, discarding each batch, until onDisconnected() steps past
            // it.
            m_in.clear();
            return;
        } else if (item == QLatin1String("!eof")) {
            if (!m_in.isEmpty())
                fail(QStringLiteral("expected the client to close, got \"%1\"").arg(QString::fromLatin1(m_in)));
            return;
        } else {
            fail(QStringLiteral("bad transcript item \"%1\"").arg(item));
            return;
        }
    }
}
