#pragma once

#include <QLineEdit>

class QToolButton;

// The search box: a line edit with a clear button inside its right edge,
// shown while there is text.
class LineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit LineEdit(QWidget *parent = nullptr);

signals:
    void clearClicked();

private slots:
    void updateCloseButton(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QToolButton *clearButton;
};
