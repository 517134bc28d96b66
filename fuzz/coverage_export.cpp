// Linked into the program that the program fuzzer starts: keeps the range of
// the program's coverage counters and, at the end of the run, copies them
// into the shared memory file named by BIFOLIX_FUZZ_COUNTERS (a descriptor
// number): the program's count of counters in 8 bytes, then as many
// counters as the file has room for.
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::uint8_t* counters_begin = nullptr;
std::uint8_t* counters_end = nullptr;

}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end) {
    counters_begin = begin;
    counters_end = end;
}

__attribute__((destructor)) static void hand_back_counters() {
    const char* fd_text = std::getenv("BIFOLIX_FUZZ_COUNTERS");
    if (fd_text == nullptr || counters_begin == nullptr) return;
    const int fd = std::atoi(fd_text);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 8) return;
    const auto size = static_cast<std::size_t>(status.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return;
    auto* bytes = static_cast<std::uint8_t*>(map);
    const auto count = static_cast<std::uint64_t>(counters_end - counters_begin);
    std::memcpy(bytes + 8, counters_begin, std::min<std::uint64_t>(count, size - 8));
    std::memcpy(bytes, &count, sizeof count);
    ::munmap(map, size);
}
