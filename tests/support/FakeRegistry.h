#pragma once

#include "ServerThread.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QVariantMap>

class FakeRegistryServer;

// The registry for tests: TLS from the first byte on 127.0.0.1 with TestCa's
// server certificate, one request line per connection, each answered from a
// table of scripts. It runs on a thread of its own, so a client that blocks
// the test's thread is served as well as an asynchronous one, and several
// connections may be open at once.
//
// An answer is a list of items, as in ScriptedServer:
//   "S: text"     send text + CRLF
//   "!raw text"   send text without a line end
//   "!pause N"    wait N ms before the next item
//   "!hold"       wait until the test calls release() (or the client leaves)
//   "!close"      close the connection (after what was sent went out)
// An answer without "!close" leaves the connection open and silent until the
// client closes it. A line without an answer gets the default answer
// ("S: FAILED_INVALID_COMMAND", "!close" unless set).
//
// Point the client at it with writeConfig() (config.cfg with registry_host,
// registry_port and registry_cert_file) and the client's configuration folder.
class FakeRegistry
{
public:
    // Serves TestCa's server certificate.
    FakeRegistry();
    ~FakeRegistry();
    FakeRegistry(const FakeRegistry &) = delete;
    FakeRegistry &operator=(const FakeRegistry &) = delete;

    // Another certificate (TestCa's untrusted one, say); call before start().
    void setCertificate(const QSslCertificate &certificate, const QSslKey &key);
    // Listens on 127.0.0.1 and an ephemeral port.
    bool start();
    quint16 port() const { return m_port; }

    // Writes dir/config.cfg naming this server and dir/registry-ca.pem
    // (TestCa's CA) as its certificate file; extraMain adds keys to [Main]
    // (root_ca_file, say). Returns false when a file cannot be written.
    bool writeConfig(const QString &dir, const QVariantMap &extraMain = {}) const;

    void answer(const QString &requestLine, const QStringList &items);
    // The reply line, then close.
    void answerLine(const QString &requestLine, const QString &replyLine);
    void setDefaultAnswer(const QStringList &items);

    // Request lines received (without line end), in order of arrival.
    QStringList requests() const;
    int requestCount(const QString &requestLine) const;
    // TCP connections accepted, whether their handshake passed or not.
    int connectionCount() const;
    // Connections open right now (a client that deletes its reply closes its own).
    int openConnectionCount() const;
    // Every byte the clients sent after the handshake.
    QByteArray received() const;
    // Forgets the requests, connections and bytes seen so far.
    // Forgets every answer set with answer()/answerLine().
    void clearAnswers();
    void clearLog();
    // Runs the caller's event loop until count requests in all arrived, or ms passed.
    bool waitForRequests(int count, int ms = 10000) const;
    // Lets the answers waiting at "!hold" go on; clearLog() holds them again.
    void release();
    bool isReleased() const;

private:
    friend class FakeRegistryServer;
    QStringList answerFor(const QString &requestLine) const;
    void recordConnection(int change);
    void recordBytes(const QByteArray &bytes);
    void recordRequest(const QString &requestLine);

    ServerThread m_serverThread;
    QSslCertificate m_certificate;
    QSslKey m_key;
    quint16 m_port = 0;

    mutable QMutex m_mutex;
    QHash<QString, QStringList> m_answers;
    QStringList m_defaultAnswer;
    QStringList m_requests;
    QByteArray m_received;
    int m_connections = 0;
    int m_openConnections = 0;
    bool m_released = false;
};
