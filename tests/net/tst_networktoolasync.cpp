/*
 * Sends the external-address request to a local page and checks the signals, the address found and
 * the request line that arrives. A test starts the page, writes its URL into a configuration file
 * of the test's own and then lets the tool ask. The configuration directory is shared by the tests
 * and keeps the last URL written, so a test that depends on the setting writes it first.
 */
#include "NetworkToolAsync.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "WhatIsMyAddressServer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

// The external-address request against a what-is-my-address page of ours.
class tst_NetworkToolAsync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void failedRequestEndsTwiceAndAnswersEmpty_data();
    void failedRequestEndsTwiceAndAnswersEmpty();
    void pathIsEncodedOnce_data();
    void pathIsEncodedOnce();
    void pageComesFromConfiguration();

private:
    void writeConfig(const QString &url);
    QString m_configDir;
};

// The directory has to be known before writeConfig() builds a path from it, and the file is in
// place before the settings are pointed at the directory.
void tst_NetworkToolAsync::initTestCase()
{
    m_configDir = TestEnv::freshDir(QStringLiteral("installation"));
    writeConfig(QString());
    SettingsProvider::setConfigDir(m_configDir);
}

// Replaces the whole file and makes the running settings read it. An empty url leaves the key out,
// which is how a test asks for the built-in address.
void tst_NetworkToolAsync::writeConfig(const QString &url)
{
    QFile file(m_configDir + QStringLiteral("/config.cfg"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!url.isEmpty())
        file.write("[Main]\nexternal_ip_url=" + url.toUtf8() + "\n");
    // Settings files are read again only when their size or time changed,
    // and two writes a few milliseconds apart may get the same time: each
    // write has a size of its own.
    static int writes = 0;
    file.write(QByteArray(++writes, ';') + "\n");
    // Closing flushes the buffered text, so the reload below reads the new content and not an
    // empty or partial file.
    file.close();
    if (SettingsProvider::instance())
        SettingsProvider::instance()->reload();
}

void tst_NetworkToolAsync::answers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("address");
    QTest::newRow("the page's address") << QByteArray("<html><body>Your IP is 127.0.0.3</body></html>")
                                        << QStringLiteral("127.0.0.3");
    QTest::newRow("the first of two addresses") << QByteArray("198.51.100.4 via 10.0.0.1") << "198.51.100.4";
    QTest::newRow("a page without an address gives empty text") << QByteArray("Your IP is unknown") << QString();
}

void tst_NetworkToolAsync::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, address);
    WhatIsMyAddressServer page;
    QVERIFY(page.start());
    page.setAnswer(200, body);
    writeConfig(page.url());

    NetworkToolAsync tool;
    QSignalSpy done(&tool, &NetworkToolAsync::done);
    QSignalSpy result(&tool, &NetworkToolAsync::externalIpResult);
    tool.requestExternalIPAddress();
    // wait() counts signals that arrive while it runs, so the result has to come from the event
    // loop and not from within the request call. The spies are attached before the request for the
    // same reason: earlier signals would be lost.
    QVERIFY(result.wait(10000));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.first().first().toString(), address);
    QCOMPARE(done.count(), 1);
    QCOMPARE(page.requestLines(), QList<QByteArray>({ "GET / HTTP/1.1" }));
}

void tst_NetworkToolAsync::failedRequestEndsTwiceAndAnswersEmpty_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("connection refused") << true;
    QTest::newRow("server error without an address") << false;
}

void tst_NetworkToolAsync::failedRequestEndsTwiceAndAnswersEmpty()
{
    QFETCH(bool, refused);
    WhatIsMyAddressServer page;
    QVERIFY(page.start());
    page.setAnswer(500, "Internal error");
    // The URL is taken while the page still listens. Closing it afterwards leaves a port that
    // nobody answers, which gives the refused connection.
    QString url = page.url();
    if (refused)
        page.close();
    writeConfig(url);

    NetworkToolAsync tool;
    QSignalSpy done(&tool, &NetworkToolAsync::done);
    QSignalSpy result(&tool, &NetworkToolAsync::externalIpResult);
    tool.requestExternalIPAddress();
    QVERIFY(result.wait(10000));
    QTest::qWait(50); // nothing more may follow
    // A failure emits done twice but the result once, while a successful request emits done once,
    // as answers() checks. Code that counts done signals has to allow for this.
    QCOMPARE(done.count(), 2);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.first().first().toString(), QString());
}

void tst_NetworkToolAsync::pathIsEncodedOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("requestLine");
    QTest::newRow("a blank is encoded") << "/my ip" << QByteArray("GET /my%20ip HTTP/1.1");
    // Encoding this path a second time would turn %20 into %2520.
    QTest::newRow("an encoded blank stays as it is") << "/my%20ip" << QByteArray("GET /my%20ip HTTP/1.1");
    QTest::newRow("sub-delimiters stay") << "/a;b=c,d:@" << QByteArray("GET /a;b=c,d:@ HTTP/1.1");
}

void tst_NetworkToolAsync::pathIsEncodedOnce()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, requestLine);
    WhatIsMyAddressServer page;
    QVERIFY(page.start());
    NetworkToolAsync tool;
    QSignalSpy result(&tool, &NetworkToolAsync::externalIpResult);
    // get() takes the URL directly, so the configuration plays no part here. The result is awaited
    // merely to know that the request has reached the page.
    tool.get(page.url() + path);
    QVERIFY(result.wait(10000));
    QCOMPARE(page.requestLines(), QList<QByteArray>({ requestLine }));
}

void tst_NetworkToolAsync::pageComesFromConfiguration()
{
    // Earlier tests leave the URL of their own page in the file, so it is cleared before the
    // built-in address is expected.
    writeConfig(QString());
    QCOMPARE(NetworkToolAsync::externalIpUrl(), QLatin1String(ServiceConstants::kExternalIpUrl));
    QVERIFY(NetworkToolAsync::externalIpUrl().endsWith(QLatin1String(":8245")));
    writeConfig(QStringLiteral("http://127.0.0.1:8245"));
    QCOMPARE(NetworkToolAsync::externalIpUrl(), QStringLiteral("http://127.0.0.1:8245"));
}

QTEST_GUILESS_MAIN(tst_NetworkToolAsync)
#include "tst_networktoolasync.moc"
