// log.cfg: byte-level grammar, console texts and the order of subtree settings.
#include "LogConfigReader.h"
#include "NamedLogger.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QFile>
#include <QtTest>

namespace {

// The level whose switches the node holds (ALL shows as TRACE), or "MIXED".
QString levelOf(const LoggerNode *node)
{
    // Switches in the order the levels turn them on, so a level's number equals how many leading
    // entries are on: INFO and WARN alone give on = 2, and LogLevel(2) must be WARN. Reordering
    // this list or the enum breaks the cast below.
    const LogLevel order[]
        = { LogLevel::INFO, LogLevel::WARN, LogLevel::FATAL, LogLevel::ERROR, LogLevel::DEBUG, LogLevel::TRACE };
    int on = 0;
    while (on < 6 && node->isOn(order[on]))
        ++on;
    // A switch that is on beyond the first gap fits no level: INFO and ERROR on with WARN off
    // stops at on = 1, then i = 3 returns MIXED.
    for (int i = on; i < 6; ++i) {
        if (node->isOn(order[i]))
            return QStringLiteral("MIXED");
    }
    return logLevelName(LogLevel(on));
}

LoggerNode *node(const QString &name)
{
    return name == QLatin1String("ROOT") ? LoggerRegistry::instance().root() : LoggerRegistry::instance().logger(name);
}

} // namespace

// Qt Test calls read_data() once for the table, then init() and read() for each row.
class TestLogConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void read_data();
    void read();
};

void TestLogConfig::init()
{
    // The registry outlives a row, so levels set by the previous row must be overwritten here,
    // from the root down, before the next one starts.
    LoggerRegistry::instance().root()->setLevel(int(LogLevel::ERROR)); // the built-in start state
    // These loggers exist before the file is read; other names in the rows may first be looked up
    // during or after reading.
    for (const char *name : { "Relay::V2::Handler", "Relay::ConnectionManager", "DbManager", "Existing" })
        LoggerRegistry::instance().logger(QLatin1String(name));
}

void TestLogConfig::read_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QByteArray>("out"); // after "LOG - opening file <path>"
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QStringList>("levels"); // name=LEVEL after reading

    QTest::newRow("blanks skipped, comment after the value ends the pair")
        << QByteArray("DbManager = WARN # quiet\n") << QByteArray("Setting Logger(DbManager) to WARN\n") << QByteArray()
        << QStringList { "DbManager=WARN", "Existing=ERROR" };
    // The line end is dropped from the name, giving RelayHandler, which without "::" is no child
    // of Relay.
    QTest::newRow("name without = runs over the line end")
        << QByteArray("Relay\nHandler=TRACE\n") << QByteArray("Setting Logger(RelayHandler) to TRACE\n") << QByteArray()
        << QStringList { "RelayHandler=TRACE", "Relay=ERROR" };
    // C1 staying at ERROR shows that nothing after the bad name is applied, while A1, read
    // earlier, keeps its new level.
    QTest::newRow("# right after a name stops reading")
        << QByteArray("A1=DEBUG\nBroken#x\nC1=TRACE\n") << QByteArray("Setting Logger(A1) to DEBUG\n")
        << QByteArray("expected name=value pair found - \"Broken\"") << QStringList { "A1=DEBUG", "C1=ERROR" };
    QTest::newRow("lower-case level is invalid, next line still read")
        << QByteArray("X1=debug\nY1=INFO\n") << QByteArray("Setting Logger(Y1) to INFO\n")
        << QByteArray("Invalid log level - debug\n") << QStringList { "X1=ERROR", "Y1=INFO" };
    // MadeLater is absent from init(), so it must pick up NONE from the root.
    QTest::newRow("ROOT=NONE silences existing and later loggers")
        << QByteArray("ROOT=NONE\n") << QByteArray("Setting Logger(ROOT) to NONE\n") << QByteArray()
        << QStringList { "ROOT=NONE", "Existing=NONE", "Relay::V2::Handler=NONE", "MadeLater=NONE" };
    QTest::newRow("empty name sets the root") << QByteArray("=DEBUG\n") << QByteArray("Setting Logger() to DEBUG\n")
                                              << QByteArray() << QStringList { "ROOT=DEBUG", "DbManager=DEBUG" };
    QTest::newRow("parent then child: child keeps its level")
        << QByteArray("Relay=ERROR\nRelay::V2=TRACE\n")
        << QByteArray("Setting Logger(Relay) to ERROR\nSetting Logger(Relay::V2) to TRACE\n") << QByteArray()
        << QStringList { "Relay::V2::Handler=TRACE", "Relay::ConnectionManager=ERROR" };
    QTest::newRow("child then parent: parent overrides")
        << QByteArray("Relay::V2=TRACE\nRelay=WARN\n")
        << QByteArray("Setting Logger(Relay::V2) to TRACE\nSetting Logger(Relay) to WARN\n") << QByteArray()
        << QStringList { "Relay::V2::Handler=WARN", "Relay::ConnectionManager=WARN" };
    QTest::newRow("last line without line end is applied")
        << QByteArray("# levels\nLast=WARN") << QByteArray("Setting Logger(Last) to WARN\n") << QByteArray()
        << QStringList { "Last=WARN" };
    // The tab inside the name is dropped too, so "K\t1" becomes K1. The console repeats ALL, but
    // levelOf() reports six switches on as TRACE.
    QTest::newRow("CR LF line ends, tabs and comment lines")
        << QByteArray("#c=1\r\n\r\n\tK\t1 = ALL\r\nK2=FATAL\r\n")
        << QByteArray("Setting Logger(K1) to ALL\nSetting Logger(K2) to FATAL\n") << QByteArray()
        << QStringList { "K1=TRACE", "K2=FATAL" };
    // Unlike a name, a value ends at the line end, so "V1=" does not swallow the V2 line.
    QTest::newRow("empty value is invalid, empty pair ignored")
        << QByteArray("=\nV1=\nV2=INFO") << QByteArray("Setting Logger(V2) to INFO\n")
        << QByteArray("Invalid log level - \n") << QStringList { "V1=ERROR", "V2=INFO" };
    // "Failed" is a placeholder; read() replaces it, since the full text needs the path.
    QTest::newRow("missing file leaves every level")
        << QByteArray() << QByteArray() << QByteArray("Failed") << QStringList { "Existing=ERROR", "ROOT=ERROR" };
}

void TestLogConfig::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QStringList, levels);

    const QString path = TestEnv::freshDir(QStringLiteral("logcfg")) + QLatin1String("/log.cfg");
    if (!content.isNull()) {
        // The file must go out of scope before readLogConfig() runs, because its destructor
        // flushes and closes it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else {
        err = "Failed to open file - \"" + QFile::encodeName(path) + '"';
    }
    QBuffer stdOut;
    QBuffer stdErr;
    stdOut.open(QIODevice::WriteOnly);
    stdErr.open(QIODevice::WriteOnly);
    readLogConfig(path, &stdOut, &stdErr);

    // No line end is expected between the path and the first "Setting" text. The opening message
    // is expected even when the file is missing.
    QCOMPARE(stdOut.data(), "LOG - opening file " + QFile::encodeName(path) + out);
    QCOMPARE(stdErr.data(), err);
    for (const QString &check : levels) {
        const QString name = check.section(QLatin1Char('='), 0, 0);
        // Comparing the whole name=LEVEL text makes a failure show which logger differs.
        QCOMPARE(name + QLatin1Char('=') + levelOf(node(name)), check);
    }
}

QTEST_GUILESS_MAIN(TestLogConfig)
#include "tst_logconfig.moc"
