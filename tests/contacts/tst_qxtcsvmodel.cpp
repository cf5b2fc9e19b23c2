/*
 * Checks a CSV table model in both directions: text read into rows, rows edited, and checked rows
 * written back as bytes. Column 0 carries the check state and is not written, so a field of the
 * file sits one column further right in the model. A line without any separator is the exception,
 * since its single text lands in column 0. Small helpers turn a model into plain lists or bytes
 * for comparison, and another builds a model the way an export does. The tests of reading expect
 * rows to arrive checked, while inserted rows start unchecked and stay out of the output until
 * they are ticked.
 */
#include "CsvText.h"
#include "QxtCsvModel.h"
#include "TestEnv.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using Rows = QList<QStringList>;

// The class has no fields: each slot builds its own model, so no test depends on what another one
// left behind.
class TestQxtCsvModel : public QObject
{
    Q_OBJECT
private slots:
    void reading_data();
    void reading();
    void headerKeptWhenReadWithoutOne();
    void textNotReadWholeGivesNoRows_data();
    void textNotReadWholeGivesNoRows();
    void readingStopsAtTheFileBound();
    void unreadableFileLeavesNoRows_data();
    void unreadableFileLeavesNoRows();
    void checkedCount_data();
    void checkedCount();
    void insertedRowsAreUncheckedAndNotWritten();
    void insertColumnsPadsRowsAndHeader();
    void setDataBounds_data();
    void setDataBounds();
    void clickTogglesOnlyTheCheckColumn();
    void writeThenReadGivesTheSameTexts_data();
    void writeThenReadGivesTheSameTexts();
    void formulaCellIsWrittenAsText_data();
    void formulaCellIsWrittenAsText();
    void contactsFileGoldenBytes();
    void narrowModelsWriteEmptyLines();
};

namespace {

// A model read from text, watched by Qt's model checker while it lives.
struct ReadModel
{
    // The checker is attached while the model is still empty, so it also watches the signals sent
    // during reading. The buffer ends with the constructor, which works because setSource has
    // taken in the whole text by then.
    explicit ReadModel(const QByteArray &text, bool withHeader = true)
        : tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        QBuffer buffer;
        buffer.setData(text);
        model.setSource(&buffer, withHeader, QLatin1Char(','));
    }
    // Must stay declared before the tester, which is built on its address and has to be destroyed
    // first.
    QxtCsvModel model;
    QAbstractItemModelTester tester;
};

// Keeps rows at their own length: a row ends at its first invalid value, so { "abc" } and { "abc",
// "" } compare as different although both print alike.
Rows rowsOf(const QxtCsvModel &model)
{
    Rows rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList texts;
        // The loop has no bound of its own; it ends because an index past the column count is
        // invalid and gives an invalid value.
        for (int column = 0;; ++column) {
            const QModelIndex index = model.index(row, column);
            // Texts beyond the column count are reached through a wider index.
            const QVariant value = index.isValid() ? model.data(index) : QVariant();
            if (!value.isValid())
                break;
            texts << value.toString();
        }
        rows << texts;
    }
    return rows;
}

// A section without a name shows its number counted from 1, so section 2 reads "3".
QStringList headerOf(const QxtCsvModel &model)
{
    QStringList names;
    for (int section = 0; section < model.columnCount(); ++section)
        names << model.headerData(section, Qt::Horizontal).toString();
    return names;
}

// The buffer is passed in closed; toCSV opens it itself.
QByteArray written(const QxtCsvModel &model, bool withHeader = true)
{
    QBuffer buffer;
    model.toCSV(&buffer, withHeader, QLatin1Char(','));
    return buffer.data();
}

// The empty first name belongs to the check column. Field i of a contact is therefore column i +
// 1: "Display As" is field 8 and column 9.
const QStringList contactsHeader = { QString(), "Email Home", "First Name", "Middle Name", "Last Name", "Company",
    "Job Title", "Email Work", "Email Other", "Display As", "Phone Work", "Phone Mobile", "Phone Home", "Phone Other",
    "Fax", "Pager", "Address", "Notes" };

// A model shaped as the export builds it: 18 columns, the 17 names, rows set
// text by text and checked.
void fillContactsModel(QxtCsvModel *model, const Rows &rows)
{
    // Columns come first, because setData refuses a column past the column count.
    model->insertColumns(0, contactsHeader.size());
    model->setHeaderData(contactsHeader);
    for (const QStringList &texts : rows) {
        const int row = model->rowCount();
        model->insertRows(row, 1);
        for (int column = 0; column < texts.size(); ++column)
            model->setData(model->index(row, column + 1), texts.at(column));
        // Inserted rows are unchecked, and without this step toCSV would leave them out.
        model->setChecked(row, Qt::Checked);
    }
}

// One text for each written column, so tests can set single fields by index from 0 to 16.
QStringList blankFields()
{
    QStringList fields;
    for (int i = 0; i < 17; ++i)
        fields << QString();
    return fields;
}

} // namespace

// A line with a separator gets an empty text in front for the check column, and the model is as
// wide as its widest line: "h,i" makes three columns, "a,b," four. The header column lists only
// names that were read; the test adds the numbers.
void TestQxtCsvModel::reading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<int>("columns");

    const QStringList noHeader;
    QTest::newRow("two quoted names make the header of three columns")
        << QByteArray("\"Email Home\",\"First Name\"\n") << QStringList { "", "Email Home", "First Name" } << Rows()
        << 3;
    QTest::newRow("a trailing separator gives an empty last text")
        << QByteArray("h,i\na,b,\n") << QStringList { "", "h", "i" } << Rows { { "", "a", "b", "" } } << 4;
    QTest::newRow("doubled separators give an empty text between them")
        << QByteArray("h,i\na,,b\n") << QStringList { "", "h", "i" } << Rows { { "", "a", "", "b" } } << 4;
    // make_pair turns the literals into plain pointers, which gives the list one element type
    // despite their different lengths.
    for (const auto &[name, end] :
        { std::make_pair("CR LF", "\r\n"), std::make_pair("LF", "\n"), std::make_pair("CR", "\r") }) {
        QTest::addRow("%s line ends read alike", name)
            << QByteArray("h,i").append(end).append("a,b").append(end).append("c,d").append(end)
            << QStringList { "", "h", "i" } << Rows { { "", "a", "b" }, { "", "c", "d" } } << 3;
    }
    // CR LF counts as one line end. After "a,b" come two line ends, which leave one empty row;
    // after "c,d" come three, which leave two.
    QTest::newRow("an empty line after CR LF is a row of one empty text")
        << QByteArray("h,i\r\na,b\r\n\nc,d\r\n\r\n\ne,f\r\n") << QStringList { "", "h", "i" }
        << Rows { { "", "a", "b" }, { "" }, { "", "c", "d" }, { "" }, { "" }, { "", "e", "f" } } << 3;
    // A leading apostrophe opens a quote only if a later one stands right before a separator, a
    // line end or the end of the text. Here each later apostrophe is followed by a letter, so
    // every line stays as typed.
    QTest::newRow("an apostrophe that no apostrophe closes before a separator or line end is text")
        << QByteArray("h,i\n's-Hertogenbosch,NL\n'til,O'Neil's\n't Hooft\r\nx,y\n") << QStringList { "", "h", "i" }
        << Rows { { "", "'s-Hertogenbosch", "NL" }, { "", "'til", "O'Neil's" }, { "'t Hooft" }, { "", "x", "y" } } << 3;
    // The first quote hides a separator, the second a line break, and the third ends with the
    // text. The last two lines have no separator outside quotes, so their text goes to column 0.
    QTest::newRow("an apostrophe quote closed before a separator, a line end or the end is one")
        << QByteArray("h,i\n'a,b',c\n'd\ne'\r\n'f\\'g'") << QStringList { "", "h", "i" }
        << Rows { { "", "a,b", "c" }, { "d\ne" }, { "f'g" } } << 3;
    QTest::newRow("an empty line after LF is a row of one empty text")
        << QByteArray("h,i\na,b\n\nc,d\n") << QStringList { "", "h", "i" }
        << Rows { { "", "a", "b" }, { "" }, { "", "c", "d" } } << 3;
    QTest::newRow("a TAB outside quotes is text of its field")
        << QByteArray("h,i\na\tb,c\n") << QStringList { "", "h", "i" } << Rows { { "", "a\tb", "c" } } << 3;
    QTest::newRow("a TAB inside quotes is kept")
        << QByteArray("h,i\n\"a\tb\",c\n") << QStringList { "", "h", "i" } << Rows { { "", "a\tb", "c" } } << 3;
    // Four fields and the check column make five columns; the line break inside the quotes does
    // not start a new row.
    QTest::newRow("quoted separators, line breaks and the other quote stay in the field")
        << QByteArray("h,i\n\"a,b\",\"c\r\nd\",\"e'f\",'g\"h'\n") << QStringList { "", "h", "i" }
        << Rows { { "", "a,b", "c\r\nd", "e'f", "g\"h" } } << 5;
    QTest::newRow("a backslash inside quotes takes the next character literally")
        << QByteArray("h,i\n\"a\\\"b\",'c\\\\d\\'e'\n") << QStringList { "", "h", "i" }
        << Rows { { "", "a\"b", "c\\d'e" } } << 3;
    QTest::newRow("a backslash outside quotes is an ordinary character")
        << QByteArray("h,i\na\\b,c\n") << QStringList { "", "h", "i" } << Rows { { "", "a\\b", "c" } } << 3;
    QTest::newRow("text after the closing quote continues the field")
        << QByteArray("h,i\n\"ab\"cd,e\n") << QStringList { "", "h", "i" } << Rows { { "", "abcd", "e" } } << 3;
    QTest::newRow("blanks are kept") << QByteArray("h,i\n a , b \n") << QStringList { "", "h", "i" }
                                     << Rows { { "", " a ", " b " } } << 3;
    // Without a separator there is no empty text in front, so "abc" itself takes the place of the
    // check column's text.
    QTest::newRow("a line without separator is one text in column 0")
        << QByteArray("h,i\nabc\n") << QStringList { "", "h", "i" } << Rows { { "abc" } } << 3;
    QTest::newRow("a last line without line end is a row")
        << QByteArray("h,i\na,b\nc,d") << QStringList { "", "h", "i" } << Rows { { "", "a", "b" }, { "", "c", "d" } }
        << 3;
    // A quote character has a meaning only as the first character of a field.
    QTest::newRow("a quote further into a field is text")
        << QByteArray("h,i\nO'Neil,say \"hi\"\n") << QStringList { "", "h", "i" }
        << Rows { { "", "O'Neil", "say \"hi\"" } } << 3;
    QTest::newRow("a doubled quote inside quotes is one")
        << QByteArray("h,i\n\"say \"\"hi\"\"\",'it''s'\n") << QStringList { "", "h", "i" }
        << Rows { { "", "say \"hi\"", "it's" } } << 3;
    // Inside quotes a backslash is dropped only before a quote or another backslash, so Windows
    // paths survive and \n remains two characters.
    QTest::newRow("a backslash before another character inside quotes is text")
        << QByteArray("h,i\n\"C:\\Users\\x\",\"a\\nb\"\n") << QStringList { "", "h", "i" }
        << Rows { { "", "C:\\Users\\x", "a\\nb" } } << 3;
    // The writer puts an apostrophe before texts that a spreadsheet would run as a formula.
    // Reading takes one off again, in the header as well.
    QTest::newRow("the text mark comes off every field")
        << QByteArray("\"'=h\",i\n\"'+1 555\",\"'-x\"\n") << QStringList { "", "=h", "i" }
        << Rows { { "", "+1 555", "-x" } } << 3;
    QTest::newRow("a header without a line end still sets the columns")
        << QByteArray("\"A\",\"B\"") << QStringList { "", "A", "B" } << Rows() << 3;
    // The last line has four fields, so the model grows to five columns while the header keeps its
    // three names.
    QTest::newRow("a wider last line without line end widens the model")
        << QByteArray("h,i\na,b,c,d") << QStringList { "", "h", "i" } << Rows { { "", "a", "b", "c", "d" } } << 5;
    // If the mark stayed in, the quote after it would no longer be the first character, and the
    // name would keep its quotes.
    QTest::newRow("a UTF-8 byte-order mark is no part of the first name")
        << QByteArray("\xEF\xBB\xBF\"A\",B\n") << QStringList { "", "A", "B" } << Rows() << 3;
    QTest::newRow("empty text") << QByteArray() << QStringList() << Rows() << 0;
}

void TestQxtCsvModel::reading()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, header);
    QFETCH(Rows, rows);
    QFETCH(int, columns);

    ReadModel read(text);
    QCOMPARE(read.model.columnCount(), columns);
    QCOMPARE(rowsOf(read.model), rows);
    // Sections beyond the header get the base model's numbers.
    QStringList expectedHeader = header;
    // Section numbers count from 1, so a header of three names in a model of five columns goes on
    // with "4" and "5".
    while (expectedHeader.size() < columns)
        expectedHeader << QString::number(expectedHeader.size() + 1);
    QCOMPARE(headerOf(read.model), expectedHeader);
    QCOMPARE(read.model.checkedCount(), rows.size());
    for (int row = 0; row < rows.size(); ++row) {
        QVERIFY(read.model.isChecked(row));
        QCOMPARE(read.model.data(row, 0, Qt::CheckStateRole), QVariant(int(Qt::Checked)));
    }
}

// The first line is data here, so the names set before stay. The widest line gives four columns,
// and the two without a name show numbers.
void TestQxtCsvModel::headerKeptWhenReadWithoutOne()
{
    QxtCsvModel model;
    model.setHeaderData(QStringList { "", "A" });
    QBuffer buffer;
    buffer.setData("a,b,c\nd,e\n");
    model.setSource(&buffer, false, QLatin1Char(','));
    QCOMPARE(headerOf(model), (QStringList { "", "A", "3", "4" }));
    QCOMPARE(rowsOf(model), (Rows { { "", "a", "b", "c" }, { "", "d", "e" } }));
    // setSource closes a device that it opened itself, so the caller can use the buffer again.
    QVERIFY(!buffer.isOpen());
}

void TestQxtCsvModel::textNotReadWholeGivesNoRows_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    const QByteArray header = "\"Email Home\",\"First Name\"\n";
    QTest::newRow("a quote left open at the end") << header + "a,\"b,c\nd"
                                                  << "Quote still open at the end of the CSV file";
    // One character over the bound is enough; the field must not be cut short and kept.
    QTest::newRow("a field over its bound") << header + "a," + QByteArray(CsvText::kMaxFieldLength + 1, 'n')
            + "\n" << QStringLiteral("CSV field longer than %1 characters").arg(CsvText::kMaxFieldLength);
    // The open quote swallows the line ends, so all lines form one record. Each line is 1001
    // bytes, and the bound divided by 1000 plus 2 such lines always exceeds it.
    QTest::newRow("a quote that runs past the record bound")
        << header + "a,\"" + QByteArray(1000, 'x').append('\n').repeated(CsvText::kMaxRecordLength / 1000 + 2)
        << QStringLiteral("CSV record longer than %1 bytes").arg(CsvText::kMaxRecordLength);
    // A line of 1000 commas holds 1001 fields, so the bound divided by 1000 plus 2 lines passes it
    // while each record stays short.
    QTest::newRow("more fields than the bound")
        << header + QByteArray(1000, ',').append('\n').repeated(int(CsvText::kMaxFields / 1000) + 2)
        << QStringLiteral("CSV file with more than %1 fields").arg(CsvText::kMaxFields);
}

// A text that does not read whole leaves the model as a file that cannot be
// opened: no rows, the header it had, and the reason.
void TestQxtCsvModel::textNotReadWholeGivesNoRows()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QxtCsvModel model;
    // Set to names other than those in the text, so the check below can tell the old header from
    // one taken over from the failed read.
    model.setHeaderData(QStringList { "", "A" });
    QBuffer buffer;
    buffer.setData(text);
    QVERIFY(!model.setSource(&buffer, true, QLatin1Char(',')));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.checkedCount(), 0);
    // The header names are kept, but they do not count as columns after a failed read with a
    // header.
    QCOMPARE(model.columnCount(), 0);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("A"));
    QCOMPARE(model.errorString(), error);
    QVERIFY(!buffer.isOpen());

    // The same model reads a good text afterwards.
    buffer.setData("h,i\na,b\n");
    QVERIFY(model.setSource(&buffer, true, QLatin1Char(',')));
    QCOMPARE(rowsOf(model), (Rows { { "", "a", "b" } }));
}

namespace {

// Lines of short fields, as many bytes as asked for; counts what was read.
class LinesDevice : public QIODevice
{
public:
    explicit LinesDevice(qint64 size)
        : m_size(size)
    {
        // A line is 63 bytes: 60 times "x", a separator, "y" and the line end.
        m_line = QByteArray(60, 'x').append(",y\n");
    }
    // A sequential device cannot report its full length beforehand, so the reader has to keep the
    // bound while it reads.
    bool isSequential() const override { return true; }
    qint64 delivered() const { return m_delivered; }

protected:
    // Each byte follows from its position in the whole stream, so the lines continue correctly
    // however the reader splits its requests.
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 count = qMin(max, m_size - m_delivered);
        for (qint64 i = 0; i < count; ++i)
            data[i] = m_line.at(int((m_delivered + i) % m_line.size()));
        m_delivered += qMax<qint64>(0, count);
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
    // Counts bytes handed to QIODevice, which includes what it buffers ahead of the reader.
    qint64 m_delivered = 0;
    QByteArray m_line;
};

} // namespace

// A contacts file far over the bound is not read whole into memory: the
// read stops at the bound, and the model keeps nothing of it.
void TestQxtCsvModel::readingStopsAtTheFileBound()
{
    // The text goes 8 MiB over the bound while the check below allows 1 MiB of reading ahead, so
    // reading to the end cannot pass.
    LinesDevice device(CsvText::kMaxFileLength + 8 * 1024 * 1024);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QxtCsvModel model;
    QVERIFY(!model.setSource(&device, true, QLatin1Char(',')));
    QCOMPARE(model.errorString(), QStringLiteral("CSV file longer than %1 bytes").arg(CsvText::kMaxFileLength));
    QCOMPARE(model.rowCount(), 0);
    QVERIFY2(
        device.delivered() <= CsvText::kMaxFileLength + 1024 * 1024, qPrintable(QString::number(device.delivered())));
}

void TestQxtCsvModel::unreadableFileLeavesNoRows_data()
{
    QTest::addColumn<bool>("withHeader");
    QTest::addColumn<int>("columns");
    QTest::newRow("read with a header: no columns") << true << 0;
    QTest::newRow("read without a header: the kept header's width") << false << 2;
}

// The model holds a row before the failing read, so the test shows that old rows are dropped and
// not merely that none are added.
void TestQxtCsvModel::unreadableFileLeavesNoRows()
{
    QFETCH(bool, withHeader);
    QFETCH(int, columns);
    ReadModel read("h,i\na,b\n");
    read.model.setHeaderData(QStringList { "", "A" });
    read.model.setSource(TestEnv::freshDir("csv") + "/missing.csv", withHeader, QLatin1Char(','));
    QCOMPARE(read.model.rowCount(), 0);
    QCOMPARE(read.model.checkedCount(), 0);
    QCOMPARE(read.model.columnCount(), columns);
    QCOMPARE(read.model.headerData(1, Qt::Horizontal).toString(), QString("A"));

    // Writing to a folder path writes nothing and reports nothing.
    read.model.toCSV(TestEnv::freshDir("csv"), true, QLatin1Char(','));
}

void TestQxtCsvModel::checkedCount_data()
{
    // Steps "row:state" on a model of three read (checked) rows.
    QTest::addColumn<QStringList>("steps");
    // The digits are the Qt::CheckState values: 0 unchecked, 1 partly checked, 2 checked.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("states");

    QTest::newRow("checking a checked row changes nothing") << QStringList { "0:2", "1:2" } << 3 << "222";
    QTest::newRow("unchecking an unchecked row changes nothing") << QStringList { "1:0", "1:0" } << 2 << "202";
    // The count must follow changes, not calls: three rows plus six ticks minus three clears would
    // give 6, whereas the right result is 0.
    QTest::newRow("every row ticked twice and cleared once ends at 0")
        << QStringList { "0:2", "1:2", "2:2", "0:2", "1:2", "2:2", "0:0", "1:0", "2:0" } << 0 << "000";
    // State 1 is stored and read back as given, but only fully checked rows enter the count.
    QTest::newRow("partly checked counts as unchecked") << QStringList { "2:1", "2:1" } << 2 << "221";
    QTest::newRow("a row past the end is refused") << QStringList { "3:0", "-1:0" } << 3 << "222";
    QTest::newRow("unchecked then checked again") << QStringList { "0:0", "0:2" } << 3 << "222";
}

void TestQxtCsvModel::checkedCount()
{
    QFETCH(QStringList, steps);
    QFETCH(int, count);
    QFETCH(QString, states);
    ReadModel read("h,i\na,1\nb,2\nc,3\n");
    for (const QString &step : steps) {
        const int row = step.section(':', 0, 0).toInt();
        const bool inside = row >= 0 && row < 3;
        // The result says whether the row exists, not whether anything changed: setting a state
        // again still returns true.
        QCOMPARE(read.model.setChecked(row, step.section(':', 1).toInt()), inside);
    }
    QCOMPARE(read.model.checkedCount(), count);
    QString actual;
    for (int row = 0; row < 3; ++row)
        actual += QString::number(read.model.data(row, 0, Qt::CheckStateRole).toInt());
    QCOMPARE(actual, states);
    QVERIFY(!read.model.isChecked(3));
}

// Two rows are read, two go in at row 1, and a position past the end appends, so 99 becomes row 4
// of five. Refused calls must not emit a signal, since views would then expect rows that do not
// exist.
void TestQxtCsvModel::insertedRowsAreUncheckedAndNotWritten()
{
    ReadModel read("\"h\",\"i\"\n\"a\",\"1\"\n\"c\",\"3\"\n");
    QSignalSpy inserted(&read.model, &QAbstractItemModel::rowsInserted);
    QVERIFY(read.model.insertRows(1, 2));
    QVERIFY(read.model.insertRow(99));
    QVERIFY(!read.model.insertRows(-1, 1));
    // The table is flat, so a valid parent index is refused.
    QVERIFY(!read.model.insertRows(0, 1, read.model.index(0, 0)));
    QCOMPARE(inserted.size(), 2);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);
    QCOMPARE(inserted.at(1).at(1).toInt(), 4);
    QCOMPARE(inserted.at(1).at(2).toInt(), 4);

    QCOMPARE(read.model.rowCount(), 5);
    QCOMPARE(read.model.checkedCount(), 2);
    for (int row : { 1, 2, 4 })
        QCOMPARE(read.model.data(row, 0, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(read.model.setData(read.model.index(1, 1), "b"));
    QVERIFY(read.model.setData(read.model.index(1, 2), "2"));
    // Row 1 now has texts but is still unchecked, so the output equals the text that was read.
    QCOMPARE(written(read.model), QByteArray("\"h\",\"i\"\n\"a\",\"1\"\n\"c\",\"3\"\n"));

    QVERIFY(read.model.setChecked(1, Qt::Checked));
    QCOMPARE(written(read.model), QByteArray("\"h\",\"i\"\n\"a\",\"1\"\n\"b\",\"2\"\n\"c\",\"3\"\n"));
}

// Inserting two columns at 1 moves "a" from column 1 to 3 and "b" from 2 to 4. The one-text row
// keeps "h" in column 0 and reads as empty behind it.
void TestQxtCsvModel::insertColumnsPadsRowsAndHeader()
{
    ReadModel read("h\na,b\n", false);
    QCOMPARE(rowsOf(read.model), (Rows { { "h" }, { "", "a", "b" } }));
    QSignalSpy inserted(&read.model, &QAbstractItemModel::columnsInserted);
    QVERIFY(read.model.insertColumns(1, 2));
    QVERIFY(!read.model.insertColumns(-1, 1));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);
    QCOMPARE(read.model.columnCount(), 5);
    QCOMPARE(read.model.data(0, 0).toString(), QString("h"));
    QCOMPARE(read.model.data(0, 1).toString(), QString());
    QCOMPARE(read.model.data(1, 3).toString(), QString("a"));
    QCOMPARE(read.model.data(1, 4).toString(), QString("b"));
    QCOMPARE(headerOf(read.model), (QStringList { "", "", "3", "4", "5" }));
}

void TestQxtCsvModel::setDataBounds_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("a text inside the model") << 0 << 2 << int(Qt::EditRole) << true;
    // The model has four columns, but row 1 holds only "d" in column 0. Writing to column 3 has to
    // create columns 1 and 2 as well.
    QTest::newRow("a text past a short row pads it") << 1 << 3 << int(Qt::DisplayRole) << true;
    QTest::newRow("the user role is a text role") << 1 << 1 << int(Qt::UserRole) << true;
    QTest::newRow("a row past the end") << 2 << 1 << int(Qt::EditRole) << false;
    // Columns run from 0 to 3 here, so 4 is the first one refused.
    QTest::newRow("a column past the count") << 0 << 4 << int(Qt::EditRole) << false;
    QTest::newRow("a check state outside column 0") << 0 << 1 << int(Qt::CheckStateRole) << false;
    QTest::newRow("another role") << 0 << 1 << int(Qt::ToolTipRole) << false;
}

void TestQxtCsvModel::setDataBounds()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(bool, accepted);
    ReadModel read("h,i,j\na,b,c\nd\n");
    const Rows before = rowsOf(read.model);
    QSignalSpy changed(&read.model, &QAbstractItemModel::dataChanged);
    const QModelIndex index = read.model.index(row, column);
    QCOMPARE(read.model.setData(index, "new", role), accepted);
    // A refused change must stay silent, and an accepted one is announced exactly once.
    QCOMPARE(changed.size(), accepted ? 1 : 0);
    if (!accepted) {
        QCOMPARE(rowsOf(read.model), before);
        return;
    }
    QCOMPARE(read.model.data(row, column, role).toString(), QString("new"));
    QCOMPARE(read.model.data(index, Qt::DisplayRole).toString(), QString("new"));
    // Padding has to be empty texts, not gaps: an invalid value would end the row early for
    // anything that reads it from left to right.
    for (int left = 1; left < column; ++left)
        QVERIFY(read.model.data(row, left).isValid());
}

// A click on a text column must leave the state alone, because those cells are editable and get
// clicked for that.
void TestQxtCsvModel::clickTogglesOnlyTheCheckColumn()
{
    ReadModel read("h,i\na,b\n");
    read.model.onClicked(read.model.index(0, 1));
    QVERIFY(read.model.isChecked(0));
    read.model.onClicked(read.model.index(0, 0));
    QVERIFY(!read.model.isChecked(0));
    QCOMPARE(read.model.checkedCount(), 0);
    read.model.onClicked(read.model.index(0, 0));
    QVERIFY(read.model.isChecked(0));
    QVERIFY(read.model.flags(read.model.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(read.model.flags(read.model.index(0, 1)) & Qt::ItemIsUserCheckable));
    QVERIFY(read.model.flags(read.model.index(0, 1)) & Qt::ItemIsEditable);
}

// Each text touches a rule of the reader: a character that needs escaping, one that would end a
// field or line, or a leading character that gets the apostrophe mark.
void TestQxtCsvModel::writeThenReadGivesTheSameTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("backslash") << "c\\d\\\\";
    QTest::newRow("double quote") << "a\"b\"";
    QTest::newRow("apostrophe") << "O'Neil";
    QTest::newRow("both quotes and a backslash") << "\"it's\" \\o/";
    QTest::newRow("backslash before an apostrophe") << "x\\'y";
    QTest::newRow("comma") << "Smith, John";
    QTest::newRow("TAB") << "a\tb";
    QTest::newRow("LF, CR LF and CR") << "one\ntwo\r\nthree\rfour\n\n";
    QTest::newRow("blanks around") << "  spaced  ";
    QTest::newRow("non-ASCII") << QString::fromUtf8("J\xc3\xb6rg \xe7\x8e\x8b");
    QTest::newRow("empty") << "";
    QTest::newRow("a formula") << "=1+1";
    // Reading takes one leading apostrophe off, so writing must add one to a text that already
    // starts with it; otherwise "'quoted" would come back as "quoted".
    QTest::newRow("a single quote first") << "'quoted";
    QTest::newRow("a single quote before a formula") << "'=1+1";
    QTest::newRow("two single quotes") << "''";
    QTest::newRow("a single quote alone") << "'";
}

void TestQxtCsvModel::writeThenReadGivesTheSameTexts()
{
    QFETCH(QString, text);
    QxtCsvModel model;
    // The second row sets only two fields, so the comparison also covers columns that were never
    // given a text.
    fillContactsModel(&model, { { text, "first", text }, { "x", text } });
    QBuffer buffer;
    model.toCSV(&buffer, true, QLatin1Char(','));

    ReadModel read(buffer.data());
    QCOMPARE(headerOf(read.model), contactsHeader);
    QCOMPARE(read.model.rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        for (int column = 1; column < contactsHeader.size(); ++column)
            QCOMPARE(read.model.data(row, column).toString(), model.data(row, column).toString());
    }
}

void TestQxtCsvModel::formulaCellIsWrittenAsText_data()
{
    // The text of a cell and the bytes written for it: a spreadsheet opening
    // the file takes a cell that starts with a single quote as text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("cell");
    // Both rules apply at once: the mark goes in front of the equals sign, and the inner double
    // quotes get a backslash.
    QTest::newRow("equals sign") << "=HYPERLINK(\"http://x.example\")"
                                 << QByteArray("\"'=HYPERLINK(\\\"http://x.example\\\")\"");
    QTest::newRow("command through DDE") << "=cmd|' /C calc'!A0" << QByteArray("\"'=cmd|' /C calc'!A0\"");
    QTest::newRow("plus sign") << "+49 30 1234" << QByteArray("\"'+49 30 1234\"");
    QTest::newRow("minus sign") << "-2+3" << QByteArray("\"'-2+3\"");
    QTest::newRow("at sign") << "@SUM(A1:A9)" << QByteArray("\"'@SUM(A1:A9)\"");
    QTest::newRow("tab") << "\t=1" << QByteArray("\"'\t=1\"");
    QTest::newRow("carriage return") << "\r=1" << QByteArray("\"'\r=1\"");
    QTest::newRow("a single quote gets one more") << "'Bob" << QByteArray("\"''Bob\"");
    // A text with an apostrophe is otherwise written in single quotes, as O'Neil is in the golden
    // file. A marked text uses double quotes, so the mark is the first character of the cell.
    QTest::newRow("a formula with a single quote inside stays in double quotes")
        << "=O'Neil" << QByteArray("\"'=O'Neil\"");
    QTest::newRow("an equals sign further in is left alone") << "a=b" << QByteArray("\"a=b\"");
    QTest::newRow("an ordinary name is left alone") << "Ann" << QByteArray("\"Ann\"");
}

void TestQxtCsvModel::formulaCellIsWrittenAsText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, cell);
    QStringList fields = blankFields();
    fields[8] = text; // Display As, which collected contacts take from senders
    QxtCsvModel model;
    fillContactsModel(&model, { fields });
    const QByteArray bytes = written(model);
    // The header names contain no line break, so the first LF ends the header and the rest is the
    // one contact row.
    const QByteArray row = bytes.mid(bytes.indexOf('\n') + 1);
    QByteArray expected;
    // The 17 written cells are model columns 1 to 17, and an empty text is still written as a pair
    // of quotes.
    for (int column = 0; column < 17; ++column)
        expected += (column ? "," : "") + (column == 8 ? cell : QByteArray("\"\""));
    QCOMPARE(row, expected + '\n');

    // The import reads the text back as it was.
    ReadModel read(bytes);
    QCOMPARE(read.model.rowCount(), 1);
    // Field 8 was set, which is column 9 in the model.
    QCOMPARE(read.model.data(0, 9).toString(), text);
}

void TestQxtCsvModel::contactsFileGoldenBytes()
{
    QxtCsvModel model;
    QStringList smith = blankFields();
    smith[0] = "smith@example.com";
    smith[1] = "John";
    smith[3] = "Smith";
    QStringList oneil = blankFields();
    oneil[0] = "mary@example.org";
    oneil[3] = "O'Neil";
    oneil[4] = "a\"b";
    oneil[16] = "c\\d";
    // The second contact is unchecked below and must be missing from the file. The last one is
    // blank but checked, so it is written as a row of empty cells.
    fillContactsModel(&model, { smith, { "left.out@example.com" }, oneil, blankFields() });
    model.setChecked(1, Qt::Unchecked);

    QFile golden(TestEnv::dataDir() + "/csv/contacts-golden.csv");
    // Opened without the Text flag, so line ends are compared as the bytes in the file.
    QVERIFY(golden.open(QIODevice::ReadOnly));
    const QByteArray expected = golden.readAll();
    QCOMPARE(written(model), expected);
    // These checks look at the golden file itself: if it is ever replaced, it must still contain
    // the plain, the single-quoted and both backslash forms.
    QVERIFY(expected.contains("\"Smith\""));
    QVERIFY(expected.contains("'O\\'Neil'"));
    QVERIFY(expected.contains("\"a\\\"b\""));
    QVERIFY(expected.contains("\"c\\\\d\""));

    // The import reads the file back into the same texts.
    ReadModel read(expected);
    QCOMPARE(headerOf(read.model), contactsHeader);
    QCOMPARE(read.model.rowCount(), 3);
    // O'Neil was row 2 of the model but is row 1 here, since the unchecked contact before it was
    // not written.
    for (const auto &[row, texts] : { std::make_pair(0, smith), std::make_pair(1, oneil) }) {
        for (int column = 0; column < 17; ++column)
            QCOMPARE(read.model.data(row, column + 1).toString(), texts.at(column));
    }
}

// With no separator in the text the model has the check column alone. As that column is not
// written, the header and the one row each leave just a line end.
void TestQxtCsvModel::narrowModelsWriteEmptyLines()
{
    ReadModel read("a\nb\n");
    QCOMPARE(read.model.columnCount(), 1);
    QCOMPARE(written(read.model), QByteArray("\n\n"));
}

QTEST_MAIN(TestQxtCsvModel)
#include "tst_qxtcsvmodel.moc"
