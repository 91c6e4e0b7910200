#pragma once

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "common/clock.h"

namespace zc {

// One timer for a feature's earliest deadline, given in milliseconds of the server's clock (so
// that tests may drive the clock). Re-arming replaces the wait; no deadline cancels it.
class DeadlineTimer {
public:
    DeadlineTimer(boost::asio::io_context& loop, const Clock& clock)
        : timer_(loop), clock_(clock) {}

    // `due` runs on the event loop at `at`, unless the timer is armed again or cancelled first.
    void arm(std::optional<std::int64_t> at, std::function<void()> due) {
        if (!at) {
            timer_.cancel();
            return;
        }
        const auto wait = std::max<std::int64_t>(0, *at - clock_.now_ms());
        timer_.expires_after(std::chrono::milliseconds(wait));
        timer_.async_wait([due = std::move(due)](const boost::system::error_code& ec) {
            if (!ec) due();
        });
    }

private:
    boost::asio::steady_timer timer_;
    const Clock& clock_;
};

}  // namespace zc
