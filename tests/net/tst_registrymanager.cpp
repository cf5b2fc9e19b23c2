/*
 * Looks up account names through RegistryManager against a fake registry that plays scripted
 * answers. Qt Test calls init() and cleanup() around each row, so scripts and connections do not
 * carry over from one row to the next. A lookup ends in one of two signals, names or error text,
 * and the tests check that the other one stays silent.
 */
#include "LogCapture.h"
#include "RegistryFixture.h"
#include "RegistryManager.h"
#include "RegistryReply.h"

#include <QSignalSpy>
#include <QtTest>

class TestRegistryManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void severalLookupsAtOnce();

private:
    std::unique_ptr<FakeRegistry> m_registry;
};

void TestRegistryManager::initTestCase()
{
    RegistryFixture::useShortTimeouts();
}

void TestRegistryManager::init()
{
    m_registry = RegistryFixture::start();
    QVERIFY(m_registry);
}

void TestRegistryManager::cleanup()
{
    m_registry.reset();
}

void TestRegistryManager::answers_data()
{
    QTest::addColumn<QStringList>("answer");
    // First and last name; "<absent>": a null text (the reply does not carry
    // that name); an empty list: no such signal.
    QTest::addColumn<QStringList>("finished");
    QTest::addColumn<QString>("error"); // empty: no such signal

    // LAST_NAME counts here because a comma follows it. The row below that ends in LAST_NAME=Roe
    // shows the same name going missing without one.
    QTest::newRow("both names") << QStringList { "S: OK FIRST_NAME=Jane, LAST_NAME=Roe, LAPSED=3" }
                                << QStringList { "Jane", "Roe" } << "";
    QTest::newRow("missing LAST_NAME is absent")
        << QStringList { "S: OK FIRST_NAME=Jane, LAPSED=3" } << QStringList { "Jane", "<absent>" } << "";
    QTest::newRow("a name at the end without , is absent")
        << QStringList { "S: OK FIRST_NAME=Jane, LAST_NAME=Roe" } << QStringList { "Jane", "<absent>" } << "";
    QTest::newRow("a name given empty is empty, not absent")
        << QStringList { "S: OK FIRST_NAME=, LAST_NAME=Roe, " } << QStringList { "", "Roe" } << "";
    QTest::newRow("FAILED_NOT_EXISTS gives only the error")
        << QStringList { "S: FAILED_NOT_EXISTS" } << QStringList() << "requested user does not exists";
    QTest::newRow("a lost connection gives only the error")
        << QStringList { "!close" } << QStringList() << "network error occured";
}

void TestRegistryManager::answers()
{
    QFETCH(QStringList, answer);
    QFETCH(QStringList, finished);
    QFETCH(QString, error);
    // The script is stored under the exact request line, so this text has to match what the
    // manager sends for the address.
    m_registry->answer("HOMEBRIDGE_FIND: NAME=jane@x.com", answer);

    LogCapture log;
    RegistryManager manager;
    QSignalSpy finishedSpy(&manager, &RegistryManager::requestAccountNameFinished);
    QSignalSpy errorSpy(&manager, &RegistryManager::requestAccountNameError);
    manager.requestAccountName("jane@x.com");
    // Adding the two counts lets the wait end on either signal. The separate counts below then
    // tell which one it was and would show a late second one.
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count() + errorSpy.count(), 1, 5000);
    // The registry keeps its side open: only deleting the reply closes it.
    QTRY_COMPARE_WITH_TIMEOUT(m_registry->openConnectionCount(), 0, 5000);

    if (finished.isEmpty()) {
        QCOMPARE(finishedSpy.count(), 0);
        QCOMPARE(errorSpy.count(), 1);
        QCOMPARE(errorSpy.first().first().toString(), error);
        QCOMPARE(log.linesWith(QtCriticalMsg, "Get firstname and lastname error. Registry error").size(), 1);
    } else {
        QCOMPARE(errorSpy.count(), 0);
        QCOMPARE(finishedSpy.count(), 1);
        const QVariantList arguments = finishedSpy.first();
        for (int i = 0; i < 2; ++i) {
            const bool absent = finished.at(i) == "<absent>";
            // A null and an empty QString compare as equal, so isNull() is what tells an absent
            // name from one given empty.
            QCOMPARE(arguments.at(i).toString().isNull(), absent);
            QCOMPARE(arguments.at(i).toString(), absent ? QString() : finished.at(i));
        }
        // The address asked for comes back as the third argument, so a receiver can match answers
        // to lookups.
        QCOMPARE(arguments.at(2).toString(), QString("jane@x.com"));
    }
}

// The answer for a is held back 200 ms while b is answered at once, so b's signal has to come
// first although a was asked first. This shows that a waiting lookup does not block another, and
// that names stay with their own address.
void TestRegistryManager::severalLookupsAtOnce()
{
    // A script can mix commands that start with ! and lines to send that start with S:, and it is
    // played in order. answerLine() below takes the bare text.
    m_registry->answer(
        "HOMEBRIDGE_FIND: NAME=a@x.com", { "!pause 200", "S: OK FIRST_NAME=A, LAST_NAME=Aa, ", "!close" });
    m_registry->answerLine("HOMEBRIDGE_FIND: NAME=b@x.com", "OK FIRST_NAME=B, LAST_NAME=Bb, ");
    RegistryManager manager;
    QSignalSpy finishedSpy(&manager, &RegistryManager::requestAccountNameFinished);
    manager.requestAccountName("a@x.com");
    manager.requestAccountName("b@x.com");
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 2, 5000);
    QCOMPARE(finishedSpy.at(0), (QVariantList { "B", "Bb", "b@x.com" }));
    QCOMPARE(finishedSpy.at(1), (QVariantList { "A", "Aa", "a@x.com" }));
}

QTEST_GUILESS_MAIN(TestRegistryManager)
#include "tst_registrymanager.moc"
