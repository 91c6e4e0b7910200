/*
 * Supplies the current time as milliseconds since the Unix epoch behind one interface, read either
 * from the system clock or from a stored value that moves only when told to.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace zc {

// Wall-clock milliseconds, injectable so that expiry rules can be tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t start = 1'700'000'000'000) : now_(start) {}
    std::int64_t now_ms() const override { return now_; }
    // now_ is a plain integer, so advancing it while another thread reads the clock is a data
    // race.
    void advance(std::int64_t ms) { now_ += ms; }

private:
    std::int64_t now_;
};

}  // namespace zc
