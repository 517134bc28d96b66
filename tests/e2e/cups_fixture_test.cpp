// The network printer and the CUPS scheduler fixtures, proved against the real tools and libcups:
// raw jobs arrive byte for byte, queues hold and refuse as CUPS says they do, and a printer's
// faults reach the writer as the kernel reports them.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/cups_server.hpp"
#include "common/tcp_printer.hpp"
#include "fixtures.hpp"

namespace {

using test_common::CupsServer;
using test_common::JobState;
using test_common::QueueState;
using test_common::TcpPrinter;

// Every byte value at least once, then bytes from a fixed seed.
std::string arbitrary_bytes(std::size_t size, unsigned seed) {
    // The claim about every byte value holds from 256 bytes up; the smallest job made here is 10 *
    // 1024. A fixed seed gives std::mt19937 the same sequence on every run, so a mismatch found
    // once can be reproduced.
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < size; ++i) {
        // Index 0 gives 0x00, index 255 gives 0xff, and index 256 takes the first random draw, cut
        // to its low 8 bits.
        bytes[i] = static_cast<char>(i < 256 ? i : random() & 0xff);
    }
    return bytes;
}

// A blocking client socket connected to 127.0.0.1:port; -1 with errno set when refused.
int connect_to(int port) {
    // Close-on-exec keeps the socket out of any program started meanwhile. An inherited copy would
    // hold the connection open after close() here, and the printer would not see its end.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close() may overwrite errno, and callers read the reason for the refusal from it after
        // the return.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The first socket is closed before the second is opened, so connection 0 is the first job and
// connection 1 the second. The bytes are compared only after both connections have been seen to
// close; an earlier look could find a job half received.
TEST(TcpPrinter, KeepsEachConnectionsBytesApart) {
    TcpPrinter printer;
    EXPECT_EQ(printer.uri(), "socket://127.0.0.1:" + std::to_string(printer.port()));
    for (const std::string_view text : {"first job", "second job"}) {
        const int fd = connect_to(printer.port());
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // With MSG_NOSIGNAL, a peer that has gone away gives an EPIPE error instead of a SIGPIPE
        // that would end the whole test program.
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    ASSERT_TRUE(printer.wait_for_closed(2));
    EXPECT_EQ(printer.connections(), 2u);
    EXPECT_EQ(printer.received(0), "first job");
    EXPECT_EQ(printer.received(1), "second job");
    EXPECT_EQ(printer.all_received(), "first jobsecond job");
    EXPECT_TRUE(printer.closed_by_writer(0));
}

// Two phases: the printer takes 1000 bytes and stops, so the kernel's buffers fill until the
// writer is refused; then it reads on, and every byte the kernel had accepted must arrive. The
// socket is non-blocking, so a full buffer shows as EAGAIN and does not hang the test.
TEST(TcpPrinter, StoppedPrinterLeavesTheWriterBlockedUntilItReadsOn) {
    TcpPrinter printer(TcpPrinter::Mode::stop_reading, 1000);
    const int fd = connect_to(printer.port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string block(65536, 'x');
    // Counts what the kernel accepted from the writer, which runs well ahead of what the printer
    // has read. The two must be equal at the end.
    std::size_t written = 0;
    // The kernel moves bytes on in the background: the writer counts as blocked once EAGAIN
    // has outlasted a few pauses. The cap is far above any socket buffer.
    int refusals = 0;
    // Ten refusals in a row, each followed by a 20 ms pause, make about 200 ms without progress;
    // one accepted byte starts the count again. The cap is 256 << 20, or 268,435,456 bytes.
    while (refusals < 10 && written < (256u << 20)) {
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // A send may take only part of the block. The next one starts again from the block's
            // beginning, which does no harm because all bytes are alike and only their number is
            // compared.
            written += static_cast<std::size_t>(n);
            refusals = 0;
        } else {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            ++refusals;
            ::poll(nullptr, 0, 20);
        }
    }
    EXPECT_EQ(refusals, 10) << "the writer was never blocked after " << written << " bytes";
    ASSERT_TRUE(printer.wait_for_bytes(1000));
    // The wait ends once 1000 bytes are there; this check adds that the printer did not read past
    // its limit while more lay waiting.
    EXPECT_EQ(printer.received(0).size(), 1000u);
    EXPECT_GT(written, 1000u);

    // Reading must resume before the end can be noticed. The shutdown then closes only the sending
    // side, so the printer gets the buffered bytes first and the end of the stream after them,
    // while the descriptor stays open.
    printer.set_mode(TcpPrinter::Mode::read_all);
    ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(printer.wait_for_closed(1)) << printer.received(0).size() << " of " << written;
    EXPECT_EQ(printer.received(0).size(), written);
    ::close(fd);
}

// The printer resets the connection after 1000 bytes, inside the first block of 4096. Sends can
// still succeed until the reset has reached this side, so the loop goes on until one fails, for at
// most 10000 blocks.
TEST(TcpPrinter, ResettingPrinterGivesTheWriterAnError) {
    TcpPrinter printer(TcpPrinter::Mode::reset, 1000);
    const int fd = connect_to(printer.port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    int error = 0;
    for (int i = 0; i < 10000 && error == 0; ++i) {
        // poll() also returns 1 when the socket has an error pending, so a reset wakes the loop
        // and the following send reports it. Five seconds without either outcome fails the test.
        pollfd p{fd, POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the writer stayed blocked";
        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) error = errno;
    }
    // Either error can come from a connection the peer has reset, depending on the socket's state
    // when the send is made.
    EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << std::strerror(error);
    EXPECT_EQ(printer.received(0).size(), 1000u);
    // The writer's descriptor is still open at this point, so the end can only have come from the
    // printer.
    EXPECT_FALSE(printer.closed_by_writer(0));
    ::close(fd);
}

// The printer is switched from refusing to listening and back to refusing, which shows that
// set_mode works in both directions on a live fixture and that a connection already served does
// not keep the port open.
TEST(TcpPrinter, RefusingPrinterRefusesUntilSwitchedOn) {
    TcpPrinter printer(TcpPrinter::Mode::refuse);
    EXPECT_EQ(connect_to(printer.port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED) << std::strerror(errno);

    printer.set_mode(TcpPrinter::Mode::read_all);
    const int fd = connect_to(printer.port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::send(fd, "on", 2, MSG_NOSIGNAL), 2);
    ::close(fd);
    ASSERT_TRUE(printer.wait_for_closed(1));
    EXPECT_EQ(printer.received(0), "on");

    printer.set_mode(TcpPrinter::Mode::refuse);
    EXPECT_EQ(connect_to(printer.port()), -1);
    EXPECT_EQ(errno, ECONNREFUSED) << std::strerror(errno);
}

// Shared ground for the tests that need a scheduler. Where CUPS cannot be used, SetUp skips the
// test with the reason, and the body does not run.
class Cups : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = CupsServer::why_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    // One scheduler serves many tests, so a test must not stop it or count on its other queues.
    // Tests that stop the scheduler or examine its folder construct a CupsServer of their own.
    static CupsServer& cups() { return CupsServer::shared(); }

    // A raw queue of this test's own on the shared scheduler, printing to `printer`.
    static std::string queue_for(const TcpPrinter& printer,
                                 const std::vector<std::string>& extra = {}) {
        // Queues made here are not removed afterwards, so a fixed name would collide with the
        // queue of an earlier test.
        const std::string name = CupsServer::unique_name("queue");
        cups().add_raw_queue(name, printer.uri(), extra);
        return name;
    }

    // Waits until the job is in `state`; true if it got there within timeout_ms.
    static bool wait_for_job(const std::string& queue, int id, JobState state,
                             int timeout_ms = 10000) {
        // The state is sampled by polling, so a short-lived one could pass unseen. The callers
        // wait for completed, which a job does not leave.
        return test_common::wait_until([&] { return cups().job(queue, id).state == state; },
                                       timeout_ms);
    }

    // The file lives in the test's own sandbox. A second call with the same name would replace the
    // first file, hence the different names where two jobs are printed.
    std::string file_with(const std::string& name, const std::string& bytes) {
        box_.write(name, bytes);
        return box_.path(name);
    }

    e2e::Sandbox box_;
};

// The jobs differ in length and seed, so bytes that were swapped, merged or cut show up in the
// comparison. The queue prints one job at a time, which lets the connection index stand for the
// job order.
TEST_F(Cups, RawJobsArriveByteForByteOneConnectionEach) {
    TcpPrinter printer;
    const std::string queue = queue_for(printer);
    const std::string first = arbitrary_bytes(300 * 1024, 1);
    const std::string second = arbitrary_bytes(200 * 1024, 2);
    const int first_id = cups().print_file(queue, file_with("first", first));
    const int second_id = cups().print_file(queue, file_with("second", second));

    ASSERT_TRUE(printer.wait_for_closed(2, 20000)) << cups().log();
    EXPECT_EQ(printer.connections(), 2u);
    EXPECT_EQ(e2e::first_difference(first, printer.received(0)), "");
    EXPECT_EQ(e2e::first_difference(second, printer.received(1)), "");
    // The printer sees the connection close before the scheduler has recorded the job as done, so
    // the state needs a wait of its own.
    EXPECT_TRUE(wait_for_job(queue, first_id, JobState::completed));
    EXPECT_TRUE(wait_for_job(queue, second_id, JobState::completed));
}

TEST_F(Cups, DisabledQueueHoldsTheJobUntilEnabled) {
    TcpPrinter printer;
    const std::string queue = queue_for(printer);
    cups().disable(queue);
    const std::string bytes = arbitrary_bytes(64 * 1024, 3);
    const int id = cups().print_file(queue, file_with("job", bytes));

    // Proving that nothing arrives costs the full 1.5 seconds on every passing run. A shorter wait
    // would prove less.
    EXPECT_FALSE(printer.wait_for_connections(1, 1500));
    EXPECT_EQ(cups().job(queue, id).state, JobState::pending);
    // One reading serves the three checks below, so they describe the same moment. Disabling stops
    // the printing only: the queue still accepts jobs and keeps them.
    const test_common::QueueStatus status = cups().queue_status(queue);
    EXPECT_EQ(status.state, QueueState::stopped);
    EXPECT_TRUE(status.has_reason("paused"));
    EXPECT_TRUE(status.accepting);

    cups().enable(queue);
    ASSERT_TRUE(printer.wait_for_closed(1)) << cups().log();
    EXPECT_EQ(e2e::first_difference(bytes, printer.received(0)), "");
    EXPECT_TRUE(wait_for_job(queue, id, JobState::completed));
}

TEST_F(Cups, RejectingQueueRefusesNewJobs) {
    TcpPrinter printer;
    const std::string queue = queue_for(printer);
    const std::string file = file_with("job", "text\r\n");
    cups().reject(queue);

    // The command is run through tool() because its failure is the expected result, and both its
    // exit status and its error text are examined.
    const test_common::CommandResult refused = cups().tool({"lp", "-d", queue, "-o", "raw", file});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.err.find("is not accepting jobs"), std::string::npos) << refused.err;
    EXPECT_FALSE(cups().queue_status(queue).accepting);
    // The refused command must leave no job behind, or accepting again would print the text twice.
    EXPECT_TRUE(cups().jobs(queue).empty());

    cups().accept(queue);
    cups().print_file(queue, file);
    ASSERT_TRUE(printer.wait_for_closed(1)) << cups().log();
    EXPECT_EQ(printer.received(0), "text\r\n");
}

// The socket backend retries a refused connection itself, 5 s and then longer apart, with the
// job processing meanwhile; only MaxJobTime ends it.
TEST_F(Cups, RefusedConnectionKeepsTheJobProcessingUntilThePrinterListens) {
    TcpPrinter printer(TcpPrinter::Mode::refuse);
    const std::string queue = queue_for(printer);
    const std::string bytes = arbitrary_bytes(10 * 1024, 4);
    const int id = cups().print_file(queue, file_with("job", bytes));

    // The job's message stays empty until the backend has reported its first refused attempt, so
    // waiting for it proves that a connection was tried before the printer is switched on.
    ASSERT_TRUE(
        test_common::wait_until([&] { return !cups().job(queue, id).message.empty(); }, 10000));
    const test_common::Job job = cups().job(queue, id);
    EXPECT_EQ(job.state, JobState::processing);
    EXPECT_EQ(job.message, "The printer may not exist or is unavailable at this time.");
    EXPECT_EQ(cups().queue_status(queue).state, QueueState::processing);

    printer.set_mode(TcpPrinter::Mode::read_all);
    // Twenty seconds leave room for the backend's pause between attempts, since the printer may
    // start listening just after one has failed.
    ASSERT_TRUE(printer.wait_for_closed(1, 20000)) << cups().log();
    EXPECT_EQ(e2e::first_difference(bytes, printer.received(0)), "");
    EXPECT_TRUE(wait_for_job(queue, id, JobState::completed));
}

// Path, size, mode and modification time of everything under each root, or "absent".
std::map<std::string, std::string> snapshot(const std::vector<std::string>& roots) {
    namespace fs = std::filesystem;
    // The map is ordered by path, so two snapshots compare equal whatever order the directories
    // were listed in.
    std::map<std::string, std::string> seen;
    const auto record = [&](const fs::path& path) {
        struct stat st {};
        // lstat() describes a symbolic link itself, not its target. Any failure counts as absent,
        // which is enough because both snapshots are taken the same way.
        if (::lstat(path.c_str(), &st) != 0) {
            seen[path] = "absent";
            return;
        }
        // A regular file of 12 bytes with mode 0644 gives "12 33188 " and then its time: the mode
        // is in decimal and includes the file type. The nanoseconds are not padded, as the text is
        // only compared for equality.
        seen[path] = std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    for (const std::string& root : roots) {
        record(root);
        std::error_code error;
        // A missing root or a plain file such as a printcap has been recorded already and has
        // nothing below it. The error_code overloads turn an unreadable root into an empty walk
        // instead of an exception.
        if (!fs::is_directory(root, error)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
            record(entry.path());
        }
    }
    return seen;
}

// The inner block matters: the server's destructor must have run before the folder is looked for
// and the second snapshot is taken. Between the snapshots the queue goes through its whole life,
// from creation to removal. A change made to these paths by another process would fail the test as
// well.
TEST_F(Cups, ServerTouchesNothingOutsideItsFolder) {
    const std::vector<std::string> roots = {"/etc/cups",       "/etc/printcap",   "/run/cups",
                                            "/var/spool/cups", "/var/cache/cups", "/var/log/cups"};
    const auto before = snapshot(roots);
    std::string dir;
    {
        CupsServer server;
        dir = server.dir();
        EXPECT_EQ(server.server(), dir + "/cups.sock");
        TcpPrinter printer;
        server.add_raw_queue("touch", printer.uri());
        server.set_default("touch");
        server.print_file("touch", file_with("job", "bytes"));
        ASSERT_TRUE(printer.wait_for_closed(1)) << server.log();
        server.disable("touch");
        server.enable("touch");
        server.remove_queue("touch");
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(snapshot(roots), before);
}

// stop() must end the scheduler and remove its socket file, while server() goes on naming the path
// so that clients can still be pointed at it.
TEST_F(Cups, StoppedServerIsNotRunning) {
    CupsServer server;
    EXPECT_NE(server.tool({"lpstat", "-r"}).out.find("scheduler is running"), std::string::npos);
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.tool({"lpstat", "-r"}).out, "scheduler is not running\n");
    EXPECT_FALSE(std::filesystem::exists(server.server()));
}

// libcups: the calls the program is to make for a raw job streamed in blocks, and what each
// fault looks like through them.

struct LibcupsOutcome {
    std::string failed_at;  // the call that failed; "" when all succeeded
    // Both status and message keep these defaults on success, since libcups' last error is read
    // only after a failed call.
    ipp_status_t status = IPP_STATUS_OK;
    std::string message;
    int job_id = 0;
};

// Runs the calls in the order libcups needs: connect, look up the queue, copy its details, create
// the job, start the document, write the blocks, finish. The first failure ends the run and is
// named in the outcome, so a caller can tell at which stage the job was lost.
LibcupsOutcome print_with_libcups(const std::string& server, const std::string& queue,
                                  std::string_view bytes) {
    LibcupsOutcome outcome;
    // The error is copied at once, before the smart pointers release their objects, because later
    // libcups calls may replace it.
    const auto failed = [&](const char* call) {
        outcome.failed_at = call;
        outcome.status = cupsLastError();
        outcome.message = cupsLastErrorString();
        return outcome;
    };
    cupsSetServer(server.c_str());  // as CUPS_SERVER would
    // A server name that is a path selects a local socket, for which the port has no meaning. The
    // connection is blocking, with 5000 ms allowed for connecting. It is declared first and
    // therefore closed last, after the objects obtained through it.
    const std::unique_ptr<http_t, void (*)(http_t*)> http(
        httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                     5000, nullptr),
        httpClose);
    if (!http) return failed("httpConnect2");
    // The lookup returns a single destination, which libcups frees as an array of one.
    const std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)> dest(
        cupsGetNamedDest(http.get(), queue.c_str(), nullptr),
        [](cups_dest_t* d) { cupsFreeDests(1, d); });
    if (!dest) return failed("cupsGetNamedDest");
    const std::unique_ptr<cups_dinfo_t, void (*)(cups_dinfo_t*)> info(
        cupsCopyDestInfo(http.get(), dest.get()), cupsFreeDestInfo);
    if (!info) return failed("cupsCopyDestInfo");
    // IPP has three success codes, 0 to 2, of which OK_CONFLICTING is the highest. Comparing with
    // IPP_STATUS_OK alone would treat a job accepted with ignored or conflicting options as
    // failed.
    if (cupsCreateDestJob(http.get(), dest.get(), info.get(), &outcome.job_id, "bifolix", 0,
                          nullptr) > IPP_STATUS_OK_CONFLICTING) {
        return failed("cupsCreateDestJob");
    }
    // The raw format sends the bytes unfiltered, and the final 1 marks this as the job's last
    // document. HTTP_STATUS_CONTINUE means that the server is ready for the data.
    if (cupsStartDestDocument(http.get(), dest.get(), info.get(), outcome.job_id, "listing",
                              CUPS_FORMAT_RAW, 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
        return failed("cupsStartDestDocument");
    }
    // The 300 * 1024 bytes of the test make exactly 75 blocks. Another size would end in a shorter
    // block, since substr() stops at the end of the text.
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        const std::string_view block = bytes.substr(at, 4096);
        if (cupsWriteRequestData(http.get(), block.data(), block.size()) != HTTP_STATUS_CONTINUE) {
            return failed("cupsWriteRequestData");
        }
    }
    // Writing every block is not yet success: the server's answer to the document is read here.
    if (cupsFinishDestDocument(http.get(), dest.get(), info.get()) > IPP_STATUS_OK_CONFLICTING) {
        return failed("cupsFinishDestDocument");
    }
    return outcome;
}

// The queue's state as the program would read it: Get-Printer-Attributes through libcups.
test_common::QueueStatus queue_status_with_libcups(const std::string& server,
                                                   const std::string& queue) {
    test_common::QueueStatus status;
    cupsSetServer(server.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    // The URI only names the queue. The connection goes to the server set above, whatever host
    // stands here.
    const std::string uri = "ipp://localhost/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    static const char* const wanted[] = {"printer-state", "printer-state-reasons",
                                         "printer-is-accepting-jobs"};
    // The 3 is the length of the array above and must change with it.
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    // cupsDoRequest() frees the request, even on failure, so only the response is deleted here.
    // Without a response the caller gets a default status.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (response == nullptr) return status;
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)) {
        // The IPP number is converted directly: 3 is idle, 4 processing, 5 stopped. QueueState
        // must keep these values.
        status.state = QueueState{ippGetInteger(a, 0)};
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i)
            status.reasons.push_back(ippGetString(a, i, nullptr));
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        status.accepting = ippGetBoolean(a, 0) != 0;
    }
    ippDelete(response);
    return status;
}

// What is wrong when the job is sent. For missing the server is left alone and another queue name
// is asked for; disabled, rejecting and down are applied to the server itself.
enum class Fault { none, disabled, rejecting, missing, down };

// One fault with the call that must fail, or an empty string where libcups reports success
// throughout.
struct LibcupsCase {
    const char* name;
    Fault fault;
    const char* failed_at;
    ipp_status_t status;
    const char* message;  // cupsLastErrorString(); nullptr: not checked
    bool arrives;         // within the test's short wait
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LibcupsCase& c, std::ostream* out) { *out << c.name; }

class LibcupsJob : public Cups, public ::testing::WithParamInterface<LibcupsCase> {};

TEST_P(LibcupsJob, StreamsARawJobOrSaysWhyNot) {
    const LibcupsCase& c = GetParam();
    CupsServer server;  // of its own, so that it may be stopped
    TcpPrinter printer;
    server.add_raw_queue("lp0", printer.uri());
    if (c.fault == Fault::disabled) server.disable("lp0");
    if (c.fault == Fault::rejecting) server.reject("lp0");
    if (c.fault == Fault::down) server.stop();
    const std::string queue = c.fault == Fault::missing ? "absent" : "lp0";
    const std::string bytes = arbitrary_bytes(300 * 1024, 5);

    // The fault is in place before the first libcups call, so each case shows how far the sequence
    // gets with it.
    const LibcupsOutcome outcome = print_with_libcups(server.server(), queue, bytes);
    EXPECT_EQ(outcome.failed_at, c.failed_at) << outcome.message;
    EXPECT_EQ(outcome.status, c.status) << ippErrorString(outcome.status);
    if (c.message != nullptr) {
        EXPECT_EQ(outcome.message, c.message);
    }
    if (c.arrives) {
        ASSERT_TRUE(printer.wait_for_closed(1)) << server.log();
        EXPECT_EQ(e2e::first_difference(bytes, printer.received(0)), "");
        EXPECT_TRUE(test_common::wait_until(
            [&] { return server.job("lp0", outcome.job_id).state == JobState::completed; }, 10000));
    } else {
        EXPECT_FALSE(printer.wait_for_connections(1, 1000));
    }
    // Success from libcups means that the job was accepted, not that it was printed: a disabled
    // queue returns a valid id and holds the job.
    if (c.fault == Fault::disabled) {
        EXPECT_GT(outcome.job_id, 0);
        EXPECT_EQ(server.job("lp0", outcome.job_id).state, JobState::pending);
    }
}

// Each fault stops at a different call: a rejecting queue can still be looked up and fails only
// when the job is created, a missing one fails at the lookup, a stopped server at the connection.
// The names become test name suffixes, such as "/Rejected", so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibcupsJob,
    ::testing::Values(
        LibcupsCase{"Delivered", Fault::none, "", IPP_STATUS_OK, nullptr, true},
        LibcupsCase{"HeldByDisabledQueue", Fault::disabled, "", IPP_STATUS_OK, nullptr, false},
        LibcupsCase{"Rejected", Fault::rejecting, "cupsCreateDestJob",
                    IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS,
                    "Destination \"lp0\" is not accepting jobs.", false},
        LibcupsCase{"MissingQueue", Fault::missing, "cupsGetNamedDest", IPP_STATUS_ERROR_NOT_FOUND,
                    "The printer or class does not exist.", false},
        LibcupsCase{"ServerDown", Fault::down, "httpConnect2", IPP_STATUS_ERROR_SERVICE_UNAVAILABLE,
                    nullptr, false}),
    [](const ::testing::TestParamInfo<LibcupsCase>& p) { return p.param.name; });

TEST_F(Cups, LibcupsReadsTheQueueStateAsTheFixtureDoes) {
    TcpPrinter printer;
    const std::string queue = queue_for(printer);
    struct Change {
        void (CupsServer::*change)(const std::string&) const;
        QueueState state;
        const char* reason;
        bool accepting;
    };
    // The steps build on each other and their order counts: reject finds the queue enabled again,
    // hence idle but not accepting, and accept brings it back to where it started.
    for (const Change& step : {Change{&CupsServer::disable, QueueState::stopped, "paused", true},
                               Change{&CupsServer::enable, QueueState::idle, "none", true},
                               Change{&CupsServer::reject, QueueState::idle, "none", false},
                               Change{&CupsServer::accept, QueueState::idle, "none", true}}) {
        (cups().*step.change)(queue);
        // Both readers are asked after every step, so a disagreement between libcups and the
        // fixture's own reading shows as a failure of one of them.
        for (const test_common::QueueStatus& status :
             {queue_status_with_libcups(cups().server(), queue), cups().queue_status(queue)}) {
            EXPECT_EQ(status.state, step.state) << step.reason;
            EXPECT_TRUE(status.has_reason(step.reason)) << step.reason;
            EXPECT_EQ(status.accepting, step.accepting) << step.reason;
        }
    }
}

// A trap for the program: with the scheduler gone, looking a queue up through the default
// connection says the queue does not exist; only a failed connect tells the two apart.
TEST_F(Cups, WithTheServerDownALookupSaysTheQueueIsMissing) {
    CupsServer server;
    TcpPrinter printer;
    server.add_raw_queue("lp0", printer.uri());
    server.stop();
    // The default connection goes to the server named here, so it must be set before the lookup;
    // otherwise the lookup could reach another scheduler.
    cupsSetServer(server.server().c_str());
    EXPECT_EQ(cupsGetNamedDest(CUPS_HTTP_DEFAULT, "lp0", nullptr), nullptr);
    // The error belongs to the lookup and must be read before the connection attempt below
    // replaces it.
    EXPECT_EQ(cupsLastError(), IPP_STATUS_ERROR_NOT_FOUND) << cupsLastErrorString();
    EXPECT_EQ(httpConnect2(server.server().c_str(), ippPort(), nullptr, AF_UNSPEC,
                           HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr),
              nullptr);
    EXPECT_EQ(cupsLastError(), IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) << cupsLastErrorString();
}

}  // namespace
