/*
 * Turns resizes of the row and changes of its buttons into calls of fit(), which decides which
 * buttons show their names. fit() has widthIn() measure each shown button with and without its
 * name, counts how many must yield, and lets setStyle() switch them. The constructor fits once, so
 * the row is right before the first event.
 */
#include "ToolButtonRow.h"

#include <QEvent>
#include <QLayout>
#include <QToolButton>

ToolButtonRow::ToolButtonRow(QWidget *row, const QList<QToolButton *> &yieldOrder)
    : QObject(row)
    , m_row(row)
    , m_buttons(yieldOrder)
    , m_probe(new QToolButton(row))
{
    // In the row's style and style sheets, out of its layout.
    m_probe->hide();
    row->installEventFilter(this);
    for (QToolButton *button : qAsConst(m_buttons))
        button->installEventFilter(this);
    fit();
}

bool ToolButtonRow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == m_row)
            fit();
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        if (watched != m_row)
            fit();
        break;
    default:
        break;
    }
    // The base class answers false, so each event still reaches its widget.
    return QObject::eventFilter(watched, event);
}

int ToolButtonRow::widthIn(QToolButton *button, Qt::ToolButtonStyle style)
{
    if (button->toolButtonStyle() == style)
        return qMax(button->minimumSizeHint().width(), button->minimumWidth());
    // The probe takes on the button's look, so that measuring another style changes nothing on the
    // button itself.
    m_probe->setFont(button->font());
    m_probe->setIcon(button->icon());
    m_probe->setIconSize(button->iconSize());
    m_probe->setText(button->text());
    m_probe->setAutoRaise(button->autoRaise());
    m_probe->setPopupMode(button->popupMode());
    m_probe->setToolButtonStyle(style);
    return qMax(m_probe->minimumSizeHint().width(), button->minimumWidth());
}

void ToolButtonRow::setStyle(QToolButton *button, Qt::ToolButtonStyle style)
{
    button->setToolButtonStyle(style);
    // Only an empty tooltip is filled, and m_namedByTip remembers which, so that a tooltip set
    // elsewhere is not cleared when the name shows again.
    if (style == Qt::ToolButtonIconOnly && button->toolTip().isEmpty()) {
        button->setToolTip(button->text());
        m_namedByTip.insert(button);
    } else if (style != Qt::ToolButtonIconOnly && m_namedByTip.remove(button)) {
        button->setToolTip(QString());
    }
}

void ToolButtonRow::fit()
{
    QLayout *layout = m_row->layout();
    // Styles set below come back here through the buttons' events.
    if (!layout || m_fitting)
        return;
    m_fitting = true;
    struct Shown
    {
        QToolButton *button;
        int named;
        int iconOnly;
    };
    QList<Shown> shown;
    // What the rest of the row takes: margins, spacing, other items.
    int rest = layout->minimumSize().width();
    for (QToolButton *button : qAsConst(m_buttons)) {
        const int index = layout->indexOf(button);
        if (button->isHidden() || index < 0)
            continue;
        // Without the button's present share, the rest does not depend on the style it has now.
        rest -= layout->itemAt(index)->minimumSize().width();
        shown.append(
            { button, widthIn(button, Qt::ToolButtonTextBesideIcon), widthIn(button, Qt::ToolButtonIconOnly) });
    }
    const int available = m_row->contentsRect().width();
    int needed = rest;
    int iconsOnly = rest;
    for (const Shown &one : qAsConst(shown)) {
        needed += one.named;
        iconsOnly += one.iconOnly;
    }
    // With a rest of 20, 200 available and three buttons of 80 named and 30 as icons, needed goes
    // 260, 210, 160: the first two yield. The loop also ends when all have yielded, fitting or
    // not.
    int yielded = 0;
    while (needed > available && yielded < shown.size()) {
        needed -= shown.at(yielded).named - shown.at(yielded).iconOnly;
        ++yielded;
    }
    for (int i = 0; i < shown.size(); ++i)
        setStyle(shown.at(i).button, i < yielded ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    const QMargins margins = m_row->contentsMargins();
    // contentsRect() left the margins out above, so they are added back here: 110 plus margins in
    // that example.
    m_row->setMinimumWidth(iconsOnly + margins.left() + margins.right());
    // The buttons take their new widths now, not at the next turn of the
    // event loop: what reads the row meanwhile sees it as shown.
    layout->activate();
    m_fitting = false;
}
