#include "MailCleanerWorker.h"

#include "DbManager.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "IncomingMail.h"
#include "MessageDeletedEvent.h"
#include "NamedLogger.h"
#include "Pop3DeleteRun.h"
#include "Pop3ProtocolManager.h"
#include "StoredFileRemoval.h"
#include "SubscriptionManager.h"
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

static NamedLogger logger("MailCleanerWorker");

namespace {

const int kDeleteOutboxMode = 2;

} // namespace

MailCleanerWorker::MailCleanerWorker()
    : m_db(new DbManager)
    , m_timer(new QTimer)
{
    m_db->useWorkerPageCache();
    m_timer->setInterval(kDefaultIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &MailCleanerWorker::onTimerEvent);
}

MailCleanerWorker::~MailCleanerWorker()
{
    stop();
    for (Pop3ProtocolManager *run : qAsConst(m_runs)) {
        run->disconnect(this);
        delete run;
    }
    m_runs.clear();
    delete m_timer;
    delete m_db;
}

void MailCleanerWorker::setInterval(int ms)
{
    m_timer->setInterval(ms);
}

void MailCleanerWorker::start()
{
    m_timer->start();
    m_subscriptions << EventBus::instance()->subscribe(
        &MessageDeletedEvent::staticMetaObject, this, "1onMessageDeleted(EventPtr)");
}

void MailCleanerWorker::stop()
{
    m_timer->stop();
    while (!m_subscriptions.isEmpty()) {
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
}

void MailCleanerWorker::onTimerEvent()
{
    cleanProfiles(0);
}

void MailCleanerWorker::onMessageDeleted(EventPtr event)
{
    auto *deleted = qobject_cast<MessageDeletedEvent *>(event.data());
    if (!deleted)
        return;
    m_queue.insert(deleted->profileId());
    cleanProfiles(deleted->profileId());
}

void MailCleanerWorker::cleanProfiles(int profileId)
{
    bool ok = false;
    const QList<Profile> profiles = m_db->profileOrAll(profileId, &ok);
    if (!ok) {
        logger.error(this) << (profileId != 0 ? "Cannot get profile" : "Cannot get profiles list");
        return;
    }

    for (const Profile &profile : qAsConst(profiles)) {
        const int id = profile.id();
        if (id == 0)
            continue;
        // The account waits in the queue until its run has ended.
        if (m_runs.contains(id))
            continue;
        m_queue.remove(id);
        removeDeletedEmailsFiles(id);
        removeRawFilesOfRemoved(id);

        const QList<Email> removed = m_db->removedEmails(id, &ok);
        if (!ok || removed.isEmpty())
            continue;
        if (!profile.isNorvaneMail()) {
            logger.debug(this) << "Removed email non-norvane" << QString::number(removed.size());
            m_db->removeEmails(removed);
            continue;
        }

        QList<Email> now;
        QStringList uuids;
        for (const Email &email : removed) {
            if (email.type() == SentEmail && !email.uuid().isEmpty())
                uuids << email.uuid();
            else
                now << email;
        }
        if (!now.isEmpty()) {
            logger.debug(this) << "Removing email immediatelly" << QString::number(now.size());
            if (!m_db->removeEmails(now))
                logger.error(this) << "Cannot remove emails";
        }
        if (uuids.isEmpty())
            continue;

        auto *run = newPop3DeleteRun(m_db, profile, uuids, kDeleteOutboxMode, logger, this, Q_FUNC_INFO);
        if (!run)
            continue;
        logger.debug(this) << "Asking mail server to delete sent emails" << QString::number(uuids.size());
        connect(run, &Pop3ProtocolManager::removeUids, this, &MailCleanerWorker::cleanupMessages);
        connect(run, &ProtocolManager::disconnected, this, &MailCleanerWorker::cleanupInProgress);
        connect(run, &ProtocolManager::error, this, &MailCleanerWorker::cleanupInProgress);
        if (m_sessionSetup)
            m_sessionSetup(run);
        m_runs.insert(id, run);
        run->start();
    }
}

void MailCleanerWorker::cleanProfilesFromQueue()
{
    const QSet<int> queued = m_queue;
    for (int profileId : queued)
        cleanProfiles(profileId);
}

void MailCleanerWorker::cleanupInProgress()
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    if (m_runs.value(run->profileId()) != run)
        return; // a second end of the same run
    m_runs.remove(run->profileId());
    run->deleteLater();
    cleanProfilesFromQueue();
}

void MailCleanerWorker::cleanupMessages(const QStringList &uuids)
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    DownloadRecords(m_db).removeMessages(run->profileId(), uuids);
    logger.debug(this) << "Removed messages with uuids" << QString::number(uuids.size());
}

bool MailCleanerWorker::removeDeletedEmailsFiles(int profileId)
{
    bool ok = false;
    const QList<Attachment> attachments = m_db->deletedEmailsAttachmentsList(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "cann't get deleted emails attachments list from db with profile id: "
                           << QString::number(profileId);
        return false;
    }
    // A file that a message still kept names stays (a sending's group
    // messages share the copies of their pictures).
    if (!StoredFileRemoval::removeUnused(m_db, attachments))
        logger.error(this) << Q_FUNC_INFO << "not every attachment file of profile id" << profileId
                           << "could be removed";
    return true;
}

void MailCleanerWorker::removeRawFilesOfRemoved(int profileId)
{
    bool ok = false;
    const QList<Uuid> rows = DownloadRecords(m_db).removedWithRawFile(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO
                           << "cannot read the raw files of removed messages of profile id:" << profileId;
        return;
    }
    const QString accountFolder = QFileInfo(Utils::dataDir() + QString::number(profileId)).canonicalFilePath();
    for (const Uuid &row : rows) {
        const QString path = IncomingMail::rawFilePath(profileId, row.mimeFile());
        const QFileInfo file(path);
        if (file.exists() || file.isSymLink()) {
            // A stored name may only ever name a file of the account's folder.
            const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
            const bool inAccount = !accountFolder.isEmpty()
                && (folder == accountFolder || folder.startsWith(accountFolder + QLatin1Char('/')));
            if (!inAccount || file.isDir()) {
                logger.error(this) << Q_FUNC_INFO << "raw file outside the account's folder, left:" << path;
                continue;
            }
            if (!QFile::remove(path)) {
                logger.error(this) << Q_FUNC_INFO << "cannot remove the raw file:" << path;
                continue;
            }
        }
        if (!DownloadRecords(m_db).forgetRawFile(row.id()))
            logger.error(this) << Q_FUNC_INFO << "cannot clear the raw file of download row:" << row.id();
    }
}
