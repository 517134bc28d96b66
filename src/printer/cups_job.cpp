#include "printer/cups_job.hpp"

#include <cups/cups.h>
#include <dlfcn.h>

#include <cmath>
#include <string_view>

#include "console/terminal.hpp"
#include "text/code_page.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

// The libcups calls a job needs, looked up once in the library loaded at first use.
struct Libcups {
    decltype(&::cupsServer) cupsServer;
    decltype(&::ippPort) ippPort;
    decltype(&::httpConnect2) httpConnect2;
    decltype(&::httpClose) httpClose;
    decltype(&::httpSetTimeout) httpSetTimeout;
    decltype(&::httpFlushWrite) httpFlushWrite;
    decltype(&::httpGetFd) httpGetFd;
    decltype(&::cupsGetNamedDest) cupsGetNamedDest;
    decltype(&::cupsFreeDests) cupsFreeDests;
    decltype(&::cupsGetOption) cupsGetOption;
    decltype(&::cupsCopyDestInfo) cupsCopyDestInfo;
    decltype(&::cupsFreeDestInfo) cupsFreeDestInfo;
    decltype(&::cupsCreateDestJob) cupsCreateDestJob;
    decltype(&::cupsStartDestDocument) cupsStartDestDocument;
    decltype(&::cupsWriteRequestData) cupsWriteRequestData;
    decltype(&::cupsFinishDestDocument) cupsFinishDestDocument;
    decltype(&::cupsCancelDestJob) cupsCancelDestJob;
    decltype(&::cupsLastError) cupsLastError;
    decltype(&::cupsSetPasswordCB2) cupsSetPasswordCB2;
};

template <typename F>
bool find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

// The library, or null when this machine has none.
const Libcups* libcups() {
    static const Libcups* const loaded = []() -> const Libcups* {
        void* library = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static Libcups l{};
        const bool all = find(library, "cupsServer", l.cupsServer) &&
                         find(library, "ippPort", l.ippPort) &&
                         find(library, "httpConnect2", l.httpConnect2) &&
                         find(library, "httpClose", l.httpClose) &&
                         find(library, "httpSetTimeout", l.httpSetTimeout) &&
                         find(library, "httpFlushWrite", l.httpFlushWrite) &&
                         find(library, "httpGetFd", l.httpGetFd) &&
                         find(library, "cupsGetNamedDest", l.cupsGetNamedDest) &&
                         find(library, "cupsFreeDests", l.cupsFreeDests) &&
                         find(library, "cupsGetOption", l.cupsGetOption) &&
                         find(library, "cupsCopyDestInfo", l.cupsCopyDestInfo) &&
                         find(library, "cupsFreeDestInfo", l.cupsFreeDestInfo) &&
                         find(library, "cupsCreateDestJob", l.cupsCreateDestJob) &&
                         find(library, "cupsStartDestDocument", l.cupsStartDestDocument) &&
                         find(library, "cupsWriteRequestData", l.cupsWriteRequestData) &&
                         find(library, "cupsFinishDestDocument", l.cupsFinishDestDocument) &&
                         find(library, "cupsCancelDestJob", l.cupsCancelDestJob) &&
                         find(library, "cupsLastError", l.cupsLastError) &&
                         find(library, "cupsSetPasswordCB2", l.cupsSetPasswordCB2);
        if (!all) return nullptr;
        // libcups would ask for a password on the terminal the program holds in raw mode:
        // a server that wants one refuses the job instead.
        l.cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*,
                                void*) -> const char* { return nullptr; },
                             nullptr);
        return &l;
    }();
    return loaded;
}

// The title as UTF-8: a name typed at a terminal holds code page 437 bytes.
std::string utf8_title(const std::string& title) {
    for (std::size_t i = 0; i < title.size();) {
        const auto lead = static_cast<unsigned char>(title[i]);
        const std::size_t size = lead < 0x80                    ? 1
                                 : lead >= 0xC2 && lead <= 0xDF ? 2
                                 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                : 0;
        if (size == 0 || i + size > title.size()) return cp437_to_utf8(title);
        for (std::size_t k = 1; k < size; ++k)
            if ((static_cast<unsigned char>(title[i + k]) & 0xC0) != 0x80)
                return cp437_to_utf8(title);
        i += size;
    }
    return title;
}

// A server that stops answering: the call gives up rather than waiting on.
int give_up(http_t*, void*) { return 0; }

bool is_authentication(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
           status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
           status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

// The error of a job the server refused.
int refused_job_error(ipp_status_t status) {
    if (is_authentication(status)) return err::permission_denied;
    if (status == IPP_STATUS_ERROR_NOT_FOUND ||
        status == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED ||
        status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        return err::device_unavailable;
    return err::device_timeout;
}

}  // namespace

struct CupsJob::Session {
    explicit Session(const Libcups& library) : cups(library) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Libcups& cups;
    http_t* http = nullptr;
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    int job_id = 0;

    ~Session() {
        if (info) cups.cupsFreeDestInfo(info);
        if (dest) cups.cupsFreeDests(1, dest);
        if (http) cups.httpClose(http);
    }
};

CupsJob::CupsJob(std::string queue, double timeout_seconds)
    : queue_(std::move(queue)), timeout_seconds_(timeout_seconds) {}

CupsJob::~CupsJob() {
    if (session_) {
        try {
            finish();
        } catch (const Error&) {
            // The end of the run: there is nobody left to tell.
        }
    }
}

bool CupsJob::open() const { return session_ != nullptr; }

int CupsJob::state_error(int printer_state, bool accepting, const std::string& reasons) {
    int error = 0;
    std::size_t start = 0;
    while (start <= reasons.size()) {
        std::size_t end = reasons.find(',', start);
        if (end == std::string::npos) end = reasons.size();
        const std::string_view reason = std::string_view(reasons).substr(start, end - start);
        start = end + 1;
        // Paper first, as the port's status tells it first.
        if (reason.starts_with("media-empty") || reason.starts_with("media-needed"))
            return err::out_of_paper;
        if (reason.starts_with("offline-report")) error = err::device_timeout;
        if (error == 0 && reason.ends_with("-error")) error = err::device_fault;
    }
    if (printer_state == IPP_PSTATE_STOPPED || !accepting) return err::device_timeout;
    return error;
}

void CupsJob::start(const std::string& job_title) {
    const std::string title = utf8_title(job_title);
    const Libcups* cups = libcups();
    if (cups == nullptr) raise_error(err::device_unavailable);
    auto session = std::make_unique<Session>(*cups);
    const int msec = static_cast<int>(std::min(timeout_seconds_ * 1000.0, 2.0e9));
    session->http = cups->httpConnect2(cups->cupsServer(), cups->ippPort(), nullptr, AF_UNSPEC,
                                       HTTP_ENCRYPTION_IF_REQUESTED, 1, msec, nullptr);
    if (session->http == nullptr) raise_error(err::device_unavailable);
    cups->httpSetTimeout(session->http, std::max(timeout_seconds_, 0.001), give_up, nullptr);
    session->dest =
        cups->cupsGetNamedDest(session->http, queue_.empty() ? nullptr : queue_.c_str(), nullptr);
    if (session->dest == nullptr) raise_error(err::device_unavailable);

    const auto option = [&](const char* name) {
        const char* value =
            cups->cupsGetOption(name, session->dest->num_options, session->dest->options);
        return std::string(value ? value : "");
    };
    const std::string state = option("printer-state");
    const int state_number = state.empty() ? IPP_PSTATE_IDLE : std::atoi(state.c_str());
    if (const int error = state_error(state_number, option("printer-is-accepting-jobs") != "false",
                                      option("printer-state-reasons")))
        raise_error(error);

    session->info = cups->cupsCopyDestInfo(session->http, session->dest);
    if (session->info == nullptr) raise_error(refused_job_error(cups->cupsLastError()));
    const ipp_status_t created = cups->cupsCreateDestJob(
        session->http, session->dest, session->info, &session->job_id, title.c_str(), 0, nullptr);
    if (created > IPP_STATUS_OK_CONFLICTING) raise_error(refused_job_error(created));
    if (cups->cupsStartDestDocument(session->http, session->dest, session->info, session->job_id,
                                    title.c_str(), CUPS_FORMAT_RAW, 0, nullptr,
                                    1) != HTTP_STATUS_CONTINUE) {
        const ipp_status_t status = cups->cupsLastError();
        cups->cupsCancelDestJob(session->http, session->dest, session->job_id);
        raise_error(
            refused_job_error(status == IPP_STATUS_OK ? IPP_STATUS_ERROR_INTERNAL : status));
    }
    filled_ = 0;
    session_ = std::move(session);
    // A fatal signal still ends the document with what was streamed and the block in hand.
    set_signal_http_job(cups->httpGetFd(session_->http), block_.data(), &filled_);
}

void CupsJob::send_block() {
    const Libcups& cups = session_->cups;
    const std::size_t size = filled_;
    filled_ = 0;
    // Flushed at once, so that the stream stands at a chunk's end between blocks.
    if (cups.cupsWriteRequestData(session_->http, block_.data(), size) != HTTP_STATUS_CONTINUE ||
        cups.httpFlushWrite(session_->http) < 0)
        fail(err::device_io_error);
}

void CupsJob::finish() {
    if (!session_) return;
    if (filled_ > 0) send_block();
    const Libcups& cups = session_->cups;
    clear_signal_http_job();
    const ipp_status_t done =
        cups.cupsFinishDestDocument(session_->http, session_->dest, session_->info);
    session_.reset();
    if (done > IPP_STATUS_OK_CONFLICTING) raise_error(err::device_io_error);
}

void CupsJob::abandon() {
    clear_signal_http_job();
    filled_ = 0;
    session_.reset();  // the server drops a document that never ended
}

void CupsJob::fail(int error) {
    abandon();
    raise_error(error);
}

}  // namespace bifolix
