// The outgoing build: content file, placeholders, encryption, reuse, failure
// clean-up, and the exported archive file. Every built file is read back with
// mimetic and, independently, with Python's email package.

#include "CryptFileDevice.h"
#include "EncodedWords.h"
#include "FileUtils_p.h"
#include "MimeBuildEnvironment.h"
#include "MimeDecryptor.h"
#include "MimeMessage.h"
#include "PasswordHolder.h"
#include "QxtMailMessage.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "TextStreamBuf.h"
#include "Utils.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <mimetic/mimetic.h>
#include <sstream>

namespace {

class FakeEnvironment : public MimeBuildEnvironment
{
public:
    // An id without a stored key yields an empty array, which is what finishedFileIsReused()
    // relies on after clearing keys.
    QByteArray emailKey(int emailId) override { return keys.value(emailId); }
    bool setEmailKey(int emailId, const QByteArray &keyHex) override
    {
        // The refusal comes before the insert, so a test can still demand that keys is empty after
        // a failed store.
        if (failKeyStore)
            return false;
        keys.insert(emailId, keyHex);
        return true;
    }
    // Three outcomes are possible: a member of sentrel, known not to be one, or not known at all.
    // For an address in typeUnknown, *ok is false and the result is false even if sentrel holds
    // the address too.
    bool isSentrelAccount(int, const QString &address, bool *ok) override
    {
        *ok = !typeUnknown.contains(address);
        return *ok && sentrel.contains(address);
    }

    QHash<int, QByteArray> keys;
    QSet<QString> sentrel;
    QSet<QString> typeUnknown;
    bool failKeyStore = false;
};

// One non-multipart entity, with its body already decoded from base64. Both readers fill the same
// type, so the same checks can run on either result.
struct Leaf
{
    QString type;
    QByteArray body;
    QList<QPair<QString, QString>> headers;
};

// What a parser made of a message: top header fields in order, the entity
// tree as "type(child,child)", and the leaves in order.
struct Reading
{
    QList<QPair<QString, QString>> headers;
    QString tree;
    QList<Leaf> leaves;
    QStringList defects;

    // Returns the first field of that name, ignoring case. A missing field gives a null string,
    // which compares equal to an empty one, so only headerNames() can tell a missing field from an
    // empty one.
    QString header(const QString &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return QString();
    }
    // Duplicates and order are kept, so comparing this list with an expected one also catches a
    // field that was added, repeated or moved.
    QStringList headerNames() const
    {
        QStringList names;
        for (const auto &h : headers)
            names << h.first;
        return names;
    }
};

// Brings folded header values to one form, whatever each parser leaves of the folding: "a\r\n b"
// becomes "a b". Runs of blanks collapse and outer blanks go, so checks on exact spacing have to
// look at the raw file instead.
QString unfold(const QString &value)
{
    QString v = value;
    v.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return v.simplified();
}

// Walks the entity depth first. A leaf is appended to *leaves and returns its bare type; a
// multipart returns its type with the children's results in brackets. The order in *leaves
// therefore matches the order of the leaf names in the returned string.
QString mimeticTree(const mimetic::MimeEntity &e, QList<Leaf> *leaves)
{
    const mimetic::ContentType &ct = e.header().contentType();
    // Lower case makes the result comparable with the Python reading: "image/JPG" in the file is
    // reported as "image/jpg".
    const QString type = QString::fromStdString(ct.type() + "/" + ct.subtype()).toLower();
    if (!ct.isMultipart()) {
        Leaf leaf;
        leaf.type = type;
        const std::string &raw = e.body();
        std::string decoded;
        mimetic::Base64::Decoder decoder;
        // The body is decoded as base64 whatever the part declares; checkReading() separately
        // demands that the declared encoding is base64.
        mimetic::decode(raw.begin(), raw.end(), decoder, std::back_inserter(decoded));
        leaf.body = QByteArray(decoded.data(), int(decoded.size()));
        for (const mimetic::Field &f : e.header())
            leaf.headers << qMakePair(QString::fromStdString(f.name()), unfold(QString::fromStdString(f.value())));
        leaves->append(leaf);
        return type;
    }
    QStringList children;
    for (const mimetic::MimeEntity *child : e.body().parts())
        children << mimeticTree(*child, leaves);
    return type + "(" + children.join(QLatin1Char(',')) + ")";
}

// Parses the text as one entity. This reader never fills defects, so with mimetic a damaged
// message shows up only as a wrong tree, field or body.
Reading readWithMimetic(const QByteArray &text)
{
    std::istringstream in(std::string(text.constData(), size_t(text.size())));
    mimetic::MimeEntity top(in);
    Reading r;
    for (const mimetic::Field &f : top.header())
        r.headers << qMakePair(QString::fromStdString(f.name()), unfold(QString::fromStdString(f.value())));
    r.tree = mimeticTree(top, &r.leaves);
    return r;
}

// One Python reader for the whole run: each message is a line in, its
// reading a line out.
std::unique_ptr<QProcess> pythonReader;

// Has to run while the application object still exists, which is why cleanupTestCase() calls it.
// Left to the destruction of globals, the QProcess would outlive the application.
void stopPythonReader()
{
    if (!pythonReader)
        return;
    // Closing the channel gives the script the end of its input. The wait leaves it time to finish
    // by itself before it is killed.
    pythonReader->closeWriteChannel();
    if (!pythonReader->waitForFinished(30000))
        pythonReader->kill();
    pythonReader.reset();
}

// Sends one message to the script and turns its JSON answer into a Reading. Trouble with the
// process ends up in defects rather than in a separate status, so the callers' check for empty
// defects covers it.
Reading readWithPython(const QByteArray &text)
{
    Reading r;
    // Starts the process on first use and again if it has ended since, so a crash on one message
    // does not take the later readings with it.
    if (!pythonReader || pythonReader->state() != QProcess::Running) {
        pythonReader = std::make_unique<QProcess>();
        pythonReader->start(QStringLiteral("python3"),
            { qEnvironmentVariable("NMC_SOURCE_DIR") + QStringLiteral("/tests/mime/parse_message.py"),
                QStringLiteral("--serve") });
        if (!pythonReader->waitForStarted(30000)) {
            r.defects << QStringLiteral("python did not start");
            return r;
        }
    }
    QProcess &python = *pythonReader;
    // The base64 text contains no line breaks, so a message full of CRLFs still travels as a
    // single line.
    python.write(text.toBase64() + '\n');
    QElapsedTimer waited;
    waited.start();
    // A long answer arrives in several pieces, so this waits for a complete line. It gives up if
    // the process ends or a minute has passed; what follows then parses an incomplete or empty
    // line.
    while (!python.canReadLine() && python.state() == QProcess::Running && waited.elapsed() < 60000)
        python.waitForReadyRead(1000);
    // Text that is not valid JSON gives an empty object. The tree then stays empty, and the check
    // at the end of the function reports it as a defect.
    const QJsonObject o = QJsonDocument::fromJson(python.readLine()).object();
    const auto pairs = [](const QJsonArray &a) {
        QList<QPair<QString, QString>> list;
        for (const QJsonValue &v : a)
            list << qMakePair(v.toArray().at(0).toString(), unfold(v.toArray().at(1).toString()));
        return list;
    };
    r.headers = pairs(o.value(QStringLiteral("headers")).toArray());
    r.tree = o.value(QStringLiteral("tree")).toString();
    for (const QJsonValue &v : o.value(QStringLiteral("leaves")).toArray()) {
        Leaf leaf;
        leaf.headers = pairs(v.toObject().value(QStringLiteral("headers")).toArray());
        // The type is cut out of the header: "text/plain; charset=..." becomes "text/plain". A
        // leaf without a Content-Type field keeps an empty type.
        for (const auto &h : leaf.headers) {
            if (h.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
                leaf.type = h.second.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        }
        leaf.body = QByteArray::fromBase64(v.toObject().value(QStringLiteral("body")).toString().toLatin1());
        r.leaves << leaf;
    }
    for (const QJsonValue &v : o.value(QStringLiteral("defects")).toArray())
        r.defects << v.toString();
    if (r.tree.isEmpty())
        r.defects << QStringLiteral("python gave no reading: ") + QString::fromUtf8(python.readAllStandardError());
    return r;
}

// Reads a whole file through the decrypting device. A file that cannot be opened and an empty file
// both give an empty array, so callers compare with content they expect to find.
QByteArray readStored(const QString &path, const QByteArray &password, const QByteArray &salt)
{
    CryptFileDevice file(path, password, salt);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QByteArray readContent(const QString &path)
{
    return readStored(path, PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
}

// Writes a file as the program would have stored it, or with an empty password and salt when
// encrypted is false. An existing file is replaced.
bool writeStored(const QString &path, const QByteArray &bytes, bool encrypted)
{
    const QByteArray password = encrypted ? PasswordHolder::instance()->password() : QByteArray();
    const QByteArray salt = encrypted ? PasswordHolder::instance()->salt() : QByteArray();
    CryptFileDevice file(path, password, salt);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure too, not just an error.
    const bool ok = file.write(bytes) == bytes.size();
    file.close();
    return ok;
}

// Makes repeatable binary data. Each byte is 7 more than the one before, modulo 256; as 7 is odd,
// 256 bytes in a row hold every value once, NUL, CR and LF included. Different seeds give
// different data, so swapped attachments are noticed.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

// The message body between a part's blank line and the next boundary.
QList<QByteArray> bodyLinesOfPart(const QByteArray &text, const QByteArray &marker)
{
    // The marker must come from the header of the wanted part, since the search for the blank line
    // starts there.
    const int at = text.indexOf(marker);
    const int start = text.indexOf("\r\n\r\n", at) + 4;
    // Base64 has no '-' in its alphabet, so the first "\r\n--" after the header can only belong to
    // the boundary, not to the body.
    const int end = text.indexOf("\r\n--", start);
    QList<QByteArray> lines = text.mid(start, end - start).split('\n');
    for (QByteArray &l : lines)
        l.chop(l.endsWith('\r') ? 1 : 0);
    // Empty pieces are dropped, so an empty body counts as zero lines and the line break at the
    // end of a body adds none.
    lines.removeAll(QByteArray());
    return lines;
}

using TestKeys::generateKeyPair;
using TestKeys::KeyPair;

// Recovers the plain message with one recipient's private key. *ok is false if the key is not
// accepted or the decryptor reports an error after a piece; feeding stops there and the text
// gained so far is returned.
QByteArray decryptMessage(const QByteArray &encrypted, const QByteArray &privatePem, bool *ok)
{
    MimeDecryptor decryptor;
    *ok = decryptor.addPrivateKey(privatePem.constData());
    QByteArray plain;
    // Fed in uneven pieces, as a file is read.
    for (int pos = 0; pos < encrypted.size() && *ok; pos += 1000) {
        bool pieceOk = true;
        plain += decryptor.decrypt(encrypted.mid(pos, 1000), &pieceOk);
        *ok = decryptor.error() == 0;
    }
    return plain;
}

// The first two characters of each name decide its folder in storeFile(): this one lies under
// "3/f/" and the next under "b/0/". The image paths in the HTML of build() must agree with that.
const QString kStoredA = QStringLiteral("3f2a1c6e-0b7d-4c1e-9a55-5d7c0e0b1a01");
const QString kStoredB = QStringLiteral("b04e77aa-2c11-4f3b-8d0a-9e51a1d2c302");

} // namespace

// Each test works on its own message id within profile 7, because a finished content file is
// picked up again by the next build with the same id. A new test needs an unused id, or it would
// check another test's file.
class TestOutgoingMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void contentFileName();
    void build_data();
    void build();
    void encryptedForRecipientKeys();
    void sentrelSenderKeyIsStored();
    void finishedFileIsReused();
    void brokenOffBuildIsNotReused();
    void contentFileIsOnDiskBeforeItsName_data();
    void contentFileIsOnDiskBeforeItsName();
    void failureLeavesNoContentFile_data();
    void failureLeavesNoContentFile();
    void exportedFile_data();
    void exportedFile();

private:
    MimeMessage baseMessage(int id) const;
    QString storeFile(const QString &name, const QByteArray &bytes, bool encrypted);
    void checkReading(const Reading &r, const QString &tree, const QList<QByteArray> &bodies);

    // Root folder of the stored attachments. Paths are appended to it directly, so it has to end
    // in a slash.
    QString m_files;
};

void TestOutgoingMessage::initTestCase()
{
    // Must come before anything is stored or built: writeStored() and readContent() take password
    // and salt from this shared holder at the time of each call.
    PasswordHolder::instance()->setPassword(QByteArrayLiteral("app secret"));
    QVERIFY(!PasswordHolder::instance()->password().isEmpty());
    m_files = TestEnv::freshDir(QStringLiteral("files"));
    // Content files of an earlier run would be reused as they are.
    QVERIFY(QDir(Utils::profileDataDir(7)).removeRecursively());
    QVERIFY(!qEnvironmentVariable("NMC_SOURCE_DIR").isEmpty());
}

void TestOutgoingMessage::cleanupTestCase()
{
    stopPythonReader();
}

// A message with the least that a plain text mail needs and no date, message id, attachments or
// keys. Each test adds only what it is about.
MimeMessage TestOutgoingMessage::baseMessage(int id) const
{
    MimeMessage m;
    m.setProfileId(7);
    m.setId(id);
    m.setFrom(QStringLiteral("Ann Example<ann@example.com>"));
    m.setTo({ QStringLiteral("Bob <bob@example.com>") });
    m.setSubject(QStringLiteral("Quarterly report"));
    m.setTextBody(QStringLiteral("Hello Bob,\nsee below.\n"));
    return m;
}

// Creates an attachment file and returns its path, or an empty string if it could not be written.
// A file named "f5700000-57" ends up in the folder "f/5/" below m_files.
QString TestOutgoingMessage::storeFile(const QString &name, const QByteArray &bytes, bool encrypted)
{
    const QString dir = m_files + name.left(1) + "/" + name.mid(1, 1) + "/";
    QDir().mkpath(dir);
    const QString path = dir + name;
    if (!writeStored(path, bytes, encrypted))
        return QString();
    return path;
}

// Checks what holds for every message meant for sending. A failing macro only leaves this
// function, not the test that called it, so callers must look at currentTestFailed() afterwards.
void TestOutgoingMessage::checkReading(const Reading &r, const QString &tree, const QList<QByteArray> &bodies)
{
    QVERIFY2(r.defects.isEmpty(), qPrintable(r.defects.join(", ")));
    QCOMPARE(r.tree, tree);
    // The counts are compared first because the loop below indexes leaves by the position in
    // bodies.
    QCOMPARE(r.leaves.size(), bodies.size());
    for (int i = 0; i < bodies.size(); ++i)
        QCOMPARE(r.leaves.at(i).body, bodies.at(i));
    for (const Leaf &leaf : r.leaves) {
        QString encoding;
        QString contentType;
        for (const auto &h : leaf.headers) {
            if (h.first.compare(QLatin1String("Content-Transfer-Encoding"), Qt::CaseInsensitive) == 0)
                encoding = h.second;
            if (h.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
                contentType = h.second;
        }
        QCOMPARE(encoding, QStringLiteral("base64"));
        if (leaf.type.startsWith(QLatin1String("text/")))
            QCOMPARE(contentType, leaf.type + QStringLiteral("; charset=\"utf-8\""));
    }
    QCOMPARE(r.header(QStringLiteral("Mime-Version")), QStringLiteral("1.0"));
    QVERIFY(r.header(QStringLiteral("BCC")).isEmpty());
    // The check above also passes when a Bcc field is present but empty; going through the names
    // rules that out as well.
    for (const QString &name : r.headerNames())
        QVERIFY2(name.compare(QLatin1String("Bcc"), Qt::CaseInsensitive) != 0, "Bcc must not be transmitted");
}

void TestOutgoingMessage::contentFileName()
{
    MimeMessage m;
    m.setProfileId(3);
    m.setId(12);
    // The hash is taken over the decimal profile id followed directly by the decimal message id: 3
    // and 12 give "312".
    const QString expected = Utils::profileDataDir(3)
        + QString::fromLatin1(QCryptographicHash::hash("312", QCryptographicHash::Md5).toHex());
    QCOMPARE(m.contentFilePath(), expected);
    // 268 is 256 + 12, so both ids have the same low byte. A name made from that byte alone would
    // be the same for both.
    m.setId(268);
    QVERIFY(m.contentFilePath() != expected);
}

void TestOutgoingMessage::build_data()
{
    // Selects the case in build() and goes into the message id as 100 + row, so no row finds the
    // content file of another.
    QTest::addColumn<int>("row");
    QTest::newRow("plain text only") << 1;
    QTest::newRow("HTML with two inline images") << 2;
    QTest::newRow("attachments of 0, 57 and 58 bytes") << 3;
    QTest::newRow("priority low") << 4;
    QTest::newRow("priority high") << 5;
    QTest::newRow("Cc and Bcc") << 6;
    QTest::newRow("line breaks in outside texts add no fields") << 7;
    QTest::newRow("HTML alone is one text/html part") << 8;
}

// The switch shapes the message and sets down the expected tree, bodies and extra fields. The
// common part then builds it, checks the raw file, and compares the readings of both parsers with
// those expectations.
void TestOutgoingMessage::build()
{
    QFETCH(int, row);
    MimeMessage m = baseMessage(100 + row);
    // Taken from the base message; cases that change the text must set bodies anew.
    const QByteArray text = m.textBody().toUtf8();
    QString tree = QStringLiteral("text/plain");
    QList<QByteArray> bodies { text };
    QStringList extraFields;
    QByteArray expectedHtml;
    const QByteArray imageA = pattern(300, 'a');
    const QByteArray imageB = pattern(1000, 'b');
    // Base64 turns 57 bytes into a full line of 76 characters, so 57 and 58 bytes lie on either
    // side of the step from one line to two.
    const QByteArray att57 = pattern(57, 'c');
    const QByteArray att58 = pattern(58, 'd');

    switch (row) {
    case 1:
        m.setTextBody(QStringLiteral("Ünïcode ✓ line\r\nsecond line"));
        bodies = { m.textBody().toUtf8() };
        // This subject is 70 bytes in UTF-8, or 96 characters in base64, more than the 75 that one
        // encoded word may have. It has to be split and folded, which the line length and decoding
        // checks below then test.
        m.setSubject(QStringLiteral("Отчёт за квартал: итоги, планы и прочее"));
        break;
    case 2: {
        const QString a = storeFile(kStoredA, imageA, true);
        const QString b = storeFile(kStoredB, imageB, false); // a plain stored file is read too
        // With 0 as the last value the file is expected as an inline image beside the HTML; with
        // 1, as in the next case, it is expected as an attachment.
        m.addAttachment({ a, QStringLiteral("photo.JPG"), 0 });
        m.addAttachment({ b, QStringLiteral("drawing"), 0 });
        // Only the lower-case src attributes are expected to become cid: references. The third
        // image, written with SRC, must keep its path although it names the same file as the
        // first.
        m.setHtmlBody(QStringLiteral("<p><img src=\"3/f/%1\"> <img src=\"b/0/%2\"> <img SRC=\"3/f/%1\"></p>")
                          .arg(kStoredA, kStoredB));
        expectedHtml = QStringLiteral("<p><img src=\"cid:%1\"> <img src=\"cid:%2\"> <img SRC=\"3/f/%1\"></p>")
                           .arg(kStoredA, kStoredB)
                           .toUtf8();
        // The image types follow the shown names, not the data: "photo.JPG" gives jpg, and
        // "drawing", which has no extension, gives png.
        tree = QStringLiteral("multipart/alternative(text/plain,multipart/related(text/html,image/jpg,image/png))");
        bodies = { text, expectedHtml, imageA, imageB };
        break;
    }
    case 3:
        m.addAttachment(
            { storeFile(QStringLiteral("e0000000-empty"), QByteArray(), true), QStringLiteral("empty.bin"), 1 });
        m.addAttachment({ storeFile(QStringLiteral("f5700000-57"), att57, true), QStringLiteral("f57.dat"), 1 });
        m.addAttachment({ storeFile(QStringLiteral("f5800000-58"), att58, false), QStringLiteral("Отчёт.txt"), 1 });
        // Attachments are expected as application/octet-stream whatever their name says, even the
        // one ending in ".txt".
        tree = QStringLiteral("multipart/mixed(text/plain,application/octet-stream,"
                              "application/octet-stream,application/octet-stream)");
        bodies = { text, QByteArray(), att57, att58 };
        break;
    case 4:
        // 0 is low and 2, in the next case, is high. The other rows leave the priority alone and
        // expect none of the three fields.
        m.setPriority(0);
        extraFields = QStringList { "Importance", "X-Priority", "X-MSMail-Priority" };
        break;
    case 5:
        m.setPriority(2);
        extraFields = QStringList { "Importance", "X-Priority", "X-MSMail-Priority" };
        break;
    case 6:
        m.setCc({ QStringLiteral("Carol <carol@example.com>"), QStringLiteral("dave@example.com") });
        // Bcc is left out of extraFields: the address must reach the mailer through recipients()
        // but not appear in the file.
        m.setBcc({ QStringLiteral("Eve <eve@example.com>") });
        extraFields = QStringList { "CC" };
        break;
    case 7:
        // A subject or file name taken over from a received message.
        m.setSubject(QStringLiteral("Re: hi\r\nX-Injected: 1\r\n\r\nbody"));
        m.addAttachment(
            { storeFile(QStringLiteral("ab000000-inj"), att57, true), QStringLiteral("a\"\r\nX-Evil: 1\r\n.txt"), 1 });
        tree = QStringLiteral("multipart/mixed(text/plain,application/octet-stream)");
        bodies = { text, att57 };
        break;
    case 8:
        // Without text the plain part disappears altogether, so no multipart/alternative is
        // wrapped around the HTML.
        m.setTextBody(QString());
        m.setHtmlBody(QStringLiteral("<p>Hello</p>"));
        tree = QStringLiteral("text/html");
        bodies = { "<p>Hello</p>" };
        break;
    }
    m.setMessageId(QStringLiteral("<id-%1@example.com>").arg(row));
    m.parseInReplyTo(QStringLiteral("<parent@example.com>"));
    m.parseReferences(QStringLiteral("<root@example.com> <parent@example.com>"));

    FakeEnvironment env;
    bool ok = false;
    const QxtMailMessage mail = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    QCOMPARE(mail.contentFile(), m.contentFilePath());
    // Neither recipient keys nor an encrypting sender are set up here, so there is no session key
    // to hand on.
    QVERIFY(mail.key().isEmpty());
    QCOMPARE(mail.sender(), m.from());
    QCOMPARE(mail.recipients(QxtMailMessage::To), m.to());
    QCOMPARE(mail.recipients(QxtMailMessage::Cc), m.cc());
    QCOMPARE(mail.recipients(QxtMailMessage::Bcc), m.bcc());
    // The build rewrites the message's own HTML, so the cid: references can be seen in the object
    // as well as in the file.
    if (!expectedHtml.isEmpty())
        QCOMPARE(m.htmlBody().toUtf8(), expectedHtml);
    for (const char *suffix : { "_tmp", "_new", "_enc" })
        QVERIFY(!QFile::exists(mail.contentFile() + suffix));

    // Encrypted at rest: the raw file is not the text.
    QFile raw(mail.contentFile());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(!raw.readAll().contains("Mime-Version"));
    const QByteArray content = readContent(mail.contentFile());
    QVERIFY(content.contains("Mime-Version: 1.0\r\n"));
    // Identifier lists end with the last identifier, not a blank.
    QVERIFY(content.contains("\r\nIn-Reply-To: <parent@example.com>\r\n"));
    QVERIFY(content.contains("\r\nReferences: <root@example.com> <parent@example.com>\r\n"));
    // A leftover "attach" line would mean that a placeholder was sent instead of the file it
    // stands for.
    QVERIFY(!content.contains("attach\r\n"));
    for (const QByteArray &line : content.split('\n')) {
        QVERIFY2(line.isEmpty() || line.endsWith('\r'), "every line ends in CRLF");
        // The split keeps the CR on each line, so 79 bytes allow 78 visible characters.
        QVERIFY2(line.size() <= 79, line.constData());
    }

    // A single body part is the message itself: its own fields come first.
    const QStringList partFields = tree.startsWith(QLatin1String("text/"))
        ? QStringList { "Content-Type", "Content-Transfer-Encoding" }
        : QStringList { "Content-Type" };
    // Comparing the complete list, not single fields, makes a row fail when any field appears that
    // it does not expect.
    const QStringList expectedOrder = partFields + QStringList { "Mime-Version", "Date", "From", "Subject", "To" }
        + extraFields + QStringList { "Message-ID", "In-Reply-To", "References" };
    for (const Reading &r : { readWithMimetic(content), readWithPython(content) }) {
        checkReading(r, tree, bodies);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(r.headerNames(), expectedOrder);
        QCOMPARE(r.header("From"), QStringLiteral("Ann Example <ann@example.com>"));
        // Line breaks in the subject must have become blanks. The text "X-Injected: 1" may stay as
        // part of the value, but the comparison of field names above fails if it became a field of
        // its own.
        if (row == 7) {
            QCOMPARE(r.header("Subject"), QStringLiteral("Re: hi X-Injected: 1 body"));
            for (const auto &h : r.leaves.at(1).headers)
                QVERIFY2(!h.first.startsWith(QLatin1String("X-Evil")), "no field from a file name");
        } else {
            // Long subjects arrive as several encoded words with one blank between them after
            // unfolding; decoding has to join them into the original text again.
            QCOMPARE(EncodedWords::decode(r.header("Subject").toUtf8()), m.subject());
        }
        QCOMPARE(r.header("To"), QStringLiteral("Bob <bob@example.com>"));
        QCOMPARE(r.header("Message-ID"), QStringLiteral("<id-%1@example.com>").arg(row));
        QCOMPARE(r.header("In-Reply-To"), QStringLiteral("<parent@example.com>"));
        QCOMPARE(r.header("References"), QStringLiteral("<root@example.com> <parent@example.com>"));
        // No date was set on the message, so only the form can be checked, including the fixed
        // offset +0000.
        QVERIFY(QRegularExpression(
            QStringLiteral("^[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d \\+0000$"))
                    .match(r.header("Date"))
                    .hasMatch());
        if (row == 4)
            QCOMPARE(QStringList({ r.header("Importance"), r.header("X-Priority"), r.header("X-MSMail-Priority") }),
                QStringList({ "Low", "5 (Lowest)", "Low" }));
        if (row == 5)
            QCOMPARE(QStringList({ r.header("Importance"), r.header("X-Priority"), r.header("X-MSMail-Priority") }),
                QStringList({ "High", "1 (Highest)", "High" }));
        if (row == 6)
            QCOMPARE(r.header("CC"), QStringLiteral("Carol <carol@example.com>, dave@example.com"));
        if (row == 2) {
            const Leaf &jpg = r.leaves.at(2);
            QCOMPARE(jpg.type, QStringLiteral("image/jpg"));
            // The comparison in the loop runs only if the field exists. Without this flag a
            // missing Content-ID would pass unnoticed.
            bool sawId = false;
            for (const auto &h : jpg.headers) {
                if (h.first.compare(QLatin1String("Content-ID"), Qt::CaseInsensitive) == 0) {
                    QCOMPARE(h.second, "<" + kStoredA + ">");
                    sawId = true;
                }
                if (h.first.compare(QLatin1String("Content-Disposition"), Qt::CaseInsensitive) == 0)
                    QCOMPARE(h.second, QStringLiteral("inline;filename=\"photo.JPG\""));
            }
            QVERIFY(sawId);
        }
        if (row == 3) {
            // The leaves are the text and then the attachments in the order they were added, so
            // index 3 is the one with the Cyrillic name.
            const Leaf &named = r.leaves.at(3);
            const QString encoded = QString::fromLatin1(EncodedWords::encode(QStringLiteral("Отчёт.txt"), "UTF-8"));
            bool sawDisposition = false;
            for (const auto &h : named.headers) {
                if (h.first.compare(QLatin1String("Content-Disposition"), Qt::CaseInsensitive) == 0) {
                    QCOMPARE(h.second, QStringLiteral("attachment; filename=\"%1\"").arg(encoded));
                    sawDisposition = true;
                }
            }
            QVERIFY(sawDisposition);
        }
    }
    // The parser reads files through a stream over the encrypted device.
    CryptFileDevice device(
        mail.contentFile(), PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());
    QVERIFY(device.open(QIODevice::ReadOnly));
    // The buffer works on the device and the stream on the buffer, so they must be declared in
    // this order and live until parsing is done.
    TextStreamBuf buffer(&device);
    std::istream in(&buffer);
    const mimetic::MimeEntity viaDevice(in);
    QList<Leaf> leaves;
    QCOMPARE(mimeticTree(viaDevice, &leaves), tree);
    QCOMPARE(leaves.size(), bodies.size());
    for (int i = 0; i < bodies.size(); ++i)
        QCOMPARE(leaves.at(i).body, bodies.at(i));

    if (row == 2) // the shown name's extension keeps its case
        QVERIFY(content.contains("\r\nContent-Type: image/JPG\r\n"));
    if (row == 3) {
        QCOMPARE(bodyLinesOfPart(content, "filename=\"empty.bin\"").size(), 0);
        // 57 bytes fill exactly one line, with no second, empty one after it.
        QCOMPARE(bodyLinesOfPart(content, "filename=\"f57.dat\""), QList<QByteArray> { att57.toBase64() });
        const QList<QByteArray> lines58
            = bodyLinesOfPart(content, "Content-Disposition: attachment; filename=\"=?UTF-8");
        QCOMPARE(lines58.size(), 2);
        // 58 bytes are split into 57 and 1: the first line has 76 characters, and the single byte
        // left over becomes 4 with its padding.
        QCOMPARE(lines58.at(0).size(), 76);
        QCOMPARE(lines58.at(1).size(), 4);
    }
}

// One encrypted message must be readable by each recipient alone. Each private key in turn
// decrypts the whole file, and the result must be the complete message.
void TestOutgoingMessage::encryptedForRecipientKeys()
{
    const KeyPair first = generateKeyPair();
    const KeyPair second = generateKeyPair();
    QVERIFY(!first.publicPem.isEmpty() && !second.publicPem.isEmpty());

    MimeMessage m = baseMessage(151);
    const QByteArray attachment = pattern(200000, 'z'); // several data packets
    m.addAttachment({ storeFile(QStringLiteral("dd000000-big"), attachment, true), QStringLiteral("big.bin"), 1 });
    m.setPublicKeys({ first.publicPem, second.publicPem });
    FakeEnvironment env;
    bool ok = false;
    const QxtMailMessage mail = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    QVERIFY(mail.key().isEmpty()); // the session key stays with the program
    QVERIFY(env.keys.isEmpty());

    // Two layers are involved. This removes the encryption under the application password, which
    // leaves the message encrypted for the recipients; decryptMessage() then removes that one.
    const QByteArray encrypted = readContent(mail.contentFile());
    QVERIFY(encrypted.startsWith("X-Norvane-Encrypted: True\r\n"));
    // The subject must not show outside the encrypted part; it comes back only after decryption
    // below.
    QVERIFY(!encrypted.contains("Quarterly report"));
    for (const KeyPair *recipient : { &first, &second }) {
        const QByteArray plain = decryptMessage(encrypted, recipient->privatePem, &ok);
        QVERIFY(ok);
        for (const Reading &r : { readWithMimetic(plain), readWithPython(plain) }) {
            checkReading(r, QStringLiteral("multipart/mixed(text/plain,application/octet-stream)"),
                { m.textBody().toUtf8(), attachment });
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(r.header("Subject"), QStringLiteral("Quarterly report"));
        }
    }
}

// Here the encryption is brought about by the type of the sender's account alone, with no public
// keys set. The session key must then be both returned with the mail and stored under the message
// id.
void TestOutgoingMessage::sentrelSenderKeyIsStored()
{
    MimeMessage m = baseMessage(201);
    FakeEnvironment env;
    env.sentrel.insert(QStringLiteral("ann@example.com"));
    bool ok = false;
    const QxtMailMessage mail = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    // 64 lower-case hex digits, which is a key of 32 bytes.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(mail.key())).hasMatch());
    QCOMPARE(env.keys.value(201), mail.key());
    const QByteArray content = readContent(mail.contentFile());
    QVERIFY(content.startsWith("X-Norvane-Encrypted: True\r\n"));
    QVERIFY(!content.contains("Quarterly report"));
}

void TestOutgoingMessage::finishedFileIsReused()
{
    MimeMessage m = baseMessage(301);
    FakeEnvironment env;
    env.sentrel.insert(QStringLiteral("ann@example.com"));
    bool ok = false;
    const QxtMailMessage first = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    // The raw bytes are compared, without decrypting, so even rewriting the same text under a new
    // encryption would be noticed.
    QFile file(first.contentFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A change after the first build must have no effect, because the finished file is taken as it
    // is.
    m.setSubject(QStringLiteral("changed afterwards"));
    const QxtMailMessage second = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    QCOMPARE(second.contentFile(), first.contentFile());
    // The key does not come from the file: the second build has to fetch the one that the first
    // stored in env.
    QCOMPARE(second.key(), first.key());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);

    // Without a stored key the reused file goes out with an empty key.
    env.keys.clear();
    QVERIFY(m.toQxtMailMessage(&env, &ok).key().isEmpty());
    QVERIFY(ok);
}

void TestOutgoingMessage::brokenOffBuildIsNotReused()
{
    MimeMessage m = baseMessage(401);
    const QString path = m.contentFilePath();
    // The leftovers are written before the first build with this id, so the test makes sure of the
    // folder itself.
    QDir().mkpath(QFileInfo(path).path());
    // A crash left half-built working files behind; they must not be sent.
    QVERIFY(writeStored(path + "_tmp", "attach\r\nL2V0Yy9wYXNzd2Q=\r\n", true));
    QVERIFY(writeStored(path + "_new", "half written", true));
    FakeEnvironment env;
    bool ok = false;
    const QxtMailMessage mail = m.toQxtMailMessage(&env, &ok);
    QVERIFY(ok);
    const QByteArray content = readContent(mail.contentFile());
    // The file begins with the fields of the new message, so nothing of the leftover text was kept
    // in front of it.
    QVERIFY(content.startsWith("Content-Type: text/plain;"));
    QVERIFY(!QFile::exists(path + "_tmp"));
    QVERIFY(!QFile::exists(path + "_new"));
}

void TestOutgoingMessage::contentFileIsOnDiskBeforeItsName_data()
{
    QTest::addColumn<bool>("sentrel");
    QTest::addColumn<QString>("failing"); // the sync that reports an I/O error: "file", "folder" or none
    QTest::newRow("plain: the expanded file, then the folder that takes its name") << false << QString();
    QTest::newRow("encrypted: the encrypted file, then the folder") << true << QString();
    QTest::newRow("the file's sync fails: no file under the name") << false << "file";
    QTest::newRow("the folder's sync fails: the name goes again") << true << "folder";
}

// The content file is reused by later runs whenever it exists, and resumed
// where an upload broke off: it takes its name only once its data are on
// disk, and the name is synced after, so that a power cut never leaves a
// cut-short file under that name to be sent and marked sent. Syncs are
// counted through the seam, not cut off by a power failure.
void TestOutgoingMessage::contentFileIsOnDiskBeforeItsName()
{
    QFETCH(bool, sentrel);
    QFETCH(QString, failing);
    // Counts up per row. With a shared id a later row could find a finished file, build nothing
    // and record no sync.
    static int nextId = 800;
    MimeMessage m = baseMessage(++nextId);
    const QString path = m.contentFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // The last working file before the final name depends on the route: "_enc" when the message is
    // encrypted, otherwise the expanded "_new".
    const QString working = path + (sentrel ? "_enc" : "_new");
    QStringList synced;
    // The function is called with each path that is being synced and returns the error to report,
    // 0 for none. It refers to local variables, so it must not stay installed after this test
    // returns.
    FileUtils::setSyncFault([&](const QString &synchronised) {
        // Whether the final name was there when this sync began.
        synced << synchronised + (QFileInfo::exists(path) ? " (named)" : "");
        if (failing == QLatin1String("file") && synchronised == working)
            return EIO;
        if (failing == QLatin1String("folder") && synchronised == folder)
            return EIO;
        return 0;
    });
    // Declared after those variables and so destroyed before them. This removes the function even
    // when a failing check leaves the test early.
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    FakeEnvironment env;
    if (sentrel)
        env.sentrel.insert(QStringLiteral("ann@example.com"));
    bool ok = false;
    const QxtMailMessage mail = m.toQxtMailMessage(&env, &ok);
    // If the file's sync fails, the build must stop there, with no folder sync. If the folder's
    // fails, both are recorded, the second with the name already in place, and the name has to be
    // taken away again.
    const QStringList expected
        = failing == QLatin1String("file") ? QStringList { working } : QStringList { working, folder + " (named)" };
    QCOMPARE(synced, expected);
    QCOMPARE(ok, failing.isEmpty());
    // Checked after the build has returned, so in the "folder" row this shows that the name seen
    // during the sync is gone.
    QCOMPARE(QFileInfo(path).isFile(), failing.isEmpty());
    for (const char *suffix : { "_tmp", "_new", "_enc" })
        QVERIFY2(!QFileInfo(path + suffix).isFile(), suffix);
    if (!failing.isEmpty()) {
        QVERIFY(mail.contentFile().isEmpty());
        // The next run builds it anew.
        FileUtils::setSyncFault({});
        QVERIFY(QFileInfo(m.toQxtMailMessage(&env, &ok).contentFile()).isFile());
        QVERIFY(ok);
    }
}

void TestOutgoingMessage::failureLeavesNoContentFile_data()
{
    QTest::addColumn<QString>("blockedName"); // a folder in the way of this file name
    QTest::addColumn<bool>("missingAttachment");
    QTest::addColumn<int>("badKey"); // 1 unreadable, 2 too small to wrap the session key
    QTest::addColumn<bool>("sentrel");
    QTest::addColumn<bool>("keyStoreFails");
    QTest::addColumn<bool>("noEnvironment");
    QTest::addColumn<bool>("typeUnknown"); // the sender's account type cannot be established

    QTest::newRow("text cannot be written") << "_tmp" << false << 0 << false << false << false << false;
    QTest::newRow("expanded file cannot be opened") << "_new" << false << 0 << false << false << false << false;
    QTest::newRow("attachment opens neither way") << "" << true << 0 << false << false << false << false;
    QTest::newRow("encrypted file cannot be opened") << "_enc" << false << 0 << true << false << false << false;
    QTest::newRow("a recipient key cannot be read") << "" << false << 1 << false << false << false << false;
    QTest::newRow("no recipient key can wrap the session key") << "" << false << 2 << false << false << false << false;
    QTest::newRow("session key cannot be stored") << "" << false << 0 << true << true << false << false;
    // "." stands for the final path itself; an empty string already means that nothing is blocked.
    QTest::newRow("final name is taken") << "." << false << 0 << false << false << false << false;
    QTest::newRow("final name is taken, type-5 sender") << "." << false << 0 << true << false << false << false;
    QTest::newRow("no build environment") << "" << false << 0 << false << false << true << false;
    QTest::newRow("the sender's account type is not known") << "" << false << 0 << false << false << false << true;
}

void TestOutgoingMessage::failureLeavesNoContentFile()
{
    QFETCH(QString, blockedName);
    QFETCH(bool, missingAttachment);
    QFETCH(int, badKey);
    QFETCH(bool, sentrel);
    QFETCH(bool, keyStoreFails);
    QFETCH(bool, noEnvironment);
    QFETCH(bool, typeUnknown);

    // Each row gets a fresh id, as the rows that recover at the end leave a finished file behind.
    static int nextId = 500;
    MimeMessage m = baseMessage(++nextId);
    const QString path = m.contentFilePath();
    QDir().mkpath(QFileInfo(path).path());
    // A folder of that name makes opening or renaming a file there fail, without depending on
    // access rights.
    if (!blockedName.isEmpty())
        QVERIFY(QDir().mkpath(blockedName == QLatin1String(".") ? path : path + blockedName));
    // A good attachment comes first, so when the missing one is reached part of the message has
    // already been expanded and has to be cleaned up.
    m.addAttachment({ storeFile(QStringLiteral("aa000000-ok"), pattern(100, 'x'), true), QStringLiteral("ok.bin"), 1 });
    if (missingAttachment)
        m.addAttachment({ m_files + QStringLiteral("n/o/no-such-file"), QStringLiteral("gone.bin"), 1 });
    if (badKey == 1)
        m.setPublicKeys({ QByteArray("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n") });
    else if (badKey == 2)
        m.setPublicKeys({ TestKeys::tinyPublicKey() });
    FakeEnvironment env;
    if (sentrel)
        env.sentrel.insert(QStringLiteral("ann@example.com"));
    env.failKeyStore = keyStoreFails;
    if (typeUnknown)
        env.typeUnknown.insert(QStringLiteral("ann@example.com"));

    // Starts as true so that the check below fails if the build forgets to report.
    bool ok = true;
    const QxtMailMessage mail = m.toQxtMailMessage(noEnvironment ? nullptr : &env, &ok);
    QVERIFY(!ok);
    QVERIFY(mail.contentFile().isEmpty());
    QVERIFY(mail.key().isEmpty());
    // Asks for a file rather than for existence, because in the blocked rows the test's own folder
    // still stands there.
    QVERIFY(!QFileInfo(path).isFile());
    for (const char *suffix : { "_tmp", "_new", "_enc" })
        QVERIFY2(!QFileInfo(path + suffix).isFile(), suffix);
    // With a type-5 sender the key is stored before the file takes its final name, so a failure at
    // that last step may leave a key behind. In the other rows none may have been stored.
    if (!(sentrel && blockedName == QLatin1String(".")))
        QVERIFY(env.keys.isEmpty());
    // A failed build still fills in the recipients, though content file and key are empty.
    QCOMPARE(mail.recipients(QxtMailMessage::To), m.to());

    // Once the obstacle is gone the message builds.
    if (!blockedName.isEmpty())
        QVERIFY(QDir(blockedName == QLatin1String(".") ? path : path + blockedName).removeRecursively());
    // These obstacles sit in the message or in the way the environment was passed, and nothing has
    // removed them. The rows that go on are those with a blocked name or an unknown account type.
    if (missingAttachment || badKey || keyStoreFails || noEnvironment)
        return;
    env.typeUnknown.clear();
    QVERIFY(QFileInfo(m.toQxtMailMessage(&env, &ok).contentFile()).isFile());
    QVERIFY(ok);
}

void TestOutgoingMessage::exportedFile_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("favorite");
    // The read mark's value in the file; none when the mark is not known.
    QTest::addColumn<QString>("read");
    QTest::newRow("received favorite with server id, read") << QStringLiteral("UID-0042") << true << "yes";
    QTest::newRow("no server id, not a favorite, unread") << QString() << false << "no";
    QTest::newRow("read mark not known") << QString() << false << "";
}

// The archive file differs from the one for sending: it is not encrypted, keeps Bcc, and carries
// the message's state in fields of its own. It is named after the message id, here "57".
void TestOutgoingMessage::exportedFile()
{
    QFETCH(QString, uuid);
    QFETCH(bool, favorite);
    QFETCH(QString, read);
    const QString folder = TestEnv::freshDir(QStringLiteral("export")) + QStringLiteral("Inbox/");
    QVERIFY(QDir().mkpath(folder));

    MimeMessage m = baseMessage(57);
    m.setUuid(uuid);
    m.setFavorite(favorite);
    // Left unset for the empty value, which must then leave out the field instead of writing "no".
    if (!read.isEmpty())
        m.setReadMark(read == "yes" ? MimeMessage::ReadMark::Read : MimeMessage::ReadMark::Unread);
    m.setEmailType(2);
    // Fixed UTC times, so the date fields can be compared as exact text, unlike in build().
    m.setDate(QDateTime(QDate(2019, 1, 1), QTime(7, 0, 5), Qt::UTC));
    m.setReceivedDate(QDateTime(QDate(2019, 1, 2), QTime(8, 30), Qt::UTC));
    m.setBcc({ QStringLiteral("Eve <eve@example.com>") });
    // Larger than one 819200-byte read: the 57-byte groups run on across reads.
    const QByteArray attachment = pattern(1000000, 'q');
    m.addAttachment({ storeFile(QStringLiteral("cc000000-export"), attachment, true), QStringLiteral("a.bin"), 1 });

    QVERIFY(m.exportToFile(folder));
    m.setSubject(QStringLiteral("second export"));
    QVERIFY(m.exportToFile(folder)); // overwrites the first
    // Exactly one file shows that the second export replaced the first and left no working files;
    // the subject checked below tells which of the two is there.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList { QStringLiteral("57") });

    QFile file(folder + QStringLiteral("57"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll(); // plain, though an application password is set
    // The optional fields appear only when they have something to say: no server id, not a
    // favorite or an unknown mark each drops a field instead of writing it empty.
    const QStringList expectedOrder
        = QStringList { "Content-Type", "Mime-Version", "Date", "From", "Subject", "To", "BCC" }
        + (uuid.isEmpty() ? QStringList() : QStringList { "X-Norvane-Uuid" })
        + QStringList { "X-Norvane-Email-Type", "X-Norvane-Received" }
        + (favorite ? QStringList { "X-Norvane-Favorite" } : QStringList())
        + (read.isEmpty() ? QStringList() : QStringList { "X-Norvane-Read" });
    for (const Reading &r : { readWithMimetic(content), readWithPython(content) }) {
        // checkReading() cannot be used here because it rejects a Bcc field, which this file must
        // have.
        QVERIFY2(r.defects.isEmpty(), qPrintable(r.defects.join(", ")));
        QCOMPARE(r.headerNames(), expectedOrder);
        QCOMPARE(r.header("Subject"), QStringLiteral("second export"));
        QCOMPARE(r.header("Date"), QStringLiteral("Tue, 01 Jan 2019 07:00:05 +0000"));
        QCOMPARE(r.header("X-Norvane-Received"), QStringLiteral("Wed, 02 Jan 2019 08:30:00 +0000"));
        QCOMPARE(r.header("X-Norvane-Email-Type"), QStringLiteral("2"));
        QCOMPARE(r.header("X-Norvane-Uuid"), uuid);
        // The "no" of this mark is expressed by leaving out the field, whereas an unread message
        // does get "no" in the next one.
        QCOMPARE(r.header("X-Norvane-Favorite"), favorite ? QStringLiteral("yes") : QString());
        QCOMPARE(r.header("X-Norvane-Read"), read);
        QCOMPARE(r.header("BCC"), QStringLiteral("Eve <eve@example.com>"));
        QCOMPARE(r.tree, QStringLiteral("multipart/mixed(text/plain,application/octet-stream)"));
        QCOMPARE(r.leaves.size(), 2);
        QCOMPARE(r.leaves.at(1).body, attachment);
    }
    const QList<QByteArray> lines = bodyLinesOfPart(content, "filename=\"a.bin\"");
    // Rounds up: 1000000 bytes are 17543 groups of 57 with 49 bytes left over, so 17544 lines.
    QCOMPARE(lines.size(), (1000000 + 56) / 57);
    // 819200 is not a multiple of 57; 53 bytes remain after the last whole group. If they were
    // encoded on their own at the end of a read, a short line would turn up in the middle.
    for (int i = 0; i + 1 < lines.size(); ++i)
        QCOMPARE(lines.at(i).size(), 76);
    // The remaining 49 bytes, which make 68 characters.
    QCOMPARE(lines.last(), attachment.right(1000000 % 57).toBase64());
    QVERIFY(!QFile::exists(folder + QStringLiteral("57_new")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("57_tmp")));
}

// Runs with a core application only, so no display is needed. The include after it brings in the
// moc output, which a Q_OBJECT class defined in a source file requires.
QTEST_GUILESS_MAIN(TestOutgoingMessage)
#include "tst_outgoingmessage.moc"
