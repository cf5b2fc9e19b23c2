/*
 * Checks the desktop entry that Autostart writes, finds and removes below the user's configuration
 * directory. The tests go through set(), contains() and remove(), and read the file itself to
 * compare its text. They share that directory, and init() deletes it whole before each test and
 * each data row, so XDG_CONFIG_HOME must name a throwaway directory.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void entryLocation();
    void setWritesTheEntry_data();
    void setWritesTheEntry();
    void unwritablePathsAreRefused_data();
    void unwritablePathsAreRefused();
    void removeDeletesTheEntry();
    void nothingIsWrittenElsewhere();

private:
    QString configDir() const { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }
};

void TestAutostart::init()
{
    // Also succeeds when the directory does not exist yet, as on a first run.
    QVERIFY(QDir(configDir()).removeRecursively());
}

void TestAutostart::entryLocation()
{
    QCOMPARE(Autostart::location(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/NorvaneMailClient.desktop");
}

void TestAutostart::setWritesTheEntry_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain path") << "/usr/bin/norvane"
                                << "\"/usr/bin/norvane\"";
    QTest::newRow("a blank is quoted") << "/opt/Norvane Mail/norvane"
                                       << "\"/opt/Norvane Mail/norvane\"";
    // Two layers of escaping add up: quoting the argument puts one backslash before the dollar
    // sign, and the string rules of desktop files double it. The file therefore holds two, which
    // this literal writes as four.
    QTest::newRow("dollar and grave accent are escaped") << "/opt/$x`y/n"
                                                         << "\"/opt/\\\\$x\\\\`y/n\"";
    QTest::newRow("a double quote is escaped") << "/opt/a\"b/n"
                                               << "\"/opt/a\\\\\"b/n\"";
    // The same two layers: one backslash becomes two by quoting, then four in the file, hence
    // eight in the literal.
    QTest::newRow("a backslash takes four") << "/opt/a\\b/n"
                                            << "\"/opt/a\\\\\\\\b/n\"";
    // A single percent sign starts a field code such as %f in an Exec line.
    QTest::newRow("percent is doubled") << "/opt/100%/n"
                                        << "\"/opt/100%%/n\"";
    QTest::newRow("non-ASCII stays as UTF-8")
        << QString::fromUtf8("/home/zoë/n") << QString::fromUtf8("\"/home/zoë/n\"");
}

void TestAutostart::setWritesTheEntry()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QVERIFY(!Autostart::contains());
    QVERIFY(Autostart::set(program));
    QVERIFY(Autostart::contains());
    QFile entry(Autostart::location());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(entry.readAll()),
        "[Desktop Entry]\nType=Application\nName=Norvane Mail Client\nExec=" + exec + "\n");
}

void TestAutostart::unwritablePathsAreRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("empty path") << "";
    QTest::newRow("line break would start a new key") << "/opt/n\nHidden=true";
    QTest::newRow("carriage return") << "/opt/n\r";
}

void TestAutostart::unwritablePathsAreRefused()
{
    QFETCH(QString, program);
    QVERIFY(!Autostart::set(program));
    QVERIFY(!Autostart::contains());
}

void TestAutostart::removeDeletesTheEntry()
{
    // Removing a missing entry counts as success, here even before the autostart directory exists,
    // and again after the real removal below.
    QVERIFY(Autostart::remove());
    QVERIFY(Autostart::set("/usr/bin/norvane"));
    QVERIFY(Autostart::remove());
    QVERIFY(!Autostart::contains());
    QVERIFY(!QFile::exists(Autostart::location()));
    QVERIFY(Autostart::remove());
}

void TestAutostart::nothingIsWrittenElsewhere()
{
    const QDir work = QDir::current();
    const QStringList before = work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY(Autostart::set("/usr/bin/norvane"));
    QVERIFY(Autostart::remove());
    QCOMPARE(work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // remove() takes the entry but leaves its directory, so exactly that one name remains.
    QCOMPARE(QDir(configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { "autostart" });
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
