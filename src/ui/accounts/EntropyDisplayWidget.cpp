/*
 * Draws its text by hand in the middle of the widget, measuring it again at each paint so that it
 * stays centred after a resize.
 */
#include "EntropyDisplayWidget.h"
#include "ui_EntropyDisplayWidget.h"

#include <QPainter>

EntropyDisplayWidget::EntropyDisplayWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::EntropyDisplayWidget>())
{
    m_ui->setupUi(this);
    m_text = tr("Please move the mouse in random directions to generate the entropy");
}

EntropyDisplayWidget::~EntropyDisplayWidget() = default;

void EntropyDisplayWidget::setText(const QString &text)
{
    m_text = text;
    repaint();
}

void EntropyDisplayWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QRect box = painter.fontMetrics().boundingRect(m_text);
    box.moveCenter(rect().center());
    // Ten pixels on each side keep the centre: a 200 by 16 box becomes 220 by 36.
    box.adjust(-10, -10, 10, 10);
    painter.drawText(box, Qt::AlignCenter, m_text);
}
