// The one loop that writes a buffer to a descriptor: partial writes go on
// from where they stopped, EINTR is tried again. Async-signal-safe, so the
// exit signal handler uses it too.
#pragma once

#include <cstddef>

namespace bifolix {

// False when the descriptor failed before every byte was written.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace bifolix
