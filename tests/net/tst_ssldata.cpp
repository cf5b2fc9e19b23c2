/*
 * Checks which CA certificates SslData gives for a set of file paths: the built-in ones, those of
 * a configured file, or none. The registry cases are table rows that state the expected
 * certificate and how many warning and error lines the log must hold, and LogCapture collects
 * those lines while SslData works. The files come from writeFile(), with broken content or the
 * certificate of TestCa; the built-in root is checked by its subject and expiry date.
 */
#include "LogCapture.h"
#include "SslData.h"
#include "TestCa.h"
#include "TestEnv.h"

#include <QFile>
#include <QtTest>

class TestSslData : public QObject
{
    Q_OBJECT
private slots:
    void registryCertificate_data();
    void registryCertificate();
    void builtInRootIsTheDigiCertGlobalRoot();
    void configuredRootFileReplacesTheBuiltInRoot();
};

namespace {
// A file that cannot be opened gives a null path, the same value as the "no file configured" row.
// The rows that need a file expect something other than the built-in certificate, so they then
// fail instead of passing by accident.
QString writeFile(const QString &name, const QByteArray &content)
{
    const QString path = TestEnv::freshDir(name) + QLatin1String("/") + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return path;
}

QSslCertificate builtInRegistryCa()
{
    return QSslCertificate(SslData::builtInRegistryCaPem(), QSsl::Pem);
}
} // namespace

void TestSslData::registryCertificate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSslCertificate>("expected"); // null: the list stays empty
    QTest::addColumn<int>("warnLines");
    QTest::addColumn<int>("errorLines");

    // A null certificate means "empty list" in this table, so an unreadable built-in one would
    // silently turn the first two rows into the opposite expectation.
    QVERIFY(!builtInRegistryCa().isNull());
    QTest::newRow("no file configured: the built-in certificate") << QString() << builtInRegistryCa() << 0 << 0;
    QTest::newRow("missing file: two warnings, then the built-in certificate")
        << TestEnv::freshDir("missing") + "/nothing.pem" << builtInRegistryCa() << 2 << 0;
    QTest::newRow("file with invalid content: an empty list and an error, no fallback")
        << writeFile("invalid.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n")
        << QSslCertificate() << 0 << 1;
    QTest::newRow("file with a certificate: that certificate")
        << writeFile("ca.pem", TestCa::instance().caPem) << TestCa::instance().caCertificate << 0 << 0;
}

void TestSslData::registryCertificate()
{
    QFETCH(QString, path);
    QFETCH(QSslCertificate, expected);
    QFETCH(int, warnLines);
    QFETCH(int, errorLines);

    // Installed before SslData is built, so that messages from its constructor count too.
    LogCapture log;
    const SslData data(path);
    const QList<QSslCertificate> certificates = data.registryCaCertificates();
    if (expected.isNull()) {
        QVERIFY(certificates.isEmpty());
    } else {
        QCOMPARE(certificates.size(), 1);
        QCOMPARE(certificates.first(), expected);
    }
    QCOMPARE(log.linesWith(QtWarningMsg, "[ SslData ]").size(), warnLines);
    // Two warnings alone would not do: one must name the path and one must announce the fallback.
    if (warnLines) {
        QCOMPARE(log.linesWith(QtWarningMsg, "Failed to open file '" + path + "'(").size(), 1);
        QCOMPARE(log.linesWith(QtWarningMsg, "Using by default production registry certificate").size(), 1);
    }
    QCOMPARE(log.linesWith(QtCriticalMsg, "[ SslData ]").size(), errorLines);
    if (errorLines)
        QCOMPARE(log.linesWith(QtCriticalMsg, "Failed to load registry CA certificate").size(), 1);
}

void TestSslData::builtInRootIsTheDigiCertGlobalRoot()
{
    const SslData data({});
    const QList<QSslCertificate> roots = data.rootCaCertificates();
    QCOMPARE(roots.size(), 1);
    QCOMPARE(roots.first().subjectInfo(QSslCertificate::CommonName), QStringList { "DigiCert Global Root CA" });
    QCOMPARE(roots.first().expiryDate().date(), QDate(2031, 11, 10));
    QVERIFY(roots.first().isSelfSigned());
}

void TestSslData::configuredRootFileReplacesTheBuiltInRoot()
{
    const SslData data({}, writeFile("root.pem", TestCa::instance().caPem));
    QCOMPARE(data.rootCaCertificates(), QList<QSslCertificate> { TestCa::instance().caCertificate });
}

QTEST_GUILESS_MAIN(TestSslData)
#include "tst_ssldata.moc"
