/*
 * Checks two helpers that turn numbers into names, and how network values read in the log. The
 * _data slots fill tables, and Qt Test runs the slot of the matching name once per row, which
 * fetches the columns by name. Enumeration values cross the tables as plain int and are cast back
 * just before the call, so a row can also hold a number the enumeration does not name.
 */
#include "LogCapture.h"
#include "NamedLogger.h"
#include "NetworkTool.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QTest>

// Names of socket errors, log lines of network values and the Windows name.
class tst_NetworkTool : public QObject
{
    Q_OBJECT
private slots:
    void socketErrorName_data();
    void socketErrorName();
    void logLinesNameNetworkValues();
    void windowsPlatformName_data();
    void windowsPlatformName();
};

void tst_NetworkTool::socketErrorName_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("name");
    const char *const names[]
        = { "ConnectionRefusedError", "RemoteHostClosedError", "HostNotFoundError", "SocketAccessError",
              "SocketResourceError", "SocketTimeoutError", "DatagramTooLargeError", "NetworkError", "AddressInUseError",
              "SocketAddressNotAvailableError", "UnsupportedSocketOperationError", "UnfinishedSocketOperationError",
              "ProxyAuthenticationRequiredError", "SslHandshakeFailedError", "ProxyConnectionRefusedError",
              "ProxyConnectionClosedError", "ProxyConnectionTimeoutError", "ProxyNotFoundError", "ProxyProtocolError" };
    // The position in the array is the enumeration value, from 0 for ConnectionRefusedError to 18
    // for ProxyProtocolError. The array has to keep Qt's order, and the loop bound has to match
    // its 19 entries.
    for (int value = 0; value <= 18; ++value)
        QTest::addRow("%d is %s", value, names[value]) << value << QString::fromLatin1(names[value]);
    QTest::newRow("-1 is UnknownSocketError") << -1 << "UnknownSocketError";
    // QString compares null and empty as equal, so this row and the next two accept either from
    // the function.
    QTest::newRow("the SSL internal error has no name") << int(QAbstractSocket::SslInternalError) << QString();
    QTest::newRow("the operation error has no name") << int(QAbstractSocket::OperationError) << QString();
    QTest::newRow("a value outside the enumeration has no name") << 4711 << QString();
}

void tst_NetworkTool::socketErrorName()
{
    QFETCH(int, error);
    QFETCH(QString, name);
    QCOMPARE(NetworkTool::socketErrorName(QAbstractSocket::SocketError(error)), name);
}

void tst_NetworkTool::logLinesNameNetworkValues()
{
    LogCapture capture;
    NamedLogger logger(QStringLiteral("tst_NetworkTool"));
    logger.error() << QHostAddress(QStringLiteral("127.0.0.2")) << QNetworkReply::ConnectionRefusedError;
    // Finding the line by its address and then looking for the error name in it shows that both
    // values went into one line.
    const QStringList lines = capture.linesWith(QStringLiteral("QHostAddress(\"127.0.0.2\")"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QLatin1String("ConnectionRefusedError")), qPrintable(lines.first()));
}

void tst_NetworkTool::windowsPlatformName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("name");
    // newRow() checks the type of a value against its column, so the enumeration value goes in as
    // int.
    const int windows = QOperatingSystemVersion::Windows;
    QTest::newRow("XP") << windows << 5 << 1 << "windows_xp";
    QTest::newRow("Vista") << windows << 6 << 0 << "windows_vista";
    QTest::newRow("7") << windows << 6 << 1 << "windows_7";
    QTest::newRow("8") << windows << 6 << 2 << "windows_8";
    QTest::newRow("8.1 is plain windows") << windows << 6 << 3 << "windows";
    QTest::newRow("10 is plain windows") << windows << 10 << 0 << "windows";
    // 5.2 shares its major number with XP's 5.1, so the minor number has to decide as well.
    QTest::newRow("Server 2003 is plain windows") << windows << 5 << 2 << "windows";
    QTest::newRow("another system is plain windows") << int(QOperatingSystemVersion::MacOS) << 10 << 12 << "windows";
}

void tst_NetworkTool::windowsPlatformName()
{
    QFETCH(int, type);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, name);
    const QOperatingSystemVersion version(QOperatingSystemVersion::OSType(type), major, minor);
    // Without the :: the name would find this slot, which takes no arguments.
    QCOMPARE(::windowsPlatformName(version), name);
}

QTEST_GUILESS_MAIN(tst_NetworkTool)
#include "tst_networktool.moc"
