// config.cfg: the registry keys count only together; other groups read by value().
#include "NamedLogger.h"
#include "ServiceConstants.h"
#include "SettingsProvider.h"
#include "TestEnv.h"

#include <QFile>
#include <QtTest>

namespace {
// The lines capture() receives. A Qt message handler is a plain function without an object, so the
// list has to live outside the test class.
QStringList g_lines;
void capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_lines.append(text);
}

// Returns a folder for a provider to read. A null content leaves it without config.cfg, while an
// empty but non-null one would still make an empty file.
QString configIn(const QByteArray &content)
{
    const QString dir = TestEnv::freshDir(QStringLiteral("config"));
    if (!content.isNull()) {
        QFile file(dir + QLatin1String("/config.cfg"));
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
    return dir;
}
} // namespace

class TestSettingsProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void instanceNeedsFolder();
    void registrySettings_data();
    void registrySettings();
    void otherGroups();
};

// Runs before the other slots: registrySettings() expects the provider's line to get through the
// logger to the message handler.
void TestSettingsProvider::initTestCase()
{
    LoggerRegistry::instance().logger(QStringLiteral("SettingsProvider"))->setLevel(int(LogLevel::DEBUG));
}

// The shared instance lasts for the whole process and exists only after setConfigDir(). No other
// test here sets a folder; they build providers of their own.
void TestSettingsProvider::instanceNeedsFolder()
{
    QCOMPARE(SettingsProvider::instance(), nullptr);
    QCOMPARE(SettingsProvider::instance(), nullptr); // still nothing made
    const QString dir
        = configIn("[Main]\nregistry_host=r.example.org\nregistry_port=7000\nregistry_cert_file=ca.pem\n");
    SettingsProvider::setConfigDir(dir);
    SettingsProvider *provider = SettingsProvider::instance();
    QVERIFY(provider);
    QCOMPARE(SettingsProvider::instance(), provider);
    QCOMPARE(provider->registryHost(), QStringLiteral("r.example.org"));

    // a later folder does not re-read the existing provider
    SettingsProvider::setConfigDir(configIn(QByteArray()));
    QCOMPARE(SettingsProvider::instance(), provider);
    // The second folder has no config.cfg, so a fresh read would have given 443 here instead of
    // 7000.
    QCOMPARE(provider->registryPort(), quint16(7000));
}

void TestSettingsProvider::registrySettings_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no config.cfg at all
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("certFile");
    QTest::addColumn<QString>("logged");

    const QString defaultHost = QLatin1String(ServiceConstants::kRegistryHost);
    const QString fallback = QStringLiteral("There is no registry settings in config file using default");
    const QString read = QStringLiteral("Reading registry settings from config file");
    QTest::newRow("no file") << QByteArray() << defaultHost << 443 << "" << fallback;
    QTest::newRow("no keys") << QByteArray("[Main]\nother=1\n") << defaultHost << 443 << "" << fallback;
    QTest::newRow("only the host") << QByteArray("[Main]\nregistry_host=r.example.org\n") << defaultHost << 443 << ""
                                   << fallback;
    QTest::newRow("two keys") << QByteArray("[Main]\nregistry_host=r.example.org\nregistry_port=5000\n") << defaultHost
                              << 443 << "" << fallback;
    // With all three keys present the file wins as a whole. In the rows above, one or two keys are
    // ignored and even a given host falls back to the default.
    QTest::newRow("three keys") << QByteArray("[Main]\nregistry_host=r.example.org\nregistry_port=5000\n"
                                              "registry_cert_file=/etc/ca.pem\n")
                                << "r.example.org" << 5000 << "/etc/ca.pem" << read;
    // 70000 - 65536 = 4464, which is what remains in a quint16.
    QTest::newRow("port keeps its low 16 bits")
        << QByteArray("[Main]\nregistry_host=h\nregistry_port=70000\nregistry_cert_file=c\n") << "h" << 4464 << "c"
        << read;
    // Presence decides, not validity: the port key exists, so the file's settings are used and the
    // port is 0 rather than 443.
    QTest::newRow("port that is no number reads as 0")
        << QByteArray("[Main]\nregistry_host=h\nregistry_port=abc\nregistry_cert_file=c\n") << "h" << 0 << "c" << read;
    QTest::newRow("keys outside Main do not count")
        << QByteArray("[Other]\nregistry_host=h\nregistry_port=1\nregistry_cert_file=c\n") << defaultHost << 443 << ""
        << fallback;
}

void TestSettingsProvider::registrySettings()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, certFile);
    QFETCH(QString, logged);
    g_lines.clear();
    // The handler is swapped only around the constructor, so just its lines are collected. It is
    // put back before the first check, because a failing check leaves the function at once.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    SettingsProvider provider(configIn(content));
    qInstallMessageHandler(previous);
    QCOMPARE(provider.registryHost(), host);
    QCOMPARE(int(provider.registryPort()), port);
    QCOMPARE(provider.registryCertFile(), certFile);
    // One line exactly; this also keeps first() below from being called on an empty list.
    QCOMPARE(g_lines.size(), 1);
    // The tag goes on with an address that changes from run to run, so only its beginning is
    // compared.
    QVERIFY2(g_lines.first().contains(QStringLiteral("[ SettingsProvider(0x")), qPrintable(g_lines.first()));
    // The three strings are filled in together, so a percent sign inside one is not taken for a
    // place marker; the port follows. The 70000 row ends in "h" "c" 4464.
    QVERIFY2(g_lines.first().contains(QStringLiteral("] %1 \"%2\" \"%3\" %4").arg(logged, host, certFile).arg(port)),
        qPrintable(g_lines.first()));
}

void TestSettingsProvider::otherGroups()
{
    // There is no [Main] group here, so the port checked at the end is the default.
    SettingsProvider provider(configIn("[Checker]\ndefault_password=secret\ndefault_salt=0011\n"));
    QCOMPARE(provider.value(QStringLiteral("Checker"), QStringLiteral("default_password")).toString(),
        QStringLiteral("secret"));
    QCOMPARE(
        provider.value(QStringLiteral("Checker"), QStringLiteral("default_salt")).toString(), QStringLiteral("0011"));
    // The third argument is returned when the key is missing.
    QCOMPARE(provider.value(QStringLiteral("Checker"), QStringLiteral("missing"), 5).toInt(), 5);
    // The key exists, but in another group: the lookup gives a null value and does not search
    // across groups.
    QVERIFY(provider.value(QStringLiteral("Main"), QStringLiteral("default_password")).isNull());
    QCOMPARE(provider.registryPort(), quint16(443)); // reading other groups leaves Main alone
}

QTEST_GUILESS_MAIN(TestSettingsProvider)
#include "tst_settingsprovider.moc"
