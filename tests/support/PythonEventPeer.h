#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// A fake peer played by one of our Python scripts under Debian's python3: it
// prints "PORT <n>" once it listens, then one event line per thing it saw
// ("TOKEN ok", "HELLO 1"), and takes command lines on its standard input,
// answering each with a line starting with DONE; it stops at the end of its
// input. Its standard error goes to a log file. Stopped by the destructor.
class PythonEventPeer : public QObject
{
    Q_OBJECT
public:
    // `name` stands in the error text ("no port from the <name>: <log>").
    PythonEventPeer(const QString &name, const QString &logFile, QObject *parent = nullptr);
    ~PythonEventPeer() override;

    // Starts python3 with args (the script first) and runs the event loop
    // until the peer names its port; false, with errorText(), when it does
    // not within timeoutMs (the peer is stopped then).
    bool start(const QStringList &args, int timeoutMs);
    void stop();
    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }
    void setErrorText(const QString &error) { m_error = error; }
    QString serverLog() const;

    // Writes a command line and waits up to ms until the peer took it.
    void command(const QByteArray &line, int ms);

    QStringList events() const { return m_events; }
    QStringList eventsWith(const QString &prefix) const;
    int eventCount(const QString &prefix) const { return eventsWith(prefix).size(); }
    // Runs the event loop until `count` events start with prefix, or ms passed.
    bool waitForEvent(const QString &prefix, int count, int ms);
    void clearEvents() { m_events.clear(); }

private:
    void readEvents();

    QString m_name;
    QString m_logFile;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QStringList m_events;
    QByteArray m_pending;
};
