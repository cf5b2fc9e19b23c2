#pragma once

#include "LineEndWatch.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

class QIODevice;

// Reads an SMTP server's replies for the client: received bytes a piece at a
// time, gathered into lines and whole replies within their bounds, each reply
// matched to the oldest command still unanswered, and the time-outs of
// silence and of a whole reply.
//
// A reply ends with the line that has no "-" after its code (RFC 5321
// 4.2.1); nothing is handed on before that line is in. The greeting is read
// more leniently: only a line with a blank after a 2xx code ends it, other
// lines starting with "2" are passed over.
//
// The client says what it sends (expect, or hold while it handles a read)
// and hands the reader the bytes to read; every reply that can answer the
// oldest unanswered command goes to Client::takeReply. Anything else goes to
// Client::readFailed, and the client ends the connection. Lines end in CRLF
// (RFC 5321 2.3.8): a CR or LF alone makes the answer malformed, at once, or
// for a CR that ends what was received, when the silence allowed runs out
// with that CR still last (LineEndWatch).
class SmtpReplyReader : public QObject
{
    Q_OBJECT
public:
    // MaxReplyLines, MaxReplyBytes: the most lines, and bytes with their line
    // ends, of one reply; a server that goes past them ends the connection.
    // ReadPiece: received bytes taken from the device at a time.
    enum {
        MaxReplyLines = 256,
        MaxReplyBytes = 16 * 1024,
        ReadPiece = 16 * 1024,
    };

    // What may answer a command.
    enum Answer {
        Greeting, // of the connection: a line with a blank after a 2xx code, or a refusal
        Completion, // 2xx, 4xx or 5xx: EHLO, HELO, STARTTLS, MAIL, RCPT, RSET, the end of the data
        Intermediate, // 3xx, 4xx or 5xx: DATA and the resumable RDTR
        AnyAnswer, // 2xx to 5xx: the steps of a login
    };

    enum Failure {
        TooLong, // past MaxReplyLines or MaxReplyBytes
        MixedCodes, // the lines of one reply change their code
        NoCommand, // a reply while none is due
        DoesNotFit, // a reply that cannot answer the oldest command
        Silence, // the server stayed silent longer than the client allows
        Deadline, // a whole reply took longer than its deadline
        Malformed, // a line that does not end in CRLF (a CR or LF alone)
    };

    class Client
    {
    public:
        virtual ~Client() = default;
        // Whether the connection is still read: a reply handed on may end it.
        virtual bool readerOpen() const = 0;
        // Whether the connection is up, for the time-outs.
        virtual bool connectionOpen() const = 0;
        // Silence allowed now; 0 when the client waits for nothing.
        virtual int silenceAllowed() const = 0;
        // A whole reply to the oldest unanswered command. code: its three
        // characters; lines: all its lines, without their line ends.
        virtual void takeReply(const QByteArray &code, const QList<QByteArray> &lines) = 0;
        // The reading cannot go on; line: the reply line concerned, if any.
        virtual void readFailed(SmtpReplyReader::Failure failure, const QByteArray &line) = 0;
    };

    explicit SmtpReplyReader(Client *client);
    ~SmtpReplyReader() override;

    // The deadline of a whole reply: replyMs, or when that is 0, the silence
    // its command is allowed (fallbackMs when that is 0 too).
    void setTimeouts(int replyMs, int fallbackMs);

    // A new connection: nothing received, the greeting due.
    void reset();
    // Commands sent: count replies of this kind are due, after those due already.
    void expect(Answer answer, int count = 1);
    // Commands written while a read is handled, sent once it is done: their
    // replies are not due before release().
    void hold(Answer answer, int count = 1);
    void releaseHeld();
    void dropHeld();
    int repliesDue() const { return m_due.size(); }

    // Reads what the device holds, a piece at a time, and hands on each
    // whole reply; stops when the client's reading is over.
    void readFrom(QIODevice *device);
    // Whether bytes past the last reply handed on were received.
    bool hasUnreadBytes() const { return m_buffer.size() > m_bufferPos; }
    // Whether what was received last is a CR still waiting for its LF.
    bool awaitsLineFeed() const { return LineEndWatch::awaitsLineFeed(m_buffer); }
    void discardUnread();
    // The most received bytes held at one time since reset().
    int peakBufferedBytes() const { return m_peakBuffered; }
    // Lines of the reply being read.
    int replyLineCount() const { return m_replyLineCount; }

    // (Re)starts the silence timer with what the client allows now, or stops
    // it; starts the deadline of the reply due, or stops it when none is.
    void updateTimers();
    // The same once the current event is handled.
    void queueTimerUpdate();
    void stopTimers();

private:
    void onSilence();
    void onDeadline();
    // The offset of the CR that ends the line at m_bufferPos; NotIn when the
    // line is not in yet, Malformed when a CR or LF in it stands alone.
    int nextLineEnd() const;
    void takeLine(const QByteArray &line);
    void takeReply(const QList<QByteArray> &lines);
    // The reply due is in: counted off, its bounds and deadline start again.
    void replyTaken();
    static bool fits(Answer answer, const QByteArray &code);

    Client *m_client;
    QByteArray m_buffer;
    int m_bufferPos = 0; // lines before this offset of m_buffer are read
    int m_peakBuffered = 0;
    QList<QByteArray> m_replyLines; // of the reply being read, before its last line
    int m_replyLineCount = 0; // lines of the reply being read (the greeting's too)
    int m_replyBytes = 0; // their bytes, line ends included
    QList<Answer> m_due; // to the commands handed to the socket (and the greeting)
    QList<Answer> m_held; // to the commands held back
    QTimer m_silenceTimer;
    QTimer m_deadlineTimer; // of the whole reply due
    int m_replyTimeout = 0;
    int m_fallbackTimeout = 0;
    bool m_updateQueued = false;

    enum { NotIn = -1, BadLineEnd = -2 };
};

Q_DECLARE_METATYPE(SmtpReplyReader::Answer)
