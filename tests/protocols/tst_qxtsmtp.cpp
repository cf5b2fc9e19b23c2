/*
 * Runs the SMTP client QxtSmtp against a scripted server on the loopback interface and compares
 * what it sends and which signals it emits with fixed transcripts. The usual path is: a data row
 * gives a script of "S: " and "C: " lines and the expected events, ScriptedServer plays it,
 * Recorder turns the signals into short texts, and the test waits for the script to be consumed
 * before it compares. Hashing, address handling and line encoding are checked directly, without a
 * connection. Expected message data is built with SmtpDataEncoder, whose own output the
 * canonicalData rows pin down byte by byte. Content files are written with the password that the
 * shared PasswordHolder holds at that moment, so a test that sets one has to clear it again for
 * the tests behind it.
 */
#include "../fuzz/MailReplyPlay.h"
#include "CryptFileDevice.h"
#include "PasswordHolder.h"
#include "QxtHmac.h"
#include "QxtSmtp.h"
#include "QxtSmtp_p.h"
#include "ScriptedServer.h"
#include "SmtpDataEncoder.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "TlsPeerPolicy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

// One mail of a transaction row: sender, To recipients, session key, content.
struct MailSpec
{
    QString sender;
    // One RCPT TO for each entry, in this order. The list may be empty; such a mail fails before
    // its MAIL FROM.
    QStringList to;
    // Empty means that no RCPT TO carries a KEY= part.
    QByteArray key;
    // The bytes before line ends and dots are treated for the wire. The exact text "<missing>" is
    // a marker: makeMail then writes no file and gives the mail a path where none exists.
    QByteArray content;
};
// addColumn and QFETCH need these types known to Qt's meta-type system and do not compile without
// it. The macro specializes a Qt template, so it has to stand at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(MailSpec)
Q_DECLARE_METATYPE(QList<MailSpec>)

namespace {

const QByteArray kLocalName = "192.0.2.7";

// Kept apart from hello() because scripts with an unusual greeting or a refused EHLO need this
// line alone, and because the client repeats it after STARTTLS.
QString ehlo()
{
    return QStringLiteral("C: EHLO ") + QString::fromLatin1(kLocalName);
}

// Greeting and EHLO answer with the given keywords (none: a single 250 line).
QStringList hello(const QStringList &keywords)
{
    QStringList script { "S: 220 mail.test ESMTP", ehlo() };
    // The loop below marks the end of the answer with the last keyword. Without keywords the
    // answer would stop at "250-mail.test", which announces a further line that does not come.
    if (keywords.isEmpty()) {
        script << "S: 250 mail.test";
        return script;
    }
    script << "S: 250-mail.test";
    // The last keyword gets a blank after the code, the ones before it a hyphen. { "STARTTLS",
    // "AUTH LOGIN" } gives "250-mail.test", "250-STARTTLS", "250 AUTH LOGIN".
    for (int i = 0; i < keywords.size(); ++i)
        script << (i + 1 < keywords.size() ? "S: 250-" : "S: 250 ") + keywords.at(i);
    return script;
}

// The client lines of message data on the wire, terminator included.
QStringList dataLines(const QByteArray &wire)
{
    // Expects data whose lines end in CRLF: splitting at LF leaves the CR at the end of each
    // piece, and chopped(1) takes it off. "a\r\nb\r\n.\r\n" gives "C: a", "C: b", "C: .".
    QStringList lines;
    for (const QByteArray &line : wire.split('\n')) {
        // Drops the empty piece that split() leaves behind the last LF. A blank line of the
        // message is not lost here: its piece still holds the CR and becomes "C: " with nothing
        // after it.
        if (!line.isEmpty())
            lines << "C: " + QString::fromLatin1(line.chopped(1));
    }
    return lines;
}

// Gives the data expected on the wire when the upload starts at byte offset of content, with the
// terminator at the end. The offset counts bytes of the content, before dots are doubled or line
// ends are changed.
QByteArray wireData(const QByteArray &content, qint64 offset = 0)
{
    SmtpDataEncoder encoder;
    // The encoder must know the byte before the offset, since that decides whether a dot there
    // stands at a line start. For "ab.c\r\n" and offset 2 it is told of 'b', so the dot stays
    // single. At offset 0 there is no such byte, and content.at(-1) must not be asked for.
    if (offset > 0)
        encoder.resumeAfter(content.at(int(offset - 1)));
    QByteArray out;
    encoder.encode(content.mid(int(offset)), &out);
    encoder.finish(&out);
    return out;
}

// Writes a content file the way the outgoing build does (encrypted with the
// application key when one is set).
QString writeContent(const QString &name, const QByteArray &bytes)
{
    // The name serves for both the directory and the file in it. Tests with more than one mail
    // give each a different name, so that one mail's content cannot take the place of another's.
    const QString path = TestEnv::freshDir(QStringLiteral("content-") + name) + "/" + name;
    // The password is read at the time of this call. A test that wants an encrypted file has to
    // set it before, and the client needs the same password when it opens the file later.
    CryptFileDevice file(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    // A failed open or a short write gives an empty path, so a cut-off content file is not handed
    // to a test as if it were whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    file.close();
    return path;
}

// Records every signal of a client as a short text.
struct Recorder
{
    // One entry for each recorded signal, in the order of arrival. Tests mostly compare the whole
    // list, so an extra signal, a missing one or two in the wrong order make them fail.
    QStringList events;
    // The lambdas capture this, so a Recorder must not be copied or moved to another place once it
    // is attached.
    void attach(QxtSmtp *smtp, bool withLogin = true)
    {
        // With the login left out, the expected lists of the mail tests hold what happens to the
        // mails, "finished" and connection failures, and need no entry for the login.
        if (withLogin)
            QObject::connect(smtp, &QxtSmtp::authenticated, [this] { events << "authenticated"; });
        // The server's text is left out of the entry. Tests that check it, such as
        // malformedLineEnds, connect a second lambda of their own to this signal.
        QObject::connect(smtp, QOverload<const QByteArray &>::of(&QxtSmtp::connectionFailed),
            [this](const QByteArray &) { events << "connectionFailed"; });
        QObject::connect(smtp, QOverload<const QByteArray &>::of(&QxtSmtp::encryptionFailed),
            [this](const QByteArray &) { events << "encryptionFailed"; });
        QObject::connect(smtp, QOverload<const QByteArray &>::of(&QxtSmtp::authenticationFailed),
            [this](const QByteArray &) { events << "authenticationFailed"; });
        QObject::connect(smtp, QOverload<int, const QString &, const QByteArray &>::of(&QxtSmtp::senderRejected),
            [this](int id, const QString &who, const QByteArray &) {
                events << QString("senderRejected %1 %2").arg(id).arg(who);
            });
        QObject::connect(smtp, QOverload<int, const QString &, const QByteArray &>::of(&QxtSmtp::recipientRejected),
            [this](int id, const QString &who, const QByteArray &) {
                events << QString("recipientRejected %1 %2").arg(id).arg(who);
            });
        // Holds the mail's id, the code and the text. A server line begins with its code, which
        // therefore shows twice: "554 spam" for mail 1 gives "failed 1 554 554 spam". Failures
        // found by the client itself carry a code of its own, as in "failed 2 -1 Content file
        // can't open".
        QObject::connect(smtp, QOverload<int, int, const QByteArray &>::of(&QxtSmtp::mailFailed),
            [this](int id, int code, const QByteArray &text) {
                events << QString("failed %1 %2 %3").arg(id).arg(code).arg(QString::fromLatin1(text));
            });
        QObject::connect(smtp, &QxtSmtp::mailSent, [this](int id) { events << QString("sent %1").arg(id); });
        // The signal gives the server's id first and the mail's id second. The entry turns them
        // round, so the mail's id comes first as in the other entries: "hb 1 hb-42".
        QObject::connect(smtp, &QxtSmtp::hbMailSent,
            [this](const QString &hbId, int id) { events << QString("hb %1 %2").arg(id).arg(hbId); });
        QObject::connect(smtp, &QxtSmtp::finished, [this] { events << "finished"; });
    }
};

// Each one-line server reply of a transcript ("S: 250 ok") sent in two lines
// ("250-ok", "250 ok"), with a pause between them when pause is set, so that
// they reach the client in two reads.
QStringList splitReplies(const QStringList &script, bool pause)
{
    QStringList out;
    for (const QString &item : script) {
        // In "S: 250 ok" the code takes indexes 3 to 5 and the separator index 6. Client lines,
        // "!" items and lines continued with a hyphen pass unchanged. The size check comes before
        // at(6), so a short item such as "S: 5" is not read past its end.
        if (!item.startsWith("S: ") || item.size() < 7 || item.at(6) != ' ') {
            out << item;
            continue;
        }
        // Both lines keep the same code, because a reply whose lines change their code ends the
        // connection (see repliesOutOfStep_data). The last line of a longer EHLO answer is split
        // as well: "S: 250 PIPELINING" then reaches the client as the same keyword on two lines.
        out << "S: " + item.mid(3, 3) + "-" + item.mid(7);
        if (pause)
            out << "!pause 20";
        out << item;
    }
    return out;
}

// A client for the mail transactions: plain connection, the login's signal
// not recorded.
void preparePlainClient(QxtSmtp &smtp, Recorder &recorder)
{
    smtp.setLocalName(kLocalName);
    // The plain scripts do not play a STARTTLS exchange, and a client that wants one ends the
    // connection when it is not offered, as a row of login_data shows. bodySizes uses this helper
    // for implicit TLS too, which the flag does not touch.
    smtp.setStartTlsDisabled(true);
    recorder.attach(&smtp, false);
}

// Writes the content file as a side effect, so the password set at this moment decides how it is
// stored. The mail keeps just the path: what happens to the file between this call and the upload
// reaches the client.
QxtMailMessage makeMail(const MailSpec &wanted, const QString &name)
{
    QxtMailMessage mail;
    mail.setSender(wanted.sender);
    for (const QString &to : wanted.to)
        mail.addRecipient(to);
    mail.setKey(wanted.key);
    mail.setContentFile(
        wanted.content == "<missing>" ? TestEnv::freshDir("missing") + "/none" : writeContent(name, wanted.content));
    return mail;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared here, and first calls the slot of
// the same name with "_data" at its end to fill the rows. A new test needs its slot in this list,
// and the names of a pair must match exactly.
class tst_QxtSmtp : public QObject
{
    Q_OBJECT
private slots:
    void hmac_data();
    void hmac();
    void extractAddress_data();
    void extractAddress();
    void canonicalData_data();
    void canonicalData();
    void addressLiteral_data();
    void addressLiteral();
    void helloNamesTheConnectionsAddress();
    void login_data();
    void login();
    void greetingAndEhloLines_data();
    void greetingAndEhloLines();
    void transactions_data();
    void transactions();
    void fuzzFindings_data();
    void fuzzFindings();
    void sessionSeeds_data();
    void sessionSeeds();
    void encryptedContentFileGoesOutPlain();
    void contentFileGoneAfterDataAccepted();
    void nextContentFileChangesDuringUpload_data();
    void nextContentFileChangesDuringUpload();
    void cancelBeforeUpload();
    void cancelBeforeData_data();
    void cancelBeforeData();
    void cancelDuringUpload();
    void lineDuringUpload_data();
    void lineDuringUpload();
    void bodySizes_data();
    void bodySizes();
    void refusedConnectionIsReported();
    void serviceClosingBeforeLoginKeepsTheQueue();
    void malformedLineEnds_data();
    void malformedLineEnds();
    void answerBurstStopsAtTheBound();
    void multiLineReplies_data();
    void multiLineReplies();
    void repliesOutOfStep_data();
    void repliesOutOfStep();
};

void tst_QxtSmtp::hmac_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    // Lower-case hex, the form that toHex() gives in the test. The 32 characters stand for the 16
    // bytes of an MD5 digest.
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("RFC 2202 case 1") << QByteArray(16, 0x0b) << QByteArray("Hi There")
                                     << QByteArray("9294727a3638bb1c13f48ef8158bfc9d");
    QTest::newRow("RFC 2202 case 2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                                     << QByteArray("750c783e6ab0b503eaa86e310a5db738");
    // MD5 works on blocks of 64 bytes. This key has 80, so it must be replaced by its own hash
    // before use, while the shorter keys of the other rows are filled up to the block.
    QTest::newRow("key longer than the block is hashed first")
        << QByteArray(80, char(0xaa)) << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
        << QByteArray("6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
    // The key is also the password of the CRAM-MD5 row in login_data. If both rows fail, the hash
    // is at fault; if that one fails alone, look at the dialogue.
    QTest::newRow("RFC 2195 CRAM-MD5 digest")
        << QByteArray("tanstaaftanstaaf") << QByteArray("<1896.697170952@postoffice.reston.mci.net>")
        << QByteArray("b913a602c7eda7a495b4e6e7334d3890");
}

void tst_QxtSmtp::hmac()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, digest);
    QCOMPARE(QxtHmac::hash(key, message).toHex(), digest);
    // The same message goes in once more in two pieces, since the digest must not depend on where
    // the data was cut. left(5) and mid(5) together cover each byte once.
    QxtHmac hmac;
    hmac.setKey(key);
    hmac.addData(message.left(5));
    hmac.addData(message.mid(5));
    QCOMPARE(hmac.result().toHex(), digest);
}

void tst_QxtSmtp::extractAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("bare address") << "bob@example.org" << QByteArray("bob@example.org");
    QTest::newRow("display name") << "Bob Smith <bob@example.org>" << QByteArray("bob@example.org");
    // Taking the first "<" would give "boss" here. A bracket inside quotes is part of the name,
    // and the search has to go on behind the closing quote.
    QTest::newRow("angle bracket inside quotes")
        << "\"Smith <boss>\" <bob@example.org>" << QByteArray("bob@example.org");
    // The same rule for comments in parentheses: "y" is not the address.
    QTest::newRow("angle bracket inside a comment") << "(x <y>) <bob@example.org>" << QByteArray("bob@example.org");
    QTest::newRow("no closing bracket gives the whole text")
        << "Bob <bob@example.org" << QByteArray("Bob <bob@example.org");
}

void tst_QxtSmtp::extractAddress()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, address);
    QCOMPARE(QxtSmtpPrivate::extractAddress(text), address);
}

// The wire form of content: CRLF everywhere, dots doubled at line starts,
// one terminator that never doubles the final line break.
void tst_QxtSmtp::canonicalData_data()
{
    QTest::addColumn<QByteArray>("content");
    // Where the upload starts, counted in bytes of the content column. The wire column then holds
    // the rest from there on.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("CRLF content ends with the dot line only")
        << QByteArray("a\r\nb\r\n") << 0 << QByteArray("a\r\nb\r\n.\r\n");
    QTest::newRow("no final line break gets one") << QByteArray("a\r\nb") << 0 << QByteArray("a\r\nb\r\n.\r\n");
    QTest::newRow("dot at line start is doubled")
        << QByteArray(".x\r\n.\r\nx.\r\n") << 0 << QByteArray("..x\r\n..\r\nx.\r\n.\r\n");
    QTest::newRow("bare LF becomes CRLF") << QByteArray("a\nb\n") << 0 << QByteArray("a\r\nb\r\n.\r\n");
    QTest::newRow("bare CR becomes CRLF") << QByteArray("a\rb\r") << 0 << QByteArray("a\r\nb\r\n.\r\n");
    // Two rules have to work together here. The bare LF becomes CRLF, which makes the dot behind
    // it the start of a line, and that dot must then be doubled. Otherwise the wire would hold
    // CRLF, dot, CRLF in the middle of the text, and the server would read the MAIL FROM line as a
    // command.
    QTest::newRow("smuggled end of data stays text")
        << QByteArray("a\n.\r\nMAIL FROM:<x@y>\r\n") << 0 << QByteArray("a\r\n..\r\nMAIL FROM:<x@y>\r\n.\r\n");
    QTest::newRow("bare LF dot bare LF") << QByteArray("a\n.\nb") << 0 << QByteArray("a\r\n..\r\nb\r\n.\r\n");
    // No line is open, so no CRLF goes in front of the dot. The terminator itself is still needed
    // for the server to see the end of the data.
    QTest::newRow("empty content") << QByteArray() << 0 << QByteArray(".\r\n");
    // Offset 4 skips "ab\r\n". The byte before it is the LF, so the dot begins a line and is
    // doubled.
    QTest::newRow("resume at a line start") << QByteArray("ab\r\n.c\r\n") << 4 << QByteArray("..c\r\n.\r\n");
    // The byte before offset 2 is 'b', so the dot stands inside a line and goes out single.
    QTest::newRow("resume inside a line") << QByteArray("ab.c\r\n") << 2 << QByteArray(".c\r\n.\r\n");
    // The byte before offset 3 is the CR, which the server already has. The LF that follows
    // completes that break and must go out alone, not as a new CRLF, and the dot behind it is at a
    // line start.
    QTest::newRow("resume between CR and LF") << QByteArray("ab\r\n.c\r\n") << 3 << QByteArray("\n..c\r\n.\r\n");
}

void tst_QxtSmtp::canonicalData()
{
    QFETCH(QByteArray, content);
    QFETCH(int, offset);
    QFETCH(QByteArray, wire);
    QCOMPARE(wireData(content, offset), wire);
    // Cut anywhere, the pieces give the same wire form.
    for (int cut = offset; cut <= content.size(); ++cut) {
        // A new encoder for each cut, since it carries state from one piece to the next. With
        // "a\r\nb" cut after the CR, the second piece begins with the LF, which must not turn into
        // a second line break. The cut runs from the offset up to the full size, so an empty first
        // and an empty last piece are covered too.
        SmtpDataEncoder encoder;
        if (offset > 0)
            encoder.resumeAfter(content.at(offset - 1));
        QByteArray out;
        encoder.encode(content.mid(offset, cut - offset), &out);
        encoder.encode(content.mid(cut), &out);
        encoder.finish(&out);
        QCOMPARE(out, wire);
    }
}

void tst_QxtSmtp::addressLiteral_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("literal");
    QTest::newRow("IPv4 in brackets") << "192.0.2.2" << QByteArray("[192.0.2.2]");
    QTest::newRow("IPv6 tagged") << "2001:db8::1" << QByteArray("[IPv6:2001:db8::1]");
    // The three colons are right: one ends the tag and two belong to the address "::1".
    QTest::newRow("IPv6 loopback") << "::1" << QByteArray("[IPv6:::1]");
    // The zone names an interface of this machine and has no meaning for the server.
    QTest::newRow("IPv6 zone left out") << "fe80::1%1" << QByteArray("[IPv6:fe80::1]");
    // A socket that serves both address families can report an IPv4 peer in this mapped form. The
    // literal has to name the IPv4 address in it.
    QTest::newRow("IPv4 mapped into IPv6 as IPv4") << "::ffff:192.0.2.2" << QByteArray("[192.0.2.2]");
    // An empty text makes a null QHostAddress. The result must still be a valid literal and not a
    // pair of empty brackets.
    QTest::newRow("no address: loopback") << "" << QByteArray("[127.0.0.1]");
}

void tst_QxtSmtp::addressLiteral()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, literal);
    QCOMPARE(QxtSmtp::addressLiteral(QHostAddress(address)), literal);
}

// Without a name set, EHLO and HELO give the address literal of this end of
// the connection in use, not some other interface's address.
void tst_QxtSmtp::helloNamesTheConnectionsAddress()
{
    // The refusal of EHLO is there to reach HELO as well, so one run shows the literal in both
    // commands. Unlike the other connection tests, this client gets no setLocalName call.
    ScriptedServer server(
        { "S: 220 mail.test ESMTP", "C: EHLO [127.0.0.1]", "S: 502 no", "C: HELO [127.0.0.1]", "S: 250 hi" });
    QVERIFY(server.start());
    QxtSmtp smtp;
    smtp.setStartTlsDisabled(true);
    Recorder recorder;
    recorder.attach(&smtp);
    smtp.connectToHost("127.0.0.1", server.port());
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    // The script ends with a server line, which the client may not have read when
    // waitForConsumed() returns. QTRY_COMPARE keeps the event loop running until the signals are
    // in or its time is up.
    QTRY_COMPARE(recorder.events, QStringList({ "finished", "authenticated" }));
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
}

// Connection, greeting, EHLO/HELO, STARTTLS and login.
void tst_QxtSmtp::login_data()
{
    QTest::addColumn<QString>("tls"); // "", "implicit", "starttls" (STARTTLS required), "untrusted"
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("authRequired");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("outcome");

    const QStringList greet = { "S: 220 mail.test ESMTP" };
    QTest::newRow("plain without AUTH") << "" << QByteArray() << QByteArray() << false << hello({ "SIZE 1000" })
                                        << "authenticated";
    QTest::newRow("two-line greeting answers on its last line")
        << "" << QByteArray() << QByteArray() << false
        << QStringList { "S: 220-mail.test", "S: 220 ready", ehlo(), "S: 250 mail.test" } << "authenticated";
    QTest::newRow("greeting refused") << "" << QByteArray() << QByteArray() << false
                                      << QStringList { "S: 554 go away", "!eof" } << "connectionFailed";
    QTest::newRow("EHLO refused: HELO gets the same argument")
        << "" << QByteArray() << QByteArray() << false
        << QStringList { "S: 220 mail.test", ehlo(), "S: 502 no", "C: HELO 192.0.2.7", "S: 250 hi" } << "authenticated";
    QTest::newRow("HELO refused too ends with QUIT")
        << "" << QByteArray() << QByteArray() << false
        << QStringList { "S: 220 mail.test", ehlo(), "S: 502 no", "C: HELO 192.0.2.7", "S: 502 no", "C: QUIT", "!eof" }
        << "connectionFailed";
    // The code 421 means that the server is closing the session, so a further command has no use.
    // The same place in the dialogue with 502 leads to HELO in the rows above, and to QUIT once
    // HELO is refused too.
    QTest::newRow("421 to EHLO ends the session: no HELO")
        << "" << QByteArray() << QByteArray() << false
        << QStringList { "S: 220 mail.test", ehlo(), "S: 421 mail.test closing", "!eof" } << "connectionFailed";
    QTest::newRow("421 to HELO ends the session: no QUIT")
        << "" << QByteArray() << QByteArray() << false
        << QStringList { "S: 220 mail.test", ehlo(), "S: 502 no", "C: HELO 192.0.2.7", "S: 421 closing", "!eof" }
        << "connectionFailed";
    // login() enables STARTTLS just for the rows marked "starttls", so here the offer stands in
    // the EHLO answer and the client must go on in plain text without taking it up.
    QTest::newRow("STARTTLS offered but not asked for is not used")
        << "" << QByteArray() << QByteArray() << false << hello({ "STARTTLS" }) << "authenticated";
    QTest::newRow("implicit TLS") << "implicit" << QByteArray() << QByteArray() << false << hello({ "SIZE 1" })
                                  << "authenticated";
    // User and password are set, yet the script holds no client line: the session has to end in
    // the handshake, before the login could give them to a server with the wrong certificate.
    QTest::newRow("certificate that is not trusted fails the handshake")
        << "untrusted" << QByteArray("u") << QByteArray("p") << false << QStringList { "!eof" } << "encryptionFailed";
    // The first EHLO answer offers STARTTLS alone, the second AUTH LOGIN alone. The client reaches
    // AUTH only if it sends EHLO again inside TLS and takes its keywords from the new answer.
    QTest::newRow("STARTTLS rebuilds the table: AUTH only inside TLS is used") << "starttls" << QByteArray("user")
                                                                               << QByteArray("secret") << false
                                                                               << hello({ "STARTTLS" })
            + QStringList { "C: STARTTLS", "S: 220 go ahead", "!tls", ehlo(), "S: 250-mail.test", "S: 250 AUTH LOGIN",
                  "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: dXNlcg==", "S: 334 UGFzc3dvcmQ6", "C: c2VjcmV0",
                  "S: 235 ok" } << "authenticated";
    // The server offers AUTH LOGIN in plain text here and in the next row. Going on without TLS
    // would send the password unencrypted, so the client has to end the session with no AUTH line
    // sent.
    QTest::newRow("STARTTLS refused ends the session before AUTH")
        << "starttls" << QByteArray("user") << QByteArray("secret") << false
        << hello({ "STARTTLS", "AUTH LOGIN" }) + QStringList { "C: STARTTLS", "S: 454 not now", "!eof" }
        << "connectionFailed";
    QTest::newRow("STARTTLS missing ends the session before AUTH")
        << "starttls" << QByteArray("user") << QByteArray("secret") << false
        << hello({ "AUTH LOGIN" }) + QStringList { "!eof" } << "connectionFailed";
    // The two lines after the 220 arrive in plain text, before the handshake. If the client kept
    // them, they would count as an answer from inside TLS and bring in an AUTH offer that was not
    // encrypted.
    QTest::newRow("plaintext injected after 220 aborts")
        << "starttls" << QByteArray("user") << QByteArray("secret") << false
        << hello({ "STARTTLS" })
            + QStringList { "C: STARTTLS", "S: 220 go ahead", "S: 250-evil", "S: 250 AUTH PLAIN", "!eof" }
        << "encryptionFailed";
    // The offer names CRAM-MD5 last, so the choice follows the client's own preference and not the
    // order in the server's line.
    QTest::newRow("CRAM-MD5 preferred over LOGIN (RFC 2195 vector)")
        << "" << QByteArray("tim") << QByteArray("tanstaaftanstaaf") << false
        << hello({ "AUTH LOGIN PLAIN CRAM-MD5" })
            + QStringList { "C: AUTH CRAM-MD5", "S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+",
                  "C: dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", "S: 235 ok" }
        << "authenticated";
    // The mechanism stands in lower case in the offer, so matching must ignore case, while the
    // client's command uses capitals.
    QTest::newRow("LOGIN") << "" << QByteArray("user") << QByteArray("secret") << false
                           << hello({ "AUTH login" })
            + QStringList { "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: dXNlcg==", "S: 334 UGFzc3dvcmQ6", "C: c2VjcmV0",
                  "S: 235 ok" }
                           << "authenticated";
    QTest::newRow("LOGIN refused") << "" << QByteArray("user") << QByteArray("secret") << false
                                   << hello({ "AUTH LOGIN" })
            + QStringList { "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: dXNlcg==", "S: 334 UGFzc3dvcmQ6", "C: c2VjcmV0",
                  "S: 535 bad", "!eof" }
                                   << "authenticationFailed";
    // The 504 comes in place of the first challenge. User name and password each wait for a 334 of
    // their own, so neither of them is sent.
    QTest::newRow("no challenge: the password is never sent")
        << "" << QByteArray("user") << QByteArray("secret") << false
        << hello({ "AUTH LOGIN" }) + QStringList { "C: AUTH LOGIN", "S: 504 no", "!eof" } << "authenticationFailed";
    // PLAIN needs no challenge: name and password go out in the AUTH line itself. That is why the
    // connection has to be encrypted, and why the next row, with the same offer but without TLS,
    // sends nothing.
    QTest::newRow("PLAIN over TLS as third choice")
        << "implicit" << QByteArray("user") << QByteArray("secret") << true
        << hello({ "AUTH PLAIN" }) + QStringList { "C: AUTH PLAIN AHVzZXIAc2VjcmV0", "S: 235 ok" } << "authenticated";
    QTest::newRow("PLAIN on a plain connection is never used")
        << "" << QByteArray("user") << QByteArray("secret") << true << hello({ "AUTH PLAIN" }) + QStringList { "!eof" }
        << "authenticationFailed";
    // This row and the next differ in authRequired alone. With it, a password that cannot be used
    // is a failed login; without it, the client counts as logged in and mails can go out.
    QTest::newRow("password held but no AUTH offered fails a check")
        << "" << QByteArray("user") << QByteArray("secret") << true << hello({ "SIZE 10" }) + QStringList { "!eof" }
        << "authenticationFailed";
    QTest::newRow("password held but no AUTH offered: sending goes on")
        << "" << QByteArray("user") << QByteArray("secret") << false << hello({ "SIZE 10" }) << "authenticated";
    // A user name without a password is no login data, even when the server offers AUTH and
    // authRequired is set.
    QTest::newRow("empty password sends no AUTH")
        << "" << QByteArray("user") << QByteArray() << true << hello({ "AUTH LOGIN" }) << "authenticated";
}

void tst_QxtSmtp::login()
{
    QFETCH(QString, tls);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, authRequired);
    QFETCH(QStringList, script);
    QFETCH(QString, outcome);

    const TestCa &ca = TestCa::instance();
    ScriptedServer server(script);
    if (tls == "untrusted")
        server.setCertificate(ca.untrustedCertificate, ca.untrustedKey);
    else
        server.setCertificate(ca.serverCertificate, ca.serverKey);
    // "untrusted" is implicit TLS as well and differs from "implicit" in the server's certificate
    // alone, so a failure in that row comes from the certificate.
    server.setImplicitTls(tls == "implicit" || tls == "untrusted");
    QVERIFY(server.start());

    QxtSmtp smtp;
    TlsPeerPolicy policy;
    // Without the test CA in the policy, the rows that expect a working TLS session would fail in
    // the handshake just as the "untrusted" row does.
    policy.addCaCertificates({ ca.caCertificate });
    smtp.setTlsPeerPolicy(policy);
    smtp.setLocalName(kLocalName);
    smtp.setUsername(user);
    smtp.setPassword(password);
    smtp.setAuthenticationRequired(authRequired);
    // Enabled also means required: the rows where STARTTLS is refused or not offered expect
    // connectionFailed, not a plain session.
    smtp.setStartTlsDisabled(tls != "starttls");
    Recorder recorder;
    recorder.attach(&smtp);
    if (tls == "implicit" || tls == "untrusted")
        smtp.connectToSecureHost("127.0.0.1", server.port());
    else
        smtp.connectToHost("127.0.0.1", server.port());

    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_VERIFY(!recorder.events.isEmpty());
    QTest::qWait(20); // nothing further may follow
    if (outcome == "authenticated") {
        // The empty queue reports finished() as soon as the login is over.
        QCOMPARE(recorder.events, QStringList({ "finished", "authenticated" }));
    } else {
        // The list must hold the outcome and nothing else. A failed login closes the connection,
        // and that close must not show up as a second failure such as "connectionFailed".
        QCOMPARE(recorder.events, QStringList { outcome });
        QTRY_COMPARE(smtp.socket()->state(), QAbstractSocket::UnconnectedState);
    }
    // Asked once more at the end, so that something the server noted while the events were
    // awaited, such as a line too many, fails the test as well.
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
}

// Short, bare and multi-line greetings and EHLO refusals, one line per write:
// EHLO goes out only after a greeting line with a blank after its code, HELO
// only after the refusal's last line.
void tst_QxtSmtp::greetingAndEhloLines_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");

    // "serverAnswered" comes once and before the login is over. The row that ends in
    // connectionFailed expects it too, since there the greeting was good and the refusal came
    // later.
    const QStringList done { "serverAnswered", "finished", "authenticated" };
    // The pause puts time between the odd line and the real greeting, so an EHLO sent on the odd
    // line alone would reach the server too early.
    const QStringList rest { "!pause 40", "S: 220 ready", ehlo(), "S: 250 mail.test" };
    // The end of the greeting is told by the blank at index 3. "2", "22" and "220" are too short
    // to have one, so in these three rows the client has to wait for "220 ready".
    QTest::newRow("greeting line \"2\" is passed over") << (QStringList { "S: 2" } + rest) << done;
    QTest::newRow("greeting line \"22\" is passed over") << (QStringList { "S: 22" } + rest) << done;
    QTest::newRow("bare \"220\" does not end the greeting") << (QStringList { "S: 220" } + rest) << done;
    // The blank alone is enough: no text has to follow it.
    QTest::newRow("\"220 \" ends the greeting") << QStringList { "S: 220 ", ehlo(), "S: 250 mail.test" } << done;
    QTest::newRow("\"220-a\" then \"220 b\": EHLO after the second")
        << QStringList { "S: 220-a", "!pause 40", "S: 220 b", ehlo(), "S: 250 mail.test" } << done;
    QTest::newRow("two-line EHLO refusal: HELO after its last line") << QStringList { "S: 220 mail.test", ehlo(),
        "S: 500-not", "!pause 40", "S: 500 known", "C: HELO 192.0.2.7", "S: 250 hi" }
                                                                     << done;
    QTest::newRow("two-line EHLO refusal, then HELO refused: QUIT") << QStringList { "S: 220 mail.test", ehlo(),
        "S: 500-not", "!pause 40", "S: 500 known", "C: HELO 192.0.2.7", "S: 502 no", "C: QUIT",
        "!eof" } << QStringList { "serverAnswered", "connectionFailed" };
    // The EHLO answer is read less strictly than the greeting. There a bare "220" does not count
    // as the end; here a bare "250" does, and no keywords are known.
    QTest::newRow("EHLO answer line \"250\" alone ends it")
        << QStringList { "S: 220 mail.test", ehlo(), "S: 250" } << done;
}

void tst_QxtSmtp::greetingAndEhloLines()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    ScriptedServer server(script);
    // In lockstep the server holds the client to the order of the script, which is what these rows
    // are about: a command that comes before its line is due counts as an error.
    server.setLockstep(true);
    QVERIFY(server.start());
    QxtSmtp smtp;
    smtp.setLocalName(kLocalName);
    smtp.setStartTlsDisabled(true);
    Recorder recorder;
    // Recorder::attach leaves this signal out, so the expected lists of the other tests need no
    // entry for it.
    QObject::connect(&smtp, &QxtSmtp::serverAnswered, [&recorder] { recorder.events << "serverAnswered"; });
    recorder.attach(&smtp);
    smtp.connectToHost("127.0.0.1", server.port());
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, events);
    QTest::qWait(20); // nothing further may follow
    QCOMPARE(recorder.events, events);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
}

void tst_QxtSmtp::transactions_data()
{
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<QList<MailSpec>>("mails");
    // The script leaves out the greeting and the EHLO exchange, which transactions() puts in front
    // with the row's keywords.
    QTest::addColumn<QStringList>("script"); // after the EHLO answer
    QTest::addColumn<QStringList>("events");

    const MailSpec simple { "Alice <alice@example.org>", { "bob@example.org" }, {}, "Subject: hi\r\n\r\nHello\r\n" };
    const QStringList simpleData = dataLines(wireData(simple.content));
    // Stops before the server's final answer, so that each row can add its own: accepted, accepted
    // with an id, or refused.
    const QStringList simpleMail = QStringList { "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
        "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go" }
        + simpleData;

    // The number in an event is the id that send() returned. Ids count from 1 in the order of
    // sending, so with two mails "sent 2" belongs to the second.
    QTest::newRow("one mail queued before login: RSET first")
        << QStringList() << QList<MailSpec> { simple }
        << QStringList { "C: RSET", "S: 250 ok" } + simpleMail + QStringList { "S: 250 queued" }
        << QStringList { "sent 1", "finished" };
    QTest::newRow("two mails: RSET between them") << QStringList() << QList<MailSpec> { simple, simple }
                                                  << QStringList { "C: RSET", "S: 250 ok" } + simpleMail
            + QStringList { "S: 250 queued", "C: RSET", "S: 250 ok" } + simpleMail + QStringList { "S: 250 queued" }
                                                  << QStringList { "sent 1", "sent 2", "finished" };
    QTest::newRow("id= in the final answer comes before sent")
        << QStringList() << QList<MailSpec> { simple }
        << QStringList { "C: RSET", "S: 250 ok" } + simpleMail + QStringList { "S: 250 stored id=hb-42" }
        << QStringList { "hb 1 hb-42", "sent 1", "finished" };
    QTest::newRow("final answer refused")
        << QStringList() << QList<MailSpec> { simple }
        << QStringList { "C: RSET", "S: 250 ok" } + simpleMail + QStringList { "S: 554 spam" }
        << QStringList { "failed 1 554 554 spam", "finished" };

    const MailSpec three { "alice@example.org", { "a@example.org", "b@example.org", "c@example.org" }, {}, "x\r\n" };
    // MAIL and three RCPT wait for four answers, and the 550 is the third. The fourth must still
    // be read before the next mail: taken for the answer to the RSET, it would shift each later
    // answer by one command. No DATA follows, although two of the three recipients were accepted.
    QTest::newRow("PIPELINING: one rejected of three drains all answers, never sent")
        << QStringList { "PIPELINING" } << QList<MailSpec> { three, simple }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<a@example.org>",
               "C: RCPT TO:<b@example.org>", "C: RCPT TO:<c@example.org>", "S: 250 ok", "S: 250 ok",
               "S: 550 no such user", "S: 250 ok", "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>",
               "C: RCPT TO:<bob@example.org>", "S: 250 ok", "S: 250 ok", "C: DATA", "S: 354 go" }
            + simpleData + QStringList { "S: 250 queued" }
        << QStringList { "recipientRejected 1 b@example.org", "sent 2", "finished" };
    // The pause holds back the answer for the last recipient. Three answers of 250 are already in
    // at that point, and the client must not take them as enough for DATA.
    QTest::newRow("PIPELINING: DATA only after the fourth answer")
        << QStringList { "PIPELINING" } << QList<MailSpec> { three }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<a@example.org>",
               "C: RCPT TO:<b@example.org>", "C: RCPT TO:<c@example.org>", "S: 250 ok", "S: 250 ok", "S: 250 ok",
               "!pause 30", "S: 250 ok", "C: DATA", "S: 354 go", "C: x", "C: .", "S: 250 ok" }
        << QStringList { "sent 1", "finished" };
    // The 553 answers MAIL FROM, the 503 the RCPT TO that was sent with it. The second follows
    // from the first, so it is read but not reported as a rejected recipient.
    QTest::newRow("PIPELINING: refused sender drains the recipients' answers")
        << QStringList { "PIPELINING" } << QList<MailSpec> { simple }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>",
               "S: 553 not yours", "S: 503 need MAIL", "C: RSET", "S: 250 ok" }
        << QStringList { "senderRejected 1 Alice <alice@example.org>", "finished" };
    // Without PIPELINING the recipients go out one at a time, so the refusal of the second ends
    // the mail before the third is named to the server.
    QTest::newRow("second recipient refused: no sent, no failed")
        << QStringList() << QList<MailSpec> { three }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
               "C: RCPT TO:<a@example.org>", "S: 250 ok", "C: RCPT TO:<b@example.org>", "S: 550 unknown", "C: RSET",
               "S: 250 ok" }
        << QStringList { "recipientRejected 1 b@example.org", "finished" };
    QTest::newRow("sender refused") << QStringList() << QList<MailSpec> { simple }
                                    << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>",
                                           "S: 553 not yours", "C: RSET", "S: 250 ok" }
                                    << QStringList { "senderRejected 1 Alice <alice@example.org>", "finished" };

    const QByteArray key(64, 'a');
    // The first recipient has the sender's own domain and gets no KEY=, the second has another one
    // and gets it with the 64 bytes of the key. His display name does not reach the wire.
    const MailSpec keyed { "alice@norvanemail.com", { "carol@norvanemail.com", "Dan <dan@example.org>" }, key,
        "k\r\n" };
    QTest::newRow("KEY= only for the recipient outside the service")
        << QStringList() << QList<MailSpec> { keyed }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@norvanemail.com>", "S: 250 ok",
               "C: RCPT TO:<carol@norvanemail.com>", "S: 250 ok", "C: RCPT TO:<dan@example.org> KEY=" + key,
               "S: 250 ok", "C: DATA", "S: 354 go", "C: k", "C: .", "S: 250 ok" }
        << QStringList { "sent 1", "finished" };
    const MailSpec keyless { "alice@norvanemail.com", { "dan@example.org" }, {}, "k\r\n" };
    QTest::newRow("empty key: no KEY=") << QStringList() << QList<MailSpec> { keyless }
                                        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@norvanemail.com>",
                                               "S: 250 ok", "C: RCPT TO:<dan@example.org>", "S: 250 ok", "C: DATA",
                                               "S: 354 go", "C: k", "C: .", "S: 250 ok" }
                                        << QStringList { "sent 1", "finished" };

    QByteArray big;
    // Goes past 6000 bytes, so a good part is left after a resume at 4096. Each seventh line
    // starts with a dot, which puts doubled dots into the resumed part as well.
    for (int i = 0; big.size() < 6000; ++i)
        big += (i % 7 == 0 ? ".line " : "line ") + QByteArray::number(i) + "\r\n";
    const MailSpec large { "alice@example.org", { "bob@example.org" }, {}, big };
    // When the server offers RDTR, it takes the place of DATA and names the mail by its content
    // file. The answer 358 carries the number of bytes the server already has.
    const QStringList rdtrHead { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
        "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: RDTR UID=rdtr" };
    // The 4096 counts bytes of the content file, not of the wire form with its doubled dots. The
    // client therefore skips 4096 bytes of content and encodes the rest, knowing the last byte it
    // skipped, as wireData does with an offset.
    QTest::newRow("RDTR: 358 4096 with a word resumes at byte 4096")
        << QStringList { "RDTR" } << QList<MailSpec> { large }
        << rdtrHead + QStringList { "S: 358 4096 bytes" } + dataLines(wireData(big, 4096)) + QStringList { "S: 250 ok" }
        << QStringList { "sent 1", "finished" };
    QTest::newRow("RDTR: 358 4096 without a word")
        << QStringList { "RDTR" } << QList<MailSpec> { large }
        << rdtrHead + QStringList { "S: 358 4096" } + dataLines(wireData(big, 4096)) + QStringList { "S: 250 ok" }
        << QStringList { "sent 1", "finished" };
    QTest::newRow("RDTR: 358 0 sends everything")
        << QStringList { "RDTR" } << QList<MailSpec> { large }
        << rdtrHead + QStringList { "S: 358 0" } + dataLines(wireData(big)) + QStringList { "S: 250 ok" }
        << QStringList { "sent 1", "finished" };
    // Without a number there is no place to resume from, and guessing one would damage the mail.
    // The mail fails and the connection ends, so no "finished" follows. After the plain refusal in
    // the next row the connection stays usable, and "finished" does come.
    QTest::newRow("RDTR: 358 without a number drops the connection")
        << QStringList { "RDTR" } << QList<MailSpec> { large } << rdtrHead + QStringList { "S: 358 lots", "!eof" }
        << QStringList { "failed 1 358 358 lots" };
    QTest::newRow("RDTR refused") << QStringList { "RDTR" } << QList<MailSpec> { large }
                                  << rdtrHead + QStringList { "S: 550 no" }
                                  << QStringList { "failed 1 550 550 no", "finished" };
    QTest::newRow("DATA refused") << QStringList() << QList<MailSpec> { simple }
                                  << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>",
                                         "S: 250 ok", "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA",
                                         "S: 554 no" }
                                  << QStringList { "failed 1 554 554 no", "finished" };

    const MailSpec dots { "alice@example.org", { "bob@example.org" }, {}, ".\r\n.x\nbare\rend" };
    // The refused mail's data, read while the server answered, stays behind.
    QTest::newRow("DATA refused: the next mail goes out whole")
        << QStringList() << QList<MailSpec> { simple, dots }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
               "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 554 no", "C: RSET", "S: 250 ok",
               "C: MAIL FROM:<alice@example.org>", "S: 250 ok", "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA",
               "S: 354 go" }
            + dataLines(wireData(dots.content)) + QStringList { "S: 250 ok" }
        << QStringList { "failed 1 554 554 no", "sent 2", "finished" };
    // The content is ".", ".x", "bare" and "end", parted by CRLF, a bare LF and a bare CR. The
    // expected lines are written out by hand, so this row does not depend on the encoder that
    // wireData uses.
    QTest::newRow("dot lines and bare line ends go out canonical")
        << QStringList() << QList<MailSpec> { dots }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
               "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go", "C: ..", "C: ..x", "C: bare",
               "C: end", "C: .", "S: 250 ok" }
        << QStringList { "sent 1", "finished" };

    const MailSpec nobody { "alice@example.org", {}, {}, "x\r\n" };
    // In the event the first 1 is the mail's id and the second the code. The RSET still goes out,
    // as the recipients are looked at when the mail's turn comes.
    QTest::newRow("no recipients") << QStringList() << QList<MailSpec> { nobody }
                                   << QStringList { "C: RSET", "S: 250 ok" }
                                   << QStringList { "failed 1 1 e-mail has no recipients", "finished" };
    // If the text between the outer brackets went out as it is, the server would see a second RCPT
    // TO line with a recipient the mail does not have.
    const MailSpec injected { "alice@example.org", { "bob@example.org>\r\nRCPT TO:<eve@example.org" }, {}, "x\r\n" };
    // Holds the id 1, so it fits a refused mail that was sent first in its row.
    const QString refused = "failed 1 1 e-mail has an address with a line break or NUL";
    QTest::newRow("line break in an address refuses the mail")
        << QStringList() << QList<MailSpec> { injected, simple }
        << QStringList { "C: RSET", "S: 250 ok" } + simpleMail + QStringList { "S: 250 ok" }
        << QStringList { refused, "sent 2", "finished" };
    // Outside the angle brackets too: the display name is part of the text
    // the mail carries, and nothing of such a mail goes out.
    const QList<QPair<const char *, QString>> breaks { { "CR", "\r" }, { "LF", "\n" }, { "NUL", QString(QChar(0)) } };
    // Three characters in three places give nine rows. NUL has to be built from QChar(0), since
    // the literal "\0" would end at once and give an empty string.
    for (const auto &bad : breaks) {
        const QString name = "Bob" + bad.second + "RCPT TO:<evil@attacker.example>";
        const MailSpec badSender { name + " <alice@example.org>", { "bob@example.org" }, {}, "x\r\n" };
        const MailSpec badRecipient { "alice@example.org",
            { "bob@example.org" + bad.second + "RCPT TO:<evil@attacker.example>" }, {}, "x\r\n" };
        // The bad entry comes second, behind a good recipient. The whole mail must still be
        // refused before MAIL FROM, so the addresses have to be checked before the first of them
        // goes out.
        const MailSpec badName { "alice@example.org", { "carol@example.org", name + " <bob@example.org>" }, {},
            "x\r\n" };
        QTest::newRow(qPrintable(QString("%1 in the sender's display name refuses the mail").arg(bad.first)))
            << QStringList() << QList<MailSpec> { badSender } << QStringList { "C: RSET", "S: 250 ok" }
            << QStringList { refused, "finished" };
        QTest::newRow(qPrintable(QString("%1 after a recipient's address refuses the mail").arg(bad.first)))
            << QStringList() << QList<MailSpec> { badRecipient } << QStringList { "C: RSET", "S: 250 ok" }
            << QStringList { refused, "finished" };
        QTest::newRow(qPrintable(QString("%1 in a recipient's display name refuses the mail").arg(bad.first)))
            << QStringList() << QList<MailSpec> { badName } << QStringList { "C: RSET", "S: 250 ok" }
            << QStringList { refused, "finished" };
    }
    const MailSpec missing { "alice@example.org", { "bob@example.org" }, {}, "<missing>" };
    // The file is tried before MAIL FROM, so the server does not hear of the first mail. The
    // second one follows on the same RSET: the script has one RSET for both mails.
    QTest::newRow("content file missing: failed before MAIL FROM")
        << QStringList() << QList<MailSpec> { missing, simple }
        << QStringList { "C: RSET", "S: 250 ok" } + simpleMail + QStringList { "S: 250 ok" }
        << QStringList { "failed 1 -1 Content file can't open", "sent 2", "finished" };
    // The mail was not started, so it is not reported as failed; the event tells of the connection
    // alone.
    QTest::newRow("RSET refused") << QStringList() << QList<MailSpec> { simple }
                                  << QStringList { "C: RSET", "S: 421 closing", "!eof" }
                                  << QStringList { "connectionFailed" };

    // RSET leads the pipelined group: the server answers nothing before the
    // whole group is in, so a client waiting for the RSET answer stalls here.
    const QStringList pipelinedMail { "C: RSET", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>",
        "S: 250 ok", "S: 250 ok", "S: 250 ok", "C: DATA", "S: 354 go" };
    // The three answers belong to RSET, MAIL FROM and RCPT TO in that order. DATA has to wait for
    // the last of them.
    QTest::newRow("PIPELINING: the next mail's sender and recipient go out with the RSET")
        << QStringList { "PIPELINING" } << QList<MailSpec> { simple, simple }
        << pipelinedMail + simpleData + QStringList { "S: 250 queued" } + pipelinedMail + simpleData
            + QStringList { "S: 250 queued" }
        << QStringList { "sent 1", "sent 2", "finished" };
    // The two 250 answers behind the 421 belong to commands that no longer matter. They must not
    // lead to DATA, nor to an event for the mail.
    QTest::newRow("PIPELINING: RSET refused ends the connection, the mail behind it unreported")
        << QStringList { "PIPELINING" } << QList<MailSpec> { simple }
        << QStringList { "C: RSET", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>",
               "S: 421 closing", "S: 250 ok", "S: 250 ok", "!eof" }
        << QStringList { "connectionFailed" };
    // The first mail has nothing to put behind the RSET, so that goes out alone. The second then
    // uses its answer, and its group holds MAIL FROM and RCPT TO without another RSET.
    QTest::newRow("PIPELINING: a mail that cannot go out leaves the RSET alone")
        << QStringList { "PIPELINING" } << QList<MailSpec> { missing, simple }
        << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>",
               "S: 250 ok", "S: 250 ok", "C: DATA", "S: 354 go" }
            + simpleData + QStringList { "S: 250 ok" }
        << QStringList { "failed 1 -1 Content file can't open", "sent 2", "finished" };
}

void tst_QxtSmtp::transactions()
{
    QFETCH(QStringList, keywords);
    QFETCH(QList<MailSpec>, mails);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    ScriptedServer server(hello(keywords) + script);
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    // connectToHost() returns before the connection is up, so the mails below are in the queue
    // before the login, which is the case the scripts with their leading RSET describe.
    smtp.connectToHost("127.0.0.1", server.port());
    QStringList paths;
    for (int i = 0; i < mails.size(); ++i) {
        // The first content file has to be called "rdtr", since the RDTR rows expect "RDTR
        // UID=rdtr" and the client takes that id from the file's name.
        const QxtMailMessage mail = makeMail(mails.at(i), i == 0 ? "rdtr" : QString("mail%1").arg(i));
        paths << mail.contentFile();
        QCOMPARE(smtp.send(mail), i + 1);
    }
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, events);
    // The compare above succeeds as soon as the list matches. After this short wait a signal that
    // came too often or too late shows in the second compare.
    QTest::qWait(20);
    QCOMPARE(recorder.events, events);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    // A body handed over completely takes its content file with it.
    for (int i = 0; i < mails.size(); ++i) {
        // Checked for sent mails alone, as the others may keep their files. The file may go a
        // moment after the signal, hence the waiting form.
        if (events.contains(QString("sent %1").arg(i + 1)))
            QTRY_VERIFY(!QFile::exists(paths.at(i)));
    }
}

// Server answers the fuzzer found, played as the fuzz target plays them
// (first byte: the size of the pieces) to a client with two mails queued.
// The faults they showed were reads past the end of a short line, which the
// sanitizer build reports; every build checks that the session ends.
void tst_QxtSmtp::fuzzFindings_data()
{
    QTest::addColumn<QByteArray>("input");
    const QDir dir(TestEnv::dataDir() + QStringLiteral("/fuzz-findings/smtpreply"));
    // Each file in the folder is one row and gives it its name, so a new finding is covered by
    // adding its file.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

void tst_QxtSmtp::fuzzFindings()
{
    QFETCH(QByteArray, input);
    FuzzChecks::LoopbackPeer peer;
    // Port 0 would mean that the peer is not listening, and the input could not be played at all.
    QVERIFY(peer.port() != 0);
    FuzzChecks::playSmtp(peer, input, TestEnv::freshDir(QStringLiteral("fuzz")));
}

// The whole-session fuzz target's seeds (and what it found), played as it
// plays them over a socket pair: what the client reports, and that it never
// holds more of the input than a reply at its bound and a piece or two.
void tst_QxtSmtp::sessionSeeds_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("events");
    // Keyed by file name, for both folders below. An entry fixes the exact events of a session and
    // their order.
    const QMap<QString, QStringList> expected {
        { "whole-session", { "sent 1", "sent 2", "sent 3" } },
        { "pipelining-two-line-replies", { "sent 1", "sent 2", "sent 3" } },
        // The EHLO answer and the commands cross: out of step from the start.
        { "whole-session-at-once", { "connectionFailed" } },
        { "endless-ehlo", { "connectionFailed" } },
        { "long-line", { "connectionFailed" } },
        // The data went out and the peer closed: neither sent nor failed.
        { "final-answer-lost", { "lost 1" } },
    };
    for (const QString &folder :
        { QStringLiteral("/../fuzz/seeds/smtpsession"), QStringLiteral("/fuzz-findings/smtpsession") }) {
        const QDir dir(TestEnv::dataDir() + folder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // A file without an entry gets "*", which sessionSeeds() takes as "do not compare the
            // events". The limit on held bytes still applies to it.
            QTest::newRow(qPrintable(name)) << file.readAll() << expected.value(name, { "*" });
        }
    }
}

void tst_QxtSmtp::sessionSeeds()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, events);
    QStringList seen;
    const int peak = FuzzChecks::playSmtpSession(input, TestEnv::freshDir(QStringLiteral("session")), &seen);
    // A negative value means that the session could not be played, which must not pass as a very
    // small peak.
    QVERIFY(peak >= 0);
    // The limit is built from the reader's own constants, so it moves along when the size of a
    // reply or of a read piece is changed.
    QVERIFY2(
        peak <= 2 * SmtpReplyReader::MaxReplyBytes + SmtpReplyReader::ReadPiece, qPrintable(QString::number(peak)));
    if (events != QStringList { "*" })
        QCOMPARE(seen, events);
}

// Stored content files are encrypted with the application key; the server
// gets the text.
void tst_QxtSmtp::encryptedContentFileGoesOutPlain()
{
    PasswordHolder::instance()->setPassword("application password");
    const QxtMailMessage mail = makeMail({ "alice@example.org", { "bob@example.org" }, {}, "secret text\r\n" }, "enc");
    // Cleared before the checks below, because a failing QVERIFY leaves the function at once and
    // would hand the password on to the tests that follow.
    PasswordHolder::instance()->setPassword(QByteArray());
    // A plain QFile reads the stored bytes without decrypting them. Without this check the test
    // would also pass if the file had been written as clear text.
    QFile raw(mail.contentFile());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(!raw.readAll().contains("secret text"));
    // The client opens the content file while it sends, so the password has to be back before the
    // event loop runs and has to stay until the script is consumed.
    PasswordHolder::instance()->setPassword("application password");

    ScriptedServer server(hello({})
        + QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
            "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go", "C: secret text", "C: .",
            "S: 250 ok" });
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    smtp.connectToHost("127.0.0.1", server.port());
    smtp.send(mail);
    // The result is kept and checked two lines further on. QVERIFY2 at this place would return on
    // failure and skip the reset of the password.
    const bool consumed = server.waitForConsumed();
    PasswordHolder::instance()->setPassword(QByteArray());
    QVERIFY2(consumed, qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, QStringList({ "sent 1", "finished" }));
}

// The content file disappears between the checks and the 354 answer: the
// server is waiting for message text, so the connection is dropped without
// a terminator (which would deliver an empty mail).
void tst_QxtSmtp::contentFileGoneAfterDataAccepted()
{
    ScriptedServer server(hello({})
        + QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
            "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "!pause 200", "S: 354 go", "!eof" });
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    const QxtMailMessage mail = makeMail({ "alice@example.org", { "bob@example.org" }, {}, "x\r\n" }, "gone");
    smtp.connectToHost("127.0.0.1", server.port());
    smtp.send(mail);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The arrival of DATA shows that the client is past its checks. The pause of the script
        // then leaves many turns of this 2 ms timer to delete the file before the 354. On later
        // turns remove() finds nothing and just returns false.
        if (server.received().contains("DATA\r\n"))
            QFile::remove(mail.contentFile());
    });
    poll.start(2);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    // There is no "finished" behind the failure, since the connection ends with this mail. The
    // code -1 marks a failure on the client's side.
    QCOMPARE(recorder.events, QStringList { "failed 1 -1 Content file can't open" });
    QVERIFY(!server.received().endsWith(".\r\n"));
    // A failed mail has left the queue, so it is not tried again on a later connection by itself.
    QVERIFY(smtp.pendingIds().isEmpty());
}

// The next mail's content file is opened while the server takes the current
// mail's data. Whatever happens to the file after that and before the next
// MAIL FROM gives what a fresh open there gives: the file as it is then, or
// the failure before MAIL FROM.
void tst_QxtSmtp::nextContentFileChangesDuringUpload_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("sent"); // by the second mail; empty: it fails before MAIL FROM

    QTest::newRow("left alone: sent as it is") << "none" << QByteArray("second\r\n");
    QTest::newRow("removed: failed before MAIL FROM") << "remove" << QByteArray();
    QTest::newRow("replaced by another file: the new one goes out") << "replace" << QByteArray("SECOND\r\n");
    // "second\r\n" and "SECOND\r\n" both have 8 bytes and the path stays the same, so neither the
    // size nor the name shows the change.
    QTest::newRow("rewritten in place, same length: the new text goes out") << "rewrite" << QByteArray("SECOND\r\n");
    QTest::newRow("rewritten in place, longer: the new text goes out")
        << "rewrite longer" << QByteArray("second, longer\r\n");
    // The file itself is not touched. A handle opened before the change would still give the text,
    // but a fresh open with the new password fails, and that is what counts.
    QTest::newRow("application key changed: failed before MAIL FROM") << "key" << QByteArray();
}

void tst_QxtSmtp::nextContentFileChangesDuringUpload()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, sent);

    const QByteArray applicationKey = "application password";
    PasswordHolder::instance()->setPassword(applicationKey);
    const QxtMailMessage first = makeMail({ "alice@example.org", { "bob@example.org" }, {}, "first\r\n" }, "first");
    const QxtMailMessage second = makeMail({ "alice@example.org", { "bob@example.org" }, {}, "second\r\n" }, "second");
    // Started once both files are written. The change below waits until 20 ms have passed on this
    // clock.
    QElapsedTimer sinceWritten;
    sinceWritten.start();

    const QStringList mailStart { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
        "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go" };
    // The second file is open once the first mail's data is out; the pause
    // before its answer leaves time for the change.
    QStringList script = hello({}) + mailStart + QStringList { "C: first", "C: .", "!pause 200", "S: 250 ok" };
    // The second mail fails before MAIL FROM, so the server sees its RSET and nothing more.
    if (sent.isEmpty())
        script += QStringList { "C: RSET", "S: 250 ok" };
    else
        script += mailStart + dataLines(wireData(sent)) + QStringList { "S: 250 ok" };
    ScriptedServer server(script);
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    smtp.connectToHost("127.0.0.1", server.port());
    smtp.send(first);
    smtp.send(second);

    // A file's times tell a change apart only once the clock has moved on.
    bool changed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Acts once, when the first mail's terminator has arrived and the files are old enough.
        // Until both hold, the timer simply tries again 2 ms later, within the pause that the
        // script keeps before its answer.
        if (changed || !server.received().contains("first\r\n.\r\n") || sinceWritten.elapsed() < 20)
            return;
        changed = true;
        const QString path = second.contentFile();
        if (change == "remove") {
            QFile::remove(path);
        } else if (change == "replace") {
            const QString other = writeContent("replacement", "SECOND\r\n");
            // QFile::rename does not replace an existing file, so the old one has to go first. The
            // path then leads to a different file, even if the old one is still open in the
            // client.
            QFile::remove(path);
            QFile::rename(other, path);
        } else if (change.startsWith("rewrite")) {
            // Uses the key the file was first written with, and truncates it in place: the same
            // file gets new content, unlike in the "replace" row.
            CryptFileDevice file(path, applicationKey, PasswordHolder::instance()->salt());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(change == "rewrite" ? "SECOND\r\n" : "second, longer\r\n");
            file.close();
        } else if (change == "key") {
            PasswordHolder::instance()->setPassword("another application password");
        }
    });
    poll.start(2);
    const bool consumed = server.waitForConsumed();
    PasswordHolder::instance()->setPassword(QByteArray());
    QVERIFY2(consumed, qPrintable(server.report()));
    // Without this check a run in which the timer never got to the change would look like a pass.
    // The "none" row sets the flag too, although it changes nothing.
    QVERIFY(changed);
    const QStringList events = sent.isEmpty()
        ? QStringList { "sent 1", "failed 2 -1 Content file can't open", "finished" }
        : QStringList { "sent 1", "sent 2", "finished" };
    QTRY_COMPARE(recorder.events, events);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    // A sent mail takes its content file with it, and "remove" has already deleted it. Of the six
    // rows this leaves "key" as the one where the file must still be there.
    QCOMPARE(QFile::exists(second.contentFile()), sent.isEmpty() && change != "remove");
}

void tst_QxtSmtp::cancelBeforeUpload()
{
    // Ends with the first mail's answer. A second RSET or MAIL FROM would have no line here, so
    // the cancelled mail must leave no trace on the wire.
    ScriptedServer server(hello({})
        + QStringList { "!pause 100", "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
            "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go", "C: first", "C: .", "S: 250 ok" });
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    smtp.connectToHost("127.0.0.1", server.port());
    smtp.send(makeMail({ "alice@example.org", { "bob@example.org" }, {}, "first\r\n" }, "first"));
    const QxtMailMessage second = makeMail({ "alice@example.org", { "bob@example.org" }, {}, "second\r\n" }, "second");
    smtp.send(second);
    // The event loop has not run since send(), so nothing of the second mail can have gone out.
    // The next line asks for the ids at once: cancel() has to take the mail off the queue before
    // it returns.
    smtp.cancel({ 2 });
    QCOMPARE(smtp.pendingIds(), QList<int> { 1 });
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, QStringList({ "sent 1", "finished" }));
    QVERIFY(QFile::exists(second.contentFile())); // it goes back to the outbox, rebuilt or not
}

// Cancelled after MAIL FROM, before the data: RSET instead of DATA, no signal,
// and the content file stays for a later run. Its MAIL FROM and RCPT TO may
// also wait behind a pipelined RSET: the same once their answers are in.
void tst_QxtSmtp::cancelBeforeData_data()
{
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("name");
    // The cancel falls into the pause, when RCPT TO is sent but not yet answered. The client must
    // read that 250 first and then send the RSET in place of DATA.
    QTest::newRow("after RCPT TO") << QStringList {}
                                   << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>",
                                          "S: 250 ok", "C: RCPT TO:<bob@example.org>", "!pause 200", "S: 250 ok",
                                          "C: RSET", "S: 250 ok" }
                                   << QStringLiteral("before-data");
    // Here three answers are still due when the cancel comes, so the RSET that undoes the mail has
    // to wait for the third of them.
    QTest::newRow("behind a pipelined RSET")
        << QStringList { "PIPELINING" }
        << QStringList { "C: RSET", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>", "!pause 200",
               "S: 250 ok", "S: 250 ok", "S: 250 ok", "C: RSET", "S: 250 ok" }
        << QStringLiteral("behind-reset");
}

void tst_QxtSmtp::cancelBeforeData()
{
    QFETCH(QStringList, keywords);
    QFETCH(QStringList, script);
    QFETCH(QString, name);
    ScriptedServer server(hello(keywords) + script);
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    const QxtMailMessage mail = makeMail({ "alice@example.org", { "bob@example.org" }, {}, "x\r\n" }, name);
    smtp.connectToHost("127.0.0.1", server.port());
    const int id = smtp.send(mail);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // RCPT TO is the last command before the pause in both scripts. The timer is stopped
        // before the call, so the mail is cancelled once.
        if (server.received().contains("RCPT TO")) {
            poll.stop();
            smtp.cancel({ id });
        }
    });
    poll.start(2);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    // The cancelled mail itself gives no signal, but the queue is empty afterwards, and that is
    // still reported.
    QTRY_COMPARE(recorder.events, QStringList { "finished" });
    QVERIFY(QFile::exists(mail.contentFile()));
    QVERIFY(smtp.pendingIds().isEmpty());
}

// Cancelled while its body is being uploaded: the connection is dropped with
// no terminator, the content file is deleted, and nothing is reported.
void tst_QxtSmtp::cancelDuringUpload()
{
    ScriptedServer server(hello({})
        + QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
            "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go", "!drain" });
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    QByteArray content;
    // Four megabytes are far more than the 20000 bytes that trigger the cancel below, so a large
    // part of the body is still to come at that moment.
    while (content.size() < 4 * 1024 * 1024)
        content += QByteArray(70, 'x') + "\r\n";
    const QxtMailMessage mail = makeMail({ "alice@example.org", { "bob@example.org" }, {}, content }, "big");
    smtp.connectToHost("127.0.0.1", server.port());
    const int id = smtp.send(mail);
    bool cancelled = false;
    QObject::connect(smtp.socket(), &QSslSocket::bytesWritten, [&] {
        // The dialogue before the body is short, so more than 20000 bytes received means that the
        // body is on its way. The flag keeps it at one cancel, since bytesWritten comes again and
        // again during an upload.
        if (!cancelled && server.received().contains("DATA\r\n") && server.received().size() > 20000) {
            cancelled = true;
            smtp.cancel({ id });
        }
    });
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QVERIFY(cancelled);
    QVERIFY(!QFile::exists(mail.contentFile()));
    // Less than the content has arrived, so the upload was really cut short and not just finished
    // without a report.
    QVERIFY(server.received().size() < content.size());
    QVERIFY(!server.received().endsWith("\r\n.\r\n"));
    QCOMPARE(recorder.events, QStringList());
    QCOMPARE(smtp.socket()->state(), QAbstractSocket::UnconnectedState);
}

// Server lines that come while the body is still going out: the rest of a
// multi-line 354 answer leaves the upload going on; a refusal fails the mail
// with the server's line and ends the connection, since the server would take
// anything sent after it (an RSET, the next mail) for message text.
void tst_QxtSmtp::lineDuringUpload_data()
{
    QTest::addColumn<QStringList>("answer"); // to DATA, in one write
    QTest::addColumn<int>("size"); // of the content
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QStringList>("events");
    // The first line of the answer already has the code 354. The second is the rest of the same
    // reply and must not be taken for the server's verdict on the mail.
    QTest::newRow("354 continuation: the upload goes on")
        << QStringList { "S: 354-go", "S: 354 ahead" } << 200 * 1024 << true << QStringList { "sent 1", "finished" };
    QTest::newRow("refusal: the mail fails and the connection ends") << QStringList { "S: 354 go",
        "S: 452 out of space" } << 200 * 1024 << false << QStringList { "failed 1 452 452 out of space" };
    // A line of one character has no room for a code and a separator. It still counts as a refusal
    // and must be handled without reading past its end.
    QTest::newRow("short line: the mail fails and the connection ends")
        << QStringList { "S: 354 go", "S: 5" } << 200 * 1024 << false << QStringList { "failed 1 5 5" };
    // A body of 100 bytes could go out together with its terminator in one step. The client
    // therefore has to look at the line behind the go-ahead before it starts, or the mail would be
    // complete on a server that refused it.
    QTest::newRow("refusal with the go-ahead, short mail: none of it goes out") << QStringList { "S: 354 go",
        "S: 452 out of space" } << 100 << false << QStringList { "failed 1 452 452 out of space" };
    QTest::newRow("continuation with the go-ahead, short mail: the upload goes on")
        << QStringList { "S: 354-go", "S: 354 ahead" } << 100 << true << QStringList { "sent 1", "finished" };
}

void tst_QxtSmtp::lineDuringUpload()
{
    QFETCH(QStringList, answer);
    QFETCH(int, size);
    QFETCH(bool, completes);
    QFETCH(QStringList, events);

    QByteArray content;
    for (int i = 0; content.size() < size; ++i)
        content += "line " + QByteArray::number(i) + "\r\n";
    QStringList script = hello({})
        + QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
              "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA" }
        + answer;
    // With a go-ahead the server expects the whole body line by line. After a refusal it takes
    // whatever may still come, and the checks at the end look at what that was.
    if (completes)
        script += dataLines(wireData(content)) + QStringList { "S: 250 ok" };
    else
        script += QStringList { "!drain" };
    ScriptedServer server(script);
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    const QxtMailMessage mail = makeMail({ "alice@example.org", { "bob@example.org" }, {}, content }, "upload");
    smtp.connectToHost("127.0.0.1", server.port());
    smtp.send(mail);
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, events);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    if (!completes) {
        QTRY_COMPARE(smtp.socket()->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!server.received().endsWith("\r\n.\r\n"));
        // The refusal came in the same read as the go-ahead: it is seen
        // before any of the message goes out.
        QVERIFY2(server.received().endsWith("DATA\r\n"), server.received().right(40).constData());
        QVERIFY(QFile::exists(mail.contentFile())); // kept for the next try
    }
}

// Message data of every size arrives whole and in order, terminator last,
// two mails in a row: pieces smaller and larger than what is handed to the
// socket at once, more than one turn of the event loop sends, and more than
// the kernel takes before the server reads (the rest waits in the socket).
void tst_QxtSmtp::bodySizes_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("size");
    for (const bool tls : { false, true }) {
        const char *mode = tls ? "TLS" : "plain";
        // The minus is applied before the stream operator, so the size is 65535. The next rows
        // have 65537, 262244 and 3145735 bytes.
        QTest::addRow("%s, one byte short of a piece", mode) << tls << 64 * 1024 - 1;
        QTest::addRow("%s, just over a piece", mode) << tls << 64 * 1024 + 1;
        QTest::addRow("%s, just over a turn", mode) << tls << 256 * 1024 + 100;
        QTest::addRow("%s, several megabytes", mode) << tls << 3 * 1024 * 1024 + 7;
    }
}

void tst_QxtSmtp::bodySizes()
{
    QFETCH(bool, tls);
    QFETCH(int, size);

    QList<QByteArray> contents;
    for (int mail = 0; mail < 2; ++mail) {
        QByteArray content;
        // Each line carries the number of its mail and its own number, so a piece that is lost,
        // doubled or out of place shows as a wrong line. Each fiftieth starts with a dot, which
        // keeps dot doubling in play across the borders of the pieces.
        for (int i = 0; content.size() < size; ++i)
            content
                += (i % 50 == 0 ? ".line " : "line ") + QByteArray::number(mail) + " " + QByteArray::number(i) + "\r\n";
        // Brings the content to the exact size of the row. When the cut falls inside a line, the
        // encoder has to add the missing line break before the terminator.
        content.truncate(size); // the last line may end without a break
        contents << content;
    }
    QStringList script = hello({});
    for (const QByteArray &content : contents)
        script += QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
            "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA", "S: 354 go" }
            + dataLines(wireData(content)) + QStringList { "S: 250 ok" };
    const TestCa &ca = TestCa::instance();
    ScriptedServer server(script);
    server.setCertificate(ca.serverCertificate, ca.serverKey);
    server.setImplicitTls(tls);
    QVERIFY(server.start());
    QxtSmtp smtp;
    TlsPeerPolicy policy;
    policy.addCaCertificates({ ca.caCertificate });
    smtp.setTlsPeerPolicy(policy);
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    QList<QxtMailMessage> mails;
    for (int i = 0; i < contents.size(); ++i)
        mails << makeMail({ "alice@example.org", { "bob@example.org" }, {}, contents.at(i) }, QString("big%1").arg(i));
    if (tls)
        smtp.connectToSecureHost("127.0.0.1", server.port());
    else
        smtp.connectToHost("127.0.0.1", server.port());
    for (const QxtMailMessage &mail : mails)
        smtp.send(mail);
    // Allows more time than the other tests do, as two mails of several megabytes are compared
    // line by line.
    QVERIFY2(server.waitForConsumed(30000), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, QStringList({ "sent 1", "sent 2", "finished" }));
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    for (const QxtMailMessage &mail : mails)
        QVERIFY(!QFile::exists(mail.contentFile()));
}

void tst_QxtSmtp::refusedConnectionIsReported()
{
    // Port 0 lets the system pick a free port. Once the probe is closed nothing listens there, so
    // the connection is refused at once and the test does not depend on a fixed number.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QxtSmtp smtp;
    Recorder recorder;
    recorder.attach(&smtp);
    smtp.connectToHost("127.0.0.1", port);
    QTRY_COMPARE(recorder.events, QStringList { "connectionFailed" });
}

// The server closes at once after EHLO with 421: the connection fails with
// the server's line, and the mail waiting for the login is still queued, for
// the owner to send on a later connection.
void tst_QxtSmtp::serviceClosingBeforeLoginKeepsTheQueue()
{
    ScriptedServer server({ "S: 220 mail.test ESMTP", ehlo(), "S: 421 mail.test shutting down", "!eof" });
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    QByteArray text;
    connect(&smtp, QOverload<const QByteArray &>::of(&QxtSmtp::connectionFailed),
        [&](const QByteArray &why) { text = why; });
    smtp.connectToHost("127.0.0.1", server.port());
    const int id = smtp.send(makeMail({ "alice@example.org", { "bob@example.org" }, {}, "x\r\n" }, "closing"));
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, QStringList { "connectionFailed" });
    // The text is the server's line with its code but without the line end.
    QCOMPARE(text, QByteArray("421 mail.test shutting down"));
    QCOMPARE(smtp.pendingIds(), QList<int> { id });
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    QTRY_COMPARE(smtp.socket()->state(), QAbstractSocket::UnconnectedState);
}

// Lines that do not end in CRLF are told at once, not after the minutes a
// command may wait for its answer. (The scripted server adds CRLF to each
// line: "x\n" goes out as "x\n\r\n".)
void tst_QxtSmtp::malformedLineEnds_data()
{
    QTest::addColumn<QStringList>("script");
    // Tells whether the login is over before the bad line comes. In the last row it is, so a mail
    // is being sent when the connection fails.
    QTest::addColumn<bool>("authenticated");
    QTest::newRow("greeting ending in LF alone") << QStringList { "S: 220 mail.test\n", "!eof" } << false;
    QTest::newRow("EHLO answer in LF lines")
        << QStringList { "S: 220 mail.test", ehlo(), "S: 250-mail.test\n250 SIZE 1000\n", "!eof" } << false;
    // The CR comes without an LF behind it. As with a bare LF, the client must not wait for a
    // proper end, since the rest may not come.
    QTest::newRow("EHLO answer in CR lines")
        << QStringList { "S: 220 mail.test", ehlo(), "S: 250-mail.test\r250 SIZE 1000\r", "!eof" } << false;
    QTest::newRow("RSET answer ending in LF alone")
        << QStringList { "S: 220 mail.test", ehlo(), "S: 250 mail.test", "C: RSET", "S: 250 ok\n", "!eof" } << true;
}

void tst_QxtSmtp::malformedLineEnds()
{
    QFETCH(QStringList, script);
    QFETCH(bool, authenticated);
    ScriptedServer server(script);
    QVERIFY(server.start());
    QxtSmtp smtp;
    smtp.setLocalName(kLocalName);
    smtp.setStartTlsDisabled(true);
    QxtSmtp::AnswerTimeouts timeouts;
    timeouts.command = 600000; // only a CR or LF seen alone may end it
    smtp.setAnswerTimeouts(timeouts);
    Recorder recorder;
    recorder.attach(&smtp);
    QByteArray text;
    connect(&smtp, QOverload<const QByteArray &>::of(&QxtSmtp::connectionFailed),
        [&](const QByteArray &why) { text = why; });
    smtp.connectToHost("127.0.0.1", server.port());
    smtp.send(makeMail({ "alice@example.org", { "bob@example.org" }, {}, "x\r\n" }, "malformed"));
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    // The list is searched and not compared as a whole, because the last row also holds the login.
    // The next lines check the text and the login one by one.
    QTRY_VERIFY(recorder.events.contains("connectionFailed"));
    QCOMPARE(text, QByteArray("The server's answer is malformed"));
    QCOMPARE(recorder.events.contains("authenticated"), authenticated);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
}

// A server that sends megabytes of answer lines at once: the client reads
// them a piece at a time and stops at the bound of one reply, at once,
// whatever the size of the burst, holding little of it.
void tst_QxtSmtp::answerBurstStopsAtTheBound()
{
    // The second burst has ten times the lines of the first. The limit on held bytes below is the
    // same for both, which shows that it does not grow with the input.
    for (const int count : { 50000, 500000 }) {
        QByteArray burst;
        // Each line has 8 bytes with its line end, so the bursts come to about 400,000 and
        // 4,000,000 bytes. All but the last line are continuations, so the reply does not end
        // before the limit is reached.
        for (int i = 0; i < count; ++i)
            burst += "250-X" + QByteArray::number(i % 10) + "\r\n";
        burst += "250 mail.test";
        ScriptedServer server({ "S: 220 mail.test ESMTP", ehlo(), "S: " + QString::fromLatin1(burst), "!drain" });
        QVERIFY(server.start());
        QxtSmtp smtp;
        Recorder recorder;
        preparePlainClient(smtp, recorder);
        QElapsedTimer timer;
        timer.start();
        smtp.connectToHost("127.0.0.1", server.port());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList { "connectionFailed" }, 30000);
        // For information in the log. The time is not checked beyond the 30 seconds of the wait
        // above.
        qInfo("%d lines refused in %lld ms", count, timer.elapsed());
        QVERIFY2(smtp.peakBufferedBytes() <= 2 * SmtpReplyReader::MaxReplyBytes + SmtpReplyReader::ReadPiece,
            qPrintable(QString::number(smtp.peakBufferedBytes())));
        QTRY_COMPARE(smtp.socket()->state(), QAbstractSocket::UnconnectedState);
    }
}

// Any reply may come in several lines (RFC 5321 4.2.1), over several reads:
// the client acts on its last line only, in every state, with and without
// PIPELINING.
void tst_QxtSmtp::multiLineReplies_data()
{
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<int>("mails");
    QTest::addColumn<QStringList>("script"); // after the EHLO answer, before splitting
    QTest::addColumn<QStringList>("events");

    const MailSpec simple { "alice@example.org", { "bob@example.org" }, {}, "x\r\n" };
    // One mail without its RSET, so a row can place the RSET and its answer in front as separate
    // steps.
    const QStringList mail { "C: MAIL FROM:<alice@example.org>", "S: 250 sender ok", "C: RCPT TO:<bob@example.org>",
        "S: 250 recipient ok", "C: DATA", "S: 354 go ahead", "C: x", "C: .", "S: 250 queued" };
    const QStringList pipelined { "C: RSET", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>",
        "S: 250 reset", "S: 250 sender ok", "S: 250 recipient ok", "C: DATA", "S: 354 go ahead", "C: x", "C: .",
        "S: 250 queued" };
    const QStringList sent { "sent 1", "sent 2", "finished" };
    for (const bool pause : { true, false }) {
        // multiLineReplies() looks for the word "several" in the row's name to decide on the
        // pause. A change of this text has to keep that word here and out of the other names.
        const char *how = pause ? "over several reads" : "in one read";
        QTest::addRow("one command at a time, %s", how)
            << QStringList() << 2
            << QStringList { "C: RSET", "S: 250 reset" } + mail + QStringList { "C: RSET", "S: 250 reset" } + mail
            << sent;
        QTest::addRow("PIPELINING, %s", how) << QStringList { "PIPELINING" } << 2 << pipelined + pipelined << sent;
        // The 550 comes in two lines as well. The client has to report the recipient once, not
        // once for each line, and then go on with the second mail.
        QTest::addRow("PIPELINING, recipient refused, %s", how)
            << QStringList { "PIPELINING" } << 2
            << QStringList { "C: RSET", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>",
                   "S: 250 reset", "S: 250 sender ok", "S: 550 no such user", "C: RSET", "S: 250 reset",
                   "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>", "S: 250 sender ok",
                   "S: 250 recipient ok", "C: DATA", "S: 354 go ahead", "C: x", "C: .", "S: 250 queued" }
            << QStringList { "recipientRejected 1 bob@example.org", "sent 2", "finished" };
        // mid() drops the last item, "S: 250 queued", and the refusal takes its place.
        QTest::addRow("final answer refused, %s", how)
            << QStringList { "PIPELINING" } << 1
            << pipelined.mid(0, pipelined.size() - 1) + QStringList { "S: 554 rejected as spam" }
            << QStringList { "failed 1 554 554 rejected as spam", "finished" };
    }
}

void tst_QxtSmtp::multiLineReplies()
{
    QFETCH(QStringList, keywords);
    QFETCH(int, mails);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    const bool pause = QByteArray(QTest::currentDataTag()).contains("several");
    ScriptedServer server(splitReplies(hello(keywords) + script, pause));
    // With PIPELINING the client rightly sends several commands before the first answer, so the
    // strict order of lockstep holds just for the rows without it.
    server.setLockstep(!keywords.contains("PIPELINING"));
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    smtp.connectToHost("127.0.0.1", server.port());
    for (int i = 0; i < mails; ++i)
        smtp.send(makeMail({ "alice@example.org", { "bob@example.org" }, {}, "x\r\n" }, QString("multi%1").arg(i)));
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, events);
    QTest::qWait(20);
    QCOMPARE(recorder.events, events);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
    // If a first line had been counted as a whole reply, the second would be one too many and end
    // the connection. That it is still open shows that each pair counted as one.
    QCOMPARE(smtp.socket()->state(), QAbstractSocket::ConnectedState);
}

// A reply that cannot answer the command it would belong to ends the
// connection: nothing more is sent on a dialogue out of step.
void tst_QxtSmtp::repliesOutOfStep_data()
{
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<QStringList>("script"); // after the EHLO answer
    QTest::addColumn<QStringList>("events");

    // The dialogue up to DATA with its answer left off, so that a row can begin right with a wrong
    // one.
    const QStringList toData { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>", "S: 250 ok",
        "C: RCPT TO:<bob@example.org>", "S: 250 ok", "C: DATA" };
    // The hyphen after 250 announces another line of the same reply, and that line must carry the
    // same code. Here it does not, so neither code can be trusted as the answer to the RSET.
    QTest::newRow("a reply whose lines change their code")
        << QStringList() << QStringList { "C: RSET", "S: 250-reset", "S: 354 go", "!eof" }
        << QStringList { "connectionFailed" };
    // In the same write as the EHLO answer: before the RSET that follows it.
    QTest::newRow("a reply before its command went out")
        << QStringList() << QStringList { "S: 250 surplus", "!eof" } << QStringList { "connectionFailed" };
    // The three commands are answered by the first three lines. The fourth 250 belongs to none of
    // them and must not be kept as the answer to a later one.
    QTest::newRow("PIPELINING: one reply more than commands")
        << QStringList { "PIPELINING" }
        << QStringList { "C: RSET", "C: MAIL FROM:<alice@example.org>", "C: RCPT TO:<bob@example.org>", "S: 250 ok",
               "S: 250 ok", "S: 250 ok", "S: 250 ok", "!eof" }
        << QStringList { "connectionFailed" };
    // A 250 is a success elsewhere, but after DATA the client needs a 354 before it may send text.
    QTest::newRow("250 to DATA") << QStringList() << toData + QStringList { "S: 250 ok", "!eof" }
                                 << QStringList { "connectionFailed" };
    // The other way round: 354 is a known code, but MAIL FROM cannot be answered by it.
    QTest::newRow("354 to MAIL") << QStringList()
                                 << QStringList { "C: RSET", "S: 250 ok", "C: MAIL FROM:<alice@example.org>",
                                        "S: 354 go", "!eof" }
                                 << QStringList { "connectionFailed" };
    // The second of the three characters is no digit, so the line has no code, although it begins
    // like a success.
    QTest::newRow("a reply without a code")
        << QStringList() << QStringList { "C: RSET", "S: 2x0 ok", "!eof" } << QStringList { "connectionFailed" };
    // Sent with the go-ahead, before any data: not the answer to the data.
    QTest::newRow("250 right after 354 is not the final answer")
        << QStringList() << toData + QStringList { "S: 354 go", "S: 250 ok", "!eof" }
        << QStringList { "failed 1 250 250 ok" };
    // The mail is already reported as sent and stays so. The late 421 ends the connection and is
    // told as such, not as a failure of the mail.
    QTest::newRow("a reply while nothing is due")
        << QStringList()
        << toData + QStringList { "S: 354 go", "C: x", "C: .", "S: 250 queued", "!pause 50", "S: 421 idle", "!eof" }
        << QStringList { "sent 1", "finished", "connectionFailed" };
}

void tst_QxtSmtp::repliesOutOfStep()
{
    QFETCH(QStringList, keywords);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);

    ScriptedServer server(hello(keywords) + script);
    QVERIFY(server.start());
    QxtSmtp smtp;
    Recorder recorder;
    preparePlainClient(smtp, recorder);
    smtp.connectToHost("127.0.0.1", server.port());
    smtp.send(makeMail({ "alice@example.org", { "bob@example.org" }, {}, "x\r\n" }, "step"));
    QVERIFY2(server.waitForConsumed(), qPrintable(server.report()));
    QTRY_COMPARE(recorder.events, events);
    // The events are compared again after the connection is down, since closing it must not add a
    // second failure.
    QTRY_COMPARE(smtp.socket()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(recorder.events, events);
    QVERIFY2(!server.hasFailed(), qPrintable(server.report()));
}

// Starts the tests on a QCoreApplication: they need an event loop for sockets and timers, but no
// display. The include below brings in the moc code for the Q_OBJECT class, which has to be
// compiled here because the class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_QxtSmtp)
#include "tst_qxtsmtp.moc"
