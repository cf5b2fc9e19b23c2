#pragma once

// Shared set-up of the fuzz targets: an application object and per-user
// folders in a private temporary folder, so that nothing outside it is touched.

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace FuzzEnv {

inline void setUp(int *argc, char ***argv, bool gui = false)
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/nmc-fuzz-XXXXXX"));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Logging every input would be most of the time spent.
    qputenv("QT_LOGGING_RULES", "*=false");
    if (gui)
        new QGuiApplication(*argc, *argv);
    else
        new QCoreApplication(*argc, *argv);
}

} // namespace FuzzEnv

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace FuzzEnv {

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

} // namespace FuzzEnv
