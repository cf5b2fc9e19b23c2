/*
 * Gives export and import their shared folder handling and their checks on stored data. Temporary
 * folders are created as numbered "archive" entries under one base folder, and the cleanup finds
 * leftovers by that same prefix, so the two must agree on it. The content checks query the Manager
 * singleton and stop at the first hit. Folder names are matched against one ordered table, whose
 * positions give the ids.
 */
#include "ImportExportUtils.h"

#include "AsyncZipTool.h"
#include "Manager.h"
#include "NamedLogger.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

static NamedLogger logger("ImportExportUtils");

namespace ImportExportUtils {

QString createTempDir(const QString &parent)
{
    const QString base = parent.isEmpty() ? AsyncZipTool::defaultArchiveDir() : parent;
    if (!AsyncZipTool::makePrivateFolder(base))
        return QString();
    // Only a name already taken moves on to the next number: with archive0 and archive1 present,
    // two mkdir calls fail with EEXIST and archive2 is created. Other errors end the search, since
    // another number would not cure them.
    for (int i = 0; i >= 0; ++i) {
        const QString path = QStringLiteral("%1/archive%2").arg(base).arg(i);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            logger.debug() << "Temporary folder created:" << path;
            return QDir(path).absolutePath();
        }
        if (errno != EEXIST) {
            logger.error() << "Cannot create the temporary folder" << path << ":" << std::strerror(errno);
            return QString();
        }
    }
    return QString();
}

int removeLeftTempFiles(const QString &parent)
{
    const QString base = parent.isEmpty() ? AsyncZipTool::defaultArchiveDir() : parent;
    // Only a folder of ours, not a link to one: nothing is removed elsewhere.
    struct stat info;
    // lstat examines a link itself, so a link to a directory fails S_ISDIR. A base that does not
    // exist yet also gives 0.
    if (::lstat(QFile::encodeName(base).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid())
        return 0;
    int removed = 0;
    const QDir folder(base);
    const QFileInfoList entries = folder.entryInfoList(
        { QStringLiteral("archive*") }, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // isDir() follows links, hence the isSymLink() test: a link to a directory goes to
        // QFile::remove, which deletes the link and leaves its target's contents alone.
        const bool gone = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                              : QFile::remove(entry.absoluteFilePath());
        if (gone)
            ++removed;
        else
            logger.error() << "Cannot remove what a transfer left:" << entry.absoluteFilePath();
    }
    if (removed > 0)
        logger.info() << "Removed" << removed << "entries a killed transfer left in" << base;
    return removed;
}

bool hasContacts()
{
    bool ok = false;
    const QList<Contact> contacts = Manager::instance()->contactsList(&ok);
    if (!ok) {
        logger.error() << "Can't read contacts list from Db";
        return false;
    }
    return !contacts.isEmpty();
}

bool hasMessages(int profileId)
{
    Manager *manager = Manager::instance();
    bool ok = false;
    for (int type : { int(InboxEmail), int(DraftEmail), int(SentEmail) }) {
        if (manager->emailsCount(profileId, type, QString(), &ok, true) >= 1)
            return true;
    }
    if (manager->spamEmailsCount(profileId, QString(), &ok) >= 1)
        return true;
    if (manager->deletedEmailsCount(profileId, QString(), &ok) >= 1)
        return true;
    // Custom folders are listed only once the standard ones, spam and trash have shown nothing.
    const QList<CustomFolder> folders = manager->customFoldersList(profileId, &ok);
    if (!ok) {
        logger.error() << "Failed to read custom folders list from DB";
        return false;
    }
    for (const CustomFolder &folder : folders) {
        if (manager->emailsCount(profileId, folder.id(), QString(), &ok, false) != 0)
            return true;
    }
    return false;
}

namespace {
// The order is significant: standardFolderId returns index + 1, so "Drafts" at index 2 gives 3. A
// new name also needs the loop bound there raised.
const char *const kStandardFolders[] = { "Inbox", "Outbox", "Drafts", "Sent", "Spam", "Trash" };
}

bool isCustomFolderName(const QString &name)
{
    return standardFolderId(name) == 0;
}

int standardFolderId(const QString &name)
{
    for (int i = 0; i < 6; ++i) {
        if (name == QLatin1String(kStandardFolders[i]))
            return i + 1;
    }
    return 0;
}

} // namespace ImportExportUtils
