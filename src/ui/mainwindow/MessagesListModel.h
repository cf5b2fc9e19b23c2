#pragma once

// The list view's model: one MessageItem per row, carried as a pointer under
// Qt::DisplayRole. The model owns its items.

#include <QAbstractListModel>
#include <QList>

class MessageItem;

class MessagesListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit MessagesListModel(QObject *parent = nullptr);
    ~MessagesListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // Orders by the view's column numbers (11 is the read state); every
    // persistent index stays on its item.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void addItem(MessageItem *item);
    void clear();
    MessageItem *item(int row) const;
    MessageItem *item(const QModelIndex &index) const;
    QModelIndexList indexesOfEmail(int emailId) const;

    // The column of the last sort; 9 before the first.
    static int sortColumn();

private:
    QList<MessageItem *> m_items;
};
