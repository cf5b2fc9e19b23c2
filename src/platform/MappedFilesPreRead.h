#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Reads the files this process has mapped (its libraries, fonts, locale
// files) into the page cache on a thread of its own, so that the
// window's thread, when it first runs their code, takes minor faults instead
// of waiting for the disk. Only the pages that are not in the page cache are
// read, one piece after the other, so that other reads of the disk never
// queue behind more than one piece of it. stop() (and the destructor) ends
// the reading at the next piece without waiting for it.
class MappedFilesPreRead
{
public:
    // One file-backed private mapping of the process.
    struct Range
    {
        std::string path;
        off_t offset = 0;
        std::size_t length = 0;
        const void *address = nullptr;
    };

    // The file-backed, privately mapped ranges of a /proc/<pid>/maps text,
    // those of files whose name contains one of `first` ahead, each in the
    // order of the text. Shared mappings (the store's own files), files
    // deleted since and pseudo files are left out.
    static std::vector<Range> rangesOf(const std::string &mapsText, const std::vector<std::string> &first);
    // The same for this process.
    static std::vector<Range> mappedRanges(const std::vector<std::string> &first);

    // Called on the reading thread with each piece before it is read (a test
    // holds it there) and once, with an empty path, at the end.
    using PieceHook = std::function<void(const std::string &path, off_t offset, std::size_t length)>;

    MappedFilesPreRead() = default;
    ~MappedFilesPreRead();
    MappedFilesPreRead(const MappedFilesPreRead &) = delete;
    MappedFilesPreRead &operator=(const MappedFilesPreRead &) = delete;

    // Starts reading `ranges` (once); returns at once.
    void start(std::vector<Range> ranges, PieceHook hook = PieceHook());
    // The reading ends before its next piece; returns at once.
    void stop();

private:
    struct Shared
    {
        std::atomic<bool> stopped { false };
    };
    std::shared_ptr<Shared> m_shared;
};
