// A new account password is stored with the account's key store re-keyed
// first: whatever step the process is killed at, the next start reads the
// incoming row's password and opens every private key of the key store with
// it. The change runs in a child process (this executable again) that is
// SIGKILLed at the step; a second child starts as the program does.
// Failures that are not crashes keep the old password in rows and key store.

#include "AccountPassword.h"
#include "EngineTestSupport.h"
#include "KeyStore.h"
#include "TestEnv.h"
#include "TestKeys.h"

#include <QProcess>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const QByteArray kAppPassword("app secret");
const QString kEmail = QStringLiteral("keys@norvanemail.com");
const QString kOld = QStringLiteral("old secret");
const QString kNew = QStringLiteral("new secret");

QString keyFile()
{
    return QDir(Utils::keysDir()).absoluteFilePath(KeyStore::fileNameFor(kEmail));
}

int accountId(DbManager &db)
{
    bool ok = false;
    return db.profileByEmail(kEmail, &ok).id();
}

// "<incoming password>|<outgoing password>" of the account.
QString rowPasswords(DbManager &db)
{
    QString in;
    QString out;
    for (const ConnectionSettings &row : db.connectionSettingsList(accountId(db)))
        (row.direction() == ConnectionSettings::Incoming ? in : out) = row.password();
    return in + QLatin1Char('|') + out;
}

// The child that changes the password: at the step it says so and waits.
int runChange(const QString &killAt, bool loaded)
{
    PasswordHolder::instance()->setPassword(kAppPassword);
    KeyStore::setKeysDir(Utils::keysDir());
    DbManager db;
    KeyStore store;
    // As the main window has it: loaded with the incoming row's password.
    if (loaded && !store.load(kEmail, kOld))
        return 3;
    AccountPassword::setStepHook([killAt](const QString &step) {
        if (step != killAt)
            return;
        std::printf("at %s\n", qPrintable(step));
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    const QList<ConnectionSettings> rows = db.connectionSettingsList(accountId(db));
    AccountPassword::store(db, accountId(db), rows, kNew);
    std::printf("not stopped\n");
    return 4;
}

// The child that starts as the program does: opens the key store with the
// incoming row's password and says what it finds.
int runStart()
{
    PasswordHolder::instance()->setPassword(kAppPassword);
    KeyStore::setKeysDir(Utils::keysDir());
    DbManager db;
    const QString passwords = rowPasswords(db);
    KeyStore store;
    const bool loaded = store.load(kEmail, passwords.section(QLatin1Char('|'), 0, 0));
    std::printf("rows %s\nloaded %d keys %d unreadable %d\n", qPrintable(passwords), int(loaded),
        int(store.privateKeys().size()), int(store.hasUnreadableKeys()));
    return 0;
}

} // namespace

class tst_AccountPasswordKill : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void killedChange_data();
    void killedChange();
    void failedWriteKeepsTheOldPassword_data();
    void failedWriteKeepsTheOldPassword();

private:
    QByteArray runChild(const QStringList &environment, bool kill);
};

void tst_AccountPasswordKill::init()
{
    AccountPassword::setStepHook({});
    KeyStore::unloadAll();
    QScopedPointer<EngineTest::Store> store(EngineTest::freshStore(kAppPassword));
    EngineTest::Server pop3;
    pop3.user = kEmail;
    pop3.password = kOld;
    EngineTest::Server smtp = pop3;
    QVERIFY(EngineTest::addAccount(store.data(), kEmail, true, 3, smtp, pop3) > 0);
    QDir(Utils::keysDir()).removeRecursively();
    KeyStore::setKeysDir(Utils::keysDir());
    // Two pairs under the old password.
    KeyStore keys;
    QVERIFY(keys.load(kEmail, kOld));
    for (int i = 0; i < 2; ++i) {
        const TestKeys::KeyPair pair = TestKeys::generateKeyPair();
        QVERIFY(keys.addKeyPair(QSslKey(pair.publicPem, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey),
            QSslKey(pair.privatePem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey)));
    }
    KeyStore::unloadAll();
}

QByteArray tst_AccountPasswordKill::runChild(const QStringList &environment, bool kill)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForStarted(10000))
        return "not started";
    QByteArray said;
    QElapsedTimer elapsed;
    elapsed.start();
    while (child.state() == QProcess::Running && elapsed.elapsed() < 60000) {
        child.waitForReadyRead(100);
        said += child.readAllStandardOutput();
        if (kill && said.contains("at "))
            break;
    }
    if (kill && child.state() == QProcess::Running) {
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
    } else {
        child.waitForFinished(10000);
    }
    return said + child.readAllStandardOutput();
}

void tst_AccountPasswordKill::killedChange_data()
{
    QTest::addColumn<QString>("killAt");
    QTest::addColumn<bool>("loaded"); // the key store was in memory, as the main window holds it
    QTest::addColumn<QString>("startsWith");
    for (bool loaded : { true, false }) {
        const QString kind = loaded ? QStringLiteral("in memory") : QStringLiteral("on disk only");
        QTest::newRow(qPrintable("before anything, " + kind)) << "key store" << loaded << kOld;
        QTest::newRow(qPrintable("key store re-keyed aside, " + kind)) << "rows" << loaded << kOld;
        QTest::newRow(qPrintable("rows written, " + kind)) << "commit" << loaded << kNew;
        QTest::newRow(qPrintable("all written, " + kind)) << "done" << loaded << kNew;
    }
}

void tst_AccountPasswordKill::killedChange()
{
    QFETCH(QString, killAt);
    QFETCH(bool, loaded);
    QFETCH(QString, startsWith);
    const QByteArray said = runChild(
        { QStringLiteral("NMC_CHILD=change"), "NMC_KILL_AT=" + killAt, loaded ? "NMC_LOADED=1" : "NMC_LOADED=0" },
        true);
    QVERIFY2(said.contains("at " + killAt.toUtf8() + "\n"), said.constData());

    const QByteArray started = runChild({ QStringLiteral("NMC_CHILD=start") }, false);
    QVERIFY2(started.contains("rows " + (startsWith + "|" + startsWith).toUtf8() + "\n"), started.constData());
    QVERIFY2(started.contains("loaded 1 keys 2 unreadable 0\n"), started.constData());
    // Nothing is left beside the key store.
    QCOMPARE(QDir(Utils::keysDir()).entryList(QDir::Files), QStringList { KeyStore::fileNameFor(kEmail) });
}

void tst_AccountPasswordKill::failedWriteKeepsTheOldPassword_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::newRow("the key store cannot be written aside")
        << "key store" << int(AccountPassword::Result::KeyStoreNotWritten);
    QTest::newRow("the rows cannot be written") << "rows" << int(AccountPassword::Result::NotStored);
}

// Nothing changes when a write fails: the rows and the key store keep the
// old password, and the key store in memory too.
void tst_AccountPasswordKill::failedWriteKeepsTheOldPassword()
{
    QFETCH(QString, fault);
    QFETCH(int, result);
    EngineTest::Store db;
    KeyStore store;
    QVERIFY(store.load(kEmail, kOld));
    const QString blocker = keyFile() + QStringLiteral(".next");
    if (fault == QLatin1String("key store")) {
        // A folder where the re-keyed copy would go.
        QVERIFY(QDir().mkpath(blocker + QStringLiteral("/inside")));
    } else {
        QVERIFY(db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON connection_settings "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    const QList<ConnectionSettings> rows = db.connectionSettingsList(accountId(db));
    QCOMPARE(int(AccountPassword::store(db, accountId(db), rows, kNew)), result);
    QDir(blocker).removeRecursively();
    db.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse"));

    QCOMPARE(rowPasswords(db), kOld + "|" + kOld);
    QCOMPARE(store.password(), kOld);
    QCOMPARE(QDir(Utils::keysDir()).entryList(QDir::Files), QStringList { KeyStore::fileNameFor(kEmail) });
    KeyStore::unloadAll();
    KeyStore fresh;
    QVERIFY(fresh.load(kEmail, kOld));
    QCOMPARE(fresh.privateKeys().size(), 2);
    QVERIFY(!fresh.hasUnreadableKeys());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString child = qEnvironmentVariable("NMC_CHILD");
    if (child == QLatin1String("change"))
        return runChange(qEnvironmentVariable("NMC_KILL_AT"), qEnvironmentVariable("NMC_LOADED") == QLatin1String("1"));
    if (child == QLatin1String("start"))
        return runStart();
    tst_AccountPasswordKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "moc_EngineTestSupport.cpp"
#include "tst_accountpasswordkill.moc"
