// libFuzzer target: the screen model and the item operations.
#include "screen_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return bifolix::fuzz::run_fuzz_check(bifolix::fuzz::check_screen, data, size);
}
