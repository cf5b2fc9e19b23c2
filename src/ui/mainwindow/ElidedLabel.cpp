/*
 * Lays the text out anew at each paint, drawing wrapped lines until the height leaves room for
 * just one more, which takes the rest of the text, elided. Whether text was cut is therefore known
 * only after painting, and isElided() tells the state of the last paint.
 */
#include "ElidedLabel.h"

#include <QPainter>
#include <QTextLayout>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QFrame(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

namespace {

// A whole line: some fonts' line spacing is less than their glyphs' ascent
// and descent, which a label of that height would cut.
int lineHeight(const QFontMetrics &metrics)
{
    return qMax(metrics.lineSpacing(), metrics.height());
}

} // namespace

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // At most 40 characters count, so a long text does not ask for a huge width.
    return QSize(metrics.horizontalAdvance(m_text.left(40)) + 2 * frameWidth(), lineHeight(metrics) + 2 * frameWidth());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, lineHeight(fontMetrics()) + 2 * frameWidth());
}

void ElidedLabel::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QFontMetrics metrics = painter.fontMetrics();
    const int spacing = metrics.lineSpacing();
    int y = 0;
    bool elided = false;
    QTextLayout layout(m_text, painter.font());
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        // True when no further full line fits below this one: with spacing 20 and height 50, the
        // line at y 20 is the last.
        if (height() < y + 2 * spacing) {
            const QString rest = m_text.mid(line.textStart());
            painter.drawText(QPoint(0, y + metrics.ascent()), metrics.elidedText(rest, Qt::ElideRight, width()));
            // Another line after this one means the text did not fit.
            elided = layout.createLine().isValid();
            break;
        }
        line.draw(&painter, QPoint(0, y));
        y += spacing;
    }
    layout.endLayout();
    // Emitted during painting, and only on a change.
    if (elided != m_elided) {
        m_elided = elided;
        emit elisionChanged(elided);
    }
}
