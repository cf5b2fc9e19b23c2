#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QxtPop3;
class QxtPop3Reply;
class QxtPop3ReplyPrivate;

// The exchange of one command with the server. dialog() is first called with
// an empty array and returns the command line; every later call gets one
// received line (line end included) and returns what to send next, or an empty
// array to send nothing. An exchange ends its command through finish().
class QxtPop3ReplyImpl
{
public:
    explicit QxtPop3ReplyImpl(QxtPop3Reply &reply);
    virtual ~QxtPop3ReplyImpl();
    virtual QByteArray dialog(QByteArray received) = 0;
    // The command ended without completing (time-out, abort): release resources.
    virtual void abandon() { }

protected:
    QxtPop3 *client() const;
    void finish(int status, int code, const QString &errorString = QString());
    // The server sent what the exchange cannot take: the command fails and
    // the connection ends (the rest of the answer would reach the next command).
    void failAndClose(const QString &errorString);
    // A message's data begins: from now on only silence ends the command.
    void dropDeadline();
    QxtPop3Reply &m_reply;
};

// One queued POP3 command, reporting its outcome through finished(int):
// 0 success, 1 time-out, 2 failed (refused by the server or a local failure), 3 aborted.
class QxtPop3Reply : public QObject
{
    Q_OBJECT
public:
    enum Status { Pending = 0, Running = 1, Completed = 2, TimedOut = 3, Error = 4 };
    enum ReturnCode { OK = 0, Timeout = 1, Failed = 2, Aborted = 3 };

    ~QxtPop3Reply() override;

    Status status() const;
    QString errorString() const;
    int timeout() const;
    virtual void cancel();

signals:
    void finished(int code);
    void progress(int percent);

protected:
    QxtPop3Reply(int timeout, QxtPop3 *parent);
    void setImpl(QxtPop3ReplyImpl *impl);

private:
    QxtPop3ReplyPrivate *d;
    friend class QxtPop3ReplyPrivate;
    friend class QxtPop3ReplyImpl;
    friend class QxtPop3Private;
};
