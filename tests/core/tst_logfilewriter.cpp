// Daily log files: naming, CR LF lines, console echo, expiry and the size limit.
#include "LogFileWriter.h"
#include "NamedLogger.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdio>

namespace {

// Prefix that marks a file as the writer's own. sizeLimit uses it to leave files of other names
// out of its sum, and setupLoggingSettings expects setupLogging to choose the same one.
const QString kBase = QStringLiteral("norvanemailclient");

// The quoted parts of the format are copied literally, so 15 March 2026 gives
// norvanemailclient_260315.log. With the year first, name order is also date order, which the size
// limit relies on to find the oldest file.
QString dayFile(const QDate &date)
{
    return kBase + date.toString(QStringLiteral("'_'yyMMdd'.log'"));
}

// A missing file and an empty one both read as an empty array, so a row expecting no content
// passes whether or not the file was created.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opened without the Text flag, so "\r\n" reaches the disk unchanged on each platform and sizes
// can be counted from the literals.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// Flushing and rewinding are both needed: the writer has left its output in the stream's buffer
// and the position at the end, so a plain read would find nothing.
QByteArray readAll(FILE *stream)
{
    fflush(stream);
    rewind(stream);
    QByteArray data;
    char buffer[1024];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0)
        data.append(buffer, int(got));
    return data;
}

// Name -> size of the files in a folder.
QMap<QString, qint64> sizes(const QString &dir)
{
    // QMap sorts by name and compares as a whole, so one QCOMPARE shows a missing file, an extra
    // file and a wrong size alike.
    QMap<QString, qint64> result;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files))
        result.insert(info.fileName(), info.size());
    return result;
}

// A writer on a fresh folder with a settable clock and captured console.
struct Fixture
{
    // The clock lambda holds this, so a Fixture must stay where it was built and must not be
    // copied. The writer reads now at each call, and a test moves time just by assigning f.now.
    Fixture()
        : dir(TestEnv::freshDir(QStringLiteral("logs")))
        , out(tmpfile())
        , err(tmpfile())
    {
        writer.setBaseName(kBase);
        writer.setKeepDays(14);
        writer.setClock([this] { return now; });
        writer.setConsole(out, err);
        // Set last, because naming the folder makes the writer scan it, and the scan needs the
        // base name to know which files count.
        writer.setLogDir(dir);
    }
    ~Fixture()
    {
        fclose(out);
        fclose(err);
    }
    QString file(const QString &name) const { return dir + QLatin1Char('/') + name; }

    // Fixed start time, so names and stamps can be written out as literals: 260315 and 10:00:00.
    QDateTime now { QDate(2026, 3, 15), QTime(10, 0) };
    QString dir;
    FILE *out;
    FILE *err;
    LogFileWriter writer;
};

} // namespace

// QtTest runs the slots in declared order, once per row where a _data partner exists. A Fixture
// gives a test its own writer and folder. Two tests reach further: setupLoggingSettings sets
// levels in the process-wide LoggerRegistry, and namedLoggerLinesReachTheFile configures the
// process-wide writer, so their settings stay in force for later slots.
class TestLogFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void messageTypes_data();
    void messageTypes();
    void fatalIsStoredThenEnds();
    void dayChange();
    void expiry_data();
    void expiry();
    void sizeLimit_data();
    void sizeLimit();
    void setLogDirTrims();
    void folderComesBack();
    void dayFileTakenAwayBetweenLines_data();
    void dayFileTakenAwayBetweenLines();
    void linesBeforeTheFolderAreHeldForIt();
    void setupLoggingSettings();
    void threadsNeverInterleave();
    void namedLoggerLinesReachTheFile();
};

// The text mixes a two-byte UTF-8 letter with quotes, to show that the file gets UTF-8 and that
// nothing is escaped. The file's line ends in CR LF while the console's ends in LF alone. In the
// literals, the space after \xa9 also ends the hex escape.
void TestLogFileWriter::messageTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("debug: file and standard output")
        << int(QtDebugMsg) << QByteArray("h\xc3\xa9 \"x\"\r\n") << QByteArray("h\xc3\xa9 \"x\"\n") << QByteArray();
    QTest::newRow("warning: file and standard error")
        << int(QtWarningMsg) << QByteArray("h\xc3\xa9 \"x\"\r\n") << QByteArray() << QByteArray("h\xc3\xa9 \"x\"\n");
    QTest::newRow("critical: file and standard error")
        << int(QtCriticalMsg) << QByteArray("h\xc3\xa9 \"x\"\r\n") << QByteArray() << QByteArray("h\xc3\xa9 \"x\"\n");
    // An info message leaves no trace at all, which is why NamedLogger has to send its INFO lines
    // under another Qt type.
    QTest::newRow("information messages are not kept")
        << int(QtInfoMsg) << QByteArray() << QByteArray() << QByteArray();
}

void TestLogFileWriter::messageTypes()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    Fixture f;
    f.writer.handleMessage(QtMsgType(type), QString::fromUtf8("h\xc3\xa9 \"x\""));
    QCOMPARE(readFile(f.file(dayFile(f.now.date()))), file);
    QCOMPARE(readAll(f.out), out);
    QCOMPARE(readAll(f.err), err);
    // The total counts bytes on disk, not characters: the 6 characters make 7 bytes, and CR LF
    // brings them to 9. For the info row it stays 0.
    QCOMPARE(f.writer.totalSize(), qint64(file.size()));
}

// The injected function stands in for ending the process, so the test can look at what was stored
// by then. A fatal text arrives without a stamp and gets one from the writer's clock, unlike the
// debug and warning texts in messageTypes, which are written as given.
void TestLogFileWriter::fatalIsStoredThenEnds()
{
    Fixture f;
    int aborted = 0;
    f.writer.setAbortFunction([&] {
        // Counted before the check, because a failing QCOMPARE returns from the lambda alone and
        // the test body goes on.
        ++aborted;
        // the line is on disk before the process would end
        QCOMPARE(readFile(f.file(dayFile(f.now.date()))), QByteArray("2026-03-15T10:00:00: boom\r\n"));
    });
    f.writer.handleMessage(QtFatalMsg, QStringLiteral("boom"));
    QCOMPARE(aborted, 1);
    QCOMPARE(readAll(f.err), QByteArray("2026-03-15T10:00:00: boom\n"));
    QCOMPARE(readAll(f.out), QByteArray());
}

// Crosses midnight with one writer: the new day must open a new file and run the expiry pass
// again. The aging file is dated 2 March, so it is 13 days old at the first message and 14 at the
// second.
void TestLogFileWriter::dayChange()
{
    Fixture f;
    const QDate oldDay(2026, 3, 15);
    const QDate newDay(2026, 3, 16);
    // a file that becomes 14 days old at midnight
    const QString aging = dayFile(newDay.addDays(-14));
    writeFile(f.file(aging), "old\r\n");

    f.now = QDateTime(oldDay, QTime(23, 59, 59));
    // The name follows the clock and is already right before anything has been logged.
    QCOMPARE(f.writer.currentFileName(), QStringLiteral("norvanemailclient_260315.log"));
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("late"));
    QVERIFY(QFile::exists(f.file(aging))); // 13 days old yet

    f.now = QDateTime(newDay, QTime(0, 0, 1));
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("early"));
    QCOMPARE(readFile(f.file(dayFile(oldDay))), QByteArray("late\r\n"));
    QCOMPARE(readFile(f.file(dayFile(newDay))), QByteArray("early\r\n"));
    QVERIFY(!QFile::exists(f.file(aging)));
    // "late" and "early" with their line ends. The deleted file's 5 bytes must not show in the
    // total.
    QCOMPARE(f.writer.totalSize(), qint64(6 + 7));
}

// With 14 days kept and today 15 March, a file of 1 March goes and one of 2 March stays: the age
// has to be below 14.
void TestLogFileWriter::expiry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("kept");

    const QDate today(2026, 3, 15);
    QTest::newRow("14 days back is deleted") << dayFile(today.addDays(-14)) << false;
    QTest::newRow("a year back is deleted") << dayFile(today.addYears(-1)) << false;
    QTest::newRow("13 days back stays") << dayFile(today.addDays(-13)) << true;
    QTest::newRow("undated name stays") << kBase + "_notes.log" << true;
    // Its first six digits would read as 1 March 2025, long expired, so it survives only if the
    // date must be exactly six digits.
    QTest::newRow("seven digits is no date") << kBase + "_2503011.log" << true;
    QTest::newRow("other base name stays") << dayFile(today.addYears(-1)).replace(kBase, "other") << true;
}

// The file is made after the Fixture has scanned the folder, so the pass has to look at the folder
// itself and not at an earlier listing.
void TestLogFileWriter::expiry()
{
    QFETCH(QString, name);
    QFETCH(bool, kept);
    Fixture f;
    writeFile(f.file(name), "x\r\n");
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("first of the day"));
    QCOMPARE(QFile::exists(f.file(name)), kept);

    // only the first message of a day runs the pass
    const QString later = dayFile(f.now.date().addDays(-20));
    writeFile(f.file(later), "x\r\n");
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("second"));
    QVERIFY(QFile::exists(f.file(later)));
    f.now = f.now.addDays(1);
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("next day"));
    QVERIFY(!QFile::exists(f.file(later)));
}

// When total plus new line reaches the limit, the writer frees total - limit + reserve, working
// from the first name on and leaving 900 bytes here. Whole files go while they fit in that amount,
// and the next one loses the rest from its head.
void TestLogFileWriter::sizeLimit_data()
{
    // limit 1000, reserve 100; today is 260315; a message "m" * 60 adds 62 bytes
    QTest::addColumn<QStringList>("existing"); // name:size
    QTest::addColumn<QStringList>("expected"); // name:size after the message

    const QString today = QStringLiteral("norvanemailclient_260315.log");
    QTest::newRow("below the limit nothing happens")
        << QStringList { "norvanemailclient_260305.log:500" }
        << QStringList { "norvanemailclient_260305.log:500", today + ":62" };
    // 938 + 62 = 1000, which already counts as too much. 1000 - 1000 + 100 = 100 bytes are freed,
    // so 838 remain.
    QTest::newRow("reaching the limit exactly trims")
        << QStringList { "norvanemailclient_260305.log:938" }
        << QStringList { "norvanemailclient_260305.log:838", today + ":62" };
    // 100 + 850 + 62 = 1012, so 112 must go: the first file's 100 and then 12 from the head of the
    // second.
    QTest::newRow("oldest deleted, next one cut at its head") << QStringList { "norvanemailclient_260305.log:100",
        "norvanemailclient_260306.log:850" } << QStringList { "norvanemailclient_260306.log:838", today + ":62" };
    // Digits sort before letters, so today's file comes first and is deleted with the new line in
    // it. Of the 112 bytes to free that covers 62, and the other 50 are cut from the notes.
    QTest::newRow("undated file counts and is cut after today's in name order")
        << QStringList { "norvanemailclient_notes.log:950" } << QStringList { "norvanemailclient_notes.log:900" };
    // 990 + 62 = 1052, so 152 bytes go from the head, and the line just written survives at the
    // end.
    QTest::newRow("today's file alone keeps its tail")
        << QStringList { today + ":990" } << QStringList { today + ":900" };
    QTest::newRow("files of other names are not counted")
        << QStringList { "other_260305.log:5000", "norvanemailclient_260305.log:100" }
        << QStringList { "other_260305.log:5000", "norvanemailclient_260305.log:100", today + ":62" };
}

void TestLogFileWriter::sizeLimit()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, expected);
    Fixture f;
    for (const QString &entry : existing) {
        QByteArray content;
        // The filler repeats the alphabet, so the byte at index i is 'a' + i % 26 and a cut file's
        // last byte tells whether its tail was kept.
        const int size = entry.section(QLatin1Char(':'), 1).toInt();
        for (int i = 0; i < size; ++i)
            content.append(char('a' + i % 26));
        writeFile(f.file(entry.section(QLatin1Char(':'), 0, 0)), content);
    }
    f.writer.setReserveSize(100);
    f.writer.setMaxTotalSize(1000);
    f.writer.setLogDir(f.dir); // rescan the files made above
    // Taken after the rescan. No row reaches 1000 counted bytes by itself, so the trimming seen
    // below comes from the message and not from setLogDir.
    const QMap<QString, qint64> before = sizes(f.dir);
    f.writer.handleMessage(QtDebugMsg, QString(60, QLatin1Char('m')));

    QMap<QString, qint64> want;
    for (const QString &entry : expected)
        want.insert(entry.section(QLatin1Char(':'), 0, 0), entry.section(QLatin1Char(':'), 1).toLongLong());
    const QMap<QString, qint64> after = sizes(f.dir);
    QCOMPARE(after, want);

    // a cut file keeps its tail; the running total matches the folder
    qint64 total = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!it.key().startsWith(kBase))
            continue;
        total += it.value();
        const QByteArray content = readFile(f.file(it.key()));
        if (it.key().endsWith(QLatin1String("260315.log")))
            QVERIFY(content.endsWith(QByteArray(60, 'm') + "\r\n"));
        else if (before.value(it.key()) > it.value())
            QCOMPARE(content.at(content.size() - 1), char('a' + (before.value(it.key()) - 1) % 26));
    }
    QCOMPARE(f.writer.totalSize(), total);
}

// Choosing a folder that is already over the limit trims it at once, before any message. The same
// formula applies with no new line to add.
void TestLogFileWriter::setLogDirTrims()
{
    Fixture f;
    writeFile(f.file(QStringLiteral("norvanemailclient_260305.log")), QByteArray(700, 'a'));
    writeFile(f.file(QStringLiteral("norvanemailclient_260306.log")), QByteArray(700, 'b'));
    f.writer.setReserveSize(100);
    f.writer.setMaxTotalSize(1000);
    QCOMPARE(f.writer.totalSize(), qint64(0)); // scanned before the files existed
    f.writer.setLogDir(f.dir + QLatin1Char('/'));
    QCOMPARE(f.writer.logDir(), f.dir); // trailing "/" dropped
    // 1400 >= 1000: free 1400 - 1000 + 100 = 500 from the head of the oldest
    const QMap<QString, qint64> want { { QStringLiteral("norvanemailclient_260305.log"), 200 },
        { QStringLiteral("norvanemailclient_260306.log"), 700 } };
    QCOMPARE(sizes(f.dir), want);
    QCOMPARE(f.writer.totalSize(), qint64(900));
}

// The folder vanishes while the writer has already logged into it. The next line must recreate
// both folder and file, and "one" is not written again.
void TestLogFileWriter::folderComesBack()
{
    Fixture f;
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("one"));
    QVERIFY(QDir(f.dir).removeRecursively());
    f.writer.handleMessage(QtWarningMsg, QStringLiteral("two"));
    QCOMPARE(readFile(f.file(dayFile(f.now.date()))), QByteArray("two\r\n"));
}

void TestLogFileWriter::dayFileTakenAwayBetweenLines_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("removed") << false;
    // As the size limit cuts a file's head: a copy renamed over it.
    QTest::newRow("replaced by a renamed copy") << true;
}

// The day's file is kept open between lines: a line after it was removed or
// replaced goes to the file now under that name, not to the one gone.
void TestLogFileWriter::dayFileTakenAwayBetweenLines()
{
    QFETCH(bool, replaced);
    Fixture f;
    const QString path = f.file(dayFile(f.now.date()));
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("one"));
    QCOMPARE(readFile(path), QByteArray("one\r\n"));
    if (replaced) {
        writeFile(path + QLatin1String(".tmp"), "kept\r\n");
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + QLatin1String(".tmp"), path));
    } else {
        QVERIFY(QFile::remove(path));
    }
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("two"));
    QCOMPARE(readFile(path), replaced ? QByteArray("kept\r\ntwo\r\n") : QByteArray("two\r\n"));
    // A third line shows that the writer carries on with the file it has just reopened, rather
    // than starting over or losing the line.
    f.writer.handleMessage(QtDebugMsg, QStringLiteral("three"));
    QCOMPARE(readFile(path), replaced ? QByteArray("kept\r\ntwo\r\nthree\r\n") : QByteArray("two\r\nthree\r\n"));
}

void TestLogFileWriter::linesBeforeTheFolderAreHeldForIt()
{
    // Nothing goes to the working folder, whatever is logged before the
    // folder is known; the lines reach the file once it is.
    const QStringList before = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Built by hand because a Fixture would name the folder at once, and this test needs the time
    // before that.
    LogFileWriter writer;
    writer.setBaseName(kBase);
    writer.setConsole(nullptr, nullptr);
    const QDateTime now(QDate(2026, 3, 15), QTime(10, 0));
    writer.setClock([now] { return now; });
    QCOMPARE(writer.logDir(), QString());
    writer.handleMessage(QtDebugMsg, QStringLiteral("early one"));
    writer.handleMessage(QtWarningMsg, QStringLiteral("early two"));
    // Held within its bound: a flood before the folder is not kept whole.
    const QString flood(int(LogFileWriter::kPendingLimit), QLatin1Char('x'));
    writer.handleMessage(QtDebugMsg, flood);
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    const QString dir = TestEnv::freshDir(QStringLiteral("held"));
    writer.setLogDir(dir);
    // The order matters: held lines must come before this one. Reading after it leaves open
    // whether they are written by setLogDir or with the next message.
    writer.handleMessage(QtDebugMsg, QStringLiteral("later"));
    QCOMPARE(readFile(dir + QLatin1Char('/') + dayFile(now.date())), QByteArray("early one\r\nearly two\r\nlater\r\n"));
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// Checks what setupLogging gives a bare writer. Both nodes exist before the call, so the levels
// must reach loggers already made and not just later ones. The reserve is a tenth of the limit,
// rounded down.
void TestLogFileWriter::setupLoggingSettings()
{
    LogFileWriter writer;
    writer.setConsole(nullptr, nullptr);
    const QString dir = TestEnv::freshDir(QStringLiteral("setup"));
    const QString config = dir + QLatin1String("/log.cfg");
    writeFile(config, "Quiet::Child=WARN\n");
    LoggerNode *mainWindow = LoggerRegistry::instance().logger(QStringLiteral("MainWindow"));
    LoggerNode *other = LoggerRegistry::instance().logger(QStringLiteral("Quiet::Child"));
    setupLogging(writer, dir + QLatin1String("/logs"), config);

    QCOMPARE(writer.maxTotalSize(), qint64(1073741824));
    QCOMPARE(writer.reserveSize(), qint64(107374182));
    QCOMPARE(writer.keepDays(), quint16(14));
    QCOMPARE(writer.baseName(), kBase);
    QCOMPARE(writer.logDir(), dir + QLatin1String("/logs"));
    // Only the prefix is compared, since this writer runs on the real clock and the date differs
    // from day to day.
    QVERIFY(writer.currentFileName().startsWith(kBase + QLatin1Char('_')));
    QVERIFY(mainWindow->isOn(LogLevel::DEBUG) && !mainWindow->isOn(LogLevel::TRACE));
    QVERIFY(LoggerRegistry::instance().root()->isOn(LogLevel::DEBUG));
    QVERIFY(other->isOn(LogLevel::WARN) && !other->isOn(LogLevel::ERROR)); // log.cfg read after
}

// Each thread logs lines of a single letter, so a mixed line would show a second letter or a wrong
// length. The two message types alternate, sending both through the same file.
void TestLogFileWriter::threadsNeverInterleave()
{
    Fixture f;
    f.writer.setConsole(nullptr, nullptr);
    const int threads = 4;
    const int lines = 300;
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while earlier threads may still be
        // starting.
        workers.append(QThread::create([&f, t, lines] {
            const QString text = QString(50, QLatin1Char('a' + t));
            for (int i = 0; i < lines; ++i)
                f.writer.handleMessage(i % 2 ? QtDebugMsg : QtWarningMsg, text);
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    const QList<QByteArray> written = readFile(f.file(dayFile(f.now.date()))).split('\n');
    // Splitting leaves one empty piece after the last line feed, hence 1201 for 1200 lines.
    QCOMPARE(written.size(), threads * lines + 1);
    for (int i = 0; i < threads * lines; ++i) {
        const QByteArray &line = written.at(i);
        QCOMPARE(line.size(), 51);
        QCOMPARE(line.count(line.at(0)), 50);
        QCOMPARE(line.at(50), '\r');
    }
    // 50 letters plus CR LF make 52 bytes, 62400 in all. A lost update to the running total would
    // show here even with the file intact.
    QCOMPARE(f.writer.totalSize(), qint64(threads * lines * 52));
}

void TestLogFileWriter::namedLoggerLinesReachTheFile()
{
    // The process-wide writer, fed by Qt's message handler as in the client.
    LogFileWriter &writer = LogFileWriter::instance();
    const QString dir = TestEnv::freshDir(QStringLiteral("global"));
    const QDateTime now(QDate(2026, 3, 15), QTime(9, 30));
    // now is captured by value because the process-wide writer keeps this clock after the function
    // has returned.
    writer.setClock([now] { return now; });
    writer.setConsole(nullptr, nullptr);
    writer.setBaseName(kBase);
    writer.setLogDir(dir);
    NamedLogger logger("Global::Writer");
    logger.setLevel(int(LogLevel::DEBUG));

    const QtMessageHandler previous = qInstallMessageHandler(LogFileWriter::messageHandler);
    logger.debug(this) << "stored" << 42;
    logger.trace() << "dropped";
    // Restored before the checks, so that messages from a failing check do not end up in the file
    // under test.
    qInstallMessageHandler(previous);

    const QByteArray content = readFile(dir + QLatin1Char('/') + dayFile(now.date()));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d: DEBUG 0x[0-9a-f]+ "
                                               "\\[ Global::Writer\\(0x[0-9a-f]+\\) \\] stored 42\\r\\n$"))
                 .match(QString::fromUtf8(content))
                 .hasMatch(),
        content.constData());
}

QTEST_GUILESS_MAIN(TestLogFileWriter)
#include "tst_logfilewriter.moc"
