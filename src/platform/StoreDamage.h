#pragma once

#include <QString>

#include <functional>

// Damage found in a database file of the SQLCipher driver: a statement on any
// connection, in any thread, that ends with SQLITE_CORRUPT or SQLITE_NOTADB
// ("database disk image is malformed", "file is not a database"). The driver
// reports each finding here; from then on it writes nothing more to that
// file: a statement that would change it fails, and a commit rolls the
// transaction back instead.
namespace StoreDamage {

// Called by the driver (any thread). The first finding of the process goes
// to the listener, once.
void report(const QString &file, const QString &what);
// Whether damage was found in that file (its name as the driver opened it).
bool isDamaged(const QString &file);
// Whether damage was found in any file, and the first such file.
bool found();
QString firstFile();

// Called on the reporting thread with the first damaged file, at most once
// per process (at once, when damage was found before it was set).
void setListener(std::function<void(const QString &file)> listener);

// Whether the check of the whole file that this start runs has still to
// give its verdict (set and cleared by its owner; false by default): what
// acts on the store's word alone, deleting the server's copies, waits.
void setVerdictPending(bool pending);
bool verdictPending();

// Test seam: forgets every finding, the listener and a pending verdict.
void reset();

} // namespace StoreDamage
