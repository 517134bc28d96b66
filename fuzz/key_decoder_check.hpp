// The key decoder under arbitrary byte streams cut anywhere. Each call makes
// progress (a key uses 1 to all bytes, a final call never answers partial),
// and the keys do not depend on where the stream was cut, as long as the
// Esc time-out only falls at its end.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "console/keys.hpp"

namespace bifolix::fuzz {

inline std::string key_name(const Key& key) {
    return std::to_string(static_cast<int>(key.kind)) + "/" + std::to_string(key.byte);
}

// Takes every whole key off the front of `buffer`; with `final` nothing is left.
inline void decode_all(std::string& buffer, bool final, std::vector<Key>& keys) {
    for (;;) {
        const Decoded d = decode_key(buffer, final);
        const auto where = [&](const char* what) {
            return [&buffer, what] { return what + (" decoding \"" + escaped(buffer) + "\""); };
        };
        switch (d.result) {
            case DecodeResult::empty:
                expect(buffer.empty(), where("empty for a buffer with bytes"));
                return;
            case DecodeResult::partial:
                expect(!final, where("partial with final set"));
                expect(!buffer.empty(), where("partial for an empty buffer"));
                return;
            case DecodeResult::key:
                expect(d.used > 0 && d.used <= buffer.size(), where("a key using too many bytes"));
                keys.push_back(d.key);
                buffer.erase(0, d.used);
                break;
        }
    }
}

inline void check_key_decoder(std::string_view data) {
    FuzzInput in(data);
    const std::size_t cut_count = in.byte() % 16;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cut_count; ++i) cuts.push_back(in.byte());
    const std::string_view stream = in.rest();
    for (std::size_t& cut : cuts) cut %= stream.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(stream.size());

    // All at once.
    std::vector<Key> whole;
    std::string buffer(stream);
    decode_all(buffer, false, whole);
    decode_all(buffer, true, whole);

    // In pieces, decoding after each one as a terminal's reader does.
    std::vector<Key> pieces;
    buffer.clear();
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        buffer.append(stream.substr(from, cut - from));
        from = cut;
        decode_all(buffer, false, pieces);
    }
    decode_all(buffer, true, pieces);

    if (whole == pieces) return;
    for (std::size_t i = 0; i < std::max(whole.size(), pieces.size()); ++i) {
        const std::string a = i < whole.size() ? key_name(whole[i]) : "none";
        const std::string b = i < pieces.size() ? key_name(pieces[i]) : "none";
        expect(a == b, [&] {
            return "key " + std::to_string(i) + " is " + a + " whole but " + b +
                   " in pieces, for \"" + escaped(stream) + "\"";
        });
    }
}

}  // namespace bifolix::fuzz
