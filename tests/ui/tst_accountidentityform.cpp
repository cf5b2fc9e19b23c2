// The identity page: input checks with their borders and focus, the address
// colouring, the accessors, a stored account shown with its password row
// hidden, renamed accounts and the changed flag.
#include "AccountIdentityForm.h"
#include "Manager.h"
#include "Utils.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

namespace {
// bordered() looks for this text inside a field's style sheet, so it has to match what the form
// writes character for character, spaces included.
const QString kBorder = QStringLiteral("QWidget {border: 1px solid #F08080;}");
// The order counts twice: validateInput() fills field i with texts.at(i), and bordered() returns
// names in this order, so the expected lists in the data rows must follow it too.
const QStringList kFields { "nameEdit", "firstNameEdit", "lastNameEdit", "emailEdit", "passwordLineEdit" };

// Gives null when the form has no line edit of that object name. The callers use the result
// straight away, so a name passed here must exist in the form.
QLineEdit *field(QWidget *form, const QString &name)
{
    return form->findChild<QLineEdit *>(name);
}

// Collects the marked fields by searching each style sheet for kBorder, so other rules in the same
// sheet do not disturb the result. The names come back in kFields order, whatever order the form
// marked them in.
QStringList bordered(QWidget *form)
{
    QStringList names;
    for (const QString &name : kFields)
        if (field(form, name)->styleSheet().contains(kBorder))
            names << name;
    return names;
}

// Reads the Active colour group by name, so the answer does not depend on whether the widget's
// window is active; addressColour() does not even show its form.
QColor textColor(QWidget *widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Text);
}

// Stores a profile with one incoming and one outgoing row and returns its id, or 0 as soon as one
// of the inserts fails. The address also serves as the profile name, which is why storedAccount()
// expects it in nameEdit.
int storeAccount(const QString &email, bool service, const QString &firstPassword)
{
    Profile profile;
    profile.setProfileName(email);
    profile.setFirstName(QStringLiteral("Ann"));
    profile.setLastName(QStringLiteral("Lee"));
    profile.setEmail(email);
    profile.setIsNorvaneMail(service);
    profile.setType(service ? 3 : 2);
    if (!Manager::instance()->addProfile(&profile))
        return 0;
    // The incoming row goes in first and carries the caller's password; the outgoing one has
    // "second". A form that read the wrong row would therefore show a different password in
    // storedAccount().
    ConnectionSettings in(0, profile.id(), 1, 0, "pop.example.org", 995, "ann", firstPassword, 1);
    ConnectionSettings out(0, profile.id(), 0, 1, "smtp.example.org", 465, "ann", "second", 1);
    if (!Manager::instance()->addConnectionSettings(&in) || !Manager::instance()->addConnectionSettings(&out))
        return 0;
    return profile.id();
}
} // namespace

// The tests reach the form's fields by object name and its account by the properties profileId and
// widgetId, so renaming any of these in the form breaks them at run time, not at compile time.
class TestAccountIdentityForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void validateInput_data();
    void validateInput();
    void addressColour_data();
    void addressColour();
    void accessors_data();
    void accessors();
    void storedAccount_data();
    void storedAccount();
    void renamedAccountReplacesTheShownOne();
    void anyEditMarksTheFormChanged();
};

// The old data directory is removed before the first call of Manager::instance(), so the accounts
// of an earlier run cannot be found. The tests may use the store only after started has arrived,
// and wait() gives it up to 30 seconds.
void TestAccountIdentityForm::initTestCase()
{
    QDir(Utils::baseDir()).removeRecursively();
    QSignalSpy started(Manager::instance(), &Manager::started);
    QVERIFY(started.wait(30000));
}

void TestAccountIdentityForm::cleanupTestCase()
{
    delete Manager::instance();
}

// An empty focus column means that the focus is not checked for that row. The bordered column
// lists names in kFields order.
void TestAccountIdentityForm::validateInput_data()
{
    QTest::addColumn<QStringList>("texts"); // name, first, last, e-mail, password
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("bordered");
    QTest::addColumn<QString>("focus");
    QTest::newRow("every field filled with a valid address passes")
        << QStringList { "Work", "Ann", "Lee", "ann@example.org", "pw" } << true << QStringList() << "";
    // Blanks count as filled: this row fails if the check starts to trim the name.
    QTest::newRow("a name of blanks only passes")
        << QStringList { "   ", "Ann", "Lee", "ann@example.org", "pw" } << true << QStringList() << "";
    QTest::newRow("all empty: every field bordered, focus on the first")
        << QStringList { "", "", "", "", "" } << false << kFields << "nameEdit";
    QTest::newRow("empty last name and password: both bordered, focus on the last name")
        << QStringList { "Work", "Ann", "", "ann@example.org", "" } << false
        << QStringList { "lastNameEdit", "passwordLineEdit" } << "lastNameEdit";
    // An address of the wrong form is treated differently from an empty one: it gets the focus but
    // no border.
    QTest::newRow("an address without @ fails unbordered and takes the focus")
        << QStringList { "Work", "Ann", "Lee", "ann", "pw" } << false << QStringList() << "emailEdit";
    QTest::newRow("a missing password is bordered and focused")
        << QStringList { "Work", "Ann", "Lee", "ann@example.org", "" } << false << QStringList { "passwordLineEdit" }
        << "passwordLineEdit";
}

void TestAccountIdentityForm::validateInput()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, valid);
    QFETCH(QStringList, bordered);
    QFETCH(QString, focus);

    AccountIdentityForm form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Parks the focus on a widget outside kFields. Without this a field focused by showing the
    // form could pass for one that validateInput() had chosen.
    form.findChild<QCheckBox *>("autoConfigureCheckBox")->setFocus();
    for (int i = 0; i < kFields.size(); ++i)
        field(&form, kFields.at(i))->setText(texts.at(i));

    QCOMPARE(form.validateInput(), valid);
    // The fetched variable bordered hides the helper of the same name, hence the leading colons.
    QCOMPARE(::bordered(&form), bordered);
    if (!focus.isEmpty())
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
}

void TestAccountIdentityForm::addressColour_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("a whole address is black") << "ann@example.org"
                                              << "ann@example.org" << true;
    QTest::newRow("a local part alone is red") << "ann"
                                               << "ann" << false;
    QTest::newRow("a domain without a dot is red") << "ann@example"
                                                   << "ann@example" << false;
    QTest::newRow("a blank cannot be typed into an address") << "an n@example.org"
                                                             << "ann@example.org" << true;
    QTest::newRow("capitals and the special characters are kept") << "Ann.O'Neil+x@Mail-1.Example.org"
                                                                  << "Ann.O'Neil+x@Mail-1.Example.org" << true;
}

void TestAccountIdentityForm::addressColour()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, acceptable);
    AccountIdentityForm form;
    QLineEdit *email = field(&form, "emailEdit");
    QTest::keyClicks(email, typed);
    QCOMPARE(email->text(), shown);
    // Colour and validateEmail() are compared with the same flag, so the two cannot drift apart
    // unnoticed.
    QCOMPARE(textColor(email), acceptable ? QColor(Qt::black) : QColor(Qt::red));
    QCOMPARE(form.validateEmail(), acceptable);
}

void TestAccountIdentityForm::accessors_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("domain");
    QTest::newRow("an address splits at the at sign") << "ann@example.org"
                                                      << "ann"
                                                      << "example.org";
    // With no at sign to split at, user name and domain both fall back to the whole text; neither
    // is empty.
    QTest::newRow("without an at sign both are the whole text") << "ann"
                                                                << "ann"
                                                                << "ann";
    QTest::newRow("the first at sign splits") << "a@b@c.org"
                                              << "a"
                                              << "b@c.org";
}

void TestAccountIdentityForm::accessors()
{
    QFETCH(QString, email);
    QFETCH(QString, user);
    QFETCH(QString, domain);
    AccountIdentityForm form;
    field(&form, "emailEdit")->setText(email);
    QCOMPARE(form.email(), email);
    QCOMPARE(form.emailUserName(), user);
    QCOMPARE(form.emailDomain(), domain);
}

void TestAccountIdentityForm::storedAccount_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QString>("password");
    QTest::newRow("an external account with its password can be edited") << false << "first";
    QTest::newRow("a service account keeps its address and password locked") << true << "first";
    QTest::newRow("an empty stored password fails the check on the hidden row") << false << "";
}

void TestAccountIdentityForm::storedAccount()
{
    QFETCH(bool, service);
    QFETCH(QString, password);
    // The store lives on across the data rows, so each row gets an address of its own: stored1,
    // stored2, stored3.
    static int counter = 0;
    const QString email = QStringLiteral("stored%1@example.org").arg(++counter);
    const int id = storeAccount(email, service, password);
    QVERIFY(id > 0);

    AccountIdentityForm form;
    // loadProfile() takes no argument, so the id has to be set before it is called.
    form.setProperty("profileId", id);
    form.loadProfile();
    // Has to come before the visibility checks below: the children of a form that is not shown
    // report themselves invisible, and those checks would prove nothing.
    form.show();
    QCOMPARE(field(&form, "nameEdit")->text(), email);
    QCOMPARE(field(&form, "firstNameEdit")->text(), QString("Ann"));
    QCOMPARE(field(&form, "emailEdit")->text(), email);
    // The first stored row's password, on a row the user does not see.
    QCOMPARE(form.password(), password);
    for (const char *hidden : { "passwordLineEdit", "passwordLabel", "showPasswordCheckBox", "autoConfigureCheckBox" })
        QVERIFY2(!form.findChild<QWidget *>(hidden)->isVisible(), hidden);
    // Address and password are locked for a service account only; the password row is hidden for
    // both kinds.
    QCOMPARE(field(&form, "emailEdit")->isEnabled(), !service);
    QCOMPARE(field(&form, "passwordLineEdit")->isEnabled(), !service);
    // Filling the fields from the store must not count as an edit by the user.
    QCOMPARE(form.property("isChanged").toBool(), false);

    // The check covers the password even though its row is hidden: an empty stored one makes it
    // fail, with the border on a field out of sight.
    QCOMPARE(form.validateInput(), !password.isEmpty());
    QCOMPARE(bordered(&form), password.isEmpty() ? QStringList { "passwordLineEdit" } : QStringList());

    Profile written;
    // Set beforehand to show that fillProfile() leaves this value alone while it writes the id,
    // the type and the other values compared below.
    written.setSignatureIdNewMessages(7);
    form.fillProfile(&written);
    QCOMPARE(written.id(), id);
    QCOMPARE(written.isNorvaneMail(), service);
    QCOMPARE(written.type(), service ? 3 : 2);
    QVERIFY(written.isActiveProfile());
    QCOMPARE(written.signatureIdNewMessages(), 7);
}

void TestAccountIdentityForm::renamedAccountReplacesTheShownOne()
{
    const int shown = storeAccount(QStringLiteral("shown@example.org"), false, "pw");
    QVERIFY(shown > 0);
    AccountIdentityForm form;
    form.setProperty("profileId", shown);
    form.loadProfile();

    Profile renamed = Manager::instance()->profile(shown);
    // A different id lets the test see that the form takes over the new account as a whole, not
    // just its texts.
    renamed.setId(shown + 100);
    renamed.setFirstName(QStringLiteral("Renamed"));
    // Only the signal is sent; the test does not edit the stored profile. The comparison follows
    // without running the event loop, so the form has to react within the emit.
    emit Manager::instance()->renameProfile(renamed);
    QCOMPARE(field(&form, "firstNameEdit")->text(), QString("Renamed"));
    Profile written;
    form.fillProfile(&written);
    QCOMPARE(written.id(), shown + 100);
    QCOMPARE(written.firstName(), QString("Renamed"));
}

void TestAccountIdentityForm::anyEditMarksTheFormChanged()
{
    AccountIdentityForm form;
    form.setProperty("profileId", 4);
    form.setProperty("widgetId", 1);
    // The spy is in place before validateInput() runs, so the count of 2 further down also shows
    // that checking the input reports no change.
    QSignalSpy changed(&form, &AccountIdentityForm::inputDataChanged);
    QVERIFY(!form.validateInput());
    QVERIFY(bordered(&form).contains("firstNameEdit"));

    QLineEdit *first = field(&form, "firstNameEdit");
    // Typing and erasing a letter leaves the field as empty as before, yet it makes two edits: the
    // flag is set by the editing itself, not by comparing texts.
    QTest::keyClicks(first, "A");
    QTest::keyClick(first, Qt::Key_Backspace);
    QCOMPARE(first->text(), QString());
    QVERIFY(form.property("isChanged").toBool());
    QCOMPARE(changed.count(), 2);
    // The signal carries profileId and then widgetId, as set above.
    QCOMPARE(changed.first(), (QVariantList { 4, 1 }));
    // Only the edited field loses its border.
    QVERIFY(!bordered(&form).contains("firstNameEdit"));
    QVERIFY(bordered(&form).contains("lastNameEdit"));
}

QTEST_MAIN(TestAccountIdentityForm)
#include "tst_accountidentityform.moc"
