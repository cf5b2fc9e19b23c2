/*
 * Plays POP3 dialogues between the client and a scripted server and checks the result code, error
 * text, parsed data and the message file on disk. Most scripts begin with the same login exchange,
 * followed by the lines of the command under test. Replies finish through the event loop, so the
 * tests wait on signal spies before they read a reply. The server runs in lockstep, which makes a
 * command sent too early or out of turn count as a failure.
 */
#include "QxtPop3.h"
#include "QxtPop3DeleReply.h"
#include "QxtPop3DeleteOutboxReply.h"
#include "QxtPop3QuitReply.h"
#include "QxtPop3RetrReply.h"
#include "QxtPop3UidlReply.h"
#include "ScriptedServer.h"
#include "TestEnv.h"

#include "crypto/CryptFileDevice.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Callers append their own command lines to this list, so it must end exactly where the client
// becomes ready for commands.
QStringList login()
{
    return { "S: +OK ready", "C: USER me", "S: +OK", "C: PASS pw", "S: +OK" };
}

// The user name and password the scripts expect, on a plain connection.
void useScriptCredentials(QxtPop3 &client)
{
    // The scripts go straight from the greeting to USER and have no step for a TLS upgrade.
    client.setStartTlsDisabled(true);
    client.setUsername("me");
    client.setPassword("pw");
}

} // namespace

// One command at a time against a scripted server: the outcome code, the
// error text and what is left in the message file.
class tst_QxtPop3 : public QObject
{
    Q_OBJECT
private slots:
    void command_data();
    void command();
    void commandsWaitForTheLogin();
    void uidlListing();
    void lineBreakInCredentialsIsRefused();
};

void tst_QxtPop3::command_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("partialFile"); // "", "plain" (readable), "foreign" (another key)
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<bool>("fileLeft");

    // The doubled blank, the tab and the trailing blank of the server line are folded, so "-ERR
    // no such\tmessage " is reported as "-ERR no such message".
    QTest::newRow("DELE refused") << "dele"
                                  << "" << QStringList { "C: DELE 4", "S: -ERR  no such\tmessage " } << 2
                                  << "-ERR no such message" << false;
    QTest::newRow("DELE accepted") << "dele"
                                   << "" << QStringList { "C: DELE 4", "S: +OK marked" } << 0 << "" << false;
    QTest::newRow("DELETE OUTBOX refused")
        << "deleteOutbox"
        << "" << QStringList { "C: DELETE OUTBOX srv-17", "S: -ERR  unknown id" } << 2 << "-ERR unknown id" << false;
    // Finding +OK somewhere in the line is not enough; the whole line then becomes the error text.
    QTest::newRow("DELETE OUTBOX needs +OK at the start")
        << "deleteOutbox"
        << "" << QStringList { "C: DELETE OUTBOX srv-17", "S: OK +OK" } << 2 << "OK +OK" << false;
    QTest::newRow("DELETE OUTBOX accepted")
        << "deleteOutbox"
        << "" << QStringList { "C: DELETE OUTBOX srv-17", "S: +OK" } << 0 << "" << false;
    // The script adds nothing after the login, so the reply must fail locally without a byte going
    // out.
    QTest::newRow("DELETE OUTBOX with a line break is not sent")
        << "deleteOutboxInjected"
        << "" << QStringList {} << 2 << "Invalid argument" << false;
    // Even -ERR completes QUIT with code 0 and no error text.
    QTest::newRow("QUIT answered with anything")
        << "quit"
        << "" << QStringList { "C: QUIT ", "S: -ERR whatever" } << 0 << "" << false;
    // The refusal comes before any transfer has begun, so the four bytes already stored survive.
    QTest::newRow("LIST refused keeps the partial file")
        << "retr"
        << "plain" << QStringList { "C: LIST 2", "S: -ERR no such message" } << 2 << "-ERR no such message" << true;
    // The 4 in "RETR 2 4" is the length of the stored "part", where the download resumes. It is
    // sent after the CAPA answer has listed the extension. A refusal at this stage, unlike one at
    // LIST, removes the file.
    QTest::newRow("RETR refused deletes the partial file")
        << "retr"
        << "plain"
        << QStringList { "C: LIST 2", "S: +OK 2 10", "C: CAPA ", "S: +OK", "S: X-NORVANE-RETR", "S: .", "C: RETR 2 4",
               "S: -ERR locked" }
        << 2 << "-ERR locked" << false;
    // Free space 8 bytes past the margin ("retrLittleRoom").
    QTest::newRow("no room at the LIST answer keeps the partial file to resume later")
        << "retrLittleRoom"
        << "plain" << QStringList { "C: LIST 2", "S: +OK 2 100000" } << 2 << "Not enough free disk space" << true;
    // Of 10 bytes 4 are stored, so 6 are missing and fit into the 8 available. Counting the full
    // 10 would refuse the download, so reaching "-ERR locked" shows that the partial file is
    // subtracted. In the row above, 99996 bytes are missing.
    QTest::newRow("room for what the partial file lacks: resumed")
        << "retrLittleRoom"
        << "plain"
        << QStringList { "C: LIST 2", "S: +OK 2 10", "C: CAPA ", "S: +OK", "S: X-NORVANE-RETR", "S: .", "C: RETR 2 4",
               "S: -ERR locked" }
        << 2 << "-ERR locked" << false;
    // 5000000000 does not fit into 32 bits and would wrap to 705032704, so the size has to be
    // parsed and compared in a wider type.
    QTest::newRow("too large at the LIST answer deletes the partial file")
        << "retr"
        << "plain" << QStringList { "C: LIST 2", "S: +OK 2 5000000000" } << 2 << "Message larger than the most taken"
        << false;
    // The script stops after CAPA: the file fails to open before RETR is sent, and its content is
    // left alone.
    QTest::newRow("partial file under another key cannot be resumed and is kept")
        << "retr"
        << "foreign" << QStringList { "C: LIST 2", "S: +OK 2 10", "C: CAPA ", "S: +OK", "S: X-NORVANE-RETR", "S: ." }
        << 2 << "Cannot open file" << true;
}

void tst_QxtPop3::command()
{
    QFETCH(QString, command);
    QFETCH(QString, partialFile);
    QFETCH(QStringList, script);
    QFETCH(int, code);
    QFETCH(QString, errorString);
    QFETCH(bool, fileLeft);

    const QString path = TestEnv::freshDir("qxtpop3") + "/message";
    if (!partialFile.isEmpty()) {
        // "plain" uses the same key and salt as setFileKey below, while "foreign" differs only in
        // the key. The device is closed before the client starts, so the four bytes are on disk by
        // then.
        CryptFileDevice device(path, partialFile == "plain" ? "key" : "other key", "saltsalt");
        QVERIFY(device.open(QIODevice::WriteOnly | QIODevice::Truncate));
        device.write("part");
        device.close();
    }

    ScriptedServer server(login() + script);
    server.setLockstep(true); // POP3 sends one command at a time
    QVERIFY(server.start());
    QxtPop3 client;
    useScriptCredentials(client);
    client.setFileKey("key", "saltsalt");
    // The probe replaces the real disk figure, which keeps the row independent of the machine. It
    // leaves exactly 8 bytes above the client's own reserve.
    if (command == "retrLittleRoom")
        client.setFreeSpaceProbe([&client](const QString &) { return client.minFreeSpace() + 8; });
    // The spy exists before the connection starts, so the signal cannot be missed.
    QSignalSpy authenticated(&client, &QxtPop3::authenticated);
    client.connectToHost("127.0.0.1", server.port());
    QTRY_COMPARE_WITH_TIMEOUT(authenticated.size(), 1, 10000);

    // The message numbers 4 and 2 and the id srv-17 must match the scripts. Both "retr" and
    // "retrLittleRoom" end up in the last branch.
    QxtPop3Reply *reply = nullptr;
    if (command == "dele")
        reply = client.dele(4, 10000);
    else if (command == "deleteOutbox")
        reply = client.deleteOutbox("srv-17", 10000);
    else if (command == "deleteOutboxInjected")
        reply = client.deleteOutbox("srv-17\r\nDELE 1", 10000);
    else if (command == "quit")
        reply = client.quit(10000);
    else
        reply = client.retr(2, path, 10000);
    // The spy is attached after the command was issued, so finished must not be emitted from
    // inside the call. That also holds for the argument refused locally, which would otherwise
    // time out here.
    QSignalSpy finished(reply, &QxtPop3Reply::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toInt(), code);
    QCOMPARE(reply->errorString(), errorString);
    QCOMPARE(int(reply->status()), code == 0 ? int(QxtPop3Reply::Completed) : int(QxtPop3Reply::Error));
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    // A short extra wait gives a stray command time to arrive after the script has ended, so that
    // the next check can report it.
    QTest::qWait(30);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    QCOMPARE(QFile::exists(path), fileLeft);
}

// Commands may be issued right after connectToHost. They are held back until the login is through
// and then sent in the order of the calls.
void tst_QxtPop3::commandsWaitForTheLogin()
{
    ScriptedServer server(QStringList {
        "S: +OK ready", "C: USER me", "S: +OK", "C: PASS pw", "S: +OK", "C: DELE 1", "S: +OK", "C: QUIT ", "S: +OK" });
    server.setLockstep(true); // POP3 sends one command at a time
    QVERIFY(server.start());
    QxtPop3 client;
    useScriptCredentials(client);
    client.connectToHost("127.0.0.1", server.port());
    // Queued before the greeting: they go out one by one after PASS is answered.
    QxtPop3Reply *dele = client.dele(1, 10000);
    QxtPop3Reply *quit = client.quit(10000);
    // Watching the last command is enough: by the time QUIT is answered, DELE must have finished,
    // and its reply must still be readable.
    QSignalSpy quitDone(quit, &QxtPop3Reply::finished);
    QTRY_COMPARE_WITH_TIMEOUT(quitDone.size(), 1, 10000);
    QCOMPARE(dele->status(), QxtPop3Reply::Completed);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
}

// Queues two listings on one connection, one with entries and one that holds just the closing dot,
// which is a success with an empty list.
void tst_QxtPop3::uidlListing()
{
    ScriptedServer server(login()
        + QStringList { "C: UIDL ", "S: +OK 3 messages", "S: 1 AbC", "S:  2   x-y  ", "S: 3", "S: .", "C: UIDL ",
            "S: +OK", "S: ." });
    server.setLockstep(true); // POP3 sends one command at a time
    QVERIFY(server.start());
    QxtPop3 client;
    useScriptCredentials(client);
    client.connectToHost("127.0.0.1", server.port());
    QxtPop3UidlReply *first = client.uidl(10000);
    QxtPop3UidlReply *empty = client.uidl(10000);
    QSignalSpy done(empty, &QxtPop3Reply::finished);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
    QCOMPARE(done.at(0).at(0).toInt(), 0);
    QVERIFY(empty->list().isEmpty());
    // A line without an id is skipped.
    QCOMPARE(first->list().size(), 2);
    // Blanks around the fields are dropped: " 2   x-y  " gives number 2 and id "x-y". The case of
    // the id is kept.
    QCOMPARE(first->list().at(0).number, 1);
    QCOMPARE(first->list().at(0).uid, QString("AbC"));
    QCOMPARE(first->list().at(1).number, 2);
    QCOMPARE(first->list().at(1).uid, QString("x-y"));
}

// On the wire, the user name "me\r\nDELE 1" would become two lines, the second a command of its
// own. The login must therefore fail through authenticationFailed without sending even USER.
void tst_QxtPop3::lineBreakInCredentialsIsRefused()
{
    ScriptedServer server(QStringList { "S: +OK ready", "!eof" });
    server.setLockstep(true);
    QVERIFY(server.start());
    QxtPop3 client;
    client.setStartTlsDisabled(true);
    client.setUsername("me\r\nDELE 1");
    client.setPassword("pw");
    QSignalSpy refused(&client, &QxtPop3::authenticationFailed);
    client.connectToHost("127.0.0.1", server.port());
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 10000);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    // Checked after the script has been played to its end, so an empty record means that nothing
    // was sent and not merely that nothing had arrived yet.
    QVERIFY(server.received().isEmpty());
}

QTEST_GUILESS_MAIN(tst_QxtPop3)
#include "tst_qxtpop3.moc"
