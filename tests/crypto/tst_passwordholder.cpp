/*
 * Exercises PasswordHolder against the real checker file, reading it back both through a second
 * holder and directly through CryptFileDevice. The checker has two forms: the protected one is
 * keyed with the current password and holds the previous one, the saved one is keyed with the
 * configured defaults and holds both. A change runs in a fixed order: setPassword(old),
 * beginPasswordChange(), setPassword(new), then a write, and dropPreviousPassword() once the files
 * are re-keyed. The tests share the checker path and settings.ini on disk, so both are removed
 * before each run.
 */
#include "CryptFileDevice.h"
#include "FileUtils_p.h"
#include "PasswordHolder.h"
#include "SettingsProvider.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

namespace {

// The test installation's config.cfg carries the checker defaults.
const QByteArray DefaultPassword("TestDefault13");
const QByteArray DefaultSalt("TestSalt9");

// Decrypts the checker without going through PasswordHolder, so a test can tell which key the file
// is really under. A checker that does not open and one that holds nothing both return an empty
// array; only *opened tells them apart.
QByteArray checkerContent(const QByteArray &password, const QByteArray &salt, bool *opened)
{
    CryptFileDevice checker(PasswordHolder::checkerPath(), password, salt);
    *opened = checker.open(QIODevice::ReadOnly);
    return *opened ? checker.readAll() : QByteArray();
}

// Returns a temporary that callers use within one expression. Its destructor writes pending
// changes to settings.ini, so a value set here is on disk when the statement ends. QSettings
// cannot be copied; returning it by value relies on C++17 building it in place.
QSettings userSettings()
{
    return QSettings(Utils::configDir() + QStringLiteral("settings.ini"), QSettings::IniFormat);
}

} // namespace

// Qt Test runs the private slots as test functions: initTestCase() once at the start, init()
// before each data row, and a slot ending in _data to supply the rows of its namesake. A new test
// must be declared here to be run.
class TestPasswordHolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void salts_data();
    void salts();
    void protectedForm_data();
    void protectedForm();
    void savedForm_data();
    void savedForm();
    void checkerCreatedByInitHoldsNoPreviousPassword();
    void defaultsThatCannotOpenLeaveTheChecker();
    void passwordChangeKeepsPreviousPair();
    void instanceIsShared();
    void checkerWithoutHeaderProvesNothing_data();
    void checkerWithoutHeaderProvesNothing();
    void failedWriteKeepsTheChecker_data();
    void failedWriteKeepsTheChecker();
    void checkerReachesTheDiskBeforeItsName();
    void droppingThePreviousPassword_data();
    void droppingThePreviousPassword();
};

// Writes the defaults to a config.cfg of the test's own and points SettingsProvider at it before
// asking for the instance.
void TestPasswordHolder::initTestCase()
{
    const QString installation = TestEnv::freshDir(QStringLiteral("installation"));
    QFile config(installation + QStringLiteral("/config.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Checker]\ndefault_password=" + DefaultPassword + "\ndefault_salt=" + DefaultSalt + "\n");
    // QFile buffers its writes; closing puts the text on disk before the settings are read.
    config.close();
    SettingsProvider::setConfigDir(installation);
    QVERIFY(SettingsProvider::instance());
    QCOMPARE(DefaultPassword.size(), 13);
    QCOMPARE(DefaultSalt.size(), 9);
}

// Without this a checker left by one row would disturb the next: createPasswordChecker() refuses
// to write over a checker of another key. The results of remove() are ignored because the files
// may not exist.
void TestPasswordHolder::init()
{
    QFile::remove(PasswordHolder::checkerPath());
    QFile::remove(Utils::configDir() + QStringLiteral("settings.ini"));
}

void TestPasswordHolder::salts_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("short") << QByteArray("a");
    QTest::newRow("long") << QByteArray(300, 'p');
    QTest::newRow("non-ASCII bytes") << QByteArray("p\xe4ss\xff");
}

void TestPasswordHolder::salts()
{
    QFETCH(QByteArray, password);
    const QByteArray salt = PasswordHolder::deriveSalt(password);
    QCOMPARE(salt.size(), 8);
    // The salt is the first 8 bytes of the password's Keccak-256 hash, whatever the password's
    // length. Existing files depend on this derivation, so the expected value is computed here
    // independently.
    QCOMPARE(salt, QCryptographicHash::hash(password, QCryptographicHash::Keccak_256).left(8));
    QVERIFY(PasswordHolder::deriveSalt(password + "x") != salt);

    PasswordHolder holder;
    holder.setPassword(password);
    QCOMPARE(holder.currentSalt(), salt);
    // With no change pending, salt() and currentSalt() agree; they part only after
    // beginPasswordChange().
    QCOMPARE(holder.salt(), salt);
    holder.setPassword(QByteArray());
    // An empty password means no password, and the holder then has no salt instead of one derived
    // from empty input.
    QVERIFY(holder.currentSalt().isEmpty());
}

void TestPasswordHolder::protectedForm_data()
{
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("previous");
    QTest::newRow("keyed with the password, holds the previous one") << QByteArray("secret") << QByteArray("old one");
    QTest::newRow("no previous password: empty content") << QByteArray("secret") << QByteArray();
    QTest::newRow("no password: keyed with the defaults") << QByteArray() << QByteArray("old one");
}

// Each row is written by one holder and read by another that knows only the current password, so
// the previous password can come only from the file.
void TestPasswordHolder::protectedForm()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, previous);
    PasswordHolder writer;
    writer.setPassword(previous);
    writer.beginPasswordChange();
    writer.setPassword(current);
    QVERIFY(writer.createPasswordChecker());

    const QByteArray key = current.isEmpty() ? DefaultPassword : current;
    // Only the defaults come with a salt of their own; a checker keyed with a password is opened
    // with an empty salt, not with deriveSalt().
    const QByteArray salt = current.isEmpty() ? DefaultSalt : QByteArray();
    bool opened = false;
    QCOMPARE(checkerContent(key, salt, &opened), previous);
    QVERIFY(opened);

    PasswordHolder reader;
    reader.setPassword(current);
    QVERIFY(reader.loadPreviousPassword());
    QCOMPARE(reader.previousPassword(), previous);
    QCOMPARE(reader.previousSalt(), PasswordHolder::deriveSalt(previous));

    if (!current.isEmpty()) {
        QVERIFY(reader.checkPassword(current));
        QVERIFY(!reader.checkPassword(current + "!"));
    }
    // An empty candidate would open the file as plain bytes: never a proof.
    QVERIFY(!reader.checkPassword(QByteArray()));

    // Written again with a shorter previous password: nothing of the old content stays.
    writer.beginPasswordChange();
    // Setting the same password again makes it the previous one too, so the file's key stays and
    // the write is accepted. In the first row the content goes from "old one", 7 bytes, to
    // "secret", 6 bytes; a leftover byte would show in the comparison.
    writer.setPassword(current);
    QVERIFY(writer.createPasswordChecker());
    QCOMPARE(checkerContent(key, salt, &opened), current);
}

void TestPasswordHolder::savedForm_data()
{
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("content");
    // The content is the current password, the byte 0x01 and the previous password: 3 + 1 + 6 = 10
    // bytes here. The literal is split because a hex escape takes every hex digit that follows,
    // and "bef" would be read as part of it.
    QTest::newRow("both passwords") << QByteArray("now") << QByteArray("before")
                                    << QByteArray("now\x01"
                                                  "before");
    QTest::newRow("no previous password ends in 0x01") << QByteArray("now") << QByteArray() << QByteArray("now\x01");
}

void TestPasswordHolder::savedForm()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, content);
    {
        // An older checker of another key is replaced.
        PasswordHolder other;
        // savePasswordToDisk() must succeed over this foreign checker, whereas
        // createPasswordChecker() would refuse it.
        QVERIFY(other.initPasswordChecker("unrelated"));
    }
    PasswordHolder writer;
    writer.setPassword(previous);
    writer.beginPasswordChange();
    writer.setPassword(current);
    QVERIFY(writer.savePasswordToDisk());
    bool opened = false;
    QCOMPARE(checkerContent(DefaultPassword, DefaultSalt, &opened), content);
    QVERIFY(opened);
    // The saved form is keyed with the defaults, not with the password.
    QVERIFY(!writer.checkPassword(current));

    userSettings().setValue(QStringLiteral("password_changed"), true);
    PasswordHolder reader;
    reader.setPassword("kept");
    reader.beginPasswordChange(); // "kept" becomes the previous password
    QVERIFY(reader.loadSavedPassword());
    QCOMPARE(reader.currentPassword(), current);
    QCOMPARE(reader.currentSalt(), PasswordHolder::deriveSalt(current));
    // A saved form with nothing after the separator does not clear the holder's own previous
    // password: "now\x01" leaves "kept", while "now\x01before" replaces it with "before".
    QCOMPARE(reader.previousPassword(), previous.isEmpty() ? QByteArray("kept") : previous);
    // The change stays pending until the re-keying has finished.
    QCOMPARE(userSettings().value(QStringLiteral("password_changed")).toBool(), true);
}

void TestPasswordHolder::checkerCreatedByInitHoldsNoPreviousPassword()
{
    PasswordHolder holder;
    QVERIFY(holder.initPasswordChecker("typed"));
    QVERIFY(QFile::exists(PasswordHolder::checkerPath()));
    // A checker without content is exactly 128 bytes long, which is why cutting one to 100 bytes
    // elsewhere in these tests lands inside its header.
    QCOMPARE(QFile(PasswordHolder::checkerPath()).size(), qint64(128));
    QVERIFY(holder.checkPassword("typed"));

    holder.setPassword("earlier");
    holder.beginPasswordChange();
    holder.setPassword("typed");
    // Loading succeeds although the checker holds no previous password, and the one already in
    // memory, "earlier", must survive it.
    QVERIFY(holder.loadPreviousPassword());
    QCOMPARE(holder.previousPassword(), QByteArray("earlier"));

    // The proof is then written over with the protected form.
    QVERIFY(holder.createPasswordChecker());
    bool opened = false;
    QCOMPARE(checkerContent("typed", QByteArray(), &opened), QByteArray("earlier"));
}

void TestPasswordHolder::defaultsThatCannotOpenLeaveTheChecker()
{
    PasswordHolder holder;
    holder.setPassword("secret");
    QVERIFY(holder.createPasswordChecker());
    // Reads the bytes as stored, not decrypted, so that any rewrite that changes the file shows,
    // even one that would decrypt to the same content.
    const QByteArray before = [] {
        QFile file(PasswordHolder::checkerPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    PasswordHolder loader;
    QVERIFY(!loader.loadSavedPassword());
    QVERIFY(loader.currentPassword().isEmpty());
    QFile file(PasswordHolder::checkerPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // This holder has no password of its own: checkPassword() tries the candidate it is given
    // against the file.
    QVERIFY(loader.checkPassword("secret"));
    // A checker of another key is not written over by the protected form either.
    PasswordHolder other;
    other.setPassword("another");
    QVERIFY(!other.createPasswordChecker());
    QVERIFY(loader.checkPassword("secret"));
}

// While a change is pending, password() and salt() return the previous pair, the one existing
// files are still encrypted with, and the current pair is the new one. Code that opens files
// through password() therefore keeps working until they are re-keyed.
void TestPasswordHolder::passwordChangeKeepsPreviousPair()
{
    PasswordHolder holder;
    holder.setPassword("first");
    const QByteArray firstSalt = holder.salt();
    holder.beginPasswordChange();
    QVERIFY(holder.currentPassword().isEmpty());
    holder.setPassword("second");
    QCOMPARE(holder.password(), QByteArray("first"));
    QCOMPARE(holder.salt(), firstSalt);
    QCOMPARE(holder.currentPassword(), QByteArray("second"));
    QCOMPARE(holder.currentSalt(), PasswordHolder::deriveSalt("second"));
    QCOMPARE(holder.previousPassword(), QByteArray("first"));
    QCOMPARE(holder.previousSalt(), firstSalt);
}

void TestPasswordHolder::checkerWithoutHeaderProvesNothing_data()
{
    QTest::addColumn<int>("keep");
    QTest::newRow("emptied checker") << 0;
    QTest::newRow("checker cut inside its header") << 100;
}

// Even the right password must be rejected once the header is gone, since nothing is left to test
// it against.
void TestPasswordHolder::checkerWithoutHeaderProvesNothing()
{
    QFETCH(int, keep);
    PasswordHolder holder;
    QVERIFY(holder.initPasswordChecker("secret"));
    QVERIFY(holder.checkPassword("secret"));
    QFile file(PasswordHolder::checkerPath());
    QVERIFY(file.resize(keep));
    QVERIFY(!holder.checkPassword("secret"));
    QVERIFY(!holder.checkPassword("anything"));
}

void TestPasswordHolder::instanceIsShared()
{
    QVERIFY(PasswordHolder::instance());
    QCOMPARE(PasswordHolder::instance(), PasswordHolder::instance());
}

void TestPasswordHolder::failedWriteKeepsTheChecker_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("a new proof") << "init";
    QTest::newRow("the protected form") << "protected";
    QTest::newRow("the saved form") << "saved";
}

// Every checker write goes to a file of its own first: when that cannot be
// written, the checker in place still proves its password.
void TestPasswordHolder::failedWriteKeepsTheChecker()
{
    QFETCH(QString, write);
    PasswordHolder holder;
    holder.setPassword("secret");
    QVERIFY(holder.createPasswordChecker());
    QFile file(PasswordHolder::checkerPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    // The same QFile is opened again below, and open() fails on a file that is already open.
    file.close();

    // A folder sits where the new checker would be written, so it cannot be opened as a file. The
    // subfolder keeps it from being removed as an empty one.
    const QString blocker = PasswordHolder::checkerPath() + QStringLiteral(".new");
    QVERIFY(QDir().mkpath(blocker + QStringLiteral("/inside")));
    bool written = true;
    if (write == QLatin1String("init"))
        written = holder.initPasswordChecker("other");
    else if (write == QLatin1String("protected"))
        written = holder.createPasswordChecker();
    else
        written = holder.savePasswordToDisk();
    // The folder goes before any check of the result: a failing QVERIFY leaves the function at
    // once, and init() would not clear the folder for later tests.
    QVERIFY(QDir(blocker).removeRecursively());
    QVERIFY(!written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QVERIFY(holder.checkPassword("secret"));
}

// The new checker's data reach the disk before it takes the name, and its
// folder after; a sync that reports an error leaves the checker in place.
void TestPasswordHolder::checkerReachesTheDiskBeforeItsName()
{
    PasswordHolder holder;
    holder.setPassword("secret");
    QVERIFY(holder.createPasswordChecker());
    const QString checker = PasswordHolder::checkerPath();
    const QString folder = QFileInfo(checker).absolutePath();
    QStringList synced;
    bool failing = true;
    // The hook sees each synced path and returns the error to report, 0 for none. It captures
    // failing by reference, so flipping that variable later changes the outcome without installing
    // a new hook.
    FileUtils::setSyncFault([&](const QString &path) {
        synced << (path == folder ? QStringLiteral("folder") : QFileInfo(path).fileName());
        return failing ? EIO : 0;
    });
    // The hook refers to local variables, so it must be gone before they are. The guard also
    // covers the early return of a failed check.
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });

    QVERIFY(!holder.initPasswordChecker("other"));
    // The failed sync ends the write: the folder is not synced, and the partial file is removed.
    QCOMPARE(synced, QStringList { QFileInfo(checker).fileName() + ".new" });
    QVERIFY(!QFile::exists(checker + QStringLiteral(".new")));
    QVERIFY(holder.checkPassword("secret"));

    synced.clear();
    failing = false;
    QVERIFY(holder.initPasswordChecker("other"));
    QCOMPARE(synced, (QStringList { QFileInfo(checker).fileName() + ".new", "folder" }));
}

// "form" and "now" decide what is on disk, "held" what the dropping holder believes. Where they
// match, the previous password is cut out; where they differ, the bytes must stay as they are.
void TestPasswordHolder::droppingThePreviousPassword_data()
{
    QTest::addColumn<QString>("form"); // "protected" or "saved", as written from "old" to "now"
    QTest::addColumn<QByteArray>("now"); // the new password; empty: none
    QTest::addColumn<QByteArray>("held"); // what the dropping holder has as its password
    QTest::addColumn<QByteArray>("after"); // the checker's content then; "<same>": untouched

    QTest::newRow("protected form: nothing but the proof")
        << "protected" << QByteArray("now") << QByteArray("now") << QByteArray();
    QTest::newRow("saved form: the password and its separator")
        << "saved" << QByteArray("now") << QByteArray("now") << QByteArray("now\x01");
    QTest::newRow("no password: the defaults' checker holds nothing")
        << "protected" << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("a holder without the password leaves a saved checker")
        << "saved" << QByteArray("now") << QByteArray() << QByteArray("<same>");
    QTest::newRow("a holder of another password leaves a saved checker")
        << "saved" << QByteArray("now") << QByteArray("other") << QByteArray("<same>");
    QTest::newRow("a holder of another password leaves a protected checker")
        << "protected" << QByteArray("now") << QByteArray("other") << QByteArray("<same>");
    QTest::newRow("a holder with a password leaves the defaults' checker")
        << "protected" << QByteArray() << QByteArray("other") << QByteArray("<same>");
}

// After the re-keying the previous password goes from the checker, which
// keeps its form and key; a checker the holder cannot tell for its own stays.
void TestPasswordHolder::droppingThePreviousPassword()
{
    QFETCH(QString, form);
    QFETCH(QByteArray, now);
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, after);
    PasswordHolder writer;
    writer.setPassword("old");
    writer.beginPasswordChange();
    writer.setPassword(now);
    QVERIFY(form == QLatin1String("saved") ? writer.savePasswordToDisk() : writer.createPasswordChecker());
    // The condition covers the whole "or": a saved form or an empty password gives the defaults.
    // So "protected" with "now" is opened with "now" and an empty salt, "saved" with "now" with
    // the default pair.
    const QByteArray key = form == QLatin1String("saved") || now.isEmpty() ? DefaultPassword : now;
    const QByteArray salt = key == DefaultPassword ? DefaultSalt : QByteArray();
    QFile file(PasswordHolder::checkerPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A second holder repeats the change from "old", but to the row's own password, which may not
    // be the one the checker was written for.
    PasswordHolder holder;
    holder.setPassword("old");
    holder.beginPasswordChange();
    holder.setPassword(held);
    // Dropping succeeds and clears the previous pair in memory even in the rows where the checker
    // is left alone.
    QVERIFY(holder.dropPreviousPassword());
    QVERIFY(holder.previousPassword().isEmpty());
    QVERIFY(holder.previousSalt().isEmpty());
    // The change is over: the files' key is the current one.
    QCOMPARE(holder.password(), held);
    if (after == "<same>") {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        return;
    }
    bool opened = false;
    QCOMPARE(checkerContent(key, salt, &opened), after);
    QVERIFY(opened);
    // Other checkers here are keyed with the defaults, so the password itself would not open them.
    if (form == QLatin1String("protected") && !now.isEmpty())
        QVERIFY(holder.checkPassword(now));
    // Nothing more to drop: the checker is not written again.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray dropped = file.readAll();
    file.close();
    QVERIFY(holder.dropPreviousPassword());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), dropped);
}

QTEST_GUILESS_MAIN(TestPasswordHolder)
#include "tst_passwordholder.moc"
