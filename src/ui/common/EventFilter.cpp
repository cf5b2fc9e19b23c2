/*
 * Handles QEvent::KeyPress alone; key releases and other events take QObject's default path and
 * reach the watched object.
 */
#include "EventFilter.h"

#include <QKeyEvent>

EventFilter::EventFilter(QObject *parent)
    : QObject(parent)
{
}

bool EventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        emit keyPressed(static_cast<QKeyEvent *>(event)->key());
        return true;
    }
    return QObject::eventFilter(watched, event);
}
