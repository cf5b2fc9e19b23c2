/*
 * Keeps a picture's width and height boxes in proportion while the user changes either one.
 */
#include "ResizeImageDialog.h"
#include "ui_ResizeImageDialog.h"

#include <QSignalBlocker>

#include <cmath>
#include <limits>

ResizeImageDialog::ResizeImageDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ResizeImageDialog)
{
    ui->setupUi(this);
    connect(ui->widthSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &ResizeImageDialog::keepRatio);
    connect(ui->heightSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &ResizeImageDialog::keepRatio);
}

ResizeImageDialog::~ResizeImageDialog()
{
    delete ui;
}

void ResizeImageDialog::setImageSize(int width, int height)
{
    initialWidth = width;
    initialHeight = height;
    // Without the blockers each setValue() would run keepRatio(), and its result could overwrite
    // the other given value.
    const QSignalBlocker blockWidth(ui->widthSpinBox);
    const QSignalBlocker blockHeight(ui->heightSpinBox);
    ui->widthSpinBox->setValue(width);
    ui->heightSpinBox->setValue(height);
}

int ResizeImageDialog::imageWidth() const
{
    return ui->widthSpinBox->value();
}

int ResizeImageDialog::imageHeight() const
{
    return ui->heightSpinBox->value();
}

void ResizeImageDialog::keepRatio(int value)
{
    auto *box = qobject_cast<QSpinBox *>(sender());
    if (!ui->keepRatioCheckBox->isChecked() || !box)
        return;
    // For 1000 by 500 the ratio is 2, so width 301 gives 150.5 and height 150.
    const double ratio = double(initialWidth) / double(initialHeight);
    const double other = box == ui->widthSpinBox ? value / ratio : value * ratio;
    // A height of 0 makes the ratio infinite, and converting such a product to int is undefined.
    // The lowest int stays instead, and setValue() raises it to the box's minimum.
    int result = std::numeric_limits<int>::min();
    if (std::isfinite(other) && other > double(std::numeric_limits<int>::min())
        && other < double(std::numeric_limits<int>::max()))
        result = int(other); // truncated toward zero
    QSpinBox *target = box == ui->widthSpinBox ? ui->heightSpinBox : ui->widthSpinBox;
    // Otherwise the target's change would recompute the box being edited.
    const QSignalBlocker block(target);
    target->setValue(result);
}
