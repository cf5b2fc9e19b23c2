/*
 * Plays scripted SMTP conversations against SmtpProtocolManager and compares the signals it emits
 * with an expected list. Scripts are string lists in which "S: " lines are sent by the server and
 * "C: " lines are expected from the client, while items starting with "!" steer the server itself.
 * A message's part of a script is derived from its content file, so that file is built before the
 * session starts and the session then reuses it. Signals are noted as short strings in a list,
 * which makes their order part of each check. The password and build environment set in
 * initTestCase must be in place before any message is built.
 */
#include "CryptFileDevice.h"
#include "EmptyMimeEnvironment.h"
#include "MimeMessage.h"
#include "PasswordHolder.h"
#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "ScriptedServer.h"
#include "SmtpDataEncoder.h"
#include "SmtpProtocolManager.h"
#include "TestCa.h"
#include "Utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

namespace {

// The expected events spell this number out, as in "authError 5" and "hb hb-7 5 102", so a change
// here must be made there too.
const int kProfile = 5;

// The id goes into subject and body, so two messages never share their content. The body has a
// line with a single dot, which would end the SMTP data early if it were sent as it is.
MimeMessage makeMessage(int id)
{
    MimeMessage message;
    message.setProfileId(kProfile);
    message.setId(id);
    message.setFrom("Alice <alice@example.org>");
    message.setTo({ "bob@example.org" });
    message.setSubject(QString("Message %1").arg(id));
    message.setTextBody(QString("Hello %1\n.\nBye").arg(id));
    return message;
}

// Builds the content file now (the session reuses it) and returns its bytes.
QByteArray prebuild(MimeMessage message, QString *fileName)
{
    bool ok = false;
    // Building the message writes its content file. On failure the caller gets empty bytes and an
    // untouched file name, which session() catches with its check for empty content.
    const QxtMailMessage mail = message.toQxtMailMessage(&ok);
    if (!ok)
        return {};
    *fileName = QFileInfo(mail.contentFile()).fileName();
    CryptFileDevice file(
        mail.contentFile(), PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Greeting, EHLO and its answer. A hyphen after the code announces a further line, so hello({
// "SIZE 100" }) ends with "S: 250-mail.test" and "S: 250 SIZE 100", while an empty list gives the
// single line "S: 250 mail.test".
QStringList hello(const QStringList &keywords)
{
    QStringList script { "S: 220 mail.test ESMTP", "C: EHLO [127.0.0.1]" };
    script << (keywords.isEmpty() ? "S: 250 mail.test" : "S: 250-mail.test");
    for (int i = 0; i < keywords.size(); ++i)
        script << (i + 1 < keywords.size() ? "S: 250-" : "S: 250 ") + keywords.at(i);
    return script;
}

// The transaction of message id (content lines from its prebuilt file); a
// pipelined one starts with the RSET that leads its group.
QStringList transaction(int id, const QMap<int, QByteArray> &contents, bool pipelined)
{
    // In the pipelined form RSET, MAIL and RCPT arrive together before the three replies go out;
    // DATA still waits for them. Otherwise each command gets its reply first.
    QStringList lines = pipelined ? QStringList { "C: RSET", "C: MAIL FROM:<alice@example.org>",
        "C: RCPT TO:<bob@example.org>", "S: 250 ok", "S: 250 ok", "S: 250 ok", "C: DATA", "S: 354 go" }
                                  : QStringList { "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
                                        "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go" };
    SmtpDataEncoder encoder;
    QByteArray wire;
    encoder.encode(contents.value(id), &wire);
    encoder.finish(&wire);
    // Splitting at LF leaves a CR at the end of each piece, which chopped(1) removes. An empty
    // line of the message is still "\r" here and becomes "C: ", so only the piece after the last
    // LF is empty and skipped.
    for (const QByteArray &line : wire.split('\n')) {
        if (!line.isEmpty())
            lines << "C: " + QString::fromLatin1(line.chopped(1));
    }
    // The list stops at the line that ends the data. The caller adds the server's final answer, or
    // a closed connection or silence in its place.
    return lines;
}

// Each one-line reply of a transcript sent in two lines ("250-ok", "250 ok").
QStringList splitReplies(const QStringList &script)
{
    QStringList out;
    for (const QString &item : script) {
        // Position 6 is the character after the three-digit code, and a space there marks the last
        // line of a reply. "S: 250 ok" becomes "S: 250-ok" and "S: 250 ok"; lines that already
        // have a hyphen pass through unchanged.
        if (item.startsWith("S: ") && item.size() > 6 && item.at(6) == ' ')
            out << "S: " + item.mid(3, 3) + "-" + item.mid(7);
        out << item;
    }
    return out;
}

} // namespace

class tst_SmtpProtocolManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void session_data();
    void session();
    void cancelMessages();
    void cancelBeforeLogin();
    void cancelAfterTheDataIsOut();
    void lostFinalAnswer_data();
    void lostFinalAnswer();
    void retryAfterLostAnswerResumesTheSameBytes();

private:
    // Registered by address in initTestCase, so it has to live as long as the test object and
    // cannot be a local there.
    EmptyMimeEnvironment m_environment;
    // Plain content by message id. It must be filled before transaction() is called for an id,
    // because a missing id would silently give empty content there.
    QMap<int, QByteArray> m_contents;
    QMap<int, QString> m_names;
};

void tst_SmtpProtocolManager::initTestCase()
{
    PasswordHolder::instance()->setPassword("app secret");
    MimeBuildEnvironment::setInstance(&m_environment);
    // Content files from an earlier run would otherwise be reused for the same message ids.
    QDir(Utils::profileDataDir(kProfile)).removeRecursively();
}

// Each row describes one session: its settings, the messages queued, the conversation and the
// signals in their exact order.
void tst_SmtpProtocolManager::session_data()
{
    // With 0 the session only logs in and disconnects; with 1 it sends the queued messages and
    // ends when none is left.
    QTest::addColumn<int>("mode");
    // 0 is a plain connection, 1 is TLS from the first byte and 2 is STARTTLS.
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("certificate"); // "trusted", "untrusted", "pinned"
    QTest::addColumn<QString>("password");
    // The first set before start(), the others added after it; 0 is message 401 without recipients.
    QTest::addColumn<QList<int>>("messages");
    // "{n}" stands for the transaction of message n, "{|n}" for its pipelined form.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");

    // The last entry is the server's verdict on the password. Rows with a failing login take
    // login.mid(0, 5), which stops just before it, and add their own reply.
    const QStringList login
        = { "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: dXNlcg==", "S: 334 UGFzc3dvcmQ6", "C: c2VjcmV0", "S: 235 ok" };

    QTest::newRow("connection check: login, then disconnect without mail")
        << 0 << 0 << "trusted"
        << "secret" << QList<int>() << hello({ "AUTH LOGIN" }) + login + QStringList { "!eof" }
        << QStringList { "connected", "authenticated", "disconnected" };
    // The server offers no AUTH, so the check must fail without sending anything after EHLO,
    // although a password is set.
    QTest::newRow("connection check with a password the server cannot take fails")
        << 0 << 0 << "trusted"
        << "secret" << QList<int>() << hello({ "SIZE 100" }) + QStringList { "!eof" }
        << QStringList { "connected", "authError 5", "error 4", "disconnected" };
    // When the queue runs empty after a sent message, "disconnected" is expected twice; the
    // connection check above expects it once.
    QTest::newRow("plain: one message, disconnect after it")
        << 1 << 0 << "trusted"
        << "secret" << QList<int> { 101 }
        << hello({ "AUTH LOGIN" }) + login + QStringList { "{101}", "S: 250 ok", "!eof" }
        << QStringList { "connected", "authenticated", "sent 101", "disconnected", "disconnected" };
    // There is no second greeting after the TLS handshake, so mid(1) drops it from the repeated
    // hello. Message 102, added after start(), goes out ahead of 101. The "id=" in its final
    // answer is reported through hbMailSent before messageSent.
    QTest::newRow("STARTTLS, two messages, id= before sent")
        << 1 << 2 << "trusted"
        << "secret" << QList<int> { 101, 102 }
        << hello({ "STARTTLS" }) + QStringList { "C: STARTTLS", "S: 220 go", "!tls" } + hello({ "AUTH LOGIN" }).mid(1)
            + login
            + QStringList { "C: RSET", "S: 250 ok", "{102}", "S: 250 ok id=hb-7", "C: RSET", "S: 250 ok", "{101}",
                  "S: 250 ok", "!eof" }
        << QStringList { "connected", "authenticated", "hb hb-7 5 102", "sent 102", "sent 101", "disconnected",
               "disconnected" };
    // The words "in two lines" in the row name make session() split the replies, so renaming the
    // row would turn that off.
    QTest::newRow("PIPELINING, every reply in two lines: each message sent once")
        << 1 << 0 << "trusted"
        << "secret" << QList<int> { 101, 102 }
        << hello({ "PIPELINING", "AUTH LOGIN" }) + login
            + QStringList { "{|102}", "S: 250 queued", "{|101}", "S: 250 queued", "!eof" }
        << QStringList { "connected", "authenticated", "sent 102", "sent 101", "disconnected", "disconnected" };
    // With an empty password no AUTH is expected, yet the session still reports itself
    // authenticated before it sends.
    QTest::newRow("implicit TLS") << 1 << 1 << "trusted"
                                  << "" << QList<int> { 101 }
                                  << hello({}) + QStringList { "{101}", "S: 250 ok", "!eof" }
                                  << QStringList { "connected", "authenticated", "sent 101", "disconnected",
                                         "disconnected" };
    // The server shows the same certificate that the next row refuses. It is accepted here only
    // because it was given to setPeerCertificate(), and no CA is added.
    QTest::newRow("pinned HomeBridge certificate is the only one accepted")
        << 1 << 1 << "pinned"
        << "" << QList<int> { 101 } << hello({}) + QStringList { "{101}", "S: 250 ok", "!eof" }
        << QStringList { "connected", "authenticated", "sent 101", "disconnected", "disconnected" };
    // The script has no SMTP line at all: the session has to give up during the handshake, after
    // "connected" and before any command.
    QTest::newRow("certificate that is not trusted: error 3")
        << 1 << 1 << "untrusted"
        << "secret" << QList<int> { 101 } << QStringList { "!eof" }
        << QStringList { "connected", "error 3", "disconnected" };
    // AUTH LOGIN is offered on the plain connection too, so a session that went on after the
    // refusal would send the password unencrypted.
    QTest::newRow("STARTTLS refused: error 2, no AUTH, no mail")
        << 1 << 2 << "trusted"
        << "secret" << QList<int> { 101 }
        << hello({ "STARTTLS", "AUTH LOGIN" }) + QStringList { "C: STARTTLS", "S: 502 no", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    QTest::newRow("421 to EHLO: error 2, the message is not dropped silently")
        << 1 << 0 << "trusted"
        << "secret" << QList<int> { 101 }
        << QStringList { "S: 220 mail.test", "C: EHLO [127.0.0.1]", "S: 421 bye", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    QTest::newRow("wrong password: error 4 and authError")
        << 1 << 0 << "trusted"
        << "secret" << QList<int> { 101 }
        << hello({ "AUTH LOGIN" }) + login.mid(0, 5) + QStringList { "S: 535 no", "!eof" }
        << QStringList { "connected", "authError 5", "error 4", "disconnected" };
    // A busy or greylisting server is no refused password: no new password
    // is asked for, the run fails and a later one logs in again.
    QTest::newRow("421 to the password: error 2, no authError")
        << 1 << 0 << "trusted"
        << "secret" << QList<int> { 101 }
        << hello({ "AUTH LOGIN" }) + login.mid(0, 5) + QStringList { "S: 421 4.3.2 busy, try later", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    // The refusal comes before the user name is asked for, so this covers an earlier step of the
    // login than the row above.
    QTest::newRow("421 to AUTH itself: error 2, no authError")
        << 1 << 0 << "trusted"
        << "secret" << QList<int> { 101 }
        << hello({ "AUTH LOGIN" }) + QStringList { "C: AUTH LOGIN", "S: 421 closing", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    QTest::newRow("454 temporary authentication failure: error 2, no authError")
        << 1 << 0 << "trusted"
        << "secret" << QList<int> { 101 }
        << hello({ "AUTH LOGIN" }) + login.mid(0, 5) + QStringList { "S: 454 4.7.0 try again later", "!eof" }
        << QStringList { "connected", "error 2", "disconnected" };
    // The start of this row name selects the 300 ms connect time-out in session(); under another
    // name the row would wait 30 seconds.
    QTest::newRow("greeting silence: error 2 after the connect time-out")
        << 1 << 0 << "trusted"
        << "" << QList<int> { 101 } << QStringList { "!eof" } << QStringList { "connected", "error 2", "disconnected" };
    // Id 0 becomes message 401 without recipients. The failure must carry that message and code 1,
    // and no MAIL command may reach the server.
    QTest::newRow("message failing at once is reported with itself")
        << 1 << 0 << "trusted"
        << "" << QList<int> { 0 } << hello({}) + QStringList { "!eof" }
        << QStringList { "connected", "authenticated", "failed 401 1", "disconnected" };
    // Only the rejection is expected here, with the message id and the address; neither "sent" nor
    // "failed" follows it.
    QTest::newRow("rejected recipient is reported with the message") << 1 << 0 << "trusted"
                                                                     << "" << QList<int> { 101 }
                                                                     << hello({})
            + QStringList {
                  "C: MAIL FROM:<alice@example.org>", "S: 250 ok", "C: RCPT TO:<bob@example.org>", "S: 550 no", "!drain"
              } << QStringList { "connected", "authenticated", "rejected 101 bob@example.org", "disconnected" };
    // The connection closes right after RSET, before any data of either message, so both still
    // count as unsent. The second connection needs a complete hello of its own and delivers both.
    QTest::newRow("connection drop with two queued: reconnect with the lower id first")
        << 1 << 0 << "trusted"
        << "" << QList<int> { 101, 102 }
        << hello({}) + QStringList { "C: RSET", "!close" } + hello({})
            + QStringList { "{102}", "S: 250 ok", "C: RSET", "S: 250 ok", "{101}", "S: 250 ok", "!eof" }
        << QStringList { "connected", "authenticated", "disconnected", "connected", "authenticated", "sent 102",
               "sent 101", "disconnected", "disconnected" };
}

// Expands the row's script into a full conversation, sets up server and session from the other
// columns, runs them and compares the recorded signals.
void tst_SmtpProtocolManager::session()
{
    QFETCH(int, mode);
    QFETCH(int, security);
    QFETCH(QString, certificate);
    QFETCH(QString, password);
    QFETCH(QList<int>, messages);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    // Content files are built before the session so that the script can quote their exact bytes.
    // Id 0 is skipped because that message never gets as far as DATA.
    for (const int id : qAsConst(messages)) {
        if (id == 0)
            continue;
        QString name;
        m_contents.insert(id, prebuild(makeMessage(id), &name));
        QVERIFY(!m_contents.value(id).isEmpty());
        m_names.insert(id, name);
    }
    QStringList expanded;
    for (const QString &item : qAsConst(script)) {
        // The pipelined form must be tested first, since both forms start with a brace. For
        // "{|102}" the size is 6 and mid(2, 3) gives "102"; for "{101}" it is 5 and mid(1, 3)
        // gives "101".
        if (item.startsWith("{|"))
            expanded += transaction(item.mid(2, item.size() - 3).toInt(), m_contents, true);
        else if (item.startsWith('{'))
            expanded += transaction(item.mid(1, item.size() - 2).toInt(), m_contents, false);
        else
            expanded << item;
    }

    if (QByteArray(QTest::currentDataTag()).contains("in two lines"))
        expanded = splitReplies(expanded);
    const TestCa &ca = TestCa::instance();
    ScriptedServer server(expanded);
    if (certificate == "trusted")
        server.setCertificate(ca.serverCertificate, ca.serverKey);
    else
        server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    server.setImplicitTls(security == 1);
    QVERIFY(server.start());

    SmtpProtocolManager session(kProfile);
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setUsername("user");
    session.setPassword(password);
    session.setSecurity(security);
    session.setMode(mode);
    // Short only where the time-out is what the row is about: a busy machine
    // may need longer than that for a handshake.
    session.setConnectTimeout(QByteArray(QTest::currentDataTag()).startsWith("greeting silence") ? 300 : 30000);
    // A pinned session gets no CA, so nothing but the pinned certificate can make the handshake
    // succeed.
    if (certificate == "pinned")
        session.setPeerCertificate(ca.untrustedCertificate);
    else
        session.addCaCertificates({ ca.caCertificate });
    // The connection check rows have no messages, and first() needs a list that is not empty.
    if (!messages.isEmpty()) {
        MimeMessage first = makeMessage(messages.first());
        if (messages.first() == 0) { // 0: a message without recipients
            first = makeMessage(401);
            first.setTo({});
        }
        session.setMessage(first);
    }

    QStringList seen;
    connect(&session, &ProtocolManager::connected, [&] { seen << "connected"; });
    connect(&session, &ProtocolManager::authenticated, [&] { seen << "authenticated"; });
    connect(&session, &ProtocolManager::disconnected, [&] { seen << "disconnected"; });
    connect(&session, &ProtocolManager::error,
        [&](ProtocolManager::ProtocolError e) { seen << QString("error %1").arg(e); });
    connect(&session, &ProtocolManager::authError, [&](int profile) { seen << QString("authError %1").arg(profile); });
    connect(&session, &SmtpProtocolManager::messageSent,
        [&](const MimeMessage &m) { seen << QString("sent %1").arg(m.id()); });
    connect(&session, &SmtpProtocolManager::messageFailed, [&](const MimeMessage &m, int code, const QByteArray &) {
        seen << QString("failed %1 %2").arg(m.id()).arg(code);
    });
    connect(&session, &SmtpProtocolManager::recipientRejected,
        [&](const MimeMessage &m, const QString &who, const QByteArray &) {
            seen << QString("rejected %1 %2").arg(m.id()).arg(who);
        });
    connect(&session, &SmtpProtocolManager::hbMailSent, [&](const QString &hbId, int profile, int id) {
        seen << QString("hb %1 %2 %3").arg(hbId).arg(profile).arg(id);
    });

    session.start();
    // Starts at 1 because the first message was already handed over with setMessage().
    for (int i = 1; i < messages.size(); ++i)
        session.addMessage(makeMessage(messages.at(i)));

    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(seen, events);
    // QTRY_COMPARE stops at the first match. The short wait and the second comparison catch a
    // signal that comes too late or once too often.
    QTest::qWait(30);
    QCOMPARE(seen, events);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    // Without a login no mail command may have reached the server, and no AUTH either unless the
    // script itself contains that exchange.
    if (!events.contains("authenticated")) {
        QVERIFY(!server.received().contains("MAIL"));
        if (!script.contains("C: AUTH LOGIN"))
            QVERIFY(!server.received().contains("AUTH"));
    }
}

// Cancelling queued messages takes them out at once, also from the client's
// queue; ids that are not queued change nothing.
void tst_SmtpProtocolManager::cancelMessages()
{
    // The server never sends a greeting, so no login happens and the messages stay queued while
    // the test looks at them.
    ScriptedServer server(QStringList { "!eof" });
    QVERIFY(server.start());
    SmtpProtocolManager session(kProfile);
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setMode(1);
    session.setMessage(makeMessage(201));
    session.start();
    session.addMessage(makeMessage(202));
    session.addMessage(makeMessage(203));
    // The session lists message ids, the client its own numbers counted from 1. The client holds
    // only two of the three messages at this point, and the last check shows that its number 2 is
    // message 203.
    QCOMPARE(session.queuedMessageIds(), QList<int>({ 201, 202, 203 }));
    QCOMPARE(session.client()->pendingIds(), QList<int>({ 1, 2 }));
    session.cancelMessages({});
    session.cancelMessages({ 999 });
    QCOMPARE(session.client()->pendingIds(), QList<int>({ 1, 2 }));
    // The ids are given in another order than they were queued, so the result must not depend on
    // it.
    session.cancelMessages({ 202, 201 });
    QCOMPARE(session.queuedMessageIds(), QList<int> { 203 });
    QCOMPARE(session.client()->pendingIds(), QList<int> { 2 });
    // Message 203 is still queued and the server is silent, so the connection is ended by hand.
    session.client()->disconnectFromHost();
}

// A message cancelled before the login is not sent after it; with nothing
// left the session ends.
void tst_SmtpProtocolManager::cancelBeforeLogin()
{
    ScriptedServer server(hello({}) + QStringList { "!eof" });
    QVERIFY(server.start());
    SmtpProtocolManager session(kProfile);
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setMode(1);
    session.setMessage(makeMessage(301));
    QStringList seen;
    connect(&session, &ProtocolManager::disconnected, [&] { seen << "disconnected"; });
    connect(&session, &SmtpProtocolManager::messageSent,
        [&](const MimeMessage &m) { seen << QString("sent %1").arg(m.id()); });
    session.start();
    // Called before the event loop turns again, so the server's greeting cannot have been handled
    // yet.
    session.cancelMessages({ 301 });
    QVERIFY(session.queuedMessageIds().isEmpty());
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(seen, QStringList({ "disconnected", "disconnected" }));
    QVERIFY(!server.received().contains("MAIL"));
}

// Cancelled once its data went out: the server has the message, so the
// session keeps it until the final answer and reports it sent with itself.
void tst_SmtpProtocolManager::cancelAfterTheDataIsOut()
{
    QString name;
    m_contents.insert(111, prebuild(makeMessage(111), &name));
    // The pause between the end of the data and the final answer is the time in which the cancel
    // has to happen.
    ScriptedServer server(
        hello({}) + transaction(111, m_contents, false) + QStringList { "!pause 500", "S: 250 ok", "!eof" });
    QVERIFY(server.start());
    SmtpProtocolManager session(kProfile);
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setMode(1);
    session.setMessage(makeMessage(111));
    QStringList seen;
    connect(&session, &SmtpProtocolManager::messageSent,
        [&](const MimeMessage &m) { seen << QString("sent %1").arg(m.id()); });
    connect(&session, &SmtpProtocolManager::messageFailed, [&](const MimeMessage &m, int code, const QByteArray &) {
        seen << QString("failed %1 %2").arg(m.id()).arg(code);
    });
    // The start value is no real result: if the poll never cancels, the comparison fails and
    // cannot be mistaken for an empty queue.
    QList<int> queuedAfterCancel { -1 };
    // The poll runs before the server's pause ends, however late the loop turns.
    QTimer poll;
    // Checks every 2 ms whether the line that ends the data has arrived. The timer is stopped
    // before cancelling, so the cancel happens once.
    connect(&poll, &QTimer::timeout, [&] {
        if (!server.received().endsWith("\r\n.\r\n"))
            return;
        poll.stop();
        session.cancelMessages({ 111 });
        queuedAfterCancel = session.queuedMessageIds();
    });
    poll.start(2);
    session.start();
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QCOMPARE(queuedAfterCancel, QList<int> { 111 });
    QTRY_COMPARE(seen, QStringList { "sent 111" });
    QVERIFY(session.queuedMessageIds().isEmpty());
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
}

// The connection ends after a message's data went out, before its final
// answer: the server may hold it. The session reports it unconfirmed and
// never sends it again itself; the messages whose data did not go out are
// sent on a new connection as before.
void tst_SmtpProtocolManager::lostFinalAnswer_data()
{
    QTest::addColumn<QList<int>>("messages");
    QTest::addColumn<QStringList>("script"); // "{n}": the transaction of message n
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("connections");

    // The second connection may carry only message 101. After it is closed too, both messages are
    // unconfirmed and no third connection may follow.
    QTest::newRow("closed after the data, two queued: each goes out once")
        << QList<int> { 101, 102 }
        << hello({}) + QStringList { "C: RSET", "S: 250 ok", "{102}", "!close" } + hello({})
            + QStringList { "{101}", "!close" }
        << QStringList { "connected", "authenticated", "unconfirmed 102", "disconnected", "connected", "authenticated",
               "unconfirmed 101", "disconnected" }
        << 2;
    // The server stays silent after the data, so the 500 ms limit set in the test runs out. The
    // message is reported before the error that ends the session.
    QTest::newRow("no final answer in time")
        << QList<int> { 101 } << hello({}) + QStringList { "{101}", "!drain" }
        << QStringList { "connected", "authenticated", "unconfirmed 101", "error 2", "disconnected" } << 1;
    // A 354 asks for data and says nothing about the message just sent, so the outcome is unknown
    // and not a failure.
    QTest::newRow("a final answer out of step")
        << QList<int> { 101 } << hello({}) + QStringList { "{101}", "S: 354 again", "!eof" }
        << QStringList { "connected", "authenticated", "unconfirmed 101", "error 2", "disconnected" } << 1;
}

// Runs like session(), but only over plain connections without a login, and also counts the
// connections.
void tst_SmtpProtocolManager::lostFinalAnswer()
{
    QFETCH(QList<int>, messages);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);
    QFETCH(int, connections);

    QStringList expanded;
    for (const QString &item : qAsConst(script)) {
        if (!item.startsWith('{')) {
            expanded << item;
            continue;
        }
        // The content file is built while the script is expanded, which is still before the
        // session that reuses it.
        const int id = item.mid(1, item.size() - 2).toInt();
        QString name;
        m_contents.insert(id, prebuild(makeMessage(id), &name));
        expanded += transaction(id, m_contents, false);
    }
    ScriptedServer server(expanded);
    QVERIFY(server.start());
    SmtpProtocolManager session(kProfile);
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    session.setMode(1);
    // Only the wait for the final answer is shortened; the other limits keep their defaults.
    QxtSmtp::AnswerTimeouts timeouts;
    timeouts.dataEnd = 500;
    session.setAnswerTimeouts(timeouts);
    session.setMessage(makeMessage(messages.first()));
    QStringList seen;
    connect(&session, &ProtocolManager::connected, [&] { seen << "connected"; });
    connect(&session, &ProtocolManager::authenticated, [&] { seen << "authenticated"; });
    connect(&session, &ProtocolManager::disconnected, [&] { seen << "disconnected"; });
    connect(&session, &ProtocolManager::error,
        [&](ProtocolManager::ProtocolError e) { seen << QString("error %1").arg(e); });
    connect(&session, &SmtpProtocolManager::messageSent,
        [&](const MimeMessage &m) { seen << QString("sent %1").arg(m.id()); });
    connect(&session, &SmtpProtocolManager::messageUnconfirmed,
        [&](const MimeMessage &m) { seen << QString("unconfirmed %1").arg(m.id()); });
    session.start();
    for (int i = 1; i < messages.size(); ++i)
        session.addMessage(makeMessage(messages.at(i)));

    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(seen, events);
    QTest::qWait(300); // no further connection, no copy more
    QCOMPARE(seen, events);
    QCOMPARE(server.connectionCount(), connections);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    // An unconfirmed message must leave the queue as well, or it could be sent a second time.
    QVERIFY(session.queuedMessageIds().isEmpty());
}

// The final answer to a resumable upload is lost. The next run (a new
// session) resumes where the server's copy ends: the bytes after that point
// must be those of the first upload, not of a message built again with
// another Date (or, encrypted, another session key).
void tst_SmtpProtocolManager::retryAfterLostAnswerResumesTheSameBytes()
{
    const MimeMessage message = makeMessage(121);
    const QString path = message.contentFilePath();
    // Makes sure that the first run builds the file itself.
    QFile::remove(path);
    const QString name = QFileInfo(path).fileName();
    // The upload is identified by the name of the content file, so both runs must use the same
    // file. The number in the last reply is how many bytes the server already holds, 0 for the
    // first run.
    const QStringList head = hello({ "RDTR" })
        + QStringList { "C: MAIL FROM:<alice@example.org>", "S: 250 ok", "C: RCPT TO:<bob@example.org>", "S: 250 ok",
              "C: RDTR UID=" + name, "S: 358 0" };
    QxtSmtp::AnswerTimeouts timeouts;
    timeouts.dataEnd = 300;
    QStringList seen;
    // The session lives only inside this call, so nothing but the file on disk carries over to the
    // next run. A failed QVERIFY in here leaves just the lambda, which is why the caller asks
    // currentTestFailed() after each run.
    auto run = [&](ScriptedServer &server) {
        SmtpProtocolManager session(kProfile);
        session.setHost("127.0.0.1");
        session.setPort(server.port());
        session.setMode(1);
        session.setAnswerTimeouts(timeouts);
        session.setMessage(message);
        connect(&session, &SmtpProtocolManager::messageSent,
            [&](const MimeMessage &m) { seen << QString("sent %1").arg(m.id()); });
        connect(&session, &SmtpProtocolManager::messageUnconfirmed,
            [&](const MimeMessage &m) { seen << QString("unconfirmed %1").arg(m.id()); });
        // The run may end with an error or with a disconnect, and either one is enough here.
        bool over = false;
        connect(&session, &ProtocolManager::disconnected, [&] { over = true; });
        connect(&session, &ProtocolManager::error, [&] { over = true; });
        session.start();
        QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
        QTRY_VERIFY(over);
        QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    };

    // The data goes out whole; the server never answers it.
    ScriptedServer first(head + QStringList { "!drain" });
    QVERIFY(first.start());
    run(first);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen, QStringList { "unconfirmed 121" });
    // The unconfirmed upload must leave its content file behind, because the second run reads the
    // remaining bytes from it.
    QVERIFY(QFile::exists(path));
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    QVERIFY(content.contains("Subject: Message 121"));

    // A message built now would carry another Date.
    const qint64 builtAt = QDateTime::currentSecsSinceEpoch();
    // The Date header counts whole seconds, so the clock has to move on by one before a rebuilt
    // message would differ.
    QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > builtAt);

    const int held = content.size() / 2;
    SmtpDataEncoder encoder;
    // The encoder is told the last byte the server holds, because a dot at the resume point needs
    // doubling only if a line starts there.
    encoder.resumeAfter(content.at(held - 1));
    QByteArray wire;
    encoder.encode(content.mid(held), &wire);
    encoder.finish(&wire);
    QStringList rest;
    for (const QByteArray &line : wire.split('\n')) {
        // The split point may fall inside a line, in which case the first entry is only the
        // remainder of that line.
        if (!line.isEmpty())
            rest << "C: " + QString::fromLatin1(line.chopped(1));
    }
    QStringList script = head;
    // Replaces "S: 358 0" at the end of the shared part. With 600 bytes of content the server
    // would now report 300, and the script goes on with byte 300.
    script.last() = QString("S: 358 %1").arg(held);
    ScriptedServer second(script + rest + QStringList { "S: 250 ok", "!eof" });
    QVERIFY(second.start());
    run(second);
    if (QTest::currentTestFailed())
        return;
    // The list is shared by both runs, so it shows the lost answer first and then the one
    // confirmed delivery.
    QCOMPARE(seen, QStringList({ "unconfirmed 121", "sent 121" }));
    QTRY_VERIFY(!QFile::exists(path)); // answered: the upload is over
}

// Runs the tests with an event loop, which the sockets and timers need, but without a GUI.
QTEST_GUILESS_MAIN(tst_SmtpProtocolManager)
#include "tst_smtpprotocolmanager.moc"
