#pragma once

#include <QHash>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// Decides whether this process is the one running instance for a key and
// carries text messages from later starts to it.
//
// The running instance holds a lock file and listens on a local socket that
// only its user can reach; both are named after the key and lie in the
// user's runtime folder. A later start finds
// the lock taken, connects to the socket and sends one length-prefixed UTF-8
// text, which the running instance acknowledges with one byte after it has
// read it. A crashed instance leaves a stale lock that the next start takes
// over.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT

public:
    // key: identifies "the same program"; start() acquires the role.
    explicit SingleInstanceGuard(const QString &key, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // The key used when none is given: the user's data folder, so that one
    // instance runs per user (and per data folder).
    static QString defaultKey();

    // Takes the running-instance role when nobody holds it. Returns true when
    // this process is now the running instance.
    bool start();
    // True when another process holds the running-instance role.
    bool isRunning() const { return m_otherRunning; }
    // Sends text to the running instance; waits at most timeoutMs for the
    // connection and the acknowledgement. False when it did not arrive.
    bool sendMessage(const QString &text, int timeoutMs);

    QString serverName() const { return m_serverName; }

signals:
    void messageReceived(const QString &text);

private:
    void acceptConnections();
    void readFrom(QLocalSocket *socket);

    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, QByteArray> m_pending;
    bool m_otherRunning = false;
};
