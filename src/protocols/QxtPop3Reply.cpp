/*
 * Keeps the state shared by the commands: status, error text, the silence timer and the overall
 * deadline. run() starts the timers, and every ending shown here, whether from an exchange, a
 * timer or cancel(), goes through QxtPop3ReplyPrivate::finish() or is handed to the client. The
 * reply owns its private part, which in turn owns the exchange.
 */
#include "QxtPop3Reply.h"
#include "QxtPop3.h"
#include "QxtPop3Reply_p.h"
#include "QxtPop3_p.h"

QxtPop3ReplyImpl::QxtPop3ReplyImpl(QxtPop3Reply &reply)
    : m_reply(reply)
{
}

QxtPop3ReplyImpl::~QxtPop3ReplyImpl() = default;

QxtPop3 *QxtPop3ReplyImpl::client() const
{
    return qobject_cast<QxtPop3 *>(m_reply.parent());
}

void QxtPop3ReplyImpl::finish(int status, int code, const QString &errorString)
{
    m_reply.d->finish(status, code, errorString);
}

void QxtPop3ReplyImpl::failAndClose(const QString &errorString)
{
    // Requested before finish(), because finished() can run foreign slots at once and the
    // connection must already be marked to end by then.
    if (QxtPop3 *pop = client())
        pop->d->abortLater();
    finish(QxtPop3Reply::Error, QxtPop3Reply::Failed, errorString);
}

void QxtPop3ReplyImpl::dropDeadline()
{
    m_reply.d->deadline.stop();
}

QxtPop3ReplyPrivate::QxtPop3ReplyPrivate(QxtPop3Reply *q, int timeout)
    : q(q)
    , timer(this)
    , timeout(timeout)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &QxtPop3ReplyPrivate::timedOut);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &QxtPop3ReplyPrivate::deadlinePassed);
}

QxtPop3ReplyPrivate::~QxtPop3ReplyPrivate()
{
    delete impl;
}

void QxtPop3ReplyPrivate::run(int deadlineMs)
{
    status = QxtPop3Reply::Running;
    timer.start(timeout);
    // With 0 the deadline never starts, and only silence can time the command out.
    if (deadlineMs > 0)
        deadline.start(deadlineMs);
}

void QxtPop3ReplyPrivate::restartTimer()
{
    // A pending or ended command must not get a running timer.
    if (status == QxtPop3Reply::Running)
        timer.start(timeout);
}

void QxtPop3ReplyPrivate::finish(int newStatus, int code, const QString &text)
{
    // Pending is accepted too, so a command can be cancelled before it has run.
    if (status != QxtPop3Reply::Running && status != QxtPop3Reply::Pending)
        return; // ends once
    timer.stop();
    deadline.stop();
    status = newStatus;
    errorString = text;
    // The exchange releases its resources before finished() is emitted, so slots see them already
    // released. The status is set by then as well, which makes a nested finish() return at once.
    if (code != QxtPop3Reply::OK && impl)
        impl->abandon();
    emit q->finished(code);
}

void QxtPop3ReplyPrivate::timedOut()
{
    if (status != QxtPop3Reply::Running)
        return;
    // Silent for the whole time allowed: the client tells a CR still
    // waiting for its LF (a malformed answer) from a time-out.
    if (auto *pop = qobject_cast<QxtPop3 *>(q->parent()))
        pop->d->commandTimedOut(q, QStringLiteral("Command timed out"));
    else
        finish(QxtPop3Reply::TimedOut, QxtPop3Reply::Timeout, QStringLiteral("Command timed out"));
}

void QxtPop3ReplyPrivate::deadlinePassed()
{
    // Unlike the silence time-out, this ends the command directly, without asking the client about
    // a waiting CR.
    if (status == QxtPop3Reply::Running)
        finish(QxtPop3Reply::TimedOut, QxtPop3Reply::Timeout, QStringLiteral("Answer not complete in time"));
}

QxtPop3Reply::QxtPop3Reply(int timeout, QxtPop3 *parent)
    : QObject(parent)
    , d(new QxtPop3ReplyPrivate(this, timeout))
{
}

QxtPop3Reply::~QxtPop3Reply()
{
    delete d;
}

void QxtPop3Reply::setImpl(QxtPop3ReplyImpl *impl)
{
    delete d->impl;
    d->impl = impl;
}

QxtPop3Reply::Status QxtPop3Reply::status() const
{
    return Status(d->status);
}

QString QxtPop3Reply::errorString() const
{
    return d->errorString;
}

int QxtPop3Reply::timeout() const
{
    return d->timeout;
}

void QxtPop3Reply::cancel()
{
    d->finish(Error, Aborted, QStringLiteral("Canceled."));
}
