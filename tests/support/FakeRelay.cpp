/*
 * Turns Options into the command line of the Python relay, runs it through m_peer and later steers
 * it with short text commands. The order is start(), then the scripted changes, while m_peer
 * collects the events that the tests wait for. The certificate that tests put into their record
 * and the one the relay presents at first both come from the TestCa instance, which is why they
 * match.
 */
#include "FakeRelay.h"

#include "TestCa.h"

#include <QDir>
#include <QFileInfo>

FakeRelay::FakeRelay(const QString &dir, QObject *parent)
    : QObject(parent)
    , m_dir(dir)
    , m_peer(QStringLiteral("relay"), dir + QStringLiteral("/relay.log"))
{
}

FakeRelay::~FakeRelay()
{
    stop();
}

// Does not depend on start(), so a record can be prepared before the relay runs.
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
        m_peer.setErrorText(QStringLiteral("cannot write the certificates"));
        return false;
    }
    const QString tls = m_dir + QStringLiteral("/tls/");
    // The untrusted pair goes to "PMTP" and the CA-signed server pair is the other one, which
    // setCertificate(false) switches to.
    QStringList args { QFileInfo(QStringLiteral(NMC_TEST_DATA_DIR "/../support/FakeRelay.py")).absoluteFilePath(),
        QStringLiteral("--host"), options.host, QStringLiteral("--pmtp-cert"), tls + QStringLiteral("untrusted.pem"),
        QStringLiteral("--pmtp-key"), tls + QStringLiteral("untrusted.key"), QStringLiteral("--other-cert"),
        tls + QStringLiteral("server.pem"), QStringLiteral("--other-key"), tls + QStringLiteral("server.key") };
    for (quint64 session : options.sessions)
        args << QStringLiteral("--session") << QString::number(session);
    for (auto it = options.services.constBegin(); it != options.services.constEnd(); ++it)
        args << QStringLiteral("--service") << QStringLiteral("%1=127.0.0.1:%2").arg(it.key()).arg(it.value());
    // Fault::None adds no argument.
    if (options.fault == Fault::RefuseHello)
        args << QStringLiteral("--fault") << QStringLiteral("refuse-hello");
    else if (options.fault == Fault::SilentHello)
        args << QStringLiteral("--fault") << QStringLiteral("silent");

    // Set before the launch, so host() names the requested address even when start() returns
    // false.
    m_host = options.host;
    return m_peer.start(args, timeoutMs);
}

void FakeRelay::setFault(Fault fault)
{
    // Fault::None is sent as "fault none", which ends an earlier fault.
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
    // Session 7 is sent as "closed 7".
    command("closed " + QByteArray::number(session));
}

void FakeRelay::dropLinks()
{
    command("drop");
}

bool FakeRelay::waitForEvent(const QString &prefix, int count, int ms)
{
    return m_peer.waitForEvent(prefix, count, ms);
}
