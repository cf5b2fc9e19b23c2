/*
 * Runs a one-shot timer while the unread bytes end in CR; each check with such bytes starts it
 * afresh.
 */
#include "LineEndWatch.h"

LineEndWatch::LineEndWatch(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(DefaultGrace);
    connect(&m_timer, &QTimer::timeout, this, &LineEndWatch::loneCarriageReturn);
}

void LineEndWatch::check(const QByteArray &unread)
{
    if (unread.endsWith('\r'))
        m_timer.start();
    else
        m_timer.stop();
}
