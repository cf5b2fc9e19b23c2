/*
 * Drives the export wizard against one store, first page by page and then as whole runs whose
 * archives are read back with PythonZip. QtTest calls the slots in declared order, and they share
 * the store: accountCheck needs it without contacts and adds the two that later slots count, while
 * the last slot adds a thousand messages to an account that dataTypesTree expects to be nearly
 * empty. An installed prompt answers and records the dialog boxes, so a test sets its answers
 * before it clicks and usually clears the record before it compares.
 */
#include "../transfer/ExportFixture.h"
#include "ExportDataWizard.h"
#include "ExportPageFinished.h"
#include "ExportPageProgress.h"
#include "ExportPageSelectAccount.h"
#include "ExportPageSelectArchive.h"
#include "ExportPageSelectContacts.h"
#include "ExportPageSelectDataTypes.h"
#include "ExportPageSelectMessages.h"
#include "ExporterWorker.h"
#include "FormCheck.h"
#include "Manager.h"
#include "PythonZip.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "TreeCheckState.h"
#include "WorkerCreationHook.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace ExportTest;

namespace {

// A non-ASCII name, to follow a folder through the store, the tree and the entry names of the
// archive.
const QString kCustom = QString::fromUtf8("Отчёты");

// Answers the save dialog with savePath; an empty savePath acts as a cancelled dialog. The prompt
// is shared by all slots, so savePath keeps its value from one slot to the next until it is set
// again.
class WizardPrompt : public ScriptedPrompt
{
public:
    QString saveFileName(QWidget *, const QString &caption, const QString &path, const QString &filter) override
    {
        // Passing the three texts to one arg() call fills the places in a single pass, so a
        // percent sign in a path is not taken for another place.
        boxes << QStringLiteral("save|%1|%2|%3").arg(caption, path, filter);
        return savePath;
    }
    QString savePath;
};

// Renders the two upper levels as one string per top item, for example "Messages[Inbox,Sent]", and
// a top item without children as its bare text. One comparison thus covers names, order and
// nesting.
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

// Searches all levels, since folders lie beneath Messages. With two items of the same text, such
// as the two Inbox items, it returns the first one found; without a match it returns null.
QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &text)
{
    const QList<QTreeWidgetItem *> items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

} // namespace

class TestExportDataWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void accountCheck();
    void dataTypesTree_data();
    void dataTypesTree();
    void messagesPage();
    void contactsPage();
    void wholeRun();
    void archiveIsNamedWithItsSuffix_data();
    void archiveIsNamedWithItsSuffix();
    void nothingChosenSaysNothingWasExported();
    void closeBeforeTheExportSaysNothingWasExported();
    void stopDuringExportClosesPromptly();

private:
    int addEmail(int profileId, int type, int folderId, bool deleted, bool spam, const QString &subject);
    void clickNext(ExportDataWizard &wizard);

    // Both objects are created in initTestCase() and deleted by hand in cleanupTestCase(), the
    // manager before the store.
    Store *m_store = nullptr;
    Manager *m_manager = nullptr;
    WizardPrompt m_prompt;
    int m_ann = 0;
    int m_bob = 0;
    int m_custom = 0;
    // Maps a subject to the id the store gave it, so tests can name messages by subject.
    QMap<QString, int> m_ids;
};

// Stores one message and notes its id under the subject. Subjects have to be distinct, because a
// repeated one would replace the earlier id in m_ids.
int TestExportDataWizard::addEmail(
    int profileId, int type, int folderId, bool deleted, bool spam, const QString &subject)
{
    Email email;
    email.setProfileId(profileId);
    email.setType(type);
    email.setCustomFolderId(folderId);
    email.setIsDeleted(deleted);
    email.setIsSpam(spam);
    email.setSubject(subject);
    email.setFromAddress("bob@x.org");
    email.setEmailText("body of " + subject);
    // A fixed UTC time lets messagesPage() check the conversion to local time in whatever zone the
    // test runs.
    email.setSendingDate(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC));
    const int id = m_store->addEmail(email);
    m_ids.insert(subject, id);
    return id;
}

void TestExportDataWizard::initTestCase()
{
    m_store = new Store;
    m_ann = m_store->addProfile("ann@norvane.example", "Ann", "Lee");
    m_bob = m_store->addProfile("bob@norvane.example", "Bob", "Roe");
    m_custom = m_store->addFolder(m_ann, kCustom);
    // A custom folder that shares its name with a standard one. It holds a message of its own, so
    // the tree has to offer a second Inbox item.
    const int inboxNamed = m_store->addFolder(m_ann, "Inbox");
    // Gets no message, so the tree must leave it out.
    m_store->addFolder(m_ann, "Empty");
    addEmail(m_ann, InboxEmail, 0, false, false, "inbox");
    addEmail(m_ann, SentEmail, 0, false, false, "sent");
    addEmail(m_ann, DraftEmail, 0, false, false, "draft");
    addEmail(m_ann, InboxEmail, 0, false, true, "spam");
    addEmail(m_ann, InboxEmail, 0, true, false, "trash");
    // Spam and deleted at once: the message belongs to both folders, and leaving out Spam must not
    // take it out of Trash.
    addEmail(m_ann, InboxEmail, 0, true, true, "trashSpam");
    addEmail(m_ann, InboxEmail, m_custom, false, false, "custom");
    addEmail(m_ann, OutboxEmail, 0, false, false, "outbox");
    addEmail(m_ann, InboxEmail, inboxNamed, false, false, "inInboxNamedFolder");
    // Bob's only message lies in the Outbox, which the export does not offer. His account
    // therefore has nothing to export until a contact exists.
    addEmail(m_bob, OutboxEmail, 0, false, false, "bobOutbox");

    m_manager = Manager::instance();
    // The start is asynchronous: wait() runs the event loop for up to 20 seconds and succeeds only
    // if the signal arrives during that time.
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
    UserPrompt::install(&m_prompt);
}

void TestExportDataWizard::cleanupTestCase()
{
    // The installed pointer refers to a member of this object, so it is taken back before that
    // member goes away.
    UserPrompt::install(nullptr);
    delete m_manager;
    delete m_store;
}

// Sends a real click, which a disabled button ignores. A caller therefore checks currentId()
// afterwards to learn whether the page really changed.
void TestExportDataWizard::clickNext(ExportDataWizard &wizard)
{
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
}

void TestExportDataWizard::accountCheck()
{
    // No contact yet: an account with only an outbox message has nothing.
    m_prompt.boxes.clear();
    ExportDataWizard wizard;
    wizard.show();
    auto *combo = wizard.findChild<QComboBox *>("comboBox");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentData().toInt(), m_ann);
    QVERIFY(m_prompt.boxes.isEmpty());
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());

    // Choosing the account is enough to raise the warning and disable Next; no further click is
    // needed.
    combo->setCurrentIndex(1);
    QCOMPARE(
        m_prompt.boxes, QStringList { "warning|No data to export|There is no any data to export from this account." });
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
    combo->setCurrentIndex(0);
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());

    // Any contact makes every account exportable.
    QVERIFY(m_store->addContact({ "quote@x.org", "Say \"Hi\"", "", "O'Brien" }));
    // Double quotes, an apostrophe and backslashes in the two contacts test how such characters
    // survive. Both contacts stay in the store, and contactsPage() counts on finding exactly these
    // two.
    QVERIFY(m_store->addContact(
        { "back@x.org", "Back", "", "Slash", "", "", "", "", "", "", "", "", "", "", "", "", "C:\\Users\\ann" }));
    // The record is emptied first, so an empty list after the switch proves that no new warning
    // came.
    m_prompt.boxes.clear();
    combo->setCurrentIndex(1);
    QVERIFY(m_prompt.boxes.isEmpty());
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());

    // The archive page: Next only with a path, set through the dialog.
    combo->setCurrentIndex(0);
    clickNext(wizard);
    QCOMPARE(wizard.currentId(), int(ExportDataWizard::ArchivePage));
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
    // Cancelling the dialog must leave the field empty and Next disabled.
    m_prompt.savePath.clear();
    QTest::mouseClick(wizard.findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    QVERIFY(wizard.findChild<QLineEdit *>("folderPathEdit")->text().isEmpty());
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
    m_prompt.savePath = TestEnv::freshDir("wizard") + "/a.nma";
    // The dialog starts in the user's Documents, never the working folder.
    const QString documents = QDir::homePath() + "/Documents";
    QVERIFY(QDir().mkpath(documents));
    QTest::mouseClick(wizard.findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes.last(),
        QStringLiteral("save|Select export file name|%1/exported_data|NorvaneMail Archive (*.nma)").arg(documents));
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    wizard.setStopWaitMs(1000);
    // The prompt outlives this wizard, so the answer Yes also holds for later slots until one of
    // them changes it.
    m_prompt.answerYes = true;
}

void TestExportDataWizard::dataTypesTree_data()
{
    // The items in "uncheck" are clicked off in order. "nextId" is 3 for the messages page, 4 for
    // the contacts page when no folder is chosen, and 5 when neither is wanted. "anything" is the
    // value the last selectionChanged signal must carry.
    QTest::addColumn<QStringList>("uncheck");
    QTest::addColumn<QString>("messagesState");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("contacts");
    QTest::addColumn<int>("nextId");
    QTest::addColumn<bool>("anything");

    // The last Inbox is the custom folder of that name, which comes after the standard folders and
    // the other custom one.
    const QStringList all = { "Inbox", "Drafts", "Sent", "Spam", "Trash", kCustom, "Inbox" };
    QTest::newRow("everything chosen leads to the messages page")
        << QStringList() << "checked" << all << true << 3 << true;
    QTest::newRow("unchecking Messages unchecks every folder")
        << QStringList { "Messages" } << "unchecked" << QStringList() << true << 4 << true;
    // With one of seven folders off, Messages is partly checked and the other six keep their
    // order.
    QTest::newRow("one folder unchecked leaves Messages partly chosen")
        << QStringList { "Spam" } << "partial" << QStringList { "Inbox", "Drafts", "Sent", "Trash", kCustom, "Inbox" }
        << true << 3 << true;
    QTest::newRow("only Contacts leads to the contacts page")
        << QStringList { "Messages" } << "unchecked" << QStringList() << true << 4 << true;
    QTest::newRow("only folders lead to the messages page")
        << QStringList { "Contacts" } << "checked" << all << false << 3 << true;
    QTest::newRow("nothing chosen leads nowhere")
        << QStringList { "Messages", "Contacts" } << "unchecked" << QStringList() << false << 5 << false;
}

void TestExportDataWizard::dataTypesTree()
{
    QFETCH(QStringList, uncheck);
    QFETCH(QString, messagesState);
    QFETCH(QStringList, folders);
    QFETCH(bool, contacts);
    QFETCH(int, nextId);
    QFETCH(bool, anything);

    ExportPageSelectDataTypes page;
    auto *tree = page.findChild<QTreeWidget *>("dataTypesTree");
    QVERIFY(page.loadAccount(m_ann));
    // Only non-empty folders; a custom folder that bears a standard name
    // is offered under its own item.
    QCOMPARE(
        treeTexts(tree), QStringList({ "Messages[Inbox,Drafts,Sent,Spam,Trash," + kCustom + ",Inbox]", "Contacts" }));
    // The spy starts after loading, so it records only what the clicks below cause.
    QSignalSpy changed(&page, &ExportPageSelectDataTypes::selectionChanged);
    for (const QString &text : uncheck) {
        QTreeWidgetItem *item = findItem(tree, text);
        QVERIFY(item);
        // Setting the state in code sends no click signal, so the handler is called by hand. It
        // then passes the state down from Messages to its folders, or up from a folder to
        // Messages.
        item->setCheckState(0, Qt::Unchecked);
        page.onItemClicked(item, 0);
    }
    QTreeWidgetItem *messages = findItem(tree, "Messages");
    const Qt::CheckState expected = messagesState == "checked" ? Qt::Checked
        : messagesState == "partial"                           ? Qt::PartiallyChecked
                                                               : Qt::Unchecked;
    QCOMPARE(messages->checkState(0), expected);
    // The state stored on the parent must agree with the one computed from its children.
    QCOMPARE(ImportExportUtils::childrenCheckState(messages), expected);
    QCOMPARE(page.selectedFolders(), folders);
    QCOMPARE(page.contactsSelected(), contacts);
    QCOMPARE(page.nextId(), nextId);
    // Without a click the spy may be empty, and last() must not be called on an empty list.
    if (!uncheck.isEmpty())
        QCOMPARE(changed.last().first().toBool(), anything);

    // Checking Messages again checks every folder.
    messages->setCheckState(0, Qt::Checked);
    page.onItemClicked(messages, 0);
    QCOMPARE(ImportExportUtils::childrenCheckState(messages), Qt::Checked);

    // An account with messages only in the Outbox offers no Messages item.
    page.loadAccount(m_bob);
    // The same page is loaded a second time, so this also shows that the tree is refilled and not
    // added to. Contacts appears because accountCheck() stored some.
    QCOMPARE(treeTexts(tree), QStringList { "Contacts" });
}

void TestExportDataWizard::messagesPage()
{
    ExportPageSelectMessages page;
    page.setProfileId(m_ann);
    page.setExportContacts(false);
    // Outbox and Missing add nothing to the list, although an outbox message exists. The other
    // names decide the order in which the messages are listed.
    page.setFolders({ "Inbox", "Spam", "Trash", "Outbox", kCustom, "Missing" });
    page.loadMessages();
    // Turns subjects into ids through m_ids; an unknown subject would give 0.
    auto ids = [&](const QStringList &names) {
        QList<int> out;
        for (const QString &name : names)
            out << m_ids.value(name);
        return out;
    };
    // A message both spam and deleted is listed under both folders.
    const QList<int> all = ids({ "inbox", "spam", "trashSpam", "trash", "trashSpam", "custom" });
    QCOMPARE(page.selectedEmailIds(), all);
    // Without contacts the contacts page is skipped. Once setExportContacts(true) is called below,
    // the same page leads to 4.
    QCOMPARE(page.nextId(), 5);
    auto *view = page.findChild<QTableView *>("messagesTableView");
    QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("From"));
    QCOMPARE(view->model()->index(0, 2).data().toString(), QStringLiteral("inbox"));
    // The cell holds a date in local time, while the message was stored in UTC.
    QCOMPARE(view->model()->index(0, 3).data().toDateTime(),
        QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC).toLocalTime());
    // The date is shown whole.
    QVERIFY2(view->columnWidth(3) >= FormCheck::widestCell(view, 3),
        qPrintable(QStringLiteral("%1 px for %2 px").arg(view->columnWidth(3)).arg(FormCheck::widestCell(view, 3))));

    QTest::mouseClick(page.findChild<QAbstractButton *>("uncheckAllButton"), Qt::LeftButton);
    QCOMPARE(page.selectedEmailIds(), QList<int>());
    QTest::mouseClick(page.findChild<QAbstractButton *>("checkAllButton"), Qt::LeftButton);
    QCOMPARE(page.selectedEmailIds(), all);

    // Loading again lists each message once, checked again.
    auto *model = qobject_cast<QStandardItemModel *>(view->model());
    // One box is cleared before the reload, so the comparison shows both that no row is doubled
    // and that the old choice is forgotten.
    model->item(0, 0)->setCheckState(Qt::Unchecked);
    page.loadMessages();
    QCOMPARE(page.selectedEmailIds(), all);

    // A custom folder named like a standard one lists the standard folder.
    page.setFolders({ "Inbox" });
    page.setExportContacts(true);
    page.loadMessages();
    QCOMPARE(page.selectedEmailIds(), ids({ "inbox" }));
    QCOMPARE(page.nextId(), 4);
}

void TestExportDataWizard::contactsPage()
{
    ExportPageSelectContacts page;
    // The page has no model until loadContacts() is called, so code that reads model() earlier has
    // to expect null.
    QVERIFY(!page.model());
    page.loadContacts();
    QxtCsvModel *model = page.model();
    QVERIFY(model);
    QCOMPARE(model->columnCount(), 18);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Email Home"));
    QCOMPARE(model->headerData(17, Qt::Horizontal).toString(), QStringLiteral("Notes"));
    // The apostrophe comes through unchanged.
    QCOMPARE(model->data(0, 4).toString(), QStringLiteral("O'Brien"));
    QCOMPARE(model->checkedCount(), 2);
    // The helper returns a description of what does not fit, which becomes the failure message; an
    // empty text means that the columns fit.
    const QString unfit = FormCheck::columnsFitTheirTexts(page.findChild<QTableView *>("contactsTableView"), 1);
    QVERIFY2(unfit.isEmpty(), qPrintable(unfit));
    QTest::mouseClick(page.findChild<QAbstractButton *>("unselectAllButton"), Qt::LeftButton);
    QCOMPARE(model->checkedCount(), 0);
    QTest::mouseClick(page.findChild<QAbstractButton *>("selectAllButton"), Qt::LeftButton);
    QCOMPARE(model->checkedCount(), 2);
    // Every entry makes a new model, every row checked.
    page.loadContacts();
    // The earlier model pointer is not used again: loadContacts() has replaced the model, so the
    // page is asked for the current one.
    QVERIFY(page.model());
    QCOMPARE(page.model()->checkedCount(), 2);
}

// Goes through all pages once with Spam left out, then compares the archive's entry names with the
// messages that were chosen.
void TestExportDataWizard::wholeRun()
{
    const QString dir = TestEnv::freshDir("wizard");
    const QString target = dir + "/exported.nma";
    // The dialog answers the proposed name as it stands: the archive still
    // gets its suffix, so the import's dialog lists it.
    m_prompt.savePath = dir + "/exported";
    m_prompt.boxes.clear();
    // The wizard lives on the heap because WA_DeleteOnClose deletes it. The QPointer turns null at
    // that moment, which is how the end of the test recognises a real close.
    QPointer<ExportDataWizard> wizard = new ExportDataWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setTempParent(dir + "/packer");
    wizard->show();
    QCOMPARE(wizard->windowTitle(), QStringLiteral("Export Data Wizard"));
    QCOMPARE(int(wizard->wizardStyle()), 4);
    clickNext(*wizard);
    QTest::mouseClick(wizard->findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    // The prompt answered without a suffix, yet the field already shows the completed name.
    QCOMPARE(wizard->findChild<QLineEdit *>("folderPathEdit")->text(), target);
    FormCheck::screenshot(wizard, "export-wizard-archive");
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::DataTypesPage));
    FormCheck::screenshot(wizard, "export-wizard-types");

    // Spam is left out; the next page lists the rest.
    auto *tree = wizard->findChild<QTreeWidget *>("dataTypesTree");
    QTreeWidgetItem *spam = findItem(tree, "Spam");
    spam->setCheckState(0, Qt::Unchecked);
    wizard->findChild<ExportPageSelectDataTypes *>()->onItemClicked(spam, 0);
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::MessagesPage));
    // The dates are in sight, whole, in the wizard's first size.
    auto *messages = wizard->findChild<QTableView *>("messagesTableView");
    // Column positions mean something only once the page has been laid out, so the test waits for
    // the table to be visible before it measures.
    QTRY_VERIFY(messages->isVisible());
    QHeaderView *header = messages->horizontalHeader();
    QVERIFY(header->sectionSize(3) >= FormCheck::widestCell(messages, 3));
    // Left edge plus width is the right edge of the date column; it must lie within the viewport,
    // so that no scrolling is needed to read it.
    QVERIFY2(header->sectionViewportPosition(3) + header->sectionSize(3) <= messages->viewport()->width(),
        qPrintable(QStringLiteral("the date ends at %1 in a view of %2 px")
                       .arg(header->sectionViewportPosition(3) + header->sectionSize(3))
                       .arg(messages->viewport()->width())));
    FormCheck::screenshot(wizard, "export-wizard-messages");
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::ContactsPage));
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::ProgressPage));
    // Entering the page starts the export, and from here on there is no way back to change the
    // choice.
    QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
    // The wizard moves on by itself when the export ends; the test only waits, for at most 30
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(ExportDataWizard::FinishedPage), 30000);
    QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
    QVERIFY(!wizard->button(QWizard::CancelButton)->isEnabled());
    QCOMPARE(wizard->currentPage()->subTitle(),
        QStringLiteral("All data from your account are exported. Click Finish to close the wizard."));
    QVERIFY(wizard->findChild<QAbstractButton *>("detailsButton")->isHidden());
    FormCheck::screenshot(wizard, "export-wizard-finished");

    bool ok = false;
    QStringList names;
    // The raw name bytes are decoded as UTF-8 here, so the comparison also fails if the custom
    // folder's name was written in another encoding.
    for (const PythonZip::Entry &entry : PythonZip::read(target, &ok))
        names << QString::fromUtf8(entry.rawName);
    QVERIFY(ok);
    names.sort();
    auto entry = [&](const QString &folder, const QString &name) {
        return QStringLiteral("Messages/%1/%2").arg(folder).arg(m_ids.value(name));
    };
    // Entries are named by message id within their folder. The message that is both spam and
    // deleted appears once, under Trash, because Spam was unchecked. The outbox message is absent.
    QStringList expected = { "Contacts/contacts.csv", entry("Drafts", "draft"), entry("Inbox", "inbox"),
        entry("Sent", "sent"), entry("Trash", "trash"), entry("Trash", "trashSpam"), entry(kCustom, "custom") };
    // Both lists are sorted, so the order of entries within the archive does not matter.
    expected.sort();
    QCOMPARE(names, expected);

    // The close button on the last page asks nothing.
    m_prompt.boxes.clear();
    wizard->close();
    QVERIFY(m_prompt.boxes.isEmpty());
    // Deletion on close happens later in the event loop, so the pointer is polled and not checked
    // at once.
    QTRY_VERIFY(wizard.isNull());
}

void TestExportDataWizard::archiveIsNamedWithItsSuffix_data()
{
    // Each row fills either "answer", for the dialog, or "typed", for the keyboard. The empty one
    // tells the test which way to take.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    const QString dir = TestEnv::freshDir("suffix");
    const QString documents = QDir::homePath() + "/Documents";
    QTest::newRow("dialog answer without suffix") << dir + "/mine"
                                                  << "" << dir + "/mine.nma";
    QTest::newRow("dialog answer with suffix") << dir + "/mine.nma"
                                               << "" << dir + "/mine.nma";
    // The suffix is recognised whatever its case, so Mine.NMA does not become Mine.NMA.nma.
    QTest::newRow("suffix in capitals kept") << dir + "/Mine.NMA"
                                             << "" << dir + "/Mine.NMA";
    QTest::newRow("typed full path") << "" << dir + "/typed" << dir + "/typed.nma";
    // A bare name is resolved against Documents, not against the working folder.
    QTest::newRow("typed bare name lies in Documents") << ""
                                                       << "typed" << documents + "/typed.nma";
}

void TestExportDataWizard::archiveIsNamedWithItsSuffix()
{
    QFETCH(QString, answer);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    const QString documents = QDir::homePath() + "/Documents";
    QVERIFY(QDir().mkpath(documents));
    ExportPageSelectArchive page;
    page.show();
    auto *field = page.findChild<QLineEdit *>("folderPathEdit");
    QSignalSpy changed(&page, &ExportPageSelectArchive::archivePathChanged);
    if (!answer.isEmpty()) {
        m_prompt.savePath = answer;
        QTest::mouseClick(page.findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
        // The field shows the name the archive gets.
        QCOMPARE(field->text(), expected);
    } else {
        field->setFocus();
        QTest::keyClicks(field, typed);
        // Typed text is left alone in the field, so the user can go on editing. Folder and suffix
        // are added in archivePath() and in the signal, whereas a dialog answer is completed in
        // the field itself.
        QCOMPARE(field->text(), typed);
    }
    const QString path = page.archivePath();
    QDir(documents).removeRecursively();
    QCOMPARE(path, expected);
    QVERIFY(!changed.isEmpty());
    // Typing can raise a signal for each key, so only the last one is compared; it carries the
    // completed path, not the typed text.
    QCOMPARE(changed.last().first().toString(), expected);
}

void TestExportDataWizard::nothingChosenSaysNothingWasExported()
{
    // Folders and contacts are chosen, then every message and contact is unchecked.
    const QString dir = TestEnv::freshDir("nothing");
    const QString target = dir + "/nothing.nma";
    m_prompt.savePath = target;
    m_prompt.boxes.clear();
    QPointer<ExportDataWizard> wizard = new ExportDataWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setTempParent(dir + "/packer");
    wizard->show();
    clickNext(*wizard);
    QTest::mouseClick(wizard->findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    // Two clicks lead past the data types page with everything still checked, so both the messages
    // and the contacts page follow.
    clickNext(*wizard);
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::MessagesPage));
    QTest::mouseClick(wizard->findChild<QAbstractButton *>("uncheckAllButton"), Qt::LeftButton);
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::ContactsPage));
    QTest::mouseClick(wizard->findChild<QAbstractButton *>("unselectAllButton"), Qt::LeftButton);
    clickNext(*wizard);
    // An empty choice is not stopped on the way: the wizard still runs to its last page, which
    // then says that nothing was exported.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(ExportDataWizard::FinishedPage), 30000);
    QCOMPARE(wizard->currentPage()->subTitle(),
        QStringLiteral("Nothing was exported: no message and no contact was selected."));
    // No archive may be created, not even an empty one.
    QVERIFY(!QFileInfo::exists(target));
    wizard->close();
    QTRY_VERIFY(wizard.isNull());
}

void TestExportDataWizard::closeBeforeTheExportSaysNothingWasExported()
{
    QPointer<ExportDataWizard> wizard = new ExportDataWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::ArchivePage));
    const QString question = "question|Close Export|Nothing has been exported yet. Do you want to close this wizard?";
    m_prompt.boxes.clear();
    m_prompt.answerYes = false;
    // Cancel asks first, and the answer No keeps the wizard open.
    QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes, QStringList { question });
    QVERIFY(wizard->isVisible());
    m_prompt.answerYes = true;
    // Closing the window has to ask the same question as Cancel. Two entries in the record mean
    // one question for each attempt.
    wizard->close();
    QCOMPARE(m_prompt.boxes, QStringList({ question, question }));
    QTRY_VERIFY(wizard.isNull());
}

void TestExportDataWizard::stopDuringExportClosesPromptly()
{
    // 1,000 messages with an attachment each keep the worker busy.
    const QByteArray bytes(20000, 'x');
    // The messages go to Bob's inbox, which gives his account a Messages item for the first time.
    for (int i = 0; i < 1000; ++i) {
        const int id = addEmail(m_bob, InboxEmail, 0, false, false, QStringLiteral("bulk %1").arg(i));
        m_store->addAttachment(id, "a.bin", Attachment::FileAttachment, bytes);
    }
    // The worker can be held inside its run, as a long step (a large
    // message, the packing) holds it: until the test lets it go, or for a
    // minute, which only a wizard that waits for the worker lets pass. What
    // it reports after the hold is counted.
    // The first hold comes at the fifth message, the second at the message
    // after the one asked for.
    struct Hold
    {
        // The worker's thread writes these fields while the test's thread reads them, hence the
        // atomics.
        std::atomic<int> messages { 0 };
        // Asks for one more hold. The worker takes the request back as it stops, so a single
        // request holds a single message.
        std::atomic<bool> next { false };
        std::atomic<int> holds { 0 };
        std::atomic<bool> holding { false };
        std::atomic<bool> tooLong { false };
        // Becomes true only after the second hold; messages between the two holds are expected and
        // not counted in messagesAfter.
        std::atomic<bool> over { false };
        std::atomic<int> messagesAfter { 0 };
        // Starts empty, so a hold blocks until the test releases one permit; each release ends one
        // hold.
        QSemaphore letGo;
    };
    // Shared with the lambda in the worker, which can still run after a failed check has made this
    // function return.
    const auto hold = std::make_shared<Hold>();
    QPointer<ExporterWorker> worker;
    // The hook sees the worker as it is created, which gives the test a chance to connect before
    // the first message is processed.
    WorkerCreationHook::set([hold, &worker](QObject *object) {
        auto *exporter = qobject_cast<ExporterWorker *>(object);
        if (!exporter)
            return;
        worker = exporter;
        // A direct connection runs the lambda in the thread that emits the signal. Waiting inside
        // it therefore stops the worker itself and leaves the wizard's event loop free.
        connect(
            exporter, &ExporterWorker::progressChanged, exporter,
            [hold](const QString &text) {
                // Other progress texts are neither counted nor held.
                if (!text.startsWith("Processing message:"))
                    return;
                // Messages 1 to 4 pass and the fifth is held. After that a message is held only if
                // "next" was set, and exchange() clears the request in the same step.
                if (++hold->messages == 5 || hold->next.exchange(false)) {
                    hold->holding = true;
                    ++hold->holds;
                    // Returns false if no permit came within 60,000 ms, which means that something
                    // waited for the worker instead of closing.
                    if (!hold->letGo.tryAcquire(1, 60000))
                        hold->tooLong = true;
                    hold->holding = false;
                    // After the first hold "holds" is 1 and this stays false; after the second it
                    // is 2 and counting begins.
                    hold->over = hold->holds == 2;
                } else if (hold->over) {
                    ++hold->messagesAfter;
                }
            },
            Qt::DirectConnection);
    });
    // Runs on an early return too. The hook holds a reference to the local "worker", so it has to
    // go before that variable does, and the extra permit frees a worker that is still held.
    const auto unhook = qScopeGuard([hold] {
        WorkerCreationHook::set({});
        hold->letGo.release();
    });

    const QString dir = TestEnv::freshDir("stop");
    m_prompt.savePath = dir + "/stopped.nma";
    QPointer<ExportDataWizard> wizard = new ExportDataWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setTempParent(dir + "/packer");
    wizard->show();
    // Index 1 is Bob, the account with the bulk messages.
    wizard->findChild<QComboBox *>("comboBox")->setCurrentIndex(1);
    clickNext(*wizard);
    QTest::mouseClick(wizard->findChild<QAbstractButton *>("browseButton"), Qt::LeftButton);
    clickNext(*wizard);
    // Without contacts the messages page leads straight to the progress page.
    findItem(wizard->findChild<QTreeWidget *>("dataTypesTree"), "Contacts")->setCheckState(0, Qt::Unchecked);
    wizard->findChild<ExportPageSelectDataTypes *>()->onItemClicked(
        findItem(wizard->findChild<QTreeWidget *>("dataTypesTree"), "Contacts"), 0);
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::MessagesPage));
    clickNext(*wizard);
    QCOMPARE(wizard->currentId(), int(ExportDataWizard::ProgressPage));
    // The hook has filled this pointer by the time the progress page is current; if it were null,
    // nothing could be held below.
    QVERIFY(worker);
    QTRY_VERIFY_WITH_TIMEOUT(hold->holding, 30000);

    // No: the export goes on.
    m_prompt.answerYes = false;
    // The worker is still in its first hold while the question is answered with No.
    QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
    QVERIFY(!wizard.isNull());
    QVERIFY(wizard->isVisible());

    // Yes while the worker is held at its next message: the wizard closes
    // after its short wait, while the worker is still held, not when the
    // worker is done.
    hold->next = true;
    // The request is set before the permit is given. The other way round, the worker could process
    // further messages before it saw the request.
    hold->letGo.release();
    // Both conditions are needed: right after the release "holding" may still be true from the
    // first hold.
    QTRY_VERIFY_WITH_TIMEOUT(hold->holds == 2 && hold->holding, 30000);
    m_prompt.answerYes = true;
    m_prompt.boxes.clear();
    QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(wizard.isNull(), 30000);
    // The wizard is gone while the worker is still blocked, so closing cannot have waited for the
    // worker to finish.
    QVERIFY(hold->holding);
    QCOMPARE(m_prompt.boxes,
        QStringList { "question|Stop exporting|Exporting is not completed. Are you sure you want to stop and close "
                      "this wizard?" });
    // Let go, the worker ends the message it holds, writes no further one
    // and packs what it wrote; its thread ends and takes it along.
    hold->letGo.release();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir + "/stopped.nma"), 30000);
    // The worker's end is awaited before the archive is opened, so what is read below is no longer
    // being written.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 30000);
    QVERIFY(!hold->tooLong);
    // After the second hold no further message may be announced, so the stop request took effect
    // at the very next step.
    QCOMPARE(hold->messagesAfter.load(), 0);
    bool ok = false;
    const int entries = PythonZip::read(dir + "/stopped.nma", &ok).size();
    QVERIFY(ok);
    // The archive is readable but partial: it holds some entries, yet fewer than the 1,000
    // messages chosen.
    QVERIFY2(entries > 0 && entries < 1000, qPrintable(QString::number(entries)));
}

// QTEST_MAIN sets up the QApplication that the widgets need. The include after it brings in the
// meta-object code, which a Q_OBJECT class declared in a .cpp file requires.
QTEST_MAIN(TestExportDataWizard)
#include "tst_exportdatawizard.moc"
