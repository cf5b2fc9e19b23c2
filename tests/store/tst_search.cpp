// Message search: which fields are searched, how the search text matches
// (wildcards, escapes, case), the folders searched, and paging and counts.

#include "MessageFixture.h"
#include "Utils.h"

#include <QtTest>

using namespace StoreTest;

namespace {

struct Message
{
    const char *name;
    const char *from;
    const char *subject;
    const char *text;
    const char *html;
    const char *to;
    const char *cc;
    const char *bcc;
};

// Inbox messages of account 1, each made to match (or not) one search row.
const Message kMessages[] = {
    { "pct", "x@e", "save 50% now", "", "", "", "", "" },
    { "fifty", "x@e", "50 apples", "", "", "", "", "" },
    { "underscore", "x@e", "a_b", "", "", "", "", "" },
    { "axb", "x@e", "axb", "", "", "", "", "" },
    { "cab", "x@e", "", "a taxi cab", "", "", "", "" },
    { "endPct", "x@e", "the end%", "", "", "", "", "" },
    { "endless", "x@e", "endless", "", "", "", "", "" },
    { "hello", "x@e", "hello world", "", "", "", "", "" },
    { "cyrillic", "x@e", "привет мир", "", "", "", "", "" },
    { "bccOnly", "x@e", "", "", "", "", "", "hidden@bcc.example" },
    { "htmlOnly", "x@e", "", "", "<b>htmlonly</b>", "", "", "" },
    { "to", "x@e", "", "", "", "bob@to.example", "", "" },
    { "twice", "x@e", "twice", "", "", "", "twice@cc.example", "" },
    { "sender", "Alice <alice@from.example>", "", "", "", "", "", "" },
    { "quote", "x@e", "it's here", "", "", "", "", "" },
};

bool addSearchMailbox(MessageFixture &fixture)
{
    for (const Message &m : kMessages) {
        Email email;
        email.setProfileId(1);
        email.setFromAddress(QString::fromUtf8(m.from));
        email.setSubject(QString::fromUtf8(m.subject));
        email.setEmailText(QString::fromUtf8(m.text));
        email.setEmailHtml(QString::fromUtf8(m.html));
        if (!fixture.add(m.name, email))
            return false;
        const int id = fixture.id(m.name);
        const QPair<const char *, Address::AddressType> recipients[]
            = { { m.to, Address::To }, { m.cc, Address::Cc }, { m.bcc, Address::Bcc } };
        for (const auto &recipient : recipients) {
            if (!*recipient.first)
                continue;
            Address address(0, id, QString::fromUtf8(recipient.first), QString(), recipient.second);
            if (!fixture.db().addAddress(&address))
                return false;
        }
    }
    return true;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void folders_data();
    void folders();
    void pagingAndCounts();
};

void TestSearch::matching_data()
{
    QTest::addColumn<QString>("userText");
    QTest::addColumn<bool>("escaped");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("50% escaped matches the percent sign only") << "50%" << true << QStringList { "pct" };
    QTest::newRow("50% unescaped is a wildcard") << "50%" << false << QStringList { "fifty", "pct" };
    QTest::newRow("a_b escaped does not match axb") << "a_b" << true << QStringList { "underscore" };
    QTest::newRow("a_b unescaped matches axb") << "a_b" << false << QStringList { "axb", "underscore" };
    QTest::newRow("a backslash makes the next character literal") << "a\\b" << true << QStringList { "cab" };
    QTest::newRow("a trailing backslash makes the closing wildcard literal")
        << "end\\" << true << QStringList { "endPct" };
    QTest::newRow("ASCII letters fold case") << "HELLO" << true << QStringList { "hello" };
    QTest::newRow("Cyrillic capitals do not fold") << "ПРИВЕТ" << true << QStringList {};
    QTest::newRow("Cyrillic in its own case") << "привет" << true << QStringList { "cyrillic" };
    QTest::newRow("Bcc recipients are not searched") << "hidden@bcc" << true << QStringList {};
    QTest::newRow("the HTML body is not searched") << "htmlonly" << true << QStringList {};
    QTest::newRow("a To recipient is searched") << "BOB@to" << true << QStringList { "to" };
    QTest::newRow("subject and Cc both match: one row") << "twice" << true << QStringList { "twice" };
    QTest::newRow("the sender text is searched") << "alice@from" << true << QStringList { "sender" };
    QTest::newRow("a quote is an ordinary character") << "it's" << true << QStringList { "quote" };
    QTest::newRow("statement text in the search text is only text")
        << "'); DELETE FROM email; --" << true << QStringList {};
    QStringList all;
    for (const Message &m : kMessages)
        all << m.name;
    QTest::newRow("an empty text matches every message") << "" << true << sorted(all);
}

void TestSearch::matching()
{
    QFETCH(QString, userText);
    QFETCH(bool, escaped);
    QFETCH(QStringList, found);

    MessageFixture fixture;
    QVERIFY(addSearchMailbox(fixture));
    const QString text = escaped ? Utils::escapeLikePattern(userText) : userText;
    bool ok = false;
    const QList<Email> list = fixture.db().searchEmails(1, InboxEmail, text, -1, Qt::AscendingOrder, 1, &ok, true);
    QVERIFY(ok);
    QCOMPARE(sorted(fixture.names(list)), found);
    ok = false;
    QCOMPARE(fixture.db().searchEmailsCount(1, InboxEmail, text, &ok, true), found.size());
    QVERIFY(ok);
    QCOMPARE(fixture.db().rows("SELECT count(*) FROM email").value(0).toInt(), int(std::size(kMessages)));
}

void TestSearch::folders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("Inbox") << "inbox" << QStringList { "inbox", "inboxImp", "inboxRead" };
    QTest::newRow("Sent") << "sent" << QStringList { "favorite", "sent", "sentImp", "sentLocked" };
    QTest::newRow("user folder") << "A" << QStringList { "userImpMark", "userInbox" };
    QTest::newRow("Trash") << "trash" << QStringList { "favTrash", "trash", "trashSpam" };
    QTest::newRow("Spam, deleted spam included in list and count")
        << "spam" << QStringList { "spam", "spamImp", "trashSpam", "userSpam" };
    QTest::newRow("Favorite") << "favorite" << QStringList { "favorite", "userImpMark" };
    QTest::newRow("Important") << "important" << QStringList { "inboxImp", "userImpMark" };
}

void TestSearch::folders()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, found);

    MessageFixture fixture;
    // Every message's subject is its name; the account 2 copies must not show.
    QVERIFY(fixture.add(MessageFixture::mailbox()));
    DbManager &db = fixture.db();
    const Qt::SortOrder asc = Qt::AscendingOrder;
    const QString text; // a null text matches everything, as the empty one does
    bool listOk = false;
    bool countOk = false;
    QList<Email> list;
    int count = -1;
    if (folder == "inbox" || folder == "sent") {
        const int type = folder == "inbox" ? InboxEmail : SentEmail;
        list = db.searchEmails(1, type, text, -1, asc, 1, &listOk, true);
        count = db.searchEmailsCount(1, type, text, &countOk, true);
    } else if (folder == "A") {
        list = db.searchEmails(1, MessageFixture::folderId("A"), text, -1, asc, 1, &listOk, false);
        count = db.searchEmailsCount(1, MessageFixture::folderId("A"), text, &countOk, false);
    } else if (folder == "trash") {
        list = db.searchDeletedEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchDeletedEmailsCount(1, text, &countOk);
    } else if (folder == "spam") {
        list = db.searchSpamEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchSpamEmailsCount(1, text, &countOk);
    } else if (folder == "favorite") {
        list = db.searchFavoriteEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchFavoriteEmailsCount(1, text, &countOk);
    } else if (folder == "important") {
        list = db.searchImportantEmails(1, text, -1, asc, 1, &listOk);
        count = db.searchImportantEmailsCount(1, text, &countOk);
    }
    QVERIFY(listOk && countOk);
    QCOMPARE(sorted(fixture.names(list)), found);
    QCOMPARE(count, found.size());
}

void TestSearch::pagingAndCounts()
{
    MessageFixture fixture;
    // 120 matching messages whose subjects sort in reverse of their ids, and
    // some that do not match.
    for (int i = 0; i < 130; ++i) {
        Email email;
        email.setProfileId(1);
        email.setSubject(i < 120 ? QStringLiteral("Match %1").arg(999 - i) : QStringLiteral("other %1").arg(i));
        QVERIFY(fixture.add(QString::number(i), email));
    }
    DbManager &db = fixture.db();
    bool ok = false;
    QCOMPARE(db.searchEmailsCount(1, InboxEmail, "match", &ok, true), 120);
    QVERIFY(ok);

    QStringList seen;
    const int pageSizes[] = { 50, 50, 20, 0 };
    for (int page = 1; page <= 4; ++page) {
        ok = false;
        const QList<Email> rows = db.searchEmails(1, InboxEmail, "match", 4, Qt::AscendingOrder, page, &ok, true);
        QVERIFY(ok);
        QCOMPARE(rows.size(), pageSizes[page - 1]);
        for (const Email &email : rows)
            seen << email.subject();
    }
    QCOMPARE(seen.size(), 120);
    QStringList expected = seen;
    expected.sort();
    QCOMPARE(seen, expected); // ascending by subject across the pages
    // Descending by id; a sort position out of range fails and is reported.
    QCOMPARE(db.searchEmails(1, InboxEmail, "match", 0, Qt::DescendingOrder, 1, &ok, true).first().subject(),
        QStringLiteral("Match 880"));
    ErrorCapture errors;
    QVERIFY(db.searchEmails(1, InboxEmail, "match", 27, Qt::AscendingOrder, 1, &ok, true).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(errors.lines().size(), 1);
    QVERIFY(errors.lines().first().contains("searchEmails"));
}

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
