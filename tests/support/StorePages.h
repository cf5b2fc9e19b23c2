#pragma once

#include <QString>

// Damage a test lays on one page of a store file.
namespace StorePages {

// The store's page size.
constexpr int kPageSize = 1024;

// Two bytes flipped in the middle of page `page` (counted from 1): its check
// code no longer fits. False when the file has no such page or cannot be
// written.
bool damagePage(const QString &path, int page);

} // namespace StorePages
