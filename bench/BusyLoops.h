#pragma once

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

// Busy loops at nice 0, each pinned to one core: the load of other work on
// the machine, the same at every run. They stop when the object goes.
class BusyLoops
{
public:
    ~BusyLoops();

    // Starts `count` loops on the highest cores outside the process's own
    // affinity (which a client it starts inherits); the cores taken, or an
    // empty list when there are not enough.
    std::vector<int> start(int count);
    // One loop on each core of the process's own affinity (which a client
    // it starts inherits): the load a build or a video call puts on the
    // client's cores. The cores taken.
    std::vector<int> startOnOwnCores();
    // "6,7" for those cores.
    static QString names(const std::vector<int> &cores);

private:
    void spin(int core);

    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};
