/*
 * Tests the message value class on its own, with no parser and no stored file. The first two tests
 * check a fresh object, a trip through QVariant and the split of attachments by type. The other
 * three are table-driven: Qt Test runs the `_data` slot first, then calls the slot of the same
 * name once for each row, which fetches its columns by name. Those feed header text to a setter or
 * parse method and compare what the getter returns. Each slot makes its own message, so no state
 * passes from one test or row to the next.
 */
#include "MimeMessage.h"

#include <QtTest>

class TestMimeMessage : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void attachmentsAndInlineImages();
    void messageId_data();
    void messageId();
    void idLists_data();
    void idLists();
    void headerDate_data();
    void headerDate();
};

void TestMimeMessage::defaults()
{
    const MimeMessage m;
    QCOMPARE(m.priority(), 1);
    QCOMPARE(m.emailType(), 0);
    QCOMPARE(m.id(), 0);
    QCOMPARE(m.profileId(), 0);
    QVERIFY(!m.needsEncryption() && !m.isEncrypted() && !m.isSpam() && !m.isFavorite());
    QVERIFY(m.from().isEmpty() && m.subject().isEmpty() && m.textBody().isEmpty() && m.htmlBody().isEmpty());
    QVERIFY(m.date().isNull() && m.receivedDate().isNull());
    QVERIFY(m.to().isEmpty() && m.cc().isEmpty() && m.bcc().isEmpty());
    QVERIFY(m.attachments().isEmpty() && m.inlineImages().isEmpty() && m.publicKeys().isEmpty());
    QVERIFY(m.uuid().isEmpty() && m.mimeFile().isEmpty() && m.messageId().isEmpty());
    QVERIFY(m.inReplyTo().isEmpty() && m.references().isEmpty());

    // The value survives a queued connection.
    qRegisterMetaType<MimeMessage>("MimeMessage");
    // Both values differ from the defaults, so the comparison fails if the variant hands back a
    // newly made message.
    MimeMessage filled;
    filled.setSubject(QStringLiteral("s"));
    filled.setPriority(2);
    // A queued connection copies its arguments through the registered meta type. QVariant does the
    // same, so no event loop is needed here.
    const QVariant v = QVariant::fromValue(filled);
    QCOMPARE(v.value<MimeMessage>().subject(), QStringLiteral("s"));
    QCOMPARE(v.value<MimeMessage>().priority(), 2);
}

void TestMimeMessage::attachmentsAndInlineImages()
{
    MimeMessage m;
    // The last member is the type: 0 must file the entry under inlineImages(), while 1 and 5 must
    // go to attachments().
    const MimeAttachment image1 { QStringLiteral("/f/a/b/ab-1"), QStringLiteral("one.png"), 0 };
    const MimeAttachment file { QStringLiteral("/f/c/d/cd-1"), QStringLiteral("doc.pdf"), 1 };
    const MimeAttachment image2 { QStringLiteral("/f/e/f/ef-1"), QStringLiteral("two.gif"), 0 };
    const MimeAttachment odd { QStringLiteral("/f/g/h/gh-1"), QStringLiteral("odd.bin"), 5 };
    m.addAttachment(image1);
    QVERIFY(m.attachments().isEmpty());
    m.addAttachment(file);
    m.addAttachment(image2);
    m.addAttachment(odd);
    QCOMPARE(m.inlineImages(), (QList<MimeAttachment> { image1, image2 }));
    QCOMPARE(m.attachments(), (QList<MimeAttachment> { file, odd }));
    // Images come first and files after them, whatever the order of adding; within each group that
    // order is kept.
    QCOMPARE(m.allAttachments(), (QList<MimeAttachment> { image1, image2, file, odd }));
}

void TestMimeMessage::messageId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("brackets are removed") << QStringLiteral("<abc@example.com>") << QStringLiteral("abc@example.com");
    QTest::newRow("first bracketed id wins") << QStringLiteral(" x <one@a> <two@b>") << QStringLiteral("one@a");
    QTest::newRow("text without < stays as it is") << QStringLiteral("plain@id") << QStringLiteral("plain@id");
    QTest::newRow("< without a bracketed id gives empty") << QStringLiteral("<>broken") << QString();
}

void TestMimeMessage::messageId()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    MimeMessage m;
    // An earlier value is in place, so the row that expects an empty id shows that the old one is
    // overwritten.
    m.setMessageId(QStringLiteral("previous@id"));
    m.setMessageId(text);
    QCOMPARE(m.messageId(), expected);
}

void TestMimeMessage::idLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("three ids, one on a folded line")
        << QStringLiteral("<a@x> <b@y>\r\n\t<c@z>") << QStringList { "a@x", "b@y", "c@z" };
    QTest::newRow("text outside brackets is ignored")
        << QStringLiteral("see <a@x> and (comment) <b@y>") << QStringList { "a@x", "b@y" };
    // This differs from setMessageId(), which keeps text without brackets as the id; a list takes
    // bracketed ids alone.
    QTest::newRow("no bracketed id empties the list") << QStringLiteral("a@x b@y") << QStringList();
}

void TestMimeMessage::idLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    MimeMessage m;
    // Old entries show that parsing replaces a list and does not append to it.
    m.setInReplyTo({ QStringLiteral("old") });
    m.setReferences({ QStringLiteral("old1"), QStringLiteral("old2") });
    m.parseInReplyTo(text);
    m.parseReferences(text);
    QCOMPARE(m.inReplyTo(), expected);
    QCOMPARE(m.references(), expected);
}

void TestMimeMessage::headerDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    // The expected times are in UTC: 10:00 at +0300 is 07:00, and 10:00 at -0500 is 15:00.
    const QDate jan1(2019, 1, 1);
    QTest::newRow("positive zone is subtracted")
        << QStringLiteral("Tue, 1 Jan 2019 10:00:00 +0300") << QDateTime(jan1, QTime(7, 0), Qt::UTC);
    QTest::newRow("negative zone with comment is added")
        << QStringLiteral("Tue, 1 Jan 2019 10:00:00 -0500 (EST)") << QDateTime(jan1, QTime(15, 0), Qt::UTC);
    QTest::newRow("no weekday, zone +0000 keeps day and time")
        << QStringLiteral("1 Jan 2019 10:00:00 +0000") << QDateTime(jan1, QTime(10, 0), Qt::UTC);
    // 23:30 less 5:30 gives 18:00 on the same day, so the minutes of the zone count too.
    QTest::newRow("two-digit day and half-hour zone")
        << QStringLiteral("Mon, 31 Dec 2018 23:30:00 +0530") << QDateTime(QDate(2018, 12, 31), QTime(18, 0), Qt::UTC);
    // 22:00 plus 3:00 is 01:00 on the next day, so the date has to move with the time.
    QTest::newRow("zone crosses midnight")
        << QStringLiteral("Tue, 1 Jan 2019 22:00:00 -0300") << QDateTime(QDate(2019, 1, 2), QTime(1, 0), Qt::UTC);
    QTest::newRow("zone name instead of a number is invalid")
        << QStringLiteral("Tue, 1 Jan 2019 10:00:00 GMT") << QDateTime();
    QTest::newRow("missing seconds is invalid") << QStringLiteral("Tue, 1 Jan 2019 10:00 +0300") << QDateTime();
    QTest::newRow("garbage is invalid") << QStringLiteral("yesterday-ish") << QDateTime();
    QTest::newRow("empty is invalid") << QString() << QDateTime();
}

void TestMimeMessage::headerDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    MimeMessage m;
    m.parseDate(text);
    m.parseReceivedDate(text);
    if (!expected.isValid()) {
        QVERIFY(!m.date().isValid());
        QVERIFY(!m.receivedDate().isValid());
        return;
    }
    QCOMPARE(m.date(), expected);
    // QDateTime compares instants, so an equal local time would pass the line above; the spec
    // needs its own check.
    QCOMPARE(m.date().timeSpec(), Qt::UTC);
    QCOMPARE(m.receivedDate(), expected);
}

QTEST_GUILESS_MAIN(TestMimeMessage)
#include "tst_mimemessage.moc"
