// libFuzzer target: the whole program in stream mode, one process per input.
// The program runs in its own process, so its coverage is not libFuzzer's:
// it is built with counters of its own (coverage_export.cpp), hands them back
// through a shared memory file, and they become libFuzzer's extra counters.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program_check.hpp"

namespace {

constexpr std::size_t counter_room = std::size_t{1} << 16;

// Counters the program ever hit, told at the end as the program's coverage.
std::uint8_t ever_hit[counter_room];
std::uint64_t counter_total = 0;

void tell_coverage() {
    std::size_t hit = 0;
    for (std::uint8_t h : ever_hit) hit += h;
    std::fprintf(stderr, "program coverage: %zu of %llu counters hit\n", hit,
                 static_cast<unsigned long long>(counter_total));
}

__attribute__((section("__libfuzzer_extra_counters"), used))
std::uint8_t extra_counters[counter_room];

struct Counters {
    int fd = -1;
    std::uint8_t* map = nullptr;
    std::size_t size = 8 + counter_room;
};

Counters& shared_counters() {
    static Counters counters = [] {
        Counters c;
        c.fd = ::memfd_create("bifolix-counters", 0);  // inherited by the program
        if (c.fd < 0 || ::ftruncate(c.fd, static_cast<off_t>(c.size)) != 0) std::abort();
        void* map = ::mmap(nullptr, c.size, PROT_READ | PROT_WRITE, MAP_SHARED, c.fd, 0);
        if (map == MAP_FAILED) std::abort();
        c.map = static_cast<std::uint8_t*>(map);
        std::atexit(tell_coverage);
        return c;
    }();
    return counters;
}

bifolix::fuzz::ProgramRunner& runner() {
    static bifolix::fuzz::ProgramRunner program([] {
        const char* path = std::getenv("BIFOLIX_FUZZ_PROGRAM");
        return std::string(path && *path ? path : BIFOLIX_FUZZ_PROGRAM);
    }());
    return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Counters& counters = shared_counters();
    std::memset(counters.map, 0, 8);
    bifolix::fuzz::run_fuzz_check([&](std::string_view input) { runner().run(input, counters.fd); },
                                  data, size);
    std::uint64_t count = 0;
    std::memcpy(&count, counters.map, sizeof count);
    if (count > counter_room) {
        std::fprintf(stderr, "the program has %llu counters, room for %zu\n",
                     static_cast<unsigned long long>(count), counter_room);
        count = counter_room;
    }
    counter_total = std::max(counter_total, count);
    for (std::size_t i = 0; i < count; ++i) ever_hit[i] |= counters.map[8 + i] != 0;
    std::memcpy(extra_counters, counters.map + 8, count);
    std::memset(extra_counters + count, 0, counter_room - count);
    return 0;
}
