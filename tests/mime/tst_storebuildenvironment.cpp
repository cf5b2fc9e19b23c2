// The session key of a type-5 sender's message goes into its email row and
// comes back from there when the content file is reused; whether the sender
// is of type 5 is the sending account's stored type, the account-type query
// standing in only for an account stored without one.

#include "../store/MessageFixture.h"
#include "MimeMessage.h"
#include "QxtMailMessage.h"
#include "StoreBuildEnvironment.h"
#include "Utils.h"

#include <QtTest>

class TestStoreBuildEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void keyRoundTripThroughTheStore_data();
    void keyRoundTripThroughTheStore();
};

void TestStoreBuildEnvironment::keyRoundTripThroughTheStore_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<int>("queryAnswer"); // -1: the query must not be asked
    QTest::addColumn<bool>("built");
    QTest::addColumn<bool>("keyKept");

    QTest::newRow("stored type 5, query failing: key stored and restored") << 5 << -1 << true << true;
    QTest::newRow("stored type 3: no key kept, query not asked") << 3 << -1 << true << false;
    QTest::newRow("stored type 2 though the query says 5: no key kept") << 2 << -1 << true << false;
    QTest::newRow("no stored type, query says 5: key kept") << 0 << 5 << true << true;
    QTest::newRow("no stored type, query says 4: no key kept") << 0 << 4 << true << false;
    QTest::newRow("no stored type, query failing: nothing built") << 0 << 0 << false << false;
}

void TestStoreBuildEnvironment::keyRoundTripThroughTheStore()
{
    QFETCH(int, storedType);
    QFETCH(int, queryAnswer);
    QFETCH(bool, built);
    QFETCH(bool, keyKept);
    StoreTest::MessageFixture fixture;
    QVERIFY(fixture.add({ QStringLiteral("outbox 1 1 - - 1") }));
    const int id = fixture.id(QStringLiteral("outbox"));
    QVERIFY(id > 0);
    Profile profile = fixture.db().profile(1);
    QVERIFY(profile.isValid());
    profile.setType(storedType);
    QVERIFY(fixture.db().editProfile(profile));
    QDir(Utils::profileDataDir(1)).removeRecursively();

    QStringList asked;
    StoreBuildEnvironment env(&fixture.db(), [&](const QString &address) {
        asked << address;
        // A query that must not be asked answers what would be wrong.
        return queryAnswer < 0 ? (storedType == 5 ? 0 : 5) : queryAnswer;
    });
    MimeMessage m;
    m.setProfileId(1);
    m.setId(id);
    m.setFrom(QStringLiteral("One<one@example.org>"));
    m.setTo({ QStringLiteral("x@example.com") });
    m.setTextBody(QStringLiteral("hi"));

    bool ok = !built;
    const QxtMailMessage first = m.toQxtMailMessage(&env, &ok);
    QCOMPARE(ok, built);
    QCOMPARE(asked, queryAnswer < 0 ? QStringList() : QStringList { QStringLiteral("one@example.org") });
    QCOMPARE(fixture.db().emailKey(id), first.key());
    QCOMPARE(first.key().size(), keyKept ? 64 : 0);
    if (!built) {
        QVERIFY(first.contentFile().isEmpty());
        QVERIFY(QDir(Utils::profileDataDir(1)).entryList(QDir::Files).isEmpty());
        return;
    }

    const QxtMailMessage again = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    QCOMPARE(again.contentFile(), first.contentFile());
    QCOMPARE(again.key(), first.key());
}

QTEST_GUILESS_MAIN(TestStoreBuildEnvironment)
#include "tst_storebuildenvironment.moc"
