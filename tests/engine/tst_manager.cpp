/*
 * Runs a real Manager against a fresh store and the shared EventBus, with a scripted POP3 server
 * in one test, and watches it from outside. Calls on the manager are checked through RequestLog,
 * which subscribes to the request events and uses a marker event to know when the earlier ones
 * have arrived. Result events go the other way: they are posted on the bus and observed as signals
 * of the manager or of its progress objects. A worker creation hook reports the threads on which
 * workers are made and, in the stop test, deleted. The manager is deleted before the store it
 * works on, and accounts or settings that it should find at its start are written before it is
 * created.
 */
#include "AuthErrorEvent.h"
#include "ConnectionCheckedResultEvent.h"
#include "DeleteFromServerEvent.h"
#include "DownloadRecords.h"
#include "EngineTestSupport.h"
#include "EventBus.h"
#include "GuiThreadStatements.h"
#include "LogCapture.h"
#include "Manager.h"
#include "MessageDecryptedResultEvent.h"
#include "MessageDeletedEvent.h"
#include "MessageSentEvent.h"
#include "NamedLogger.h"
#include "ProfileUpdatedEvent.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "ScriptedServer.h"
#include "StoreDamage.h"
#include "SubscriptionManager.h"
#include "WorkerCreationHook.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The manager's lifetime on the real threads: start after the migration,
// requests that become events, result events that become signals, the
// per-account progress objects and the stop sequence.

struct ManagerTestAccess
{
    // Tells whether the manager holds a store at this moment: the tests expect none before the
    // start, one when started is emitted, and one still while the threads end.
    static bool hasStore(Manager *manager) { return manager->m_store != nullptr; }
};

namespace {

// Posted by the log itself: the bus hands it on after every event posted
// before it, so once it has arrived so have those.
class SettleMarker : public EventBase
{
    Q_OBJECT
public:
    // The marker has no data, so a new one is a complete copy; onEvent() looks only at its type.
    EventBase *clone() const override { return new SettleMarker; }
};

// The request events the manager posts, as texts in order of arrival:
// "sent <profile> <email>", "deleted <profile>", "server <profile> <ids>".
class RequestLog : public QObject
{
    Q_OBJECT
public:
    // One slot takes all four event types, so events of different kinds land in a single list in
    // the order they arrive. The marker needs its subscription as well, or settle() would run into
    // its timeout.
    RequestLog()
    {
        EventBus *bus = EventBus::instance();
        m_subscriptions << bus->subscribe(&MessageSentEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)))
                        << bus->subscribe(&MessageDeletedEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)))
                        << bus->subscribe(&DeleteFromServerEvent::staticMetaObject, this, SLOT(onEvent(EventPtr)))
                        << bus->subscribe(&SettleMarker::staticMetaObject, this, SLOT(onEvent(EventPtr)));
    }
    // The bus is shared by all tests and stays when this log is gone, so the subscriptions are
    // ended here.
    ~RequestLog() override
    {
        for (SubscriptionManager *subscription : qAsConst(m_subscriptions))
            subscription->deactivate();
    }
    // Lets the bus deliver what was posted so far (it dispatches queued).
    QStringList settle()
    {
        // A count instead of a flag lets settle() be called again: when one marker has arrived
        // before, the second call waits until the count is 2. It is read before posting so that
        // the new marker cannot be missed.
        const int before = m_markers;
        EventBus::instance()->postEvent(SettleMarker());
        // qWaitFor() runs the event loop, without which the queued deliveries to this thread would
        // not happen. On a timeout the returned text matches no expected list, so the caller's
        // comparison fails and shows the reason.
        if (!QTest::qWaitFor([&] { return m_markers > before; }, 15000))
            return QStringList { QStringLiteral("the bus delivered nothing") };
        // The list is not cleared, so a later call returns the earlier events too;
        // requestsBecomeEvents() counts on this.
        return m_events;
    }

public slots:
    void onEvent(EventPtr event)
    {
        if (qobject_cast<SettleMarker *>(event.data())) {
            ++m_markers;
            return;
        }
        if (auto *sent = qobject_cast<MessageSentEvent *>(event.data())) {
            // A request for the whole queue has email id 0: sendQueuedMessages(7) is logged as
            // "sent 7 0".
            m_events << QStringLiteral("sent %1 %2").arg(sent->profileId()).arg(sent->emailId());
        } else if (auto *deleted = qobject_cast<MessageDeletedEvent *>(event.data())) {
            m_events << QStringLiteral("deleted %1").arg(deleted->profileId());
        } else if (auto *server = qobject_cast<DeleteFromServerEvent *>(event.data())) {
            QStringList ids;
            for (int id : server->emailIds())
                ids << QString::number(id);
            // Ids 5 and 6 of profile 3 give "server 3 [5,6]". Without ids the brackets remain,
            // "server 3 []", which is how a retention request shows up.
            m_events << QStringLiteral("server %1 [%2]").arg(server->profileId()).arg(ids.join(',')).trimmed();
        }
    }

private:
    QList<SubscriptionManager *> m_subscriptions;
    QStringList m_events;
    int m_markers = 0;
};

} // namespace

// Qt Test calls init() and cleanup() around every data row as well, so the rows of one test share
// neither a store nor a manager.
class TestManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsAfterMigrationWithWorkersOnTheirThreads_data();
    void startsAfterMigrationWithWorkersOnTheirThreads();
    void requestsBecomeEvents();
    void removeEmail();
    void serverDeletionRequestsBecomeEvents_data();
    void serverDeletionRequestsBecomeEvents();
    void serverDeletionsReadNoStoreOnTheCallingThread_data();
    void serverDeletionsReadNoStoreOnTheCallingThread();
    void resultEventsBecomeSignals();
    void progressEvents_data();
    void progressEvents();
    void progressObjectIsMadeOncePerAccount();
    void stopEndsThreadsInOrder();
    void destroyedBeforeStart();

private:
    void startManager();

    std::unique_ptr<EngineTest::Store> m_store;
    // Deleted by the test although it comes from Manager::instance(). A test that deletes it early
    // must set it to null, since cleanup() deletes whatever it still points to.
    Manager *m_manager = nullptr;
};

void TestManager::initTestCase()
{
    // A queued call copies its arguments by their registered type, so onEvent(EventPtr) can only
    // be reached across the event loop once this name is known.
    qRegisterMetaType<EventPtr>("EventPtr");
    LoggerRegistry::instance().logger(QStringLiteral("Manager"))->setLevel(int(LogLevel::DEBUG));
    // The rows in which nothing is deleted wait for a debug line about the worker's decision, so
    // this level must let debug lines through.
    LoggerRegistry::instance().logger(QStringLiteral("DeleteFromServerWorker"))->setLevel(int(LogLevel::DEBUG));
}

void TestManager::init()
{
    m_store.reset(EngineTest::freshStore());
}

void TestManager::cleanup()
{
    // The hooks capture local variables of the tests by reference, and those are out of scope by
    // now. With an empty hook, a worker made from here on cannot reach them.
    WorkerCreationHook::set({});
    delete m_manager;
    m_manager = nullptr;
    m_store.reset();
}

// The spy can be attached after instance() has returned because the start is completed later,
// while wait() runs the event loop.
void TestManager::startManager()
{
    m_manager = Manager::instance();
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
}

void TestManager::startsAfterMigrationWithWorkersOnTheirThreads_data()
{
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("nothing to re-key: only started") << false << QStringList { "started" };
    QTest::newRow("a pending re-key is announced before the start")
        << true << QStringList { "migrationStarted", "migrationFinished", "started" };
}

void TestManager::startsAfterMigrationWithWorkersOnTheirThreads()
{
    QFETCH(bool, pending);
    QFETCH(QStringList, expected);
    // This has to come before the manager is created, since the start goes by this mark: left as
    // the fresh store has it, only "started" is expected.
    if (pending)
        QVERIFY(m_store->setFilesMigrated(0));

    // The thread the hook ran on and the thread the worker belongs to are kept apart so that they
    // can be compared below.
    struct Made
    {
        QString name;
        QThread *thread;
        QThread *affinity;
    };
    // The hook runs on several worker threads while the test's thread reads the list, so each
    // access to made takes this lock.
    QMutex mutex;
    QList<Made> made;
    WorkerCreationHook::set([&](QObject *worker) {
        QMutexLocker locker(&mutex);
        made << Made { QString::fromLatin1(worker->metaObject()->className()), QThread::currentThread(),
            worker->thread() };
    });

    m_manager = Manager::instance();
    QCOMPARE(Manager::instance(), m_manager);
    QStringList order;
    connect(m_manager, &Manager::migrationStarted, this, [&] { order << "migrationStarted"; });
    connect(m_manager, &Manager::migrationFinished, this, [&] { order << "migrationFinished"; });
    connect(m_manager, &Manager::started, this, [&] {
        order << "started";
        // The store must be there by the time listeners hear of the start, so that a slot can use
        // it at once.
        QVERIFY(ManagerTestAccess::hasStore(m_manager));
    });
    // Checked before the event loop has run: instance() itself does not open the store, which
    // comes only on the way to started.
    QVERIFY(!ManagerTestAccess::hasStore(m_manager));
    QTRY_COMPARE_WITH_TIMEOUT(order, expected, 20000);
    QVERIFY(Manager::isMigrated());
    QVERIFY(m_store->isFilesMigrated());

    // Every worker was made on a thread of its own, never on the GUI thread,
    // and belongs to the thread it was made on.
    const auto madeAny = [&] {
        QMutexLocker locker(&mutex);
        // The eight are the migration worker, the five of the tasks thread, and one each for
        // receiving and sending. A new worker changes this number and the list of names below.
        return made.size() == 8;
    };
    QTRY_VERIFY(madeAny());
    // Taken only after the wait above has ended, because madeAny() locks the same mutex, which is
    // not recursive. From here on the list can be read in peace.
    QMutexLocker locker(&mutex);
    QStringList names;
    for (const Made &worker : qAsConst(made)) {
        QVERIFY2(worker.thread != QThread::currentThread(), qPrintable(worker.name));
        QCOMPARE(worker.affinity, worker.thread);
        names << worker.name;
    }
    // The re-keying came first; then five workers shared the tasks thread.
    QCOMPARE(names.first(), QString("MigrationWorker"));
    // The workers after the first are made on threads that run side by side, so their order can
    // differ from run to run; sorting takes that out of the comparison.
    names.sort();
    QCOMPARE(names,
        (QStringList { "ConnectionCheckerWorker", "DeleteFromServerWorker", "MailCleanerWorker", "MailReceiverWorker",
            "MailSenderWorker", "MessageDecryptorWorker", "MigrationWorker", "ProfileSynchronizerWorker" }));
    for (const Made &worker : qAsConst(made)) {
        // The receiver and the sender are left out because they run on threads of other classes,
        // the ones stopEndsThreadsInOrder() names.
        if (worker.name == "MailCleanerWorker" || worker.name == "ConnectionCheckerWorker"
            || worker.name == "MessageDecryptorWorker" || worker.name == "ProfileSynchronizerWorker"
            || worker.name == "DeleteFromServerWorker")
            QCOMPARE(worker.thread->metaObject()->className(), "BackgroundTasksThread");
    }
}

void TestManager::requestsBecomeEvents()
{
    startManager();
    RequestLog log;
    m_manager->sendQueuedMessages(7);
    m_manager->sendMessage(3, 42);
    QCOMPARE(log.settle(), (QStringList { "sent 7 0", "sent 3 42" }));

    // The greeting goes as the account's new message.
    const int profileId = EngineTest::addAccount(m_store.get(), "new@example.com", false, 2, {}, {});
    m_manager->sendGreetingMessage(profileId);
    // The row is read without waiting, so sendGreetingMessage() must have stored the mail by the
    // time it returns; the id found here is then expected in the event.
    const QStringList greeting = m_store->rows(
        QStringLiteral("SELECT id FROM email WHERE profile_id = %1 AND subject = 'Greeting Email'").arg(profileId));
    QCOMPARE(greeting.size(), 1);
    QCOMPARE(log.settle(),
        (QStringList { "sent 7 0", "sent 3 42", QStringLiteral("sent %1 %2").arg(profileId).arg(greeting.first()) }));
}

void TestManager::removeEmail()
{
    const int profileId = EngineTest::addAccount(m_store.get(), "a@example.com", false, 2, {}, {});
    Email email;
    email.setProfileId(profileId);
    email.setSubject("to go");
    QVERIFY(m_store->addEmail(&email));
    startManager();
    RequestLog log;

    // The store has just this one added mail, so an id 100 higher is taken to be unknown: the call
    // returns false and no event may follow.
    QVERIFY(!m_manager->removeEmail(email.id() + 100));
    QCOMPARE(log.settle(), QStringList());

    // The event carries the account, which the call does not pass; the manager has to find it from
    // the mail, before the mail is out of reach.
    QVERIFY(m_manager->removeEmail(email.id()));
    QCOMPARE(log.settle(), QStringList { QStringLiteral("deleted %1").arg(profileId) });
}

void TestManager::serverDeletionRequestsBecomeEvents_data()
{
    QTest::addColumn<bool>("account"); // the account's id, else 0
    QTest::addColumn<QString>("call");
    QTest::addColumn<QStringList>("events");

    // P holds the place of the account's id, which is known only once the account has been added.
    // The first word of the call picks the method and the rest are its ids.
    QTest::newRow("trashed ids go as given") << true << "ids 5,6" << QStringList { "server P [5,6]" };
    QTest::newRow("one trashed id goes as a list") << true << "id 9" << QStringList { "server P [9]" };
    QTest::newRow("retention goes without ids") << true << "retention" << QStringList { "server P []" };
    QTest::newRow("no trashed ids: nothing (it would read as retention)") << true << "ids" << QStringList();
    QTest::newRow("profile 0 (every account): no trashed ids go") << false << "ids 5,6" << QStringList();
    QTest::newRow("profile 0 (every account): no retention") << false << "retention" << QStringList();
}

// The clean-up settings are the worker's to read: the manager hands on each
// request of an account as it is asked, whatever they say.
void TestManager::serverDeletionRequestsBecomeEvents()
{
    QFETCH(bool, account);
    QFETCH(QString, call);
    QFETCH(QStringList, events);

    const int profileId = EngineTest::addAccount(m_store.get(), "a@example.com", false, 2, {}, {});
    // The account exists in the rows with profile 0 too, so an empty log there comes from the 0
    // and not from a store without accounts.
    const int asked = account ? profileId : 0;
    startManager();
    RequestLog log;
    if (call == "retention") {
        m_manager->requestRetentionCheck(asked);
    } else if (call.startsWith("id ")) {
        // The blank in "id " matters: "id 9" goes to the overload for a single id, while "ids 5,6"
        // and a bare "ids" fall through to the list.
        m_manager->deleteFromServer(asked, call.section(' ', 1).toInt());
    } else {
        // For a bare "ids" the text after the blank is empty. Skipping empty parts keeps the list
        // empty; otherwise the one empty part would be turned into id 0.
        QList<int> ids;
        for (const QString &id : call.section(' ', 1).split(',', Qt::SkipEmptyParts))
            ids << id.toInt();
        m_manager->deleteFromServer(asked, ids);
    }
    // With account id 1, "server P [5,6]" becomes "server 1 [5,6]". An empty list stays empty.
    events.replaceInStrings(" P ", QStringLiteral(" %1 ").arg(profileId));
    QCOMPARE(log.settle(), events);
}

void TestManager::serverDeletionsReadNoStoreOnTheCallingThread_data()
{
    QTest::addColumn<bool>("trash"); // the Trash's deletion, else the retention request
    QTest::addColumn<bool>("deleteAfter");
    QTest::addColumn<bool>("deleteTrashed");

    // Each row sets the two switches opposite to each other, so a worker that went by the wrong
    // one would give the wrong outcome.
    QTest::newRow("retention on: the old message goes") << false << true << false;
    QTest::newRow("retention off (trashed ones on): nothing goes") << false << false << true;
    QTest::newRow("trashed ones on: the trashed message goes") << true << false << true;
    QTest::newRow("trashed ones off (retention on): nothing goes") << true << true << false;
}

// The window's thread asks and goes on: the account's clean-up settings are
// read, and the deletion decided, by the worker on its own thread.
void TestManager::serverDeletionsReadNoStoreOnTheCallingThread()
{
    QFETCH(bool, trash);
    QFETCH(bool, deleteAfter);
    QFETCH(bool, deleteTrashed);

    // A whole POP3 session: login, a UIDL listing that gives message 1 the uid "uid-old", its
    // deletion, and QUIT, which is what makes a POP3 server carry out the deletion. It is played
    // only in the rows where the message goes.
    ScriptedServer server({ "S: +OK POP3 ready", "C: USER me", "S: +OK", "C: PASS pw", "S: +OK", "C: UIDL ", "S: +OK",
        "S: 1 uid-old", "S: .", "C: DELE 1", "S: +OK", "C: QUIT ", "S: +OK bye", "!close" });
    QVERIFY(server.start());
    EngineTest::Server pop3;
    pop3.port = server.port();
    pop3.user = "me";
    pop3.password = "pw";
    const int me = EngineTest::addAccount(m_store.get(), "me@example.org", false, 2, {}, pop3);
    QVERIFY(me > 0);
    // A message downloaded a month ago, in the Trash.
    QVERIFY(m_store->exec(
        QStringLiteral("INSERT INTO email(profile_id, subject, type, is_deleted) VALUES (%1, 'old', 0, 1)").arg(me)));
    const int emailId = m_store->rows("SELECT max(id) FROM email").value(0).toInt();
    // Ties the local mail to "uid-old", the uid that the scripted listing gives for message 1.
    Uuid record(me, emailId, "uid-old", false, QString());
    // 30 days is well past the 14 set below, so with retention on this message is due.
    record.setDownloadDate(QDateTime::currentDateTimeUtc().addDays(-30));
    QVERIFY(DownloadRecords(m_store.get()).add(&record));
    OtherSettings settings;
    settings.setProfileId(me);
    settings.setDeleteAfter(deleteAfter);
    settings.setDeleteAfterDays(14);
    settings.setDeleteTrashed(deleteTrashed);
    QVERIFY(m_store->addOtherSettings(&settings));
    startManager();
    // Deletions by age wait for the start's check of the store file.
    m_manager->firstPageShown();
    QTRY_VERIFY_WITH_TIMEOUT(!StoreDamage::verdictPending(), 30000);

    // Both watchers are made only now, so that the lines and statements of the start do not count.
    LogCapture capture;
    GuiThreadStatements callingThread;
    // Watching no connection would also record no statement, and the check below would then pass
    // without proving anything.
    QVERIFY(callingThread.connections() > 0);
    if (trash)
        m_manager->deleteFromServer(me, QList<int> { emailId });
    else
        m_manager->requestRetentionCheck(me);
    // Stopped before the checks that follow, since those query the store from this same thread.
    callingThread.stop();
    QVERIFY2(callingThread.all().isEmpty(), qPrintable(callingThread.all().join(QLatin1Char('\n'))));

    const bool goes = trash ? deleteTrashed : deleteAfter;
    if (goes) {
        QVERIFY2(server.waitForConsumed(20000), qPrintable(server.report()));
        // The script may be finished before the worker has written its mark to the store, so the
        // row is waited for separately.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_store->rows("SELECT deleted_from_server FROM uuid WHERE uuid = 'uid-old'"), QStringList { "1" }, 10000);
    } else {
        // The worker's decision is its last word on the request.
        QTRY_VERIFY_WITH_TIMEOUT(!capture.linesWith(QtDebugMsg, "leave messages on server").isEmpty(), 10000);
        // Zero connections would also be true before the worker had looked at the request, so this
        // is compared only after the wait.
        QCOMPARE(server.connectionCount(), 0);
        QCOMPARE(m_store->rows("SELECT deleted_from_server FROM uuid WHERE uuid = 'uid-old'"), QStringList { "0" });
    }
}

void TestManager::resultEventsBecomeSignals()
{
    startManager();
    QStringList got;
    connect(m_manager, &Manager::connectionChecked, this,
        [&](ConnectionSettings::Direction direction, ProtocolManager::ProtocolError error) {
            got << QStringLiteral("connectionChecked %1 %2").arg(int(direction)).arg(int(error));
        });
    connect(m_manager, &Manager::authError, this, [&](int id) { got << QStringLiteral("authError %1").arg(id); });
    connect(m_manager, &Manager::messageDecrypted, this, [&](int emailId, int profileId) {
        got << QStringLiteral("messageDecrypted %1 %2").arg(emailId).arg(profileId);
    });
    connect(m_manager, &Manager::decryptFinished, this,
        [&](int profileId) { got << QStringLiteral("decryptFinished %1").arg(profileId); });
    connect(m_manager, &Manager::renameProfile, this, [&](const Profile &profile) {
        got << QStringLiteral("renameProfile %1 %2").arg(profile.id()).arg(profile.profileName());
    });

    EventBus *bus = EventBus::instance();
    // The event takes the error first and the direction second; the signal hands them on the other
    // way round.
    bus->postEvent(ConnectionCheckedResultEvent(ProtocolManager::AuthenticationError, ConnectionSettings::Outgoing));
    bus->postEvent(AuthErrorEvent(4));
    // An email id of 0 marks the end of decrypting instead of naming a mail: (3, 17) becomes
    // "messageDecrypted 17 3" and (3, 0) becomes "decryptFinished 3". The event has the profile
    // first, the signal the mail.
    bus->postEvent(MessageDecryptedResultEvent(3, 17));
    bus->postEvent(MessageDecryptedResultEvent(3, 0));
    Profile renamed;
    renamed.setId(8);
    renamed.setProfileName("Renamed Holder");
    bus->postEvent(ProfileUpdatedEvent(renamed));

    QTRY_COMPARE(got.size(), 5);
    QCOMPARE(got,
        (QStringList { QStringLiteral("connectionChecked %1 %2")
                           .arg(int(ConnectionSettings::Outgoing))
                           .arg(int(ProtocolManager::AuthenticationError)),
            "authError 4", "messageDecrypted 17 3", "decryptFinished 3", "renameProfile 8 Renamed Holder" }));
}

void TestManager::progressEvents_data()
{
    // Direction 0 is incoming and 1 is outgoing; states 0 to 3 are start, finish, error and
    // progress. The last two rows each use one number outside these.
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("emitted");

    // Every row posts account 6, value 12, percent 40 and the text "refused", so the number in the
    // expected text shows which field the signal carries.
    QTest::newRow("outgoing error carries value and text") << 1 << 2 << "outgoingError 12 refused";
    QTest::newRow("outgoing progress carries the percent") << 1 << 3 << "outgoingProgress 40";
    QTest::newRow("incoming progress carries the percent") << 0 << 3 << "incomingProgress 40";
    QTest::newRow("incoming start carries the account") << 0 << 0 << "incomingStarted 6";
    QTest::newRow("incoming finish carries the value") << 0 << 1 << "incomingFinished 12";
    QTest::newRow("outgoing start carries the account") << 1 << 0 << "outgoingStarted 6";
    QTest::newRow("outgoing finish carries the value") << 1 << 1 << "outgoingFinished 12";
    QTest::newRow("incoming error carries value and text") << 0 << 2 << "incomingError 12 refused";
    QTest::newRow("an unknown state emits nothing") << 1 << 7 << "";
    QTest::newRow("an unknown direction emits nothing") << 2 << 1 << "";
}

void TestManager::progressEvents()
{
    QFETCH(int, direction);
    QFETCH(int, state);
    QFETCH(QString, emitted);

    startManager();
    // The account's object exists only after the event: nobody asked for it.
    auto *posted = new Progress(6, nullptr);
    posted->setDirection(direction);
    posted->setState(state);
    posted->setValue(12);
    posted->setPercent(40);
    posted->setText("refused");
    // The test does not delete the posted object itself. The pointer turning null is the sign that
    // the event has been handled and let go.
    QPointer<Progress> watch(posted);
    EventBus::instance()->postEvent(ProgressEvent(posted));
    QTRY_VERIFY(watch.isNull());

    // The posted object is gone by now, so the values read here must have been copied into the
    // account's own object. The rows with an unknown state or direction expect the copy too.
    Progress *account = m_manager->progress(6);
    QCOMPARE(account->direction(), direction);
    QCOMPARE(account->state(), state);
    QCOMPARE(account->value(), 12);
    QCOMPARE(account->percent(), 40);
    QCOMPARE(account->text(), QString("refused"));
    QCOMPARE(account->profileId(), 6);

    // The same step again, now with a listener on the account's object.
    QStringList got;
    // Builds a slot for a signal with any number of arguments: the name and the arguments joined
    // by blanks, as in "outgoingError 12 refused". The name is captured by value because the
    // parameter ends with this call, while got must live as long as the slots may run.
    const auto record = [&](const char *name) {
        return [&got, name](auto... args) {
            QStringList parts { QString::fromLatin1(name) };
            (parts << ... << QVariant(args).toString());
            got << parts.join(' ');
        };
    };
    connect(account, &Progress::incomingProgress, this, record("incomingProgress"));
    connect(account, &Progress::outgoingProgress, this, record("outgoingProgress"));
    connect(account, &Progress::incomingStarted, this, record("incomingStarted"));
    connect(account, &Progress::incomingFinished, this, record("incomingFinished"));
    connect(account, &Progress::incomingError, this, record("incomingError"));
    connect(account, &Progress::outgoingStarted, this, record("outgoingStarted"));
    connect(account, &Progress::outgoingFinished, this, record("outgoingFinished"));
    connect(account, &Progress::outgoingError, this, record("outgoingError"));
    auto *again = new Progress(6, nullptr);
    // The values repeat what the account's object already holds, so the signal must come from the
    // step itself and not from a changed value.
    again->copyFrom(*account);
    watch = again;
    EventBus::instance()->postEvent(ProgressEvent(again));
    QTRY_VERIFY(watch.isNull());
    // All eight signals are connected, so a second one or one of the wrong direction fails the
    // comparison as well.
    QCOMPARE(got, emitted.isEmpty() ? QStringList() : QStringList { emitted });
}

void TestManager::progressObjectIsMadeOncePerAccount()
{
    startManager();
    Progress *first = m_manager->progress(9);
    QCOMPARE(m_manager->progress(9), first);
    // As the parent, the manager deletes the object along with itself; whoever asks for it does
    // not own it.
    QCOMPARE(first->parent(), m_manager);
    QVERIFY(m_manager->progress(10) != first);
}

void TestManager::stopEndsThreadsInOrder()
{
    QMutex mutex;
    QStringList order;
    WorkerCreationHook::set([&](QObject *worker) {
        const QString name = QString::fromLatin1(worker->metaObject()->className());
        QThread *home = QThread::currentThread();
        {
            QMutexLocker locker(&mutex);
            order << "made " + name;
        }
        // The direct connection runs this on the thread that deletes the worker, which is then
        // compared with the one that made it. The name is captured beforehand because destroyed is
        // emitted from QObject's destructor, when the class name of the worker can no longer be
        // read.
        connect(
            worker, &QObject::destroyed, worker,
            [&, name, home] {
                QMutexLocker locker(&mutex);
                order << (QThread::currentThread() == home ? "deleted " : "deleted elsewhere ") + name;
            },
            Qt::DirectConnection);
        // The end of each thread, and whether the store was still open then.
        if (home->property("watched").toBool())
            return;
        // The tasks thread makes five workers and calls the hook for each; the mark keeps its end
        // from being logged five times.
        home->setProperty("watched", true);
        // finished is emitted from the ending thread, and the direct connection reads the state of
        // the store at that very moment. A queued call would come later and could find it changed.
        connect(
            home, &QThread::finished, home,
            [&, home] {
                QMutexLocker locker(&mutex);
                order << QStringLiteral("ended %1 store %2")
                             .arg(QString::fromLatin1(home->metaObject()->className()))
                             .arg(ManagerTestAccess::hasStore(m_manager) ? "open" : "closed");
            },
            Qt::DirectConnection);
    });
    startManager();
    // Every thread has made its workers.
    const auto madeAll = [&] {
        QMutexLocker locker(&mutex);
        return order.contains("made MailSenderWorker") && order.contains("made MailReceiverWorker");
    };
    QTRY_VERIFY(madeAll());
    QTest::qWait(50);
    {
        QMutexLocker locker(&mutex);
        // Drops what the start has logged, so that the checks below see only what deleting the
        // manager causes.
        order.clear();
    }
    // The log is read right after this without any wait, so the destructor may return only when
    // all the threads have ended.
    delete m_manager;
    m_manager = nullptr;

    QMutexLocker locker(&mutex);
    // The whole list is compared: a further thread, another order, or a store closed before the
    // last thread has ended would fail.
    const QStringList ends = order.filter("ended ");
    QCOMPARE(ends,
        (QStringList { "ended BackgroundTasksThread store open", "ended BackgroundPop3TasksThread store open",
            "ended BackgroundSmtpTasksThread store open" }));
    QVERIFY2(order.filter("elsewhere").isEmpty(), qPrintable(order.join('\n')));
    // The tasks thread deleted its five workers in the order it made them.
    QCOMPARE(order.filter(QRegularExpression("^deleted (MailCleaner|ConnectionChecker|MessageDecryptor|"
                                             "ProfileSynchronizer|DeleteFromServer)Worker$")),
        (QStringList { "deleted MailCleanerWorker", "deleted ConnectionCheckerWorker", "deleted MessageDecryptorWorker",
            "deleted ProfileSynchronizerWorker", "deleted DeleteFromServerWorker" }));
    QVERIFY(order.indexOf("deleted DeleteFromServerWorker") < order.indexOf("ended BackgroundTasksThread store open"));
    // Each thread deleted its workers before it ended.
    const int receiverDeleted = order.indexOf("deleted MailReceiverWorker");
    const int senderDeleted = order.indexOf("deleted MailSenderWorker");
    // indexOf() gives -1 for a missing entry, which is less than any position, so a worker that
    // was never deleted has to be ruled out first.
    QVERIFY(receiverDeleted >= 0 && receiverDeleted < order.indexOf("ended BackgroundPop3TasksThread store open"));
    QVERIFY(senderDeleted >= 0 && senderDeleted < order.indexOf("ended BackgroundSmtpTasksThread store open"));
}

void TestManager::destroyedBeforeStart()
{
    // Gone while the re-keying still runs: no threads, no store to stop, and
    // the late end of the migration reaches nobody.
    QPointer<Manager> manager = Manager::instance();
    delete manager.data();
    QVERIFY(manager.isNull());
    // Runs the event loop with no manager alive, so that whatever the first migration still sends
    // is delivered in this gap.
    QTest::qWait(300);
    // The deletion must also have made instance() forget the old object, so that this call makes a
    // new manager, which then starts as usual.
    m_manager = Manager::instance();
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
}

QTEST_MAIN(TestManager)
#include "tst_manager.moc"
