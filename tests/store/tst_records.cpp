// Stored record types: defaults, full constructors, derived tests and the
// text forms of the list columns.

#include "Address.h"
#include "AddressBook.h"
#include "AddressGroup.h"
#include "ApplicationSettings.h"
#include "Attachment.h"
#include "ConnectionSettings.h"
#include "Contact.h"
#include "CustomFolder.h"
#include "Email.h"
#include "ImportServer.h"
#include "OtherSettings.h"
#include "Profile.h"
#include "PublicKey.h"
#include "Signature.h"
#include "SignatureImage.h"
#include "SpamAddress.h"
#include "Uuid.h"

#include <QtTest>
#include <functional>

using Probe = std::function<QVariant()>;
// Lets a std::function be stored in a QVariant, which is how QtTest keeps the cells of a data
// table. Without it addColumn<Probe> in fieldValues_data would not compile.
Q_DECLARE_METATYPE(Probe)

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each private slot as a test. A slot whose name ends in _data is not a test of
    // its own: it fills the table first, then its partner runs once per row.
    void fieldValues_data();
    void fieldValues();
    void accountTypeTests_data();
    void accountTypeTests();
    void headerLists_data();
    void headerLists();
    void contactIds_data();
    void contactIds();
    void contactSetAllFollowsColumnOrder();
};

// Each row holds a closure rather than a value, so one short test body can cover many record
// types. The records are built when fieldValues calls the closure, not while the table is being
// filled.
void TestRecords::fieldValues_data()
{
    QTest::addColumn<Probe>("probe");
    // A QVariant column lets one table expect a bool, an int, a byte array or a list of strings.
    // Rows that check several fields turn them all into text and compare one list, so a failure
    // points to the first item that differs.
    QTest::addColumn<QVariant>("expected");

    // Defaults of a default-constructed record.
    QTest::newRow("a new record is not valid") << Probe([] { return QVariant(Email().isValid()); }) << QVariant(false);
    QTest::newRow("a record with id 0 is not valid") << Probe([] { return QVariant(Profile().id()); }) << QVariant(0);
    QTest::newRow("email importance is normal") << Probe([] { return QVariant(Email().importance()); }) << QVariant(1);
    QTest::newRow("email type is inbox") << Probe([] { return QVariant(Email().type()); }) << QVariant(0);
    QTest::newRow("email folder is none") << Probe([] { return QVariant(Email().customFolderId()); }) << QVariant(0);
    QTest::newRow("email dates are null")
        << Probe([] { return QVariant(Email().sendingDate().isNull() && Email().receivedDate().isNull()); })
        << QVariant(true);
    QTest::newRow("email key is empty") << Probe([] { return QVariant(Email().key().isEmpty()); }) << QVariant(true);
    // The flags are joined with "or", so a single flag that defaults to true turns the result to
    // true and fails the row. A new flag with a false default belongs in this chain.
    QTest::newRow("email flags are false") << Probe([] {
        const Email e;
        return QVariant(e.isRead() || e.isDeleted() || e.isMarked() || e.isSpam() || e.isLocked() || e.needEncrypted()
            || e.isCompletelyRemoved() || e.isRemoteContentBlocked());
    }) << QVariant(false);
    QTest::newRow("profile is active") << Probe([] { return QVariant(Profile().isActiveProfile()); }) << QVariant(true);
    QTest::newRow("profile is not a service account")
        << Probe([] { return QVariant(Profile().isNorvaneMail()); }) << QVariant(false);
    QTest::newRow("profile type is not classified") << Probe([] { return QVariant(Profile().type()); }) << QVariant(0);
    QTest::newRow("other settings keep 14 days")
        << Probe([] { return QVariant(OtherSettings().deleteAfterDays()); }) << QVariant(14);
    // The two flags are read from two separate temporary objects, which is enough because only the
    // defaults matter here.
    QTest::newRow("other settings delete nothing")
        << Probe([] { return QVariant(OtherSettings().deleteAfter() || OtherSettings().deleteTrashed()); })
        << QVariant(false);
    QTest::newRow("application settings inbox 0")
        << Probe([] { return QVariant(ApplicationSettings().checkInboxTime()); }) << QVariant(0);
    QTest::newRow("application settings outbox 0")
        << Probe([] { return QVariant(ApplicationSettings().checkOutboxTime()); }) << QVariant(0);
    QTest::newRow("application settings block remote content")
        << Probe([] { return QVariant(ApplicationSettings().isRemoteContentAllowed()); }) << QVariant(false);
    QTest::newRow("address book is not the collected one")
        << Probe([] { return QVariant(AddressBook().isCollected()); }) << QVariant(false);
    QTest::newRow("attachment is not fetched")
        << Probe([] { return QVariant(Attachment().isFetched()); }) << QVariant(false);
    QTest::newRow("group has no contacts")
        << Probe([] { return QVariant(AddressGroup().contactIds().isEmpty()); }) << QVariant(true);

    // Full constructors keep their argument order.
    QTest::newRow("address constructor") << Probe([] {
        // The two ids differ (4 and 9), as do the address and the alias, so arguments swapped
        // inside the constructor would change the list. The enum is compared by its number: Bcc
        // must stay 2.
        const Address a(4, 9, "to@example.org", "To", Address::Bcc);
        return QVariant(QStringList {
            QString::number(a.id()), QString::number(a.emailId()), a.address(), a.alias(), QString::number(a.type()) });
    }) << QVariant(QStringList { "4", "9", "to@example.org", "To", "2" });
    QTest::newRow("attachment constructor") << Probe([] {
        // QString::number prints a bool as 1 or 0, so the last "1" is the fetched flag and the one
        // before it is the attachment type.
        const Attachment a(5, 8, "a/b/abc", "report.pdf", Attachment::FileAttachment, true);
        return QVariant(QStringList { QString::number(a.id()), QString::number(a.emailId()), a.relativeFilePath(),
            a.name(), QString::number(a.type()), QString::number(a.isFetched()) });
    }) << QVariant(QStringList { "5", "8", "a/b/abc", "report.pdf", "1", "1" });
    QTest::newRow("connection settings constructor") << Probe([] {
        // The record id is 3 and the profile id is 2, so mixing up the two leading integers shows.
        // Outgoing is expected as the number 1.
        const ConnectionSettings c(3, 2, 1, ConnectionSettings::Outgoing, "smtp.example.org", 465, "user", "pw", 1);
        return QVariant(QStringList { QString::number(c.id()), QString::number(c.profileId()),
            QString::number(c.protocol()), QString::number(c.direction()), c.host(), QString::number(c.port()),
            c.username(), c.password(), QString::number(c.connectionType()) });
    }) << QVariant(QStringList { "3", "2", "1", "1", "smtp.example.org", "465", "user", "pw", "1" });
    QTest::newRow("uuid constructor leaves the download unset") << Probe([] {
        // This constructor takes no record id: 2 is the profile and 7 the email, while id() reads
        // 0. The last two expected items say that the download date is null ("1") and the server
        // copy is not marked as deleted ("0").
        const Uuid u(2, 7, "UID-1", true, "raw.eml");
        return QVariant(QStringList { QString::number(u.id()), QString::number(u.profileId()),
            QString::number(u.emailId()), u.uuid(), QString::number(u.decryptFailed()), u.mimeFile(),
            QString::number(u.downloadDate().isNull()), QString::number(u.deletedFromServer()) });
    }) << QVariant(QStringList { "0", "2", "7", "UID-1", "1", "raw.eml", "1", "0" });
    QTest::newRow("custom folder short constructor has id 0") << Probe([] {
        // With three arguments the integer is the profile id and the record id stays 0. The next
        // row passes two integers, and there the first one is the record id.
        const CustomFolder f(6, "Boss", "boss@example.org");
        return QVariant(
            QStringList { QString::number(f.id()), QString::number(f.profileId()), f.name(), f.emailFilter() });
    }) << QVariant(QStringList { "0", "6", "Boss", "boss@example.org" });
    QTest::newRow("custom folder full constructor") << Probe([] {
        // Here 11 is the record id and 6 the profile id. The empty filter must come back empty,
        // not replaced by some default.
        const CustomFolder f(11, 6, "Boss", "");
        return QVariant(
            QStringList { QString::number(f.id()), QString::number(f.profileId()), f.name(), f.emailFilter() });
    }) << QVariant(QStringList { "11", "6", "Boss", "" });
    QTest::newRow("signature constructor") << Probe([] {
        const Signature s(3, "Work", "<b>Me</b>");
        return QVariant(QStringList { QString::number(s.id()), s.name(), s.html() });
    }) << QVariant(QStringList { "3", "Work", "<b>Me</b>" });
    QTest::newRow("signature image constructor") << Probe([] {
        // The image's own id (4) comes before the id of the signature it belongs to (3), and the
        // stored path comes before the display name.
        const SignatureImage s(4, 3, "l/o/logo.png", "logo.png");
        return QVariant(
            QStringList { QString::number(s.id()), QString::number(s.signatureId()), s.relativeFilePath(), s.name() });
    }) << QVariant(QStringList { "4", "3", "l/o/logo.png", "logo.png" });
    QTest::newRow("spam address constructor has id 0") << Probe([] {
        // The two addresses differ only by the dot, so the row fails if the constructor stores
        // them in the wrong order.
        const SpamAddress s("ab@example.org", "a.b@example.org");
        return QVariant(QStringList { QString::number(s.id()), s.email(), s.emailOriginal() });
    }) << QVariant(QStringList { "0", "ab@example.org", "a.b@example.org" });
    QTest::newRow("import server constructor has id 0") << Probe([] {
        const ImportServer s("pop.example.org");
        return QVariant(QStringList { QString::number(s.id()), s.host() });
    }) << QVariant(QStringList { "0", "pop.example.org" });
    QTest::newRow("application settings constructor") << Probe([] {
        // The inbox time is the first argument and the outbox time the second; 60 and 120 differ
        // so that a swap is noticed.
        const ApplicationSettings s(60, 120, true);
        return QVariant(QStringList { QString::number(s.checkInboxTime()), QString::number(s.checkOutboxTime()),
            QString::number(s.isRemoteContentAllowed()) });
    }) << QVariant(QStringList { "60", "120", "1" });

    // Copies are independent values.
    QTest::newRow("a copied email keeps its own lists") << Probe([] {
        // The copy is changed after it was made, and then the first object is read. If both shared
        // their lists, a would show no reference and one id instead of "<1@x>" and two ids.
        Email a;
        a.setHdrReferences({ "<1@x>" });
        a.setReferencedEmailIds({ 1, 2 });
        Email b = a;
        b.setHdrReferences({});
        b.setReferencedEmailIds({ 3 });
        return QVariant(QStringList { a.hdrReferences().join(","), QString::number(a.referencedEmailIds().size()) });
    }) << QVariant(QStringList { "<1@x>", "2" });
    QTest::newRow("public key keeps its bytes") << Probe([] {
        PublicKey k;
        k.setEmailId(3);
        k.setKeyPem("-----BEGIN PUBLIC KEY-----\n");
        // The key is read from a copy, so the row covers both the setter and copying. The closing
        // newline is part of the comparison, so trimming the key would fail it.
        const PublicKey copy = k;
        return QVariant(copy.keyPem());
    }) << QVariant(QByteArray("-----BEGIN PUBLIC KEY-----\n"));
}

// Calls the row's closure once and compares whole QVariants; all knowledge about a record sits in
// the table.
void TestRecords::fieldValues()
{
    QFETCH(Probe, probe);
    QFETCH(QVariant, expected);
    QCOMPARE(probe(), expected);
}

void TestRecords::accountTypeTests_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("pro");
    QTest::addColumn<bool>("sentrel");
    // The list holds the neighbours of the two special numbers, 3 and 6, and a negative one, so a
    // range check such as "4 or more" in place of an exact match would fail. addRow formats the
    // number into the name, which keeps the row names distinct.
    for (int type : { 0, 1, 2, 3, 6, -1 })
        QTest::addRow("type %d is neither", type) << type << false << false;
    QTest::newRow("type 4 is pro") << 4 << true << false;
    QTest::newRow("type 5 is the HIPAA kind") << 5 << false << true;
}

// Both questions are asked for every type, so a number that answered yes to both would fail its
// row too.
void TestRecords::accountTypeTests()
{
    QFETCH(int, type);
    QFETCH(bool, pro);
    QFETCH(bool, sentrel);
    Profile profile;
    profile.setType(type);
    QCOMPARE(profile.isProAccount(), pro);
    QCOMPARE(profile.isSentrelAccount(), sentrel);
}

void TestRecords::headerLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("list");
    // False for the null text only: it reads as the same empty list as the empty text, and that
    // row already tests the way back.
    QTest::addColumn<bool>("roundTrip");
    QTest::newRow("two ids") << "<a@x>,<b@x>" << QStringList { "<a@x>", "<b@x>" } << true;
    // Empty items keep their place: three items come from two commas, and joining them gives the
    // same text again. Dropping the empty one would break the round trip.
    QTest::newRow("two commas give an empty item") << "<a@x>,,<b@x>" << QStringList { "<a@x>", "", "<b@x>" } << true;
    QTest::newRow("one item has no comma") << "<a@x>" << QStringList { "<a@x>" } << true;
    // A plain split of an empty text gives one empty item, so the conversion has to treat this
    // case on its own to return no item.
    QTest::newRow("empty text is no item") << "" << QStringList() << true;
    QTest::newRow("null text is no item") << QString() << QStringList() << false;
    QTest::newRow("trailing comma keeps the empty tail") << "<a@x>," << QStringList { "<a@x>", "" } << true;
}

void TestRecords::headerLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, list);
    QFETCH(bool, roundTrip);
    QCOMPARE(Email::headerListFromText(text), list);
    // Writing the list back must give the very text it was read from, so reading and writing have
    // to change together.
    if (roundTrip)
        QCOMPARE(Email::headerListToText(list), text);
}

void TestRecords::contactIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("ids");
    QTest::newRow("two ids") << "3,7" << QList<int> { 3, 7 };
    // Items are dropped one by one and reading goes on: the empty item, "word", 0 and -2 go, while
    // 3 and the 5 behind them stay in order.
    QTest::newRow("only integers above 0 are kept") << "3,,word,0,-2,5" << QList<int> { 3, 5 };
    QTest::newRow("empty text") << "" << QList<int>();
    QTest::newRow("only commas") << ",,," << QList<int>();
    // "0x10" must not be read as 16, nor "1e3" as 1000: only plain decimal digits count, so just
    // the 7 is left.
    QTest::newRow("not decimal") << "0x10,1e3,7" << QList<int> { 7 };
    // 99999999999 is above the largest int, 2147483647. It is dropped, not cut down to some other
    // id, and the 4 after it is still read.
    QTest::newRow("beyond int range") << "99999999999,4" << QList<int> { 4 };
}

void TestRecords::contactIds()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, ids);
    QCOMPARE(AddressGroup::contactIdsFromText(text), ids);
    // The checks of the writing side use fixed lists, so they repeat unchanged for each row. One
    // id gives no comma and no ids give an empty text.
    QCOMPARE(AddressGroup::contactIdsToText({ 3, 7 }), QStringLiteral("3,7"));
    QCOMPARE(AddressGroup::contactIdsToText({ 3 }), QStringLiteral("3"));
    QCOMPARE(AddressGroup::contactIdsToText({}), QString());
}

// setAll takes a long run of strings, where the compiler cannot notice two swapped arguments. Each
// value passed is therefore different, and the getters are read in the order of the arguments.
void TestRecords::contactSetAllFollowsColumnOrder()
{
    Contact c;
    // Set before setAll, so that the check after it shows that setAll leaves the record id alone.
    c.setId(42);
    c.setAll(5, "first", "middle", "last", "company", "job", "home@x", "work@x", "other@x", "display", "p-work",
        "p-mobile", "p-home", "p-other", "fax", "pager", "street 1", "notes");
    QCOMPARE(c.id(), 42);
    // This order must match the argument order of setAll. A field added there needs its getter at
    // the same place here and its value in the expected list.
    const QStringList got { QString::number(c.addressBookId()), c.firstName(), c.middleName(), c.lastName(),
        c.company(), c.jobTitle(), c.emailHome(), c.emailWork(), c.emailOther(), c.displayAs(), c.phoneNumberWork(),
        c.phoneNumberMobile(), c.phoneNumberHome(), c.phoneNumberOther(), c.fax(), c.pager(), c.address(), c.notes() };
    QCOMPARE(got,
        QStringList({ "5", "first", "middle", "last", "company", "job", "home@x", "work@x", "other@x", "display",
            "p-work", "p-mobile", "p-home", "p-other", "fax", "pager", "street 1", "notes" }));
    QVERIFY(c.hasEmailWork());
    QVERIFY(c.hasEmailOther());
    // A null address must count as having none, although an address was stored in the same object
    // before.
    c.setEmailOther(QString());
    QVERIFY(!c.hasEmailOther());
}

// Builds a main function with a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
