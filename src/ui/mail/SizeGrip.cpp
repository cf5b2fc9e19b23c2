/*
 * Draws the grip from an image and emits resizeFinished() once the base class has handled the
 * release of the left button.
 */
#include "SizeGrip.h"

#include <QMouseEvent>

SizeGrip::SizeGrip(QWidget *parent)
    : QSizeGrip(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setStyleSheet(QStringLiteral("QSizeGrip {image: url(:/images/grip.png);width: 19px;height: 19px;}"));
}

void SizeGrip::mouseReleaseEvent(QMouseEvent *event)
{
    QSizeGrip::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit resizeFinished();
}
