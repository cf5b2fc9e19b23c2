/*
 * Serves scripted answers over TLS from a server thread while the test's thread sets scripts and
 * reads the log. Each accepted socket collects bytes up to the first line feed, records that line,
 * looks up its script and plays it item by item. Scripts, log and counters are shared by both
 * threads and guarded by m_mutex. The certificate, the key and the port are not, so the
 * certificate is set before start(), and writeConfig(), which needs the port, is called after it.
 */
#include "FakeRegistry.h"

#include "TestCa.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QSettings>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

// The listening side; lives on the registry's own thread.
class FakeRegistryServer : public QTcpServer
{
public:
    explicit FakeRegistryServer(FakeRegistry *registry)
        : m_registry(registry)
    {
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        // Counted before the handshake begins, so a client that rejects the certificate is counted
        // too.
        m_registry->recordConnection(1);
        socket->setLocalCertificate(m_registry->m_certificate);
        socket->setPrivateKey(m_registry->m_key);
        // The client is not asked for a certificate of its own.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Both live on the heap because separate calls of the readyRead handler share them. The
        // destroyed handler below frees them, which happens once per socket.
        auto *line = new QByteArray;
        auto *answered = new bool(false);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, line, answered] {
            const QByteArray bytes = socket->readAll();
            m_registry->recordBytes(bytes);
            // Only the first line of a connection is answered. Later bytes still reach received(),
            // but start no second script.
            if (*answered)
                return;
            *line += bytes;
            // TCP may deliver the line in pieces, so the search runs over everything gathered so
            // far. For "PING\r\n" eol is 5, left(5) gives "PING\r", and the chop leaves "PING". An
            // empty line counts as a request too.
            const int eol = line->indexOf('\n');
            if (eol < 0)
                return;
            *answered = true;
            QByteArray request = line->left(eol);
            if (request.endsWith('\r'))
                request.chop(1);
            // Latin-1 turns each byte into one character, so a non-ASCII UTF-8 letter shows up as
            // several characters here and in the key that answer() must use. Replies, in contrast,
            // are sent as UTF-8.
            const QString requestLine = QString::fromLatin1(request);
            m_registry->recordRequest(requestLine);
            play(socket, m_registry->answerFor(requestLine), 0);
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Sockets are children of the server and may be destroyed by its QObject base, when
        // m_registry is already gone. The handler therefore holds its own copy of the pointer and
        // does not capture this.
        FakeRegistry *registry = m_registry;
        connect(socket, &QObject::destroyed, socket, [registry, line, answered] {
            registry->recordConnection(-1);
            delete line;
            delete answered;
        });
        // Comes last, so that the handlers are in place before any decrypted data can arrive.
        socket->startServerEncryption();
    }

private:
    // Plays items from index from on, without ever blocking the server thread. An item that has to
    // wait starts a timer and returns, and the timer calls play() again. For {"S: A", "!pause 50",
    // "!close"} it writes "A\r\n", returns, and 50 ms later goes on at index 2. An empty list, or
    // one that runs out without "!close", leaves the socket open.
    void play(QSslSocket *socket, const QStringList &items, int from)
    {
        for (int i = from; i < items.size(); ++i) {
            const QString &item = items.at(i);
            if (item.startsWith(QLatin1String("S: "))) {
                socket->write(item.mid(3).toUtf8() + "\r\n");
            } else if (item.startsWith(QLatin1String("!raw "))) {
                socket->write(item.mid(5).toUtf8());
            } else if (item.startsWith(QLatin1String("!pause "))) {
                // The client may leave during the wait and the socket be deleted. The guard is
                // then null and the rest of the script is dropped.
                QPointer<QSslSocket> guard(socket);
                QTimer::singleShot(item.mid(7).toInt(), this, [this, guard, items, i] {
                    if (guard)
                        play(guard, items, i + 1);
                });
                return;
            } else if (item.startsWith(QLatin1String("!awaitrequests "))) {
                // Holds the answer until that many requests have arrived, so that a
                // test can fail one request only once its siblings are in flight.
                if (m_registry->requests().size() < item.mid(15).toInt()) {
                    // Resumes at i, not i + 1, so the condition is tested again every 5 ms. This
                    // connection's own request is already recorded: "!awaitrequests 3" waits for
                    // two others if the log was empty before. clearLog() starts the count afresh.
                    QPointer<QSslSocket> guard(socket);
                    QTimer::singleShot(5, this, [this, guard, items, i] {
                        if (guard)
                            play(guard, items, i);
                    });
                    return;
                }
            } else if (item == QLatin1String("!hold")) {
                // Holds the answer until the test lets it go, so that a test sees the
                // state in between however slow the machine is.
                if (!m_registry->isReleased()) {
                    QPointer<QSslSocket> guard(socket);
                    QTimer::singleShot(5, this, [this, guard, items, i] {
                        if (guard)
                            play(guard, items, i);
                    });
                    return;
                }
            } else if (item == QLatin1String("!close")) {
                // Pending writes still go out before the connection closes. Items after "!close"
                // are not played.
                socket->disconnectFromHost();
                return;
            } else {
                qWarning("FakeRegistry: bad answer item \"%s\"", qPrintable(item));
                // Unlike "!close", this drops data not yet sent, so the client sees a broken
                // connection and not a short answer.
                socket->abort();
                return;
            }
        }
    }

    FakeRegistry *m_registry;
};

FakeRegistry::FakeRegistry()
    : m_serverThread(QStringLiteral("FakeRegistry"))
    , m_certificate(TestCa::instance().serverCertificate)
    , m_key(TestCa::instance().serverKey)
    , m_defaultAnswer({ QStringLiteral("S: FAILED_INVALID_COMMAND"), QStringLiteral("!close") })
{
}

// Members are destroyed in reverse order, so without an explicit stop m_mutex and the log would go
// before m_serverThread.
FakeRegistry::~FakeRegistry()
{
    // The server reads this object's members until its thread has ended.
    m_serverThread.stop();
}

void FakeRegistry::setCertificate(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
}

bool FakeRegistry::start()
{
    return m_serverThread.listen(new FakeRegistryServer(this), &m_port);
}

// The CA file is written first, and a failed or short write returns before config.cfg is touched.
bool FakeRegistry::writeConfig(const QString &dir, const QVariantMap &extraMain) const
{
    QDir().mkpath(dir);
    const QString caPath = QDir(dir).filePath(QStringLiteral("registry-ca.pem"));
    QFile ca(caPath);
    if (!ca.open(QIODevice::WriteOnly) || ca.write(TestCa::instance().caPem) != TestCa::instance().caPem.size())
        return false;
    ca.close();
    const QString configPath = QDir(dir).filePath(QStringLiteral("config.cfg"));
    // Starts from an empty file, so keys of an earlier call do not survive.
    QFile::remove(configPath);
    QSettings config(configPath, QSettings::IniFormat);
    config.beginGroup(QStringLiteral("Main"));
    config.setValue(QStringLiteral("registry_host"), QStringLiteral("127.0.0.1"));
    config.setValue(QStringLiteral("registry_port"), m_port);
    config.setValue(QStringLiteral("registry_cert_file"), caPath);
    // Written after the registry keys, so an entry of the same name in extraMain replaces one of
    // them.
    for (auto it = extraMain.constBegin(); it != extraMain.constEnd(); ++it)
        config.setValue(it.key(), it.value());
    config.endGroup();
    config.sync();
    return config.status() == QSettings::NoError;
}

// Replaces an earlier script for the same line. The line must match exactly, without its line end.
void FakeRegistry::answer(const QString &requestLine, const QStringList &items)
{
    QMutexLocker locker(&m_mutex);
    m_answers.insert(requestLine, items);
}

// Takes no lock itself: answer() locks m_mutex, which is not recursive. The reply "OK" becomes the
// items "S: OK" and "!close".
void FakeRegistry::answerLine(const QString &requestLine, const QString &replyLine)
{
    answer(requestLine, { QLatin1String("S: ") + replyLine, QStringLiteral("!close") });
}

void FakeRegistry::setDefaultAnswer(const QStringList &items)
{
    QMutexLocker locker(&m_mutex);
    m_defaultAnswer = items;
}

// Returns a copy, so play() runs without the lock and a script changed meanwhile affects later
// requests only.
QStringList FakeRegistry::answerFor(const QString &requestLine) const
{
    QMutexLocker locker(&m_mutex);
    return m_answers.value(requestLine, m_defaultAnswer);
}

// Called with 1 on accept and -1 when the socket is destroyed. Only the former changes the running
// total.
void FakeRegistry::recordConnection(int change)
{
    QMutexLocker locker(&m_mutex);
    if (change > 0)
        ++m_connections;
    m_openConnections += change;
}

int FakeRegistry::openConnectionCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_openConnections;
}

void FakeRegistry::recordBytes(const QByteArray &bytes)
{
    QMutexLocker locker(&m_mutex);
    m_received += bytes;
}

void FakeRegistry::recordRequest(const QString &requestLine)
{
    QMutexLocker locker(&m_mutex);
    m_requests.append(requestLine);
}

QStringList FakeRegistry::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

int FakeRegistry::requestCount(const QString &requestLine) const
{
    QMutexLocker locker(&m_mutex);
    return m_requests.count(requestLine);
}

int FakeRegistry::connectionCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_connections;
}

QByteArray FakeRegistry::received() const
{
    QMutexLocker locker(&m_mutex);
    return m_received;
}

// The default answer stays as it was last set.
void FakeRegistry::clearAnswers()
{
    QMutexLocker locker(&m_mutex);
    m_answers.clear();
}

// m_openConnections is left alone, because sockets still open will each subtract one later and
// would push a cleared counter below zero.
void FakeRegistry::clearLog()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
    m_received.clear();
    m_connections = 0;
    m_released = false;
}

// Stays in force after the waiting answers have gone on, so later "!hold" items pass at once until
// clearLog().
void FakeRegistry::release()
{
    QMutexLocker locker(&m_mutex);
    m_released = true;
}

bool FakeRegistry::isReleased() const
{
    QMutexLocker locker(&m_mutex);
    return m_released;
}

// The count includes requests logged before the call. It is read once more after the loop, so a
// request that arrives during the last wait still counts.
bool FakeRegistry::waitForRequests(int count, int ms) const
{
    QDeadlineTimer deadline(ms);
    while (requests().size() < count && !deadline.hasExpired())
        QTest::qWait(5);
    return requests().size() >= count;
}
