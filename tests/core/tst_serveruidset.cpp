// The set of server ids a download run looks up: exact answers for ids that
// share a beginning, differ in case or are not ASCII, and for a set that
// grew through many sizes.

#include "ServerUidSet.h"

#include <QSet>
#include <QtTest>

// Every row of lookUp() builds the same small set anew, while the last test grows one set and
// checks it against a QSet.
class TestServerUidSet : public QObject
{
    Q_OBJECT
private slots:
    void lookUp_data();
    void lookUp();
    void largeSetFindsEveryUidAndNoOther();
};

void TestServerUidSet::lookUp_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("found");
    // These three rows probe one stored id of 16 characters: itself, its first 15, and itself with
    // one more.
    QTest::newRow("a dovecot uid") << "000000017f3c2a1b" << true;
    QTest::newRow("a shorter uid of the same start") << "000000017f3c2a1" << false;
    QTest::newRow("a longer uid of the same start") << "000000017f3c2a1b0" << false;
    QTest::newRow("one character") << "x" << true;
    QTest::newRow("another case") << "X" << false;
    // Encoded as UTF-8, the two letters share their first byte and differ only in the second.
    QTest::newRow("not ASCII") << QString::fromUtf8("caf\u00e9") << true;
    QTest::newRow("not ASCII, another letter") << QString::fromUtf8("caf\u00e8") << false;
    QTest::newRow("empty") << "" << false;
}

void TestServerUidSet::lookUp()
{
    QFETCH(QString, uid);
    QFETCH(bool, found);
    // "x" is given twice, so a size of 3 shows that duplicates count once.
    const ServerUidSet set(QStringList { "000000017f3c2a1b", "x", QString::fromUtf8("caf\u00e9"), "x" });
    QCOMPARE(set.size(), 3);
    QCOMPARE(set.contains(uid), found);
}

void TestServerUidSet::largeSetFindsEveryUidAndNoOther()
{
    ServerUidSet set;
    QSet<QString> expected;
    for (int i = 0; i < 100000; ++i) {
        const QString uid = QStringLiteral("uid-%1").arg(i * 7);
        set.insert(uid);
        expected.insert(uid);
    }
    // The first id again, after all the growth: it must still be recognised and leave the size
    // alone.
    set.insert(QStringLiteral("uid-0"));
    QCOMPARE(set.size(), 100000);
    // Of every seven numbers one was inserted, so 100000 lookups hit and 600000 miss.
    for (int i = 0; i < 100000 * 7; ++i) {
        if (set.contains(QStringLiteral("uid-%1").arg(i)) != (i % 7 == 0))
            QFAIL(qPrintable(QStringLiteral("uid-%1").arg(i)));
    }
    const QStringList values = set.values();
    QCOMPARE(QSet<QString>(values.cbegin(), values.cend()), expected);
}

QTEST_GUILESS_MAIN(TestServerUidSet)
#include "tst_serveruidset.moc"
