#include "FileUtils_p.h"
#include "KeyStore.h"
#include "NamedLogger.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>

namespace {

// A fresh RSA private key as traditional PEM, made by OpenSSL.
QByteArray newRsaPem(int bits = 1024)
{
    EVP_PKEY *key = EVP_RSA_gen(unsigned(bits));
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const QByteArray pem(data, int(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

QSslKey publicKeyOf(const QByteArray &privatePem)
{
    BIO *in = BIO_new_mem_buf(privatePem.constData(), privatePem.size());
    EVP_PKEY *key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO *out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char *data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    const QByteArray pem(data, int(size));
    BIO_free(out);
    BIO_free(in);
    EVP_PKEY_free(key);
    return QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
}

QSslKey privateKeyOf(const QByteArray &pem, const QByteArray &passphrase = QByteArray())
{
    return QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, passphrase);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<keystore>\n";
const QByteArray kTail = "</keystore>";

QByteArray keyElement(const QByteArray &time, const QByteArray &pem)
{
    return "<private-key" + (time.isEmpty() ? QByteArray() : " generated-time=\"" + time + "\"") + ">\n" + pem
        + "\n</private-key>\n";
}

QByteArray corruptedElement(const QByteArray &text)
{
    return "<private-key-corrupted>" + text + "</private-key-corrupted>\n";
}

// Replaces the PEM bodies of the private-key elements by a marker.
QByteArray withoutKeyBodies(QByteArray xml)
{
    static const QRegularExpression body(QStringLiteral("(<private-key[^>]*>\\n)-----BEGIN[^<]*(\\n</private-key>)"));
    return QString::fromUtf8(xml).replace(body, QStringLiteral("\\1PEM\\2")).toUtf8();
}

QList<QByteArray> keyBodies(const QByteArray &xml)
{
    static const QRegularExpression body(QStringLiteral("<private-key[^>]*>\\n(-----BEGIN[^<]*)\\n</private-key>"));
    QList<QByteArray> bodies;
    auto it = body.globalMatch(QString::fromUtf8(xml));
    while (it.hasNext())
        bodies << it.next().captured(1).toUtf8();
    return bodies;
}

QStringList s_logLines;

void captureLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    s_logLines.append(text);
}

} // namespace

class TestKeyStore : public QObject
{
    Q_OBJECT

    QList<QByteArray> m_pems; // k0 .. k3
    QString m_dir;

    QString storePath(const QString &address) const
    {
        return m_dir + QLatin1Char('/') + KeyStore::fileNameFor(address);
    }

private slots:
    void initTestCase()
    {
        for (int i = 0; i < 4; ++i)
            m_pems << newRsaPem();
        QVERIFY(!privateKeyOf(m_pems.first()).isNull());
        // toPem() writes exactly what OpenSSL wrote: the fixtures rely on it.
        QCOMPARE(privateKeyOf(m_pems.first()).toPem(), m_pems.first());
    }

    void init()
    {
        KeyStore::unloadAll();
        m_dir = TestEnv::freshDir(QStringLiteral("keys"));
        KeyStore::setKeysDir(m_dir);
    }

    void normalisationAndFileName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("no at sign") << "a.b"
                                    << "ab@a.b"
                                    << "ab_at_a_b.kst";
        QTest::newRow("dots and capitals") << "A.B@X.Org"
                                           << "ab@x.org"
                                           << "ab_at_x_org.kst";
        QTest::newRow("blanks simplified") << " John.Smith  @ Mail.Example.COM "
                                           << "johnsmith@mail.example.com"
                                           << "johnsmith_at_mail_example_com.kst";
        QTest::newRow("first and last at sign") << "a.x@b@c.D"
                                                << "ax@c.d"
                                                << "ax_at_c_d.kst";
        QTest::newRow("plain") << "bob@example.org"
                               << "bob@example.org"
                               << "bob_at_example_org.kst";
    }

    void normalisationAndFileName()
    {
        QFETCH(QString, address);
        QFETCH(QString, normalized);
        QFETCH(QString, fileName);
        QCOMPARE(KeyStore::normalizeUserName(address), normalized);
        QCOMPARE(KeyStore::fileNameFor(address), fileName);
    }

    // Without a key-store password the file is written in its plain form, so
    // these fixtures compare byte for byte.
    void fileIsRewrittenExactly_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("keyCount");

        const QByteArray &k0 = m_pems.at(0), &k1 = m_pems.at(1), &k2 = m_pems.at(2);
        const QByteArray skeleton = kHead + kTail;
        QTest::newRow("missing file gets the skeleton") << false << QByteArray() << skeleton << 0;
        QTest::newRow("empty file gets the skeleton") << true << QByteArray() << skeleton << 0;
        QTest::newRow("keys out of order are written newest first") << true
                                                                    << kHead + "<private-keys>\n"
                + keyElement("2020-01-01T00:00:00Z", k0) + keyElement("2022-06-30T12:30:45Z", k1)
                + keyElement("2021-02-03T04:05:06Z", k2) + "</private-keys>\n" + kTail
                                                                    << kHead + "<private-keys>\n"
                + keyElement("2022-06-30T12:30:45Z", k1) + keyElement("2021-02-03T04:05:06Z", k2)
                + keyElement("2020-01-01T00:00:00Z", k0) + "</private-keys>\n" + kTail
                                                                    << 3;
        QTest::newRow("a key without time goes last and stays without") << true
                                                                        << kHead + "<private-keys>\n"
                + keyElement(QByteArray(), k0) + keyElement("2020-01-01T00:00:00Z", k1) + "</private-keys>\n" + kTail
                                                                        << kHead + "<private-keys>\n"
                + keyElement("2020-01-01T00:00:00Z", k1) + keyElement(QByteArray(), k0) + "</private-keys>\n" + kTail
                                                                        << 2;
        QTest::newRow("a damaged key is kept as corrupted text")
            << true
            << kHead + "<private-keys>\n" + keyElement("2020-01-01T00:00:00Z", "not a key")
                + keyElement("2021-01-01T00:00:00Z", k1) + "</private-keys>\n" + kTail
            << kHead + "<private-keys>\n" + keyElement("2021-01-01T00:00:00Z", k1) + "</private-keys>\n"
                + "<private-keys-corrupted>\n" + corruptedElement("\nnot a key\n") + "</private-keys-corrupted>\n"
                + kTail
            << 1;
        const QByteArray escapedText = kHead + "<private-keys-corrupted>\n"
            + corruptedElement("a &lt;b&gt; &amp; c\n-----BEGIN") + corruptedElement("second")
            + "</private-keys-corrupted>\n" + kTail;
        QTest::newRow("markup characters in a corrupted text survive") << true << escapedText << escapedText << 0;
        QTest::newRow("unknown elements are dropped")
            << true << kHead + "<extra a=\"1\">x</extra>\n" + kTail << skeleton << 0;
    }

    void fileIsRewrittenExactly()
    {
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(int, keyCount);

        const QString address = QStringLiteral("Fix.Ture@Example.org");
        if (fileExists)
            writeFile(storePath(address), input);
        KeyStore store;
        QVERIFY(store.load(address, QString()));
        QCOMPARE(readAll(storePath(address)), expected);
        QCOMPARE(store.toXml().toUtf8(), expected);
        QCOMPARE(store.privateKeys().size(), keyCount);

        // A second round trip through a fresh read changes nothing.
        KeyStore::unloadAll();
        KeyStore again;
        QVERIFY(again.load(address, QString()));
        QCOMPARE(readAll(storePath(address)), expected);
        QCOMPARE(again.privateKeys().size(), keyCount);
        if (input.contains("&lt;b&gt;"))
            QCOMPARE(again.corruptedKeys().first(), QStringLiteral("a <b> & c\n-----BEGIN"));
    }

    void keysAreProtectedUnderTheStorePassword()
    {
        const QString address = QStringLiteral("prot@example.org");
        const QByteArray password = "store-pw-1";
        writeFile(storePath(address),
            kHead + "<private-keys>\n" + keyElement("2021-01-01T00:00:00Z", m_pems.at(0))
                + keyElement(QByteArray(), m_pems.at(1)) + "</private-keys>\n" + kTail);
        KeyStore store;
        QVERIFY(store.load(address, QString::fromLatin1(password)));

        const QByteArray plain = kHead + "<private-keys>\n" + keyElement("2021-01-01T00:00:00Z", m_pems.at(0))
            + keyElement(QByteArray(), m_pems.at(1)) + "</private-keys>\n" + kTail;
        // The copy for the home server keeps the plain inner form.
        QCOMPARE(store.toXml().toUtf8(), plain);

        const QByteArray written = readAll(storePath(address));
        QCOMPARE(withoutKeyBodies(written), withoutKeyBodies(plain));
        const QList<QByteArray> bodies = keyBodies(written);
        QCOMPARE(bodies.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(bodies.at(i).startsWith("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"));
            QVERIFY(bodies.at(i).contains("DEK-Info: AES-256-CBC,"));
            QVERIFY(privateKeyOf(bodies.at(i), "wrong").isNull());
            QCOMPARE(privateKeyOf(bodies.at(i), password), privateKeyOf(m_pems.at(i)));
        }
        QCOMPARE(QFile::permissions(storePath(address)) & 0x7777,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QFile::permissions(m_dir) & 0x7777,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser | QFileDevice::ExeUser);

        // A new password protects the file anew.
        QVERIFY(store.changePassword(QStringLiteral("store-pw-2")));
        for (const QByteArray &body : keyBodies(readAll(storePath(address))))
            QVERIFY(!privateKeyOf(body, "store-pw-2").isNull());
    }

    void protectedKeyOpensOnlyWithAKnownPassword()
    {
        const QString address = QStringLiteral("locked@example.org");
        const QByteArray lockedPem = privateKeyOf(m_pems.at(2)).toPem("opensesame-3");
        QVERIFY(lockedPem.contains("ENCRYPTED"));
        writeFile(storePath(address),
            kHead + "<private-keys>\n" + keyElement("2021-05-05T05:05:05Z", lockedPem) + "</private-keys>\n" + kTail);

        // Not known yet: the key is kept, untouched, as corrupted text.
        KeyStore store;
        QVERIFY(store.load(address, QStringLiteral("not-that-one-3")));
        QVERIFY(store.privateKeys().isEmpty());
        QCOMPARE(store.corruptedKeys(), QStringList(QString::fromLatin1("\n" + lockedPem + "\n")));
        QVERIFY(readAll(storePath(address)).contains(lockedPem));

        // Once its password is known, the kept key opens again.
        KeyStore::unloadAll();
        KeyStore other;
        QVERIFY(other.load(QStringLiteral("someone@example.org"), QStringLiteral("opensesame-3")));
        KeyStore::unloadAll();
        QVERIFY(store.load(address, QStringLiteral("not-that-one-3")));
        QCOMPARE(store.privateKeys(), QList<QSslKey>() << privateKeyOf(m_pems.at(2)));
        QVERIFY(store.corruptedKeys().isEmpty());

        // Opened straight away with the load password.
        const QString second = QStringLiteral("locked2@example.org");
        writeFile(storePath(second),
            kHead + "<private-keys>\n" + keyElement("2021-05-05T05:05:05Z", privateKeyOf(m_pems.at(3)).toPem("pw-4"))
                + "</private-keys>\n" + kTail);
        KeyStore direct;
        QVERIFY(direct.load(second, QStringLiteral("pw-4")));
        QCOMPARE(direct.privateKeys(), QList<QSslKey>() << privateKeyOf(m_pems.at(3)));
        QCOMPARE(direct.currentKeyTime(), QDateTime(QDate(2021, 5, 5), QTime(5, 5, 5), Qt::UTC).toLocalTime());
    }

    void damagedFileIsNeverWrittenOver_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("keysBeforeFault");
        QTest::newRow("unclosed element") << QByteArray("<private-key>\nhalf") << 1;
        QTest::newRow("unescaped markup in a corrupted text") << QByteArray(
            "</private-keys>\n<private-keys-corrupted>\n<private-key-corrupted>a<b</private-key-corrupted>\n"
            "</private-keys-corrupted>\n</keystore>") << 1;
        QTest::newRow("not a key store") << QByteArray() << -1;
    }

    void damagedFileIsNeverWrittenOver()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, keysBeforeFault);
        const QString address = QStringLiteral("damaged@example.org");
        const QByteArray bytes = keysBeforeFault < 0
            ? QByteArray("<?xml version=\"1.0\"?>\n<other>text</other>")
            : kHead + "<private-keys>\n" + keyElement("2020-01-01T00:00:00Z", m_pems.at(0)) + tail;
        writeFile(storePath(address), bytes);

        KeyStore store;
        QVERIFY(store.load(address, QStringLiteral("dmg-pw")));
        QCOMPARE(store.privateKeys().size(), qMax(keysBeforeFault, 0));
        QCOMPARE(readAll(storePath(address)), bytes);

        // A change that must be kept sets the damaged file aside first.
        QVERIFY(store.addKeyPair(KeyStore().publicKey(), privateKeyOf(m_pems.at(1))));
        QCOMPARE(readAll(storePath(address) + QStringLiteral(".damaged")), bytes);
        KeyStore::unloadAll();
        KeyStore again;
        QVERIFY(again.load(address, QStringLiteral("dmg-pw")));
        QCOMPARE(again.privateKeys().size(), qMax(keysBeforeFault, 0) + 1);
        QCOMPARE(again.privateKeys().first(), privateKeyOf(m_pems.at(1)));
    }

    void importMergesAndExportReadsBack()
    {
        const QString address = QStringLiteral("merge@example.org");
        const QString password = QStringLiteral("merge-pw");
        writeFile(storePath(address),
            kHead + "<private-keys>\n" + keyElement("2021-01-01T00:00:00Z", m_pems.at(0)) + "</private-keys>\n"
                + "<private-keys-corrupted>\n" + corruptedElement("own") + "</private-keys-corrupted>\n" + kTail);
        KeyStore store;
        QVERIFY(store.load(address, password));
        KeyStore copy = store; // another handle of the same account

        const QString other = m_dir + QStringLiteral("/other.kst");
        writeFile(other,
            kHead + "<private-keys>\n" + keyElement("2021-01-01T00:00:00Z", m_pems.at(0)) // already there
                + keyElement("2019-01-01T00:00:00Z", m_pems.at(0)) // same key, other time: a new entry
                + keyElement("2022-01-01T00:00:00Z", m_pems.at(1)) + "</private-keys>\n" + "<private-keys-corrupted>\n"
                + corruptedElement("theirs") + "</private-keys-corrupted>\n" + kTail);
        QVERIFY(store.importFrom(other));
        const QList<QSslKey> expected { privateKeyOf(m_pems.at(1)), privateKeyOf(m_pems.at(0)),
            privateKeyOf(m_pems.at(0)) };
        QCOMPARE(store.privateKeys(), expected);
        QCOMPARE(copy.privateKeys(), expected);
        QCOMPARE(store.corruptedKeys(), QStringList({ QStringLiteral("own"), QStringLiteral("theirs") }));

        // Importing its own keys again adds nothing.
        QVERIFY(store.importFrom(other));
        QCOMPARE(store.privateKeys(), expected);

        // A file that cannot be opened is a failure and changes nothing.
        const QByteArray before = withoutKeyBodies(readAll(storePath(address)));
        QVERIFY(!store.importFrom(m_dir + QStringLiteral("/missing.kst")));
        QCOMPARE(withoutKeyBodies(readAll(storePath(address))), before);
        QCOMPARE(store.privateKeys(), expected);

        // Neither is a file that is no key store.
        const QString garbage = m_dir + QStringLiteral("/garbage.kst");
        writeFile(garbage, "PK\x03\x04 not xml");
        QVERIFY(!store.importFrom(garbage));
        QCOMPARE(store.privateKeys(), expected);

        // The same merge from bytes in memory: the plain form toXml() writes.
        KeyStore fresh;
        QVERIFY(fresh.load(QStringLiteral("fresh@example.org"), QStringLiteral("fresh-pw")));
        QVERIFY(fresh.importFromData(store.toXml().toUtf8()));
        QCOMPARE(fresh.privateKeys(), expected);
        QVERIFY(!fresh.importFromData("PK\x03\x04 not xml"));
        QCOMPARE(fresh.privateKeys(), expected);

        // An exported file is protected and imports into another account.
        const QString exported = m_dir + QStringLiteral("/export.kst");
        QVERIFY(store.exportTo(exported));
        QCOMPARE(keyBodies(readAll(exported)).size(), 3);
        QVERIFY(keyBodies(readAll(exported)).first().contains("ENCRYPTED"));
        KeyStore target;
        QVERIFY(target.load(QStringLiteral("target@example.org"), QStringLiteral("target-pw")));
        QVERIFY(target.importFrom(exported));
        QCOMPARE(target.privateKeys(), expected);
    }

    void handlesShareTheirAccountsData()
    {
        const QString address = QStringLiteral("Sha.Red@Example.org");
        KeyStore first;
        QVERIFY(first.load(address, QStringLiteral("share-pw")));
        QCOMPARE(first.normalizedUserName(), QStringLiteral("shared@example.org"));
        QCOMPARE(first.accountName(), address);

        // A second load with another password keeps the first.
        KeyStore second;
        QVERIFY(second.load(QStringLiteral("shared@example.org"), QStringLiteral("other-pw")));
        QCOMPARE(second.password(), QStringLiteral("share-pw"));

        const QSslKey priv = privateKeyOf(m_pems.at(3));
        const QSslKey pub = publicKeyOf(m_pems.at(3));
        QVERIFY(first.addKeyPair(pub, priv));
        QCOMPARE(second.privateKeys().first(), priv);
        QCOMPARE(second.publicKey(), pub);
        QVERIFY(second.currentKeyTime().isValid());

        // The public key found is the one derived from the file's private key.
        KeyStore::unloadAll();
        QVERIFY(!first.isLoaded());
        QVERIFY(first.privateKeys().isEmpty());
        QVERIFY(first.load(address, QStringLiteral("share-pw")));
        QCOMPARE(first.publicKey(), pub);
        QVERIFY(first.containsPublicKey(pub));
        QVERIFY(!first.containsPublicKey(publicKeyOf(m_pems.at(0))));

        // Deleted on disk: not found any more, even with the keys in memory.
        QVERIFY(QFile::remove(storePath(address)));
        QVERIFY(!first.containsPublicKey(first.publicKey()));
        QCOMPARE(first.privateKeys().size(), 1);
    }

    void deleteKeys_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("fileRemains");
        QTest::newRow("loaded store removes its file") << true << QString() << true << false;
        QTest::newRow("by file name against the keys folder") << false << "del_at_example_org.kst" << true << false;
        QTest::newRow("nothing named, nothing removed") << false << QString() << true << true;
        QTest::newRow("a path is refused") << false << "../keys/del_at_example_org.kst" << false << true;
    }

    void deleteKeys()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, fileName);
        QFETCH(bool, result);
        QFETCH(bool, fileRemains);
        const QString address = QStringLiteral("del@example.org");
        KeyStore store;
        QVERIFY(store.load(address, QStringLiteral("del-pw")));
        if (!loaded)
            store.unload();
        const QString cwd = QDir::currentPath();
        QCOMPARE(store.deleteKeys(fileName, m_dir), result);
        QCOMPARE(QDir::currentPath(), cwd);
        QCOMPARE(QFile::exists(storePath(address)), fileRemains);
        QVERIFY(!store.isLoaded());
    }

    void noKeyMaterialOrPasswordIsLogged()
    {
        const QString address = QStringLiteral("quiet@example.org");
        const QString password = QStringLiteral("Quiet-Password-77");
        writeFile(storePath(address),
            kHead + "<private-keys>\n" + keyElement("2021-01-01T00:00:00Z", m_pems.at(0))
                + keyElement("2020-01-01T00:00:00Z", privateKeyOf(m_pems.at(1)).toPem(password.toLatin1()))
                + keyElement("2019-01-01T00:00:00Z", m_pems.at(2).left(300)) + "</private-keys>\n" + kTail);
        const QString other = m_dir + QStringLiteral("/other.kst");
        writeFile(
            other, kHead + "<private-keys>\n" + keyElement(QByteArray(), m_pems.at(3)) + "</private-keys>\n" + kTail);

        applyLogSetting("ROOT", "ALL");
        s_logLines.clear();
        QtMessageHandler previous = qInstallMessageHandler(captureLog);
        {
            KeyStore store;
            QVERIFY(store.load(address, password));
            QVERIFY(store.importFrom(other));
            QVERIFY(store.containsPublicKey(store.publicKey()));
            QVERIFY(store.changePassword(password + QLatin1Char('2')));
            QVERIFY(!store.toXml().isEmpty());
        }
        qInstallMessageHandler(previous);
        applyLogSetting("ROOT", "DEBUG");

        QVERIFY(!s_logLines.isEmpty());
        const QString log = s_logLines.join(QLatin1Char('\n'));
        QVERIFY(!log.contains(password));
        for (const QByteArray &pem : qAsConst(m_pems)) {
            const QList<QByteArray> lines = pem.split('\n');
            for (int i = 2; i < lines.size() - 2; i += 3)
                QVERIFY2(!log.contains(QString::fromLatin1(lines.at(i))), lines.at(i).constData());
        }
    }

    void saveReportsFailure()
    {
        KeyStore store;
        QVERIFY(!store.save(m_dir + QStringLiteral("/x.kst")));
        QVERIFY(store.load(QStringLiteral("save@example.org"), QString()));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("ERROR .*KeyStore.*save\\(\\): cannot write"));
        QVERIFY(!store.save(m_dir + QStringLiteral("/no/such/folder/x.kst")));
        QVERIFY(store.save(m_dir + QStringLiteral("/x.kst")));
    }

    // A saved key store's data reach the disk before it takes the name, and
    // its folder after; a sync that reports an error leaves the file in place.
    void saveReachesTheDiskBeforeItsName()
    {
        KeyStore store;
        QVERIFY(store.load(QStringLiteral("durable@example.org"), QString()));
        const QString path = m_dir + QStringLiteral("/durable.kst");
        writeFile(path, "earlier");
        QStringList synced;
        bool failing = true;
        FileUtils::setSyncFault([&](const QString &synchronised) {
            synced << (QFileInfo(synchronised).isDir() ? QStringLiteral("folder") : QStringLiteral("data"));
            return failing ? EIO : 0;
        });
        const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });

        QVERIFY(!store.save(path));
        QCOMPARE(synced, QStringList { "data" });
        QCOMPARE(readAll(path), QByteArray("earlier"));
        QCOMPARE(QDir(m_dir).entryList({ QStringLiteral("durable.kst*") }, QDir::Files), QStringList { "durable.kst" });

        synced.clear();
        failing = false;
        QVERIFY(store.save(path));
        QCOMPARE(synced, (QStringList { "data", "folder" }));
        QVERIFY(readAll(path).startsWith("<?xml"));
    }

    // Workers read private keys while the GUI thread adds pairs and drops every
    // store. Meant to run under a sanitizer or valgrind as well.
    void workerReadsWhileStoresChange()
    {
        const QString address = QStringLiteral("busy@example.org");
        const QString password = QStringLiteral("busy-pw");
        {
            KeyStore seed;
            QVERIFY(seed.load(address, password));
            QVERIFY(seed.addKeyPair(QSslKey(), privateKeyOf(m_pems.at(0))));
        }
        std::atomic<bool> stop { false };
        std::atomic<int> reads { 0 };
        std::atomic<int> badKeys { 0 };
        QThread *worker = QThread::create([&] {
            while (!stop.load()) {
                KeyStore handle;
                handle.load(address, password);
                for (int i = 0; i < 20 && !stop.load(); ++i) {
                    const QList<QSslKey> keys = handle.privateKeys();
                    for (const QSslKey &key : keys) {
                        if (key.isNull() || key.toPem().isEmpty())
                            ++badKeys;
                    }
                    handle.publicKey();
                    handle.currentKeyTime();
                    ++reads;
                    if (!handle.isLoaded())
                        handle.load(address, password);
                }
            }
        });
        worker->start();
        KeyStore gui;
        for (int round = 0; round < 30; ++round) {
            QVERIFY(gui.load(address, password));
            QVERIFY(gui.addKeyPair(QSslKey(), privateKeyOf(m_pems.at(round % m_pems.size()))));
            if (round % 3 == 2)
                KeyStore::unloadAll();
        }
        QTRY_VERIFY(reads.load() > 0);
        stop = true;
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(badKeys.load(), 0);
        KeyStore::unloadAll();
        KeyStore last;
        QVERIFY(last.load(address, password));
        // Pairs added twice within one second are the same key and kept once.
        const QList<QSslKey> kept = last.privateKeys();
        for (const QByteArray &pem : qAsConst(m_pems))
            QVERIFY(kept.contains(privateKeyOf(pem)));
    }
};

QTEST_GUILESS_MAIN(TestKeyStore)
#include "tst_keystore.moc"
