#pragma once

#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "SmtpDataEncoder.h"
#include "SmtpReplyReader.h"
#include "TlsPeerPolicy.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QSslError>
#include <QStringList>
#include <QTimer>

class CryptFileDevice;
class QSslSocket;

class QxtSmtpPrivate : public QObject, public SmtpReplyReader::Client
{
    Q_OBJECT
public:
    enum SmtpState {
        Disconnected,
        StartState,
        EhloSent,
        EhloDone,
        HeloSent,
        StartTlsSent,
        AuthRequestSent,
        AuthUsernameSent,
        AuthSent,
        Authenticated,
        MailToSent,
        RcptAckPending,
        ResumeSent,
        SendingBody,
        BodySent,
        Waiting,
        Resetting,
    };
    // BodyWindow: message data handed to the socket at a time, and the most it
    // may hold unsent before the pump waits for it to drain.
    // BodyTurn: message data sent in one event-loop turn, so that the upload
    // of a large mail never starves the event loop (answers, cancel).
    enum {
        BodyWindow = 64 * 1024,
        BodyTurn = 256 * 1024,
    };

    explicit QxtSmtpPrivate(QxtSmtp *owner);
    ~QxtSmtpPrivate() override;

    static QByteArray extractAddress(const QString &text);

    QxtSmtp *q;
    bool useSecure = false;
    bool startTlsDisabled = false;
    bool authRequired = false;
    SmtpState state = Disconnected;
    int authType = 0; // 1 LOGIN, 2 CRAM-MD5, 3 PLAIN
    QByteArray username;
    QByteArray password;
    QByteArray localName; // empty: the address literal of the connection
    QHash<QString, QString> extensions;
    TlsPeerPolicy tlsPolicy;
    QTimer connectTimer;
    QxtSmtp::AnswerTimeouts answerTimeouts;
    SmtpReplyReader reader { this };

    QList<QPair<int, QxtMailMessage>> pending;
    QStringList recipients;
    int nextId = 0;
    int rcptNumber = 0;
    int rcptAck = 0;
    bool mailAck = false;
    int answered = 0; // answers to MAIL FROM and RCPT TO of the current mail
    bool rejected = false; // the current mail had its sender or a recipient refused
    bool dropAfterReset = false; // the RSET answer ends the current mail
    // The first queued mail's MAIL FROM and RCPT TO went out behind the RSET
    // (PIPELINING): the RSET answer hands over to their answers.
    bool mailAfterReset = false;

    QSslSocket *socket = nullptr;
    CryptFileDevice *contentDevice = nullptr;
    // The next mail's content file, opened while the server takes the
    // current mail's data; used by startMail when it is still that file.
    struct PreparedContent
    {
        CryptFileDevice *device = nullptr;
        int id = 0;
        QByteArray password;
        QByteArray salt;
        QByteArray identity; // of the file when it was opened
    } prepared;
    int currentId = 0;
    QSet<int> cancelled;
    qint64 offset = 0;
    int lineCount = 0;
    QElapsedTimer progressClock;
    qint64 totalSize = 0;
    bool bodyDone = false;
    bool bodyStarted = false;
    bool bodyStartPending = false; // the pump starts once the current read is handled
    bool pumping = false;
    bool pumpQueued = false;
    SmtpDataEncoder encoder;
    QByteArray raw; // content file bytes of one piece, reused
    QByteArray chunk; // reused for every piece of message data
    // The first piece, read and encoded while the server answers DATA, waits
    // in chunk for the go-ahead.
    bool chunkReady = false;
    bool prefillPending = false; // the piece is read once the current read is handled

    // Commands written while the answers of one read are handled go out
    // together when the read is done.
    bool reading = false;
    QByteArray outgoing;

public slots:
    void socketError(QAbstractSocket::SocketError error);
    void socketRead();
    void ehlo();
    void sendNext();
    void onBytesWritten();

public slots: // socket and timer wiring
    void onConnected();
    void onEncrypted();
    void onDisconnected();
    void onSslErrors(const QList<QSslError> &errors);
    void onConnectTimeout();

public:
    void startConnection(const QString &host, quint16 port, bool secure);
    // The state of a new connection, the socket closed.
    void resetConnection(bool secure);
    // The reply reader's view of the dialogue.
    bool readerOpen() const override;
    bool connectionOpen() const override;
    // Silence allowed in the current state; 0 when no answer is due.
    int silenceAllowed() const override;
    // A whole reply: to the command it answers.
    void takeReply(const QByteArray &code, const QList<QByteArray> &lines) override;
    void readFailed(SmtpReplyReader::Failure failure, const QByteArray &line) override;

    // (Re)starts the answer timers for the current state, or stops them.
    void updateAnswerTimer();
    // A reply or its silence took too long: the connection ends.
    void giveUpWaiting();
    // Writes command lines, each answered by a reply of this kind.
    void write(const QByteArray &data, SmtpReplyReader::Answer answer = SmtpReplyReader::Completion);
    // Sends data now: straight to the descriptor on a plain connection whose
    // socket holds nothing unsent, else through the socket, flushed.
    void sendNow(const QByteArray &data);
    // Hands the commands held back during a read to the socket and flushes it.
    void releaseOutgoing();
    void finishRead();
    // code: of the reply; line: its last line; lines: all of them.
    void dispatch(const QByteArray &code, const QByteArray &line, const QList<QByteArray> &lines);
    // A reply that cannot belong where the dialogue stands ends the connection.
    void protocolError(const QByteArray &why, const QByteArray &line);

    // Greeting, EHLO, STARTTLS, login.
    // The name or address literal that EHLO and HELO give.
    QByteArray helloArgument() const;
    void greeting();
    void parseEhlo(const QByteArray &code, const QList<QByteArray> &lines);
    void afterEhlo();
    void startTlsAnswer(const QByteArray &code, const QByteArray &line);
    void authenticate();
    void authCramMd5();
    void authLogin();
    void authPlain();
    void authAnswer(const QByteArray &code, const QByteArray &line);
    void failConnection(const QByteArray &text);
    // When the connection ends with the final answer of a mail due: reports
    // the mail's answer lost and takes it from the queue.
    void reportLostAnswer();
    void failEncryption(const QByteArray &text);
    void failAuthentication(const QByteArray &text);

    // Mail transactions.
    void startMail();
    // Checks the first queued mail, opens its content file and returns its
    // MAIL FROM line (with all RCPT TO lines under PIPELINING); empty, with the
    // failure's code and text, when the mail cannot go out.
    QByteArray mailCommands(int *failCode, QByteArray *failText);
    QByteArray rcptLine(const QString &recipient, const QByteArray &key) const;
    void sendNextRcpt(const QByteArray &code, const QByteArray &line);
    void proceedToData(const QByteArray &code, const QByteArray &line);
    void resumeAnswer(const QByteArray &code, const QByteArray &line);
    void startBody(const QByteArray &code, const QByteArray &line);
    void lineDuringBody(const QByteArray &code, const QByteArray &line);
    void pumpBody();
    // Reads, encodes and sends up to size bytes of the content file (or the
    // piece read ahead); false when the mail failed on the way.
    bool sendBodyChunk(qint64 size);
    // Reads and encodes the next piece of up to size bytes into chunk; false
    // when the content file cannot be read.
    bool fillBodyChunk(qint64 size);
    // Reads the first piece of the data while the server answers DATA.
    void prefillBody();
    void finalAnswer(const QByteArray &code, const QByteArray &line);
    void resetAnswer(const QByteArray &code, const QByteArray &line);
    void writeReset();
    // Reports the first queued mail failed, removes it and goes on with the queue.
    void failMail(int code, const QByteArray &text);
    // Reports the mail under way failed and drops the connection: the server
    // waits for message data that we cannot give.
    void failMailInData(int code, const QByteArray &text);
    void setWrittenConnection(bool on);
    void closeContent(bool removeFile);
    // Opens the content file of the mail after the current one, if any.
    void prepareNextContent();
    // The prepared device for the mail, when it is still the file a fresh
    // open would read with the current key; null otherwise.
    CryptFileDevice *takePreparedContent(int id, const QString &fileName);
    void dropPreparedContent();
    // Closes the current content file and drops the prepared one.
    void releaseContent();
};
