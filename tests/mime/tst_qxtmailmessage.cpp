/*
 * Checks the value behaviour of QxtMailMessage: what a default-constructed record holds, which
 * list a recipient lands in, and whether changing a copy leaves its source alone. Each test
 * function builds its own records, so they share no state and can run in any order. The recipient
 * test is data-driven and runs once per row of its _data function.
 */
#include "QxtMailMessage.h"

#include <QtTest>

class TestQxtMailMessage : public QObject
{
    Q_OBJECT

private slots:
    void newRecordIsEmpty();
    void recipientsGoToTheirKind_data();
    void recipientsGoToTheirKind();
    void copiesDetachOnWrite();
};

void TestQxtMailMessage::newRecordIsEmpty()
{
    const QxtMailMessage mail;
    QVERIFY(mail.recipients(QxtMailMessage::To).isEmpty());
    QVERIFY(mail.recipients(QxtMailMessage::Cc).isEmpty());
    QVERIFY(mail.recipients(QxtMailMessage::Bcc).isEmpty());
    QVERIFY(mail.sender().isEmpty());
    QVERIFY(mail.contentFile().isEmpty());
    QVERIFY(mail.key().isEmpty());
}

void TestQxtMailMessage::recipientsGoToTheirKind_data()
{
    // Kinds travel as plain int so that rows can also hold values outside the three the test reads
    // back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("listedUnder");
    QTest::newRow("To") << 0 << 0;
    QTest::newRow("Cc") << 1 << 1;
    QTest::newRow("Bcc") << 2 << 2;
    // Both addresses are added with kind 7; the loop must then find them at k = 0 and see empty
    // lists at k = 1 and 2.
    QTest::newRow("kind 7 counts as To") << 7 << 0;
    QTest::newRow("kind -1 counts as To") << -1 << 0;
}

void TestQxtMailMessage::recipientsGoToTheirKind()
{
    QFETCH(int, kind);
    QFETCH(int, listedUnder);
    QxtMailMessage mail;
    mail.addRecipient(QStringLiteral("Ann <ann@example.com>"), QxtMailMessage::RecipientType(kind));
    mail.addRecipient(QStringLiteral("bob@example.com"), QxtMailMessage::RecipientType(kind));
    for (int k = 0; k < 3; ++k) {
        const QStringList list = mail.recipients(QxtMailMessage::RecipientType(k));
        // QCOMPARE on the whole list also pins insertion order and the unchanged "Name <address>"
        // text.
        if (k == listedUnder)
            QCOMPARE(
                list, (QStringList { QStringLiteral("Ann <ann@example.com>"), QStringLiteral("bob@example.com") }));
        else
            QVERIFY(list.isEmpty());
    }
    // Asking with an unknown kind reads the To list.
    QCOMPARE(mail.recipients(QxtMailMessage::RecipientType(9)), mail.recipients(QxtMailMessage::To));
}

void TestQxtMailMessage::copiesDetachOnWrite()
{
    QxtMailMessage original;
    original.setSender(QStringLiteral("Ann<ann@example.com>"));
    original.addRecipient(QStringLiteral("bob@example.com"));
    original.setContentFile(QStringLiteral("/data/1/abc"));
    original.setKey(QByteArray(64, 'a'));

    QxtMailMessage copy = original;
    QCOMPARE(copy.sender(), original.sender());
    copy.setSender(QStringLiteral("Other<other@example.com>"));
    copy.addRecipient(QStringLiteral("carol@example.com"), QxtMailMessage::Bcc);
    copy.setContentFile(QStringLiteral("/elsewhere"));
    // An empty key differs from the 64 bytes set above, so a write leaking into the original would
    // show.
    copy.setKey(QByteArray());

    QCOMPARE(original.sender(), QStringLiteral("Ann<ann@example.com>"));
    QVERIFY(original.recipients(QxtMailMessage::Bcc).isEmpty());
    QCOMPARE(original.contentFile(), QStringLiteral("/data/1/abc"));
    QCOMPARE(original.key(), QByteArray(64, 'a'));

    QxtMailMessage assigned;
    assigned = copy;
    // Only carol is expected, since bob was not added as Bcc.
    QCOMPARE(assigned.recipients(QxtMailMessage::Bcc), QStringList { QStringLiteral("carol@example.com") });
}

QTEST_GUILESS_MAIN(TestQxtMailMessage)
#include "tst_qxtmailmessage.moc"
