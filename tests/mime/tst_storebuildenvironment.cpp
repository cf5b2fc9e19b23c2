// The session key of a type-5 sender's message goes into its email row and
// comes back from there when the content file is reused.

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
    QTest::addColumn<bool>("sentrel");
    QTest::newRow("type-5 sender: key stored and restored") << true;
    QTest::newRow("other sender: no key kept") << false;
}

void TestStoreBuildEnvironment::keyRoundTripThroughTheStore()
{
    QFETCH(bool, sentrel);
    StoreTest::MessageFixture fixture;
    QVERIFY(fixture.add({ QStringLiteral("outbox 1 1 - - 1") }));
    const int id = fixture.id(QStringLiteral("outbox"));
    QVERIFY(id > 0);
    QDir(Utils::profileDataDir(1)).removeRecursively();

    QStringList asked;
    StoreBuildEnvironment env(&fixture.db(), [&](const QString &address) {
        asked << address;
        return sentrel;
    });
    MimeMessage m;
    m.setProfileId(1);
    m.setId(id);
    m.setFrom(QStringLiteral("One<one@example.org>"));
    m.setTo({ QStringLiteral("x@example.com") });
    m.setTextBody(QStringLiteral("hi"));

    bool ok = false;
    const QxtMailMessage first = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    QCOMPARE(asked, QStringList { QStringLiteral("one@example.org") });
    QCOMPARE(fixture.db().emailKey(id), first.key());
    QCOMPARE(first.key().size(), sentrel ? 64 : 0);

    const QxtMailMessage again = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    QCOMPARE(again.contentFile(), first.contentFile());
    QCOMPARE(again.key(), first.key());
}

QTEST_GUILESS_MAIN(TestStoreBuildEnvironment)
#include "tst_storebuildenvironment.moc"
