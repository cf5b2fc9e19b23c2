// The mailbox-import wizard driven like a user, against a real dovecot over
// POP3S with the test CA: the pages, what it proposes, what it stores, how it
// ends, and how it stops.

#include "../transfer/ExportFixture.h"
#include "DovecotServer.h"
#include "FormCheck.h"
#include "ImportMessagesWizard.h"
#include "Manager.h"
#include "MessagesImporterWorker.h"
#include "ProtocolManager.h"
#include "ScriptedPrompt.h"
#include "TestCa.h"
#include "TestEnv.h"
#include "WorkerCreationHook.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTextEdit>
#include <QtTest>

using namespace ExportTest;

namespace {

// Both the user name at the dovecot and the address typed into the wizard. Its domain leads to a
// proposed server that the test replaces, so no name lookup of it is needed.
const QString kAddress = QStringLiteral("ann@mail.example.org");

} // namespace

// The tests that import use an account each (pro, hipaa, again), so their message counts do not
// mix although they share one store and one mailbox.
class TestImportMessagesWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pages();
    void addressPage_data();
    void addressPage();
    void importsTheMailbox();
    void failures_data();
    void failures();
    void stopMidImport();

private:
    void clickNext(QWizard *wizard) { QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton); }
    // Gives the new profile's id, or 0 when it could not be stored.
    int addAccount(const QString &email, int type);
    // Runs a query and gives the first column of its first row as text, or "ERROR" when the query
    // fails or has no row. A comparison with a number then fails and shows the word.
    QString count(const QString &statement);
    // Walks a new wizard up to the progress page for the account; the
    // password is typed, the server and port point at the dovecot.
    QWizard *startImport(const QString &account, const QString &password);
    QString subtitle(QWizard *wizard) { return wizard->currentPage()->subTitle(); }

    // Made in initTestCase and deleted in cleanupTestCase.
    Store *m_store = nullptr;
    Manager *m_manager = nullptr;
    ScriptedPrompt m_prompt;
    DovecotServer *m_dovecot = nullptr;
    // Read at the moment a worker is created; a later change does not affect a worker that already
    // exists.
    bool m_trustTestCa = true;
    // The worker created last. It turns null when that worker is deleted, which stopMidImport uses
    // to see that its thread has ended.
    QPointer<MessagesImporterWorker> m_worker;
};

void TestImportMessagesWizard::initTestCase()
{
    m_store = new Store;
    // The types decide who may import: pages() expects those with type 4 and 5 in the list and the
    // ones with 0 and 2 left out. The order of these lines is the order expected there.
    QVERIFY(addAccount("plain@norvane.example", 0) > 0);
    QVERIFY(addAccount("pro@norvane.example", 4) > 0);
    QVERIFY(addAccount("hipaa@norvane.example", 5) > 0);
    QVERIFY(addAccount("other@norvane.example", 2) > 0);
    QVERIFY(addAccount("again@norvane.example", 4) > 0);
    m_manager = Manager::instance();
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
    UserPrompt::install(&m_prompt);

    m_dovecot = new DovecotServer(TestEnv::freshDir("dovecot"));
    // User, certificate and messages are all given to the server before it starts.
    m_dovecot->setUser(kAddress);
    m_dovecot->setCertificate(TestCa::instance().serverCertPem, TestCa::instance().serverKeyPem);
    // The 200 returns in the expected "200 of 200" and in the table counts, so a change here has
    // to be made there too.
    m_dovecot->addGeneratedMessages(200, 1500);
    QString why;
    QVERIFY2(m_dovecot->start(&why), qPrintable(why));

    // The wizard's worker trusts the test CA (or not) and is watched.
    WorkerCreationHook::set([this](QObject *object) {
        // The hook is handed other objects as well; anything that is not an import worker is left
        // alone.
        auto *worker = qobject_cast<MessagesImporterWorker *>(object);
        if (!worker)
            return;
        m_worker = worker;
        // Copied, because the setup function may be called after failures() has put the member
        // back to true; the session must see the value from the time the worker was made.
        const bool trust = m_trustTestCa;
        worker->setSessionSetup([trust](ProtocolManager *session) {
            if (trust)
                session->addCaCertificates({ TestCa::instance().caCertificate });
        });
    });
}

void TestImportMessagesWizard::cleanupTestCase()
{
    // The hook captures this object and the prompt is one of its members, so both are taken out
    // before anything is deleted. The manager again goes before the store.
    WorkerCreationHook::set({});
    UserPrompt::install(nullptr);
    delete m_dovecot;
    delete m_manager;
    delete m_store;
}

int TestImportMessagesWizard::addAccount(const QString &email, int type)
{
    Profile profile;
    profile.setProfileName(email);
    profile.setEmail(email);
    profile.setIsActiveProfile(true);
    profile.setType(type);
    // addProfile gets a pointer to the profile, and the id is read from that same object after a
    // successful insert.
    return m_store->db().addProfile(&profile) ? profile.id() : 0;
}

QString TestImportMessagesWizard::count(const QString &statement)
{
    QSqlQuery query(m_store->db().db());
    if (!query.exec(statement) || !query.next())
        return QStringLiteral("ERROR");
    return query.value(0).toString();
}

void TestImportMessagesWizard::pages()
{
    ImportMessagesWizard wizard;
    wizard.show();
    QCOMPARE(wizard.windowTitle(), QStringLiteral("Import messages wizard"));
    QCOMPARE(int(wizard.wizardStyle()), 4);
    QCOMPARE(wizard.pageIds(), QList<int>({ 0, 1, 2, 3, 4, 5 }));
    QCOMPARE(
        wizard.currentPage()->title(), QStringLiteral("This wizard will help you import messages from other account"));

    // Only the accounts registered with a "pro" HomeBridge, in list order.
    auto *accounts = wizard.findChild<QComboBox *>("comboBox");
    QStringList texts;
    for (int i = 0; i < accounts->count(); ++i)
        texts << accounts->itemText(i);
    QCOMPARE(texts, QStringList({ "pro@norvane.example", "hipaa@norvane.example", "again@norvane.example" }));
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());

    // The connection page as built: security choices and their values.
    auto *security = wizard.findChild<QComboBox *>("securityComboBox");
    // Text and value are listed together because the values do not follow the list position:
    // STARTTLS is second but stands for 2, SSL/TLS is third and stands for 1.
    QStringList choices;
    for (int i = 0; i < security->count(); ++i)
        choices << security->itemText(i) + "=" + security->itemData(i).toString();
    QCOMPARE(choices, QStringList({ "No Security=0", "STARTTLS=2", "SSL/TLS=1" }));
    QCOMPARE(security->currentText(), QStringLiteral("SSL/TLS"));
    QCOMPARE(wizard.findChild<QSpinBox *>("portSpinBox")->value(), 995);
    QCOMPARE(wizard.findChild<QLineEdit *>("passwordLineEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(wizard.findChild<QLineEdit *>("passwordLineEdit")->maxLength(), 100);
    // The known import servers are offered.
    auto *servers = wizard.findChild<QComboBox *>("serverComboBox");
    QVERIFY(servers->findText("pop.gmail.com") >= 0);
    // These widgets are on a page that is not shown yet, where isVisible() would be false in any
    // case. isHidden() tells that they were hidden explicitly and will stay so when the page
    // appears.
    QVERIFY(wizard.findChild<QPushButton *>("detailsButton")->isHidden());
    QVERIFY(wizard.findChild<QTextEdit *>("detailsTextEdit")->isHidden());

    // Cancel asks (nothing has been imported yet); No keeps the wizard.
    m_prompt.boxes.clear();
    m_prompt.answerYes = false;
    QTest::mouseClick(wizard.button(QWizard::CancelButton), Qt::LeftButton);
    // Set back before the checks, so that later tests find Yes even when one of the checks ends
    // this one.
    m_prompt.answerYes = true;
    QVERIFY(wizard.isVisible());
    QCOMPARE(m_prompt.boxes,
        QStringList { "question|Close Import|Nothing has been imported yet. Do you want to close this wizard?" });

    // Escape closes without the question.
    m_prompt.boxes.clear();
    // This wizard is on the stack and does not delete itself on close, so it survives the
    // rejection and its signal can be counted.
    QSignalSpy rejected(&wizard, &QDialog::rejected);
    QTest::keyClick(&wizard, Qt::Key_Escape);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(m_prompt.boxes.isEmpty());
}

// Blanks around an address are tolerated, but a blank within the text refuses it, whether a plain
// word or a second address stands before or after it.
void TestImportMessagesWizard::addressPage_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one plain address") << "ann@mail.example.org" << true;
    QTest::newRow("blanks around the address") << "  ann@mail.example.org  " << true;
    QTest::newRow("no at sign") << "ann.example.org" << false;
    QTest::newRow("a word before the address") << "Ann ann@mail.example.org" << false;
    QTest::newRow("two addresses") << "ann@mail.example.org bob@example.org" << false;
}

void TestImportMessagesWizard::addressPage()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    ImportMessagesWizard wizard;
    wizard.show();
    clickNext(&wizard);
    QCOMPARE(wizard.currentId(), 1);
    // The field is still empty here, and an empty address must not let the user go on.
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
    QTest::keyClicks(wizard.findChild<QLineEdit *>("emailLineEdit"), typed);
    QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), accepted);
    // A refused address leaves Next off, so there is no connection page to look at for these rows.
    if (!accepted)
        return;

    // The proposal: "pop." and the whole domain part, the whole address
    // (without the blanks around it).
    clickNext(&wizard);
    QCOMPARE(wizard.currentId(), 2);
    QCOMPARE(wizard.findChild<QComboBox *>("serverComboBox")->currentText(), QStringLiteral("pop.mail.example.org"));
    // The row with blanks comes this far too, and must give the same user name as the plain one.
    QCOMPARE(wizard.findChild<QLineEdit *>("usernameLineEdit")->text(), QStringLiteral("ann@mail.example.org"));
    QCOMPARE(wizard.findChild<QSpinBox *>("portSpinBox")->value(), 995);
    QCOMPARE(wizard.findChild<QComboBox *>("securityComboBox")->currentText(), QStringLiteral("SSL/TLS"));
    // No password yet: Next stays off; typed, on; cleared, off again.
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
    auto *password = wizard.findChild<QLineEdit *>("passwordLineEdit");
    QTest::keyClicks(password, "x");
    QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
    QTest::keyClick(password, Qt::Key_Backspace);
    QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
}

// The wizard deletes itself on close, so a caller keeps it in a QPointer and ends with close() or
// a button. On success it returns with the progress page open and the import under way; the caller
// waits for the end.
QWizard *TestImportMessagesWizard::startImport(const QString &account, const QString &password)
{
    auto *wizard = new ImportMessagesWizard;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
    auto *accounts = wizard->findChild<QComboBox *>("comboBox");
    // The text must be in the list: findText gives -1 for an unknown account, which would leave
    // nothing selected.
    accounts->setCurrentIndex(accounts->findText(account));
    clickNext(wizard);
    QTest::keyClicks(wizard->findChild<QLineEdit *>("emailLineEdit"), kAddress);
    clickNext(wizard);
    QTest::keyClicks(wizard->findChild<QLineEdit *>("passwordLineEdit"), password);
    // As proposed, before the server is pointed at the test's dovecot.
    if (account == "pro@norvane.example" && password == m_dovecot->password())
        FormCheck::screenshot(wizard, "mailbox-import-settings");
    // Done only now, after the connection page has filled in its proposal, which would otherwise
    // stand in these fields.
    wizard->findChild<QComboBox *>("serverComboBox")->setEditText("localhost");
    wizard->findChild<QSpinBox *>("portSpinBox")->setValue(m_dovecot->pop3sPort());
    clickNext(wizard);

    // The preview shows what the worker gets, without the password.
    if (wizard->currentId() == 3) {
        QStringList preview;
        for (const char *name : { "labelServerValue", "labelPortValue", "labelSecurityValue", "labelUsernameValue" })
            preview << wizard->findChild<QLabel *>(name)->text();
        // A failing QCOMPARE leaves with a bare return, which a function that returns a pointer
        // does not allow. Inside the lambda it compiles; a mismatch is still recorded as a
        // failure, but the walk goes on.
        [&] {
            QCOMPARE(preview, QStringList({ "localhost", QString::number(m_dovecot->pop3sPort()), "SSL", kAddress }));
        }();
        // This click leaves the preview for the progress page and so starts the import.
        clickNext(wizard);
    }
    return wizard;
}

// Imports the full mailbox twice into one account. The first run must store all 200 messages, and
// the second must find nothing new and leave the counts as they were.
void TestImportMessagesWizard::importsTheMailbox()
{
    const QString account = "pro@norvane.example";
    const QString profile = "(SELECT id FROM profile WHERE email = 'pro@norvane.example')";
    QPointer<QWizard> wizard = startImport(account, m_dovecot->password());
    QCOMPARE(wizard->currentId(), 4);
    QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
    // Two minutes for 200 messages over the encrypted connection; the macro handles events
    // meanwhile, so the wizard can move on by itself.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), 5, 120000);
    QCOMPARE(subtitle(wizard),
        QStringLiteral("All messages from your account are imported. Click Finish to close the wizard."));
    QCOMPARE(wizard->findChild<QLabel *>("labelProgressValue")->text(), QStringLiteral("200 of 200"));
    QVERIFY(wizard->findChild<QPushButton *>("detailsButton")->isHidden());
    QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());
    QVERIFY(!wizard->button(QWizard::CancelButton)->isEnabled());
    QCOMPARE(count("SELECT count(*) FROM email WHERE type = 0 AND is_read = 0 AND profile_id = " + profile), "200");
    // One distinct entry for each message. With DISTINCT, entries that share an id would count
    // once and show up here as a number below 200.
    QCOMPARE(count("SELECT count(DISTINCT uuid) FROM uuid WHERE profile_id = " + profile), "200");
    // A successful import remembers its server; the second run below expects it in the list and
    // still only one row for it.
    QCOMPARE(count("SELECT count(*) FROM import_servers WHERE host = 'localhost'"), "1");

    // Finish closes without a question.
    m_prompt.boxes.clear();
    QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
    QTRY_VERIFY(wizard.isNull());
    QVERIFY(m_prompt.boxes.isEmpty());

    // Again: nothing new. The server is now offered.
    wizard = startImport(account, m_dovecot->password());
    // setEditText in startImport changes only the edit field and adds no item, so finding the name
    // here means it came from the stored servers.
    QVERIFY(wizard->findChild<QComboBox *>("serverComboBox")->findText("localhost") >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), 5, 60000);
    QCOMPARE(subtitle(wizard),
        QStringLiteral("All messages from your account have been already imported or nothing to import. Click Finish "
                       "to close the wizard."));
    QCOMPARE(count("SELECT count(*) FROM email WHERE profile_id = " + profile), "200");
    QCOMPARE(count("SELECT count(*) FROM import_servers WHERE host = 'localhost'"), "1");
    wizard->close();
    QTRY_VERIFY(wizard.isNull());
}

// An empty password means the right one, which is known only from the running server. Each row
// thus has a single cause of failure: the password with a trusted certificate, or the certificate
// with a good password.
void TestImportMessagesWizard::failures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("details");
    QTest::newRow("wrong password") << "wrong password" << true
                                    << "User authentication error occurred - check login and password";
    QTest::newRow("untrusted certificate") << QString() << false << "Ssl handshake error occurred";
}

void TestImportMessagesWizard::failures()
{
    QFETCH(QString, password);
    QFETCH(bool, trusted);
    QFETCH(QString, details);
    // Has to be set before startImport, because the worker is created during that call and takes
    // the value then.
    m_trustTestCa = trusted;
    QPointer<QWizard> wizard
        = startImport("hipaa@norvane.example", password.isEmpty() ? m_dovecot->password() : password);
    // Put back at once, before any check can end the function, so that the next row and
    // stopMidImport start with trust again.
    m_trustTestCa = true;
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), 5, 60000);
    QCOMPARE(subtitle(wizard),
        QStringLiteral("Importing finished with error. Please, reopen the wizard and recheck connection parameters. "
                       "Also check your internet connection."));
    auto *button = wizard->findChild<QPushButton *>("detailsButton");
    auto *text = wizard->findChild<QTextEdit *>("detailsTextEdit");
    // The last page is on screen now, so isVisible() is meaningful here. The text itself stays
    // closed until the button is clicked.
    QVERIFY(button->isVisible());
    QVERIFY(text->isHidden());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(text->isVisible());
    QCOMPARE(text->toPlainText(), details);
    // No other test imports into this account, so 0 shows that the failed run stored nothing.
    QCOMPARE(count("SELECT count(*) FROM email WHERE profile_id = (SELECT id FROM profile WHERE email = "
                   "'hipaa@norvane.example')"),
        "0");
    wizard->close();
    QTRY_VERIFY(wizard.isNull());
}

// Stops a running import and then repeats it. The stop must be prompt and leave a part of the
// mailbox stored, and the rerun must complete it without storing a message twice.
void TestImportMessagesWizard::stopMidImport()
{
    const QString account = "again@norvane.example";
    const QString profile = "(SELECT id FROM profile WHERE email = 'again@norvane.example')";
    QPointer<QWizard> wizard = startImport(account, m_dovecot->password());
    QCOMPARE(wizard->currentId(), 4);
    auto *progress = wizard->findChild<QLabel *>("labelProgressValue");
    // The label reads like "7 of 200", and its first word is the number done. As long as no number
    // stands there toInt() gives 0, so the wait simply goes on. Five leaves most of the mailbox
    // still to come when Cancel is clicked.
    QTRY_VERIFY_WITH_TIMEOUT(progress->text().section(' ', 0, 0).toInt() >= 5, 60000);
    QVERIFY2(wizard->currentId() == 4, "the import ended before it could be stopped");

    // Cancel with Yes stops the worker at once: its thread ends by itself,
    // well within the wizard's wait. That wait is made a minute long here,
    // so that a slow machine's prompt stop still ends within it, while a
    // thread that does not end by itself holds the wizard for that minute
    // and is then left running.
    qobject_cast<ImportMessagesWizard *>(wizard.data())->setStopWaitMs(60000);
    m_prompt.boxes.clear();
    m_prompt.answerYes = true;
    QPointer<MessagesImporterWorker> worker = m_worker;
    // Must be set at this point; otherwise the null check after the stop would pass without any
    // worker having ended.
    QVERIFY(worker);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
    // While an import is running the question differs from the one asked on the earlier pages,
    // where nothing has been imported yet.
    QCOMPARE(m_prompt.boxes,
        QStringList { "question|Stop importing|Importing is not completed yet. Are you sure to stop and close this "
                      "wizard?" });
    // Longer than the wizard's minute of waiting, so a thread that hangs is reported by the checks
    // below and not by this timeout.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.isNull(), 90000);
    // The thread ended within the wait: its worker went with it.
    QVERIFY(worker.isNull());
    // Half of the wizard's wait: a thread that had to be waited out would take the full 60 seconds
    // and fail here.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    // An "ERROR" from count() turns into 0 and fails the check as well. The upper limit shows that
    // the import was really cut short.
    const int stored = count("SELECT count(*) FROM email WHERE profile_id = " + profile).toInt();
    QVERIFY2(stored > 0 && stored < 200, qPrintable(QString::number(stored)));

    // A rerun stores the rest, each message once.
    wizard = startImport(account, m_dovecot->password());
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), 5, 120000);
    QCOMPARE(count("SELECT count(*) FROM email WHERE profile_id = " + profile), "200");
    // The total above and the number of distinct message ids are both 200, so none is missing and
    // none is stored twice.
    QCOMPARE(count("SELECT count(DISTINCT hdr_message_id) FROM email WHERE profile_id = " + profile), "200");
    // Counted without DISTINCT, unlike in importsTheMailbox, so a second entry for a message
    // fetched before the stop would show.
    QCOMPARE(count("SELECT count(*) FROM uuid WHERE profile_id = " + profile), "200");
    wizard->close();
    QTRY_VERIFY(wizard.isNull());
}

QTEST_MAIN(TestImportMessagesWizard)
#include "tst_importmessageswizard.moc"
