#include "system/line_scan.hpp"

#include "system/byte_find.hpp"

namespace bifolix {

namespace {

constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;

}  // namespace

void Utf8Check::feed(const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + size;
    while (valid_ && p != end) {
        if (expected_ == 0) {
            p = find_non_ascii(p, end);
            if (p == end) break;
        }
        feed_byte(*p++);
    }
}

void Utf8Check::feed_byte(std::uint8_t b) {
    if (expected_ > 0) {
        if (b < low_ || b > high_) {
            valid_ = false;
            return;
        }
        --expected_;
        low_ = 0x80;
        high_ = 0xBF;
        return;
    }
    if (b < 0x80) return;
    multibyte_ = true;
    if (b >= 0xC2 && b <= 0xDF) {
        expected_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        expected_ = 2;
        if (b == 0xE0) low_ = 0xA0;   // overlong below U+0800
        if (b == 0xED) high_ = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        expected_ = 3;
        if (b == 0xF0) low_ = 0x90;   // overlong below U+10000
        if (b == 0xF4) high_ = 0x8F;  // above U+10FFFF
    } else {
        valid_ = false;  // a stray continuation, C0, C1, F5 to FF
    }
}

void Utf8Check::finish() {
    if (expected_ > 0) valid_ = false;
}

void LineScan::feed(const std::uint8_t* bytes, std::size_t size) {
    if (mode_ == TextMode::automatic) utf8_.feed(bytes, size);
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + size;
    while (p != end) {
        // The bytes either reading must look at one by one; all others count as runs.
        const std::uint8_t* const stop = find_any<0, line_feed, carriage_return>(p, end);
        if (stop != p) ordinary_run(p, static_cast<std::size_t>(stop - p));
        if (stop == end) break;
        special_byte(*stop);
        p = stop + 1;
    }
}

void LineScan::cr_start_line() {
    if (cr_.in_line) return;
    cr_.in_line = true;
    cr_.length = 0;
}

void LineScan::lf_start_line() {
    if (lf_.in_line) return;
    lf_.in_line = true;
    lf_.length = 0;
}

void LineScan::cr_store(std::size_t count) {
    cr_.length += count;
    if (cr_.length > longest_line) cr_.too_long = true;
}

void LineScan::ordinary_run(const std::uint8_t*, std::size_t size) {
    cr_takes_line_feed_ = false;
    cr_start_line();
    cr_store(size);
    cr_after_line_feed_ = false;
    lf_start_line();
    lf_.length += size;
    previous_cr_ = false;
}

void LineScan::special_byte(std::uint8_t byte) {
    if (byte == line_feed) {
        ++(previous_cr_ ? cr_line_feeds_ : lone_line_feeds_);
        if (cr_takes_line_feed_) {
            cr_takes_line_feed_ = false;
        } else {
            cr_start_line();
            cr_store(1);
            cr_after_line_feed_ = true;
        }
        lf_start_line();
        // The CR right before it goes with the line end.
        if (lf_.length - (previous_cr_ ? 1 : 0) > longest_line) lf_.too_long = true;
        ++lf_.lines;
        lf_.in_line = false;
        previous_cr_ = false;
        return;
    }

    cr_takes_line_feed_ = false;
    cr_start_line();
    lf_start_line();
    if (byte == 0) {  // dropped by both readings
        cr_after_line_feed_ = false;
        previous_cr_ = false;
        return;
    }
    // A carriage return.
    if (cr_after_line_feed_) {
        cr_store(1);
        cr_after_line_feed_ = false;
    } else {
        ++cr_.lines;
        cr_.in_line = false;
        cr_takes_line_feed_ = true;
    }
    ++lf_.length;
    previous_cr_ = true;
}

LineCount LineScan::finish() {
    if (cr_.in_line) ++cr_.lines;
    if (lf_.in_line) {
        if (lf_.length > longest_line) lf_.too_long = true;
        ++lf_.lines;
    }
    cr_.in_line = lf_.in_line = false;
    utf8_.finish();

    LineCount count;
    const bool unix_file = mode_ != TextMode::dos && lone_line_feeds_ > cr_line_feeds_;
    count.kind.line_ends = unix_file ? LineEnds::line_feed : LineEnds::carriage_return;
    const Reading& reading = unix_file ? lf_ : cr_;
    count.lines = reading.lines;
    count.too_long = reading.too_long;
    if (mode_ == TextMode::latin1) {
        count.kind.encoding = Encoding::windows1252;
    } else if (mode_ == TextMode::automatic && utf8_.valid() && utf8_.has_multibyte()) {
        count.kind.encoding = Encoding::utf8;
    }
    return count;
}

}  // namespace bifolix
