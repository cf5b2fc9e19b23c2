#pragma once

#include <QString>

namespace TestEnv {
// Folder of the shared fixture files (tests/data).
QString dataDir();
// A fresh, empty folder under the test's own HOME, named after tag.
QString freshDir(const QString &tag);
}
