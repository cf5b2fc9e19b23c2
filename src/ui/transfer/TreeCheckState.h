#pragma once

#include <Qt>

class QTreeWidgetItem;

namespace ImportExportUtils {

// The state of a tree item's children taken together: Unchecked when it has
// none or none is Checked, Checked when all are, PartiallyChecked otherwise.
Qt::CheckState childrenCheckState(QTreeWidgetItem *item);

} // namespace ImportExportUtils
