// Signatures, their images and the accounts' default-signature ids in the store.

#include "DbManager.h"
#include "PasswordHolder.h"
#include "Signature.h"
#include "SignatureImage.h"
#include "StoreTestSupport.h"

#include <QtTest>

using namespace StoreTest;

namespace {

// Runs the signature, signature image and default-signature calls of DbManager against a store
// that is rebuilt for each test function and each data row. The calls go through m_store, while a
// RawDb beside it reads or writes columns directly where a test needs to see or set what the table
// itself holds. Rows added in one test are therefore gone in the next, and ids start afresh.
class QuickStore : public DbManager
{
public:
    QuickStore() { QSqlQuery(m_db).exec(QStringLiteral("PRAGMA synchronous = OFF")); }
};

} // namespace

class TestSignatureRows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signatures();
    void imagePaths_data();
    void imagePaths();
    void removingASignatureTakesItsImages();
    void resetSignatureIdReference_data();
    void resetSignatureIdReference();

private:
    DbManager *m_store = nullptr;
};

void TestSignatureRows::init()
{
    resetStore();
    PasswordHolder::instance()->setPassword(QByteArray());
    m_store = new QuickStore;
    m_store->init();
}

void TestSignatureRows::cleanup()
{
    // The manager goes before the reset, so that the store is not cleared beneath a live
    // DbManager.
    delete m_store;
    m_store = nullptr;
    resetStore();
}

void TestSignatureRows::signatures()
{
    // Starts as false, so the check below proves that the call set it: an empty list alone could
    // not be told from a failed read.
    bool ok = false;
    QVERIFY(m_store->signaturesList(&ok).isEmpty());
    QVERIFY(ok);

    // Both kinds of quote are in the HTML, so the comparison after reading fails if quoting
    // changes or cuts the text.
    Signature first(0, QStringLiteral("Work"), QStringLiteral("<p>Kind regards, 'J' \"D\"</p>"));
    Signature second(0, QStringLiteral("Home"), QStringLiteral("<p>Cheers</p>"));
    QVERIFY(m_store->addSignature(&first));
    QVERIFY(m_store->addSignature(&second));
    // addSignature writes the new id back through the pointer; 1 and 2 rely on the store being
    // empty at the start.
    QCOMPARE(first.id(), 1);
    QCOMPARE(second.id(), 2);

    const Signature read = m_store->signature(first.id(), &ok);
    QVERIFY(ok);
    QCOMPARE(read.name(), first.name());
    QCOMPARE(read.html(), first.html());

    second.setHtml(QStringLiteral("<p>Bye</p>"));
    QVERIFY(m_store->editSignature(second));
    const QList<Signature> list = m_store->signaturesList(&ok);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(1).html(), QStringLiteral("<p>Bye</p>"));

    // An unknown id is not an error: ok stays true and the result is an invalid Signature, so
    // callers have to test both.
    const Signature missing = m_store->signature(99, &ok);
    QVERIFY(ok);
    QVERIFY(!missing.isValid());
    QVERIFY(missing.name().isEmpty());
}

void TestSignatureRows::imagePaths_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("fan-out form comes back unchanged") << "a/b/abcdef.png"
                                                       << "abcdef.png"
                                                       << "a/b/abcdef.png";
    // Storing drops four characters whatever they are, here "logo". Reading builds two folders
    // from the first two characters left, "-" and "i", so this path does not survive the round
    // trip.
    QTest::newRow("a bare name loses its first four characters") << "logo-image.png"
                                                                 << "-image.png"
                                                                 << "-/i/-image.png";
}

void TestSignatureRows::imagePaths()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QFETCH(QString, readBack);

    Signature signature(0, QStringLiteral("With logo"), QStringLiteral("<img>"));
    QVERIFY(m_store->addSignature(&signature));
    SignatureImage image(0, signature.id(), given, QStringLiteral("logo.png"));
    QVERIFY(m_store->addSignatureImage(&image));
    QVERIFY(image.id() > 0);

    // Reads the column as stored, since signatureImagesList already returns the path with its
    // folders put back.
    RawDb raw { QByteArray() };
    QCOMPARE(raw.value("SELECT relative_file_path FROM signature_images"), stored);
    bool ok = false;
    const QList<SignatureImage> images = m_store->signatureImagesList(signature.id(), &ok);
    QVERIFY(ok);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.first().id(), image.id());
    QCOMPARE(images.first().signatureId(), signature.id());
    QCOMPARE(images.first().relativeFilePath(), readBack);
    QCOMPARE(images.first().name(), QStringLiteral("logo.png"));
}

void TestSignatureRows::removingASignatureTakesItsImages()
{
    Signature kept(0, QStringLiteral("Kept"), QString());
    Signature removed(0, QStringLiteral("Removed"), QString());
    QVERIFY(m_store->addSignature(&kept));
    QVERIFY(m_store->addSignature(&removed));
    // The braces copy both signatures, so this loop must follow the addSignature calls that fill
    // in their ids.
    for (const Signature &signature : { kept, removed }) {
        for (const QString &path : { QStringLiteral("a/b/ab1.png"), QStringLiteral("a/b/ab2.png") }) {
            SignatureImage image(0, signature.id(), path, QStringLiteral("img"));
            QVERIFY(m_store->addSignatureImage(&image));
        }
    }
    RawDb raw { QByteArray() };
    QVERIFY(raw.exec(QStringLiteral("INSERT INTO profile(profile_name, email, signature_id_new_messages) "
                                    "VALUES ('p', 'p@example.org', %1)")
                         .arg(removed.id())));

    QVERIFY(m_store->removeSignatureById(removed.id()));
    QVERIFY(m_store->signatureImagesList(removed.id()).isEmpty());
    QCOMPARE(m_store->signatureImagesList(kept.id()).size(), 2);
    // The account keeps naming it until the reference is reset.
    QCOMPARE(raw.value("SELECT signature_id_new_messages FROM profile").toInt(), removed.id());

    const QList<SignatureImage> images = m_store->signatureImagesList(kept.id());
    QVERIFY(m_store->removeSignatureImageById(images.first().id()));
    QCOMPARE(m_store->signatureImagesList(kept.id()).size(), 1);
}

void TestSignatureRows::resetSignatureIdReference_data()
{
    QTest::addColumn<int>("signatureId");
    QTest::addColumn<QStringList>("profiles"); // new messages|replies, by profile

    // Only the matching column becomes 0: for id 5, "5|6" turns into "0|6" and "6|5" into "6|0",
    // while "6|6" stays.
    QTest::newRow("used for new messages by one account and for replies by another")
        << 5 << QStringList({ "0|6", "6|0", "6|6" });
    // A reset that matches no row still has to report success.
    QTest::newRow("used by no account") << 9 << QStringList({ "5|6", "6|5", "6|6" });
}

void TestSignatureRows::resetSignatureIdReference()
{
    QFETCH(int, signatureId);
    QFETCH(QStringList, profiles);

    RawDb raw { QByteArray() };
    // No signature is added here: ids 5 and 6 exist only as numbers in the profiles.
    QVERIFY(raw.exec("INSERT INTO profile(profile_name, email, signature_id_new_messages, "
                     "signature_id_replies_forwards) VALUES ('a', 'a@example.org', 5, 6), "
                     "('b', 'b@example.org', 6, 5), ('c', 'c@example.org', 6, 6)"));
    QVERIFY(m_store->resetSignatureIdReference(signatureId));
    QCOMPARE(
        raw.rows("SELECT signature_id_new_messages, signature_id_replies_forwards FROM profile ORDER BY id"), profiles);
}

QTEST_GUILESS_MAIN(TestSignatureRows)
#include "tst_signaturerows.moc"
