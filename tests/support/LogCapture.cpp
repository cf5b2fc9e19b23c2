/*
 * Takes the place of Qt's message handler and appends each message with its type to one static
 * list. A mutex guards the list, as Qt calls the handler on whichever thread logs.
 */
#include "LogCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex s_mutex;
QList<QPair<QtMsgType, QString>> s_lines;

void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    QMutexLocker locker(&s_mutex);
    s_lines.append({ type, text });
}
} // namespace

LogCapture::LogCapture()
{
    // The list outlives the object, so lines of an earlier capture are dropped before the handler
    // goes in.
    clear();
    m_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&s_mutex);
    QStringList result;
    for (const auto &line : qAsConst(s_lines))
        result.append(line.second);
    return result;
}

QStringList LogCapture::linesWith(const QString &text) const
{
    return lines().filter(text);
}

QStringList LogCapture::linesWith(QtMsgType type, const QString &text) const
{
    QMutexLocker locker(&s_mutex);
    QStringList result;
    for (const auto &line : qAsConst(s_lines)) {
        if (line.first == type && line.second.contains(text))
            result.append(line.second);
    }
    return result;
}

void LogCapture::clear()
{
    QMutexLocker locker(&s_mutex);
    s_lines.clear();
}
