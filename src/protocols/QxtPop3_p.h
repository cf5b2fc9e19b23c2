#pragma once

#include "LineEndWatch.h"
#include "QxtPop3.h"

#include <QAbstractSocket>
#include <QList>
#include <QPointer>
#include <QTimer>

class QxtPop3Private : public QObject
{
    Q_OBJECT
public:
    enum PopState { Disconnected, StartState, Busy, Ready };

    explicit QxtPop3Private(QxtPop3 *q);

    void connectSocket(const QString &host, quint16 port, bool secure);
    void enqueue(QxtPop3Reply *reply);
    // Dispatches one line to whoever is waiting for it.
    void handleLine(const QByteArray &line);
    // Upgrades the connection after a positive STLS answer.
    void requestStartTls();
    // Ends the connection without QUIT once the current event is handled.
    void abortLater();
    void write(const QByteArray &data);
    // Cuts buffer into lines and hands them on; false when reading must stop.
    bool readLines();
    // Hands on the blank lines held from pos up to until, one by one.
    bool handOnHeld(int &pos, int until);
    // Hands one line on; false when reading must stop (connection ended, STLS).
    bool deliver(const QByteArray &line);
    void resetReading();
    // The server sent what we cannot take: the command (or the greeting)
    // fails with why and the connection ends.
    void failReading(const QString &why);

    QxtPop3 *q;
    bool useSecure = false;
    bool startTlsDisabled = false;
    PopState state = Disconnected;
    QByteArray buffer;
    int scanPos = 0; // start of the first line not looked at; held blank lines lie before it
    int searchPos = 0; // where the search for the next line end goes on
    int heldBlankLines = 0;
    int peakBuffered = 0;
    int answerDeadline = QxtPop3::DefaultAnswerDeadline;
    int maxListingEntries = QxtPop3::DefaultMaxListingEntries;
    qint64 maxMessageSize = QxtPop3::DefaultMaxMessageSize;
    qint64 minFreeSpace = QxtPop3::DefaultMinFreeSpace;
    QxtPop3::FreeSpaceProbe freeSpaceProbe;
    QByteArray username;
    QByteArray password;
    QList<QxtPop3Reply *> queue;
    QxtPop3Reply *current = nullptr;
    QSslSocket *socket = nullptr;

    QList<QPointer<QxtPop3Reply>> replies;
    TlsPeerPolicy tlsPolicy;
    QTimer connectTimer;
    int loginTimeout = QxtPop3::DefaultLoginTimeout;
    QByteArray filePassword;
    QByteArray fileSalt;
    bool startTlsRequested = false;

public slots:
    void socketError(QAbstractSocket::SocketError error);
    void disconnected();
    void socketRead();
    void dequeue();
    void terminate(int code);
    void encrypted();
    void authenticated();
    void authenticationFailed(const QByteArray &message);
    void connectTimedOut();

public:
    // The server was silent for the current command's whole time-out: with
    // a CR last in what was received, it ends its lines so and waits for us
    // (malformed); else the command timed out.
    void commandTimedOut(QxtPop3Reply *reply, const QString &why);
};
