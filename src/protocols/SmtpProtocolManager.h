#pragma once

#include "MimeMessage.h"
#include "ProtocolManager.h"
#include "QxtSmtp.h"

#include <QList>
#include <QMap>

// One SMTP session of one account over QxtSmtp: in mode 1 it sends the
// message set before start() and every message added while it runs; in any
// other mode it checks that the login works and disconnects.
//
// Each message is reported with the whole MimeMessage (messageSent,
// messageFailed, recipientRejected, senderRejected; hbMailSent before
// messageSent when the server names its stored copy). When the connection
// drops with messages still queued, the session emits disconnected() and
// connects again, sending them in their order, unless it already reported an
// error. A message whose data went out and whose final answer was lost with
// the connection is never sent again by the session: it is reported with
// messageUnconfirmed (the server may hold it or not) and left to the owner.
class SmtpProtocolManager : public ProtocolManager
{
    Q_OBJECT
public:
    explicit SmtpProtocolManager(int profileId, QObject *parent = nullptr);
    ~SmtpProtocolManager() override;

    void setMessage(const MimeMessage &message);
    MimeMessage message() const { return m_message; }
    QxtSmtp *client() const { return m_client; }
    // How long the server may stay silent once it has greeted; passed to the client at start().
    void setAnswerTimeouts(const QxtSmtp::AnswerTimeouts &timeouts) { m_answerTimeouts = timeouts; }

    void addMessage(MimeMessage message);
    // Takes the messages out of the session; a message whose data went out
    // already cannot be taken back and stays queued until its answer.
    void cancelMessages(const QList<int> &messageIds);
    // Ids of the messages not yet reported, in sending order.
    QList<int> queuedMessageIds() const;

public slots:
    void start() override;

signals:
    void messageSent(const MimeMessage &message);
    void messageFailed(const MimeMessage &message, int code, const QByteArray &answer);
    void recipientRejected(const MimeMessage &message, const QString &address, const QByteArray &answer);
    void senderRejected(const MimeMessage &message, const QString &address, const QByteArray &answer);
    void messageUnconfirmed(const MimeMessage &message);
    void hbMailSent(const QString &hbId, int profileId, int messageId);

private slots:
    void onDisconnected();
    void onConnected();
    void onAuthenticated();
    void onTimedOut();
    void onMailSent(int mailId);
    void onHbMailSent(const QString &hbId, int mailId);
    void onMailFailed(int mailId, int code, const QByteArray &msg);
    void onRecipientRejected(int mailId, const QString &address, const QByteArray &msg);
    void onSenderRejected(int mailId, const QString &address, const QByteArray &msg);
    void onMailAnswerLost(int mailId);

private:
    void reconnect();
    void sendToClient(MimeMessage message);
    MimeMessage takeQueued(int mailId);

    QxtSmtp *m_client = nullptr;
    QxtSmtp::AnswerTimeouts m_answerTimeouts;
    MimeMessage m_message;
    QMap<int, MimeMessage> m_queue;
    // Messages to send again after the next login, behind m_message.
    QList<MimeMessage> m_resend;
    // m_message waits for the login (not cancelled, not yet handed over).
    bool m_messagePending = false;
};
