/*
 * Plays POP3 sessions of Pop3ProtocolManager against a ScriptedServer and compares the order of
 * the signals, the lines on the wire and the encrypted message file with what each row expects.
 * The small helpers build script fragments that rows join into one conversation; a data row goes
 * through its test slot into run(), which connects a recorder to the session, starts it and waits
 * for both sides to end. A server must be started before its port is read, and modes, known ids,
 * checks and time-outs set before the session starts. Account cuts and message files outlive a
 * row, so rows clear them first.
 */
#include "Pop3AccountLock.h"
#include "Pop3ProtocolManager.h"
#include "ScriptedServer.h"
#include "TestCa.h"

#include "crypto/CryptFileDevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Used with fileSalt in three places: run() hands the pair to the session, retrieval() encrypts
// its partial file with it, and readFile() decrypts with it. If one of them used another key,
// resumption and the content comparisons would fail.
const QByteArray filePassword = "file password";
// The time-out T of the trickle rows: long against the pauses of the
// trickle (T/8), so that a loaded machine's late timers never make a pause
// look like silence.
const int TrickleTimeout = 1600;
// Belongs to filePassword; the two go together wherever a message file is written or read.
const QByteArray fileSalt = "8bytesal";

// The plain login most scripts begin with. The user name and password here have to match those
// run() and the tests that configure their sessions themselves set, or the server sees an
// unexpected line.
QStringList login()
{
    // "S: " lines are sent by the server and "C: " lines are expected from the client. Lines
    // beginning with an exclamation mark, used further down, are steps of the server itself.
    return { "S: +OK POP3 ready", "C: USER user", "S: +OK", "C: PASS secret", "S: +OK logged in" };
}

// The login for security 2. Commands without an argument are written with a trailing blank in the
// scripts, here as in the other helpers.
QStringList stlsLogin()
{
    // USER comes only after the "!tls" step, so a client that sent its credentials before the
    // handshake would break the script.
    return { "S: +OK POP3 ready", "C: STLS ", "S: +OK Begin TLS", "!tls", "C: USER user", "S: +OK", "C: PASS secret",
        "S: +OK logged in" };
}

// The UIDL exchange; each pair is "number uid", as in "2 b". An empty list gives a valid listing
// of an empty mailbox, which nextSessionOfTheAccountWaitsAfterACut() uses.
QStringList uidl(const QStringList &pairs)
{
    // The positive status line comes before the list, and the lone dot added at the end closes it,
    // even when there are no pairs.
    QStringList lines { "C: UIDL ", "S: +OK" };
    for (const QString &pair : pairs)
        lines << "S: " + pair;
    return lines << "S: .";
}

// LIST, CAPA without the resume keyword, RETR and a one-line message.
QStringList retr(int number, const QString &body, const QString &answer = "+OK")
{
    // The number is the message's position in the listing, not its uid; LIST and RETR both take
    // it.
    const QString n = QString::number(number);
    // The announced size counts the line end as well: for the body "one" it is 3 + 2 = 5 bytes.
    // The CAPA answer lacks the resume keyword, so a plain RETR without an offset has to follow.
    QStringList lines { "C: LIST " + n, "S: +OK " + n + " " + QString::number(body.size() + 2), "C: CAPA ", "S: +OK",
        "S: TOP", "S: UIDL", "S: .", "C: RETR " + n, "S: " + answer };
    // A refusal is a single line. With an answer such as "-ERR gone" the body is ignored and no
    // closing dot is sent, since the client would take that dot for the answer to its next
    // command.
    if (answer.startsWith("+OK"))
        lines << "S: " + body << "S: .";
    return lines;
}

// LIST announcing 10 bytes, then data far past that: the client cuts the
// connection.
QStringList cutOffRetr(int number)
{
    // CAPA is refused here, so this helper also covers a client that goes on to RETR without any
    // capabilities.
    const QString n = QString::number(number);
    QStringList lines { "C: LIST " + n, "S: +OK " + n + " 10", "C: CAPA ", "S: -ERR", "C: RETR " + n, "S: +OK" };
    // Each line is 998 characters and a line end, 1000 bytes, so about 1.1 million bytes follow an
    // announcement of 10. A smaller overrun might still be tolerated by the client.
    for (int i = 0; i < 1100; ++i)
        lines << "S: " + QString(998, QLatin1Char('z'));
    // No closing dot is ever sent: the message cannot complete, and only the client's own cut ends
    // this connection.
    return lines << "!drain";
}

// TOP n 0 answered with these header lines, the blank line and the end.
QStringList top(int number, const QStringList &header)
{
    // The second argument 0 asks for the header and no body lines, so a check costs little even
    // for a large message.
    QStringList lines { "C: TOP " + QString::number(number) + " 0", "S: +OK" };
    for (const QString &line : header)
        lines << "S: " + line;
    // The blank line ends the header and the dot ends the answer. Sent together they may arrive in
    // one read, a case the client has to parse as well.
    return lines << "S: "
                 << "S: .";
}

// The regular end of a session. Rows about a refused or unanswered QUIT write their own lines
// instead, because what the session reports depends on this positive answer.
QStringList quit()
{
    return { "C: QUIT ", "S: +OK bye", "!close" };
}

// Decrypts a message file with the test's key.
QByteArray readFile(const QString &path)
{
    CryptFileDevice device(path, filePassword, fileSalt);
    // The marker makes a failed open show up as a clear mismatch. An empty result could pass for
    // an empty file.
    if (!device.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return device.readAll();
}

} // namespace

// Qt Test calls each private slot, feeding it the rows of the slot with the same name and "_data",
// and calls init() before every row. The script and event columns of a row describe one and the
// same session from the server's side and from the signals' side, so a change in behaviour usually
// touches both.
class tst_Pop3ProtocolManager : public QObject
{
    Q_OBJECT
private slots:
    // A row's sessions do not wait for the connections the rows before it cut.
    void init() { Pop3AccountLock::forgetCuts(); }
    void session_data();
    void session();
    void retrieval_data();
    void retrieval();
    void trickledAnswer_data();
    void trickledAnswer();
    void homeBridgeCertificateIsPinned_data();
    void homeBridgeCertificateIsPinned();
    void fileNameIsMd5OfUidAndProfile();
    void refusedConnectionIsError2();
    void secondStartReplacesTheClient();
    void manyKnownUidsAndOneNew();
    void listingLookup_data();
    void listingLookup();
    void serverCheck_data();
    void serverCheck();
    void longCheckIsReportedAsItGoes();
    void reloginWaitsAfterACut();
    void nextSessionOfTheAccountWaitsAfterACut();

private:
    // What run() learned about one session, for the caller to compare.
    struct Run
    {
        // One text per signal in the order of arrival, such as "received a" or "net 55"; the order
        // is part of what the rows check.
        QStringList events;
        QString serverReport;
        // Stays false when run() gives up waiting, since a failed wait returns before the result
        // is filled in. The caller's check then fails as well.
        bool consumed = false;
    };
    // The security argument is 0 for a plain connection, 1 for TLS from the first byte and 2 for
    // STLS.
    void run(Pop3ProtocolManager &session, ScriptedServer &server, int security, Run &result);
};

// Runs one session to its end and records its signals. The caller has started the server and set
// mode, ids, checks and time-outs; host, credentials, security, file key and CA are set here. The
// recorder is connected before start(), so the first signal is caught too.
void tst_Pop3ProtocolManager::run(Pop3ProtocolManager &session, ScriptedServer &server, int security, Run &result)
{
    QStringList &events = result.events;
    bool ended = false;
    connect(&session, &ProtocolManager::connected, this, [&] { events << "connected"; });
    connect(&session, &ProtocolManager::authenticated, this, [&] { events << "authenticated"; });
    // The usual end of a session. Rows whose run goes on over a new connection expect no
    // "disconnected" for the connection that was cut, so this does not end the wait too early.
    connect(&session, &ProtocolManager::disconnected, this, [&] {
        events << "disconnected";
        ended = true;
    });
    // An error also counts as an end, because some sessions stop without "disconnected", as after
    // a refused UIDL. After an error that does not stop the run, such as error 5, the wait below
    // still holds until the script is used up.
    connect(&session, &ProtocolManager::error, this, [&](ProtocolManager::ProtocolError e) {
        events << QString("error %1").arg(int(e));
        ended = true;
    });
    // The id is the number given to the session's constructor: rows run with session(7) expect
    // "authError 7".
    connect(&session, &ProtocolManager::authError, this, [&](int id) { events << QString("authError %1").arg(id); });
    // Records the uid only. The path is checked on the spot, since it depends on where the message
    // files are kept and so cannot stand in a row's event list.
    connect(&session, &Pop3ProtocolManager::messageReceived, this, [&](const QString &uid, const QString &path) {
        events << "received " + uid;
        // Inside a lambda a failed QVERIFY returns from the lambda alone: the test is marked as
        // failed, while the session and its recording go on.
        QVERIFY(path.endsWith(QFileInfo(Pop3ProtocolManager::messageFilePath(uid, session.profileId())).fileName()));
    });
    connect(&session, &Pop3ProtocolManager::removeUids, this,
        [&](const QStringList &ids) { events << "removeUids " + ids.join(','); });
    // Ids are joined in the order the signal carries them, so "deleted b,c" also fixes their order
    // and that they come in one signal.
    connect(&session, &Pop3ProtocolManager::uidsDeletedFromServer, this,
        [&](const QStringList &ids) { events << "deleted " + ids.join(','); });
    // The rows tell two refusals apart: 1 for a message announced too large, 2 for one cut off
    // because its data ran past the announced size.
    connect(&session, &Pop3ProtocolManager::messageRefused, this,
        [&](const QString &uid, int refusal) { events << QString("refused %1 %2").arg(uid).arg(refusal); });
    connect(&session, &Pop3ProtocolManager::uidsNotOnServer, this,
        [&](const QStringList &ids) { events << "gone " + ids.join(','); });
    // Empty lists leave empty places, as in "checked same= other= failed=n3", so each row states
    // all three results.
    connect(&session, &Pop3ProtocolManager::serverCopiesChecked, this,
        [&](const QStringList &same, const QStringList &other, const QStringList &failed) {
            events
                << QString("checked same=%1 other=%2 failed=%3").arg(same.join(','), other.join(','), failed.join(','));
        });
    // A percentage. The rows expect 10 after the listing and the remaining 90 spread over the
    // messages.
    connect(&session, &Pop3ProtocolManager::networkProgress, this, [&](int p) { events << QString("net %1").arg(p); });
    connect(&session, &Pop3ProtocolManager::networkFinished, this, [&] { events << "finished"; });
    connect(&session, &Pop3ProtocolManager::progressChanged, this,
        [&](int c, int t) { events << QString("progress %1/%2").arg(c).arg(t); });

    // The settings every run shares; the name and password are the ones login() expects.
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setUsername("user");
    session.setPassword("secret");
    session.setSecurity(security);
    session.setFileKey(filePassword, fileSalt);
    // The test CA is added for each run. An "untrusted" certificate is therefore one this CA did
    // not sign, not one refused because no CA was known.
    session.addCaCertificates({ TestCa::instance().caCertificate });
    session.start();

    // Both sides must be done: the session may have ended while the server still waits for the
    // connection to close. A failed script ends the wait at once instead of using up the 30
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(ended && (server.isConsumed() || server.hasFailed()), 30000);
    QTest::qWait(60); // late signals would show up here
    result.consumed = server.isConsumed();
    result.serverReport = server.report();
    // The lambdas write to the local variable ended and to the caller's result, and the session
    // outlives this call. Disconnecting here stops its later signals, including those a caller
    // connected with this test object as context.
    session.disconnect(this);
}

// Modes as the rows show them: 0 only logs in, 1 downloads what is not known, 2 sends DELETE
// OUTBOX for the given ids, 3 deletes listed messages by uid. Errors: 2 connection, 3 certificate,
// 4 login, 5 refused RETR, 6 time-out, 7 refused UIDL. The words "time-out" and "unanswered" in a
// row's name also choose short time-outs in session().
void tst_Pop3ProtocolManager::session_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("certificate"); // "trusted", "untrusted" or none
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QStringList>("toDelete");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");

    const QStringList none;
    // What a successful login check reports: "connected" precedes the greeting, "authenticated"
    // follows the positive answer to PASS.
    const QStringList checked { "connected", "authenticated", "disconnected" };

    // The client closes without QUIT, so the server waits for the end of the stream rather than
    // for another line.
    QTest::newRow("mode 0 logs in and closes without a command")
        << 0 << 0 << "" << none << none << (login() << "!eof") << checked;
    QTest::newRow("mode 0 over STLS") << 0 << 2 << "trusted" << none << none << (stlsLogin() << "!eof") << checked;
    QTest::newRow("mode 0 over TLS from the first byte")
        << 0 << 1 << "trusted" << none << none << (login() << "!eof") << checked;
    // With STLS refused the credentials would travel in the clear. The script therefore goes
    // straight to the end of the connection and any USER line would break it.
    QTest::newRow("STLS refused: no login on the plain connection")
        << 0 << 2 << "" << none << none << QStringList { "S: +OK POP3 ready", "C: STLS ", "S: -ERR not here", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    // The handshake is the last step of the script: after a certificate that cannot be verified no
    // command may follow, not even QUIT.
    QTest::newRow("STLS to an untrusted certificate is error 3, no login")
        << 0 << 2 << "untrusted" << none << none
        << QStringList { "S: +OK POP3 ready", "C: STLS ", "S: +OK Begin TLS", "!tls" }
        << QStringList { "connected", "error 3", "disconnected" };
    // The script is empty because the handshake comes before the greeting. "connected" is still
    // reported, so it stands for the TCP connection and not for a finished handshake.
    QTest::newRow("TLS from the first byte to an untrusted certificate is error 3")
        << 0 << 1 << "untrusted" << none << none << QStringList {}
        << QStringList { "connected", "error 3", "disconnected" };
    // The extra "+OK injected" reaches the client before encryption starts. If it stayed in the
    // read buffer it would pass for the answer to USER, and PASS would follow. The expected login
    // error shows that the refusal sent inside TLS was the one read.
    QTest::newRow("plaintext sent along with the STLS answer is discarded")
        << 0 << 2 << "trusted" << none << none
        << QStringList { "S: +OK POP3 ready", "C: STLS ", "S: +OK Begin TLS", "S: +OK injected", "!tls", "C: USER user",
               "S: -ERR unknown user", "!eof" }
        << QStringList { "connected", "authError 7", "error 4", "disconnected" };
    // A server that turns the client away in its greeting has not judged the credentials, so this
    // is error 2 without authError.
    QTest::newRow("greeting without +OK: no login line")
        << 0 << 0 << "" << none << none << QStringList { "S: -ERR too busy", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    // The answer's irregular blanks must not hide the refusal. authError comes before the general
    // error 4, and PASS is not sent after a refused USER.
    QTest::newRow("USER refused is error 4 and authError")
        << 1 << 0 << "" << none << none
        << QStringList { "S: +OK POP3 ready", "C: USER user", "S: -ERR  no   such user", "!eof" }
        << QStringList { "connected", "authError 7", "error 4", "disconnected" };
    QTest::newRow("PASS refused is error 4 and authError")
        << 1 << 0 << "" << none << none
        << QStringList { "S: +OK POP3 ready", "C: USER user", "S: +OK", "C: PASS secret", "S: -ERR wrong", "!eof" }
        << QStringList { "connected", "authError 7", "error 4", "disconnected" };
    // A passing refusal (RFC 2449 and 3206 response codes) is no wrong password.
    for (const QString &code : { "[IN-USE] another session holds the mailbox", "[SYS/TEMP] try again later",
             "[LOGIN-DELAY] too soon", "[in-use] lower case" }) {
        // The row name takes the text up to the first blank, so the codes come out as "[IN-USE]",
        // "[SYS/TEMP]" and so on. The last one differs only in case and proves that the code is
        // matched without regard to it.
        QTest::newRow(qPrintable("PASS refused with " + code.section(' ', 0, 0) + ": error 2, no authError"))
            << 1 << 0 << "" << none << none
            << QStringList { "S: +OK POP3 ready", "C: USER user", "S: +OK", "C: PASS secret", "S: -ERR " + code,
                   "!eof" }
            << QStringList { "connected", "error 2", "disconnected" };
    }
    QTest::newRow("USER refused with [SYS/TEMP]: error 2, no authError")
        << 1 << 0 << "" << none << none
        << QStringList { "S: +OK POP3 ready", "C: USER user", "S: -ERR [SYS/TEMP] busy", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    // The counterpart to the passing refusals: a response code in brackets does not by itself turn
    // a refused login into error 2.
    QTest::newRow("PASS refused with [AUTH] is error 4 and authError")
        << 1 << 0 << "" << none << none
        << QStringList { "S: +OK POP3 ready", "C: USER user", "S: +OK", "C: PASS secret",
               "S: -ERR [AUTH] wrong password", "!eof" }
        << QStringList { "connected", "authError 7", "error 4", "disconnected" };

    // The listing is still fetched, since only it can tell that nothing is new. No LIST or RETR
    // follows, and progress goes straight from 10 to 100.
    QTest::newRow("mode 1 with only known ids fetches nothing")
        << 1 << 0 << "" << QStringList { "a", "b" } << none << (login() + uidl({ "1 a", "2 b" }) + quit())
        << QStringList { "connected", "authenticated", "net 10", "net 100", "finished", "disconnected" };
    // Queueing raises the total first: 1/1, 1/2, 1/3. Each stored message then adds a third of the
    // 90 percent after the listing: 10 + 30 = 40, then 70, then 100. The second "net 100" belongs
    // to the end of the run.
    QTest::newRow("mode 1 downloads three new messages")
        << 1 << 0 << "" << none << none
        << (login() + uidl({ "1 a", "2 b", "3 c" }) + retr(1, "one") + retr(2, "two") + retr(3, "three") + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2", "progress 1/3",
               "received a", "net 40", "progress 1/3", "received b", "net 70", "progress 2/3", "received c", "net 100",
               "progress 3/3", "net 100", "finished", "disconnected" };
    // Message 2 is fetched although "abc" is known: uids are compared exactly, so "ABC" is another
    // message.
    QTest::newRow("mode 1 skips known ids, case matters")
        << 1 << 0 << "" << QStringList { "abc" } << none
        << (login() + uidl({ "1 abc", "2 ABC" }) + retr(2, "upper") + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "received ABC", "net 100",
               "progress 1/1", "net 100", "finished", "disconnected" };
    // Both entries count in the total, but only number 1 is retrieved. Progress therefore stops at
    // 10 + 90 / 2 = 55 and 1/2, and "finished" is not reported.
    QTest::newRow("mode 1 fetches a uid listed twice once")
        << 1 << 0 << "" << none << none << (login() + uidl({ "1 a", "2 a" }) + retr(1, "once") + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2", "received a", "net 55",
               "progress 1/2", "disconnected" };
    // The session ends with the error alone here, without QUIT and without "disconnected". This is
    // one reason why run() takes an error for an end.
    QTest::newRow("mode 1 UIDL refused is error 7") << 1 << 0 << "" << none << none
                                                    << (login() << "C: UIDL "
                                                                << "S: -ERR no")
                                                    << QStringList { "connected", "authenticated", "error 7" };
    // The refused message does not count as done: after b, one of two is complete, which gives 55
    // and 1/2, and "finished" does not come.
    QTest::newRow("mode 1 RETR refused is error 5 and the run goes on")
        << 1 << 0 << "" << none << none
        << (login() + uidl({ "1 a", "2 b" }) + retr(1, "", "-ERR gone") + retr(2, "two") + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2", "error 5",
               "received b", "net 55", "progress 1/2", "disconnected" };
    // The announced 5000000000 bytes do not fit into 32 bits, so the size must be parsed as a
    // wider number. Neither CAPA nor RETR is sent for this message. Unlike a refused RETR it
    // counts as done, so progress reaches 55 and later 100.
    QTest::newRow("mode 1 a message announced too large is refused before its data, the run goes on")
        << 1 << 0 << "" << none << none
        << (login() + uidl({ "1 a", "2 b" }) + QStringList { "C: LIST 1", "S: +OK 1 5000000000" } + retr(2, "two")
               + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2", "net 55",
               "progress 1/2", "refused a 1", "received b", "net 100", "progress 2/2", "net 100", "finished",
               "disconnected" };
    // Data far past the announced size: the cut ends the connection, not the
    // run; the others come over a new one, listed again.
    const QStringList cutOff = cutOffRetr(1);
    // The script holds two logins and two listings. Message numbers are valid for one connection
    // only, so the uids are listed again before RETR 2. The totals carry over from the first
    // connection, and "net 10" is not repeated.
    QTest::newRow("mode 1 a message cut off past its size: the run goes on over a new connection")
        << 1 << 0 << "" << none << none
        << (login() + uidl({ "1 a", "2 b" }) + cutOff + login() + uidl({ "1 a", "2 b" }) + retr(2, "two") + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2", "net 55",
               "progress 1/2", "refused a 2", "connected", "authenticated", "progress 2/2", "received b", "net 100",
               "progress 2/2", "net 100", "finished", "disconnected" };
    // With nothing left to fetch no new connection is made, and "finished" is reported before the
    // refusal.
    QTest::newRow("mode 1 the last message cut off: the run ends without an error")
        << 1 << 0 << "" << none << none << (login() + uidl({ "1 a" }) + cutOff)
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "net 100", "progress 1/1", "net 100",
               "finished", "refused a 2", "disconnected" };
    QTest::newRow("mode 1 UIDL time-out ends the connection")
        << 1 << 0 << "" << none << none
        << (login() << "C: UIDL "
                    << "!eof")
        << QStringList { "connected", "authenticated", "error 6", "disconnected" };
    // After a time-out in the middle of an answer the rest may still arrive and would be read as
    // the answer to the next command. So the connection ends and b is not asked for.
    QTest::newRow("mode 1 RETR time-out mid-message ends the connection, no next command")
        << 1 << 0 << "" << none << none
        << (login() + uidl({ "1 a", "2 b" })
               + QStringList { "C: LIST 1", "S: +OK 1 100", "C: CAPA ", "S: -ERR", "C: RETR 1", "S: +OK", "S: part",
                   "!eof" })
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2", "error 6",
               "disconnected" };

    // The ids are reported together, after QUIT was answered, not one by one as they are
    // confirmed.
    QTest::newRow("mode 2 DELETE OUTBOX all confirmed")
        << 2 << 0 << "" << none << QStringList { "id1", "id2" }
        << (login() + QStringList { "C: DELETE OUTBOX id1", "S: +OK", "C: DELETE OUTBOX id2", "S: +OK deleted" }
               + quit())
        << QStringList { "connected", "authenticated", "removeUids id1,id2", "disconnected" };
    // One refusal does not stop the list: id3 is still sent, and the report leaves out id2 alone.
    QTest::newRow("mode 2 a refused entry is skipped")
        << 2 << 0 << "" << none << QStringList { "id1", "id2", "id3" }
        << (login()
               + QStringList { "C: DELETE OUTBOX id1", "S: +OK", "C: DELETE OUTBOX id2", "S: -ERR unknown",
                   "C: DELETE OUTBOX id3", "S: +OK" }
               + quit())
        << QStringList { "connected", "authenticated", "removeUids id1,id3", "disconnected" };
    QTest::newRow("mode 2 only refusals report nothing")
        << 2 << 0 << "" << none << QStringList { "id1" }
        << (login() + QStringList { "C: DELETE OUTBOX id1", "S: -ERR" } + quit())
        << QStringList { "connected", "authenticated", "disconnected" };
    // The same rule as for mode 3: nothing counts as done before a positive QUIT answer.
    QTest::newRow("mode 2 QUIT refused reports nothing")
        << 2 << 0 << "" << none << QStringList { "id1", "id2" }
        << (login()
               + QStringList { "C: DELETE OUTBOX id1", "S: +OK", "C: DELETE OUTBOX id2", "S: +OK", "C: QUIT ",
                   "S: -ERR not committed", "!close" })
        << QStringList { "connected", "authenticated", "disconnected" };
    // The entry was confirmed, but QUIT got no answer: the session ends with error 6 and the id is
    // not reported.
    QTest::newRow("mode 2 QUIT unanswered reports nothing")
        << 2 << 0 << "" << none << QStringList { "id1" }
        << (login() + QStringList { "C: DELETE OUTBOX id1", "S: +OK", "C: QUIT ", "!eof" })
        << QStringList { "connected", "authenticated", "error 6", "disconnected" };
    // The second id is not sent after the time-out, and the first is not reported.
    QTest::newRow("mode 2 time-out is error 6")
        << 2 << 0 << "" << none << QStringList { "id1", "id2" }
        << (login() << "C: DELETE OUTBOX id1"
                    << "!eof")
        << QStringList { "connected", "authenticated", "error 6", "disconnected" };

    // The uids are turned into this session's numbers, b into 2 and c into 3. "zz" is not in the
    // listing, so no DELE is sent for it and it is reported as gone instead, ahead of the deleted
    // ones.
    QTest::newRow("mode 3 deletes the listed ids")
        << 3 << 0 << "" << none << QStringList { "b", "c", "zz" }
        << (login() + uidl({ "1 a", "2 b", "3 c" })
               + QStringList { "C: DELE 2", "S: +OK", "C: DELE 3", "S: +OK marked" } + quit())
        << QStringList { "connected", "authenticated", "net 10", "gone zz", "deleted b,c", "disconnected" };
    // The refusal on the last command must not lose what came before it: QUIT is still sent, and
    // a, confirmed earlier, is reported.
    QTest::newRow("mode 3 last DELE refused still reports the confirmed ids")
        << 3 << 0 << "" << none << QStringList { "a", "b" }
        << (login() + uidl({ "1 a", "2 b" }) + QStringList { "C: DELE 1", "S: +OK", "C: DELE 2", "S: -ERR locked" }
               + quit())
        << QStringList { "connected", "authenticated", "net 10", "deleted a", "disconnected" };
    // Without a DELE to send the run counts as finished right after the listing, but "gone zz"
    // still waits for the answer to QUIT.
    QTest::newRow("mode 3 nothing to delete")
        << 3 << 0 << "" << none << QStringList { "zz" } << (login() + uidl({ "1 a" }) + quit())
        << QStringList { "connected", "authenticated", "net 10", "net 100", "finished", "gone zz", "disconnected" };
    // Until QUIT is answered positively the server deletes nothing: no id is
    // reported, deleted or gone, when the session ends any other way.
    QTest::newRow("mode 3 QUIT unanswered reports no deletion")
        << 3 << 0 << "" << none << QStringList { "a", "zz" }
        << (login() + uidl({ "1 a" }) + QStringList { "C: DELE 1", "S: +OK", "C: QUIT ", "!eof" })
        << QStringList { "connected", "authenticated", "net 10", "error 6", "disconnected" };
    QTest::newRow("mode 3 QUIT refused reports no deletion")
        << 3 << 0 << "" << none << QStringList { "a", "zz" }
        << (login() + uidl({ "1 a" })
               + QStringList { "C: DELE 1", "S: +OK", "C: QUIT ", "S: -ERR some deleted messages not removed",
                   "!close" })
        << QStringList { "connected", "authenticated", "net 10", "disconnected" };
    // The server closes instead of answering, so this is error 2 and not the error 6 of a silent
    // server. The confirmed DELE 1 is not reported, nor is "zz" as gone.
    QTest::newRow("mode 3 connection lost before QUIT reports no deletion")
        << 3 << 0 << "" << none << QStringList { "a", "b", "zz" }
        << (login() + uidl({ "1 a", "2 b" }) + QStringList { "C: DELE 1", "S: +OK", "C: DELE 2", "!close" })
        << QStringList { "connected", "authenticated", "net 10", "error 2", "disconnected" };
    QTest::newRow("mode 3 only unlisted ids, QUIT unanswered: none reported")
        << 3 << 0 << "" << none << QStringList { "zz" }
        << (login() + uidl({ "1 a" }) + QStringList { "C: QUIT ", "!eof" })
        << QStringList { "connected", "authenticated", "net 10", "net 100", "finished", "error 6", "disconnected" };
    QTest::newRow("mode 3 DELE time-out is error 6")
        << 3 << 0 << "" << none << QStringList { "a" }
        << (login() + uidl({ "1 a" }) << "C: DELE 1"
                                      << "!eof")
        << QStringList { "connected", "authenticated", "net 10", "error 6", "disconnected" };

    // The greeting falls under the connect time-out, not under a command's, and so gives error 2
    // rather than error 6.
    QTest::newRow("greeting silence is error 2 after the connect time-out")
        << 0 << 0 << "" << none << none << QStringList { "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    // The run's own work was complete, so "finished" comes first and the error follows from the
    // silence after QUIT.
    QTest::newRow("QUIT unanswered is error 6")
        << 1 << 0 << "" << QStringList { "a" } << none
        << (login() + uidl({ "1 a" }) << "C: QUIT "
                                      << "!eof")
        << QStringList { "connected", "authenticated", "net 10", "net 100", "finished", "error 6", "disconnected" };
}

// Plays one row: sets up server and session from the columns and leaves the conversation to run().
void tst_Pop3ProtocolManager::session()
{
    QFETCH(int, mode);
    QFETCH(int, security);
    QFETCH(QString, certificate);
    QFETCH(QStringList, known);
    QFETCH(QStringList, toDelete);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    const TestCa &ca = TestCa::instance();
    ScriptedServer server(script);
    // Without a value in this column the server gets no certificate, which suits the rows that
    // never reach a handshake.
    if (certificate == "trusted")
        server.setCertificate(ca.serverCertificate, ca.serverKey);
    else if (certificate == "untrusted")
        server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    // For STLS the server must begin in the clear; it switches at the "!tls" step of the script.
    server.setImplicitTls(security == 1);
    server.setLockstep(true); // POP3 sends one command at a time
    QVERIFY(server.start());

    // The number 7 returns in the "authError 7" events of the rows.
    Pop3ProtocolManager session(7);
    session.setMode(mode);
    session.setKnownUids(known);
    session.setUidsToDelete(toDelete);
    // Rows about time-outs get short ones; the others get room for a busy machine.
    const bool timeOutRow = QByteArray(QTest::currentDataTag()).contains("time-out")
        || QByteArray(QTest::currentDataTag()).contains("unanswered");
    // 300 ms keep the rows that wait for silence short. The 20 seconds of the others stay below
    // the 30 seconds run() waits, so an unexpected time-out shows up as an event.
    const int limit = timeOutRow ? 300 : 20000;
    Pop3ProtocolManager::Timeouts timeouts;
    timeouts.uidl = timeouts.retr = timeouts.dele = timeouts.deleteOutbox = timeouts.quit = limit;
    // Rows that cut the connection log in again after this wait; 50 ms keep them quick. The wait
    // itself is tested in reloginWaitsAfterACut().
    timeouts.relogin = 50;
    session.setTimeouts(timeouts);
    session.setConnectTimeout(limit);

    Run result;
    run(session, server, security, result);
    // A wait that fails in run() returns from run() only, so control comes back here and the
    // events gathered so far can be printed.
    if (QTest::currentTestFailed())
        qWarning() << result.events << result.serverReport;
    // The script is checked before the events, so that a wrong command is reported with the
    // server's own account of it.
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    QCOMPARE(result.events, events);
}

// Retrieval into the encrypted message file, with and without resumption.
void tst_Pop3ProtocolManager::retrieval_data()
{
    QTest::addColumn<int>("partial"); // message bytes already in the file (-1: no file)
    QTest::addColumn<QStringList>("capa"); // CAPA answer lines
    QTest::addColumn<QString>("retrCommand"); // the RETR line expected
    QTest::addColumn<QStringList>("wire"); // the server's lines after "+OK" to RETR, end included
    QTest::addColumn<QByteArray>("fileBytes"); // what the file holds afterwards

    // 120 lines of 50 bytes make 6000 bytes, the size retrieval() announces in its LIST answer.
    QByteArray message;
    QStringList lines;
    for (int i = 0; i < 120; ++i) {
        QByteArray line = QByteArray("Line ") + QByteArray::number(i).rightJustified(4, '0') + ' ';
        line = line.leftJustified(48, 'x') + "\r\n"; // 50 bytes each
        message += line;
        // The script's lines go without their line end, which the server adds when sending.
        lines << "S: " + QString::fromLatin1(line.chopped(2));
    }
    const QStringList tail = lines.mid(100) << "S: .";
    const QStringList resume { "S: +OK", "S: X-NORVANE-RETR", "S: UIDL", "S: ." };
    const QStringList plain { "S: +OK", "S: UIDL", "S: ." };

    // The second argument of RETR is the number of bytes already held. The server sends only the
    // last 1000, and the file must then equal the whole message, so they are appended to the
    // existing part.
    QTest::newRow("resume after 5000 bytes with X-NORVANE-RETR") << 5000 << resume << "RETR 1 5000" << tail << message;
    // The whole message is sent again, so the 5000 old bytes must go first; appended to them it
    // would make 11000 bytes.
    QTest::newRow("partial file without the keyword is fetched afresh")
        << 5000 << plain << "RETR 1" << (lines + QStringList { "S: ." }) << message;
    QTest::newRow("CAPA refused: partial file deleted, whole message")
        << 5000 << QStringList { "S: -ERR unknown command" } << "RETR 1" << (lines + QStringList { "S: ." }) << message;
    // The keyword alone does not add an offset to RETR; there must also be something to resume.
    QTest::newRow("keyword but no partial file: plain RETR")
        << -1 << resume << "RETR 1" << (lines + QStringList { "S: ." }) << message;
    // The doubled dot stays in the file: the file holds the lines as they came over the wire, and
    // only a lone dot ends the message.
    QTest::newRow("dot-stuffed lines are stored as received")
        << -1 << plain << "RETR 1" << QStringList { "S: ..leading dot", "S: mid.dle", "S: ." }
        << QByteArray("..leading dot\r\nmid.dle\r\n");
    // Blank lines directly before the closing dot are dropped, so the file ends with the last line
    // that has content.
    QTest::newRow("blank line joined to the end in one read is not written")
        << -1 << plain << "RETR 1" << QStringList { "S: body", "S: ", "S: ." } << QByteArray("body\r\n");
    QTest::newRow("two blank lines joined to the end are not written")
        << -1 << plain << "RETR 1" << QStringList { "S: body", "S: ", "S: ", "S: ." } << QByteArray("body\r\n");
    // The pause puts the blank line and the dot into separate reads. The client cannot yet know
    // whether the blank line is the end of the message, so the result must not depend on how the
    // data is split.
    QTest::newRow("blank line and end in separate reads: same file")
        << -1 << plain << "RETR 1" << QStringList { "S: body", "S: ", "!pause 80", "S: ." } << QByteArray("body\r\n");
    QTest::newRow("three blank lines before the end still complete")
        << -1 << plain << "RETR 1" << QStringList { "S: body", "S: ", "S: ", "S: ", "S: ." } << QByteArray("body\r\n");
    // Here more text follows the blank lines, so they belong to the message and must all reach the
    // file, although the pause makes them look like a possible end.
    QTest::newRow("blank lines inside the message are kept")
        << -1 << plain << "RETR 1" << QStringList { "S: head", "S: ", "!pause 50", "S: ", "S: body", "S: ." }
        << QByteArray("head\r\n\r\n\r\nbody\r\n");
    // Only empty lines are dropped: this one holds a blank and is kept.
    QTest::newRow("a line of blanks before the end is data")
        << -1 << plain << "RETR 1" << QStringList { "S: body", "S:  ", "S: ." } << QByteArray("body\r\n \r\n");
}

// Downloads one message into its file, over a prepared partial file where the row asks for one,
// and compares the decrypted content.
void tst_Pop3ProtocolManager::retrieval()
{
    QFETCH(int, partial);
    QFETCH(QStringList, capa);
    QFETCH(QString, retrCommand);
    QFETCH(QStringList, wire);
    QFETCH(QByteArray, fileBytes);

    const int profileId = 11;
    const QString path = Pop3ProtocolManager::messageFilePath("uid-1", profileId);
    // The path is the same for all rows, as uid and profile are. A file left by the row before
    // would be taken for a partial download.
    QFile::remove(path);
    if (partial >= 0) {
        // On a fresh machine the profile's directory may not exist yet.
        QDir().mkpath(QFileInfo(path).path());
        CryptFileDevice device(path, filePassword, fileSalt);
        QVERIFY(device.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray head;
        // Builds the same numbered lines as retrieval_data(); the two must stay alike, or the
        // resumed file would not match. With 5000 bytes the loop ends after exactly 100 lines.
        for (int i = 0; head.size() < partial; ++i)
            head += (QByteArray("Line ") + QByteArray::number(i).rightJustified(4, '0') + ' ').leftJustified(48, 'x')
                + "\r\n";
        QCOMPARE(device.write(head.left(partial)), qint64(partial));
        // Closed before the session starts, so that the session finds the complete partial file.
        device.close();
    }

    // Every row announces 6000 bytes, also those with a few short lines: a message ends at its dot
    // and not at the announced size.
    const QStringList script = login() + uidl({ "1 uid-1" }) + QStringList { "C: LIST 1", "S: +OK 1 6000", "C: CAPA " }
        + capa + QStringList { "C: " + retrCommand, "S: +OK" } + wire + quit();
    ScriptedServer server(script);
    server.setLockstep(true); // POP3 sends one command at a time
    QVERIFY(server.start());
    Pop3ProtocolManager session(profileId);
    session.setMode(1);
    // run() records only the uid, so the path is taken from this spy.
    QSignalSpy received(&session, &Pop3ProtocolManager::messageReceived);
    Run result;
    run(session, server, 0, result);
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    QCOMPARE(received.size(), 1);
    // Stricter than the check in run(), which compares the file name alone.
    QCOMPARE(received.at(0).at(1).toString(), path);
    QCOMPARE(readFile(path), fileBytes);
    // Read without decryption this time: the plain text of the message must not be found in the
    // stored bytes.
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY2(!raw.readAll().contains("body") || fileBytes.isEmpty(), "message file is not encrypted");
}

// A command's time-out T measures silence: an answer that trickles in for 5T
// with no gap longer than T/8 completes; one that then stops for more than T
// ends the command with error 6 and the connection, and nothing further is
// sent. The server's pauses split its answer into separate reads.
void tst_Pop3ProtocolManager::trickledAnswer_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("fileBytes"); // what the message file holds afterwards; null: no file

    // With 1600 ms the gap is 200 ms, and 5 * 1600 / 200 + 1 gives 41 pieces. Their 41 pauses add
    // up to 8200 ms, just over five time-outs, while each one is an eighth of a time-out.
    const int gap = TrickleTimeout / 8;
    const int chunks = 5 * TrickleTimeout / gap + 1;
    QByteArray message;
    QStringList trickle;
    for (int i = 0; i < chunks; ++i) {
        const QByteArray line = "trickled line " + QByteArray::number(i);
        message += line + "\r\n";
        trickle << "!pause " + QString::number(gap) << "S: " + QString::fromLatin1(line);
    }
    // The true size is announced, so that the size limit plays no part here. The refused CAPA
    // leads to a plain RETR.
    const QStringList retrHead { "C: LIST 1", "S: +OK 1 " + QString::number(message.size()), "C: CAPA ", "S: -ERR",
        "C: RETR 1", "S: +OK" };

    QTest::newRow("RETR answer trickled over 5T completes")
        << 1 << QStringList() << (login() + uidl({ "1 a" }) + retrHead + trickle + QStringList { "S: ." } + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "received a", "net 100",
               "progress 1/1", "net 100", "finished", "disconnected" }
        << message;
    // The server sends everything but the closing dot and then waits. What had arrived stays in
    // the file, although the message is not reported as received, and b is not asked for.
    QTest::newRow("RETR trickle that stops for longer than T is error 6, no next command")
        << 1 << QStringList() << (login() + uidl({ "1 a", "2 b" }) + retrHead + trickle + QStringList { "!eof" })
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2", "error 6",
               "disconnected" }
        << message;
    QStringList listing { "C: UIDL ", "S: +OK" };
    QStringList ids;
    for (int i = 0; i < chunks; ++i) {
        // Both places take the same number: "1 id1", "2 id2" and so on.
        listing << "!pause " + QString::number(gap) << QStringLiteral("S: %1 id%1").arg(i + 1);
        ids << QStringLiteral("id%1").arg(i + 1);
    }
    // All listed ids are known, so the slow listing is the only long step, and no file is written.
    QTest::newRow("UIDL listing trickled over 5T completes")
        << 1 << ids << (login() + listing + QStringList { "S: ." } + quit())
        << QStringList { "connected", "authenticated", "net 10", "net 100", "finished", "disconnected" }
        << QByteArray();
}

// Like session(), but with the time-out the trickle was built for and a check on how long the
// session lasted.
void tst_Pop3ProtocolManager::trickledAnswer()
{
    QFETCH(int, mode);
    QFETCH(QStringList, known);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, fileBytes);

    const int profileId = 12;
    const QString path = Pop3ProtocolManager::messageFilePath("a", profileId);
    // Both RETR rows expect the same content under the same path. Without the removal the second
    // could pass on the file of the first.
    QFile::remove(path);
    ScriptedServer server(script);
    server.setLockstep(true);
    QVERIFY(server.start());
    Pop3ProtocolManager session(profileId);
    session.setMode(mode);
    session.setKnownUids(known);
    Pop3ProtocolManager::Timeouts timeouts;
    // One value for all of these commands: the gaps in the scripts are computed from it, so it
    // must not be changed here alone.
    timeouts.uidl = timeouts.retr = timeouts.dele = timeouts.deleteOutbox = timeouts.quit = TrickleTimeout;
    session.setTimeouts(timeouts);
    QElapsedTimer clock;
    clock.start();
    Run result;
    run(session, server, 0, result);
    if (QTest::currentTestFailed())
        qWarning() << result.events << result.serverReport;
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    QCOMPARE(result.events, events);
    // The session read on for far longer than one time-out (the trickle's
    // coarse timers may each fire 5% early).
    QVERIFY(clock.elapsed() >= 5 * TrickleTimeout * 90 / 100);
    // A null array marks a row without a file; an empty but non-null one would still be compared.
    if (!fileBytes.isNull())
        QCOMPARE(readFile(path), fileBytes);
}

// A HomeBridge session trusts exactly the certificate of the HomeBridge record.
void tst_Pop3ProtocolManager::homeBridgeCertificateIsPinned_data()
{
    QTest::addColumn<bool>("serverUsesPinned");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("the record's self-signed certificate is accepted")
        << true << (stlsLogin() << "!eof") << QStringList { "connected", "authenticated", "disconnected" };
    QTest::newRow("a CA-signed certificate that is not the record's is refused")
        << false << QStringList { "S: +OK POP3 ready", "C: STLS ", "S: +OK Begin TLS", "!tls" }
        << QStringList { "connected", "error 3", "disconnected" };
}

// Uses the two certificates the other way round: the pinned one is not signed by the test CA,
// while the other is signed by it and run() adds that CA.
void tst_Pop3ProtocolManager::homeBridgeCertificateIsPinned()
{
    QFETCH(bool, serverUsesPinned);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    const TestCa &ca = TestCa::instance();
    ScriptedServer server(script);
    server.setLockstep(true);
    if (serverUsesPinned)
        server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    else
        server.setCertificate(ca.serverCertificate, ca.serverKey);
    QVERIFY(server.start());
    Pop3ProtocolManager session(7);
    // Pinning has to take the place of CA verification, not add to it: the first row would fail if
    // the CA were still required, the second if it were still enough.
    session.setPeerCertificate(ca.untrustedCertificate);
    Run result;
    run(session, server, 2, result);
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    QCOMPARE(result.events, events);
}

// The path is fixed because partial files are found again by it: a changed scheme would leave
// earlier downloads behind unseen.
void tst_Pop3ProtocolManager::fileNameIsMd5OfUidAndProfile()
{
    const QString path = Pop3ProtocolManager::messageFilePath("1", 7);
    // Uid "1" and profile 7 are joined as "17" without a separator, and the digest is written in
    // hexadecimal.
    QCOMPARE(QFileInfo(path).fileName(), QString(QCryptographicHash::hash("17", QCryptographicHash::Md5).toHex()));
    QVERIFY(path.endsWith("/7/" + QFileInfo(path).fileName()));
}

// An error before any connection exists must be reported once and without "disconnected".
void tst_Pop3ProtocolManager::refusedConnectionIsError2()
{
    quint16 port;
    {
        // The server lives only in this block. It picks a port that is known to be usable, and
        // once it is gone nothing listens there.
        ScriptedServer closed;
        QVERIFY(closed.start());
        port = closed.port();
    }
    Pop3ProtocolManager session(3);
    QSignalSpy errors(&session, &ProtocolManager::error);
    QSignalSpy disconnected(&session, &ProtocolManager::disconnected);
    session.setHost("127.0.0.1");
    session.setPort(port);
    session.start();
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 5000);
    QCOMPARE(errors.at(0).at(0).value<ProtocolManager::ProtocolError>(), ProtocolManager::ConnectionError);
    // Leaves time for a second error or a late "disconnected", which the next two checks would
    // catch.
    QTest::qWait(50);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(disconnected.size(), 0);
}

// Starting a session that is already running must drop the old client quietly and work with the
// new settings.
void tst_Pop3ProtocolManager::secondStartReplacesTheClient()
{
    // This server sends no greeting, so the first client is still waiting when the second start
    // comes.
    ScriptedServer first(QStringList { "!eof" });
    ScriptedServer second(login() << "!eof");
    QVERIFY(first.start());
    QVERIFY(second.start());
    Pop3ProtocolManager session(5);
    QSignalSpy connectedSpy(&session, &ProtocolManager::connected);
    QSignalSpy authenticated(&session, &ProtocolManager::authenticated);
    QSignalSpy disconnected(&session, &ProtocolManager::disconnected);
    QSignalSpy errors(&session, &ProtocolManager::error);
    session.setHost("127.0.0.1");
    session.setPort(first.port());
    session.setUsername("user");
    session.setPassword("secret");
    session.start();
    // Without this wait the second start might come before the first connection stands, and
    // nothing would be replaced.
    QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.size(), 1, 10000);
    session.setPort(second.port());
    session.start(); // the first connection is closed, its client deleted later
    QVERIFY2(first.waitForConsumed(), qPrintable(first.report()));
    QVERIFY2(second.waitForConsumed(), qPrintable(second.report()));
    // The one "disconnected" is that of the second connection. The end of the replaced client is
    // not passed on, neither as "disconnected" nor as an error.
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, 10000);
    QCOMPARE(connectedSpy.size(), 2);
    QCOMPARE(authenticated.size(), 1);
    // Gives the deleted client a turn of the event loop to send something after all.
    QTest::qWait(50);
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(errors.isEmpty());
}

// A large mailbox already fetched but for one message: the listing is checked
// against the known uids and the new message fetched quickly.
// The records a download run does not ask for are read for the uids of the
// server's listing, once it has come; the records to check with them.
void tst_Pop3ProtocolManager::listingLookup_data()
{
    QTest::addColumn<bool>("readable"); // the lookup can read the records
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");

    // The lookup names a, c and z as known. Of the listed a, b and c only b remains, so the total
    // is 1 and message 2 is fetched.
    QTest::newRow("only the listed uids the records lack are retrieved")
        << true << (login() + uidl({ "1 a", "2 b", "3 c" }) + retr(2, "message b") + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "received b", "net 100",
               "progress 1/1", "net 100", "finished", "disconnected" };
    // Carrying on without the records would download everything again. The run therefore stops
    // before "net 10" and sends no further command.
    QTest::newRow("records that cannot be read end the run before any retrieval")
        << false << (login() + uidl({ "1 a", "2 b", "3 c" }))
        << QStringList { "connected", "authenticated", "error 1" };
}

// Here the known uids come from a callback during the run and not from setKnownUids() before it.
void tst_Pop3ProtocolManager::listingLookup()
{
    QFETCH(bool, readable);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    ScriptedServer server(script);
    server.setLockstep(true);
    QVERIFY(server.start());
    Pop3ProtocolManager session(7);
    session.setMode(1);
    QList<QStringList> asked;
    session.setListingLookup([&](const QStringList &listed, ServerUidSet *known, QHash<QString, ImportedCopy> *checks) {
        // Noted so that the test can check that the lookup was asked exactly once, with the whole
        // listing in its order.
        asked << listed;
        // Known beyond the listing too: only the listed ones count.
        *known = ServerUidSet(QStringList { "a", "c", "z" });
        // The pointer may be null, so it is tested before use; an empty result means no record is
        // to be checked.
        if (checks)
            checks->clear();
        // False says that the records could not be read, which is different from finding none of
        // the uids.
        return readable;
    });
    Run result;
    run(session, server, 0, result);
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    QCOMPARE(result.events, events);
    QCOMPARE(asked, QList<QStringList> { QStringList({ "a", "b", "c" }) });
}

// Searching a plain list of 100000 known uids for each of the 100001 listed ones would take
// billions of comparisons. The time limit at the end holds only for a lookup that is fast for each
// uid.
void tst_Pop3ProtocolManager::manyKnownUidsAndOneNew()
{
    const int known = 100000;
    QStringList knownUids;
    QStringList pairs;
    knownUids.reserve(known);
    pairs.reserve(known + 1);
    for (int i = 1; i <= known; ++i) {
        knownUids << QStringLiteral("uid-%1").arg(i);
        pairs << QStringLiteral("%1 uid-%1").arg(i);
    }
    // The new message stands last, so the whole listing has to be worked through to find it.
    pairs << QStringLiteral("%1 uid-new").arg(known + 1);
    ScriptedServer server(login() + uidl(pairs) + retr(known + 1, "new message") + quit());
    server.setLockstep(true);
    QVERIFY(server.start());

    Pop3ProtocolManager session(12);
    session.setMode(1);
    session.setKnownUids(knownUids);
    QElapsedTimer timer;
    qint64 listedAt = -1;
    qint64 receivedAt = -1;
    connect(&session, &Pop3ProtocolManager::networkProgress, this, [&](int p) {
        // "net 10" marks the parsed listing. Only its first occurrence counts; -1 means that it
        // has not come yet.
        if (p == 10 && listedAt < 0)
            listedAt = timer.elapsed();
    });
    QStringList received;
    connect(&session, &Pop3ProtocolManager::messageReceived, this, [&](const QString &uid, const QString &) {
        received << uid;
        receivedAt = timer.elapsed();
    });
    timer.start();
    Run result;
    run(session, server, 0, result);
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    QCOMPARE(received, QStringList { "uid-new" });
    // Without this check a listing time of -1 would turn the difference below into a meaningless
    // number.
    QVERIFY(listedAt >= 0);
    // From the parsed listing to the stored message.
    QVERIFY2(receivedAt - listedAt < 2000, qPrintable(QString::number(receivedAt - listedAt)));
}

namespace {

// What an imported record knows of its message: "uid=Message-ID", with
// "/size" where the record knows the size of its raw form; the other fields
// are those of header(), but for "~no-date" and "~no-from" at the end.
ImportedCopy importedCopy(const QString &check)
{
    ImportedCopy copy;
    // First the part after the equals sign, then the marks from the tilde on are cut off:
    // "n3=id/4321~no-date" leaves "id/4321". A check such as "n3=" gives an empty Message-ID.
    const QString fields = check.section('=', 1).section('~', 0, 0);
    copy.messageId = fields.section('/', 0, 0);
    // The marks are looked up in the full text, as they are already gone from fields.
    if (!check.contains("~no-from"))
        copy.sender = "Ann <ann@x.org>";
    copy.subject = "s";
    if (!check.contains("~no-date"))
        copy.date = QDateTime(QDate(2026, 12, 2), QTime(9, 30), Qt::UTC);
    // Without a slash the size keeps its default. The rows then expect TOP directly, without a
    // LIST before it.
    if (fields.contains('/'))
        copy.rawSize = fields.section('/', 1).toLongLong();
    return copy;
}

// The header of the message such a record had, with that Message-ID.
QStringList header(const QString &messageId)
{
    return { "From: Ann <ann@x.org>", "Subject: s", "Date: Wed, 02 Dec 2026 09:30:00 +0000",
        "Message-ID: <" + messageId + ">" };
}

} // namespace

// A record marked "same" keeps its message from being downloaded, and "other" lets it be fetched
// as new mail unless its uid is known otherwise. "failed" means no verdict in this run, and the
// message is left alone.
void tst_Pop3ProtocolManager::serverCheck_data()
{
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QStringList>("checks"); // see importedCopy()
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");

    const QStringList begin { "connected", "authenticated", "net 10" };
    const QStringList end { "net 100", "finished", "disconnected" };
    // The events after a check that found another message: only then does n3 enter the queue, as
    // 1/1, and it is downloaded in the same run.
    const QStringList downloadsN3 { "checked same= other=n3 failed=", "progress 1/1", "received n3", "net 100",
        "progress 1/1" };
    // "progress 1/1" counts only message 3, which is queued before the check. TOP for the record
    // still goes out before the first RETR.
    QTest::newRow("the same message: confirmed and not downloaded; the checks come before the downloads")
        << QStringList { "a" } << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 a", "2 n3", "3 new" }) + top(2, header("m3@x.org")) + retr(3, "new") + quit())
        << (begin
               + QStringList { "progress 1/1", "checked same=n3 other= failed=", "received new", "net 100",
                   "progress 1/1" }
               + end);
    // The same header written differently: folded lines, a doubled leading dot, a comment behind
    // the id, and 10:30 at +0100, which is 09:30 UTC. The comparison must work on parsed values,
    // not on the raw text.
    QTest::newRow("folded and dot-stuffed header lines, the blank line joined to the end")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" })
               + top(1,
                   { "..dotted: x", "From: Ann", " <ann@x.org>", "Subject: s", "Date: Wed, 02 Dec 2026 10:30:00 +0100",
                       "Message-ID:", " <m3@x.org> (comment)" })
               + quit())
        << (begin + QStringList { "checked same=n3 other= failed=" } + end);
    QTest::newRow("another message: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" }) + top(1, header("other@x.org")) + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    QTest::newRow("the same Message-ID with another subject: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" })
               + top(1,
                   { "From: Ann <ann@x.org>", "Subject: another", "Date: Wed, 02 Dec 2026 09:30:00 +0000",
                       "Message-ID: <m3@x.org>" })
               + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    QTest::newRow("the same Message-ID from another sender: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" })
               + top(1,
                   { "From: Bob <bob@x.org>", "Subject: s", "Date: Wed, 02 Dec 2026 09:30:00 +0000",
                       "Message-ID: <m3@x.org>" })
               + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    // One minute apart is enough: the dates must name the same time.
    QTest::newRow("the same Message-ID of another date: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" })
               + top(1,
                   { "From: Ann <ann@x.org>", "Subject: s", "Date: Wed, 02 Dec 2026 09:31:00 +0000",
                       "Message-ID: <m3@x.org>" })
               + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    // A record that knows its raw size has LIST sent before TOP, and the size must agree as well
    // as the header.
    QTest::newRow("the listed size of the raw form agrees: confirmed")
        << QStringList {} << QStringList { "n3=m3@x.org/4321" }
        << (login() + uidl({ "1 n3" }) + QStringList { "C: LIST 1", "S: +OK 1 4321" } + top(1, header("m3@x.org"))
               + quit())
        << (begin + QStringList { "checked same=n3 other= failed=" } + end);
    // A single byte of difference, 4322 against 4321, outweighs a header that agrees in full.
    QTest::newRow("another listed size of the raw form: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org/4321" }
        << (login() + uidl({ "1 n3" }) + QStringList { "C: LIST 1", "S: +OK 1 4322" } + top(1, header("m3@x.org"))
               + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    // The check still reports another message, but the uid is also in the known list, and that
    // alone keeps it from being downloaded.
    QTest::newRow("another message whose uid is known apart from the record: not downloaded")
        << QStringList { "n3" } << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" }) + top(1, header("other@x.org")) + quit())
        << (begin + QStringList { "checked same= other=n3 failed=" } + end);
    QTest::newRow("a record without Message-ID: nothing tells the message there apart, downloaded as new")
        << QStringList {} << QStringList { "n3=" }
        << (login() + uidl({ "1 n3" }) + top(1, header("m3@x.org")) + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    QTest::newRow("no Message-ID there: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" })
               + top(1, { "From: Ann <ann@x.org>", "Subject: s", "Date: Wed, 02 Dec 2026 09:30:00 +0000" })
               + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    // Two missing dates do not count as equal dates. A field absent on both sides proves nothing,
    // so the message is fetched.
    QTest::newRow("neither side has a date: nothing beyond the sender's choice, downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org~no-date" }
        << (login() + uidl({ "1 n3" })
               + top(1, { "From: Ann <ann@x.org>", "Subject: s", "Message-ID: <m3@x.org>" }) + retr(1, "other")
               + quit())
        << (begin + downloadsN3 + end);
    QTest::newRow("neither side has a sender: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org~no-from" }
        << (login() + uidl({ "1 n3" })
               + top(1, { "Subject: s", "Date: Wed, 02 Dec 2026 09:30:00 +0000", "Message-ID: <m3@x.org>" })
               + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    QTest::newRow("the service's encrypted form: downloaded as new")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3" })
               + top(1, { "Message-ID: <m3@x.org>", "X-Norvane-Encrypted: True", "Subject: This message is encrypted" })
               + retr(1, "other") + quit())
        << (begin + downloadsN3 + end);
    // The uid is not in the listing, so there is no message to ask for and no TOP is sent. The
    // record is reported with the others that found no match.
    QTest::newRow("no message under the record's uid: reported, nothing downloaded")
        << QStringList {} << QStringList { "n3=m3@x.org" } << (login() + uidl({ "1 a" }) + retr(1, "a") + quit())
        << (begin
               + QStringList { "progress 1/1", "checked same= other=n3 failed=", "received a", "net 100",
                   "progress 1/1" }
               + end);
    // A refusal is an answer, so it counts as "other" and not as "failed", and the second record
    // is still tried. New mail is fetched first, then n3 and n4, with progress in thirds: 40, 70,
    // 100.
    QTest::newRow("TOP refused: each record's message downloaded as new, and the new mail")
        << QStringList {} << QStringList { "n3=m3@x.org", "n4=m4@x.org" }
        << (login() + uidl({ "1 n3", "2 n4", "3 new" })
               + QStringList { "C: TOP 1 0", "S: -ERR unknown command", "C: TOP 2 0", "S: -ERR unknown command" }
               + retr(3, "new") + retr(1, "other") + retr(2, "other") + quit())
        << (begin
               + QStringList { "progress 1/1", "checked same= other=n3,n4 failed=", "progress 1/2", "progress 1/3",
                   "received new", "net 40", "progress 1/3", "received n3", "net 70", "progress 2/3", "received n4",
                   "net 100", "progress 3/3" }
               + end);
    // The verdicts survive the cut: after the second login there is no TOP, n3 stays out and n4 is
    // fetched. The refused message a counts as one of three, hence 40, then 70 and 100.
    QTest::newRow("a run that goes on over a new connection checks no record again")
        << QStringList {} << QStringList { "n3=m3@x.org", "n4=m4@x.org" }
        << (login() + uidl({ "1 a", "2 n3", "3 n4", "4 b" }) + top(2, header("m3@x.org"))
               + top(3, header("other@x.org")) + cutOffRetr(1) + login() + uidl({ "1 a", "2 n3", "3 n4", "4 b" })
               + retr(3, "other") + retr(4, "b") + quit())
        << QStringList { "connected", "authenticated", "net 10", "progress 1/1", "progress 1/2",
               "checked same=n3 other=n4 failed=", "progress 1/3", "net 40", "progress 1/3", "refused a 2", "connected",
               "authenticated", "progress 2/2", "progress 2/3", "received n4", "net 70", "progress 2/3", "received b",
               "net 100", "progress 3/3", "net 100", "finished", "disconnected" };
    // The silent check costs its connection. On the next one n3 is neither checked nor downloaded,
    // while n4 gets its check and the new message its download. The words "no answer" in the name
    // make serverCheck() use a short time-out.
    QTest::newRow("a check with no answer ends that record's turn: the others and the new mail over a new connection")
        << QStringList {} << QStringList { "n3=m3@x.org", "n4=m4@x.org" }
        << (login() + uidl({ "1 n3", "2 n4", "3 new" }) + QStringList { "C: TOP 1 0", "S: +OK", "!eof" } + login()
               + uidl({ "1 n3", "2 n4", "3 new" }) + top(2, header("m4@x.org")) + retr(3, "new") + quit())
        << (begin
               + QStringList { "progress 1/1", "checked same= other= failed=n3", "connected", "authenticated",
                   "progress 1/1", "checked same=n4 other= failed=", "received new", "net 100", "progress 1/1" }
               + end);
    // The part of the header that did arrive is not compared; half a header could only give a
    // wrong verdict.
    QTest::newRow("a check cut in the middle of its header ends that record's turn, the new mail comes")
        << QStringList {} << QStringList { "n3=m3@x.org" }
        << (login() + uidl({ "1 n3", "2 new" }) + QStringList { "C: TOP 1 0", "S: +OK", "S: Subject: s", "!close" }
               + login() + uidl({ "1 n3", "2 new" }) + retr(2, "new") + quit())
        << (begin
               + QStringList { "progress 1/1", "checked same= other= failed=n3", "connected", "authenticated",
                   "progress 1/1", "received new", "net 100", "progress 1/1" }
               + end);
    // After the second silent check no further one is tried: on the third connection there is no
    // TOP for n5, and n5 appears in none of the reports.
    QTest::newRow("two checks with no answer: the records left wait for a later run")
        << QStringList {} << QStringList { "n3=m3@x.org", "n4=m4@x.org", "n5=m5@x.org" }
        << (login() + uidl({ "1 n3", "2 n4", "3 n5" }) + QStringList { "C: TOP 1 0", "!eof" } + login()
               + uidl({ "1 n3", "2 n4", "3 n5" }) + QStringList { "C: TOP 2 0", "!eof" } + login()
               + uidl({ "1 n3", "2 n4", "3 n5" }) + quit())
        << (begin
               + QStringList { "checked same= other= failed=n3", "connected", "authenticated",
                   "checked same= other= failed=n4", "connected", "authenticated" }
               + end);
}

// Records whose uid came from an archive are checked against the header of
// the server's copy before anything is downloaded.
void tst_Pop3ProtocolManager::serverCheck()
{
    // The rows share mode 1; what differs is which uids are known and which records are to be
    // checked.
    QFETCH(QStringList, known);
    QFETCH(QStringList, checks);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    ScriptedServer server(script);
    server.setLockstep(true);
    QVERIFY(server.start());
    Pop3ProtocolManager session(7);
    session.setMode(1);
    session.setKnownUids(known);
    QHash<QString, ImportedCopy> copies;
    // The part before the equals sign is the uid the record is filed under; importedCopy() reads
    // the rest.
    for (const QString &check : checks)
        copies.insert(check.section('=', 0, 0), importedCopy(check));
    session.setServerChecks(copies);
    Pop3ProtocolManager::Timeouts timeouts;
    timeouts.uidl = timeouts.retr = timeouts.top = timeouts.quit = 20000;
    // Only a check that gets no answer waits for its time-out.
    if (QByteArray(QTest::currentDataTag()).contains("no answer"))
        timeouts.top = 1500;
    timeouts.relogin = 50;
    session.setTimeouts(timeouts);

    Run result;
    run(session, server, 0, result);
    if (QTest::currentTestFailed())
        qWarning() << result.events << result.serverReport;
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    QCOMPARE(result.events, events);
}

// A check of many records that breaks off: what was answered before is
// reported, a batch at a time, and nothing of the records is downloaded; the
// run goes on over a new connection.
void tst_Pop3ProtocolManager::longCheckIsReportedAsItGoes()
{
    // One full batch and ten more, so that both a report on the way and the remainder at the break
    // show up, whatever the size of a batch.
    const int answered = Pop3ProtocolManager::kReportedChecks + 10;
    QStringList pairs;
    QHash<QString, ImportedCopy> copies;
    QStringList script = login();
    // One record more than is answered: the last one meets the broken connection.
    for (int n = 1; n <= answered + 1; ++n) {
        pairs << QString("%1 u%1").arg(n);
        copies.insert(QString("u%1").arg(n), importedCopy(QString("u%1=m%1@x.org").arg(n)));
    }
    script += uidl(pairs);
    QStringList first;
    QStringList rest;
    // The first batch fills one report. The ten answers after it wait for the next, which the
    // break brings on.
    for (int n = 1; n <= answered; ++n) {
        script += top(n, header(QString("m%1@x.org").arg(n)));
        (n <= Pop3ProtocolManager::kReportedChecks ? first : rest) << QString("u%1").arg(n);
    }
    // The connection closes without an answer to this TOP, so this record ends up under "failed".
    script << QString("C: TOP %1 0").arg(answered + 1) << "!close";
    // The second connection lists and quits. A TOP or RETR here would mean that a verdict was lost
    // or a checked message fetched.
    script += login() + uidl(pairs) + quit();
    ScriptedServer server(script);
    server.setLockstep(true);
    QVERIFY(server.start());
    Pop3ProtocolManager session(7);
    session.setMode(1);
    session.setServerChecks(copies);
    Pop3ProtocolManager::Timeouts timeouts;
    timeouts.relogin = 50;
    session.setTimeouts(timeouts);
    Run result;
    run(session, server, 0, result);
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    // The second report joins the ten remaining answers with the failed record. If results were
    // kept only in memory until the end of all checks, the first report would be missing.
    QCOMPARE(result.events,
        QStringList({ "connected", "authenticated", "net 10", "checked same=" + first.join(',') + " other= failed=",
            "checked same=" + rest.join(',') + QString(" other= failed=u%1").arg(answered + 1), "connected",
            "authenticated", "net 100", "finished", "disconnected" }));
}

// A run that goes on after cutting its connection logs in again only after
// a wait: the server may still hold the mailbox's lock for the old session.
void tst_Pop3ProtocolManager::reloginWaitsAfterACut()
{
    ScriptedServer server(
        login() + uidl({ "1 a", "2 b" }) + cutOffRetr(1) + login() + uidl({ "1 a", "2 b" }) + retr(2, "b") + quit());
    server.setLockstep(true);
    QVERIFY(server.start());
    Pop3ProtocolManager session(7);
    session.setMode(1);
    Pop3ProtocolManager::Timeouts timeouts;
    // Set well above the 50 ms of the other tests; the check at the end allows 100 ms less.
    timeouts.relogin = 600;
    session.setTimeouts(timeouts);
    QElapsedTimer sinceCut;
    qint64 reconnectedAfter = -1;
    // The refusal is reported when the connection is cut, so it starts the clock.
    connect(&session, &Pop3ProtocolManager::messageRefused, this, [&] { sinceCut.start(); });
    connect(&session, &ProtocolManager::connected, this, [&] {
        // The first "connected" comes before any cut, while the clock is not running yet, and is
        // passed over.
        if (sinceCut.isValid())
            reconnectedAfter = sinceCut.elapsed();
    });
    Run result;
    run(session, server, 0, result);
    QVERIFY2(result.consumed && !server.hasFailed(), qPrintable(result.serverReport));
    // A coarse timer may end a little early.
    QVERIFY2(reconnectedAfter >= 500, qPrintable(QString::number(reconnectedAfter)));
}

// The account's next session (another worker's) waits as well after a
// session whose connection ended without the server's answer to QUIT.
void tst_Pop3ProtocolManager::nextSessionOfTheAccountWaitsAfterACut()
{
    // One script for both sessions: the first ends after its login, the second finds an empty
    // mailbox and quits regularly.
    ScriptedServer server(login() + QStringList { "!eof" } + login() + uidl({}) + quit());
    server.setLockstep(true);
    QVERIFY(server.start());
    Pop3ProtocolManager::Timeouts timeouts;
    timeouts.relogin = 1000;
    // Both sessions need the same host, port and user to count as one account.
    // setOneSessionPerAccount() is switched on in this test alone; the others leave it as it is.
    auto configure = [&](Pop3ProtocolManager &session, int mode) {
        session.setMode(mode);
        session.setHost("127.0.0.1");
        session.setPort(server.port());
        session.setUsername("user");
        session.setPassword("secret");
        session.setTimeouts(timeouts);
        session.setOneSessionPerAccount(true);
    };
    // A check of the login, which closes without QUIT.
    Pop3ProtocolManager first(8);
    configure(first, 0);
    QElapsedTimer sinceCut;
    // The clock starts with the end of the first session, which sent no QUIT.
    connect(&first, &ProtocolManager::disconnected, this, [&] { sinceCut.start(); });
    first.start();
    // The second session is started only after the first has ended, so what it waits for is the
    // time after the cut and not a session still running.
    QTRY_VERIFY_WITH_TIMEOUT(sinceCut.isValid(), 20000);
    Pop3ProtocolManager second(8);
    configure(second, 1);
    qint64 connectedAfter = -1;
    bool ended = false;
    // If the second session never connects, the value stays -1 and the last check fails.
    connect(&second, &ProtocolManager::connected, this, [&] { connectedAfter = sinceCut.elapsed(); });
    connect(&second, &ProtocolManager::disconnected, this, [&] { ended = true; });
    second.start();
    QTRY_VERIFY_WITH_TIMEOUT(ended && server.isConsumed(), 20000);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    // A coarse timer may end a little early, and the cut was noted a moment
    // before the test heard of it.
    QVERIFY2(connectedAfter >= 700, qPrintable(QString::number(connectedAfter)));
}

// Provides a main() with an event loop but no GUI, so the tests run without a display. The moc
// include after it is needed because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(tst_Pop3ProtocolManager)
#include "tst_pop3protocolmanager.moc"
