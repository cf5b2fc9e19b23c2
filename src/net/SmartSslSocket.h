#pragma once

#include <QSslSocket>

class QTimer;

// A TLS client socket that disconnects itself after a time without traffic.
// The owner starts the timer when it begins a connection attempt; every
// write and every arrival pushes the deadline back.
class SmartSslSocket : public QSslSocket
{
    Q_OBJECT
public:
    explicit SmartSslSocket(QObject *parent = nullptr);
    ~SmartSslSocket() override;

    // Inactivity time-out in milliseconds (300000 unless set); takes effect
    // at the next start.
    void setTimeout(int msec) { m_timeout = msec; }
    int timeout() const { return m_timeout; }
    bool isTimerActive() const;

public slots:
    void restartTimer();
    void startTimer();
    void stopTimer();
    void smartDisconnect();

private:
    QTimer *m_timer;
    int m_timeout = 300000;
};
