#pragma once

#include <QList>
#include <QObject>
#include <QSet>

class QToolButton;
class QWidget;

// A row of tool buttons that show their names beside their icons where the
// row's width holds them, and give way where it does not: buttons show their
// icons alone (their names as tooltips), the first of `yieldOrder` first,
// until the row fits. The row never asks for more width than its shown
// buttons take with their icons alone, so it never widens what holds it.
// Hidden buttons take no room; showing or hiding one fits the row again.
class ToolButtonRow : public QObject
{
    Q_OBJECT

public:
    // `row` lays the buttons out; the object lives as the row's child.
    ToolButtonRow(QWidget *row, const QList<QToolButton *> &yieldOrder);

    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The width the row's layout gives the button, in that style.
    int widthIn(QToolButton *button, Qt::ToolButtonStyle style);
    void setStyle(QToolButton *button, Qt::ToolButtonStyle style);

    QWidget *m_row;
    QList<QToolButton *> m_buttons;
    // Measures a button in another style than its own; never shown.
    QToolButton *m_probe;
    // The buttons whose tooltip is their name because they show no name.
    QSet<QToolButton *> m_namedByTip;
    bool m_fitting = false;
};
