// The wait for a busy printer that every kind writing a descriptor shares: one
// try, then more as the printer makes room, until the time-out; and a block
// written through it piece by piece. Kept apart so each kind's file can run
// its own write through it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "printer/printer_device.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

// How long one poll may last before the write is tried again: a pty's POLLOUT
// can lag behind free room.
inline constexpr auto printer_poll_slice = std::chrono::milliseconds(20);
// The pause between tries on a printer whose poll answers "writable" at once
// while it is still busy, as the parallel driver's does (it has no poll of its
// own).
inline constexpr auto printer_busy_pause = std::chrono::milliseconds(5);

// After a try that answered `tried` (an errno, 0 once the byte is taken; not_tried: the first
// try is made here), more while the printer is busy, each once it has room, until the
// time-out: the errno of the last try. A busy printer is never tried twice without a wait
// between (a USB printer refuses every write until its transfer ends).
template <typename Try>
int PrinterDevice::keep_trying(Try try_once, int tried) {
    using Clock = std::chrono::steady_clock;
    int result = tried == not_tried ? try_once() : tried;
    while (result == EINTR) {
        end_run_if_signalled();
        result = try_once();
    }
    if (result != EAGAIN) return result;

    const auto until = deadline();
    // Screen output still held back goes out before the program may block.
    if (pending_) pending_->flush();
    for (;;) {
        const bool answered_at_once = wait_writable(until - Clock::now());
        // Taken before the try, so the try that declares the time-out began
        // after the deadline.
        const auto tried_at = Clock::now();
        result = try_once();
        if (result == EINTR) {
            end_run_if_signalled();
            continue;
        }
        if (result != EAGAIN || tried_at >= until) return result;
        // "Writable" at once and busy all the same: the poll does not wait for
        // this printer, so the program does, rather than spin. A printer whose
        // poll waits for room (a USB printer, whose write ends within a
        // millisecond, a terminal) is tried again as soon as it answers.
        if (answered_at_once)
            pause_or_end(std::min<Clock::duration>(until - Clock::now(), printer_busy_pause));
    }
}

template <typename WriteSome>
int PrinterDevice::write_all(std::string_view bytes, std::size_t& taken, WriteSome write_some,
                             int tried) {
    while (taken < bytes.size()) {
        std::size_t wrote = 0;
        const auto try_once = [&] {
            const auto written = write_some(bytes.data() + taken, bytes.size() - taken);
            if (written > 0) {
                wrote = static_cast<std::size_t>(written);
                return 0;
            }
            return written < 0 ? errno : EAGAIN;
        };
        const int result = keep_trying(try_once, tried);
        tried = not_tried;
        if (result != 0) return result;
        taken += wrote;  // a part taken: the rest is offered again at once
    }
    return 0;
}

}  // namespace bifolix
