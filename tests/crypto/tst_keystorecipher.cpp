#include "KeystoreCipher.h"
#include "OpenSslTool.h"

#include <QCryptographicHash>
#include <QtTest>

class TestKeystoreCipher : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void wrongPassword_data();
    void wrongPassword();
};

void TestKeystoreCipher::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("cipherLength");
    QTest::newRow("10 bytes give 16") << QByteArray("0123456789") << 16;
    QTest::newRow("32 bytes give 48") << QByteArray(32, 'k') << 48;
    QTest::newRow("empty gives one padding block") << QByteArray() << 16;
    QTest::newRow("key-store XML") << QByteArray("<?xml version=\"1.0\"?><keystore><private-keys/></keystore>") << 64;
}

void TestKeystoreCipher::roundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, cipherLength);
    const QByteArray password("sync password");
    const QByteArray cipherText = encryptKeystoreData(plain, password);
    QCOMPARE(cipherText.size(), cipherLength);
    QCOMPARE(decryptKeystoreData(cipherText, password), plain);
    // The same password always gives the same key and IV.
    QCOMPARE(encryptKeystoreData(plain, password), cipherText);

    // Independent check: the key and IV from the derivation's definition, the
    // salt from the password's Keccak-256, decrypted by the openssl tool.
    const QByteArray salt = QCryptographicHash::hash(password, QCryptographicHash::Keccak_256).left(8);
    const QByteArray material = OpenSslTool::bytesToKeySha256(password, salt, 5, 48);
    bool ok = false;
    const QByteArray decrypted
        = OpenSslTool::run({ QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                               QStringLiteral("-K"), QString::fromLatin1(material.left(32).toHex()),
                               QStringLiteral("-iv"), QString::fromLatin1(material.mid(32).toHex()) },
            cipherText, &ok);
    QVERIFY(ok);
    QCOMPARE(decrypted, plain);
}

void TestKeystoreCipher::wrongPassword_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("one block") << QByteArray("0123456789");
    QTest::newRow("several blocks") << QByteArray(100, 'x');
}

void TestKeystoreCipher::wrongPassword()
{
    QFETCH(QByteArray, plain);
    const QByteArray cipherText = encryptKeystoreData(plain, "right");
    QVERIFY(encryptKeystoreData(plain, "other") != cipherText);
    QVERIFY(decryptKeystoreData(cipherText, "wrong") != plain);
    // Damaged data: no crash, never the plaintext.
    QVERIFY(decryptKeystoreData(cipherText.left(cipherText.size() - 3), "right") != plain);
    QVERIFY(decryptKeystoreData(QByteArray(), "right").isEmpty());
}

QTEST_GUILESS_MAIN(TestKeystoreCipher)
#include "tst_keystorecipher.moc"
