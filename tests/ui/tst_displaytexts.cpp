// Addresses, accounts and sizes as the windows show them.
#include "Address.h"
#include "DisplayTexts.h"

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

QTEST_MAIN(TestDisplayTexts)
#include "tst_displaytexts.moc"
