#include "TranslucentWidget.h"
#include "ui_TranslucentWidget.h"

#include <QPainter>

TranslucentWidget::TranslucentWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TranslucentWidget)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(windowFlags() | Qt::SubWindow);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(ui->sizeGrip, &SizeGrip::resizeFinished, this, &TranslucentWidget::resizeFinished);
}

TranslucentWidget::~TranslucentWidget()
{
    delete ui;
}

void TranslucentWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 0, 127));
    painter.drawRect(rect());
}
