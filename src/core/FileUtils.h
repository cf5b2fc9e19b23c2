#pragma once

#include <QList>
#include <QString>

namespace FileUtils {

// "1,2,3" for SQL IN lists; empty for an empty list.
QString joinIds(const QList<int> &ids);
// The first dotted IPv4 address in the text, or an empty string.
QString findIpv4Address(const QString &text);
// Drops the first `bytes` bytes of a file through a .tmp copy.
bool truncateFileHead(const QString &path, qint64 bytes);

} // namespace FileUtils
