// Who the client says it is, and that closing its last window does not end it.
#include "ClientIdentity.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest>

class TestClientIdentity : public QObject
{
    Q_OBJECT

private slots:
    void identity();
    void closingTheLastWindowKeepsRunning();
};

void TestClientIdentity::identity()
{
    ClientIdentity::applyToApplication();
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Norvane, LLC"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("NorvaneMailClient"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("2.8.0.6b681372"));
    QCOMPARE(ClientIdentity::mainWindowTitle(), QStringLiteral("Norvane Mail Client 2.8.0.6b681372"));
    QCOMPARE(QByteArray(ClientIdentity::runningInstanceMessage), QByteArray("Is RUNNIG?"));
    QCOMPARE(ClientIdentity::runningInstanceTimeoutMs, 5000);
}

void TestClientIdentity::closingTheLastWindowKeepsRunning()
{
    ClientIdentity::applyToApplication();
    QVERIFY(!QApplication::quitOnLastWindowClosed());

    // Run the application's own event loop, close the only window in it, and
    // see whether the loop ends by itself before the test ends it.
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTimer::singleShot(0, &window, &QWidget::close);
    QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(42); });
    QCOMPARE(QCoreApplication::exec(), 42);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestClientIdentity)
#include "tst_clientidentity.moc"
