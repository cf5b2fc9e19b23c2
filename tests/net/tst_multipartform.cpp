/*
 * Sends MultipartForm requests to a FakeAdminService and checks both ends: the form's signals,
 * result code and network error, and the requests the service recorded. A test configures the
 * service, starts it, gives the form a peer policy that trusts the test CA, connects the signal
 * spies and then calls send(). The answer arrives through the event loop, so most tests wait until
 * one signal has been counted; failures found before anything is sent are checked right after
 * send(). The host-not-found test uses a stub network in place of the service.
 */
#include "FakeAdminService.h"
#include "LogCapture.h"
#include "MultipartForm.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// A reply that fails at once as if the host's name did not resolve.
class HostNotFoundReply : public QNetworkReply
{
public:
    // The failure is queued with a zero timer, because the caller can connect to the reply's
    // signals only after createRequest() has returned it. With this as the context object the
    // callback is dropped if the reply is deleted first.
    HostNotFoundReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        // QNetworkReply leaves request, URL and operation for the subclass to fill in; the error
        // text below takes its host from this URL.
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        QTimer::singleShot(0, this, [this] {
            // setError() only stores the code and the text, so the signal has to be emitted
            // separately. The finished flag is set before finished() goes out, so that a slot
            // connected to it sees isFinished() as true.
            setError(HostNotFoundError, QStringLiteral("Host %1 not found").arg(url().host()));
            emit errorOccurred(HostNotFoundError);
            setFinished(true);
            emit finished();
        });
    }
    // Must be defined because it is pure virtual in the base class. It does not cancel the queued
    // failure, which still arrives after an abort.
    void abort() override { }

protected:
    // There is never a body; -1 tells QIODevice that nothing can be read.
    qint64 readData(char *, qint64) override { return -1; }
};

// Replaces the one virtual function through which the manager's get, put and post calls create
// their replies, so no socket is opened and the body device is ignored. Replies are children of
// the manager and are deleted with it at the latest.
class UnresolvableNetwork : public QNetworkAccessManager
{
protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *) override
    {
        return new HostNotFoundReply(op, request, this);
    }
};

// Trusts the test CA, which signs the certificate the service presents by default. With a default
// policy the handshake fails, as the "system CAs" row of peerCertificates shows.
HttpsPeerPolicy testCaPolicy()
{
    HttpsPeerPolicy policy;
    policy.setCaCertificates({ TestCa::instance().caCertificate });
    return policy;
}

// Returns the full path, or an empty string when the file can't be opened or is written short. The
// file is closed on return, so its content is flushed before the path is used.
QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

} // namespace

// Lets Answer be a test data column and be read back by QFETCH. The macro specialises a Qt
// template and therefore has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(FakeAdminService::Answer)

class TestMultipartForm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void partsAndCredentials_data();
    void partsAndCredentials();
    void outcomes_data();
    void outcomes();
    void peerCertificates_data();
    void peerCertificates();
    void refusedCredentialsEndInANetworkError();
    void missingFileFailsAndTheNextSendGoesThrough();
    void abortDuringTheUploadIsSilentAndRemovesFlaggedFiles();
    void secondSendWhileRunningIsRefusedAndKeepsTheFirstUrl();
    void credentialsAreNotSentOverPlainHttp();
    void hostNotFoundReportsItsNetworkError();

private:
    // Created by init() but not started: certificate, credentials and plain mode are set by the
    // tests before they call start().
    std::unique_ptr<FakeAdminService> m_service;
    QString m_dir;
};

// Runs before each data row as well as each test function, so request counts start from zero and
// no file is left over from an earlier row.
void TestMultipartForm::init()
{
    m_service = std::make_unique<FakeAdminService>();
    m_dir = TestEnv::freshDir(QStringLiteral("form"));
}

// Also fine after a test that has already dropped the service itself, since resetting an empty
// pointer does nothing.
void TestMultipartForm::cleanup()
{
    m_service.reset();
}

void TestMultipartForm::partsAndCredentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("authorization"); // empty: no header at all

    // The test passes the password in this row too, so the empty user name alone must be enough to
    // leave the header out.
    QTest::newRow("no user sends no Authorization") << "" << QByteArray();
    // The é of the password is the single byte E9 here, whereas the text field of the same request
    // is expected as the UTF-8 bytes C3 A9. The two encodings must not be unified.
    QTest::newRow("a user sends Basic of user:password")
        << "janedoe@x.com" << QByteArray("Basic " + QByteArray("janedoe@x.com:s3cr\xe9t").toBase64()); // Latin-1
}

void TestMultipartForm::partsAndCredentials()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, authorization);
    QVERIFY(m_service->start());
    m_service->answer("PUT", "/upload", { FakeAdminService::Answer::text("done", 201) });
    // The length counts 2 letters, 2 control bytes, a space and 6 letters, which makes 11; change
    // it together with the literal, here and in the comparison below.
    const QString filePath = writeFile(m_dir, "report.zip", QByteArray("PK\x03\x04 zipped", 11));
    QVERIFY(!filePath.isEmpty());

    // Set up before the form so that whatever the form logs from its construction on is captured
    // for the credential checks at the end.
    LogCapture log;
    MultipartForm form;
    form.setPeerPolicy(testCaPolicy());
    QSignalSpy success(&form, &MultipartForm::success);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addField("a", QString::fromUtf8("first \xc3\xa9"));
    form.addField("b", "second");
    form.addFile("archive", filePath, "application/zip", false);
    QVERIFY(form.send(m_service->baseUrl() + "/upload", MultipartForm::PUT, user, QString::fromUtf8("s3cr\xc3\xa9t")));
    // Waiting for the sum of both signals ends the wait on a failure too, instead of letting it
    // run into the 10 second timeout.
    QTRY_COMPARE_WITH_TIMEOUT(success.count() + fail.count(), 1, 10000);
    QCOMPARE(success.count(), 1);
    QCOMPARE(form.response(), QString("done"));

    QCOMPARE(m_service->requestCount(), 1);
    const FakeAdminService::Request request = m_service->requests().first();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.path, QByteArray("/upload"));
    // Checked apart from the value, because comparing with an empty value alone would not tell a
    // missing header from an empty one.
    QCOMPARE(request.hasHeader("authorization"), !authorization.isEmpty());
    QCOMPARE(request.header("authorization"), authorization);
    QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary="));
    QCOMPARE(request.parts.size(), 3);
    QCOMPARE(request.parts.at(0).name, QString("a"));
    QCOMPARE(request.parts.at(0).body, QByteArray("first \xc3\xa9"));
    QCOMPARE(request.parts.at(1).name, QString("b"));
    QCOMPARE(request.parts.at(1).body, QByteArray("second"));
    QCOMPARE(request.parts.at(2).name, QString("archive"));
    QCOMPARE(request.parts.at(2).fileName, QString("report.zip"));
    QCOMPARE(request.parts.at(2).contentType, QByteArray("application/zip"));
    QCOMPARE(request.parts.at(2).body, QByteArray("PK\x03\x04 zipped", 11));
    QVERIFY(QFile::exists(filePath)); // not flagged
    QVERIFY(log.linesWith("Basic ").isEmpty());
    // mid(6) cuts off "Basic " and leaves the Base64 text, which must not be logged even without
    // its prefix. The row without a header has nothing to look for, hence the second condition.
    QVERIFY(log.linesWith(authorization.mid(6)).isEmpty() || authorization.isEmpty());
}

void TestMultipartForm::outcomes_data()
{
    QTest::addColumn<FakeAdminService::Answer>("answer");
    QTest::addColumn<bool>("succeeds");
    // The rows use 0 for success, 2 for an error reported by Qt's network layer and 3 for a status
    // outside 2xx that Qt does not treat as an error.
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<QString>("errorText"); // empty: not compared

    using Answer = FakeAdminService::Answer;
    QTest::newRow("201 is a success") << Answer::text("created", 201) << true << 0 << 0 << "";
    QTest::newRow("204 without a body is a success") << Answer::text("", 204) << true << 0 << 0 << "";
    // Qt reports 4xx and 5xx answers as network errors of their own.
    QTest::newRow("404 fails with Qt's content-not-found error")
        << Answer::text("missing", 404) << false << 2 << int(QNetworkReply::ContentNotFoundError) << "";
    QTest::newRow("500 fails with Qt's internal-server error")
        << Answer::text("broken", 500) << false << 2 << int(QNetworkReply::InternalServerError) << "";
    // The lambda is called on the spot, because the answer needs a Location header added. A
    // followed redirect would go to port 1 and could not end with the 302 text expected here.
    QTest::newRow("a redirect is an answer outside 2xx, not followed") << [] {
        Answer answer = Answer::text("", 302);
        answer.headers.append(qMakePair(QByteArray("Location"), QByteArray("https://127.0.0.1:1/elsewhere")));
        return answer;
    }() << false << 3 << 0 << "HTTP Status code: 302";
    QTest::newRow("a closed connection fails")
        << Answer::close() << false << 2 << int(QNetworkReply::RemoteHostClosedError) << "";
}

void TestMultipartForm::outcomes()
{
    QFETCH(FakeAdminService::Answer, answer);
    QFETCH(bool, succeeds);
    QFETCH(int, resultCode);
    QFETCH(int, networkError);
    QFETCH(QString, errorText);
    QVERIFY(m_service->start());
    m_service->answer("POST", "/form", { answer });

    MultipartForm form;
    form.setPeerPolicy(testCaPolicy());
    QSignalSpy success(&form, &MultipartForm::success);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addField("a", "1");
    form.send(m_service->baseUrl() + "/form", MultipartForm::POST, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(success.count() + fail.count(), 1, 10000);
    QCOMPARE(success.count(), succeeds ? 1 : 0);
    QCOMPARE(form.resultCode(), resultCode);
    QCOMPARE(form.networkError(), networkError);
    if (!errorText.isEmpty())
        QCOMPARE(form.errorText(), errorText);
    QVERIFY(!form.isRunning());
    QVERIFY(m_service->requestCount() >= 1); // Qt sends once more after a closed connection
}

// Combines the certificate the service presents with what the form trusts. The last two rows show
// that a pin demands that very certificate: the same CA-signed one fails under another pin and
// passes under its own.
void TestMultipartForm::peerCertificates_data()
{
    QTest::addColumn<bool>("serveUntrusted");
    QTest::addColumn<QString>("trust"); // "system", "testca", "pin-untrusted", "pin-server"
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("certificate of the configured CA is accepted") << false << "testca" << true;
    QTest::newRow("self-signed certificate fails") << true << "testca" << false;
    QTest::newRow("system CAs do not know the test CA") << false << "system" << false;
    QTest::newRow("pinned self-signed certificate is accepted") << true << "pin-untrusted" << true;
    QTest::newRow("a CA-signed certificate fails when another one is pinned") << false << "pin-untrusted" << false;
    QTest::newRow("the pinned certificate itself is accepted") << false << "pin-server" << true;
}

void TestMultipartForm::peerCertificates()
{
    QFETCH(bool, serveUntrusted);
    QFETCH(QString, trust);
    QFETCH(bool, succeeds);
    const TestCa &ca = TestCa::instance();
    // Has to happen before start(). Otherwise the service presents the CA-signed server
    // certificate.
    if (serveUntrusted)
        m_service->setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    // The form sends these same credentials, so the certificate alone decides how a row ends.
    m_service->setCredentials("u@x.com", "pw");
    QVERIFY(m_service->start());

    // "system" matches none of the branches and leaves the policy as constructed. The pin rows
    // configure no CA, so their success rests on the pin.
    HttpsPeerPolicy policy;
    if (trust == "testca")
        policy.setCaCertificates({ ca.caCertificate });
    else if (trust == "pin-untrusted")
        policy.setPinnedCertificate(ca.untrustedCertificate);
    else if (trust == "pin-server")
        policy.setPinnedCertificate(ca.serverCertificate);

    MultipartForm form;
    form.setPeerPolicy(policy);
    QSignalSpy success(&form, &MultipartForm::success);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addField("key", "abc");
    form.send(m_service->baseUrl() + "/microadmin/update-public-key", MultipartForm::PUT, "u@x.com", "pw");
    QTRY_COMPARE_WITH_TIMEOUT(success.count() + fail.count(), 1, 10000);
    QCOMPARE(success.count(), succeeds ? 1 : 0);
    // A refused peer never sees the request, let alone its credentials.
    QCOMPARE(m_service->requestCount(), succeeds ? 1 : 0);
    if (!succeeds)
        QCOMPARE(form.resultCode(), 2);
}

void TestMultipartForm::refusedCredentialsEndInANetworkError()
{
    m_service->setCredentials("u@x.com", "right");
    QVERIFY(m_service->start());
    MultipartForm form;
    form.setPeerPolicy(testCaPolicy());
    QSignalSpy success(&form, &MultipartForm::success);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addField("key", "abc");
    form.send(m_service->baseUrl() + "/microadmin/update-public-key", MultipartForm::PUT, "u@x.com", "wrong");
    QTRY_COMPARE_WITH_TIMEOUT(success.count() + fail.count(), 1, 10000);
    QCOMPARE(fail.count(), 1);
    // "Authentification failed" (5) is replaced by the error of the abort that follows.
    QCOMPARE(form.resultCode(), 2);
    QCOMPARE(form.networkError(), int(QNetworkReply::OperationCanceledError));
    // The rejected credentials must not be offered a second time.
    QCOMPARE(m_service->requestCount(), 1);
}

void TestMultipartForm::missingFileFailsAndTheNextSendGoesThrough()
{
    QVERIFY(m_service->start());
    m_service->answer("POST", "/form", { FakeAdminService::Answer::text("ok") });
    const QString missing = QDir(m_dir).filePath("gone.zip");

    MultipartForm form;
    form.setPeerPolicy(testCaPolicy());
    QSignalSpy success(&form, &MultipartForm::success);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addFile("archive", missing, "application/zip", true);
    form.send(m_service->baseUrl() + "/form", MultipartForm::POST, QString(), QString());
    // Checked without running the event loop: a missing file has to be reported before send()
    // returns.
    QCOMPARE(fail.count(), 1);
    QCOMPARE(form.resultCode(), 1);
    QCOMPARE(form.errorText(), QString("The file %1 not found!").arg(missing));
    QVERIFY(!form.isRunning());

    // Drops the missing file, which the next send would otherwise look for again. The peer policy
    // is not set again, so it has to survive clear().
    form.clear();
    form.addField("a", "1");
    QVERIFY(form.send(m_service->baseUrl() + "/form", MultipartForm::POST, QString(), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 10000);
    QCOMPARE(form.resultCode(), 0);
    // One request for two sends: the failed one never reached the service.
    QCOMPARE(m_service->requestCount(), 1);
}

void TestMultipartForm::abortDuringTheUploadIsSilentAndRemovesFlaggedFiles()
{
    QVERIFY(m_service->start());
    // A hanging answer keeps the request open, so the form is certain to be still running when it
    // is aborted.
    m_service->answer("PUT", "/slow", { FakeAdminService::Answer::hang() });
    const QString flagged = writeFile(m_dir, "{copy}", "secret copy");
    const QString kept = writeFile(m_dir, "kept.txt", "kept");

    MultipartForm form;
    form.setPeerPolicy(testCaPolicy());
    QSignalSpy success(&form, &MultipartForm::success);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addFile("keystore", flagged, "application/octet-stream", true);
    form.addFile("other", kept, "text/plain", false);
    form.send(m_service->baseUrl() + "/slow", MultipartForm::PUT, "u@x.com", "pw");
    QVERIFY(m_service->waitForRequests(1));
    QVERIFY(form.isRunning());
    form.abort();
    // Gives signals that might be queued by abort() time to arrive; a check straight after the
    // call would miss them.
    QTest::qWait(50);
    QCOMPARE(success.count() + fail.count(), 0);
    QVERIFY(!form.isRunning());
    QVERIFY(!QFile::exists(flagged));
    QVERIFY(QFile::exists(kept));
}

void TestMultipartForm::secondSendWhileRunningIsRefusedAndKeepsTheFirstUrl()
{
    QVERIFY(m_service->start());
    FakeAdminService::Answer slow = FakeAdminService::Answer::hang();
    m_service->answer("PUT", "/first", { slow });
    LogCapture log;
    MultipartForm form;
    form.setPeerPolicy(testCaPolicy());
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addField("a", "1");
    QVERIFY(form.send(m_service->baseUrl() + "/first", MultipartForm::PUT, QString(), QString()));
    QVERIFY(!form.send(m_service->baseUrl() + "/second", MultipartForm::PUT, QString(), QString()));
    QCOMPARE(log.linesWith(QtCriticalMsg, "send called when another request is in progress").size(), 1);
    // The refused call must leave the URL alone, because the later failure of the first request is
    // reported under it.
    QCOMPARE(form.url(), m_service->baseUrl() + "/first");
    QVERIFY(m_service->waitForRequests(1));
    // The server gives up on the first request: its failure is reported under its own URL.
    const QString firstUrl = m_service->baseUrl() + "/first";
    // Destroying the service drops the open connection, which makes the pending request fail. The
    // expected URL is copied beforehand because baseUrl() can't be asked afterwards.
    m_service.reset();
    QTRY_COMPARE_WITH_TIMEOUT(fail.count(), 1, 10000);
    QCOMPARE(form.url(), firstUrl);
}

void TestMultipartForm::credentialsAreNotSentOverPlainHttp()
{
    m_service->setPlain(true);
    QVERIFY(m_service->start());
    m_service->answer("PUT", "/plain", { FakeAdminService::Answer::text("200 OK") });
    MultipartForm form;
    QSignalSpy success(&form, &MultipartForm::success);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addField("key", "abc");
    form.send(m_service->baseUrl() + "/plain", MultipartForm::PUT, "u@x.com", "pw");
    // The refusal comes within send() itself, before the event loop has run.
    QCOMPARE(fail.count(), 1);
    QCOMPARE(form.resultCode(), 2);
    QVERIFY(!form.isRunning());

    // Without credentials plain http is the caller's business.
    form.send(m_service->baseUrl() + "/plain", MultipartForm::PUT, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 10000);
    // The second send accounts for the one request, so the first, with its credentials, never went
    // out.
    QCOMPARE(m_service->requestCount(), 1);
    QVERIFY(!m_service->requests().first().hasHeader("authorization"));
}

void TestMultipartForm::hostNotFoundReportsItsNetworkError()
{
    // Declared before the form so that it is destroyed after it; the form is given just a pointer
    // to this local object.
    UnresolvableNetwork network;
    MultipartForm form;
    form.setNetworkAccessManager(&network);
    QSignalSpy fail(&form, &MultipartForm::fail);
    form.addField("a", "1");
    form.send("https://nowhere.invalid:446/microadmin/update-public-key", MultipartForm::PUT, "u@x.com", "pw");
    QTRY_COMPARE_WITH_TIMEOUT(fail.count(), 1, 5000);
    QCOMPARE(form.resultCode(), 2);
    QCOMPARE(form.networkError(), int(QNetworkReply::HostNotFoundError));
}

// Runs the tests with a QCoreApplication, which supplies the event loop without needing a display.
// The moc file is included because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestMultipartForm)
#include "tst_multipartform.moc"
