#pragma once

#include "TlsPeerPolicy.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QxtPop3Private;
class QxtPop3Reply;
class QxtPop3UidlReply;
class QxtPop3RetrReply;
class QxtPop3DeleReply;
class QxtPop3TopReply;
class QxtPop3DeleteOutboxReply;
class QxtPop3QuitReply;

// POP3 client. It reads the greeting, logs in by itself (after STLS unless
// that is disabled) and then runs the queued commands strictly one at a time.
// A command that times out ends the connection: POP3 cannot be brought back in
// step once an answer is overdue.
//
// Whatever the server sends, the client holds little of it: an answer line
// longer than MaxLineLength fails the command (or the greeting) and ends the
// connection, and a listing holds at most its entry bound. Besides its
// silence time-out, every answer has an overall deadline, so that a server
// that trickles bytes cannot keep a command alive; the data of a message
// (RETR) is exempt: it may take as long as it keeps arriving.
class QxtPop3 : public QObject
{
    Q_OBJECT
public:
    static const int DefaultConnectTimeout = 30000;
    static const int DefaultLoginTimeout = 200000;
    // Longest answer line taken (RFC 1939 allows 512 octets for a status line).
    static const int MaxLineLength = 64 * 1024;
    // Time allowed for the whole answer of a command but a message's data.
    static const int DefaultAnswerDeadline = 600000;
    // Most entries a unique-id listing may have.
    static const int DefaultMaxListingEntries = 1000000;
    // Largest message retrieved; a larger one is refused before its data.
    // Messages past 2 GiB are taken (they are filed by their header).
    static constexpr qint64 DefaultMaxMessageSize = qint64(4) * 1024 * 1024 * 1024;
    // Free space a retrieval leaves on the disk of its file.
    static constexpr qint64 DefaultMinFreeSpace = qint64(64) * 1024 * 1024;
    // Bytes this process may still write on the file system that holds a
    // path, -1 when unknown.
    using FreeSpaceProbe = std::function<qint64(const QString &path)>;

    explicit QxtPop3(QObject *parent = nullptr);
    ~QxtPop3() override;

    void connectToHost(const QString &host, quint16 port);
    void connectToSecureHost(const QString &host, quint16 port);
    // Talks over a plain socket that is connected already (one end of a
    // socket pair, for tests); the greeting is read next.
    void connectToDescriptor(qintptr descriptor);
    void disconnectFromHost();
    bool isConnected() const;
    // Whether the last byte the server sent is a CR still waiting for its LF.
    // A command whose silence time-out runs out so fails as a malformed
    // answer (lines ending in CR alone), not as a time-out; the owner asks
    // when its own time-out (the greeting's) ran out.
    bool awaitsLineFeed() const;

    void setUsername(const QByteArray &username);
    void setPassword(const QByteArray &password);
    void setStartTlsDisabled(bool disabled);
    void setTlsPolicy(const TlsPeerPolicy &policy);
    // Time allowed for the TCP connection.
    void setConnectTimeout(int ms);
    void setLoginTimeout(int ms);
    // Overall deadline of each answer (0: none).
    void setAnswerDeadline(int ms);
    int answerDeadline() const;
    void setMaxListingEntries(int entries);
    int maxListingEntries() const;
    // The most received bytes held unparsed at one time on this connection.
    int peakBufferedBytes() const;
    // Bounds of a retrieval: the largest message taken (QxtPop3RetrReply
    // refuses one announced larger, and one whose data runs far past its
    // announced size), the free space left on the disk, and how that is
    // measured (by default the file system's own figure).
    void setMaxMessageSize(qint64 bytes);
    qint64 maxMessageSize() const;
    void setMinFreeSpace(qint64 bytes);
    qint64 minFreeSpace() const;
    void setFreeSpaceProbe(const FreeSpaceProbe &probe);
    qint64 freeSpace(const QString &path) const;
    // The bytes this process may write where the path is; -1 when unknown.
    static qint64 fileSystemFreeSpace(const QString &path);
    // Key pair of the encrypted files retrieved messages are written to.
    void setFileKey(const QByteArray &password, const QByteArray &salt);
    QByteArray filePassword() const;
    QByteArray fileSalt() const;

    QxtPop3UidlReply *uidl(int timeout);
    QxtPop3RetrReply *retr(int number, const QString &filePath, int timeout);
    QxtPop3DeleReply *dele(int number, int timeout);
    // TOP number 0: the message's header alone; withSize: its listed size
    // first (LIST number).
    QxtPop3TopReply *top(int number, int timeout, bool withSize = false);
    QxtPop3DeleteOutboxReply *deleteOutbox(const QString &text, int timeout);
    QxtPop3QuitReply *quit(int timeout);

    // Releases the replies that have ended.
    void clearFinishedReplies();

    // command + " " + argument + CRLF; argument-less commands keep the blank.
    static QByteArray buildCommand(const QByteArray &command, const QByteArray &argument);
    static bool isAnswerOk(const QByteArray &answer);
    // What a multi-line answer's exchange got is its end-of-data line, alone
    // or with the blank lines before it (the reader joins them).
    static bool isEndOfData(const QByteArray &received);
    // Values put on a command line must not carry CR, LF or NUL.
    static bool isSafeArgument(const QByteArray &argument);

signals:
    void connected();
    void serverAnswered();
    void connectionFailed(const QByteArray &message);
    void encrypted();
    void encryptionFailed(const QByteArray &message);
    void authenticated();
    void authenticationFailed(const QByteArray &message);
    void disconnected();

private:
    template <typename R> R *enqueue(R *reply);
    QxtPop3Private *d;
    friend class QxtPop3Private;
    friend class QxtPop3ReplyImpl;
    friend class QxtPop3AuthReplyImpl;
    friend class QxtPop3RetrReplyImpl;
    friend class QxtPop3ReplyPrivate;
};
