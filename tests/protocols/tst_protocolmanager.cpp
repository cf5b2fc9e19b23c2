/*
 * Runs table-driven checks on the protocol manager's error texts and defaults, then puts the TLS
 * peer policy through real handshakes with a local scripted server. The policy gets its say at two
 * points: handleSslErrors while the handshake runs and acceptsPeer once the link is encrypted. A
 * row counts as accepted only if both let the connection through and application data then flows
 * both ways.
 */
#include "ProtocolManager.h"
#include "ScriptedServer.h"
#include "TestCa.h"
#include "TlsPeerPolicy.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

// QtTest runs the private slots, and a slot with a matching _data function runs once for each of
// its rows.
class tst_ProtocolManager : public QObject
{
    Q_OBJECT
private slots:
    void errorTexts_data();
    void errorTexts();
    void errorCrossesThreadsAsMetatype();
    void peerPolicy_data();
    void peerPolicy();
};

void tst_ProtocolManager::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 no error") << 0 << "No error";
    QTest::newRow("1 internal") << 1 << "Internal error occurred";
    // The comparison is exact, so trimming the trailing blank from the message would fail this
    // row.
    QTest::newRow("2 connection text ends with a blank")
        << 2
        << "Connection error occurred - check server name, port and security type. Also check your internet "
           "connection. ";
    QTest::newRow("3 tls") << 3 << "Ssl handshake error occurred";
    QTest::newRow("4 auth") << 4 << "User authentication error occurred - check login and password";
    QTest::newRow("5 abort") << 5 << "Mail server abort command";
    QTest::newRow("6 time-out") << 6 << "Mail server abort command timed out";
    QTest::newRow("7 failed") << 7 << "Command failed on server side";
    // 8 and -1 sit just outside the known codes 0 to 7 and must give an empty text.
    QTest::newRow("8 is unknown") << 8 << "";
    QTest::newRow("-1 is unknown") << -1 << "";
}

void tst_ProtocolManager::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // The cast lets values without an enumerator, such as -1, reach errorString.
    QCOMPARE(ProtocolManager::errorString(ProtocolManager::ProtocolError(code)), text);
}

void tst_ProtocolManager::errorCrossesThreadsAsMetatype()
{
    ProtocolManager manager(7);
    QCOMPARE(manager.profileId(), 7);
    QCOMPARE(manager.connectTimeout(), 30000);
    // Queued signals find an argument type by its registered name, so the fully scoped spelling
    // must be known. An unregistered name yields UnknownType.
    QVERIFY(QMetaType::type("ProtocolManager::ProtocolError") != QMetaType::UnknownType);
    ProtocolManager second(8); // registering again is harmless
    QCOMPARE(manager.mode(), 0);
}

// The policy decides who the TLS peer may be: verified chain and host name by
// default, exactly the pinned certificate for a HomeBridge session.
void tst_ProtocolManager::peerPolicy_data()
{
    QTest::addColumn<bool>("serverTrusted");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<QString>("pin"); // "", "server", "untrusted"
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("CA-signed certificate for the host is accepted") << true << true << ""
                                                                    << "127.0.0.1" << true;
    QTest::newRow("CA-signed certificate via localhost name") << true << true << ""
                                                              << "localhost" << true;
    // Same server certificate as in the first row; only the client's CA is missing.
    QTest::newRow("unknown CA is refused") << true << false << ""
                                           << "127.0.0.1" << false;
    // Here the client does know the CA, but the server shows the certificate that does not come
    // from it.
    QTest::newRow("self-signed certificate is refused") << false << true << ""
                                                        << "127.0.0.1" << false;
    // No CA is given to the client, so the pin alone has to carry the acceptance.
    QTest::newRow("pinned self-signed certificate is accepted") << false << false << "untrusted"
                                                                << "127.0.0.1" << true;
    // Certificate and CA are those of the first row, which is accepted, so the differing pin alone
    // turns the result into a refusal.
    QTest::newRow("pin wins over a valid chain with another certificate") << true << true << "untrusted"
                                                                          << "127.0.0.1" << false;
    QTest::newRow("pinned certificate equal to a valid one") << true << true << "server"
                                                             << "127.0.0.1" << true;
}

void tst_ProtocolManager::peerPolicy()
{
    QFETCH(bool, serverTrusted);
    QFETCH(bool, trustTestCa);
    QFETCH(QString, pin);
    QFETCH(QString, host);
    QFETCH(bool, accepted);

    const TestCa &ca = TestCa::instance();
    // "S: " lines are sent by the server and "C: " lines are expected from the client. The blank
    // after QUIT belongs to the expected line and matches the "QUIT \r\n" written below. A refused
    // peer gets an empty script, since no command may arrive.
    ScriptedServer server(accepted ? QStringList { "S: +OK hello", "C: QUIT " } : QStringList {});
    if (serverTrusted)
        server.setCertificate(ca.serverCertificate, ca.serverKey);
    else
        server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    server.setImplicitTls(true);
    QVERIFY(server.start());

    TlsPeerPolicy policy;
    if (trustTestCa)
        policy.addCaCertificates({ ca.caCertificate });
    if (pin == "server")
        policy.setPinnedCertificate(ca.serverCertificate);
    else if (pin == "untrusted")
        policy.setPinnedCertificate(ca.untrustedCertificate);

    QSslSocket socket;
    // The CA and pin are set first and the socket is configured before it connects, because the
    // handshake uses the settings present when it starts.
    policy.configure(&socket);
    // QOverload picks the signal, as sslErrors also names a getter. Qt drops the connection if the
    // errors have not been ignored by the time this signal returns, so the handler must run
    // directly and not queued.
    connect(&socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), &socket,
        [&](const QList<QSslError> &errors) { policy.handleSslErrors(&socket, errors); });
    bool peerAccepted = false;
    // This fires after a handshake without errors as well as after ignored ones, so acceptsPeer
    // has the last word before any command is written. On refusal, abort closes at once and sends
    // nothing more.
    connect(&socket, &QSslSocket::encrypted, &socket, [&] {
        peerAccepted = policy.acceptsPeer(&socket);
        if (peerAccepted)
            socket.write("QUIT \r\n");
        else
            socket.abort();
    });
    QSignalSpy failed(&socket, &QSslSocket::disconnected);
    socket.connectToHostEncrypted(host, server.port());
    if (accepted) {
        QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
        QVERIFY(peerAccepted);
        QTRY_VERIFY(socket.canReadLine());
        QCOMPARE(socket.readLine(), QByteArray("+OK hello\r\n"));
    } else {
        // A refusal may come during the handshake, where encrypted is never emitted and
        // peerAccepted keeps its initial false, or from acceptsPeer afterwards. Both end in the
        // unconnected state.
        QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState);
        QVERIFY(!peerAccepted);
        QVERIFY(!server.received().contains("QUIT"));
    }
}

QTEST_GUILESS_MAIN(tst_ProtocolManager)
#include "tst_protocolmanager.moc"
