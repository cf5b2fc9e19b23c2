// Addresses, accounts, sizes and message dates as the windows show them.
#include "Address.h"
#include "DisplayTexts.h"

#include <QDateTime>
#include <QtTest>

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
};

void TestDisplayTexts::formatFileSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << quint64(0) << "0.00 bytes";
    QTest::newRow("just under a kilobyte") << quint64(1023) << "1023.00 bytes";
    QTest::newRow("one kilobyte") << quint64(1024) << "1.00 KB";
    QTest::newRow("a kilobyte and a half") << quint64(1536) << "1.50 KB";
    QTest::newRow("one megabyte") << quint64(1048576) << "1.00 MB";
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
    QTest::newRow("quoted alias loses its quotes") << "john@example.org"
                                                   << "\"John Smith\""
                                                   << "John Smith <john@example.org>";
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
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("date"); // a null date stands for today at 09:05
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("text"); // "{today}": today's short date
    const QDateTime yearEnd(QDate(2016, 12, 31), QTime(12, 0));
    const int card = int(MessageDateForm::Card);
    const int head = int(MessageDateForm::Head);
    const int cell = int(MessageDateForm::Cell);
    QTest::newRow("an earlier day on a list card: the short date") << "C" << yearEnd << card << "31 Dec 2016";
    QTest::newRow("the same date in a message's head") << "C" << yearEnd << head << "31 Dec 2016";
    QTest::newRow("the same date in a table cell, with its time") << "C" << yearEnd << cell << "31 Dec 2016 12:00:00";
    QTest::newRow("German: the locale's date in the list") << "de_DE" << yearEnd << card << "31.12.16";
    QTest::newRow("German: the same in the table") << "de_DE" << yearEnd << cell << "31.12.16 12:00";
    QTest::newRow("US English: month first") << "en_US" << yearEnd << card << "12/31/16";
    QTest::newRow("today on a list card: the time alone") << "C" << QDateTime() << card << "09:05:00";
    QTest::newRow("today in a head: the date and the time") << "C" << QDateTime() << head << "{today} 09:05:00";
    QTest::newRow("today in a table cell: the date and the time") << "C" << QDateTime() << cell << "{today} 09:05:00";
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
    text.replace(QLatin1String("{today}"), shownIn.toString(QDate::currentDate(), QLocale::ShortFormat));
    QCOMPARE(::messageDateText(date, MessageDateForm(form), shownIn), text);
    QCOMPARE(::messageDateText(QDateTime(), MessageDateForm(form), shownIn), QString());
}

QTEST_MAIN(TestDisplayTexts)
#include "tst_displaytexts.moc"
