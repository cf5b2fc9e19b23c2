// Opening and saving a stored attachment through the engine: the decrypted
// copy, with and without an application password, lands under the base name
// of the sender's name and never outside its folder; the desktop's answer is
// the answer. Removing an account forgets its account type.
#include "Attachment.h"
#include "AttachmentFiles.h"
#include "CryptFileDevice.h"
#include "Email.h"
#include "FileNames.h"
#include "LogCapture.h"
#include "Manager.h"
#include "PasswordHolder.h"
#include "Profile.h"
#include "StoreRemovals.h"
#include "StoredFiles.h"
#include "TempFolders.h"
#include "TestEnv.h"
#include "UserPrompt.h"
#include "Utils.h"

#include <QDesktopServices>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtConcurrent>
#include <QtTest>

namespace {

// Stands for the desktop's default program.
class Desktop : public QObject
{
    Q_OBJECT
public slots:
    // setUrlHandler() calls this slot by its name, given as the string "open", so renaming it
    // breaks the tests without a compile error.
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

// Answers the save and folder dialogs.
class DialogAnswers : public UserPrompt
{
public:
    // Only the text is kept here, while the two dialogs below record caption and start path joined
    // by a bar.
    void warning(QWidget *, const QString &, const QString &text) override { warnings << text; }
    void information(QWidget *, const QString &, const QString &) override { }
    bool question(QWidget *, const QString &, const QString &) override { return false; }
    QString saveFileName(QWidget *, const QString &caption, const QString &path, const QString &) override
    {
        asked << caption + QLatin1Char('|') + path;
        return fileAnswer;
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &dir, QFileDialog::Options) override
    {
        asked << caption + QLatin1Char('|') + dir;
        return folderAnswer;
    }
    QStringList asked;
    QStringList warnings;
    // An empty answer stands for a cancelled dialog. init() does not clear the answers, so a test
    // that sets one has to reset it.
    QString fileAnswer;
    QString folderAnswer;
};

// Test data in which a misplaced block shows. The first term alone repeats every 256 bytes, so all
// blocks of 4096 would be equal; the second adds one per block. Byte 0 is 0 and byte 4096 is 1.
// The pattern starts over after 1 MiB.
QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + i / 4096) & 0xff);
    return data;
}

// A file that cannot be opened yields a marker text, so it is never mistaken for an existing empty
// file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Counts how often the resolver is really asked, which makes a remembered account type visible.
int g_resolverCalls = 0;
int registeredResolver(const QString &)
{
    ++g_resolverCalls;
    return 3;
}

} // namespace

class TestAttachmentCopies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void opensDecryptedCopy_data();
    void opensDecryptedCopy();
    void noProgramIsNoSuccess();
    void missingStoredFileLeavesAnEmptyCopy();
    void plantedLinkIsRefused();
    void savesStayInTheFolder_data();
    void savesStayInTheFolder();
    void saveDialogs_data();
    void saveDialogs();
    void damagedStoredFileIsSaidNotShown_data();
    void damagedStoredFileIsSaidNotShown();
    void shownSizeIsTheContentSize_data();
    void shownSizeIsTheContentSize();
    void attachmentsOfConversation();
    void accountRemovalForgetsItsType();

private:
    // A stored attachment of m_emailId holding data under the current password.
    int storeAttachment(const QString &shownName, const QByteArray &data, const QString &storedName = QString());
    // The returned item belongs to m_model; callers must not delete it.
    QStandardItem *itemFor(int attachmentId);

    Desktop m_desktop;
    DialogAnswers m_prompt;
    QStandardItemModel m_model;
    // Both ids are filled in by initTestCase() and shared by the tests; the stored attachments
    // hang on this one email.
    int m_profileId = 0;
    int m_emailId = 0;
};

// Wipes the folders, starts the engine and adds the one profile and email that the other tests
// use. The folders go first, so that the store is opened on empty ground.
void TestAttachmentCopies::initTestCase()
{
    // A fresh store and file folder for this run.
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    QVERIFY(QDir(appTempDirPath()).removeRecursively());
    // The spy is connected before the event loop runs again; wait() then runs the loop until
    // started() arrives or 30 seconds have passed.
    QSignalSpy started(Manager::instance(), SIGNAL(started()));
    QVERIFY(started.wait(30000));
    Profile profile;
    profile.setProfileName(QStringLiteral("Bob"));
    profile.setEmail(QStringLiteral("bob@example.org"));
    profile.setIsActiveProfile(true);
    QVERIFY(Manager::instance()->addProfile(&profile));
    // The id is read after addProfile(), which gets a pointer to the object and fills the id in.
    m_profileId = profile.id();
    Email email;
    email.setProfileId(m_profileId);
    email.setSubject(QStringLiteral("files"));
    QVERIFY(Manager::instance()->addEmail(&email));
    m_emailId = email.id();
    UserPrompt::install(&m_prompt);
}

// Takes back the global hooks, since the desktop and prompt objects are members of this test and
// end with it. The engine goes last.
void TestAttachmentCopies::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    UserPrompt::install(nullptr);
    delete Manager::instance();
}

// Runs before each test function and again before each data row. It puts the URL handler back,
// which one test removes, and returns to an empty password, so that a row wanting encryption has
// to set its own.
void TestAttachmentCopies::init()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_desktop, "open");
    m_desktop.opened.clear();
    m_prompt.asked.clear();
    m_prompt.warnings.clear();
    PasswordHolder::instance()->setPassword(QByteArray());
}

// Writes the stored file with the current password and salt, then records it in the store. The
// result is the new id, or 0 if either step fails. Tests that need the path of the stored file
// pass a name of their own; otherwise a fresh UUID without braces is used.
int TestAttachmentCopies::storeAttachment(const QString &shownName, const QByteArray &data, const QString &storedName)
{
    const QString name = storedName.isEmpty() ? Utils::newUuid().remove('{').remove('}') : storedName;
    const QString relative = relativeStoragePath(name);
    // Opening a file does not create its folder, so that is made first.
    QDir().mkpath(QFileInfo(Utils::filesDirFilePath(relative)).path());
    // Null data writes no file and leaves a record that points nowhere; empty but non-null data
    // writes a stored file with no content.
    if (!data.isNull()) {
        // The device lives only inside this block and is gone before the attachment is recorded,
        // so nobody reads the file while it is being written.
        CryptFileDevice out(Utils::filesDirFilePath(relative), PasswordHolder::instance()->password(),
            PasswordHolder::instance()->salt());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size())
            return 0;
    }
    Attachment attachment(0, m_emailId, relative, shownName, Attachment::FileAttachment, true);
    return Manager::instance()->addAttachment(&attachment) ? attachment.id() : 0;
}

QStandardItem *TestAttachmentCopies::itemFor(int attachmentId)
{
    auto *item = new QStandardItem(QStringLiteral("attachment"));
    // The id is the only link to the attachment; the functions under test look up the rest in the
    // store.
    item->setData(attachmentId, AttachmentIdRole);
    m_model.appendRow(item);
    return item;
}

// Each row gives the sender's name and the file name expected on disk, with and without a
// password.
void TestAttachmentCopies::opensDecryptedCopy_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("plain store") << QByteArray() << "report.pdf"
                                 << "report.pdf";
    QTest::newRow("encrypted store") << QByteArrayLiteral("secret") << "report.pdf"
                                     << "report.pdf";
    QTest::newRow("name climbing out") << QByteArray() << "../../.bashrc"
                                       << ".bashrc";
    QTest::newRow("absolute name") << QByteArrayLiteral("secret") << "/etc/cron.d/job"
                                   << "job";
    QTest::newRow("backslash name") << QByteArray() << "a\\..\\b"
                                    << "b";
    // Nothing usable remains of this name, so a fixed one takes its place.
    QTest::newRow("dot dot") << QByteArray() << ".."
                             << "attachment";
}

void TestAttachmentCopies::opensDecryptedCopy()
{
    QFETCH(QByteArray, password);
    QFETCH(QString, shown);
    QFETCH(QString, fileName);
    PasswordHolder::instance()->setPassword(password);
    // 2097157 bytes: large, and 5 bytes past a multiple of 16, so the encrypted file ends in a
    // partly filled block.
    const QByteArray data = content(2 * 1024 * 1024 + 5);
    const int id = storeAttachment(shown, data);
    QVERIFY(id);
    // Made absolute, as the opened path is compared with it as plain text.
    const QString before = QDir(attachmentsTempDirPath()).absolutePath();
    QVERIFY(openAttachWithDefaultProgram(itemFor(id)));
    QCOMPARE(m_desktop.opened.size(), 1);
    const QString opened = m_desktop.opened.first().toLocalFile();
    QCOMPARE(QFileInfo(opened).fileName(), fileName);
    // The slash is part of the comparison; without it a neighbouring folder whose name merely
    // starts the same would pass.
    QVERIFY(opened.startsWith(before + QLatin1Char('/')));
    QVERIFY(readFile(opened) == data);
}

// Without the handler the request goes on to the platform, and its refusal has to come back as
// false. The next init() installs the handler again.
void TestAttachmentCopies::noProgramIsNoSuccess()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const int id = storeAttachment(QStringLiteral("notes.txt"), "text");
    QVERIFY(!openAttachWithDefaultProgram(itemFor(id)));
}

void TestAttachmentCopies::missingStoredFileLeavesAnEmptyCopy()
{
    // A fixed stored name lets the test work out the path of the copy by itself.
    const QString stored = QStringLiteral("mi55ing");
    const int id = storeAttachment(QStringLiteral("gone.txt"), QByteArray(), stored);
    LogCapture log;
    QVERIFY(!openAttachWithDefaultProgram(itemFor(id)));
    QVERIFY(m_desktop.opened.isEmpty());
    const QString copy = attachmentTempFilePath(relativeStoragePath(stored), QStringLiteral("gone.txt"));
    QVERIFY(QFile::exists(copy));
    QCOMPARE(QFileInfo(copy).size(), qint64(0));
    // An id that is not in the store fails too. Both failures together log the message exactly
    // once.
    QVERIFY(!openAttachWithDefaultProgram(itemFor(987654)));
    QCOMPARE(log.linesWith(QtCriticalMsg, QStringLiteral("Cannot find attachment")).size(), 1);
}

// Puts a link where the decrypted copy would be written. Its target does not exist, so writing
// through the link would create it; the target's absence shows that nothing was written.
void TestAttachmentCopies::plantedLinkIsRefused()
{
    const QString stored = QStringLiteral("li1nked");
    const int id = storeAttachment(QStringLiteral("report.pdf"), "secret data", stored);
    const QString dir = attachmentTempDirPath(relativeStoragePath(stored));
    QVERIFY(QDir().mkpath(dir));
    const QString victim = TestEnv::freshDir(QStringLiteral("victim")) + QStringLiteral("/file");
    // Folder and name are joined without a separator, so this relies on attachmentTempDirPath()
    // ending in a slash.
    QVERIFY(QFile::link(victim, dir + QStringLiteral("report.pdf")));
    QVERIFY(!openAttachWithDefaultProgram(itemFor(id)));
    QVERIFY(!QFile::exists(victim));
    QVERIFY(m_desktop.opened.isEmpty());
}

void TestAttachmentCopies::savesStayInTheFolder_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("plain name") << "photo.jpg"
                                << "photo.jpg";
    QTest::newRow("climbing out") << "../../../.profile"
                                  << ".profile";
    QTest::newRow("empty name takes the stored name") << ""
                                                      << "";
}

void TestAttachmentCopies::savesStayInTheFolder()
{
    QFETCH(QString, shown);
    QFETCH(QString, fileName);
    PasswordHolder::instance()->setPassword(QByteArrayLiteral("secret"));
    // The hash of the shown name gives each row its own stored file and its own target folder.
    const QString stored = QStringLiteral("sa") + QString::number(qHash(shown));
    // The row with no name expects the stored name, which is known only here and not in the data
    // table.
    if (fileName.isEmpty())
        fileName = stored;
    const QByteArray data = content(100000);
    const int id = storeAttachment(shown, data, stored);
    const QString base = TestEnv::freshDir(QStringLiteral("save-") + QString::number(qHash(shown)));
    const QString folder = base + QStringLiteral("/inner");
    QVERIFY(QDir().mkpath(folder));
    saveAttachmentToFolder(&m_model, itemFor(id)->index(), folder);
    QVERIFY(readFile(folder + QLatin1Char('/') + fileName) == data);
    QCOMPARE(QDir(base).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList { "inner" });
}

void TestAttachmentCopies::saveDialogs_data()
{
    QTest::addColumn<bool>("downloads");
    QTest::newRow("the dialogs start in the Downloads folder") << true;
    QTest::newRow("without a Downloads folder they start at home") << false;
}

// Goes through both dialogs twice, first with answers and then cancelled, and checks where they
// start and what they write.
void TestAttachmentCopies::saveDialogs()
{
    QFETCH(bool, downloads);
    const QString downloadsDir = QDir::homePath() + QStringLiteral("/Downloads");
    // Removes Downloads in the home directory with everything in it, here and again on leaving, so
    // the run needs a home directory of its own.
    QDir(downloadsDir).removeRecursively();
    if (downloads)
        QVERIFY(QDir().mkpath(downloadsDir));
    // A failing QVERIFY returns from the function at once; the guard still removes the folder
    // then.
    const auto cleanUp = qScopeGuard([downloadsDir] { QDir(downloadsDir).removeRecursively(); });
    const QString start = downloads ? downloadsDir : QDir::homePath();
    // If the two were the same, a dialog that simply starts in the working directory would pass as
    // well.
    QVERIFY(start != QDir::currentPath());

    const QByteArray data = content(5000);
    const int first = storeAttachment(QStringLiteral("one.txt"), data);
    const int second = storeAttachment(QStringLiteral("two.txt"), data);
    const QString folder = TestEnv::freshDir(QStringLiteral("dialogs"));
    m_prompt.asked.clear();
    m_prompt.fileAnswer = folder + QStringLiteral("/chosen.txt");
    saveAttachmentAs(&m_model, itemFor(first)->index());
    QCOMPARE(m_prompt.asked, QStringList { "Save Attachment|" + start + "/one.txt" });
    QVERIFY(readFile(m_prompt.fileAnswer) == data);

    m_prompt.asked.clear();
    m_prompt.folderAnswer = folder;
    saveAttachmentsToFolder(&m_model, { itemFor(first)->index(), itemFor(second)->index() });
    // Two attachments lead to one question: the folder is chosen once for all of them.
    QCOMPARE(m_prompt.asked, QStringList { "Select Folder to Save Attachments|" + start });
    QVERIFY(readFile(folder + QStringLiteral("/one.txt")) == data);
    QVERIFY(readFile(folder + QStringLiteral("/two.txt")) == data);

    // Cancelled dialogs save nothing.
    m_prompt.fileAnswer.clear();
    m_prompt.folderAnswer.clear();
    saveAttachmentAs(&m_model, itemFor(first)->index());
    saveAttachmentsToFolder(&m_model, { itemFor(second)->index() });
    // The three files are chosen.txt, one.txt and two.txt from the answered dialogs; the cancelled
    // ones added none.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
}

void TestAttachmentCopies::damagedStoredFileIsSaidNotShown_data()
{
    QTest::addColumn<int>("cut"); // bytes cut off the stored file's end
    QTest::addColumn<bool>("flipLast"); // the final block's last byte changed
    // Cutting 7 bytes leaves a broken 16-byte block. Cutting 16 leaves whole blocks, so the length
    // looks right and only the padding at the end can give the damage away.
    QTest::newRow("cut inside a block") << 7 << false;
    QTest::newRow("cut to whole blocks") << 16 << false;
    QTest::newRow("bad final padding") << 0 << true;
}

void TestAttachmentCopies::damagedStoredFileIsSaidNotShown()
{
    QFETCH(int, cut);
    QFETCH(bool, flipLast);
    PasswordHolder::instance()->setPassword(QByteArrayLiteral("secret"));
    // Gives each row its own file: "da7", "da16" and "da0f".
    const QString stored = QStringLiteral("da") + QString::number(cut) + (flipLast ? "f" : "");
    const int id = storeAttachment(QStringLiteral("report.pdf"), content(100000), stored);
    QVERIFY(id);
    const QString path = Utils::filesDirFilePath(relativeStoragePath(stored));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.chop(cut);
    // XOR with a value other than zero changes the byte whatever it was.
    if (flipLast)
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x5a);
    // resize(0) also moves the position back to the start. The bytes read above have left it at
    // the old end, and writing there would put a gap before the data.
    QVERIFY(file.resize(0) && file.write(bytes) == bytes.size());
    file.close();

    // Opening: no program is started, the user is told, no copy is left.
    QWidget parent;
    // This variant reports failure through the installed prompt, so the warning can be read from
    // m_prompt.
    openAttachmentOrWarn(&parent, itemFor(id));
    QVERIFY(m_desktop.opened.isEmpty());
    QCOMPARE(m_prompt.warnings, QStringList { "The stored file is damaged: report.pdf" });
    QVERIFY(!QFile::exists(attachmentTempFilePath(relativeStoragePath(stored), QStringLiteral("report.pdf"))));

    // Saving: the same, and no part of the file in the folder.
    const QString folder = TestEnv::freshDir(QStringLiteral("damaged-") + stored);
    saveAttachmentToFolder(&m_model, itemFor(id)->index(), folder);
    m_prompt.fileAnswer = folder + QStringLiteral("/chosen.pdf");
    saveAttachmentAs(&m_model, itemFor(id)->index());
    // One warning from opening, one from saving to the folder and one from the save dialog: each
    // attempt tells the user anew.
    QCOMPARE(m_prompt.warnings.size(), 3);
    QCOMPARE(m_prompt.warnings.last(), QStringLiteral("The stored file is damaged: report.pdf"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    m_prompt.fileAnswer.clear();
    PasswordHolder::instance()->setPassword(QByteArray());
}

void TestAttachmentCopies::shownSizeIsTheContentSize_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty file") << 0;
    QTest::newRow("less than one cipher block") << 5;
    QTest::newRow("five thousand bytes") << 5000;
    QTest::newRow("more than one copy block") << 900000;
}

// The stored file is encrypted (a header and whole blocks): the size shown
// is that of the content the user gets when saving it.
void TestAttachmentCopies::shownSizeIsTheContentSize()
{
    QFETCH(int, size);
    PasswordHolder::instance()->setPassword(QByteArrayLiteral("secret"));
    // The empty row needs data that is empty but not null, since storeAttachment() writes no file
    // for null.
    const int id
        = storeAttachment(QStringLiteral("sized.bin"), content(size).isEmpty() ? QByteArray("") : content(size));
    QVERIFY(id > 0);
    const Attachment attachment = Manager::instance()->attachment(id);
    // Makes sure the two sizes differ, so the next check cannot pass by reading the size of the
    // stored file. This holds for the empty row too, because of the header.
    QVERIFY(QFileInfo(Utils::filesDirFilePath(attachment.relativeFilePath())).size() != size);
    QCOMPARE(attachmentFileSize(attachment), qint64(size));
}

// The email has one inline image and one ordinary file, and its id is passed twice. Just the file
// comes back, and only once.
void TestAttachmentCopies::attachmentsOfConversation()
{
    Email other;
    other.setProfileId(m_profileId);
    QVERIFY(Manager::instance()->addEmail(&other));
    Attachment inlineImage(
        0, other.id(), relativeStoragePath(QStringLiteral("im1")), "i.png", Attachment::InlineImage, true);
    QVERIFY(Manager::instance()->addAttachment(&inlineImage));
    Attachment file(
        0, other.id(), relativeStoragePath(QStringLiteral("fi1")), "f.txt", Attachment::FileAttachment, true);
    QVERIFY(Manager::instance()->addAttachment(&file));
    bool ok = false;
    const QList<Attachment> list = attachmentsOfEmails({ other.id(), other.id() }, &ok);
    QVERIFY(ok);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().id(), file.id());
    // With no emails the list is empty and ok stays false, so a caller can tell this from a
    // successful search.
    ok = false;
    QVERIFY(attachmentsOfEmails({}, &ok).isEmpty());
    QVERIFY(!ok);
}

// Follows the remembered account type through a removal. Two lookups cost one resolver call; after
// the removal the next lookup asks again, which brings the count to 2.
void TestAttachmentCopies::accountRemovalForgetsItsType()
{
    Utils::setAccountTypeResolver(&registeredResolver);
    Profile profile;
    profile.setProfileName(QStringLiteral("Carol"));
    profile.setEmail(QStringLiteral("carol@example.org"));
    QVERIFY(Manager::instance()->addProfile(&profile));
    QCOMPARE(Utils::accountType(profile.email()), 3);
    QCOMPARE(Utils::accountType(profile.email()), 3);
    QCOMPARE(g_resolverCalls, 1);
    // The main window runs the removal on the thread pool.
    QFuture<bool> removal = QtConcurrent::run(&removeProfileFromDb, profile.id());
    // QTRY_VERIFY keeps handling events while it waits, so this thread is not blocked during the
    // removal.
    QTRY_VERIFY(removal.isFinished());
    QVERIFY(removal.result());
    QVERIFY(!Manager::instance()->profile(profile.id()).isValid());
    QCOMPARE(Utils::accountType(profile.email()), 3);
    QCOMPARE(g_resolverCalls, 2);
    // Removing the same profile again reports failure, as it is no longer there.
    QVERIFY(!removeProfileFromDb(profile.id()));
    // The resolver is global, so it is taken out again for whatever runs after this test.
    Utils::setAccountTypeResolver(nullptr);
}

// The classes with Q_OBJECT are defined in this source file and not in a header, so the moc output
// is included after them.
QTEST_MAIN(TestAttachmentCopies)
#include "tst_attachmentcopies.moc"
