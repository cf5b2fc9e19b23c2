/*
 * Drives one sending session over a QxtSmtp client and keeps the messages handed to it in m_queue,
 * keyed by the mail ids the client returns. start() builds the client and connects; the login then
 * releases the message from setMessage(), followed by those waiting in m_resend. Outcome signals
 * take messages out of m_queue, and once both containers are empty the client is disconnected. If
 * the connection ends earlier, the remaining messages go back to m_message and m_resend for
 * another connection. In a mode other than 1 the session ends at the login and sends nothing.
 */
#include "SmtpProtocolManager.h"

#include "NamedLogger.h"
#include "QxtSmtp.h"

#include <QTimer>

static NamedLogger logger("SmtpProtocolManager");

SmtpProtocolManager::SmtpProtocolManager(int profileId, QObject *parent)
    : ProtocolManager(profileId, logger, parent)
{
    connect(&m_timer, &QTimer::timeout, this, &SmtpProtocolManager::onTimedOut);
}

SmtpProtocolManager::~SmtpProtocolManager() = default;

// Holds a single message: a second call before the login replaces the first.
void SmtpProtocolManager::setMessage(const MimeMessage &message)
{
    m_message = message;
    m_messagePending = true;
}

void SmtpProtocolManager::start()
{
    // The old client is cut off from this object before its deferred deletion, so a late signal
    // from it cannot reach slots that by then work with the new m_client.
    if (m_client) {
        m_client->disconnect(this);
        m_client->deleteLater();
    }
    m_client = new QxtSmtp(this);
    connect(m_client, &QxtSmtp::disconnected, this, &SmtpProtocolManager::onDisconnected);
    connect(m_client, &QxtSmtp::connected, this, &SmtpProtocolManager::onConnected);
    connect(m_client, &QxtSmtp::authenticated, this, &SmtpProtocolManager::onAuthenticated);
    connectCommonSignals(m_client);
    connect(m_client, &QxtSmtp::mailSent, this, &SmtpProtocolManager::onMailSent);
    connect(m_client, &QxtSmtp::hbMailSent, this, &SmtpProtocolManager::onHbMailSent);
    connect(m_client, QOverload<int, int, const QByteArray &>::of(&QxtSmtp::mailFailed), this,
        &SmtpProtocolManager::onMailFailed);
    connect(m_client, QOverload<int, const QString &, const QByteArray &>::of(&QxtSmtp::recipientRejected), this,
        &SmtpProtocolManager::onRecipientRejected);
    connect(m_client, QOverload<int, const QString &, const QByteArray &>::of(&QxtSmtp::senderRejected), this,
        &SmtpProtocolManager::onSenderRejected);
    connect(m_client, &QxtSmtp::mailAnswerLost, this, &SmtpProtocolManager::onMailAnswerLost);
    m_client->setTlsPeerPolicy(m_tlsPolicy);
    m_client->setAnswerTimeouts(m_answerTimeouts);
    // A connection check holding a password must prove the login.
    m_client->setAuthenticationRequired(m_mode != 1);
    // A flag left from an earlier run would keep onDisconnected() and reconnect() from sending
    // queued messages again.
    m_failed = false;
    connectToServer(m_client);
}

void SmtpProtocolManager::sendToClient(MimeMessage message)
{
    const QxtMailMessage mail = message.toQxtMailMessage();
    const int mailId = m_client->send(mail);
    // Later signals from the client carry only this mail id, so the entry is the one way back to
    // the message.
    m_queue.insert(mailId, message);
}

void SmtpProtocolManager::addMessage(MimeMessage message)
{
    // Without a client the message waits in m_resend, which onAuthenticated() empties after
    // sending m_message.
    if (!m_client) {
        m_resend.append(message);
        return;
    }
    sendToClient(message);
}

void SmtpProtocolManager::cancelMessages(const QList<int> &messageIds)
{
    if (messageIds.isEmpty())
        return;
    // Out of the queue before the client hears of it: a cancel during an
    // upload closes the connection at once, and what is still queued then is
    // sent again.
    QMap<int, MimeMessage> taken;
    // Callers name messages by their own ids, the client by mail ids, so taken keeps both. If
    // message 70 went out as mail 3, the client is asked to cancel 3, and if it returns 3, message
    // 70 goes back under the same key.
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (messageIds.contains(it.value().id())) {
            taken.insert(it.key(), it.value());
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    // Runs backwards so that removing an entry does not shift the ones still to be checked.
    for (int i = m_resend.size() - 1; i >= 0; --i) {
        if (messageIds.contains(m_resend.at(i).id()))
            m_resend.removeAt(i);
    }
    // The message that waits for the login is cancelled as well.
    if (m_messagePending && messageIds.contains(m_message.id()))
        m_messagePending = false;
    if (!m_client)
        return;
    // A mail whose data is out stays tracked to its final answer.
    for (const int mailId : m_client->cancel(taken.keys()))
        m_queue.insert(mailId, taken.value(mailId));
}

QList<int> SmtpProtocolManager::queuedMessageIds() const
{
    QList<int> ids;
    // Outside mode 1 the pending message is never sent, so it does not count as queued.
    if (m_messagePending && m_mode == 1)
        ids.append(m_message.id());
    for (const MimeMessage &message : m_queue)
        ids.append(message.id());
    for (const MimeMessage &message : m_resend)
        ids.append(message.id());
    return ids;
}

// An id that is not in the queue yields a default-constructed message.
MimeMessage SmtpProtocolManager::takeQueued(int mailId)
{
    return m_queue.take(mailId);
}

void SmtpProtocolManager::onConnected()
{
    logger.trace(this) << "connected";
    emit connected();
}

void SmtpProtocolManager::onAuthenticated()
{
    logger.trace(this) << "authenticated";
    emit authenticated();
    if (m_mode != 1) {
        m_client->disconnectFromHost();
        return;
    }
    if (m_messagePending)
        sendToClient(m_message);
    m_messagePending = false;
    // Copied and cleared before the loop, so an entry that reaches m_resend during the sends is
    // neither sent here nor wiped afterwards.
    const QList<MimeMessage> again = m_resend;
    m_resend.clear();
    for (const MimeMessage &message : again)
        sendToClient(message);
    if (m_queue.isEmpty()) {
        // Everything was cancelled before the login: nothing to do here.
        m_client->disconnectFromHost();
        emit disconnected();
    }
}

void SmtpProtocolManager::onDisconnected()
{
    logger.trace(this) << "disconnected";
    m_client->disconnectFromHost();
    emit disconnected();
    if (m_queue.isEmpty() || m_failed)
        return;
    // The connection broke with messages still queued: send them again, in
    // their order, over a new connection. The client starts it with an empty
    // queue, so nothing goes out twice; a message whose data went out has
    // left the queue already (onMailAnswerLost).
    m_message = m_queue.first();
    // The oldest message takes the pending slot and the others go ahead of what already waited:
    // with A and B in m_queue and C in m_resend, the next login sends A, B, C.
    m_messagePending = true;
    const QList<MimeMessage> rest = m_queue.values().mid(1);
    m_queue.clear();
    m_resend = rest + m_resend;
    // Deferred to the event loop, so the new connection does not start inside the client's own
    // disconnected signal. Things may change before the timer fires, which is why reconnect()
    // checks m_failed and m_client again.
    QTimer::singleShot(0, this, &SmtpProtocolManager::reconnect);
}

void SmtpProtocolManager::reconnect()
{
    if (m_failed || !m_client)
        return;
    // The same client is used again, so the signal connections and settings made in start() still
    // apply.
    connectToServer(m_client);
}

void SmtpProtocolManager::onTimedOut()
{
    // The error goes first: whoever releases the session on its first end
    // signal learns why.
    fail(ConnectionError, greetingTimeoutDetail(m_client));
    if (m_client)
        m_client->disconnectFromHost();
}

void SmtpProtocolManager::onMailSent(int mailId)
{
    logger.debug(this) << QStringLiteral("message %1 was sent from profile %2").arg(mailId).arg(m_profileId);
    emit messageSent(m_queue.value(mailId));
    m_queue.remove(mailId);
    // m_resend counts too: messages there still need this session even when the client has nothing
    // left.
    if (m_queue.isEmpty() && m_resend.isEmpty()) {
        m_client->disconnectFromHost();
        emit disconnected();
    }
}

void SmtpProtocolManager::onHbMailSent(const QString &hbId, int mailId)
{
    // Only looked up, not taken, so that onMailSent() still finds the message if it runs after
    // this.
    const MimeMessage message = m_queue.value(mailId);
    emit hbMailSent(hbId, message.profileId(), message.id());
}

void SmtpProtocolManager::onMailFailed(int mailId, int code, const QByteArray &msg)
{
    logger.error(this) << "Message " << mailId << " was failed with code: " << code << " and msg: " << msg
                       << " from profile " << m_profileId;
    // Taken out before the signal goes out, so slots see a queue without this message and a later
    // onDisconnected() does not send it again.
    emit messageFailed(takeQueued(mailId), code, msg);
    if (m_queue.isEmpty() && m_resend.isEmpty())
        m_client->disconnectFromHost();
}

void SmtpProtocolManager::onRecipientRejected(int mailId, const QString &address, const QByteArray &msg)
{
    logger.warn(this) << "Recipient " << address << " was rejected in message " << mailId << " with msg " << msg
                      << " from profile " << m_profileId;
    // One refused address removes the whole message from the queue, not just that recipient.
    emit recipientRejected(takeQueued(mailId), address, msg);
    if (m_queue.isEmpty() && m_resend.isEmpty())
        m_client->disconnectFromHost();
}

void SmtpProtocolManager::onSenderRejected(int mailId, const QString &address, const QByteArray &msg)
{
    logger.warn(this) << "Sender " << address << " was rejected in message " << mailId << " with msg " << msg
                      << " from profile " << m_profileId;
    emit senderRejected(takeQueued(mailId), address, msg);
    if (m_queue.isEmpty() && m_resend.isEmpty())
        m_client->disconnectFromHost();
}

void SmtpProtocolManager::onMailAnswerLost(int mailId)
{
    // This has to happen before onDisconnected() runs, since that sends again whatever is still in
    // m_queue, and the server may already have accepted this message.
    const MimeMessage message = takeQueued(mailId);
    logger.error(this) << "Message " << mailId << " (id " << message.id()
                       << ") went out but the connection ended before its answer; not sent again in this session"
                       << " from profile " << m_profileId;
    // The client ends the connection itself.
    emit messageUnconfirmed(message);
}
