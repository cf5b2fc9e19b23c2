/*
 * Installs itself as an event filter on the given widgets and turns each mouse move into a
 * RAND_seed() call. start() drops an earlier set and resets the count, and eventFilter() calls
 * stop() itself once the limit is passed. A non-empty m_watched means running; release() empties
 * it for stop(), start() and the destructor alike.
 */
#include "RandSeeder.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QWidget>
#include <QtEndian>

#include <openssl/rand.h>

#include <cstdlib>

namespace {
constexpr int kMinimumLimit = 512;
}

RandSeeder::RandSeeder()
{
    std::srand(static_cast<unsigned>(QDateTime::currentSecsSinceEpoch()));
}

RandSeeder::~RandSeeder()
{
    release();
}

void RandSeeder::start(const QList<QWidget *> &widgets, int limit)
{
    release();
    m_count = 0;
    // A limit of 100 becomes 512, and the run then ends on move 513.
    m_limit = qMax(limit, kMinimumLimit);
    for (QWidget *widget : widgets) {
        if (!widget)
            continue;
        // The old tracking setting must be read before it is switched on below, as release() puts
        // it back.
        m_watched.append({ widget, widget->testAttribute(Qt::WA_MouseTracking) });
        widget->installEventFilter(this);
        widget->setMouseTracking(true);
    }
}

void RandSeeder::stop()
{
    release();
    emit stopped();
}

void RandSeeder::release()
{
    for (const Watched &watched : qAsConst(m_watched)) {
        // The QPointer is null when the widget was destroyed while watched.
        if (!watched.widget)
            continue;
        watched.widget->setMouseTracking(watched.hadTracking);
        watched.widget->removeEventFilter(this);
    }
    m_watched.clear();
}

quint32 RandSeeder::mix(quint32 v, int op, int x, int y)
{
    // Negative coordinates wrap: mix(10, 1, -3, 5) adds 4294967293 and 5 and gives 12.
    const quint32 ux = static_cast<quint32>(x);
    const quint32 uy = static_cast<quint32>(y);
    switch (op) {
    case 0:
        return v * ux * uy;
    case 1:
        return v + ux + uy;
    default:
        return v - ux - uy;
    }
}

bool RandSeeder::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() != QEvent::MouseMove)
        return QObject::eventFilter(object, event);

    const QPoint position = static_cast<QMouseEvent *>(event)->globalPos();
    quint32 v = static_cast<quint32>(std::rand());
    const int op = std::rand() % 3;
    v = mix(v, op, position.x(), position.y());
    uchar bytes[sizeof(v)];
    qToLittleEndian(v, bytes);
    RAND_seed(bytes, sizeof(bytes));

    ++m_count;
    emit step();
    if (m_count > m_limit)
        stop();
    // False lets the widget handle the move as usual.
    return false;
}
