#pragma once

#include "InviteContact.h"

#include <qnamespace.h>

class QTreeWidget;

// The address tree of the invitation wizard's address and confirmation
// pages: column 0 the address, 1 the name, 2 the check state.
namespace InviteTreeRows {

enum Column { EmailColumn = 0, NameColumn = 1, InviteColumn = 2 };

// Columns 0 and 1 stretch, column 2 fits its contents.
void setUpHeader(QTreeWidget *tree);
// Inserts a row at the position (-1 appends).
void insertRow(QTreeWidget *tree, int position, const InviteContact &contact, Qt::CheckState state);
// Gives every row the state (rows already in it are left alone).
void setAllRows(QTreeWidget *tree, Qt::CheckState state);
// The checked rows from the top.
QList<InviteContact> checkedRows(const QTreeWidget *tree);

} // namespace InviteTreeRows
