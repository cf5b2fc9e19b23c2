#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the log lines written while it lives (all threads), in place of
// the message handler that was installed.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Every line so far, and those that hold text.
    QStringList lines() const;
    QStringList linesWith(const QString &text) const;
    // Lines of one message type (QtWarningMsg for WARN, QtCriticalMsg for ERROR) that hold text.
    QStringList linesWith(QtMsgType type, const QString &text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};
