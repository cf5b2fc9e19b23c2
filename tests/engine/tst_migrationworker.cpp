// The re-keying after an application-password change: the database and every
// stored file end under the new key, nothing is lost, and the signals and
// flags follow the work that was done.

#include "FileUtils_p.h"
#include "MigrationFixture.h"
#include "MigrationWorker.h"

#include "SettingsProvider.h"
#include "TestEnv.h"

#include <QSettings>
#include <QSignalSpy>

using namespace MigrationFixture;

namespace {

// Records the worker's signals by name, in order.
QStringList runWorker(MigrationWorker *worker)
{
    QStringList signalNames;
    QObject::connect(worker, &MigrationWorker::migrationStarted, [&] { signalNames << "migrationStarted"; });
    QObject::connect(worker, &MigrationWorker::migrationFinished, [&] { signalNames << "migrationFinished"; });
    QObject::connect(worker, &MigrationWorker::finished, [&] { signalNames << "finished"; });
    worker->start();
    return signalNames;
}

// The mark of settings.ini that a password change waits for its re-keying.
bool changePending()
{
    QSettings settings(Utils::configDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("password_changed"), false).toBool();
}

void markChangePending()
{
    QSettings settings(Utils::configDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("password_changed"), true);
    settings.sync();
}

// The installation's checker defaults (config.cfg), for the saved form.
const QByteArray kDefaultPassword("TestDefault13");
const QByteArray kDefaultSalt("TestSalt9");

// The checker's content under the key; "<closed>" when it does not open.
QByteArray checkerUnder(const QByteArray &password, const QByteArray &salt)
{
    CryptFileDevice checker(PasswordHolder::checkerPath(), password, salt);
    if (!checker.open(QIODevice::ReadOnly))
        return QByteArray("<closed>");
    return checker.readAll();
}

QStringList runWorker()
{
    MigrationWorker worker;
    return runWorker(&worker);
}

// Fails one file step of the run once.
class FailingWorker : public MigrationWorker
{
public:
    int failWriteAt = -1; // the n-th opening of a re-keyed copy fails

protected:
    bool openForWriting(CryptFileDevice *device) override
    {
        return m_writes++ != failWriteAt && MigrationWorker::openForWriting(device);
    }

private:
    int m_writes = 0;
};

} // namespace

class tst_MigrationWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void runs_data();
    void runs();
    void interruptedRunIsFinishedLater_data();
    void interruptedRunIsFinishedLater();
    void withoutThePreviousPasswordNoCiphertextIsWrapped();
    void previousPasswordLeavesTheChecker_data();
    void previousPasswordLeavesTheChecker();
};

void tst_MigrationWorker::initTestCase()
{
    const QString installation = TestEnv::freshDir(QStringLiteral("installation"));
    QFile config(installation + QStringLiteral("/config.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Checker]\ndefault_password=" + kDefaultPassword + "\ndefault_salt=" + kDefaultSalt + "\n");
    config.close();
    SettingsProvider::setConfigDir(installation);
}

void tst_MigrationWorker::runs_data()
{
    QTest::addColumn<int>("storeNames");
    QTest::addColumn<QByteArray>("dbKey");
    QTest::addColumn<QString>("flags"); // db_migrated|files_migrated before the run
    QTest::addColumn<bool>("withDb");
    QTest::addColumn<QStringList>("signalNames");
    QTest::addColumn<bool>("rekeyed"); // else nothing is touched

    const QStringList all { "migrationStarted", "migrationFinished", "finished" };
    QTest::newRow("database and three pages of files, the last short") << 250 << kOld << "0|0" << true << all << true;
    QTest::newRow("a second page of exactly 100 asks for a third") << 200 << kOld << "0|0" << true << all << true;
    QTest::newRow("only the files left: started once, finished once") << 30 << kNew << "1|0" << true << all << true;
    QTest::newRow("both flags set: nothing touched")
        << 30 << kNew << "1|1" << true << QStringList { "finished" } << false;
    QTest::newRow("no database: only finished") << 30 << kOld << "0|0" << false << QStringList { "finished" } << false;
}

void tst_MigrationWorker::runs()
{
    QFETCH(int, storeNames);
    QFETCH(QByteArray, dbKey);
    QFETCH(QString, flags);
    QFETCH(bool, withDb);
    QFETCH(QStringList, signalNames);
    QFETCH(bool, rekeyed);

    Layout layout;
    QVERIFY(build(&layout, storeNames, dbKey));
    {
        EngineTest::Store store;
        QVERIFY(store.setDbMigrated(flags.at(0) == '1') && store.setFilesMigrated(flags.at(2) == '1'));
    }
    if (!withDb)
        QVERIFY(QFile::remove(DbManager::dbFilePath("db.dat")));
    changePassword();
    const QMap<QString, QByteArray> before = snapshot();

    QCOMPARE(runWorker(), signalNames);
    if (rekeyed)
        QCOMPARE(faults(layout), QStringList());
    else
        QVERIFY(snapshot() == before);
}

void tst_MigrationWorker::interruptedRunIsFinishedLater_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a re-keyed copy cannot be written") << "write";
    QTest::newRow("the sync of a re-keyed copy reports an I/O error") << "sync";
    QTest::newRow("a page of the file listing cannot be read") << "listing";
}

// A run that left files for a reason a later run can mend keeps
// files_migrated at 0, loses nothing, and the next run finishes the work.
void tst_MigrationWorker::interruptedRunIsFinishedLater()
{
    QFETCH(QString, fault);
    Layout layout;
    QVERIFY(build(&layout, 120, kNew));
    {
        EngineTest::Store store;
        QVERIFY(store.setDbMigrated(1));
        // The listing reads both tables: without one every page fails.
        if (fault == "listing")
            QVERIFY(store.exec("ALTER TABLE signature_images RENAME TO signature_images_away"));
    }
    changePassword();
    markChangePending();

    FailingWorker failing;
    if (fault == "write")
        failing.failWriteAt = 40;
    // Every re-keyed copy's data are synced before it takes its name, and
    // its folder right after; the sync of the 40th copy reports an I/O error.
    QStringList synced;
    int copies = 0;
    int failedAt = -1;
    if (fault == "sync") {
        FileUtils::setSyncFault([&](const QString &path) {
            synced << path;
            if (!path.endsWith(QStringLiteral(".temp")) || ++copies != 40)
                return 0;
            failedAt = synced.size() - 1;
            return EIO;
        });
    }
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    QCOMPARE(runWorker(&failing), QStringList({ "migrationStarted", "migrationFinished", "finished" }));
    FileUtils::setSyncFault({});
    QStringList unnamed; // copies synced whose folder was not synced right after
    for (int i = 0; i < synced.size(); ++i) {
        const QString folder = QFileInfo(synced.at(i)).absolutePath();
        if (synced.at(i).endsWith(QStringLiteral(".temp")) && i != failedAt && synced.value(i + 1) != folder)
            unnamed << synced.at(i);
    }
    QCOMPARE(unnamed, QStringList());
    QVERIFY(fault != "sync" || (failedAt >= 0 && copies > 40));
    {
        EngineTest::Store store;
        QCOMPARE(store.rows("SELECT db_migrated, files_migrated FROM app_settings"), QStringList { "1|0" });
        if (fault == "listing")
            QVERIFY(store.exec("ALTER TABLE signature_images_away RENAME TO signature_images"));
    }
    // Every file still opens with one of the keys.
    for (auto it = layout.storeFiles.cbegin(); it != layout.storeFiles.cend(); ++it) {
        const QString path = storedPath(it.key());
        QVERIFY2(readFile(path, kNew) == it.value() || readFile(path, kOld) == it.value(), qPrintable(path));
    }
    // The next start must load the previous password again.
    QVERIFY(changePending());
    QCOMPARE(runWorker(), QStringList({ "migrationStarted", "migrationFinished", "finished" }));
    QCOMPARE(faults(layout), QStringList());
    QVERIFY(!changePending());
}

// A start that could not load the previous password has an empty one, with
// which an encrypted file would pass for plain text: its ciphertext must not
// be stored under the new key. The files stay as they were.
void tst_MigrationWorker::withoutThePreviousPasswordNoCiphertextIsWrapped()
{
    Layout layout;
    QVERIFY(build(&layout, 30, kNew));
    {
        EngineTest::Store store;
        QVERIFY(store.setDbMigrated(1));
    }
    changePassword(QByteArray(), kNew);
    markChangePending();
    runWorker();
    for (auto it = layout.storeFiles.cbegin(); it != layout.storeFiles.cend(); ++it) {
        const QString name = it.key();
        const QString staged = Utils::dataDir() + Utils::filesMigrationPrefix()
            + QStringLiteral("/%1/%2/%3").arg(name.at(0)).arg(name.at(1)).arg(name);
        const QString path = QFileInfo::exists(storedPath(name)) ? storedPath(name) : staged;
        const QByteArray underNew = readFile(path, kNew);
        QVERIFY2(underNew.isNull() || underNew == it.value(), qPrintable("old ciphertext under the new key: " + path));
        QVERIFY2(underNew == it.value() || readFile(path, kOld) == it.value(), qPrintable("lost: " + path));
    }
    for (auto it = layout.rawFiles.cbegin(); it != layout.rawFiles.cend(); ++it) {
        const QByteArray underNew = readFile(it.key(), kNew);
        QVERIFY2(
            underNew.isNull() || underNew == it.value(), qPrintable("old ciphertext under the new key: " + it.key()));
        QVERIFY2(underNew == it.value() || readFile(it.key(), kOld) == it.value(), qPrintable("lost: " + it.key()));
    }
}

void tst_MigrationWorker::previousPasswordLeavesTheChecker_data()
{
    QTest::addColumn<QString>("form"); // of the checker: "asked" (protected) or "saved"
    QTest::addColumn<QByteArray>("newPassword");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("failAWrite"); // the run leaves files for the next start
    QTest::addColumn<QByteArray>("previousAfter"); // what the checker still holds

    QTest::newRow("asked at start: the checker holds nothing") << "asked" << kNew << true << false << QByteArray();
    QTest::newRow("saved to disk: the password alone") << "saved" << kNew << true << false << QByteArray();
    QTest::newRow("no password any more: the defaults' checker holds nothing")
        << "asked" << QByteArray() << true << false << QByteArray();
    QTest::newRow("a previous password left by an earlier version goes too")
        << "saved" << kNew << false << false << QByteArray();
    QTest::newRow("files left for the next start: the previous password stays")
        << "asked" << kNew << true << true << kOld;
}

// Once the re-keying has finished nothing needs the previous password: it
// must not stay in the checker beside the current one.
void tst_MigrationWorker::previousPasswordLeavesTheChecker()
{
    QFETCH(QString, form);
    QFETCH(QByteArray, newPassword);
    QFETCH(bool, pending);
    QFETCH(bool, failAWrite);
    QFETCH(QByteArray, previousAfter);

    Layout layout;
    QVERIFY(build(&layout, 30));
    changePassword(kOld, newPassword);
    QFile::remove(PasswordHolder::checkerPath());
    PasswordHolder *holder = PasswordHolder::instance();
    QVERIFY(form == "saved" ? holder->savePasswordToDisk() : holder->createPasswordChecker());
    {
        QSettings settings(Utils::configDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("password_changed"), pending);
    }
    // As the next start loads it: the previous password beside the new one.
    *holder = PasswordHolder();
    if (form == "saved") {
        QVERIFY(holder->loadSavedPassword());
    } else {
        holder->setPassword(newPassword);
        QVERIFY(holder->loadPreviousPassword());
    }
    QCOMPARE(holder->previousPassword(), kOld);

    FailingWorker worker;
    worker.failWriteAt = failAWrite ? 3 : -1;
    runWorker(&worker);

    QCOMPARE(holder->previousPassword(), previousAfter);
    QCOMPARE(changePending(), failAWrite);
    if (form == "saved") {
        QCOMPARE(checkerUnder(kDefaultPassword, kDefaultSalt), newPassword + '\x01' + previousAfter);
    } else if (newPassword.isEmpty()) {
        QCOMPARE(checkerUnder(kDefaultPassword, kDefaultSalt), previousAfter);
    } else {
        QCOMPARE(checkerUnder(newPassword, QByteArray()), previousAfter);
        QVERIFY(PasswordHolder().checkPassword(newPassword));
    }
    if (!failAWrite && !newPassword.isEmpty())
        QCOMPARE(faults(layout), QStringList());
    // The next start finds the password and no previous one.
    *holder = PasswordHolder();
    if (form == "saved") {
        QVERIFY(holder->loadSavedPassword());
        QCOMPARE(holder->currentPassword(), newPassword);
        QCOMPARE(holder->previousPassword(), previousAfter);
    }
}

QTEST_GUILESS_MAIN(tst_MigrationWorker)
#include "moc_EngineTestSupport.cpp"
#include "tst_migrationworker.moc"
