// Named loggers: the line header, item quoting, thresholds and the name tree.
#include "NamedLogger.h"

#include <QRegularExpression>
#include <QThread>
#include <QtTest>

namespace {

struct Captured
{
    QtMsgType type;
    QString text;
};
// Filled by the handler without a lock. The one test that logs from a second thread waits for it
// to finish before touching the list again.
QList<Captured> g_lines;

void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    g_lines.append({ type, text });
}

// Installs the capturing handler for one test function.
struct Capture
{
    // Starts from an empty list and swaps the handler in; the destructor puts the old one back
    // even when a failing check returns early. The lines themselves stay until the next Capture.
    Capture()
    {
        g_lines.clear();
        m_previous = qInstallMessageHandler(capture);
    }
    ~Capture() { qInstallMessageHandler(m_previous); }
    QtMessageHandler m_previous;
};

// Counts how often an Expensive is really turned into text, which tells a skipped item from one
// formatted and then thrown away.
int g_formatted = 0;
struct Expensive
{
};
QDebug operator<<(QDebug debug, const Expensive &)
{
    ++g_formatted;
    return debug << "expensive";
}

// Matches 19 characters, the length the stamp test cuts off with left(19).
const QString kStamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d");

} // namespace

class TestNamedLogger : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data();
    void lineFormat();
    void thresholds_data();
    void thresholds();
    void tree_data();
    void tree();
    void childCopiesParentAtCreation();
    void copiesShareOneLine();
    void disabledLevelFormatsNothing();
    void stampIsTheLocalTimeOfTheLine();
};

// Rows are regular expressions because stamp and addresses vary. INFO and TRACE are both expected
// as QtDebugMsg: Qt has no trace type, and LogFileWriter does not keep QtInfoMsg, so an INFO line
// sent that way would be lost.
void TestNamedLogger::lineFormat_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("type");

    const QString header = kStamp + QStringLiteral(": %1 0x[0-9a-f]+ \\[ %2 \\] ");
    QTest::newRow("literal, integer, literal, double of value 1")
        << header.arg("DEBUG", "Fmt::Utils") + QStringLiteral("Screen DPI: 96 zoom factor: 1$") << int(QtDebugMsg);
    QTest::newRow("context pointer follows the name in parentheses")
        << header.arg("INFO", "Fmt::Manager\\(0x[0-9a-f]+\\)") + QStringLiteral("started$") << int(QtDebugMsg);
    // Two layers of escaping hide the expected text, which is "a \"b\" c\\d" "raw\n" with a
    // visible backslash and n. Literals passed as char pointers stay unquoted, while QString and
    // QByteArray items get quotes.
    QTest::newRow("strings quoted with backslash escapes")
        << header.arg("WARN", "Fmt::Quote") + QStringLiteral("Config dir: \"a \\\\\"b\\\\\" c\\\\\\\\d\" \"raw\\\\n\"$")
        << int(QtWarningMsg);
    QTest::newRow("booleans, pointers and nospace")
        << header.arg("ERROR", "Fmt::Mixed") + QStringLiteral("true false 0x[0-9a-f]+ a=1,b=2$") << int(QtCriticalMsg);
    QTest::newRow("trace goes out as a debug message")
        << header.arg("TRACE", "Fmt::Trace") + QStringLiteral("-7 2.5$") << int(QtDebugMsg);
}

// The statement to run is picked by the first word of the row's name, so renaming a row can
// silently send it to the trace branch at the end.
void TestNamedLogger::lineFormat()
{
    QFETCH(QString, pattern);
    QFETCH(int, type);
    // Opens the root fully, so no line is held back by a threshold. Loggers made below copy this
    // level.
    LoggerRegistry::instance().root()->setLevel(int(LogLevel::TRACE));
    Capture capture;
    const QByteArray row = QTest::currentDataTag();
    int anchor = 0;
    if (row.startsWith("literal")) {
        // The temporary stream dies at the end of the statement, and that is what sends the line.
        NamedLogger("Fmt::Utils").debug() << "Screen DPI:" << 96 << "zoom factor:" << 1.0;
    } else if (row.startsWith("context")) {
        NamedLogger("Fmt::Manager").info(this) << "started";
    } else if (row.startsWith("strings")) {
        NamedLogger("Fmt::Quote").warn() << "Config dir:" << QStringLiteral("a \"b\" c\\d") << QByteArray("raw\n");
    } else if (row.startsWith("booleans")) {
        // A named stream lives to the end of its block, so the line is out before the count is
        // checked. After nospace() the items join up as a=1,b=2.
        LogStream line = NamedLogger("Fmt::Mixed").error();
        line << true << false << static_cast<const void *>(&anchor);
        line.nospace() << "a=" << 1 << ",b=" << 2;
    } else {
        NamedLogger("Fmt::Trace").trace() << -7 << 2.5;
    }
    QCOMPARE(g_lines.size(), 1);
    QCOMPARE(int(g_lines.first().type), type);
    const QString text = g_lines.first().text;
    QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern).match(text).hasMatch(), qPrintable(text));
}

// The levels count up as NONE, INFO, WARN, FATAL, ERROR, DEBUG, TRACE, and a logger writes those
// up to its own. FATAL sits below ERROR, so a logger set to FATAL writes no errors.
void TestNamedLogger::thresholds_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("written"); // i w e d t for the calls that produce a line

    QTest::newRow("NONE writes nothing") << int(LogLevel::NONE) << "";
    QTest::newRow("INFO writes info only") << int(LogLevel::INFO) << "i";
    QTest::newRow("WARN drops error and debug") << int(LogLevel::WARN) << "iw";
    QTest::newRow("FATAL stands before ERROR") << int(LogLevel::FATAL) << "iw";
    QTest::newRow("ERROR writes info, warn, error") << int(LogLevel::ERROR) << "iwe";
    QTest::newRow("DEBUG adds debug") << int(LogLevel::DEBUG) << "iwed";
    QTest::newRow("TRACE writes everything") << int(LogLevel::TRACE) << "iwedt";
    QTest::newRow("ALL writes everything") << int(LogLevel::ALL) << "iwedt";
}

void TestNamedLogger::thresholds()
{
    QFETCH(int, level);
    QFETCH(QString, written);
    // One name per level, since nodes live in a process-wide registry and a shared one would carry
    // its level from row to row.
    NamedLogger logger(QStringLiteral("Threshold::%1").arg(level));
    logger.setLevel(level);
    Capture capture;
    QString got;
    // The stream comes in by value and is replaced by an empty one inside, which drops the last
    // reference and sends the line while the count can still be compared.
    auto probe = [&](LogStream line, QChar tag) {
        const int before = g_lines.size();
        line << "x";
        line = LogStream(); // releases the line
        if (g_lines.size() > before)
            got += tag;
    };
    probe(logger.info(), QLatin1Char('i'));
    probe(logger.warn(), QLatin1Char('w'));
    probe(logger.error(), QLatin1Char('e'));
    probe(logger.debug(), QLatin1Char('d'));
    probe(logger.trace(), QLatin1Char('t'));
    QCOMPARE(got, written);
    // FATAL has no probe above, so the node is asked directly. It is off at levels up to 2 and on
    // from 3, which separates the WARN and FATAL rows that both write "iw".
    QCOMPARE(logger.node()->isOn(LogLevel::FATAL), level > 2);
}

void TestNamedLogger::tree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ancestors"); // nearest first, root excluded

    QTest::newRow("namespaces split at ::") << "Tree::V2::Handler" << QStringList { "Tree::V2", "Tree" };
    QTest::newRow("template split at <") << "TreeList<int>" << QStringList { "TreeList" };
    QTest::newRow("signature split at ( then ::")
        << "void TreeStore::open(int)" << QStringList { "void TreeStore::open", "void TreeStore" };
    QTest::newRow("plain name hangs at the root") << "TreePlain" << QStringList {};
}

// Climbs from the node to the root, checking at each step that the parent lists the child. Since
// logger() creates what it does not find, getting an ancestor back proves little; the link to the
// child is the real evidence.
void TestNamedLogger::tree()
{
    QFETCH(QString, name);
    QFETCH(QStringList, ancestors);
    LoggerRegistry &registry = LoggerRegistry::instance();
    LoggerNode *node = registry.logger(name);
    QCOMPARE(node->name(), name);
    QCOMPARE(registry.logger(name), node); // found again, not made twice
    LoggerNode *child = node;
    for (const QString &ancestor : ancestors) {
        LoggerNode *parent = registry.logger(ancestor);
        QVERIFY2(parent->children().contains(child), qPrintable(ancestor));
        child = parent;
    }
    QVERIFY(registry.root()->children().contains(child));
    // A name of blanks alone means the root, not a node with an empty name.
    QCOMPARE(registry.logger(QStringLiteral("  ")), registry.root());

    // a level on the top ancestor reaches the whole subtree
    child->setLevel(int(LogLevel::NONE));
    QVERIFY(!node->isOn(LogLevel::INFO));
    child->setLevel(int(LogLevel::TRACE));
    QVERIFY(node->isOn(LogLevel::TRACE));
}

// Copy::Later must not exist before Copy is set to WARN, because the parent's level is taken over
// when the node is made. The names are therefore used in no other test.
void TestNamedLogger::childCopiesParentAtCreation()
{
    LoggerRegistry &registry = LoggerRegistry::instance();
    registry.logger(QStringLiteral("Copy"))->setLevel(int(LogLevel::WARN));
    LoggerNode *later = registry.logger(QStringLiteral("Copy::Later"));
    QVERIFY(later->isOn(LogLevel::WARN));
    QVERIFY(!later->isOn(LogLevel::ERROR));
    QVERIFY(!registry.logger(QStringLiteral("Copy"))->isOn(LogLevel::ERROR));
}

// Copying or assigning a stream adds another handle to the same line. Nothing goes out while one
// of the three lives, and the closing brace releases them together, giving one line with the items
// in the order written.
void TestNamedLogger::copiesShareOneLine()
{
    NamedLogger logger("Share");
    logger.setLevel(int(LogLevel::ERROR));
    Capture capture;
    {
        LogStream first = logger.error();
        first << "one";
        LogStream second = first;
        second << "two";
        LogStream third;
        third = second;
        third << "three";
        QCOMPARE(g_lines.size(), 0);
    }
    QCOMPARE(g_lines.size(), 1);
    QVERIFY2(g_lines.first().text.endsWith(QLatin1String("] one two three")), qPrintable(g_lines.first().text));
}

// ERROR and DEBUG lie above WARN, so their items must be discarded before operator<< is called for
// them. The warn() line then shows that the counter does move when a line is written.
void TestNamedLogger::disabledLevelFormatsNothing()
{
    NamedLogger logger("Quiet");
    logger.setLevel(int(LogLevel::WARN));
    Capture capture;
    g_formatted = 0;
    logger.error() << Expensive() << "dropped";
    logger.debug() << Expensive();
    QCOMPARE(g_formatted, 0);
    QCOMPARE(g_lines.size(), 0);
    logger.warn() << Expensive();
    QCOMPARE(g_formatted, 1);
    QCOMPARE(g_lines.size(), 1);
}

// The stamp is the local time when the line is made, to the second, on every
// thread: lines of a later second get the later time, however many share one.
void TestNamedLogger::stampIsTheLocalTimeOfTheLine()
{
    Capture capture;
    NamedLogger logger("Stamp");
    const QString format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
    // Logs three lines here and one from a new thread, then checks that the four stamps fall
    // between the times taken around them. A failing check leaves just this lambda, not the test.
    const auto logAndCheck = [&](int round) {
        const int first = g_lines.size();
        const QDateTime before = QDateTime::currentDateTime();
        for (int i = 0; i < 3; ++i)
            logger.info() << "line" << round << i;
        QThread *thread = QThread::create([&] { logger.info() << "thread line" << round; });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(g_lines.size(), first + 4);
        for (int i = first; i < g_lines.size(); ++i) {
            const QDateTime stamp = QDateTime::fromString(g_lines.at(i).text.left(19), format);
            QVERIFY2(stamp.isValid(), qPrintable(g_lines.at(i).text));
            // The stamp has whole seconds, so before is cut to seconds by a trip through the
            // format. Otherwise a line made at 10:00:00.800 and stamped 10:00:00 would seem older
            // than a before of 10:00:00.700. after needs no cut, as its fraction only widens the
            // range.
            QVERIFY2(stamp >= QDateTime::fromString(before.toString(format), format) && stamp <= after,
                qPrintable(
                    g_lines.at(i).text + " not within " + before.toString(format) + " .. " + after.toString(format)));
        }
    };
    logAndCheck(1);
    // Into the next second of the clock.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() != second, 3000);
    logAndCheck(2);
    // The first line is from round one and the last from round two, so equal stamps would mean a
    // time remembered from the earlier second.
    QVERIFY(g_lines.first().text.left(19) != g_lines.last().text.left(19));
}

QTEST_GUILESS_MAIN(TestNamedLogger)
#include "tst_namedlogger.moc"
