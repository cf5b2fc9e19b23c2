/*
 * Declares a signal whose body moc must supply through Q_OBJECT.
 */
#pragma once
#include <QObject>

class First : public QObject
{
    Q_OBJECT
signals:
    void fired();
};
