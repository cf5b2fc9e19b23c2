/*
 * Lowers the soft RLIMIT_NOFILE, taking the entries of /proc/self/fd as the number of open files.
 */
#include "OpenFileLimit.h"

#include <QDir>

#include <sys/resource.h>

OpenFileLimit::OpenFileLimit(int headroom)
{
    struct rlimit limits;
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return;
    m_before = limits.rlim_cur;
    const int open = QDir(QStringLiteral("/proc/self/fd"))
                         .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                         .size();
    // With 40 entries and a headroom of 5 the limit becomes 45.
    limits.rlim_cur = rlim_t(open + headroom);
    m_limit = long(limits.rlim_cur);
    m_lowered = ::setrlimit(RLIMIT_NOFILE, &limits) == 0;
}

OpenFileLimit::~OpenFileLimit()
{
    if (!m_lowered)
        return;
    struct rlimit limits;
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return;
    // Only the soft limit changes; the hard one stays as just read.
    limits.rlim_cur = rlim_t(m_before);
    ::setrlimit(RLIMIT_NOFILE, &limits);
}
