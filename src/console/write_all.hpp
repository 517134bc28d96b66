// The one loop that writes a buffer to a descriptor: partial writes go on
// from where they stopped, EINTR is tried again, and EAGAIN (a descriptor
// another program left non-blocking, and a reader that pauses) waits with
// poll until the descriptor takes more. A signal noted to end the run ends
// it before each write (so a write it cut short goes no further). The
// handlers use the same loop without that look, with a bound on the waiting.
#pragma once

#include <cstddef>

namespace bifolix {

// False when the descriptor failed, or the waiting went past `wait_ms`
// milliseconds in all (negative: no bound), before every byte was written.
bool write_all(int fd, const char* data, std::size_t size, int wait_ms = -1);
// The same for a signal handler: async-signal-safe, and blind to the note.
bool write_all_in_handler(int fd, const char* data, std::size_t size, int wait_ms);

}  // namespace bifolix
