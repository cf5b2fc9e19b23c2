/*
 * Runs the given function on its own thread, where the hold checks an atomic flag every 10 ms,
 * 1000 times at most.
 */
#include "HeldReading.h"

#include <QTest>

#include <chrono>

HeldReading::HeldReading(std::function<void(const Hold &)> read)
{
    m_thread = std::thread([this, read = std::move(read)] {
        read([this] {
            m_reading = true;
            for (int i = 0; i < 1000 && !m_released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        m_ended = true;
    });
}

HeldReading::~HeldReading()
{
    // Without this the join could wait out the hold's full time.
    release();
    m_thread.join();
}

bool HeldReading::waitUntilReading()
{
    return QTest::qWaitFor([this] { return m_reading || m_ended; }) && m_reading;
}
