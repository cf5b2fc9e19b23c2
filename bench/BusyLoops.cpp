/*
 * Keeps chosen cores busy with threads that add numbers until their owner is destroyed. Both start
 * methods pick cores by the process's affinity mask and launch one pinned thread for each, and the
 * destructor raises the stop flag that the threads poll, then joins them.
 */
#include "BusyLoops.h"

#include <QStringList>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

BusyLoops::~BusyLoops()
{
    // Set before joining, or the join would wait for a loop that never ends.
    m_stop = true;
    for (std::thread &thread : m_threads)
        thread.join();
}

std::vector<int> BusyLoops::start(int count)
{
    cpu_set_t own;
    CPU_ZERO(&own);
    if (count <= 0 || sched_getaffinity(0, sizeof own, &own) != 0)
        return {};
    std::vector<int> cores;
    // With 8 CPUs, an own mask of 0-5 and a count of 2, this collects 7, then 6.
    for (int core = int(std::thread::hardware_concurrency()) - 1; core >= 0 && int(cores.size()) < count; --core) {
        if (!CPU_ISSET(core, &own))
            cores.push_back(core);
    }
    if (int(cores.size()) < count)
        return {};
    for (int core : cores)
        m_threads.emplace_back([this, core] { spin(core); });
    return cores;
}

std::vector<int> BusyLoops::startOnOwnCores()
{
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return {};
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &own))
            cores.push_back(core);
    }
    for (int core : cores)
        m_threads.emplace_back([this, core] { spin(core); });
    return cores;
}

QString BusyLoops::names(const std::vector<int> &cores)
{
    QStringList names;
    for (int core : cores)
        names << QString::number(core);
    return names.join(QLatin1Char(','));
}

void BusyLoops::spin(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    // Linux keeps nice values per thread, so the thread id limits this to the calling loop.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 0);
    // volatile keeps the additions from being optimised away.
    volatile quint64 sum = 0;
    while (!m_stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 100000; ++i)
            sum = sum + quint64(i) * 2654435761u;
    }
}
