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

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

QString key(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath());
}

void record(const QString &decryptedPath, const QStringList &partFiles)
{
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
