// Id lists, IPv4 search, cutting the head of a file, syncing files to disk and
// closing a folder tree to everyone but its owner.
#include "FileUtils.h"
#include "FileUtils_p.h"
#include "OpenFileLimit.h"
#include "TestEnv.h"
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Several tests steer FileUtils through hooks set with setSyncFault, setBeforeModeChange and
// setModeChangeFault. A hook stays set until it is replaced and refers to locals of its test, so
// each test that sets one clears it with a scope guard, which also runs when a failed check
// returns early. The umask is shared by the process in the same way and is restored likewise.
class TestFileUtils : public QObject
{
    Q_OBJECT

private slots:
    void joinIds_data();
    void joinIds();
    void findIpv4Address_data();
    void findIpv4Address();
    void truncateFileHead_data();
    void truncateFileHead();
    void truncateMissingFile();
    void syncToDisk_data();
    void syncToDisk();
    void syncToDiskSaysWhatFailed_data();
    void syncToDiskSaysWhatFailed();
    void syncToDiskNamesFoldersOnce();
    void syncToDiskStaysWithinTheOpenFileLimit();
    void replaceDurably_data();
    void replaceDurably();
    void writeFileDurably_data();
    void writeFileDurably();
    void restrictToOwner_data();
    void restrictToOwner();
    void restrictToOwnerFollowsNoLinkSwappedIn_data();
    void restrictToOwnerFollowsNoLinkSwappedIn();
    void userFoldersAreWalkedOnce();
    void walkEndsWhereEntriesStayOpen_data();
    void walkEndsWhereEntriesStayOpen();
    void ownerOnlyFolderAndFileWhateverTheUmask();
};

namespace {

// Uses lstat, so for a symbolic link it gives the link's own mode and not that of its target. A
// path that cannot be read gives -1, which equals no mode.
int modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets the mode after creating the file, because the umask would trim a mode given at creation.
// The single byte "x" lets a test recognise the file later as untouched.
bool makeFile(const QString &path, int mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1
        && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace

void TestFileUtils::joinIds_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("expected");

    QTest::newRow("three") << QList<int> { 7, 8, 9 } << "7,8,9";
    QTest::newRow("one") << QList<int> { -3 } << "-3";
    QTest::newRow("empty") << QList<int> {} << "";
}

void TestFileUtils::joinIds()
{
    QFETCH(QList<int>, ids);
    QFETCH(QString, expected);
    QCOMPARE(FileUtils::joinIds(ids), expected);
}

void TestFileUtils::findIpv4Address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("in a sentence") << "your address is 10.0.0.1"
                                   << "10.0.0.1";
    // An octet has at most three digits and the search asks for no boundary before it, so the
    // match starts at the second digit.
    QTest::newRow("no word boundary before") << "1234.5.6.7"
                                             << "234.5.6.7";
    // 256 is no octet, so the search moves on by one character and finds 56.1.1.1. A result is
    // therefore not proof that the text held that address.
    QTest::newRow("octet above 255 loses its first digit") << "256.1.1.1"
                                                           << "56.1.1.1";
    QTest::newRow("first of two") << "<b>192.168.1.20</b> via 8.8.8.8"
                                  << "192.168.1.20";
    QTest::newRow("none") << "no address here 1.2.3"
                          << "";
}

void TestFileUtils::findIpv4Address()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(FileUtils::findIpv4Address(text), expected);
}

void TestFileUtils::truncateFileHead_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("cut");

    QTest::newRow("cut inside the first piece") << 100 << qint64(10);
    // 15000 bytes remain, which is three full pieces of 4096 and a last one of 2712, so both the
    // loop and its partial end are run.
    QTest::newRow("tail spans several 4096-byte pieces") << 20000 << qint64(5000);
    QTest::newRow("cut everything") << 300 << qint64(300);
    QTest::newRow("cut nothing") << 300 << qint64(0);
    QTest::newRow("cut beyond the end leaves an empty file") << 300 << qint64(1000);
}

void TestFileUtils::truncateFileHead()
{
    QFETCH(int, size);
    QFETCH(qint64, cut);
    const QString path = TestEnv::freshDir(QStringLiteral("truncate")) + QLatin1String("/a.log");
    QByteArray content;
    // The letters repeat every 26 bytes. As 4096 is not a multiple of 26, a piece lost or copied
    // twice shifts the letters and shows up in the comparison.
    for (int i = 0; i < size; ++i)
        content.append(char('a' + i % 26));
    {
        // The block closes the file, so its buffered bytes are on file before the head is cut.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QFile stale(path + QLatin1String(".tmp")); // an earlier .tmp is replaced
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();

    // The shortened copy's data and its new name reach the disk.
    QStringList synced;
    // The hook is given each path at its sync; returning 0 reports no error, so here it merely
    // records the order.
    FileUtils::setSyncFault([&](const QString &path) {
        synced << QFileInfo(path).fileName();
        return 0;
    });
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    QVERIFY(FileUtils::truncateFileHead(path, cut));
    // The copy is synced before the folder. In the other order a crash could leave the new name in
    // place with its data missing.
    QCOMPARE(synced, QStringList({ "a.log.tmp", QFileInfo(path).dir().dirName() }));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Limits the cut to the size: 1000 of 300 bytes becomes mid(300), which is empty.
    QCOMPARE(file.readAll(), content.mid(int(qMin<qint64>(cut, size))));
    QVERIFY(!QFile::exists(path + QLatin1String(".tmp")));
}

void TestFileUtils::truncateMissingFile()
{
    const QString path = TestEnv::freshDir(QStringLiteral("truncate")) + QLatin1String("/missing.log");
    // A missing source is reported as false, and neither the file nor its .tmp may be created on
    // the way.
    QVERIFY(!FileUtils::truncateFileHead(path, 10));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + QLatin1String(".tmp")));
}

void TestFileUtils::syncToDisk_data()
{
    // Names relative to a fresh folder; "new/" files lie in a folder made for them.
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("failed");

    QTest::newRow("written files, one in a new folder")
        << QStringList { "a", "new/b" } << QStringList { "a", "new/b" } << QStringList {};
    // "a" is asked for twice and synced without complaint; one path that fails does not end the
    // run.
    QTest::newRow("a missing file is named, the others synced")
        << QStringList { "a" } << QStringList { "a", "gone", "a" } << QStringList { "gone" };
    QTest::newRow("a file in a missing folder")
        << QStringList {} << QStringList { "nowhere/c" } << QStringList { "nowhere/c" };
    // An empty request counts as all synced.
    QTest::newRow("nothing asked") << QStringList {} << QStringList {} << QStringList {};
}

void TestFileUtils::syncToDisk()
{
    QFETCH(QStringList, written);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, failed);
    const QString dir = TestEnv::freshDir(QStringLiteral("sync")) + QLatin1Char('/');
    // Only "new" is made, so that "nowhere/c" lacks its folder as well as itself.
    QDir().mkpath(dir + QLatin1String("new"));
    for (const QString &name : written) {
        QFile file(dir + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("some bytes"), qint64(10));
    }
    QStringList paths;
    for (const QString &name : asked)
        paths << dir + name;
    QStringList expected;
    for (const QString &name : failed)
        expected << dir + name;
    const FileUtils::SyncResult result = FileUtils::syncToDisk(paths);
    // Failed paths come back as they were asked for, in full.
    QCOMPARE(result.failedPaths(), expected);
    for (const QString &path : expected)
        QCOMPARE(result.outcomeOf(path), FileUtils::SyncOutcome::NotOpened);
    QCOMPARE(result.allSynced(), expected.isEmpty());
}

void TestFileUtils::syncToDiskSaysWhatFailed_data()
{
    // Files "a" and "b" in the folder "f"; the path whose sync reports an
    // I/O error; what becomes of each file.
    QTest::addColumn<QString>("faulty");
    QTest::addColumn<QStringList>("outcomes");

    QTest::newRow("an I/O error at a file's sync: that file failed, not the other")
        << "f/a" << QStringList { "a SyncFailed", "b Synced" };
    // The folder holds the names of both files. While its sync is in doubt, neither name is known
    // to be on disk, even though the data is.
    QTest::newRow("an I/O error at the folder's sync: both failed")
        << "f" << QStringList { "a SyncFailed", "b SyncFailed" };
    // The same holds one level up, where the name of "f" itself is kept.
    QTest::newRow("an I/O error at the sync of the folder above: both failed")
        << "." << QStringList { "a SyncFailed", "b SyncFailed" };
    // An empty path selects the branch below that uses up the descriptors instead of reporting an
    // error at a sync.
    QTest::newRow("no free descriptor: not opened, never a failed sync")
        << "" << QStringList { "a NotOpened", "b NotOpened" };
}

// The two kinds of failure are told apart: a file that could not be opened
// may be tried again, a sync that reported an error may not, since the file
// system reports a write-back error once and a second sync would pass.
void TestFileUtils::syncToDiskSaysWhatFailed()
{
    QFETCH(QString, faulty);
    QFETCH(QStringList, outcomes);
    const QString dir = TestEnv::freshDir(QStringLiteral("syncfault"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/f")));
    const QStringList paths { dir + QStringLiteral("/f/a"), dir + QStringLiteral("/f/b") };
    for (const QString &path : paths)
        QVERIFY(makeFile(path, 0600));
    // Cleaning turns the folder followed by "/." into the plain folder path, the form the hook
    // compares with.
    const QString faultyPath = QDir::cleanPath(dir + QLatin1Char('/') + faulty);
    FileUtils::setSyncFault([&](const QString &path) { return path == faultyPath ? EIO : 0; });
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    FileUtils::SyncResult result;
    if (faulty.isEmpty()) {
        // Every descriptor taken, as by the rest of a busy process.
        OpenFileLimit limit(0);
        QVERIFY(limit.isLowered());
        std::vector<int> held;
        // Opens until open() fails, so that not one descriptor is left for syncToDisk.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(fd);
        // The result is kept outside this block, and the checks run after the descriptors are
        // closed again, since the test itself may need some.
        result = FileUtils::syncToDisk(paths);
        for (int fd : held)
            ::close(fd);
    } else {
        result = FileUtils::syncToDisk(paths);
    }
    QStringList got;
    // Indexed by the number of the outcome, so the order here must follow that of SyncOutcome.
    const char *names[] = { "Synced", "NotOpened", "SyncFailed" };
    for (const QString &path : paths)
        got << QFileInfo(path).fileName() + QLatin1Char(' ') + QLatin1String(names[int(result.outcomeOf(path))]);
    QCOMPARE(got, outcomes);
    // NotOpened does not count as a failed sync, so the row without descriptors expects false.
    QCOMPARE(result.anySyncFailed(paths), outcomes.join(' ').contains("SyncFailed"));
}

// A folder's own name is synced into the folder above once per process, and
// again only for a folder made anew under the same name.
void TestFileUtils::syncToDiskNamesFoldersOnce()
{
    const QString dir = TestEnv::freshDir(QStringLiteral("syncnames"));
    // Creates the parent folders as needed, which is how the folders below come to be new.
    auto write = [&](const QString &name) {
        QDir().mkpath(QFileInfo(dir + name).absolutePath());
        QFile file(dir + name);
        return file.open(QIODevice::WriteOnly) && file.write("bytes") == 5;
    };
    // Gives the folders that were synced for one file, with the test's own folder shortened to
    // "D", or "failed" when the sync did not succeed.
    auto sync = [&](const QString &name) {
        QStringList folders;
        const bool synced = FileUtils::syncToDisk({ dir + name }, &folders).allSynced();
        return synced ? folders.replaceInStrings(dir, QStringLiteral("D")) : QStringList { "failed" };
    };

    QVERIFY(write(QStringLiteral("/x/y/a")));
    // D/x/y holds the name of the file, D/x that of y and D that of x. None of these was synced
    // before, so the chain goes up until it reaches a folder that existed.
    QCOMPARE(sync(QStringLiteral("/x/y/a")), (QStringList { "D/x/y", "D/x", "D" }));
    QVERIFY(write(QStringLiteral("/x/y/b")));
    // The new file's name needs its own folder synced; the names of y and x are already on disk.
    QCOMPARE(sync(QStringLiteral("/x/y/b")), (QStringList { "D/x/y" }));
    QVERIFY(write(QStringLiteral("/x/z/c")));
    // z is new and is named in D/x, while x itself needs no second sync in D.
    QCOMPARE(sync(QStringLiteral("/x/z/c")), (QStringList { "D/x/z", "D/x" }));
    QVERIFY(QDir(dir + QStringLiteral("/x/y")).removeRecursively());
    QVERIFY(write(QStringLiteral("/x/y/d")));
    // The path is the same as at the start, but y is a new folder, so its name must reach D/x
    // again. Remembering folders by path alone would leave out that step.
    QCOMPARE(sync(QStringLiteral("/x/y/d")), (QStringList { "D/x/y", "D/x" }));
}

// Many more files than the process may hold open: all are synced, in groups.
void TestFileUtils::syncToDiskStaysWithinTheOpenFileLimit()
{
    const QString dir = TestEnv::freshDir(QStringLiteral("synclimit")) + QLatin1Char('/');
    const int count = 1100;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << dir + QString::number(i);
        QFile file(paths.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("one line\n"), qint64(9));
    }
    FileUtils::SyncResult result;
    {
        // Room for what is open and a few hundred more, as a process near its limit has.
        OpenFileLimit limit(200);
        QVERIFY(limit.isLowered());
        // Guards the test itself: with a limit above the number of files, opening them all at once
        // would pass too.
        QVERIFY(limit.limit() < count);
        result = FileUtils::syncToDisk(paths);
    }
    // Comparing the list instead of a flag makes a failure print the paths concerned.
    QCOMPARE(result.failedPaths(), QStringList());
}

void TestFileUtils::replaceDurably_data()
{
    // What is written aside ("file" or "folder", or "none"), the path whose
    // sync reports an I/O error ("new", the folder "."), and what is left.
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("faulty");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<QStringList>("syncs"); // in order, relative to the folder
    QTest::addColumn<QString>("left"); // the content of "target", and "new" when still there

    QTest::newRow("the data, the rename, then the folder")
        << "file"
        << "" << true << true << QStringList { "new", "." } << "new content";
    QTest::newRow("a folder takes the name") << "folder"
                                             << "" << true << true << QStringList { "new", "." } << "folder";
    // The file written aside stays where it is, since the target must not be replaced by data that
    // may not be on disk.
    QTest::newRow("a sync error on the data: no rename, no second try")
        << "file"
        << "new" << false << false << QStringList { "new" } << "old content, new";
    // A false return therefore does not mean that the old content is still there; the third
    // argument tells the two cases apart.
    QTest::newRow("a sync error on the folder: renamed, not on disk for certain")
        << "file"
        << "." << false << true << QStringList { "new", "." } << "new content";
    QTest::newRow("nothing written aside: the target untouched")
        << "none"
        << "" << false << false << QStringList {} << "old content";
}

void TestFileUtils::replaceDurably()
{
    QFETCH(QString, written);
    QFETCH(QString, faulty);
    QFETCH(bool, ok);
    QFETCH(bool, renamed);
    QFETCH(QStringList, syncs);
    QFETCH(QString, left);
    const QString dir = TestEnv::freshDir(QStringLiteral("replace"));
    const QString target = dir + QStringLiteral("/target");
    const QString aside = dir + QStringLiteral("/new");
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old content") == 11);
    old.close();
    if (written == QLatin1String("file")) {
        // The file closes at the end of this block, so its content is written out before it is
        // synced and renamed.
        QFile file(aside);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("new content") == 11);
    } else if (written == QLatin1String("folder")) {
        // A folder cannot be renamed onto a regular file, so the target has to go first.
        QVERIFY(QFile::remove(target));
        QVERIFY(QDir().mkpath(aside));
    }
    QStringList synced;
    // Paths are noted relative to the folder, which itself becomes ".", and the fault is given at
    // the path the row names.
    FileUtils::setSyncFault([&](const QString &path) {
        const QString relative = QDir(dir).relativeFilePath(path);
        synced << relative;
        return relative == faulty ? EIO : 0;
    });
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    // Starts as the opposite of what is expected, so a call that never sets it fails the check.
    bool wasRenamed = !renamed;
    QCOMPARE(FileUtils::replaceDurably(aside, target, &wasRenamed), ok);
    QCOMPARE(wasRenamed, renamed);
    QCOMPARE(synced, syncs);
    QString found;
    if (QFileInfo(target).isDir()) {
        found = QStringLiteral("folder");
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        found = QString::fromLatin1(file.readAll());
    }
    // The file written aside is still there only when no rename took place, as in the row with the
    // data error.
    if (QFileInfo::exists(aside))
        found += QStringLiteral(", new");
    QCOMPARE(found, left);
}

void TestFileUtils::writeFileDurably_data()
{
    QTest::addColumn<bool>("failing"); // the sync of the data reports an I/O error
    QTest::newRow("written aside, synced, renamed, the folder synced") << false;
    QTest::newRow("a sync error: the old file stays, nothing left beside it") << true;
}

void TestFileUtils::writeFileDurably()
{
    QFETCH(bool, failing);
    const QString dir = TestEnv::freshDir(QStringLiteral("writedurably"));
    const QString path = dir + QStringLiteral("/keys.xml");
    QVERIFY(makeFile(path, 0644));
    QStringList synced;
    FileUtils::setSyncFault([&](const QString &synchronised) {
        // The name used aside has a varying end, so only its beginning, "keys.xml.", can be
        // checked below. The folder is noted under a fixed word.
        synced << (synchronised == dir ? QStringLiteral("folder") : QFileInfo(synchronised).fileName());
        return failing && synchronised != dir ? EIO : 0;
    });
    const auto reset = qScopeGuard([] { FileUtils::setSyncFault({}); });
    // With this umask a file created in the ordinary way would be readable by everyone, so the
    // mode checked at the end cannot come from the umask.
    const mode_t saved = ::umask(022);
    const auto resetMask = qScopeGuard([saved] { ::umask(saved); });
    bool renamed = failing;
    QCOMPARE(FileUtils::writeFileDurably(path, "content", &renamed), !failing);
    QCOMPARE(renamed, !failing);
    // After an error on the data the work stops, so the folder is not synced: one entry instead of
    // two.
    QCOMPARE(synced.size(), failing ? 1 : 2);
    QVERIFY2(synced.first().startsWith(QStringLiteral("keys.xml.")), qPrintable(synced.first()));
    if (!failing)
        QCOMPARE(synced.last(), QStringLiteral("folder"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), failing ? QByteArray("x") : QByteArray("content"));
    // The new file does not take over the 0644 of the one it replaces. After a failure the old
    // file is still in place, with its content and its mode.
    QCOMPARE(modeOf(path), failing ? 0644 : 0600);
    // Hidden files are listed too, so a leftover whose name starts with a dot would be found.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { "keys.xml" });
}

void TestFileUtils::restrictToOwner_data()
{
    QTest::addColumn<bool>("recursive");
    // path (relative to the tree) and its mode afterwards; "link" and
    // "outside" are a symbolic link and its target beside the tree.
    QTest::addColumn<QStringList>("expected");

    // The new mode is the old one with the bits of group and others cleared: 755 gives 700, 664
    // gives 600 and 444 gives 400. A right the owner lacks is not added.
    QTest::newRow("the whole tree: others' bits cleared, owner's kept, links not followed")
        << true
        << QStringList { ". 700", "db 700", "db/db.dat 600", "files/a/b 700", "files/a/b/stored 600", "open 700",
               "open/.hidden 600", "open/exec 700", "open/read-only 400", "open/kept 400", "settings.ini 600",
               "outside 644", "outside-folder 755" };
    // Only the first entry changes. With the folder at 700 others cannot reach what lies inside,
    // whatever its own mode says.
    QTest::newRow("the folder alone leaves what is inside")
        << false
        << QStringList { ". 700", "db 755", "db/db.dat 644", "files/a/b 775", "files/a/b/stored 664", "open 777",
               "open/.hidden 666", "open/exec 755", "open/read-only 444", "open/kept 400", "settings.ini 644",
               "outside 644", "outside-folder 755" };
}

void TestFileUtils::restrictToOwner()
{
    QFETCH(bool, recursive);
    QFETCH(QStringList, expected);
    const QString root = TestEnv::freshDir(QStringLiteral("restrict"));
    const QString tree = root + QStringLiteral("/tree");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/db")));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/files/a/b")));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/open")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/outside-folder")));
    QVERIFY(makeFile(tree + QStringLiteral("/db/db.dat"), 0644));
    QVERIFY(makeFile(tree + QStringLiteral("/files/a/b/stored"), 0664));
    QVERIFY(makeFile(tree + QStringLiteral("/open/.hidden"), 0666));
    QVERIFY(makeFile(tree + QStringLiteral("/open/exec"), 0755));
    QVERIFY(makeFile(tree + QStringLiteral("/open/read-only"), 0444));
    QVERIFY(makeFile(tree + QStringLiteral("/open/kept"), 0400));
    QVERIFY(makeFile(tree + QStringLiteral("/settings.ini"), 0644));
    QVERIFY(makeFile(root + QStringLiteral("/outside"), 0644));
    // Modes are set explicitly because those of freshly made folders depend on the umask. The
    // empty name stands for the tree itself.
    for (const auto &[folder, mode] : { std::pair<const char *, int> { "", 0755 }, { "/db", 0755 }, { "/files", 0775 },
             { "/files/a", 0775 }, { "/files/a/b", 0775 }, { "/open", 0777 } })
        QCOMPARE(::chmod(QFile::encodeName(tree + QLatin1String(folder)).constData(), mode_t(mode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/outside-folder")).constData(), 0755), 0);
    // One link leads to a file and the other to a folder. Following them would turn the targets'
    // 644 and 755 into 600 and 700, which the last two expected lines would catch.
    QVERIFY(QFile::link(root + QStringLiteral("/outside"), tree + QStringLiteral("/open/link")));
    QVERIFY(QFile::link(root + QStringLiteral("/outside-folder"), tree + QStringLiteral("/folder-link")));

    QVERIFY(FileUtils::restrictToOwner(tree, recursive));
    // Each line is a path and an octal mode parted by a space. Names starting with "outside" are
    // looked up beside the tree, the others in it.
    for (const QString &line : expected) {
        const QString path = line.section(QLatin1Char(' '), 0, 0);
        const QString full = path.startsWith(QLatin1String("outside")) ? root + QLatin1Char('/') + path
                                                                       : tree + QLatin1Char('/') + path;
        QCOMPARE(QString::number(modeOf(full), 8), line.section(QLatin1Char(' '), 1));
    }
    // The links are still links to where they pointed.
    QCOMPARE(QFileInfo(tree + QStringLiteral("/open/link")).symLinkTarget(), root + QStringLiteral("/outside"));
    QCOMPARE(
        QFileInfo(tree + QStringLiteral("/folder-link")).symLinkTarget(), root + QStringLiteral("/outside-folder"));
    // A path that is not a folder is refused.
    QVERIFY(!FileUtils::restrictToOwner(tree + QStringLiteral("/settings.ini"), recursive));
    // A link is refused as a starting point too, even though it leads to a folder.
    QVERIFY(!FileUtils::restrictToOwner(tree + QStringLiteral("/folder-link"), recursive));
}

void TestFileUtils::restrictToOwnerFollowsNoLinkSwappedIn_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("a file swapped for a link to a file") << QStringLiteral("stored");
    QTest::newRow("a folder swapped for a link to a folder") << QStringLiteral("folder");
}

void TestFileUtils::restrictToOwnerFollowsNoLinkSwappedIn()
{
    // Between reading an entry's mode and setting it, the entry is replaced
    // by a link to something outside the tree: the walk changes neither.
    QFETCH(QString, entry);
    const QString root = TestEnv::freshDir(QStringLiteral("swap"));
    const QString tree = root + QStringLiteral("/tree");
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/folder")));
    QVERIFY(makeFile(tree + QStringLiteral("/stored"), 0644));
    QVERIFY(makeFile(root + QStringLiteral("/outside"), 0644));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/outside-folder")));
    QCOMPARE(::chmod(QFile::encodeName(tree + QStringLiteral("/folder")).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/outside-folder")).constData(), 0755), 0);
    const QString target = root + (entry == QLatin1String("folder") ? "/outside-folder" : "/outside");
    QStringList swapped;
    // Called during the walk, just before an entry's mode is set, which makes the swap happen at
    // the same point in each run.
    FileUtils::setBeforeModeChange([&](const QString &path) {
        // Swaps once. A further call for the same name would otherwise move the link away and put
        // another in its place.
        if (QFileInfo(path).fileName() != entry || !swapped.isEmpty())
            return;
        QVERIFY(QFile::rename(path, path + QStringLiteral(".moved")));
        QVERIFY(QFile::link(target, path));
        swapped << path;
    });
    const auto reset = qScopeGuard([] { FileUtils::setBeforeModeChange({}); });

    FileUtils::restrictToOwner(tree, true);
    // Makes sure the swap really took place; without it the checks below would pass for a walk
    // that never met the entry.
    QCOMPARE(swapped.size(), 1);
    // Had the link been followed, the target would now be 0700 or 0600.
    QCOMPARE(modeOf(target), entry == QLatin1String("folder") ? 0755 : 0644);
    QCOMPARE(QFileInfo(tree + QLatin1Char('/') + entry).symLinkTarget(), target);
}

void TestFileUtils::userFoldersAreWalkedOnce()
{
    // The first start closes everything in the client's folders; later
    // starts close the folders themselves and leave what is inside, which
    // the client writes private.
    const QString data = Utils::dataDir();
    const QString stored = Utils::filesDir() + QStringLiteral("a/b/stored");
    QVERIFY(QDir().mkpath(QFileInfo(stored).path()));
    // Without the mark this counts as a first start, whatever earlier tests have done.
    QFile::remove(FileUtils::ownerOnlyWalkMark());
    QVERIFY(makeFile(stored, 0644));
    QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0755), 0);

    // An empty result means that no entry stayed open to others.
    QVERIFY(FileUtils::restrictUserFoldersToOwner().isEmpty());
    QCOMPARE(modeOf(stored), 0600);
    QCOMPARE(modeOf(data), 0700);
    QVERIFY(QFile::exists(FileUtils::ownerOnlyWalkMark()));

    // Opens the file and the folder again. The next call must close the folder and leave the file
    // at 0644, which shows that it did not walk through the contents.
    QCOMPARE(::chmod(QFile::encodeName(stored).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    QVERIFY(FileUtils::restrictUserFoldersToOwner().isEmpty());
    QCOMPARE(modeOf(data), 0700);
    QCOMPARE(modeOf(stored), 0644);

    // Without the mark (a walk that failed, or an older version) it walks again.
    QVERIFY(QFile::remove(FileUtils::ownerOnlyWalkMark()));
    QVERIFY(FileUtils::restrictUserFoldersToOwner().isEmpty());
    QCOMPARE(modeOf(stored), 0600);
}

void TestFileUtils::walkEndsWhereEntriesStayOpen_data()
{
    QTest::addColumn<bool>("otherOwner"); // the refused files belong to another user
    QTest::addColumn<int>("error"); // what changing their modes gives
    QTest::addColumn<int>("refused"); // how many of the stored files
    QTest::newRow("a file another user left: named, walked once") << true << int(EPERM) << 1;
    QTest::newRow("a file system without permissions: counted, the first named, walked once")
        << false << int(EOPNOTSUPP) << 14;
}

// One stored file whose mode cannot be changed (another user's, or on a file
// system without permissions) no longer makes every start walk all files
// again: the walk ends, leaves its mark, and says what stays open, and why,
// once.
void TestFileUtils::walkEndsWhereEntriesStayOpen()
{
    QFETCH(bool, otherOwner);
    QFETCH(int, error);
    QFETCH(int, refused);
    QFile::remove(FileUtils::ownerOnlyWalkMark());
    const QString folder = Utils::filesDir() + QStringLiteral("walk/");
    // Removes what an earlier row or run left, since the counts below take in whatever the walk
    // meets.
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    QStringList stuck;
    for (int i = 0; i < refused; ++i) {
        stuck << folder + QStringLiteral("stuck%1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(makeFile(stuck.last(), 0644));
        // Only the first row changes the owner, which needs root. The skip ends that row alone,
        // and the other still runs.
        if (otherOwner && ::chown(QFile::encodeName(stuck.last()).constData(), 54321, 54321) != 0)
            QSKIP("giving a file to another user takes root");
    }
    const QString open = folder + QStringLiteral("open");
    QVERIFY(makeFile(open, 0644));
    QStringList tried;
    // A result other than 0 stands for the error of the mode change, so a file system without
    // permissions need not be at hand. The paths tried are kept for the second call.
    FileUtils::setModeChangeFault([&](const QString &path) {
        tried << path;
        return stuck.contains(path) ? error : 0;
    });
    const auto reset = qScopeGuard([] { FileUtils::setModeChangeFault({}); });

    const FileUtils::NotPrivate found = FileUtils::restrictUserFoldersToOwner();
    // The mark is left although some files were refused; otherwise the next start would walk again
    // and meet the same refusals.
    QVERIFY(QFile::exists(FileUtils::ownerOnlyWalkMark()));
    // A refusal does not end the walk: the ordinary file beside the stuck ones is closed.
    QCOMPARE(modeOf(open), 0600);
    const FileUtils::NotPrivate::Cause cause
        = otherOwner ? FileUtils::NotPrivate::OtherOwner : FileUtils::NotPrivate::Refused;
    const FileUtils::NotPrivate::Cause other
        = otherOwner ? FileUtils::NotPrivate::Refused : FileUtils::NotPrivate::OtherOwner;
    QCOMPARE(found.count(cause), refused);
    QCOMPARE(found.count(other), 0);
    // The first ones met are named, in the folder's order.
    const QStringList named = found.named(cause);
    // The count covers every refused file, but the names stop at kNamed: one refused file gives
    // one name, fourteen give the smaller of 14 and that limit.
    QCOMPARE(named.size(), qMin(refused, int(FileUtils::NotPrivate::kNamed)));
    for (const QString &path : named)
        QVERIFY2(stuck.contains(path), qPrintable(path));
    // A set drops duplicates, so equal sizes mean that no file is named twice.
    QCOMPARE(QSet<QString>(named.cbegin(), named.cend()).size(), named.size());

    // The next start leaves what is inside alone, and has nothing to tell.
    tried.clear();
    QVERIFY(FileUtils::restrictUserFoldersToOwner().isEmpty());
    // Only paths inside the walked folder must be absent; the client's folders themselves are
    // closed on each start and may be in the list.
    QCOMPARE(tried.filter(folder), QStringList());
    // Takes the refused files away, so that a later walk over the same files folder does not meet
    // them.
    QVERIFY(QDir(folder).removeRecursively());
}

void TestFileUtils::ownerOnlyFolderAndFileWhateverTheUmask()
{
    const QString root = TestEnv::freshDir(QStringLiteral("owner-only"));
    // This umask would give new folders 0755 and new files 0644, so the owner-only modes below
    // must have been asked for.
    const mode_t saved = ::umask(022);
    const auto reset = qScopeGuard([saved] { ::umask(saved); });
    QVERIFY(FileUtils::makeOwnerOnlyFolder(root + QStringLiteral("/a/b/c")));
    // The folders in between are checked as well, not just the last one.
    for (const char *folder : { "/a", "/a/b", "/a/b/c" })
        QCOMPARE(modeOf(root + QLatin1String(folder)), 0700);
    // Creates the file if it is missing and returns the path to open. Doing so before QSettings
    // gets it matters, as QSettings would create it with the mode the umask allows.
    const QString settings = FileUtils::ownerOnlyFile(root + QStringLiteral("/a/settings.ini"));
    QCOMPARE(modeOf(settings), 0600);
    {
        // QSettings writes its values out when it is destroyed, at the end of this block, so the
        // checks after it read the file and not a cache of pending changes.
        QSettings written(settings, QSettings::IniFormat);
        written.setValue(QStringLiteral("key"), 1);
    }
    QCOMPARE(QSettings(settings, QSettings::IniFormat).value(QStringLiteral("key")).toInt(), 1);
    // Checked a second time because saving may put a new file in place of the old one, and the
    // mode has to survive that.
    QCOMPARE(modeOf(settings), 0600);
    // An existing file is left as it is.
    QVERIFY(makeFile(root + QStringLiteral("/open"), 0644));
    FileUtils::ownerOnlyFile(root + QStringLiteral("/open"));
    QCOMPARE(modeOf(root + QStringLiteral("/open")), 0644);
    // The process umask itself is untouched.
    QCOMPARE(::umask(022), mode_t(022));
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
