#pragma once

// Lowers the process's limit of open files (the soft one) to what is open now
// plus headroom, as for a process near its limit, and puts the old limit back
// when it goes. Every thread of the process shares the limit.
class OpenFileLimit
{
public:
    explicit OpenFileLimit(int headroom);
    ~OpenFileLimit();
    OpenFileLimit(const OpenFileLimit &) = delete;
    OpenFileLimit &operator=(const OpenFileLimit &) = delete;

    // The limit was lowered.
    bool isLowered() const { return m_lowered; }
    // The lowered limit.
    long limit() const { return m_limit; }

private:
    bool m_lowered = false;
    long m_limit = 0;
    unsigned long long m_before = 0;
};
