/*
 * Closes a TLS connection that has been quiet for m_timeout milliseconds. startTimer() arms the
 * timer, written or received bytes restart it, and its expiry runs smartDisconnect().
 */
#include "SmartSslSocket.h"

#include "NamedLogger.h"

#include <QTimer>

static NamedLogger logger("SmartSslSocket");

SmartSslSocket::SmartSslSocket(QObject *parent)
    : QSslSocket(parent)
    , m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &SmartSslSocket::smartDisconnect);
    connect(this, &QIODevice::bytesWritten, this, &SmartSslSocket::restartTimer);
    connect(this, &QIODevice::readyRead, this, &SmartSslSocket::restartTimer);
    connect(this, &QAbstractSocket::disconnected, this, &SmartSslSocket::stopTimer);
}

SmartSslSocket::~SmartSslSocket()
{
    // The base class still closes the connection and emits disconnected()
    // after this destructor: no slot of ours may run on what is left.
    disconnect(this, nullptr, this, nullptr);
}

bool SmartSslSocket::isTimerActive() const
{
    return m_timer->isActive();
}

void SmartSslSocket::restartTimer()
{
    // Traffic extends a running timer but does not arm one that was stopped or not yet started.
    if (m_timer->isActive())
        m_timer->start(m_timeout);
}

void SmartSslSocket::startTimer()
{
    logger.trace(this) << "Started";
    m_timer->start(m_timeout);
}

void SmartSslSocket::stopTimer()
{
    logger.trace(this) << "Stopped";
    m_timer->stop();
}

void SmartSslSocket::smartDisconnect()
{
    logger.warn(this) << "timeout" << state();
    // A QTimer repeats by default and could fire again while disconnectFromHost() waits for unsent
    // data.
    m_timer->stop();
    disconnectFromHost();
}
