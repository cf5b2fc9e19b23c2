// The shell launcher: the Windows result codes, and arguments that reach the
// program one by one, whatever characters they hold.
#include "ShellLauncher.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// A program that writes its arguments, each ended by NUL, to <itself>.args.
QString writeRecorder(const QString &dir, const QString &name)
{
    const QString path = QDir(dir).filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    // The arguments first go into a .part file that is then renamed. A rename within one folder
    // happens in one step, so a test that waits for the .args file finds it complete once it
    // exists. The quoted "$@" keeps each argument whole, blanks included.
    script.write("#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args.part\"\n"
                 "mv \"$0.args.part\" \"$0.args\"\n");
    // Closed before the launcher gets the path: Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recordedArguments(const QString &program)
{
    QFile file(program + QStringLiteral(".args"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QList<QByteArray> parts = file.readAll().split('\0');
    // Each argument ends with NUL, so the split gives one empty piece more than there are
    // arguments, and the loop leaves that last piece out. For the bytes "update", NUL, NUL the
    // pieces are "update", "" and "", and the result is "update" and "": an empty last argument
    // survives.
    for (int i = 0; i + 1 < parts.size(); ++i)
        arguments.append(QString::fromUtf8(parts.at(i)));
    return arguments;
}

} // namespace

class TestShellLauncher : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void results_data();
    void results();
    void argumentsArriveOneByOne();
    void runasGoesThroughTheElevationHelper();
};

// QtTest calls this after each slot and each data row. The helper is set through a static function
// and would otherwise outlast the slot that set it, which the row about runas without a helper
// could not bear.
void TestShellLauncher::cleanup()
{
    ShellLauncher::setElevationHelper(QString());
}

void TestShellLauncher::results_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expected");

    QTest::newRow("open of a missing program answers 2") << "open"
                                                         << "missing" << 2;
    QTest::newRow("open of a file without execute right answers 5") << "open"
                                                                    << "plain" << 5;
    QTest::newRow("open of a folder answers 5") << "open"
                                                << "folder" << 5;
    QTest::newRow("open of an executable that cannot run answers 5") << "open"
                                                                     << "garbage" << 5;
    QTest::newRow("runas without an elevation helper answers 5") << "runas"
                                                                 << "recorder" << 5;
    QTest::newRow("an unknown verb answers 31") << "edit"
                                                << "recorder" << 31;
}

void TestShellLauncher::results()
{
    QFETCH(QString, verb);
    QFETCH(QString, kind);
    QFETCH(int, expected);

    const QString dir = TestEnv::freshDir(QStringLiteral("results"));
    QString program = QDir(dir).filePath(QStringLiteral("program"));
    if (kind == QLatin1String("plain") || kind == QLatin1String("garbage")) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The plain script has a valid first line but gets no execute right; if it ran all the
        // same, it would leave program.ran behind. The garbage gets the execute right but has no
        // interpreter line to run it by.
        file.write(kind == QLatin1String("plain") ? "#!/bin/sh\ntouch \"$0.ran\"\n" : "\x7f\x01\x02 not a program\n");
        file.close();
        if (kind == QLatin1String("garbage"))
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("program")));
    } else if (kind == QLatin1String("recorder")) {
        program = writeRecorder(dir, QStringLiteral("program"));
    }

    QCOMPARE(ShellLauncher::execute(verb, program, { QStringLiteral("update") }), expected);
    // Nothing was started: give a started program the time to show itself.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(program + QStringLiteral(".args")));
    QVERIFY(!QFile::exists(program + QStringLiteral(".ran")));
}

void TestShellLauncher::argumentsArriveOneByOne()
{
    const QString dir = TestEnv::freshDir(QStringLiteral("arguments"));
    const QString program = writeRecorder(dir, QStringLiteral("updater with blank.exe"));
    // Each value would come out changed, or run something, if the launcher pasted a command line
    // together for a shell: the blank would split, the quotes would vanish, "& touch pwned &" and
    // "$(touch pwned)" would create a file, and the empty last argument would be lost. The
    // program's own name holds blanks too.
    const QStringList arguments { QStringLiteral("update"), QStringLiteral("https://example.net/a b\"c'd"),
        QStringLiteral("\" & touch pwned & \""), QStringLiteral("$(touch pwned)"), QStringLiteral("`id`;|<>"),
        QString() };

    const int result = ShellLauncher::execute(QStringLiteral("open"), program, arguments);
    // As with the Windows call, a number above 32 means started; the values up to 32 are errors.
    QVERIFY2(result > 32, qPrintable(QString::number(result)));
    QTRY_VERIFY(QFile::exists(program + QStringLiteral(".args")));
    QCOMPARE(recordedArguments(program), arguments);
    QVERIFY(!QFile::exists(QDir(dir).filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

void TestShellLauncher::runasGoesThroughTheElevationHelper()
{
    const QString dir = TestEnv::freshDir(QStringLiteral("runas"));
    // The helper is a recorder as well, so it only notes the command it was given and does not
    // start the program. Its record must hold the program's path first and then the arguments.
    const QString helper = writeRecorder(dir, QStringLiteral("elevate"));
    const QString program = writeRecorder(dir, QStringLiteral("autoupdater.exe"));
    ShellLauncher::setElevationHelper(helper);

    const QStringList arguments { QStringLiteral("update"), QStringLiteral("https://example.net/x y") };
    const int result = ShellLauncher::execute(QStringLiteral("runas"), program, arguments);
    QVERIFY2(result > 32, qPrintable(QString::number(result)));
    QTRY_VERIFY(QFile::exists(helper + QStringLiteral(".args")));
    QCOMPARE(recordedArguments(helper), QStringList { program } + arguments);

    // The helper cannot start a program that is not there.
    QCOMPARE(ShellLauncher::execute(QStringLiteral("runas"), QDir(dir).filePath(QStringLiteral("gone")), arguments), 2);
    // A helper that is not executable is no elevation at all.
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner);
    // The program is still there and executable, so this 5 comes from the helper alone, as the 2
    // above came from the program alone.
    QCOMPARE(ShellLauncher::execute(QStringLiteral("runas"), program, arguments), 5);
}

QTEST_GUILESS_MAIN(TestShellLauncher)
#include "tst_shelllauncher.moc"
