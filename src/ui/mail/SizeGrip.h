#pragma once

#include <QSizeGrip>

// The overlay's grip; reports the end of a drag.
class SizeGrip : public QSizeGrip
{
    Q_OBJECT
public:
    explicit SizeGrip(QWidget *parent);

signals:
    void resizeFinished();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
