#include "MailReceiverWorker.h"

#include "AddressCollector.h"
#include "AuthErrorEvent.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "FileUtils.h"
#include "HomeBridgeCertificates.h"
#include "IncomingMail.h"
#include "MessageReceivedEvent.h"
#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "NamedLogger.h"
#include "Pop3ProtocolManager.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "QxtPop3RetrReply.h"
#include "SettingsChangedEvent.h"
#include "StopMessageReceivedEvent.h"
#include "SubscriptionManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>

static NamedLogger logger("MailReceiverWorker");

namespace {
const int kDefaultIntervalMs = 300000;
}

MailReceiverWorker::MailReceiverWorker()
    : m_timer(new QTimer(this))
    , m_db(new DbManager)
    , m_storeTimer(new QTimer(this))
    , m_syncPool(new QThreadPool(this))
    , m_parsePool(new QThreadPool(this))
    , m_fileSync([](const QStringList &paths) { return FileUtils::syncToDisk(paths); })
{
    m_db->useWorkerPageCache();
    qRegisterMetaType<MimeMessage>("MimeMessage");
    connect(m_timer, &QTimer::timeout, this, &MailReceiverWorker::onTimerEvent);
    m_storeTimer->setSingleShot(true);
    m_storeTimer->setInterval(kStoreDelayMs);
    connect(m_storeTimer, &QTimer::timeout, this, &MailReceiverWorker::storePending);
    // Batches of files synced at once, beside the transactions.
    m_syncPool->setMaxThreadCount(2);
    // One thread keeps the messages in the order they were downloaded.
    m_parsePool->setMaxThreadCount(1);
}

MailReceiverWorker::~MailReceiverWorker()
{
    // What is still queued is stored now: the store thread works through it
    // and ends; the runs it finished end here.
    m_parsePool->waitForDone();
    takeParsed();
    m_storeTimer->stop();
    storePending();
    if (m_storeThread) {
        {
            std::lock_guard<std::mutex> lock(m_storeMutex);
            m_storeQuit = true;
        }
        m_storeWake.notify_all();
        m_storeThread->wait();
        delete m_storeThread;
    }
    finishRuns();
    stop();
    delete m_db;
}

int MailReceiverWorker::inboxInterval()
{
    bool ok = false;
    const ApplicationSettings settings = m_db->applicationSettings(&ok);
    return ok ? settings.checkInboxTime() * 1000 : kDefaultIntervalMs;
}

void MailReceiverWorker::start()
{
    m_timer->start(inboxInterval());
    EventBus *bus = EventBus::instance();
    m_subscriptions << bus->subscribe(&MessageReceivedEvent::staticMetaObject, this, "1onMessageReceived(EventPtr)")
                    << bus->subscribe(&SettingsChangedEvent::staticMetaObject, this, "1onSettingsChanged(EventPtr)")
                    << bus->subscribe(
                           &StopMessageReceivedEvent::staticMetaObject, this, "1onStopMessageReceived(EventPtr)");
}

void MailReceiverWorker::stop()
{
    m_timer->stop();
    while (!m_subscriptions.isEmpty()) {
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
}

void MailReceiverWorker::onTimerEvent()
{
    updateMailboxesByTimer();
}

void MailReceiverWorker::onMessageReceived(EventPtr event)
{
    auto *received = qobject_cast<MessageReceivedEvent *>(event.data());
    if (received)
        updateMailbox(received->profileId());
}

void MailReceiverWorker::onSettingsChanged(EventPtr)
{
    m_timer->start(inboxInterval());
}

void MailReceiverWorker::onStopMessageReceived(EventPtr event)
{
    auto *stopEvent = qobject_cast<StopMessageReceivedEvent *>(event.data());
    if (!stopEvent)
        return;
    const int profileId = stopEvent->profileId();
    Pop3ProtocolManager *run = m_runs.value(profileId);
    if (!run)
        return;
    // What was downloaded before the request is kept, as if stored at once.
    waitForParses(profileId);
    storePending();
    if (!m_stopped.contains(profileId))
        m_stopped.append(profileId);
    run->disconnectFromServer();
}

void MailReceiverWorker::updateMailboxesByTimer()
{
    bool ok = false;
    const QList<Profile> profiles = m_db->activeProfilesList(&ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get profile";
        return;
    }
    for (const Profile &profile : profiles)
        updateMailbox(profile.id());
}

bool MailReceiverWorker::updateMailbox(int profileId)
{
    if (m_runs.contains(profileId))
        return true;
    bool ok = false;
    const ConnectionSettings settings = m_db->connectionSettings(profileId, ConnectionSettings::Incoming, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get settings for profile: " << QString::number(profileId);
        return false;
    }
    if (settings.protocol() != 1)
        return false;
    // A run of a service account talks only to its HomeBridge.
    const Profile profile = m_db->profile(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot retrieve profile from db: " << QString::number(profileId);
        return false;
    }
    if (!HomeBridgeCertificates::instance()->pin(nullptr, profile, Q_FUNC_INFO))
        return false;

    logger.debug(this) << "update mailbox for profile " << QString::number(profileId);
    auto *run = new Pop3ProtocolManager(profileId);
    run->setHost(settings.host());
    run->setPort(settings.port());
    run->setUsername(settings.username());
    run->setPassword(settings.password());
    run->setSecurity(settings.connectionType());
    run->setMode(1);
    // Never beside the account's deletion runs: the server may lock the maildrop.
    run->setOneSessionPerAccount(true);
    HomeBridgeCertificates::instance()->pin(run, profile, Q_FUNC_INFO);
    // A downloaded message is handled from the event loop, after the session
    // has asked for the next one: the server sends it meanwhile. The end of the
    // run is queued behind the messages still to be handled.
    connect(
        run, &Pop3ProtocolManager::messageReceived, this, &MailReceiverWorker::processNewMessage, Qt::QueuedConnection);
    connect(run, &Pop3ProtocolManager::messageRefused, this, &MailReceiverWorker::processRefusedMessage,
        Qt::QueuedConnection);
    connect(run, &Pop3ProtocolManager::serverCopiesChecked, this, &MailReceiverWorker::processServerCopies,
        Qt::QueuedConnection);
    connect(run, &ProtocolManager::disconnected, this, &MailReceiverWorker::cleanupInProgress, Qt::QueuedConnection);
    connect(run, &ProtocolManager::authError, this, &MailReceiverWorker::processAuthError);
    connect(run, &ProtocolManager::error, this, &MailReceiverWorker::processRunError, Qt::QueuedConnection);
    if (m_sessionSetup)
        m_sessionSetup(run);
    // What is stored or refused for good is not asked for again, nor what
    // met a full disk while there is no more room than it took: read for
    // the uids the server lists, once it has.
    DbManager *store = m_db;
    run->setListingLookup(
        [store, profileId, run](const QStringList &listed, ServerUidSet *known, QHash<QString, ImportedCopy> *checks) {
            bool ok = false;
            *known = DownloadRecords(store).uidsNotToDownload(profileId, run->roomForDownloads(), listed, &ok);
            bool checksRead = true;
            if (ok && checks)
                *checks = DownloadRecords(store).awaitingServerCheck(profileId, &checksRead);
            if (!ok || !checksRead) {
                logger.error() << "Cannot read the download records of profile:" << QString::number(profileId);
                return false;
            }
            return true;
        });
    postProgress(profileId, 0, Progress::Started);
    m_toldNoDiskSpace.remove(profileId);
    m_runProfiles.insert(profileId, profile);
    m_runs.insert(profileId, run);
    run->start();
    return true;
}

void MailReceiverWorker::processNewMessage(const QString &uuid, const QString &filePath)
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    const int profileId = run->profileId();
    if (m_stopped.contains(profileId)) {
        logger.debug(this) << "stop requested for profile:" << QString::number(profileId)
                           << "ignoring processNewMessage";
        return;
    }
    bool ok = m_runProfiles.contains(profileId);
    const Profile profile = ok ? m_runProfiles.value(profileId) : m_db->profile(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot retrieve profile from db: " << QString::number(profileId);
        return;
    }

    ParseJob job;
    if (profile.type() == 4 || profile.type() == 5) {
        const KeyStore store = keyStoreFor(profileId, run->username(), run->password(), &ok);
        if (!ok) {
            // Not recorded: a later run fetches it again.
            logger.error(this) << Q_FUNC_INFO << "Cannot get KeyStore for " << run->username()
                               << " profile: " << QString::number(profileId);
            return;
        }
        for (const QSslKey &key : store.privateKeys())
            job.privateKeys << key.toPem();
    }

    job.profileId = profileId;
    job.uuid = uuid;
    job.filePath = filePath;
    job.accountAddress = profile.email();
    {
        // Downloaded messages wait for the parse on disk, but only a few:
        // beyond them the download waits for the parse.
        std::unique_lock<std::mutex> lock(m_parseMutex);
        m_parseDone.wait(lock,
            [this] { return std::accumulate(m_parsesQueued.cbegin(), m_parsesQueued.cend(), 0) < kMaxQueuedParses; });
        ++m_parsesQueued[profileId];
    }
    // The session is already asking for the next message: it downloads
    // while this one is split and parsed.
    m_parsePool->start([this, job] {
        const MimeMessage message = parseMessage(job);
        std::lock_guard<std::mutex> lock(m_parseMutex);
        m_parsed.push_back(message);
        if (m_parsed.size() == 1)
            QMetaObject::invokeMethod(this, &MailReceiverWorker::takeParsed, Qt::QueuedConnection);
        --m_parsesQueued[job.profileId];
        m_parseDone.notify_all();
    });
}

void MailReceiverWorker::processRefusedMessage(
    const QString &uuid, int refusal, qint64 size, qint64 announced, const QByteArray &header)
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    const int profileId = run->profileId();
    if (m_stopped.contains(profileId))
        return;
    using Refusal = DownloadRecords::Refusal;
    // Whose message it was, where its header arrived before the cut.
    const QString description = IncomingMail::headerDescription(header);
    switch (refusal) {
    case QxtPop3RetrReply::NoDiskSpace:
        // Asked for again once the room has grown past its size. Told once a run.
        refuseMessage(m_db, profileId, uuid, Refusal::NoDiskSpace, size, description);
        if (!m_toldNoDiskSpace.contains(profileId)) {
            m_toldNoDiskSpace.insert(profileId);
            postError(profileId,
                QCoreApplication::translate("MailReceiverWorker",
                    "Not enough free disk space to receive mail. The messages are left on the server until there "
                    "is room."));
        }
        break;
    case QxtPop3RetrReply::TooLarge:
        refuseMessage(m_db, profileId, uuid, Refusal::TooLarge, size, description);
        break;
    default:
        // The size it was cut off at goes with the size its server announced.
        refuseMessage(m_db, profileId, uuid, Refusal::PastAnnouncedSize, size,
            IncomingMail::withAnnouncedSize(description, announced));
        break;
    }
}

void MailReceiverWorker::processServerCopies(
    const QStringList &same, const QStringList &other, const QStringList &failed)
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    // What the server showed holds whether or not the run goes on.
    const int profileId = run->profileId();
    if (DownloadRecords(m_db).settleServerCheck(profileId, same, other, failed))
        return;
    // They stay unconfirmed: never deleted from the server, checked again.
    logger.error(this) << Q_FUNC_INFO << "Cannot record the checked records of profile:" << QString::number(profileId);
    postError(profileId,
        QCoreApplication::translate("MailReceiverWorker",
            "What the server showed of imported messages could not be recorded; the next check asks again."));
}

MimeMessage MailReceiverWorker::parseMessage(const ParseJob &job)
{
    MimeDecryptor decryptor;
    for (const QByteArray &key : job.privateKeys)
        decryptor.addPrivateKey(key);
    bool decrypted = true;
    MimeManager manager;
    manager.setKeepsText(true);
    const QString decryptedPath = manager.decryptFile(job.uuid, job.filePath, &decryptor, &decrypted);

    MimeParser parser;
    parser.setAccountAddress(job.accountAddress);
    parser.setProfileId(job.profileId);
    if (decrypted) {
        parser.setDecryptedFilePath(decryptedPath);
        parser.setDecryptedText(manager.decryptedText());
    }
    parser.setFilePath(job.filePath);
    // Too large to be parsed is no decryption failure: the parser reads the
    // stored file's header alone and the message is filed with a text that
    // says so, keeping the stored file.
    parser.setEncrypted(!decrypted && !manager.isTooLarge());
    parser.setUuid(job.uuid);
    parser.parse();
    return parser.message();
}

void MailReceiverWorker::takeParsed()
{
    std::deque<MimeMessage> parsed;
    {
        std::lock_guard<std::mutex> lock(m_parseMutex);
        parsed.swap(m_parsed);
    }
    for (const MimeMessage &message : parsed) {
        logger.debug(this) << "Profile id: " << QString::number(message.profileId())
                           << " sender email: " << message.from();
        logger.debug(this) << "mime parser finished uuid: " << message.uuid();
        if (message.isEncrypted())
            saveDecryptedFailedMessage(message);
        else
            saveMessage(message);
    }
}

void MailReceiverWorker::waitForParses(int profileId)
{
    {
        std::unique_lock<std::mutex> lock(m_parseMutex);
        m_parseDone.wait(lock, [this, profileId] { return m_parsesQueued.value(profileId) == 0; });
    }
    takeParsed();
}

KeyStore MailReceiverWorker::keyStoreFor(int profileId, const QString &userName, const QString &password, bool *ok)
{
    return IncomingMail::keyStoreFor(profileId, userName, password, { logger, Q_FUNC_INFO, this }, ok);
}

void MailReceiverWorker::saveMessage(const MimeMessage &message)
{
    const int profileId = message.profileId();
    if (m_stopped.contains(profileId)) {
        logger.debug(this) << "stop requested for profile:" << QString::number(profileId) << "ignoring message";
        return;
    }
    PendingMessage pending;
    // The blocked senders and folder rules are looked up by the store thread.
    pending.rows = IncomingMail::receivedMessageRows(nullptr, message, &pending.files, &pending.correspondents);
    // A message too large to be parsed keeps its stored file, the only form
    // of it there is; its download record names the file.
    if (!message.mimeFile().isEmpty()) {
        pending.rows.uuid.setMimeFile(message.mimeFile());
        pending.files << message.mimeFile();
    }
    pending.filed = true;
    queueForStore(pending);
}

void MailReceiverWorker::saveDecryptedFailedMessage(const MimeMessage &message)
{
    const int profileId = message.profileId();
    logger.debug(this) << "Message decryption failed for profile: " << QString::number(profileId);
    if (m_stopped.contains(profileId)) {
        logger.debug(this) << "stop requested for profile:" << QString::number(profileId) << "ignoring message";
        return;
    }
    const Profile profile
        = m_runProfiles.contains(profileId) ? m_runProfiles.value(profileId) : m_db->profile(profileId);
    PendingMessage pending;
    pending.rows = IncomingMail::decryptFailedRows(
        profileId, profile.email(), message.uuid(), message.mimeFile(), message.receivedDate(), message.date());
    pending.files << message.mimeFile();
    queueForStore(pending);
}

void MailReceiverWorker::setStoreBatch(int batchSize, int delayMs)
{
    m_storeBatchSize = qMax(1, batchSize);
    m_storeTimer->setInterval(qMax(0, delayMs));
}

void MailReceiverWorker::queueForStore(const PendingMessage &message)
{
    m_pending.append(message);
    if (m_pending.size() >= m_storeBatchSize)
        storePending();
    else if (!m_storeTimer->isActive())
        m_storeTimer->start();
}

void MailReceiverWorker::storePending()
{
    m_storeTimer->stop();
    while (!m_pending.isEmpty()) {
        StoreJob job;
        job.batch = m_pending.mid(0, m_storeBatchSize);
        m_pending = m_pending.mid(job.batch.size());
        queueJob(std::move(job));
    }
}

void MailReceiverWorker::queueJob(StoreJob job)
{
    job.storeStepHook = m_storeStepHook;
    if (!m_storeThread) {
        m_storeThread = QThread::create([this] { runStoreThread(); });
        m_storeThread->setObjectName(QStringLiteral("MailReceiverStore"));
        m_storeThread->start();
    }
    {
        std::unique_lock<std::mutex> lock(m_storeMutex);
        // Parsed messages wait in memory only so far: beyond that the
        // download waits for the store.
        if (job.endsRun == 0) {
            m_storeRoom.wait(lock, [this] {
                return std::count_if(m_storeJobs.begin(), m_storeJobs.end(), [](const StoreJob &queued) {
                    return queued.endsRun == 0;
                }) < kMaxQueuedBatches;
            });
        }
        // The files first, all at once, so that the data go out together.
        QStringList files;
        for (const PendingMessage &message : qAsConst(job.batch))
            files += message.files;
        if (!files.isEmpty()) {
            job.synced = QtConcurrent::run(m_syncPool, m_fileSync, files);
            job.syncing = true;
        }
        m_storeJobs.push_back(std::move(job));
    }
    m_storeWake.notify_all();
}

void MailReceiverWorker::runStoreThread()
{
    // Its inserts touch index pages all over a large store: the default
    // cache, sized for the folder requests, would keep up to 40 MiB of them
    // for as long as the thread lives.
    DbManager db;
    db.useWorkerPageCache();
    for (;;) {
        StoreJob job;
        {
            std::unique_lock<std::mutex> lock(m_storeMutex);
            m_storeWake.wait(lock, [this] { return !m_storeJobs.empty() || m_storeQuit; });
            if (m_storeJobs.empty())
                return;
            job = std::move(m_storeJobs.front());
            m_storeJobs.pop_front();
        }
        m_storeRoom.notify_all();
        if (job.endsRun == 0) {
            storeBatch(&db, job);
            continue;
        }
        // Every batch queued before the end is committed and reported.
        {
            std::lock_guard<std::mutex> lock(m_storeMutex);
            m_endedRuns.append(job.endsRun);
        }
        QMetaObject::invokeMethod(this, &MailReceiverWorker::finishRuns, Qt::QueuedConnection);
    }
}

void MailReceiverWorker::finishRuns()
{
    QList<int> ended;
    {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        ended.swap(m_endedRuns);
    }
    for (const int profileId : qAsConst(ended)) {
        if (m_runs.contains(profileId)) {
            m_runs.remove(profileId);
            m_runProfiles.remove(profileId);
            postProgress(profileId, 0, Progress::Finished);
        }
    }
}

void MailReceiverWorker::storeBatch(DbManager *db, StoreJob &job)
{
    QList<PendingMessage> &pending = job.batch;
    // No row may point at a file before the file is on disk.
    QList<QStringList> filesOf;
    for (const PendingMessage &message : qAsConst(pending))
        filesOf << message.files;
    const FileUtils::SyncResult synced = job.syncing ? job.synced.result() : FileUtils::SyncResult();
    const QList<int> notSynced = IncomingMail::notOnDisk(filesOf, m_fileSync, &synced);
    for (auto at = notSynced.crbegin(); at != notSynced.crend(); ++at) {
        const int i = *at;
        const QStringList &own = pending.at(i).files;
        // Its files cannot be made durable: it is recorded as refused and left
        // on the server, and the user is told; the next checks try again, a
        // few times. Its files go; the batch's other messages are stored.
        const Uuid &record = pending.at(i).rows.uuid;
        logger.error(this) << Q_FUNC_INFO << "Files not on disk, message not stored" << record.uuid();
        for (const QString &file : own)
            QFile::remove(file);
        const Email &email = pending.at(i).rows.email;
        refuseMessage(db, record.profileId(), record.uuid(), DownloadRecords::Refusal::NotSynced, 0,
            IncomingMail::messageDescription(email.fromAddress(), email.subject()));
        pending.removeAt(i);
    }

    QList<MessageRows> rows;
    rows.reserve(pending.size());
    for (const PendingMessage &message : qAsConst(pending)) {
        rows.append(message.rows);
        if (!message.filed)
            continue;
        Email &email = rows.last().email;
        if (!email.isSpam() && IncomingMail::isBlockedSender(db, email.fromAddress()))
            email.setIsSpam(true);
        const int folderId = IncomingMail::customFolderIdForSender(
            db, email.profileId(), email.fromAddress(), { logger, Q_FUNC_INFO, this });
        if (folderId > 0)
            email.setCustomFolderId(folderId);
    }
    if (rows.isEmpty())
        return;
    // The correspondents of the stored messages join the same transaction:
    // a commit of its own per new contact would cost as much as the messages.
    const int stored = db->addMessages(&rows, [&] {
        QStringList correspondents;
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).email.isValid())
                correspondents += pending.at(i).correspondents;
        }
        correspondents.removeDuplicates();
        AddressCollector::collect(db, correspondents);
        if (job.storeStepHook)
            job.storeStepHook(db);
    });
    logger.debug(this) << "Messages stored:" << stored << "of" << rows.size();

    QMap<int, int> notStored;
    for (int i = 0; i < rows.size(); ++i) {
        const MessageRows &stored = rows.at(i);
        if (!stored.email.isValid()) {
            // Not recorded either: a later run fetches it again. No row names
            // its files, which would stay behind unseen: they go.
            logger.error(this) << Q_FUNC_INFO << "Failed to add email to DB" << stored.uuid.uuid();
            for (const QString &file : pending.at(i).files)
                QFile::remove(file);
            ++notStored[stored.uuid.profileId()];
            continue;
        }
        for (const Address &address : stored.addresses) {
            if (!address.isValid())
                logger.error(this) << Q_FUNC_INFO << "Failed to add address to DB";
        }
        for (const Attachment &attachment : stored.attachments) {
            if (!attachment.isValid())
                logger.error(this) << Q_FUNC_INFO << "Failed to add attachment to DB";
        }
        postProgress(stored.email.profileId(), stored.email.id(), Progress::Finished);
    }
    // Told where the account's other failures are told; the address is
    // left out when even the account cannot be read.
    for (auto account = notStored.cbegin(); account != notStored.cend(); ++account) {
        const QString address = db->profile(account.key()).email();
        postError(account.key(),
            (address.isEmpty() ? QString() : address + QStringLiteral(": "))
                + QCoreApplication::translate("MailReceiverWorker",
                    "%n message(s) could not be stored; the next check downloads them again.", nullptr,
                    account.value()));
    }
}

int MailReceiverWorker::customFolderIdForSender(int profileId, const QString &sender)
{
    return IncomingMail::customFolderIdForSender(m_db, profileId, sender, { logger, Q_FUNC_INFO, this });
}

void MailReceiverWorker::collectAddresses(const QStringList &addresses)
{
    AddressCollector::collect(m_db, addresses);
}

void MailReceiverWorker::cleanupInProgress()
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    const int profileId = run->profileId();
    run->deleteLater();
    // Error and disconnection may both arrive; the first one ends the run.
    if (m_runs.value(profileId) != run)
        return;
    // The run ends once its messages are committed: until then a new run
    // would fetch them again.
    m_runs[profileId] = nullptr;
    waitForParses(profileId);
    storePending();
    StoreJob end;
    end.endsRun = profileId;
    queueJob(std::move(end));
}

void MailReceiverWorker::processRunError(ProtocolManager::ProtocolError error)
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    const int profileId = run->profileId();
    // Told once, for the account's current run, before its end.
    if (m_runs.value(profileId) == run && !m_stopped.contains(profileId)) {
        const QString why = run->failureText(error);
        logger.error(this) << "the run of profile" << profileId << "failed:" << why;
        postError(profileId,
            QCoreApplication::translate("MailReceiverWorker", "%1: mail could not be received: %2")
                .arg(m_runProfiles.value(profileId).email(), why));
    }
    cleanupInProgress();
}

void MailReceiverWorker::processAuthError(int profileId)
{
    AuthErrorEvent::post(profileId, ConnectionSettings::Incoming);
}

void MailReceiverWorker::refuseMessage(DbManager *db, int profileId, const QString &uuid,
    DownloadRecords::Refusal reason, qint64 size, const QString &description)
{
    // No download record: the start-up backfill and the retention rule never
    // see a message that was not stored here. The user is told of it with the
    // other refusals of the check, in one notice once the check has ended.
    bool ok = false;
    DownloadRecords(db).refuse(profileId, uuid, reason, size, description, &ok);
    if (!ok)
        logger.error() << Q_FUNC_INFO << "Cannot record the refused message" << uuid;
    logger.warn() << "message" << uuid << "of profile" << profileId << "refused:" << int(reason);
}

void MailReceiverWorker::postError(int profileId, const QString &text)
{
    ProgressEvent::postIncomingError(profileId, text);
}

void MailReceiverWorker::postProgress(int profileId, int value, int state)
{
    auto *progress = new Progress(profileId);
    progress->setDirection(Progress::Incoming);
    progress->setValue(value);
    progress->setState(state);
    // The manager takes the object over on its own thread: one without a
    // thread may be pulled there.
    progress->moveToThread(nullptr);
    EventBus::instance()->postEvent(ProgressEvent(progress));
}
