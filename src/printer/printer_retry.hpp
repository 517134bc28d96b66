// The wait for a busy printer that every kind writing a descriptor shares: one
// try, then more as the printer makes room, until the time-out. Kept apart so
// each kind's file can run its own try through it.
#pragma once

#include <cerrno>
#include <chrono>

#include "printer/printer_device.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

// How long one poll may last before the write is tried again: a pty's POLLOUT
// can lag behind free room.
inline constexpr auto printer_poll_slice = std::chrono::milliseconds(20);

// One try, then, while the printer is busy, more as it makes room, until the
// time-out: the errno of the last try, 0 once the byte is taken.
template <typename Try>
int PrinterDevice::keep_trying(Try try_once) {
    using Clock = std::chrono::steady_clock;
    int result;
    while ((result = try_once()) == EINTR) end_run_if_signalled();
    if (result != EAGAIN) return result;

    const auto until = deadline();
    // Screen output still held back goes out before the program may block.
    if (pending_) pending_->flush();
    for (;;) {
        wait_writable(until - Clock::now());
        // Taken before the try, so the try that declares the time-out began
        // after the deadline.
        const auto tried_at = Clock::now();
        result = try_once();
        if (result == EINTR) {
            end_run_if_signalled();
            continue;
        }
        if (result != EAGAIN || tried_at >= until) return result;
    }
}

}  // namespace bifolix
