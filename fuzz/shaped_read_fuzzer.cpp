// libFuzzer target: the quick way of a file's lines against the plain way.
#include "shaped_read_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return bifolix::fuzz::run_fuzz_check(bifolix::fuzz::check_shaped_read, data, size);
}
