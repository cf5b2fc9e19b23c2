/*
 * Pins what JsonReader::parse accepts, what it refuses and how deep it will nest. The reader is
 * looser than standard JSON in places, such as commas, unknown escapes and trailing text, and the
 * rows fix that tolerance as behaviour to keep. Results arrive as QVariant: maps, lists, strings,
 * bools and doubles, with an invalid QVariant for null. Since null and a null input both give an
 * invalid value, only the ok flag tells success from failure.
 */
#include "JsonReader.h"

#include <QFile>
#include <QtTest>

class TestJsonReader : public QObject
{
    Q_OBJECT
private slots:
    void values_data();
    void values();
    void failures_data();
    void failures();
    void nullTextSucceedsWithAnInvalidValue();
    void nestingDepth_data();
    void nestingDepth();
};

namespace {
// Builds the expected object. An invalid QVariant is inserted like any other value, so a JSON null
// must appear as a key that is present, not as a missing one.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap result;
    for (const auto &item : items)
        result.insert(item.first, item.second);
    return result;
}
} // namespace

void TestJsonReader::values_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("object of every kind")
        << R"({"s": "t", "n": -1.5, "t": true, "f": false, "z": null, "a": [], "o": {}})"
        << QVariant(map({ { "s", "t" }, { "n", -1.5 }, { "t", true }, { "f", false }, { "z", QVariant() },
               { "a", QVariantList() }, { "o", QVariantMap() } }));
    // Extra commas are tolerated between array elements only; after the colon of a key a comma is
    // an error, as a row in failures_data shows.
    QTest::newRow("doubled, leading and trailing commas are skipped")
        << "[,1,,2,]" << QVariant(QVariantList { 1.0, 2.0 });
    QTest::newRow("missing commas are accepted") << R"({"a":1 "b":2})" << QVariant(map({ { "a", 1.0 }, { "b", 2.0 } }));
    QTest::newRow("1e3 is 1000") << "1e3" << QVariant(1000.0);
    // A malformed number does not fail the parse. The text gives one element, 0, and not the two
    // elements 1 and -2 that the tolerance for missing commas might suggest.
    QTest::newRow("1-2 is 0") << "[1-2]" << QVariant(QVariantList { 0.0 });
    QTest::newRow("text after the first value is ignored") << "[1] trailing {" << QVariant(QVariantList { 1.0 });
    QTest::newRow("backslash u 0041 is A") << R"("\u0041")" << QVariant("A");
    QTest::newRow("backslash q adds nothing") << R"("a\qb")" << QVariant("ab");
    // The four characters are consumed although they are no hex digits, so the string holds
    // exactly one U+0000 and is not empty. With fewer than four left, the parse fails instead.
    QTest::newRow("u with four non-hex characters is U+0000") << R"("\uzzzz")" << QVariant(QString(QChar(0)));
    QTest::newRow("u with a 0x prefix is not hexadecimal") << R"("\u0x41")" << QVariant(QString(QChar(0)));
    QTest::newRow("simple escapes") << R"("\"\\\/\b\f\n\r\t")" << QVariant("\"\\/\b\f\n\r\t");
    QTest::newRow("control characters pass as they are") << "\"a\tb\nc\"" << QVariant("a\tb\nc");
    // The key opens with a single quote but closes with a double one: only the opening character
    // goes unchecked.
    QTest::newRow("a key begins after whatever opens it") << R"({'key": 1})" << QVariant(map({ { "key", 1.0 } }));
    QTest::newRow("a later duplicate key replaces the earlier one")
        << R"({"k": 1, "k": 2})" << QVariant(map({ { "k", 2.0 } }));
    QTest::newRow("white space is space, tab, LF and CR") << " \t\r\n[ \t1\r\n]" << QVariant(QVariantList { 1.0 });
    QTest::newRow("non-ASCII text in a string")
        << QString::fromUtf8("\"K\xc3\xb6ln \xe7\x8e\x8b\"") << QVariant(QString::fromUtf8("K\xc3\xb6ln \xe7\x8e\x8b"));
    // Each escape adds one UTF-16 unit. 0xD83D and 0xDE00 stand side by side and form U+1F600:
    // 0x10000 + (0x3D << 10) + 0x200.
    QTest::newRow("a surrogate pair by escapes")
        << R"("\ud83d\ude00")" << QVariant(QString::fromUtf8("\xf0\x9f\x98\x80"));
}

void TestJsonReader::values()
{
    QFETCH(QString, json);
    QFETCH(QVariant, expected);
    bool ok = false;
    const QVariant value = JsonReader::parse(json, ok);
    QVERIFY(ok);
    QCOMPARE(value, expected);
}

void TestJsonReader::failures_data()
{
    QTest::addColumn<QString>("json");
    // An empty string that is not null fails, unlike the null string tested further down.
    QTest::newRow("empty text") << "";
    QTest::newRow("only blanks") << " \n ";
    QTest::newRow("a word in capitals") << "TRUE";
    QTest::newRow("a cut word") << "tru";
    QTest::newRow("a form feed is no white space") << "\f1";
    QTest::newRow("a character above U+00FF where a value starts") << QString::fromUtf8("\xe7\x8e\x8b");
    QTest::newRow("an unterminated string") << "\"abc";
    QTest::newRow("a backslash at the end") << "\"abc\\";
    QTest::newRow("u with fewer than four characters left") << "\"\\u00";
    QTest::newRow("an object cut before }") << R"({"a": 1)";
    QTest::newRow("an array cut before ]") << "[1, 2";
    QTest::newRow("a key without :") << R"({"a" 1})";
    QTest::newRow("a comma where a value starts") << R"({"a": ,1})";
    QTest::newRow("a plus sign cannot start a value") << "+1";
}

void TestJsonReader::failures()
{
    QFETCH(QString, json);
    // Set to the opposite of the expected outcome, so a parse that never writes the flag is
    // caught.
    bool ok = true;
    JsonReader::parse(json, ok);
    QVERIFY(!ok);
}

// Null and empty strings both answer true to isEmpty(), so the reader has to tell them apart by
// isNull() or its equivalent.
void TestJsonReader::nullTextSucceedsWithAnInvalidValue()
{
    bool ok = false;
    const QVariant value = JsonReader::parse(QString(), ok);
    QVERIFY(ok);
    QVERIFY(!value.isValid());
}

void TestJsonReader::nestingDepth_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("ok");
    const int limit = JsonReader::maxDepth;
    // The row names and the expected outcomes below speak of 64 and 65, so a changed limit must
    // fail here first.
    QCOMPARE(limit, 64);
    QTest::newRow("64 arrays deep parse") << QString("[").repeated(limit) + QString("]").repeated(limit) << true;
    QTest::newRow("65 arrays deep fail") << QString("[").repeated(limit + 1) + QString("]").repeated(limit + 1)
                                         << false;
    // Grows into 64 times {"a": followed by 1 and 64 closing braces.
    QString objects64;
    for (int i = 0; i < limit; ++i)
        objects64 += "{\"a\":";
    objects64 += "1" + QString("}").repeated(limit);
    QTest::newRow("64 objects deep parse") << objects64 << true;
    // One array around the 64 objects makes 65 levels, which shows that arrays and objects draw on
    // the same count.
    QTest::newRow("65 levels of objects and arrays fail") << "[" + objects64 + "]" << false;
    // The text is unterminated and would fail anyway; what matters is that the depth limit ends
    // the descent long before a million nested calls.
    QTest::newRow("a million brackets fail without exhausting the stack") << QString("[").repeated(1000000) << false;
}

void TestJsonReader::nestingDepth()
{
    QFETCH(QString, json);
    QFETCH(bool, ok);
    bool parsed = !ok;
    JsonReader::parse(json, parsed);
    QCOMPARE(parsed, ok);
}

QTEST_GUILESS_MAIN(TestJsonReader)
#include "tst_jsonreader.moc"
