#pragma once

#include <QStringList>
#include <Qt>

class QTreeWidget;
class QTreeWidgetItem;

namespace ImportExportUtils {

// The state of a tree item's children taken together: Unchecked when it has
// none or none is Checked, Checked when all are, PartiallyChecked otherwise.
Qt::CheckState childrenCheckState(QTreeWidgetItem *item);

// The data-types tree of the export and import wizards: top-level "Messages"
// (its folders below) and "Contacts" items, told apart by their kind.
enum DataTypeKind { MessagesItem = 0, ContactsItem = 1, FolderItem = 2 };
constexpr int DataTypeKindRole = Qt::UserRole + 1;

// What the tree has checked: whether contacts, and the checked folders.
void selectedDataTypes(const QTreeWidget *tree, bool *contacts, QStringList *folders);

// A click on an item: "Messages" sets all its folders, a folder updates
// "Messages". True when anything at all is still checked.
bool applyDataTypeClick(const QTreeWidget *tree, QTreeWidgetItem *item, int column);

} // namespace ImportExportUtils
