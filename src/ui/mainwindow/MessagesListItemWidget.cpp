/*
 * Builds the card's labels once in the constructor, then lets the setters replace their contents
 * for each message. An icon at the left stands beside a column of three lines: a top line with
 * count, address, icons and date, then the subject, then the preview text. Optional parts are
 * hidden rather than removed, so the layout closes up around them and a later message can show
 * them again.
 */
#include "MessagesListItemWidget.h"

#include "ElidedLabel.h"
#include "WidgetHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {

QPixmap picture(const QString &path)
{
    // Forces the picture to 16 by 16 even if its sides differ, matching the minimum size of the
    // icon labels.
    return QPixmap(path).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QLabel *iconLabelNamed(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setMinimumSize(16, 16);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void setWeight(QWidget *widget, int weight)
{
    // Works on a copy of the current font so that size and family stay as they were; only the
    // weight changes.
    QFont font = widget->font();
    font.setWeight(weight);
    widget->setFont(font);
}

} // namespace

MessagesListItemWidget::MessagesListItemWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MessagesListItemWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(282, 81);
    // The selector uses the object name set above, so the border applies to the card and not to
    // its child labels. Changing one name without the other loses the line.
    setStyleSheet(QStringLiteral("#MessagesListItemWidget{\n\tborder-top: 1px solid #dfdfdf;\n}"));

    auto *outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setSpacing(3);
    // Only the right margin is kept from the style; the other three are fixed.
    const QMargins margins = outer->contentsMargins();
    outer->setContentsMargins(5, 6, margins.right(), 6);
    iconLabel = iconLabelNamed("iconLabel", this);
    iconLabel->setPixmap(QPixmap(QStringLiteral(":/res/images/icon-unread.png")));
    outer->addWidget(iconLabel);
    auto *column = new QVBoxLayout;
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(3);
    outer->addLayout(column);

    auto *top = new QHBoxLayout;
    top->setObjectName(QStringLiteral("horizontalLayout"));
    emailsCountLabel = new QLabel(this);
    emailsCountLabel->setObjectName(QStringLiteral("emailsCountLabel"));
    addressLabel = new ElidedLabel(this);
    addressLabel->setObjectName(QStringLiteral("addressLabel"));
    setWeight(addressLabel, 75);
    importanceLabel = iconLabelNamed("importanceLabel", this);
    attachmentLabel = iconLabelNamed("attachmentLabel", this);
    favoriteLabel = iconLabelNamed("favoriteLabel", this);
    dateLabel = new QLabel(this);
    dateLabel->setObjectName(QStringLiteral("dateLabel"));
    // A fixed width policy holds the date at its size hint, while the address, with the line's
    // only stretch factor, takes the spare width.
    dateLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    dateLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    dateLabel->setStyleSheet(QStringLiteral("color: rgb(0, 85, 255);"));
    top->addWidget(emailsCountLabel);
    top->addWidget(addressLabel, 3);
    top->addWidget(importanceLabel);
    top->addWidget(attachmentLabel);
    top->addWidget(favoriteLabel);
    top->addWidget(dateLabel);
    column->addLayout(top);

    subjectLabel = new ElidedLabel(this);
    subjectLabel->setObjectName(QStringLiteral("subjectLabel"));
    column->addWidget(subjectLabel);
    textLabel = new ElidedLabel(this);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    textLabel->setStyleSheet(QStringLiteral("color: rgb(74, 74, 74);"));
    QSizePolicy textPolicy = textLabel->sizePolicy();
    // The preview text gets the column's stretch, so extra card height goes to it rather than to
    // the top line or the subject.
    textPolicy.setVerticalStretch(2);
    textLabel->setSizePolicy(textPolicy);
    column->addWidget(textLabel, 2);

    // These two pictures never change; their setters only switch visibility. The importance
    // picture depends on the message and is loaded in setImportance().
    attachmentLabel->setPixmap(picture(QStringLiteral(":/res/images/attachment.png")));
    favoriteLabel->setPixmap(picture(QStringLiteral(":/res/images/favorite.png")));
    setWidgetFontSize(addressLabel, 1);
    setWidgetFontSize(dateLabel, 1);
    setWidgetFontSize(subjectLabel, 1);
    setWidgetFontSize(textLabel, 5);
}

void MessagesListItemWidget::setAddress(const QString &text)
{
    addressLabel->setText(text);
}

void MessagesListItemWidget::setSubject(const QString &text)
{
    subjectLabel->setText(text);
}

void MessagesListItemWidget::setText(const QString &text)
{
    textLabel->setText(text);
}

void MessagesListItemWidget::setDate(const QString &text)
{
    dateLabel->setText(text);
}

void MessagesListItemWidget::setEmailsCount(int count)
{
    // A single message needs no count, so 0 and 1 hide the label, while 3 shows "(3)".
    if (count < 2) {
        emailsCountLabel->clear();
        emailsCountLabel->hide();
        return;
    }
    emailsCountLabel->setText(QStringLiteral("(%1)").arg(count));
    // Needed after an earlier message with a count below 2 has hidden the label.
    emailsCountLabel->show();
}

void MessagesListItemWidget::setRead(bool read)
{
    iconLabel->setPixmap(
        picture(read ? QStringLiteral(":/res/images/icon-read.png") : QStringLiteral(":/res/images/icon-unread.png")));
    // The casts give the list one element type, since ElidedLabel and QLabel pointers would not
    // deduce to a common one. Weight 75 is bold and 50 normal on Qt 5's scale, so unread messages
    // stand out; this also replaces the bold set on the address in the constructor.
    for (QWidget *widget : { static_cast<QWidget *>(addressLabel), static_cast<QWidget *>(emailsCountLabel),
             static_cast<QWidget *>(subjectLabel) })
        setWeight(widget, read ? 50 : 75);
}

void MessagesListItemWidget::setImportance(int importance)
{
    // Importance 1 shows no icon, 2 shows the high one, and any other value shows the low one.
    if (importance == 1) {
        importanceLabel->hide();
        return;
    }
    importanceLabel->setPixmap(picture(importance == 2 ? QStringLiteral(":/res/images/importance-high.png")
                                                       : QStringLiteral(":/res/images/importance-low.png")));
    importanceLabel->show();
}

void MessagesListItemWidget::setAttachmentVisible(bool visible)
{
    attachmentLabel->setVisible(visible);
}

void MessagesListItemWidget::setFavoriteVisible(bool visible)
{
    favoriteLabel->setVisible(visible);
}

void MessagesListItemWidget::paintEvent(QPaintEvent *)
{
    // A plain QWidget subclass does not draw its style sheet box by itself; without this primitive
    // the top border would be missing.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
