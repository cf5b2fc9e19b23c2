/*
 * Turns the watched widget's mouse and key events into signals, emitted before the widget sees the
 * event, except for the paste one. Everything but double clicks goes on to the widget.
 */
#include "WysiwygEventFilter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

WysiwygEventFilter::WysiwygEventFilter(QObject *parent)
    : QObject(parent)
{
}

bool WysiwygEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        emit webViewDoubleClicked(static_cast<QMouseEvent *>(event)->pos());
        return true;
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            emit webViewMousePressed(mouse->pos());
        break;
    }
    case QEvent::MouseMove:
        emit webViewMouseMoved(static_cast<QMouseEvent *>(event)->pos());
        break;
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The zero timer fires once control is back in the event loop, when the page has handled
        // the key. Modifiers must match exactly: Ctrl+Shift+V is not reported.
        if (key->key() == Qt::Key_V && key->modifiers() == Qt::ControlModifier)
            QTimer::singleShot(0, this, &WysiwygEventFilter::paste);
        else if ((key->key() == Qt::Key_Space || key->key() == Qt::Key_Return) && key->modifiers() == Qt::NoModifier)
            emit newWord(key->key());
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
