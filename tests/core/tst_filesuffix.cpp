// The suffix of a file the client writes in a format of its own choosing.
#include "FileSuffix.h"

#include <QtTest>

// Lets the enum be used as a column type with addColumn() and QFETCH.
Q_DECLARE_METATYPE(Qt::CaseSensitivity)

class TestFileSuffix : public QObject
{
    Q_OBJECT

private slots:
    void withSuffix_data();
    void withSuffix();
};

void TestFileSuffix::withSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::CaseSensitivity>("sensitivity");
    QTest::addColumn<QString>("expected");
    const Qt::CaseSensitivity any = Qt::CaseInsensitive;
    QTest::newRow("bare name gets it") << "/d/exported_data" << any << "/d/exported_data.nma";
    QTest::newRow("already there") << "/d/a.nma" << any << "/d/a.nma";
    QTest::newRow("in capitals: kept") << "/d/A.NMA" << any << "/d/A.NMA";
    // Compared case-sensitively, ".NMA" is not the suffix ".nma", so a second one is added; the
    // row before keeps the same name unchanged.
    QTest::newRow("in capitals, case-sensitive: added") << "/d/A.NMA" << Qt::CaseSensitive << "/d/A.NMA.nma";
    QTest::newRow("another suffix: added after it") << "/d/a.zip" << any << "/d/a.zip.nma";
    QTest::newRow("suffix without its dot is not it") << "/d/anma" << any << "/d/anma.nma";
    QTest::newRow("empty stays empty (a cancelled dialog)") << "" << any << "";
}

void TestFileSuffix::withSuffix()
{
    QFETCH(QString, name);
    QFETCH(Qt::CaseSensitivity, sensitivity);
    QFETCH(QString, expected);
    // The leading :: picks the free function; inside this class the plain name means the test
    // method. The suffix is passed without its dot, which the function adds itself.
    QCOMPARE(::withSuffix(name, "nma", sensitivity), expected);
}

QTEST_MAIN(TestFileSuffix)
#include "tst_filesuffix.moc"
