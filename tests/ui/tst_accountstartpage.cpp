/*
 * Checks the account start page by clicking its buttons and comparing the signals it emits, with
 * no main window behind it. Two accounts are stored once for the whole run, the first with two
 * folders and the second with none, and the tests share their ids. Every test builds a page of its
 * own and calls updatePage() to choose the account. Dialogs go to a scripted prompt, which notes
 * them and answers at once, so no test waits for a user. The prompt is reset before each test and
 * data row, and taken out again before the fixture shuts down.
 */
#include "AccountStartPage.h"
#include "AddressBookFixture.h"
#include "FormCheck.h"
#include "ScriptedPrompt.h"
#include "SelectCustomFolderDialog.h"
#include "Utils.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

// Answers the folder chooser: picks the entry named `folder` and accepts,
// or cancels when `accept` is false.
class ChooserPrompt : public ScriptedPrompt
{
public:
    // Stands in for running the dialog: it is not shown, and the answer is returned at once. The
    // choice is made in the combo box before returning, so the page finds it there when it reads
    // the accepted dialog.
    int exec(QDialog *dialog) override
    {
        boxes << QStringLiteral("dialog|%1").arg(QString::fromLatin1(dialog->metaObject()->className()));
        auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("foldersComboBox"));
        // An empty folder leaves the dialog's own selection as it is. A name that is not in the
        // list gives index -1, which clears the selection.
        if (combo && !folder.isEmpty())
            combo->setCurrentIndex(combo->findText(folder));
        return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
    }

    QString folder;
    bool accept = true;
};

} // namespace

// The slots rely on the ids stored by initTestCase() and on a prompt freshly reset by init(). They
// do not depend on each other's pages or on their order.
class TestAccountStartPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void form_data();
    void form();
    void titles_data();
    void titles();
    void buttons_data();
    void buttons();
    void folderChooser_data();
    void folderChooser();
    void screenshot();

private:
    // Installed by address, so it has to outlive its use: cleanupTestCase() uninstalls it while
    // this object still exists.
    ChooserPrompt m_prompt;
    int m_profileId = 0;
    // The account without folders, used to see what an accepted chooser does when there is nothing
    // to choose.
    int m_emptyProfileId = 0;
    int m_folderId = 0;
};

// Clears the old data before the manager is fetched, then stores the accounts and folders. The ids
// start at 0, and the loop below relies on that.
void TestAccountStartPage::initTestCase()
{
    QVERIFY(QDir(Utils::baseDir()).removeRecursively());
    UserPrompt::install(&m_prompt);
    Manager *manager = AddressBookFixture::manager();
    // The conditional assignment at the end sorts the ids: on the first pass m_profileId is still
    // 0 and takes ann's id, on the second it is set, so bob's id goes to m_emptyProfileId.
    for (const QString &email : { QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org") }) {
        Profile profile;
        profile.setProfileName(email);
        profile.setEmail(email);
        profile.setIsActiveProfile(true);
        QVERIFY(manager->addProfile(&profile));
        (m_profileId ? m_emptyProfileId : m_profileId) = profile.id();
    }
    // Both folders belong to ann. Only the id of "Work" is kept, and "Friends" is stored before
    // it, so a page that ignored the choice and took the other folder would report a wrong id.
    for (const QString &name : { QStringLiteral("Friends"), QStringLiteral("Work") }) {
        CustomFolder folder(m_profileId, name, QString());
        QVERIFY(manager->addCustomFolder(&folder));
        if (name == QLatin1String("Work"))
            m_folderId = folder.id();
    }
    QVERIFY(m_folderId > 0);
}

// Qt Test calls this before each data row as well, not just before each function. The list of
// boxes must start empty because buttons() and folderChooser() check all of it.
void TestAccountStartPage::init()
{
    m_prompt.boxes.clear();
    m_prompt.folder.clear();
    m_prompt.accept = true;
}

void TestAccountStartPage::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    AddressBookFixture::shutDown();
}

void TestAccountStartPage::form_data()
{
    // The columns belong to FormCheck, which also reads them. A row gives object name, property
    // and expected value; the value is a QVariant so that texts, sizes and flags fit one column.
    // The empty object name stands for the page itself.
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Form");
    QTest::newRow("account title 14 pt") << "labelAccountTitle"
                                         << "pointSize" << QVariant(14);
    QTest::newRow("messages section") << "labelMessageActions"
                                      << "text" << QVariant("Email Messages");
    QTest::newRow("folders section") << "labelFolderActions"
                                     << "text" << QVariant("Folder Actions");
    QTest::newRow("accounts section 12 pt") << "labelAccountActions"
                                            << "pointSize" << QVariant(12);
    QTest::newRow("view") << "buttonViewMessages"
                          << "text" << QVariant("View Messages");
    QTest::newRow("compose") << "buttonCompose"
                             << "text" << QVariant("Compose new message");
    QTest::newRow("create") << "buttonCreateFolder"
                            << "text" << QVariant("Create");
    QTest::newRow("properties") << "buttonRenameFolder"
                                << "text" << QVariant("Properties");
    QTest::newRow("delete") << "buttonDeleteFolder"
                            << "text" << QVariant("Delete");
    QTest::newRow("edit") << "buttonEditAccount"
                          << "text" << QVariant("View/Edit this account");
    QTest::newRow("add service account") << "buttonAddNorvaneAccount"
                                         << "text" << QVariant("Add new NorvaneMail account");
    QTest::newRow("add service account tip") << "buttonAddNorvaneAccount"
                                             << "toolTip" << QVariant("Create Norvane Account (Ctrl+Shift+N)");
    QTest::newRow("add external tip") << "buttonAddExternalAccount"
                                      << "toolTip" << QVariant("Create External Account (Ctrl+Shift+E)");
    QTest::newRow("remove") << "buttonRemoveAccount"
                            << "text" << QVariant("Remove Account");
    QTest::newRow("buttons 12 pt") << "buttonRemoveAccount"
                                   << "pointSize" << QVariant(12);
    QTest::newRow("buttons raised") << "buttonCompose"
                                    << "autoRaise" << QVariant(true);
}

// No QFETCH is needed here, as FormCheck::check() gets the row itself. The icon loop does not
// depend on the row and repeats for each one; a null pixmap means a button has no usable icon, and
// the message names it.
void TestAccountStartPage::form()
{
    AccountStartPage page;
    FormCheck::check(&page);
    for (QToolButton *button : page.findChildren<QToolButton *>())
        QVERIFY2(!button->icon().pixmap(24).isNull(), qPrintable(button->objectName()));
}

void TestAccountStartPage::titles_data()
{
    // An index into the ids array of titles(), not an account id.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("accountWidgets");
    QTest::newRow("no account") << 0 << "Mail Account" << false;
    QTest::newRow("an account shows its address") << 1 << "Mail Account - ann@example.org" << true;
    // An id that is positive but not stored still counts as an account: the title keeps its dash
    // and trailing blank, and the account's widgets stay visible.
    QTest::newRow("an unreadable account leaves the address empty") << 2 << "Mail Account - " << true;
    QTest::newRow("a negative id is no account") << 3 << "Mail Account" << false;
}

void TestAccountStartPage::titles()
{
    QFETCH(int, which);
    QFETCH(QString, title);
    QFETCH(bool, accountWidgets);
    // Matches the which column: no account, ann, an id that was not stored, a negative id.
    const int ids[] = { 0, m_profileId, 9999, -4 };
    AccountStartPage page;
    // Without this isVisible() would be false for every child, and the rows expecting visible
    // widgets would fail.
    page.show();
    // Puts the page on a real account first, so that the rows without one show that updatePage()
    // takes the address and widgets away again, not merely that a new page starts without them.
    page.updatePage(m_profileId);
    page.updatePage(ids[which]);
    QCOMPARE(page.findChild<QLabel *>("labelAccountTitle")->text(), title);
    for (const char *name : { "groupBoxWrapper", "buttonEditAccount", "buttonRemoveAccount" })
        QVERIFY2(page.findChild<QWidget *>(name)->isVisible() == accountWidgets, name);
    // Adding an account must be possible whatever the page shows, so these two are expected in all
    // rows.
    QVERIFY(page.findChild<QWidget *>("buttonAddNorvaneAccount")->isVisible());
    QVERIFY(page.findChild<QWidget *>("buttonAddExternalAccount")->isVisible());
}

// Each button with and without an account: the signal it emits (with its
// arguments) or nothing.
void TestAccountStartPage::buttons_data()
{
    // In the signal column <p> stands for the account's id and <f> for the folder's; buttons()
    // puts in the real numbers. An empty text means that no signal may be emitted.
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withAccount");
    QTest::addColumn<QString>("signal");
    QTest::newRow("view messages") << "buttonViewMessages" << true << "viewMessagesRequested(<p>)";
    QTest::newRow("view messages without account") << "buttonViewMessages" << false << "";
    QTest::newRow("compose") << "buttonCompose" << true << "composeRequested(<p>)";
    QTest::newRow("compose without account") << "buttonCompose" << false << "";
    QTest::newRow("edit") << "buttonEditAccount" << true << "editAccountRequested(<p>)";
    // Edit and remove do not check for an account: they emit with id 0, and whoever receives the
    // signal has to deal with it. View, compose and the folder buttons stay silent instead.
    QTest::newRow("edit without account still asks") << "buttonEditAccount" << false << "editAccountRequested(0)";
    QTest::newRow("remove") << "buttonRemoveAccount" << true << "removeAccountRequested(<p>)";
    QTest::newRow("remove without account still asks") << "buttonRemoveAccount" << false << "removeAccountRequested(0)";
    QTest::newRow("add service account") << "buttonAddNorvaneAccount" << true << "addNorvaneAccountRequested()";
    QTest::newRow("add service account without account")
        << "buttonAddNorvaneAccount" << false << "addNorvaneAccountRequested()";
    QTest::newRow("add external account") << "buttonAddExternalAccount" << true << "addExternalAccountRequested()";
    QTest::newRow("add external account without account")
        << "buttonAddExternalAccount" << false << "addExternalAccountRequested()";
    QTest::newRow("create folder") << "buttonCreateFolder" << true << "createFolderRequested(<p>)";
    QTest::newRow("create folder without account") << "buttonCreateFolder" << false << "";
    QTest::newRow("rename folder") << "buttonRenameFolder" << true << "renameFolderRequested(<p>,<f>)";
    QTest::newRow("rename without account opens no chooser") << "buttonRenameFolder" << false << "";
    QTest::newRow("delete folder") << "buttonDeleteFolder" << true << "deleteFolderRequested(<p>,<f>)";
    QTest::newRow("delete without account opens no chooser") << "buttonDeleteFolder" << false << "";
}

void TestAccountStartPage::buttons()
{
    QFETCH(QString, button);
    QFETCH(bool, withAccount);
    QFETCH(QString, signal);
    AccountStartPage page;
    page.updatePage(withAccount ? m_profileId : 0);
    m_prompt.folder = QStringLiteral("Work");
    QStringList seen;
    const QMetaObject *meta = page.metaObject();
    QList<QSignalSpy *> spies;
    // Starts at methodOffset() to watch only the signals declared by the page's own class; those
    // inherited from the widget classes would add unrelated entries. A signal added to the page
    // later is watched without a change here.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // The "2" is the prefix that the SIGNAL() macro puts before a signature, and the string
        // constructor of QSignalSpy expects it. The spies are created on the heap and deleted in
        // the loop that reads them.
        if (method.methodType() == QMetaMethod::Signal)
            spies << new QSignalSpy(&page, ("2" + method.methodSignature()).constData());
    }
    // The tool buttons are hidden without an account; a click still reaches the slot.
    page.findChild<QToolButton *>(button)->click();
    // Turns each recorded emission into text: the signature is cut at its bracket and the values
    // are added, so arguments 3 and 5 give "name(3,5)". The entries come in the order of
    // declaration, not of emission.
    for (QSignalSpy *spy : spies) {
        for (const QList<QVariant> &args : *spy) {
            QStringList values;
            for (const QVariant &arg : args)
                values << arg.toString();
            seen << QString::fromLatin1(spy->signal()).section('(', 0, 0) + '(' + values.join(',') + ')';
        }
        delete spy;
    }
    signal.replace("<p>", QString::number(m_profileId)).replace("<f>", QString::number(m_folderId));
    // The whole list is compared, so a second signal from the same click fails the row as much as
    // a missing one.
    QCOMPARE(seen, signal.isEmpty() ? QStringList() : QStringList { signal });
    // Only rename and delete need a folder, and without an account they must stop before asking
    // for one.
    const bool chooser = withAccount && (button == "buttonRenameFolder" || button == "buttonDeleteFolder");
    QCOMPARE(m_prompt.boxes, chooser ? QStringList { "dialog|SelectCustomFolderDialog" } : QStringList());
}

void TestAccountStartPage::folderChooser_data()
{
    QTest::addColumn<bool>("emptyAccount");
    QTest::addColumn<bool>("accept");
    QTest::newRow("an account without folders gives no signal") << true << true;
    QTest::newRow("a cancelled chooser gives no signal") << false << false;
}

void TestAccountStartPage::folderChooser()
{
    QFETCH(bool, emptyAccount);
    QFETCH(bool, accept);
    AccountStartPage page;
    page.updatePage(emptyAccount ? m_emptyProfileId : m_profileId);
    // For the account without folders there is no name to pick, so the empty text leaves the combo
    // box alone and the prompt simply accepts.
    m_prompt.folder = emptyAccount ? QString() : QStringLiteral("Work");
    m_prompt.accept = accept;
    QSignalSpy renamed(&page, &AccountStartPage::renameFolderRequested);
    QSignalSpy deleted(&page, &AccountStartPage::deleteFolderRequested);
    page.findChild<QToolButton *>("buttonRenameFolder")->click();
    page.findChild<QToolButton *>("buttonDeleteFolder")->click();
    // Both clicks must have opened the chooser, even for the account without folders. This shows
    // that the missing signals come from the chooser's outcome and not from clicks that did
    // nothing.
    QCOMPARE(m_prompt.boxes.size(), 2);
    QCOMPARE(renamed.count() + deleted.count(), 0);
}

void TestAccountStartPage::screenshot()
{
    AccountStartPage page;
    page.updatePage(m_profileId);
    page.show();
    // The picture is taken only once the window is on the screen; an empty result from
    // FormCheck::screenshot() counts as a failure.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(!FormCheck::screenshot(&page, "account-start-page").isEmpty());
}

QTEST_MAIN(TestAccountStartPage)
#include "tst_accountstartpage.moc"
