// The server page: its boxes, host colouring, input check, the rows it
// builds, what marks it changed, a service account's locked settings and the
// two-step check through the engine's connection checker.
#include "Manager.h"
#include "ProgressDialog.h"
#include "ServerSettingsForm.h"
#include "Utils.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QtTest>

namespace {
// Matched as a part of a field's style sheet, so other rules in the same sheet do not disturb the
// check.
const QString kBorder = QStringLiteral("QWidget {border: 1px solid #F08080;}");

// The type defaults to QLineEdit, so only other widgets need it spelled out. The result is null
// when no descendant has both that type and that object name.
template <typename T = QLineEdit> T *child(QWidget *form, const char *name)
{
    return form->findChild<T *>(QLatin1String(name));
}

// Flattens a row into one string so that a mismatch prints every field. An empty row gives " :0
// security=0 /", with nothing before the colon or around the slash. User name and password share
// one arg() call, so a percent sign in the name is not replaced by the password.
QString rowText(const ConnectionSettings &s)
{
    return QStringLiteral("id=%1 profile=%2 protocol=%3 direction=%4 %5:%6 security=%7 %8/%9")
        .arg(s.id())
        .arg(s.profileId())
        .arg(s.protocol())
        .arg(s.direction())
        .arg(s.host())
        .arg(s.port())
        .arg(s.connectionType())
        .arg(s.username(), s.password());
}

// Fills every field, giving both directions the same user, password and host. Only the ports
// differ, 1 for incoming and 2 for outgoing, so swapped sides would show.
void fill(ServerSettingsForm *form)
{
    form->setServerSettings("ann", "pw", "127.0.0.1", 1, "127.0.0.1", 2);
}
} // namespace

// Each test builds its own form, but all of them share the one Manager that initTestCase starts.
// Tests therefore watch or emit Manager's connectionChecked signal instead of replacing the
// engine.
class TestServerSettingsForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void boxes();
    void hostColour_data();
    void hostColour();
    void emptyFieldStopsTheCheck();
    void changedAndCheckedFlags_data();
    void changedAndCheckedFlags();
    void serviceAccountIsShownLocked();
    void failedIncomingCheckEndsTheCheck();
    void bothStepsPassInOrder();
};

void TestServerSettingsForm::initTestCase()
{
    // Lets the direction argument of connectionError be stored by QSignalSpy and read back with
    // value<ConnectionDirection>().
    qRegisterMetaType<ConnectionDirection>("ConnectionDirection");
    // Cleared before the first use of Manager, so the engine does not start on data left by an
    // earlier run.
    QDir(Utils::baseDir()).removeRecursively();
    QSignalSpy started(Manager::instance(), &Manager::started);
    // wait() runs the event loop and returns false after 30 seconds without the signal, which
    // fails the whole test case here and not in some later test.
    QVERIFY(started.wait(30000));
}

void TestServerSettingsForm::cleanupTestCase()
{
    // Deleted here, while the application object still exists.
    delete Manager::instance();
}

void TestServerSettingsForm::boxes()
{
    ServerSettingsForm form;
    for (const char *name : { "incomingSecurityComboBox", "outgoingSecurityComboBox" }) {
        auto *box = child<QComboBox>(&form, name);
        QStringList items;
        // Each entry pairs the shown text with its stored value. The two orders differ: STARTTLS
        // is second in the list but stores 2, and SSL/TLS is third but stores 1, so an index must
        // never be used as the security value.
        for (int i = 0; i < box->count(); ++i)
            items << QStringLiteral("%1=%2").arg(box->itemText(i)).arg(box->itemData(i).toInt());
        QCOMPARE(items, (QStringList { "No Security=0", "STARTTLS=2", "SSL/TLS=1" }));
    }
    auto *type = child<QComboBox>(&form, "incomingServerTypeComboBox");
    QCOMPARE(type->count(), 1);
    QCOMPARE(type->itemText(0), QString("POP Server"));
    // The same 1 appears as protocol=1 in the incoming rows below.
    QCOMPARE(type->itemData(0).toInt(), 1);
    for (const char *name : { "incomingPortSpinBox", "outgoingPortSpinBox" }) {
        QCOMPARE(child<QSpinBox>(&form, name)->minimum(), 0);
        // The full range of a 16-bit port number, with 0 allowed.
        QCOMPARE(child<QSpinBox>(&form, name)->maximum(), 65535);
    }
}

void TestServerSettingsForm::hostColour_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("black");
    QTest::newRow("a host name is black") << "pop.example.org" << true;
    QTest::newRow("four numbers above 255 match the pattern: black") << "300.1.2.3" << true;
    QTest::newRow("two dots in a row are red") << "a..b" << false;
    QTest::newRow("a label ending in a hyphen is red") << "pop-.example.org" << false;
    QTest::newRow("a blank is red") << "pop example" << false;
}

void TestServerSettingsForm::hostColour()
{
    QFETCH(QString, host);
    QFETCH(bool, black);
    ServerSettingsForm form;
    // The other fields must not be empty, or validateInput() at the end would fail for a reason
    // unrelated to the host.
    fill(&form);
    for (const char *name : { "incomingServerEdit", "outgoingServerEdit" }) {
        QLineEdit *edit = child(&form, name);
        // Typing adds to the existing text, so without this the field would hold the old address
        // as well as the new host.
        edit->clear();
        QTest::keyClicks(edit, host);
        // The Active group is named because the form is never shown, so the palette's current
        // group need not be the active one.
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), black ? QColor(Qt::black) : QColor(Qt::red));
    }
    // Colour only: a red host still passes and is kept as typed.
    QVERIFY(form.validateInput());
    QList<ConnectionSettings> rows;
    form.connectionSettings(rows);
    // Row 0 is the incoming server and row 1 the outgoing one, an order the other tests rely on
    // too.
    QCOMPARE(rows.at(0).host(), host);
    QCOMPARE(rows.at(1).host(), host);
}

void TestServerSettingsForm::emptyFieldStopsTheCheck()
{
    ServerSettingsForm form;
    fill(&form);
    // Only one field is emptied, so the test can demand that this field alone gets the border.
    child(&form, "outgoingPasswordEdit")->clear();
    QSignalSpy checked(Manager::instance(), &Manager::connectionChecked);
    child<QPushButton>(&form, "checkConnectionButton")->click();
    QVERIFY(!form.validateInput());
    QStringList bordered;
    // Visits every line edit, not just the emptied one, so a border on a valid field also fails
    // the comparison.
    for (QLineEdit *edit : form.findChildren<QLineEdit *>())
        if (edit->styleSheet().contains(kBorder))
            bordered << edit->objectName();
    QCOMPARE(bordered, QStringList { "outgoingPasswordEdit" });
    // No progress dialog means the check stopped before its first step. The wait that follows
    // gives a stray engine result time to arrive.
    QVERIFY(!form.findChild<ProgressDialog *>());
    QTest::qWait(300);
    QCOMPARE(checked.count(), 0);
}

// Each row names an action, whether it counts as a change, and the two settings rows expected
// afterwards in rowText's format, incoming first.
void TestServerSettingsForm::changedAndCheckedFlags_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("new settings carry row id -1 and the page's account")
        << "none" << false
        << QStringList { "id=-1 profile=9 protocol=1 direction=0 :0 security=0 /",
               "id=-1 profile=9 protocol=0 direction=1 :0 security=0 /" };
    QTest::newRow("loading stored rows marks nothing changed and keeps their ids")
        << "load" << false
        << QStringList { "id=11 profile=9 protocol=1 direction=0 in.example.org:995 security=1 ann/a",
               "id=12 profile=9 protocol=0 direction=1 out.example.org:587 security=2 bob/b" };
    QTest::newRow("proposed settings mark the form changed, SSL/TLS both ways")
        << "propose" << true
        << QStringList { "id=-1 profile=9 protocol=1 direction=0 127.0.0.1:1 security=1 ann/pw",
               "id=-1 profile=9 protocol=0 direction=1 127.0.0.1:2 security=1 ann/pw" };
    QTest::newRow("default ports mark the form changed")
        << "ports" << true
        << QStringList { "id=-1 profile=9 protocol=1 direction=0 :110 security=0 /",
               "id=-1 profile=9 protocol=0 direction=1 :25 security=0 /" };
}

void TestServerSettingsForm::changedAndCheckedFlags()
{
    QFETCH(QString, action);
    QFETCH(bool, changed);
    QFETCH(QStringList, rows);
    ServerSettingsForm form;
    // The property supplies the account for rows the form creates itself, hence profile=9 even
    // when nothing was loaded.
    form.setProperty("profileId", 9);
    QSignalSpy edits(&form, &ServerSettingsForm::inputDataChanged);
    if (action == "load") {
        // The arguments are id, profile, protocol, direction, host, port, user, password and
        // security, so this one reads back as "id=11 profile=9 protocol=1 direction=0
        // in.example.org:995 security=1 ann/a".
        form.fillIncoming(ConnectionSettings(11, 9, 1, 0, "in.example.org", 995, "ann", "a", 1));
        form.fillOutgoing(ConnectionSettings(12, 9, 0, 1, "out.example.org", 587, "bob", "b", 2));
    } else if (action == "propose") {
        fill(&form);
    } else if (action == "ports") {
        form.setDefaultPorts();
    }
    QCOMPARE(form.property("isChanged").toBool(), changed);
    // The two flags are opposites here: an unchanged form counts as checked, and a change
    // withdraws that.
    QCOMPARE(form.isConnectionChecked(), !changed);
    // Only whether the signal came is tested, because one action may alter several fields and emit
    // it more than once.
    QCOMPARE(edits.isEmpty(), !changed);
    // The list starts with a stray row on purpose. Exactly two rows are expected back, so
    // connectionSettings() has to replace the content, not append to it.
    QList<ConnectionSettings> built { ConnectionSettings() };
    form.connectionSettings(built);
    QStringList texts;
    for (const ConnectionSettings &row : built)
        texts << rowText(row);
    QCOMPARE(texts, rows);
}

void TestServerSettingsForm::serviceAccountIsShownLocked()
{
    Profile profile;
    profile.setProfileName("svc@norvanemail.com");
    profile.setEmail("svc@norvanemail.com");
    profile.setIsNorvaneMail(true);
    profile.setType(3);
    // The profile is stored first because both settings rows below take its id.
    QVERIFY(Manager::instance()->addProfile(&profile));
    // Outgoing is stored before incoming, so the form has to sort the rows by direction and not by
    // the order they were added. The distinct ports 2525 and 1995 reveal a swap.
    ConnectionSettings out(0, profile.id(), 0, 1, "127.0.0.1", 2525, "svc@norvanemail.com", "pw", 1);
    ConnectionSettings in(0, profile.id(), 1, 0, "127.0.0.1", 1995, "svc@norvanemail.com", "pw", 1);
    QVERIFY(Manager::instance()->addConnectionSettings(&out));
    QVERIFY(Manager::instance()->addConnectionSettings(&in));

    ServerSettingsForm form;
    // Must be set before loadSettings(), which has no argument to tell it whose settings to load.
    form.setProperty("profileId", profile.id());
    form.loadSettings();
    QCOMPARE(child(&form, "incomingServerEdit")->text(), QString("127.0.0.1"));
    QCOMPARE(child<QSpinBox>(&form, "incomingPortSpinBox")->value(), 1995);
    QCOMPARE(child<QSpinBox>(&form, "outgoingPortSpinBox")->value(), 2525);
    QCOMPARE(form.incomingUserName(), QString("svc@norvanemail.com"));
    QCOMPARE(form.property("isChanged").toBool(), false);
    // Counted so that the loop cannot pass merely because it found no input widgets.
    int disabled = 0;
    for (QWidget *input : form.findChildren<QWidget *>()) {
        if (qobject_cast<QLineEdit *>(input) || qobject_cast<QComboBox *>(input) || qobject_cast<QSpinBox *>(input)
            || qobject_cast<QPushButton *>(input)) {
            // A spin box contains a line edit of its own. Without this skip the two port boxes
            // would count twice and give 14 instead of 12.
            if (qobject_cast<QLineEdit *>(input) && qobject_cast<QSpinBox *>(input->parentWidget()))
                continue; // a spin box's own editor
            QVERIFY2(!input->isEnabled(), qPrintable(input->objectName()));
            ++disabled;
        }
    }
    QCOMPARE(disabled, 12);
    QList<ConnectionSettings> rows;
    form.connectionSettings(rows);
    QCOMPARE(rows.at(0).id(), in.id());
    QCOMPARE(rows.at(1).id(), out.id());
}

void TestServerSettingsForm::failedIncomingCheckEndsTheCheck()
{
    // A port nobody listens on: the checker's POP3 session cannot connect.
    QTcpServer closed;
    // The system picks a free port, which is released again just below, so a connection to it is
    // refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    ServerSettingsForm form;
    // Both directions use the closed port. Trying the outgoing server would therefore produce a
    // second result, which the count at the end rules out.
    form.setServerSettings("ann", "pw", "127.0.0.1", port, "127.0.0.1", port);
    QSignalSpy checked(Manager::instance(), &Manager::connectionChecked);
    QSignalSpy ok(&form, &ServerSettingsForm::connectionsOk);
    QSignalSpy failed(&form, &ServerSettingsForm::connectionError);
    child<QPushButton>(&form, "checkConnectionButton")->click();
    auto *busy = form.findChild<ProgressDialog *>();
    QVERIFY(busy);
    QCOMPARE(busy->labelText(), QString("Check incoming connection..."));
    // The flag is set when the check starts, not when it succeeds: setting the proposed values had
    // cleared it, and no result has arrived yet.
    QVERIFY(form.isConnectionChecked());

    QVERIFY(failed.wait(15000));
    QCOMPARE(failed.first().at(0).value<ConnectionDirection>(), IncomingDirection);
    QCOMPARE(failed.first().at(1).toString(), ProtocolManager::errorString(ProtocolManager::ConnectionError));
    // Polled because the dialog may be destroyed only once control is back in the event loop.
    QTRY_VERIFY(!form.findChild<ProgressDialog *>());
    // The outgoing server is never tried.
    QTest::qWait(500);
    QCOMPARE(checked.count(), 1);
    QCOMPARE(ok.count(), 0);
    QCOMPARE(failed.count(), 1);
    // A failed check still counts as checked.
    QVERIFY(form.isConnectionChecked());
}

void TestServerSettingsForm::bothStepsPassInOrder()
{
    // Silent servers keep the checker's own answers away while the test
    // plays the engine's results.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // The system still completes the connection, but the server never accepts it or sends a
    // greeting, so the checker is left waiting.
    silent.pauseAccepting();
    ServerSettingsForm form;
    form.setServerSettings("ann", "pw", "127.0.0.1", silent.serverPort(), "127.0.0.1", silent.serverPort());
    QSignalSpy ok(&form, &ServerSettingsForm::connectionsOk);
    QSignalSpy failed(&form, &ServerSettingsForm::connectionError);
    form.checkConnections();
    auto *busy = form.findChild<ProgressDialog *>();
    QVERIFY(busy);
    // Window modality blocks the form's own window during the check, not the whole application.
    QCOMPARE(busy->windowModality(), Qt::WindowModal);

    // Emitted on the engine's own object, so the form takes it for a real result. The label is
    // compared straight afterwards, which requires the form to react within the emit.
    emit Manager::instance()->connectionChecked(ConnectionSettings::Incoming, ProtocolManager::NoError);
    QCOMPARE(busy->labelText(), QString("Check outgoing connection..."));
    // A good incoming result only moves the check to its second step. Success is announced after
    // the outgoing result.
    QCOMPARE(ok.count(), 0);
    emit Manager::instance()->connectionChecked(ConnectionSettings::Outgoing, ProtocolManager::NoError);
    QCOMPARE(ok.count(), 1);
    QTRY_VERIFY(!form.findChild<ProgressDialog *>());
    // Disconnected after its own check: later results are not the form's.
    emit Manager::instance()->connectionChecked(ConnectionSettings::Outgoing, ProtocolManager::AuthenticationError);
    // Had the form still been listening, the authentication error just emitted would have raised
    // this count to 1.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(ok.count(), 1);
}

// QTEST_MAIN creates a full QApplication here, which widgets need.
QTEST_MAIN(TestServerSettingsForm)
#include "tst_serversettingsform.moc"
