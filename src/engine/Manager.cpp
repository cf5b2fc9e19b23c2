#include "Manager.h"

#include "AuthErrorEvent.h"
#include "BackgroundPop3TasksThread.h"
#include "BackgroundSmtpTasksThread.h"
#include "BackgroundTasksThread.h"
#include "ConnectionCheckedEvent.h"
#include "ConnectionCheckedResultEvent.h"
#include "ConversationHeaders.h"
#include "DbManager.h"
#include "DeleteFromServerEvent.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "HomeBridgeCertificates.h"
#include "MessageDecryptedEvent.h"
#include "MessageDecryptedResultEvent.h"
#include "MessageDeletedEvent.h"
#include "MessageReceivedEvent.h"
#include "MessageSentEvent.h"
#include "MigrationThread.h"
#include "NamedLogger.h"
#include "ProfileUpdatedEvent.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "SettingsChangedEvent.h"
#include "SqlCipherDriver.h"
#include "StopMessageDecryptedEvent.h"
#include "StopMessageReceivedEvent.h"
#include "StopMessageSentEvent.h"
#include "StoreCheckSchedule.h"
#include "StoreDamage.h"
#include "StoreWarmUp.h"
#include "SubscriptionManager.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <utility>

static NamedLogger logger("Manager");

namespace {

QAtomicPointer<Manager> s_instance;

// The latest the check of the whole store file begins after the start, when
// the window's first page has not been shown by then.
constexpr int kStoreCheckLatestMs = 5000;
// How often the check begins when an attempt reaches no verdict (a lock, no
// memory) before the start gives up.
constexpr int kStoreCheckAttempts = 3;

void registerMetaTypes()
{
    registerEventPtrMetaType();
    qRegisterMetaType<Manager::HbState>("Manager::HbState");
    qRegisterMetaType<Profile>("Profile");
    qRegisterMetaType<ConnectionSettings::Direction>("ConnectionSettings::Direction");
    qRegisterMetaType<ProtocolManager::ProtocolError>("ProtocolManager::ProtocolError");
    qRegisterMetaType<HBAccessManager::ErrorCode>("HBAccessManager::ErrorCode");
}

// Starts a background thread that deletes itself once it has ended.
QThread *startThread(QThread *thread)
{
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    return thread;
}

} // namespace

// ---- Lifetime

Manager *Manager::instance()
{
    Manager *manager = s_instance.loadAcquire();
    if (manager)
        return manager;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    manager = s_instance.loadAcquire();
    if (!manager) {
        manager = new Manager;
        s_instance.storeRelease(manager);
    }
    return manager;
}

Manager::Manager(QObject *parent)
    : QObject(parent)
{
    registerMetaTypes();
    // Before the first connection that may write: opening an empty file
    // would make a new store of it.
    m_storeFileKeptAs = DbManager::setAsideEmptyDbFile();
    StoreCheckSchedule schedule(storeFilePath());
    schedule.setAsideForeignLog();
    // A log an earlier start left for a check owed stays out of the file
    // from the first connection on: the re-keying's connections close
    // before the start, and the close of a file's last connection would
    // move the log into it.
    const bool logLeft = QFileInfo(storeFilePath() + QStringLiteral("-wal")).size() > 0;
    SqlCipherDriver::holdCheckpoints(logLeft && !schedule.reasonToCheck().isEmpty());
    auto *migration = new MigrationThread;
    connect(migration, &QThread::finished, migration, &QObject::deleteLater);
    connect(migration, &QThread::finished, this, &Manager::start);
    connect(migration, &MigrationThread::migrationStarted, this, &Manager::migrationStarted);
    connect(migration, &MigrationThread::migrationFinished, this, &Manager::migrationFinished);
    migration->start(QThread::InheritPriority);
    logger.debug(this) << "app version: " << QCoreApplication::applicationVersion();
}

Manager::~Manager()
{
    StoreDamage::setListener(nullptr);
    finishStoreCheck();
    delete m_storeCheckThread;
    m_storeCheckThread = nullptr;
    delete m_headerSaveThread;
    m_headerSaveThread = nullptr;
    // An index being made ends its statement (its transaction) first.
    if (m_laterIndexes) {
        m_laterIndexes->wait();
        delete m_laterIndexes;
        m_laterIndexes = nullptr;
    }
    // The read of the saved conversation headers ends before the store goes.
    stopSavedHeadersRead();
    if (auto *headerRead = findChild<QThread *>(QStringLiteral("HeaderRead")))
        headerRead->wait();
    // A start that ends before its first page leaves no later grouping to
    // the states it read.
    ConversationHeaders::endStartPage();
    retireThreadStores();
    // A manager whose start never ran has neither threads nor store.
    for (QThread *thread : { m_backgroundTasksThread, m_pop3TasksThread, m_smtpTasksThread }) {
        if (thread && thread->isRunning()) {
            thread->quit();
            thread->wait();
        }
    }
    delete m_store;
    m_store = nullptr;
    // Every connection of the manager and its threads is closed: the file as
    // it is now is the one the next start finds after a clean end.
    if (m_storeRunning)
        StoreCheckSchedule(storeFilePath()).markCleanEnd(m_storeCheckDue || StoreDamage::found());
    // The hold of checkpoints ends with the session: its last connection
    // closed with it, so a log of commits not yet found sound stays beside
    // the file for the next start.
    SqlCipherDriver::holdCheckpoints(false);
    while (!m_subscriptions.isEmpty()) {
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
    // The access managers go quietly: nothing is left to hear their signals.
    for (HBAccessManager *access : qAsConst(m_homeBridges)) {
        access->blockSignals(true);
        delete access;
    }
    m_homeBridges.clear();
    for (const int profileId : qAsConst(m_pinnedProfiles))
        HomeBridgeCertificates::instance()->remove(profileId);
    m_pinnedProfiles.clear();
    qDeleteAll(m_progress);
    m_progress.clear();
    s_instance.testAndSetOrdered(this, nullptr);
}

void Manager::stopSavedHeadersRead()
{
    m_headerReadStop.stop();
}

bool Manager::firstPageShown()
{
    m_firstPageShown = true;
    const bool overtaken = ConversationHeaders::endStartPage();
    beginStoreCheck();
    makeLaterIndexes();
    return overtaken;
}

void Manager::makeLaterIndexes()
{
    if (m_laterIndexes || !m_storeRunning)
        return;
    m_laterIndexes = QThread::create([] {
        QElapsedTimer timer;
        timer.start();
        DbManager store;
        store.useWorkerPageCache();
        const bool made = store.createLaterIndexes();
        logger.info() << "The store's later indexes" << (made ? "are there" : "could not be made") << "after"
                      << timer.elapsed() << "ms";
        // The session's first commit into the WAL syncs; the window's mark
        // is not to wait for it.
        store.beginLogAhead();
    });
    m_laterIndexes->setObjectName(QStringLiteral("LaterIndexes"));
    m_laterIndexes->start(QThread::InheritPriority);
}

bool Manager::storeCheckBegun() const
{
    return m_storeCheckThread != nullptr || m_storeCheckAttempts > 0;
}

void Manager::finishStoreCheck()
{
    // A quit never waits for the check: a running one is asked to stop
    // (within milliseconds), and one that did not end has no verdict: the
    // next start checks again. None begins now.
    {
        QMutexLocker locker(&m_storeCheckMutex);
        m_storeCheckQuit = true;
        if (m_storeCheckStore)
            m_storeCheckStore->stopReading();
    }
    if (m_storeWarmUp)
        m_storeWarmUp->stop();
    if (m_storeCheckThread) {
        m_storeCheckThread->wait();
        // Its queued end is not delivered any more: a verdict it reached is
        // kept here.
        storeCheckEnded(DbManager::FileVerdict(m_storeCheckVerdict.load()));
    }
    // The conversation headers are saved only after a sound check, never at
    // a quit: a save that runs stops before its next piece (a short
    // transaction each); the next start saves them again.
    m_headerSaveStop = true;
    if (m_headerSaveThread)
        m_headerSaveThread->wait();
}

DbManager::FileVerdict Manager::checkStoreFile()
{
    DbManager check;
    {
        QMutexLocker locker(&m_storeCheckMutex);
        if (m_storeCheckQuit)
            return DbManager::FileVerdict::NoVerdict;
        m_storeCheckStore = &check;
    }
    const DbManager::FileVerdict verdict = check.checkFile();
    QMutexLocker locker(&m_storeCheckMutex);
    m_storeCheckStore = nullptr;
    return verdict;
}

void Manager::saveConversationHeaders(const std::function<bool()> &goesOn)
{
    // The saved bytes pass through once: a large page cache would only keep
    // them (and count in the program's memory) until the connection closes.
    DbManager store;
    store.useWorkerPageCache();
    store.saveConversationHeaders(goesOn);
    // What the session committed while the check held the log (and the
    // headers just saved) goes into the file here: without another writer
    // it would wait for the last connection's close, on the window's thread
    // at the quit (a quit that stopped the save waits for it here instead).
    store.beginLogAhead();
}

void Manager::beginStoreCheck()
{
    if (m_storeCheckQuit || !m_storeRunning)
        return;
    // A start that does not check: the headers are saved at the same moment.
    if (!m_storeCheckDue) {
        if (!StoreDamage::found())
            beginHeaderSave();
        return;
    }
    if (m_storeCheckThread)
        return;
    ++m_storeCheckAttempts;
    m_storeCheckVerdict = int(DbManager::FileVerdict::NoVerdict);
    m_storeCheckThread = QThread::create([this] {
        const DbManager::FileVerdict verdict = checkStoreFile();
        // The verdict's record is written here: its durable write waits for
        // the disk, behind whatever else is being flushed (the commits the
        // verdict lets into the file among them), which the window's thread
        // must not.
        if (verdict == DbManager::FileVerdict::Sound)
            StoreCheckSchedule(storeFilePath()).markSound();
        else if (verdict == DbManager::FileVerdict::Damaged)
            StoreCheckSchedule(storeFilePath()).markDamaged();
        m_storeCheckVerdict = int(verdict);
        QMetaObject::invokeMethod(
            this, [this, verdict] { storeCheckEnded(verdict); }, Qt::QueuedConnection);
    });
    m_storeCheckThread->setObjectName(QStringLiteral("StoreCheck"));
    logger.info(this) << "The store file check begins; attempt" << m_storeCheckAttempts;
    m_storeCheckTime.start();
    // At the window's priority: it holds up no writer (it reads a snapshot),
    // and a thread at idle priority gets next to nothing of a busy processor.
    m_storeCheckThread->start(QThread::InheritPriority);
    emit storeCheckStarted();
}

void Manager::storeCheckEnded(DbManager::FileVerdict verdict)
{
    if (!m_storeCheckThread)
        return;
    m_storeCheckThread->wait();
    delete m_storeCheckThread;
    m_storeCheckThread = nullptr;
    logger.info(this) << "The store file check ended after" << m_storeCheckTime.elapsed() << "ms:"
                      << (verdict == DbManager::FileVerdict::Sound            ? "sound"
                                 : verdict == DbManager::FileVerdict::Damaged ? "damaged"
                                                                              : "no verdict");
    if (verdict == DbManager::FileVerdict::NoVerdict) {
        if (m_storeCheckQuit)
            return;
        if (m_storeCheckAttempts >= kStoreCheckAttempts) {
            logger.error(this) << "The store file check reached no verdict in" << m_storeCheckAttempts
                               << "attempts; the next start checks again";
            emit storeCheckUnfinished();
            return;
        }
        QTimer::singleShot(m_storeCheckRetryMs, this, &Manager::beginStoreCheck);
        return;
    }
    m_storeCheckDue = false;
    const bool sound = verdict == DbManager::FileVerdict::Sound;
    StoreDamage::setVerdictPending(false);
    const QSet<int> retention = std::exchange(m_retentionAfterVerdict, {});
    // The check's thread recorded the verdict before it ended.
    if (sound) {
        // The held commits reach the file with the next checkpoint: the
        // header save's at its end, or a worker's write turn before it (a
        // quit now leaves them to the last connection's close).
        SqlCipherDriver::holdCheckpoints(false);
        if (!m_storeCheckQuit) {
            beginHeaderSave();
            // A request that waited past its bound deleted nothing: the
            // deletions by age are asked for again now (one that still waits
            // runs once; the worker never runs an account twice at a time).
            for (const int profileId : retention)
                requestRetentionCheck(profileId);
        }
    }
    emit storeChecked(sound);
}

bool Manager::headerSaveEnded() const
{
    return m_headerSaveThread && m_headerSaveThread->isFinished();
}

void Manager::beginHeaderSave()
{
    // A sound file keeps what the start's groupings read of the messages'
    // headers, for the next start (a damaged one gets nothing more), on a
    // thread of its own: it writes in pieces, each a short transaction, and
    // then moves the log into the file.
    if (m_headerSaveThread)
        return;
    if (!m_headerSaveGoesOn)
        m_headerSaveGoesOn = [this] { return !m_headerSaveStop.load(); };
    m_headerSaveThread = QThread::create([goesOn = m_headerSaveGoesOn] { saveConversationHeaders(goesOn); });
    m_headerSaveThread->setObjectName(QStringLiteral("HeaderSave"));
    m_headerSaveThread->start(QThread::InheritPriority);
}

QString Manager::storeFilePath()
{
    return DbManager::dbFilePath(QStringLiteral("db.dat"));
}

void Manager::start()
{
    if (m_store)
        return;
    // Told before the start writes anything into the file.
    StoreCheckSchedule schedule(storeFilePath());
    const bool checkDue = schedule.due();
    // Damage found on any thread reaches the window once, through this
    // thread; the next start checks the whole file.
    StoreDamage::setListener([this](const QString &file) {
        // Recorded on the thread that found it: the durable write waits for
        // the disk, which the window's thread must not.
        StoreCheckSchedule(storeFilePath()).markDamaged();
        QMetaObject::invokeMethod(
            this, [this, file] { emit storeDamaged(file); }, Qt::QueuedConnection);
    });
    // A large store out of the page cache (after a reboot) is read into it
    // in the background, while the start reads what it needs.
    m_storeWarmUp = std::make_unique<StoreWarmUp>(storeFilePath());
    m_storeWarmUp->start();
    m_store = new DbManager;
    m_store->useWorkerPageCache();
    // The indexes that serve only later work wait for the first page: on a
    // large store that lacks them (after an update) they take seconds.
    m_storeFileUnreadable = !m_store->init(DbManager::StartIndexes::StartOnly);
    if (m_storeFileUnreadable) {
        m_storeWarmUp->stop();
        // Nothing writes into a file that did not read: no worker starts, and
        // the window tells the user and ends the program.
        emit started();
        return;
    }
    // A file owed a check is not written before the check finds it sound:
    // every commit of the session waits in the write-ahead log meanwhile (a
    // damaged verdict, or none, leaves the file as it was). Held from here,
    // before any other thread writes: the window's thread, which wrote the
    // start's changes so far, never checkpoints. The held log grows to
    // SqlCipherDriver::kHeldWalLimit at most; a write past it fails as on a
    // full disk, and its caller tells the user as of any failed write. A
    // quit leaves the log for the next start, which reads it.
    SqlCipherDriver::holdCheckpoints(checkDue);
    // The first page groups from the conversation headers a start before
    // saved; the window does not need them, so they are read meanwhile, on
    // a connection with a small page cache (they pass through it once).
    // Until the first page, the groupings take the store as this read sees
    // it: a download run's batches would otherwise have every row read again
    // before the page.
    if (!m_firstPageShown)
        ConversationHeaders::beginStartPage();
    QThread *headerRead = QThread::create(&ConversationHeaders::readSaved, &m_headerReadStop);
    headerRead->setObjectName(QStringLiteral("HeaderRead"));
    headerRead->setParent(this);
    headerRead->start(QThread::InheritPriority);
    schedule.markRunning(checkDue);
    m_storeRunning = true;
    // Damage past the account list shows only where a statement reads it:
    // when due, the whole file is read, on a connection of its own, once the
    // window's first page is shown (its reads come first) or a few seconds
    // after the start, whichever comes first. Until its verdict the store is
    // in doubt: deletions on the servers by age delete nothing (a request
    // waits a bounded time, then is dropped; it is asked again once the
    // check finds the file sound). A check that reaches no verdict in a few
    // attempts holds them back for the session: the next start checks again.
    m_storeCheckDue = checkDue;
    if (checkDue)
        StoreDamage::setVerdictPending(true);
    if (m_firstPageShown)
        beginStoreCheck();
    else
        QTimer::singleShot(kStoreCheckLatestMs, this, &Manager::beginStoreCheck);
    // The outbox locks an earlier run left are released by the sender's
    // worker as it starts, on its own thread (MailSenderWorker::start).
    DownloadRecords(m_store).dateUndated();
    emit storeOpened();

    // Automatic: a removal on a pool thread reaches the access managers queued.
    connect(this, &Manager::disconnectFromHbam, this, &Manager::onDisconnectFromHbam);

    EventBus *bus = EventBus::instance();
    m_subscriptions << bus->subscribe(&ProgressEvent::staticMetaObject, this, SLOT(processProgressEvent(EventPtr)))
                    << bus->subscribe(&ConnectionCheckedResultEvent::staticMetaObject, this,
                           SLOT(processConnectionCheckedResultEvent(EventPtr)))
                    << bus->subscribe(&AuthErrorEvent::staticMetaObject, this, SLOT(processAuthErrorEvent(EventPtr)))
                    << bus->subscribe(&MessageDecryptedResultEvent::staticMetaObject, this,
                           SLOT(processMessageDecryptedResultEvent(EventPtr)))
                    << bus->subscribe(
                           &ProfileUpdatedEvent::staticMetaObject, this, SLOT(processProfileUpdatedEvent(EventPtr)));

    // started() waits for the three threads' workers: a request posted
    // before a worker has subscribed on the bus would be lost.
    auto *tasks = new BackgroundTasksThread;
    connect(tasks, &BackgroundTasksThread::workersStarted, this, &Manager::onWorkersStarted);
    auto *pop3 = new BackgroundPop3TasksThread;
    connect(pop3, &BackgroundPop3TasksThread::workersStarted, this, &Manager::onWorkersStarted);
    auto *smtp = new BackgroundSmtpTasksThread;
    connect(smtp, &BackgroundSmtpTasksThread::workersStarted, this, &Manager::onWorkersStarted);
    m_backgroundTasksThread = startThread(tasks);
    m_pop3TasksThread = startThread(pop3);
    m_smtpTasksThread = startThread(smtp);
}

void Manager::onWorkersStarted()
{
    if (++m_threadsWithWorkers == 3)
        emit started();
}

// ---- Requests to the background workers

void Manager::sendMessage(int profileId, int emailId)
{
    EventBus::instance()->postEvent(MessageSentEvent(profileId, emailId));
}

void Manager::sendQueuedMessages(int profileId)
{
    EventBus::instance()->postEvent(MessageSentEvent(profileId, 0));
}

void Manager::stopSendMessages(int profileId, QList<int> emailIds)
{
    EventBus::instance()->postEvent(StopMessageSentEvent(profileId, emailIds));
}

void Manager::receiveMessages(int profileId)
{
    EventBus::instance()->postEvent(MessageReceivedEvent(profileId));
}

void Manager::stopReceiveMessages(int profileId)
{
    EventBus::instance()->postEvent(StopMessageReceivedEvent(profileId));
}

void Manager::decryptMessages(int profileId)
{
    EventBus::instance()->postEvent(MessageDecryptedEvent(profileId));
}

void Manager::stopDecryptMessages(int profileId)
{
    EventBus::instance()->postEvent(StopMessageDecryptedEvent(profileId));
}

void Manager::notifySettingsChanged()
{
    EventBus::instance()->postEvent(SettingsChangedEvent());
}

void Manager::checkConnection(const ConnectionSettings &settings)
{
    EventBus::instance()->postEvent(ConnectionCheckedEvent(settings));
}

bool Manager::removeEmail(int emailId)
{
    // Also called by the main window's pool tasks.
    DbManager *store = callerStore();
    bool ok = false;
    const Email email = store->email(emailId, &ok);
    if (!ok || email.id() == 0) {
        logger.error(this) << Q_FUNC_INFO << "cann't retrieve email object by id " << emailId;
        return false;
    }
    const bool removed = store->setCompletelyRemoveEmail(emailId);
    if (removed)
        EventBus::instance()->postEvent(MessageDeletedEvent(email.profileId()));
    return removed;
}

void Manager::deleteFromServer(int profileId, int emailId)
{
    deleteFromServer(profileId, QList<int> { emailId });
}

void Manager::deleteFromServer(int profileId, QList<int> emailIds)
{
    // A request without ids would be taken for a retention request, and
    // profile 0 for every account.
    if (profileId <= 0 || emailIds.isEmpty())
        return;
    // The worker reads the account's clean-up settings on its own thread
    // and deletes only when they ask for it.
    logger.debug(this) << "send event to delete emails from server for profile:" << profileId
                       << "emails count to delete:" << emailIds.size();
    EventBus::instance()->postEvent(DeleteFromServerEvent(profileId, emailIds));
}

void Manager::requestRetentionCheck(int profileId)
{
    // Profile 0 would be every account.
    if (profileId <= 0)
        return;
    // Harmless when the account's retention is off: the worker decides by
    // the settings each time it is asked.
    if (StoreDamage::verdictPending())
        m_retentionAfterVerdict.insert(profileId);
    EventBus::instance()->postEvent(DeleteFromServerEvent(profileId, QList<int>()));
}

// ---- Results of the background workers

void Manager::processConnectionCheckedResultEvent(EventPtr event)
{
    if (auto *result = qobject_cast<ConnectionCheckedResultEvent *>(event.data())) {
        emit connectionChecked(static_cast<ConnectionSettings::Direction>(result->direction()),
            static_cast<ProtocolManager::ProtocolError>(result->error()));
    }
}

void Manager::processAuthErrorEvent(EventPtr event)
{
    if (auto *result = qobject_cast<AuthErrorEvent *>(event.data())) {
        if (result->direction() >= 0)
            m_failedLogins[result->profileId()].insert(result->direction());
        emit authError(result->profileId());
    }
}

void Manager::processMessageDecryptedResultEvent(EventPtr event)
{
    auto *result = qobject_cast<MessageDecryptedResultEvent *>(event.data());
    if (!result)
        return;
    if (result->emailId() != 0)
        emit messageDecrypted(result->emailId(), result->profileId());
    else
        emit decryptFinished(result->profileId());
}

void Manager::processProfileUpdatedEvent(EventPtr event)
{
    if (auto *result = qobject_cast<ProfileUpdatedEvent *>(event.data()))
        emit renameProfile(result->profile());
}

// ---- Progress

Progress *Manager::progress(int profileId)
{
    Progress *progress = m_progress.value(profileId);
    if (!progress) {
        progress = new Progress(profileId, this);
        m_progress.insert(profileId, progress);
    }
    return progress;
}

void Manager::processProgressEvent(EventPtr event)
{
    auto *progressEvent = qobject_cast<ProgressEvent *>(event.data());
    if (!progressEvent)
        return;
    // Made by a worker for this one receiver, which owns it from here on.
    Progress *posted = progressEvent->progress();
    if (!posted)
        return;
    Progress *account = progress(posted->profileId());
    account->copyFrom(*posted);
    account->emitState();
    delete posted;
}
