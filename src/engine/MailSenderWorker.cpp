/*
 * Sends the mail waiting in the outbox over SMTP, when the timer fires or when a request comes
 * over the event bus. sendMessage builds a message from its database rows, locks the row and hands
 * it to the account's running session, or starts one; m_sessions keeps at most one session per
 * account. The lock in the database keeps a later timer run from taking a message that a session
 * still holds. Sessions answer through signals: a sent message moves out of the outbox, a failed
 * one is unlocked for another try, and endSession releases whatever is still locked.
 */
#include "MailSenderWorker.h"

#include "AddressCollector.h"
#include "AuthErrorEvent.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "HomeBridgeCertificates.h"
#include "MessageSentEvent.h"
#include "NamedLogger.h"
#include "Progress.h"
#include "ProgressEvent.h"
#include "SessionSettings.h"
#include "SettingsChangedEvent.h"
#include "SmtpProtocolManager.h"
#include "StopMessageSentEvent.h"
#include "SubscriptionManager.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QTimer>

static NamedLogger logger("MailSenderWorker");

namespace {
// Five minutes, used when the settings cannot be read, so the outbox is still checked.
const int kDefaultIntervalMs = 300000;
}

// Leaves the worker idle: the timer has no interval and nothing is subscribed on the bus until
// start() runs.
MailSenderWorker::MailSenderWorker()
    : m_timer(new QTimer(this))
    , m_db(new DbManager)
{
    m_db->useWorkerPageCache();
    connect(m_timer, &QTimer::timeout, this, &MailSenderWorker::onTimerEvent);
}

// stop() has to come before the delete: the timer and the bus handlers lead to methods that read
// m_db.
MailSenderWorker::~MailSenderWorker()
{
    stop();
    delete m_db;
}

// The setting is multiplied by 1000 for the millisecond timer, so it counts in seconds: 60 gives
// 60000.
int MailSenderWorker::outboxInterval()
{
    bool ok = false;
    const ApplicationSettings settings = m_db->applicationSettings(&ok);
    return ok ? settings.checkOutboxTime() * 1000 : kDefaultIntervalMs;
}

void MailSenderWorker::start()
{
    // No session of this process holds a message yet: a lock still set was
    // left by a run that ended without its session's end (a killed program).
    m_db->unlockMessages();
    // The first outbox check comes one full interval after the start, not at once; mail already
    // waiting stays there until then unless an event asks for it.
    m_timer->start(outboxInterval());
    EventBus *bus = EventBus::instance();
    // The slots are named by text, with the leading 1 that Qt's SLOT macro would put there. The
    // compiler does not check these strings, so a renamed slot or a changed parameter type must be
    // changed here too.
    m_subscriptions << bus->subscribe(&MessageSentEvent::staticMetaObject, this, "1onMessageSent(EventPtr)")
                    << bus->subscribe(&SettingsChangedEvent::staticMetaObject, this, "1onSettingsChanged(EventPtr)")
                    << bus->subscribe(&StopMessageSentEvent::staticMetaObject, this, "1onStopMessageSent(EventPtr)");
}

// Can be called again without harm, as the destructor does after an earlier stop: the list is
// emptied while it is worked through. It ends the triggers only and does not touch the sessions in
// m_sessions.
void MailSenderWorker::stop()
{
    m_timer->stop();
    while (!m_subscriptions.isEmpty()) {
        SubscriptionManager *subscription = m_subscriptions.takeFirst();
        if (subscription)
            subscription->deactivate();
    }
}

void MailSenderWorker::onTimerEvent()
{
    resendMessagesByTimer();
}

// The event is a request to send, not a report of sent mail. An email id of 0 in it means the
// account's whole outbox (see resendMessages).
void MailSenderWorker::onMessageSent(EventPtr event)
{
    auto *sent = qobject_cast<MessageSentEvent *>(event.data());
    if (sent)
        resendMessages(sent->profileId(), sent->emailId());
}

void MailSenderWorker::onSettingsChanged(EventPtr)
{
    // Starting a running timer restarts its countdown: a settings change four minutes into a
    // five-minute wait begins a full new interval.
    m_timer->start(outboxInterval());
}

// Only a running session can have messages to cancel; without one the lookup gives null and the
// request is dropped. Locks are not changed here: those still set are released by endSession.
void MailSenderWorker::onStopMessageSent(EventPtr event)
{
    auto *stopEvent = qobject_cast<StopMessageSentEvent *>(event.data());
    if (!stopEvent)
        return;
    SmtpProtocolManager *session = m_sessions.value(stopEvent->profileId());
    if (session)
        session->cancelMessages(stopEvent->emailIds());
}

void MailSenderWorker::resendMessagesByTimer()
{
    bool ok = false;
    const QList<Profile> profiles = m_db->activeProfilesList(&ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get profiles";
        return;
    }
    // Id 0 asks for all unlocked outbox messages of the account. A failure in one account does not
    // keep the next from being tried.
    for (const Profile &profile : profiles)
        resendMessages(profile.id(), 0);
}

// With an id, the result is that of the one message. For a whole outbox, true says only that the
// list could be read: a message that fails in sendMessage is logged there and the loop goes on.
bool MailSenderWorker::resendMessages(int profileId, int emailId)
{
    if (emailId != 0)
        return sendMessage(profileId, emailId);
    bool ok = false;
    const QList<Email> outbox = m_db->emailsList(profileId, OutboxEmail, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get outbox emails for profile " << QString::number(profileId);
        return false;
    }
    // Runs from the last entry of the list to the first, so three messages are handed over as 2,
    // 1, 0. The first one that gets through opens the session and those after it join it while it
    // runs.
    for (int i = outbox.size() - 1; i >= 0; --i) {
        const Email &email = outbox.at(i);
        // A locked message is already with a session, or went out without a confirmed answer;
        // taking it again could send it twice.
        if (email.isLocked())
            continue;
        logger.debug(this) << "resend email from profile " << QString::number(profileId) << " email id "
                           << QString::number(email.id());
        sendMessage(profileId, email.id());
    }
    return true;
}

// True means that a session has taken the message, not that it was sent; the outcome comes later
// through the process slots. The checks that can fail come before the lock where possible, so
// those returns have nothing to undo. A return added after the lock must release it, as the one
// for the public keys does.
bool MailSenderWorker::sendMessage(int profileId, int emailId)
{
    bool ok = false;
    MimeMessage message = mimeMessageFromEmail(emailId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get mime message from email id " << QString::number(emailId);
        return false;
    }
    // The result slots report progress under the message's profile id, so it has to be the account
    // whose session carries the message.
    message.setProfileId(profileId);

    const ConnectionSettings settings = m_db->connectionSettings(profileId, ConnectionSettings::Outgoing, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get settings for profile: " << QString::number(profileId);
        return false;
    }
    if (settings.protocol() != 0)
        return false;

    // A new session of a service account needs its HomeBridge's certificate:
    // without it the message is left alone (unlocked) for a later run.
    SmtpProtocolManager *running = m_sessions.value(profileId);
    // Filled only when no session is running, which is also the only case in which the code
    // further down uses it.
    Profile profile;
    if (!running) {
        profile = m_db->profile(profileId, &ok);
        if (!ok) {
            logger.error(this) << Q_FUNC_INFO << "Cannot get profile with id " << QString::number(profileId);
            return false;
        }
        if (!HomeBridgeCertificates::instance()->pin(nullptr, profile, Q_FUNC_INFO))
            return false;
    }

    // Locked before the hand-over, so that the next timer run passes over the message while the
    // session works on it.
    if (!setEmailLocked(emailId, true)) {
        logger.error(this) << Q_FUNC_INFO << "Cannot lock email with id: " << QString::number(emailId);
        return false;
    }

    if (message.needsEncryption()) {
        // If the keys cannot be read, the message is unlocked and stays in the outbox instead of
        // going on without them. The rows remain until processSentMessage removes them, so another
        // try finds them again.
        const QList<PublicKey> rows = m_db->publicKeyList(emailId, &ok);
        if (!ok) {
            setEmailLocked(emailId, false);
            logger.error(this) << Q_FUNC_INFO << "Cannot read the recipients' public keys of email id "
                               << QString::number(emailId) << "; not sent";
            return false;
        }
        QList<QByteArray> keys;
        for (const PublicKey &row : rows)
            keys << row.keyPem();
        logger.debug(this) << "set public keys, count: " << QString::number(keys.size());
        message.setPublicKeys(keys);
    }

    logger.debug(this) << "send message from profile " << QString::number(profileId) << " email id "
                       << QString::number(emailId);
    // A running session takes the message into its own queue, so the account gets no second
    // connection and no second Started report.
    if (running) {
        running->addMessage(message);
        return true;
    }

    auto *session = new SmtpProtocolManager(profileId);
    applyServerSettings(session, settings);
    session->setMode(1);
    session->setMessage(message);
    // The call before the lock had no session and only decided whether to go on; this one passes
    // the new session, before it starts.
    HomeBridgeCertificates::instance()->pin(session, profile, Q_FUNC_INFO);
    connect(session, &SmtpProtocolManager::messageSent, this, &MailSenderWorker::processSentMessage);
    connect(session, &SmtpProtocolManager::hbMailSent, this, &MailSenderWorker::processSentHbMessage);
    connect(session, &ProtocolManager::disconnected, this, &MailSenderWorker::cleanupInProgress);
    connect(session, &SmtpProtocolManager::messageFailed, this, &MailSenderWorker::processFailedMessage);
    connect(session, &SmtpProtocolManager::recipientRejected, this, &MailSenderWorker::processRejectedRecipient);
    connect(session, &SmtpProtocolManager::senderRejected, this, &MailSenderWorker::processRejectedSender);
    connect(session, &SmtpProtocolManager::messageUnconfirmed, this, &MailSenderWorker::processUnconfirmedMessage);
    connect(session, &ProtocolManager::authError, this, &MailSenderWorker::processAuthError);
    connect(session, &ProtocolManager::error, this, &MailSenderWorker::processSessionError);
    // Runs after the settings and connections are in place and before the start, so it can still
    // change what was set above.
    if (m_sessionSetup)
        m_sessionSetup(session);
    postProgress(profileId, 0, Progress::Started);
    // Entered in the map before start(): should the session fail during that call, endSession must
    // find it there, or it would skip the error and Finished reports and a dead session would be
    // entered afterwards.
    m_sessions.insert(profileId, session);
    session->start();
    return true;
}

// Reads the row, changes the flag and writes the whole row back, so other fields keep the values
// just read. False means that the read or the write failed and the lock may not have changed.
bool MailSenderWorker::setEmailLocked(int emailId, bool locked)
{
    bool ok = false;
    Email email = m_db->email(emailId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get email with id " << QString::number(emailId);
        return false;
    }
    email.setIsLocked(locked);
    return m_db->editEmail(email);
}

// Puts the message together from its email row, its addresses, its attachments and the account's
// profile. It also passes the correspondents to the address collector, which therefore happens on
// each attempt, before anything is sent.
MimeMessage MailSenderWorker::mimeMessageFromEmail(int emailId, bool *ok)
{
    MimeMessage message;
    bool readOk = false;
    const Email email = m_db->email(emailId, &readOk);
    // A message that is gone (deleted meanwhile) has nothing to send.
    Utils::setOk(ok, readOk && email.isValid());
    if (!readOk || !email.isValid())
        return message;
    QList<Address> to, cc, bcc;
    // Reads the three kinds of recipients into their own lists. A failed read gives up the whole
    // message, since sending with part of the recipients would leave the others out unnoticed.
    for (auto [list, type] : { std::pair<QList<Address> *, Address::AddressType> { &to, Address::To },
             { &cc, Address::Cc }, { &bcc, Address::Bcc } }) {
        *list = m_db->addressesList(emailId, type, &readOk);
        Utils::setOk(ok, readOk);
        if (!readOk)
            return MimeMessage();
    }
    const QList<Attachment> attachments = m_db->attachmentsList(emailId, &readOk);
    Utils::setOk(ok, readOk);
    if (!readOk)
        return MimeMessage();

    message.setProfileId(email.profileId());
    message.setId(email.id());
    message.setNeedsEncryption(email.needEncrypted());
    const Profile profile = m_db->profile(email.profileId(), &readOk);
    Utils::setOk(ok, readOk);
    // The sender's display name comes from the account's profile as it is now; only the address is
    // taken from the email row.
    message.setFrom(Utils::formatAddress(email.fromAddress(), profile.firstName(), profile.lastName()));
    message.setSubject(email.subject());
    message.setTextBody(email.emailText());
    message.setHtmlBody(email.emailHtml());
    message.setPriority(email.importance());
    message.setMessageId(email.hdrMessageId());
    message.setInReplyTo(email.hdrInReplyTo());
    message.setReferences(email.hdrReferences());

    QStringList toTexts, ccTexts, bccTexts;
    for (const Address &address : qAsConst(to)) {
        // A To recipient with the alias Ann becomes Ann followed by the address in angle brackets;
        // without an alias it is the bare address. Cc and Bcc recipients go without their alias.
        toTexts << (address.alias().isEmpty()
                ? address.address()
                : address.alias() + QStringLiteral(" <") + address.address() + QLatin1Char('>'));
    }
    for (const Address &address : qAsConst(cc))
        ccTexts << address.address();
    for (const Address &address : qAsConst(bcc))
        bccTexts << address.address();
    message.setTo(toTexts);
    message.setCc(ccTexts);
    message.setBcc(bccTexts);

    QStringList correspondents = QStringList { message.from() } + toTexts + ccTexts + bccTexts;
    // Compares whole texts: the same recipient with an alias in To and as a bare address in Cc
    // stays in the list twice.
    correspondents.removeDuplicates();
    collectAddresses(correspondents);

    for (const Attachment &attachment : attachments) {
        MimeAttachment file;
        // The two parts are joined without a separator, so one of them has to bring the slash.
        // Only the path is put into the message here; the file is not opened.
        file.filePath = QStringLiteral("%1%2").arg(Utils::filesDir(), attachment.relativeFilePath());
        file.name = attachment.name();
        file.type = attachment.type();
        message.addAttachment(file);
    }
    return message;
}

void MailSenderWorker::collectAddresses(const QStringList &addresses)
{
    AddressCollector::collect(m_db, addresses);
}

// The value tells what a report is about: the email id for a single message, 0 for the account's
// session as a whole. Finished is used for both, so a receiver needs the value to tell them apart.
void MailSenderWorker::postProgress(int profileId, int value, int state, const QString &text)
{
    auto *progress = new Progress(profileId);
    progress->setDirection(Progress::Outgoing);
    progress->setValue(value);
    progress->setState(state);
    progress->setText(text);
    // The manager takes the object over on its own thread: one without a
    // thread may be pulled there.
    progress->moveToThread(nullptr);
    EventBus::instance()->postEvent(ProgressEvent(progress));
}

// Finds the session through sender(), so it works only as a slot called by a session's signal. An
// empty queue is a normal end and gives no failure text; with two messages still queued, the end
// is told as an error.
void MailSenderWorker::cleanupInProgress()
{
    auto *session = qobject_cast<SmtpProtocolManager *>(sender());
    if (!session)
        return;
    // Whatever it still held was not sent: the connection ended first.
    endSession(session,
        session->queuedMessageIds().isEmpty()
            ? QString()
            : QCoreApplication::translate("MailSenderWorker", "The connection to the server ended"));
}

void MailSenderWorker::processSessionError(ProtocolManager::ProtocolError error)
{
    if (auto *session = qobject_cast<SmtpProtocolManager *>(sender()))
        endSession(session, session->failureText(error));
}

// The common end of a session, whether its connection closed or it reported an error. After an
// error, a later disconnected signal no longer arrives, so the end is told once.
void MailSenderWorker::endSession(SmtpProtocolManager *session, const QString &failure)
{
    const int profileId = session->profileId();
    // Ended once: whatever the released session still emits (its socket
    // closing after an error, say) must not touch a newer session of the
    // account, its locks or its place in the map.
    session->disconnect(this);
    // This runs inside a signal of the session itself; deleting it at once would destroy the
    // object while it is still emitting.
    session->deleteLater();
    // Releases what is still locked for the account, the unconfirmed messages among them, so the
    // next run can take it.
    m_db->unlockMessages(profileId);
    // A session that is not the one in the map must not remove that entry or report an end for it.
    if (m_sessions.value(profileId) != session)
        return;
    m_sessions.remove(profileId);
    if (!failure.isEmpty()) {
        logger.error(this) << "the session of profile" << profileId << "failed:" << failure;
        postProgress(profileId, 0, Progress::Error,
            QCoreApplication::translate("MailSenderWorker", "%1: mail could not be sent: %2")
                .arg(m_db->profile(profileId).email(), failure));
    }
    // Sent after a failure too, following the Error report, so the Started from sendMessage is
    // matched by an end in both cases.
    postProgress(profileId, 0, Progress::Finished);
}

void MailSenderWorker::processSentMessage(const MimeMessage &message)
{
    if (message.id() == 0) {
        logger.error(this) << Q_FUNC_INFO << "process invalid email id";
        return;
    }
    logger.debug(this) << "message sent from " << QString::number(message.profileId());
    bool ok = false;
    Email email = m_db->email(message.id(), &ok);
    if (ok) {
        // The recipients' keys were needed for sending only; a failed message keeps them for its
        // next try.
        m_db->removePublicKey(email.id());
        // The new type and the cleared lock are written by the same editEmail call, so the message
        // does not show up as an unlocked outbox entry in between, which a later run would send
        // again.
        email.setType(SentEmail);
        email.setIsRead(true);
        email.setIsLocked(false);
        email.setKey(QByteArray());
        ok = m_db->editEmail(email);
    }
    if (ok) {
        postProgress(message.profileId(), message.id(), Progress::Finished);
    } else {
        logger.error(this) << Q_FUNC_INFO << "update email status failed";
        postProgress(message.profileId(), message.id(), Progress::Error,
            QCoreApplication::translate("MailSenderWorker", "Update email status failed"));
    }
}

void MailSenderWorker::processSentHbMessage(const QString &uid, int profileId, int emailId)
{
    bool ok = false;
    const Profile profile = m_db->profile(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get profile with id " << QString::number(profileId);
        return;
    }
    if (!profile.isNorvaneMail())
        return;
    // The HomeBridge keeps a copy of the sent message under this id: recorded,
    // it is never downloaded as new mail.
    Uuid record(profileId, emailId, uid, false, QString());
    record.setDownloadDate(QDateTime::currentDateTimeUtc());
    // A failure is only logged: the message itself has already gone out, so its state stays as it
    // is.
    if (!DownloadRecords(m_db).add(&record))
        logger.error(this) << Q_FUNC_INFO << " cannot add to db hb message uid " << uid;
}

// Unlocking leaves the message in the outbox, where the next run tries it again. The session is
// not ended here. The server's code and text go to the log, while the user gets a general text.
void MailSenderWorker::processFailedMessage(const MimeMessage &message, int code, const QByteArray &text)
{
    setEmailLocked(message.id(), false);
    logger.error(this) << Q_FUNC_INFO << "message failed from profile " << QString::number(message.profileId())
                       << " and email id " << QString::number(message.id()) << " with code " << QString::number(code)
                       << " and msg: " << text;
    postProgress(message.profileId(), message.id(), Progress::Error,
        QCoreApplication::translate("MailSenderWorker", "Failed to send message"));
}

// One refused recipient is reported as a failure of the whole message, which is unlocked for
// another try; which address it was stands only in the log.
void MailSenderWorker::processRejectedRecipient(
    const MimeMessage &message, const QString &address, const QByteArray &text)
{
    setEmailLocked(message.id(), false);
    logger.error(this) << Q_FUNC_INFO << "recipient rejected from profile " << QString::number(message.profileId())
                       << " and email id " << QString::number(message.id()) << " with address " << address
                       << " and msg: " << text;
    postProgress(message.profileId(), message.id(), Progress::Error,
        QCoreApplication::translate("MailSenderWorker", "Failed to send message"));
}

void MailSenderWorker::processRejectedSender(const MimeMessage &message, const QString &address, const QByteArray &text)
{
    setEmailLocked(message.id(), false);
    logger.error(this) << Q_FUNC_INFO << "sender rejected from profile " << QString::number(message.profileId())
                       << " and email id " << QString::number(message.id()) << " with address " << address
                       << " and msg: " << text;
    postProgress(message.profileId(), message.id(), Progress::Error,
        QCoreApplication::translate("MailSenderWorker", "Failed to send message"));
}

void MailSenderWorker::processUnconfirmedMessage(const MimeMessage &message)
{
    // Still locked: nothing adds it to the running session again; the
    // session's end releases it for the next run.
    logger.error(this) << Q_FUNC_INFO << "message from profile " << QString::number(message.profileId())
                       << " and email id " << QString::number(message.id())
                       << " went out but the server's answer was lost; left in the outbox for the next run";
    postProgress(message.profileId(), message.id(), Progress::Error,
        QCoreApplication::translate("MailSenderWorker", "Failed to send message"));
}

// Only announces the failed login for the outgoing side. Ending the session and releasing its
// locks is left to endSession, reached through the session's disconnected or error signal.
void MailSenderWorker::processAuthError(int profileId)
{
    AuthErrorEvent::post(profileId, ConnectionSettings::Outgoing);
}
