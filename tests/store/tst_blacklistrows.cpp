// The blacklist and the import hosts in the store.

#include "DbManager.h"
#include "ImportServer.h"
#include "PasswordHolder.h"
#include "SpamAddress.h"
#include "StoreTestSupport.h"

#include <QtTest>

using namespace StoreTest;

namespace {

// Spares these tests the wait for the disk after each write. SQLite keeps the synchronous setting
// per connection and not in the database file, so it has to be run on m_db itself, and again for
// every new store.
class QuickStore : public DbManager
{
public:
    QuickStore() { QSqlQuery(m_db).exec(QStringLiteral("PRAGMA synchronous = OFF")); }
};

// Reads the table past the store, through a handle of its own, so a test compares what was really
// written. A row comes back as its columns joined by "|", with NULL spelled out as the word NULL.
QStringList spamRows()
{
    RawDb raw { QByteArray() };
    return raw.rows(QStringLiteral("SELECT email, email_original FROM spam_address ORDER BY id"));
}

} // namespace

class TestBlacklistRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lookup_data();
    void lookup();
    void addSpamAddress();
    void addSpamAddressesIsIdempotent();
    void manyAddressesAtOnce();
    void removeSpamAddresses_data();
    void removeSpamAddresses();
    void importHosts();

private:
    // Owned by the test: created in init() and deleted in cleanup(), which Qt Test runs around
    // every test function and every data row. No row sees addresses listed by an earlier one.
    DbManager *m_store = nullptr;
};

void TestBlacklistRows::init()
{
    resetStore();
    PasswordHolder::instance()->setPassword(QByteArray());
    m_store = new QuickStore;
    m_store->init();
}

void TestBlacklistRows::cleanup()
{
    // The store goes before the reset, so no DbManager is alive while its data is cleared.
    delete m_store;
    m_store = nullptr;
    resetStore();
}

void TestBlacklistRows::lookup_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<bool>("bulk"); // listed with addSpamAddresses rather than addSpamAddress
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    QTest::newRow("same address") << "spam@example.org" << false << "spam@example.org" << true;
    QTest::newRow("dots of the service's own domain are folded")
        << "john.doe@norvanemail.com" << false << "johndoe@norvanemail.com" << true;
    QTest::newRow("dots of the public provider are folded, in bulk too")
        << "j.o.h.n@gmail.com" << true << "john@gmail.com" << true;
    QTest::newRow("dots count for other domains") << "john.doe@example.org" << true << "johndoe@example.org" << false;
    QTest::newRow("letter case counts") << "Spam@Example.org" << false << "spam@example.org" << false;
    QTest::newRow("letter case counts in bulk") << "spam@example.org" << true << "SPAM@example.org" << false;
    QTest::newRow("single quote") << "o'brien@example.org" << true << "o'brien@example.org" << true;
    QTest::newRow("not listed") << "spam@example.org" << false << "ham@example.org" << false;
}

void TestBlacklistRows::lookup()
{
    QFETCH(QString, listed);
    QFETCH(bool, bulk);
    QFETCH(QString, asked);
    QFETCH(bool, found);

    if (bulk) {
        QVERIFY(m_store->addSpamAddresses({ listed }));
    } else {
        // The same text goes in twice but is treated differently: the first argument is normalised
        // and becomes email, the second is kept as typed in email_original.
        SpamAddress address(listed, listed);
        QVERIFY(m_store->addSpamAddress(&address));
    }
    QCOMPARE(m_store->containsSpamAddress(asked), found);
}

void TestBlacklistRows::addSpamAddress()
{
    SpamAddress typed(QStringLiteral("John.Doe@norvanemail.com"), QStringLiteral("John.Doe@norvanemail.com"));
    QVERIFY(m_store->addSpamAddress(&typed));
    // A successful insert writes the new row id back into the object, here the first id of a fresh
    // table.
    QCOMPARE(typed.id(), 1);

    // Its normalised form is listed already: refused, nothing changes.
    SpamAddress again(QStringLiteral("JohnDoe@norvanemail.com"), QStringLiteral("JohnDoe@norvanemail.com"));
    {
        // The capture is limited to this block: the refused insert must report exactly one error
        // line and leave the id at 0.
        ErrorCapture errors;
        QVERIFY(!m_store->addSpamAddress(&again));
        QCOMPARE(again.id(), 0);
        QCOMPARE(errors.lines().size(), 1);
    }
    QCOMPARE(spamRows(), QStringList({ "JohnDoe@norvanemail.com|John.Doe@norvanemail.com" }));

    QVERIFY(m_store->addSpamAddresses({ QStringLiteral("bulk@example.org") }));
    bool ok = false;
    const QList<SpamAddress> list = m_store->blackList(&ok);
    QVERIFY(ok);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).id(), 1);
    QCOMPARE(list.at(0).email(), QStringLiteral("JohnDoe@norvanemail.com"));
    QCOMPARE(list.at(0).emailOriginal(), QStringLiteral("John.Doe@norvanemail.com"));
    QCOMPARE(list.at(1).email(), QStringLiteral("bulk@example.org"));
    // Bulk listing has no typed form to keep, so email_original is NULL in the table and reads
    // back as an empty text.
    QVERIFY(list.at(1).emailOriginal().isEmpty());
}

void TestBlacklistRows::addSpamAddressesIsIdempotent()
{
    // The original text is deliberately unlike the address, so it is recognisable later: if the
    // bulk call replaced the row instead of skipping it, " typed" would be gone.
    SpamAddress typed(QStringLiteral("a.b@gmail.com"), QStringLiteral("A.B@gmail.com typed"));
    QVERIFY(m_store->addSpamAddress(&typed));
    const QStringList addresses = { "ab@gmail.com", "x@example.org", "x@example.org", "it's@example.org" };
    QVERIFY(m_store->addSpamAddresses(addresses));
    const QStringList once = spamRows();
    QCOMPARE(once, QStringList({ "ab@gmail.com|A.B@gmail.com typed", "x@example.org|NULL", "it's@example.org|NULL" }));
    QVERIFY(m_store->addSpamAddresses(addresses));
    QCOMPARE(spamRows(), once);
}

// More addresses than one statement takes (SQLite's 500-term compound
// SELECT) are all listed, and all removed again.
void TestBlacklistRows::manyAddressesAtOnce()
{
    // At 500 terms a statement, 1201 addresses need at least three, the last of them partly
    // filled.
    QStringList addresses;
    for (int i = 0; i < 1201; ++i)
        addresses << QStringLiteral("sender%1@example.org").arg(i);
    QVERIFY(m_store->addSpamAddresses(addresses));
    RawDb raw { QByteArray() };
    QCOMPARE(raw.value("SELECT count(*) FROM spam_address"), QStringLiteral("1201"));
    QVERIFY(m_store->containsSpamAddress("sender1200@example.org"));
    // Everything but sender0 is removed. The 1200 addresses are again too many for one statement,
    // so removal has to split its list as well.
    QVERIFY(m_store->removeSpamAddresses(addresses.mid(1)));
    QCOMPARE(raw.rows("SELECT email FROM spam_address"), QStringList({ "sender0@example.org" }));
}

void TestBlacklistRows::removeSpamAddresses_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("left");

    // These are the stored forms in insertion order, so the first has lost the dot it is listed
    // with in removeSpamAddresses().
    const QStringList all = { "johndoe@norvanemail.com", "o'brien@example.org", "keep@example.org" };
    QTest::newRow("empty list") << QStringList() << all;
    QTest::newRow("not listed") << QStringList({ "other@example.org", "Keep@example.org" }) << all;
    QTest::newRow("by normalised form") << QStringList({ "john.doe@norvanemail.com" })
                                        << QStringList({ "o'brien@example.org", "keep@example.org" });
    QTest::newRow("single quote and another")
        << QStringList({ "o'brien@example.org", "johndoe@norvanemail.com" }) << QStringList({ "keep@example.org" });
}

void TestBlacklistRows::removeSpamAddresses()
{
    QFETCH(QStringList, removed);
    QFETCH(QStringList, left);
    QVERIFY(m_store->addSpamAddresses({ "john.doe@norvanemail.com", "o'brien@example.org", "keep@example.org" }));
    QVERIFY(m_store->removeSpamAddresses(removed));
    RawDb raw { QByteArray() };
    QCOMPARE(raw.rows("SELECT email FROM spam_address ORDER BY id"), left);
}

void TestBlacklistRows::importHosts()
{
    ImportServer added(QStringLiteral("pop.bücher.example"));
    QVERIFY(m_store->addImportServer(&added));
    // A new store already holds five default hosts with ids 1 to 5, so the first added one gets 6.
    // Adding or dropping a default shifts the ids expected here and at the end.
    QCOMPARE(added.id(), 6);
    ImportServer twice(QStringLiteral("pop.gmail.com"));
    QVERIFY(m_store->addImportServer(&twice));
    QCOMPARE(twice.id(), 7);

    bool ok = false;
    const QList<ImportServer> list = m_store->importServerList(&ok);
    QVERIFY(ok);
    QStringList hosts;
    QList<int> ids;
    for (const ImportServer &server : list) {
        hosts << server.host();
        ids << server.id();
    }
    // The defaults come first and the added hosts follow in insertion order, with the non-ASCII
    // name unchanged.
    QCOMPARE(hosts, DbManager::defaultImportServers() + QStringList({ "pop.bücher.example", "pop.gmail.com" }));
    QCOMPARE(ids, QList<int>({ 1, 2, 3, 4, 5, 6, 7 }));
}

QTEST_GUILESS_MAIN(TestBlacklistRows)
#include "tst_blacklistrows.moc"
