#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Another connection in the middle of a reading of the store, on a thread of
// its own, as a grouping or the file check holds one. The function given
// opens its connection, steps into a reading and calls the hold it is handed
// while it reads; the hold returns once release() is called or the object
// goes, or after ten seconds at most (a write that waits ends with it). The
// function then ends its reading and closes its connection.
class HeldReading
{
public:
    using Hold = std::function<void()>;
    explicit HeldReading(std::function<void(const Hold &)> read);
    ~HeldReading();
    HeldReading(const HeldReading &) = delete;
    HeldReading &operator=(const HeldReading &) = delete;

    // Waits until the reading holds; false when it ended without reading.
    bool waitUntilReading();
    // Whether the reading has ended (its connection closed).
    bool ended() const { return m_ended; }
    void release() { m_released = true; }

private:
    std::atomic<bool> m_reading { false };
    std::atomic<bool> m_released { false };
    std::atomic<bool> m_ended { false };
    std::thread m_thread;
};
