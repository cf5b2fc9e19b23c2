#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A real SMTP server (Debian's python3-aiosmtpd) run by a test or benchmark
// on 127.0.0.1 at a free port, from tests/support/AiosmtpdServer.py. Each
// message it accepts is stored in the output folder as <n>.eml (the data as
// received) and <n>.env (sender, then recipients); a recipient whose address
// begins with "refused" is refused with 550. Stopped by the destructor.
class AiosmtpdServer
{
public:
    struct Options
    {
        QString certFile; // STARTTLS offered and required when set
        QString keyFile;
        bool implicitTls = false; // with a certificate: TLS from the first byte instead of STARTTLS
        QString user; // AUTH required (over TLS when a certificate is set)
        QString password;
        bool discard = false; // count messages only, store nothing
    };

    explicit AiosmtpdServer(const QString &outDir);
    ~AiosmtpdServer();

    static QString pythonPath();
    static QString scriptPath();

    bool start(const Options &options, int timeoutMs = 30000);
    void stop();
    quint16 port() const { return m_port; }
    QString outDir() const { return m_outDir; }
    // Why start() failed.
    QString errorText() const { return m_error; }
    // What the server printed on its error channel.
    QString serverLog() const;

    int storedCount() const;
    QByteArray message(int n) const;
    QStringList envelope(int n) const;

private:
    QString logPath() const;

    QProcess m_process;
    QString m_outDir;
    quint16 m_port = 0;
    QString m_error;
};
