/*
 * Draws a message row by pouring its MessageItem into one reused card widget and rendering that
 * card at the row's position. The card keeps whatever the previous row left in it, so paint() sets
 * every displayed property again before it renders. A row without an item is left unpainted.
 */
#include "MessageItemDelegate.h"

#include "DisplayTexts.h"
#include "MessageItem.h"
#include "MessagesListItemWidget.h"

#include <QPainter>

MessageItemDelegate::MessageItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_widget(new MessagesListItemWidget)
{
}

// Defined here, where MessagesListItemWidget is complete, because the header only forward-declares
// it and unique_ptr needs the full type to delete it.
MessageItemDelegate::~MessageItemDelegate() = default;

QSize MessageItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int height = option.fontMetrics.height();
    // The row height follows the font: a 16 pixel font gives 96, and a 24 pixel font also gives
    // 96.
    return QSize(150, height <= 20 ? 6 * height : 4 * height);
}

void MessageItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const MessageItem *item = index.data(Qt::DisplayRole).value<MessageItem *>();
    if (!item)
        return;
    MessagesListItemWidget *widget = m_widget.get();
    // Ids 2, 3 and 4 of class 1 are outbox, draft and sent in MessageTableLayout's keys; there the
    // recipients are shown instead of the sender.
    const bool outgoing
        = item->folderType() == 1 && (item->folderId() == 3 || item->folderId() == 2 || item->folderId() == 4);
    const bool member = !item->memberSender().isEmpty();
    widget->setAddress(member ? item->memberSender() : outgoing ? item->recipientsText() : item->fromAddress());
    widget->setEmailsCount(item->threadCount());
    QDateTime date = member ? item->memberReceivedDate() : item->sendingDate();
    // A message without a sending date, or a member without a received date, falls back to the
    // message's own received date.
    if (date.isNull())
        date = item->receivedDate();
    widget->setDate(messageDateText(date, MessageDateForm::Card));
    widget->setSubject(item->shownSubject());
    widget->setText(item->shortPreview());
    widget->setRead(item->isRead());
    widget->setAttachmentVisible(item->hasAttachments());
    widget->setFavoriteVisible(item->isMarked());
    widget->setImportance(item->importance());

    QPalette palette = widget->palette();
    QColor background = Qt::white;
    if (opt.state & QStyle::State_Selected)
        background = QColor(51, 153, 255);
    else if (!item->isRead())
        background = QColor(242, 242, 242);
    // Selection wins over the unread grey. The colour reaches the row through DrawWindowBackground
    // in render() below.
    palette.setBrush(QPalette::All, QPalette::Window, background);
    widget->setPalette(palette);

    widget->resize(opt.rect.size());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The card draws from its own origin, so the painter is moved to the row; save() and restore()
    // keep that shift from reaching the next row.
    painter->translate(opt.rect.topLeft());
    widget->render(painter, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter->restore();
}
