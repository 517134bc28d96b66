// libFuzzer target: the key decoder over byte streams cut anywhere.
#include "key_decoder_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return bifolix::fuzz::run_fuzz_check(bifolix::fuzz::check_key_decoder, data, size);
}
