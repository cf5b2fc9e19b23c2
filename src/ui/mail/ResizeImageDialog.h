#pragma once

#include <QDialog>

namespace Ui {
class ResizeImageDialog;
}

// Width and height of a picture, optionally kept in proportion.
class ResizeImageDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ResizeImageDialog(QWidget *parent = nullptr);
    ~ResizeImageDialog() override;

    // The picture's size when the dialog opens (shown within 40..2000).
    void setImageSize(int width, int height);
    int imageWidth() const;
    int imageHeight() const;

public slots:
    void keepRatio(int value);

private:
    Ui::ResizeImageDialog *ui;
    int initialWidth = -1;
    int initialHeight = -1;
};
