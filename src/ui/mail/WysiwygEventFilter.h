#pragma once

#include <QObject>
#include <QPoint>

// The editor's first filter on its web view: reports double clicks (and
// keeps them from the page), left presses, moves, Ctrl+V after the page has
// pasted, and Space or Return before the page inserts them.
class WysiwygEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit WysiwygEventFilter(QObject *parent = nullptr);

signals:
    void webViewDoubleClicked(const QPoint &pos);
    void webViewMousePressed(const QPoint &pos);
    void webViewMouseMoved(const QPoint &pos);
    void paste();
    void newWord(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
