// Raw jobs on a CUPS queue, through libcups, which is loaded (dlopen) only
// when a cups: printer is first used: a program that never prints to CUPS
// pays nothing for it. The bytes of a job are streamed to the server in
// blocks as the job grows; the queue's state decides before a job starts.
// Every request of a job goes over one connection, and every wait on it
// ends at the printer's time-out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bifolix {

class CupsJob {
public:
    static constexpr std::size_t block_size = 16 * 1024;

    // `queue` empty: the default destination. The server is the one CUPS_SERVER
    // or the client configuration names, as for every CUPS client.
    CupsJob(std::string queue, double timeout_seconds);
    ~CupsJob();
    CupsJob(const CupsJob&) = delete;
    CupsJob& operator=(const CupsJob&) = delete;

    // A job under way.
    bool open() const;
    // A new raw job titled `title`: describe(), then create(). Raises 68 (no
    // server, no such queue, raw data refused, no libcups), 24 (stopped,
    // paused, not accepting, off-line, a job refused otherwise), 27 (no
    // paper), 25 (another error reason), 70 (authentication refused).
    void start(const std::string& title);
    // The connection made and the queue read (its make and model, its default
    // media), with no job yet; raises as start() does.
    void describe();
    // The job on the connection describe() made: of `format` (a MIME type),
    // with `options` as job attributes (keywords, such as media=iso_a4_210x297mm).
    struct Option {
        const char* name;
        std::string value;
    };
    void create(const std::string& title, const char* format,
                const std::vector<Option>& options = {});
    // One byte of the open job; a full block goes to the server (57 on failure).
    void put(std::uint8_t byte) {
        const std::size_t at = filled_;
        block_[at] = static_cast<char>(byte);
        filled_ = at + 1;
        if (at + 1 == block_size) send_block();
    }
    // The job complete: the rest of its bytes, then the end of the document and the
    // server's answer (57 when it refuses, or has not answered within the time-out).
    void finish();
    // The job dropped after a failure, or the connection of a queue described
    // and never given a job closed; nothing more is sent for it.
    void abandon();

    // What the queue said of itself at the last job's start ("Local Raw Printer" for a raw
    // queue; the default media as IPP names it, "iso_a4_210x297mm"); empty when it did not say.
    const std::string& make_and_model() const { return make_and_model_; }
    const std::string& media_default() const { return media_default_; }

    // For the error mapping's tests: the error the queue's state gives, or 0.
    static int state_error(int printer_state, bool accepting, const std::string& reasons);

private:
    struct Session;

    std::string describe_queue(Session& session);
    void send_block();
    [[noreturn]] void fail(int error);

    std::string queue_;
    double timeout_seconds_;
    std::string make_and_model_;
    std::string media_default_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<Session> described_;  // connected, the queue read, no job yet
    std::array<char, block_size> block_{};
    std::size_t filled_ = 0;
};

}  // namespace bifolix
