#pragma once

#include "QxtMailMessage.h"
#include "QxtSmtp.h"
#include "SmtpDataEncoder.h"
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

class QxtSmtpPrivate : public QObject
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
    // MaxReplyLines, MaxReplyBytes: the most lines, and bytes with their line
    // ends, of one reply; a server that goes past them ends the connection.
    // ReadPiece: received bytes taken from the socket at a time.
    enum {
        BodyWindow = 64 * 1024,
        BodyTurn = 256 * 1024,
        MaxReplyLines = 256,
        MaxReplyBytes = 16 * 1024,
        ReadPiece = 16 * 1024,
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
    QByteArray buffer;
    int bufferPos = 0; // lines before this offset of buffer are read
    int peakBuffered = 0; // the most received bytes held at one time
    QByteArray username;
    QByteArray password;
    QByteArray localName; // empty: the address literal of the connection
    QHash<QString, QString> extensions;
    TlsPeerPolicy tlsPolicy;
    QTimer connectTimer;
    QTimer answerTimer;
    QTimer replyDeadline; // of the whole reply due
    QxtSmtp::AnswerTimeouts answerTimeouts;
    bool answerTimerUpdateQueued = false;
    QList<QByteArray> replyLines; // of the reply being read, before its last line
    int replyLineCount = 0; // lines of the reply being read (the greeting's too)
    int replyBytes = 0; // their bytes, line ends included
    int repliesDue = 0; // to the commands handed to the socket (and the greeting)
    int heldReplies = 0; // to the commands held in outgoing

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
    void onAnswerTimeout();
    void onReplyDeadline();

public:
    void startConnection(const QString &host, quint16 port, bool secure);
    // The state of a new connection, the socket closed.
    void resetConnection(bool secure);
    // Silence allowed in the current state; 0 when no answer is due.
    int answerTimeout() const;
    // (Re)starts the answer timer for the current state, or stops it; starts
    // the deadline of the reply due, or stops it when none is.
    void updateAnswerTimer();
    // A reply or its silence took too long: the connection ends.
    void giveUpWaiting();
    // The same once the current event is handled, when the state is final.
    void queueAnswerTimerUpdate();
    void write(const QByteArray &data);
    // Sends data now: straight to the descriptor on a plain connection whose
    // socket holds nothing unsent, else through the socket, flushed.
    void sendNow(const QByteArray &data);
    // Hands the commands held back during a read to the socket and flushes it.
    void releaseOutgoing();
    void finishRead();
    void readLines();
    // Collects the lines of a reply; the last one hands the reply on.
    void takeLine(const QByteArray &line);
    // The reply due is in: counted off, its bounds and deadline start again.
    void replyTaken();
    // A reply past its bounds ends the connection.
    void answerTooLong();
    // A whole reply: to the command it answers, or a protocol error.
    void takeReply(const QList<QByteArray> &lines);
    // Whether a reply with this code can answer the command of the state.
    bool replyFits(const QByteArray &code) const;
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
