// The printers a Linux user has, each against the real thing: a file on a real file system (a
// small tmpfs for a full disk), a FIFO the test reads, a TCP listener as a network printer, and
// a CUPS scheduler the test starts in a folder of its own with a raw queue to such a listener.
// What every kind receives is compared with what the same session sends to a captured device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cups_proxy.hpp"
#include "common/cups_server.hpp"
#include "common/tcp_printer.hpp"
#include "fixtures.hpp"
#include "harness.hpp"
#include "sheet_model.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::first_difference;
using e2e::PrinterPty;
using e2e::Sandbox;
using namespace e2e::sheet_model;
using test_common::CupsServer;
using test_common::TcpPrinter;

const std::string setup_bytes =
    "\x1b@\x1bM\x1b\x0f\x1b"
    "0\r\n";

struct PrintedFile {
    std::string name;
    int lines;
};

// Printing on, then each file to its end, then 0: the keys and what the printer gets.
std::string keys_for(const std::vector<PrintedFile>& files, bool setup = false) {
    std::string keys = setup ? "1\n6\n" : "6\n";
    for (const PrintedFile& f : files)
        keys += "\n" + f.name + "\n" +
                std::string(static_cast<std::size_t>(sheets_for(f.lines) - 1), '\n');
    return keys + "0\n";
}

std::string printout_of(int lines) {
    const std::vector<std::string> slots = slots_of(numbered_lines('P', lines));
    std::string out;
    for (std::size_t first = 0; first < slots.size(); first += 160)
        out += printed_sheet(slots, first);
    return out;
}

void write_files(const Sandbox& box, const std::vector<PrintedFile>& files) {
    for (const PrintedFile& f : files) box.write(f.name, file_bytes(numbered_lines('P', f.lines)));
}

e2e::StreamResult run(const Sandbox& box, const std::string& keys, const std::string& printer,
                      e2e::Environment env = {}) {
    env.emplace_back("BIFOLIX_PRINTER", printer);
    env.emplace_back("BIFOLIX_PRINTER_TIMEOUT", "0.5");
    return e2e::run_stream({BIFOLIX_BINARY, "--keys"}, keys, env, 60000, box.dir());
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// --- files and pipes -------------------------------------------------------------------------

TEST(FilePrinter, RunsAppendAndNothingIsLost) {
    Sandbox box;
    write_files(box, {{"A.TXT", 200}});
    const std::string printout = box.path("printout.prn");
    const e2e::StreamResult first = run(box, "1\n0\n", printout);
    ASSERT_EQ(0, WEXITSTATUS(first.status)) << first.err;
    EXPECT_EQ(setup_bytes, box.read("printout.prn"));
    ::umask(022);
    struct stat made {};
    ASSERT_EQ(0, ::stat(printout.c_str(), &made));
    EXPECT_EQ(0644u, made.st_mode & 0777) << "0666 less the umask";

    const e2e::StreamResult second = run(box, keys_for({{"A.TXT", 200}}), printout);
    ASSERT_EQ(0, WEXITSTATUS(second.status)) << second.err;
    EXPECT_EQ("", first_difference(setup_bytes + printout_of(200), box.read("printout.prn")));
}

// A full disk is a printer without paper: the trap's message, and the sheets go on on the screen.
TEST(FilePrinter, FullFileSystemIsOutOfPaper) {
    Sandbox box;
    write_files(box, {{"A.TXT", 200}});
    const std::string disk = box.path("disk");
    ::mkdir(disk.c_str(), 0755);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno) << ")";
    const e2e::StreamResult r = run(box, keys_for({{"A.TXT", 200}}), disk + "/printout.prn");
    const std::string printed = box.read("disk/printout.prn");
    ::umount2(disk.c_str(), MNT_DETACH);
    ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    EXPECT_EQ(1, count(r.out, "\n\n Stampante NON Pronta !!!!!\n\nP riga"))
        << "one message, then the sheet";
    EXPECT_EQ(std::string::npos, r.out.find(" Errore n."));
    EXPECT_EQ(16384u, printed.size());
    EXPECT_EQ(printout_of(200).substr(0, 16384), printed);
    EXPECT_NE(std::string::npos, r.out.find("STAMPANTE=OFF"));
}

TEST(PipePrinter, FifoReadByTheTest) {
    Sandbox box;
    write_files(box, {{"A.TXT", 300}});
    const std::string fifo = box.path("printer.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string got;
    std::thread reader([&] { got = e2e::read_to_end(fifo); });
    const e2e::StreamResult r = run(box, keys_for({{"A.TXT", 300}}, true), fifo);
    reader.join();
    ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    EXPECT_EQ("", first_difference(setup_bytes + printout_of(300), got));
}

// A FIFO without a reader is waited for until the time-out; a reader that goes away is an I/O
// error, never the end of the run.
TEST(PipePrinter, NoReaderAndAReaderThatGoesAway) {
    Sandbox box;
    const std::string fifo = box.path("printer.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const auto started = std::chrono::steady_clock::now();
    const e2e::StreamResult none = run(box, "1\n\n0\n", fifo);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
    ASSERT_TRUE(WIFEXITED(none.status)) << none.status;
    EXPECT_NE(std::string::npos, none.out.find(" Errore n. 24 ")) << none.out;

    // The reader takes the first test line, then goes away; the second test line meets EPIPE.
    std::atomic<bool> gone{false};
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        std::string line;
        char chunk[256];
        while (line.size() < 160) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
        gone = true;
    });
    e2e::Terminal t(e2e::program({{"BIFOLIX_PRINTER", fifo}}, box.dir()));
    e2e::wait_for_menu(t);
    t.type("6\r4\r");
    ASSERT_TRUE(
        t.wait_until([&] { return gone.load() && t.cursor().visible && t.cursor().row > 20; }));
    t.type("4\r");
    EXPECT_TRUE(t.wait_for_text(" Errore n. 57")) << t.screen_text();
    t.type("\r0\r");
    EXPECT_EQ(0, t.wait_exit());
    reader.join();
}

// A printer that is the standard output the screen goes to would print the screen: 68.
TEST(FilePrinter, StandardOutputIsRefused) {
    Sandbox box;
    const std::string out = box.path("out.txt");
    const e2e::StreamResult r =
        e2e::run_stream({"/bin/sh", "-c", "exec \"$0\" --keys > \"$1\"", BIFOLIX_BINARY, out},
                        "1\n\n0\n", {{"BIFOLIX_PRINTER", out}});
    ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    EXPECT_NE(std::string::npos, box.read("out.txt").find(" Errore n. 68 "));
    EXPECT_EQ(std::string::npos, box.read("out.txt").find('\x1b'));  // no set-up sequence
}

// A missing device however it is named (a link to it, a doubled slash, a climb into /dev) is a
// device that is not there, and no file is made under /dev: for a user who may not write there,
// and for root, who may.
TEST(FilePrinter, MissingDeviceNamedAnotherWayIsNoFile) {
    Sandbox box;
    ::chmod(box.dir().c_str(), 0755);  // the other user reaches the link
    const std::string device = "/dev/bifolix-missing-printer";
    ::unlink(device.c_str());
    ASSERT_EQ(0, ::symlink(device.c_str(), box.path("lnk").c_str()));
    ASSERT_EQ(0, ::symlink("lnk", box.path("lnk2").c_str()));
    std::vector<std::vector<std::string>> users = {{BIFOLIX_BINARY, "--keys"}};
    if (::geteuid() == 0)
        users.push_back({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         BIFOLIX_BINARY, "--keys"});
    for (const std::vector<std::string>& program : users) {
        const std::vector<std::string> names = {
            box.path("lnk"), box.path("lnk2"), std::string("/") + device,
            std::string("../..") + device, "/dev/./bifolix-missing-printer"};
        for (const std::string& name : names) {
            SCOPED_TRACE(program.front() + " " + name);
            const e2e::StreamResult r = e2e::run_stream(
                program, "6\n4\n\n0\n", {{"BIFOLIX_PRINTER", name}}, 20000, box.dir());
            EXPECT_NE(std::string::npos, r.out.find(" Errore n. 68 ")) << r.out;
            struct stat made {};
            EXPECT_NE(0, ::lstat(device.c_str(), &made)) << "a file was made";
            ::unlink(device.c_str());
        }
    }
}

// «~/» starts at the home folder, as in a file name.
TEST(FilePrinter, NameFromTheHomeFolder) {
    Sandbox box;
    const e2e::StreamResult r = run(box, "1\n0\n", "~/x.prn", {{"HOME", box.dir()}});
    ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    EXPECT_EQ(setup_bytes, box.read("x.prn"));
}

// Past the file-size limit a file printer is full, as on a full disk: the printer goes off and
// the run goes on (the limit's signal would have ended it with nothing said).
TEST(FilePrinter, FileSizeLimitIsOutOfPaper) {
    Sandbox box;
    write_files(box, {{"A.TXT", 200}});
    const e2e::StreamResult menu = e2e::run_stream(
        {"/bin/sh", "-c", "ulimit -f 8; exec \"$0\" --keys", BIFOLIX_BINARY},
        keys_for({{"A.TXT", 200}}), {{"BIFOLIX_PRINTER", box.path("out.prn")}}, 20000, box.dir());
    ASSERT_TRUE(WIFEXITED(menu.status)) << menu.status;
    EXPECT_EQ(0, WEXITSTATUS(menu.status));
    EXPECT_EQ(1, count(menu.out, "\n\n Stampante NON Pronta !!!!!\n\nP riga")) << menu.out;
    const std::string printed = box.read("out.prn");
    EXPECT_GT(printed.size(), 0u);
    EXPECT_EQ(printout_of(200).substr(0, printed.size()), printed);

    ::unlink(box.path("out.prn").c_str());
    const e2e::StreamResult line = e2e::run_stream(
        {"/bin/sh", "-c", "ulimit -f 8; exec \"$0\" --printer out.prn A.TXT", BIFOLIX_BINARY}, "",
        {}, 20000, box.dir());
    ASSERT_TRUE(WIFEXITED(line.status)) << line.status;
    EXPECT_EQ(1, WEXITSTATUS(line.status));
    EXPECT_NE(std::string::npos, line.err.find("Errore n. 27 (Carta esaurita)")) << line.err;
}

// The user's own terminal is no printer (68): by its name /dev/tty, and as the standard output
// of `--printer -`, which keeps its settings (Ctrl+C still stops the program).
TEST(DevicePrinter, OwnTerminalIsRefused) {
    Sandbox box;
    box.write("title.txt", "\x1b]0;stolen\x07\x1b[2J\r\n");
    {
        e2e::Terminal t(e2e::program({{"BIFOLIX_PRINTER", "/dev/tty"}}, box.dir()));
        e2e::wait_for_menu(t);
        t.type("6\r\rtitle.txt\r");
        EXPECT_TRUE(t.wait_for_text(" Errore n. 68")) << t.screen_text();
        t.type("\r0\r");
        EXPECT_EQ(0, t.wait_exit());
        EXPECT_EQ("", t.title());
    }
    {
        box.write("a.txt", "una riga\r\n");
        e2e::Terminal t({.args = {BIFOLIX_BINARY, "--printer", "-", "a.txt"}, .cwd = box.dir()});
        const termios before = t.tty_settings();
        EXPECT_EQ(1 << 8, t.wait_exit());
        EXPECT_TRUE(t.wait_for_text("bifolix: a.txt: Errore n. 68")) << t.screen_text();
        EXPECT_EQ(before.c_lflag, t.tty_settings().c_lflag);
    }
}

// --- the command line: blocks of many statements ------------------------------------------------

// From the command line the bytes of many statements share a block of up to 64 KiB. A printer
// that stops taking them has, all the same, exactly the printout's first bytes, each once, and
// the error is told: a file at its size limit (within the first block, at its end and past it),
// a FIFO whose reader stops reading, a network printer that stops reading.
TEST(CommandLinePrinter, WhatArrivedBeforeAFaultIsExact) {
    Sandbox box;
    write_files(box, {{"BIG.TXT", 160 * 500}});
    const std::string printout = printout_of(160 * 500);  // 6.5 MB, past the loopback's buffers
    const auto print = [&](const std::string& printer, const std::string& limit = "") {
        return e2e::run_stream({"/bin/sh", "-c", limit + "exec \"$0\" --printer \"$1\" BIG.TXT",
                                BIFOLIX_BINARY, printer},
                               "", {{"BIFOLIX_PRINTER_TIMEOUT", "0.5"}}, 60000, box.dir());
    };
    for (const std::size_t blocks : {1, 128, 300}) {  // the shell's blocks are 512 bytes
        SCOPED_TRACE(testing::Message() << "a file of at most " << blocks * 512 << " bytes");
        ::unlink(box.path("out.prn").c_str());
        const e2e::StreamResult r =
            print("out.prn", std::string("ulimit -f ") + std::to_string(blocks) + "; ");
        EXPECT_EQ(1, WEXITSTATUS(r.status));
        EXPECT_NE(std::string::npos, r.err.find("Errore n. 27")) << r.err;
        EXPECT_EQ("", first_difference(printout.substr(0, blocks * 512), box.read("out.prn")));
    }
    {
        SCOPED_TRACE("a FIFO whose reader stops");
        const std::string fifo = box.path("printer.fifo");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        std::atomic<bool> ended{false};
        std::string got;
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            char chunk[4096];
            ssize_t n = 0;
            while (got.size() < 100000 && (n = ::read(fd, chunk, sizeof chunk)) > 0)
                got.append(chunk, static_cast<std::size_t>(n));
            while (!ended) std::this_thread::sleep_for(10ms);  // the pipe stays full
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
                got.append(chunk, static_cast<std::size_t>(n));
            ::close(fd);
        });
        const e2e::StreamResult r = print(fifo);
        ended = true;
        reader.join();
        EXPECT_EQ(1, WEXITSTATUS(r.status));
        EXPECT_NE(std::string::npos, r.err.find("Errore n. 24")) << r.err;
        EXPECT_GT(got.size(), 100000u);
        EXPECT_LT(got.size(), printout.size());
        EXPECT_EQ("", first_difference(printout.substr(0, got.size()), got));
    }
    {
        SCOPED_TRACE("a network printer that stops reading");
        TcpPrinter printer(TcpPrinter::Mode::stop_reading, 100000);
        const e2e::StreamResult r = print(printer.uri());
        EXPECT_EQ(1, WEXITSTATUS(r.status));
        EXPECT_NE(std::string::npos, r.err.find("Errore n. 24")) << r.err;
        printer.set_mode(TcpPrinter::Mode::read_all);
        ASSERT_TRUE(printer.wait_for_closed(1));
        const std::string got = printer.received(0);
        EXPECT_GT(got.size(), 100000u);
        EXPECT_LT(got.size(), printout.size());
        EXPECT_EQ("", first_difference(printout.substr(0, got.size()), got));
    }
}

// --- a USB or parallel printer, by a model of its driver -------------------------------------

// What a printer port behind tests/common/port_model.cpp received, and the model's counts.
struct PortRun {
    e2e::StreamResult result;
    std::string received;
    std::map<std::string, unsigned long long> counts;
};

PortRun run_on_port_model(const Sandbox& box, const std::string& kind, int transfer_us,
                          const std::string& keys) {
    ::unlink(box.path("capture").c_str());
    ::unlink(box.path("report").c_str());
    ::unlink(box.path("lp0").c_str());
    ::symlink("/dev/null", box.path("lp0").c_str());
    // A sanitized program wants its runtime first: the model is preloaded before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    PortRun run;
    run.result =
        ::run(box, keys, box.path("lp0"),
              {{"LD_PRELOAD", PORT_MODEL},
               {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
               {"PORT_MODEL_PATH", box.path("lp0")},
               {"PORT_MODEL_KIND", kind},
               {"PORT_MODEL_TRANSFER_US", std::to_string(transfer_us)},
               {"PORT_MODEL_CAPTURE", box.path("capture")},
               {"PORT_MODEL_REPORT", box.path("report")}});
    run.received = box.read("capture");
    std::istringstream report(box.read("report"));
    std::string name;
    for (unsigned long long value; report >> name >> value;) run.counts[name] = value;
    return run;
}

// No USB or parallel printer is attached where the tests run, so a model of each driver's write
// path stands in (tests/common/port_model.cpp): one transfer a write, every write refused while
// a transfer is in flight; usblp's poll wakes when the transfer completes, lp's answers at once,
// busy or not. Whatever the pace, every byte arrives once and in order, one byte a write; a USB
// printer is tried again only after a wait for its transfer, never twice in a row while busy,
// and a parallel one, whose poll never waits, is waited for, not spun on.
TEST(DevicePrinter, UsbAndParallelPortsAtTheirOwnPace) {
    Sandbox box;
    write_files(box, {{"A.TXT", 100}});
    struct Case {
        const char* kind;
        int transfer_us;
        std::string keys;
        std::string printed;
    };
    const Case cases[] = {
        {"usb", 100, keys_for({{"A.TXT", 100}}, true), setup_bytes + printout_of(100)},
        {"usb", 1500, "6\n4\n0\n", std::string(160, '0')},  // slower than a poll at once
        {"parallel", 300, "6\n4\n0\n", std::string(160, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.transfer_us) + " us");
        PortRun run = run_on_port_model(box, c.kind, c.transfer_us, c.keys);
        ASSERT_EQ(0, WEXITSTATUS(run.result.status)) << run.result.err;
        EXPECT_EQ(std::string::npos, run.result.out.find(" Errore n."));
        EXPECT_EQ("", first_difference(c.printed, run.received));
        EXPECT_EQ(c.printed.size(), run.counts["transfers"]);
        EXPECT_GT(run.counts["refused"], 0u) << "the printer was never found busy";
        if (std::string(c.kind) == "usb") {
            EXPECT_EQ(0u, run.counts["refused_twice"]);
        } else {
            EXPECT_LE(run.counts["refused"], 2 * run.counts["transfers"]);
        }
    }
}

// --- network printers --------------------------------------------------------------------------

TEST(SocketPrinter, AConnectionForEachFileCommand) {
    Sandbox box;
    write_files(box, {{"A.TXT", 200}, {"B.TXT", 100}});
    TcpPrinter printer;
    std::string keys = keys_for({{"A.TXT", 200}, {"B.TXT", 100}}, true);
    keys.insert(keys.size() - 2, "4\n");  // the test line before 0
    const e2e::StreamResult r = run(box, keys, printer.uri());
    ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    ASSERT_TRUE(printer.wait_for_closed(3));
    ASSERT_EQ(3u, printer.connections());
    // The set-up sequence opens every job after it: each may find the printer reset.
    EXPECT_EQ("", first_difference(setup_bytes + printout_of(200), printer.received(0)));
    EXPECT_EQ("", first_difference(setup_bytes + printout_of(100), printer.received(1)));
    EXPECT_EQ(setup_bytes + std::string(160, '0'), printer.received(2));
}

// A numeric address is taken as it is, a name through the resolver: each reaches the printer.
TEST(SocketPrinter, ReachedByNumberOrByName) {
    Sandbox box;
    write_files(box, {{"A.TXT", 20}});
    TcpPrinter printer;
    const std::string port = std::to_string(printer.port());
    for (const std::string host : {"127.0.0.1", "[::ffff:127.0.0.1]", "localhost"}) {
        SCOPED_TRACE(host);
        const std::size_t before = printer.connections();
        const e2e::StreamResult r =
            run(box, keys_for({{"A.TXT", 20}}, false), "socket://" + host + ":" + port);
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        ASSERT_TRUE(printer.wait_for_closed(before + 1));
        EXPECT_EQ("", first_difference(printout_of(20), printer.received(before)));
    }
}

TEST(SocketPrinter, SetUpSequenceAloneGoesInAJobOfItsOwnAtTheEnd) {
    Sandbox box;
    TcpPrinter printer;
    const e2e::StreamResult r = run(box, "1\n0\n", printer.uri());
    ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    ASSERT_TRUE(printer.wait_for_closed(1));
    EXPECT_EQ(1u, printer.connections());
    EXPECT_EQ(setup_bytes, printer.received(0));
}

// A printer that stops reading: 24 after the time-out; what arrived is an exact prefix of the
// printout, nothing doubled, even with a job far larger than the loopback buffers.
TEST(SocketPrinter, StopsReadingIsNotReadyResetIsAnIoError) {
    Sandbox box;
    write_files(box, {{"BIG.TXT", 160 * 500}});  // 6.5 MB of printout
    const std::string keys = "6\n\nBIG.TXT\n" + std::string(499, '\n') + "\n0\n";
    {
        SCOPED_TRACE("stops reading");
        TcpPrinter printer(TcpPrinter::Mode::stop_reading, 10000);
        const e2e::StreamResult r = run(box, keys, printer.uri());
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_NE(std::string::npos, r.out.find(" Errore n. 24 ")) << r.out.substr(0, 2000);
        printer.set_mode(TcpPrinter::Mode::read_all);  // what the buffers still hold comes in
        ASSERT_TRUE(printer.wait_for_closed(1));
        const std::string got = printer.received(0);
        EXPECT_GT(got.size(), 10000u);
        EXPECT_LT(got.size(), printout_of(160 * 500).size());
        EXPECT_EQ(printout_of(160 * 500).substr(0, got.size()), got);
    }
    {
        SCOPED_TRACE("reset");
        TcpPrinter printer(TcpPrinter::Mode::reset, 5000);
        const e2e::StreamResult r = run(box, keys, printer.uri());
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_NE(std::string::npos, r.out.find(" Errore n. 57 ")) << r.out.substr(0, 2000);
    }
}

// A printer that talks back when the connection is made, then reads only later: the job ends
// when the printer has every byte, which it reads after the program wrote its last; closing
// with its status line unread would have reset the connection and lost what was queued.
TEST(SocketPrinter, JobEndsOnlyOnceThePrinterHasItAll) {
    Sandbox box;
    write_files(box, {{"A.TXT", 100}});
    const std::string printout = printout_of(100);
    {
        SCOPED_TRACE("menu");
        TcpPrinter printer(TcpPrinter::Mode::talk_then_read, printout.size());
        const e2e::StreamResult r = run(box, keys_for({{"A.TXT", 100}}), printer.uri());
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find(" Errore n.")) << r.out;
        ASSERT_TRUE(printer.wait_for_closed(1));
        EXPECT_EQ("", first_difference(printout, printer.received(0)));
    }
    {
        SCOPED_TRACE("command line");
        TcpPrinter printer(TcpPrinter::Mode::talk_then_read, printout.size());
        const e2e::StreamResult r = e2e::run_stream(
            {BIFOLIX_BINARY, "--printer", printer.uri(), "A.TXT"}, "", {}, 20000, box.dir());
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        ASSERT_TRUE(printer.wait_for_closed(1));
        EXPECT_EQ("", first_difference(printout, printer.received(0)));
    }
}

// A printer that takes 10 bytes and goes away once the whole job waits in its buffer: the job
// failed, although every byte was written.
TEST(SocketPrinter, PrinterThatGoesAwayFailsTheJob) {
    Sandbox box;
    write_files(box, {{"A.TXT", 100}});
    const std::size_t job = printout_of(100).size();
    {
        TcpPrinter printer(TcpPrinter::Mode::take_ten_then_leave, job);
        const e2e::StreamResult r = run(box, keys_for({{"A.TXT", 100}}), printer.uri());
        EXPECT_NE(std::string::npos, r.out.find(" Errore n. 57 ")) << r.out.substr(0, 2000);
    }
    {
        TcpPrinter printer(TcpPrinter::Mode::take_ten_then_leave, job);
        const e2e::StreamResult r = e2e::run_stream(
            {BIFOLIX_BINARY, "--printer", printer.uri(), "A.TXT"}, "", {}, 20000, box.dir());
        EXPECT_EQ(1, WEXITSTATUS(r.status));
        EXPECT_EQ("bifolix: A.TXT: Errore n. 57 (Errore di I/O su periferica)\n", r.err);
    }
}

TEST(SocketPrinter, RefusedUnresolvedAndMalformed) {
    Sandbox box;
    TcpPrinter refusing(TcpPrinter::Mode::refuse);
    const e2e::StreamResult refused = run(box, "6\n4\n\n0\n", refusing.uri());
    EXPECT_NE(std::string::npos, refused.out.find(" Errore n. 24 ")) << refused.out;
    const e2e::StreamResult unknown = run(box, "6\n4\n\n0\n", "socket://no-such-host.invalid");
    EXPECT_NE(std::string::npos, unknown.out.find(" Errore n. 68 ")) << unknown.out;
    // Malformed, and the slips that once made a file: a word and a colon that is no kind of
    // printer, and a bare word that names nothing.
    for (const char* value : {"socket://", "socket://:9100", "socket://h:0", "socket://h:x",
                              "socket://[::1", "socket://fe80::1", "cups:a/b", "bjc", "lpr:bjc",
                              "cups;bjc", "LPT1:", "lpr:bjc.prn", "socket:printer"}) {
        SCOPED_TRACE(value);
        const e2e::StreamResult bad = run(box, "1\n0\n", value);
        EXPECT_EQ(2, WEXITSTATUS(bad.status));
        EXPECT_NE(std::string::npos, bad.err.find("BIFOLIX_PRINTER")) << bad.err;
        EXPECT_EQ(1, count(bad.err, "\n")) << bad.err;
        EXPECT_EQ("", bad.out);
    }
    EXPECT_TRUE(std::filesystem::is_empty(box.dir())) << "no file was made";
    const e2e::StreamResult hint = run(box, "0\n", "bjc");
    EXPECT_NE(std::string::npos,
              hint.err.find("a new file needs a path such as ./bjc or bjc.prn; a CUPS queue is "
                            "cups:bjc"))
        << hint.err;
    // A path, a name with a dot, and a bare word that exists are files as ever.
    box.write("bjc", "");
    for (const char* value : {"./lpr:x", "listing.prn", "bjc"}) {
        SCOPED_TRACE(value);
        const e2e::StreamResult file = run(box, "1\n0\n", value);
        EXPECT_EQ(0, WEXITSTATUS(file.status)) << file.err;
        EXPECT_EQ(setup_bytes, box.read(std::string(value)));
    }
}

// --- CUPS --------------------------------------------------------------------------------------

class CupsPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CupsServer::available()) GTEST_SKIP() << CupsServer::why_unavailable();
        server_.emplace();
        server_->add_raw_queue("bifolix", printer_.uri());
    }
    e2e::StreamResult print(const Sandbox& box, const std::string& keys,
                            const std::string& queue = "cups:bifolix") {
        return run(box, keys, queue, {{"CUPS_SERVER", server_->server()}});
    }

    TcpPrinter printer_;
    std::optional<CupsServer> server_;
};

// The bytes CUPS hands the printer are those the same session sends to a device, a job each.
TEST_F(CupsPrinter, PrintsWhatADeviceGetsAJobEachFile) {
    Sandbox box;
    const std::vector<PrintedFile> files = {{"A.TXT", 400}, {"B.TXT", 50}};
    write_files(box, files);
    const std::string keys = keys_for(files, true);
    PrinterPty device;
    device.start_reading();
    const e2e::StreamResult captured = run(box, keys, device.path());
    ASSERT_EQ(0, WEXITSTATUS(captured.status)) << captured.err;
    const std::string expected = device.received();
    ASSERT_EQ(setup_bytes + printout_of(400) + printout_of(50), expected);

    const e2e::StreamResult r = print(box, keys);
    ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find(" Errore n."));
    ASSERT_TRUE(printer_.wait_for_closed(2));
    // The device got the set-up sequence once; each CUPS job opens with it.
    EXPECT_EQ("", first_difference(expected, printer_.received(0) +
                                                 printer_.received(1).substr(setup_bytes.size())));
    EXPECT_EQ(setup_bytes + printout_of(400), printer_.received(0));
    EXPECT_EQ(setup_bytes + printout_of(50), printer_.received(1));
    EXPECT_EQ(2u, server_->jobs("bifolix").size());
}

TEST_F(CupsPrinter, StoppedQueueMissingQueueAndStoppedServer) {
    Sandbox box;
    write_files(box, {{"A.TXT", 10}});
    const std::string keys = "6\n\nA.TXT\n\n0\n";
    server_->disable("bifolix");
    const e2e::StreamResult stopped = print(box, keys);
    EXPECT_NE(std::string::npos, stopped.out.find(" Errore n. 24 ")) << stopped.out;
    server_->enable("bifolix");
    server_->reject("bifolix");
    const e2e::StreamResult rejecting = print(box, keys);
    EXPECT_NE(std::string::npos, rejecting.out.find(" Errore n. 24 ")) << rejecting.out;
    const e2e::StreamResult missing = print(box, keys, "cups:absent");
    EXPECT_NE(std::string::npos, missing.out.find(" Errore n. 68 ")) << missing.out;
    server_->stop();
    const auto started = std::chrono::steady_clock::now();
    const e2e::StreamResult down = print(box, keys);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(std::string::npos, down.out.find(" Errore n. 68 ")) << down.out;
    EXPECT_EQ(0u, printer_.connections());
}

// "cups:" alone is the user's default destination as every CUPS client finds it (LPDEST,
// PRINTER, the user's lpoptions), else the server's; with none at all the printer is not there.
TEST_F(CupsPrinter, DefaultDestination) {
    Sandbox box;
    box.write("one.txt", "one line\r\n");
    TcpPrinter other;
    server_->add_raw_queue("other", other.uri());
    const auto print_default = [&](e2e::Environment env) {
        for (const char* name : {"LPDEST", "PRINTER"})
            env.emplace(env.begin(), name, e2e::unset_value);
        env.insert(env.end(), {{"BIFOLIX_PRINTER", "cups:"},
                               {"CUPS_SERVER", server_->server()},
                               {"CUPS_SERVERROOT", server_->dir()},
                               {"HOME", box.dir()}});
        return e2e::run_stream({BIFOLIX_BINARY, "one.txt"}, "", env, 20000, box.dir());
    };
    const e2e::StreamResult none = print_default({});
    EXPECT_EQ(1, WEXITSTATUS(none.status));
    EXPECT_NE(std::string::npos, none.err.find("one.txt: Errore n. 68")) << none.err;

    server_->set_default("bifolix");
    EXPECT_EQ(0, WEXITSTATUS(print_default({}).status));
    ASSERT_TRUE(printer_.wait_for_closed(1));
    EXPECT_EQ(0, WEXITSTATUS(print_default({{"LPDEST", "other"}}).status));
    EXPECT_EQ(0, WEXITSTATUS(print_default({{"PRINTER", "other"}}).status));
    ::mkdir(box.path(".cups").c_str(), 0700);
    box.write(".cups/lpoptions", "Dest bifolix\nDefault other/draft\n");
    EXPECT_EQ(0, WEXITSTATUS(print_default({}).status));
    ASSERT_TRUE(other.wait_for_closed(3));
    EXPECT_EQ(1u, printer_.connections());
    EXPECT_NE(std::string::npos, printer_.received(0).find("one line"));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(printer_.received(0), other.received(i)) << i;
}

// A server that stops answering (SIGSTOP) holds no request past the time-out: the start of a
// job fails with 68, and so does the start of the job after the server stopped during a job.
// The runs are bounded far below libcups's own waits (two minutes).
TEST_F(CupsPrinter, ServerThatStopsAnsweringFailsWithinTheTimeOut) {
    Sandbox box;
    box.write("one.txt", "one line\r\n");
    write_files(box, {{"A.TXT", 300}});
    const e2e::Environment env = {{"BIFOLIX_PRINTER", "cups:bifolix"},
                                  {"BIFOLIX_PRINTER_TIMEOUT", "1"},
                                  {"CUPS_SERVER", server_->server()}};
    server_->pause();
    const e2e::StreamResult one =
        e2e::run_stream({BIFOLIX_BINARY, "one.txt"}, "", env, 20000, box.dir());
    server_->resume();
    ASSERT_TRUE(WIFEXITED(one.status)) << "still waiting after 20 s";
    EXPECT_EQ(1, WEXITSTATUS(one.status));
    EXPECT_NE(std::string::npos, one.err.find("one.txt: Errore n. 68")) << one.err;

    e2e::Terminal t(e2e::program(env, box.dir()));
    e2e::wait_for_menu(t);
    t.type("6\r\rA.TXT\r");
    ASSERT_TRUE(t.wait_for_text("Premi Return per pagina n. 2")) << t.screen_text();
    server_->pause();
    t.type("\r");  // the last sheet: the job's end waits for the server's answer
    EXPECT_TRUE(t.wait_for_text(" Errore n. 57", 15000)) << t.screen_text();
    t.type("\r4\r");
    EXPECT_TRUE(t.wait_for_text(" Errore n. 68", 15000)) << t.screen_text();
    server_->resume();
    t.type("\r0\r");
    EXPECT_EQ(0, t.wait_exit(15000));
}

// A server that wants a user the program cannot be: permission denied, and no prompt for a
// password on the terminal the program holds.
TEST(CupsPrinterAuthentication, RefusedIsPermissionDenied) {
    if (!CupsServer::available()) GTEST_SKIP() << CupsServer::why_unavailable();
    test_common::CupsServerOptions options;
    options.jobs_need_a_user = true;
    CupsServer server(options);
    TcpPrinter printer;
    server.add_raw_queue("bifolix", printer.uri());
    Sandbox box;
    e2e::Terminal t(e2e::program({{"BIFOLIX_PRINTER", "cups:bifolix"},
                                  {"BIFOLIX_PRINTER_TIMEOUT", "2"},
                                  {"CUPS_SERVER", server.server()}},
                                 box.dir()));
    e2e::wait_for_menu(t);
    t.type("6\r4\r");
    EXPECT_TRUE(t.wait_for_text(" Errore n. 70", 10000)) << t.screen_text();
    EXPECT_EQ(std::string::npos, t.screen_text().find("assword"));
    t.type("\r0\r");
    EXPECT_EQ(0, t.wait_exit());
    EXPECT_EQ(0u, printer.connections());
}

// SIGTERM in the middle of a job: the terminal given back, and the job ended with what it was
// given, so it still prints.
TEST_F(CupsPrinter, JobSentWhereItCanBeAtASignal) {
    Sandbox box;
    write_files(box, {{"A.TXT", 400}});
    PrinterPty unused;
    e2e::Terminal t(e2e::program(
        {{"BIFOLIX_PRINTER", "cups:bifolix"}, {"CUPS_SERVER", server_->server()}}, box.dir()));
    e2e::wait_for_menu(t);
    t.type("6\r\r");
    t.type("A.TXT\r");
    ASSERT_TRUE(t.wait_for_text("Premi Return per pagina n. 2")) << t.screen_text();
    ASSERT_EQ(0, kill(t.pid(), SIGTERM));
    const int status = t.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_TRUE(printer_.wait_for_closed(1, 15000));
    EXPECT_EQ(printed_sheet(slots_of(numbered_lines('P', 400)), 0), printer_.received(0));
}

// A job that cannot end (the server stopped answering) holds the run's end for the time-out;
// a second signal ends the run at once from the handler, the terminal given back.
TEST_F(CupsPrinter, SecondSignalEndsTheRunAtOnce) {
    Sandbox box;
    write_files(box, {{"A.TXT", 400}});
    e2e::Terminal t(e2e::shell_around_program(box, {{"BIFOLIX_PRINTER", "cups:bifolix"},
                                                    {"BIFOLIX_PRINTER_TIMEOUT", "60"},
                                                    {"CUPS_SERVER", server_->server()}}));
    e2e::wait_for_menu(t);
    t.type("6\r\rA.TXT\r");
    ASSERT_TRUE(t.wait_for_text("Premi Return per pagina n. 2")) << t.screen_text();
    const pid_t program = e2e::only_child(t.pid());
    ASSERT_GT(program, 0);
    server_->pause();
    ASSERT_EQ(0, ::kill(program, SIGTERM));
    // The end waits in libcups for the server's answer: poll, where the program's own waits
    // use ppoll.
    EXPECT_TRUE(e2e::blocked_in(program, SYS_poll));
    ASSERT_EQ(0, ::kill(program, SIGTERM));
    EXPECT_EQ(0, t.wait_exit(10000)) << t.screen_text();
    server_->resume();
    EXPECT_EQ(std::to_string(128 + SIGTERM) + "\n", box.read("status"));
    EXPECT_EQ(box.read("before"), box.read("after"));
    EXPECT_TRUE(t.cursor().visible);
}

// The handler of the first SIGTERM makes no system call: it only notes the signal, so nothing
// is written on the connection libcups owns (which may be encrypted). Seen through strace: the
// next thing the program does after the signal's delivery is the handler's return. The job
// is still ended, through libcups, with what it was given.
TEST_F(CupsPrinter, FirstSignalsHandlerOnlyNotesIt) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    Sandbox box;
    write_files(box, {{"A.TXT", 400}});
    const std::string trace = box.path("trace");
    e2e::Terminal t(
        {.args = {"/usr/bin/strace", "-f", "-o", trace, BIFOLIX_BINARY},
         .env = {{"BIFOLIX_PRINTER", "cups:bifolix"}, {"CUPS_SERVER", server_->server()}},
         .cwd = box.dir()});
    e2e::wait_for_menu(t);
    t.type("6\r\rA.TXT\r");
    ASSERT_TRUE(t.wait_for_text("Premi Return per pagina n. 2", 20000)) << t.screen_text();
    const pid_t program = e2e::only_child(t.pid());
    ASSERT_GT(program, 0);
    ASSERT_EQ(0, ::kill(program, SIGTERM));
    const int status = t.wait_exit(20000);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_TRUE(printer_.wait_for_closed(1, 15000));
    EXPECT_EQ(printed_sheet(slots_of(numbered_lines('P', 400)), 0), printer_.received(0));

    std::ifstream in(trace);
    const std::string own = std::to_string(program) + " ";
    std::vector<std::string> calls;  // the program's lines from the signal on
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(own)) continue;
        if (calls.empty() && line.find("--- SIGTERM ") == std::string::npos) continue;
        calls.push_back(line.substr(own.size()));
        if (calls.size() == 2) break;
    }
    ASSERT_EQ(2u, calls.size()) << "no SIGTERM in the trace";
    EXPECT_TRUE(calls[1].find_first_not_of(' ') == calls[1].find("rt_sigreturn")) << calls[1];
}

// Whether `sig` waits, blocked, to be delivered to the process.
bool signal_pending(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("ShdPnd:") && !line.starts_with("SigPnd:")) continue;
        if (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) return true;
    }
    return false;
}

// SIGTERM while the server creates the job: no job is left incoming on the queue. The proxy
// holds the server's answer to Create-Job until the signal is in, so it comes in that window.
TEST_F(CupsPrinter, SignalWhileTheJobIsCreatedLeavesNoJobIncoming) {
    Sandbox box;
    write_files(box, {{"A.TXT", 10}});
    test_common::CupsProxy proxy(server_->server());
    proxy.hold_answer_to(0x0005);  // Create-Job
    e2e::Terminal t({.args = {BIFOLIX_BINARY, "--printer", "cups:bifolix", "A.TXT"},
                     .env = {{"CUPS_SERVER", proxy.server()}, {"BIFOLIX_PRINTER_TIMEOUT", "10"}},
                     .cwd = box.dir()});
    ASSERT_TRUE(proxy.wait_for_held_answer()) << server_->log();
    ASSERT_EQ(1u, server_->jobs("bifolix").size());
    ASSERT_EQ(0, ::kill(t.pid(), SIGTERM));
    // The signal is in: the program has ended by it, or keeps it for later.
    ASSERT_TRUE(test_common::wait_until(
        [&] { return !t.running() || signal_pending(t.pid(), SIGTERM); }, 5000));
    proxy.release();
    const int status = t.wait_exit(15000);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    const auto ended = [&] {
        const test_common::JobState state = server_->jobs("bifolix").at(0).state;
        return state == test_common::JobState::completed ||
               state == test_common::JobState::canceled || state == test_common::JobState::aborted;
    };
    EXPECT_TRUE(test_common::wait_until(ended, 10000))
        << server_->jobs("bifolix").at(0).state << " "
        << ::testing::PrintToString(server_->jobs("bifolix").at(0).reasons);
}

}  // namespace
