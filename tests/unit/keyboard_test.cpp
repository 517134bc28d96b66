// Key sources over real descriptors: the terminal keyboard on a pseudo-terminal
// in raw mode (split sequences, the Esc time-out, typed-ahead keys, hang-up),
// the stream keyboard on a pipe (line ends, bytes as they are, end of input).
#include "console/keyboard.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "text/error.hpp"

namespace bifolix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

using support::error_of;

class TerminalKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(pty_.master(), 0);
        slave_ = pty_.open_slave();
        ASSERT_GE(slave_, 0);
    }

    void type(std::string_view bytes) { write_all(pty_.master(), bytes); }
    // The pty passes typed bytes on asynchronously; wait until they are there.
    void wait_until_typed() {
        pollfd p{slave_, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, 2000));
    }
    void type_later(std::chrono::milliseconds delay, std::string bytes) {
        typist_ = std::thread([this, delay, bytes] {
            std::this_thread::sleep_for(delay);
            write_all(pty_.master(), bytes);
        });
    }
    void join() {
        if (typist_.joinable()) typist_.join();
    }
    ~TerminalKeyboardTest() override { join(); }

    support::Pty pty_;
    int slave_ = -1;
    std::thread typist_;
};

TEST_F(TerminalKeyboardTest, SequenceSplitOverTwoReads) {
    TerminalKeyboard keyboard(slave_);
    type("\033[");
    type_later(10ms, "A");
    EXPECT_EQ(Key{KeyKind::up}, keyboard.next_key());
    join();
    EXPECT_FALSE(keyboard.key_waiting());
}

TEST_F(TerminalKeyboardTest, BurstIsDecodedKeyByKey) {
    TerminalKeyboard keyboard(slave_);
    // The sequence straddles the end of the first 256-byte read.
    type(std::string(255, 'a') + "\033[A\033OBx\033a\xc3\xa0");
    for (int i = 0; i < 255; ++i) ASSERT_EQ(Key::of_byte('a'), keyboard.next_key());
    EXPECT_EQ(Key{KeyKind::up}, keyboard.next_key());
    EXPECT_EQ(Key{KeyKind::down}, keyboard.next_key());
    EXPECT_EQ(Key::of_byte('x'), keyboard.next_key());
    EXPECT_EQ((Key{KeyKind::alt, 'a'}), keyboard.next_key());
    EXPECT_EQ(Key::of_byte(133), keyboard.next_key());
}

TEST_F(TerminalKeyboardTest, LoneEscAfterTimeOut) {
    TerminalKeyboard keyboard(slave_);
    type("\033");
    type_later(300ms, "a");  // well after the time-out: a key of its own, not Alt+a
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Key::of_byte(27), keyboard.next_key());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 250ms);
    EXPECT_EQ(Key::of_byte('a'), keyboard.next_key());
}

TEST_F(TerminalKeyboardTest, KeyWaiting) {
    TerminalKeyboard keyboard(slave_);
    EXPECT_FALSE(keyboard.key_waiting());
    type("x");
    wait_until_typed();
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(Key::of_byte('x'), keyboard.next_key());
    EXPECT_FALSE(keyboard.key_waiting());

    type("\033[1;5");  // half a sequence is not a key
    wait_until_typed();
    EXPECT_FALSE(keyboard.key_waiting());
    type("D");
    wait_until_typed();
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(Key{KeyKind::ctrl_left}, keyboard.next_key());
}

TEST_F(TerminalKeyboardTest, DiscardWaitingDropsTypedKeys) {
    TerminalKeyboard keyboard(slave_);
    type("ab");
    EXPECT_EQ(Key::of_byte('a'), keyboard.next_key());  // "b" stays in the buffer
    type("cd\033[A");
    wait_until_typed();
    keyboard.discard_waiting();
    EXPECT_FALSE(keyboard.key_waiting());
    type("z");
    EXPECT_EQ(Key::of_byte('z'), keyboard.next_key());
}

TEST_F(TerminalKeyboardTest, HangUpEndsTheInput) {
    TerminalKeyboard keyboard(slave_);
    pty_.close_master();
    EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_EQ(std::nullopt, keyboard.next_key());  // the input has ended
    EXPECT_EQ(std::nullopt, keyboard.next_key());  // the input has ended
}

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        ::close(read_end);
        close_writer();
    }
    void close_writer() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    int read_end;
    int write_end;
};

TEST(StreamKeyboard, BytesAreKeysAsTheyAre) {
    struct Case {
        std::string in;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"ab\r\ncd\n", {'a', 'b', 13, 'c', 'd', 10}},
        {"\r\r\n\n\n", {13, 13, 10, 10}},
        {"\n\r", {10, 13}},
        {std::string("\033[A\x03\x08\x7f\0\xff", 8), {27, '[', 'A', 3, 8, 127, 0, 255}},
        // a CR LF split by the end of a 256-byte read
        {std::string(255, 'x') + "\r\ny",
         [] {
             std::vector<int> v(255, 'x');
             v.push_back(13);
             v.push_back('y');
             return v;
         }()},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in.substr(0, 20)));
        Pipe pipe;
        write_all(pipe.write_end, c.in);
        pipe.close_writer();
        StreamKeyboard keyboard(pipe.read_end);
        for (int key : c.keys) {
            EXPECT_TRUE(keyboard.key_waiting());
            EXPECT_EQ(Key::of_byte(static_cast<std::uint8_t>(key)), keyboard.next_key());
        }
        EXPECT_FALSE(keyboard.key_waiting());
        EXPECT_EQ(std::nullopt, keyboard.next_key());  // the input has ended
        EXPECT_EQ(std::nullopt, keyboard.next_key());  // the input has ended
    }
}

TEST(StreamKeyboard, LineFeedAfterReturnInALaterRead) {
    Pipe pipe;
    StreamKeyboard keyboard(pipe.read_end);
    write_all(pipe.write_end, "a\r");
    EXPECT_EQ(Key::of_byte('a'), keyboard.next_key());
    EXPECT_EQ(Key::of_byte(13), keyboard.next_key());
    EXPECT_FALSE(keyboard.key_waiting());
    write_all(pipe.write_end, "\n");
    EXPECT_FALSE(keyboard.key_waiting());  // the skipped LF is no key
    write_all(pipe.write_end, "\nb");
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(Key::of_byte(10), keyboard.next_key());
    EXPECT_EQ(Key::of_byte('b'), keyboard.next_key());
}

// A script's bytes are its next keys, never typed ahead: discarding drops none, and no byte
// beyond the key in use is taken from the pipe.
TEST(StreamKeyboard, ReadsNoByteAheadAndDiscardsNone) {
    Pipe pipe;
    StreamKeyboard keyboard(pipe.read_end);
    write_all(pipe.write_end, "abc\r\nd");
    EXPECT_EQ(Key::of_byte('a'), keyboard.next_key());
    keyboard.discard_waiting();
    EXPECT_EQ(Key::of_byte('b'), keyboard.next_key());
    EXPECT_EQ(Key::of_byte('c'), keyboard.next_key());
    EXPECT_EQ(Key::of_byte(13), keyboard.next_key());
    // The LF of the CR LF goes with it when the input is given on; the rest stays in the pipe.
    keyboard.release_input();
    char rest[8] = {};
    pipe.close_writer();
    EXPECT_EQ(1, ::read(pipe.read_end, rest, sizeof rest));
    EXPECT_EQ('d', rest[0]);
}

TEST(CursorReport, Parse) {
    using P = std::optional<std::pair<int, int>>;
    EXPECT_EQ(P({12, 40}), parse_cursor_report("\033[12;40R"));
    EXPECT_EQ(P({1, 1}), parse_cursor_report("\033[1;1R"));
    EXPECT_EQ(P({25, 80}), parse_cursor_report("\033[25;80R"));
    for (std::string_view bad : {"\033[12;40", "\033[;40R", "\033[12R", "\033[0;5R", "\033[1;a R",
                                 "x\033[1;1R", "\033[1;1Rx", "\033O1;1R", "\033[1;2;3R"}) {
        EXPECT_EQ(std::nullopt, parse_cursor_report(bad)) << ::testing::PrintToString(bad);
    }
}

}  // namespace
}  // namespace bifolix
