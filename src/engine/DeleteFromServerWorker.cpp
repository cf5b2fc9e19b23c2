#include "DeleteFromServerWorker.h"

#include "DbManager.h"
#include "DeleteFromServerEvent.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "NamedLogger.h"
#include "Pop3DeleteRun.h"
#include "Pop3ProtocolManager.h"
#include "ServerDeletion.h"
#include "StoreDamage.h"
#include "SubscriptionManager.h"

#include <QDateTime>
#include <QTimer>

static NamedLogger logger("DeleteFromServerWorker");

namespace {
const int kDeleteMode = 3;
}

DeleteFromServerWorker::DeleteFromServerWorker()
    : m_db(new DbManager)
{
    m_db->useWorkerPageCache();
}

DeleteFromServerWorker::~DeleteFromServerWorker()
{
    stop();
    // A run still going ends with the worker; its ids stay unmarked.
    for (Pop3ProtocolManager *run : qAsConst(m_runs)) {
        run->disconnect(this);
        delete run;
    }
    m_runs.clear();
    delete m_db;
}

void DeleteFromServerWorker::start()
{
    m_subscriptions << EventBus::instance()->subscribe(
        &DeleteFromServerEvent::staticMetaObject, this, "1onDeleteFromServerRequested(EventPtr)");
}

void DeleteFromServerWorker::stop()
{
    while (!m_subscriptions.isEmpty()) {
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
}

void DeleteFromServerWorker::onDeleteFromServerRequested(EventPtr event)
{
    auto *request = qobject_cast<DeleteFromServerEvent *>(event.data());
    if (request)
        deleteFromServer(request->profileId(), request->emailIds());
}

void DeleteFromServerWorker::deleteFromServer(int profileId)
{
    deleteFromServer(profileId, QList<int>());
}

void DeleteFromServerWorker::runWaitingRetention()
{
    if (!StoreDamage::verdictPending()) {
        m_verdictPoll->stop();
        const QList<int> waiting = std::exchange(m_waitingRetention, {}).keys();
        for (const int profileId : waiting)
            deleteFromServer(profileId, QList<int>());
        return;
    }
    // The store stays in doubt: the request is dropped, having deleted nothing.
    for (auto it = m_waitingRetention.begin(); it != m_waitingRetention.end();) {
        if (!it.value().hasExpired()) {
            ++it;
            continue;
        }
        logger.warn(this) << "Retention deletes nothing: the check of the store file has given no verdict in"
                          << QString::number(m_verdictWaitMs / 1000) << "s; profile:" << QString::number(it.key());
        it = m_waitingRetention.erase(it);
    }
    if (m_waitingRetention.isEmpty())
        m_verdictPoll->stop();
}

QList<DeleteFromServerWorker::Asking> DeleteFromServerWorker::accountsAsking(int profileId, bool retention)
{
    QList<Asking> asking;
    bool ok = false;
    const QList<Profile> profiles = m_db->profileOrAll(profileId, &ok);
    if (!ok) {
        logger.error(this) << (profileId != 0 ? "Cannot get profile" : "Cannot get profiles list");
        return asking;
    }
    for (const Profile &profile : profiles) {
        const int id = profile.id();
        if (id == 0)
            continue;
        const OtherSettings cleanup = m_db->otherSettings(id, &ok);
        if (!ok) {
            logger.error(this) << "Can't get Other Settings from db";
            continue;
        }
        if (retention ? cleanup.deleteAfter() : cleanup.deleteTrashed())
            asking << Asking { profile, cleanup };
        else
            logger.debug(this) << "leave messages on server. option is not checked for profile:" << QString::number(id);
    }
    return asking;
}

void DeleteFromServerWorker::deleteFromServer(int profileId, const QList<int> &emailIds)
{
    // The server's copy may be the last intact one.
    if (!ServerDeletion::deletionsAllowed()) {
        logger.warn(this) << "The store is damaged: nothing is deleted from the server";
        return;
    }
    const bool retention = emailIds.isEmpty();
    // The accounts' own clean-up settings decide first: a request they
    // refuse is over, it waits for nothing.
    const QList<Asking> accounts = accountsAsking(profileId, retention);
    if (retention) {
        // The age of a download is the store's word: a start that checks
        // the whole file is heard out first.
        if (!accounts.isEmpty() && StoreDamage::verdictPending()) {
            logger.info(this) << "Retention waits for the check of the store file; profile:"
                              << QString::number(profileId);
            if (!m_waitingRetention.contains(profileId))
                m_waitingRetention.insert(profileId, QDeadlineTimer(m_verdictWaitMs));
            if (!m_verdictPoll) {
                m_verdictPoll = new QTimer(this);
                connect(m_verdictPoll, &QTimer::timeout, this, &DeleteFromServerWorker::runWaitingRetention);
            }
            if (!m_verdictPoll->isActive())
                m_verdictPoll->start(m_verdictPollMs);
            return;
        }
        // Asked again once the verdict came: it runs now, not once more
        // after (nor at all, when the settings say no by now).
        if (profileId == 0)
            m_waitingRetention.clear();
        else
            m_waitingRetention.remove(profileId);
    }

    for (const Asking &account : accounts) {
        const Profile &profile = account.profile;
        const OtherSettings &cleanup = account.cleanup;
        const int id = profile.id();
        if (isRunning(id))
            continue;
        bool ok = false;
        QStringList uids;
        if (retention) {
            QDateTime limit = QDateTime::currentDateTimeUtc().addDays(-cleanup.deleteAfterDays());
            limit.setTimeSpec(Qt::UTC);
            uids = DownloadRecords(m_db).downloadedBefore(limit, id, &ok);
            if (!ok) {
                logger.error(this) << "Cannot get UUIDs list from db for profile:" << QString::number(id);
                continue;
            }
        } else {
            for (int emailId : emailIds) {
                // Not a record retention leaves alone (an unconfirmed one,
                // one no longer on the server).
                const QString uid = DownloadRecords(m_db).deletableUidOf(id, emailId, &ok);
                if (!ok) {
                    logger.error(this) << "Cannot get UUID for profile:" << QString::number(id)
                                       << "emailId:" << QString::number(emailId);
                    continue;
                }
                if (!uid.isEmpty())
                    uids << uid;
            }
        }
        logger.debug(this) << "need to delete" << QString::number(uids.size())
                           << "messages from profile:" << profile.email() << "id" << QString::number(id);
        if (uids.isEmpty())
            continue;
        // What each deletion leaves as the only copy is read back first, a
        // slice at a time between the thread's other work.
        m_checks.insert(id, { QSharedPointer<ServerDeletion>::create(m_db, id, uids), profile });
        QTimer::singleShot(0, this, [this, id] { checkCandidates(id); });
    }
}

void DeleteFromServerWorker::checkCandidates(int profileId)
{
    const auto check = m_checks.find(profileId);
    if (check == m_checks.end())
        return;
    if (!check->deletion->step()) {
        QTimer::singleShot(0, this, [this, profileId] { checkCandidates(profileId); });
        return;
    }
    const QStringList uids = check->deletion->deletable();
    const Profile profile = check->profile;
    m_checks.erase(check);
    if (uids.isEmpty())
        return;
    startRun(profile, uids);
}

void DeleteFromServerWorker::startRun(const Profile &profile, const QStringList &uids)
{
    const int id = profile.id();
    auto *run = newPop3DeleteRun(m_db, profile, uids, kDeleteMode, logger, this, Q_FUNC_INFO);
    if (!run)
        return;
    connect(run, &Pop3ProtocolManager::uidsDeletedFromServer, this, &DeleteFromServerWorker::processDeletedUids);
    // Gone from the server already: marked as well, or they would be
    // asked for again at every request.
    connect(run, &Pop3ProtocolManager::uidsNotOnServer, this, &DeleteFromServerWorker::processDeletedUids);
    connect(run, &ProtocolManager::disconnected, this, &DeleteFromServerWorker::cleanupInProgress);
    connect(run, &ProtocolManager::error, this, &DeleteFromServerWorker::cleanupInProgress);
    if (m_sessionSetup)
        m_sessionSetup(run);
    m_runs.insert(id, run);
    logger.debug(this) << "starting pop3 protocol manager to delete messages from server:"
                       << "user:" << run->username() << "host:" << run->host()
                       << "port:" << QString::number(run->port()) << "uuids:" << uids;
    run->start();
}

void DeleteFromServerWorker::processDeletedUids(const QStringList &uids)
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    // The ids are the account's own server's: another account's server may
    // use the same texts.
    const int profileId = run->profileId();
    // A record whose message was removed here is marked too: the retention
    // rule would select it again at every request.
    DownloadRecords records(m_db);
    for (const QString &uid : uids) {
        if (!records.markDeletedFromServer(profileId, uid))
            logger.error(this) << "Cannot mark the download record as deleted from the server" << uid;
    }
}

void DeleteFromServerWorker::cleanupInProgress()
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    if (m_runs.value(run->profileId()) == run) {
        m_runs.remove(run->profileId());
        run->deleteLater();
    }
}
