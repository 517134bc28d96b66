// What the fuzz checks share: a broken invariant is a CheckFailure carrying
// its reason, and FuzzInput hands out the input's bytes as the choices a
// check makes. The fuzz targets and the regression test use the same checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace bifolix::fuzz {

class CheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `describe` is the reason, or a function making it: reasons that cost
// something are only made when the check fails.
template <typename Describe>
void expect(bool condition, Describe&& describe) {
    if (condition) return;
    if constexpr (std::is_invocable_v<Describe&>) {
        throw CheckFailure(std::string(describe()));
    } else {
        throw CheckFailure(std::string(describe));
    }
}

// Reads choices off the front of an input; past its end every choice is 0.
class FuzzInput {
public:
    explicit FuzzInput(std::string_view bytes) : bytes_(bytes) {}

    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::string_view rest() const { return bytes_; }

    std::uint8_t byte() {
        if (bytes_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }
    std::uint16_t word() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }
    std::uint32_t quad() {
        const std::uint32_t low = word();
        return low | static_cast<std::uint32_t>(word()) << 16;
    }
    // Up to `count` bytes, fewer at the end.
    std::string_view take(std::size_t count) {
        const std::string_view part = bytes_.substr(0, count);
        bytes_.remove_prefix(part.size());
        return part;
    }

private:
    std::string_view bytes_;
};

// The body of LLVMFuzzerTestOneInput: a broken invariant is reported and
// aborts, which libFuzzer keeps as a crash input.
template <typename Check>
int run_fuzz_check(Check check, const std::uint8_t* data, std::size_t size) {
    try {
        check(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const CheckFailure& failure) {
        std::fprintf(stderr, "fuzz check failed: %s\n", failure.what());
        std::abort();
    }
    return 0;
}

// Bytes as C-style escapes, for failure messages.
inline std::string escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b < 127 && b != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

}  // namespace bifolix::fuzz
