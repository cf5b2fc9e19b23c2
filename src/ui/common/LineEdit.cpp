/*
 * Lays a tool button over the line edit and keeps it in step with the text and the size. A text
 * change shows or hides the button and renews the padding; a resize moves it back to the right
 * edge.
 */
#include "LineEdit.h"

#include "Pictures.h"

#include <QStyle>
#include <QToolButton>

LineEdit::LineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    initPictures();
    clearButton = new QToolButton(this);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    const QPixmap pixmap(QStringLiteral(":/res/images/clear-search.png"));
    clearButton->setIcon(QIcon(pixmap));
    clearButton->setIconSize(pixmap.size());
    clearButton->setCursor(Qt::PointingHandCursor);
    clearButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    clearButton->hide();
    // Connected before clearClicked, and Qt calls in the order of connection, so listeners of
    // clearClicked find the text already empty.
    connect(clearButton, SIGNAL(clicked()), this, SLOT(clear()));
    connect(clearButton, SIGNAL(clicked()), this, SIGNAL(clearClicked()));
    connect(this, SIGNAL(textChanged(QString)), this, SLOT(updateCloseButton(QString)));
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int buttonHeight = clearButton->sizeHint().height();
    const QSize hint = minimumSizeHint();
    // Room for the button, both frames and 2 spare pixels: a 16 pixel button with a frame of 2
    // needs 22.
    setMinimumSize(qMax(hint.width(), buttonHeight + frame * 2 + 2), qMax(hint.height(), buttonHeight + frame * 2 + 2));
}

void LineEdit::updateCloseButton(const QString &text)
{
    clearButton->setVisible(!text.isEmpty());
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    // Keeps typed text from running under the button.
    setStyleSheet(
        QStringLiteral("QLineEdit { padding-right: %1px; } ").arg(clearButton->sizeHint().width() + frame + 1));
}

void LineEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    const QSize size = clearButton->sizeHint();
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QRect r = rect();
    // bottom() is one less than the height, hence the + 1: a 16 pixel button in a 30 pixel box
    // lands at y = 7.
    clearButton->move(r.right() - frame - size.width(), (r.bottom() + 1 - size.height()) / 2);
}
