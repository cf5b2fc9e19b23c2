#include "EncodedWords.h"

#include <QTextCodec>
#include <QtTest>

class TestEncodedWords : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void encodeKeepsSurrogatePairsWhole();
    void encodeAddress_data();
    void encodeAddress();
    void decode_data();
    void decode();
    void roundTrip_data();
    void roundTrip();
    void charsetsInTurn();
};

void TestEncodedWords::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ASCII subject stays as it is")
        << QStringLiteral("Meeting at 10") << QByteArray("UTF-8") << QByteArray("Meeting at 10");
    QTest::newRow("empty text stays empty") << QString() << QByteArray("UTF-8") << QByteArray();
    QTest::newRow("30 Cyrillic letters make words of 21 and 9 characters")
        << QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыь") << QByteArray("UTF-8")
        << QByteArray("=?UTF-8?b?0LDQsdCy0LPQtNC10ZHQttC30LjQudC60LvQvNC90L7Qv9GA0YHRgtGD?= "
                      "=?UTF-8?b?0YTRhdGG0YfRiNGJ0YrRi9GM?=");
    QTest::newRow("unknown charset gives the Latin-1 bytes")
        << QStringLiteral("caf\u00e9") << QByteArray("no-such-charset") << QByteArray("caf\xe9");
    QTest::newRow("multi-byte charset: name written as given, no byte-order mark")
        << QStringLiteral("Привет") << QByteArray("utf-16be") << QByteArray("=?utf-16be?b?BB8EQAQ4BDIENQRC?=");
    QTest::newRow("Latin-1 text in a one-byte charset stays unencoded")
        << QStringLiteral("caf\u00e9") << QByteArray("ISO-8859-1") << QByteArray("caf\xe9");
}

void TestEncodedWords::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, expected);
    QCOMPARE(EncodedWords::encode(text, charset.constData()), expected);
}

void TestEncodedWords::encodeKeepsSurrogatePairsWhole()
{
    // 11 emoji are 22 code units: a cut after 21 units would split the last one.
    const QString text = QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀");
    const QByteArray encoded = EncodedWords::encode(text, "UTF-8");
    const QList<QByteArray> words = encoded.split(' ');
    QCOMPARE(words.size(), 2);
    for (const QByteArray &word : words) {
        QVERIFY(word.startsWith("=?UTF-8?b?") && word.endsWith("?="));
        const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12));
        QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes); // valid UTF-8 on its own
    }
    QCOMPARE(EncodedWords::decode(encoded), text);
}

void TestEncodedWords::encodeAddress_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("Cyrillic display name is encoded, address in brackets")
        << QStringList { QStringLiteral("Иван Петров <ivan@example.com>") }
        << QByteArray("=?UTF-8?b?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <ivan@example.com>");
    QTest::newRow("composed sender without blank before the bracket")
        << QStringList { QStringLiteral("John Smith<john@example.com>") }
        << QByteArray("John Smith <john@example.com>");
    QTest::newRow("bare address stays bare")
        << QStringList { QStringLiteral("ann@example.com") } << QByteArray("ann@example.com");
    QTest::newRow("name is simplified, comma kept unquoted")
        << QStringList { QStringLiteral("  Doe,   John  <john@example.com>") }
        << QByteArray("Doe, John <john@example.com>");
    QTest::newRow("list is joined by comma and blank") << QStringList { QStringLiteral("a@example.com"),
        QStringLiteral("Bee <b@example.com>") } << QByteArray("a@example.com, Bee <b@example.com>");
    QTest::newRow("empty list gives an empty value") << QStringList() << QByteArray();
}

void TestEncodedWords::encodeAddress()
{
    QFETCH(QStringList, addresses);
    QFETCH(QByteArray, expected);
    QCOMPARE(EncodedWords::encodeAddressList(addresses), expected);
    if (addresses.size() == 1)
        QCOMPARE(EncodedWords::encodeAddress(addresses.first()), expected);
}

void TestEncodedWords::decode_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("expected");

    QTest::newRow("adjacent words lose the blank between them")
        << QByteArray("=?UTF-8?b?0J/RgNC40LLQtdGC?= =?UTF-8?b?0LzQuNGA?=") << QStringLiteral("Приветмир");
    QTest::newRow("reply prefix keeps its blank before the decoded word")
        << QByteArray("Re: =?UTF-8?b?0J/RgNC40LLQtdGC?=") << QStringLiteral("Re: Привет");
    QTest::newRow("plain words between encoded words keep their blanks")
        << QByteArray("=?UTF-8?b?0LzQuNGA?= - =?UTF-8?q?caf=C3=A9?=") << QStringLiteral("мир - café");
    QTest::newRow("tab and blanks between adjacent words are dropped")
        << QByteArray("=?UTF-8?b?0LzQuNGA?=\t  =?UTF-8?b?0LzQuNGA?=") << QStringLiteral("мирмир");
    QTest::newRow("Q word: underscore is a blank, =3D an equals sign")
        << QByteArray("=?ISO-8859-1?Q?a_b=3Dc_caf=E9?=") << QStringLiteral("a b=c caf\u00e9");
    QTest::newRow("lower-case encoding letter") << QByteArray("=?utf-8?q?x=5Fy?=") << QStringLiteral("x_y");
    QTest::newRow("unknown charset decodes as UTF-8")
        << QByteArray("=?x-unknown?b?0LzQuNGA?=") << QStringLiteral("мир");
    QTest::newRow("word with empty encoding letter vanishes")
        << QByteArray("a =?UTF-8??abc?= b") << QStringLiteral("a b");
    QTest::newRow("charset with underscore does not match")
        << QByteArray("=?UTF_8?b?0LzQuNGA?=") << QStringLiteral("=?UTF_8?b?0LzQuNGA?=");
    QTest::newRow("value without words comes back as UTF-8 text")
        << QByteArray("Caf\xc3\xa9 au lait") << QStringLiteral("Caf\u00e9 au lait");
    QTest::newRow("single blank after the last word is dropped")
        << QByteArray("=?UTF-8?b?0LzQuNGA?= ") << QStringLiteral("мир");
    QTest::newRow("text after a word keeps its leading blank")
        << QByteArray("=?UTF-8?b?0LzQuNGA?= and more") << QStringLiteral("мир and more");
    QTest::newRow("empty payload yields nothing") << QByteArray("x=?UTF-8?b??=y") << QStringLiteral("xy");
    QTest::newRow("empty value") << QByteArray() << QString();
    QTest::newRow("value of a single blank is dropped") << QByteArray(" ") << QString();
    QTest::newRow("equals and question marks apart are plain text")
        << QByteArray("a = b? c ?= d") << QStringLiteral("a = b? c ?= d");
    QTest::newRow("folded words join up")
        << QByteArray("=?UTF-8?b?0J/RgNC4?=\r\n =?UTF-8?b?0LLQtdGC?=") << QStringLiteral("Привет");
}

void TestEncodedWords::decode()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, expected);
    QCOMPARE(EncodedWords::decode(header), expected);
}

void TestEncodedWords::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("long mixed subject") << QStringLiteral("Отчёт за квартал: итоги, планы и прочее — версия 2");
    QTest::newRow("exactly 21 characters") << QStringLiteral("абвгдеёжзийклмнопрсту");
    QTest::newRow("Greek and CJK") << QStringLiteral("Καλημέρα 你好世界");
}

void TestEncodedWords::roundTrip()
{
    QFETCH(QString, text);
    const QByteArray encoded = EncodedWords::encode(text, "UTF-8");
    for (char c : encoded)
        QVERIFY2(uchar(c) < 0x80, "encoded header text must be ASCII");
    QCOMPARE(EncodedWords::decode(encoded), text);
}

void TestEncodedWords::charsetsInTurn()
{
    // More charset names than a thread keeps with their codecs, known and
    // unknown, in different spellings, taken in turn and again: each text
    // decodes with its own charset every time.
    const QByteArray bytes("Fran\xe7ois \xc4\xd6 \xa4 \xe9t\xe9");
    const QList<QByteArray> charsets { "ISO-8859-1", "iso-8859-1", "UTF-8", "KOI8-R", "windows-1251", "ISO-8859-15",
        "no-such-charset", "latin1", "IBM866", "Shift_JIS", "ISO-8859-2", "utf8", "x-unknown", QByteArray(),
        "windows-1252", "Big5" };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < charsets.size(); ++i) {
            const QByteArray &charset = charsets.at((i * 7 + round) % charsets.size());
            QTextCodec *codec = QTextCodec::codecForName(charset);
            const QString expected = codec ? codec->toUnicode(bytes) : QString::fromUtf8(bytes);
            QCOMPARE(EncodedWords::toUnicode(charset, bytes), expected);
            if (!charset.isEmpty() && !charset.contains('_')) // the only names an encoded word can hold
                QCOMPARE(EncodedWords::decode("=?" + charset + "?b?" + bytes.toBase64() + "?="), expected);
        }
    }
    // The spellings of one charset give one text; different charsets differ.
    QCOMPARE(EncodedWords::toUnicode("iso-8859-1", bytes), EncodedWords::toUnicode("ISO-8859-1", bytes));
    QVERIFY(EncodedWords::toUnicode("KOI8-R", bytes) != EncodedWords::toUnicode("ISO-8859-1", bytes));
}

QTEST_GUILESS_MAIN(TestEncodedWords)
#include "tst_encodedwords.moc"
