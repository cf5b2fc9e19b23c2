#pragma once

// A label that wraps its text over the lines it has room for and ends the
// last one with an ellipsis when the text goes on.

#include <QFrame>

class ElidedLabel : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool isElided READ isElided)

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isElided() const { return m_elided; }
    // One line of the font: a layout never squeezes the text away.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void elisionChanged(bool elided);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    bool m_elided = false;
};
