// The one loop that writes a buffer to a descriptor: partial writes go on
// from where they stopped, EINTR is tried again, and EAGAIN (a descriptor
// another program left non-blocking, and a reader that pauses) waits with
// poll until the descriptor takes more. Async-signal-safe, so the signal
// handlers use it too, with a bound on the waiting.
#pragma once

#include <cstddef>

namespace bifolix {

// False when the descriptor failed, or the waiting went past `wait_ms`
// milliseconds in all (negative: no bound), before every byte was written.
bool write_all(int fd, const char* data, std::size_t size, int wait_ms = -1);

}  // namespace bifolix
