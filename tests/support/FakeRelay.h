#pragma once

#include "PythonEventPeer.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QStringList>

// A relay endpoint for tests and benchmarks: tests/support/FakeRelay.py run by
// Debian's python3, written apart from the client's own handler. It listens
// on one of 127.0.0.2-4, answers the relay protocol version 2, and bridges the
// services of its sessions: "PMTP" to a TLS server of its own that presents
// recordCertificate() (TestCa's self-signed one) or, after
// setCertificate(false), TestCa's server certificate; other services to the
// 127.0.0.1 ports given in Options (dovecot, aiosmtpd).
//
// What the client did arrives as events ("HELLO 2", "WATCH 7",
// "CONNECT_TO 7 POP3 12", "DISCONNECTED 100", "LINK closed", ...); faults and
// CLOSED are scripted while it runs. Stopped by the destructor.
class FakeRelay : public QObject
{
    Q_OBJECT
public:
    enum class Fault { None, RefuseHello, SilentHello };

    struct Options
    {
        QString host = QStringLiteral("127.0.0.2");
        QList<quint64> sessions { 1 };
        QMap<QString, quint16> services; // "POP3" -> a port on 127.0.0.1
        Fault fault = Fault::None;
    };

    // dir receives the certificate files and the server's log.
    explicit FakeRelay(const QString &dir, QObject *parent = nullptr);
    ~FakeRelay() override;

    // The certificate "PMTP" presents unless told otherwise: put it into the
    // HomeBridge record.
    static QSslCertificate recordCertificate();
    static QByteArray recordCertificatePem();

    bool start(const Options &options, int timeoutMs = 30000);
    void stop() { m_peer.stop(); }
    QString host() const { return m_host; }
    quint16 port() const { return m_peer.port(); }
    QString errorText() const { return m_peer.errorText(); }
    QString serverLog() const { return m_peer.serverLog(); }

    // Scripted behaviour; each waits until the server took the command.
    void setFault(Fault fault);
    void setCertificate(bool record);
    void sendClosed(quint64 session);
    void dropLinks();

    QStringList events() const { return m_peer.events(); }
    int eventCount(const QString &prefix) const { return m_peer.eventCount(prefix); }
    // Runs the event loop until `count` events start with prefix, or ms passed.
    bool waitForEvent(const QString &prefix, int count = 1, int ms = 10000);
    void clearEvents() { m_peer.clearEvents(); }

private:
    void command(const QByteArray &line) { m_peer.command(line, 10000); }

    QString m_dir;
    QString m_host;
    PythonEventPeer m_peer;
};
