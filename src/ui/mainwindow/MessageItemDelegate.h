#pragma once

// Paints every row of the message list with one shared, off-screen
// MessagesListItemWidget filled from the row's MessageItem.

#include <QStyledItemDelegate>

#include <memory>

class MessagesListItemWidget;

class MessageItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit MessageItemDelegate(QObject *parent = nullptr);
    ~MessageItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    std::unique_ptr<MessagesListItemWidget> m_widget;
};
