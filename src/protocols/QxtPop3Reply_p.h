#pragma once

#include "QxtPop3Reply.h"

#include <QTimer>

class QxtPop3ReplyPrivate : public QObject
{
    Q_OBJECT
public:
    QxtPop3ReplyPrivate(QxtPop3Reply *q, int timeout);
    ~QxtPop3ReplyPrivate() override;

    // Marks the command as sent and starts its time-out and, when
    // deadlineMs > 0, the deadline of its whole answer.
    void run(int deadlineMs = 0);
    // Bytes of the answer came: the time-out starts again.
    void restartTimer();
    void finish(int status, int code, const QString &errorString);

    QxtPop3Reply *q;
    QTimer timer;
    QTimer deadline;
    QxtPop3ReplyImpl *impl = nullptr;
    int status = QxtPop3Reply::Pending;
    int timeout = 0;
    QString errorString;

public slots:
    void timedOut();
    void deadlinePassed();
};
