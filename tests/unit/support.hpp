// What the unit tests share: the error number a call raises, scratch paths and folders, and a
// pseudo-terminal pair whose master the test holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

namespace bifolix::support {

constexpr int no_error = 0;

// The error number `f` raised, or no_error.
template <typename F>
int error_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return no_error;
}

// `name` in the test's temporary folder, made unique to this process.
std::filesystem::path scratch_path(std::string_view name);

// A fresh folder under /tmp, removed with all it holds at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file system of `bytes` (a tmpfs mounted on a fresh folder, which needs root), so that a
// file on it meets a full disk at a known byte; unmounted and removed at the end.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    std::string why_not() const { return why_not_; }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

private:
    ScratchDir dir_;
    bool mounted_ = false;
    std::string why_not_;
};

// A pseudo-terminal pair: the side under test opens the slave by slave_path() (or the test
// opens one with open_slave()), the test reads and writes the master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& slave_path() const { return path_; }

    // A slave descriptor for reading and writing, the line made raw; -1 when that fails. It stays
    // open until the end.
    int open_slave();
    // The far end goes away: the kernel hangs up every open slave descriptor.
    void close_master();

    // Everything sent so far, read until the pty stays quiet for quiet_ms.
    std::string drain(int quiet_ms = 100);
    std::vector<std::uint8_t> drain_bytes(int quiet_ms = 100);

    // Offers single bytes until `count` are taken or the pty keeps refusing them; returns how
    // many it took. The bytes go through a slave descriptor of the test's own, kept open so the
    // pty stays as it is.
    std::size_t fill(std::size_t count);
    // Bytes a fresh pty takes while nobody reads it: the same for every pty.
    static std::size_t capacity();
    // Fills a fresh pty so that it takes exactly `room` more bytes.
    void leave_room(std::size_t room);

private:
    int master_ = -1;
    int slave_ = -1;
    int writer_ = -1;
    std::string path_;
};

}  // namespace bifolix::support
