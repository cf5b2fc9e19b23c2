/*
 * Plays a small HTTP or HTTPS service for client tests. A server on its own thread reads one
 * request per connection, has answerFor() log it and choose the answer, and sends that or acts on
 * it by hanging or closing. Scripted answers come first; otherwise a built-in store for a keystore
 * and a public key replies, behind Basic authentication if credentials are set. The test and the
 * server thread share the log, the scripts and the stores under m_mutex.
 */
#include "FakeAdminService.h"

#include "TestCa.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One request read off a connection; complete once its body is in.
struct Incoming
{
    QByteArray buffer;
    // Set once a request has been taken. Bytes that arrive later are read and dropped, so a
    // connection gets no second answer.
    bool answered = false;

    // True when buffer holds a whole request, which is then parsed into request.
    bool take(FakeAdminService::Request *request)
    {
        // Parses from the start of the buffer on every call, so no state is kept between partial
        // reads. When it returns false, request may be half filled and the caller discards it.
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // Splitting at LF leaves a CR on each line, which trimmed() removes. value() gives an
        // empty method or path for a short request line instead of reading out of range.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request->method = requestLine.value(0);
        request->path = requestLine.value(1);
        request->headers.clear();
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            // Names are stored in lower case, which header() and hasHeader() rely on. Lines
            // without a name before the colon are skipped.
            if (colon > 0)
                request->headers.append(
                    { lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed() });
        }
        const QByteArray rest = buffer.mid(headerEnd + 4);
        if (request->header("transfer-encoding").toLower() == "chunked") {
            QByteArray body;
            int pos = 0;
            for (;;) {
                // A chunk is a size line in hex, the data and a CRLF. With "5\r\nhello\r\n0\r\n"
                // and pos 0, eol is 1, the data starts at 3 and pos moves on to 10, where size 0
                // ends the body.
                const int eol = rest.indexOf("\r\n", pos);
                if (eol < 0)
                    return false;
                bool ok = false;
                // Anything behind a semicolon is a chunk extension and is left out of the number.
                const int size = rest.mid(pos, eol - pos).split(';').value(0).trimmed().toInt(&ok, 16);
                if (!ok)
                    return false;
                if (size == 0)
                    break;
                if (rest.size() < eol + 2 + size + 2)
                    return false;
                body += rest.mid(eol + 2, size);
                pos = eol + 2 + size + 2;
            }
            request->body = body;
        } else {
            // A missing length reads as 0, so a request without a body is complete as soon as its
            // headers are.
            const int length = request->header("content-length").toInt();
            if (rest.size() < length)
                return false;
            request->body = rest.left(length);
        }
        const QByteArray contentType = request->header("content-type");
        if (contentType.toLower().startsWith("multipart/"))
            request->parts = FakeAdminService::parseMultipart(contentType, request->body);
        return true;
    }
};

} // namespace

// The listening side; lives on the service's own thread.
class FakeAdminServer : public QTcpServer
{
public:
    explicit FakeAdminServer(FakeAdminService *service)
        : m_service(service)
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
        // Counted before the TLS handshake: a client that rejects the certificate shows up in
        // connectionCount() but not in requestCount().
        m_service->recordConnection();
        // Lives as long as the socket: the destroyed handler below frees it, so the readyRead
        // handler can use it until then.
        auto *incoming = new Incoming;
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, incoming] {
            incoming->buffer += socket->readAll();
            if (incoming->answered)
                return;
            FakeAdminService::Request request;
            if (!incoming->take(&request))
                return;
            incoming->answered = true;
            respond(socket, m_service->answerFor(request));
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [incoming] { delete incoming; });
        // Without startServerEncryption() a QSslSocket behaves as an ordinary TCP socket, so plain
        // mode needs no other class.
        if (m_service->m_plain)
            return;
        socket->setLocalCertificate(m_service->m_certificate);
        socket->setPrivateKey(m_service->m_key);
        // The client is not asked for a certificate of its own.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // A client that refuses the certificate just closes; nothing to record.
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::errorOccurred), socket,
            [socket](QAbstractSocket::SocketError) { socket->deleteLater(); });
        socket->startServerEncryption();
    }

private:
    static void respond(QSslSocket *socket, const FakeAdminService::Answer &answer)
    {
        // The connection stays open without a byte sent, so a client's timeout can be tested.
        if (answer.action == FakeAdminService::Answer::Hang)
            return;
        if (answer.action == FakeAdminService::Answer::Close) {
            socket->disconnectFromHost();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        for (const auto &header : answer.headers)
            head += header.first + ": " + header.second + "\r\n";
        // The length is taken from the body here, so scripted answers need not carry it.
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(head + answer.body);
        // Pending data is still sent before the socket closes, so the answer is not cut short.
        socket->disconnectFromHost();
    }

    FakeAdminService *m_service;
};

// Returns the first of repeated headers. An empty result can mean a missing header or an empty
// one; hasHeader() tells them apart.
QByteArray FakeAdminService::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first == name.toLower())
            return header.second;
    }
    return QByteArray();
}

bool FakeAdminService::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first == name.toLower())
            return true;
    }
    return false;
}

FakeAdminService::Answer FakeAdminService::Answer::json(const QByteArray &body, int status)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    answer.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return answer;
}

FakeAdminService::Answer FakeAdminService::Answer::text(const QByteArray &body, int status)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    answer.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    return answer;
}

FakeAdminService::Answer FakeAdminService::Answer::hang()
{
    Answer answer;
    answer.action = Hang;
    return answer;
}

FakeAdminService::Answer FakeAdminService::Answer::close()
{
    Answer answer;
    answer.action = Close;
    return answer;
}

FakeAdminService::FakeAdminService()
    : m_serverThread(QStringLiteral("FakeAdminService"))
    , m_certificate(TestCa::instance().serverCertificate)
    , m_key(TestCa::instance().serverKey)
{
}

FakeAdminService::~FakeAdminService()
{
    // The server reads this object's members until its thread has ended.
    m_serverThread.stop();
}

// To be called before start(): the server thread reads both members for new TLS connections
// without taking the mutex.
void FakeAdminService::setCertificate(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
}

bool FakeAdminService::start()
{
    return m_serverThread.listen(new FakeAdminServer(this), &m_port);
}

QString FakeAdminService::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_plain ? "http" : "https").arg(m_port);
}

void FakeAdminService::answer(const QByteArray &method, const QByteArray &path, const QList<Answer> &answers)
{
    QMutexLocker locker(&m_mutex);
    // The key is the method and the path without its query, such as "GET
    // /microadmin/get-keystore". A second call for the same key replaces the list, and an empty
    // list brings back the built-in behaviour.
    m_answers.insert(method + ' ' + path, answers);
}

void FakeAdminService::setCredentials(const QString &user, const QString &password)
{
    QMutexLocker locker(&m_mutex);
    // Kept in the form the Basic header carries, so that answerFor() can compare text: user a with
    // password b gives YTpi. The colon makes it non-empty even for an empty user and password, so
    // the check is on after any call.
    m_credentials = (user + QLatin1Char(':') + password).toLatin1().toBase64();
}

void FakeAdminService::setStoredKeystore(const QByteArray &copy)
{
    QMutexLocker locker(&m_mutex);
    m_storedKeystore = copy;
}

QByteArray FakeAdminService::storedKeystore() const
{
    QMutexLocker locker(&m_mutex);
    return m_storedKeystore;
}

QByteArray FakeAdminService::storedPublicKey() const
{
    QMutexLocker locker(&m_mutex);
    return m_storedPublicKey;
}

FakeAdminService::Answer FakeAdminService::answerFor(const Request &request)
{
    QMutexLocker locker(&m_mutex);
    // Logged before anything is decided, so refused and unknown requests count too. The lock is
    // held to the end: a test that sees an upload in the log also finds what it stored.
    m_requests.append(request);
    const QByteArray path = request.path.split('?').value(0);
    const QByteArray key = request.method + ' ' + path;
    auto scripted = m_answers.find(key);
    // Answers are used up in order and the last one repeats: with A and B scripted, three requests
    // get A, B and B. This comes before the credential check, so scripted paths answer without a
    // login.
    if (scripted != m_answers.end() && !scripted->isEmpty())
        return scripted->size() > 1 ? scripted->takeFirst() : scripted->first();

    if (!m_credentials.isEmpty() && request.header("authorization") != "Basic " + m_credentials) {
        Answer refused = Answer::text("Unauthorized", 401);
        refused.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"microadmin\"")));
        return refused;
    }
    const QByteArray accepted = "{\"code\":200,\"status\":\"OK\"}";
    if (key == "GET /microadmin/get-keystore") {
        // An empty store is reported with status 200 and an error object, not with a 404.
        if (m_storedKeystore.isEmpty())
            return Answer::json("{\"error\":\"no keystore\"}");
        QJsonObject object;
        object.insert(QStringLiteral("keystore"), QString::fromLatin1(m_storedKeystore));
        return Answer::json(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    // Parts with other names are passed over, and an upload without the expected part ends in the
    // 404 below.
    for (const Part &part : request.parts) {
        if (key == "PUT /microadmin/upload-keystore" && part.name == QLatin1String("keystore")) {
            m_storedKeystore = part.body;
            return Answer::json(accepted);
        }
        if (key == "PUT /microadmin/update-public-key" && part.name == QLatin1String("key")) {
            m_storedPublicKey = part.body;
            return Answer::json(accepted);
        }
    }
    return Answer::text("Not Found", 404);
}

void FakeAdminService::recordConnection()
{
    QMutexLocker locker(&m_mutex);
    ++m_connections;
}

QList<FakeAdminService::Request> FakeAdminService::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

int FakeAdminService::requestCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests.size();
}

int FakeAdminService::connectionCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_connections;
}

void FakeAdminService::clearLog()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
    m_connections = 0;
}

bool FakeAdminService::waitForRequests(int count, int ms) const
{
    QDeadlineTimer deadline(ms);
    // qWait() keeps the test thread's event loop running, so a client that lives there can send
    // its requests meanwhile.
    while (requestCount() < count && !deadline.hasExpired())
        QTest::qWait(5);
    return requestCount() >= count;
}

QList<FakeAdminService::Part> FakeAdminService::parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    QList<Part> parts;
    const QRegularExpression boundaryPattern(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const QRegularExpressionMatch match = boundaryPattern.match(QString::fromLatin1(contentType));
    if (!match.hasMatch())
        return parts;
    // For boundary=X the delimiter is --X and the closing one --X--. The search for the next
    // delimiter includes the CRLF before it, so that CRLF does not end up in the part's body.
    const QByteArray delimiter = "--" + match.captured(1).toLatin1();
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        const int next = body.indexOf("\r\n" + delimiter, pos);
        // A part with no delimiter after it is left out; the parts before it are still returned.
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const int headerEnd = chunk.indexOf("\r\n\r\n");
        Part part;
        const QList<QByteArray> headerLines = chunk.left(headerEnd < 0 ? 0 : headerEnd).split('\n');
        for (const QByteArray &line : headerLines) {
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-type") {
                part.contentType = value;
            } else if (name == "content-disposition") {
                const QString text = QString::fromUtf8(value);
                // The name has to follow the start or a semicolon, otherwise the pattern would
                // also match the end of filename="...".
                const QRegularExpressionMatch nameMatch
                    = QRegularExpression(QStringLiteral("(?:^|;)\\s*name=\"([^\"]*)\"")).match(text);
                const QRegularExpressionMatch fileMatch
                    = QRegularExpression(QStringLiteral(";\\s*filename=\"([^\"]*)\"")).match(text);
                part.name = nameMatch.captured(1);
                part.fileName = fileMatch.captured(1);
            }
        }
        // Without a blank line there is no telling headers from body: the part is still listed,
        // with its fields empty.
        part.body = headerEnd < 0 ? QByteArray() : chunk.mid(headerEnd + 4);
        parts.append(part);
        // next is at the CRLF before the delimiter; two bytes on, pos is at the delimiter itself,
        // as the loop expects.
        pos = next + 2;
    }
    return parts;
}
