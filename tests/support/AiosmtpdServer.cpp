/*
 * Runs a Python SMTP server as a child process and reads back what it stored. start() turns the
 * options into script arguments and returns once the child has printed its port. From then on the
 * two sides share only the output folder, where the accessors look afresh at each call. The
 * child's input pipe stays open while it runs, since closing it is how stop() asks it to end.
 */
#include "AiosmtpdServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

AiosmtpdServer::AiosmtpdServer(const QString &outDir)
    : m_outDir(outDir)
{
}

AiosmtpdServer::~AiosmtpdServer()
{
    stop();
}

QString AiosmtpdServer::pythonPath()
{
    // Debian's interpreter, which sees the python3-aiosmtpd package.
    return QStringLiteral("/usr/bin/python3");
}

QString AiosmtpdServer::scriptPath()
{
    return QFileInfo(QStringLiteral(NMC_TEST_DATA_DIR "/../support/AiosmtpdServer.py")).absoluteFilePath();
}

// Blocks until the port is known. The timeout is applied twice, to the launch and then to the wait
// for the port, so the default of 30000 ms can add up to about a minute.
bool AiosmtpdServer::start(const Options &options, int timeoutMs)
{
    QDir().mkpath(m_outDir);
    // Passed as a list, without a shell, so a folder name with spaces needs no quoting.
    QStringList args { scriptPath(), QStringLiteral("--out"), m_outDir };
    if (options.discard)
        args << QStringLiteral("--discard");
    if (!options.certFile.isEmpty())
        args << QStringLiteral("--cert") << options.certFile << QStringLiteral("--key") << options.keyFile;
    if (options.implicitTls)
        args << QStringLiteral("--implicit-tls");
    if (!options.user.isEmpty())
        args << QStringLiteral("--user") << options.user << QStringLiteral("--password") << options.password;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A file, not a pipe: a pipe nobody reads during a long run fills up and
    // stops the server.
    m_process.setStandardErrorFile(logPath());
    m_process.start(pythonPath(), args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(pythonPath(), m_process.errorString());
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (!deadline.hasExpired()) {
        // Waits in slices of at most 200 ms, or less near the deadline: with 30 ms left it waits
        // 30. When a slice brings nothing, a child that has exited ends the loop early instead of
        // using up the timeout.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(qMin<qint64>(200, deadline.remainingTime())))) {
            if (m_process.state() != QProcess::Running)
                break;
            continue;
        }
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                // "PORT 40123" gives 40123; text that is no number gives 0, which start() returns
                // as a failure.
                m_port = quint16(line.mid(5).toUInt());
                return m_port != 0;
            }
        }
    }
    m_error = QStringLiteral("no port from the server: ") + serverLog();
    stop();
    return false;
}

void AiosmtpdServer::stop()
{
    // Lets the destructor call this again after an explicit stop or a failed start.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the server stops at the end of its input
    // Five seconds for an orderly end, then a kill and up to two more, so a stuck server cannot
    // hang the test.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString AiosmtpdServer::logPath() const
{
    return m_outDir + QStringLiteral("/server.log");
}

QString AiosmtpdServer::serverLog() const
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

int AiosmtpdServer::storedCount() const
{
    // Counts files, not sessions: start() does not empty the folder, so messages of an earlier run
    // in it count too.
    return QDir(m_outDir).entryList({ QStringLiteral("*.eml") }, QDir::Files).size();
}

QByteArray AiosmtpdServer::message(int n) const
{
    QFile file(m_outDir + QStringLiteral("/%1.eml").arg(n));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList AiosmtpdServer::envelope(int n) const
{
    QFile file(m_outDir + QStringLiteral("/%1.env").arg(n));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
