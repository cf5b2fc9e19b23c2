/*
 * Removes messages marked as removed, together with their files, on a timer and whenever a
 * deletion is announced. For each account cleanProfiles() first deletes raw files, then works
 * through the messages in batches. Sent messages of a service account whose server copy may be
 * deleted are held back and handed to a POP3 run, and they leave the store once that run reports
 * their uids. m_runs allows one run per account, and m_queue remembers accounts whose deletions
 * came in meanwhile; the end of a run starts the queued ones.
 */
#include "MailCleanerWorker.h"

#include "DbManager.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "IncomingMail.h"
#include "MessageDeletedEvent.h"
#include "NamedLogger.h"
#include "Pop3DeleteRun.h"
#include "Pop3ProtocolManager.h"
#include "ServerDeletion.h"
#include "StoreConnection.h"
#include "StoredFileRemoval.h"
#include "SubscriptionManager.h"
#include "Utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <limits>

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
        // Disconnected first, because a run that signals its end while being deleted would call
        // cleanupInProgress(), which changes m_runs during this loop.
        run->disconnect(this);
        delete run;
    }
    m_runs.clear();
    delete m_timer;
    // Deleted last, since the runs were created with this store.
    delete m_db;
}

void MailCleanerWorker::setInterval(int ms)
{
    m_timer->setInterval(ms);
}

void MailCleanerWorker::start()
{
    m_timer->start();
    // The text is what Qt's SLOT() macro yields: a leading 1 and the slot's signature. The
    // compiler does not check it, so renaming the slot or changing its parameter means changing
    // this string too.
    m_subscriptions << EventBus::instance()->subscribe(
        &MessageDeletedEvent::staticMetaObject, this, "1onMessageDeleted(EventPtr)");
}

void MailCleanerWorker::stop()
{
    m_timer->stop();
    while (!m_subscriptions.isEmpty()) {
        // Each entry leaves the list as it is deactivated, so the destructor's call after an
        // earlier stop() finds nothing left to do. Runs already started are not touched here.
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
}

void MailCleanerWorker::onTimerEvent()
{
    // Zero stands for all accounts.
    cleanProfiles(0);
}

void MailCleanerWorker::onMessageDeleted(EventPtr event)
{
    auto *deleted = qobject_cast<MessageDeletedEvent *>(event.data());
    if (!deleted)
        return;
    // Queued before cleaning: if a run of the account is active, cleanProfiles() skips it and the
    // entry stays for the end of that run; otherwise the entry is taken out at once.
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
        // Taken out before the work begins, so that a deletion announced during the run queues the
        // account anew.
        m_queue.remove(id);
        removeRawFilesOfRemoved(id);

        const QStringList uuids = removeInBatches(profile);
        if (uuids.isEmpty())
            continue;

        auto *run = newPop3DeleteRun(m_db, profile, uuids, kDeleteOutboxMode, logger, this, Q_FUNC_INFO);
        // Without a run the held messages simply stay in the store, and a later cleaning finds
        // them again.
        if (!run)
            continue;
        logger.debug(this) << "Asking mail server to delete sent emails" << QString::number(uuids.size());
        connect(run, &Pop3ProtocolManager::removeUids, this, &MailCleanerWorker::cleanupMessages);
        // Both signals end a run and may both arrive for the same one; cleanupInProgress() acts on
        // the first only.
        connect(run, &ProtocolManager::disconnected, this, &MailCleanerWorker::cleanupInProgress);
        connect(run, &ProtocolManager::error, this, &MailCleanerWorker::cleanupInProgress);
        if (m_sessionSetup)
            m_sessionSetup(run);
        // Entered before start(), so that an end reported from within start() already finds the
        // run in the map.
        m_runs.insert(id, run);
        run->start();
    }
}

QStringList MailCleanerWorker::removeInBatches(const Profile &profile)
{
    const int id = profile.id();
    QElapsedTimer timer;
    timer.start();
    QStringList held;
    int removed = 0;
    int batches = 0;
    StoreConnection::WriteTurn::takeTimes(); // the run's holds of the write turn from here
    int afterId = 0;
    // Pages by id and not by position. With removed ids 3, 8 and 12 and a batch size of 2, the
    // first batch is 3 and 8, the next asks for ids after 8 and gets 12, and the third is empty
    // and ends the loop. Held messages are still in the store but lie behind afterId, so they
    // cannot come back and keep the loop going.
    for (;;) {
        bool ok = false;
        const QList<Email> batch = m_db->removedEmailsBatch(id, afterId, m_batchSize, &ok);
        if (!ok || batch.isEmpty())
            break;
        // Tools that time the cleaner read this line and the last one.
        if (afterId == 0)
            logger.info(this) << "Cleaning removed messages of account" << id;
        const int lastId = batch.last().id();
        // Done before the messages are removed, because the attachment list is read from the
        // store, and before afterId moves on, because it is the lower end of the range.
        removeDeletedEmailsFiles(id, afterId, lastId);
        afterId = lastId;

        QList<Email> now;
        if (!profile.isNorvaneMail()) {
            logger.debug(this) << "Removed email non-norvane" << QString::number(batch.size());
            now = batch;
        } else {
            for (const Email &email : batch) {
                // Only a sent message with a server uid can have a copy to ask about; all others
                // go without a verdict.
                if (email.type() != SentEmail || email.uuid().isEmpty()) {
                    now << email;
                    continue;
                }
                // The HomeBridge drops its copy only by the rule of every
                // deletion there; one it holds none of goes here at once.
                switch (sentCopyVerdict(id, email.uuid())) {
                case ServerDeletion::Verdict::Deletable:
                    held << email.uuid();
                    break;
                case ServerDeletion::Verdict::NotOnServer:
                    now << email;
                    break;
                default:
                    break; // stays for a later run
                }
            }
            if (!now.isEmpty())
                logger.debug(this) << "Removing email immediatelly" << QString::number(now.size());
        }
        // A batch may consist of held or postponed messages only; the ones after it must still be
        // looked at.
        if (now.isEmpty())
            continue;
        // One message at a time, so that the window waits for one at most.
        // A failed message stays for the next run, and so do the ones after
        // it.
        const int gone = m_db->runInPieces(now.size(), [&](int i) { return m_db->removeEmails({ now.at(i) }); });
        removed += gone;
        ++batches;
        // If 3 of 5 messages go, the 3 are counted and the loop ends. The messages held so far are
        // still returned, so their server run takes place regardless.
        if (gone < now.size()) {
            logger.error(this) << "Cannot remove emails";
            break;
        }
    }
    // The longest: its longest hold of the write turn.
    const StoreConnection::WriteTurn::Times turn = StoreConnection::WriteTurn::takeTimes();
    if (removed > 0 || !held.isEmpty())
        logger.info(this) << "Removed messages cleaned:" << removed << "of account" << id << "removed in"
                          << timer.elapsed() << "ms in" << batches << "batches, the longest"
                          << turn.longestHeldMs << "ms, waited for the write turn" << turn.waitedMs << "ms;"
                          << held.size() << "wait for the server";
    return held;
}

ServerDeletion::Verdict MailCleanerWorker::sentCopyVerdict(int profileId, const QString &uid)
{
    // While deletions are not allowed the answer is Damaged without any report of damage; the
    // caller then leaves the message for a later run.
    if (!ServerDeletion::deletionsAllowed())
        return ServerDeletion::Verdict::Damaged;
    QString why;
    const ServerDeletion::Verdict verdict = ServerDeletion::decide(m_db, profileId, uid, &why);
    if (verdict == ServerDeletion::Verdict::Damaged)
        ServerDeletion::damageFound(profileId, why);
    else if (verdict == ServerDeletion::Verdict::Unread)
        logger.warn(this) << "the copy of a sent message stays for now:" << why;
    return verdict;
}

void MailCleanerWorker::cleanProfilesFromQueue()
{
    // A copy, because cleanProfiles() takes accounts out of m_queue while this loop runs.
    const QSet<int> queued = m_queue;
    for (int profileId : queued)
        cleanProfiles(profileId);
}

void MailCleanerWorker::cleanupInProgress()
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    // After the first end the map holds either nothing for the account or a newer run, and neither
    // equals this one. Without the test a late signal would drop the newer run from the map.
    if (m_runs.value(run->profileId()) != run)
        return; // a second end of the same run
    // Must come before the queue is worked through, or the account would still count as busy and
    // be skipped.
    m_runs.remove(run->profileId());
    // The run is still emitting the signal that led here, so it may not be deleted directly.
    run->deleteLater();
    cleanProfilesFromQueue();
}

void MailCleanerWorker::cleanupMessages(const QStringList &uuids)
{
    auto *run = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!run)
        return;
    // As many at a time as the cleaner removes in a batch, each slice durable
    // on its own, one message at a time as above.
    for (int from = 0; from < uuids.size(); from += m_batchSize) {
        const QStringList slice = uuids.mid(from, m_batchSize);
        if (m_db->runInPieces(slice.size(),
                [&](int i) { return DownloadRecords(m_db).removeMessages(run->profileId(), { slice.at(i) }); })
            < slice.size())
            logger.error(this) << "Cannot remove the messages the server dropped" << QString::number(slice.size());
    }
    logger.debug(this) << "Removed messages with uuids" << QString::number(uuids.size());
}

bool MailCleanerWorker::removeDeletedEmailsFiles(int profileId)
{
    // This range takes in every positive id, hence all removed messages of the account.
    return removeDeletedEmailsFiles(profileId, 0, std::numeric_limits<int>::max());
}

bool MailCleanerWorker::removeDeletedEmailsFiles(int profileId, int afterId, int lastId)
{
    bool ok = false;
    const QList<Attachment> attachments = m_db->deletedEmailsAttachmentsList(profileId, afterId, lastId, &ok);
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
    // False means only that the list could not be read; a file that could not be removed is logged
    // and still gives true.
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
        // exists() follows a link and is false when its target is gone; isSymLink() catches that
        // case, so the dangling link is removed too. When there is nothing at the path, only the
        // row is cleared.
        if (file.exists() || file.isSymLink()) {
            // A stored name may only ever name a file of the account's folder.
            const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
            // For account 7 the folder 7 itself and anything below it pass, but 70 does not. An
            // account folder that does not exist lets nothing pass.
            const bool inAccount = !accountFolder.isEmpty()
                && (folder == accountFolder || folder.startsWith(accountFolder + QLatin1Char('/')));
            if (!inAccount || file.isDir()) {
                logger.error(this) << Q_FUNC_INFO << "raw file outside the account's folder, left:" << path;
                continue;
            }
            if (!QFile::remove(path)) {
                logger.error(this) << Q_FUNC_INFO << "cannot remove the raw file:" << path;
                // Skipping the rest keeps the file name in the row, so a later run tries this file
                // again.
                continue;
            }
        }
        // Cleared only once the file is gone; the other way round, a failed removal would leave a
        // file that no row names.
        if (!DownloadRecords(m_db).forgetRawFile(row.id()))
            logger.error(this) << Q_FUNC_INFO << "cannot clear the raw file of download row:" << row.id();
    }
}
