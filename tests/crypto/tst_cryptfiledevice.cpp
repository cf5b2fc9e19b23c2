/*
 * Checks a QIODevice that keeps a file encrypted, mostly by writing through one device and then
 * looking at the raw bytes or reading back through a second one. An encrypted file is a 128-byte
 * header followed by AES-256-ECB blocks, the last one padded; expected sizes and damage offsets in
 * the tests follow from that. writeEncrypted() and readEncrypted() are the usual path, while
 * fileBytes() and writeFileBytes() go around the device. The device gathers writes in memory, so
 * tests flush it, close it or end its scope before they judge the complete file.
 */
#include "CryptFileDevice.h"
#include "OpenSslTool.h"
#include "StoreSpace.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

const QByteArray Password("correct horse");
// Eight bytes, exactly what the key derivation takes. The helpers use this pair unless a test
// passes its own.
const QByteArray Salt("8bytesal");

// Repeatable data: the same length and seed give the same bytes, so a test can make them again for
// comparing instead of keeping a copy. Different seeds keep old and added data apart.
QByteArray sampleBytes(int length, quint32 seed = 7)
{
    QByteArray bytes(length, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (int i = 0; i < length; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// The file as it lies on disk, header included. A file that cannot be opened gives the same empty
// array as an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A failed check in here ends only this helper: the calling test is marked as failed but runs on.
void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Writes the plaintext through the device in pieces of `piece` bytes.
bool writeEncrypted(const QString &path, const QByteArray &plain, int piece = 0, const QByteArray &password = Password,
    const QByteArray &salt = Salt)
{
    CryptFileDevice device(path, password, salt);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A piece of 0 means one single write. qMax keeps the step above zero when there is no
    // plaintext at all.
    if (piece <= 0)
        piece = qMax(1, plain.size());
    // 20 bytes in pieces of 7 are written as 7, 7 and 6.
    for (int pos = 0; pos < plain.size(); pos += piece) {
        const QByteArray part = plain.mid(pos, piece);
        if (device.write(part) != part.size())
            return false;
    }
    // What is still gathered, with the padding behind it, reaches the file here.
    device.close();
    return true;
}

// A refused open and an empty content both give an empty array; ok tells them apart. The salt is
// always the default one.
QByteArray readEncrypted(const QString &path, bool *ok = nullptr, const QByteArray &password = Password)
{
    CryptFileDevice device(path, password, Salt);
    const bool opened = device.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? device.readAll() : QByteArray();
}

// The padding the device is expected to write: 20 bytes get 12 bytes of value 12. 16 bytes get a
// whole block of value 16, because the last byte must always tell how much to cut off.
QByteArray pkcs7(const QByteArray &plain)
{
    const int pad = 16 - plain.size() % 16;
    return plain + QByteArray(pad, char(pad));
}

} // namespace

class TestCryptFileDevice : public QObject
{
    Q_OBJECT

private slots:
    void header_data();
    void header();
    void fileSize_data();
    void fileSize();
    void readsAtPositions_data();
    void readsAtPositions();
    void append_data();
    void append();
    void overwrite_data();
    void overwrite();
    void flushBetweenWrites_data();
    void flushBetweenWrites();
    void sizeWhileWritingLeavesFileAlone();
    void refusedOpens_data();
    void refusedOpens();
    void damagedBodyIsAReadError_data();
    void damagedBodyIsAReadError();
    void emptyPasswordIsPlainFile();
    void fullDiskIsNotedWhicheverWriteMeetsIt_data();
    void fullDiskIsNotedWhicheverWriteMeetsIt();
    void madeFilesAreTheOwnersAlone_data();
    void madeFilesAreTheOwnersAlone();
    void emptyFileReadOnlyGetsNoHeader();
    void bodyDecryptsWithOpenSslTool_data();
    void bodyDecryptsWithOpenSslTool();
    void shortAndLongWritesMixedDecryptWithOpenSslTool();
    void lineReadsThroughQIODevice();
    void removeAndRename();
    void freshFileGetsItsHeaderWithItsBlocks_data();
    void freshFileGetsItsHeaderWithItsBlocks();
    void freshFileReadsBackWhileOpen();
    void refusedFileOpens_data();
    void refusedFileOpens();
    void contextsServeDevicesInTurn();
    void contextsServeThreadsAtOnce();

private:
    // Each call asks TestEnv for the folder again, so a test that needs a file more than once
    // keeps the returned path.
    QString path(const QString &name) { return TestEnv::freshDir(QStringLiteral("cfd")) + QLatin1Char('/') + name; }
};

void TestCryptFileDevice::header_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<QByteArray>("saltDigestHex");
    // Keccak-256 of the empty string is a published test vector (FIPS 202 SHA3-256 differs).
    QTest::newRow("no salt: digest of the empty string")
        << Password << QByteArray() << QByteArray("c5d8388b5a84676d004275c28f7d26dda2ad7b20115b46197f40b4256f945b89");
    QTest::newRow("8-byte salt") << Password << Salt << QByteArray();
    // The expected digest is that of "12345678"; the ninth byte has no effect.
    QTest::newRow("9-byte salt keeps its first 8 bytes") << QByteArray("pw") << QByteArray("123456789") << QByteArray();
}

// Builds the header byte by byte: 2 bytes of signature and version, two codes of 4 bytes, two
// digests of 32 and 54 filler bytes make 128. A change to this layout would shut out files already
// stored.
void TestCryptFileDevice::header()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(QByteArray, saltDigestHex);
    const QString file = path(QStringLiteral("header.bin"));
    // Without plaintext no block follows, so the whole file can be compared with the header.
    QVERIFY(writeEncrypted(file, QByteArray(), 0, password, salt));

    QByteArray expected;
    expected.append(char(0xCD)).append(char(0x01));
    // Both codes are stored with the low byte first: 02 00 00 00 is 2, 05 00 00 00 is 5.
    expected.append(QByteArray::fromHex("02000000")); // AES-256
    expected.append(QByteArray::fromHex("05000000")); // 5 rounds
    // Keccak-256 of "abc" as published pins the digest kind used for the rows.
    QCOMPARE(QCryptographicHash::hash("abc", QCryptographicHash::Keccak_256).toHex(),
        QByteArray("4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"));
    // Password and salt have a digest each, which lets an open refuse either one without
    // decrypting anything.
    expected.append(QCryptographicHash::hash(password, QCryptographicHash::Keccak_256));
    // For an empty salt this is the digest of the empty string, which the first row pins to its
    // published value.
    const QByteArray saltDigest = QCryptographicHash::hash(salt.left(8), QCryptographicHash::Keccak_256);
    if (!saltDigestHex.isEmpty())
        QCOMPARE(saltDigest.toHex(), saltDigestHex);
    expected.append(saltDigest);
    expected.append(QByteArray(54, char(0xCD)));
    QCOMPARE(expected.size(), 128);
    QCOMPARE(fileBytes(file), expected);

    // A salt of 1 to 7 bytes cannot feed the key derivation (it takes 8): refused.
    CryptFileDevice shortSalt(path(QStringLiteral("short-salt.bin")), password, "12345");
    QVERIFY(!shortSalt.open(QIODevice::WriteOnly));
}

// Without plaintext the length is 128. Otherwise it is 128 + 16 * (n / 16 + 1) in whole numbers:
// 1000 bytes fill 62 blocks and part of another, so 63 * 16 = 1008 follow the header.
void TestCryptFileDevice::fileSize_data()
{
    QTest::addColumn<int>("plainLength");
    QTest::addColumn<int>("fileLength");
    QTest::newRow("nothing written: header alone") << 0 << 128;
    QTest::newRow("1 byte") << 1 << 144;
    QTest::newRow("15 bytes") << 15 << 144;
    QTest::newRow("16 bytes: whole padding block") << 16 << 160;
    QTest::newRow("20 bytes") << 20 << 160;
    QTest::newRow("32 bytes") << 32 << 176;
    QTest::newRow("1000 bytes") << 1000 << 128 + 1008;
}

void TestCryptFileDevice::fileSize()
{
    QFETCH(int, plainLength);
    QFETCH(int, fileLength);
    const QString file = path(QStringLiteral("size.bin"));
    const QByteArray plain = sampleBytes(plainLength);
    // How the plaintext is cut into writes must not show in the file: 1, 7 and 33 leave partial
    // blocks between calls, 16 never does.
    for (int piece : { 0, 1, 7, 16, 33 }) {
        QVERIFY(writeEncrypted(file, plain, piece));
        QCOMPARE(fileBytes(file).size(), fileLength);
        CryptFileDevice device(file, Password, Salt);
        QVERIFY(device.open(QIODevice::ReadOnly));
        // The file length alone cannot tell 1 byte from 15, so the exact size has to come from the
        // padding in the last block.
        QCOMPARE(device.size(), qint64(plainLength));
        QCOMPARE(device.readAll(), plain);
    }
}

// The expected length is the smaller of what was asked and what is left after the position, and
// never below 0.
void TestCryptFileDevice::readsAtPositions_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("seekTo");
    QTest::addColumn<int>("readLength");
    QTest::addColumn<int>("expectedLength");
    QTest::newRow("20-byte file, one read of 100") << 20 << 0 << 100 << 20;
    // Bytes 14 to 18 take two bytes from the first block and three from the second.
    QTest::newRow("40-byte file, 5 bytes at 14 cross a block boundary") << 40 << 14 << 5 << 5;
    QTest::newRow("20-byte file, 5 bytes at 18 give 2") << 20 << 18 << 5 << 2;
    QTest::newRow("read at the end gives nothing") << 20 << 20 << 5 << 0;
    // The seek past the end succeeds; only the read comes back empty.
    QTest::newRow("read past the end gives nothing") << 20 << 50 << 5 << 0;
    QTest::newRow("whole blocks from a block start") << 100 << 32 << 48 << 48;
    QTest::newRow("unaligned start, many blocks") << 5000 << 3 << 4000 << 4000;
    QTest::newRow("last byte only") << 4096 << 4095 << 10 << 1;
    QTest::newRow("inside one block") << 64 << 17 << 3 << 3;
    // 3000000 - 1234567 = 1765433. The read starts inside a block and ends where the padding has
    // to be cut off.
    QTest::newRow("large file, read into the final block") << 3000000 << 1234567 << 2000000 << 1765433;
}

void TestCryptFileDevice::readsAtPositions()
{
    QFETCH(int, length);
    QFETCH(int, seekTo);
    QFETCH(int, readLength);
    QFETCH(int, expectedLength);
    const QString file = path(QStringLiteral("read.bin"));
    const QByteArray plain = sampleBytes(length);
    QVERIFY(writeEncrypted(file, plain));

    // With buffering QIODevice asks for chunks of its own size; unbuffered, the caller's length
    // and position reach the device directly. Both must give the same bytes.
    for (const QIODevice::OpenMode mode :
        { QIODevice::OpenMode(QIODevice::ReadOnly), QIODevice::ReadOnly | QIODevice::Unbuffered }) {
        CryptFileDevice device(file, Password, Salt);
        QVERIFY(device.open(mode));
        QVERIFY(device.seek(seekTo));
        const QByteArray got = device.read(readLength);
        QCOMPARE(got.size(), expectedLength);
        QCOMPARE(got, plain.mid(seekTo, expectedLength));
        // A second read goes on where the first ended: of 5000 bytes, 4000 read from position 3
        // leave 997. Past the end the difference is negative and counts as 0.
        QCOMPARE(device.read(readLength).size(), qMax(0, qMin(readLength, length - seekTo - expectedLength)));
    }
}

void TestCryptFileDevice::append_data()
{
    QTest::addColumn<int>("oldLength");
    QTest::addColumn<int>("addedLength");
    QTest::newRow("3 bytes after 20") << 20 << 3;
    // The old file ends in a block of nothing but padding, which the new bytes must replace.
    QTest::newRow("3 bytes after 16 (old padding block)") << 16 << 3;
    QTest::newRow("16 bytes after 16") << 16 << 16;
    QTest::newRow("12 bytes complete a block") << 20 << 12;
    QTest::newRow("40 bytes after 5") << 5 << 40;
    QTest::newRow("to an empty file") << 0 << 7;
    QTest::newRow("nothing") << 20 << 0;
}

// Appending cannot just add blocks. The old last block holds padding, so its data has to be joined
// with the new bytes: 20 and 3 give 23 bytes in two blocks, a file of 160 bytes.
void TestCryptFileDevice::append()
{
    QFETCH(int, oldLength);
    QFETCH(int, addedLength);
    const QString file = path(QStringLiteral("append.bin"));
    const QByteArray old = sampleBytes(oldLength, 1);
    const QByteArray added = sampleBytes(addedLength, 2);
    QVERIFY(writeEncrypted(file, old));
    {
        CryptFileDevice device(file, Password, Salt);
        QVERIFY(device.open(QIODevice::Append));
        QCOMPARE(device.write(added), qint64(addedLength));
        device.close();
    }
    const QByteArray expected = old + added;
    // One final padded block: nothing of the old padding is left in the middle.
    QCOMPARE(fileBytes(file).size(), expected.isEmpty() ? 128 : 128 + pkcs7(expected).size());
    // Read by a new device, which knows only what reached the file.
    QCOMPARE(readEncrypted(file), expected);
}

void TestCryptFileDevice::overwrite_data()
{
    QTest::addColumn<int>("oldLength");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("writeLength");
    QTest::newRow("whole block inside the data") << 64 << 16 << 16;
    QTest::newRow("inside one block") << 40 << 10 << 3;
    // Bytes 14 to 33: the end of the first block, a whole one and two bytes of the last. The old
    // bytes around them must survive.
    QTest::newRow("across blocks, ends in the final block") << 40 << 14 << 20;
    QTest::newRow("runs past the end") << 40 << 30 << 20;
    // Bytes 20 to 39 were never written. They become real zeros in the file, which then holds 42
    // bytes of plaintext.
    QTest::newRow("after the end: the gap reads as zeros") << 20 << 40 << 2;
    QTest::newRow("from the start, shorter than the data") << 100 << 0 << 5;
}

void TestCryptFileDevice::overwrite()
{
    QFETCH(int, oldLength);
    QFETCH(int, at);
    QFETCH(int, writeLength);
    const QString file = path(QStringLiteral("overwrite.bin"));
    QByteArray expected = sampleBytes(oldLength, 3);
    QVERIFY(writeEncrypted(file, expected));
    const QByteArray added = sampleBytes(writeLength, 4);
    {
        CryptFileDevice device(file, Password, Salt);
        // ReadWrite without Truncate keeps the old content, and the write changes only the bytes
        // it covers.
        QVERIFY(device.open(QIODevice::ReadWrite));
        QCOMPARE(device.size(), qint64(oldLength));
        QVERIFY(device.seek(at));
        QCOMPARE(device.write(added), qint64(writeLength));
        // Reading in the same session sees the write.
        QVERIFY(device.seek(0));
        // Mirrors the gap in the expected data before the new bytes go in.
        if (expected.size() < at)
            expected.append(QByteArray(at - expected.size(), '\0'));
        // replace() removes only what exists: 20 bytes written at 30 of 40 replace ten and add
        // ten, giving 50.
        expected.replace(at, writeLength, added);
        QCOMPARE(device.readAll(), expected);
        // The size counts the write before it has been flushed or closed.
        QCOMPARE(device.size(), qint64(expected.size()));
    }
    QCOMPARE(fileBytes(file).size(), 128 + pkcs7(expected).size());
    QCOMPARE(readEncrypted(file), expected);
}

void TestCryptFileDevice::flushBetweenWrites_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QList<int>>("pieces");
    // The totals are 5, 12, 15 and 45 bytes: the first three flushes each leave one block, the
    // last leaves three.
    QTest::newRow("partial blocks") << false << QList<int> { 5, 7, 3, 30 };
    // Here each flush ends in a block of padding alone, which the next write has to take the place
    // of.
    QTest::newRow("whole blocks") << false << QList<int> { 16, 32, 16 };
    QTest::newRow("append, partial and whole") << true << QList<int> { 20, 12, 1, 47 };
}

void TestCryptFileDevice::flushBetweenWrites()
{
    QFETCH(bool, append);
    QFETCH(QList<int>, pieces);
    const QString file = path(QStringLiteral("flushed.bin"));
    QByteArray expected;
    CryptFileDevice device(file, Password, Salt);
    QVERIFY(device.open(append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly));
    for (int i = 0; i < pieces.size(); ++i) {
        // Each piece has its own seed, so pieces in the wrong order or written twice would show.
        const QByteArray piece = sampleBytes(pieces[i], quint32(i));
        QCOMPARE(device.write(piece), qint64(piece.size()));
        expected += piece;
        // After each flush the file on disk is complete and readable.
        QVERIFY(device.flush());
        QCOMPARE(fileBytes(file).size(), 128 + pkcs7(expected).size());
        // The padded block a flush leaves is provisional. After 5 bytes, a write of 7 must give
        // one block with 12 bytes, not a second block. A second device reads the file while the
        // first is still open.
        QCOMPARE(readEncrypted(file), expected);
    }
    device.close();
    QCOMPARE(readEncrypted(file), expected);
}

void TestCryptFileDevice::sizeWhileWritingLeavesFileAlone()
{
    const QString file = path(QStringLiteral("sizing.bin"));
    // More than the device gathers before writing, so that blocks are on disk.
    const QByteArray first = sampleBytes(600004);
    CryptFileDevice device(file, Password, Salt);
    QVERIFY(device.open(QIODevice::WriteOnly));
    // This open lacks NewOnly, so the header does not wait for the first blocks as it does in
    // freshFileGetsItsHeaderWithItsBlocks().
    QCOMPARE(QFile(file).size(), qint64(128)); // the header is there at once
    QCOMPARE(device.write(first), qint64(first.size()));
    const QByteArray before = fileBytes(file);
    QVERIFY(before.size() > 128);
    // The answer covers blocks on disk and bytes still in memory. Getting it by flushing would
    // change the file, which the next check rules out.
    QCOMPARE(device.size(), qint64(600004));
    QCOMPARE(fileBytes(file), before);
    // Asking for the size must not move the position: these bytes have to land right behind the
    // first ones.
    QCOMPARE(device.write(sampleBytes(5, 9)), qint64(5));
    QCOMPARE(device.size(), qint64(600009));
    device.close();
    // 600009 bytes need 7 bytes of padding, which makes 600016.
    QCOMPARE(QFile(file).size(), qint64(128 + 600016));
    QCOMPARE(readEncrypted(file), first + sampleBytes(5, 9));
}

void TestCryptFileDevice::refusedOpens_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("damageAt"); // -1: none; else the header byte set to 0x00
    QTest::addColumn<int>("cutTo"); // -1: none; else the file is cut to this length
    QTest::newRow("wrong password") << QByteArray("wrong") << Salt << -1 << -1;
    // The header holds a digest of the salt too, so a wrong salt is refused at open and does not
    // produce garbage later.
    QTest::newRow("wrong salt") << Password << QByteArray("othersal") << -1 << -1;
    QTest::newRow("no salt for a salted file") << Password << QByteArray() << -1 << -1;
    // The offsets follow the header built in header(): 0 is the signature, 2 the key-length code,
    // 6 the rounds and 127 the last filler byte. None of them is zero in a good file, so writing
    // 0x00 always changes it.
    QTest::newRow("signature damaged") << Password << Salt << 0 << -1;
    QTest::newRow("key-length code damaged") << Password << Salt << 2 << -1;
    QTest::newRow("rounds damaged") << Password << Salt << 6 << -1;
    QTest::newRow("filler damaged") << Password << Salt << 127 << -1;
    // A file shorter than the header is refused, while one of 0 bytes opens; see
    // emptyFileReadOnlyGetsNoHeader().
    QTest::newRow("file of 1 byte") << Password << Salt << -1 << 1;
    QTest::newRow("file of 127 bytes") << Password << Salt << -1 << 127;
}

void TestCryptFileDevice::refusedOpens()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, damageAt);
    QFETCH(int, cutTo);
    const QString file = path(QStringLiteral("refused.bin"));
    QVERIFY(writeEncrypted(file, sampleBytes(40)));
    QByteArray bytes = fileBytes(file);
    if (damageAt >= 0)
        bytes[damageAt] = '\0';
    if (cutTo >= 0)
        bytes.truncate(cutTo);
    writeFileBytes(file, bytes);

    // The three modes that keep existing content. Truncate is left out, since it does not depend
    // on the old header.
    for (const QIODevice::OpenMode mode : { QIODevice::ReadOnly, QIODevice::ReadWrite, QIODevice::Append }) {
        CryptFileDevice device(file, password, salt);
        QVERIFY(!device.open(mode));
        QVERIFY(!device.isOpen());
    }
    // A refused open must not touch the file. The writing modes could otherwise put a new header
    // over content that another password still opens.
    QCOMPARE(fileBytes(file), bytes);
    // The version byte is not looked at.
    if (damageAt < 0 && cutTo < 0) {
        // Runs in the rows with an undamaged file, and with the right password and salt this time.
        // Byte 1 goes from 0x01 to 0x07.
        bytes[1] = char(0x07);
        writeFileBytes(file, bytes);
        bool ok = false;
        QCOMPARE(readEncrypted(file, &ok), sampleBytes(40));
        QVERIFY(ok);
    }
}

void TestCryptFileDevice::damagedBodyIsAReadError_data()
{
    // The 40-byte plaintext gives a body of 48 bytes (three blocks).
    QTest::addColumn<int>("flipAt"); // -1: none; else a byte of the file is changed
    QTest::addColumn<int>("cutTo"); // -1: none; else the file is cut to this length
    QTest::addColumn<bool>("damaged");
    // Byte 175 is the last of the file. One changed byte of ciphertext scrambles its whole block
    // when decrypted, and the padding with it.
    QTest::newRow("a bad final padding") << 128 + 47 << -1 << true;
    QTest::newRow("a body cut inside a block") << -1 << 128 + 40 << true;
    // A cutTo of -2 adds one byte instead of cutting.
    QTest::newRow("a byte more than whole blocks") << -1 << -2 << true;
    // 32 bytes are whole blocks, but the last one now holds plaintext, which does not end in valid
    // padding.
    QTest::newRow("a body cut to whole blocks loses its padding") << -1 << 128 + 32 << true;
    QTest::newRow("a body of less than one block") << -1 << 128 + 5 << true;
    QTest::newRow("a whole file reads back") << -1 << -1 << false;
}

void TestCryptFileDevice::damagedBodyIsAReadError()
{
    QFETCH(int, flipAt);
    QFETCH(int, cutTo);
    QFETCH(bool, damaged);
    const QString file = path(QStringLiteral("damaged.bin"));
    const QByteArray plain = sampleBytes(40);
    QVERIFY(writeEncrypted(file, plain));
    QByteArray bytes = fileBytes(file);
    if (flipAt >= 0)
        bytes[flipAt] = char(bytes.at(flipAt) ^ 0x5a);
    if (cutTo >= 0)
        bytes.truncate(cutTo);
    if (cutTo == -2)
        bytes.append('x');
    writeFileBytes(file, bytes);

    CryptFileDevice device(file, Password, Salt);
    // The header is intact, so the open succeeds. Callers learn of the damage from isDamaged() or
    // from the first read.
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.isDamaged(), damaged);
    char buffer[100];
    if (!damaged) {
        QCOMPARE(device.readAll(), plain);
        return;
    }
    // Neither a short nor a wrong content: a read error naming the damage.
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(device.errorString(), QStringLiteral("The stored file is damaged"));
    // Seeking still works, but the error stays for the whole file, even at a position whose own
    // block may be good.
    QVERIFY(device.seek(20));
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QVERIFY(device.readAll().isEmpty());
    // The failed reads have changed nothing on disk.
    QCOMPARE(fileBytes(file), bytes);
}

// The password alone decides: when it is empty there is no header, no padding and no encryption,
// and the salt given here is ignored.
void TestCryptFileDevice::emptyPasswordIsPlainFile()
{
    const QString file = path(QStringLiteral("plain.bin"));
    const QByteArray plain = sampleBytes(1000);
    QVERIFY(writeEncrypted(file, plain, 100, QByteArray(), Salt));
    QCOMPARE(fileBytes(file), plain);
    {
        CryptFileDevice device(file, QByteArray(), QByteArray());
        QVERIFY(device.open(QIODevice::Append));
        QCOMPARE(device.write("tail"), qint64(4));
    }
    QCOMPARE(fileBytes(file), plain + "tail");
    CryptFileDevice device(file, QByteArray(), QByteArray());
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.size(), qint64(1004));
    QVERIFY(device.seek(998));
    // Two bytes are left of the first 1000, then the appended text begins.
    QCOMPARE(device.read(4), plain.mid(998) + "ta");
    // An encrypted file opens too, as its raw bytes.
    const QString encrypted = path(QStringLiteral("enc.bin"));
    QVERIFY(writeEncrypted(encrypted, plain));
    // Without a password nothing looks at the header, so it is read as ordinary content.
    CryptFileDevice raw(encrypted, QByteArray(), QByteArray());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QCOMPARE(raw.readAll(), fileBytes(encrypted));
    // Appending goes on at the end after reading elsewhere.
    {
        CryptFileDevice device(file, QByteArray(), QByteArray());
        QVERIFY(device.open(QIODevice::Append));
        QCOMPARE(device.write("1"), qint64(1));
        // The seek moves only the reading place. The "2" still goes behind the "1", at the end of
        // the file.
        QVERIFY(device.seek(0));
        QCOMPARE(device.read(2), plain.left(2));
        QCOMPARE(device.write("2"), qint64(1));
    }
    QCOMPARE(fileBytes(file), plain + "tail12");
}

void TestCryptFileDevice::fullDiskIsNotedWhicheverWriteMeetsIt_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("size");
    // 8000 bytes fit in the device's buffer, so their write succeeds and only the flush meets the
    // full disk.
    QTest::newRow("a small encrypted file, full at its flush") << true << 8000;
    // 3 MiB is far more than the buffer gathers, so one of the writes itself fails.
    QTest::newRow("a large encrypted file, full while written") << true << 3 * 1024 * 1024;
    QTest::newRow("a small plain file, full at its flush") << false << 8000;
}

// A real full disk, a small tmpfs (mounting it takes root, as CI has): the
// write that meets it, whether it goes to the disk at once or only when the
// file is flushed, fails and says that the disk is full, so that the user
// is told the cause.
void TestCryptFileDevice::fullDiskIsNotedWhicheverWriteMeetsIt()
{
    QFETCH(bool, encrypted);
    QFETCH(int, size);
    const QString mount = TestEnv::freshDir(QStringLiteral("fulldisk"));
    // Without the right to mount, the test is skipped rather than failed.
    if (QProcess::execute(QStringLiteral("mount"), { "-t", "tmpfs", "-o", "size=128k", "tmpfs", mount }) != 0)
        QSKIP("a full disk is made with a tmpfs, which this user may not mount");
    // Declared before the device, so it runs after the device is gone. The lazy unmount also works
    // if something still holds the folder.
    const auto unmount = qScopeGuard([&mount] { QProcess::execute(QStringLiteral("umount"), { "-l", mount }); });
    CryptFileDevice file(mount + QStringLiteral("/written.bin"), encrypted ? Password : QByteArray(), Salt);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The disk fills once the file is open.
    QFile filler(mount + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    // Unbuffered, so each write reaches the file system and a short or failed one shows that no
    // room is left.
    while (filler.write(block) == block.size()) { }
    filler.close();
    // The note of a full disk is shared by the process. Clearing it here makes sure that only the
    // writes below can set it.
    StoreSpace::reset();
    // 8000 bytes go in one write, 3 MiB in up to 48 writes of 64 KiB.
    const QByteArray piece(qMin(size, 64 * 1024), 'x');
    bool written = true;
    for (int done = 0; written && done < size; done += piece.size())
        written = file.write(piece) == piece.size();
    // flush() stands first so that it is called even after a failed write.
    written = file.flush() && written;
    file.close();
    QVERIFY(!written);
    QVERIFY(StoreSpace::full());
    // Later tests must not start with the disk noted as full.
    StoreSpace::reset();
}

void TestCryptFileDevice::madeFilesAreTheOwnersAlone_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("openMode");
    QTest::addColumn<int>("existingMode"); // 0: the open makes the file
    const int write = int(QIODevice::WriteOnly | QIODevice::Truncate);
    QTest::newRow("a plain file made by a truncating open") << false << write << 0;
    QTest::newRow("a plain file made new only") << false << int(write | QIODevice::NewOnly) << 0;
    QTest::newRow("a plain file made by an append") << false << int(QIODevice::Append) << 0;
    QTest::newRow("an encrypted file made") << true << write << 0;
    // The owner-only mode belongs to files the device makes; an existing file keeps the mode it
    // was given.
    QTest::newRow("a plain file there already keeps its mode") << false << int(QIODevice::Append) << 0640;
}

// Files the client keeps (stored files, kept downloads, content files) are
// written through the device: whether the application password is set or
// not, a file it makes is its user's alone under an open umask.
void TestCryptFileDevice::madeFilesAreTheOwnersAlone()
{
    QFETCH(bool, encrypted);
    QFETCH(int, openMode);
    QFETCH(int, existingMode);
    // The row's name becomes part of the file name, with hyphens for its blanks.
    const QString file = path(QStringLiteral("mode-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-'));
    QFile::remove(file);
    if (existingMode != 0) {
        writeFileBytes(file, "before");
        // Set by chmod because the mode of a new file depends on the umask.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(existingMode)), 0);
    }
    // Under 022 a file made in the ordinary way would be readable by everyone (0644), so 0600 can
    // only come from the device.
    const mode_t saved = ::umask(022);
    // The umask belongs to the whole process, so it is restored on every way out.
    const auto restore = qScopeGuard([&] { ::umask(saved); });
    {
        CryptFileDevice device(file, encrypted ? Password : QByteArray(), encrypted ? Salt : QByteArray());
        QVERIFY(device.open(QIODevice::OpenMode(openMode)));
        QCOMPARE(device.write("kept"), qint64(4));
    }
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The mask keeps the permission bits and drops the file type.
    QCOMPARE(int(info.st_mode & 07777), existingMode != 0 ? existingMode : 0600);
    if (!encrypted)
        QCOMPARE(fileBytes(file), existingMode != 0 ? QByteArray("beforekept") : QByteArray("kept"));
}

// An empty file is valid content of size 0, not a damaged one. Reading must leave it at 0 bytes; a
// header is added only once it is opened for writing.
void TestCryptFileDevice::emptyFileReadOnlyGetsNoHeader()
{
    const QString file = path(QStringLiteral("empty.bin"));
    writeFileBytes(file, QByteArray());
    {
        CryptFileDevice device(file, Password, Salt);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), qint64(0));
        QVERIFY(device.readAll().isEmpty());
    }
    QCOMPARE(QFile(file).size(), qint64(0));
    {
        CryptFileDevice device(file, Password, Salt);
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    QCOMPARE(QFile(file).size(), qint64(128));
    bool ok = false;
    // Now there is a header without blocks, which also reads as nothing, and ok shows that the
    // open succeeded.
    QVERIFY(readEncrypted(file, &ok).isEmpty());
    QVERIFY(ok);
}

void TestCryptFileDevice::bodyDecryptsWithOpenSslTool_data()
{
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("length");
    QTest::newRow("salted, 20 bytes") << Salt << 20;
    QTest::newRow("no salt, 16 bytes") << QByteArray() << 16;
    // 70000 bytes are 4375 whole blocks, so a block of padding alone follows them.
    QTest::newRow("salted, 70000 bytes") << Salt << 70000;
    QTest::newRow("salted, 600000 bytes: writes gathered past the 256 KiB buffer") << Salt << 600000;
}

// Decrypts the body without the device's own code. A mistake made the same way in writing and
// reading would pass the other tests, but not this one.
void TestCryptFileDevice::bodyDecryptsWithOpenSslTool()
{
    QFETCH(QByteArray, salt);
    QFETCH(int, length);
    const QString file = path(QStringLiteral("tool.bin"));
    const QByteArray plain = sampleBytes(length);
    QVERIFY(writeEncrypted(file, plain, 1000, Password, salt));
    // The 5 rounds and the 32-byte key are the values that the header records.
    const QByteArray key = OpenSslTool::bytesToKeySha256(Password, salt, 5, 32);
    bool ok = false;
    const QByteArray decrypted
        = OpenSslTool::run({ QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ecb"),
                               QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()) },
            fileBytes(file).mid(128), &ok);
    QVERIFY(ok);
    // -nopad keeps the padding in the tool's output, so the last block is checked byte for byte as
    // well. The first 128 bytes were cut off because they are not encrypted.
    QCOMPARE(decrypted, pkcs7(plain));
}

void TestCryptFileDevice::shortAndLongWritesMixedDecryptWithOpenSslTool()
{
    // Short writes are gathered as plaintext and long ones encrypted at once
    // into the same buffer: every block must reach the file encrypted, in order.
    const QString file = path(QStringLiteral("mixed.bin"));
    const QByteArray plain = sampleBytes(400000, 7);
    // The lengths leave the block boundary at once: 100 bytes are six blocks and 4 bytes, so the
    // long write after them begins inside a block. 4095 and 4096 lie next to each other around 4
    // KiB.
    const QList<int> pieces { 100, 10000, 5, 4096, 3, 70000, 4095, 16 };
    {
        CryptFileDevice device(file, Password, Salt);
        QVERIFY(device.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The pieces are taken in turn, about four and a half times over; the last part is
        // whatever remains.
        for (int pos = 0, i = 0; pos < plain.size(); ++i) {
            const QByteArray part = plain.mid(pos, pieces.at(i % pieces.size()));
            QCOMPARE(device.write(part), qint64(part.size()));
            pos += part.size();
        }
    }
    const QByteArray key = OpenSslTool::bytesToKeySha256(Password, Salt, 5, 32);
    bool ok = false;
    const QByteArray decrypted
        = OpenSslTool::run({ QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ecb"),
                               QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()) },
            fileBytes(file).mid(128), &ok);
    QVERIFY(ok);
    QCOMPARE(decrypted, pkcs7(plain));
}

// readLine(), atEnd() and getChar() belong to QIODevice and rest on the device's reads, size and
// position.
void TestCryptFileDevice::lineReadsThroughQIODevice()
{
    const QString file = path(QStringLiteral("lines.txt"));
    QByteArray text;
    // The number of x runs from 0 to 36, so line ends fall at changing places within the 16-byte
    // blocks.
    for (int i = 0; i < 500; ++i)
        text += "line " + QByteArray::number(i) + QByteArray(i % 37, 'x') + '\n';
    QVERIFY(writeEncrypted(file, text, 13));
    CryptFileDevice device(file, Password, Salt);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QByteArray joined;
    while (!device.atEnd())
        joined += device.readLine();
    QCOMPARE(joined, text);
    QVERIFY(device.seek(7));
    char c = 0;
    QVERIFY(device.getChar(&c));
    QCOMPARE(c, text.at(7));
}

void TestCryptFileDevice::removeAndRename()
{
    const QString file = path(QStringLiteral("a.bin"));
    const QString renamed = file + QStringLiteral(".moved");
    QVERIFY(writeEncrypted(file, "content"));
    CryptFileDevice device(file, Password, Salt);
    QVERIFY(device.exists());
    QVERIFY(device.open(QIODevice::ReadOnly));
    // Renaming an open device closes it first and then takes over the new name, so the same object
    // can open the moved file.
    QVERIFY(device.rename(renamed));
    QVERIFY(!device.isOpen());
    QCOMPARE(device.fileName(), renamed);
    QVERIFY(!QFile::exists(file));
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(device.readAll(), QByteArray("content"));
    // remove() closes the file as well and forgets its name, which is why the last open has
    // nothing to work on.
    QVERIFY(device.remove());
    QVERIFY(!QFile::exists(renamed));
    QVERIFY(device.fileName().isEmpty());
    QVERIFY(!device.exists());
    QVERIFY(!device.open(QIODevice::ReadOnly));
}

void TestCryptFileDevice::freshFileGetsItsHeaderWithItsBlocks_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("piece");
    QTest::newRow("nothing written: header alone") << 0 << 0;
    QTest::newRow("1 byte") << 1 << 0;
    QTest::newRow("16 bytes: whole padding block") << 16 << 0;
    QTest::newRow("8 KiB in one write") << 8192 << 0;
    // 1170 writes of 7 bytes and a last one of 2.
    QTest::newRow("8 KiB in short writes") << 8192 << 7;
    QTest::newRow("600000 bytes: past the gathering buffer") << 600000 << 100000;
}

void TestCryptFileDevice::freshFileGetsItsHeaderWithItsBlocks()
{
    QFETCH(int, length);
    QFETCH(int, piece);
    const QByteArray plain = sampleBytes(length);
    const QString reference = path(QStringLiteral("reference.bin"));
    QVERIFY(writeEncrypted(reference, plain, piece));
    const QString file = path(QStringLiteral("fresh.bin"));
    {
        CryptFileDevice device(file, Password, Salt);
        // NewOnly makes the file certain to be new, and then the header can go out together with
        // the first blocks.
        QVERIFY(device.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::NewOnly));
        // The header waits for the first blocks: nothing is written yet.
        QCOMPARE(QFile(file).size(), qint64(0));
        // The step is at least 1, though with no plaintext the loop is not entered at all.
        for (int pos = 0; pos < plain.size(); pos += qMax(1, piece ? piece : plain.size()))
            QCOMPARE(device.write(plain.mid(pos, piece ? piece : plain.size())),
                qint64(plain.mid(pos, piece ? piece : plain.size()).size()));
        // Even when nothing was written, the flush has to bring out the waiting header.
        QVERIFY(device.flush());
        // Byte for byte what a device opened on an existing name writes.
        QCOMPARE(fileBytes(file), fileBytes(reference));
        // The name is taken now.
        CryptFileDevice second(file, Password, Salt);
        // NewOnly outweighs Truncate: the second open fails and must not empty the file, which the
        // comparison after this scope confirms.
        QVERIFY(!second.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::NewOnly));
    }
    QCOMPARE(fileBytes(file), fileBytes(reference));
    bool ok = false;
    QCOMPARE(readEncrypted(file, &ok), plain);
    QVERIFY(ok);
}

void TestCryptFileDevice::freshFileReadsBackWhileOpen()
{
    // Reading back and overwriting need the decryption context, which a
    // device opened for writing makes only then.
    const QString file = path(QStringLiteral("readback.bin"));
    const QByteArray plain = sampleBytes(100);
    CryptFileDevice device(file, Password, Salt);
    QVERIFY(device.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QCOMPARE(device.write(plain), qint64(100));
    // Nothing has been flushed yet, so the read has to see bytes that were only gathered.
    QVERIFY(device.seek(5));
    QCOMPARE(device.read(30), plain.mid(5, 30));
    QVERIFY(device.seek(40));
    // Bytes 40 to 49 cover the end of one block and the start of the next. Both must be decrypted,
    // changed and encrypted again.
    QCOMPARE(device.write("0123456789"), qint64(10));
    device.close();
    QByteArray expected = plain;
    expected.replace(40, 10, "0123456789");
    QCOMPARE(readEncrypted(file), expected);
    // 100 bytes take seven blocks, 112 bytes.
    QCOMPARE(QFile(file).size(), qint64(128 + 112));
}

void TestCryptFileDevice::refusedFileOpens_data()
{
    QTest::addColumn<QString>("name"); // under the test folder; "" for no name at all
    QTest::addColumn<int>("mode");
    const int read = int(QIODevice::ReadOnly);
    const int write = int(QIODevice::WriteOnly | QIODevice::Truncate);
    QTest::newRow("missing file, read") << QStringLiteral("missing.bin") << read;
    QTest::newRow("missing folder, write") << QStringLiteral("nofolder/new.bin") << write;
    // A folder can be opened by the system in some ways, yet it is no file to read from; each mode
    // must refuse it.
    QTest::newRow("folder, read") << QStringLiteral("folder") << read;
    QTest::newRow("folder, write") << QStringLiteral("folder") << write;
    QTest::newRow("folder, append") << QStringLiteral("folder") << int(QIODevice::Append);
    QTest::newRow("taken name, new only") << QStringLiteral("taken.bin") << int(write | QIODevice::NewOnly);
    QTest::newRow("no name") << QString() << read;
}

void TestCryptFileDevice::refusedFileOpens()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    const QString folder = TestEnv::freshDir(QStringLiteral("cfd-refused"));
    // Besides this folder there is only taken.bin, so anything that a refused open leaves behind
    // shows in the listing below.
    QVERIFY(QDir(folder).mkdir(QStringLiteral("folder")));
    QVERIFY(writeEncrypted(folder + QStringLiteral("/taken.bin"), "kept"));
    CryptFileDevice device(name.isEmpty() ? QString() : folder + QLatin1Char('/') + name, Password, Salt);
    QVERIFY(!device.open(QIODevice::OpenMode(mode)));
    QVERIFY(!device.isOpen());
    // The user is told the reason from this text, so it must not be empty for any refusal.
    QVERIFY(!device.errorString().isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ QStringLiteral("folder"), QStringLiteral("taken.bin") }));
    QCOMPARE(readEncrypted(folder + QStringLiteral("/taken.bin")), QByteArray("kept"));
    // The device works once its file can be opened.
    device.setFileName(folder + QStringLiteral("/after.bin"));
    // A refusal leaves no state that would block the same object from opening another file.
    QVERIFY(device.open(QIODevice::WriteOnly));
    QCOMPARE(device.write("after"), qint64(5));
    device.close();
    QCOMPARE(readEncrypted(folder + QStringLiteral("/after.bin")), QByteArray("after"));
}

void TestCryptFileDevice::contextsServeDevicesInTurn()
{
    // Devices of one thread, with two keys, refused opens and two devices of
    // one key open at once: each reads what was written with its own key.
    const QByteArray otherPassword("other password");
    const QString a = path(QStringLiteral("a.bin"));
    const QString b = a + QStringLiteral(".b");
    const QString c = a + QStringLiteral(".c");
    QVERIFY(writeEncrypted(a, sampleBytes(5000, 1)));
    QVERIFY(writeEncrypted(b, sampleBytes(5000, 2), 0, otherPassword));
    // The rounds repeat so that each open also meets whatever earlier devices with the other key,
    // or refused ones, left behind.
    for (int round = 0; round < 3; ++round) {
        bool ok = true;
        QCOMPARE(readEncrypted(a, &ok), sampleBytes(5000, 1));
        QVERIFY(ok);
        // Refused by the password digest in the header, so nothing is decrypted with the wrong
        // key.
        QVERIFY(readEncrypted(b, &ok).isEmpty()); // the wrong key for b
        QVERIFY(!ok);
        QCOMPARE(readEncrypted(b, &ok, otherPassword), sampleBytes(5000, 2));
        QVERIFY(ok);
        QVERIFY(readEncrypted(a, &ok, otherPassword).isEmpty());
        QVERIFY(!ok);
        {
            CryptFileDevice reader(a, Password, Salt);
            CryptFileDevice writer(c, Password, Salt);
            QVERIFY(reader.open(QIODevice::ReadOnly));
            QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // One device decrypts while another with the same key encrypts; neither may disturb
            // the other's state.
            QCOMPARE(writer.write(reader.readAll()), qint64(5000));
        }
        QCOMPARE(readEncrypted(c, &ok), sampleBytes(5000, 1));
        QVERIFY(writeEncrypted(c, sampleBytes(3000, round), 0, otherPassword));
        QCOMPARE(readEncrypted(c, &ok, otherPassword), sampleBytes(3000, round));
        // The header depends on password and salt alone. b and c now share both, so their first
        // 128 bytes agree although their contents differ.
        QCOMPARE(fileBytes(b).mid(0, 128), fileBytes(c).mid(0, 128));
    }
}

void TestCryptFileDevice::contextsServeThreadsAtOnce()
{
    const QString folder = TestEnv::freshDir(QStringLiteral("cfd-threads"));
    const QByteArray passwords[2] = { Password, QByteArray("other password") };
    // The threads count failures instead of using QCOMPARE, which would only leave the lambda; the
    // test thread checks the total.
    QAtomicInt failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 40; ++i) {
                // Each thread changes its key with every file, and neighbouring threads start with
                // different ones, so both keys are in use at the same time.
                const QByteArray &password = passwords[(t + i) % 2];
                // The thread and the round are both in the name, so no file is shared; only state
                // inside the device code could mix.
                const QString file = folder + QStringLiteral("/%1-%2.bin").arg(t).arg(i);
                const QByteArray plain = sampleBytes(1000 + 37 * i, quint32(t * 100 + i));
                bool ok = writeEncrypted(file, plain, 0, password);
                ok = ok && readEncrypted(file, nullptr, password) == plain;
                bool opened = true;
                // The other password must be refused even while another thread is working with it,
                // so opened has to come back false.
                readEncrypted(file, &opened, passwords[(t + i + 1) % 2]);
                if (!ok || opened)
                    failures.ref();
            }
        });
    }
    // Joined before the count is read, and before the vector goes: destroying a thread that was
    // not joined ends the program.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.loadRelaxed(), 0);
}

QTEST_GUILESS_MAIN(TestCryptFileDevice)
#include "tst_cryptfiledevice.moc"
