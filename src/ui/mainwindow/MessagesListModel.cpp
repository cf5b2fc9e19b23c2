/*
 * Holds the message list's rows as owned MessageItem pointers and hands those same pointers to
 * views and delegates through the display role. Items enter through addItem(), insertRows() or
 * setData(), and are deleted when replaced, removed or cleared, or with the model; a pointer got
 * from here must not be kept beyond that. Sorting reorders the pointers without copying items, and
 * its column is shared by all instances of the model.
 */
#include "MessagesListModel.h"

#include "MessageItem.h"

#include <QDataStream>
#include <QMimeData>

#include <algorithm>

namespace {

// File-wide because before() is a plain comparison function with no access to a model. Sorting one
// model therefore changes what sortColumn() reports for all of them.
int s_sortColumn = 9;

const QString mimeType = QStringLiteral("application/x-qabstractitemmodeldatalist");

// a before b in descending order.
bool before(const MessageItem *a, const MessageItem *b)
{
    // The cases are view column numbers as in MessageTableLayout; a column without its own case is
    // ordered by sending date. Each comparison is strict, so equal items give false both ways, as
    // std::stable_sort requires.
    switch (s_sortColumn) {
    case 0:
        return a->isMarked() && !b->isMarked();
    case 2:
        return a->hasAttachments() && !b->hasAttachments();
    case 3:
        return a->subject().compare(b->subject(), Qt::CaseInsensitive) > 0;
    case 4:
        return a->fromAddress().compare(b->fromAddress(), Qt::CaseInsensitive) > 0;
    case 11:
        return !a->isRead() && b->isRead();
    default:
        return a->sendingDate() > b->sendingDate();
    }
}

} // namespace

MessagesListModel::MessagesListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    qRegisterMetaType<MessageItem *>("MessageItem *");
}

MessagesListModel::~MessagesListModel()
{
    qDeleteAll(m_items);
}

int MessagesListModel::sortColumn()
{
    return s_sortColumn;
}

int MessagesListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

QVariant MessagesListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size() || role != Qt::DisplayRole)
        return QVariant();
    // The variant carries the pointer only; the model still owns the item.
    return QVariant::fromValue(m_items.at(index.row()));
}

bool MessagesListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_items.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    // A value that holds no item becomes null, which empties the slot.
    MessageItem *item = value.canConvert<MessageItem *>() ? value.value<MessageItem *>() : nullptr;
    MessageItem *&slot = m_items[index.row()];
    // Storing the pointer already in the slot must not delete it, or the row would keep a dangling
    // pointer. This lets a caller change an item in place and set it again just to emit
    // dataChanged().
    if (slot != item)
        delete slot;
    slot = item;
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags MessagesListModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the empty area of the view, so drops are accepted there too.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

bool MessagesListModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // With 5 items, row 9 becomes 5 and row -1 becomes 0, so the range announced to the views fits
    // the list.
    row = qBound(0, row, m_items.size());
    if (count <= 0)
        return true;
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i)
        m_items.insert(row, new MessageItem);
    endInsertRows();
    return true;
}

bool MessagesListModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (row < 0 || count <= 0 || row >= m_items.size())
        return true;
    // The count is cut at the end of the list: with 5 items, row 3 and count 4 give last = 4, and
    // two rows go.
    const int last = qMin(row + count, m_items.size()) - 1;
    beginRemoveRows(parent, row, last);
    // Going backwards keeps the remaining row numbers valid while items are taken out.
    for (int i = last; i >= row; --i)
        delete m_items.takeAt(i);
    endRemoveRows();
    return true;
}

QStringList MessagesListModel::mimeTypes() const
{
    return { mimeType };
}

QMimeData *MessagesListModel::mimeData(const QModelIndexList &indexes) const
{
    // The caller takes ownership of the returned object, as usual for mimeData().
    auto *mime = new QMimeData;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    for (const QModelIndex &index : indexes) {
        if (index.isValid())
            stream << index.data(Qt::DisplayRole).toString();
    }
    mime->setData(mimeType, bytes);
    return mime;
}

void MessagesListModel::sort(int column, Qt::SortOrder order)
{
    s_sortColumn = column;
    emit layoutAboutToBeChanged();
    // Sorts a copy, because the old order is still needed below to find which item each persistent
    // index pointed to.
    QList<MessageItem *> sorted = m_items;
    // Ascending swaps the arguments instead of reversing the result, so equal items keep their
    // previous relative order in both directions.
    if (order == Qt::DescendingOrder)
        std::stable_sort(sorted.begin(), sorted.end(), before);
    else
        std::stable_sort(
            sorted.begin(), sorted.end(), [](const MessageItem *a, const MessageItem *b) { return before(b, a); });
    // Every persistent index follows its item to its new row.
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex &index : persistent) {
        // If the item at old row 0 is sorted to row 3, an index at row 0 becomes one at row 3, and
        // selection and current row stay on the same message.
        const int row = index.row() >= 0 && index.row() < m_items.size() ? sorted.indexOf(m_items.at(index.row())) : -1;
        moved << (row >= 0 ? createIndex(row, index.column()) : QModelIndex());
    }
    m_items = sorted;
    changePersistentIndexList(persistent, moved);
    emit layoutChanged();
}

// Takes ownership of the item.
void MessagesListModel::addItem(MessageItem *item)
{
    const int row = m_items.size();
    beginInsertRows(QModelIndex(), row, row);
    m_items.append(item);
    endInsertRows();
}

void MessagesListModel::clear()
{
    // An empty list has no valid row range to announce: the last row would be -1.
    if (m_items.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_items.size() - 1);
    qDeleteAll(m_items);
    m_items.clear();
    endRemoveRows();
}

MessageItem *MessagesListModel::item(int row) const
{
    return row >= 0 && row < m_items.size() ? m_items.at(row) : nullptr;
}

MessageItem *MessagesListModel::item(const QModelIndex &index) const
{
    return index.isValid() ? item(index.row()) : nullptr;
}

QModelIndexList MessagesListModel::indexesOfEmail(int emailId) const
{
    QModelIndexList indexes;
    if (emailId <= 0)
        return indexes;
    for (int row = 0; row < m_items.size(); ++row) {
        // The search goes on after a match, since the same message may stand in several rows; the
        // null test covers slots emptied by setData().
        if (m_items.at(row) && m_items.at(row)->id() == emailId)
            indexes << index(row, 0);
    }
    return indexes;
}
