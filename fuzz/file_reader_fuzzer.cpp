// libFuzzer target: the text file reader over a real file.
#include "file_reader_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return bifolix::fuzz::run_fuzz_check(bifolix::fuzz::check_file_reader, data, size);
}
