// The printer device against real devices: a pseudo-terminal whose master the
// test reads, /dev/full, paths that are no character device; and the error
// mapping and timeout parsing as tables.
#include "printer/printer_device.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/lp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "printer/cups_job.hpp"
#include "support.hpp"
#include "text/error.hpp"

namespace bifolix {
namespace {

using support::error_of;
using support::Pty;
using support::scratch_path;

// Counts how often the device sends what is pending before it waits.
class CountedWaits final : public PendingOutput {
public:
    // `also` is an optional hook that runs inside each flush, on the thread that called send; the
    // slow-reader test uses it to learn that the pty has filled.
    explicit CountedWaits(std::function<void()> also = {}) : also_(std::move(also)) {}
    void flush() override {
        ++count;
        // An empty std::function throws bad_function_call when called, so the default, no hook,
        // has to be tested for first.
        if (also_) also_();
    }
    int count = 0;

private:
    std::function<void()> also_;
};

// Every byte value goes out once, then four more that mix 13 and 10, 260 bytes in all. The whole
// sequences are compared, so a byte that the terminal's output processing changed, dropped or
// added would show.
TEST(PrinterDevice, PassesEveryByteUnchangedToATerminal) {
    Pty pty;
    CountedWaits waits;
    PrinterDevice device(pty.slave_path(), 0.3, &waits);
    EXPECT_FALSE(device.is_open());
    std::vector<std::uint8_t> sent;
    for (int b = 0; b < 256; ++b) sent.push_back(static_cast<std::uint8_t>(b));
    sent.insert(sent.end(), {13, 10, 10, 13});  // a cooked line would turn 10 into 13 10
    for (std::uint8_t b : sent) device.send(b);
    EXPECT_TRUE(device.is_open());
    EXPECT_EQ(sent, pty.drain_bytes());
    EXPECT_EQ(0, waits.count);  // the pty had room all along
}

// The pty outlives the close, so one drain at the end sees the bytes from both openings in order.
// The second close, on a device already closed, must change nothing.
TEST(PrinterDevice, ClosesAndReopensOnTheNextByte) {
    Pty pty;
    PrinterDevice device(pty.slave_path(), 0.3);
    device.send('a');
    device.close();
    EXPECT_FALSE(device.is_open());
    device.close();
    device.send('b');
    EXPECT_TRUE(device.is_open());
    EXPECT_EQ((std::vector<std::uint8_t>{'a', 'b'}), pty.drain_bytes());
}

// /dev/full opens normally and refuses each write with ENOSPC, so the error comes from the write
// and not from the open.
TEST(PrinterDevice, FullDeviceIsAPrinterWithoutPaper) {
    PrinterDevice device("/dev/full", 0.3);
    EXPECT_EQ(err::out_of_paper, error_of([&] { device.send('x'); }));
    // A failed write leaves the device open, unlike a failed open; the next byte is tried on it
    // and reports its own error.
    EXPECT_TRUE(device.is_open());
    EXPECT_EQ(err::out_of_paper, error_of([&] { device.send('y'); }));
}

// A directory, a missing name under /dev (a device that is not there, never a file to make) and
// a name in a missing directory are no printer.
TEST(PrinterDevice, RefusesWhatIsNoPrinter) {
    const std::string paths[] = {testing::TempDir(), "/dev/bifolix-no-such-printer",
                                 scratch_path("no_directory").string() + "/printer"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        PrinterDevice device(path, 0.3);
        EXPECT_EQ(err::device_unavailable, error_of([&] { device.open(); }));
        EXPECT_FALSE(device.is_open());
        // send opens a closed device by itself, so it has to meet the same refusal as the explicit
        // open and also leave the device closed.
        EXPECT_EQ(err::device_unavailable, error_of([&] { device.send('x'); }));
        EXPECT_FALSE(device.is_open());
        // The directory among the paths does exist and may stay; for the other two this checks
        // that the failed open made no file under that name.
        EXPECT_FALSE(std::filesystem::exists(path) && !std::filesystem::is_directory(path));
    }
}

TEST(PrinterDevice, TriesAgainAfterAFailedOpen) {
    const auto folder = scratch_path("printer_folder");
    // A folder left by an earlier run could still hold the link, and then the first open would
    // succeed.
    std::filesystem::remove_all(folder);
    const auto link = folder / "printer_link";
    PrinterDevice device(link.string(), 0.3);
    EXPECT_EQ(err::device_unavailable, error_of([&] { device.open(); }));
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink("/dev/full", link);
    // The same device object is used again: a failed open must not be remembered, and the path has
    // to be looked up afresh.
    device.open();
    EXPECT_TRUE(device.is_open());
    std::filesystem::remove_all(folder);
}

TEST(PrinterDevice, TimesOutOnATerminalNobodyReads) {
    Pty pty;
    CountedWaits counted;
    PrinterDevice device(pty.slave_path(), 0.2, &counted);
    // A reference, not a copy, so that it follows the count while the device keeps flushing.
    const int& waits = counted.count;
    std::size_t accepted = 0;
    int failure = 0;
    double failing_seconds = 0;
    // The cap ends the loop if the pty never fills; failure is then still 0 and the check for the
    // timeout below fails instead of the test hanging.
    while (failure == 0 && accepted < 1'000'000) {
        const int waits_before = waits;
        const auto started = std::chrono::steady_clock::now();
        // 251 is prime, so the pattern does not line up with buffer sizes that are powers of two:
        // a lost block of 4096 bytes would shift it by 80 (4096 = 16 * 251 + 80) and show in the
        // comparison below.
        failure = error_of([&] { device.send(static_cast<std::uint8_t>(accepted % 251)); });
        ASSERT_LE(waits, waits_before + 1);  // once per byte at most
        if (failure == 0) {
            ++accepted;
        } else {
            EXPECT_EQ(waits_before + 1, waits);
            failing_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
    }
    EXPECT_EQ(err::device_timeout, failure);
    // The refused byte must have waited out the whole 0.2 seconds; the upper bound is loose to
    // leave room for a busy machine.
    EXPECT_GE(failing_seconds, 0.2);
    EXPECT_LT(failing_seconds, 1.5);
    EXPECT_TRUE(device.is_open());

    const std::vector<std::uint8_t> got = pty.drain_bytes();
    ASSERT_EQ(accepted, got.size());  // the refused byte never follows later
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(i % 251, got[i]) << "at " << i;
    }
    EXPECT_TRUE(pty.drain_bytes().empty());
}

TEST(PrinterDevice, WaitsForASlowReader) {
    Pty pty;
    constexpr std::size_t total = 64 * 1024;
    std::vector<std::uint8_t> got;
    // Both flags cross threads: the flush hook sets `blocked` on the sending side, and `done` says
    // that no more bytes will come. `got` needs no lock, because the reader alone touches it until
    // the join.
    std::atomic<bool> blocked{false};
    std::atomic<bool> done{false};
    // The reader starts only once the sender has found the pty full, then
    // drains in bursts with pauses well inside the timeout.
    std::thread reader([&] {
        while (!blocked && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!done || got.size() < total) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<std::uint8_t> part = pty.drain_bytes(1);
            got.insert(got.end(), part.begin(), part.end());
            // With the sender finished, an empty drain means nothing more is coming. Without this
            // exit a lost byte would keep the loop waiting for `total` for ever, where now the
            // size check reports it.
            if (done && part.empty()) break;
        }
    });
    CountedWaits counted([&] { blocked = true; });
    PrinterDevice device(pty.slave_path(), 0.3, &counted);
    const int& waits = counted.count;
    int failure = 0;
    for (std::size_t i = 0; i < total && failure == 0; ++i) {
        failure = error_of([&] { device.send(static_cast<std::uint8_t>(i % 253)); });
    }
    // Set after a failed send too, since the reader ends only once it sees this; the join would
    // otherwise never return.
    done = true;
    reader.join();
    EXPECT_EQ(0, failure);
    // Without at least one wait the pty never filled, and the test would have shown nothing about
    // slow readers.
    EXPECT_GT(waits, 0);
    ASSERT_EQ(total, got.size());
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(i % 253, got[i]) << "at " << i;
}

TEST(PrinterErrorFor, MapsWriteErrorsAndStatus) {
    // An idle, ready printer: selected, no error, paper present.
    constexpr int ready = LP_PSELECD | LP_PERRORP;
    struct Case {
        int write_errno;
        // No value means that no status could be had, and the errno decides alone. LP_PSELECD and
        // LP_PERRORP report good news when set: a missing LP_PSELECD is off-line, a missing
        // LP_PERRORP a fault.
        std::optional<int> status;
        int error;
    };
    // The order is paper out, off-line, fault, then the errno. So ENOSPC with only LP_PERRORP set
    // is a timeout: the printer is not selected, and that outranks the full device named by the
    // write.
    const Case cases[] = {
        {EAGAIN, std::nullopt, err::device_timeout},
        {ENOSPC, std::nullopt, err::out_of_paper},
        {ENODEV, std::nullopt, err::device_unavailable},
        {ENXIO, std::nullopt, err::device_unavailable},
        {EBADF, std::nullopt, err::device_unavailable},
        {EACCES, std::nullopt, err::permission_denied},
        {EPERM, std::nullopt, err::permission_denied},
        {EROFS, std::nullopt, err::permission_denied},
        {EIO, std::nullopt, err::device_io_error},
        {EPIPE, std::nullopt, err::device_io_error},
        {EBUSY, std::nullopt, err::device_io_error},
        {0, std::nullopt, err::device_io_error},
        // The status names the cause first.
        {EIO, ready | LP_POUTPA, err::out_of_paper},
        {EIO, LP_PERRORP, err::device_timeout},
        {EIO, LP_PSELECD, err::device_fault},
        {EAGAIN, ready | LP_POUTPA, err::out_of_paper},
        {EAGAIN, LP_PERRORP, err::device_timeout},
        {EAGAIN, LP_PSELECD, err::device_fault},
        {ENOSPC, LP_PERRORP, err::device_timeout},
        {ENODEV, LP_PSELECD, err::device_fault},
        {0, LP_PSELECD | LP_POUTPA, err::out_of_paper},  // paper out wins over a fault
        {0, LP_PERRORP | LP_POUTPA, err::out_of_paper},  // and over off-line
        {0, 0, err::device_timeout},                     // off-line wins over a fault
        {0, LP_PSELECD, err::device_fault},
        // A status naming nothing leaves the decision to the write.
        {EIO, ready, err::device_io_error},
        {EAGAIN, ready, err::device_timeout},
        {ENOSPC, ready, err::out_of_paper},
        {ENXIO, ready, err::device_unavailable},
        {EACCES, ready | LP_PBUSY | LP_PACK, err::permission_denied},
        {0, ready, err::device_io_error},
        {0, ready | 0x07, err::device_io_error},  // the low bits mean nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.write_errno << " status "
                                        << (c.status ? std::to_string(*c.status) : "none"));
        EXPECT_EQ(c.error, printer_error_for(c.write_errno, c.status));
    }
}

// Digits with at most one point and at least one digit are taken. Signs, exponents, blanks, units
// and special names are refused, even where strtod would read them; the last row gives its length
// so that the zero byte is part of the text.
TEST(ParsePrinterTimeout, AcceptsPlainDecimalSeconds) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"30", 30.0},          {"0", 0.0},
        {"0.2", 0.2},          {"007", 7.0},
        {"1.50", 1.5},         {".5", 0.5},
        {"5.", 5.0},           {"", std::nullopt},
        {".", std::nullopt},   {"-1", std::nullopt},
        {"-0", std::nullopt},  {"+3", std::nullopt},
        {"1e1", std::nullopt}, {"1.2.3", std::nullopt},
        {" 3", std::nullopt},  {"3 ", std::nullopt},
        {"3s", std::nullopt},  {"0x10", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt},
        {"1,5", std::nullopt}, {std::string_view("3\0", 2), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(c.value, parse_printer_timeout(c.text));
    }
    // However long its digits, a number of 0 or more is taken: a huge one waits for ever.
    for (const std::string& huge : {std::string(400, '9'), "1" + std::string(400, '0') + ".5"}) {
        const std::optional<double> value = parse_printer_timeout(huge);
        ASSERT_TRUE(value.has_value());
        // 400 digits are beyond the largest double, about 1.8e308, so the test asks for a very
        // long time and not for an exact value.
        EXPECT_GE(*value, 1e9);
    }
    // This number is too small for a double: it has to come out as 0, not be refused as out of
    // range.
    EXPECT_EQ(0.0, parse_printer_timeout("0." + std::string(400, '0') + "1"));
    EXPECT_EQ(2.5, parse_printer_timeout(std::string(400, '0') + "2.5" + std::string(400, '0')));
}

// The failures of every kind of printer, one table: what each condition becomes.
TEST(PrinterErrors, OneTableForEveryKind) {
    struct Case {
        const char* kind;
        int (*map)(int);
        int condition;
        int error;
    };
    // For a socket, a printer that cannot be reached counts as a timeout, while a connection that
    // breaks (ECONNRESET, EPIPE) is an I/O error.
    const Case cases[] = {
        {"file", file_printer_error_for, ENOSPC, err::out_of_paper},
        {"file", file_printer_error_for, EDQUOT, err::out_of_paper},
        {"file", file_printer_error_for, EACCES, err::permission_denied},
        {"file", file_printer_error_for, EPERM, err::permission_denied},
        {"file", file_printer_error_for, EROFS, err::permission_denied},
        {"file", file_printer_error_for, EIO, err::device_io_error},
        {"pipe", pipe_printer_error_for, EAGAIN, err::device_timeout},
        {"pipe", pipe_printer_error_for, EPIPE, err::device_io_error},
        {"socket", socket_printer_error_for, ECONNREFUSED, err::device_timeout},
        {"socket", socket_printer_error_for, EHOSTUNREACH, err::device_timeout},
        {"socket", socket_printer_error_for, ETIMEDOUT, err::device_timeout},
        {"socket", socket_printer_error_for, EAGAIN, err::device_timeout},
        {"socket", socket_printer_error_for, ECONNRESET, err::device_io_error},
        {"socket", socket_printer_error_for, EPIPE, err::device_io_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::strerror(c.condition));
        EXPECT_EQ(c.error, c.map(c.condition));
    }

    // A CUPS queue's state before a job: printer-state 3 idle, 4 processing, 5 stopped.
    struct Queue {
        int state;
        bool accepting;
        std::string reasons;
        int error;
    };
    // An error of 0 lets the job go ahead. A missing-paper reason is found anywhere in the
    // comma-separated list and comes before the stopped state, while a toner warning alone holds
    // nothing up.
    const Queue queues[] = {
        {3, true, "none", 0},
        {4, true, "", 0},
        {5, true, "paused", err::device_timeout},
        {3, false, "none", err::device_timeout},
        {3, true, "offline-report", err::device_timeout},
        {3, true, "media-empty-error", err::out_of_paper},
        {3, true, "toner-low-warning,media-needed-error", err::out_of_paper},
        {3, true, "cover-open-error", err::device_fault},
        {5, true, "media-empty-error,paused", err::out_of_paper},  // paper first
        {3, true, "toner-low-warning", 0},
    };
    for (const Queue& q : queues) {
        SCOPED_TRACE(q.reasons);
        EXPECT_EQ(q.error, CupsJob::state_error(q.state, q.accepting, q.reasons));
    }
}

}  // namespace
}  // namespace bifolix
