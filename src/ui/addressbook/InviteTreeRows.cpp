/*
 * Fills a check-box tree with invitation rows and reads the ticked ones back. Nothing is kept
 * beside the tree items: insertRow writes address, name and check state into the columns that
 * checkedRows later reads, so both depend on the same Column order.
 */
#include "InviteTreeRows.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace InviteTreeRows {

void setUpHeader(QTreeWidget *tree)
{
    QHeaderView *header = tree->header();
    // A stretched last section would override the content-fitting mode set for column 2 below.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(EmailColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(InviteColumn, QHeaderView::ResizeToContents);
}

void insertRow(QTreeWidget *tree, int position, const InviteContact &contact, Qt::CheckState state)
{
    auto *item = new QTreeWidgetItem;
    item->setText(EmailColumn, contact.email);
    item->setText(NameColumn, contact.name);
    // The check state in this role is what makes the column draw a box.
    item->setData(InviteColumn, Qt::CheckStateRole, state);
    // The tree owns the item once it is inserted.
    if (position < 0)
        tree->addTopLevelItem(item);
    else
        tree->insertTopLevelItem(position, item);
}

void setAllRows(QTreeWidget *tree, Qt::CheckState state)
{
    // One completeness check for the whole change is the caller's.
    const QSignalBlocker blocker(tree);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = tree->topLevelItem(row);
        if (item->checkState(InviteColumn) != state)
            item->setCheckState(InviteColumn, state);
    }
    tree->viewport()->update();
}

QList<InviteContact> checkedRows(const QTreeWidget *tree)
{
    QList<InviteContact> rows;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QTreeWidgetItem *item = tree->topLevelItem(row);
        if (item->checkState(InviteColumn) == Qt::Checked)
            rows.append({ item->text(EmailColumn), item->text(NameColumn) });
    }
    return rows;
}

} // namespace InviteTreeRows
