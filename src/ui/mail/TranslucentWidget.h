#pragma once

#include <QWidget>

namespace Ui {
class TranslucentWidget;
}

// The translucent yellow box laid over the picture selected in the editor,
// with a grip at its bottom-right corner that resizes the box.
class TranslucentWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TranslucentWidget(QWidget *parent);
    ~TranslucentWidget() override;

signals:
    void resizeFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::TranslucentWidget *ui;
};
