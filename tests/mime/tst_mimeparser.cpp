// Received messages through the decryption split and the parser, as the
// receiving worker runs them: a corpus of message shapes with the fields they
// must yield, the header fields, the files left behind, look-alike
// placeholders, and the archive import.

#include "../fuzz/HeaderLimiterCheck.h"
#include "CryptFileDevice.h"
#include "HeaderLimiter_p.h"
#include "HtmlSanitizer.h"
#include "MimeDecryptor.h"
#include "MimeEncryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "PasswordHolder.h"
#include "StoredPartRegistry.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "TransferDecodingCases.h"
#include "Utils.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <mimetic/mimetic.h>
#include <time.h>

namespace {

// The stored files written and read by the helpers use this password. initTestCase() gives the
// same one to PasswordHolder, so the helpers can read back what the parser and the split wrote.
const QByteArray kPassword = "parser password";
// The address the parser gets as the receiving account. The Bcc row in headers_data() expects this
// one address to be kept.
const QString kAccount = QStringLiteral("me@example.org");

// Says whose key a message is encrypted for. The decryptor in these tests holds the private half
// of the test key, so ForOtherKey is the case where decryption fails. Rows carry the value as an
// int, because the enum is not registered as a meta type.
enum Encryption { Plain, ForTestKey, ForOtherKey };

// Returns the decrypted content of a stored file. A file that cannot be opened gives a marker text
// and not an empty array, so a missing file cannot pass for an empty one in a comparison.
QByteArray readStored(const QString &path)
{
    CryptFileDevice file(path, kPassword, PasswordHolder::deriveSalt(kPassword));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open>");
    return file.readAll();
}

// Succeeds when the file opens, takes each byte and flushes. The device goes out of scope on
// return, so the file is closed before a caller hands its path on.
bool writeStored(const QString &path, const QByteArray &bytes)
{
    CryptFileDevice file(path, kPassword, PasswordHolder::deriveSalt(kPassword));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

// Expects text with bare LF line ends. Text that already has CRLF would get a second CR ("a\r\n"
// becomes "a\r\r\n"), which is why callers append ready CRLF parts outside this call.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The copy's text with each part file's placeholder numbered instead: two
// splits of one message store their parts under different names.
QByteArray numberedPlaceholders(QByteArray text, const QStringList &partFiles)
{
    // A placeholder is the word attach, a lone LF, the Base64 of the part file's path and a CRLF;
    // part 0 becomes "attach\n#0\r\n". Matching up to the CRLF keeps one path's Base64 from
    // matching as the start of a longer one.
    for (int i = 0; i < partFiles.size(); ++i)
        text.replace("attach\n" + partFiles.at(i).toLocal8Bit().toBase64() + "\r\n",
            "attach\n#" + QByteArray::number(i) + "\r\n");
    return text;
}

// Lists files at any depth, hidden ones included, so that nothing left behind escapes the checks.
// Sorting makes two listings comparable with ==, and a folder that does not exist gives an empty
// list.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// What the POP3 client stores: lines starting with "." get one more.
QByteArray dotStuffed(const QByteArray &text)
{
    QByteArray out;
    // Splitting at LF leaves a CR at the end of each CRLF line, so the line ends come through
    // unchanged. A text that ends in LF yields one more, empty element.
    for (const QByteArray &line : text.split('\n'))
        out += (line.startsWith('.') ? "." + line : line) + '\n';
    // The loop adds one LF more than the text had. ".a\n" splits into ".a" and "", which gives
    // "..a\n\n" and, after the cut, "..a\n"; "x" gives "x\n" and then "x".
    out.chop(1);
    return out;
}

// A message file of the archive import; its path (empty when it cannot be written).
QString archiveFile(const QByteArray &bytes)
{
    // Written as plain bytes and not with writeStored(), because parseFile() reads an archive file
    // that is not encrypted.
    const QString path = TestEnv::freshDir(QStringLiteral("import")) + QStringLiteral("/1");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

using TestKeys::generateKeyPair;
using TestKeys::KeyPair;

// Ends after a header line and not with the empty line, so a row can add its content fields and
// then close the header itself. It mixes an encoded word with raw UTF-8 in the subject and has a
// doubled space in a display name; corpus() expects both decoded and simplified.
const QByteArray kHead = "From: =?UTF-8?b?0JjQstCw0L0=?= <ivan@example.org>\n"
                         "To: Me  Myself <me@example.org>, other@example.org\n"
                         "Subject: =?ISO-8859-1?q?Gr=FC=DFe?= aus Köln\n"
                         "Date: Tue, 1 Jan 2019 10:00:00 +0300\n"
                         "Message-ID: <m1@example.org>\n"
                         "MIME-Version: 1.0\n";

// The length is given because the data holds zero bytes, at which a plain C string would end. It
// has to be changed together with the text: 28 bytes here and 27 for the image below.
const QByteArray kPdf("%PDF-1.4\n\x00\x01\x02\xff\xfe binary\n%%EOF\n", 28);
const QByteArray kPng("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR tiny image", 27);

// Cuts the Base64 text into lines of at most 76 characters, the limit MIME sets. 30000 bytes give
// 40000 characters and so 527 lines. The lines end in LF, so the result must still go through
// crlf() in a message with CRLF lines; empty data gives no line at all.
QByteArray base64Lines(const QByteArray &data)
{
    QByteArray out;
    const QByteArray encoded = data.toBase64();
    for (int i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\n";
    return out;
}

// What one run of receive() leaves to check. The manager and the parser are gone when receive()
// returns, so whatever a test needs from them is copied in here.
struct Received
{
    MimeMessage message;
    // Path of the stored file. It is set before the file is written, so it is filled even when the
    // write fails.
    QString raw;
    // The path decryptFile() returned: empty for a message that could not be decrypted, and a path
    // with no file behind it when the text was kept in memory.
    QString copy;
    // Counted and not just flagged, so that a signal sent twice is noticed as well as one that is
    // missing.
    int finishedCount = 0;
    QString finishedUuid;
    qint64 parseNs = 0; // MimeParser::parse alone
    bool keptTextIsCopy = false; // the split's kept text equals the "_dec" copy a split to disk writes
    bool copyOnDiskAfterSplit = false; // a "_dec" file existed once the split was done
    // The split's work: bytes searched for line ends, top header lines cut
    // short, and the copy it kept for the parser.
    qint64 bytesSearched = 0;
    int headerLinesCut = 0;
    // Kept for largeHeaders(), which runs the header limiter over it once more to get the
    // limiter's own report.
    QByteArray keptText;
};

// How the parser gets the decrypted copy: as the split kept it (the receiving
// worker's way) or read back from the file.
enum class ReadBack { Kept, File };

// A message with a body and an attachment whose top header block carries
// about size bytes of the given shape before its content fields.
QByteArray withLargeHeader(const QByteArray &shape, int size)
{
    // The padding is built apart from the real fields, so that the subject can go before it and
    // the content type after it.
    QByteArray header;
    header.reserve(size + 200);
    if (shape == "one long line") {
        header = "X-Long: " + QByteArray(size, 'a') + "\r\n";
    } else if (shape == "many folded lines") {
        // Each fold is 77 bytes (a blank, 74 letters and CRLF) and starts with a blank, so the
        // whole block is one field however many lines it takes. The loop stops at the first line
        // that reaches the size.
        header = "X-Folded: start\r\n";
        const QByteArray fold = " " + QByteArray(74, 'f') + "\r\n";
        while (header.size() < size)
            header += fold;
    } else {
        // Any other shape name ends up here: many short fields, each with its own number in the
        // name.
        for (int i = 0; header.size() < size; ++i)
            header += "X-Field-" + QByteArray::number(i) + ": some value of the field\r\n";
    }
    // The content type follows the padding on purpose. If dropping the excess simply cut the
    // header off at some size, the boundary would be lost, and with it the body and the
    // attachment.
    return "Subject: big header\r\n" + header
        + "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
          "--B\r\nContent-Type: text/plain\r\n\r\nthe body text\r\n"
          "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n"
        + kPdf.toBase64() + "\r\n--B--\r\n";
}

} // namespace

// The slots run in one process and share the password, the two key pairs and the storage folders.
// Qt Test calls initTestCase() before the first `_data` slot, which matters because corpus_data()
// builds rows from m_outside and m_otherStored. Several slots empty Utils::filesDir(), so a test
// that needs stored files there has to make them itself. Each message gets a file name of its own,
// mostly from m_counter.
class TestMimeParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void corpus_data();
    void corpus();
    void keptCopyParsesAsTheFile_data();
    void keptCopyParsesAsTheFile();
    void keptCopyOfAnUndecryptedMessage_data();
    void keptCopyOfAnUndecryptedMessage();
    void headers_data();
    void headers();
    void headerDateAsMessageReadsIt_data();
    void headerDateAsMessageReadsIt();
    void fileCannotBeOpened();
    void undecryptedFileKeepsEverything();
    void stopSkipsParts();
    void archiveImport();
    void messageOverTheSizeLimit_data();
    void messageOverTheSizeLimit();
    void archiveFileSizes_data();
    void archiveFileSizes();
    void htmlKeptOrCleaned_data();
    void htmlKeptOrCleaned();
    void largeHeaders_data();
    void largeHeaders();
    void hostileStructure_data();
    void hostileStructure();
    void unreadableStructure_data();
    void unreadableStructure();
    void bodiesDecodeAsMimetic_data();
    void bodiesDecodeAsMimetic();
    void fuzzFindings_data();
    void fuzzFindings();
    void partKeyIsTheCleanedPath_data();
    void partKeyIsTheCleanedPath();
    void receivedDateAfterTheLastSemicolon_data();
    void receivedDateAfterTheLastSemicolon();

private:
    // The defaults are the usual case: a message that is not encrypted, parsed from the text the
    // split kept in memory.
    Received receive(const QByteArray &plain, Encryption encryption = Plain, ReadBack readBack = ReadBack::Kept);
    QByteArray copyWrittenToDisk(const QString &raw);

    // The decryptors that get a key here get the private half of this one.
    KeyPair m_testKey;
    // Its public half encrypts; no decryptor is given the private half, which makes the message
    // undecryptable.
    KeyPair m_otherKey;
    // A plain file that a forged placeholder names by its path. It must neither become an
    // attachment nor be removed.
    QString m_outside;
    // A stored file that belongs to no message under test. A second forged placeholder names it,
    // and it must keep its content.
    QString m_otherStored;
    // Numbers the stored files of receive() and messageOverTheSizeLimit(), so that no two messages
    // of a run share a path.
    int m_counter = 0;
};

void TestMimeParser::initTestCase()
{
    // Has to come before anything is split or parsed. The tests pass no password to the manager or
    // the parser, so the code under test has to get it from this holder.
    PasswordHolder::instance()->setPassword(kPassword);
    m_testKey = generateKeyPair();
    m_otherKey = generateKeyPair();
    // An empty PEM means that key generation failed. A failed check in initTestCase() makes Qt
    // Test skip the other tests, which could not tell a missing key from a decryption error.
    QVERIFY(!m_testKey.privatePem.isEmpty() && !m_otherKey.privatePem.isEmpty());

    m_outside = TestEnv::freshDir(QStringLiteral("outside")) + QStringLiteral("/precious.txt");
    QFile outside(m_outside);
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("precious");
    outside.close();
    // An attachment file of some earlier message.
    m_otherStored = Utils::newStorageFilePath();
    QVERIFY(writeStored(m_otherStored, "earlier attachment"));
}

// The receiving worker's steps: the stored raw file, the split, the parse.
Received TestMimeParser::receive(const QByteArray &plain, Encryption encryption, ReadBack readBack)
{
    Received result;
    // The dots are doubled before the encryption, so in an encrypted message they are inside the
    // encrypted text and come to light after decryption.
    QByteArray raw = dotStuffed(plain);
    if (encryption != Plain) {
        MimeEncryptor encryptor;
        encryptor.addPublicKey(encryption == ForTestKey ? m_testKey.publicPem : m_otherKey.publicPem);
        raw = encryptor.encrypt(raw, true);
    }
    Utils::createProfileDataDir(1);
    // The number grows with each call, so the two runs that keptCopyParsesAsTheFile() compares
    // work on different files.
    result.raw = Utils::profileDataDir(1) + QStringLiteral("msg%1").arg(++m_counter);
    QFile::remove(result.raw + QStringLiteral("_dec")); // of an earlier run of this test
    // On this early return finishedCount is still 0, and the callers that expect exactly one
    // signal fail there.
    if (!writeStored(result.raw, raw))
        return result;

    MimeDecryptor decryptor;
    // The test key is loaded for ForOtherKey messages too. What fails there is a decryptor that
    // has a key, but not the matching one.
    decryptor.addPrivateKey(m_testKey.privatePem.constData());
    MimeManager manager;
    // With kept text the split hands over the copy through decryptedText() and writes no "_dec"
    // file; without it the copy goes to disk. The rest of this method treats both ways alike.
    manager.setKeepsText(readBack == ReadBack::Kept);
    // Starts as true, so the rows for an unknown key pass if decryptFile() really sets it to false
    // and not if it leaves it alone.
    bool decrypted = true;
    result.copy = manager.decryptFile(QStringLiteral("uid-1"), result.raw, &decryptor, &decrypted);
    // Looked up before the parse, because the parser removes the files of a message it has read
    // and the answer would then be false in both ways.
    result.copyOnDiskAfterSplit = QFile::exists(result.raw + QStringLiteral("_dec"));
    result.bytesSearched = manager.bytesSearched();
    result.headerLinesCut = manager.headerLinesCut();
    result.keptText = manager.decryptedText();
    // The second split has to run now, while the stored file still exists. For an undecrypted
    // message or a copy on disk there is nothing to compare, and the flag stays false.
    if (decrypted && readBack == ReadBack::Kept)
        result.keptTextIsCopy
            = numberedPlaceholders(manager.decryptedText(), manager.storedPartFiles()) == copyWrittenToDisk(result.raw);

    MimeParser parser;
    // The signal arrives in the same thread, so the slot runs directly inside parse(). The
    // captured result is declared before the parser and therefore outlives it.
    connect(&parser, &MimeParser::finished, this, [&result](const QString &uuid) {
        ++result.finishedCount;
        result.finishedUuid = uuid;
    });
    parser.setAccountAddress(kAccount);
    parser.setProfileId(1);
    // An undecrypted message gets neither path nor text of a copy. The parser then has the stored
    // file alone to work with, and the flag set below tells it that the file is still encrypted.
    if (decrypted) {
        parser.setDecryptedFilePath(result.copy);
        if (readBack == ReadBack::Kept)
            parser.setDecryptedText(manager.decryptedText());
    }
    parser.setFilePath(result.raw);
    parser.setEncrypted(!decrypted);
    parser.setUuid(QStringLiteral("uid-1"));
    // Times the parse by itself; encryption, the split and the comparison copy are outside. The
    // figure is printed by hostileStructure() and not judged.
    QElapsedTimer timer;
    timer.start();
    parser.parse();
    result.parseNs = timer.nsecsElapsed();
    result.message = parser.message();
    return result;
}

// The "_dec" copy that a split without kept text writes for the same stored
// file, placeholders numbered; none of its files stay behind.
QByteArray TestMimeParser::copyWrittenToDisk(const QString &raw)
{
    // The split works on a second file, because the copy's name follows from the stored file's
    // name and the original must stay untouched for the parse that comes next.
    const QString twin = raw + QStringLiteral("-twin");
    QFile::remove(twin);
    if (!QFile::copy(raw, twin))
        return "<cannot copy>";
    MimeDecryptor decryptor;
    decryptor.addPrivateKey(m_testKey.privatePem.constData());
    // Keeping the text is not switched on here, so decryptFile() writes the copy to disk. That is
    // the form the kept text is compared with.
    MimeManager manager;
    bool ok = false;
    const QString copy = manager.decryptFile(QStringLiteral("twin"), twin, &decryptor, &ok);
    // The marker differs from what a split produces, so a copy that was not written shows up as a
    // mismatch in keptTextIsCopy.
    const QByteArray text = ok && QFile::exists(copy)
        ? numberedPlaceholders(readStored(copy), manager.storedPartFiles())
        : QByteArray("<not written>");
    // No parser will use this copy, so its registry entry is taken out and its part files are
    // deleted by hand. Otherwise the listings in keptCopyParsesAsTheFile() would count them as
    // files the message left behind.
    StoredPartRegistry::take(copy);
    for (const QString &part : manager.storedPartFiles())
        QFile::remove(part);
    QFile::remove(copy);
    QFile::remove(twin);
    return text;
}

void TestMimeParser::corpus_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("encryption");
    QTest::addColumn<QString>("textBody");
    QTest::addColumn<QString>("htmlBody"); // "{inline0}": where the first inline image's path goes
    QTest::addColumn<QStringList>("attachmentNames"); // regular expressions
    QTest::addColumn<QList<QByteArray>>("attachmentBodies");
    QTest::addColumn<QList<QByteArray>>("inlineBodies");

    // Short names for the empty lists. A row has to fill all seven columns, also those it expects
    // to be empty.
    const QStringList none;
    const QList<QByteArray> noBodies;

    // Two steps in a row: Base64 gives Latin-1 bytes, and the charset turns these into text.
    // Reading the bytes as UTF-8 would spoil the umlauts.
    QTest::newRow("single-part base64 ISO-8859-1")
        << crlf(kHead + "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: base64\n\n"
               + base64Lines(QStringLiteral("Grüße aus Köln").toLatin1()))
        << int(Plain) << QStringLiteral("Grüße aus Köln") << QString() << none << noBodies << noBodies;

    // The text part is quoted-printable, where =C3=A4 stands for the two UTF-8 bytes of one
    // letter, ä. The HTML part has no transfer encoding, so the two parts of one message take
    // different ways.
    const QByteArray alternative = kHead
        + "Content-Type: multipart/alternative; boundary=\"ALT\"\n\n--ALT\n"
          "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
          "plain =C3=A4 part\n--ALT\nContent-Type: text/html; charset=utf-8\n\n<p>html part</p>\n--ALT--\n";
    QTest::newRow("alternative text and HTML")
        << crlf(alternative) << int(Plain) << QStringLiteral("plain ä part")
        << QStringLiteral("<html><head></head><body><p>html part</p></body></html>") << none << noBodies << noBodies;

    // There is no text part here, so the expected text body is made from the HTML, without its
    // tags.
    QTest::newRow("HTML only gets a plain-text body")
        << crlf(kHead
               + "Content-Type: text/html; charset=utf-8\n\n<html><body><p>Hello <b>world</b></p></body></html>\n")
        << int(Plain) << QStringLiteral("Hello world")
        << QStringLiteral("<html><head></head><body><p>Hello <b>world</b></p>\n</body></html>") << none << noBodies
        << noBodies;

    // The image's Content-ID matches the cid: link in the HTML, so the link is replaced with the
    // path of the stored image. The image counts as an inline image and not as an attachment,
    // although it has a file name.
    QTest::newRow("related with a cid image")
        << crlf(kHead
               + "Content-Type: multipart/alternative; boundary=\"ALT\"\n\n--ALT\n"
                 "Content-Type: text/plain\n\nsee picture\n--ALT\n"
                 "Content-Type: multipart/related; boundary=\"REL\"\n\n--REL\n"
                 "Content-Type: text/html\n\n<p><img src=\"cid:img1@x\"></p>\n--REL\n"
                 "Content-Type: image/png; name=\"pic.png\"\nContent-ID: <img1@x>\n"
                 "Content-Disposition: inline; filename=\"pic.png\"\nContent-Transfer-Encoding: base64\n\n"
               + base64Lines(kPng) + "--REL--\n--ALT--\n")
        << int(Plain) << QStringLiteral("see picture")
        << QStringLiteral("<html><head></head><body><p><img src=\"{inline0}\"></p></body></html>") << none << noBodies
        << QList<QByteArray> { kPng };

    // Used by three rows: as it is, encrypted for the test key and encrypted for the other key.
    // The file name is an encoded word with ".pdf" directly after it inside the quotes, and the
    // expected name has the two joined.
    const QByteArray withPdf = kHead
        + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nreport attached\n"
          "--MIX\nContent-Type: application/pdf; name=\"=?UTF-8?b?0L7RgtGH0ZHRgg==?=.pdf\"\n"
          "Content-Disposition: attachment; filename=\"=?UTF-8?b?0L7RgtGH0ZHRgg==?=.pdf\"\n"
          "Content-Transfer-Encoding: base64\n\n"
        + base64Lines(kPdf) + "--MIX--\n";
    QTest::newRow("PDF attachment") << crlf(withPdf) << int(Plain) << QStringLiteral("report attached") << QString()
                                    << QStringList { QStringLiteral("отчёт\\.pdf") } << QList<QByteArray> { kPdf }
                                    << noBodies;

    // Without a transfer encoding the attachment's bytes are its lines as sent, CRLF between them.
    // The CRLF before the boundary belongs to the boundary and is not stored. The line starting
    // with a dot is doubled by receive() and must be stored with a single dot again.
    QTest::newRow("attachment without transfer encoding")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\n"
                 "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
               + base64Lines("see notes")
               + "--MIX\nContent-Type: text/plain; name=notes.txt\n"
                 "Content-Disposition: attachment; filename=notes.txt\n\nline one\n.dot line\n--MIX--\n")
        << int(Plain) << QStringLiteral("see notes") << QString() << QStringList { QStringLiteral("notes\\.txt") }
        << QList<QByteArray> { "line one\r\n.dot line" } << noBodies;

    // The attached message is stored whole and not read as part of the outer one, so its subject
    // must not replace the outer subject. It has no file name and gets a UUID as one; the
    // expression matches the 36 characters of a UUID, 8 and a dash and 27 more, before the suffix.
    QTest::newRow("attached message") << crlf(kHead
        + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nfwd\n"
          "--MIX\nContent-Type: message/rfc822\n\nSubject: inner\nFrom: x@example.org\n\ninner body\n"
          "--MIX--\n") << int(Plain) << QStringLiteral("fwd")
                                      << QString() << QStringList { QStringLiteral("[0-9a-f]{8}-[0-9a-f-]{27}\\.eml") }
                                      << QList<QByteArray> { "Subject: inner\r\nFrom: x@example.org\r\n\r\ninner body" }
                                      << noBodies;

    const QByteArray calendar = "BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nSUMMARY:Meeting\nEND:VEVENT\n"
                                "END:VCALENDAR\n";
    // The calendar part becomes an attachment with a made-up name, although it stands among the
    // alternatives. The last CRLF of the text is taken as part of the boundary, hence the two
    // bytes cut from the expected content.
    QTest::newRow("calendar invitation") << crlf(kHead
        + "Content-Type: multipart/alternative; boundary=\"ALT\"\n\n--ALT\n"
          "Content-Type: text/plain\n\nYou are invited\n--ALT\n"
          "Content-Type: text/calendar; method=REQUEST; charset=utf-8\n\n"
        + calendar + "--ALT--\n") << int(Plain)
                                         << QStringLiteral("You are invited") << QString()
                                         << QStringList { QStringLiteral("[0-9a-f]{8}-[0-9a-f-]{27}\\.ics") }
                                         << QList<QByteArray> { crlf(calendar).chopped(2) } << noBodies;

    QTest::newRow("encrypted for the test key")
        << crlf(withPdf) << int(ForTestKey) << QStringLiteral("report attached") << QString()
        << QStringList { QStringLiteral("отчёт\\.pdf") } << QList<QByteArray> { kPdf } << noBodies;

    // The empty columns are not the whole expectation: corpus() takes an early branch for this key
    // and checks that the stored file and its name are kept.
    QTest::newRow("encrypted for an unknown key")
        << crlf(withPdf) << int(ForOtherKey) << QString() << QString() << none << noBodies << noBodies;

    // Has exactly the form the split uses for its own placeholders. It is appended after crlf(),
    // because the form has a lone LF after the first word, which crlf() would turn into CRLF.
    const QByteArray forged = "attach\n" + m_outside.toLocal8Bit().toBase64();
    // The part is expected to hold the forged text itself as its content. The path inside must not
    // be followed, because the split stored no such part file for this message.
    QTest::newRow("look-alike placeholder naming a file outside the store")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nhi\n"
                 "--MIX\nContent-Type: application/octet-stream; name=evil.bin\n\n")
            + forged + "\r\n--MIX--\r\n"
        << int(Plain) << QStringLiteral("hi") << QString() << QStringList { QStringLiteral("evil\\.bin") }
        << QList<QByteArray> { forged } << noBodies;

    const QByteArray forgedStored = "attach\n" + m_otherStored.toLocal8Bit().toBase64();
    // The real attachment gives the split a part file of its own, so the forgery has to be told
    // apart from a placeholder that is valid in the same message. The named text part has no
    // disposition and comes out with type 0, which is why a page with an image link is expected.
    QTest::newRow("look-alike placeholder naming another message's stored file")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nhi\n"
                 "--MIX\nContent-Type: application/octet-stream\n"
                 "Content-Disposition: attachment; filename=a.bin\n\nreal\n"
                 "--MIX\nContent-Type: text/plain; name=x.txt\n\n")
            + forgedStored + "\r\n--MIX--\r\n"
        << int(Plain) << QStringLiteral("hi")
        << QStringLiteral("<html><head></head><body style=\"background: white; font-size: 15px;\">"
                          "<p>hi</p><img src=\"{inline0}\"></body></html>")
        << QStringList { QStringLiteral("a\\.bin") } << QList<QByteArray> { "real" }
        << QList<QByteArray> { forgedStored };

    // The message has an image and no HTML, so a page is made from the text body and the image.
    // The text must be escaped on the way: a literal <b> in the caption appears as &lt;b&gt; and
    // starts no bold text.
    QTest::newRow("image without HTML gets the image-only page")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\n"
                 "caption <b>\n--MIX\nContent-Type: image/png\nContent-ID: <i1>\n"
                 "Content-Transfer-Encoding: base64\n\n"
               + base64Lines(kPng) + "--MIX--\n")
        << int(Plain) << QStringLiteral("caption <b>")
        << QStringLiteral("<html><head></head><body style=\"background: white; font-size: 15px;\">"
                          "<p>caption &lt;b&gt;</p><img src=\"{inline0}\"></body></html>")
        << none << noBodies << QList<QByteArray> { kPng };

    // The type of a part is matched with its case, so Text/Plain does not count as a body. The
    // image has neither a name nor a Content-ID, and no link could point to it.
    QTest::newRow("Text/Plain and an unnamed image are ignored")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: Text/Plain\n\nnot me\n"
                 "--MIX\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n"
               + base64Lines(kPng) + "--MIX\nContent-Type: text/plain\n\nkept\n--MIX--\n")
        << int(Plain) << QStringLiteral("kept") << QString() << none << noBodies << noBodies;

    // The name stands in the content type alone and the image has no Content-ID, so the link to
    // cid:other finds no match and stays as it is. The text body made from the HTML holds U+FFFC,
    // the object replacement character, in place of the picture.
    QTest::newRow("named image that was not split off keeps its content")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/html\n\n"
                 "<p><img src=\"cid:other\"></p>\n--MIX\nContent-Type: image/jpeg; name=photo.jpg\n"
                 "Content-Transfer-Encoding: base64\n\n"
               + base64Lines(kPng) + "--MIX--\n")
        << int(Plain) << QString(QChar(0xFFFC))
        << QStringLiteral("<html><head></head><body><p><img src=\"cid:other\"></p></body></html>") << none << noBodies
        << QList<QByteArray> { kPng };

    // An open attribute at the end of one part must not take in the next
    // (decrypted) part as the rest of its URL.
    QTest::newRow("HTML parts are closed before they are joined")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/html\n\n"
                 "<p>look</p><img src=\"http://127.0.0.1:9/?\n--MIX\nContent-Type: text/html\n\n"
                 "<p>SECRET-TOKEN</p>\n--MIX\nContent-Type: text/html\n\n\">\n--MIX--\n")
        << int(Plain) << QStringLiteral("look\nSECRET-TOKEN\n\">")
        << QStringLiteral("<html><head></head><body><p>look</p></body></html><html><head></head><body><p>SECRET-TOKEN</"
                          "p></body></html><html><head></head><body>\"&gt;</body></html>")
        << none << noBodies << noBodies;
}

void TestMimeParser::corpus()
{
    QFETCH(QByteArray, message);
    QFETCH(int, encryption);
    QFETCH(QString, textBody);
    QFETCH(QString, htmlBody);
    QFETCH(QStringList, attachmentNames);
    QFETCH(QList<QByteArray>, attachmentBodies);
    QFETCH(QList<QByteArray>, inlineBodies);

    const Received r = receive(message, Encryption(encryption));
    // Refers into r, which lives until the end of the test.
    const MimeMessage &m = r.message;
    QCOMPARE(r.finishedCount, 1);
    QCOMPARE(r.finishedUuid, QStringLiteral("uid-1"));
    QCOMPARE(m.uuid(), QStringLiteral("uid-1"));
    QCOMPARE(m.profileId(), 1);

    if (encryption == ForOtherKey) {
        // Filed as a decrypt-failed placeholder: everything stays for a retry.
        QVERIFY(r.copy.isEmpty());
        QVERIFY(m.isEncrypted());
        QCOMPARE(m.mimeFile(), r.raw);
        QVERIFY(QFile::exists(r.raw));
        QVERIFY(!QFile::exists(r.raw + QStringLiteral("_dec")));
        QVERIFY(m.allAttachments().isEmpty());
        return;
    }

    QVERIFY(!m.isEncrypted());
    // The text kept in memory and the copy a split to disk writes must be the same byte for byte,
    // apart from the names of the part files.
    QVERIFY(r.keptTextIsCopy);
    QVERIFY(!r.copyOnDiskAfterSplit);
    // A message that was read whole needs no file behind it, so it names none, and both the copy
    // and the stored file are gone.
    QVERIFY(m.mimeFile().isEmpty());
    QVERIFY(!QFile::exists(r.copy));
    QVERIFY(!QFile::exists(r.raw));
    QCOMPARE(m.subject(), QStringLiteral("Grüße aus Köln"));
    QCOMPARE(m.from(), QStringLiteral("Иван <ivan@example.org>"));
    // The doubled space in the display name of kHead is reduced to one, and the list is split at
    // the comma.
    QCOMPARE(
        m.to(), (QStringList { QStringLiteral("Me Myself <me@example.org>"), QStringLiteral("other@example.org") }));
    // 10:00 at +0300 is 07:00 in UTC.
    QCOMPARE(m.date(), QDateTime(QDate(2019, 1, 1), QTime(7, 0)));
    QCOMPARE(m.messageId(), QStringLiteral("m1@example.org"));
    QCOMPARE(m.textBody().trimmed(), textBody);

    QCOMPARE(m.inlineImages().size(), inlineBodies.size());
    for (int i = 0; i < inlineBodies.size(); ++i) {
        const MimeAttachment image = m.inlineImages().at(i);
        QCOMPARE(image.type, 0);
        // An inline image has a path relative to the files folder, while an attachment below has
        // an absolute one. Code that opens either has to add Utils::filesDir() for type 0 alone.
        QVERIFY2(!image.filePath.startsWith(QLatin1Char('/')), qPrintable(image.filePath));
        QCOMPARE(readStored(Utils::filesDir() + image.filePath), inlineBodies.at(i));
    }
    // The image's file name is new in each run, so the expected HTML is completed here and not in
    // the data table.
    if (!inlineBodies.isEmpty())
        htmlBody.replace(QStringLiteral("{inline0}"), m.inlineImages().constFirst().filePath);
    // Compared as a message page shows it: every page cleans the stored HTML
    // (a received part is stored as it came; see htmlKeptOrCleaned).
    const auto shown = [](const QString &html) { return HtmlSanitizer::sanitize(html).trimmed(); };
    // Compared on the stored HTML, before it is cleaned: a body that the sanitizer empties would
    // otherwise look the same as no body.
    QCOMPARE(m.htmlBody().isEmpty(), htmlBody.isEmpty());
    QCOMPARE(shown(m.htmlBody()), shown(htmlBody));

    QCOMPARE(m.attachments().size(), attachmentNames.size());
    for (int i = 0; i < attachmentNames.size(); ++i) {
        const MimeAttachment attachment = m.attachments().at(i);
        QCOMPARE(attachment.type, 1);
        // The expression must match the whole name. Without anchoring, a name with extra
        // characters before or after the expected one would pass.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(attachmentNames.at(i)))
                     .match(attachment.name)
                     .hasMatch(),
            qPrintable(attachment.name));
        QVERIFY2(attachment.filePath.startsWith(Utils::filesDir()), qPrintable(attachment.filePath));
        QCOMPARE(readStored(attachment.filePath), attachmentBodies.at(i));
    }

    // A look-alike placeholder neither becomes a reference nor costs a file.
    QVERIFY(QFile::exists(m_outside));
    // The content is compared and not just the existence of the file, so overwriting it would be
    // noticed too.
    QCOMPARE(readStored(m_otherStored), QByteArray("earlier attachment"));
    for (const MimeAttachment &a : m.allAttachments()) {
        QVERIFY(!a.filePath.endsWith(QStringLiteral("precious.txt")));
        // Tested by the end of the path, because a reference may be relative (an inline image) or
        // absolute (an attachment).
        QVERIFY(!m_otherStored.endsWith(a.filePath));
    }
}

// What of a received message the store takes, with the names of its files
// (which differ from run to run) replaced by their contents.
static QStringList described(const Received &r)
{
    // The result is a list of text lines that two runs can be compared by. Whatever depends on the
    // run is replaced: file paths by contents, UUIDs by a fixed word and the stored file's path by
    // a phrase.
    const MimeMessage &m = r.message;
    // Matches a UUID with or without braces. Made-up names of attached messages and invitations
    // contain one that differs in each run.
    static const QRegularExpression uuid(QStringLiteral("\\{?[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}\\}?"));
    // A copy, in which the loop below replaces the image paths; the message itself stays as it
    // was.
    QString html = m.htmlBody();
    QStringList out;
    for (const MimeAttachment &a : m.allAttachments()) {
        const QString path = a.type == 0 ? Utils::filesDir() + a.filePath : a.filePath;
        if (a.type == 0)
            html.replace(a.filePath, QStringLiteral("{inline}"));
        // The name and the content go into one arg() call, so a name that contains a place marker
        // such as %3 is not filled in by a later step. The bytes are written as hex, because a
        // file may hold anything.
        out << QStringLiteral("attachment %1 %2: %3")
                   .arg(a.type)
                   .arg(QString(a.name).replace(uuid, QStringLiteral("{uuid}")),
                       QString::fromLatin1(readStored(path).toHex()));
    }
    // The two runs store their message under different numbers, so the path is reduced to whether
    // it is the stored file or something else.
    out << QStringLiteral("encrypted %1, mime file %2")
               .arg(m.isEncrypted())
               .arg(m.mimeFile() == r.raw ? QStringLiteral("the stored file") : m.mimeFile());
    out << m.uuid() << m.subject() << m.from() << m.to().join(QLatin1Char(',')) << m.cc().join(QLatin1Char(','))
        << m.bcc().join(QLatin1Char(',')) << m.date().toString(Qt::ISODate) << m.receivedDate().toString(Qt::ISODate)
        << m.messageId()
        << QString::number(m.priority())
        // A message encrypted twice is two different texts of one length.
        << (m.isEncrypted() ? QStringLiteral("%1 encrypted characters").arg(m.textBody().size()) : m.textBody())
        << html;
    return out;
}

// Returns the list without one occurrence of each item in gone, the order kept. Used to get the
// files that were added since an earlier listing.
static QStringList without(QStringList list, const QStringList &gone)
{
    for (const QString &item : gone)
        list.removeOne(item);
    return list;
}

// The receiving worker's way (the copy kept in memory, never written) gives
// the message a parse of the copy on disk gives, and leaves the same files:
// the message's attachment files, and the stored file only when it could not
// be decrypted.
void TestMimeParser::keptCopyParsesAsTheFile_data()
{
    // Takes over the columns and the rows of corpus_data(), so the rows added below have to fill
    // the same seven columns in the same order. The test itself fetches the first two.
    corpus_data();
    const QStringList none;
    const QList<QByteArray> noBodies;
    // Even with nothing stored the parser has to finish once and clean up, in both ways of
    // reading.
    QTest::newRow("empty stored file") << QByteArray() << int(Plain) << QString() << QString() << none << noBodies
                                       << noBodies;
    // The header is never closed by an empty line here, so the message ends inside its header
    // block.
    QTest::newRow("header block only") << crlf(kHead) << int(Plain) << QString() << QString() << none << noBodies
                                       << noBodies;
}

void TestMimeParser::keptCopyParsesAsTheFile()
{
    QFETCH(QByteArray, message);
    QFETCH(int, encryption);

    Utils::createProfileDataDir(1);
    const QString profileDir = Utils::profileDataDir(1);
    QStringList descriptions;
    // Both ways run within one row, each on a newly stored copy of the same message, and the
    // descriptions are compared at the end.
    for (const ReadBack readBack : { ReadBack::Kept, ReadBack::File }) {
        // The files folder is shared with other tests, so what this run adds is found by comparing
        // with a listing made before it.
        const QStringList storedBefore = filesUnder(Utils::filesDir());
        const Received r = receive(message, Encryption(encryption), readBack);
        const bool kept = readBack == ReadBack::Kept;
        const bool decrypted = encryption != ForOtherKey;
        QCOMPARE(r.finishedCount, 1);
        // The copy exists on disk after the split in one case out of four: read back from the
        // file, and decrypted.
        QCOMPARE(r.copyOnDiskAfterSplit, !kept && decrypted);
        QCOMPARE(r.copy.isEmpty(), !decrypted);

        QStringList attachmentFiles;
        for (const MimeAttachment &a : r.message.allAttachments())
            attachmentFiles << (a.type == 0 ? Utils::filesDir() + a.filePath : a.filePath);
        attachmentFiles.sort();
        // Equality checks both directions: no attachment file is missing, and no file is left that
        // the message does not refer to.
        QCOMPARE(without(filesUnder(Utils::filesDir()), storedBefore), attachmentFiles);
        QStringList left; // the stored file, its copy, anything named after them
        // The folder also holds files of other messages. A plain prefix test would take msg10 for
        // a relative of msg1, so the name must be equal or go on with one of the two separators,
        // which covers "_dec" and "-twin".
        for (const QString &file : filesUnder(profileDir))
            if (file == r.raw || file.startsWith(r.raw + QLatin1Char('_')) || file.startsWith(r.raw + QLatin1Char('-')))
                left << file;
        QCOMPARE(left, decrypted ? QStringList() : QStringList { r.raw });
        descriptions << described(r).join(QLatin1Char('\n'));
    }
    // The first description comes from the kept text and the second from the file.
    QCOMPARE(descriptions.at(0), descriptions.at(1));
}

// A copy kept in memory whose message is still filed as undecrypted (the
// caller says so) is written out, so that the message names a real file.
void TestMimeParser::keptCopyOfAnUndecryptedMessage_data()
{
    QTest::addColumn<bool>("writable");
    QTest::newRow("the copy is written and named") << true;
    QTest::newRow("a copy that cannot be written: the stored file is named") << false;
}

void TestMimeParser::keptCopyOfAnUndecryptedMessage()
{
    QFETCH(bool, writable);
    Utils::createProfileDataDir(1);
    const QString raw = Utils::profileDataDir(1) + QStringLiteral("kept-undecrypted");
    QFile::remove(raw + QStringLiteral("_dec"));
    const QByteArray text = crlf("Subject: kept\nContent-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\n"
                                 "Content-Type: text/plain\n\nbody\n--MIX\nContent-Type: application/pdf\n"
                                 "Content-Disposition: attachment; filename=r.pdf\n\n%PDF\n--MIX--\n");
    QVERIFY(writeStored(raw, text));
    MimeManager manager;
    manager.setKeepsText(true);
    // Has no key. The text is not encrypted, so the split succeeds without one.
    MimeDecryptor decryptor;
    bool ok = false;
    const QString copy = manager.decryptFile(QStringLiteral("uid-3"), raw, &decryptor, &ok);
    QVERIFY(ok);
    // The split returned the path of a copy it did not write; the file is still to be made by the
    // parser.
    QVERIFY(!QFile::exists(copy));
    // The folder between the fresh directory and the file name does not exist, so a file cannot be
    // created at this path.
    const QString named = writable ? copy : TestEnv::freshDir(QStringLiteral("gone")) + QStringLiteral("/no/such_dec");

    MimeParser parser;
    parser.setFilePath(raw);
    parser.setDecryptedFilePath(named);
    parser.setDecryptedText(manager.decryptedText());
    // Set although the text of the copy is at hand. This is the case under test: the flag decides
    // that the message keeps a file to be read again.
    parser.setEncrypted(true);
    parser.setUuid(QStringLiteral("uid-3"));
    parser.parse();
    const MimeMessage m = parser.message();
    QVERIFY(m.isEncrypted());
    QCOMPARE(m.uuid(), QStringLiteral("uid-3"));
    QCOMPARE(m.mimeFile(), writable ? copy : raw);
    QVERIFY(QFile::exists(raw));
    if (writable)
        QCOMPARE(readStored(copy), manager.decryptedText());
    // With a path that cannot be written, nothing may appear there either.
    QVERIFY(!QFile::exists(named) || writable);
    StoredPartRegistry::take(copy);
    // The parser took no part over, because the message stays undecrypted. Each removal has to
    // succeed, which shows that the part files were still there for a later parse.
    for (const QString &part : manager.storedPartFiles())
        QVERIFY(QFile::remove(part));
    QFile::remove(copy);
    QFile::remove(raw);
}

void TestMimeParser::headers_data()
{
    QTest::addColumn<QByteArray>("fields");
    // A key that headers() maps to a getter. It has to be one of the names listed there.
    QTest::addColumn<QString>("member");
    // A QVariant, because the getters return dates, numbers, flags, strings and lists.
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("archive"); // a file of the archive import, not received mail

    const QDateTime tenUtc(QDate(2019, 1, 1), QTime(10, 0));
    // The Date field says 31 December and the Received field 1 January, so the result shows which
    // one was read. The date stands on a folded line, after a line break and a tab.
    QTest::newRow("received date after the last semicolon") << QByteArray(
        "Date: Mon, 31 Dec 2018 08:00:00 +0000\nReceived: from a by b;\n\tTue, 1 Jan 2019 10:00:00 +0000\n")
                                                            << "receivedDate" << QVariant(tenUtc) << false;
    QTest::newRow("received date from Date without Received")
        << QByteArray("Date: Tue, 1 Jan 2019 10:00:00 +0000\n") << "receivedDate" << QVariant(tenUtc) << false;
    // Each field carries a different time: 08:00 in Date, 09:00 in Received and 1 January in the
    // last one. The two rows below use the same text and differ in the archive flag, so the
    // expected value names the field that won.
    const QByteArray archiveReceived("Date: Mon, 31 Dec 2018 08:00:00 +0000\nReceived: x; Mon, 31 Dec 2018 09:00:00 "
                                     "+0000\nX-Norvane-Received: Tue, 1 Jan 2019 10:00:00 +0000\n");
    QTest::newRow("an archive's X-Norvane-Received overrides both")
        << archiveReceived << "receivedDate" << QVariant(tenUtc) << true;
    QTest::newRow("X-Norvane-Received in received mail is the sender's word: not taken")
        << archiveReceived << "receivedDate" << QVariant(QDateTime(QDate(2018, 12, 31), QTime(9, 0))) << false;
    QTest::newRow("X-Priority 3 is normal")
        << QByteArray("X-Priority: 3 (Normal)\n") << "priority" << QVariant(1) << false;
    QTest::newRow("X-Priority 1 is high")
        << QByteArray("X-Priority: 1 (Highest)\n") << "priority" << QVariant(2) << false;
    QTest::newRow("X-Priority 5 is low") << QByteArray("X-Priority: 5 (Lowest)\n") << "priority" << QVariant(0)
                                         << false;
    // The value is searched for a digit and not read as a number: 15 contains a 1, which counts as
    // high before the 5 is considered.
    QTest::newRow("X-Priority 15 holds a 1") << QByteArray("X-Priority: 15\n") << "priority" << QVariant(2) << false;
    QTest::newRow("Importance HIGH") << QByteArray("Importance: HIGH\n") << "priority" << QVariant(2) << false;
    QTest::newRow("Importance wins over X-Priority")
        << QByteArray("X-Priority: 1\nImportance: normal\n") << "priority" << QVariant(1) << false;
    QTest::newRow("X-MSMail-Priority Low")
        << QByteArray("X-MSMail-Priority: low\n") << "priority" << QVariant(0) << false;
    QTest::newRow("no priority field is normal") << QByteArray() << "priority" << QVariant(1) << false;
    QTest::newRow("spam flag YES") << QByteArray("X-Spam-Flag: YES\n") << "spam" << QVariant(true) << false;
    // The value must be the word yes as a whole, in any case; anything after it makes the flag not
    // count.
    QTest::newRow("spam flag with a score is not spam")
        << QByteArray("X-Spam-Flag: yes, 5.0\n") << "spam" << QVariant(false) << false;
    // Three entries go in and one comes out: the bare address of the account. The same address
    // with a display name is dropped, and so is the address of somebody else.
    QTest::newRow("Bcc with a display name is dropped")
        << QByteArray("Bcc: Me <me@example.org>, me@example.org, x@example.org\n") << "bcc"
        << QVariant(QStringList { kAccount }) << false;
    QTest::newRow("Cc decoded and simplified")
        << QByteArray("Cc: =?UTF-8?q?J=C3=B6rg?=   <j@example.org>\n") << "cc"
        << QVariant(QStringList { QStringLiteral("Jörg <j@example.org>") }) << false;
    QTest::newRow("email type 2") << QByteArray("X-Norvane-Email-Type: 2\n") << "emailType" << QVariant(2) << true;
    QTest::newRow("email type in received mail: not taken")
        << QByteArray("X-Norvane-Email-Type: 2\n") << "emailType" << QVariant(0) << false;
    QTest::newRow("email type without digits")
        << QByteArray("X-Norvane-Email-Type: sent\n") << "emailType" << QVariant(0) << true;
    QTest::newRow("favorite") << QByteArray("X-Norvane-Favorite: Yes\n") << "favorite" << QVariant(true) << true;
    QTest::newRow("favorite in received mail: not taken")
        << QByteArray("X-Norvane-Favorite: Yes\n") << "favorite" << QVariant(false) << false;
    QTest::newRow("read mark yes") << QByteArray("X-Norvane-Read: YES\n") << "readMark"
                                   << QVariant(int(MimeMessage::ReadMark::Read)) << true;
    QTest::newRow("read mark no") << QByteArray("X-Norvane-Read: no\n") << "readMark"
                                  << QVariant(int(MimeMessage::ReadMark::Unread)) << true;
    QTest::newRow("read mark in received mail: not taken")
        << QByteArray("X-Norvane-Read: YES\n") << "readMark" << QVariant(int(MimeMessage::ReadMark::Unknown)) << false;
    QTest::newRow("no read mark") << QByteArray() << "readMark" << QVariant(int(MimeMessage::ReadMark::Unknown))
                                  << false;
    QTest::newRow("read mark of another form")
        << QByteArray("X-Norvane-Read: true\n") << "readMark" << QVariant(int(MimeMessage::ReadMark::Unknown)) << true;
    // receive() sets an id of its own, and that one wins over the field. archiveImport() shows the
    // other case, where no id is set and the field is taken.
    QTest::newRow("archive uuid gives way to the server id")
        << QByteArray("X-Norvane-Uuid: archived\n") << "uuid" << QVariant(QStringLiteral("uid-1")) << false;
    // The expected list is the In-Reply-To ids followed by the References ids, so a@x appears
    // twice: once from each field. The last reference stands on a folded line.
    QTest::newRow("thread ids") << QByteArray("In-Reply-To: <a@x>\nReferences: <r1@x> <r2@x>\n <a@x>\n") << "threads"
                                << QVariant(QStringList { QStringLiteral("a@x"), QStringLiteral("r1@x"),
                                       QStringLiteral("r2@x"), QStringLiteral("a@x") })
                                << false;
}

void TestMimeParser::headers()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, member);
    QFETCH(QVariant, expected);
    QFETCH(bool, archive);

    // The tested fields stand between two ordinary ones, so a field that swallows its neighbour
    // would do so in the middle of the header. The rows end each field with LF, and a row without
    // fields adds nothing.
    const QByteArray text = crlf("From: a@example.org\n" + fields + "Subject: s\n\nbody\n");
    MimeMessage m;
    if (archive) {
        const QString path = TestEnv::freshDir(QStringLiteral("headers")) + QStringLiteral("/1");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closed before the parse, because buffered bytes would be missing from the file
        // otherwise.
        file.close();
        MimeParser parser;
        QVERIFY(parser.parseFile(path));
        m = parser.message();
    } else {
        // Read back from the copy here: the file's way stays covered.
        m = receive(text, Plain, ReadBack::File).message;
    }
    // Stays an invalid variant if the name in the row matches no branch, and the comparison then
    // fails.
    QVariant actual;
    if (member == QLatin1String("receivedDate"))
        actual = m.receivedDate();
    else if (member == QLatin1String("priority"))
        actual = m.priority();
    else if (member == QLatin1String("spam"))
        actual = m.isSpam();
    else if (member == QLatin1String("bcc"))
        actual = m.bcc();
    else if (member == QLatin1String("cc"))
        actual = m.cc();
    else if (member == QLatin1String("emailType"))
        actual = m.emailType();
    else if (member == QLatin1String("favorite"))
        actual = m.isFavorite();
    else if (member == QLatin1String("readMark"))
        actual = int(m.readMark());
    else if (member == QLatin1String("uuid"))
        actual = m.uuid();
    else if (member == QLatin1String("threads"))
        actual = m.inReplyTo() + m.references();
    QCOMPARE(actual, expected);
    // Checked in each row, so a field that damages the end of the header shows up even if its own
    // value is right.
    QCOMPARE(m.textBody().trimmed(), QStringLiteral("body"));
}

void TestMimeParser::headerDateAsMessageReadsIt_data()
{
    QTest::addColumn<QString>("text");
    // The list does not say which dates are valid. The test asks the other reader of header dates,
    // so what counts is that the two agree, also on odd input: a missing zone, a month in another
    // case, second 60, a day of 00 or 31 February.
    const char *const texts[] = { "Tue, 1 Jan 2019 10:00:00 +0300", "Tue, 1 Jan 2019 10:00:00 -0500 (EST)",
        "1 Jan 2019 10:00:00 +0000", "Wed, 31 Dec 2025 23:30:00 -0130", "Mon, 12 Feb 2024 05:06:07 +0530",
        "Tue, 01 Jan 2019 10:00:00 +0000", "Tue, 1 Jan 2019 10:00:00", "Tue, 1 Jan 2019 10:00:00 GMT",
        "Tue, 1 Jan 2019 10:00 +0000", "Sat, 31 Feb 2019 10:00:00 +0000", "Tue, 1 Jan 2019 24:00:00 +0000",
        "Tue, 1 jan 2019 10:00:00 +0000", "Tue, 1 JAN 2019 10:00:00 +0000", "Tue,  1 Jan 2019 10:00:00 +0000",
        "Sun, 31 Dec 2017 23:59:60 +0000", "Tue, 1 Jan 19 10:00:00 +0000", "", "garbage", "1 Jan 2019 1:00:00 +0000",
        "Fri, 29 Feb 2008 00:00:00 +0100", "Thu, 9 Sep 1999 09:09:09 -0000", "Thu, 09 Sep 1999 09:09:09 -0000",
        "Tue, 00 Jan 2019 10:00:00 +0000", "Tue, 0 Jan 2019 10:00:00 +0000" };
    // An empty string makes a poor row name, so it gets one; the test `*text` is false for its
    // closing zero byte.
    for (const char *text : texts)
        QTest::newRow(*text ? text : "empty") << QString::fromLatin1(text);
}

void TestMimeParser::headerDateAsMessageReadsIt()
{
    QFETCH(QString, text);
    // MimeMessage::parseHeaderDate() serves as the reference. A change to the accepted forms has
    // to be made in both functions, or this test fails.
    const QDateTime expected = MimeMessage::parseHeaderDate(text);
    const QDateTime actual = MimeParser::headerDate(text);
    QCOMPARE(actual.isValid(), expected.isValid());
    // For a date that both reject there is nothing more to compare. For a valid one the spec is
    // compared too, since == on QDateTime looks at the instant.
    if (expected.isValid()) {
        QCOMPARE(actual, expected);
        QCOMPARE(actual.timeSpec(), expected.timeSpec());
    }
}

void TestMimeParser::fileCannotBeOpened()
{
    // The decrypted copy is gone: the message is still filed under its id
    // and names the stored file, which stays.
    Utils::createProfileDataDir(1);
    // The stored file exists and can be read; it is the copy named below that was never written.
    const QString raw = Utils::profileDataDir(1) + QStringLiteral("kept");
    QVERIFY(writeStored(raw, "Subject: s\r\n\r\nbody\r\n"));
    MimeParser parser;
    QSignalSpy spy(&parser, &MimeParser::finished);
    parser.setFilePath(raw);
    parser.setDecryptedFilePath(raw + QStringLiteral("_dec"));
    parser.setUuid(QStringLiteral("uid-9"));
    parser.parse();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("uid-9"));
    const MimeMessage m = parser.message();
    // The test does not call setEncrypted(). The parser marks the message itself when the copy
    // cannot be opened, so that it can be read again later.
    QVERIFY(m.isEncrypted());
    QCOMPARE(m.uuid(), QStringLiteral("uid-9"));
    QCOMPARE(m.mimeFile(), raw);
    // An empty subject shows that the parser did not fall back to reading the stored file, whose
    // header has one.
    QVERIFY(m.subject().isEmpty());
    QVERIFY(QFile::exists(raw));
}

void TestMimeParser::undecryptedFileKeepsEverything()
{
    // The raw file is parsed as it is; its parts are no placeholders and
    // nothing is written or removed for it.
    Utils::createProfileDataDir(1);
    const QString raw = Utils::profileDataDir(1) + QStringLiteral("undecrypted");
    QVERIFY(writeStored(raw,
        crlf("Subject: raw\nContent-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\n"
             "Content-Type: text/plain\n\nbody\n--MIX\nContent-Type: application/pdf\n\n%PDF\n"
             "--MIX--\n")));
    // Emptied first, so that the check at the end speaks about this parse alone.
    QDir(Utils::filesDir()).removeRecursively();
    MimeParser parser;
    parser.setFilePath(raw);
    // No path of a decrypted copy is set, so the parser reads the stored file, and the flag tells
    // it to keep that file.
    parser.setEncrypted(true);
    parser.setUuid(QStringLiteral("uid-2"));
    parser.parse();
    const MimeMessage m = parser.message();
    QVERIFY(m.isEncrypted());
    QCOMPARE(m.mimeFile(), raw);
    QCOMPARE(m.uuid(), QStringLiteral("uid-2"));
    QVERIFY(m.allAttachments().isEmpty());
    QVERIFY(QFile::exists(raw));
    QVERIFY(QDir(Utils::filesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestMimeParser::stopSkipsParts()
{
    Utils::createProfileDataDir(1);
    const QString raw = Utils::profileDataDir(1) + QStringLiteral("stopped");
    QVERIFY(writeStored(raw, crlf("Subject: stopped\nContent-Type: text/plain\n\nbody\n")));
    MimeParser parser;
    parser.setFilePath(raw);
    // Called before parse(), which must not reset it. The header is still read in full, while the
    // text of the single part is skipped.
    parser.stop();
    parser.parse();
    QCOMPARE(parser.message().subject(), QStringLiteral("stopped"));
    QVERIFY(parser.message().textBody().isEmpty());
}

void TestMimeParser::archiveImport()
{
    // The import takes one plain file and does the split and the parse in a single call,
    // parseFile(). The message below has an inline image, an encoded attachment and one without an
    // encoding, so each kind of part is covered.
    const QString path = TestEnv::freshDir(QStringLiteral("import")) + QStringLiteral("/7");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(crlf("Subject: archived\nX-Norvane-Uuid: srv-7\nX-Norvane-Email-Type: 2\n"
                    "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/html\n\n"
                    "<img src=\"cid:p1\">\n--MIX\nContent-Type: image/png\nContent-ID: <p1>\n"
                    "Content-Transfer-Encoding: base64\n\n"
        + base64Lines(kPng)
        + "--MIX\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
          "Content-Transfer-Encoding: base64\n\n"
        + base64Lines(kPdf)
        + "--MIX\nContent-Type: text/plain\nContent-Disposition: attachment; filename=n.txt\n\n"
          "no encoding\n--MIX--\n"));
    file.close();

    MimeParser parser;
    QVERIFY(parser.parseFile(path));
    const MimeMessage m = parser.message();
    // No id was given to the parser, so the one from the archive's own field is used. The email
    // type is taken from its field too, as headers_data() expects for archive files and not for
    // received mail.
    QCOMPARE(m.uuid(), QStringLiteral("srv-7"));
    QCOMPARE(m.emailType(), 2);
    QVERIFY(!m.isEncrypted());
    // The import reads the archive file and leaves it in place, unlike the stored file of a
    // received message, which is removed.
    QVERIFY(QFile::exists(path));
    QCOMPARE(m.inlineImages().size(), 1);
    QCOMPARE(m.htmlBody().trimmed(),
        QStringLiteral("<html><head></head><body><img src=\"%1\"></body></html>")
            .arg(m.inlineImages().constFirst().filePath));
    QCOMPARE(readStored(Utils::filesDir() + m.inlineImages().constFirst().filePath), kPng);
    QCOMPARE(m.attachments().size(), 2);
    QCOMPARE(readStored(m.attachments().at(0).filePath), kPdf);
    QCOMPARE(readStored(m.attachments().at(1).filePath), QByteArray("no encoding"));
    // Written with the application key, like every stored file.
    QFile stored(m.attachments().at(0).filePath);
    // Opened as an ordinary file, without decryption. If the start of the PDF were found here, the
    // attachment would have been written in plain form.
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(!stored.readAll().contains("%PDF"));

    MimeParser missing;
    // A file that cannot be opened is reported by the return value, and the message is marked as
    // encrypted, as in fileCannotBeOpened().
    QVERIFY(!missing.parseFile(path + QStringLiteral("-missing")));
    QVERIFY(missing.message().isEncrypted());
}

// What the receiving worker does with a message whose copy the parser could
// not hold (the limits are made small here): only the header is read, the
// text says the message is too large, and the stored file stays, named as
// the message's only form. Attachments do not count: they go to files of
// their own before the parse.
void TestMimeParser::messageOverTheSizeLimit_data()
{
    const QByteArray head = "From: Sender <sender@example.org>\nTo: me@example.org\nSubject: huge\n"
                            "Message-ID: <huge@example.org>\n";
    QByteArray text;
    // Grows past 20000 bytes, more than twice the limit of 8192 used by most rows.
    for (int i = 0; text.size() < 20000; ++i)
        text += "line " + QByteArray::number(i) + " of a long text body\n";
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("encryption");
    // The two flags are independent results: too large means decrypted or plain but not held, and
    // encrypted means that no key fits. No row has both set.
    QTest::addColumn<bool>("tooLarge");
    QTest::addColumn<bool>("encrypted");
    // 0: the limits the receiving worker runs with.
    QTest::addColumn<qint64>("limit");
    QTest::newRow("text body over the limit: header only, stored file kept")
        << crlf(head + "Content-Type: text/plain\n\n" + text) << int(Plain) << true << false << qint64(8192);
    // The header is closed and the body is a single line with no end, so the limit has to take
    // effect inside a line and not at the next line break.
    QTest::newRow("one line without end over the limit: header only")
        << crlf(head + "\n") + QByteArray(20000, 'x') << int(Plain) << true << false << qint64(8192);
    QTest::newRow("encrypted for this account's key, text over the limit: header only")
        << crlf(head + "Content-Type: text/plain\n\n" + text) << int(ForTestKey) << true << false << qint64(8192);
    // The Base64 text of 30000 bytes is over 40000 characters, far above the limit, but it goes to
    // a part file and leaves a short placeholder in the copy. The text that counts is a few
    // hundred bytes.
    QTest::newRow("attachment over the limit, text within: parsed whole")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nshort\n"
                 "--MIX\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
                 "Content-Transfer-Encoding: base64\n\n")
            + crlf(base64Lines(QByteArray(30000, 'p'))) + "--MIX--\r\n"
        << int(Plain) << false << false << qint64(8192);
    QTest::newRow("attachment without a disposition over the limit: parsed whole")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nshort\n"
                 "--MIX\nContent-Type: application/octet-stream; name=r.bin\n"
                 "Content-Transfer-Encoding: base64\n\n")
            + crlf(base64Lines(QByteArray(30000, 'p'))) + "--MIX--\r\n"
        << int(Plain) << false << false << qint64(8192);
    // Decryption fails before the size matters, so the message is marked as encrypted and not as
    // too large. The text shown is still the one about the size.
    QTest::newRow("not decryptable and over the limit: kept for a retry, header only")
        << crlf(head + "Content-Type: text/plain\n\n" + text) << int(ForOtherKey) << false << true << qint64(8192);
    // What a page shows at once and a store row carries: tens of megabytes,
    // not hundreds.
    QByteArray html = "Content-Type: text/html\r\n\r\n<html><body>\r\n";
    const QByteArray htmlLine = "<p>" + QByteArray(90, 'h') + "</p>\r\n";
    // Reserved in advance, so the 40 MiB string is not copied again and again while it grows.
    html.reserve(40 * 1024 * 1024 + htmlLine.size());
    while (html.size() < 40 * 1024 * 1024)
        html += htmlLine;
    // No limit is set for this row, so it passes as long as the built-in limit lies below 40 MiB.
    QTest::newRow("an HTML body of 40 MiB: header only") << crlf(head) + html + "</body></html>\r\n"
                                                         << int(Plain) << true << false << qint64(0);
}

void TestMimeParser::messageOverTheSizeLimit()
{
    QFETCH(QByteArray, message);
    QFETCH(int, encryption);
    QFETCH(bool, tooLarge);
    QFETCH(bool, encrypted);
    QFETCH(qint64, limit);
    // The folder has to be empty at the start, because the end of the test expects no stored file
    // at all for a message over the limit.
    QDir(Utils::filesDir()).removeRecursively();
    QByteArray raw = dotStuffed(message);
    if (encryption != Plain) {
        MimeEncryptor encryptor;
        encryptor.addPublicKey(encryption == ForTestKey ? m_testKey.publicPem : m_otherKey.publicPem);
        raw = encryptor.encrypt(raw, true);
    }
    Utils::createProfileDataDir(1);
    const QString rawPath = Utils::profileDataDir(1) + QStringLiteral("huge%1").arg(++m_counter);
    // A failed check leaves the function at once, so the removal is tied to the scope; one of the
    // files is over 40 MiB. For a message that was parsed whole the file is already gone and the
    // call does nothing.
    const auto removeRaw = qScopeGuard([&] { QFile::remove(rawPath); });
    QVERIFY(writeStored(rawPath, raw));

    MimeDecryptor decryptor;
    decryptor.addPrivateKey(m_testKey.privatePem.constData());
    MimeManager manager;
    manager.setKeepsText(true);
    // The split and the parser each have a limit of their own. The test gives both the same value,
    // as a smaller one in the parser would refuse a copy that the split let through.
    if (limit > 0)
        manager.setCopyLimit(limit);
    bool decrypted = true;
    const QString copy = manager.decryptFile(QStringLiteral("uid-big"), rawPath, &decryptor, &decrypted);
    QCOMPARE(manager.isTooLarge(), tooLarge);
    // The split reports a message over the limit as not decrypted, too. A caller has to ask
    // isTooLarge() to tell the two cases apart, as is done for setEncrypted() below.
    QCOMPARE(decrypted, !tooLarge && !encrypted);
    // What the split holds in memory must stay within the limit in each case, also when it gives
    // up halfway.
    QVERIFY(manager.decryptedText().size() <= (limit > 0 ? limit : MimeParser::MaxParsedSize));

    MimeParser parser;
    QSignalSpy finished(&parser, &MimeParser::finished);
    if (limit > 0)
        parser.setSizeLimit(limit);
    parser.setAccountAddress(kAccount);
    parser.setProfileId(1);
    // For a message that is too large the parser gets neither text nor path and reads the header
    // from the stored file.
    if (decrypted) {
        parser.setDecryptedFilePath(copy);
        parser.setDecryptedText(manager.decryptedText());
    }
    parser.setFilePath(rawPath);
    // Marked as encrypted just when no key fitted. A message that is too large can be read but not
    // held, so trying again with another key would not help.
    parser.setEncrypted(!decrypted && !manager.isTooLarge());
    parser.setUuid(QStringLiteral("uid-big"));
    parser.parse();
    QCOMPARE(finished.size(), 1);
    const MimeMessage m = parser.message();
    QCOMPARE(m.uuid(), QStringLiteral("uid-big"));
    QCOMPARE(m.isEncrypted(), encrypted);
    if (!tooLarge && !encrypted) {
        // Parsed as any message: the stored file goes, the attachment is in its file.
        QCOMPARE(m.textBody().trimmed(), QStringLiteral("short"));
        QCOMPARE(m.attachments().size(), 1);
        QCOMPARE(readStored(m.attachments().constFirst().filePath), QByteArray(30000, 'p'));
        QVERIFY(m.mimeFile().isEmpty());
        QVERIFY(!QFile::exists(rawPath));
        return;
    }
    QCOMPARE(m.mimeFile(), rawPath);
    QVERIFY(QFile::exists(rawPath));
    // The stored file is the one remaining form of the message, so it must be unchanged and not
    // merely present.
    QCOMPARE(readStored(rawPath), raw);
    QVERIFY(!QFile::exists(rawPath + QStringLiteral("_dec")));
    // The split may have begun to store parts before the limit was reached; none of them may stay.
    QVERIFY(filesUnder(Utils::filesDir()).isEmpty());
    QVERIFY(m.attachments().isEmpty());
    // The fields can be compared for plain messages. In an encrypted one the stored file holds
    // them in encrypted form, and the header read from it has no such subject.
    if (encryption == Plain) {
        QCOMPARE(m.subject(), QStringLiteral("huge"));
        QCOMPARE(m.from(), QStringLiteral("Sender <sender@example.org>"));
        QCOMPARE(m.messageId(), QStringLiteral("huge@example.org"));
    }
    // The text names the size of the file on disk, which is why it is taken from the file system
    // and not from the length of the message.
    QCOMPARE(m.textBody(), MimeParser::tooLargeText(QFileInfo(rawPath).size()));
    // The line above compares the function with itself, so this one makes sure that the wording
    // says what happened.
    QVERIFY(m.textBody().contains(QStringLiteral("too large")));
}

void TestMimeParser::archiveFileSizes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("attachment");
    const QByteArray head = "Subject: archived\nX-Norvane-Uuid: srv-big\n";
    // Not stored at all rather than stored cut short or empty.
    QTest::newRow("text over the limit: refused, no file left")
        << crlf(head + "\n") + QByteArray(5000, 'b') << false << QString() << QByteArray();
    // The encoded attachment is about ten times the limit that the test sets, while the text
    // around it stays well below.
    QTest::newRow("attachment over the limit, text within: imported whole")
        << crlf(head
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nshort\n"
                 "--MIX\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
                 "Content-Transfer-Encoding: base64\n\n")
            + crlf(base64Lines(QByteArray(30000, 'p'))) + "--MIX--\r\n"
        << true << QStringLiteral("short") << QByteArray(30000, 'p');
    // An archive file is no download: nothing of it is dot-stuffed.
    QTest::newRow("LF line ends, doubled dots, no last line end: read as written") << head
            + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\n..two\n"
              ".one\n--MIX\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
              "Content-Transfer-Encoding: base64\n\n"
            + base64Lines("..pdf")
            + "--MIX--" << true << QStringLiteral("..two\r\n.one") << QByteArray("..pdf");
}

// An archive file is read a block at a time: its attachments go to stored
// files whatever their size, and only more text than the limit refuses it.
void TestMimeParser::archiveFileSizes()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, imported);
    QFETCH(QString, text);
    QFETCH(QByteArray, attachment);
    QDir(Utils::filesDir()).removeRecursively();
    const QString path = TestEnv::freshDir(QStringLiteral("import-large")) + QStringLiteral("/1");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    MimeParser parser;
    // Between the sizes in the rows: the refused text has 5000 bytes, and the texts of the other
    // rows without their attachments have a few hundred.
    parser.setSizeLimit(4096);
    QCOMPARE(parser.parseFile(path), imported);
    const MimeMessage m = parser.message();
    if (!imported) {
        // A refused file must leave the parser's message empty, so that a caller cannot store half
        // of it by mistake.
        QVERIFY(m.subject().isEmpty());
        QVERIFY(m.uuid().isEmpty());
        QCOMPARE(filesUnder(Utils::filesDir()), QStringList());
        // The same file passes with 8192, which shows that the size was the reason for the refusal
        // and not the form of the message.
        MimeParser roomy;
        roomy.setSizeLimit(8192);
        QVERIFY(roomy.parseFile(path));
        QCOMPARE(roomy.message().subject(), QStringLiteral("archived"));
        return;
    }
    QCOMPARE(m.subject(), QStringLiteral("archived"));
    QCOMPARE(m.uuid(), QStringLiteral("srv-big"));
    // In the row with LF line ends the text comes back with CRLF between its lines, and both
    // leading dots are still there, since no dot is taken away from an archive file.
    QCOMPARE(m.textBody().trimmed(), text);
    QCOMPARE(m.attachments().size(), 1);
    QCOMPARE(m.attachments().constFirst().name, QStringLiteral("r.pdf"));
    QCOMPARE(readStored(m.attachments().constFirst().filePath), attachment);
    // One attachment means one stored file; nothing of the reading by blocks may stay beside it.
    QCOMPARE(filesUnder(Utils::filesDir()).size(), 1);
}

void TestMimeParser::htmlKeptOrCleaned_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("import");
    QTest::addColumn<QString>("stored");

    // Contains three things that cleaning removes: an event attribute, a script and a javascript:
    // link. The same text is used once as received mail and once as an import, with different
    // results.
    const QByteArray onePart = crlf(kHead
        + "Content-Type: text/html; charset=utf-8\n\n"
          "<p onclick=\"run()\">hi</p><script>run()</script><a href=\"javascript:run()\">x</a>\n");
    // A received body is cleaned by every page that shows it; the download
    // does not clean it a second time.
    QTest::newRow("received: one part stored as it came")
        << onePart << false
        << QStringLiteral("<p onclick=\"run()\">hi</p><script>run()</script><a href=\"javascript:run()\">x</a>");
    // An imported draft opens in the composer as it is stored.
    QTest::newRow("imported: one part cleaned")
        << onePart << true << QStringLiteral("<html><head></head><body><p>hi</p><a>x</a>\n</body></html>");
    // Joining makes cleaning necessary even for received mail: each part is closed on its own
    // first, so an open tag in one cannot reach into the next.
    QTest::newRow("received: two parts cleaned each before the join")
        << crlf(kHead
               + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/html\n\n"
                 "<p>a</p><script>run()</script>\n--MIX\nContent-Type: text/html\n\n<p>b</p>\n--MIX--\n")
        << false
        << QStringLiteral(
               "<html><head></head><body><p>a</p></body></html><html><head></head><body><p>b</p></body></html>");
}

void TestMimeParser::htmlKeptOrCleaned()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, import);
    QFETCH(QString, stored);

    MimeMessage m;
    if (import) {
        const QString path = TestEnv::freshDir(QStringLiteral("import-html")) + QStringLiteral("/1");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(message);
        file.close();
        MimeParser parser;
        QVERIFY(parser.parseFile(path));
        m = parser.message();
    } else {
        m = receive(message, Plain).message;
    }
    // Compared with the HTML as it is stored and not as a page would show it. Passing it through
    // the sanitizer, as corpus() does, would hide the difference this test is about.
    QCOMPARE(m.htmlBody().trimmed(), stored);
    // The text body comes from the other part or from the HTML, never with the script.
    QVERIFY2(!m.textBody().contains(QLatin1String("run()")), qPrintable(m.textBody()));
}

// A header block of several megabytes costs work in proportion to its size:
// the excess is dropped, the message keeps its body and its attachment.
void TestMimeParser::largeHeaders_data()
{
    QTest::addColumn<QByteArray>("shape");
    QTest::newRow("one long line") << QByteArray("one long line");
    QTest::newRow("many folded lines") << QByteArray("many folded lines");
    QTest::newRow("many fields") << QByteArray("many fields");
}

void TestMimeParser::largeHeaders()
{
    QFETCH(QByteArray, shape);
    // 1 MiB and 5 MiB. The second is five times the first, so work that does not stay in
    // proportion shows in the counts.
    const int sizes[2] = { 1 << 20, 5 << 20 };
    // The receiving worker's path keeps the body and the attachment. The
    // verdict counts work, not time (a first-touch page fault or a cache
    // miss costs what the machine makes it cost): the split searches each
    // byte for a line end once, the header limiter looks at each byte at most
    // a few times, and what the MIME library reads (whose field buffers grow
    // in small steps) is the same for both sizes.
    qint64 limited[2] = { 0, 0 };
    for (int i = 0; i < 2; ++i) {
        const QByteArray text = withLargeHeader(shape, sizes[i]);
        QElapsedTimer timer;
        timer.start();
        const Received r = receive(text);
        const qint64 ms = timer.elapsed();
        const MimeMessage &m = r.message;
        QCOMPARE(r.finishedCount, 1);
        QVERIFY(!m.isEncrypted());
        QCOMPARE(m.subject(), QStringLiteral("big header"));
        QCOMPARE(m.textBody().trimmed(), QStringLiteral("the body text"));
        QCOMPARE(m.attachments().size(), 1);
        QCOMPARE(m.attachments().constFirst().name, QStringLiteral("r.pdf"));
        QCOMPARE(readStored(m.attachments().constFirst().filePath), kPdf);

        HeaderLimiter::Report report;
        // receive() does not report the limiter's work, so the limiter runs once more over the
        // same kept text. Its output is what the MIME library reads.
        limited[i] = HeaderLimiter::limit(r.keptText, &report).size();
        qInfo("%s, %d MB: split searched %lld bytes of %d, cut %d top header lines, kept %d bytes; the limiter "
              "walked %lld bytes and the MIME library read %lld (%lld ms in all, not judged)",
            shape.constData(), sizes[i] >> 20, r.bytesSearched, int(text.size()), r.headerLinesCut,
            int(r.keptText.size()), report.bytesWalked, limited[i], ms);
        // The count may be smaller than the text but not larger: a byte that is searched twice
        // would push it over.
        QVERIFY(r.bytesSearched <= text.size());
        QVERIFY(report.bytesWalked <= 3 * qint64(r.keptText.size()));
        // A field's one line is not held past what the limits keep of it.
        if (shape == "one long line") {
            // The long field is cut by the split already, so the text it keeps is a small fraction
            // of the megabytes sent. With many folded lines or many fields no such check is made
            // here; there the limiter has to drop the excess.
            QCOMPARE(r.headerLinesCut, 1);
            QVERIFY(r.keptText.size() < 3 * HeaderLimiter::FieldLimit);
        }
    }
    // Five times the input must give exactly the same amount to read, because both sizes are far
    // beyond the limit.
    QCOMPARE(limited[1], limited[0]);
    // The block limit applies to the header, and the 4096 bytes leave room for the short body and
    // the placeholder of the attachment.
    QVERIFY(limited[0] <= HeaderLimiter::BlockLimit + 4096);
}

// Shapes that would make the MIME library slow down or run out of stack.
void TestMimeParser::hostileStructure_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("textBody"); // the start of what it keeps

    // Each level opens the next with the same boundary and none is closed. The empty expected text
    // matches any start, so this row asks for the subject and a single finished signal.
    QByteArray deep = "Subject: big header\r\n";
    for (int i = 0; i < 100000; ++i)
        deep += "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n";
    QTest::newRow("parts nested 100000 deep") << deep << QString();

    // The body repeats the letter that fills the boundary, so a search that compares the two
    // letter by letter gets far before it fails. There is no opening boundary, and the text is
    // expected to be kept as the body.
    const QByteArray boundary = "b" + QByteArray(5000, 'a');
    QTest::newRow("boundary of 5000 characters") << "Subject: big header\r\nContent-Type: multipart/mixed; boundary=\""
            + boundary + "\"\r\n\r\n" + QByteArray(2 << 20, 'a') + "\r\n--" + boundary
            + "--\r\n" << QStringLiteral("aaaa");

    // The 3 MiB field stands before the part's content type. If the excess were dropped
    // carelessly, the type would go with it; the inner text has to come through.
    QByteArray nestedField = "Subject: big header\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
                             "X-Huge: ";
    nestedField += QByteArray(3 << 20, 'x') + "\r\nContent-Type: text/plain\r\n\r\ninner text\r\n--B--\r\n";
    QTest::newRow("long field in a part's header") << nestedField << QStringLiteral("inner text");

    // Lines that look like headers with a boundary, each followed by a line that almost matches it
    // but has an x at the end. They are plain text in the body and must be kept as such, without
    // 60000 boundaries being tracked.
    QByteArray boundaries = "Subject: big header\r\nContent-Type: text/plain\r\n\r\n";
    for (int i = 0; i < 60000; ++i)
        boundaries
            += "Content-Type: x; boundary=b" + QByteArray::number(i) + "\r\n--b" + QByteArray::number(i) + "x\r\n";
    QTest::newRow("60000 different boundaries in a body")
        << boundaries << QStringLiteral("Content-Type: x; boundary=b0");

    // The line is no header field, so it is taken as the start of the body even though the empty
    // line is missing. The first 100 letters are enough to see that.
    QTest::newRow("body line of 3 MB without an empty line before it") << "Subject: big header\r\n"
            + QByteArray(3 << 20, 'b') + "\r\n" << QString(QByteArray(100, 'b'));
}

void TestMimeParser::hostileStructure()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, textBody);
    const Received r = receive(message);
    QCOMPARE(r.finishedCount, 1);
    QCOMPARE(r.message.subject(), QStringLiteral("big header"));
    // The body can be megabytes long, so a failure prints its first 200 characters.
    QVERIFY2(r.message.textBody().startsWith(textBody), qPrintable(r.message.textBody().left(200)));
    qInfo("parsed in %.1f ms", r.parseNs / 1e6);
}

// Shapes on which the MIME library throws: the message is filed by its
// header with a text that says it cannot be shown, its stored file kept and
// named, nothing else left behind; the archive import files it the same way.
void TestMimeParser::unreadableStructure_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("subject");

    // CRLF lines, one bare LF after a nested multipart's closing boundary:
    // the library's multipart reader computes a block length below zero.
    const QByteArray bareLf = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
                              "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n--A--\n\r\n--B\r\n";
    QTest::newRow("bare LF after a nested closing boundary") << bareLf << QString();
    // The attachment comes first, so the split has already stored its part file when the library
    // fails on the rest. The bare LF is added after crlf(), which would have turned it into CRLF.
    QTest::newRow("the same after a header and an attachment")
        << crlf("From: Ann <ann@example.org>\nSubject: cannot be read\n"
                "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
                "Content-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
                "Content-Transfer-Encoding: base64\n\n"
               + base64Lines(kPdf) + "--B\nContent-Type: multipart/alternative; boundary=\"A\"\n\n--A--")
            + "\n\r\n--B\r\n"
        << QStringLiteral("cannot be read");
}

void TestMimeParser::unreadableStructure()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, subject);
    // Needed for the two checks that no file is left in the folder, one after the receiving way
    // and one after the import.
    QDir(Utils::filesDir()).removeRecursively();

    const Received r = receive(message);
    QCOMPARE(r.finishedCount, 1);
    QCOMPARE(r.finishedUuid, QStringLiteral("uid-1"));
    // The message is not marked as encrypted, because a key would change nothing; the text and the
    // file name tell the user what is left.
    QVERIFY(!r.message.isEncrypted());
    QCOMPARE(r.message.subject(), subject);
    QCOMPARE(r.message.textBody(), MimeParser::unreadableText());
    QVERIFY(r.message.htmlBody().isEmpty());
    QVERIFY(r.message.allAttachments().isEmpty());
    QCOMPARE(r.message.mimeFile(), r.raw);
    // Compared with the stuffed text, since this is the form in which the file was stored.
    QCOMPARE(readStored(r.raw), dotStuffed(message));
    QVERIFY(!QFile::exists(r.raw + QStringLiteral("_dec")));
    // The PDF that the second row stored during the split has to be removed again, since the
    // message refers to no attachment.
    QCOMPARE(filesUnder(Utils::filesDir()), QStringList());

    const QString path = archiveFile(message);
    QVERIFY(!path.isEmpty());
    MimeParser parser;
    // The import returns true for such a message, unlike for a file over the limit, which it
    // refuses. A caller that needs to know has to ask isUnreadable().
    QVERIFY(parser.parseFile(path));
    QVERIFY(parser.isUnreadable());
    QCOMPARE(parser.message().subject(), subject);
    QCOMPARE(parser.message().textBody(), MimeParser::unreadableText());
    QVERIFY(parser.message().allAttachments().isEmpty());
    QVERIFY(QFile::exists(path));
    QCOMPARE(filesUnder(Utils::filesDir()), QStringList());
}

void TestMimeParser::bodiesDecodeAsMimetic_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");
    // The cases come from a shared table of encodings and bodies; a case added there becomes a row
    // here.
    for (const TransferDecoding::Case &c : TransferDecoding::cases())
        QTest::newRow(c.name) << c.encoding << c.body;
}

// A received text body holds what mimetic's parser and decoders make of the
// same message; an attachment of the archive import holds what the receiving
// worker stores for the same attachment (both split it off as it is read).
void TestMimeParser::bodiesDecodeAsMimetic()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);

    // Latin-1 maps each byte to one character, so toLatin1() below gives back the decoded bytes
    // unchanged. The encoding and the body are added outside crlf(), because their line ends are
    // part of the case.
    const QByteArray text = crlf(kHead
                                + "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\n"
                                  "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: ")
        + encoding + "\r\n\r\n" + body + "\r\n--MIX--\r\n";
    // The expected value is computed by mimetic itself. The message has one part, so exactly one
    // body has to come out; otherwise the comparison would use the wrong one.
    const QList<QByteArray> textLeaves = TransferDecoding::mimeticLeaves(text);
    QCOMPARE(textLeaves.size(), 1);
    const Received r = receive(text);
    // Not trimmed, unlike in corpus(): line ends at the end of the body belong to what the
    // decoders must agree on.
    QCOMPARE(r.message.textBody().toLatin1(), textLeaves.constFirst());

    const QByteArray archived = crlf("Subject: archived\nContent-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\n"
                                     "Content-Type: application/octet-stream\n"
                                     "Content-Disposition: attachment; filename=a.bin\nContent-Transfer-Encoding: ")
        + encoding + "\r\n\r\n" + body + "\r\n--MIX--\r\n";
    // The same bytes go once through the receiving steps and once through the import, and the two
    // stored files are compared with each other.
    const Received receivedAttachment = receive(archived);
    QCOMPARE(receivedAttachment.message.attachments().size(), 1);
    const QString path = archiveFile(archived);
    QVERIFY(!path.isEmpty());
    MimeParser parser;
    QVERIFY(parser.parseFile(path));
    QCOMPARE(parser.message().attachments().size(), 1);
    QCOMPARE(readStored(parser.message().attachments().constFirst().filePath),
        readStored(receivedAttachment.message.attachments().constFirst().filePath));
}

// Inputs the fuzzer found (first byte: small header limits, the rest a
// received message): the limiter's output is stable, mimetic reads it, and
// the message goes through the receiving worker's steps.
void TestMimeParser::fuzzFindings_data()
{
    QTest::addColumn<QByteArray>("input");
    const QDir dir(TestEnv::dataDir() + QStringLiteral("/fuzz-findings/mime"));
    // Each file is a row named after it, so a failure names the input. Sorting by name keeps the
    // order the same on any machine.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll();
    }
}

void TestMimeParser::fuzzFindings()
{
    QFETCH(QByteArray, input);
    QByteArray limited;
    // Gets the whole input, because the check reads the first byte as its setting. The limited
    // text comes back through the second argument.
    QVERIFY(FuzzChecks::limiterIsStable(input, &limited));
    {
        // Nothing is compared here: the library has to get through the limited text without an
        // exception. The entity is freed before the full run below.
        mimetic::MimeEntity entity;
        entity.load(limited.constData(), limited.constData() + limited.size());
    }
    // The first byte is no part of the message and is dropped.
    const Received r = receive(input.mid(1));
    QCOMPARE(r.finishedCount, 1);
}

// A placeholder is matched against the part files by their cleaned paths;
// a path already clean is taken as it is.
void TestMimeParser::partKeyIsTheCleanedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("clean absolute path") << QStringLiteral("/home/u/.local/share/files/a/b/ab12");
    QTest::newRow("root") << QStringLiteral("/");
    QTest::newRow("dots inside names") << QStringLiteral("/a/.hidden/b..c/d.");
    QTest::newRow("doubled slash") << QStringLiteral("/a//b");
    QTest::newRow("leading doubled slash") << QStringLiteral("//a/b");
    QTest::newRow("dot segment") << QStringLiteral("/a/./b");
    QTest::newRow("dot-dot segment") << QStringLiteral("/a/b/../c");
    QTest::newRow("dot-dot at the end") << QStringLiteral("/a/b/..");
    QTest::newRow("dot at the end") << QStringLiteral("/a/b/.");
    QTest::newRow("slash at the end") << QStringLiteral("/a/b/");
    QTest::newRow("relative path") << QStringLiteral("a/b");
}

void TestMimeParser::partKeyIsTheCleanedPath()
{
    QFETCH(QString, path);
    // A relative path is made absolute first, against the current folder. Cleaning by itself would
    // leave it relative, and the key would then depend on how the path was written.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    // QDir::cleanPath() is the reference for each row. The clean paths are in the table because a
    // shortcut for them must give the same result, also for names with dots that are no segments
    // of their own.
    QCOMPARE(StoredPartRegistry::key(path), QDir::cleanPath(absolute));
}

// What follows the last "; " of a Received field's first line that has one,
// as the expression ".*; (.*)" reads it.
void TestMimeParser::receivedDateAfterTheLastSemicolon_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("one semicolon") << QStringLiteral("from mx by hb; Tue, 1 Jan 2019 10:00:00 +0000");
    QTest::newRow("several semicolons") << QStringLiteral("from a; by b; id c; Tue, 1 Jan 2019 10:00:00 +0000");
    // No match at all, so the fallback text is expected.
    QTest::newRow("no semicolon") << QStringLiteral("from mx by hb");
    QTest::newRow("semicolon without a blank") << QStringLiteral("from mx;Tue, 1 Jan 2019");
    // The blank is there and nothing follows it. That is a match with an empty text, and the
    // fallback must not be used.
    QTest::newRow("semicolon at the end") << QStringLiteral("from mx; ");
    QTest::newRow("line break after the semicolon") << QStringLiteral("from mx; Tue,\r\n 1 Jan 2019");
    // The first line has no semicolon, so the expression finds its match in the second one.
    QTest::newRow("semicolon only after a line break") << QStringLiteral("from mx\nby hb; Tue, 1 Jan 2019");
    // Whether this character, or the form feed in the next row, ends a line is left to the
    // expression in the test; the function has to agree with it.
    QTest::newRow("next-line character") << QStringLiteral("from a; b") + QChar(0x85) + QStringLiteral("c; d");
    QTest::newRow("form feed") << QStringLiteral("from a; b\fc; d");
}

void TestMimeParser::receivedDateAfterTheLastSemicolon()
{
    QFETCH(QString, value);
    // The greedy start runs to the last semicolon with a blank after it: "from a; by b; id c; Tue"
    // gives "Tue". A dot does not cross a line break, so the search stays within one line.
    static const QRegularExpression afterSemicolon(QStringLiteral(".*; (.*)"));
    const QRegularExpressionMatch match = afterSemicolon.match(value);
    // A text that no row contains, so a result taken from the fallback cannot be mistaken for a
    // part of the value.
    const QString fallback = QStringLiteral("the Date field");
    QCOMPARE(MimeParser::receivedDateText(value, fallback), match.hasMatch() ? match.captured(1) : fallback);
}

QTEST_MAIN(TestMimeParser)
#include "tst_mimeparser.moc"
