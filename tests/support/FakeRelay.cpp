#include "FakeRelay.h"

#include "AiosmtpdServer.h"
#include "TestCa.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

FakeRelay::FakeRelay(const QString &dir, QObject *parent)
    : QObject(parent)
    , m_dir(dir)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &FakeRelay::readEvents);
}

FakeRelay::~FakeRelay()
{
    stop();
}

QSslCertificate FakeRelay::recordCertificate()
{
    return TestCa::instance().untrustedCertificate;
}

QByteArray FakeRelay::recordCertificatePem()
{
    return TestCa::instance().untrustedCertPem;
}

bool FakeRelay::start(const Options &options, int timeoutMs)
{
    QDir().mkpath(m_dir);
    const TestCa &ca = TestCa::instance();
    if (!ca.writeFiles(m_dir + QStringLiteral("/tls"))) {
        m_error = QStringLiteral("cannot write the certificates");
        return false;
    }
    const QString tls = m_dir + QStringLiteral("/tls/");
    QStringList args { QFileInfo(QStringLiteral(NMC_TEST_DATA_DIR "/../support/FakeRelay.py")).absoluteFilePath(),
        QStringLiteral("--host"), options.host, QStringLiteral("--pmtp-cert"), tls + QStringLiteral("untrusted.pem"),
        QStringLiteral("--pmtp-key"), tls + QStringLiteral("untrusted.key"), QStringLiteral("--other-cert"),
        tls + QStringLiteral("server.pem"), QStringLiteral("--other-key"), tls + QStringLiteral("server.key") };
    for (quint64 session : options.sessions)
        args << QStringLiteral("--session") << QString::number(session);
    for (auto it = options.services.constBegin(); it != options.services.constEnd(); ++it)
        args << QStringLiteral("--service") << QStringLiteral("%1=127.0.0.1:%2").arg(it.key()).arg(it.value());
    if (options.fault == Fault::RefuseHello)
        args << QStringLiteral("--fault") << QStringLiteral("refuse-hello");
    else if (options.fault == Fault::SilentHello)
        args << QStringLiteral("--fault") << QStringLiteral("silent");

    m_host = options.host;
    m_process.setStandardErrorFile(m_dir + QStringLiteral("/relay.log"));
    m_process.start(AiosmtpdServer::pythonPath(), args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start python3: ") + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(10);
    if (m_port == 0) {
        m_error = QStringLiteral("no port from the relay: ") + serverLog();
        stop();
        return false;
    }
    return true;
}

void FakeRelay::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString FakeRelay::serverLog() const
{
    QFile file(m_dir + QStringLiteral("/relay.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void FakeRelay::readEvents()
{
    m_pending += m_process.readAllStandardOutput();
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        if (m_port == 0 && line.startsWith(QLatin1String("PORT ")))
            m_port = quint16(line.mid(5).toUInt());
        else
            m_events.append(line);
    }
}

void FakeRelay::command(const QByteArray &line)
{
    const int done = eventCount(QStringLiteral("DONE"));
    m_process.write(line + '\n');
    waitForEvent(QStringLiteral("DONE"), done + 1);
}

void FakeRelay::setFault(Fault fault)
{
    command(fault == Fault::RefuseHello   ? "fault refuse-hello"
            : fault == Fault::SilentHello ? "fault silent"
                                          : "fault none");
}

void FakeRelay::setCertificate(bool record)
{
    command(record ? "cert record" : "cert other");
}

void FakeRelay::sendClosed(quint64 session)
{
    command("closed " + QByteArray::number(session));
}

void FakeRelay::dropLinks()
{
    command("drop");
}

int FakeRelay::eventCount(const QString &prefix) const
{
    int count = 0;
    for (const QString &line : m_events) {
        if (line.startsWith(prefix))
            ++count;
    }
    return count;
}

bool FakeRelay::waitForEvent(const QString &prefix, int count, int ms)
{
    QDeadlineTimer deadline(ms);
    while (eventCount(prefix) < count && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QTest::qWait(5);
    return eventCount(prefix) >= count;
}
