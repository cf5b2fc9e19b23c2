/*
 * Corrupts a page in place, leaving the file's size unchanged.
 */
#include "StorePages.h"

#include <QFile>

bool StorePages::damagePage(const QString &path, int page)
{
    QFile file(path);
    if (page < 1 || !file.open(QIODevice::ReadWrite) || file.size() < qint64(page) * kPageSize)
        return false;
    // Page 3 gives 2 * 1024 + 512 = 2560.
    const qint64 at = qint64(page - 1) * kPageSize + kPageSize / 2;
    if (!file.seek(at))
        return false;
    QByteArray bytes = file.read(2);
    if (bytes.size() != 2)
        return false;
    // Non-zero masks change both bytes whatever they held.
    bytes[0] = char(bytes.at(0) ^ 0x5a);
    bytes[1] = char(bytes.at(1) ^ 0xa5);
    return file.seek(at) && file.write(bytes) == 2 && file.flush();
}
