#pragma once

// Reads a store file that is mostly out of the system's page cache into it
// at the start, in a few parallel streams of large reads. The window's first
// reads of a large store are index pages scattered over the whole file, one
// small page at a time: with the file out of the cache each is a read of the
// disk, and they come one after another. Streams of large reads bring the
// whole file in several times faster, and every page the start reads later
// (the window's lists, the check of the whole file after the first page)
// is then in the cache. Nothing is read when most of the file is there
// already, or when the file is large next to the memory available.

#include <QString>

#include <atomic>
#include <thread>

class StoreWarmUp
{
public:
    explicit StoreWarmUp(const QString &file);
    ~StoreWarmUp(); // stops the reads
    StoreWarmUp(const StoreWarmUp &) = delete;
    StoreWarmUp &operator=(const StoreWarmUp &) = delete;

    // Whether a file of `size` bytes, `resident` of its pages in the cache,
    // is read, with `available` bytes of memory available: less than half
    // of it is there, and it takes at most a quarter of that memory.
    static bool worthReading(qint64 size, double resident, qint64 available);

    // Looks at the file and reads it when worthReading() says so (or
    // always with `force`), all on threads of its own: telling how much of a
    // large file is in the cache takes tens of milliseconds.
    void start(bool force = false);
    // Waits until the file is read (or found not worth reading).
    void wait();
    // Ends the reads (each stream after its current read) and waits for them.
    void stop();
    // After wait() or stop(): whether the reads began.
    bool began() const { return m_began.load(); }
    // Bytes read so far.
    qint64 bytesRead() const { return m_bytesRead.load(); }

private:
    void run(bool force);
    void readStream(int fd, qint64 size, int stream, int streams);

    QString m_file;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_began { false };
    std::atomic<qint64> m_bytesRead { 0 };
};
