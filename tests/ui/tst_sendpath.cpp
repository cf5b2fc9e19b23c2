// Send in the composer against a real store and a registry on loopback TLS:
// the empty-body question; accounts of type 4 and 5 fetch the keys of their
// service recipients (kind 8 for a key, kind 6 for a HomeBridge record whose
// certificate holds it), ask about service recipients without a key, and
// store one outbox message per recipient group, only the first with keys;
// other accounts ask nobody; a group the store refuses stops the path with
// the opened draft, its files and the window kept, tells its cause, and a
// Send again sends no group twice; the look-up's answer
// reaches the send however early its thread object goes, and a look-up that
// ends without one ends its busy dialog; and the marking of recipients
// without a key takes addresses as text.
#include "AccountTypeLookUp.h"
#include "AccountTypeQuery.h"
#include "ComposerFixture.h"
#include "CryptFileDevice_p.h"
#include "DbManager.h"
#include "EarlyLookUpDelete.h"
#include "EventBus.h"
#include "FakeRegistry.h"
#include "FormCheck.h"
#include "HomeBridgeSample.h"
#include "LogCapture.h"
#include "MessageSentEvent.h"
#include "NamedLogger.h"
#include "RecipientLookUp.h"
#include "RegistryReply.h"
#include "RegistryRequest.h"
#include "SettingsProvider.h"
#include "StoreSpace.h"
#include "SubscriptionManager.h"
#include "TestEnv.h"
#include "TestKeys.h"
#include "WysiwygEditor.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFuture>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSslCertificate>
#include <QSslKey>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QtConcurrent>
#include <QtPlugin>

#include <memory>

Q_IMPORT_PLUGIN(QtWebKitPlugin)

struct SendMailFormTestAccess
{
    static WysiwygEditor *editor(SendMailForm &f) { return f.editor; }
    static int pending(SendMailForm &f) { return f.pendingReplies.size(); }
    static bool lookingUp(SendMailForm &f) { return f.isLookingUp(); }
    static void addFile(SendMailForm &f, const QString &path) { f.addFileRow(path); }
};
using Access = SendMailFormTestAccess;

namespace {

// Answers the questions and the boxes run as dialogs from one script (Yes
// when it is empty) and records them.
class SendPrompt : public ComposerPrompt
{
public:
    int exec(QDialog *dialog) override
    {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box)
            return ComposerPrompt::exec(dialog);
        asked << QStringLiteral("box|%1|%2|%3|%4")
                     .arg(box->windowTitle(), box->text(), box->button(QMessageBox::Yes)->text(),
                         box->button(QMessageBox::No)->text());
        const bool yes = answers.isEmpty() ? answerYes : answers.takeFirst();
        return yes ? QMessageBox::Yes : QMessageBox::No;
    }
};

// Posted by the test after an action: the bus hands it on after every event
// posted before it, so once it has arrived so have the hand-overs of the action.
class SettleMarker : public EventBase
{
    Q_OBJECT
public:
    EventBase *clone() const override { return new SettleMarker; }
};

// Every hand-over posted to the sender.
class HandOvers : public QObject
{
    Q_OBJECT
public slots:
    void onEvent(EventPtr event)
    {
        if (auto *sent = qobject_cast<const MessageSentEvent *>(event.data()))
            posted << qMakePair(sent->profileId(), sent->emailId());
        else if (qobject_cast<const SettleMarker *>(event.data()))
            ++markers;
    }

public:
    // Runs the event loop until the hand-overs posted so far have arrived.
    bool settle()
    {
        const int before = markers;
        EventBus::instance()->postEvent(SettleMarker());
        return QTest::qWaitFor([&] { return markers > before; }, 15000);
    }

    QList<QPair<int, int>> posted;
    int markers = 0;
};

// Records the text colours a field is given, by the text they cover.
class FormatRecorder : public QObject
{
public:
    explicit FormatRecorder(QLineEdit *field)
        : m_field(field)
    {
        field->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::InputMethod) {
            red.clear();
            const auto *im = static_cast<QInputMethodEvent *>(event);
            for (const QInputMethodEvent::Attribute &a : im->attributes()) {
                if (a.value.value<QTextFormat>().toCharFormat().foreground().color() == Qt::red)
                    red << m_field->text().mid(a.start + m_field->cursorPosition(), a.length);
            }
        }
        return false;
    }
    QStringList red;

private:
    QLineEdit *m_field;
};

// Addresses the resolver below was asked about (from any thread).
QMutex s_askedMutex;
QStringList s_askedAddresses;

QStringList askedAddresses()
{
    QMutexLocker locker(&s_askedMutex);
    return s_askedAddresses;
}

void forgetAskedAddresses()
{
    QMutexLocker locker(&s_askedMutex);
    s_askedAddresses.clear();
}

// The type the registry would tell for each recipient. Only the composer's
// questions are written down (its look-up thread, or the window's own): the
// sender building a message handed over earlier asks as well, whenever it
// gets to it.
int recipientType(const QString &address)
{
    QThread *asking = QThread::currentThread();
    if (qobject_cast<AccountTypeLookUp *>(asking) || asking == QCoreApplication::instance()->thread()) {
        QMutexLocker locker(&s_askedMutex);
        s_askedAddresses << address;
    }
    static const QHash<QString, int> types = {
        { "keyed@norvanemail.com", 4 },
        { "hb@norvanemail.com", 3 },
        { "nokey@norvanemail.com", 4 },
        { "broken@norvanemail.com", 4 },
        { "badkey@norvanemail.com", 4 },
        { "pro@pro.org", 4 },
        { "slowkey@norvanemail.com", 4 },
        // The registry could not be asked.
        { "mute@norvanemail.com", 0 },
    };
    return types.value(address, 1);
}

// The type as above, told only when the test lets it (or after 20 s).
QSemaphore s_typeGate;
int gatedType(const QString &address)
{
    s_typeGate.tryAcquire(1, 20000);
    return recipientType(address);
}

// The registry itself answers the composer's look-up thread; the sender
// building a message handed over by an earlier row gets the answers above, so
// that its questions never reach the registry's log of the row.
int registryForTheComposer(const QString &address)
{
    if (qobject_cast<AccountTypeLookUp *>(QThread::currentThread()))
        return AccountTypeQuery::ask(address);
    return recipientType(address);
}

QString keyLine(const QString &address)
{
    return QStringLiteral("GET_DOMAIN_USER_INFO: EMAIL=") + address;
}

const QString kMissingText = "Some of the recipients don't have public key. Would you like to send them unencrypted "
                             "email or edit list of the recipients? ";
const QString kMissingBox
    = "box|NorvaneMailClient|" + kMissingText + "|Send them unencrypted email|Edit list of the recipients";
const QString kFailedQuestion
    = "question|NorvaneMailClient|Can't retrieve public keys! Do you want to send the email unencrypted?";

} // namespace

class tst_SendPath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void emptyBody_data();
    void emptyBody();
    void accountsWithoutKeys_data();
    void accountsWithoutKeys();
    void keyLookUp_data();
    void keyLookUp();
    void draftAsksTheRegistryNothing();
    void silentRegistry_data();
    void silentRegistry();
    void oneAnswerPerSend_data();
    void oneAnswerPerSend();
    void busyUntilTheLastKey();
    void cancelledLookUpHoldsNothing();
    void lookUpAnswerOutlivesItsThread_data();
    void lookUpAnswerOutlivesItsThread();
    void lookUpEndedWithoutAnswer();
    void refusedGroupKeepsDraftAndWindow();
    void failedPartWayTellsItsCauseAndSendsNoGroupTwice_data();
    void failedPartWayTellsItsCauseAndSendsNoGroupTwice();
    void groupPathRemovesTheOpenedDraft();
    void markingTakesAddressesAsText_data();
    void markingTakesAddressesAsText();

private:
    void compose(SendMailForm &form, int profileId, const QString &to, const QString &cc, const QString &body);
    // "address/type ... | keys: owner ..." of a stored message.
    QString describe(int emailId);
    QStringList describeHandOvers(int profileId);
    static QList<QVariantList> query(const QString &sql);
    int draftWithFile(int profileId, const QString &to);

    SendPrompt m_prompt;
    HandOvers m_handOvers;
    QPointer<SubscriptionManager> m_subscription;
    QPointer<SubscriptionManager> m_markerSubscription;
    std::unique_ptr<FakeRegistry> m_registry;
    QHash<QByteArray, QString> m_keyOwners;
    QHash<int, int> m_accounts; // type -> account id
};

using namespace ComposerFixture;

void tst_SendPath::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneMailClient"));
    // The registry first: its CA is read once, at the first TLS connection.
    m_registry = std::make_unique<FakeRegistry>();
    QVERIFY(m_registry->start());
    const QString configDir = TestEnv::freshDir(QStringLiteral("installation"));
    QVERIFY(m_registry->writeConfig(configDir));
    SettingsProvider::setConfigDir(configDir);
    SettingsProvider::instance()->reload();
    NorvaneMail::RegistryReply::Timeouts timeouts;
    timeouts.replyMs = 3000;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    build();
    UserPrompt::install(&m_prompt);
    registerEventPtrMetaType();
    m_subscription
        = EventBus::instance()->subscribe(&MessageSentEvent::staticMetaObject, &m_handOvers, SLOT(onEvent(EventPtr)));
    QVERIFY(m_subscription);
    m_markerSubscription
        = EventBus::instance()->subscribe(&SettleMarker::staticMetaObject, &m_handOvers, SLOT(onEvent(EventPtr)));
    QVERIFY(m_markerSubscription);
    m_accounts.insert(0, ids().alice);
    for (int type = 1; type <= 5; ++type)
        m_accounts.insert(type, addAccount(QStringLiteral("type%1@x.org").arg(type), type));

    Utils::setAccountTypeResolver(&recipientType);
    const TestKeys::KeyPair keyed = TestKeys::generateKeyPair();
    const TestKeys::KeyPair pro = TestKeys::generateKeyPair();
    QVERIFY(!keyed.publicPem.isEmpty() && !pro.publicPem.isEmpty());
    const QByteArray homeBridgeKey = QSslCertificate(HomeBridgeSample::certificatePem()).publicKey().toPem();
    QVERIFY(!homeBridgeKey.isEmpty());
    m_keyOwners = { { keyed.publicPem, "keyed" }, { pro.publicPem, "pro" }, { homeBridgeKey, "hb" } };

    auto keyAnswer = [](const QByteArray &pem) {
        return QStringLiteral("OK KEY=") + RegistryRequest::underscoreBase64(QString::fromLatin1(pem));
    };
    // Left open by the registry: only a released reply closes it.
    m_registry->answer(keyLine("keyed@norvanemail.com"), { "S: " + keyAnswer(keyed.publicPem) });
    m_registry->answerLine(keyLine("pro@pro.org"), keyAnswer(pro.publicPem));
    m_registry->answerLine(keyLine("nokey@norvanemail.com"), "FAILED_NOT_EXISTS");
    m_registry->answerLine(keyLine("broken@norvanemail.com"), "FAILED_SERVER_ERROR");
    m_registry->answerLine(keyLine("badkey@norvanemail.com"), keyAnswer("not a key"));
    m_registry->answerLine(
        "HOMEBRIDGE_FIND: NAME=hb@norvanemail.com", HomeBridgeSample::findReply(HomeBridgeSample::json()));
    m_registry->answer(keyLine("mute@norvanemail.com"), {}); // kept open, never answered
    m_registry->answer(keyLine("slowkey@norvanemail.com"), { "!hold", "S: " + keyAnswer(keyed.publicPem), "!close" });
}

void tst_SendPath::cleanupTestCase()
{
    UserPrompt::install(nullptr);
    Utils::setAccountTypeResolver(nullptr);
    delete m_subscription;
    delete m_markerSubscription;
    AddressBookFixture::shutDown();
    m_registry.reset();
}

void tst_SendPath::init()
{
    m_prompt.asked.clear();
    m_prompt.answers.clear();
    m_prompt.answerYes = true;
    AddressBookFixture::runOnStore("DROP TRIGGER IF EXISTS refuse");
    StoreSpace::reset();
    QVERIFY(m_handOvers.settle()); // hand-overs of earlier sends arrive
    m_handOvers.posted.clear();
    forgetAskedAddresses();
    m_registry->clearLog();
}

QList<QVariantList> tst_SendPath::query(const QString &sql)
{
    QList<QVariantList> rows;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), name);
        db.setPassword(QString());
        db.setDatabaseName(DbManager::dbFilePath(QStringLiteral("db.dat")));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << q.value(i);
                    rows << row;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QString tst_SendPath::describe(int emailId)
{
    QStringList recipients;
    for (const Address &a : Manager::instance()->addressesList(emailId))
        recipients << QStringLiteral("%1/%2").arg(a.address()).arg(a.type());
    recipients.sort();
    QStringList owners;
    for (const QVariantList &row :
        query(QStringLiteral("SELECT key_pem FROM public_key WHERE email_id = %1").arg(emailId)))
        owners << m_keyOwners.value(row.value(0).toByteArray(), QStringLiteral("?"));
    owners.sort();
    return (recipients.join(' ') + " | keys: " + owners.join(' ')).trimmed();
}

QStringList tst_SendPath::describeHandOvers(int profileId)
{
    QStringList messages;
    for (const auto &handOver : qAsConst(m_handOvers.posted)) {
        if (handOver.first != profileId || handOver.second == 0) {
            messages << QStringLiteral("hand-over %1/%2").arg(handOver.first).arg(handOver.second);
            continue;
        }
        if (Manager::instance()->email(handOver.second).type() != OutboxEmail)
            messages << QStringLiteral("not an outbox message: %1").arg(handOver.second);
        messages << describe(handOver.second);
    }
    messages.sort();
    return messages;
}

void tst_SendPath::compose(SendMailForm &form, int profileId, const QString &to, const QString &cc, const QString &body)
{
    form.fillProfiles(profileId);
    form.show();
    Access::editor(form)->setHtml(body, QUrl::fromLocalFile(Utils::filesDir()));
    QVERIFY(waitForPage(&form));
    child<QLineEdit>(&form, "lineEditTo")->setText(to);
    child<QLineEdit>(&form, "lineEditCc")->setText(cc);
    child<QLineEdit>(&form, "lineEditSubject")->setText(QStringLiteral("Keys"));
}

void tst_SendPath::emptyBody_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("stored");

    QTest::newRow("an empty body is asked about; No stores nothing") << "<p> </p>" << false << true << false;
    QTest::newRow("an empty body sent anyway on Yes") << "" << true << true << true;
    QTest::newRow("a body with text is not asked about") << "<p>hello</p>" << false << false << true;
}

void tst_SendPath::emptyBody()
{
    QFETCH(QString, body);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, stored);
    const int before = Manager::instance()->emailsList(ids().alice, OutboxEmail).size();
    m_prompt.answerYes = answer;
    SendMailForm form;
    compose(form, ids().alice, "bob@x.org", "", body);
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    const QString question = "question|Empty message|You are going to send message with empty body.\nSend anyway?";
    QCOMPARE(m_prompt.asked.contains(question), asked);
    QCOMPARE(Manager::instance()->emailsList(ids().alice, OutboxEmail).size(), before + (stored ? 1 : 0));
    QCOMPARE(form.isVisible(), !stored);
    if (!stored) {
        QVERIFY(m_handOvers.settle());
        QVERIFY(m_handOvers.posted.isEmpty());
    }
}

void tst_SendPath::accountsWithoutKeys_data()
{
    QTest::addColumn<int>("type");
    for (int type = 0; type <= 3; ++type)
        QTest::newRow(qPrintable(QStringLiteral("type %1 asks the registry nothing").arg(type))) << type;
}

void tst_SendPath::accountsWithoutKeys()
{
    QFETCH(int, type);
    const int profileId = m_accounts.value(type);
    SendMailForm form;
    compose(form, profileId, "keyed@norvanemail.com, out@z.org", "", "<p>hi</p>");
    child<QLineEdit>(&form, "lineEditBcc")->setText("hidden@far.org");
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.findChild<QProgressDialog *>());
    QTRY_COMPARE(m_handOvers.posted.size(), 1);
    QCOMPARE(
        describeHandOvers(profileId), QStringList { "hidden@far.org/2 keyed@norvanemail.com/0 out@z.org/0 | keys:" });
    QVERIFY(m_handOvers.settle());
    QCOMPARE(m_registry->requests(), QStringList());
    // Not even the account type of a recipient, Bcc included, is asked for.
    QCOMPARE(askedAddresses(), QStringList());
    QVERIFY(m_prompt.asked.isEmpty());
}

void tst_SendPath::keyLookUp_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("requests"); // sorted; only the first is certain after a failure
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("red"); // marked in To
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QStringList>("groups"); // as logged, in order

    const QString keyed = keyLine("keyed@norvanemail.com");
    const QString nokey = keyLine("nokey@norvanemail.com");
    const QString find = "HOMEBRIDGE_FIND: NAME=hb@norvanemail.com";

    QTest::newRow("every service recipient has a key: one message with all keys")
        << 4 << "keyed@norvanemail.com, Hob <hb@norvanemail.com>, pro@pro.org"
        << "" << QList<bool>() << QStringList { find, keyed, keyLine("pro@pro.org") } << QStringList()
        << QStringList { "hb@norvanemail.com/0 keyed@norvanemail.com/0 pro@pro.org/0 | keys: hb keyed pro" }
        << QStringList() << true << QStringList { "norvane users" };
    QTest::newRow("outside addresses need no key and no question")
        << 4 << "keyed@norvanemail.com, out@z.org"
        << "" << QList<bool>() << QStringList { keyed } << QStringList()
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed", "out@z.org/0 | keys:" } << QStringList() << true
        << QStringList { "norvane users", "out of network + wrong" };
    QTest::newRow("type 4, some without key, Yes: keyed users and the rest")
        << 4 << "keyed@norvanemail.com, nokey@norvanemail.com, out@z.org"
        << "" << QList<bool> { true } << QStringList { keyed, nokey } << QStringList { kMissingBox }
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed", "nokey@norvanemail.com/0 out@z.org/0 | keys:" }
        << QStringList() << true << QStringList { "norvane users", "out of network + wrong" };
    QTest::newRow("type 4, some without key, No: they turn red and nothing is stored")
        << 4 << "keyed@norvanemail.com, nokey@norvanemail.com, out@z.org"
        << "" << QList<bool> { false } << QStringList { keyed, nokey } << QStringList { kMissingBox } << QStringList()
        << QStringList { " nokey@norvanemail.com," } << false << QStringList {};
    QTest::newRow("type 5, some without key, Yes: three groups, outside never asked")
        << 5 << "keyed@norvanemail.com, nokey@norvanemail.com, out@z.org"
        << "" << QList<bool> { true } << QStringList { keyed, nokey } << QStringList { kMissingBox }
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed",
               "nokey@norvanemail.com/0 | keys:", "out@z.org/0 | keys:" }
        << QStringList() << true << QStringList { "norvane users", "out of network", "wrong" };
    QTest::newRow("no service recipient has a key: still asked")
        << 4 << "nokey@norvanemail.com, out@z.org"
        << "" << QList<bool> { true } << QStringList { nokey } << QStringList { kMissingBox }
        << QStringList { "nokey@norvanemail.com/0 out@z.org/0 | keys:" } << QStringList() << true
        << QStringList { "out of network + wrong" };
    QTest::newRow("a key that is no RSA public key counts as none")
        << 5 << "badkey@norvanemail.com"
        << "" << QList<bool> { false } << QStringList { keyLine("badkey@norvanemail.com") }
        << QStringList { kMissingBox } << QStringList() << QStringList { "badkey@norvanemail.com" } << false
        << QStringList {};
    QTest::newRow("registry failure, Yes: stored without any key")
        << 4 << "broken@norvanemail.com, keyed@norvanemail.com"
        << "" << QList<bool> { true } << QStringList { keyLine("broken@norvanemail.com") }
        << QStringList { kFailedQuestion } << QStringList { "broken@norvanemail.com/0 keyed@norvanemail.com/0 | keys:" }
        << QStringList() << true << QStringList { "out of network + wrong" };
    QTest::newRow("registry failure, No: nothing stored, the window stays")
        << 5 << "broken@norvanemail.com"
        << "" << QList<bool> { false } << QStringList { keyLine("broken@norvanemail.com") }
        << QStringList { kFailedQuestion } << QStringList() << QStringList() << false << QStringList {};
    QTest::newRow("one address in To and Cc is asked for once")
        << 4 << "keyed@norvanemail.com"
        << "Kay <keyed@norvanemail.com>" << QList<bool>() << QStringList { keyed } << QStringList()
        << QStringList { "keyed@norvanemail.com/0 keyed@norvanemail.com/1 | keys: keyed" } << QStringList() << true
        << QStringList { "norvane users" };
}

void tst_SendPath::keyLookUp()
{
    QFETCH(int, type);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, red);
    QFETCH(bool, closed);
    QFETCH(QStringList, groups);

    const int profileId = m_accounts.value(type);
    LoggerRegistry::instance().logger(QStringLiteral("SendMailForm"))->setLevel(int(LogLevel::DEBUG));
    LogCapture log;
    m_prompt.answers = answers;
    SendMailForm form;
    compose(form, profileId, to, cc, "<p>secret plans</p>");
    FormatRecorder marks(child<QLineEdit>(&form, "lineEditTo"));
    QString busyLabel;
    auto *busyWatch = new QObject(&form);
    connect(&form, &SendMailForm::receivedKeysFinished, busyWatch, [&] {
        if (auto *busy = form.findChild<QProgressDialog *>(QStringLiteral("publicKeysProgress")))
            busyLabel = busy->labelText() + (busy->isModal() ? " (modal)" : "");
    });
    const bool failure = asked.contains(kFailedQuestion);

    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QVERIFY(m_registry->waitForRequests(failure ? 1 : requests.size()));
    QTRY_COMPARE(Access::pending(form), 0);
    QTRY_COMPARE(form.isVisible(), !closed);
    QVERIFY(m_handOvers.settle());

    QStringList sent = m_registry->requests();
    sent.sort();
    requests.sort();
    if (failure)
        QVERIFY2(sent.contains(requests.first()), qPrintable(sent.join('\n')));
    else
        QCOMPARE(sent, requests);
    QCOMPARE(m_prompt.asked, asked);
    QCOMPARE(describeHandOvers(profileId), messages);
    QCOMPARE(marks.red, red);
    QStringList logged;
    const QString announce = QStringLiteral("create message for ");
    for (const QString &line : log.linesWith(announce)) {
        const QString rest = line.mid(line.indexOf(announce) + announce.size());
        logged << rest.left(rest.indexOf(QLatin1String(": ")));
    }
    QCOMPARE(logged, groups);
    QCOMPARE(busyLabel, QStringLiteral("Please wait until public keys are retrieved... (modal)"));
    QTRY_VERIFY(!form.findChild<QProgressDialog *>());
    QTRY_COMPARE(m_registry->openConnectionCount(), 0); // every reply released
    if (!failure)
        QCOMPARE(child<QComboBox>(&form, "comboBoxFrom")->currentData(ProfileSentrelRole).toBool(), type == 5);
}

// A draft keeps its recipients as typed: nobody is asked about them, also
// for an account that looks keys up when it sends.
void tst_SendPath::draftAsksTheRegistryNothing()
{
    const int profileId = m_accounts.value(4);
    const int drafts = Manager::instance()->emailsList(profileId, DraftEmail).size();
    SendMailForm form;
    compose(form, profileId, "keyed@norvanemail.com, out@z.org", "", "<p>draft</p>");
    child<QLineEdit>(&form, "lineEditBcc")->setText("hidden@far.org");
    QTest::mouseClick(child<QToolButton>(&form, "saveToDraftButton"), Qt::LeftButton);
    QTRY_COMPARE(Manager::instance()->emailsList(profileId, DraftEmail).size(), drafts + 1);
    QCOMPARE(askedAddresses(), QStringList());
    QCOMPARE(m_registry->requests(), QStringList());
    QVERIFY(!form.findChild<QProgressDialog *>());
}

void tst_SendPath::silentRegistry_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the time-out ends in the question; No keeps the window") << false;
    QTest::newRow("Cancel in the busy dialog keeps the window, unsent") << true;
}

// A registry that takes a recipient's question and never answers: the look-up
// waits off the GUI thread until its time-out while the event loop runs on.
void tst_SendPath::silentRegistry()
{
    QFETCH(bool, cancel);
    const QString address = QStringLiteral("silent%1@far.org").arg(cancel ? 1 : 0);
    m_registry->answer("HOMEBRIDGE_FIND: NAME=" + address, {}); // kept open, never answered
    const NorvaneMail::RegistryReply::Timeouts saved = NorvaneMail::RegistryReply::timeouts();
    NorvaneMail::RegistryReply::Timeouts timeouts = saved;
    timeouts.lineWaitMs = 1000;
    timeouts.lineAttempts = 4;
    NorvaneMail::RegistryReply::setTimeouts(timeouts);
    Utils::setAccountTypeResolver(&registryForTheComposer);
    const auto restore = qScopeGuard([saved] {
        NorvaneMail::RegistryReply::setTimeouts(saved);
        Utils::setAccountTypeResolver(&recipientType);
    });

    const int profileId = m_accounts.value(4);
    const int outbox = Manager::instance()->emailsList(profileId, OutboxEmail).size();
    m_prompt.answers = { false };
    SendMailForm form;
    compose(form, profileId, address, "", "<p>waiting</p>");

    // The longest pause of the event loop while the look-up runs.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(20);
    connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start();
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QVERIFY(m_registry->waitForRequests(1, 20000));
    QCOMPARE(m_registry->requests(), QStringList { "HOMEBRIDGE_FIND: NAME=" + address });
    auto *busy = form.findChild<QProgressDialog *>(QStringLiteral("publicKeysProgress"));
    QVERIFY(busy);
    QVERIFY(busy->isVisible());
    if (cancel) {
        auto *button = busy->findChild<QPushButton *>();
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(!form.findChild<QProgressDialog *>());
        // The look-up stops and changes nothing.
        QTRY_COMPARE_WITH_TIMEOUT(RecipientLookUp::runningCount(), 0, 30000);
        QVERIFY(m_prompt.asked.isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_prompt.asked.contains(kFailedQuestion), 30000);
        QCOMPARE(m_prompt.asked, QStringList { kFailedQuestion });
        QTRY_VERIFY(!form.findChild<QProgressDialog *>());
    }
    ticker.stop();
    // Four seconds of look-up, its waits timed by the system: a loop that
    // waited for it would stand still for all four. Below three the loop
    // ran on, with room for a loaded machine's late wake-ups.
    QVERIFY2(longest < 3000, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
    QVERIFY(form.isVisible());
    QVERIFY(child<QToolButton>(&form, "sendButton")->isEnabled());
    QCOMPARE(Manager::instance()->emailsList(profileId, OutboxEmail).size(), outbox);
    QVERIFY(m_handOvers.posted.isEmpty());
    m_prompt.answerYes = false; // no draft on close
    form.close();
}

void tst_SendPath::oneAnswerPerSend_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("Yes sends at once; the unanswered recipient's key is not asked for")
        << "mute@norvanemail.com" << true << QStringList() << QStringList { "mute@norvanemail.com/0 | keys:" };
    QTest::newRow("Yes: the others' keys are still looked up and used")
        << "mute@norvanemail.com, keyed@norvanemail.com" << true << QStringList { keyLine("keyed@norvanemail.com") }
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed", "mute@norvanemail.com/0 | keys:" };
    QTest::newRow("Yes: a key look-up failing later asks nothing more")
        << "mute@norvanemail.com, broken@norvanemail.com" << true << QStringList { keyLine("broken@norvanemail.com") }
        << QStringList { "broken@norvanemail.com/0 mute@norvanemail.com/0 | keys:" };
    QTest::newRow("No: nothing is asked for, nothing stored")
        << "mute@norvanemail.com" << false << QStringList() << QStringList();
}

// A recipient the registry could not tell apart (the directory is silent):
// the user is asked once per send whether it goes unencrypted, and that
// answer is the last word on every recipient without a key.
void tst_SendPath::oneAnswerPerSend()
{
    QFETCH(QString, to);
    QFETCH(bool, answer);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, messages);

    const int profileId = m_accounts.value(4);
    m_prompt.answers = { answer };
    m_prompt.answerYes = false; // a second question, and the close's draft question, say No
    SendMailForm form;
    compose(form, profileId, to, "", "<p>one answer</p>");
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QTRY_VERIFY(!m_prompt.asked.isEmpty());
    QTRY_COMPARE(Access::pending(form), 0);
    QTRY_COMPARE(form.isVisible(), !answer);
    QVERIFY(m_handOvers.settle());

    QCOMPARE(m_prompt.asked, QStringList { kFailedQuestion });
    QStringList sent = m_registry->requests();
    sent.sort();
    QCOMPARE(sent, requests);
    QCOMPARE(describeHandOvers(profileId), messages);
    QTRY_VERIFY(!form.findChild<QProgressDialog *>());
    if (!answer)
        form.close();
}

// After Yes the look-up of the other recipients' keys goes on behind the
// busy dialog; Send pressed meanwhile restarts nothing.
void tst_SendPath::busyUntilTheLastKey()
{
    const int profileId = m_accounts.value(4);
    m_prompt.answers = { true };
    m_prompt.answerYes = false;
    SendMailForm form;
    compose(form, profileId, "mute@norvanemail.com, slowkey@norvanemail.com", "", "<p>held</p>");
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QVERIFY(m_registry->waitForRequests(1));
    QCOMPARE(m_prompt.asked, QStringList { kFailedQuestion });
    auto *busy = form.findChild<QProgressDialog *>(QStringLiteral("publicKeysProgress"));
    QVERIFY(busy);
    QVERIFY(busy->isVisible());
    QVERIFY(busy->isModal());
    QVERIFY(QTest::qWaitForWindowExposed(busy));
    QVERIFY(!FormCheck::screenshot(busy, QStringLiteral("send-keys-after-yes")).isEmpty());

    // Send again (Ctrl+Enter, say): nothing restarts, nothing is asked.
    form.onSendBtnClicked();
    QCOMPARE(Access::pending(form), 1);
    QCOMPARE(form.findChildren<QProgressDialog *>(QStringLiteral("publicKeysProgress")).size(), 1);
    QCOMPARE(m_registry->requests(), QStringList { keyLine("slowkey@norvanemail.com") });

    m_registry->release();
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(m_handOvers.settle());
    QCOMPARE(m_prompt.asked, QStringList { kFailedQuestion });
    QCOMPARE(describeHandOvers(profileId),
        QStringList({ "mute@norvanemail.com/0 | keys:", "slowkey@norvanemail.com/0 | keys: keyed" }));
    QTRY_VERIFY(!form.findChild<QProgressDialog *>());
}

int tst_SendPath::draftWithFile(int profileId, const QString &to)
{
    Email draft;
    draft.setProfileId(profileId);
    draft.setFromAddress(QStringLiteral("type4@x.org"));
    draft.setSubject(QStringLiteral("Draft with a file"));
    draft.setEmailHtml(QStringLiteral("<p>see the file</p>"));
    draft.setEmailText(QStringLiteral("see the file"));
    draft.setType(DraftEmail);
    draft.setIsRead(true);
    if (!Manager::instance()->addEmail(&draft))
        qFatal("cannot add a draft");
    for (const QString &address : to.split(QStringLiteral(", ")))
        addAddress(draft.id(), address, QString(), Address::To);
    storeAttachment(draft.id(), QStringLiteral("plan.txt"), "PLAN-BYTES");
    return draft.id();
}

// Three recipients a silent registry never answers (each would hold its
// blocking question for the whole reply wait): the user's own jobs on the
// global pool (Move to Trash, Delete Permanently, Empty Trash run there), on
// a machine of two cores, are not queued behind the look-up; Cancel stops it
// at the first recipient, and the pool the main window's end waits for holds
// nothing of it.
void tst_SendPath::cancelledLookUpHoldsNothing()
{
    const QStringList addresses = { "mute1@far.org", "mute2@far.org", "mute3@far.org" };
    for (const QString &address : addresses)
        m_registry->answer("HOMEBRIDGE_FIND: NAME=" + address, {}); // kept open, never answered
    // The blocking question's own waits, a second each for the reply line,
    // sixty of them: a minute that no slow machine's prompt cancel reaches.
    const NorvaneMail::RegistryReply::Timeouts saved = NorvaneMail::RegistryReply::timeouts();
    NorvaneMail::RegistryReply::Timeouts waits;
    waits.lineAttempts = 60;
    NorvaneMail::RegistryReply::setTimeouts(waits);
    Utils::setAccountTypeResolver(&registryForTheComposer);
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    const auto restore = qScopeGuard([saved, pool, threads] {
        NorvaneMail::RegistryReply::setTimeouts(saved);
        Utils::setAccountTypeResolver(&recipientType);
        pool->setMaxThreadCount(threads);
    });

    const int profileId = m_accounts.value(4);
    SendMailForm form;
    compose(form, profileId, addresses.join(", "), "", "<p>waiting</p>");
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QVERIFY(m_registry->waitForRequests(1, 20000));
    QCOMPARE(m_registry->requests(), QStringList { "HOMEBRIDGE_FIND: NAME=" + addresses.first() });

    // A job of the user's meanwhile runs at once.
    const QFuture<int> job = QtConcurrent::run([] { return 7; });
    QTRY_VERIFY_WITH_TIMEOUT(job.isFinished(), 15000);
    QCOMPARE(job.result(), 7);

    auto *busy = form.findChild<QProgressDialog *>(QStringLiteral("publicKeysProgress"));
    QVERIFY(busy);
    auto *button = busy->findChild<QPushButton *>();
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // Stopped well inside the first question's wait; the others never asked.
    QTRY_COMPARE_WITH_TIMEOUT(RecipientLookUp::runningCount(), 0, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_registry->openConnectionCount(), 0, 15000);
    QCOMPARE(m_registry->requests().size(), 1);
    QVERIFY(pool->waitForDone(0));
    QVERIFY(m_prompt.asked.isEmpty());
    QVERIFY(!form.findChild<QProgressDialog *>());
    QVERIFY(m_handOvers.posted.isEmpty());
    m_prompt.answerYes = false; // no draft on close
    form.close();
}

void tst_SendPath::lookUpAnswerOutlivesItsThread_data()
{
    QTest::addColumn<bool>("earlyDelete");
    QTest::addColumn<int>("rounds");
    QTest::newRow("the thread object goes before the other handlers of its end run") << true << 20;
    QTest::newRow("a loaded event loop, many rounds") << false << 300;
}

// The look-up's thread object deletes itself when it ends; on a busy machine
// that deferred delete can run before the send's own handler of the end. The
// send must get its answer either way: every round asks its question and
// leaves no busy dialog behind. A recipient the registry could not tell
// apart keeps each round off the network (the question, answered No, ends it).
void tst_SendPath::lookUpAnswerOutlivesItsThread()
{
    QFETCH(bool, earlyDelete);
    QFETCH(int, rounds);
    std::unique_ptr<EarlyLookUpDelete> early;
    if (earlyDelete)
        early = std::make_unique<EarlyLookUpDelete>();

    // The GUI thread never idles: every pass of the loop finds posted events
    // and timers waiting.
    QObject sink;
    int ticks = 0;
    QTimer load;
    load.setInterval(0);
    connect(&load, &QTimer::timeout, &sink, [&] {
        ++ticks;
        for (int i = 0; i < 20; ++i)
            QMetaObject::invokeMethod(
                &sink, [&ticks] { ticks += 0; }, Qt::QueuedConnection);
    });
    load.start();

    const int profileId = m_accounts.value(4);
    m_prompt.answerYes = false; // each round's question, and the close's draft question
    SendMailForm form;
    compose(form, profileId, "mute@norvanemail.com", "", "<p>again and again</p>");
    auto *send = child<QToolButton>(&form, "sendButton");
    for (int round = 1; round <= rounds; ++round) {
        QTest::mouseClick(send, Qt::LeftButton);
        const bool asked = QTest::qWaitFor([&] { return m_prompt.asked.size() == round; }, 15000);
        QVERIFY2(asked, qPrintable(QStringLiteral("round %1 of %2 never got its answer").arg(round).arg(rounds)));
        QVERIFY(!Access::lookingUp(form));
        const auto busy = form.findChildren<QProgressDialog *>(QStringLiteral("publicKeysProgress"));
        for (QProgressDialog *dialog : busy)
            QVERIFY2(!dialog->isVisible(), qPrintable(QStringLiteral("a busy dialog stays after round %1").arg(round)));
    }
    load.stop();
    QVERIFY(ticks > 0);
    if (early)
        QCOMPARE(early->deleted, rounds);
    QCOMPARE(m_prompt.asked.size(), rounds);
    QCOMPARE(m_prompt.asked.filter(kFailedQuestion).size(), rounds);
    QTRY_COMPARE_WITH_TIMEOUT(RecipientLookUp::runningCount(), 0, 10000);
    QVERIFY(m_registry->requests().isEmpty());
    QVERIFY(m_handOvers.settle());
    QVERIFY(m_handOvers.posted.isEmpty());
    form.close();
}

// A look-up that ends without its answer (the program's end stops it) leaves
// the send nothing to go on: the busy dialog ends with a message, nothing is
// stored, and Send works again.
void tst_SendPath::lookUpEndedWithoutAnswer()
{
    while (s_typeGate.tryAcquire()) { }
    Utils::setAccountTypeResolver(&gatedType);
    const auto restore = qScopeGuard([] {
        s_typeGate.release();
        Utils::setAccountTypeResolver(&recipientType);
    });
    const int profileId = m_accounts.value(4);
    const int outbox = Manager::instance()->emailsList(profileId, OutboxEmail).size();
    SendMailForm form;
    compose(form, profileId, "keyed@norvanemail.com, out@z.org", "", "<p>stopped</p>");
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QTRY_COMPARE(RecipientLookUp::runningCount(), 1);
    auto *busy = form.findChild<QProgressDialog *>(QStringLiteral("publicKeysProgress"));
    QVERIFY(busy);
    QVERIFY(busy->isVisible());

    // What QCoreApplication says before it ends the event loop for good.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    s_typeGate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!m_prompt.asked.isEmpty(), 15000);
    QCOMPARE(m_prompt.asked,
        QStringList { "warning|NorvaneMailClient|The recipients could not be looked up, so nothing was sent. Please "
                      "try again." });
    QTRY_VERIFY(!form.findChild<QProgressDialog *>(QStringLiteral("publicKeysProgress")));
    QCOMPARE(RecipientLookUp::runningCount(), 0);
    QVERIFY(form.isVisible());
    QVERIFY(m_registry->requests().isEmpty());
    QCOMPARE(Manager::instance()->emailsList(profileId, OutboxEmail).size(), outbox);

    // Send again goes the whole way.
    Utils::setAccountTypeResolver(&recipientType);
    m_prompt.asked.clear();
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 15000);
    QVERIFY(m_handOvers.settle());
    QCOMPARE(
        describeHandOvers(profileId), QStringList({ "keyed@norvanemail.com/0 | keys: keyed", "out@z.org/0 | keys:" }));
    QVERIFY(m_prompt.asked.isEmpty());
}

void tst_SendPath::refusedGroupKeepsDraftAndWindow()
{
    const int profileId = m_accounts.value(4);
    const int draftId = draftWithFile(profileId, "keyed@norvanemail.com, out@z.org");
    const Attachment file = Manager::instance()->attachmentsList(draftId).value(0);
    const QString filePath = Utils::filesDirFilePath(file.relativeFilePath());
    QVERIFY(QFile::exists(filePath));
    // The second group message cannot be added.
    const int outbox
        = query(QStringLiteral("SELECT count(*) FROM email WHERE type = 1 AND profile_id = %1").arg(profileId))
              .value(0)
              .value(0)
              .toInt();
    QVERIFY(AddressBookFixture::runOnStore(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON email WHEN NEW.type = 1 AND (SELECT count(*) FROM "
                       "email WHERE type = 1 AND profile_id = %1) > %2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(profileId)
            .arg(outbox)));

    SendMailForm form;
    form.setDraft(draftId);
    form.show();
    QVERIFY(waitForPage(&form));
    QSignalSpy sentSignal(&form, &SendMailForm::messageSent);
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QTRY_VERIFY(m_prompt.asked.filter("warning|").size() == 1);
    QVERIFY(m_handOvers.settle());

    // The keyed users' message went; nothing asked for the whole outbox.
    QCOMPARE(describeHandOvers(profileId), QStringList { "keyed@norvanemail.com/0 | keys: keyed" });
    QVERIFY(form.isVisible());
    QVERIFY(form.isWindowModified());
    QCOMPARE(sentSignal.count(), 0);
    const Email draft = Manager::instance()->email(draftId);
    QVERIFY(draft.isValid());
    QVERIFY(!draft.isCompletelyRemoved());
    QCOMPARE(draft.type(), DraftEmail);
    QCOMPARE(Manager::instance()->attachmentsList(draftId).size(), 1);
    QVERIFY(QFile::exists(filePath));
    // The message that went has a copy of its own.
    const int sentId = m_handOvers.posted.value(0).second;
    const QList<Attachment> copies = Manager::instance()->attachmentsList(sentId);
    QCOMPARE(copies.size(), 1);
    QVERIFY(copies.first().relativeFilePath() != file.relativeFilePath());

    AddressBookFixture::runOnStore("DROP TRIGGER IF EXISTS refuse");
    m_prompt.answerYes = false; // no draft on close
    form.close();
}

void tst_SendPath::failedPartWayTellsItsCauseAndSendsNoGroupTwice_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("failingCopy"); // of the attached file, 1 for the first group's
    QTest::addColumn<int>("error"); // the failing copy's write error
    QTest::addColumn<QString>("told");
    QTest::addColumn<QStringList>("sentFirst");
    QTest::addColumn<QStringList>("sentAgain");

    const QString full = "\n\nNot enough free disk space: free some space on the disk and try again.";
    const QString none = "The message could not be stored for sending.";
    const QString partly = "The message could not be stored for all of its recipients. The recipient groups stored "
                           "before are being sent, and Send sends it to the others only; the message stays in this "
                           "window.";
    QTest::newRow("one recipient, the disk is full: said, and nothing said sent")
        << 4 << "keyed@norvanemail.com" << 1 << ENOSPC << none + full << QStringList()
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed" };
    QTest::newRow("two groups, the disk full at the first: nothing sent")
        << 4 << "keyed@norvanemail.com, out@z.org" << 1 << ENOSPC << none + full << QStringList()
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed", "out@z.org/0 | keys:" };
    QTest::newRow("two groups, the disk full at the second: sent again to the second alone")
        << 4 << "keyed@norvanemail.com, out@z.org" << 2 << ENOSPC << partly + full
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed" } << QStringList { "out@z.org/0 | keys:" };
    QTest::newRow("three groups, a write error at the third: a retry, the two first not again")
        << 5 << "keyed@norvanemail.com, nokey@norvanemail.com, out@z.org" << 3 << EIO << partly + " Please try again."
        << QStringList { "keyed@norvanemail.com/0 | keys: keyed", "out@z.org/0 | keys:" }
        << QStringList { "nokey@norvanemail.com/0 | keys:" };
    QTest::newRow("an account that stores one message, the disk full")
        << 2 << "keyed@norvanemail.com, out@z.org" << 1 << ENOSPC << none + full << QStringList()
        << QStringList { "keyed@norvanemail.com/0 out@z.org/0 | keys:" };
}

// A Send that the store refuses says why where the user looks, in one box
// that fits what was tried: the groups stored before only when there were
// some. Sent again once there is room, it sends no group twice. The disk is
// found full by the file layer, as the write of a copy of the attached file
// reports it.
void tst_SendPath::failedPartWayTellsItsCauseAndSendsNoGroupTwice()
{
    QFETCH(int, type);
    QFETCH(QString, to);
    QFETCH(int, failingCopy);
    QFETCH(int, error);
    QFETCH(QString, told);
    QFETCH(QStringList, sentFirst);
    QFETCH(QStringList, sentAgain);
    const int profileId = m_accounts.value(type);
    const QString attached = TestEnv::freshDir(QStringLiteral("attached")) + QStringLiteral("/plan.txt");
    QFile file(attached);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'p'));
    file.close();

    // The composer's copies of the file, one per group message, told apart
    // by name; the one given fails.
    QStringList copies;
    CryptFileDeviceFaults::setWriteFault([&](const QString &path) {
        if (QThread::currentThread() != qApp->thread() || !path.startsWith(Utils::filesDir()))
            return 0;
        if (!copies.contains(path))
            copies << path;
        return copies.indexOf(path) + 1 == failingCopy ? error : 0;
    });
    auto noFault = qScopeGuard([] { CryptFileDeviceFaults::setWriteFault({}); });

    SendMailForm form;
    compose(form, profileId, to, "", "<p>the plan</p>");
    Access::addFile(form, attached);
    QSignalSpy sentSignal(&form, &SendMailForm::messageSent);
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_prompt.asked.filter("warning|").isEmpty(), 15000);
    QVERIFY(m_handOvers.settle());
    QCOMPARE(m_prompt.asked.filter("warning|"), QStringList { "warning|NorvaneMailClient|" + told });
    QCOMPARE(describeHandOvers(profileId), sentFirst);
    QVERIFY(form.isVisible());
    QVERIFY(form.isWindowModified());
    QCOMPARE(sentSignal.count(), 0);
    if (failingCopy == 2 && error == ENOSPC) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("NorvaneMailClient"), told, QMessageBox::Ok, &form);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(!FormCheck::screenshot(&box, QStringLiteral("send-part-way-disk-full")).isEmpty());
    }

    // Room again: Send once more.
    noFault.dismiss();
    CryptFileDeviceFaults::setWriteFault({});
    m_prompt.asked.clear();
    m_handOvers.posted.clear();
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 15000);
    QVERIFY(m_handOvers.settle());
    QCOMPARE(describeHandOvers(profileId), sentAgain);
    QCOMPARE(m_prompt.asked.filter("warning|"), QStringList());
    QCOMPARE(sentSignal.count(), 1);
}

void tst_SendPath::groupPathRemovesTheOpenedDraft()
{
    const int profileId = m_accounts.value(4);
    const int draftId = draftWithFile(profileId, "keyed@norvanemail.com, out@z.org");
    SendMailForm form;
    form.setDraft(draftId);
    form.show();
    QVERIFY(waitForPage(&form));
    QTest::mouseClick(child<QToolButton>(&form, "sendButton"), Qt::LeftButton);
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(m_handOvers.settle());
    QCOMPARE(
        describeHandOvers(profileId), QStringList({ "keyed@norvanemail.com/0 | keys: keyed", "out@z.org/0 | keys:" }));
    for (const auto &handOver : qAsConst(m_handOvers.posted)) {
        QVERIFY(handOver.second != draftId);
        const QList<Attachment> copies = Manager::instance()->attachmentsList(handOver.second);
        QCOMPARE(copies.size(), 1);
        QVERIFY(QFile::exists(Utils::filesDirFilePath(copies.first().relativeFilePath())));
    }
    // Marked removed, or already cleaned away.
    const Email draft = Manager::instance()->email(draftId);
    QVERIFY(!draft.isValid() || draft.isCompletelyRemoved());
    QVERIFY(m_prompt.asked.isEmpty());
}

void tst_SendPath::markingTakesAddressesAsText_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("redTo");
    QTest::addColumn<QStringList>("redCc");

    QTest::newRow("dots and plus signs are text, not patterns")
        << "axbbc@x.org, a.b+c@x.org"
        << "" << QStringList { "a.b+c@x.org" } << QStringList { " a.b+c@x.org" } << QStringList();
    QTest::newRow("the end of a longer address is not the address")
        << "jimbob@x.org, bob@x.org"
        << "" << QStringList { "bob@x.org" } << QStringList { " bob@x.org" } << QStringList();
    QTest::newRow("a named entry is marked whole, in every field")
        << "Ann Lee <ann@x.org>, bob@x.org"
        << "ann@x.org" << QStringList { "ann@x.org" } << QStringList { "Ann Lee <ann@x.org>," }
        << QStringList { "ann@x.org" };
    QTest::newRow("several addresses of one field")
        << "a@x.org, b@x.org, c@x.org"
        << "" << QStringList { "a@x.org", "c@x.org" } << QStringList { "a@x.org,", " c@x.org" } << QStringList();
}

void tst_SendPath::markingTakesAddressesAsText()
{
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, redTo);
    QFETCH(QStringList, redCc);
    SendMailForm form;
    form.fillProfiles(ids().alice);
    child<QLineEdit>(&form, "lineEditTo")->setText(to);
    child<QLineEdit>(&form, "lineEditCc")->setText(cc);
    FormatRecorder toMarks(child<QLineEdit>(&form, "lineEditTo"));
    FormatRecorder ccMarks(child<QLineEdit>(&form, "lineEditCc"));
    form.markRecipientsWithoutKey(addresses);
    QCOMPARE(toMarks.red, redTo);
    QCOMPARE(ccMarks.red, redCc);
    form.setWindowModified(false);
}

QTEST_MAIN(tst_SendPath)
#include "tst_sendpath.moc"
