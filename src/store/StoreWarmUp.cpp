#include "StoreWarmUp.h"

#include "HeldFile.h"
#include "NamedLogger.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

static NamedLogger logger("StoreWarmUp");

namespace {

constexpr int kStreams = 4;
constexpr qint64 kReadBytes = 1 << 20;
// Where the cache is asked: this many pieces of this many pages.
constexpr int kSamples = 64;
constexpr size_t kSampledPages = 64;

// The share of the file's pages in the page cache, from pieces spread over
// it (asking for every page of a large file takes tens of milliseconds);
// -1 when it cannot be told.
double residentShare(int fd, qint64 size)
{
    if (size <= 0)
        return -1;
    void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return -1;
    const size_t pageSize = size_t(::sysconf(_SC_PAGESIZE));
    const size_t pages = (size_t(size) + pageSize - 1) / pageSize;
    const size_t piece = std::min<size_t>(pages, kSampledPages);
    std::vector<unsigned char> residency(piece);
    size_t asked = 0;
    size_t resident = 0;
    bool known = true;
    for (int i = 0; i < kSamples && known; ++i) {
        const size_t first = std::min(pages - piece, pages * size_t(i) / kSamples);
        const size_t length = std::min(piece * pageSize, size_t(size) - first * pageSize);
        known = ::mincore(static_cast<char *>(map) + first * pageSize, length, residency.data()) == 0;
        const size_t count = (length + pageSize - 1) / pageSize;
        for (size_t page = 0; page < count; ++page)
            resident += residency[page] & 1;
        asked += count;
    }
    ::munmap(map, size_t(size));
    return known && asked > 0 ? double(resident) / double(asked) : -1;
}

// MemAvailable of /proc/meminfo in bytes; -1 when not known.
qint64 availableMemory()
{
    std::unique_ptr<FILE, int (*)(FILE *)> info(std::fopen("/proc/meminfo", "re"), &std::fclose);
    if (!info)
        return -1;
    char line[256];
    while (std::fgets(line, sizeof line, info.get())) {
        long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1)
            return qint64(kib) * 1024;
    }
    return -1;
}

} // namespace

StoreWarmUp::StoreWarmUp(const QString &file)
    : m_file(file)
{
}

StoreWarmUp::~StoreWarmUp()
{
    stop();
}

bool StoreWarmUp::worthReading(qint64 size, double resident, qint64 available)
{
    return size > 0 && resident >= 0 && resident < 0.5 && available > 0 && size <= available / 4;
}

void StoreWarmUp::start(bool force)
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread(&StoreWarmUp::run, this, force);
}

void StoreWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void StoreWarmUp::stop()
{
    m_stop = true;
    wait();
}

void StoreWarmUp::run(bool force)
{
    // The held descriptor, never closed here: closing one of our own would
    // let go of the locks the process's connections hold on the file.
    const int fd = HeldFile::descriptor(m_file);
    struct stat file
    {
    };
    if (fd < 0 || ::fstat(fd, &file) != 0)
        return;
    const qint64 size = file.st_size;
    if (m_stop.load() || (!force && !worthReading(size, residentShare(fd, size), availableMemory())))
        return;
    logger.debug() << "reading the store file into the page cache:" << size / (1024 * 1024) << "MiB";
    m_began = true;
    std::vector<std::thread> streams;
    for (int stream = 1; stream < kStreams; ++stream)
        streams.emplace_back(&StoreWarmUp::readStream, this, fd, size, stream, kStreams);
    readStream(fd, size, 0, kStreams);
    for (std::thread &stream : streams)
        stream.join();
}

void StoreWarmUp::readStream(int fd, qint64 size, int stream, int streams)
{
    // Stream k reads the k-th of every `streams` pieces: the streams move
    // through the file side by side.
    std::vector<char> buffer(static_cast<size_t>(kReadBytes));
    for (qint64 offset = stream * kReadBytes; offset < size && !m_stop.load(); offset += streams * kReadBytes) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), off_t(offset));
        if (got <= 0)
            return;
        m_bytesRead += got;
    }
}
