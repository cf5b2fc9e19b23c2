#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Which part files each decryption run of this process wrote, by the path of
// the decrypted copy it made. The parser accepts an attachment placeholder of
// a copy only for a file in that copy's set, so a received message that
// carries a look-alike placeholder cannot name any other local file.
namespace StoredPartRegistry {

// Files are compared by their absolute, cleaned paths.
QString key(const QString &path);

void record(const QString &decryptedPath, const QStringList &partFiles);
// The set recorded for the copy, removed from the registry; empty when none.
QSet<QString> take(const QString &decryptedPath);

} // namespace StoredPartRegistry
