// The web views' zoom follows the primary screen's logical DPI over 96.
#include "NamedLogger.h"
#include "Utils.h"

#include <QGuiApplication>
#include <QtTest>

namespace {
// Filled by capture(), which as a plain function has no object to keep the lines in.
QStringList g_lines;
void capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_lines.append(text);
}
} // namespace

class TestZoomFactor : public QObject
{
    Q_OBJECT

private slots:
    void followsScreenDpi();
};

void TestZoomFactor::followsScreenDpi()
{
    // Set before the call, so that the line checked below is let through.
    LoggerRegistry::instance().logger(QStringLiteral("Utils"))->setLevel(int(LogLevel::DEBUG));
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const double factor = Utils::zoomFactor();
    qInstallMessageHandler(previous);
    // 144 / 96 = 1.5.
    QCOMPARE(factor, 1.5);
    QCOMPARE(g_lines.size(), 1);
    QVERIFY2(g_lines.first().endsWith(QLatin1String("[ Utils ] Screen DPI: 144 zoom factor: 1.5")),
        qPrintable(g_lines.first()));
}

// A main of its own in place of a QtTest macro, because the variable must be set before the
// application object reads the screen.
int main(int argc, char *argv[])
{
    qputenv("QT_FONT_DPI", "144"); // a 144-dots-per-inch screen
    QGuiApplication app(argc, argv);
    TestZoomFactor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zoomfactor.moc"
