#include "HeldFile.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>

namespace HeldFile {

int descriptor(const QString &path)
{
    static QMutex lock;
    // By device and inode; never closed.
    static std::map<std::pair<dev_t, ino_t>, int> held;
    const QByteArray name = QFile::encodeName(path);
    QMutexLocker locker(&lock);
    struct stat named
    {
    };
    if (::stat(name.constData(), &named) == 0) {
        const auto found = held.find({ named.st_dev, named.st_ino });
        if (found != held.end())
            return found->second;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0)
        return fd; // kept open all the same: closing it is what must not happen
    // A file put in place between the two looks is kept under its own key;
    // an earlier descriptor of the same file stays open too.
    held.emplace(std::make_pair(opened.st_dev, opened.st_ino), fd);
    return fd;
}

} // namespace HeldFile
