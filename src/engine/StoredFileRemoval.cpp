#include "StoredFileRemoval.h"

#include "DbManager.h"
#include "NamedLogger.h"
#include "Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

static NamedLogger logger("StoredFileRemoval");

namespace {

// True when the path names a place below the file store: its folder, with
// every link resolved, lies inside the store's folder.
bool isBelowFileStore(const QString &path)
{
    const QString store = QFileInfo(Utils::filesDir()).canonicalFilePath();
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (store.isEmpty() || folder.isEmpty())
        return false;
    return folder == store || folder.startsWith(store + QLatin1Char('/'));
}

} // namespace

namespace StoredFileRemoval {

bool removeUnused(DbManager *db, const QList<Attachment> &attachments)
{
    if (attachments.isEmpty())
        return true;
    bool ok = false;
    const QSet<QString> inUse = db->filesUsedElsewhere(attachments, &ok);
    if (!ok) {
        logger.error() << "cannot tell which stored files other messages still use; none is removed";
        return false;
    }
    bool removed = true;
    QSet<QString> done;
    for (const Attachment &attachment : attachments) {
        const QString relative = attachment.relativeFilePath();
        if (inUse.contains(relative) || done.contains(relative))
            continue;
        done.insert(relative);
        const QString path = Utils::filesDirFilePath(relative);
        const QFileInfo file(path);
        if (!file.exists() && !file.isSymLink())
            continue;
        // A stored path may only ever name a file of the store.
        if (!isBelowFileStore(path) || file.isDir()) {
            logger.error() << "attachment path is outside the file store, left:" << path;
            continue;
        }
        if (!QFile::remove(path)) {
            logger.error() << "Can't Delete attachment from FileSystem:" << path;
            removed = false;
        }
    }
    return removed;
}

} // namespace StoredFileRemoval
