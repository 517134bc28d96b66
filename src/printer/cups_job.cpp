#include "printer/cups_job.hpp"

#include <cups/cups.h>
#include <dlfcn.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "text/code_page.hpp"
#include "text/error.hpp"
#include "text/exit_signal.hpp"
#include "text/utf8.hpp"

namespace bifolix {

namespace {

// The libcups calls a job needs, looked up once in the library loaded at first use.
struct Libcups {
    decltype(&::cupsServer) cupsServer;
    decltype(&::ippPort) ippPort;
    decltype(&::cupsUser) cupsUser;
    decltype(&::httpConnect2) httpConnect2;
    decltype(&::httpClose) httpClose;
    decltype(&::httpSetTimeout) httpSetTimeout;
    decltype(&::httpFlushWrite) httpFlushWrite;
    decltype(&::httpAssembleURI) httpAssembleURI;
    decltype(&::ippNewRequest) ippNewRequest;
    decltype(&::ippAddString) ippAddString;
    decltype(&::ippAddStrings) ippAddStrings;
    decltype(&::ippDelete) ippDelete;
    decltype(&::ippGetStatusCode) ippGetStatusCode;
    decltype(&::ippFindAttribute) ippFindAttribute;
    decltype(&::ippGetCount) ippGetCount;
    decltype(&::ippGetString) ippGetString;
    decltype(&::ippGetInteger) ippGetInteger;
    decltype(&::ippGetBoolean) ippGetBoolean;
    decltype(&::cupsDoRequest) cupsDoRequest;
    decltype(&::cupsStartDocument) cupsStartDocument;
    decltype(&::cupsWriteRequestData) cupsWriteRequestData;
    decltype(&::cupsGetResponse) cupsGetResponse;
    decltype(&::cupsCancelJob2) cupsCancelJob2;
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
                         find(library, "cupsUser", l.cupsUser) &&
                         find(library, "httpConnect2", l.httpConnect2) &&
                         find(library, "httpClose", l.httpClose) &&
                         find(library, "httpSetTimeout", l.httpSetTimeout) &&
                         find(library, "httpFlushWrite", l.httpFlushWrite) &&
                         find(library, "httpAssembleURI", l.httpAssembleURI) &&
                         find(library, "ippNewRequest", l.ippNewRequest) &&
                         find(library, "ippAddString", l.ippAddString) &&
                         find(library, "ippAddStrings", l.ippAddStrings) &&
                         find(library, "ippDelete", l.ippDelete) &&
                         find(library, "ippGetStatusCode", l.ippGetStatusCode) &&
                         find(library, "ippFindAttribute", l.ippFindAttribute) &&
                         find(library, "ippGetCount", l.ippGetCount) &&
                         find(library, "ippGetString", l.ippGetString) &&
                         find(library, "ippGetInteger", l.ippGetInteger) &&
                         find(library, "ippGetBoolean", l.ippGetBoolean) &&
                         find(library, "cupsDoRequest", l.cupsDoRequest) &&
                         find(library, "cupsStartDocument", l.cupsStartDocument) &&
                         find(library, "cupsWriteRequestData", l.cupsWriteRequestData) &&
                         find(library, "cupsGetResponse", l.cupsGetResponse) &&
                         find(library, "cupsCancelJob2", l.cupsCancelJob2) &&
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
        const Utf8Char c = utf8_next(std::string_view(title).substr(i));
        if (c.status != Utf8Status::complete) return cp437_to_utf8(title);
        i += c.length;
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

// The error of a request that got no answer, or no answer of use: the server is not there,
// or the queue is not, unless the server refused the user.
int unanswered_error(ipp_status_t status) {
    return is_authentication(status) ? err::permission_denied : err::device_unavailable;
}

// The queue at `resource` ("/printers/NAME") as the request's printer-uri.
void add_printer_uri(const Libcups& cups, ipp_t* request, const std::string& resource) {
    char uri[HTTP_MAX_URI];
    cups.httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         cups.ippPort(), resource.c_str());
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
}

// The "Default" line of an lpoptions file (name[/instance] options): the destination's name.
std::string lpoptions_default(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 8 || strncasecmp(line.c_str(), "Default", 7) != 0 ||
            (line[7] != ' ' && line[7] != '\t'))
            continue;
        const std::size_t start = line.find_first_not_of(" \t", 7);
        if (start == std::string::npos) continue;
        return line.substr(start, line.find_first_of(" \t/", start) - start);
    }
    return "";
}

// The queue of "cups:" alone as libcups chooses it before asking the server: LPDEST,
// PRINTER (but "lp"), the user's lpoptions, the system's; empty when none names one.
std::string user_default_queue() {
    if (const char* name = std::getenv("LPDEST"); name && *name) return name;
    if (const char* name = std::getenv("PRINTER"); name && *name && std::string_view(name) != "lp")
        return name;
    if (const char* home = std::getenv("HOME"); home && *home) {
        if (std::string name = lpoptions_default(std::string(home) + "/.cups/lpoptions");
            !name.empty())
            return name;
    }
    const char* root = std::getenv("CUPS_SERVERROOT");
    return lpoptions_default(std::string(root && *root ? root : "/etc/cups") + "/lpoptions");
}

}  // namespace

struct CupsJob::Session {
    explicit Session(const Libcups& library) : cups(library) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Libcups& cups;
    http_t* http = nullptr;
    std::string name;      // the queue's
    std::string resource;  // "/printers/NAME", where the job's requests go
    int job_id = 0;

    ~Session() {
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

// Every request of a job goes over the one connection made here, and every wait on it
// gives up after the time-out: the queue's description, Create-Job, Send-Document.
void CupsJob::start(const std::string& title) {
    describe();
    create(title, CUPS_FORMAT_RAW);
}

void CupsJob::describe() {
    described_.reset();
    const Libcups* cups = libcups();
    if (cups == nullptr) raise_error(err::device_unavailable);
    auto session = std::make_unique<Session>(*cups);
    const int msec = static_cast<int>(std::clamp(timeout_seconds_ * 1000.0, 1.0, 2.0e9));
    session->http = cups->httpConnect2(cups->cupsServer(), cups->ippPort(), nullptr, AF_UNSPEC,
                                       HTTP_ENCRYPTION_IF_REQUESTED, 1, msec, nullptr);
    if (session->http == nullptr) raise_error(err::device_unavailable);
    cups->httpSetTimeout(session->http, std::max(timeout_seconds_, 0.001), give_up, nullptr);
    session->name = describe_queue(*session);
    session->resource = "/printers/" + session->name;
    described_ = std::move(session);
}

void CupsJob::create(const std::string& job_title, const char* format,
                     const std::vector<Option>& options) {
    if (!described_) describe();
    std::unique_ptr<Session> session = std::move(described_);
    const Libcups* cups = &session->cups;
    const std::string title = utf8_title(job_title);
    const std::string& name = session->name;

    // From Create-Job until the job is open here or cancelled (bounded by the time-out): a
    // job the server made that the run's end did not know of would stay incoming for ever.
    const ExitSignalsHeld held;
    end_run_if_signalled();  // a signal already in: no job is made
    ipp_t* request = cups->ippNewRequest(IPP_OP_CREATE_JOB);
    add_printer_uri(*cups, request, session->resource);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                       cups->cupsUser());
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                       title.c_str());
    for (const Option& option : options)
        cups->ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, option.name, nullptr,
                           option.value.c_str());
    ipp_t* created = cups->cupsDoRequest(session->http, request, session->resource.c_str());
    if (created == nullptr) raise_error(unanswered_error(cups->cupsLastError()));
    const ipp_status_t status = cups->ippGetStatusCode(created);
    ipp_attribute_t* id = cups->ippFindAttribute(created, "job-id", IPP_TAG_INTEGER);
    session->job_id = id ? cups->ippGetInteger(id, 0) : 0;
    cups->ippDelete(created);
    if (status > IPP_STATUS_OK_CONFLICTING || session->job_id <= 0)
        raise_error(refused_job_error(
            status > IPP_STATUS_OK_CONFLICTING ? status : IPP_STATUS_ERROR_INTERNAL));

    if (cups->cupsStartDocument(session->http, name.c_str(), session->job_id, title.c_str(), format,
                                1) != HTTP_STATUS_CONTINUE) {
        const ipp_status_t refused = cups->cupsLastError();
        cups->cupsCancelJob2(session->http, name.c_str(), session->job_id, 0);
        raise_error(
            refused_job_error(refused == IPP_STATUS_OK ? IPP_STATUS_ERROR_INTERNAL : refused));
    }
    filled_ = 0;
    session_ = std::move(session);
}

// The queue's name, state, make and model and default media, in one request: Get-Printer-
// Attributes, or for the default destination the server's CUPS-Get-Default, which answers
// with the same attributes. A queue that cannot take a job now raises its error.
std::string CupsJob::describe_queue(Session& session) {
    const Libcups& cups = session.cups;
    make_and_model_.clear();
    media_default_.clear();
    std::string name = queue_.empty() ? user_default_queue() : queue_;
    ipp_t* request =
        cups.ippNewRequest(name.empty() ? IPP_OP_CUPS_GET_DEFAULT : IPP_OP_GET_PRINTER_ATTRIBUTES);
    if (!name.empty()) add_printer_uri(cups, request, "/printers/" + name);
    static const char* const wanted[] = {"printer-name",           "printer-state",
                                         "printer-state-reasons",  "printer-is-accepting-jobs",
                                         "printer-make-and-model", "media-default"};
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cups.cupsDoRequest(session.http, request, "/");
    if (response == nullptr) raise_error(unanswered_error(cups.cupsLastError()));
    const std::unique_ptr<ipp_t, void (*)(ipp_t*)> owned(response, cups.ippDelete);
    if (const ipp_status_t status = cups.ippGetStatusCode(response);
        status > IPP_STATUS_OK_CONFLICTING)
        raise_error(unanswered_error(status));  // no such queue, no default

    const auto text = [&](const char* attribute, int element = 0) {
        ipp_attribute_t* found = cups.ippFindAttribute(response, attribute, IPP_TAG_ZERO);
        const char* value = found ? cups.ippGetString(found, element, nullptr) : nullptr;
        return std::string(value ? value : "");
    };
    if (name.empty()) name = text("printer-name");
    if (name.empty()) raise_error(err::device_unavailable);
    make_and_model_ = text("printer-make-and-model");
    media_default_ = text("media-default");

    ipp_attribute_t* state = cups.ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting =
        cups.ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    std::string reasons;
    if (ipp_attribute_t* found =
            cups.ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < cups.ippGetCount(found); ++i) {
            if (i > 0) reasons += ',';
            if (const char* reason = cups.ippGetString(found, i, nullptr)) reasons += reason;
        }
    }
    if (const int error =
            state_error(state ? cups.ippGetInteger(state, 0) : IPP_PSTATE_IDLE,
                        accepting == nullptr || cups.ippGetBoolean(accepting, 0) != 0, reasons))
        raise_error(error);
    return name;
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

// The end of the document, then the server's answer to Send-Document: a job the server has
// not taken within the time-out failed.
void CupsJob::finish() {
    if (!session_) return;
    if (filled_ > 0) send_block();
    const Libcups& cups = session_->cups;
    ipp_t* answer = cups.cupsGetResponse(session_->http, session_->resource.c_str());
    const ipp_status_t done = answer ? cups.ippGetStatusCode(answer) : IPP_STATUS_ERROR_INTERNAL;
    if (answer) cups.ippDelete(answer);
    session_.reset();
    if (done > IPP_STATUS_OK_CONFLICTING) raise_error(err::device_io_error);
}

void CupsJob::abandon() {
    filled_ = 0;
    described_.reset();
    session_.reset();  // the server drops a document that never ended
}

void CupsJob::fail(int error) {
    abandon();
    raise_error(error);
}

}  // namespace bifolix
