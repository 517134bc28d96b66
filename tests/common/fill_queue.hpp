// Shared by the unit and end-to-end tests: filling a terminal's output queue
// until it takes no more, so a device can be made to refuse a chosen byte.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace test_common {

// Writes single bytes to `fd` (non-blocking) until `count` went in or the
// queue stayed full; the number written.
inline std::size_t fill_queue(int fd, std::size_t count) {
    std::size_t taken = 0;
    // The kernel moves bytes on in the background: a refusal counts only once
    // it has outlasted a few pauses.
    for (int refusals = 0; taken < count && refusals < 10;) {
        if (::write(fd, ".", 1) == 1) {
            ++taken;
            refusals = 0;
        } else {
            ++refusals;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return taken;
}

}  // namespace test_common
