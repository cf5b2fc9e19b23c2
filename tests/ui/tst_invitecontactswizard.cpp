// The invitation wizard as a whole: its form and pages, the welcome page's
// "Not Now", and the confirmation page between the address page and the
// preview.
#include "FormCheck.h"
#include "InviteFixture.h"
#include "ServiceConstants.h"
#include "WelcomeWizardPage.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

using namespace InviteFixture;

// Runs the invitation wizard from outside, through its buttons, page widgets and signals. Qt Test
// calls init() before each test function and before each data row, so each starts with emptied
// address books and one new book whose number is kept in m_book. A test first puts contacts into
// that book and then opens the wizard at the page it needs, because the address page takes its
// rows from the store on entry. The checked rows then go by signal to the confirmation page, whose
// own checked rows go out as plain addresses.
class TestInviteContactsWizard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void form_data();
    void form();
    void notNowFinishesAtOnce();
    void confirmationTakesCheckedRows();
    void confirmationChecks();
    void backFromConfirmationChecksAll();

private:
    // Set again by init() for each test; a contact added under an earlier number would belong to a
    // book that has since been cleared.
    int m_book = 0;
};

void TestInviteContactsWizard::initTestCase()
{
    // Called for its effect alone, once, before the first init() works on the books.
    AddressBookFixture::manager();
}

void TestInviteContactsWizard::init()
{
    // Clearing comes first, or contacts left by the previous test would show up as extra rows.
    AddressBookFixture::clearBooks();
    m_book = AddressBookFixture::addBook(QStringLiteral("Friends"));
}

void TestInviteContactsWizard::form_data()
{
    // The columns have to exist before the first newRow(). Each row gives an object name, a
    // property and the expected value; an empty object name means the wizard itself.
    FormCheck::addColumns();
    QTest::newRow("title") << ""
                           << "windowTitle" << QVariant("Invite Contacts");
    QTest::newRow("size") << ""
                          << "size" << QVariant(QSize(600, 600));
    // NStyles is the number of styles, one past the last real style. It is given as an int because
    // form() converts the enum it reads to the type of the expected value.
    QTest::newRow("no banner style") << ""
                                     << "wizardStyle" << QVariant(int(QWizard::NStyles));
    QTest::newRow("welcome title") << "welcomeWizardPage"
                                   << "title" << QVariant("Invite Your Contacts");
    QTest::newRow("welcome subtitle")
        << "welcomeWizardPage"
        << "subTitle" << QVariant("Make your received email secure by inviting your contacts to NorvaneMail");
    QTest::newRow("address page title") << "inviteWizardPage"
                                        << "title" << QVariant("Invite Your Contacts");
    QTest::newRow("confirm title") << "confirmWizardPage"
                                   << "title" << QVariant("Invite Your Contacts");
    QTest::newRow("confirm subtitle") << "confirmWizardPage"
                                      << "subTitle"
                                      << QVariant("Confirm the contacts you want to invite to use NorvaneMail");
    QTest::newRow("preview title") << "templateWizardPage"
                                   << "title" << QVariant("Invite Your Contacts");
    QTest::newRow("preview subtitle") << "templateWizardPage"
                                      << "subTitle" << QVariant("The following is the email invite that will be sent");
    QTest::newRow("invite checked when built") << "inviteRadioButton"
                                               << "checked" << QVariant(true);
    QTest::newRow("invite text") << "inviteRadioButton"
                                 << "text" << QVariant("Invite Contacts");
    QTest::newRow("not now text") << "noRadioButton"
                                  << "text" << QVariant("Not Now");
    // The page has to be named here, since the address page has buttons called selectAllBtn and
    // clearAllBtn too, and a search from the wizard could find those.
    QTest::newRow("confirm select all is a tool button") << "confirmWizardPage/selectAllBtn"
                                                         << "className" << QVariant("QToolButton");
    QTest::newRow("confirm clear all") << "confirmWizardPage/clearAllBtn"
                                       << "text" << QVariant("Clear All");
    QTest::newRow("confirm tree columns") << "confirmWizardPage/contactsTreeWidget"
                                          << "columnCount" << QVariant(3);
}

void TestInviteContactsWizard::form()
{
    QFETCH(QString, object);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    InviteContactsWizard wizard;
    // "page/child" names a widget inside one page.
    QWidget *root = &wizard;
    // For "confirmWizardPage/clearAllBtn" the root becomes confirmWizardPage and section(-1) below
    // gives "clearAllBtn". A name without a slash comes back whole from section(-1) and is looked
    // up from the wizard.
    if (object.contains(QLatin1Char('/')))
        root = wizard.findChild<QWidget *>(object.section(QLatin1Char('/'), 0, 0));
    // findChild() gives null for an unknown page name, so the row fails here before the root is
    // read.
    QVERIFY(root);
    QVariant actual = FormCheck::read(root, object.section(QLatin1Char('/'), -1), property);
    // Brings an enum, for example, to the int of the table, so that the comparison is between
    // values of one type. A value that can't be converted stays as it is and fails the comparison.
    if (expected.type() != actual.type() && actual.canConvert(expected.userType()))
        actual.convert(expected.userType());
    QCOMPARE(actual, expected);
    // The ids are the order of the pages: welcome 0, address 1, confirmation 2, preview 3.
    QCOMPARE(wizard.pageIds(), QList<int>({ 0, 1, 2, 3 }));
    QCOMPARE(wizard.page(0), static_cast<QWizardPage *>(wizard.welcomeWizardPage()));
    QCOMPARE(wizard.page(1), static_cast<QWizardPage *>(wizard.inviteWizardPage()));
    QCOMPARE(wizard.page(2), static_cast<QWizardPage *>(wizard.confirmWizardPage()));
    QCOMPARE(wizard.page(3), static_cast<QWizardPage *>(wizard.templateWizardPage()));
}

void TestInviteContactsWizard::notNowFinishesAtOnce()
{
    InviteContactsWizard wizard;
    // The wizard has to be shown, because isVisible() is false for the buttons of a hidden window.
    wizard.show();
    QWizardPage *welcome = wizard.welcomeWizardPage();
    QVERIFY(wizard.button(QWizard::NextButton)->isVisible());
    QVERIFY(!welcome->isFinalPage());

    button(welcome, "noRadioButton")->click();
    // Both states are checked because QWizard keeps Next on a page that is merely marked final;
    // Next goes away only when no page follows.
    QVERIFY(welcome->isFinalPage());
    QVERIFY(!wizard.button(QWizard::NextButton)->isVisible());
    QVERIFY(wizard.button(QWizard::FinishButton)->isVisible());

    // Invite again: Next is back and this is no final page any more.
    button(welcome, "inviteRadioButton")->click();
    QVERIFY(!welcome->isFinalPage());
    QVERIFY(wizard.button(QWizard::NextButton)->isVisible());

    button(welcome, "noRadioButton")->click();
    // The spy starts just before the click on Finish, so the one signal it counts comes from that
    // click.
    QSignalSpy finished(&wizard, &QDialog::finished);
    wizard.button(QWizard::FinishButton)->click();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    QVERIFY(!wizard.isVisible());
}

void TestInviteContactsWizard::confirmationTakesCheckedRows()
{
    addContact(m_book, "Ann", "Lee", "ann@x.com", "ann@work.com");
    addContact(m_book, "Bob", "", "bob@y.org");
    auto wizard = onAddressPage();
    InviteWizardPage *page = wizard->inviteWizardPage();
    lineEdit(page, "fromLineEdit")->setText(QStringLiteral("Jane"));
    // Row 2 is checked before row 0 on purpose for the comparison below: the confirmation lists
    // rows in tree order, not in the order they were checked.
    tree(page)->topLevelItem(2)->setCheckState(2, Qt::Checked);
    tree(page)->topLevelItem(0)->setCheckState(2, Qt::Checked);
    QSignalSpy handed(page, &InviteWizardPage::inviteContacts);
    wizard->next();
    // One Next hands the contacts over once; a second signal would mean a doubled connection or
    // call.
    QCOMPARE(handed.size(), 1);
    QCOMPARE(rows(wizard->confirmWizardPage()), QStringList({ "ann@x.com|Ann Lee|checked", "bob@y.org|Bob|checked" }));

    // Back and Next with another choice replaces the rows.
    wizard->back();
    tree(page)->topLevelItem(1)->setCheckState(2, Qt::Checked);
    wizard->next();
    // Rows 0 and 2 kept their checks through Back, so row 1 joins them. Three rows, not the old
    // two plus three, show that the list is replaced and not appended to.
    QCOMPARE(rows(wizard->confirmWizardPage()),
        QStringList({ "ann@x.com|Ann Lee|checked", "ann@work.com|Ann Lee|checked", "bob@y.org|Bob|checked" }));
}

void TestInviteContactsWizard::confirmationChecks()
{
    // Empty and service-domain addresses never reach the confirmation.
    ConfirmWizardPage page;
    const QString service = "sam@" + QLatin1String(ServiceConstants::kMailDomain);
    page.processInviteContacts({ { "ann@x.com", "Ann" }, { "", "Nobody" }, { service, "Sam" }, { "bob@y.org", "" } });
    QCOMPARE(rows(&page), QStringList({ "ann@x.com|Ann|checked", "bob@y.org||checked" }));
    QVERIFY(page.isComplete());

    QSignalSpy emails(&page, &ConfirmWizardPage::inviteEmails);
    button(&page, "clearAllBtn")->click();
    QVERIFY(!page.isComplete());
    tree(&page)->topLevelItem(1)->setCheckState(2, Qt::Checked);
    QVERIFY(page.isComplete());
    // validatePage() is what sends inviteEmails, so it is called directly in place of a click on
    // Next.
    QVERIFY(page.validatePage());
    QCOMPARE(emails.size(), 1);
    QCOMPARE(emails.at(0).at(0).toStringList(), QStringList({ "bob@y.org" }));
    button(&page, "selectAllBtn")->click();
    QVERIFY(page.isComplete());
    QVERIFY(page.validatePage());
    // Index 1 is the second signal; it carries both addresses in row order, without leftovers from
    // the first.
    QCOMPARE(emails.at(1).at(0).toStringList(), QStringList({ "ann@x.com", "bob@y.org" }));
}

void TestInviteContactsWizard::backFromConfirmationChecksAll()
{
    addContact(m_book, "Ann", "Lee", "ann@x.com");
    addContact(m_book, "Bob", "", "bob@y.org");
    auto wizard = onPreviewPage(QStringLiteral("Jane"));
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::TemplatePage));
    wizard->back();
    ConfirmWizardPage *page = wizard->confirmWizardPage();
    button(page, "clearAllBtn")->click();
    // With no row checked the confirmation page is incomplete, which turns Next off.
    QVERIFY(!nextEnabled(wizard.get()));
    wizard->back();
    QCOMPARE(wizard->currentId(), int(InviteContactsWizard::InvitePage));
    // Read after the page was left: going back has checked the rows again, so the Clear All above
    // does not last into the next visit.
    QCOMPARE(rows(page), QStringList({ "ann@x.com|Ann Lee|checked", "bob@y.org|Bob|checked" }));
}

// Makes the main() of this test program. The moc file is included below because the Q_OBJECT class
// is declared in a .cpp file.
QTEST_MAIN(TestInviteContactsWizard)
#include "tst_invitecontactswizard.moc"
