/*
 * Checks both directions of the relay line format: a Message is written to a DuplexBuffer, the
 * writes are compared one by one, and their joined bytes go through a MessageParser to give the
 * message back. The round trip is not exact for payload commands, because the length on the line
 * is an argument when writing but is left out of the message that is read. Separate tests fix the
 * command names by code and the conversions made by the argument getters.
 */
#include "DuplexBuffer.h"
#include "RelayV2Message.h"
#include "RelayV2MessageParser.h"

#include <QTest>

using Relay::V2::Message;

// What a relay message looks like on the wire, and the typed argument getters.
class tst_Message : public QObject
{
    Q_OBJECT
private slots:
    void commandNames();
    void writeTo_data();
    void writeTo();
    void getters_data();
    void getters();
};

void tst_Message::commandNames()
{
    // The position in this list is the numeric command code, so the order must follow the enum:
    // BEGIN_SESSION is 0 and WATCH is 20.
    const QStringList names { "BEGIN_SESSION", "CLOSED", "CODE", "CONNECT_TO", "CONNECTED", "CONNECTION", "DATA",
        "DISCONNECT", "DISCONNECTED", "ERROR", "FAIL", "GET_CLIENTS", "GET_CONNECTIONS", "HELLO", "KEEP_ALIVE", "KEEP",
        "OK", "PEER_ERROR", "QUIT", "TRANS", "WATCH" };
    // Comes before the loop because a mismatch ends the test here, before names would be compared
    // with the wrong codes.
    QCOMPARE(int(Relay::V2::CommandCount), names.size());
    for (int code = 0; code < names.size(); ++code)
        QCOMPARE(QString(Relay::V2::commandName(code)), names.at(code));
    // 21 is the first code past the end. A null and an empty QString compare equal, so either
    // result satisfies this check.
    QCOMPARE(QString(Relay::V2::commandName(21)), QString());
}

void tst_Message::writeTo_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QByteArrayList>("writes");

    using namespace Relay::V2;
    const qulonglong n5 = 5;
    QTest::newRow("no arguments, no colon") << int(QUIT) << QVariantList {} << QByteArrayList { "QUIT\n" };
    QTest::newRow("a number") << int(HELLO) << QVariantList { qulonglong(2) } << QByteArrayList { "HELLO: 2\n" };
    // The type held in the QVariant decides the text: false is written as FAIL and true as OK,
    // while a qulonglong 1 is written as the digit.
    QTest::newRow("a number and a result")
        << int(CONNECTION) << QVariantList { n5, false } << QByteArrayList { "CONNECTION: 5 FAIL\n" };
    QTest::newRow("result OK") << int(TRANS) << QVariantList { qulonglong(1), true }
                               << QByteArrayList { "TRANS: 1 OK\n" };
    QTest::newRow("a token between numbers")
        << int(CONNECT_TO) << QVariantList { qulonglong(42), QByteArray("POP3"), qulonglong(7) }
        << QByteArrayList { "CONNECT_TO: 42 POP3 7\n" };
    // The caller supplies the length 3 as an argument beside the payload, so the two must match.
    // The payload has no LF of its own after it.
    QTest::newRow("payload as a second write") << int(DATA) << QVariantList { n5, qulonglong(3), QByteArray("abc") }
                                               << QByteArrayList { "DATA: 5 3\n", "abc" };
    // FAIL alone puts the length first: 4 is the size of "oops" and 9 is the number that belongs
    // to the message.
    QTest::newRow("FAIL with the length before the number")
        << int(FAIL) << QVariantList { qulonglong(4), qulonglong(9), QByteArray("oops") }
        << QByteArrayList { "FAIL: 4 9\n", "oops" };
    // An empty payload must not cause a second, empty write.
    QTest::newRow("empty payload is the line alone")
        << int(DATA) << QVariantList { n5, qulonglong(0), QByteArray() } << QByteArrayList { "DATA: 5 0\n" };
    QTest::newRow("payload holding LF") << int(ERROR)
                                        << QVariantList { qulonglong(0), qulonglong(3), QByteArray("a\nb") }
                                        << QByteArrayList { "ERROR: 0 3\n", "a\nb" };
}

void tst_Message::writeTo()
{
    QFETCH(int, command);
    QFETCH(QVariantList, arguments);
    QFETCH(QByteArrayList, writes);

    DuplexBuffer device;
    const Message message(command, arguments);
    message.writeTo(&device);
    QCOMPARE(device.takeWrites(), writes);

    // What was written reads back as the same message, less the length.
    QVariantList delivered = arguments;
    // Drops the length the parser keeps to itself. For DATA, {5, 3, "abc"} becomes {5, "abc"}; for
    // FAIL, {4, 9, "oops"} becomes {9, "oops"}.
    if (Message::isPayloadCommand(command))
        delivered.removeAt(command == Relay::V2::FAIL ? 0 : 1);
    const QByteArray bytes = writes.join();
    Relay::V2::MessageParser parser;
    parser.parse(bytes.constData(), bytes.size());
    QVERIFY(!parser.hasError());
    QVERIFY(parser.hasMessages());
    QVERIFY(parser.takeMessage() == Message(command, delivered));
}

void tst_Message::getters_data()
{
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<qulonglong>("number");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("bytes");

    // Each row reads one argument through all three getters, whatever type it was stored as.
    QTest::newRow("number") << QVariant(qulonglong(12)) << qulonglong(12) << true << QByteArray("12");
    QTest::newRow("zero") << QVariant(qulonglong(0)) << qulonglong(0) << false << QByteArray("0");
    QTest::newRow("result OK") << QVariant(true) << qulonglong(1) << true << QByteArray("true");
    QTest::newRow("digits as bytes") << QVariant(QByteArray("77")) << qulonglong(77) << true << QByteArray("77");
    // A token that is no number reads as 0 yet counts as true, so uint64Arg and boolArg can
    // disagree about the same argument.
    QTest::newRow("token as bytes") << QVariant(QByteArray("POP3")) << qulonglong(0) << true << QByteArray("POP3");
    QTest::newRow("no value") << QVariant() << qulonglong(0) << false << QByteArray();
}

void tst_Message::getters()
{
    QFETCH(QVariant, argument);
    QFETCH(qulonglong, number);
    QFETCH(bool, result);
    QFETCH(QByteArray, bytes);

    // The command plays no part here; OK merely carries the single argument.
    const Message message(Relay::V2::OK, { argument });
    QCOMPARE(message.uint64Arg(0), number);
    QCOMPARE(message.boolArg(0), result);
    QCOMPARE(message.byteArrayArg(0), bytes);
}

QTEST_GUILESS_MAIN(tst_Message)
#include "tst_message.moc"
