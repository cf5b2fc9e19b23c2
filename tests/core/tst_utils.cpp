// Per-user folders, storage paths and the address helpers.
#include "ServiceConstants.h"
#include "Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtTest>

using Getter = QString (*)();
// Lets a function pointer be a column of the data table, so folders() can run one check over all
// the getters listed there.
Q_DECLARE_METATYPE(Getter)

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folders_data();
    void folders();
    void profileFolders();
    void createDirectory();
    void storageFanOut_data();
    void storageFanOut();
    void storageFoldersRemovedWhileRunning();
    void storageFoldersRemembered();
    void identifiers();
    void formatAddress_data();
    void formatAddress();
    void extract_data();
    void extract();
    void normalizeAddress_data();
    void normalizeAddress();
    void isNorvaneAccount_data();
    void isNorvaneAccount();
    void addressTestsThroughTheResolver_data();
    void addressTestsThroughTheResolver();
    void accountTypeRemembersRegisteredAddresses();
    void escapeLikePattern_data();
    void escapeLikePattern();
    void setOk();

private:
    // The client's base folder, without a slash at its end. Tests delete it whole and expect the
    // getters to make it again.
    QString m_base;
};

// The tests remove whole trees below this folder. With the variable empty, m_base would lie at the
// root of the file system, so the check comes first; when it fails, QtTest runs none of the test
// functions.
void TestUtils::initTestCase()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    QVERIFY2(!dataHome.isEmpty(), "tests run with their own XDG_DATA_HOME");
    m_base = dataHome + QLatin1String("/NorvaneMailClient");
    QDir(m_base).removeRecursively();
}

void TestUtils::folders_data()
{
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QString>("relative");

    // The cast gives the value exactly the type of the column. The expected paths end in a slash,
    // which callers rely on when they append a name.
    QTest::newRow("config") << Getter(Utils::configDir) << "config/";
    QTest::newRow("data") << Getter(Utils::dataDir) << "data/";
    QTest::newRow("keys") << Getter(Utils::keysDir) << "keys/";
    QTest::newRow("logs") << Getter(Utils::logsDir) << "logs/";
    QTest::newRow("dictionaries") << Getter(Utils::dictionariesDir) << "dics/";
    // These two lie one level deeper, so their getters have to make the data folder on the way.
    QTest::newRow("stored files inside data") << Getter(Utils::filesDir) << "data/files/";
    QTest::newRow("migration files inside data") << Getter(Utils::filesMigrationDir) << "data/files_/";
}

void TestUtils::folders()
{
    QFETCH(Getter, getter);
    QFETCH(QString, relative);
    QDir(m_base).removeRecursively(); // the base folder is made with its parents as well
    const QString path = getter();
    QCOMPARE(path, m_base + QLatin1Char('/') + relative);
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(getter(), path); // a second call finds it in place
}

// For profiles, asking for the path and making the folder are two separate calls, unlike the
// getters in folders(), which make what they return.
void TestUtils::profileFolders()
{
    const QString path = Utils::profileDataDir(42);
    QCOMPARE(path, m_base + QLatin1String("/data/42/"));
    QVERIFY(!QFileInfo::exists(path)); // the getter creates nothing
    Utils::createProfileDataDir(42);
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(Utils::filesMigrationPrefix(), QStringLiteral("files_"));
    // Only joins the stored relative path to the files folder; nothing is made at a/b/c for this.
    QCOMPARE(Utils::filesDirFilePath(QStringLiteral("a/b/c")), m_base + QLatin1String("/data/files/a/b/c"));
}

void TestUtils::createDirectory()
{
    const QString parent = Utils::dataDir();
    QVERIFY(Utils::createDirectory(parent, QStringLiteral("made")));
    QVERIFY(QFileInfo(parent + QLatin1String("made")).isDir());
    QVERIFY(Utils::createDirectory(parent, QStringLiteral("made"))); // already there
    // Just the last level is made. With the parent missing the call returns false and does not
    // create the parent either.
    QVERIFY(!Utils::createDirectory(parent + QLatin1String("missing"), QStringLiteral("x")));
    QVERIFY(!QFileInfo::exists(parent + QLatin1String("missing")));
}

// Two ways to get a new name share one layout: newStorageFilePath() looks at the folder on each
// call, newStorageFileName() skips that for folders it has already made.
void TestUtils::storageFanOut_data()
{
    QTest::addColumn<bool>("remembered");
    QTest::newRow("folder looked at for each name") << false;
    QTest::newRow("folder remembered once made") << true;
}

// A new file lies two folders deep, named by the first two characters of its own name: 3fa8...
// goes to 3/f/3fa8... below the files folder. The call prepares the folders and hands out a name,
// and the caller makes the file.
void TestUtils::storageFanOut()
{
    QFETCH(bool, remembered);
    const QString files = Utils::filesDir();
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString path = remembered ? Utils::newStorageFileName() : Utils::newStorageFilePath();
        QVERIFY2(!seen.contains(path), qPrintable(path));
        seen.insert(path);
        const QString uuid = QFileInfo(path).fileName();
        // 32 hex digits and 4 hyphens, without braces.
        QCOMPARE(uuid.size(), 36);
        QCOMPARE(path, QDir(files).absoluteFilePath(QStringLiteral("%1/%2/%3").arg(uuid.at(0), uuid.at(1), uuid)));
        QVERIFY(QFileInfo(path).dir().exists()); // both levels left in place
        QVERIFY(!QFileInfo::exists(path));
    }
}

void TestUtils::storageFoldersRemovedWhileRunning()
{
    // The getters look only at the innermost folder: whatever was removed above
    // it since the last call is made again.
    const QString first = Utils::newStorageFilePath();
    QVERIFY(QFileInfo(first).dir().exists());
    // Each step removes more than the one before: the innermost folder and all stored files, then
    // the data folder, then the base folder. After each removal a getter must deliver an existing
    // folder again.
    QVERIFY(QFileInfo(first).dir().removeRecursively());
    QVERIFY(QDir(Utils::filesDir()).removeRecursively());
    const QString second = Utils::newStorageFilePath();
    QVERIFY(second.startsWith(m_base + QLatin1String("/data/files/")));
    QVERIFY(QFileInfo(second).dir().exists());
    QVERIFY(QDir(Utils::dataDir()).removeRecursively());
    QVERIFY(QFileInfo(Utils::filesDir()).isDir());
    QVERIFY(QDir(m_base).removeRecursively());
    QVERIFY(QFileInfo(Utils::newStorageFilePath()).dir().exists());
    // The migration folder has a getter of its own, so it gets its own try from a missing base.
    QVERIFY(QDir(m_base).removeRecursively());
    QVERIFY(QFileInfo(Utils::filesMigrationDir()).isDir());
}

void TestUtils::storageFoldersRemembered()
{
    // Every one of the 256 folders made once: then none is looked at again,
    // until they are forgotten.
    QVERIFY(QDir(Utils::filesDir()).removeRecursively());
    // Folders remembered by storageFanOut() are gone from the disk by now. Forgetting them makes
    // the loop start with nothing remembered.
    Utils::forgetStorageFolders();
    QSet<QString> folders;
    // Two hex digits give 16 * 16 = 256 folders. With evenly spread names 20000 tries would meet
    // each about 78 times, so the limit only stops a loop that could never finish.
    for (int i = 0; i < 20000 && folders.size() < 256; ++i)
        folders.insert(QFileInfo(Utils::newStorageFileName()).path());
    QCOMPARE(folders.size(), 256);
    QVERIFY(QDir(Utils::filesDir()).removeRecursively());
    // The missing folder is the proof: with all 256 remembered, a name is handed out without
    // looking at the disk. Whoever removes storage folders has to call forgetStorageFolders()
    // afterwards.
    QVERIFY(!QFileInfo(QFileInfo(Utils::newStorageFileName()).path()).exists());
    Utils::forgetStorageFolders();
    QVERIFY(QFileInfo(QFileInfo(Utils::newStorageFileName()).path()).isDir());
}

void TestUtils::identifiers()
{
    // The expected form is lower case with hyphens and no braces; storageFanOut() depends on it
    // for its one-character folder names.
    const QString uuid = Utils::newUuid();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(uuid)
                .hasMatch());
    QVERIFY(Utils::newUuid() != uuid);
    const QString messageId = Utils::generateMessageId();
    QVERIFY(messageId.endsWith(QLatin1Char('@') + QLatin1String(ServiceConstants::kMailDomain)));
    // The 36 characters of a uuid, the at sign and the mail domain, with no angle brackets around
    // them.
    QCOMPARE(messageId.size(), 36 + 1 + int(qstrlen(ServiceConstants::kMailDomain)));
}

void TestUtils::formatAddress_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("expected");

    QTest::newRow("both names") << "Ann"
                                << "Lee"
                                << "Ann Lee<a@b.org>";
    // Only when both names are empty are the angle brackets left out too.
    QTest::newRow("no names gives the bare address") << ""
                                                     << ""
                                                     << "a@b.org";
    // The blank between the names is added even if one of them is missing, so it stays in front
    // here and before the bracket in the next row.
    QTest::newRow("only a last name keeps the leading blank") << ""
                                                              << "Lee"
                                                              << " Lee<a@b.org>";
    QTest::newRow("only a first name") << "Ann"
                                       << ""
                                       << "Ann <a@b.org>";
}

void TestUtils::formatAddress()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, expected);
    QCOMPARE(Utils::formatAddress(QStringLiteral("a@b.org"), first, last), expected);
}

void TestUtils::extract_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");

    QTest::newRow("name and dotted address") << "John Smith <john.q.smith@mail.example.org>"
                                             << "john.q.smith@mail.example.org"
                                             << "John Smith";
    QTest::newRow("bare address") << "ann@example.org"
                                  << "ann@example.org"
                                  << "";
    QTest::newRow("no angle bracket, no address") << "just text"
                                                  << ""
                                                  << "";
    // The name is everything before the last opening bracket, with blanks at its ends removed, so
    // earlier brackets belong to it.
    QTest::newRow("name before the last angle") << "P <q> R <x@example.org>"
                                                << "x@example.org"
                                                << "P <q> R";
    // The quotes stay part of the name, while the three blanks after them are dropped.
    QTest::newRow("odd characters in the local part") << "\"Ö.\"   <a!#$%&'*+/=?^_`{|}~-b@x-1.example.org>"
                                                      << "a!#$%&'*+/=?^_`{|}~-b@x-1.example.org"
                                                      << "\"Ö.\"";
    // An address that does not match gives an empty result, not a shortened one such as a@b.
    QTest::newRow("label may not end in a hyphen") << "<a@b-.org>"
                                                   << ""
                                                   << "";
}

void TestUtils::extract()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QCOMPARE(Utils::extractEmailAddress(text), address);
    QCOMPARE(Utils::extractDisplayName(text), name);
}

// For three domains and their sub-domains dots before the at sign carry no meaning, so j.o.e and
// joe must give one spelling. Dots in the domain stay.
void TestUtils::normalizeAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    const QString mail = QLatin1String(ServiceConstants::kMailDomain);
    const QString home = QLatin1String(ServiceConstants::kHomeServerDomain);
    const QString provider = QLatin1String(ServiceConstants::kPublicProviderDomain);
    QTest::newRow("mail domain loses local dots") << "j.o.e@" + mail << "joe@" + mail;
    QTest::newRow("sub-domain of the mail domain") << "j.oe@box." + mail << "joe@box." + mail;
    QTest::newRow("home-server domain") << "a.b@" + home << "ab@" + home;
    QTest::newRow("sub-domain of the home-server domain") << "a.b@x." + home << "ab@x." + home;
    QTest::newRow("public provider") << "first.last@" + provider << "firstlast@" + provider;
    QTest::newRow("other domain unchanged") << "first.last@example.org"
                                            << "first.last@example.org";
    // The domain is compared with case here, while isNorvaneAccount() accepts it in capitals. An
    // address in capitals is therefore returned with its dots.
    QTest::newRow("ending must match in case") << "j.oe@" + mail.toUpper() << "j.oe@" + mail.toUpper();
    QTest::newRow("nothing before the at sign") << "@" + mail << "@" + mail;
    QTest::newRow("empty") << ""
                           << "";
    // Removing the dot leaves nothing before the at sign, and the result is still returned.
    QTest::newRow("only a dot before the at sign") << ".@" + mail << "@" + mail;
    QTest::newRow("at sign alone") << "a@"
                                   << "a@";
}

void TestUtils::normalizeAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(Utils::normalizeAddress(address), expected);
}

void TestUtils::isNorvaneAccount_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("expected");

    const QString mail = QLatin1String(ServiceConstants::kMailDomain);
    QTest::newRow("mail domain") << "joe@" + mail << true;
    QTest::newRow("sub-domain") << "joe@box." + mail << true;
    QTest::newRow("case does not matter") << "Joe@" + mail.toUpper() << true;
    // The domain has to begin the text or follow an at sign or a dot. Comparing the ending alone
    // would accept this address.
    QTest::newRow("longer domain ending the same is not ours") << "x@other" + mail << false;
    QTest::newRow("domain text inside the local part") << mail + "@example.org" << false;
    QTest::newRow("bare domain (an address's domain part) is ours") << mail << true;
    QTest::newRow("bare domain in capitals is ours") << mail.toUpper() << true;
    QTest::newRow("bare sub-domain is ours") << "box." + mail << true;
    QTest::newRow("bare longer domain ending the same is not ours") << "other" + mail << false;
    QTest::newRow("other domain") << "joe@example.org" << false;
}

void TestUtils::isNorvaneAccount()
{
    QFETCH(QString, address);
    QFETCH(bool, expected);
    // No resolver is installed at this point, so these answers come from the address text alone.
    QCOMPARE(Utils::isNorvaneAccount(address), expected);
}

namespace {
// A resolver that answers from a table and counts what it was asked.
QHash<QString, int> s_types;
// The addresses asked for, in order. Both tables are global because the resolver is a plain
// function pointer and cannot carry state.
QStringList s_asked;
int stubResolver(const QString &address)
{
    s_asked.append(address);
    // An address that is not in the table gives 0, the same answer as an unreachable registry.
    return s_types.value(address);
}

// Installs the resolver for one scope. The destructor takes it out even when a failed check leaves
// the test early. The tables are shared, so only one may exist at a time.
struct StubResolver
{
    explicit StubResolver(const QHash<QString, int> &types)
    {
        s_types = types;
        s_asked.clear();
        Utils::setAccountTypeResolver(stubResolver);
    }
    ~StubResolver() { Utils::setAccountTypeResolver(nullptr); }
};
} // namespace

void TestUtils::addressTestsThroughTheResolver_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("norvane");
    QTest::addColumn<bool>("sentrel");
    QTest::addColumn<bool>("mobileServer");
    QTest::addColumn<int>("questions"); // how often the three tests asked the resolver

    const QString mail = QLatin1String(ServiceConstants::kMailDomain);
    // isNorvaneAccount does not ask for the service's own domain; isMobileServerAccount
    // asks only for it; registered answers (3-5) are asked once.
    QTest::newRow("service address, mobile HomeBridge") << "m1@" + mail << 3 << true << false << true << 1;
    QTest::newRow("service address in capitals, mobile HomeBridge")
        << "m2@" + mail.toUpper() << 3 << true << false << true << 1;
    // Two questions: answer 1 is not remembered, so isSentrelAccount() asks and
    // isMobileServerAccount() asks again.
    QTest::newRow("service address, unknown to the registry") << "m3@" + mail << 1 << true << false << false << 2;
    QTest::newRow("service sub-domain is no mobile server address")
        << "m4@box." + mail << 3 << true << false << false << 1;
    // isNorvaneAccount() asks once and the answer 4 is remembered, so isSentrelAccount() needs no
    // second question.
    QTest::newRow("foreign address, pro") << "p@example.com" << 4 << true << false << false << 1;
    QTest::newRow("foreign address, pro with HIPAA") << "h@example.com" << 5 << true << true << false << 1;
    // Type 3 makes a mobile server address only together with the service's own domain.
    QTest::newRow("foreign address, mobile") << "f@example.com" << 3 << false << false << false << 1;
    // Two questions again, but by isNorvaneAccount() and isSentrelAccount(); the third test turns
    // a foreign domain down without asking.
    QTest::newRow("foreign address, unknown") << "u@example.com" << 2 << false << false << false << 2;
    QTest::newRow("registry unreachable") << "z@example.com" << 0 << false << false << false << 2;
}

void TestUtils::addressTestsThroughTheResolver()
{
    QFETCH(QString, address);
    QFETCH(int, type);
    QFETCH(bool, norvane);
    QFETCH(bool, sentrel);
    QFETCH(bool, mobileServer);
    QFETCH(int, questions);
    StubResolver resolver({ { address, type } });
    // Remembered answers outlive the resolver, so one left from before would make the count too
    // low.
    Utils::forgetAccountType(address);
    QCOMPARE(Utils::isNorvaneAccount(address), norvane);
    QCOMPARE(Utils::isSentrelAccount(address), sentrel);
    QCOMPARE(Utils::isMobileServerAccount(address), mobileServer);
    QCOMPARE(s_asked.size(), questions);
}

void TestUtils::accountTypeRemembersRegisteredAddresses()
{
    {
        StubResolver resolver({ { "a@example.com", 4 }, { "b@example.com", 2 }, { "c@example.com", 0 } });
        // The first round asks about all three addresses. The second asks about b and c only,
        // because 4 is remembered while 2 and 0 may still change: five questions in all.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(Utils::accountType("a@example.com"), 4);
            QCOMPARE(Utils::accountType("b@example.com"), 2);
            QCOMPARE(Utils::accountType("c@example.com"), 0);
        }
        QCOMPARE(s_asked,
            QStringList({ "a@example.com", "b@example.com", "c@example.com", "b@example.com", "c@example.com" }));
    }
    // Remembered beyond the resolver, until the address is forgotten.
    QCOMPARE(Utils::accountType("a@example.com"), 4);
    Utils::forgetAccountType("a@example.com");
    // With the memory cleared and no resolver installed, the answer is 0.
    QCOMPARE(Utils::accountType("a@example.com"), 0);
}

void TestUtils::escapeLikePattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("percent and underscore") << "50%_off"
                                            << "50\\%\\_off";
    // The text C:\50% becomes C:\\50\%. Were the backslash escaped last, the one put before the
    // percent sign would be doubled too, and the percent sign would be a wildcard again.
    QTest::newRow("backslash escaped first") << "C:\\50%"
                                             << "C:\\\\50\\%";
    // A single backslash at the end would escape whatever the caller appends, such as a percent
    // sign for a prefix search.
    QTest::newRow("trailing backslash") << "ends\\"
                                        << "ends\\\\";
    QTest::newRow("plain text") << "plain"
                                << "plain";
}

void TestUtils::escapeLikePattern()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Utils::escapeLikePattern(text), expected);
}

void TestUtils::setOk()
{
    bool ok = true;
    Utils::setOk(&ok, false);
    QVERIFY(!ok);
    Utils::setOk(nullptr, true); // no flag to set: nothing happens
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
