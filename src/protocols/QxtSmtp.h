#pragma once

#include "LineEndWatch.h"
#include "QxtMailMessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QHostAddress;
class QSslSocket;
class QxtSmtpPrivate;
class TlsPeerPolicy;

// The SMTP client: one connection to one server. Reads the greeting, says
// EHLO (HELO when refused), upgrades with STARTTLS when asked to, logs in
// (CRAM-MD5, LOGIN, or PLAIN over TLS) and then sends the queued mails one
// transaction after the other, with the service's extensions: " KEY=" on
// recipients outside the service and the resumable upload "RDTR".
//
// Whatever the server sends, the client holds little of it: a reply may have
// some hundred lines and some KiB; past that the connection ends.
//
// Every reply is read to its last line before anything is done with it, and
// is taken as the answer to the oldest command still unanswered; a reply
// that cannot be that answer (none is due, its lines change their code, a
// class the command never gets) ends the connection with connectionFailed().
//
// A mail's content file is deleted when the server answers its data
// (whatever the answer) or when the mail is cancelled during its upload;
// otherwise it stays, so that a mail whose final answer was lost goes out
// again with the same bytes, resumed where the server's copy ends.
//
// Every failure is signalled twice: first without, then with the server's
// answer line (the last line of a reply, or a fixed text).
class QxtSmtp : public QObject
{
    Q_OBJECT
public:
    static const int DefaultConnectTimeout = 30000;

    // How long the server may stay silent while an answer is due, after the
    // greeting (RFC 5321 4.5.3.2), and how long any one reply may take in
    // all, however its bytes trickle in. A server that takes longer ends the
    // connection with connectionFailed().
    struct AnswerTimeouts
    {
        int command = 300000; // EHLO, STARTTLS, AUTH, MAIL, RCPT, RSET
        int dataCommand = 120000; // DATA (and the resumable RDTR)
        int dataEnd = 600000; // the upload of the data (without progress) and the answer to the final dot
        // A whole reply, from when it is due to its last line; 0: the time
        // its command may stay unanswered (above; command for the greeting).
        // A CR that ends what the server sent waits for its LF as long as the
        // server may stay silent; still alone then, the server's answer is
        // malformed (lines ending in CR alone).
        int reply = 0;
    };

    explicit QxtSmtp(QObject *parent = nullptr);
    ~QxtSmtp() override;

    QByteArray username() const;
    void setUsername(const QByteArray &username);
    QByteArray password() const;
    void setPassword(const QByteArray &password);
    // Without it, STARTTLS is required: a server that does not offer it or
    // refuses it ends the connection with connectionFailed().
    void setStartTlsDisabled(bool disabled);
    bool startTlsDisabled() const;
    // Who the TLS peer may be; verified chain and host name by default.
    void setTlsPeerPolicy(const TlsPeerPolicy &policy);
    // When set, credentials that cannot be used (no AUTH offered, no mechanism
    // we speak) fail authentication instead of going on without login.
    void setAuthenticationRequired(bool required);
    // Time allowed for the TCP connection ("Socket error timeout" after it).
    void setConnectTimeout(int ms);
    void setAnswerTimeouts(const AnswerTimeouts &timeouts);
    AnswerTimeouts answerTimeouts() const;
    // The name sent with EHLO and HELO. By default the address literal of
    // this end of the connection in use ("[192.0.2.2]", RFC 5321 4.1.3).
    void setLocalName(const QByteArray &name);
    // "[192.0.2.2]", "[IPv6:2001:db8::1]"; "[127.0.0.1]" for no address.
    static QByteArray addressLiteral(const QHostAddress &address);

    QSslSocket *socket() const;

    // A new connection starts with an empty queue.
    void connectToHost(const QString &host, quint16 port);
    void connectToSecureHost(const QString &host, quint16 port);
    // Talks over a plain socket that is connected already (one end of a
    // socket pair, for tests); the greeting is read next.
    void connectToDescriptor(qintptr descriptor);
    void disconnectFromHost();
    // The most received bytes held at one time on this connection.
    int peakBufferedBytes() const;
    // Whether the last byte the server sent is a CR still waiting for its LF
    // (for an owner whose own time-out ran out first).
    bool awaitsLineFeed() const;

    // Queues a mail and returns its id (1, 2, 3 ... per client).
    int send(const QxtMailMessage &mail);
    // Mails not yet under way leave the queue at once; the mail under way is
    // dropped before its data, or with the connection during its upload.
    // Returns the ids it cannot cancel any more (the data is out): they stay
    // queued until their final answer, reported as ever.
    QList<int> cancel(const QList<int> &ids);
    // Ids of the queued mails, the one under way first.
    QList<int> pendingIds() const;

signals:
    void connected();
    void serverAnswered();
    void connectionFailed();
    void connectionFailed(const QByteArray &msg);
    void encrypted();
    void encryptionFailed();
    void encryptionFailed(const QByteArray &msg);
    void authenticated();
    void authenticationFailed();
    void authenticationFailed(const QByteArray &msg);
    void senderRejected(int mailID, const QString &address);
    void senderRejected(int mailID, const QString &address, const QByteArray &msg);
    void recipientRejected(int mailID, const QString &address);
    void recipientRejected(int mailID, const QString &address, const QByteArray &msg);
    void mailFailed(int mailID, int errorCode);
    void mailFailed(int mailID, int errorCode, const QByteArray &msg);
    void mailSent(int mailID);
    void hbMailSent(const QString &hbId, int mailID);
    // The connection ended (closed, timed out, out of step) after the mail's
    // data went out and before its final answer came: the server may hold the
    // mail or not. It leaves the queue; emitted before the connection's end.
    void mailAnswerLost(int mailID);
    void finished();
    void disconnected();

private:
    friend class QxtSmtpPrivate;
    QxtSmtpPrivate *d;
};
