/*
 * Collects the names of files created in or moved into watched folders by draining a non-blocking
 * inotify descriptor into m_names. The kernel queues the events, so nothing has to run between
 * calls: names(), waitForCount() and clear() empty the queue first and then use the list.
 */
#include "CreatedFiles.h"

#include <QDeadlineTimer>
#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

CreatedFiles::CreatedFiles(const QString &folder)
    : CreatedFiles(QStringList { folder })
{
}

CreatedFiles::CreatedFiles(const QStringList &folders)
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    for (const QString &folder : folders) {
        // A folder that cannot be watched closes the descriptor; m_fd is then -1, the remaining
        // folders are skipped and isWatching() is false.
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
}

CreatedFiles::~CreatedFiles()
{
    if (m_fd >= 0)
        close(m_fd);
}

QStringList CreatedFiles::names()
{
    while (readQueued()) { }
    return m_names;
}

bool CreatedFiles::waitForCount(int count, int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        while (readQueued()) { }
        if (m_names.size() >= count)
            return true;
        if (m_fd < 0 || deadline.hasExpired())
            return false;
        pollfd ready { m_fd, POLLIN, 0 };
        poll(&ready, 1, int(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
}

void CreatedFiles::clear()
{
    while (readQueued()) { }
    m_names.clear();
}

bool CreatedFiles::readQueued()
{
    if (m_fd < 0)
        return false;
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t got = read(m_fd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    for (ssize_t at = 0; at < got;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        if (event->len > 0)
            m_names << QFile::decodeName(event->name);
        // Records vary in length: len counts the padded name behind the fixed header and is part
        // of the step.
        at += ssize_t(sizeof(inotify_event)) + event->len;
    }
    return true;
}
