// The printers that get PDF, against the real thing: a PDF file in a scratch folder (a small
// tmpfs for a full disk), a TCP listener and a FIFO with BIFOLIX_FORMAT=pdf, and CUPS queues
// of each kind on the test's own scheduler, their device the test's listener, their filters
// the system's. What arrives is read back with poppler-utils and compared with the sheets.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/cups_server.hpp"
#include "common/tcp_printer.hpp"
#include "fixtures.hpp"
#include "harness.hpp"
#include "pdf_reading.hpp"
#include "sheet_model.hpp"

namespace {

using e2e::first_difference;
using e2e::Sandbox;
using e2e::pdf::PageText;
using namespace e2e::sheet_model;
using test_common::CupsServer;
using test_common::TcpPrinter;

const std::string setup_bytes =
    "\x1b@\x1bM\x1b\x0f\x1b"
    "0\r\n";

// The set-up sequence (or not), printing on, the file to its end with Return at each sheet, 0.
std::string keys_for(const std::string& name, int lines, bool setup = true) {
    return std::string(setup ? "1\n" : "") + "6\n\n" + name + "\n" +
           std::string(static_cast<std::size_t>(sheets_for(lines) - 1), '\n') + "0\n";
}

std::string printout_of(int lines) {
    const std::vector<std::string> slots = slots_of(numbered_lines('P', lines));
    std::string out;
    for (std::size_t first = 0; first < slots.size(); first += 160)
        out += printed_sheet(slots, first);
    return out;
}

void write_file(const Sandbox& box, const std::string& name, int lines) {
    box.write(name, file_bytes(numbered_lines('P', lines)));
}

e2e::StreamResult menu_run(const Sandbox& box, const std::string& keys, const std::string& printer,
                           e2e::Environment env = {}) {
    env.insert(env.begin(), {{"BIFOLIX_PRINTER", printer},
                             {"BIFOLIX_PRINTER_TIMEOUT", "5"},
                             {"BIFOLIX_FORMAT", std::string(e2e::unset_value)},
                             {"BIFOLIX_PAPER", std::string(e2e::unset_value)}});
    return e2e::run_stream({BIFOLIX_BINARY, "--keys"}, keys, env, 60000, box.dir());
}

e2e::StreamResult line_run(const Sandbox& box, std::vector<std::string> args,
                           e2e::Environment env = {}) {
    args.insert(args.begin(), BIFOLIX_BINARY);
    env.insert(env.begin(), {{"BIFOLIX_FORMAT", std::string(e2e::unset_value)},
                             {"BIFOLIX_PAPER", std::string(e2e::unset_value)}});
    return e2e::run_stream(args, "", env, 60000, box.dir());
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The PDF documents the program's O_TMPFILE files in `folder` while it runs: its spool, and
// the document being written.
int unnamed_files_of(pid_t pid, const std::string& folder) {
    int count = 0;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with(folder + "/#")) ++count;
    }
    return count;
}

// A document's bytes with its creation date taken out: two runs differ in nothing else.
std::string undated(std::string pdf) {
    const std::size_t at = pdf.find("/CreationDate (");
    if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) - at);
    return pdf;
}

// --- a PDF file ----------------------------------------------------------------------------

// The menu puts the document in place after every job, holding the run's jobs so far, so it
// can be looked at before the run ends; NAME keeps its mode; a job not yet ended is not in it,
// and after SIGTERM the last complete document stays, with no temporary file beside it.
TEST(PdfFilePrinter, MenuPutsEveryJobInPlaceAndASignalLeavesTheLastOne) {
    Sandbox box;
    write_file(box, "A.TXT", 200);
    write_file(box, "B.TXT", 200);
    box.write("out.pdf", "a document from before the run");
    box.set_mode("out.pdf", 0640);
    e2e::Terminal t(e2e::program({{"BIFOLIX_PRINTER", "out.pdf"}}, box.dir()));
    e2e::wait_for_menu(t);
    t.type("1\r6\r\rA.TXT\r");
    ASSERT_TRUE(t.wait_for_text("Premi Return per pagina n. 2")) << t.screen_text();
    EXPECT_EQ("a document from before the run", box.read("out.pdf"));
    t.type("\r");
    ASSERT_TRUE(t.wait_until([&] { return e2e::pdf::info(box.path("out.pdf")).pages == 2; }))
        << t.screen_text();
    const std::string first = box.read("out.pdf");
    EXPECT_EQ(e2e::pdf::sheets_text('P', 200), e2e::pdf::pages_text(box.path("out.pdf")));
    struct stat info {};
    ASSERT_EQ(0, ::stat(box.path("out.pdf").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 0777);

    t.type("5\r\rB.TXT\r");
    ASSERT_TRUE(t.wait_for_text("Premi Return per pagina n. 2")) << t.screen_text();
    ASSERT_TRUE(t.wait_until([&] { return unnamed_files_of(t.pid(), box.dir()) == 1; }));
    ASSERT_EQ(0, ::kill(t.pid(), SIGTERM));
    const int status = t.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(first, box.read("out.pdf"));
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "B.TXT", "out.pdf"}), folder_names(box.dir()));
}

// `bifolix --setup --printer out.pdf FILE...` writes the document once, holding every file's
// sheets: the same document as the menu run that prints the files one after the other.
TEST(PdfFilePrinter, CommandLineGivesTheMenusDocument) {
    Sandbox box;
    write_file(box, "A.TXT", 200);
    write_file(box, "B.TXT", 100);
    const std::string keys = "1\n6\n\nA.TXT\n\n\nB.TXT\n0\n";
    const e2e::StreamResult menu = menu_run(box, keys, "menu.pdf");
    ASSERT_EQ(0, WEXITSTATUS(menu.status)) << menu.err;
    ::umask(022);
    const e2e::StreamResult line =
        line_run(box, {"--setup", "--printer", "out.pdf", "A.TXT", "B.TXT"});
    ASSERT_EQ(0, WEXITSTATUS(line.status)) << line.err;
    EXPECT_EQ("", line.err);  // the page count is told only at a terminal
    const e2e::pdf::Info info = e2e::pdf::info(box.path("out.pdf"));
    EXPECT_EQ(3, info.pages);
    std::vector<PageText> sheets = e2e::pdf::sheets_text('P', 200);
    sheets.push_back(e2e::pdf::sheets_text('P', 100).front());
    EXPECT_EQ(sheets, e2e::pdf::pages_text(box.path("out.pdf")));
    EXPECT_EQ(undated(box.read("menu.pdf")), undated(box.read("out.pdf")));
    struct stat made {};
    ASSERT_EQ(0, ::stat(box.path("out.pdf").c_str(), &made));
    EXPECT_EQ(0644u, made.st_mode & 0777) << "0666 less the umask";

    // At a terminal, the end says how many pages the document has.
    e2e::Terminal t({.args = {BIFOLIX_BINARY, "--setup", "--printer", "pdf:again", "A.TXT"},
                     .env = {{"BIFOLIX_FORMAT", std::string(e2e::unset_value)}},
                     .cwd = box.dir()});
    EXPECT_EQ(0, t.wait_exit(20000));
    EXPECT_TRUE(t.wait_for_text("bifolix: again: 2 pages")) << t.screen_text();
    EXPECT_EQ(2, e2e::pdf::info(box.path("again")).pages);
}

// SIGTERM while the document is being written: the earlier NAME stays as it was, and no
// temporary file is left.
TEST(PdfFilePrinter, SignalWhileTheDocumentIsWrittenLeavesTheEarlierOne) {
    Sandbox box;
    write_file(box, "A.TXT", 10);
    write_file(box, "BIG.TXT", 160 * 2000);
    ASSERT_EQ(0, WEXITSTATUS(line_run(box, {"--printer", "out.pdf", "A.TXT"}).status));
    const std::string earlier = box.read("out.pdf");
    e2e::Terminal t({.args = {BIFOLIX_BINARY, "--setup", "--printer", "out.pdf", "BIG.TXT"},
                     .env = {{"BIFOLIX_FORMAT", std::string(e2e::unset_value)}},
                     .cwd = box.dir()});
    // The spool and the document being written are open.
    ASSERT_TRUE(t.wait_until([&] { return unnamed_files_of(t.pid(), box.dir()) == 2; }, 30000));
    ASSERT_EQ(0, ::kill(t.pid(), SIGTERM));
    const int status = t.wait_exit(10000);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    EXPECT_EQ(earlier, box.read("out.pdf"));
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "BIG.TXT", "out.pdf"}), folder_names(box.dir()));
}

// A full disk is a printer without paper (27): where the spool of the printer's bytes runs out
// of room, and where the document does; NAME keeps the previous document whole.
TEST(PdfFilePrinter, FullFileSystemKeepsThePreviousDocument) {
    Sandbox box;
    write_file(box, "ONE.TXT", 160);
    write_file(box, "FOUR.TXT", 4 * 160);
    write_file(box, "TEN.TXT", 10 * 160);
    const std::string disk = box.path("disk");
    ::mkdir(disk.c_str(), 0755);
    const auto round = [](std::size_t size) { return (size + 4095) / 4096 * 4096; };
    ASSERT_EQ(0, WEXITSTATUS(line_run(box, {"--printer", "disk.pdf", "ONE.TXT"}).status));
    const std::string earlier = box.read("disk.pdf");
    const std::size_t four_spool = setup_bytes.size() + printout_of(4 * 160).size();
    const std::string printer = disk + "/out.pdf";
    struct Row {
        const char* what;
        bool menu;
        std::string file;
        int lines;
        std::size_t disk_size;
        std::string told;  // the command line's fault line
    };
    const Row rows[] = {
        // Room for the earlier document and 16 KiB: the ten sheets' bytes do not fit, and the
        // file's printing stops there.
        {"the bytes, command line", false, "TEN.TXT", 10 * 160, round(earlier.size()) + 16384,
         "bifolix: TEN.TXT: Stampante NON Pronta: Errore n. 27 (Carta esaurita); no further "
         "file is printed\n"},
        {"the bytes, menu", true, "TEN.TXT", 10 * 160, round(earlier.size()) + 16384, ""},
        // Room for the four sheets' bytes and a page more: their document does not fit, which
        // shows when it is written.
        {"the document, command line", false, "FOUR.TXT", 4 * 160,
         round(earlier.size()) + round(four_spool) + 4096,
         "bifolix: " + printer + ": Stampante NON Pronta: Errore n. 27 (Carta esaurita)\n"},
        {"the document, menu", true, "FOUR.TXT", 4 * 160,
         round(earlier.size()) + round(four_spool) + 4096, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string size = "size=" + std::to_string(row.disk_size);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0)
            GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno)
                         << ")";
        box.write("disk/out.pdf", earlier);
        e2e::StreamResult r;
        if (row.menu) {
            r = menu_run(box, keys_for(row.file, row.lines), printer);
            EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.err;
            // The trap's message once; the menu's own line is followed by its title.
            EXPECT_EQ(1,
                      count(r.out, "Pronta !!!!!\n\n") - count(r.out, "Pronta !!!!!\n\n Bifolix"))
                << r.out;
            EXPECT_EQ(std::string::npos, r.out.find(" Errore n.")) << r.out;
        } else {
            r = line_run(box, {"--setup", "--printer", printer, row.file});
            EXPECT_EQ(1, WEXITSTATUS(r.status));
            EXPECT_EQ(row.told, r.err);
        }
        const std::string after = box.read("disk/out.pdf");
        const std::vector<std::string> names = folder_names(disk);
        ::umount2(disk.c_str(), MNT_DETACH);
        EXPECT_EQ(earlier, after);
        EXPECT_EQ(std::vector<std::string>{"out.pdf"}, names);
    }
}

// What makes a printer a PDF file, and what does not.
TEST(PdfFilePrinter, WhichNamesAreDocuments) {
    Sandbox box;
    write_file(box, "A.TXT", 10);
    struct Row {
        std::string printer;
        std::string format;  // BIFOLIX_FORMAT, or none
        std::string file;    // what the printer makes
        bool pdf;
    };
    const Row rows[] = {
        {"out.pdf", "", "out.pdf", true},      {"SHEET.PDF", "", "SHEET.PDF", true},
        {"pdf:listing", "", "listing", true},  {"out.prn", "pdf", "out.prn", true},
        {"raw.pdf", "escp", "raw.pdf", false}, {"out.prn", "auto", "out.prn", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printer + " " + row.format);
        ::unlink(box.path(row.file).c_str());
        e2e::Environment env;
        if (!row.format.empty()) env.emplace_back("BIFOLIX_FORMAT", row.format);
        const e2e::StreamResult r = line_run(box, {"--printer", row.printer, "A.TXT"}, env);
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        const std::string made = box.read(row.file);
        if (row.pdf) {
            EXPECT_EQ(1, e2e::pdf::info(box.path(row.file)).pages);
        } else {
            EXPECT_EQ(printout_of(10), made);
        }
    }
    // A PDF file is replaced, never appended to.
    ASSERT_EQ(0, WEXITSTATUS(line_run(box, {"--printer", "out.pdf", "A.TXT", "A.TXT"}).status));
    EXPECT_EQ(2, e2e::pdf::info(box.path("out.pdf")).pages);
    ASSERT_EQ(0, WEXITSTATUS(line_run(box, {"--printer", "out.pdf", "A.TXT"}).status));
    EXPECT_EQ(1, e2e::pdf::info(box.path("out.pdf")).pages);
}

// A job without a glyph (the set-up sequence alone, a file of empty lines) makes no page: no
// document is written and a NAME there stays as it was.
TEST(PdfFilePrinter, AJobWithoutAGlyphWritesNothing) {
    Sandbox box;
    box.write("empty-lines.txt", std::string(30, '\n'));
    const e2e::StreamResult setup = menu_run(box, "1\n0\n", "out.pdf");
    ASSERT_EQ(0, WEXITSTATUS(setup.status)) << setup.err;
    EXPECT_FALSE(box.exists("out.pdf"));
    box.write("out.pdf", "kept");
    const e2e::StreamResult blank =
        line_run(box, {"--setup", "--printer", "out.pdf", "empty-lines.txt"});
    ASSERT_EQ(0, WEXITSTATUS(blank.status)) << blank.err;
    EXPECT_EQ("kept", box.read("out.pdf"));
    EXPECT_EQ((std::vector<std::string>{"empty-lines.txt", "out.pdf"}), folder_names(box.dir()));
}

// The paper: BIFOLIX_PAPER, else PAPERSIZE, else the locale's; a wrong value of a setting
// stops the program at start; a font that cannot be found is a printer that is not there (68),
// and nothing is made.
TEST(PdfFilePrinter, PaperFontAndWrongSettings) {
    Sandbox box;
    write_file(box, "A.TXT", 10);
    struct Row {
        e2e::Environment env;
        const char* size;  // pdfinfo's name of the page size
    };
    const Row rows[] = {
        {{{"BIFOLIX_PAPER", "Letter"}, {"PAPERSIZE", "a4"}}, "(letter)"},
        {{{"PAPERSIZE", "letter"}, {"LC_ALL", "it_IT.UTF-8"}}, "(letter)"},
        {{{"PAPERSIZE", "a4"}, {"LC_ALL", "en_US.UTF-8"}}, "(A4)"},
    };
    for (const Row& row : rows) {
        ::unlink(box.path("out.pdf").c_str());
        const e2e::StreamResult r = line_run(box, {"--printer", "out.pdf", "A.TXT"}, row.env);
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        const std::string size = e2e::pdf::info(box.path("out.pdf")).page_size;
        EXPECT_TRUE(size.ends_with(row.size)) << size;
    }

    for (const auto& [variable, value] : std::vector<std::pair<std::string, std::string>>{
             {"BIFOLIX_PAPER", "a5"}, {"BIFOLIX_FORMAT", "PDF"}, {"BIFOLIX_FORMAT", "ps"}}) {
        SCOPED_TRACE(variable + "=" + value);
        const e2e::StreamResult r =
            line_run(box, {"--printer", "wrong.pdf", "A.TXT"}, {{variable, value}});
        EXPECT_EQ(2, WEXITSTATUS(r.status));
        EXPECT_NE(std::string::npos, r.err.find(variable)) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_FALSE(box.exists("wrong.pdf"));
    }
    const e2e::StreamResult pdf_alone = line_run(box, {"--printer", "pdf:", "A.TXT"});
    EXPECT_EQ(2, WEXITSTATUS(pdf_alone.status));

    const e2e::StreamResult font = line_run(box, {"--printer", "font.pdf", "A.TXT"},
                                            {{"BIFOLIX_FONT", "No Such Font Anywhere"}});
    EXPECT_EQ(1, WEXITSTATUS(font.status));
    // The document is written at the end of the call: the printer's error.
    EXPECT_EQ("bifolix: font.pdf: Errore n. 68 (Periferica non disponibile)\n", font.err);
    EXPECT_FALSE(box.exists("font.pdf"));
}

// --- BIFOLIX_FORMAT=pdf on the other kinds -----------------------------------------------------

// A network printer, a FIFO and standard output get one complete document a job, connected
// or written only once its first page is ready; a job without a glyph sends nothing.
TEST(RenderedPrinter, EveryKindGetsADocumentAJob) {
    Sandbox box;
    write_file(box, "A.TXT", 200);
    write_file(box, "B.TXT", 100);
    const e2e::Environment pdf = {{"BIFOLIX_FORMAT", "pdf"}};
    const auto check = [&](const std::string& document, int pages, const std::string& trace) {
        SCOPED_TRACE(trace);
        ASSERT_TRUE(document.starts_with("%PDF-")) << document.substr(0, 100);
        EXPECT_TRUE(document.ends_with("%%EOF\n")) << document.substr(document.size() - 20);
        box.write("got.pdf", document);
        EXPECT_EQ(pages, e2e::pdf::info(box.path("got.pdf")).pages);
    };
    {
        TcpPrinter printer;
        const std::string keys = "1\n6\n\nA.TXT\n\n\nB.TXT\n0\n";
        const e2e::StreamResult r = menu_run(box, keys, printer.uri(), pdf);
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        ASSERT_TRUE(printer.wait_for_closed(2));
        EXPECT_EQ(2u, printer.connections());
        check(printer.received(0), 2, "socket, A.TXT");
        check(printer.received(1), 1, "socket, B.TXT");
        // The set-up sequence alone, kept for a job that never came.
        TcpPrinter idle;
        const e2e::StreamResult alone = menu_run(box, "1\n0\n", idle.uri(), pdf);
        ASSERT_EQ(0, WEXITSTATUS(alone.status)) << alone.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(0u, idle.connections());
    }
    {
        const std::string fifo = box.path("printer.fifo");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        std::string got;
        std::thread reader([&] { got = e2e::read_to_end(fifo); });
        const e2e::StreamResult r = menu_run(box, keys_for("A.TXT", 200), fifo, pdf);
        reader.join();
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        check(got, 2, "FIFO");
    }
    {
        const e2e::StreamResult r = line_run(box, {"--setup", "--printer", "-", "A.TXT"}, pdf);
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        check(r.out, 2, "standard output");
        EXPECT_EQ(e2e::pdf::sheets_text('P', 200), e2e::pdf::pages_text(box.path("got.pdf")));
    }
}

// cairo and fontconfig are loaded at the first page rendered: the program links neither, and
// a run that prints to any other printer never loads them.
TEST(RenderedPrinter, TheRendererIsLoadedOnlyWhenAPageIsRendered) {
    const test_common::CommandResult linked = test_common::run_command({"ldd", BIFOLIX_BINARY});
    ASSERT_TRUE(linked.ok()) << linked.err;
    EXPECT_EQ(std::string::npos, linked.out.find("libcairo")) << linked.out;
    EXPECT_EQ(std::string::npos, linked.out.find("libfontconfig")) << linked.out;
    Sandbox box;
    write_file(box, "A.TXT", 10);
    const auto loaded = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
        const std::string maps((std::istreambuf_iterator<char>(in)), {});
        return maps.find("libcairo") != std::string::npos ||
               maps.find("libfontconfig") != std::string::npos;
    };
    for (const char* printer : {"out.prn", "out.pdf"}) {
        SCOPED_TRACE(printer);
        e2e::Terminal t(e2e::program({{"BIFOLIX_PRINTER", printer}}, box.dir()));
        e2e::wait_for_menu(t);
        EXPECT_FALSE(loaded(t.pid()));
        t.type("1\r6\r\rA.TXT\r");
        ASSERT_TRUE(t.wait_for_text("Fine del file")) << t.screen_text();
        ASSERT_TRUE(t.wait_until([&] { return t.cursor().visible; }));
        EXPECT_EQ(std::string_view(printer) == "out.pdf", loaded(t.pid()));
        t.type("0\r");
        EXPECT_EQ(0, t.wait_exit());
    }
}

// --- CUPS ----------------------------------------------------------------------------------

// A queue of each kind, the test's listener its device, prints one file after the set-up
// sequence: a raw queue gets the bytes a device gets; a queue with a driver gets the pages as
// PDF, which the Generic PDF Printer's PPD passes on as PDF and the sample PostScript driver
// turns into PostScript, a page a sheet; the pages are the size of BIFOLIX_PAPER when set,
// else of the queue's default media.
TEST(CupsRenderedPrinter, EachQueueGetsWhatItsDriverTakes) {
    if (!CupsServer::available()) GTEST_SKIP() << CupsServer::why_unavailable();
    CupsServer server;
    Sandbox box;
    write_file(box, "A.TXT", 200);
    const std::string pdf_ppd = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
    // pdfinfo's name for the size (the filters round it to whole points).
    const std::string a4 = "(A4)";
    const std::string letter = "(letter)";
    enum class Arrives { escp, pdf, postscript };
    struct Row {
        const char* what;
        std::string model;  // "raw", a driver lpadmin knows, or a PPD file
        std::string media;  // the queue's default
        std::string paper;  // BIFOLIX_PAPER, or none
        Arrives arrives;
        std::string page_size;  // the paper of what arrives as PDF
    };
    const Row rows[] = {
        {"raw", "raw", "", "", Arrives::escp, ""},
        {"PDF driver", pdf_ppd, "iso_a4_210x297mm", "", Arrives::pdf, a4},
        {"PostScript driver", "drv:///sample.drv/generic.ppd", "iso_a4_210x297mm", "",
         Arrives::postscript, ""},
        {"default media Letter, BIFOLIX_PAPER a4", pdf_ppd, "na_letter_8.5x11in", "a4",
         Arrives::pdf, a4},
        {"default media Letter", pdf_ppd, "na_letter_8.5x11in", "", Arrives::pdf, letter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TcpPrinter printer;
        const std::string queue = CupsServer::unique_name("q");
        if (row.model == "raw") {
            server.add_raw_queue(queue, printer.uri());
        } else {
            server.add_driver_queue(queue, printer.uri(), row.model, {"-o", "media=" + row.media});
        }
        e2e::Environment env = {{"CUPS_SERVER", server.server()}};
        if (!row.paper.empty()) env.emplace_back("BIFOLIX_PAPER", row.paper);
        const e2e::StreamResult r = menu_run(box, keys_for("A.TXT", 200), "cups:" + queue, env);
        ASSERT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find(" Errore n.")) << r.out;
        ASSERT_TRUE(printer.wait_for_closed(1, 60000)) << server.log();
        EXPECT_EQ(1u, printer.connections());
        const std::string got = printer.received(0);
        switch (row.arrives) {
            case Arrives::escp:
                EXPECT_EQ("", first_difference(setup_bytes + printout_of(200), got));
                break;
            case Arrives::pdf: {
                // The PPD wraps the PDF in PJL, its paper the job's media.
                const std::size_t start = got.find("%PDF-");
                const std::size_t end = got.rfind("%%EOF");
                ASSERT_TRUE(start != std::string::npos && end != std::string::npos)
                    << got.substr(0, 400);
                EXPECT_NE(std::string::npos, got.substr(0, start).find(
                                                 row.page_size == a4 ? "@PJL SET PAPER=A4\n"
                                                                     : "@PJL SET PAPER=LETTER\n"))
                    << got.substr(0, start);
                box.write("arrived.pdf", got.substr(start, end + 5 - start));
                const e2e::pdf::Info info = e2e::pdf::info(box.path("arrived.pdf"));
                EXPECT_EQ(2, info.pages);
                EXPECT_TRUE(info.page_size.ends_with(row.page_size)) << info.page_size;
                EXPECT_EQ(e2e::pdf::sheets_text('P', 200),
                          e2e::pdf::pages_text(box.path("arrived.pdf")));
                break;
            }
            case Arrives::postscript: {
                EXPECT_TRUE(got.starts_with("%!PS")) << got.substr(0, 200);
                EXPECT_EQ(2, count(got, "\n%%Page: "));
                break;
            }
        }
    }
}

// A rendered job without a glyph (the set-up sequence, kept for a job that never came) makes
// no CUPS job; SIGTERM in the middle of a job ends its document with the pages it has, so the
// job still prints them.
TEST(CupsRenderedPrinter, NoGlyphNoJobAndASignalEndsTheDocument) {
    if (!CupsServer::available()) GTEST_SKIP() << CupsServer::why_unavailable();
    CupsServer server;
    Sandbox box;
    write_file(box, "A.TXT", 400);
    TcpPrinter printer;
    server.add_driver_queue("pdf", printer.uri(),
                            "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd");
    const e2e::StreamResult alone =
        menu_run(box, "1\n0\n", "cups:pdf", {{"CUPS_SERVER", server.server()}});
    ASSERT_EQ(0, WEXITSTATUS(alone.status)) << alone.err;
    EXPECT_TRUE(server.jobs("pdf").empty());

    e2e::Terminal t(e2e::program({{"BIFOLIX_PRINTER", "cups:pdf"},
                                  {"BIFOLIX_FORMAT", std::string(e2e::unset_value)},
                                  {"CUPS_SERVER", server.server()}},
                                 box.dir()));
    e2e::wait_for_menu(t);
    t.type("1\r6\r\rA.TXT\r");
    ASSERT_TRUE(t.wait_for_text("Premi Return per pagina n. 2")) << t.screen_text();
    ASSERT_EQ(0, ::kill(t.pid(), SIGTERM));
    const int status = t.wait_exit(10000);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_TRUE(printer.wait_for_closed(1, 60000)) << server.log();
    const std::string got = printer.received(0);
    const std::size_t start = got.find("%PDF-");
    const std::size_t end = got.rfind("%%EOF");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << got.substr(0, 400);
    box.write("arrived.pdf", got.substr(start, end + 5 - start));
    EXPECT_EQ(1, e2e::pdf::info(box.path("arrived.pdf")).pages);
    EXPECT_EQ(std::vector<PageText>{e2e::pdf::sheets_text('P', 400).front()},
              e2e::pdf::pages_text(box.path("arrived.pdf")));
    EXPECT_EQ(1u, server.jobs("pdf").size());
}

}  // namespace
