/*
 * Drives the blacklist dialog through its buttons and compares what it asks, shows and stores. A
 * scripted prompt stands in for the message boxes: it records each box as a bar-separated string
 * and hands back queued answers, so a test sets the input and answers first, clicks, then reads
 * the recorded boxes. One profile and one message are stored at the start and shared by the tests,
 * while the blacklist, the prompt and the message's spam flag are reset before each row. Results
 * are read from the tree, from the manager and from newly built dialogs.
 */
#include "AddressBookFixture.h"
#include "BlackListDialog.h"
#include "FormCheck.h"
#include "ScriptedPrompt.h"
#include "Utils.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Becomes the application name in initTestCase; the same text is the title field of the expected
// questions and warnings.
const QString appName = QStringLiteral("Norvane Mail Client");
const QString input = QStringLiteral("input|Add spam address|Enter valid email address:|normal");
const QString moveQuestion
    = QStringLiteral("question|Norvane Mail Client|Do you want to move in spam all messages with this sender?");
// Asked before unflagQuestion when addresses are removed; a No here means the second question does
// not appear.
const QString removeQuestion
    = QStringLiteral("question|Norvane Mail Client|Do you want to remove selected addresses from blacklist?");
const QString unflagQuestion
    = QStringLiteral("question|Norvane Mail Client|Do you want to remove from spam all messages with this sender(s)?");

// Answers the questions in turn from a list (Yes when it runs out).
class QueuePrompt : public ScriptedPrompt
{
public:
    // Returns the next queued answer and uses it up: with { true, false } the first question gets
    // Yes, the second No and a third Yes.
    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        // Called for the entry it leaves in boxes; its own return value is dropped in favour of
        // the queue.
        ScriptedPrompt::question(parent, title, text);
        return answers.isEmpty() ? true : answers.takeFirst();
    }
    // Consumed from the front. An answer for a question that is not reached stays queued until the
    // list is replaced or cleared.
    QList<bool> answers;
};

// Column 0 of the top-level items, sorted here so that comparisons do not depend on the order in
// which the tree shows them.
QStringList rows(BlackListDialog &dialog)
{
    QStringList texts;
    auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("spamAddressTreeWidget"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    texts.sort();
    return texts;
}

// Ticks column 1 of the rows whose address equals the text exactly. A text that matches no row
// changes nothing.
void check(BlackListDialog &dialog, const QString &text)
{
    auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("spamAddressTreeWidget"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == text)
            tree->topLevelItem(i)->setCheckState(1, Qt::Checked);
    }
}

} // namespace

class TestBlackListDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once before the tests, init before each test row and
    // cleanupTestCase once at the end. A slot ending in _data supplies the rows for the slot named
    // without that ending.
    void initTestCase();
    void init();
    void cleanupTestCase();
    void form_data();
    void form();
    void refusedAddresses_data();
    void refusedAddresses();
    void secondAddWarnsBeforeAnyQuestion();
    void addThenRemove_data();
    void addThenRemove();
    void removingNothingWarns();
    void noToRemovalUnchecksAll();
    void screenshot();

private:
    bool isSpam(int emailId);
    void addViaDialog(BlackListDialog &dialog, const QString &address, bool moveAnswer);

    // Installed by pointer for the whole run, so it has to live until cleanupTestCase uninstalls
    // it.
    QueuePrompt m_prompt;
    int m_profileId = 0;
    // The single stored message, whose spam flag shows whether the move and unflag answers took
    // effect.
    int m_emailId = 0;
};

void TestBlackListDialog::initTestCase()
{
    QCoreApplication::setApplicationName(appName);
    // Clears data of an earlier run before the manager is fetched for the first time here. A
    // folder that does not exist counts as success.
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    UserPrompt::install(&m_prompt);
    Manager *manager = AddressBookFixture::manager();
    Profile profile;
    profile.setProfileName(QStringLiteral("Ann"));
    profile.setEmail(QStringLiteral("ann@example.org"));
    profile.setIsActiveProfile(true);
    QVERIFY(manager->addProfile(&profile));
    // Read after the add, because the id is filled in through the pointer passed to addProfile.
    m_profileId = profile.id();
    Email email;
    email.setProfileId(m_profileId);
    // Carries a display name while the tests type the bare address, so flagging works only if
    // senders are matched by the address part.
    email.setFromAddress(QStringLiteral("John Doe <john.doe@norvanemail.com>"));
    email.setSubject(QStringLiteral("offer"));
    QVERIFY(manager->addEmail(&email));
    m_emailId = email.id();
}

// Brings the shared state back to a known start, whatever the previous row left in the store or
// the prompt.
void TestBlackListDialog::init()
{
    m_prompt.boxes.clear();
    m_prompt.answers.clear();
    m_prompt.inputGiven = true;
    Manager *manager = AddressBookFixture::manager();
    QStringList all;
    // The addresses are gathered first and removed in one call, which is skipped when the
    // blacklist is already empty.
    for (const SpamAddress &address : manager->blackList())
        all << address.email();
    if (!all.isEmpty())
        QVERIFY(manager->removeSpamAddresses(all));
    // The message outlives each row: the row that answers No to unflagging ends with it still
    // flagged as spam.
    QVERIFY(manager->unmarkSendersAsSpam({ QStringLiteral("john.doe@norvanemail.com") }));
}

void TestBlackListDialog::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

// Reads the message again from the manager rather than from a kept copy. A failed lookup also
// yields false.
bool TestBlackListDialog::isSpam(int emailId)
{
    bool ok = false;
    const Email email = AddressBookFixture::manager()->email(emailId, &ok);
    return ok && email.isSpam();
}

// Input and answer are set before the click, since the boxes are answered while the click is being
// handled. This replaces the answer list but leaves boxes alone, so callers clear that themselves
// when they want one step's boxes.
void TestBlackListDialog::addViaDialog(BlackListDialog &dialog, const QString &address, bool moveAnswer)
{
    m_prompt.inputText = address;
    m_prompt.answers = { moveAnswer };
    QTest::mouseClick(dialog.findChild<QPushButton *>("addAddressBtn"), Qt::LeftButton);
}

// Each row names a child object, a property and its expected value; the empty object name in the
// title row means the dialog itself.
void TestBlackListDialog::form_data()
{
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Blacklist Dialog");
    QTest::newRow("select all") << "selectAllBtn"
                                << "text" << QVariant("Select All");
    QTest::newRow("clear all") << "clearAllBtn"
                               << "text" << QVariant("Clear All");
    QTest::newRow("add") << "addAddressBtn"
                         << "text" << QVariant("Add address");
    QTest::newRow("remove") << "removeAddressBtn"
                            << "text" << QVariant("Remove selected");
    QTest::newRow("no root decoration") << "spamAddressTreeWidget"
                                        << "rootIsDecorated" << QVariant(false);
    QTest::newRow("sorting") << "spamAddressTreeWidget"
                             << "sortingEnabled" << QVariant(true);
}

void TestBlackListDialog::form()
{
    BlackListDialog dialog;
    FormCheck::check(&dialog);
    // The column titles belong to the header item, not to a widget property, so they cannot be
    // rows of the table.
    auto *tree = dialog.findChild<QTreeWidget *>("spamAddressTreeWidget");
    QCOMPARE(tree->headerItem()->text(0), QString("Email Address"));
    QCOMPARE(tree->headerItem()->text(1), QString("Selected"));
}

void TestBlackListDialog::refusedAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("boxes");
    const QString invalid = QStringLiteral("warning|Norvane Mail Client|Email address is invalid. Please, input valid "
                                           "email address to add into blacklist");
    QTest::newRow("a display-name form is refused") << "John <john@example.com>" << QStringList { input, invalid };
    QTest::newRow("a domain without a dot is refused") << "john@example" << QStringList { input, invalid };
    // An empty text yields the input box alone, with no warning after it.
    QTest::newRow("an empty answer ends quietly") << "" << QStringList { input };
}

void TestBlackListDialog::refusedAddresses()
{
    QFETCH(QString, address);
    QFETCH(QStringList, boxes);
    BlackListDialog dialog;
    // The Yes to moving stays unused: the expected boxes end before that question.
    addViaDialog(dialog, address, true);
    QCOMPARE(m_prompt.boxes, boxes);
    QCOMPARE(rows(dialog), QStringList());
    QVERIFY(AddressBookFixture::manager()->blackList().isEmpty());
}

void TestBlackListDialog::secondAddWarnsBeforeAnyQuestion()
{
    BlackListDialog dialog;
    addViaDialog(dialog, "spam@example.com", false);
    // Drops the boxes of the first add, so the comparison below covers the second one alone.
    m_prompt.boxes.clear();
    addViaDialog(dialog, "spam@example.com", true);
    QCOMPARE(m_prompt.boxes,
        QStringList(
            { input, QStringLiteral("warning|Norvane Mail Client|This email address is already in blacklist") }));
    QCOMPARE(rows(dialog), QStringList { "spam@example.com" });
}

void TestBlackListDialog::addThenRemove_data()
{
    QTest::addColumn<bool>("moveAnswer");
    QTest::addColumn<bool>("unflagAnswer");
    QTest::newRow("flagged on add, unflagged on removal") << true << true;
    QTest::newRow("No to the move question still adds") << false << true;
    QTest::newRow("No to unflagging still removes") << true << false;
}

// Adds in one dialog and removes in another, so the address has to travel through the store. The
// two answers decide the spam flag and the signal, but not whether the address is added or
// removed.
void TestBlackListDialog::addThenRemove()
{
    QFETCH(bool, moveAnswer);
    QFETCH(bool, unflagAnswer);
    const QString typed = QStringLiteral("john.doe@norvanemail.com");
    BlackListDialog dialog;
    QSignalSpy updated(&dialog, &BlackListDialog::spamUpdated);
    addViaDialog(dialog, typed, moveAnswer);
    QCOMPARE(m_prompt.boxes, QStringList({ input, moveQuestion }));
    QCOMPARE(rows(dialog), QStringList { typed });
    QCOMPARE(isSpam(m_emailId), moveAnswer);
    // The signal follows the message move, not the blacklist entry: a No still adds the address
    // but emits nothing.
    QCOMPARE(updated.count(), moveAnswer ? 1 : 0);
    // The store keeps the normalised address and the typed one.
    const QList<SpamAddress> stored = AddressBookFixture::manager()->blackList();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().email(), Utils::normalizeAddress(typed));
    QCOMPARE(stored.first().emailOriginal(), typed);

    BlackListDialog reopened;
    QCOMPARE(rows(reopened), QStringList { typed });
    QSignalSpy reopenedUpdated(&reopened, &BlackListDialog::spamUpdated);
    m_prompt.boxes.clear();
    // Used in order: Yes to the removal, then the row's answer to unflagging.
    m_prompt.answers = { true, unflagAnswer };
    check(reopened, typed);
    QTest::mouseClick(reopened.findChild<QPushButton *>("removeAddressBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes, QStringList({ removeQuestion, unflagQuestion }));
    QCOMPARE(rows(reopened), QStringList());
    QVERIFY(AddressBookFixture::manager()->blackList().isEmpty());
    // Flagged at the end only for true and false: true/true was unflagged again, and false/true
    // was never flagged.
    QCOMPARE(isSpam(m_emailId), moveAnswer && !unflagAnswer);
    // Depends on the unflag answer alone, so the row false/true still expects one signal although
    // no message was flagged.
    QCOMPARE(reopenedUpdated.count(), unflagAnswer ? 1 : 0);
    BlackListDialog afterwards;
    QCOMPARE(rows(afterwards), QStringList());
}

// The address is present but unticked, so the click leads to a warning instead of a question and
// the row stays.
void TestBlackListDialog::removingNothingWarns()
{
    BlackListDialog dialog;
    addViaDialog(dialog, "a@example.com", false);
    m_prompt.boxes.clear();
    QTest::mouseClick(dialog.findChild<QPushButton *>("removeAddressBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes,
        QStringList { "warning|Norvane Mail Client|Selected addresses is empty. Please, select at least one address "
                      "to remove from blacklist" });
    QCOMPARE(rows(dialog), QStringList { "a@example.com" });
}

void TestBlackListDialog::noToRemovalUnchecksAll()
{
    BlackListDialog dialog;
    addViaDialog(dialog, "a@example.com", false);
    addViaDialog(dialog, "b@example.com", false);
    QTest::mouseClick(dialog.findChild<QPushButton *>("selectAllBtn"), Qt::LeftButton);
    m_prompt.boxes.clear();
    // Set after the two adds, because addViaDialog overwrites the answers.
    m_prompt.answers = { false };
    QTest::mouseClick(dialog.findChild<QPushButton *>("removeAddressBtn"), Qt::LeftButton);
    QCOMPARE(m_prompt.boxes, QStringList { removeQuestion });
    auto *tree = dialog.findChild<QTreeWidget *>("spamAddressTreeWidget");
    // Select All ticked both rows before, so unticked boxes here are the result of the No.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        QCOMPARE(tree->topLevelItem(i)->checkState(1), Qt::Unchecked);
    QCOMPARE(AddressBookFixture::manager()->blackList().size(), 2);
}

void TestBlackListDialog::screenshot()
{
    BlackListDialog dialog;
    addViaDialog(dialog, "john.doe@norvanemail.com", false);
    addViaDialog(dialog, "offers@example.com", false);
    // Leaves one row ticked and one unticked, so the picture shows both states.
    check(dialog, "offers@example.com");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!FormCheck::screenshot(&dialog, "blacklist").isEmpty());
}

QTEST_MAIN(TestBlackListDialog)
#include "tst_blacklistdialog.moc"
