// Addresses, accounts, sizes and message dates as the windows show them.
#include "Address.h"
#include "DisplayTexts.h"

#include <QDateTime>
#include <QTextDocument>
#include <QtTest>

// The slots bear the names of the global functions they test. Calls inside them therefore need the
// leading ::, because a bare name would resolve to the slot itself.
class TestDisplayTexts : public QObject
{
    Q_OBJECT

private slots:
    void formatFileSize_data();
    void formatFileSize();
    void addressDisplayText_data();
    void addressDisplayText();
    void addressLists();
    void ownAddressLeftOut();
    void messageDateText_data();
    void messageDateText();
    void oneLineText_data();
    void oneLineText();
    void plainLinesShowAsTheyStand();
};

void TestDisplayTexts::formatFileSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << quint64(0) << "0.00 bytes";
    // The unit changes at exactly 1024, not at 1000, and plain bytes carry two decimals like the
    // larger units.
    QTest::newRow("just under a kilobyte") << quint64(1023) << "1023.00 bytes";
    QTest::newRow("one kilobyte") << quint64(1024) << "1.00 KB";
    QTest::newRow("a kilobyte and a half") << quint64(1536) << "1.50 KB";
    QTest::newRow("one megabyte") << quint64(1048576) << "1.00 MB";
    // 2^50 bytes divided by 2^40 gives 1024, and TB is the last unit, so the number grows instead.
    // The cast comes before the shift because an int cannot be shifted by 50.
    QTest::newRow("beyond terabytes stays in TB") << (quint64(1) << 50) << "1024.00 TB";
}

void TestDisplayTexts::formatFileSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(::formatFileSize(bytes), text);
}

void TestDisplayTexts::addressDisplayText_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("text");
    // A given alias supplies the name, stripped of its surrounding double quotes.
    QTest::newRow("quoted alias loses its quotes") << "john@example.org"
                                                   << "\"John Smith\""
                                                   << "John Smith <john@example.org>";
    // With an empty alias the address text is itself split into name and address. Where that
    // yields no name, as in the two rows below, the bare address is shown without angle brackets.
    QTest::newRow("name part of the text when no alias") << "Jane Doe <jane@example.org>"
                                                         << ""
                                                         << "Jane Doe <jane@example.org>";
    QTest::newRow("bare address") << "bare@example.org"
                                  << ""
                                  << "bare@example.org";
    QTest::newRow("angle brackets without a name") << "<bare@example.org>"
                                                   << ""
                                                   << "bare@example.org";
}

void TestDisplayTexts::addressDisplayText()
{
    QFETCH(QString, address);
    QFETCH(QString, alias);
    QFETCH(QString, text);
    QCOMPARE(::addressDisplayText(Address(1, 1, address, alias, Address::To)), text);
}

void TestDisplayTexts::addressLists()
{
    const QList<Address> addresses = { Address(1, 1, "a@x.org", "A", Address::To),
        Address(2, 1, "b@x.org", "", Address::Cc), Address(3, 1, "c@x.org", "", Address::To),
        Address(4, 1, "d@x.org", "", 7), Address(5, 1, "e@x.org", "", Address::Bcc) };
    QString to = QStringLiteral("kept");
    QString cc;
    QString bcc;
    ::addressesToStrings(addresses, to, cc, bcc);
    QCOMPARE(to, QStringLiteral("keptA <a@x.org>, c@x.org"));
    QCOMPARE(cc, QStringLiteral("b@x.org"));
    QCOMPARE(bcc, QStringLiteral("e@x.org"));
}

void TestDisplayTexts::ownAddressLeftOut()
{
    const QList<Address> addresses = { Address(1, 1, "me@x.org", "", Address::To),
        Address(2, 1, "Other <other@x.org>", "", Address::To), Address(3, 1, "Me <me@x.org>", "", Address::Cc),
        Address(4, 1, "ME@x.org", "", Address::Cc), Address(5, 1, "third@x.org", "", Address::Cc) };
    QString to;
    QString cc;
    QString bcc;
    ::addressesToStringsExcept(addresses, to, cc, bcc, QStringLiteral("me@x.org"));
    QCOMPARE(to, QStringLiteral("Other <other@x.org>"));
    QCOMPARE(cc, QStringLiteral("ME@x.org, third@x.org"));
    QCOMPARE(bcc, QString());
}

void TestDisplayTexts::messageDateText_data()
{
    // The locale is part of each row, so the expected texts do not depend on the settings of the
    // machine that runs the test.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("date"); // a null date stands for today at 09:05
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("text"); // "{today}": today's short date
    const QDateTime yearEnd(QDate(2016, 12, 31), QTime(12, 0));
    // The enum values travel as int because the column is declared as int; the test casts them
    // back to MessageDateForm.
    const int card = int(MessageDateForm::Card);
    const int head = int(MessageDateForm::Head);
    const int cell = int(MessageDateForm::Cell);
    const int full = int(MessageDateForm::Full);
    // An earlier day gives the date alone on a card and in a head; a cell and the full form add
    // the time.
    QTest::newRow("an earlier day on a list card: the short date") << "C" << yearEnd << card << "31 Dec 2016";
    QTest::newRow("the same date in a message's head") << "C" << yearEnd << head << "31 Dec 2016";
    QTest::newRow("the same date in a table cell, with its time") << "C" << yearEnd << cell << "31 Dec 2016 12:00:00";
    QTest::newRow("German: the locale's date in the list") << "de_DE" << yearEnd << card << "31.12.16";
    QTest::newRow("German: the same in the table") << "de_DE" << yearEnd << cell << "31.12.16 12:00";
    QTest::newRow("US English: month first") << "en_US" << yearEnd << card << "12/31/16";
    // For today the forms part differently: a card drops the date and keeps the time, while a
    // head, which shows no time for earlier days, now shows both.
    QTest::newRow("today on a list card: the time alone") << "C" << QDateTime() << card << "09:05:00";
    QTest::newRow("today in a head: the date and the time") << "C" << QDateTime() << head << "{today} 09:05:00";
    QTest::newRow("today in a table cell: the date and the time") << "C" << QDateTime() << cell << "{today} 09:05:00";
    QTest::newRow("a message's whole head: the date and the time") << "C" << yearEnd << full << "31 Dec 2016 12:00:00";
    QTest::newRow("US English: the whole head in the locale's form")
        << "en_US" << yearEnd << full << "12/31/16 12:00 PM";
}

// One date form for the list, the table and the preview: the locale's short
// date, with the time where each place shows it.
void TestDisplayTexts::messageDateText()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, date);
    QFETCH(int, form);
    QFETCH(QString, text);
    const QLocale shownIn(locale);
    if (date.isNull())
        date = QDateTime(QDate::currentDate(), QTime(9, 5));
    // The placeholder is filled with the same locale that is passed to messageDateText(), so the
    // expected date follows the row's format.
    text.replace(QLatin1String("{today}"), shownIn.toString(QDate::currentDate(), QLocale::ShortFormat));
    QCOMPARE(::messageDateText(date, MessageDateForm(form), shownIn), text);
    // A null date gives an empty text in every form. It needs a new QDateTime() because the row's
    // own null date may have been replaced by today above.
    QCOMPARE(::messageDateText(QDateTime(), MessageDateForm(form), shownIn), QString());
}

void TestDisplayTexts::oneLineText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("line");
    QTest::newRow("a plain line stays") << "-ERR Host not found" << 300 << "-ERR Host not found";
    // Only the control characters themselves are dropped. The escape goes, but the printable
    // "[31m" after it stays as ordinary text.
    QTest::newRow("bell, escape, backspace and delete go")
        << QStringLiteral("-ERR a\abc\x1b[31md\be\x7f") << 300 << "-ERR abc[31mde";
    // Characters from U+0080 to U+009F vanish without leaving a space, unlike line breaks and
    // tabs.
    QTest::newRow("C1 controls go") << QStringLiteral("x\u0080y\u009bz") << 300 << "xyz";
    // A run of breaks counts once: the three characters CR, LF and tab become one space. U+2028 is
    // a break too, and the final line feed leaves no trailing space.
    QTest::newRow("line breaks and tabs become one space") << "-ERR first\r\n\tsecond\u2028third\n"
                                                           << 300 << "-ERR first second third";
    QTest::newRow("markup stays text") << "<h1>big</h1><img src=\"file:///x.png\">" << 300
                                       << "<h1>big</h1><img src=\"file:///x.png\">";
    // The ellipsis counts towards the limit: 299 characters and the ellipsis make 300.
    QTest::newRow("a long text is cut with an ellipsis")
        << QString(60000, QLatin1Char('x')) << 300 << QString(299, QLatin1Char('x')) + QChar(0x2026);
    QTest::newRow("exactly the most stays whole")
        << QString(10, QLatin1Char('y')) << 10 << QString(10, QLatin1Char('y'));
    // The text has 8 UTF-16 units, as the emoji takes two. A limit of 5 leaves 4 before the
    // ellipsis, which would be "abc" and the first half of the emoji. That half is dropped as
    // well, so the result has 4 units.
    QTest::newRow("no half of a pair before the ellipsis")
        << QStringLiteral("abc\U0001F600def") << 5 << QStringLiteral("abc\u2026");
}

void TestDisplayTexts::oneLineText()
{
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(QString, line);
    QCOMPARE(::oneLineText(text, maxChars), line);
}

// Rich text that a reader sees as the plain lines, markup and all.
void TestDisplayTexts::plainLinesShowAsTheyStand()
{
    const QStringList lines = { "a <table><tr><td>cell</td></tr></table> & <a href=\"http://x\">link</a>",
        "<img src=\"file:///etc/x.png\"> second" };
    const QString rich = ::plainLinesAsRichText(lines);
    // A widget that detects the text format by itself must take the result for rich text, or it
    // would show the escaped entities literally.
    QVERIFY(Qt::mightBeRichText(rich));
    QTextDocument document;
    document.setHtml(rich);
    // The round trip through QTextDocument proves that tags, the ampersand and quotes come back
    // unchanged, with one line feed between the two lines.
    QCOMPARE(document.toPlainText(), lines.join(QLatin1Char('\n')));
    // The raw source must hold neither tag, so a viewer has no table to lay out and no image to
    // load.
    QVERIFY(!rich.contains("<table"));
    QVERIFY(!rich.contains("<img"));
}

QTEST_MAIN(TestDisplayTexts)
#include "tst_displaytexts.moc"
