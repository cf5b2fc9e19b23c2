// Stored-file decryption and part split: the "_dec" copy, the stored part
// files, the scan rules that pick the parts to store, and the failures.

#include "BodyCodec.h"
#include "CryptFileDevice.h"
#include "MimeDecryptor.h"
#include "MimeEncryptor.h"
#include "MimeManager.h"
#include "PasswordHolder.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "TransferDecodingCases.h"
#include "Utils.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// initTestCase() sets this as the application password, and rawFile() encrypts with it unless told
// otherwise. Copies and part files are read back with it, so one value has to serve all three.
const QByteArray kPassword = "app password";

// Reads a whole stored file. An empty password comes with an empty salt, the pair that
// writeStored() uses for a plain file, so both helpers have to choose the salt by the same rule. A
// file that cannot be opened gives a marker text and not an empty array, since an empty array
// would pass for the content of an empty part.
QByteArray readStored(const QString &path, const QByteArray &password)
{
    CryptFileDevice file(path, password, password.isEmpty() ? QByteArray() : PasswordHolder::deriveSalt(password));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open>");
    return file.readAll();
}

// True only if opening, writing the full length and flushing all succeed, so a short write counts
// as a failure. Truncate matters because rawFile() reuses one name within a test: a shorter second
// message must not keep the tail of the first.
bool writeStored(const QString &path, const QByteArray &bytes, const QByteArray &password)
{
    CryptFileDevice file(path, password, password.isEmpty() ? QByteArray() : PasswordHolder::deriveSalt(password));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

// Every LF gains a CR, even one that already has it: "a\r\n" would become "a\r\r\n". Text that
// brings its own line ends, such as wrapped base64 or the body of a data row, is therefore
// appended outside the call.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The text that stands in the copy where the body of a stored part was: the word "attach", a lone
// LF, then the part file's path in the local 8-bit encoding as base64, closed by CRLF. The lone LF
// is part of the format, so this must not go through crlf().
QByteArray placeholderFor(const QString &path)
{
    return "attach\n" + path.toLocal8Bit().toBase64() + "\r\n";
}

using TestKeys::generateKeyPair;
using TestKeys::KeyPair;

// Looks at the disk and not at what the manager reports, so a part file left behind unreported
// shows up as well. The iterator promises no order; callers compare the count, or the list itself
// where a single file is expected.
QStringList storedFiles()
{
    QStringList files;
    QDirIterator it(Utils::filesDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and pairs each test with the
// slot of the same name plus "_data". init() runs before each data row, but after the "_data" slot
// has built the table, so a table must not rely on m_dir. Tests that loop over several runs inside
// one row call init() themselves.
class TestMimeManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void split_data();
    void split();
    void copyKeepsHeadersAndBoundaries();
    void plainInputWithApplicationPassword();
    void largeAttachmentInPieces();
    void decryptionFailureLeavesNothing();
    void inputCannotBeOpened_data();
    void inputCannotBeOpened();
    void storeFoldersRemovedBetweenMessages();
    void partFileCannotBeCreated_data();
    void partFileCannotBeCreated();
    void stopLeavesOkAndSignalAlone_data();
    void stopLeavesOkAndSignalAlone();
    void base64AcrossLines_data();
    void base64AcrossLines();
    void storedPartDecodesAsMimetic_data();
    void storedPartDecodesAsMimetic();
    void storedPartEndsWhereThePartEnds_data();
    void storedPartEndsWhereThePartEnds();
    void decoderFaultsOfMimeticNotCopied_data();
    void decoderFaultsOfMimeticNotCopied();
    void transferEncodingOfLine_data();
    void transferEncodingOfLine();
    void rawMessageCopiedAsReceived_data();
    void rawMessageCopiedAsReceived();

private:
    // Gives the path of the written file, or an empty string if writing failed. An empty password
    // makes a plain file.
    QString rawFile(const QByteArray &text, const QByteArray &password = kPassword);
    // Ends with a slash, so file names are simply appended. init() sets it anew.
    QString m_dir;
};

void TestMimeManager::initTestCase()
{
    // Has to come before the first message is decrypted: the tests expect copies and part files to
    // open with this password.
    PasswordHolder::instance()->setPassword(kPassword);
}

void TestMimeManager::init()
{
    // A fresh folder for the raw file and its copy, which lets split() compare the complete folder
    // listing.
    m_dir = TestEnv::freshDir(QStringLiteral("raw")) + QLatin1Char('/');
    // Part files of an earlier run would spoil the counts taken with storedFiles(). The result is
    // not looked at here; tests that depend on the removal check it themselves.
    QDir(Utils::filesDir()).removeRecursively();
}

QString TestMimeManager::rawFile(const QByteArray &text, const QByteArray &password)
{
    // The fixed name is relied on by split(), which lists "message" and "message_dec" as the
    // expected files.
    const QString path = m_dir + QStringLiteral("message");
    if (!writeStored(path, text, password))
        return QString();
    return path;
}

// Each row: a message, the bodies the stored part files must hold (in
// order), and lines the copy must hold or must not hold.
void TestMimeManager::split_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QList<QByteArray>>("storedBodies");
    QTest::addColumn<QList<QByteArray>>("copyHas");
    QTest::addColumn<QList<QByteArray>>("copyLacks");

    // Ends after a complete header line but without the empty line, so each row can go on with its
    // own Content-Type header.
    const QByteArray head = "From: a@example.org\nTo: b@example.org\nSubject: s\nMIME-Version: 1.0\n";
    // The length is given because the bytes hold a NUL, at which a plain C string would end: 9
    // bytes up to the first LF, 4 control and high bytes, 8 for " binary" with its LF and 5 for
    // "%%EOF" make 26.
    const QByteArray pdf("%PDF-1.4\n\x00\x01\x02\xff binary\n%%EOF", 26);

    // The stored body ends with the PDF's last byte, without the line break before the closing
    // delimiter. The delimiter itself has to stay in the copy, or the parser would find no end of
    // the multipart.
    QTest::newRow("base64 PDF attachment is stored decoded")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\nContent-Type: text/plain\n\nhello\n--XX\n"
                 "Content-Type: application/pdf; name=\"r.pdf\"\nContent-Disposition: attachment; filename=\"r.pdf\"\n"
                 "Content-Transfer-Encoding: base64\n\n"
               + pdf.toBase64() + "\n--XX--\n")
        << QList<QByteArray> { pdf } << QList<QByteArray> { "hello", "--XX--" } << QList<QByteArray> { pdf.toBase64() };

    // The part names no transfer encoding and is stored as it stands, apart from the dot-stuffing:
    // "..dotted" becomes ".dotted". The CRLF after "last" belongs to the delimiter and is not
    // stored. The disposition decides here, since a text/plain part without one stays in the copy.
    QTest::newRow("7bit text attachment keeps line breaks and loses one dot")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=XX\n\n--XX\n"
                 "Content-Type: text/plain\nContent-Disposition: attachment; filename=n.txt\n\n"
                 "first\n..dotted\nlast\n--XX--\n")
        << QList<QByteArray> { "first\r\n.dotted\r\nlast" } << QList<QByteArray> {} << QList<QByteArray> { "first" };

    // The image has no Content-Disposition, so here its type and Content-ID have to be enough for
    // it to be stored. The HTML part is marked inline and must remain readable in the copy. The
    // boundary also stands on a header line folded with a tab.
    QTest::newRow("inline image with Content-ID in related is stored; HTML stays")
        << crlf(head
               + "Content-Type: multipart/related;\n\tboundary=\"RR\"\n\n--RR\n"
                 "Content-Type: text/html; charset=utf-8\nContent-Disposition: inline\n\n<img src=\"cid:i1\">\n"
                 "--RR\nContent-Type: image/png\nContent-ID: <i1>\nContent-Transfer-Encoding: base64\n\n"
               + QByteArray("PNGDATA").toBase64() + "\n--RR--\n")
        << QList<QByteArray> { "PNGDATA" } << QList<QByteArray> { "<img src=\"cid:i1\">" } << QList<QByteArray> {};

    // The same type as in the row before, but with the attachment disposition: now the HTML has to
    // leave the copy.
    QTest::newRow("text/html attachment is stored")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                 "Content-Type: text/html\nContent-Disposition: attachment; filename=p.html\n\n<p>x</p>\n--XX--\n")
        << QList<QByteArray> { "<p>x</p>" } << QList<QByteArray> {} << QList<QByteArray> { "<p>x</p>" };

    // Without a multipart there is no delimiter to claim the last line break, so the stored body
    // keeps the CRLF after END:VCALENDAR. Compare the calendar rows of
    // storedPartEndsWhereThePartEnds(), where the delimiter takes it.
    QTest::newRow("single-part calendar is stored whole")
        << crlf(head + "Content-Type: text/calendar; method=REQUEST\n\nBEGIN:VCALENDAR\nSUMMARY:x\nEND:VCALENDAR\n")
        << QList<QByteArray> { "BEGIN:VCALENDAR\r\nSUMMARY:x\r\nEND:VCALENDAR\r\n" } << QList<QByteArray> {}
        << QList<QByteArray> { "END:VCALENDAR", "SUMMARY:x" };

    // The encoding must be forgotten between parts. If base64 were carried over from the first
    // attachment, "plain text" would be run through the base64 decoder and stored as garbage.
    QTest::newRow("second attachment without encoding is copied as is") << crlf(head
        + "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
          "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=a.bin\n"
          "Content-Transfer-Encoding: base64\n\n"
        + QByteArray("AAA").toBase64()
        + "\n--XX\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=b.txt\n\n"
          "plain text\n--XX--\n") << QList<QByteArray> { "AAA", "plain text" }
                                                                        << QList<QByteArray> {} << QList<QByteArray> {};

    // The same rule when the earlier part is not stored at all: its base64 header is still seen
    // while scanning, and its body stays encoded in the copy for the parser to decode.
    QTest::newRow("attachment without encoding after a base64 text part is copied as is")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                 "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
               + QByteArray("body").toBase64()
               + "\n--XX\nContent-Type: text/plain\nContent-Disposition: attachment; filename=b.txt\n\n"
                 "plain text\n--XX--\n")
        << QList<QByteArray> { "plain text" } << QList<QByteArray> { QByteArray("body").toBase64() }
        << QList<QByteArray> {};

    // The boundary value has to stop at the semicolon. Taken as "XX; charset=x" it would match no
    // delimiter line, and the GIF part would swallow the rest of the message, "after" included.
    QTest::newRow("unquoted boundary followed by a parameter ends the part")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=XX; charset=x\n\n--XX\n"
                 "Content-Type: image/gif\nContent-Disposition: attachment; filename=g.gif\n\nGIF\n--XX\n"
                 "Content-Type: text/plain\n\nafter\n--XX--\n")
        << QList<QByteArray> { "GIF" } << QList<QByteArray> { "after" } << QList<QByteArray> {};

    // A folded line may start with any run of blanks, not just with one tab, and the boundary on
    // it must still be found.
    QTest::newRow("boundary on a folded line indented by blanks")
        << crlf(head
               + "Content-Type: multipart/mixed;\n    boundary=FOLD\n\n--FOLD\n"
                 "Content-Type: image/gif\nContent-Disposition: attachment; filename=g.gif\n\nGIF\n--FOLD\n"
                 "Content-Type: text/plain\n\nafter\n--FOLD--\n")
        << QList<QByteArray> { "GIF" } << QList<QByteArray> { "after" } << QList<QByteArray> {};

    // With an opening quote but no closing one the value runs to the end of the line, blank
    // included: "A B". Cut at the blank it would be "A", and the line "--A B" would no longer be
    // the delimiter.
    QTest::newRow("quoted boundary with a blank and no closing quote ends the part")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"A B\n\n--A B\n"
                 "Content-Type: image/gif\nContent-Disposition: attachment; filename=g.gif\n\nGIF\n--A B\n"
                 "Content-Type: text/plain\n\nafter\n--A B--\n")
        << QList<QByteArray> { "GIF" } << QList<QByteArray> { "after" } << QList<QByteArray> {};

    // For an unquoted value a tab ends the boundary just as a semicolon does, so the delimiter is
    // "--TAB".
    QTest::newRow("folded boundary ends at a tab")
        << crlf(head
               + "Content-Type: multipart/mixed;\n\tboundary=TAB\tcharset=x\n\n--TAB\n"
                 "Content-Type: image/gif\nContent-Disposition: attachment; filename=g.gif\n\nGIF\n--TAB\n"
                 "Content-Type: text/plain\n\nafter\n--TAB--\n")
        << QList<QByteArray> { "GIF" } << QList<QByteArray> { "after" } << QList<QByteArray> {};

    // An attached message is stored undecoded, headers and inner multipart included, though it has
    // no disposition. Its own delimiters "--IN" and "--IN--" are mere content; the outer "--XX--"
    // ends it and stays in the copy.
    QTest::newRow("message/rfc822 is stored up to the outer boundary")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\nContent-Type: message/rfc822\n\n"
                 "Subject: inner\nContent-Type: multipart/alternative; boundary=\"IN\"\n\n--IN\n"
                 "Content-Type: text/plain\n\nin\n--IN--\n--XX--\n")
        << QList<QByteArray> { "Subject: inner\r\nContent-Type: multipart/alternative; boundary=\"IN\"\r\n\r\n--IN\r\n"
                               "Content-Type: text/plain\r\n\r\nin\r\n--IN--" }
        << QList<QByteArray> { "--XX--" } << QList<QByteArray> { "Subject: inner" };

    // END:VCALENDAR has a meaning in calendar parts alone. In this part the line is ordinary text,
    // so "rest" after it must still reach the part file.
    QTest::newRow("a calendar line in an attached message does not end it")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\nContent-Type: message/rfc822\n\n"
                 "Subject: inner\n\nEND:VCALENDAR\nrest\n--XX--\n")
        << QList<QByteArray> { "Subject: inner\r\n\r\nEND:VCALENDAR\r\nrest" } << QList<QByteArray> {}
        << QList<QByteArray> { "rest" };

    // Both quoted-printable forms in one body: "=C3=BC" gives the two bytes 0xC3 0xBC, and the "="
    // at the line end joins "sse" to them without a line break.
    QTest::newRow("quoted-printable attachment is decoded")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                 "Content-Type: text/plain\nContent-Disposition: attachment; filename=q.txt\n"
                 "Content-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=\nsse\n--XX--\n")
        << QList<QByteArray> { "Gr\xc3\xbcsse" } << QList<QByteArray> {} << QList<QByteArray> {};
}

// Runs each row in both modes and expects the same part files and the same copy text from them;
// the modes differ in where the copy lives, not in what it says.
void TestMimeManager::split()
{
    QFETCH(QByteArray, message);
    QFETCH(QList<QByteArray>, storedBodies);
    QFETCH(QList<QByteArray>, copyHas);
    QFETCH(QList<QByteArray>, copyLacks);

    // Written to disk, or kept in memory for the parser (no file then).
    for (const bool keepsText : { false, true }) {
        // The second pass needs empty folders again, or the part files and the copy of the first
        // pass would be counted with its own.
        init();
        const QString path = rawFile(message);
        QVERIFY(!path.isEmpty());
        MimeManager manager;
        manager.setKeepsText(keepsText);
        MimeDecryptor decryptor;
        bool ok = false;
        const QString copy = manager.decryptFile(QStringLiteral("u1"), path, &decryptor, &ok);
        QVERIFY(ok);
        // The path is returned in both modes, so a non-empty result does not prove that the file
        // exists; the next check looks for that.
        QCOMPARE(copy, path + QStringLiteral("_dec"));
        QCOMPARE(QFile::exists(copy), !keepsText);

        const QStringList parts = manager.storedPartFiles();
        QCOMPARE(parts.size(), storedBodies.size());
        // What is on disk must match what is reported, so no temporary or abandoned part file may
        // remain in the store.
        QCOMPARE(storedFiles().size(), parts.size());
        const QByteArray copyText = keepsText ? manager.decryptedText() : readStored(copy, kPassword);
        // The search for each placeholder starts where the last one was found. A position must be
        // greater than the previous one, which works for the first as well, since headers stand
        // before it and it cannot be at 0.
        int at = 0;
        for (int i = 0; i < parts.size(); ++i) {
            QVERIFY2(parts.at(i).startsWith(Utils::filesDir()), qPrintable(parts.at(i)));
            QCOMPARE(readStored(parts.at(i), kPassword), storedBodies.at(i));
            // Each placeholder stands in the copy, in order.
            const int found = copyText.indexOf(placeholderFor(parts.at(i)), at);
            QVERIFY2(found > at, copyText.constData());
            at = found;
        }
        // Looked for as whole lines, with the CRLF on both sides, so the very first line of the
        // copy could not be named here. The texts that must be absent are looked for anywhere.
        for (const QByteArray &line : copyHas)
            QVERIFY2(copyText.contains("\r\n" + line + "\r\n"), copyText.constData());
        for (const QByteArray &text : copyLacks)
            QVERIFY2(!copyText.contains(text), copyText.constData());
        // The raw file stays until the parser has read the copy.
        QVERIFY(QFile::exists(path));
        QStringList expectedFiles { QStringLiteral("message") };
        if (!keepsText)
            expectedFiles << QStringLiteral("message_dec");
        // The complete listing, which also catches leftovers under other names. entryList() sorts
        // by name, so "message" comes before "message_dec".
        QCOMPARE(QDir(m_dir).entryList(QDir::Files), expectedFiles);
    }
}

// Compares the copy byte for byte, where split() looks for single lines: apart from the undone
// dot-stuffing and the placeholder in place of the body, nothing may differ from the message.
void TestMimeManager::copyKeepsHeadersAndBoundaries()
{
    const QByteArray pdf = "%PDF-1.4 body";
    // The dotted line stands in a part that is not stored, to show that one leading dot is removed
    // there too, in text that goes straight to the copy.
    const QByteArray message = crlf("Subject: s\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                                    "Content-Type: text/plain\n\n..starts with a dot\n--XX\n"
                                    "Content-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
                                    "Content-Transfer-Encoding: base64\n\n"
        + pdf.toBase64() + "\n--XX--\n");
    const QString path = rawFile(message);
    MimeManager manager;
    MimeDecryptor decryptor;
    QSignalSpy spy(&manager, &MimeManager::fileDecrypted);
    bool ok = false;
    const QString copy = manager.decryptFile(QStringLiteral("u2"), path, &decryptor, &ok);
    QVERIFY(ok);
    // One message gives one signal. It carries the id given to decryptFile() and the same path
    // that the call returns.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("u2"));
    QCOMPARE(spy.at(0).at(1).toString(), copy);
    QCOMPARE(manager.storedPartFiles().size(), 1);
    // The headers of the stored part stay, base64 encoding included, though its body is now the
    // placeholder. The placeholder brings its own CRLF, so the closing delimiter starts on a new
    // line.
    const QByteArray expected = crlf("Subject: s\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                                     "Content-Type: text/plain\n\n.starts with a dot\n--XX\n"
                                     "Content-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
                                     "Content-Transfer-Encoding: base64\n\n")
        + placeholderFor(manager.storedPartFiles().constFirst()) + "--XX--\r\n";
    QCOMPARE(readStored(copy, kPassword), expected);
    // The copy and the part file are encrypted at rest.
    QFile rawCopy(copy);
    QVERIFY(rawCopy.open(QIODevice::ReadOnly));
    // Read through a plain QFile, without the password, a copy left unencrypted would show its
    // Subject header.
    QVERIFY(!rawCopy.readAll().contains("Subject"));
}

// The copy is encrypted with the application password even when the raw file was not: it is read
// back with kPassword here.
void TestMimeManager::plainInputWithApplicationPassword()
{
    // A plain raw file opens on the second try; the last line without CRLF is dropped.
    const QString path = rawFile(crlf("Subject: plain\n\nbody\n") + "tail without line end", QByteArray());
    MimeManager manager;
    MimeDecryptor decryptor;
    bool ok = false;
    const QString copy = manager.decryptFile(QStringLiteral("u3"), path, &decryptor, &ok);
    QVERIFY(ok);
    QCOMPARE(readStored(copy, kPassword), crlf("Subject: plain\n\nbody\n"));
}

void TestMimeManager::largeAttachmentInPieces()
{
    // More than two input blocks and several part-buffer flushes.
    QByteArray data(2 * MimeManager::BlockSize + 12345, Qt::Uninitialized);
    // A varied byte pattern that is the same on each run: 0 for i = 0, then 989 cut to 221 for i =
    // 1. The product is unsigned, so a wrap is well defined, where a signed one would not be.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((unsigned(i) * 7919u) >> 3);
    QByteArray base64Lines;
    const QByteArray encoded = data.toBase64();
    // 76 characters are 19 whole base64 groups, or 57 bytes, in a line. mid() gives what is left
    // for the last, shorter line.
    for (int i = 0; i < encoded.size(); i += 76)
        base64Lines += encoded.mid(i, 76) + "\r\n";
    // The base64 lines already end with CRLF, so they are added after crlf() has treated the
    // headers.
    const QByteArray message = crlf("Subject: big\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                                    "Content-Type: application/zip\nContent-Disposition: attachment; filename=z.zip\n"
                                    "Content-Transfer-Encoding: base64\n\n")
        + base64Lines + "--XX--\r\n";
    const QString path = rawFile(message);
    MimeManager manager;
    MimeDecryptor decryptor;
    bool ok = false;
    QVERIFY(!manager.decryptFile(QStringLiteral("u4"), path, &decryptor, &ok).isEmpty());
    QVERIFY(ok);
    QCOMPARE(manager.storedPartFiles().size(), 1);
    QVERIFY(readStored(manager.storedPartFiles().constFirst(), kPassword) == data);
}

// A message that fails to decrypt may leave neither a copy nor part files nor text in memory,
// whatever had been produced by then, while the raw file has to survive. The case with the right
// key runs through the same steps to show that the checks can tell the difference.
void TestMimeManager::decryptionFailureLeavesNothing()
{
    const KeyPair recipient = generateKeyPair();
    const KeyPair other = generateKeyPair();
    QVERIFY(!recipient.privatePem.isEmpty() && !other.privatePem.isEmpty());
    // The attachment gives the failing cases something to leave behind. With the right key it
    // accounts for the one stored file.
    QByteArray plain = crlf("Subject: secret\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                            "Content-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n\nPDF\n"
                            "--XX--\n");
    MimeEncryptor encryptor;
    QVERIFY(encryptor.addPublicKey(recipient.publicPem));
    QByteArray encrypted = encryptor.encrypt(plain, true);

    struct Case
    {
        const char *name;
        QByteArray text;
        QByteArray key;
        bool ok;
    };
    // Broken data in the middle: a packet line replaced after the first lines.
    QByteArray broken = encrypted;
    // Past the empty line that ends the outer headers, plus 300 bytes, so that damage lies inside
    // the encrypted data and not in the headers before it.
    const int middle = broken.indexOf("\r\n\r\n") + 4 + 300;
    // Overwrites up to 40 bytes but steps over CR and LF, so the lines keep their number and
    // length and just their content is wrong. The second bound stops at the end of a short text.
    for (int i = middle; i < middle + 40 && i < broken.size(); ++i)
        if (broken[i] != '\r' && broken[i] != '\n')
            broken[i] = 'A';
    const QList<Case> cases = { { "right key", encrypted, recipient.privatePem, true },
        { "unknown key", encrypted, other.privatePem, false }, { "broken data", broken, recipient.privatePem, false } };
    for (const bool keepsText : { false, true })
        for (const Case &c : cases) {
            init();
            const QString path = rawFile(c.text);
            MimeManager manager;
            manager.setKeepsText(keepsText);
            MimeDecryptor decryptor;
            QVERIFY(decryptor.addPrivateKey(c.key.constData()));
            QSignalSpy spy(&manager, &MimeManager::fileDecrypted);
            // Starts as the opposite of the expected result, so the check fails if decryptFile()
            // leaves the flag untouched.
            bool ok = !c.ok;
            const QString copy = manager.decryptFile(QStringLiteral("u5"), path, &decryptor, &ok);
            QVERIFY2(ok == c.ok, c.name);
            // A failure is announced too, once and with an empty path, so a listener hears the end
            // of each message in either case.
            QCOMPARE(spy.size(), 1);
            QCOMPARE(spy.at(0).at(1).toString(), copy);
            QVERIFY(QFile::exists(path));
            if (c.ok) {
                QVERIFY((keepsText ? manager.decryptedText() : readStored(copy, kPassword))
                            .startsWith("Subject: secret\r\n"));
                QCOMPARE(QFile::exists(copy), !keepsText);
                QCOMPARE(storedFiles().size(), 1);
            } else {
                // Checked in both modes: text collected in memory before the failure must not be
                // handed out as if it were the message.
                QVERIFY2(manager.decryptedText().isEmpty(), c.name);
                QVERIFY2(copy.isEmpty(), c.name);
                QVERIFY2(!QFile::exists(path + QStringLiteral("_dec")), c.name);
                QVERIFY2(storedFiles().isEmpty(), c.name);
            }
        }
}

// Each failure and the stop end alike whether the copy goes to disk or is
// kept in memory.
static void keepsTextRows()
{
    // Adds to the table of the test that is about to run, so this has to be called from a "_data"
    // slot.
    QTest::addColumn<bool>("keepsText");
    QTest::newRow("copy written to disk") << false;
    QTest::newRow("copy kept in memory") << true;
}

void TestMimeManager::inputCannotBeOpened_data()
{
    keepsTextRows();
}

void TestMimeManager::inputCannotBeOpened()
{
    QFETCH(bool, keepsText);
    MimeManager manager;
    manager.setKeepsText(keepsText);
    MimeDecryptor decryptor;
    QSignalSpy spy(&manager, &MimeManager::fileDecrypted);
    // Set to true so that the failure has to be reported by clearing it.
    bool ok = true;
    QVERIFY(manager.decryptFile(QStringLiteral("u6"), m_dir + QStringLiteral("missing"), &decryptor, &ok).isEmpty());
    QVERIFY(!ok);
    QCOMPARE(spy.size(), 1);
    QVERIFY(spy.at(0).at(1).toString().isEmpty());
    // The copy's file must not be made before the input is known to open.
    QVERIFY(!QFile::exists(m_dir + QStringLiteral("missing_dec")));
    QVERIFY(manager.decryptedText().isEmpty());
}

void TestMimeManager::storeFoldersRemovedBetweenMessages()
{
    // The part files' folders are looked at once per process; removed since,
    // they are made again and the message is split as usual.
    const QByteArray message = crlf("Subject: s\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                                    "Content-Type: application/pdf\nContent-Disposition: attachment\n\nPDF\n--XX--\n");
    for (int round = 0; round < 2; ++round) {
        // The first pass starts with the folder already gone, which removeRecursively() counts as
        // success. The second is the real case: the folder was made for the first message and
        // vanishes while the process goes on.
        QVERIFY(QDir(Utils::filesDir()).removeRecursively());
        const QString path = rawFile(message);
        MimeManager manager;
        MimeDecryptor decryptor;
        bool ok = false;
        QVERIFY(!manager.decryptFile(QStringLiteral("u9"), path, &decryptor, &ok).isEmpty());
        QVERIFY(ok);
        QCOMPARE(manager.storedPartFiles().size(), 1);
        QCOMPARE(readStored(manager.storedPartFiles().constFirst(), kPassword), QByteArray("PDF"));
        // Comparing the lists works because there is one file. It also demands that the reported
        // path is spelled just as the directory walk gives it.
        QCOMPARE(storedFiles(), manager.storedPartFiles());
    }
}

void TestMimeManager::partFileCannotBeCreated_data()
{
    keepsTextRows();
}

void TestMimeManager::partFileCannotBeCreated()
{
    QFETCH(bool, keepsText);
    // A regular file where the store's folder belongs: no part file can be made.
    const QString store = Utils::filesDir();
    QVERIFY(QDir(store).removeRecursively());
    // filesDir() has to end with a slash for this: chopped(1) takes it off, and the file then
    // occupies the folder's own name. While it is there, no folder can be made at that place.
    QFile blocker(store.chopped(1));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString path
        = rawFile(crlf("Subject: s\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                       "Content-Type: application/pdf\nContent-Disposition: attachment\n\nPDF\n--XX--\n"));
    MimeManager manager;
    manager.setKeepsText(keepsText);
    MimeDecryptor decryptor;
    QSignalSpy spy(&manager, &MimeManager::fileDecrypted);
    bool ok = true;
    const QString copy = manager.decryptFile(QStringLiteral("u8"), path, &decryptor, &ok);
    // Removed before the checks, since a failing check returns from the method at once and would
    // leave the file in the way of the tests that follow.
    QVERIFY(blocker.remove());
    QVERIFY(copy.isEmpty());
    QVERIFY(!ok);
    QCOMPARE(spy.size(), 1);
    QVERIFY(spy.at(0).at(1).toString().isEmpty());
    // The copy had been started with the headers when the part file failed, so it has to be taken
    // back and not left as half a message.
    QVERIFY(!QFile::exists(path + QStringLiteral("_dec")));
    QVERIFY(QFile::exists(path));
    QVERIFY(manager.decryptedText().isEmpty());
}

void TestMimeManager::stopLeavesOkAndSignalAlone_data()
{
    keepsTextRows();
}

// A stop is no failure: the call returns an empty path, but the flag keeps the caller's value and
// no signal is sent. A caller therefore cannot tell a stop from the flag alone.
void TestMimeManager::stopLeavesOkAndSignalAlone()
{
    QFETCH(bool, keepsText);
    const QString path = rawFile(crlf("Subject: s\n\nbody\n"));
    MimeManager manager;
    manager.setKeepsText(keepsText);
    MimeDecryptor decryptor;
    QSignalSpy spy(&manager, &MimeManager::fileDecrypted);
    // Called before the decryption starts, so the request has to be remembered; decryptFile() must
    // not reset it on entry.
    manager.stop();
    // The value a failure would change: a call that cleared the flag would be caught here.
    bool ok = true;
    QVERIFY(manager.decryptFile(QStringLiteral("u7"), path, &decryptor, &ok).isEmpty());
    QVERIFY(ok);
    QCOMPARE(spy.size(), 0);
    QVERIFY(QFile::exists(path));
    // Checked for the memory mode alone; for the disk mode this test lays down nothing about a
    // copy's file.
    if (keepsText)
        QVERIFY(!QFile::exists(path + QStringLiteral("_dec")));
}

void TestMimeManager::base64AcrossLines_data()
{
    // The text of 56 bytes gives 76 base64 characters, one of them padding. A length of 76 puts it
    // all on one line; 3 leaves no line with a whole group of four; 61 cuts after 15 groups and
    // one character. The decoder has to carry the open group over the line break in the last two.
    QTest::addColumn<int>("lineLength");
    QTest::newRow("lines of 76") << 76;
    QTest::newRow("lines of 3") << 3;
    QTest::newRow("lines of 61") << 61;
}

void TestMimeManager::base64AcrossLines()
{
    QFETCH(int, lineLength);
    const QByteArray data = "The quick brown fox jumps over the lazy dog, 0123456789!";
    const QByteArray encoded = data.toBase64();
    BodyCodec::Base64Decoder decoder;
    QByteArray out;
    // One decoder serves all lines and appends to the same output. The CRLF added to each piece
    // must be skipped without disturbing a group begun on the line before.
    for (int i = 0; i < encoded.size(); i += lineLength)
        decoder.decode(encoded.mid(i, lineLength) + "\r\n", &out);
    QCOMPARE(out, data);
    // The name of the encoding is matched without regard to case. The next two checks fix what
    // other names give: an unknown encoding and an empty one both yield an empty result, not the
    // undecoded text.
    QCOMPARE(MimeManager::decodeBody(encoded, "BASE64"), data);
    QCOMPARE(MimeManager::decodeBody(data, "x-uuencode"), QByteArray());
    QCOMPARE(MimeManager::decodeBody(data, ""), QByteArray());
}

void TestMimeManager::storedPartDecodesAsMimetic_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    for (const TransferDecoding::Case &c : TransferDecoding::cases())
        QTest::newRow(c.name) << c.encoding << c.body;
}

// A stored part holds what mimetic's parser and decoder give for the part;
// only "=" right before the delimiter's line break is read as the soft line
// break it is (mimetic keeps it as "=").
void TestMimeManager::storedPartDecodesAsMimetic()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);
    // Encoding and body come in after crlf(), since a body may hold line ends of its own, lone
    // ones included, that must reach the manager unchanged.
    const QByteArray message = crlf("Subject: s\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
                                    "Content-Type: text/plain\n\nsee attachment\n--XX\n"
                                    "Content-Type: application/octet-stream\n"
                                    "Content-Disposition: attachment; filename=a.bin\n"
                                    "Content-Transfer-Encoding: ")
        + encoding + "\r\n\r\n" + body + "\r\n--XX--\r\n";
    const QString path = rawFile(message);
    MimeManager manager;
    MimeDecryptor decryptor;
    bool ok = false;
    QVERIFY(!manager.decryptFile(QStringLiteral("u9"), path, &decryptor, &ok).isEmpty());
    QVERIFY(ok);
    QCOMPARE(manager.storedPartFiles().size(), 1);
    const QList<QByteArray> leaves = TransferDecoding::mimeticLeaves(message);
    // The text part and the attachment. If mimetic split the message otherwise, the second leaf
    // would be no reference for the stored part.
    QCOMPARE(leaves.size(), 2);
    // For a body ending in "=" the decoder gets the delimiter's line break along with it, so that
    // the "=" has a line end to join and disappears. Otherwise the parsed leaf is the reference as
    // it is.
    const QByteArray expected = TransferDecoding::endsInSoftBreak(body)
        ? TransferDecoding::mimeticDecode(encoding, body + "\r\n")
        : leaves.at(1);
    QCOMPARE(readStored(manager.storedPartFiles().constFirst(), kPassword), expected);
}

// The line break right before a delimiter belongs to the delimiter: a stored
// part ends where the part ends, for every encoding that keeps line breaks,
// before an opening or a closing delimiter. The reference is the part as
// mimetic's parser and decoder read it; Python's email package reads the
// parts that it decodes alike (quoted-printable it leaves with CRLF).
void TestMimeManager::storedPartEndsWhereThePartEnds_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("closing"); // the closing delimiter follows the part, else another part
    QTest::addColumn<bool>("calendar");
    QTest::addColumn<QByteArray>("expected");

    struct Row
    {
        QByteArray name;
        QByteArray type;
        QByteArray encoding;
        QByteArray content; // between the header block and the delimiter's CRLF
        bool closing;
        // A row whose right answer is itself empty, such as "empty part", also takes mimetic's
        // reading; the field cannot ask for an empty result by itself.
        QByteArray expected; // empty: mimetic's reading
    };
    QList<Row> rows;
    const struct
    {
        const char *name;
        QByteArray content;
    } contents[] = {
        { "single line", "data" },
        { "several lines", "first\r\nsecond\r\nlast" },
        { "content ending with a line break", "first\r\nsecond\r\n" },
        { "content ending in an empty line", "first\r\n\r\n" },
        { "empty part", "" },
    };
    const QByteArray octets = "application/octet-stream";
    // Four encodings, five contents and two kinds of delimiter give 40 rows, to which five special
    // ones are added below.
    for (const char *encoding : { "7bit", "8bit", "binary", "quoted-printable" }) {
        for (const auto &c : contents) {
            for (const bool closing : { false, true }) {
                rows << Row { QByteArray(encoding) + ", " + c.name + (closing ? ", closing" : ", opening")
                        + " delimiter",
                    octets, encoding, c.content, closing, QByteArray() };
            }
        }
    }
    rows << Row { "8bit bytes", octets, "8bit", "caf\xe9 \xff\r\nend", true, QByteArray() };
    rows << Row { "binary with NUL and lone line ends", octets, "binary", QByteArray("a\0b\rc\nd\r\n", 10), false,
        QByteArray() };
    // The one row with its own expected text: mimetic would keep the "=" here, because its part
    // ends before the line break that the "=" refers to.
    rows << Row { "quoted-printable soft line break before the delimiter", octets, "quoted-printable",
        "no line break=", true, "no line break" };
    rows << Row { "calendar part", "text/calendar; method=REQUEST", "7bit",
        "BEGIN:VCALENDAR\r\nSUMMARY:x\r\nEND:VCALENDAR", true, QByteArray() };
    // The content ends with a CRLF of its own, followed by the one that belongs to the delimiter.
    // Just the second may be dropped, even though the calendar has already ended.
    rows << Row { "calendar part with an empty line after its end", "text/calendar", "7bit",
        "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", false, QByteArray() };

    // All messages are gathered first and handed over in one call; the answers are then matched to
    // the rows by index.
    QList<QByteArray> messages;
    for (const Row &row : qAsConst(rows)) {
        messages << crlf("Subject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n"
                         "--XX\nContent-Type: text/plain\n\nsee attachment\n--XX\nContent-Type: ")
                + row.type + "\r\nContent-Disposition: attachment; filename=a.bin\r\nContent-Transfer-Encoding: "
                + row.encoding + "\r\n\r\n" + row.content + "\r\n"
                + (row.closing ? QByteArray("--XX--\r\n")
                               : QByteArray("--XX\r\nContent-Type: text/plain\r\n\r\nafter\r\n--XX--\r\n"));
    }
    // Python's email package reads the parts alike, but for quoted-printable
    // text, which it leaves with CRLF and trailing blanks.
    const QList<QList<QByteArray>> python = TransferDecoding::pythonLeaves(messages);
    // Guards the index access below: without one answer for each message, at(i) could run past the
    // end.
    QCOMPARE(python.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        const QList<QByteArray> leaves = TransferDecoding::mimeticLeaves(messages.at(i));
        // A closing delimiter leaves the text part and the attachment; an opening one is followed
        // by the "after" part, which makes three leaves. The attachment is at index 1 in both.
        QCOMPARE(leaves.size(), row.closing ? 2 : 3);
        const QByteArray expected = row.expected.isEmpty() ? leaves.at(1) : row.expected;
        // Passes over the quoted-printable rows that rely on mimetic's reading. The soft line
        // break row differs from that reading and so is still compared with Python's. value(1)
        // gives an empty array if Python found fewer parts, where at(1) would go out of range.
        if (row.encoding != "quoted-printable" || expected != leaves.at(1))
            QCOMPARE(python.at(i).value(1), expected);
        QTest::newRow(row.name.constData())
            << messages.at(i) << row.closing << row.type.startsWith("text/calendar") << expected;
    }
}

void TestMimeManager::storedPartEndsWhereThePartEnds()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, closing);
    QFETCH(bool, calendar);
    QFETCH(QByteArray, expected);

    const QString path = rawFile(message);
    MimeManager manager;
    MimeDecryptor decryptor;
    bool ok = false;
    const QString copy = manager.decryptFile(QStringLiteral("u10"), path, &decryptor, &ok);
    QVERIFY(ok);
    QCOMPARE(manager.storedPartFiles().size(), 1);
    QCOMPARE(readStored(manager.storedPartFiles().constFirst(), kPassword), expected);
    // The copy keeps the placeholder and, but for a calendar's lines after
    // its end, the delimiter right after it.
    const QByteArray copyText = readStored(copy, kPassword);
    const QByteArray placeholder = placeholderFor(manager.storedPartFiles().constFirst());
    const QByteArray delimiter = closing ? "--XX--\r\n" : "--XX\r\n";
    // A placeholder directly followed by the delimiter shows that the line break before the
    // delimiter was not written to the copy a second time. For a calendar, lines after its end may
    // stand between the two, so the placeholder alone is looked for.
    QVERIFY2(copyText.contains(calendar ? placeholder : placeholder + delimiter), copyText.constData());
}

// Where mimetic's quoted-printable decoder loses or alters text, the client's
// gives the text: blanks at the very end of a body are dropped (mimetic writes
// "="), a lone CR or LF after blanks still breaks the line (mimetic joins the
// lines), and a soft line break whose line end is the last byte stays soft
// (mimetic writes "="). Every row decodes alike in one piece and cut anywhere.
void TestMimeManager::decoderFaultsOfMimeticNotCopied_data()
{
    // Follow "one \\r\\rtwo": the blank before the line end is dropped, and each lone CR becomes
    // an LF, which leaves an empty line between the words.
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("blanks at the end of the body") << QByteArray("text  ") << QByteArray("text");
    QTest::newRow("a tab at the end of the body") << QByteArray("text\t") << QByteArray("text");
    QTest::newRow("blanks before a lone LF") << QByteArray("one \ntwo") << QByteArray("one\ntwo");
    QTest::newRow("blanks before a lone CR") << QByteArray("one \rtwo") << QByteArray("one\ntwo");
    QTest::newRow("blanks before two CRs") << QByteArray("one \r\rtwo") << QByteArray("one\n\ntwo");
    QTest::newRow("soft line break with a lone LF at the end") << QByteArray("soft=\n") << QByteArray("soft");
    QTest::newRow("soft line break after blanks with a CR at the end") << QByteArray("soft= \r") << QByteArray("soft");
}

void TestMimeManager::decoderFaultsOfMimeticNotCopied()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, decoded);
    // The body in one piece. The loop then feeds the same bytes in two.
    QCOMPARE(MimeManager::decodeBody(encoded, "quoted-printable"), decoded);
    // The bounds include 0 and the full size, so either piece may be empty. Cut at 5, "soft=\\n"
    // ends its first piece on the "=", and the decoder has to wait for the LF before it can tell a
    // soft line break from a stray sign.
    for (int cut = 0; cut <= encoded.size(); ++cut) {
        BodyCodec::QuotedPrintableDecoder decoder;
        QByteArray out;
        decoder.decode(encoded.left(cut), &out);
        decoder.decode(encoded.mid(cut), &out);
        // Settles what was held back at the end of the input. In "text  " the blanks might still
        // be followed by more text on the line; that they close the body, and are to be dropped,
        // is known just here.
        decoder.finish(&out);
        QCOMPARE(out, decoded);
    }
}

void TestMimeManager::transferEncodingOfLine_data()
{
    QTest::addColumn<QByteArray>("line");
    // Some results are less than obvious: two blanks after the colon give an empty name, since the
    // expression skips one and then captures nothing; "7bit;x" keeps its tail; the "X-" header
    // matches too, as the expression is not anchored; without a colon the answer is "7bit". The
    // literal with 0xA0 is split because "ba" would otherwise be read as more hex digits.
    const char *const lines[] = { "Content-Transfer-Encoding: Base64", "content-transfer-encoding:base64",
        "content-transfer-encoding:  base64", "Content-Transfer-Encoding:\tquoted-printable ; x",
        "Content-Transfer-Encoding: 7bit;x", "X-Content-Transfer-Encoding: y", "Content-Transfer-Encoding base64",
        "Content-Transfer-Encoding:\xa0"
        "base64",
        "Content-Transfer-Encoding: base64\xa0x", "" };
    for (const char *line : lines)
        QTest::newRow(line) << QByteArray(line);
}

// The mechanism is what the expression Content-Transfer-Encoding:\s?(\S*)
// captures on the line, "7bit" without a match.
void TestMimeManager::transferEncodingOfLine()
{
    QFETCH(QByteArray, line);
    static const QRegularExpression expression(
        QStringLiteral("Content-Transfer-Encoding:\\s?(\\S*)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = expression.match(QString::fromLatin1(line));
    // Latin-1 maps each byte to one character and back, so 0xA0 passes through the expression
    // unchanged and the captured bytes can be compared directly.
    const QByteArray expected = match.hasMatch() ? match.captured(1).toLatin1() : QByteArray("7bit");
    QCOMPARE(MimeManager::transferEncodingOf(line), expected);
}

void TestMimeManager::rawMessageCopiedAsReceived_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("password");
    // Lines starting with dots lose one: "..one dot" becomes ".one dot" and "...two dots" becomes
    // "..two dots". The line with a single dot and the dots within "mid..dle" stay.
    const QByteArray message = crlf("Subject: dots\n\n..one dot\n...two dots\n.\nmid..dle\n");
    QTest::newRow("stored with the application key") << message << kPassword;
    QTest::newRow("plain") << message << QByteArray();
    QTest::newRow("doubled dots at the start of the file") << QByteArray("..x\r\n") << kPassword;
    // "..b" follows a lone LF and keeps both dots, while "..c" follows CRLF and loses one.
    QTest::newRow("a lone LF starts no line") << QByteArray("a\n..b\r\n..c") << kPassword;
    // Lines that end or start just at the edge of a read piece.
    for (int shift : { -3, -2, -1, 0, 1 }) {
        // With reads of BlockSize bytes, -3 parts the two dots, -2 puts the dots at the start of
        // the next block, -1 parts CR from LF, 0 moves the CR to the next block, and 1 leaves one
        // "x" before it. What has been seen of a line start must survive from one read to the
        // next.
        QByteArray edge(MimeManager::BlockSize + shift, 'x');
        edge += "\r\n..edge\r\n";
        QTest::newRow(qPrintable(QStringLiteral("line break at a block's edge %1").arg(shift))) << edge << kPassword;
    }
}

// The message of a kept raw download is saved as it was received: the
// dot-stuffing of the download undone, nothing else changed.
void TestMimeManager::rawMessageCopiedAsReceived()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, password);
    const QString path = rawFile(raw, password);
    QVERIFY(!path.isEmpty());
    const QString target = m_dir + QStringLiteral("saved.eml");
    QVERIFY(MimeManager::copyRawMessage(path, target));
    // Opened as a plain file: the saved message is readable without the password, even when the
    // raw file was encrypted.
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray expected = raw;
    // The start of the file is a line start with no CRLF before it, so the replacement below would
    // miss it.
    if (expected.startsWith(".."))
        expected.remove(0, 1);
    expected.replace("\r\n..", "\r\n.");
    QCOMPARE(saved.readAll(), expected);
    // No file with this suffix may remain beside the target once the copy has succeeded.
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    QVERIFY(!MimeManager::copyRawMessage(path + QStringLiteral("-missing"), target));
}

// The include that follows is needed because the class with Q_OBJECT is declared in this source
// and not in a header; without it the test slots would have no meta-object code to link to.
QTEST_MAIN(TestMimeManager)
#include "tst_mimemanager.moc"
