/*
 * Runs an account's POP3 session: it waits for the account's turn, connects, logs in and then, by
 * mode, downloads messages (1), clears sent copies (2) or deletes messages by uid (3). A download
 * splits the UIDL listing into known ids, ids whose header is first compared through TOP, and ids
 * to retrieve; the comparisons end before the first RETR. When a connection is lost during a
 * comparison or cut by a refused message, the run goes on over a new one, and the known ids and
 * counters carry over. Deletions are reported only after a positive answer to QUIT.
 */
#include "Pop3ProtocolManager.h"
#include "Pop3AccountLock.h"
#include "QxtPop3.h"
#include "QxtPop3DeleReply.h"
#include "QxtPop3DeleteOutboxReply.h"
#include "QxtPop3QuitReply.h"
#include "QxtPop3RetrReply.h"
#include "QxtPop3TopReply.h"
#include "QxtPop3UidlReply.h"

#include "core/NamedLogger.h"
#include "core/Utils.h"
#include "crypto/PasswordHolder.h"
#include "mime/MimeMessage.h"
#include "mime/MimeParser.h"

#include <QCryptographicHash>

#include <algorithm>

static NamedLogger logger("Pop3ProtocolManager");

Pop3ProtocolManager::Pop3ProtocolManager(int profileId, QObject *parent)
    : ProtocolManager(profileId, logger, parent)
    , m_reconnectTimer(this)
{
    connect(&m_timer, &QTimer::timeout, this, &Pop3ProtocolManager::onTimedOut);
    // Single shot, so that an active timer means a connection is still due; disconnectFromServer
    // relies on this.
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &Pop3ProtocolManager::reconnect);
}

Pop3ProtocolManager::~Pop3ProtocolManager()
{
    logger.trace(this) << "~Pop3ProtocolManager";
    // Noted before the account is released below, because the next session reads the time of the
    // cut when its turn comes.
    if (m_client && m_client->isConnected() && !m_quitAnswered && m_profileId > 0)
        Pop3AccountLock::noteCut(m_profileId);
    releaseAccount();
    if (m_client) {
        // No signal of the client may reach a manager that is being destroyed.
        m_client->disconnect(this);
        m_client->deleteLater();
    }
}

// The key is handed to the client in connectNow, so one set here takes effect with the next
// connection.
void Pop3ProtocolManager::setFileKey(const QByteArray &password, const QByteArray &salt)
{
    m_fileKeySet = true;
    m_filePassword = password;
    m_fileSalt = salt;
}

QString Pop3ProtocolManager::messageFilePath(const QString &uid, int profileId)
{
    // The name is the hex MD5 of the uid followed by the profile number: uid "abc" in profile 7
    // hashes "abc7". The same message gets the same file on each run, and no character of a
    // server's uid gets into the path.
    const QByteArray name
        = QCryptographicHash::hash(uid.toLatin1() + QString::number(profileId).toLatin1(), QCryptographicHash::Md5)
              .toHex();
    return Utils::profileDataDir(profileId) + QString::fromLatin1(name);
}

qint64 Pop3ProtocolManager::roomForDownloads() const
{
    const QString path = messageFilePath(QString(), m_profileId);
    const qint64 free = m_limits.freeSpace ? m_limits.freeSpace(path) : QxtPop3::fileSystemFreeSpace(path);
    // A negative probe result is passed on as -1, which keeps it apart from 0, no room. Otherwise
    // the reserve is taken off: with a reserve of 200, 500 free gives 300 and 150 free gives 0.
    return free < 0 ? -1 : qMax<qint64>(0, free - m_limits.minFreeSpace);
}

void Pop3ProtocolManager::start()
{
    if (m_oneSessionPerAccount && m_profileId > 0 && m_lockState != LockState::Held) {
        // A turn already queued can arrive after disconnectFromServer has given the account up and
        // start() has been called again. Its older ticket no longer matches then, so it cannot
        // pass for the turn of the new request.
        const quint64 ticket = ++m_lockTicket;
        const bool mine = Pop3AccountLock::acquire(m_profileId, this, [this, ticket] {
            if (m_lockState != LockState::Waiting || m_lockTicket != ticket)
                return;
            logger.debug(this) << "the account's other POP3 session ended, profile" << m_profileId;
            m_lockState = LockState::Held;
            connectNow();
        });
        if (!mine) {
            // The server may lock the maildrop for a whole session: a second
            // login now would be refused.
            logger.debug(this) << "waiting for the account's other POP3 session to end, profile" << m_profileId;
            // Setting the state after acquire has returned is early enough: the turn is queued to
            // this object's event loop and cannot run before start() returns.
            m_lockState = LockState::Waiting;
            return;
        }
        m_lockState = LockState::Held;
    }
    connectNow();
}

void Pop3ProtocolManager::releaseAccount()
{
    // The state makes a second call harmless, so each path that ends a session can call this
    // without knowing whether another did. A waiting session leaves the line the same way.
    if (m_lockState == LockState::None)
        return;
    m_lockState = LockState::None;
    Pop3AccountLock::release(m_profileId, this);
}

void Pop3ProtocolManager::connectNow()
{
    // The account's session before this one cut its connection: the server
    // may still hold the mailbox's lock for it.
    const qint64 sinceCut = m_profileId > 0 ? Pop3AccountLock::msSinceCut(m_profileId) : -1;
    // With a relogin wait of 5000 and a cut 1200 ms ago, the timer runs for 3800 ms. It leads back
    // here through reconnect(), so if it fires a little early the rest is waited out as well.
    if (sinceCut >= 0 && sinceCut < m_timeouts.relogin) {
        m_reconnectTimer.start(int(m_timeouts.relogin - sinceCut));
        return;
    }
    if (m_client) {
        // The signals go first, or the end of the old connection would be taken for the end of the
        // new one.
        m_client->disconnect(this);
        m_client->disconnectFromHost();
        m_client->deleteLater();
    }
    // These flags describe one connection and start afresh with it. The known ids and the counters
    // are left alone here, as a continued run still needs them.
    m_connected = false;
    m_quitSent = false;
    m_quitAnswered = false;
    m_failed = false;
    m_client = new QxtPop3(this);
    m_client->setTlsPolicy(m_tlsPolicy);
    m_client->setConnectTimeout(m_timer.interval());
    m_client->setLoginTimeout(m_timeouts.login);
    m_client->setAnswerDeadline(m_timeouts.answerDeadline);
    m_client->setMaxMessageSize(m_limits.maxMessageSize);
    m_client->setMinFreeSpace(m_limits.minFreeSpace);
    m_client->setFreeSpaceProbe(m_limits.freeSpace);
    if (m_fileKeySet)
        m_client->setFileKey(m_filePassword, m_fileSalt);
    else
        m_client->setFileKey(PasswordHolder::instance()->password(), PasswordHolder::instance()->salt());

    connect(m_client, &QxtPop3::disconnected, this, &Pop3ProtocolManager::onDisconnected);
    connect(m_client, &QxtPop3::connected, this, &Pop3ProtocolManager::onConnected);
    connect(m_client, &QxtPop3::authenticated, this, &Pop3ProtocolManager::onAuthenticated);
    connectCommonSignals(m_client);
    connectToServer(m_client);
}

void Pop3ProtocolManager::disconnectFromServer()
{
    // In this state no connected client is there to report an end, so the account is released and
    // disconnected() emitted by hand, as in the waiting state below. With a live connection
    // onDisconnected does both.
    if (m_reconnectTimer.isActive()) {
        // Between two connections: the run ends here.
        m_reconnectTimer.stop();
        releaseAccount();
        emit disconnected();
        return;
    }
    if (m_lockState == LockState::Waiting) {
        // Never connected: the run ends here.
        releaseAccount();
        emit disconnected();
        return;
    }
    if (m_client)
        m_client->disconnectFromHost();
}

// Every code but Timeout is reported as an abort. That includes a Failed from RETR, since
// onCommandRetrFinished sends each failure that is not a refusal here. The reply may be null; the
// detail is then empty.
void Pop3ProtocolManager::failCommand(const char *command, int code, QxtPop3Reply *reply)
{
    const QString why = reply ? reply->errorString() : QString();
    if (code == QxtPop3Reply::Timeout) {
        logger.error(this) << (QByteArray(command) + " timeout").constData();
        fail(CommandTimeoutError, why);
    } else {
        logger.error(this) << QStringLiteral("%1 aborted: %2").arg(QLatin1String(command), why);
        fail(CommandAbortedError, why);
    }
}

// Reports the failure itself, so a caller that gets false only has to return.
bool Pop3ProtocolManager::checkConnected()
{
    if (m_client && m_client->isConnected())
        return true;
    logger.error(this) << "not connected when a command is due, profile" << m_profileId;
    fail(ConnectionError, QStringLiteral("The connection to the server ended"));
    return false;
}

void Pop3ProtocolManager::onConnected()
{
    logger.debug(this) << "connected";
    // Tells onDisconnected that there was a connection to lose: without it neither a cut is noted
    // nor disconnected() emitted.
    m_connected = true;
    emit connected();
}

void Pop3ProtocolManager::onAuthenticated()
{
    logger.trace(this) << "authenticated";
    emit authenticated();
    switch (m_mode) {
    // Both modes work on stored uids, while RETR, TOP and DELE take message numbers that hold for
    // one session only; each connection therefore needs its own listing.
    case 1:
    case 3:
        if (!checkConnected())
            return;
        connect(m_client->uidl(m_timeouts.uidl), &QxtPop3Reply::finished, this,
            &Pop3ProtocolManager::onCommandUidlFinished);
        logger.trace(this) << "command UIDL sent";
        break;
    case 2:
        sendDeleteOutbox();
        break;
    default:
        m_client->disconnectFromHost();
        break;
    }
}

void Pop3ProtocolManager::onCommandUidlFinished(int code)
{
    auto *reply = qobject_cast<QxtPop3UidlReply *>(sender());
    if (!reply) {
        logger.error(this) << "cast error: sender is not a QxtPop3UidlReply";
        fail(InternalError);
        return;
    }
    switch (code) {
    case QxtPop3Reply::OK:
        break;
    case QxtPop3Reply::Failed:
        logger.error(this) << QStringLiteral("UIDL failed: %1").arg(reply->errorString());
        fail(CommandFailedError, reply->errorString());
        return;
    default:
        failCommand("UIDL", code, reply);
        return;
    }
    logger.trace(this) << "UIDL OK";
    const QList<QxtPop3UidlReply::Entry> list = reply->list();
    // The records are asked only about the ids on the server. A continued run passes no place for
    // checks, so m_serverChecks keeps just the records that still have no result instead of being
    // filled with all of them again.
    if (m_mode == 1 && m_listingLookup) {
        QStringList listed;
        listed.reserve(list.size());
        for (const QxtPop3UidlReply::Entry &entry : list)
            listed << entry.uid;
        ServerUidSet known;
        QHash<QString, ImportedCopy> checks;
        if (!m_listingLookup(listed, &known, m_continued ? nullptr : &checks)) {
            // Going on without the records would treat messages downloaded earlier as new, so the
            // run ends instead.
            fail(InternalError, QStringLiteral("The download records cannot be read"));
            return;
        }
        for (const QString &uid : listed) {
            if (known.contains(uid))
                m_knownUids.insert(uid);
        }
        if (!m_continued)
            m_serverChecks = checks;
    }
    if (m_mode == 1) {
        // A run that goes on over a new connection counts on from what it
        // retrieved or refused already (known by now).
        if (m_continued) {
            // With 3 of 10 messages dealt with, the total restarts at 3, and the 7 still unknown
            // in the new listing bring it back to 10.
            m_total = m_retrieved;
        } else {
            m_total = 0;
            m_retrieved = 0;
            emit networkProgress(10);
            logger.trace(this) << QStringLiteral("network progress: %1").arg(10);
        }
        m_toCheck.clear();
        m_sameCopies.clear();
        m_otherCopies.clear();
        m_failedCopies.clear();
        m_otherListed.clear();
        logger.trace(this) << QStringLiteral("Got uidl: %1").arg(list.size());
        QSet<QString> listed; // an id listed twice is retrieved once
        QSet<QString> toCheck; // and checked once
        QSet<QString> known; // and counted once
        for (const QxtPop3UidlReply::Entry &entry : list) {
            // A record waiting for its check comes before the known ids. It does not enter m_total
            // yet: checksDone counts it only if the header turns out to belong to another message.
            if (m_serverChecks.contains(entry.uid)) {
                if (!toCheck.contains(entry.uid)) {
                    toCheck.insert(entry.uid);
                    m_toCheck.append(qMakePair(entry.number, entry.uid));
                }
            } else if (m_knownUids.contains(entry.uid)) {
                if (!m_continued)
                    known.insert(entry.uid);
            } else {
                // The account's folder is made once per run, before its first file.
                if (m_total++ == 0)
                    Utils::createProfileDataDir(m_profileId);
                emit progressChanged(m_retrieved + 1, m_total);
                if (!listed.contains(entry.uid) && !m_uidsInRetrieval.contains(entry.uid)) {
                    listed.insert(entry.uid);
                    m_toRetrieve.append(qMakePair(entry.number, entry.uid));
                }
            }
            logger.trace(this) << QStringLiteral("message %1: %2 uidl").arg(entry.number).arg(entry.uid);
        }
        // Only the first listing gives this count; in a later one the known ids would include
        // those this run has dealt with itself.
        if (!m_continued)
            m_knownListed = known.size();
        // No message under the uid of such a record: none to be its copy.
        for (auto it = m_serverChecks.begin(); it != m_serverChecks.end();) {
            if (toCheck.contains(it.key())) {
                ++it;
                continue;
            }
            m_otherCopies << it.key();
            it = m_serverChecks.erase(it);
        }
        if (!m_toCheck.isEmpty())
            checkMore();
        else
            checksDone();
    } else if (m_mode == 3) {
        emit networkProgress(10);
        const QSet<QString> wanted(m_uidsToDelete.cbegin(), m_uidsToDelete.cend());
        QSet<QString> listed;
        for (const QxtPop3UidlReply::Entry &entry : list) {
            if (wanted.contains(entry.uid)) {
                // Keyed by number because DELE needs the number; the uid is kept for the report
                // after QUIT.
                m_deleteQueue.insert(entry.number, entry.uid);
                listed.insert(entry.uid);
            }
        }
        QStringList unlisted;
        for (const QString &uid : qAsConst(m_uidsToDelete)) {
            if (!listed.contains(uid)) {
                unlisted << uid;
                listed.insert(uid); // once each
            }
        }
        if (!unlisted.isEmpty())
            logger.debug(this) << "not on the server any more:" << unlisted.size() << "of the ids to delete";
        m_unlistedUids = unlisted;
        // Even with nothing to delete the run goes through QUIT, since the ids missing from the
        // server are reported only after its answer.
        if (m_deleteQueue.isEmpty())
            finishRun();
        else
            sendNextDele();
    }
}

void Pop3ProtocolManager::finishRun()
{
    // With mode 0 a further login falls to the default branch of onAuthenticated and just
    // disconnects, until a new mode is set.
    m_mode = 0;
    // A connection that a refusal cut ends by itself: no QUIT to send.
    if (m_client && m_client->isConnected())
        sendQuit();
    // These signals do not wait for the answer to QUIT; disconnected() follows when the session
    // itself is over.
    emit networkProgress(100);
    emit networkFinished();
}

void Pop3ProtocolManager::continueInNewConnection()
{
    logger.debug(this) << "the connection ended with the run's work left; it goes on over a new one, profile"
                       << m_profileId;
    // The commands queued behind the one that ended go with the old
    // connection: the new listing asks for what is left.
    for (QxtPop3Reply *reply : qAsConst(m_pendingRetr))
        reply->disconnect(this);
    for (QxtPop3Reply *reply : qAsConst(m_pendingTop))
        reply->disconnect(this);
    m_pendingRetr.clear();
    m_pendingTop.clear();
    // Numbers from the old session are useless in the next. Unchecked records stay in
    // m_serverChecks and are queued again by the next listing; ids found to be other messages are
    // neither there nor known, so they return as messages to retrieve.
    m_toCheck.clear();
    m_otherListed.clear();
    m_uidsInRetrieval.clear();
    m_toRetrieve.clear();
    // Keeps the next listing from resetting the counters. The account is not released meanwhile,
    // so no other session of it gets its turn during the wait.
    m_continued = true;
    // The old connection's end is no end of the run.
    if (m_client) {
        m_client->disconnect(this);
        m_client->disconnectFromHost();
        m_client->deleteLater();
        m_client = nullptr;
    }
    // Cleared here because onDisconnected no longer hears this client. For the same reason no cut
    // is noted for the account, and the wait before the next login is started directly below.
    m_connected = false;
    // A login at once may meet the server's lock of the mailbox, still held
    // for the connection just cut.
    m_reconnectTimer.start(qMax(0, m_timeouts.relogin));
}

void Pop3ProtocolManager::reconnect()
{
    connectNow();
}

void Pop3ProtocolManager::retrieveMore()
{
    // Enough to keep the client busy: it sends one command at a time.
    const int window = 4;
    // With 10 messages to retrieve, 4 are asked for at once and each finished reply makes room for
    // one more. A reply must therefore leave m_pendingRetr before this is called.
    while (!m_toRetrieve.isEmpty() && m_pendingRetr.size() < window && m_client && m_client->isConnected()) {
        const QPair<int, QString> next = m_toRetrieve.takeFirst();
        retrieve(next.first, next.second);
    }
}

bool Pop3ProtocolManager::isSameCopy(const ImportedCopy &record, const QxtPop3TopReply &header)
{
    // A header that was cut short may lack the very fields compared below, so it proves nothing
    // and the message counts as another one.
    if (header.isCutShort())
        return false;
    // Read as the parser read the message where it came from.
    const ImportedCopy theirs = MimeParser::headerFields(header.header() + "\r\n").importedCopy(header.listedSize());
    const auto address = [](const QString &sender) { return Utils::extractEmailAddress(sender).trimmed().toLower(); };
    // Dates are compared to the second. An invalid one becomes -1, which matches no record date
    // from 1970 on.
    const auto seconds = [](const QDateTime &date) { return date.isValid() ? date.toSecsSinceEpoch() : -1; };
    // A Message-ID is the sender's choice, and public for list mail: it
    // names the message only together with the rest, which both sides must
    // hold (a field neither has tells nothing).
    return !record.messageId.trimmed().isEmpty() && theirs.messageId.trimmed() == record.messageId.trimmed()
        && !address(record.sender).isEmpty() && record.date.isValid()
        && address(theirs.sender) == address(record.sender)
        && theirs.subject.simplified() == record.subject.simplified() && seconds(theirs.date) == seconds(record.date)
        && (record.rawSize < 0 || theirs.rawSize == record.rawSize);
}

void Pop3ProtocolManager::checkMore()
{
    // As for the retrievals: enough to keep the client busy.
    const int window = 4;
    while (!m_toCheck.isEmpty() && m_pendingTop.size() < window && m_client && m_client->isConnected()) {
        const QPair<int, QString> next = m_toCheck.takeFirst();
        // The last argument is true only if the record holds a size, because isSameCopy ignores
        // the size otherwise.
        QxtPop3TopReply *reply
            = m_client->top(next.first, m_timeouts.top, m_serverChecks.value(next.second).rawSize >= 0);
        // onConnectionError reads this to learn whose check was running.
        reply->setProperty("uid", next.second);
        m_pendingTop.append(reply);
        connect(reply, &QxtPop3Reply::finished, this,
            [this, reply, next](int code) { onCommandTopFinished(reply, next.first, next.second, code); });
    }
}

void Pop3ProtocolManager::onCommandTopFinished(QxtPop3TopReply *reply, int number, const QString &uid, int code)
{
    m_pendingTop.removeAll(reply);
    reply->deleteLater();
    if (code == QxtPop3Reply::OK) {
        // take() removes the record, so a later listing in this run does not check it again. A
        // match becomes known and is not downloaded; anything else waits in m_otherListed until
        // all checks are done.
        if (isSameCopy(m_serverChecks.take(uid), *reply)) {
            m_sameCopies << uid;
            m_knownUids.insert(uid);
        } else {
            m_otherCopies << uid;
            m_otherListed.append(qMakePair(number, uid));
        }
    } else if (code == QxtPop3Reply::Failed && m_client && m_client->isConnected()) {
        // Refused (an optional command): nothing tells the message there
        // from another one.
        if (!m_topRefusalLogged) {
            logger.warn(this) << "TOP refused; a message whose header the server does not give is downloaded as new:"
                              << reply->errorString();
            m_topRefusalLogged = true;
        }
        m_serverChecks.remove(uid);
        m_otherCopies << uid;
        m_otherListed.append(qMakePair(number, uid));
    } else {
        // A timeout, an abort or a lost connection says nothing about the message, so it is filed
        // as neither the same nor another one. checkFailed also replaces the connection, hence the
        // return.
        logger.warn(this) << "the check of" << uid << "failed:" << reply->errorString();
        checkFailed(uid);
        return;
    }
    // What a long check found is kept as it goes: a session that breaks
    // off later does not have to ask for it again.
    if (m_sameCopies.size() + m_otherCopies.size() + m_failedCopies.size() >= kReportedChecks)
        reportChecks();
    // Refilled before the test below: checksDone may run only when no TOP is pending and none is
    // left to send.
    checkMore();
    if (m_pendingTop.isEmpty() && m_toCheck.isEmpty())
        checksDone();
}

void Pop3ProtocolManager::checkFailed(const QString &uid)
{
    // Not downloaded in this run; later runs check it again.
    m_serverChecks.remove(uid);
    m_failedCopies << uid;
    // Counting it as known is what makes the next listing pass over it.
    m_knownUids.insert(uid);
    // A server that fails one check after the other would hold up the new
    // mail for as long: the records left wait for a later run.
    if (++m_failedChecks >= kFailedChecksPerRun && !m_serverChecks.isEmpty()) {
        logger.warn(this) << m_serverChecks.size() << "records left to check wait for a later run";
        // With a limit of 3 and 10 records of which none could be checked, the third failure sets
        // the other 7 aside. They count as known for this run, so they are neither checked nor
        // downloaded, and they are not reported as failed.
        for (auto it = m_serverChecks.cbegin(); it != m_serverChecks.cend(); ++it)
            m_knownUids.insert(it.key());
        m_serverChecks.clear();
    }
    // Must come before the new connection, whose listing empties the three result lists.
    reportChecks();
    continueInNewConnection();
}

void Pop3ProtocolManager::onConnectionError(const QByteArray &message)
{
    // The connection ended in the middle of a check: that record's turn
    // ends, not the run.
    for (QxtPop3Reply *reply : qAsConst(m_pendingTop)) {
        // The client sends one command at a time, so only the running check met the error. Those
        // queued behind it keep their records and are asked again over the next connection.
        if (reply->status() != QxtPop3Reply::Running)
            continue;
        const QString uid = reply->property("uid").toString();
        logger.warn(this) << "the connection ended during the check of" << uid << ":" << message;
        checkFailed(uid);
        // checkFailed empties m_pendingTop, so the loop over it must not go on.
        return;
    }
    ProtocolManager::onConnectionError(message);
}

void Pop3ProtocolManager::reportChecks()
{
    if (!m_sameCopies.isEmpty() || !m_otherCopies.isEmpty() || !m_failedCopies.isEmpty())
        emit serverCopiesChecked(m_sameCopies, m_otherCopies, m_failedCopies);
    // Emptied after the signal, so that each result is reported once although this runs several
    // times in a long check.
    m_sameCopies.clear();
    m_otherCopies.clear();
    m_failedCopies.clear();
}

void Pop3ProtocolManager::checksDone()
{
    reportChecks();
    // Each record is checked once a run: a run that goes on over a new
    // connection (continueInNewConnection) does not ask again.
    for (const QPair<int, QString> &entry : qAsConst(m_otherListed)) {
        if (m_knownUids.contains(entry.second))
            continue;
        // These messages enter the total only now: 5 new ones from the listing and 2 checked ones
        // that differ make 7. The folder is made here only if nothing was counted before.
        if (m_total++ == 0)
            Utils::createProfileDataDir(m_profileId);
        emit progressChanged(m_retrieved + 1, m_total);
        m_toRetrieve.append(entry);
    }
    m_otherListed.clear();
    if (m_toRetrieve.isEmpty())
        finishRun();
    else
        retrieveMore();
}

void Pop3ProtocolManager::retrieve(int number, const QString &uid)
{
    // An id stays in this set from its RETR until the reply or the end of the connection, which
    // keeps it from being fetched twice at once.
    if (m_uidsInRetrieval.contains(uid))
        return;
    m_uidsInRetrieval.insert(uid);
    const QString path = messageFilePath(uid, m_profileId);
    logger.debug(this) << "send command RETR with message id " << number << " and uuid " << uid;
    logger.debug(this) << QStringLiteral("file path %1 from profile %2").arg(path).arg(m_profileId);
    if (!checkConnected())
        return;
    QxtPop3RetrReply *reply = m_client->retr(number, path, m_timeouts.retr);
    reply->setProperty("uuid", uid);
    m_pendingRetr.append(reply);
    connect(reply, &QxtPop3Reply::finished, this, [this, reply](int code) { onCommandRetrFinished(reply, code); });
    logger.trace(this) << "command RETR sent";
}

void Pop3ProtocolManager::onCommandRetrFinished(QxtPop3RetrReply *reply, int code)
{
    const QString uid = reply->property("uuid").toString();
    bool cut = false;
    switch (code) {
    case QxtPop3Reply::OK: {
        logger.trace(this) << "RETR OK";
        logger.debug(this) << "Retr finished with uuid: " + uid;
        emit messageReceived(uid, reply->filePath());
        m_uidsInRetrieval.remove(uid);
        m_knownUids.insert(uid);
        ++m_retrieved;
        // The listing accounts for the first 10 percent and the messages share the other 90. With
        // 3 of 4 done, 270 / 4 is 67 in whole numbers, which gives 77.
        const int percent = m_retrieved * 90 / m_total + 10;
        logger.trace(this) << QStringLiteral("network progress: %1").arg(percent);
        emit networkProgress(percent);
        emit progressChanged(m_retrieved, m_total);
        if (m_retrieved == m_total)
            finishRun();
        break;
    }
    default:
        // A failure that is not a refusal ends the run, while a refusal concerns one message and
        // lets the others go on.
        if (reply->refusal() == QxtPop3RetrReply::NotRefused) {
            failCommand("RETR", code, reply);
            break;
        }
        logger.warn(this) << "message refused:" << uid << reply->errorString();
        m_uidsInRetrieval.remove(uid);
        // Known from here on, so that the listing of a new connection does not ask for the refused
        // message again.
        m_knownUids.insert(uid);
        cut = !m_client->isConnected();
        if (reply->refusal() == QxtPop3RetrReply::NoDiskSpace) {
            // A new connection would not bring more space, so this refusal never leads to one. The
            // message is not counted as done either.
            cut = false;
            // The others would not fit either: the ones asked for already
            // are refused at their size, no more are asked for.
            m_toRetrieve.clear();
        } else {
            // Dealt with: it counts as done for the run's progress and end.
            ++m_retrieved;
            emit networkProgress(m_retrieved * 90 / m_total + 10);
            emit progressChanged(m_retrieved, m_total);
            if (m_retrieved == m_total)
                finishRun();
        }
        emit messageRefused(
            uid, reply->refusal(), reply->refusedSize(), reply->announcedSize(), reply->refusedHeader());
        break;
    }
    // Taken out first: the tests below ask whether other retrievals are open, and retrieveMore
    // needs the free place.
    m_pendingRetr.removeAll(reply);
    // Nothing refers to a finished retrieval any more: free it now, not at the end of the run.
    reply->deleteLater();
    // A refusal that cut the connection does not end the run for the others.
    if (cut && (!m_toRetrieve.isEmpty() || !m_pendingRetr.isEmpty())) {
        continueInNewConnection();
        return;
    }
    retrieveMore();
    // Ends the runs in which m_retrieved does not reach m_total, as after a refusal for lack of
    // space. If finishRun has already sent QUIT, sendQuit returns without sending another.
    if (m_pendingRetr.isEmpty() && m_client->isConnected())
        sendQuit();
}

bool Pop3ProtocolManager::deletionAllowed()
{
    // Without a callback deletions are allowed. It is asked before every single deletion command,
    // so permission can be withdrawn in the middle of a run.
    if (!m_mayDelete || m_mayDelete())
        return true;
    logger.warn(this) << "deletions stopped: the session ends without QUIT, the server keeps every message";
    // POP3 carries out deletions only at QUIT, so ending without it also takes back those the
    // server has confirmed. The lists are emptied so that none of them is reported as done.
    m_deletedUids.clear();
    m_processedUids.clear();
    m_deleteQueue.clear();
    m_uidsToDelete.clear();
    m_mode = 0;
    disconnectFromServer();
    return false;
}

void Pop3ProtocolManager::sendNextDele()
{
    if (m_deleteQueue.isEmpty() || !checkConnected() || !deletionAllowed())
        return;
    // The entry stays in the queue until its answer arrives, because the handler looks the uid up
    // by the message number.
    const auto it = m_deleteQueue.constBegin();
    QxtPop3DeleReply *reply = m_client->dele(it.key(), m_timeouts.dele);
    reply->setProperty("messageId", it.key());
    connect(reply, &QxtPop3Reply::finished, this,
        [this, reply](int code) { onCommandDeleteFromServerFinished(reply, code); });
    logger.debug(this) << "command DELETE FROM SERVER sent. message number:" << it.key() << "uuid:" << it.value();
}

void Pop3ProtocolManager::onCommandDeleteFromServerFinished(QxtPop3Reply *reply, int code)
{
    const int number = reply->property("messageId").toInt();
    const QString uid = m_deleteQueue.value(number);
    switch (code) {
    case QxtPop3Reply::OK:
        logger.debug(this) << "DELETE FROM SERVER OK. message number:" << number << "uuid:" << uid;
        m_deletedUids.append(uid);
        break;
    case QxtPop3Reply::Failed:
        // One refused deletion does not stop the rest; its uid just stays out of the list reported
        // after QUIT.
        logger.warn(this) << "DELETE FROM SERVER ERR. message number:" << number << "uuid:" << uid;
        break;
    default:
        // No QUIT is sent from here, so the deletions confirmed so far are not reported.
        failCommand("DELETE FROM SERVER", code, reply);
        return;
    }
    m_deleteQueue.remove(number);
    if (!m_deleteQueue.isEmpty()) {
        sendNextDele();
        return;
    }
    // The confirmed deletions, also when the last one was refused, are
    // reported once the server has committed them at QUIT.
    sendQuit();
}

void Pop3ProtocolManager::sendDeleteOutbox()
{
    if (m_uidsToDelete.isEmpty()) {
        sendQuit();
        return;
    }
    if (!checkConnected() || !deletionAllowed())
        return;
    // One id is sent at a time and stays first in the list until its answer, where the handler
    // takes it off.
    connect(m_client->deleteOutbox(m_uidsToDelete.first(), m_timeouts.deleteOutbox), &QxtPop3Reply::finished, this,
        &Pop3ProtocolManager::onCommandDeleteOutboxFinished);
    logger.trace(this) << "command DELETE OUTBOX sent";
}

void Pop3ProtocolManager::onCommandDeleteOutboxFinished(int code)
{
    auto *reply = qobject_cast<QxtPop3Reply *>(sender());
    switch (code) {
    case QxtPop3Reply::OK:
        logger.trace(this) << "DELETE OUTBOX OK";
        m_processedUids.append(m_uidsToDelete.takeFirst());
        break;
    case QxtPop3Reply::Failed:
        logger.warn(this) << "DELETE OUTBOX ERR";
        // Removed although it was refused, or sendDeleteOutbox would send the same id again and
        // again.
        m_uidsToDelete.removeFirst();
        break;
    default:
        failCommand("DELETE OUTBOX", code, reply);
        return;
    }
    if (!m_uidsToDelete.isEmpty())
        sendDeleteOutbox();
    else
        sendQuit();
}

void Pop3ProtocolManager::sendQuit()
{
    // Several paths can end a run, but a connection gets one QUIT; connectNow resets the flag for
    // the next.
    if (m_quitSent || !checkConnected())
        return;
    m_quitSent = true;
    connect(
        m_client->quit(m_timeouts.quit), &QxtPop3Reply::finished, this, &Pop3ProtocolManager::onCommandQuitFinished);
}

void Pop3ProtocolManager::onCommandQuitFinished(int code)
{
    auto *reply = qobject_cast<QxtPop3Reply *>(sender());
    auto *quit = qobject_cast<QxtPop3QuitReply *>(reply);
    switch (code) {
    case QxtPop3Reply::OK:
        logger.debug(this) << "QUIT OK";
        // The code is OK also for a refused QUIT, as the warning below shows, so answeredOk
        // decides. Without a positive answer the destructor notes a cut if the connection is still
        // open.
        m_quitAnswered = quit && quit->answeredOk();
        // One rule for every deletion of a session: it counts only once the
        // server has answered QUIT positively.
        if (quit && quit->answeredOk()) {
            if (!m_processedUids.isEmpty())
                emit removeUids(m_processedUids);
            if (!m_unlistedUids.isEmpty())
                emit uidsNotOnServer(m_unlistedUids);
            if (!m_deletedUids.isEmpty())
                emit uidsDeletedFromServer(m_deletedUids);
        } else if (!m_processedUids.isEmpty() || !m_deletedUids.isEmpty() || !m_unlistedUids.isEmpty()) {
            logger.warn(this) << "QUIT refused: the server may have kept the messages marked for deletion";
        }
        // Cleared before the signal, so that onDisconnected does not emit disconnected() a second
        // time when the connection closes.
        m_connected = false;
        emit disconnected();
        break;
    case QxtPop3Reply::Timeout:
    case QxtPop3Reply::Aborted:
        // Whether the server carried out the deletions is unknown here, so none are reported.
        failCommand("QUIT", code, reply);
        break;
    default:
        break;
    }
}

void Pop3ProtocolManager::onDisconnected()
{
    logger.debug(this) << "onDisconnected"
                       << "disconnected";
    if (m_client)
        m_client->clearFinishedReplies();
    m_uidsInRetrieval.clear();
    m_toRetrieve.clear();
    m_toCheck.clear();
    m_pendingTop.clear();
    m_otherListed.clear();
    m_timer.stop();
    // The connection is gone: the account's next session may log in, a
    // moment later where the server did not answer QUIT.
    if (m_connected && !m_quitAnswered && m_profileId > 0)
        Pop3AccountLock::noteCut(m_profileId);
    // Comes after the cut is noted: the next session reads that time in connectNow and could
    // otherwise log in too early.
    releaseAccount();
    if (m_connected) {
        m_connected = false;
        emit disconnected();
    }
}

void Pop3ProtocolManager::onTimedOut()
{
    logger.error(this) << "no answer from the server in time, profile" << m_profileId;
    // The detail is taken from the client while it still has the state of the failed attempt,
    // before it is disconnected.
    fail(ConnectionError, greetingTimeoutDetail(m_client));
    if (m_client)
        m_client->disconnectFromHost();
}
