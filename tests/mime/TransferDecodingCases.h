/*
 * Pairs awkward base64 and quoted-printable bodies with two independent readings of whole
 * messages, so a test can compare its own decoding byte for byte. mimeticDecode turns one body
 * into bytes, choosing the decoder by the encoding's name. collectLeaves walks a parsed message
 * and passes each leaf through it, and mimeticLeaves starts that walk from the raw message.
 * pythonLeaves yields the same kind of list, but from a child process and for a batch of messages.
 * The functions keep no state between calls, so their order does not matter.
 */
#pragma once

// Transfer-encoded bodies for the decoding tests of the split and the parser,
// and what mimetic's own parser and decoders make of them: the reference the
// client's decoding must give, taken from the dependency, not copied from it.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>

#include <iterator>
#include <mimetic/mimetic.h>
#include <sstream>
#include <string>

namespace TransferDecoding {

struct Case
{
    const char *name;
    // Spelled in varying case on purpose ("Base64", "QUOTED-PRINTABLE"), so a decoder has to match
    // the name without regard to case.
    QByteArray encoding;
    QByteArray body; // the part's lines with CRLF between them, none after the last
};

// A linear congruential generator: the same seed gives the same bytes on each run, so a failing
// row can be repeated. The unsigned state wraps on overflow, which is well defined. Seed 1 becomes
// 1103527590, and bits 16 to 23 of that give the first byte, 0xC6.
inline QByteArray pseudoRandomBytes(int size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return bytes;
}

// 76 is a multiple of 4, so line breaks fall between base64 groups. 400 bytes encode to 536
// characters: seven full lines and one of 4.
inline QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    for (int i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    // Drops the CRLF after the last line, as Case::body requires; for empty data there is nothing
    // to drop.
    out.chop(2);
    return out;
}

inline QList<Case> cases()
{
    // Bodies given as literals end at the first NUL, so none may contain one. Where a hex escape
    // precedes a letter from a to f, the literal is split in two, or the escape would take in that
    // letter as a further digit.
    return {
        { "base64 in lines of 76", "base64", base64Lines(pseudoRandomBytes(400, 1)) },
        { "base64 padding at the end of every line", "base64", "QQ==\r\nQg==\r\nQ0Q=" },
        { "base64 padding in the middle of a line", "base64", "SGk=IHRoZXJl\r\nQQ==Qg==" },
        { "base64 joined stream", "Base64",
            base64Lines(pseudoRandomBytes(100, 2)) + "\r\n" + base64Lines(pseudoRandomBytes(50, 3)) },
        { "base64 with blanks and tabs inside", "base64", "SGVs bG8s\tIHdv\r\n  cmxkIQ==  " },
        { "base64 with CR-only line ends", "base64", "SGVsbG8s\rIHdvcmxk\rIQ==" },
        { "base64 cut short without padding", "base64", "QUJDRA" },
        { "base64 with characters outside the alphabet", "base64", "QU-JD*R!A=\r\n=" },
        { "base64 character outside the alphabet in a long run", "base64", "QUJDREVGR0hJ*SktMTU5PUFFSU1RV" },
        { "base64 padding right after a long run", "base64", "QUJDREVGR0hJSktMTQ==QUJDREVGR0g=" },
        { "base64 line breaks inside groups", "base64", "QUJDREVG\r\nR0hJSk\r\ntMTU5PUFFSU1RVVldY\r\nWQ" },
        { "quoted-printable CRLF line ends", "quoted-printable", "line one\r\nline two\r\n\r\nafter an empty line" },
        { "quoted-printable soft line breaks", "quoted-printable",
            "a long line that goes =\r\non and on=\r\n and ends here" },
        { "quoted-printable soft line break after blanks", "quoted-printable", "soft after blanks=  \r\nnext" },
        { "quoted-printable trailing blanks", "quoted-printable", "blanks after text   \r\ntab and blank\t \r\nend" },
        { "quoted-printable =3D and lower-case hex", "QUOTED-PRINTABLE", "1 + 1 =3D 2, =3d and =c3=a4 =C3=A4" },
        { "quoted-printable lone = at the end", "quoted-printable", "ends with a lone =" },
        { "quoted-printable malformed escapes stay", "quoted-printable", "=G1 and =4x and = x and ==41" },
        { "quoted-printable 8-bit and control characters", "quoted-printable", "caf\xe9\x01 \x7f ok\x1b." },
        { "quoted-printable CR-only and LF-only line ends", "quoted-printable", "a\rb\nc\n\rd" },
        { "quoted-printable escapes and controls within long runs", "quoted-printable",
            "abcdefghijklmn=3Dopqrstuvwxyz0123456789=\r\nABCDEFGH\tIJKLMNOP\x01QRSTUVWXYZabcdefgh   \r\nend" },
        { "quoted-printable 8-bit characters within long runs", "quoted-printable",
            "\xe9\xe8\xff\x80\xa0\x85\xc0\xfe"
            "abcdefgh=41\xe9\x80"
            "ABCDEFGHIJK\x1f\x7f\x9f" },
    };
}

// mimetic's decoder for the transfer encoding applied to bytes; the bytes
// unchanged for the identity encodings.
inline QByteArray mimeticDecode(const QByteArray &encoding, const QByteArray &bytes)
{
    const std::string in(bytes.constData(), size_t(bytes.size()));
    std::string out;
    // istring compares without regard to case, so "Base64" finds the base64 branch below.
    const mimetic::istring mechanism(encoding.constData());
    if (mechanism == "base64") {
        mimetic::Base64::Decoder decoder;
        mimetic::decode(in.begin(), in.end(), decoder, std::back_inserter(out));
    } else if (mechanism == "quoted-printable") {
        mimetic::QP::Decoder decoder;
        mimetic::decode(in.begin(), in.end(), decoder, std::back_inserter(out));
    } else {
        // Reached by 7bit, 8bit and binary, and also by an empty or unknown name.
        out = in;
    }
    return QByteArray(out.data(), int(out.size()));
}

// Goes depth first, so leaves are appended in the order they stand in the message. An entity with
// children adds nothing itself; only its descendants do.
inline void collectLeaves(const mimetic::MimeEntity &entity, QList<QByteArray> *out)
{
    if (!entity.body().parts().empty()) {
        for (const mimetic::MimeEntity *child : entity.body().parts())
            collectLeaves(*child, out);
        return;
    }
    const std::string &body = entity.body();
    out->append(mimeticDecode(QByteArray::fromStdString(entity.header().contentTransferEncoding().mechanism()),
        QByteArray(body.data(), int(body.size()))));
}

// The leaf parts of a message in order, as mimetic's parser reads them and
// mimetic's decoders decode them.
inline QList<QByteArray> mimeticLeaves(const QByteArray &message)
{
    std::istringstream stream(std::string(message.constData(), size_t(message.size())));
    const mimetic::MimeEntity entity(stream);
    QList<QByteArray> leaves;
    // The leaves hold their own copies of the decoded bytes, so they stay valid once the entity is
    // gone.
    collectLeaves(entity, &leaves);
    return leaves;
}

// For each message, its leaf parts in order as Python's email package
// decodes them (tests/mime/parse_message.py, one run for all); empty when
// Python cannot be run.
inline QList<QList<QByteArray>> pythonLeaves(const QList<QByteArray> &messages)
{
    QList<QList<QByteArray>> result;
    // Messages travel as base64 because a JSON string cannot carry arbitrary bytes.
    QJsonArray input;
    for (const QByteArray &message : messages)
        input.append(QString::fromLatin1(message.toBase64()));
    QProcess python;
    // NMC_SOURCE_DIR must name the source root, or the script's path does not resolve.
    python.start(QStringLiteral("python3"),
        { qEnvironmentVariable("NMC_SOURCE_DIR") + QStringLiteral("/tests/mime/parse_message.py"),
            QStringLiteral("--many") });
    if (!python.waitForStarted(30000))
        return result;
    python.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    // Gives the child end of input after the data written above.
    python.closeWriteChannel();
    python.waitForFinished(60000);
    // Expects an array of objects, each with "leaves" whose "body" is base64. Output that is not
    // such JSON yields an empty result, while a reading without leaves still takes its place as an
    // empty list.
    for (const QJsonValue &reading : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QList<QByteArray> leaves;
        for (const QJsonValue &leaf : reading.toObject().value(QStringLiteral("leaves")).toArray())
            leaves << QByteArray::fromBase64(leaf.toObject().value(QStringLiteral("body")).toString().toLatin1());
        result << leaves;
    }
    return result;
}

// The body ends in a quoted-printable soft line break: "=" and blanks.
inline bool endsInSoftBreak(const QByteArray &body)
{
    // For "on=  " end goes from 5 to 3, and the character before it is "=". CR and LF are not
    // skipped, so a body ending in a line break does not count.
    int end = body.size();
    while (end > 0 && (body.at(end - 1) == ' ' || body.at(end - 1) == '\t'))
        --end;
    // The end > 0 test covers a body that is empty or all blanks, where there is no character to
    // look at.
    return end > 0 && body.at(end - 1) == '=';
}

} // namespace TransferDecoding
