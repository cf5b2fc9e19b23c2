#include "MappedFilesPreRead.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// At most this much is read at a time: what another read of the disk may
// have to wait for.
constexpr std::size_t kPieceBytes = 256 * 1024;

bool nameContainsOneOf(const std::string &path, const std::vector<std::string> &names)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    return std::any_of(names.begin(), names.end(),
        [&name](const std::string &wanted) { return !wanted.empty() && name.find(wanted) != std::string::npos; });
}

// Reads the pages of `range` that are not in the page cache, piece by piece,
// until `stopped`.
void readRange(const MappedFilesPreRead::Range &range, const std::atomic<bool> &stopped,
    const MappedFilesPreRead::PieceHook &hook, std::vector<char> &buffer)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (range.length + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    // A range unmapped since (a plugin unloaded) is left alone.
    if (::mincore(const_cast<void *>(range.address), range.length, resident.data()) != 0)
        return;
    const int fd = ::open(range.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Only the pieces asked for: the kernel's own read-ahead would queue
    // much more at once.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    std::size_t first = 0;
    while (first < pages && !stopped.load()) {
        if (resident[first] & 1) {
            ++first;
            continue;
        }
        std::size_t end = first + 1;
        while (end < pages && !(resident[end] & 1) && (end - first) * page < kPieceBytes)
            ++end;
        const off_t offset = range.offset + off_t(first * page);
        const std::size_t length = std::min((end - first) * page, range.length - first * page);
        if (hook)
            hook(range.path, offset, length);
        if (stopped.load() || ::pread(fd, buffer.data(), length, offset) < 0)
            break;
        first = end;
    }
    ::close(fd);
}

} // namespace

std::vector<MappedFilesPreRead::Range> MappedFilesPreRead::rangesOf(
    const std::string &mapsText, const std::vector<std::string> &first)
{
    std::vector<Range> ahead;
    std::vector<Range> rest;
    std::istringstream lines(mapsText);
    std::string line;
    while (std::getline(lines, line)) {
        // start-end perms offset dev inode path
        unsigned long long begin = 0, end = 0, offset = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &begin, &end, perms, &offset, &pathAt) < 4
            || pathAt <= 0 || end <= begin)
            continue;
        const std::string path = line.substr(std::size_t(pathAt));
        if (path.empty() || path.front() != '/' || perms[0] != 'r' || perms[3] != 'p'
            || path.find(" (deleted)") != std::string::npos)
            continue;
        Range range { path, off_t(offset), std::size_t(end - begin), reinterpret_cast<const void *>(begin) };
        (nameContainsOneOf(path, first) ? ahead : rest).push_back(std::move(range));
    }
    ahead.insert(ahead.end(), rest.begin(), rest.end());
    return ahead;
}

std::vector<MappedFilesPreRead::Range> MappedFilesPreRead::mappedRanges(const std::vector<std::string> &first)
{
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return rangesOf(text.str(), first);
}

MappedFilesPreRead::~MappedFilesPreRead()
{
    stop();
}

void MappedFilesPreRead::start(std::vector<Range> ranges, PieceHook hook)
{
    if (m_shared)
        return;
    m_shared = std::make_shared<Shared>();
    // Detached: a quit never waits for it, and it touches nothing but what
    // it holds itself.
    // At the process's own priority: the thread spends its time waiting for
    // the disk, but mincore() and its own memory take the process's
    // memory-map lock, and a thread starved of the CPU while it holds that
    // lock (at the lowest priority beside busy programs: up to seconds) holds
    // up every thread that maps or unmaps memory, the window's first.
    std::thread([shared = m_shared, ranges = std::move(ranges), hook = std::move(hook)] {
        std::vector<char> buffer(kPieceBytes);
        for (const Range &range : ranges) {
            if (shared->stopped.load())
                break;
            readRange(range, shared->stopped, hook, buffer);
        }
        if (hook)
            hook(std::string(), 0, 0);
    }).detach();
}

void MappedFilesPreRead::stop()
{
    if (m_shared)
        m_shared->stopped.store(true);
}
