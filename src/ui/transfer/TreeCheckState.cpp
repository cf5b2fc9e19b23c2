#include "TreeCheckState.h"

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

} // namespace ImportExportUtils
