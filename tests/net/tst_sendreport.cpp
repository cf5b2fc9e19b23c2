// The problem report against an HTTPS feedback fake: the form it posts,
// the archive it packs and always removes, and how busy, failed and
// cancelled reports end.
#include "FakeAdminService.h"
#include "LogCapture.h"
#include "PythonZip.h"
#include "SendReport.h"
#include "SettingsProvider.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QByteArray kPath = "/collectFeedback";

// Gives the path of the written file, or an empty string when it cannot be opened or not all bytes
// are taken. An existing file is overwritten, and the file is closed when the function returns.
QString writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() ? path : QString();
}

// Gives the first part with that name, or null when the form has none.
const FakeAdminService::Part *partNamed(const FakeAdminService::Request &request, const QString &name)
{
    for (const FakeAdminService::Part &part : request.parts) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

// The pattern covers numbered names such as archive1.zip. An empty result is how the tests see
// that a report has removed its archive.
QStringList archivesIn(const QString &dir)
{
    return QDir(dir).entryList({ QStringLiteral("archive*.zip") }, QDir::Files);
}

} // namespace

// Lets an Answer be stored in a QVariant, which the test table of failedUploads() needs for its
// column. It has to stand outside any namespace and before that use.
Q_DECLARE_METATYPE(FakeAdminService::Answer)

class TestSendReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void postsTheThreePartsAndRemovesTheArchive();
    void emptyFolderSendsAnEmptyArchive();
    void failedUploads_data();
    void failedUploads();
    void secondSendWhileBusyIsRefused();
    void untrustedCertificateFails();
    void packingFailureEndsIdle();
    void cancelDuringUpload();
    void endpointFromConfig();

private:
    void useFake(SendReport &report);
    QString m_logs;
    QString m_archives;
    std::unique_ptr<FakeAdminService> m_fake;
};

void TestSendReport::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
}

// QtTest calls this before each test and again before each row of a table, so every case starts
// with fresh folders and a new fake that has seen no requests.
void TestSendReport::init()
{
    m_logs = TestEnv::freshDir(QStringLiteral("logs"));
    m_archives = TestEnv::freshDir(QStringLiteral("archives"));
    m_fake = std::make_unique<FakeAdminService>();
    QVERIFY(m_fake->start());
    // The default is success; tests that need another outcome call answer() again for the same
    // path.
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::text("OK") });
}

// Has to run before send(). It points the report at the fake, makes the test CA acceptable to it,
// and moves the archives to a folder the tests can inspect.
void TestSendReport::useFake(SendReport &report)
{
    report.setFeedbackUrl(m_fake->baseUrl() + QString::fromLatin1(kPath));
    HttpsPeerPolicy policy;
    policy.setCaCertificates({ TestCa::instance().caCertificate });
    report.setPeerPolicy(policy);
    report.zipTool()->setArchiveDir(m_archives);
}

void TestSendReport::postsTheThreePartsAndRemovesTheArchive()
{
    const QByteArray firstLog = "2026-01-01 first log line\r\n";
    // More than 64 KiB, so the content cannot pass merely because it fits into a single block of
    // that size.
    const QByteArray secondLog = QByteArray(70000, 'x');
    // The names differ in the case of their first letter on purpose. By plain character codes N
    // sorts before n and would put 260102 first; ignoring case, 260101 comes first, as checked
    // below.
    writeFile(m_logs, "norvanemailclient_260101.log", firstLog);
    writeFile(m_logs, "Norvanemailclient_260102.log", secondLog);
    // Does not match *.log, so the archive must hold two entries and not three.
    writeFile(m_logs, "notes.txt", "not a log");

    SendReport report;
    useFake(report);
    report.platformName = QStringLiteral("linux");
    report.applicationName = QStringLiteral("NorvaneMailClient");
    report.accounts = QStringLiteral("a@norvanemail.com,b@norvanemail.com");
    report.version = QStringLiteral("2.8.0.6b681372");
    report.addFiles(m_logs, QStringLiteral("*.log"), QStringLiteral("logs/"));
    QSignalSpy finished(&report, &SendReport::finished);
    // A text of two blanks must arrive as it is; the body of garbageInfo is compared with it
    // below.
    report.send(QStringLiteral("  "));
    // The archive is already packed when send() returns, and the upload then goes on in the event
    // loop.
    QCOMPARE(report.state(), int(SendReport::Uploading));
    QVERIFY(finished.wait(20000));
    // The argument of finished() reports an error: false stands for a successful upload, true for
    // a failed one.
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(report.state(), int(SendReport::Idle));

    QCOMPARE(m_fake->requestCount(), 1);
    const FakeAdminService::Request request = m_fake->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, kPath);
    QVERIFY(!request.hasHeader("authorization"));
    QCOMPARE(request.parts.size(), 3);
    QCOMPARE(request.parts.at(0).name, QStringLiteral("deviceInfo"));
    // Four values joined by semicolons in a fixed order: platform, application, accounts, version.
    // The comma between the accounts belongs to the third value.
    QCOMPARE(request.parts.at(0).body,
        QByteArray("linux;NorvaneMailClient;a@norvanemail.com,b@norvanemail.com;2.8.0.6b681372"));
    QCOMPARE(request.parts.at(1).name, QStringLiteral("garbageInfo"));
    QCOMPARE(request.parts.at(1).body, QByteArray("  "));
    const FakeAdminService::Part &archive = request.parts.at(2);
    QCOMPARE(archive.name, QStringLiteral("archive"));
    QCOMPARE(archive.fileName, QStringLiteral("archive1.zip"));
    QCOMPARE(archive.contentType, QByteArray("application/octet-stream"));

    // Kept out of m_archives because the name archive.zip also matches the pattern of archivesIn()
    // and would spoil the last check.
    const QString received = writeFile(TestEnv::freshDir(QStringLiteral("received")), "archive.zip", archive.body);
    bool ok = false;
    const QList<PythonZip::Entry> entries = PythonZip::read(received, &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 2);
    // Name order ignoring case.
    QCOMPARE(entries.at(0).rawName, QByteArray("logs/norvanemailclient_260101.log"));
    QCOMPARE(entries.at(0).content, firstLog);
    QCOMPARE(entries.at(1).rawName, QByteArray("logs/Norvanemailclient_260102.log"));
    QCOMPARE(entries.at(1).content, secondLog);

    // The archive has to be gone once the report has finished, not only when the SendReport is
    // destroyed.
    QVERIFY(archivesIn(m_archives).isEmpty());
}

// With no log to pack, the report is still sent and its archive part is a readable zip without
// entries.
void TestSendReport::emptyFolderSendsAnEmptyArchive()
{
    SendReport report;
    useFake(report);
    report.addFiles(m_logs, QStringLiteral("*.log"), QStringLiteral("logs/"));
    QSignalSpy finished(&report, &SendReport::finished);
    report.send(QStringLiteral("nothing logged"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), false);
    const FakeAdminService::Part *archive = partNamed(m_fake->requests().first(), QStringLiteral("archive"));
    QVERIFY(archive);
    // ok tells an empty archive from an unreadable one, since the list alone could be empty in
    // both cases.
    bool ok = false;
    QVERIFY(PythonZip::read(writeFile(TestEnv::freshDir(QStringLiteral("received")), "a.zip", archive->body), &ok)
                .isEmpty());
    QVERIFY(ok);
    // None of the four values was set, which leaves just the three separators.
    QCOMPARE(partNamed(m_fake->requests().first(), QStringLiteral("deviceInfo"))->body, QByteArray(";;;"));
}

void TestSendReport::failedUploads_data()
{
    QTest::addColumn<FakeAdminService::Answer>("answer");
    QTest::addColumn<QString>("error");
    QTest::newRow("HTTP 500") << FakeAdminService::Answer::text("broken", 500)
                              << QStringLiteral("Internal Server Error");
    // No particular message is expected here. Every string contains the empty one, so for this row
    // the check that errorText() is not empty does the work.
    QTest::newRow("closed before the answer") << FakeAdminService::Answer::close() << QString();
}

void TestSendReport::failedUploads()
{
    QFETCH(FakeAdminService::Answer, answer);
    QFETCH(QString, error);
    // Replaces the OK answer that init() has registered for the same path.
    m_fake->answer("POST", kPath, { answer });
    writeFile(m_logs, "a.log", "line");

    SendReport report;
    useFake(report);
    report.addFiles(m_logs, QStringLiteral("*.log"), QStringLiteral("logs/"));
    QSignalSpy finished(&report, &SendReport::finished);
    report.send(QStringLiteral("it broke"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(report.state(), int(SendReport::Idle));
    QVERIFY(!report.errorText().isEmpty());
    QVERIFY2(report.errorText().contains(error), qPrintable(report.errorText()));
    QVERIFY(archivesIn(m_archives).isEmpty());

    // The report is usable again.
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::text("OK") });
    // Only send() is repeated: the address, the peer policy and the files added earlier stay set
    // on the report after a failure.
    report.send(QStringLiteral("again"));
    QVERIFY(finished.wait(20000));
    // The spy still holds the failure from the first round, so the new outcome is the last entry.
    QCOMPARE(finished.last().first().toBool(), false);
}

void TestSendReport::secondSendWhileBusyIsRefused()
{
    // An answer that never comes keeps the report uploading for the rest of the test.
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::hang() });
    SendReport report;
    useFake(report);
    report.send(QStringLiteral("first"));
    // Once the first request has reached the fake, the second send() is certain to fall into a
    // running upload.
    QVERIFY(m_fake->waitForRequests(1, 20000));

    LogCapture log;
    report.send(QStringLiteral("second"));
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("Already in progress exiting")).size(), 1);
    QCOMPARE(report.state(), int(SendReport::Uploading));
    // Gives a second request, had one been started, time to reach the fake before the count is
    // taken.
    QTest::qWait(200);
    QCOMPARE(m_fake->requestCount(), 1);
    // The one archive belongs to the running upload, which still needs it. A second would mean
    // that the refused call had packed before noticing the first.
    QCOMPARE(archivesIn(m_archives).size(), 1);
    report.cancel();
}

void TestSendReport::untrustedCertificateFails()
{
    // Takes the place of the fake from init(). The certificate is set before start(), and the
    // answer is registered anew because this fake knows none. useFake() comes afterwards so that
    // it picks up the new address.
    m_fake = std::make_unique<FakeAdminService>();
    m_fake->setCertificate(TestCa::instance().untrustedCertificate, TestCa::instance().untrustedKey);
    QVERIFY(m_fake->start());
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::text("OK") });

    SendReport report;
    useFake(report);
    QSignalSpy finished(&report, &SendReport::finished);
    report.send(QStringLiteral("over a bad certificate"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    // The TLS handshake fails before any HTTP is sent, so the fake must not have counted a
    // request.
    QCOMPARE(m_fake->requestCount(), 0);
    QVERIFY(archivesIn(m_archives).isEmpty());
}

void TestSendReport::packingFailureEndsIdle()
{
    writeFile(m_logs, "a.log", "line");
    SendReport report;
    useFake(report);
    // The path leads through a regular file as if it were a folder, so the archive cannot be
    // created there.
    report.zipTool()->setArchiveDir(writeFile(m_archives, "file", "x") + QStringLiteral("/sub"));
    report.addFiles(m_logs, QStringLiteral("*.log"), QStringLiteral("logs/"));
    QSignalSpy finished(&report, &SendReport::finished);
    report.send(QStringLiteral("cannot pack"));
    // Checked without waiting: a packing error is reported from inside send(), which is why the
    // spy must be in place before the call.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(report.state(), int(SendReport::Idle));
    QVERIFY(!report.errorText().isEmpty());
    QCOMPARE(m_fake->requestCount(), 0);

    // A later report goes out.
    report.zipTool()->setArchiveDir(m_archives);
    report.send(QStringLiteral("packed now"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.last().first().toBool(), false);
}

void TestSendReport::cancelDuringUpload()
{
    m_fake->answer("POST", kPath, { FakeAdminService::Answer::hang() });
    SendReport report;
    useFake(report);
    QSignalSpy finished(&report, &SendReport::finished);
    report.send(QStringLiteral("to be cancelled"));
    QVERIFY(m_fake->waitForRequests(1, 20000));
    report.cancel();
    // cancel() takes effect at once; the report is idle before the event loop runs again.
    QCOMPARE(report.state(), int(SendReport::Idle));
    QTest::qWait(200);
    // A cancelled report ends without finished(), even after 200 ms in which a late reply from the
    // aborted upload could have come in.
    QCOMPARE(finished.count(), 0);
    QVERIFY(archivesIn(m_archives).isEmpty());
}

void TestSendReport::endpointFromConfig()
{
    const QString configDir = TestEnv::freshDir(QStringLiteral("installation"));
    SendReport report;
    // The folder has no config.cfg yet, so the built-in address is expected. The report was
    // created before this call, which shows that feedbackUrl() reads the settings when asked and
    // not in the constructor.
    SettingsProvider::setConfigDir(configDir);
    QCOMPARE(report.feedbackUrl(), QStringLiteral("https://feedback.norvanemail.com:9002/collectFeedback"));

    const QString caFile = writeFile(configDir, "feedback-ca.pem", TestCa::instance().caPem);
    QFile config(configDir + QStringLiteral("/config.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Main]\nfeedback_host=127.0.0.1\nfeedback_port=" + QByteArray::number(m_fake->port())
        + "\nfeedback_ca_file=" + caFile.toUtf8() + "\n");
    // Closing writes the buffered text to disk, which must happen before reload() reads the file.
    config.close();
    SettingsProvider::instance()->reload();
    QCOMPARE(report.feedbackUrl(), QStringLiteral("https://127.0.0.1:%1/collectFeedback").arg(m_fake->port()));
    // The CA named by feedback_ca_file must reach the peer policy, or the upload below would be
    // refused by the TLS check.
    QCOMPARE(report.peerPolicy().caCertificates(), QList<QSslCertificate> { TestCa::instance().caCertificate });

    // useFake() is left out on purpose: the address and the CA come from the configuration alone,
    // and only the archive folder is redirected.
    report.zipTool()->setArchiveDir(m_archives);
    QSignalSpy finished(&report, &SendReport::finished);
    report.send(QStringLiteral("configured"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(m_fake->requestCount(), 1);
}

QTEST_MAIN(TestSendReport)
#include "tst_sendreport.moc"
