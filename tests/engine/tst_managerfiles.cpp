/*
 * Qt Test runs the private slots of one class against a Manager and a store that are made anew for
 * each run. The removal tests fill two accounts through the store, delete one of them, and then
 * compare both the disk and the row counts of each account. The copy and store tests write plain
 * input files, pass them to the Manager, and read the results twice: as raw bytes and decrypted
 * through CryptFileDevice. The Manager has to have emitted started before a test uses it, and it
 * is deleted before the store it was run with.
 */
#include "CryptFileDevice.h"
#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "Manager.h"
#include "TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

// The manager's file work: removing an account with every file and row of it
// (from a pool thread, as the account window does), copying files into the
// stored form, and new stored files.

namespace {

// The password and salt are taken from PasswordHolder at the time of the call. A failed open gives
// a marker text instead of an empty array, so a comparison fails with a readable reason.
QByteArray readStored(const QString &path)
{
    PasswordHolder *holder = PasswordHolder::instance();
    CryptFileDevice device(path, holder->password(), holder->salt());
    if (!device.open(QIODevice::ReadOnly))
        return "(cannot open)";
    return device.readAll();
}

QByteArray readPlain(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot open)");
}

// Missing parent directories are created first, since QFile does not make them. A short write
// counts as failure because the number of bytes written is compared with the whole size.
bool writePlain(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The files and rows of one account made by the fixture.
struct AccountFiles
{
    // Stays 0 when the account could not be added; the test checks this before it uses the files.
    int id = 0;
    QStringList files;
};

} // namespace

// Only the private slots are run as tests. init() and cleanup() surround each test function, and
// each data row of copyFileEncrypted() as well, so no row sees what an earlier one stored.
class TestManagerFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void removeProfileFromThePool();
    void removeProfileOfMissingAccount();
    void copyFileEncrypted_data();
    void copyFileEncrypted();
    void storeFile();

private:
    AccountFiles addAccountWithFiles(const QString &email);
    QStringList rowsOf(int profileId);

    std::unique_ptr<EngineTest::Store> m_store;
    Manager *m_manager = nullptr;
};

void TestManagerFiles::init()
{
    m_store.reset(EngineTest::freshStore());
    m_manager = Manager::instance();
    // The spy is attached after instance() has returned, so started has to arrive while wait()
    // runs the event loop; without it the test fails after 20 seconds.
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
}

void TestManagerFiles::cleanup()
{
    delete m_manager;
    m_manager = nullptr;
    m_store.reset();
}

// QVERIFY can't be used here because it returns without a value, so failure is reported through an
// id of 0. Attachments are placed under filesDir() and the other files under profileDataDir(), so
// a removal has to reach both places.
AccountFiles TestManagerFiles::addAccountWithFiles(const QString &email)
{
    AccountFiles account;
    account.id = EngineTest::addAccount(m_store.get(), email, false, 2, {}, {});
    if (!account.id)
        return account;
    Utils::createProfileDataDir(account.id);
    OtherSettings settings;
    settings.setProfileId(account.id);
    m_store->addOtherSettings(&settings);
    CustomFolder folder;
    folder.setProfileId(account.id);
    folder.setName("Folder of " + email);
    m_store->addCustomFolder(&folder);

    // A listed message and one marked completely removed (not listed any
    // more, its files still the account's), each with an attachment file.
    for (int i = 0; i < 2; ++i) {
        Email message;
        message.setProfileId(account.id);
        message.setSubject(QStringLiteral("message %1 of %2").arg(i).arg(email));
        m_store->addEmail(&message);
        // The attachment row gets the path without the filesDir() prefix, while the file is
        // written, and later looked for, at the full path.
        const QString relative = Utils::newStorageFilePath().mid(Utils::filesDir().size());
        Attachment attachment(0, message.id(), relative, "file.bin", 1, true);
        m_store->addAttachment(&attachment);
        writePlain(Utils::filesDirFilePath(relative), "attachment");
        account.files << Utils::filesDirFilePath(relative);
        if (i == 1)
            m_store->setCompletelyRemoveEmail(message.id());
        // The raw file of a message whose decryption failed.
        Uuid uuid(account.id, message.id(), QStringLiteral("uuid-%1-%2").arg(account.id).arg(i), true,
            QStringLiteral("raw-%1").arg(i));
        DownloadRecords(m_store.get()).add(&uuid);
        writePlain(Utils::profileDataDir(account.id) + uuid.mimeFile(), "raw");
        account.files << Utils::profileDataDir(account.id) + uuid.mimeFile();
    }
    // A file in a subdirectory that no row added here names: it goes only if the directory is
    // removed with all its contents. The directory itself is listed too.
    const QString other = Utils::profileDataDir(account.id) + "sub/other.dat";
    writePlain(other, "other");
    account.files << other << Utils::profileDataDir(account.id);
    return account;
}

// Each entry is a table name and its count, such as "email 2". The two-argument arg() fills %1 and
// %2 together and leaves %3 for the id.
QStringList TestManagerFiles::rowsOf(int profileId)
{
    QStringList out;
    for (const char *table : { "profile", "connection_settings", "other_settings", "custom_folder", "email", "uuid" }) {
        const QString column = QLatin1String(table) == QLatin1String("profile") ? "id" : "profile_id";
        out << QStringLiteral("%1 %2").arg(table).arg(
            m_store->rows(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = %3").arg(table, column).arg(profileId))
                .join(','));
    }
    out << "attachment "
            + m_store
                  ->rows(QStringLiteral("SELECT count(*) FROM attachment WHERE email_id IN (SELECT id FROM email "
                                        "WHERE profile_id = %1)")
                             .arg(profileId))
                  .join(',');
    return out;
}

void TestManagerFiles::removeProfileFromThePool()
{
    const AccountFiles gone = addAccountWithFiles("gone@example.com");
    const AccountFiles kept = addAccountWithFiles("kept@example.com");
    QVERIFY(gone.id && kept.id);
    // Checked before the removal, since a file that was never written would also pass as removed.
    for (const QString &path : gone.files + kept.files)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    const QStringList keptRows = rowsOf(kept.id);
    // The filter looks for a space followed by 0, so "email 0" is caught but "email 10" is not.
    // Every table must hold something of the kept account for the later comparison to mean
    // anything.
    QVERIFY(keptRows.filter(" 0").isEmpty());

    LogCapture log;
    // -1 means the task never ran, 0 that removeProfile() returned false and 1 that it succeeded.
    std::atomic<int> result { -1 };
    QThread *poolThread = nullptr;
    QThreadPool::globalInstance()->start([&] {
        poolThread = QThread::currentThread();
        result = Manager::instance()->removeProfile(gone.id) ? 1 : 0;
    });
    // This blocks the main thread without running its event loop, so a removal that needed that
    // thread to handle an event would not finish in time. The plain poolThread pointer is read
    // only after the wait.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QVERIFY(poolThread && poolThread != QThread::currentThread());
    QCOMPARE(result.load(), 1);

    for (const QString &path : gone.files)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : kept.files)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QCOMPARE(rowsOf(gone.id),
        (QStringList { "profile 0", "connection_settings 0", "other_settings 0", "custom_folder 0", "email 0", "uuid 0",
            "attachment 0" }));
    QCOMPARE(rowsOf(kept.id), keptRows);
    // The pool thread used a connection of its own, never the GUI thread's.
    QVERIFY2(log.linesWith("does not belong to the calling thread").isEmpty(), qPrintable(log.lines().join('\n')));
}

void TestManagerFiles::removeProfileOfMissingAccount()
{
    LogCapture log;
    QVERIFY(!m_manager->removeProfile(4242));
    QVERIFY(!log.linesWith(QtCriticalMsg, "can't get profile from db with id: ").isEmpty());
}

void TestManagerFiles::copyFileEncrypted_data()
{
    // ok is the flag expected from the copy; byteForByte tells whether the target's raw bytes
    // equal the source's. The last row leaves the test before byteForByte is looked at.
    QTest::addColumn<bool>("sourceStored");
    QTest::addColumn<bool>("destinationExists");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("byteForByte");
    QTest::newRow("a plain file is encrypted") << false << false << true << false;
    QTest::newRow("a plain file replaces what the target held") << false << true << true << false;
    QTest::newRow("a stored file is copied byte for byte") << true << false << true << true;
    QTest::newRow("a stored file never overwrites a target") << true << true << false << false;
}

void TestManagerFiles::copyFileEncrypted()
{
    QFETCH(bool, sourceStored);
    QFETCH(bool, destinationExists);
    QFETCH(bool, ok);
    QFETCH(bool, byteForByte);

    const QString dir = TestEnv::freshDir("copies");
    // Larger than one copy chunk, so the chunks are joined right.
    QByteArray content;
    // The growing numbers make the stretches of the content differ, so a chunk that was lost,
    // repeated or swapped would change the result. The loop ends at 1638477 bytes or slightly
    // more.
    for (int i = 0; content.size() < 2 * 819200 + 77; ++i)
        content += QByteArray::number(i) + ' ';
    const QString plain = dir + "/plain.txt";
    QVERIFY(writePlain(plain, content));
    QString source = plain;
    if (sourceStored) {
        source = dir + "/stored.dat";
        bool made = false;
        m_manager->copyFileEncrypted(plain, source, &made);
        QVERIFY(made);
    }
    const QString target = dir + "/target.dat";
    if (destinationExists)
        QVERIFY(writePlain(target, "older content"));

    // Starts as the opposite of the expected value, so the call has to set the flag itself for the
    // comparison to pass.
    bool copied = !ok;
    m_manager->copyFileEncrypted(source, target, &copied);
    QCOMPARE(copied, ok);
    if (!ok) {
        QCOMPARE(readPlain(target), QByteArray("older content"));
        return;
    }
    QCOMPARE(readPlain(target) == readPlain(source), byteForByte);
    QVERIFY(readPlain(target) != content);
    // Holds for both kinds of source: one decryption gives back the plain content, so a stored
    // source was not encrypted a second time.
    QCOMPARE(readStored(target), content);
}

void TestManagerFiles::storeFile()
{
    const QString dir = TestEnv::freshDir("store");
    QVERIFY(writePlain(dir + "/picture.png", "picture"));

    bool ok = false;
    const QString first = m_manager->storeFile(dir + "/picture.png", &ok);
    QVERIFY(ok);
    const QString second = m_manager->storeFile(dir + "/picture.png", &ok);
    QVERIFY(ok);
    // Storing the same source twice must give two separate files.
    QVERIFY(first != second);
    for (const QString &path : { first, second }) {
        // files/<c1>/<c2>/<uuid without braces>, holding the stored form.
        QVERIFY2(path.startsWith(Utils::filesDir()), qPrintable(path));
        const QString relative = path.mid(Utils::filesDir().size());
        const QStringList parts = relative.split('/');
        // Three parts also means that filesDir() ends with a slash; otherwise the rest would start
        // with one and split into four. A name starting with "3f" has to lie in 3/f/.
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(0), parts.at(2).left(1));
        QCOMPARE(parts.at(1), parts.at(2).mid(1, 1));
        QVERIFY(!QUuid::fromString(parts.at(2)).isNull());
        QVERIFY(!parts.at(2).contains('{'));
        QCOMPARE(readStored(path), QByteArray("picture"));
    }

    // Set to true first, so the failing call has to clear it. A path under filesDir() is still
    // returned, but no file may be left there.
    ok = true;
    const QString missing = m_manager->storeFile(dir + "/no such file", &ok);
    QVERIFY(!ok);
    QVERIFY(missing.startsWith(Utils::filesDir()));
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_MAIN(TestManagerFiles)
#include "tst_managerfiles.moc"
