/*
 * Drives the data-import wizard through its real widgets and checks the pages, the stored messages
 * and contacts, and the temp folders it leaves. A scripted prompt answers in place of the file
 * dialog and the message boxes and records each of them as one string, which the tests compare.
 * One archive and two accounts, made once at the start, serve the whole run, while a few tests
 * feed a single page without a wizard. QtTest runs the slots in the order of their declaration,
 * and that order matters, since the last one empties the profile table.
 */
#include "../transfer/ExportFixture.h"
#include "FormCheck.h"
#include "ImportDataWizard.h"
#include "ImportPageFinished.h"
#include "ImportPageSelectContacts.h"
#include "ImportPageSelectDataTypes.h"
#include "ImportPageUnzipProgress.h"
#include "Manager.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "TreeCheckState.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

using namespace ExportTest;

namespace {

// Answers the open-file dialog at once, without showing one. The call is recorded in boxes as
// "open|caption|dir|filter", so a test can check what the dialog would have proposed.
class WizardPrompt : public ScriptedPrompt
{
public:
    QString openFileName(QWidget *, const QString &caption, const QString &dir, const QString &filter) override
    {
        // The three-argument arg() fills all markers in one pass, so a percent sign and digit
        // inside a path are not taken for a marker.
        boxes << QStringLiteral("open|%1|%2|%3").arg(caption, dir, filter);
        return openPath;
    }
    // Handed back as the user's choice. It keeps its value from one test to the next, so a test
    // that clicks Browse sets it first; cleared, it stands for a dialog the user cancelled.
    QString openPath;
};

// Flattens the tree to one string for each top-level item, in tree order: the bare name for an
// item without children, otherwise the name with its children in brackets, as in
// "Messages[Inbox,Projects,Sent]". Levels below the children are left out.
QStringList treeTexts(QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = tree->topLevelItem(i);
        QStringList children;
        for (int j = 0; j < top->childCount(); ++j)
            children << top->child(j)->text(0);
        out << (children.isEmpty() ? top->text(0) : top->text(0) + "[" + children.join(',') + "]");
    }
    return out;
}

// Looks through all levels of the tree for an item with exactly this text and gives the first
// match, or nullptr when there is none. A text that occurs twice would make the result depend on
// the tree order, so the folder names in the archive are all different.
QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &text)
{
    const QList<QTreeWidgetItem *> items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

// A minimal raw message in which only the subject varies, so the tests can recognise stored
// messages by it. Lines end in CRLF, and the empty line separates the headers from the body.
QByteArray message(const QByteArray &subject)
{
    return "From: Bob <bob@x.org>\r\nSubject: " + subject
        + "\r\nDate: Tue, 03 Mar 2026 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

// Writes an archive with Python's zipfile: name, content pairs.
bool writeArchive(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    // The script runs through "python3 -c", where sys.argv[1] is the first argument after the
    // script, here the archive path.
    QString script = QStringLiteral("import sys, zipfile, base64\nz = zipfile.ZipFile(sys.argv[1], 'w', "
                                    "zipfile.ZIP_DEFLATED)\n");
    for (const auto &entry : entries) {
        // The content travels as base64, so its quotes and line breaks cannot disturb the Python
        // source. The entry name goes in as it is between single quotes and must therefore hold no
        // quote or backslash.
        script += QStringLiteral("z.writestr(%1, base64.b64decode('%2'))\n")
                      .arg("'" + entry.first + "'", QString::fromLatin1(entry.second.toBase64()));
    }
    script += "z.close()\n";
    // execute() waits for the process and gives its exit code, or a negative number when python3
    // cannot be started or crashes, so both cases come back as false.
    return QProcess::execute("python3", { "-c", script, path }) == 0;
}

} // namespace

// Slots with a _data partner run once for each row of it. The store, the manager and the prompt
// live through all tests, so what one test leaves in them is seen by the next.
class TestImportDataWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dataTypesTree_data();
    void dataTypesTree();
    void wholeRun();
    void archiveOfAnyNameOrTyped_data();
    void archiveOfAnyNameOrTyped();
    void proposedArchive_data();
    void proposedArchive();
    void failedExtraction();
    void unreadableContactsFileIsNamed();
    void stopQuestion_data();
    void stopQuestion();
    void everyErrorIsListed();
    void preselectedAccount_data();
    void preselectedAccount();
    // Last: it removes the accounts.
    void noAccountCannotStart();

private:
    // Clicks the button instead of calling next(), so a disabled Next keeps the wizard on its
    // page, as it would for a user.
    void clickNext(QWizard *wizard) { QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton); }

    // Made in initTestCase and owned by this object through plain pointers; cleanupTestCase
    // deletes both.
    Store *m_store = nullptr;
    Manager *m_manager = nullptr;
    WizardPrompt m_prompt;
    // Profile ids of the two accounts. Ann is added first and so is the account the wizard falls
    // back to.
    int m_ann = 0;
    int m_bob = 0;
    // Fresh folder for this run. It holds the shared archive, and the tests put their temp folders
    // under it, each with a name of its own.
    QString m_dir;
    QString m_archive;
};

void TestImportDataWizard::initTestCase()
{
    m_store = new Store;
    m_ann = m_store->addProfile("ann@norvane.example", "Ann", "Lee");
    m_bob = m_store->addProfile("bob@norvane.example", "Bob", "Roe");
    m_dir = TestEnv::freshDir("importwizard");
    m_archive = m_dir + "/data.nma";
    // The paths inside the archive decide what the wizard offers: each folder under Messages
    // becomes a child of the Messages item, and the contacts file gives the Contacts item. The
    // four messages have different subjects, so wholeRun can tell which folders were imported.
    QVERIFY(writeArchive(m_archive,
        { { "Contacts/contacts.csv",
              "Email Home,First Name,Middle Name,Last Name\nann@x.org,Ann,,Lee\nbob@x.org,Bob,,Roe\n" },
            { "Messages/Inbox/1", message("in one") }, { "Messages/Inbox/2", message("in two") },
            { "Messages/Projects/1", message("project") }, { "Messages/Sent/1", message("sent") } }));
    m_manager = Manager::instance();
    // The wait counts only a signal that arrives while it runs, so nothing that handles events may
    // be put between getting the manager and waiting. After 20 seconds without the signal the
    // whole run fails here.
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
    UserPrompt::install(&m_prompt);
}

void TestImportDataWizard::cleanupTestCase()
{
    // The prompt is a member of this object, so it is uninstalled before the object goes. The
    // manager is then deleted before the store, the reverse of the order in which they were made.
    UserPrompt::install(nullptr);
    delete m_manager;
    delete m_store;
}

// uncheck lists the items to clear, in that order; the other columns are what the page must report
// afterwards. nextId is 4 when the contacts page follows and 5 when it is skipped, and anything is
// the value carried by the last selectionChanged signal.
void TestImportDataWizard::dataTypesTree_data()
{
    QTest::addColumn<QStringList>("uncheck");
    QTest::addColumn<QString>("messagesState");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("contacts");
    QTest::addColumn<int>("nextId");
    QTest::addColumn<bool>("anything");

    const QStringList all = { "Inbox", "Projects", "Sent" };
    QTest::newRow("everything chosen leads to the contacts page")
        << QStringList() << "checked" << all << true << 4 << true;
    QTest::newRow("one of three folders unchecked leaves Messages partly chosen")
        << QStringList { "Projects" } << "partial" << QStringList { "Inbox", "Sent" } << true << 4 << true;
    QTest::newRow("unchecking Messages unchecks every folder")
        << QStringList { "Messages" } << "unchecked" << QStringList() << true << 4 << true;
    QTest::newRow("without Contacts the contacts page is skipped")
        << QStringList { "Contacts" } << "checked" << all << false << 5 << true;
    // Clearing the three folders one after the other must also clear their parent. With Contacts
    // cleared as well nothing is left to import, so this is the one row that expects false from
    // the signal.
    QTest::newRow("every folder unchecked unchecks Messages") << QStringList { "Inbox", "Projects", "Sent", "Contacts" }
                                                              << "unchecked" << QStringList() << false << 5 << false;
}

void TestImportDataWizard::dataTypesTree()
{
    QFETCH(QStringList, uncheck);
    QFETCH(QString, messagesState);
    QFETCH(QStringList, folders);
    QFETCH(bool, contacts);
    QFETCH(int, nextId);
    QFETCH(bool, anything);

    // The page works on an extracted folder, so the archive is unpacked here directly and no
    // wizard is needed.
    const QString folder = TestEnv::freshDir("types");
    QVERIFY(ImportPageUnzipProgress::extractDir(m_archive, folder, QString()));
    ImportPageSelectDataTypes page;
    page.setDataDir(folder);
    QTreeWidget *tree = page.tree();
    QCOMPARE(treeTexts(tree), QStringList({ "Messages[Inbox,Projects,Sent]", "Contacts" }));
    QSignalSpy changed(&page, &ImportPageSelectDataTypes::selectionChanged);
    for (const QString &text : uncheck) {
        QTreeWidgetItem *item = findItem(tree, text);
        QVERIFY(item);
        // Setting the state from code emits no itemClicked, so the slot is called by hand
        // afterwards. The state has to be changed first, as it would be after a user's click.
        item->setCheckState(0, Qt::Unchecked);
        page.onItemClicked(item, 0);
    }
    QTreeWidgetItem *messages = findItem(tree, "Messages");
    const Qt::CheckState expected = messagesState == "checked" ? Qt::Checked
        : messagesState == "partial"                           ? Qt::PartiallyChecked
                                                               : Qt::Unchecked;
    QCOMPARE(messages->checkState(0), expected);
    QCOMPARE(page.selectedFolders(), folders);
    QCOMPARE(page.importContacts(), contacts);
    QCOMPARE(page.nextId(), nextId);
    // The first row unchecks nothing, so the spy may be empty, and last() must not be called on an
    // empty list.
    if (!uncheck.isEmpty())
        QCOMPARE(changed.last().first().toBool(), anything);

    // Checking Messages again checks all three.
    messages->setCheckState(0, Qt::Checked);
    page.onItemClicked(messages, 0);
    // Asks for the state of the folders and not of the Messages box, which the test has just set
    // itself.
    QCOMPARE(ImportExportUtils::childrenCheckState(messages), Qt::Checked);
    QCOMPARE(page.selectedFolders().size(), 3);

    // No Messages and no contacts file: an empty tree.
    page.setDataDir(TestEnv::freshDir("types-empty"));
    // The page is the one filled before, so this also shows that setDataDir removes the items of
    // the previous folder.
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(page.nextId(), 5);
}

// One import from the first page to the closed wizard: choose Bob, pick the archive, go back once,
// leave out Sent, and let it run. Afterwards the store must hold just the chosen folders and the
// temp folder must be empty.
void TestImportDataWizard::wholeRun()
{
    const QString temp = m_dir + "/run";
    m_prompt.boxes.clear();
    // The wizard deletes itself when it closes, and the QPointer turns null at that moment, which
    // is how the end of this test sees it gone.
    QPointer<ImportDataWizard> wizard = new ImportDataWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setTempParent(temp);
    wizard->show();
    QCOMPARE(wizard->windowTitle(), QStringLiteral("Import Data Wizard"));
    QCOMPARE(int(wizard->wizardStyle()), 4);
    auto *combo = wizard->findChild<QComboBox *>("comboBox");
    QCOMPARE(combo->count(), 2);
    // Picks Bob, the second account, not the one shown by default. The messages are looked up
    // under m_bob later, so an import that ignored the choice would fail there.
    combo->setCurrentIndex(1);

    // The archive page: Next only with a path.
    clickNext(wizard);
    QCOMPARE(wizard->currentId(), int(ImportDataWizard::ArchivePage));
    QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
    m_prompt.openPath = m_archive;
    // The scripted prompt answers inside the click, so the path is already in the field when
    // mouseClick returns.
    QTest::mouseClick(wizard->findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    // Without a Documents folder the dialog starts at home, never in the
    // working folder.
    QVERIFY(!QFileInfo::exists(QDir::homePath() + "/Documents"));
    QCOMPARE(m_prompt.boxes.last(),
        QStringLiteral("open|Select NorvaneMail exported data file|%1|NorvaneMail Archive (*.nma);;All files (*)")
            .arg(QDir::homePath()));
    QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());

    // Next extracts and shows the data types; Back lands on the archive
    // page, and Next extracts again into a new folder.
    clickNext(wizard);
    QCOMPARE(wizard->currentId(), int(ImportDataWizard::DataTypesPage));
    QCOMPARE(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList { "archive0" });
    QTest::mouseClick(wizard->button(QWizard::BackButton), Qt::LeftButton);
    QCOMPARE(wizard->currentId(), int(ImportDataWizard::ArchivePage));
    clickNext(wizard);
    QCOMPARE(wizard->currentId(), int(ImportDataWizard::DataTypesPage));
    // Going back does not remove the first extraction; both folders stay side by side until the
    // wizard is closed.
    QCOMPARE(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({ "archive0", "archive1" }));
    auto *tree = wizard->findChild<QTreeWidget *>("dataTypesTree");
    QCOMPARE(treeTexts(tree), QStringList({ "Messages[Inbox,Projects,Sent]", "Contacts" }));
    // Leaves one folder out on purpose; its message must be missing from the store at the end.
    QTreeWidgetItem *sent = findItem(tree, "Sent");
    sent->setCheckState(0, Qt::Unchecked);
    wizard->findChild<ImportPageSelectDataTypes *>()->onItemClicked(sent, 0);
    FormCheck::screenshot(wizard, "import-wizard-types");

    clickNext(wizard);
    QCOMPARE(wizard->currentId(), int(ImportDataWizard::ContactsPage));
    auto *table = wizard->findChild<QTableView *>("contactsTableView");
    QCOMPARE(table->model()->rowCount(), 2);
    QCOMPARE(table->columnWidth(0), 25);
    // The helper gives an empty string when the texts fit; otherwise its answer becomes the
    // failure message.
    const QString unfit = FormCheck::columnsFitTheirTexts(table, 1);
    QVERIFY2(unfit.isEmpty(), qPrintable(unfit));
    FormCheck::screenshot(wizard, "import-wizard-contacts");

    clickNext(wizard);
    QCOMPARE(wizard->currentId(), int(ImportDataWizard::ProgressPage));
    QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
    // The end of the import is noticed while this macro handles events, so the page change is
    // waited for, up to 30 seconds, and not expected right after the click.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(ImportDataWizard::FinishedPage), 30000);
    QCOMPARE(wizard->currentPage()->subTitle(),
        QStringLiteral("All data from your account are imported. Click Finish to close the wizard."));
    QVERIFY(!wizard->button(QWizard::CancelButton)->isEnabled());
    FormCheck::screenshot(wizard, "import-wizard-finished");

    QStringList subjects;
    for (const Email &email : m_manager->emailsList(m_bob, InboxEmail))
        subjects << email.subject();
    // Projects is not a built-in folder like the inbox, so it has to be found by name in Bob's
    // account before its messages can be listed.
    for (const Email &email :
        m_manager->emailsListInCustomFolder(m_manager->customFolderByName(m_bob, "Projects").id()))
        subjects << email.subject();
    // Sorted so that the comparison does not depend on the order in which the manager lists the
    // messages.
    subjects.sort();
    QCOMPARE(subjects, QStringList({ "in one", "in two", "project" }));
    QVERIFY(m_manager->emailsList(m_bob, SentEmail).isEmpty());
    bool ok = false;
    QCOMPARE(m_manager->contactsList(&ok).size(), 2);

    // The last page closes without a question; no extracted file stays.
    m_prompt.boxes.clear();
    wizard->close();
    QVERIFY(m_prompt.boxes.isEmpty());
    // A widget that deletes itself on close goes only when events are handled, so a plain check
    // right after close() could come too early.
    QTRY_VERIFY(wizard.isNull());
    // Both archive0 and archive1 must be gone. A missing temp folder passes as well, because its
    // listing is empty too.
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// file is where the archive is copied to; picked chooses between the dialog and typing, and typed
// is what goes into the field. In the last row the two differ: "mine.nma" typed alone must be
// found as Documents/mine.nma under the home folder.
void TestImportDataWizard::archiveOfAnyNameOrTyped_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("picked");
    QTest::addColumn<QString>("typed");
    const QString documents = QDir::homePath() + "/Documents";
    QTest::newRow("picked under another name") << m_dir + "/exported_data" << true << "";
    QTest::newRow("typed full path") << m_dir + "/typed.nma" << false << m_dir + "/typed.nma";
    QTest::newRow("typed bare name lies in Documents") << documents + "/mine.nma" << false << "mine.nma";
}

void TestImportDataWizard::archiveOfAnyNameOrTyped()
{
    // An archive written without its suffix (or renamed) is still the
    // user's: the dialog offers every file, and the field takes a typed path.
    QFETCH(QString, file);
    QFETCH(bool, picked);
    QFETCH(QString, typed);
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    // QFile::copy does not overwrite, so a file left from an earlier run would make the next line
    // fail.
    QFile::remove(file);
    QVERIFY(QFile::copy(m_archive, file));
    ImportDataWizard wizard;
    wizard.setTempParent(m_dir + "/anyname");
    wizard.show();
    clickNext(&wizard);
    QCOMPARE(wizard.currentId(), int(ImportDataWizard::ArchivePage));
    auto *field = wizard.findChild<QLineEdit *>("archivePathEdit");
    if (picked) {
        m_prompt.openPath = file;
        QTest::mouseClick(wizard.findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
        QVERIFY(m_prompt.boxes.last().endsWith("|NorvaneMail Archive (*.nma);;All files (*)"));
    } else {
        field->setFocus();
        // Types key by key, so the page reacts to each change as it does for a user, which setText
        // alone would not show.
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), typed);
        if (!QDir::isAbsolutePath(typed))
            FormCheck::screenshot(&wizard, "import-wizard-archive-typed");
    }
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    clickNext(&wizard);
    // The outcome is only noted here and checked after the clean-up. A failing QVERIFY leaves the
    // function at once and would leave the Documents folder behind for the tests that follow.
    const bool listed = wizard.currentId() == int(ImportDataWizard::DataTypesPage);
    QFile::remove(file);
    QDir(QDir::homePath() + "/Documents").removeRecursively();
    QVERIFY(listed);
    // The archive is already deleted at this point, so the tree shows what was extracted from it.
    QCOMPARE(treeTexts(wizard.findChild<QTreeWidget *>("dataTypesTree")),
        QStringList({ "Messages[Inbox,Projects,Sent]", "Contacts" }));
    // An emptied field leaves nothing to go on with.
    QTest::mouseClick(wizard.button(QWizard::BackButton), Qt::LeftButton);
    QCOMPARE(wizard.currentId(), int(ImportDataWizard::ArchivePage));
    field->clear();
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
}

void TestImportDataWizard::proposedArchive_data()
{
    // Files of the Documents folder, oldest first; the one proposed.
    QTest::addColumn<QStringList>("files");
    // Relative to the Documents folder and with its leading slash, so it can be appended as it is;
    // an empty text expects the folder itself.
    QTest::addColumn<QString>("proposed");
    QTest::newRow("no archive there: the folder alone") << QStringList() << "";
    QTest::newRow("an archive there: that archive") << QStringList { "mine.nma" } << "/mine.nma";
    QTest::newRow("two archives: the newest") << QStringList { "older.nma", "newer.nma" } << "/newer.nma";
    QTest::newRow("a file of another kind: the folder alone") << QStringList { "notes.txt" } << "";
}

void TestImportDataWizard::proposedArchive()
{
    // The dialog never proposes a file that is not there: its Open would
    // stay greyed beside the user's real archive.
    QFETCH(QStringList, files);
    QFETCH(QString, proposed);
    const QString documents = QDir::homePath() + "/Documents";
    QVERIFY(QDir().mkpath(documents));
    // Sets the file times explicitly, since files made in quick succession might not differ. With
    // two names the first is dated 100 seconds back and the second 90, so the later in the list is
    // the newer and none lies in the future.
    QDateTime time = QDateTime::currentDateTime().addSecs(-100);
    for (const QString &name : files) {
        QFile file(documents + "/" + name);
        // The files stay empty, as the dialog is cancelled and no archive is read. They are opened
        // because setFileTime works only on an open file.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        time = time.addSecs(10);
    }
    ImportDataWizard wizard;
    wizard.setTempParent(m_dir + "/proposed");
    wizard.show();
    clickNext(&wizard);
    m_prompt.openPath.clear();
    QTest::mouseClick(wizard.findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    // Removed before the check, so that a failure does not carry these files into the next row.
    QDir(documents).removeRecursively();
    // Counting from 0, part 2 of "open|caption|dir|filter" is the folder or file the dialog starts
    // at.
    QCOMPARE(m_prompt.boxes.last().section('|', 2, 2), documents + proposed);
}

// A file that is no archive takes the wizard from the archive page straight to the last page,
// where the reason stands behind Details and Back is off.
void TestImportDataWizard::failedExtraction()
{
    const QString text = m_dir + "/text.nma";
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a zip file\n");
    // Closing writes the buffered text out, so the wizard reads the whole file and not an empty
    // one.
    file.close();
    m_prompt.openPath = text;
    ImportDataWizard wizard;
    wizard.setTempParent(m_dir + "/failed");
    wizard.show();
    clickNext(&wizard);
    QTest::mouseClick(wizard.findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    clickNext(&wizard);
    QCOMPARE(wizard.currentId(), int(ImportDataWizard::FinishedPage));
    QCOMPARE(wizard.currentPage()->subTitle(), QStringLiteral("Importing finished with error."));
    QVERIFY(!wizard.findChild<QAbstractButton *>("detailsButton")->isHidden());
    QCOMPARE(
        wizard.findChild<QTextEdit *>("detailsTextEdit")->toPlainText(), QStringLiteral("Failed to extract archive"));
    QVERIFY(!wizard.button(QWizard::BackButton)->isEnabled());
    // The wizard is still open here, so a failed extraction has to remove its folder by itself
    // without waiting for the close.
    QCOMPARE(QDir(m_dir + "/failed").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A contacts file that does not read whole (here a quote left open) gives an
// empty list and a warning that names the reason, not a part of the file.
void TestImportDataWizard::unreadableContactsFileIsNamed()
{
    const QString dir = TestEnv::freshDir("unreadable-contacts");
    QVERIFY(QDir().mkpath(dir + "/Contacts"));
    QFile file(dir + "/Contacts/contacts.csv");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Ann's record is complete and only Bob's last field lacks its closing quote. The expected
    // count of 0 therefore shows that the good record is dropped too.
    file.write("\"Email Home\",\"First Name\"\n\"ann@x.org\",\"Ann\"\n\"bob@x.org\",\"Bob\n");
    file.close();
    m_prompt.boxes.clear();
    ImportPageSelectContacts page;
    page.loadContacts(dir);
    QCOMPARE(page.model()->rowCount(), 0);
    QCOMPARE(m_prompt.boxes,
        QStringList { "warning|" + QCoreApplication::applicationName()
            + "|The contacts file of the archive cannot be read (Quote still open at the end of the CSV file). No "
              "contacts are imported from it." });
}

// The value selects the branch in leave() and also names the row's temp folder.
void TestImportDataWizard::stopQuestion_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel asks") << "cancel";
    QTest::newRow("Escape asks as Cancel does") << "escape";
    QTest::newRow("the window's close button asks") << "close";
}

// Every way out of the wizard asks first; Escape goes to the window as the
// window system hands it over.
void TestImportDataWizard::stopQuestion()
{
    QFETCH(QString, how);
    const QString temp = m_dir + "/stop-" + how;
    m_prompt.openPath = m_archive;
    QPointer<ImportDataWizard> wizard = new ImportDataWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setTempParent(temp);
    // The window has to be shown before leave() is used, since the Escape row sends its key to the
    // native window handle, which does not exist earlier.
    QVERIFY(FormCheck::activate(wizard));
    // Used twice in each row, first answered with No and then with Yes, so the same way out is
    // tested for both answers.
    const auto leave = [&] {
        if (how == "cancel")
            QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
        else if (how == "escape") // the press alone: a closed wizard is gone before a release
            QTest::keyPress(wizard->windowHandle(), Qt::Key_Escape);
        else
            wizard->close();
    };
    // Nothing is imported before the progress page: the question says so
    // (it does not speak of stopping an import); No keeps the wizard.
    const QString question = "question|Close Import|Nothing has been imported yet. Do you want to close this wizard?";

    m_prompt.boxes.clear();
    m_prompt.answerYes = false;
    leave();
    QCOMPARE(m_prompt.boxes, QStringList { question });
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->result(), 0);

    // On the data types page, Yes closes it and takes the extracted files.
    clickNext(wizard);
    QTest::mouseClick(wizard->findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    clickNext(wizard);
    QCOMPARE(wizard->currentId(), int(ImportDataWizard::DataTypesPage));
    // Makes sure that something was extracted; without it the empty folder at the end would prove
    // nothing.
    QCOMPARE(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    m_prompt.boxes.clear();
    m_prompt.answerYes = true;
    leave();
    QCOMPARE(m_prompt.boxes, QStringList { question });
    QTRY_VERIFY(wizard.isNull());
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestImportDataWizard::preselectedAccount_data()
{
    QTest::addColumn<int>("given"); // 1 ann, 2 bob, other values as they are
    QTest::addColumn<QString>("shown");
    QTest::newRow("the account the user works in") << 2 << "bob@norvane.example";
    QTest::newRow("the first one") << 1 << "ann@norvane.example";
    QTest::newRow("no account given: the first") << 0 << "ann@norvane.example";
    QTest::newRow("an account that is gone: the first") << -1 << "ann@norvane.example";
}

void TestImportDataWizard::preselectedAccount()
{
    QFETCH(int, given);
    QFETCH(QString, shown);
    // Turns the row's code into an id. Ann and Bob are the only accounts, so m_bob + 100 belongs
    // to none and plays the deleted account, while 0 is passed on as it is.
    const int profileId = given == 1 ? m_ann : given == 2 ? m_bob : given == -1 ? m_bob + 100 : 0;
    ImportDataWizard wizard;
    wizard.setProfileId(profileId);
    wizard.show();
    QCOMPARE(wizard.findChild<QComboBox *>("comboBox")->currentText(), shown);
}

// First shows that Next is on while accounts exist, so that the disabled button at the end can
// only come from the empty table.
void TestImportDataWizard::noAccountCannotStart()
{
    {
        ImportDataWizard wizard;
        wizard.show();
        QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    }
    // The first wizard is out of scope by now, and a new one is built after the delete, so its
    // account list is read from the emptied table.
    QVERIFY(m_store->db().exec("DELETE FROM profile"));
    ImportDataWizard wizard;
    wizard.show();
    QCOMPARE(wizard.findChild<QComboBox *>("comboBox")->count(), 0);
    QCOMPARE(wizard.currentId(), 0);
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
}

// An import goes on past a message whose server id it refuses: each such
// line stays behind Details, as plain text, with the run's last error.
void TestImportDataWizard::everyErrorIsListed()
{
    // The second call must add a line and not replace the first. The tags in the first text have
    // to come back literally: shown as rich text, toPlainText() would return "4" without them.
    ImportPageFinished page;
    page.setError("Messages/Inbox/<b>4</b>: its server id is refused");
    page.setError("1 message(s) could not be stored.");
    QCOMPARE(page.findChild<QTextEdit *>("detailsTextEdit")->toPlainText(),
        QStringLiteral("Messages/Inbox/<b>4</b>: its server id is refused\n1 message(s) could not be stored."));
    QCOMPARE(page.errorText(), page.findChild<QTextEdit *>("detailsTextEdit")->toPlainText());
}

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
QTEST_MAIN(TestImportDataWizard)
#include "tst_importdatawizard.moc"
