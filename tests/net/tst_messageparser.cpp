/*
 * Feeds the relay reader with bytes cut into chunks and compares the messages and errors that come
 * out. Messages queue up in the parser until taken, while an error belongs to a single parse call:
 * the next call starts without it, and of several errors in one call the last is kept. A syntax
 * error costs only its own line, and reading resumes after the next LF; a payload over the limit
 * ends the reading of that chunk. The split test rests on these rules to work out what each way of
 * cutting one long stream must report.
 */
#include "RelayV2MessageParser.h"

#include <QTest>

using Relay::V2::Message;
using Relay::V2::MessageParser;

namespace {

// "DATA [7, "abc"]": numbers bare, results OK/FAIL, byte strings quoted with
// LF shown as \n; long byte strings by their size and first bytes.
QString describe(const Message &message)
{
    QStringList arguments;
    for (const QVariant &argument : message.arguments()) {
        // Goes by the stored type and not by what the value could convert to, so a token made of
        // digits would still show in quotes while a number shows bare.
        switch (argument.userType()) {
        case QMetaType::ULongLong:
            arguments << QString::number(argument.toULongLong());
            break;
        case QMetaType::Bool:
            arguments << (argument.toBool() ? "OK" : "FAIL");
            break;
        default: {
            const QByteArray bytes = argument.toByteArray();
            // Keeps the rows with large payloads readable: 262144 times 'x' becomes <262144 bytes
            // xxxx>.
            if (bytes.size() > 40)
                arguments << QString("<%1 bytes %2>").arg(bytes.size()).arg(QString::fromLatin1(bytes.left(4)));
            else
                arguments << '"' + QString::fromLatin1(bytes).replace('\n', "\\n") + '"';
        }
        }
    }
    return QString("%1 [%2]").arg(Relay::V2::commandName(message.command()), arguments.join(", "));
}

struct Outcome
{
    // In the order of delivery, gathered over all chunks.
    QList<Message> messages;
    // One entry per call that reported an error: "text|context".
    QStringList errors;
};

// The parser is passed by reference, so a line or payload begun in one chunk continues in the
// next. The error is read once after each parse call, before the next call can clear it, and the
// queue is then emptied. The result therefore has at most one error per chunk but any number of
// messages.
Outcome feed(MessageParser &parser, const QByteArrayList &chunks)
{
    Outcome outcome;
    for (const QByteArray &chunk : chunks) {
        parser.parse(chunk.constData(), chunk.size());
        if (parser.hasError())
            outcome.errors << parser.errorString() + '|' + QString::fromLatin1(parser.errorContext());
        while (parser.hasMessages())
            outcome.messages << parser.takeMessage();
    }
    return outcome;
}

QStringList describeAll(const QList<Message> &messages)
{
    QStringList out;
    for (const Message &message : messages)
        out << describe(message);
    return out;
}

// Every command shape the reader accepts, payloads holding LF, tokens, and bad
// lines in between (all recoverable ones: nothing stops the reading).
QByteArray mixedStream()
{
    return QByteArray("HELLO: 2\n"
                      "OK\n"
                      "OK: 5\n"
                      "OK:  5   7\n"
                      "\n"
                      "BEGIN_SESSION\n"
                      "BEGIN_SESSION: 11\n"
                      "CLOSED: 4\n"
                      "CONNECT_TO: 42 POP3 17\n"
                      "CONNECT_TO: 42 SMTP\n"
                      "CONNECTED: 7 PMTP 3\n"
                      "hello: 2\n"
                      "CONNECTED: 8 Pmtp2\n"
                      "CONNECTION: 5 OK\n"
                      "CONNECTION: 6 FAIL\n"
                      "DATA: 1 7\nab\ncd\n\n"
                      "DATA: 1 0\n"
                      "KEEPX\n"
                      "DISCONNECT: 9\n"
                      "DISCONNECTED: 10\n"
                      "ERROR: 0 5\nerr\n!"
                      "FAIL: 4\nfail"
                      "FAIL: 4 9\nf\nil"
                      "WATCH: 18446744073709551616\n"
                      "KEEP_ALIVE\n"
                      "KEEP\n"
                      "PEER_ERROR: 3 2\n\n\n"
                      "CONNECT_TO: 1 a-b\n"
                      "QUIT\n"
                      "TRANS: 1 OK\n"
                      "TRANS: 2 FAIL\n"
                      "WATCH: 18446744073709551615\n");
}

// What mixedStream must give, in stream order. Bad and empty lines have no entry here, so a change
// to the stream needs the matching change in this list.
QStringList mixedStreamMessages()
{
    return { "HELLO [2]", "OK []", "OK [5]", "OK [5, 7]", "BEGIN_SESSION []", "BEGIN_SESSION [11]", "CLOSED [4]",
        "CONNECT_TO [42, \"POP3\", 17]", "CONNECT_TO [42, \"SMTP\"]", "CONNECTED [7, \"PMTP\", 3]",
        "CONNECTED [8, \"Pmtp2\"]", "CONNECTION [5, OK]", "CONNECTION [6, FAIL]", "DATA [1, \"ab\\ncd\\n\\n\"]",
        "DATA [1, \"\"]", "DISCONNECT [9]", "DISCONNECTED [10]", "ERROR [0, \"err\\n!\"]", "FAIL [\"fail\"]",
        "FAIL [9, \"f\\nil\"]", "KEEP_ALIVE []", "KEEP []", "PEER_ERROR [3, \"\\n\\n\"]", "QUIT []", "TRANS [1, OK]",
        "TRANS [2, FAIL]", "WATCH [18446744073709551615]" };
}

} // namespace

// The reader of the relay link: its grammar, its error texts and contexts, and
// that where the received bytes are split never changes what is read.
class tst_MessageParser : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void splitPositionsDoNotMatter();
    void payloadLimitStopsTheChunk();
    void endlessTokenIsCutAtTheCap();
};

void tst_MessageParser::parse_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("errors");

    // An expected error is the text, a '|' and the context. An entry that ends at the '|' says
    // that the context is empty.
    const QStringList none;
    const QString syntax = "Syntax error|";

    QTest::newRow("OK alone") << QByteArrayList { "OK\n" } << QStringList { "OK []" } << none;
    QTest::newRow("OK with a session") << QByteArrayList { "OK: 5\n" } << QStringList { "OK [5]" } << none;
    QTest::newRow("OK with a session and a request id")
        << QByteArrayList { "OK: 5 7\n" } << QStringList { "OK [5, 7]" } << none;
    // The colon needs at least one blank after it; more are accepted, as the row with three blanks
    // shows. The context is the offending line without its LF.
    QTest::newRow("no blank after the colon")
        << QByteArrayList { "HELLO:2\n" } << none << QStringList { syntax + "HELLO:2" };
    QTest::newRow("blank before the LF") << QByteArrayList { "HELLO: 2 \n" } << none
                                         << QStringList { syntax + "HELLO: 2 " };
    QTest::newRow("CR before the LF") << QByteArrayList { "HELLO: 2\r\n" } << none
                                      << QStringList { syntax + "HELLO: 2\r" };
    QTest::newRow("name in lower case") << QByteArrayList { "hello: 2\n" } << none
                                        << QStringList { syntax + "hello: 2" };
    QTest::newRow("three blanks after the colon")
        << QByteArrayList { "HELLO:   2\n" } << QStringList { "HELLO [2]" } << none;
    QTest::newRow("several blanks between arguments, leading zeros")
        << QByteArrayList { "OK: 005   0007\n" } << QStringList { "OK [5, 7]" } << none;
    QTest::newRow("empty lines are skipped") << QByteArrayList { "\n\nKEEP\n\n" } << QStringList { "KEEP []" } << none;
    QTest::newRow("payload followed by the next line in one chunk")
        << QByteArrayList { "DATA: 7 3\nabcKEEP\n" } << QStringList { "DATA [7, \"abc\"]", "KEEP []" } << none;
    QTest::newRow("payload holding LF is delivered whole")
        << QByteArrayList { "DATA: 1 5\na\nb\n\nKEEP\n" } << QStringList { "DATA [1, \"a\\nb\\n\\n\"]", "KEEP []" }
        << none;
    // 262144 is 256 * 1024 and still allowed. The message is complete with its last payload byte,
    // so no LF is needed to deliver it.
    QTest::newRow("largest payload accepted") << QByteArrayList { "DATA: 1 262144\n" + QByteArray(262144, 'x') }
                                              << QStringList { "DATA [1, <262144 bytes xxxx>]" } << none;
    // Unlike a syntax error, this one does not let the reader go on at the next line: KEEP is not
    // delivered, and there is no context.
    QTest::newRow("payload one byte over the limit")
        << QByteArrayList { "DATA: 1 262145\nKEEP\n" } << none << QStringList { "Maximum data chunk len is 262144|" };
    QTest::newRow("largest 64-bit number")
        << QByteArrayList { "WATCH: 18446744073709551615\n" } << QStringList { "WATCH [18446744073709551615]" } << none;
    // 2^64 does not fit in 64 bits, and it is reported with a text of its own instead of being
    // wrapped to 0.
    QTest::newRow("64-bit number plus one")
        << QByteArrayList { "WATCH: 18446744073709551616\n" } << none
        << QStringList { "Integer overflow (64-bit unsigned)|WATCH: 18446744073709551616" };
    // The command has a name and a code, but the reader does not accept it as input; the same
    // holds for CODE in the next row.
    QTest::newRow("GET_CLIENTS is not read")
        << QByteArrayList { "GET_CLIENTS\n" } << none << QStringList { syntax + "GET_CLIENTS" };
    QTest::newRow("CODE is not read") << QByteArrayList { "CODE: 1\n" } << none << QStringList { syntax + "CODE: 1" };
    QTest::newRow("CONNECT_TO with a token")
        << QByteArrayList { "CONNECT_TO: 12 PMTP\n" } << QStringList { "CONNECT_TO [12, \"PMTP\"]" } << none;
    QTest::newRow("CONNECT_TO with a token and a request id")
        << QByteArrayList { "CONNECT_TO: 12 PMTP 3\n" } << QStringList { "CONNECT_TO [12, \"PMTP\", 3]" } << none;
    QTest::newRow("hyphen in a token") << QByteArrayList { "CONNECT_TO: 12 PM-TP\n" } << none
                                       << QStringList { syntax + "CONNECT_TO: 12 PM-TP" };
    QTest::newRow("bad first line, good second line")
        << QByteArrayList { "HELLO: x\nKEEP\n" } << QStringList { "KEEP []" } << QStringList { syntax + "HELLO: x" };
    // The context can begin before the bad line. Here it includes the good KEEP line, although
    // that message was delivered.
    QTest::newRow("line with an unknown first letter reaches back to the mark")
        << QByteArrayList { "KEEP\nXYZ\n" } << QStringList { "KEEP []" } << QStringList { syntax + "KEEP\nXYZ" };
    QTest::newRow("name with a byte too many")
        << QByteArrayList { "KEEPX\n" } << none << QStringList { syntax + "KEEPX" };
    QTest::newRow("bad result, then a good line")
        << QByteArrayList { "CONNECTION: 5 XX\nHELLO: 2\n" } << QStringList { "HELLO [2]" }
        << QStringList { syntax + "CONNECTION: 5 XX" };
    QTest::newRow("result other than OK or FAIL")
        << QByteArrayList { "TRANS: 1 OKAY\n" } << none << QStringList { syntax + "TRANS: 1 OKAY" };
    QTest::newRow("DATA of length 0 is an empty payload")
        << QByteArrayList { "DATA: 3 0\nKEEP\n" } << QStringList { "DATA [3, \"\"]", "KEEP []" } << none;
    // The first number of FAIL is its length, so 0 announces an empty payload and 9 is the number
    // delivered.
    QTest::newRow("FAIL of length 0 is an empty text")
        << QByteArrayList { "FAIL: 0 9\n", "OK\n" } << QStringList { "FAIL [9, \"\"]", "OK []" } << none;
    QTest::newRow("token of 256 bytes accepted") << QByteArrayList { "CONNECT_TO: 1 " + QByteArray(256, 'A') + "\n" }
                                                 << QStringList { "CONNECT_TO [1, <256 bytes AAAA>]" } << none;
    // 200 + 57 bytes pass the limit of 256 by one in the second chunk. The LF arrives in the
    // third, which ends the bad line and lets KEEP through without a second error.
    QTest::newRow("token of 257 bytes refused, across chunks")
        << QByteArrayList { "CONNECT_TO: 1 " + QByteArray(200, 'A'), QByteArray(57, 'A'), "\nKEEP\n" }
        << QStringList { "KEEP []" } << QStringList { "Syntax error|" };
    QTest::newRow("name alone where an argument is required")
        << QByteArrayList { "CLOSED\n" } << none << QStringList { syntax + "CLOSED" };
    QTest::newRow("argument where none is allowed")
        << QByteArrayList { "QUIT: 1\n" } << none << QStringList { syntax + "QUIT: 1" };
    QTest::newRow("missing second argument")
        << QByteArrayList { "TRANS: 1\n" } << none << QStringList { syntax + "TRANS: 1" };
    QTest::newRow("third argument where two is the most")
        << QByteArrayList { "OK: 1 2 3\n" } << none << QStringList { syntax + "OK: 1 2 3" };
    // Each command name follows the previous payload directly, so only the announced length tells
    // the reader where a payload ends. "FAIL: 4" has no number besides the length, and its message
    // holds the text alone.
    QTest::newRow("every payload command")
        << QByteArrayList { "ERROR: 0 5\nhelloFAIL: 4\nabcdFAIL: 4 9\nabcdPEER_ERROR: 2 3\nxyz" }
        << QStringList { "ERROR [0, \"hello\"]", "FAIL [\"abcd\"]", "FAIL [9, \"abcd\"]", "PEER_ERROR [2, \"xyz\"]" }
        << none;
    QTest::newRow("the rest of the commands")
        << QByteArrayList { "BEGIN_SESSION\nBEGIN_SESSION: 3\nCLOSED: 4\nCONNECTED: 7 POP3\nCONNECTED: 7 POP3 "
                            "9\nCONNECTION: 5 FAIL\nDISCONNECT: 9\nDISCONNECTED: 9\nKEEP_ALIVE\nQUIT\nTRANS: 1 "
                            "OK\nWATCH: 1\n" }
        << QStringList { "BEGIN_SESSION []", "BEGIN_SESSION [3]", "CLOSED [4]", "CONNECTED [7, \"POP3\"]",
               "CONNECTED [7, \"POP3\", 9]", "CONNECTION [5, FAIL]", "DISCONNECT [9]", "DISCONNECTED [9]",
               "KEEP_ALIVE []", "QUIT []", "TRANS [1, OK]", "WATCH [1]" }
        << none;
    // The error is raised in the first chunk, where the end of the line is not yet known, so the
    // context stays empty. The rest of the line, "yz", is skipped silently.
    QTest::newRow("error whose LF comes in the next chunk has no context")
        << QByteArrayList { "HELLO: x", "yz\nKEEP\n" } << QStringList { "KEEP []" } << QStringList { "Syntax error|" };
    // Only bytes of the current chunk can be quoted, so the "HELL" received earlier is missing
    // from the context.
    QTest::newRow("error in a line begun in an earlier chunk reaches back to the chunk start")
        << QByteArrayList { "HELL", "O: x\n" } << none << QStringList { syntax + "O: x" };
    // KEEPX is an error as well, but the later one in the same chunk replaces it.
    QTest::newRow("last of two errors in one chunk is reported")
        << QByteArrayList { "KEEPX\nHELLO: y\n" } << none << QStringList { syntax + "HELLO: y" };
}

void tst_MessageParser::parse()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, errors);

    // A new parser for each row, so no unfinished line or skipped input carries over from the row
    // before.
    MessageParser parser;
    const Outcome outcome = feed(parser, chunks);
    QCOMPARE(describeAll(outcome.messages), messages);
    QCOMPARE(outcome.errors, errors);
}

// Establishes a reference by feeding the stream byte by byte, then requires the same messages for
// the unsplit stream, for each cut into two pieces and for cuts into three with a middle piece of
// three bytes. Error texts are predicted from the reference, while contexts are left out because
// they depend on where the chunks begin.
void tst_MessageParser::splitPositionsDoNotMatter()
{
    const QByteArray input = mixedStream();

    // Where each error is raised: fed one byte at a time, a call reports the
    // error its one byte caused.
    QList<QPair<int, QString>> raised;
    QList<Message> expected;
    {
        MessageParser parser;
        for (int i = 0; i < input.size(); ++i) {
            parser.parse(input.constData() + i, 1);
            // With one byte per call, i is the exact offset of the byte that raised the error, and
            // no error can hide another.
            if (parser.hasError())
                raised << qMakePair(i, parser.errorString());
            while (parser.hasMessages())
                expected << parser.takeMessage();
        }
    }
    // Ties the reference to the hand-written list; without this, a fault common to all ways of
    // cutting would go unnoticed.
    QCOMPARE(describeAll(expected), mixedStreamMessages());
    QCOMPARE(raised.size(), 4);

    // A chunk reports the last error raised by one of its bytes.
    auto expectedErrors = [&](const QList<int> &cuts) {
        QStringList out;
        for (int c = 0; c + 1 < cuts.size(); ++c) {
            QString last;
            for (const auto &error : raised) {
                if (error.first >= cuts[c] && error.first < cuts[c + 1])
                    last = error.second;
            }
            // An empty text means that no error fell into this piece, which works because the
            // error texts themselves are not empty.
            if (!last.isEmpty())
                out << last;
        }
        return out;
    };
    // Each run needs a parser of its own, as state left by the previous cuts would spoil the
    // comparison.
    auto run = [&](const QList<int> &cuts) {
        MessageParser parser;
        QList<Message> messages;
        QStringList errors;
        for (int c = 0; c + 1 < cuts.size(); ++c) {
            parser.parse(input.constData() + cuts[c], cuts[c + 1] - cuts[c]);
            if (parser.hasError())
                errors << parser.errorString();
            while (parser.hasMessages())
                messages << parser.takeMessage();
        }
        // A failing check returns from the lambda only and not from the test. That is why the
        // loops below ask currentTestFailed() after each run; otherwise one fault would be
        // reported for nearly every cut.
        QVERIFY2(messages == expected, qPrintable(QString("cuts %1").arg(cuts[1])));
        QCOMPARE(errors, expectedErrors(cuts));
    };

    run({ 0, int(input.size()) });
    // Cuts run from 1 to size - 1, so neither piece is empty.
    for (int cut = 1; cut < input.size(); ++cut) {
        run({ 0, cut, int(input.size()) });
        if (QTest::currentTestFailed())
            return;
    }
    // Three pieces with the middle one short, so tokens and payloads span
    // three chunks.
    for (int cut = 1; cut + 3 < input.size(); ++cut) {
        run({ 0, cut, cut + 3, int(input.size()) });
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_MessageParser::payloadLimitStopsTheChunk()
{
    // The caller closes the link on this error; nothing after it in the chunk
    // is delivered, and what came before it is.
    MessageParser parser;
    // The ten bytes and QUIT stand in the same chunk as the refused length. QUIT must not come out
    // as a command, even though it is a valid line by itself once the reader resynchronises at an
    // LF.
    const QByteArray chunk = "KEEP\nDATA: 1 262145\n" + QByteArray(10, 'x') + "QUIT\n";
    parser.parse(chunk.constData(), chunk.size());
    QVERIFY(parser.hasError());
    QCOMPARE(parser.errorString(), QString("Maximum data chunk len is 262144"));
    QVERIFY(parser.errorContext().isEmpty());
    // KEEP was complete before the error, so it must still be waiting in the queue although the
    // call reported a failure.
    QVERIFY(parser.hasMessages());
    QCOMPARE(parser.takeMessage().command(), int(Relay::V2::KEEP));
    QVERIFY(!parser.hasMessages());
}

void tst_MessageParser::endlessTokenIsCutAtTheCap()
{
    // 100 MB of one token in 64 KiB pieces: one "Syntax error", and the reader
    // never holds more than the cap of it.
    MessageParser parser;
    const QByteArray start = "CONNECTED: 1 ";
    parser.parse(start.constData(), start.size());
    // 65536 bytes, far over the 256 allowed for a token, so the first piece already raises the
    // error. About 1526 pieces are sent in all.
    const QByteArray piece(64 * 1024, 'T');
    int errors = 0;
    int largest = 0;
    for (qint64 sent = 0; sent < 100 * 1000 * 1000; sent += piece.size()) {
        parser.parse(piece.constData(), piece.size());
        if (parser.hasError()) {
            ++errors;
            QCOMPARE(parser.errorString(), QString("Syntax error"));
        }
        // Measured after each call, so it records what the parser carries from one chunk to the
        // next.
        largest = qMax(largest, parser.bufferedBytes());
        QVERIFY(!parser.hasMessages());
    }
    // One error for the whole token: later pieces belong to a line already refused and are dropped
    // without a new report.
    QCOMPARE(errors, 1);
    QVERIFY(largest <= MessageParser::MaxTokenLength);
    // While the rest of a refused line is being skipped, nothing of it is kept.
    QCOMPARE(parser.bufferedBytes(), 0);
    // The LF ends the refused line at last, and the KEEP behind it proves that the parser has
    // recovered and can still be used.
    const QByteArray tail = "\nKEEP\n";
    parser.parse(tail.constData(), tail.size());
    QVERIFY(!parser.hasError());
    QCOMPARE(describe(parser.takeMessage()), QString("KEEP []"));
}

QTEST_GUILESS_MAIN(tst_MessageParser)
#include "tst_messageparser.moc"
