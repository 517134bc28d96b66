// libFuzzer target: the value readers and whole keyboard entries.
#include "entry_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return bifolix::fuzz::run_fuzz_check(bifolix::fuzz::check_entry, data, size);
}
