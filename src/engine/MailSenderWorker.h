#pragma once

#include "EventBase.h"
#include "MimeMessage.h"
#include "ProtocolManager.h"
#include "SessionSetup.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class DbManager;
class QTimer;
class SmtpProtocolManager;
class SubscriptionManager;

// Sends every account's outbox in the background, on a timer and when asked
// through the event bus. A message is locked (is_locked) while a session holds
// it, so no later run picks it up again; each outcome is written back to the
// store and reported to the manager in ProgressEvent and AuthErrorEvent. A
// session that fails (no connection, a time-out, a malformed answer, TLS, a
// refused login) or ends with messages it did not send is reported as an
// error of the account's run (value 0) with why, before its end.
// Lives on its own thread: create it there, call start(), delete it there.
//
// The lock of a message whose session dies with the process stays in the
// store: the worker releases every outbox lock when it starts.
class MailSenderWorker : public QObject
{
    Q_OBJECT
public:
    MailSenderWorker();
    ~MailSenderWorker() override;

    void resendMessagesByTimer();
    bool resendMessages(int profileId, int emailId);
    // True when the message was handed to a session.
    bool sendMessage(int profileId, int emailId);
    bool setEmailLocked(int emailId, bool locked);
    MimeMessage mimeMessageFromEmail(int emailId, bool *ok);
    void collectAddresses(const QStringList &addresses);

    void setSessionSetup(const SessionSetup &setup) { m_sessionSetup = setup; }
    // The account's running session, or null.
    SmtpProtocolManager *session(int profileId) const { return m_sessions.value(profileId); }

public slots:
    void start();
    void stop();
    void onTimerEvent();
    void onMessageSent(EventPtr event);
    void onSettingsChanged(EventPtr event);
    void onStopMessageSent(EventPtr event);

    // The session ended (disconnected): messages it still held did not go
    // out, and the run is told as failed.
    void cleanupInProgress();
    // The session failed: the run is told as failed, with why, and ends.
    void processSessionError(ProtocolManager::ProtocolError error);
    void processSentMessage(const MimeMessage &message);
    void processSentHbMessage(const QString &uid, int profileId, int emailId);
    void processFailedMessage(const MimeMessage &message, int code, const QByteArray &text);
    void processRejectedRecipient(const MimeMessage &message, const QString &address, const QByteArray &text);
    void processRejectedSender(const MimeMessage &message, const QString &address, const QByteArray &text);
    // The message's data went out but its final answer was lost: the server
    // may hold it. It stays in the outbox, locked until its session ends, and
    // the next run sends it again, once.
    void processUnconfirmedMessage(const MimeMessage &message);
    void processAuthError(int profileId);

private:
    int outboxInterval();
    void postProgress(int profileId, int value, int state, const QString &text = QString());
    // Releases the session and its account's locks; the first end of the
    // account's current session is reported, with the failure (if any) as an
    // error of the run before it.
    void endSession(SmtpProtocolManager *session, const QString &failure);

    QTimer *m_timer;
    DbManager *m_db;
    QMap<int, SmtpProtocolManager *> m_sessions;
    QList<SubscriptionManager *> m_subscriptions;
    SessionSetup m_sessionSetup;
};
