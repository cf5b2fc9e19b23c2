/*
 * Runs a Python helper process and turns its standard output into a list of event lines. start()
 * waits until readEvents() has found the port among them; command() and waitForEvent() then wait
 * for later lines. These waits keep the Qt event loop running, because the output arrives through
 * a signal.
 */
#include "PythonEventPeer.h"

#include "AiosmtpdServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

PythonEventPeer::PythonEventPeer(const QString &name, const QString &logFile, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_logFile(logFile)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &PythonEventPeer::readEvents);
}

PythonEventPeer::~PythonEventPeer()
{
    stop();
}

bool PythonEventPeer::start(const QStringList &args, int timeoutMs)
{
    m_process.setStandardErrorFile(m_logFile);
    m_process.start(AiosmtpdServer::pythonPath(), args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start python3: ") + m_process.errorString();
        return false;
    }
    // A fresh deadline, so start() may take up to twice timeoutMs. A helper that exits early ends
    // the wait at once.
    QDeadlineTimer deadline(timeoutMs);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(10);
    if (m_port == 0) {
        m_error = QStringLiteral("no port from the %1: ").arg(m_name) + serverLog();
        stop();
        return false;
    }
    return true;
}

void PythonEventPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The helper sees the end of its input; if it still runs after five seconds it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString PythonEventPeer::serverLog() const
{
    QFile file(m_logFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void PythonEventPeer::readEvents()
{
    m_pending += m_process.readAllStandardOutput();
    int end;
    // An unfinished line stays in m_pending until its newline arrives.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (m_port == 0 && line.startsWith(QLatin1String("PORT ")))
            m_port = quint16(line.mid(5).toUInt());
        else
            m_events.append(line);
    }
}

void PythonEventPeer::command(const QByteArray &line, int ms)
{
    // Counted before the write, so that the DONE of an earlier command is not taken for this
    // one's: with 2 there, the wait is for the third.
    const int done = eventCount(QStringLiteral("DONE"));
    m_process.write(line + '\n');
    waitForEvent(QStringLiteral("DONE"), done + 1, ms);
}

QStringList PythonEventPeer::eventsWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : m_events) {
        if (line.startsWith(prefix))
            found << line;
    }
    return found;
}

bool PythonEventPeer::waitForEvent(const QString &prefix, int count, int ms)
{
    QDeadlineTimer deadline(ms);
    while (eventCount(prefix) < count && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(5);
    // Counted afresh, since the last lines may come in as the process ends. Events from before the
    // call count too.
    return eventCount(prefix) >= count;
}
