// The single-instance layer: who becomes the running instance, how a text
// reaches it, and what activation does to the designated window.
#include "SingleInstanceApplication.h"
#include "SingleInstanceGuard.h"

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QUuid>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <QtTest>

// The guards here run inside one process and stand for separate starts of the program. Tests of
// the bare guard take a fresh key, so they meet neither each other nor the role held by the
// application object that main() creates; the last test uses the default key to reach that object.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void takesTheRunningRole_data();
    void takesTheRunningRole();
    void textReachesTheRunningInstance();
    void sendingWithoutARunningInstanceGivesUp();
    void framesFromTheSocket_data();
    void framesFromTheSocket();
    void activation_data();
    void activation();
    void receivedTextActivatesTheWindow();

private:
    static QString uniqueKey()
    {
        return QStringLiteral("test-%1-%2").arg(QUuid::createUuid().toString()).arg(++s_keyCounter);
    }
    static int s_keyCounter;
};

int TestSingleInstance::s_keyCounter = 0;

void TestSingleInstance::takesTheRunningRole_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("expectRunning");

    QTest::newRow("nobody holds the role") << "none" << false;
    QTest::newRow("a live instance holds it") << "live" << true;
    QTest::newRow("the lock of a crashed instance is taken over") << "dead" << false;
}

void TestSingleInstance::takesTheRunningRole()
{
    QFETCH(QString, holder);
    QFETCH(bool, expectRunning);

    const QString key = uniqueKey();
    // Started in the "live" case alone; in the "dead" case it just supplies the socket path for
    // this key.
    SingleInstanceGuard live(key);
    if (holder == QLatin1String("live")) {
        QVERIFY(live.start());
    } else if (holder == QLatin1String("dead")) {
        // What a crashed instance leaves: a lock naming a process that is gone
        // and its socket file.
        QString lockPath = live.serverName();
        lockPath.replace(QStringLiteral(".sock"), QStringLiteral(".lock"));
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The first line is the process id. It lies far above Linux's highest possible id,
        // 4194304, so no living process can match it.
        lock.write("2147480000\nnorvanemailclient\n\n");
        lock.close();
        QFile socketFile(live.serverName());
        QVERIFY(socketFile.open(QIODevice::WriteOnly));
        socketFile.close();
    }

    SingleInstanceGuard second(key);
    QCOMPARE(second.start(), !expectRunning);
    QCOMPARE(second.isRunning(), expectRunning);
    if (!expectRunning) {
        // The new running instance must be reachable.
        SingleInstanceGuard third(key);
        QVERIFY(!third.start());
        QVERIFY(third.isRunning());
        QSignalSpy received(&second, &SingleInstanceGuard::messageReceived);
        // sendMessage blocks until it is answered or times out, so it runs on a worker thread
        // while this one turns the event loop in which the receiving guard gets the text.
        QFuture<bool> sent = QtConcurrent::run([&third] { return third.sendMessage(QStringLiteral("ping"), 5000); });
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
        sent.waitForFinished();
        QVERIFY(sent.result());
    }
}

void TestSingleInstance::textReachesTheRunningInstance()
{
    const QString key = uniqueKey();
    SingleInstanceGuard running(key);
    QVERIFY(running.start());
    QSignalSpy received(&running, &SingleInstanceGuard::messageReceived);

    SingleInstanceGuard second(key);
    QVERIFY(!second.start());
    // The last two characters take two and three bytes in UTF-8, and Latin-1 has no euro sign, so
    // a length counted in characters or a narrowing conversion would fail the comparison below.
    const QString text = QStringLiteral("Is RUNNIG? \u00e4\u20ac");
    QFuture<bool> sent = QtConcurrent::run([&second, text] { return second.sendMessage(text, 5000); });
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    QCOMPARE(received.at(0).at(0).toString(), text);
    sent.waitForFinished();
    QVERIFY(sent.result());
}

void TestSingleInstance::sendingWithoutARunningInstanceGivesUp()
{
    SingleInstanceGuard lonely(uniqueKey());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!lonely.sendMessage(QStringLiteral("anyone?"), 300));
    // Ten times the requested 300 ms, which leaves room for a slow machine yet still catches a
    // call that ignores its time-out.
    QVERIFY2(timer.elapsed() < 3000, "the time-out was not kept");
}

void TestSingleInstance::framesFromTheSocket_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("expected");

    // A frame is a four-byte length, highest byte first, then the text: here 5, for "hello". The
    // size is passed explicitly because the bytes start with zeros, where a plain C string would
    // end.
    const QByteArray header("\x00\x00\x00\x05", 4);
    QTest::newRow("a complete frame is delivered") << QList<QByteArray> { header + "hello" } << QStringList { "hello" };
    // Pieces of 2, 4 and 3 bytes split both the length and the text.
    QTest::newRow("a frame in pieces is delivered once whole")
        << QList<QByteArray> { header.left(2), header.mid(2) + "he", "llo" } << QStringList { "hello" };
    // The length announces 2130706432 bytes, of which one follows.
    QTest::newRow("an oversized length is dropped")
        << QList<QByteArray> { QByteArray("\x7f\x00\x00\x00", 4) + "x" } << QStringList();
    QTest::newRow("a truncated frame is dropped") << QList<QByteArray> { header + "hel" } << QStringList();
}

// Writes raw bytes to the socket instead of calling sendMessage, so that broken and split frames
// can be produced at all.
void TestSingleInstance::framesFromTheSocket()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, expected);

    SingleInstanceGuard running(uniqueKey());
    QVERIFY(running.start());
    QSignalSpy received(&running, &SingleInstanceGuard::messageReceived);

    QLocalSocket socket;
    socket.connectToServer(running.serverName());
    QVERIFY(socket.waitForConnected(30000));
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        QVERIFY(socket.waitForBytesWritten(30000));
        // Turns the event loop so that the receiver can read this piece by itself; without the
        // pause the pieces could arrive merged into one.
        QTest::qWait(20);
    }
    if (expected.isEmpty()) {
        // Closing the connection ends any hope of the missing bytes: three of five have come in
        // the truncated case. The wait that follows gives a wrong delivery time to show up.
        socket.disconnectFromServer();
        QTest::qWait(200);
        QCOMPARE(received.count(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), expected.size(), 30000);
    QCOMPARE(received.at(0).at(0).toString(), expected.at(0));
    // The sender is told that the text arrived.
    QTRY_VERIFY_WITH_TIMEOUT(socket.bytesAvailable() > 0 || socket.waitForReadyRead(100), 30000);
    QCOMPARE(socket.read(1), QByteArray("\x06"));
}

void TestSingleInstance::activation_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("minimized");

    QTest::newRow("a minimised window is restored") << true << true;
    QTest::newRow("a normal window stays shown") << true << false;
    QTest::newRow("a window hidden in the tray stays hidden") << false << false;
}

void TestSingleInstance::activation()
{
    QFETCH(bool, shown);
    QFETCH(bool, minimized);

    auto *app = qobject_cast<SingleInstanceApplication *>(qApp);
    // Holds because main() creates this class; with a plain QApplication the cast would give null.
    QVERIFY(app);
    QWidget window;
    if (shown) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    if (minimized)
        window.setWindowState(window.windowState() | Qt::WindowMinimized);
    app->setActivationWindow(&window);

    // These also act as checks: QTest fails the test if an announced message never comes. They
    // must be set before the call, and they apply to the hidden window as well.
    QTest::ignoreMessage(QtDebugMsg, "activateWindow() called");
    QTest::ignoreMessage(QtDebugMsg, "window activated");
    app->activateWindow();

    QCOMPARE(window.isVisible(), shown);
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    // The window is a local object, so the application must let go of it before it is destroyed.
    app->setActivationWindow(nullptr);
}

void TestSingleInstance::receivedTextActivatesTheWindow()
{
    auto *app = qobject_cast<SingleInstanceApplication *>(qApp);
    QVERIFY(app);
    // The application must hold the role itself, or the text sent below would go to some other
    // process of this user.
    QVERIFY(!app->isRunning());
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setWindowState(Qt::WindowMinimized);
    app->setActivationWindow(&window);

    // A second start of the same user: the application's own default key.
    SingleInstanceGuard second(SingleInstanceGuard::defaultKey());
    QVERIFY(!second.start());
    QVERIFY(second.isRunning());
    QTest::ignoreMessage(QtDebugMsg, "activateWindow() called");
    QTest::ignoreMessage(QtDebugMsg, "window activated");
    QFuture<bool> sent
        = QtConcurrent::run([&second] { return second.sendMessage(QStringLiteral("Is RUNNIG?"), 5000); });
    // The wait turns the event loop, so the text can arrive and restore the window;
    // activateWindow() is not called directly here.
    QTRY_VERIFY_WITH_TIMEOUT(!(window.windowState() & Qt::WindowMinimized), 5000);
    sent.waitForFinished();
    QVERIFY(sent.result());
    app->setActivationWindow(nullptr);
}

// Written out instead of using QTEST_MAIN, which would create a plain QApplication; the activation
// tests need this class behind qApp.
int main(int argc, char *argv[])
{
    SingleInstanceApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
