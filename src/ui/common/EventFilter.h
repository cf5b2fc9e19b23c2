#pragma once

#include <QObject>

// Installed as an event filter, turns every key press of the watched object
// into keyPressed(key) and swallows it.
class EventFilter : public QObject
{
    Q_OBJECT

public:
    explicit EventFilter(QObject *parent = nullptr);

signals:
    void keyPressed(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
