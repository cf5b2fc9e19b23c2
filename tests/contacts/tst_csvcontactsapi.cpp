/*
 * Checks the CSV import of contacts, from raw bytes to finished Contact objects. Whole files go
 * through parseCsvFile, which is judged by its return value, the contacts it hands over, the flag
 * for rows without a home address and the log text. The steps below it, text decoding, line
 * splitting and header mapping, are also tested alone with small inputs. Contacts are compared as
 * one joined string from fieldsOf, and the lists they arrive in are freed here. The last test
 * writes a file with QxtCsvModel and expects both readers to return the same texts.
 */
#include "Contact.h"
#include "CsvContactsApi.h"
#include "LogCapture.h"
#include "QxtCsvModel.h"
#include "TestEnv.h"

#include <QTextCodec>
#include <QtTest>

// Qt Test calls the private slots by itself. A slot ending in _data runs first and fills the
// table, then the slot of the same name without that ending runs once per row.
class TestCsvContactsApi : public QObject
{
    Q_OBJECT
private slots:
    void parseFile_data();
    void parseFile();
    void hostileFiles_data();
    void hostileFiles();
    void headerNames_data();
    void headerNames();
    void splitLine_data();
    void splitLine();
    void bytesToText_data();
    void bytesToText();
    void clientContactsFileReadsAlikeThroughBoth();
};

namespace {

// first, middle, last, home, work, other: one contact as the rows compare it.
QString fieldsOf(const Contact &contact)
{
    // Empty fields keep their place between the bars, so a lone home address reads "|||x@y||". A
    // value that lands in the wrong field therefore changes the string.
    return QStringList { contact.firstName(), contact.middleName(), contact.lastName(), contact.emailHome(),
        contact.emailWork(), contact.emailOther() }
        .join('|');
}

// Restores the local 8-bit code page a row changed.
struct LocaleCodec
{
    // The current codec is saved before it is replaced. An empty name leaves it as it is, which
    // lets rows that don't depend on the code page pass an empty QByteArray.
    explicit LocaleCodec(const QByteArray &name)
        : m_saved(QTextCodec::codecForLocale())
    {
        if (!name.isEmpty())
            QTextCodec::setCodecForLocale(QTextCodec::codecForName(name));
    }
    // Restoring in the destructor matters because a failing QCOMPARE returns from the test at
    // once, and the codec is global to the process, so later rows would inherit it.
    ~LocaleCodec() { QTextCodec::setCodecForLocale(m_saved); }
    // Not owned: Qt keeps the codec objects, so this pointer is only handed back.
    QTextCodec *m_saved;
};

} // namespace

void TestCsvContactsApi::parseFile_data()
{
    // A row names a file under the csv folder of the test data, the code page to read it in, and
    // what the call must return, deliver, flag and log. An empty logged text skips the log check.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("localeCodec");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("contacts");
    QTest::addColumn<bool>("withoutEmail");
    QTest::addColumn<QString>("logged");

    QTest::newRow("quoted CR LF export with a comma in a field, a note over two lines and a blank last line")
        << "crlf-quoted-comma-multiline-note.csv" << QByteArray() << true
        << QStringList { "John|Q|Smith|john.smith@example.com|jsmith@work.example|js@other.example",
               "Anna||Berg|anna@example.org||", "Robert \"Bob\"||Lane|bob.lane@example.net||" }
        << false << QString();
    // If the mark stayed in the text, it would be part of the first column's name, which would
    // then match no known name and leave that field empty in each contact.
    QTest::newRow("UTF-8 with a byte-order mark before a mapped first column")
        << "bom-utf8-non-ascii.csv" << QByteArray() << true
        << QStringList { QString::fromUtf8("J\xc3\xb6rg||M\xc3\xbcller|joerg@example.de|j.mueller@firma.example|"),
               QString::fromUtf8("\xe6\x98\x8e||\xe7\x8e\x8b|wang.ming@example.cn||"),
               QString::fromUtf8("\xc3\x85sa|L\xc3\xbd|\xc3\x98rsted|asa@example.dk||asa.o@example.org") }
        << false << QString();
    // With CR LF lines a carriage return left on the header would turn the last name into
    // "Email\r", and the home addresses would be lost.
    QTest::newRow("Email as the last column of CR LF lines and no final line end")
        << "email-last-no-final-newline.csv" << QByteArray() << true
        << QStringList { "Ann|B.|Cole|ann@example.com|ann@work.example|ann@other.example",
               "Bob||Dale|bob@example.net||" }
        << false << QString();
    QTest::newRow("rows without a home address, a short one included, are dropped and flagged")
        << "rows-without-address.csv" << QByteArray() << true
        << QStringList { "Carl||Ek|carl@example.se|carl.ek@work.example|", "Ida||Jones|ida@example.com||" } << true
        << QString();
    QTest::newRow("the rightmost of Email and E-mail Address feeds the home address")
        << "email-and-e-mail-address.csv" << QByteArray() << true << QStringList { "Kim|||right@example.com||" } << true
        << QString();
    // The codec is set to ISO-8859-1 for this row, so the fallback gives the same letters whatever
    // the locale of the machine.
    QTest::newRow("a data line that is not UTF-8 is read in the local code page")
        << "latin1-data-line.csv" << QByteArray("ISO-8859-1") << true
        << QStringList { QString::fromUtf8("Fran\xc3\xa7ois||M\xc3\xbcller|francois@example.fr||"),
               QString::fromUtf8("Zo\xc3\xab||\xc3\x9cnal|zoe@example.tr||") }
        << false << QString();
    // Failure does not empty the list: contacts completed before the bad record are still
    // delivered, and the caller has to free them even when the result is false.
    QTest::newRow("a quote open at the end of the file fails, the rows before it read")
        << "unterminated-quote.csv" << QByteArray() << false << QStringList { "Ann|||ann@example.com||" } << false
        << "Quote still open at the end of the CSV file";
    QTest::newRow("a header alone is no contact and no failure")
        << "header-only.csv" << QByteArray() << true << QStringList() << false << QString();
    QTest::newRow("an empty file fails") << "empty.csv" << QByteArray() << false << QStringList() << false
                                         << " CSV file is empty";
    QTest::newRow("an empty header line fails") << "blank-header.csv" << QByteArray() << false << QStringList() << false
                                                << "Can't parse column headers from CSV file";
    QTest::newRow("a missing file fails")
        << "no-such-file.csv" << QByteArray() << false << QStringList() << false << "Failed to open CSV file:";
}

void TestCsvContactsApi::parseFile()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, localeCodec);
    QFETCH(bool, ok);
    QFETCH(QStringList, contacts);
    QFETCH(bool, withoutEmail);
    QFETCH(QString, logged);

    LocaleCodec codec(localeCodec);
    // Created before the call under test so that messages logged while parsing are captured.
    LogCapture log;
    CsvContactsApi api;
    QList<Contact *> read;
    // Starts as the opposite of the expected value, so the comparison below passes only if
    // parseCsvFile really writes the flag.
    bool flag = !withoutEmail;
    QCOMPARE(api.parseCsvFile(TestEnv::dataDir() + "/csv/" + file, &read, &flag), ok);
    QStringList actual;
    for (Contact *contact : qAsConst(read))
        actual << fieldsOf(*contact);
    // The strings are already copied out, so the contacts can go before the comparisons, which
    // return from the function when they fail.
    qDeleteAll(read);
    QCOMPARE(actual, contacts);
    QCOMPARE(flag, withoutEmail);
    if (!logged.isEmpty())
        QVERIFY2(!log.linesWith(logged).isEmpty(), qPrintable(log.lines().join('\n')));
}

void TestCsvContactsApi::hostileFiles_data()
{
    // The file's bytes, whether the read succeeds, the contacts (fieldsOf)
    // and a log text that names the reason.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("contacts");
    QTest::addColumn<QString>("logged");

    // Five columns: first name, home, work and other address, then Notes, which is mapped to no
    // compared field and so can carry oversized text.
    const QByteArray header = "First Name,E-mail Address,E-mail 2 Address,E-mail 3 Address,Notes\n";
    const QByteArray ann = "Ann,ann@example.com,,,\n";
    const QString annRead = "Ann|||ann@example.com||";
    const QString field = QString::number(CsvContactsApi::kMaxFieldLength);
    const QString record = QString::number(CsvContactsApi::kMaxRecordLength);

    // The NUL is joined as a single char, since a NUL inside a plain literal would end the text
    // there and the rest of the address would be missing from the file.
    QTest::newRow("a NUL in the home address fails")
        << header + ann + QByteArray("Eve,eve@example.com") + '\0' + "@evil.example,,,\n"
        << false << QStringList { annRead } << "NUL character in an address field";
    QTest::newRow("a NUL in a quoted work address fails")
        << header + ann + QByteArray("Eve,eve@example.com,\"w") + '\0' + "@x.example\",,\n"
        << false << QStringList { annRead } << "NUL character in an address field";
    QTest::newRow("a NUL in the third address fails") << header + QByteArray("Eve,eve@example.com,,o") + '\0' + ",\n"
                                                      << false << QStringList() << "NUL character in an address field";
    // The NUL rule covers addresses only, so this contact is read with the NUL kept in its name.
    // The expected text needs the explicit length 4, or it would stop after "E".
    QTest::newRow("a NUL in a name is no address")
        << header + QByteArray("E") + '\0' + "ve,eve@example.com,,,\n"
        << true << QStringList { QString::fromUtf8("E\0ve", 4) + "|||eve@example.com||" } << QString();
    // The quote opened before Ann takes in both lines as one unfinished field, so no contact is
    // complete and the list stays empty.
    QTest::newRow("a quote opened in the first row and never closed fails, not an empty success")
        << header + "\"Ann,ann@example.com,,,\nBob,bob@example.com,,,\n"
        << false << QStringList() << "Quote still open at the end of the CSV file";
    QTest::newRow("a quote left open in the last field of the last line fails")
        << header + ann + "Bob,bob@example.com,,,\"note" << false << QStringList { annRead }
        << "Quote still open at the end of the CSV file";
    // The bound is inclusive: exactly kMaxFieldLength characters pass here, and one more fails in
    // the next row.
    QTest::newRow("a field at the size bound is read")
        << header + "Ann,ann@example.com,,," + QByteArray(CsvContactsApi::kMaxFieldLength, 'n') + "\n"
        << true << QStringList { annRead } << QString();
    QTest::newRow("a field one character over the bound fails")
        << header + ann + "Bob,bob@example.com,,," + QByteArray(CsvContactsApi::kMaxFieldLength + 1, 'n') + "\n"
        << false << QStringList { annRead } << "CSV field longer than " + field + " characters";
    // Each line is 1000 letters and a line end, so 70 of them make one field of 70070 characters.
    // The row works only while kMaxFieldLength is below that.
    QTest::newRow("an oversized quoted note over many lines fails")
        << header + ann + "Bob,bob@example.com,,,\"" + QByteArray(1000, 'n').append('\n').repeated(70) + "\"\n"
        << false << QStringList { annRead } << "CSV field longer than " + field + " characters";
    // Each line is 4096 bytes long. The division rounds down, and the added 2 makes sure the text
    // still passes the bound: a bound of 8192 would give 4 lines, 16384 bytes. The expected
    // message is the one for the record, although the open field is long as well.
    QTest::newRow("an open quote stops at the record bound, not at the end of the file")
        << header + ann + "Bob,\""
            + QByteArray(4095, 'x').append('\n').repeated(CsvContactsApi::kMaxRecordLength / 4096 + 2)
        << false << QStringList { annRead } << "CSV record longer than " + record + " bytes";
    // Commas alone make each field empty, so the field bound cannot be what stops this line.
    QTest::newRow("a single line over the record bound fails")
        << header + QByteArray(CsvContactsApi::kMaxRecordLength + 10, ',') + "\n"
        << false << QStringList() << "CSV record longer than " + record + " bytes";
    QTest::newRow("a header line over the record bound fails") << QByteArray(CsvContactsApi::kMaxRecordLength + 10, 'h')
            + "\n" + ann << false << QStringList() << "CSV header longer than " + record + " bytes";
    QTest::newRow("doubled quotes in a quoted name become one")
        << header + "\"Robert \"\"Bob\"\" Lane\",bob@example.com,,,\n"
        << true << QStringList { "Robert \"Bob\" Lane|||bob@example.com||" } << QString();
}

void TestCsvContactsApi::hostileFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QStringList, contacts);
    QFETCH(QString, logged);

    const QString path = TestEnv::freshDir(QStringLiteral("hostile-csv")) + QStringLiteral("/contacts.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // Closing flushes the buffered bytes to disk before the parser opens the same path.
    file.close();

    LogCapture log;
    CsvContactsApi api;
    QList<Contact *> read;
    // Starts true and must end false in each row, the failing ones included, so parseCsvFile has
    // to reset it even when it returns false.
    bool withoutEmail = true;
    QCOMPARE(api.parseCsvFile(path, &read, &withoutEmail), ok);
    QStringList actual;
    for (Contact *contact : qAsConst(read))
        actual << fieldsOf(*contact);
    qDeleteAll(read);
    QCOMPARE(actual, contacts);
    QVERIFY(!withoutEmail);
    // The reason must be logged at critical level, not merely appear somewhere. The failure text
    // is cut to 2000 characters to keep the report readable.
    if (!logged.isEmpty())
        QVERIFY2(!log.linesWith(QtCriticalMsg, logged).isEmpty(), qPrintable(log.lines().join('\n').left(2000)));
}

void TestCsvContactsApi::headerNames_data()
{
    QTest::addColumn<QString>("header");
    // The data row is f,m,l,h,w,o by position, so each letter in the expected text tells which
    // column fed that field, in the order of fieldsOf.
    QTest::addColumn<QString>("expected");

    QTest::newRow("first of each key's names") << "First Name,Middle Name,Last Name,E-mail Address,E-mail 2 "
                                                  "Address,E-mail 3 Address"
                                               << "f|m|l|h|w|o";
    QTest::newRow("second of each key's names")
        << "Given Name,Additional Name,Family Name,E-mail 1 - Value,E-mail 2 - Value,E-mail 3 - Value"
        << "f|m|l|h|w|o";
    QTest::newRow("short names in any letter case")
        << "FIRST,middle,LaSt,PRIMARY EMAIL,SECONDARY EMAIL,alternate email 2"
        << "f|m|l|h|w|o";
    // Email is the second column and gets "m", which shows up as the home address. First Name is
    // the fifth and gets "w", and Alternate Email 1 is the sixth and puts "o" in the work address.
    QTest::newRow("columns in another order, unknown ones ignored")
        << "Notes,Email,Last Name,Phone,First Name,Alternate Email 1"
        << "w||l|m|o|";
    QTest::newRow("names with blanks around do not match") << " First Name,Last Name ,Email,x,y,z"
                                                           << "|||l||";
    QTest::newRow("quoted names match without their quotes")
        << "\"First Name\",\"Notes\",\"Last Name\",\"Email\",\"E-mail 2 Address\",x"
        << "f||l|h|w|";
    // All three names mean the home address. The third column, holding "l", wins by its position
    // in the header, not by a ranking of the names.
    QTest::newRow("a later column of the same key wins") << "Email,E-mail Address,Primary Email,x,y,z"
                                                         << "|||l||";
    QTest::newRow("a header naming nothing known fills nothing") << "Name,Phone,Notes,a,b,c"
                                                                 << "|||||";
}

void TestCsvContactsApi::headerNames()
{
    QFETCH(QString, header);
    QFETCH(QString, expected);
    CsvContactsApi api;
    // Succeeds even when no name is known, as the last row shows. Such a header simply leaves the
    // contact empty.
    QVERIFY(api.readColumnIndexes(header));
    QStringList fields;
    QVERIFY(splitCsvLine("f,m,l,h,w,o", ",", &fields));
    Contact contact;
    api.fillContact(fields, &contact);
    QCOMPARE(fieldsOf(contact), expected);

    // A row shorter than the mapped columns leaves their fields empty.
    Contact shortRow;
    api.fillContact(QStringList(), &shortRow);
    QCOMPARE(fieldsOf(shortRow), QString("|||||"));
}

void TestCsvContactsApi::splitLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("plain fields") << "a,b,c"
                                  << "," << true << QStringList { "a", "b", "c" };
    QTest::newRow("empty pieces are kept") << ",a,,b,"
                                           << "," << true << QStringList { "", "a", "", "b", "" };
    QTest::newRow("a separator inside quotes stays in its field") << "\"a,b\",c"
                                                                  << "," << true << QStringList { "a,b", "c" };
    // The comma after the doubled quotes still belongs to the field, so an inner pair must not be
    // taken for the closing quote.
    QTest::newRow("doubled quotes inside a quoted field become one")
        << "\"say \"\"hi\"\", then go\",x"
        << "," << true << QStringList { "say \"hi\", then go", "x" };
    // Of the four quotes the outer two enclose the field and the inner two stand for one.
    QTest::newRow("a quoted field of one doubled quote is one quote") << "\"\"\"\",x"
                                                                      << "," << true << QStringList { "\"", "x" };
    QTest::newRow("an empty quoted field") << "\"\",x"
                                           << "," << true << QStringList { "", "x" };
    QTest::newRow("quotes around a separator alone") << "\",\""
                                                     << "," << true << QStringList { "," };
    // The first field is complete, yet the expected list is empty: a failed split hands over no
    // partial result.
    QTest::newRow("a quote left open fails") << "a,\"b,c"
                                             << "," << false << QStringList();
    // Without the C++ escapes the line is 'O\'Neil',"say \"hi\"","C:\\x". Apostrophes can enclose
    // a field too, and a backslash makes the next quote or backslash plain text.
    QTest::newRow("apostrophe quotes and backslash escapes as the client writes them")
        << "'O\\'Neil',\"say \\\"hi\\\"\",\"C:\\\\x\""
        << "," << true << QStringList { "O'Neil", "say \"hi\"", "C:\\x" };
    // One leading apostrophe is dropped before =, + or another apostrophe, so ''Bob becomes 'Bob.
    // Before an ordinary letter it is part of the text, and 'plain stays whole.
    QTest::newRow("the text mark comes off") << "\"'=1+1\",\"'+1 555\",\"''Bob\",\"'plain\""
                                             << "," << true << QStringList { "=1+1", "+1 555", "'Bob", "'plain" };
    // Quotes count as enclosing only when they begin the field. Here the field begins with a
    // letter.
    QTest::newRow("quotes inside a field are kept") << "a\"b\"c,d"
                                                    << "," << true << QStringList { "a\"b\"c", "d" };
    QTest::newRow("a longer separator") << "a;;\"b;;c\";;d"
                                        << ";;" << true << QStringList { "a", "b;;c", "d" };
    QTest::newRow("an empty line fails") << ""
                                         << "," << false << QStringList();
    QTest::newRow("an empty separator fails") << "a,b"
                                              << "" << false << QStringList();
}

void TestCsvContactsApi::splitLine()
{
    QFETCH(QString, line);
    QFETCH(QString, separator);
    QFETCH(bool, ok);
    QFETCH(QStringList, fields);
    QStringList actual;
    QCOMPARE(splitCsvLine(line, separator, &actual), ok);
    QCOMPARE(actual, fields);
}

void TestCsvContactsApi::bytesToText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("UTF-8") << QByteArray("M\xc3\xbcller\r\n") << QString::fromUtf8("M\xc3\xbcller\r\n");
    QTest::newRow("Latin-1 in the local code page") << QByteArray("M\xfcller") << QString::fromUtf8("M\xc3\xbcller");
    // The byte C3 announces a second byte that never comes, so the whole input is read in the
    // local code page, where C3 is a letter of its own.
    QTest::newRow("a cut UTF-8 sequence is not UTF-8") << QByteArray("ab\xc3") << QString::fromUtf8("ab\xc3\x83");
    // C0 AF would be a two-byte spelling of the slash, which UTF-8 forbids. Both bytes must come
    // out as Latin-1 characters instead.
    QTest::newRow("an overlong form is not UTF-8") << QByteArray("\xc0\xaf") << QString::fromUtf8("\xc3\x80\xc2\xaf");
}

void TestCsvContactsApi::bytesToText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Pins the local code page, because the rows that are not UTF-8 would otherwise depend on the
    // machine running the test.
    LocaleCodec codec("ISO-8859-1");
    QCOMPARE(textFromBytes(bytes), text);
}

// A contacts file as the account export writes it, read back by the account
// import (QxtCsvModel) and by the address book's import of a CSV file: both
// give the texts that were written, whatever they start with.
void TestCsvContactsApi::clientContactsFileReadsAlikeThroughBoth()
{
    const QStringList header = { QString(), "Email Home", "First Name", "Middle Name", "Last Name", "Company",
        "Job Title", "Email Work", "Email Other", "Display As", "Phone Work", "Phone Mobile", "Phone Home",
        "Phone Other", "Fax", "Pager", "Address", "Notes" };
    // email home, first, middle, last, email work, email other; the rest
    // of the row repeats the first name.
    const QList<QStringList> people = {
        { "ann@x.org", "'Ann", "=1+1", "+1 555", "-work@x.org", "@other@x.org" },
        { "'bob@x.org", "Bob \"B\" O'Neil", "''", "C:\\Users\\bob", "w@x.org", "" },
        { "+cleo@x.org", "-Cleo", "'=x", "Smith, Jr.", "", "o@x.org" },
        { "=dan@x.org", "Line\nbreak", "\t=tab", "'", "\"q\"@x.org", "it's@x.org" },
    };
    QxtCsvModel written;
    written.insertColumns(0, header.size());
    written.setHeaderData(header);
    for (const QStringList &person : people) {
        const int row = written.rowCount();
        written.insertRows(row, 1);
        written.setChecked(row, Qt::Checked);
        // Seventeen texts for the columns after the first, in header order. A column added to the
        // header needs its text at the same place here.
        const QStringList texts = { person[0], person[1], person[2], person[3], "co", "job", person[4], person[5],
            person[1], person[3], person[3], person[3], person[3], person[3], person[3], person[1], person[2] };
        for (int column = 0; column < texts.size(); ++column)
            written.setData(written.index(row, column + 1), texts.at(column));
    }
    const QString path = TestEnv::freshDir(QStringLiteral("client-csv")) + QStringLiteral("/contacts.csv");
    written.toCSV(path, true, QLatin1Char(','));

    QxtCsvModel imported;
    QVERIFY(imported.setSource(path, true, QLatin1Char(',')));
    // The line break inside one first name must not split its record, or there would be more rows
    // than people.
    QCOMPARE(imported.rowCount(), people.size());
    for (int row = 0; row < people.size(); ++row) {
        // Starts at 1 because column 0 has an empty heading and was given no text.
        for (int column = 1; column < header.size(); ++column)
            QCOMPARE(imported.data(row, column).toString(), written.data(row, column).toString());
    }

    CsvContactsApi api;
    QList<Contact *> read;
    bool withoutEmail = true;
    QVERIFY(api.parseCsvFile(path, &read, &withoutEmail));
    QStringList actual;
    for (Contact *contact : qAsConst(read))
        actual << fieldsOf(*contact);
    qDeleteAll(read);
    QStringList expected;
    for (const QStringList &person : people)
        expected << QStringList { person[1], person[2], person[3], person[0], person[4], person[5] }.join('|');
    QCOMPARE(actual, expected);
    QVERIFY(!withoutEmail);
}

// The class with Q_OBJECT is defined in this source and not in a header, so moc's output has to be
// included below, after the definition.
QTEST_MAIN(TestCsvContactsApi)
#include "tst_csvcontactsapi.moc"
