/*
 * Delivers made-up mouse input to a widget without a real pointer. sendEvent() handles each event
 * before it returns, so events can live on the stack and their effects can be checked at once.
 */
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

// Synthetic mouse events sent straight to a widget (through the event filters).
namespace MouseMoves {

inline void move(QWidget *widget, const QPoint &global)
{
    // The local position stays at (3, 3); only the global one changes.
    QMouseEvent event(QEvent::MouseMove, QPointF(3, 3), QPointF(global), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void moves(QWidget *widget, int count)
{
    // Neighbouring points always differ: (100, 50), (101, 57), and at i = 69 y wraps to 53.
    for (int i = 0; i < count; ++i)
        move(widget, QPoint(100 + i % 640, 50 + (i * 7) % 480));
}

inline void press(QWidget *widget)
{
    QMouseEvent down(
        QEvent::MouseButtonPress, QPointF(3, 3), QPointF(30, 30), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
    // The buttons state is already empty on release, as it describes what is still held.
    QMouseEvent up(
        QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(30, 30), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &up);
}

inline void wheel(QWidget *widget)
{
    // An angle delta of 120 is one wheel notch, away from the user.
    QWheelEvent event(QPointF(3, 3), QPointF(30, 30), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace MouseMoves
