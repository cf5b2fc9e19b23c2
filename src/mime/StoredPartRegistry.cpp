/*
 * Remembers, for the whole process, which part files belong to which decrypted copy. record() and
 * take() both pass paths through key(), so different spellings of one path meet in the same entry,
 * and one mutex guards the map.
 */
#include "StoredPartRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace StoredPartRegistry {

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QString, QSet<QString>> files;
};

// Built on first use; the language makes that initialisation thread-safe.
Registry &registry()
{
    static Registry instance;
    return instance;
}

// An absolute path that cleaning leaves as it is: no empty, "." or ".."
// segment and no slash at its end. Most paths are (the store makes them so).
bool isCleanAbsolute(const QString &path)
{
    const QChar *p = path.constData();
    const int n = path.size();
    if (n == 0 || p[0] != QLatin1Char('/'))
        return false;
    if (n > 1 && p[n - 1] == QLatin1Char('/'))
        return false;
    for (int i = 0; i + 1 < n; ++i) {
        if (p[i] != QLatin1Char('/'))
            continue;
        const QChar next = p[i + 1];
        if (next == QLatin1Char('/'))
            return false;
        // Dots count only as a whole segment: "/a/./b" and "/a/.." are refused, while "/a/.b" and
        // "/a/..b" pass.
        if (next == QLatin1Char('.')) {
            const int after = i + 2;
            if (after == n || p[after] == QLatin1Char('/'))
                return false;
            if (p[after] == QLatin1Char('.') && (after + 1 == n || p[after + 1] == QLatin1Char('/')))
                return false;
        }
    }
    return true;
}

} // namespace

QString key(const QString &path)
{
    if (path.isEmpty())
        return QString();
    if (isCleanAbsolute(path))
        return path;
    // Relative paths are resolved against the current directory; cleaning is textual and does not
    // follow links.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
}

void record(const QString &decryptedPath, const QStringList &partFiles)
{
    // The set is built before locking, which keeps the lock short. A second record for the same
    // copy replaces the first.
    QSet<QString> set;
    for (const QString &file : partFiles)
        set.insert(key(file));
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.files.insert(key(decryptedPath), set);
}

QSet<QString> take(const QString &decryptedPath)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.files.take(key(decryptedPath));
}

} // namespace StoredPartRegistry
