// Account names kept in step with the registry: against the fake TLS
// registry, with the account-type query of the registry client installed.

#include "AccountTypeQuery.h"
#include "EngineTestSupport.h"
#include "FakeRegistry.h"
#include "ProfileSynchronizerWorker.h"
#include "RegistryReply.h"
#include "SettingsProvider.h"
#include "TestEnv.h"

#include <memory>

using namespace EngineTest;

class tst_ProfileSynchronizerWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void names_data();
    void names();

private:
    std::unique_ptr<FakeRegistry> m_registry;
    Store *m_store = nullptr;
};

void tst_ProfileSynchronizerWorker::initTestCase()
{
    EventBus::instance();
    NorvaneMail::RegistryReply::Timeouts timeouts;
    timeouts.replyMs = 2000;
    timeouts.handshakeMs = 5000;
    timeouts.lineWaitMs = 100;
    timeouts.lineAttempts = 20;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    AccountTypeQuery::install();
    // One registry for the whole run: the client's configuration is read once.
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    const QString config = TestEnv::freshDir("installation");
    QVERIFY(m_registry->writeConfig(config));
    SettingsProvider::setConfigDir(config);
    SettingsProvider::instance()->reload();
}

void tst_ProfileSynchronizerWorker::init()
{
    m_registry->clearLog();
    m_store = freshStore();
}

void tst_ProfileSynchronizerWorker::cleanup()
{
    delete m_store;
    m_store = nullptr;
}

void tst_ProfileSynchronizerWorker::names_data()
{
    QTest::addColumn<QString>("answer"); // the registry's reply line to the account's look-up
    QTest::addColumn<QString>("stored"); // first|last after the run
    QTest::addColumn<bool>("event");

    QTest::newRow("a changed last name is stored and reported once") << "OK FIRST_NAME=Ann, LAST_NAME=Newname, LAPSED=3"
                                                                     << "Ann|Newname" << true;
    QTest::newRow("the same names change nothing") << "OK FIRST_NAME=Ann, LAST_NAME=Old, LAPSED=3"
                                                   << "Ann|Old" << false;
    QTest::newRow("a missing last name keeps the stored one") << "OK FIRST_NAME=Ann, LAPSED=3"
                                                              << "Ann|Old" << false;
    QTest::newRow("a changed first name alone is stored, the missing last name kept") << "OK FIRST_NAME=Bea, LAPSED=3"
                                                                                      << "Bea|Old" << true;
    QTest::newRow("a last name at the end of the line without a comma keeps the stored one")
        << "OK FIRST_NAME=Ann, LAST_NAME=Newname"
        << "Ann|Old" << false;
    QTest::newRow("a name given empty is stored empty") << "OK FIRST_NAME=Ann, LAST_NAME=, LAPSED=3"
                                                        << "Ann|" << true;
    QTest::newRow("names with brackets, ampersand, slash and a typographic apostrophe are stored")
        << QString::fromUtf8("OK FIRST_NAME=Ann (Jo) & Co/X, LAST_NAME=O\xe2\x80\x99Neil, LAPSED=3")
        << QString::fromUtf8("Ann (Jo) & Co/X|O\xe2\x80\x99Neil") << true;
    QTest::newRow("no names at all change nothing") << "OK LAPSED=3"
                                                    << "Ann|Old" << false;
    QTest::newRow("a registry error changes nothing") << "FAILED_SERVER_ERROR"
                                                      << "Ann|Old" << false;
}

void tst_ProfileSynchronizerWorker::names()
{
    QFETCH(QString, answer);
    QFETCH(QString, stored);
    QFETCH(bool, event);

    const QString me = "ann@" + Utils::mailDomain();
    const QString inactive = "old@" + Utils::mailDomain();
    const QString external = "ann@example.org";
    const int id = addAccount(m_store, me, true, 3, {}, {}, "Ann", "Old");
    const int off = addAccount(m_store, inactive, true, 3, {}, {}, "Was", "Here");
    QVERIFY(addAccount(m_store, external, false, 2, {}, {}, "Ann", "Other") > 0);
    QVERIFY(m_store->exec(QString("UPDATE profile SET is_active_profile = 0 WHERE id = %1").arg(off)));
    m_registry->answerLine("HOMEBRIDGE_FIND: NAME=" + me, answer);
    // The account-type query's question: another provider's address.
    m_registry->answerLine("HOMEBRIDGE_FIND: NAME=" + external, "FAILED_NOT_EXISTS");

    EventLog log;
    QElapsedTimer sinceCreation;
    sinceCreation.start();
    WorkerThread<ProfileSynchronizerWorker> thread(
        [](ProfileSynchronizerWorker *worker) { worker->setFirstRunDelay(400); });
    QVERIFY(m_registry->waitForRequests(1, 10000));
    // Not before its delay (a coarse timer may fire 5% early).
    QVERIFY(sinceCreation.elapsed() >= 400 * 90 / 100);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_registry->openConnectionCount() == 0 && m_registry->requestCount("HOMEBRIDGE_FIND: NAME=" + me) == 1, 10000);
    // The stored names and the event come after the reply on a busy machine
    // too; an event must have arrived before the row ends, or it would be
    // counted by the next row.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_store->rows(QString("SELECT first_name, ifnull(last_name, '') FROM profile WHERE id = %1").arg(id)),
        QStringList { stored }, 10000);
    const QStringList expected = event
        ? QStringList { QString("profile %1 %2 %3").arg(id).arg(QString(stored).replace('|', ' '), me) }
        : QStringList();
    if (event)
        QTRY_COMPARE_WITH_TIMEOUT(log.ofKind("profile"), expected, 10000);
    else
        QTest::qWait(200); // a wrong event would show up here
    QCOMPARE(log.ofKind("profile"), expected);
    // Only the active account of the service was asked for its names; the
    // other provider's address only had its type asked.
    QCOMPARE(m_registry->requestCount("HOMEBRIDGE_FIND: NAME=" + inactive), 0);
    QCOMPARE(m_registry->requestCount("HOMEBRIDGE_FIND: NAME=" + external), 1);
    QCOMPARE(m_store->rows(QString("SELECT first_name, ifnull(last_name, '') FROM profile WHERE id = %1").arg(off)),
        QStringList { "Was|Here" });
}

QTEST_GUILESS_MAIN(tst_ProfileSynchronizerWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_profilesynchronizerworker.moc"
