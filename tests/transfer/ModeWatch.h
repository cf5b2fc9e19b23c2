#pragma once

// Watches a folder tree (inotify) while a run writes files into it, for the
// modes those files have while they are there: each file made or moved in is
// looked at at the next poll(), and every later change of a file's mode is
// noted, so a file made open to others and closed after (however soon) is
// found, as is one never closed.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QStringList>

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

class ModeWatch
{
public:
    // root must exist; its own mode is not looked at.
    explicit ModeWatch(const QString &root)
        : m_root(QDir(root).absolutePath())
        , m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watch(m_root);
    }
    ~ModeWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ModeWatch(const ModeWatch &) = delete;
    ModeWatch &operator=(const ModeWatch &) = delete;

    bool isValid() const { return m_fd >= 0 && !m_dirs.isEmpty(); }

    // Takes what happened since the last poll.
    void poll()
    {
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW)
                    overflowed = true;
                if (!m_dirs.contains(event->wd) || event->len == 0)
                    continue;
                const QString path = m_dirs.value(event->wd) + QLatin1Char('/') + QFile::decodeName(event->name);
                if (event->mask & IN_ISDIR) {
                    if (event->mask & (IN_CREATE | IN_MOVED_TO))
                        watch(path);
                } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    look(path);
                } else if (event->mask & IN_ATTRIB) {
                    modeChanges << relative(path);
                }
            }
        }
    }

    // Relative path -> mode when first looked at; files gone by then are left out.
    QMap<QString, int> modes;
    // Relative paths of files whose mode (or other metadata) changed after they were made.
    QStringList modeChanges;
    bool overflowed = false;

private:
    QString relative(const QString &path) const { return path.mid(m_root.size() + 1); }

    void look(const QString &path)
    {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
            && !modes.contains(relative(path)))
            modes.insert(relative(path), int(info.st_mode & 07777));
    }

    // Files made in a folder before its watch was set are looked at now.
    void watch(const QString &dir)
    {
        const int wd = ::inotify_add_watch(
            m_fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR);
        if (wd < 0)
            return;
        m_dirs.insert(wd, dir);
        const QDir folder(dir);
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            look(dir + QLatin1Char('/') + name);
        for (const QString &name : folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            watch(dir + QLatin1Char('/') + name);
    }

    QString m_root;
    int m_fd = -1;
    QHash<int, QString> m_dirs;
};
