#pragma once

#include <QStringList>

class DbManager;

// Adds each correspondent of a sent or received message to the collected
// address book, unless a contact with that home address exists already.
namespace AddressCollector {
void collect(DbManager *db, const QStringList &addresses);
}
