// The shared unit test helpers: scratch paths and folders, and the pseudo-terminal pair.
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#include "common/fill_queue.hpp"

namespace bifolix::support {

// The process id keeps test programs running at the same time apart. Nothing is created here, and
// the same name gives the same path within a process.
std::filesystem::path scratch_path(std::string_view name) {
    return std::filesystem::path(::testing::TempDir()) /
           (std::string(name) + "." + std::to_string(::getpid()));
}

ScratchDir::ScratchDir() {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char pattern[] = "/tmp/bifolix-unit.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

// Mounting needs privileges, so a failure is kept as a reason and not raised.
SmallDisk::SmallDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_not_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // Detaches even while files are still open, and before dir_ removes the folder.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

namespace {

// Raw mode stops echo, line editing and newline translation, so bytes pass unchanged.
bool make_raw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return false;
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(0, ::grantpt(master_));
    EXPECT_EQ(0, ::unlockpt(master_));
    path_ = ::ptsname(master_);
}

Pty::~Pty() {
    if (writer_ >= 0) ::close(writer_);
    close_master();
    if (slave_ >= 0) ::close(slave_);
}

// Opened once and kept until the destructor; after a failure it returns -1 and the next call tries
// again.
int Pty::open_slave() {
    if (slave_ < 0) {
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ >= 0 && !make_raw(slave_)) {
            ::close(slave_);
            slave_ = -1;
        }
    }
    return slave_;
}

void Pty::close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// The quiet time starts afresh after each read, so a steady writer keeps this going.
std::string Pty::drain(int quiet_ms) {
    std::string got;
    pollfd target{master_, POLLIN, 0};
    while (::poll(&target, 1, quiet_ms) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        // A hang-up also wakes poll, so a failed read has to end the loop.
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

std::vector<std::uint8_t> Pty::drain_bytes(int quiet_ms) {
    const std::string got = drain(quiet_ms);
    return {got.begin(), got.end()};
}

std::size_t Pty::fill(std::size_t count) {
    if (writer_ < 0) {
        // A descriptor of its own, so that O_NONBLOCK does not affect the one from open_slave.
        writer_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(writer_, 0);
        make_raw(writer_);
    }
    return test_common::fill_queue(writer_, count);
}

// Measured once, by filling a separate pair until it takes no more.
std::size_t Pty::capacity() {
    static const std::size_t bytes = [] {
        Pty probe;
        return probe.fill(std::numeric_limits<std::size_t>::max());
    }();
    return bytes;
}

// Counts on an empty queue: with a capacity of 4096 and room for 96, it writes 4000 bytes.
void Pty::leave_room(std::size_t room) {
    ASSERT_GT(capacity(), room);
    ASSERT_EQ(capacity() - room, fill(capacity() - room));
}

}  // namespace bifolix::support
