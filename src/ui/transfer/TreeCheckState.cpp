/*
 * Keeps the check marks of a two-level tree consistent and reads the choice back from it. A click
 * moves state down from a messages item to its folders, or up from a folder to its parent through
 * childrenCheckState. Reading relies on that: an unchecked top-level item is skipped without a
 * look at its children.
 */
#include "TreeCheckState.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace ImportExportUtils {

Qt::CheckState childrenCheckState(QTreeWidgetItem *item)
{
    if (!item || item->childCount() == 0)
        return Qt::Unchecked;
    int checked = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        if (item->child(i)->checkState(0) == Qt::Checked)
            ++checked;
    }
    if (checked == 0)
        return Qt::Unchecked;
    return checked == item->childCount() ? Qt::Checked : Qt::PartiallyChecked;
}

void selectedDataTypes(const QTreeWidget *tree, bool *contacts, QStringList *folders)
{
    *contacts = false;
    folders->clear();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = tree->topLevelItem(i);
        if (top->checkState(0) == Qt::Unchecked)
            continue;
        const int kind = top->data(0, DataTypeKindRole).toInt();
        if (kind == ContactsItem) {
            *contacts = true;
        } else if (kind == MessagesItem) {
            // A PartiallyChecked parent gets here too, so the folders' own marks decide: with two
            // of three checked, those two names are listed.
            for (int j = 0; j < top->childCount(); ++j) {
                if (top->child(j)->checkState(0) == Qt::Checked)
                    *folders << top->child(j)->text(0);
            }
        }
    }
}

bool applyDataTypeClick(const QTreeWidget *tree, QTreeWidgetItem *item, int column)
{
    const int kind = item->data(0, DataTypeKindRole).toInt();
    if (kind == MessagesItem && item->checkState(column) != Qt::PartiallyChecked) {
        for (int i = 0; i < item->childCount(); ++i)
            item->child(i)->setCheckState(0, item->checkState(column));
    } else if (kind == FolderItem && item->parent()) {
        // Must come before the scan below, which looks at top-level items alone: one checked
        // folder of three makes the parent PartiallyChecked, so the result is true.
        item->parent()->setCheckState(0, childrenCheckState(item->parent()));
    }
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->checkState(0) != Qt::Unchecked)
            return true;
    }
    return false;
}

} // namespace ImportExportUtils
