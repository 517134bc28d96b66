// Printing from the command line, and stream mode a script can trust: the printer bytes of
// `bifolix OPTIONS FILE...` against the menu session that does the same, every outcome with its
// line on standard error and its status, the progress line, and the faults a script met:
// the output side of a terminal the program does not write to, the fatal report in a stream,
// and a shell command that reads what follows its entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"
#include "sheet_model.hpp"

namespace {

using e2e::first_difference;
using e2e::Sandbox;
using namespace e2e::sheet_model;

// The header's date and time are the one thing two runs need not share.
std::string masked(const std::string& printout) {
    static const std::regex moment("\\d\\d-\\d\\d-\\d{4}  \\d\\d:\\d\\d:\\d\\d");
    return std::regex_replace(printout, moment, "DD-MM-YYYY  HH:MM:SS");
}

e2e::StreamResult bifolix(const Sandbox& box, std::vector<std::string> args,
                          const std::string& input = "", e2e::Environment env = {}) {
    if (args.empty()) args = {"--keys"};  // a menu session, its keys in `input`
    args.insert(args.begin(), BIFOLIX_BINARY);
    env.emplace(env.begin(), "BIFOLIX_PRINTER", "/nonexistent/printer");  // env may name another
    return e2e::run_stream(args, input, env, 60000, box.dir());
}

struct Fixture {
    std::string name;
    std::string bytes;
    int sheets() const {
        return static_cast<int>((std::count(bytes.begin(), bytes.end(), '\n') + 159) / 160);
    }
};

std::vector<Fixture> fixtures() {
    std::string tabs;
    for (int k = 1; k <= 170; ++k) tabs += "riga\t" + std::to_string(k) + "\tcon TAB\r\n";
    std::string utf8;
    for (int k = 1; k <= 90; ++k)
        utf8 += "citt\xc3\xa0 " + std::to_string(k) + " \xe2\x80\x94 \xe2\x82\xac\n";
    std::string lf;
    for (int k = 1; k <= 400; ++k) lf += "line feed " + std::to_string(k) + "\n";
    return {{"numbered.txt", file_bytes(numbered_lines('C', 200))},
            {"tabs.txt", tabs},
            {"utf8.txt", utf8},
            {"lf.txt", lf}};
}

// The menu keys that do what the options do: the set-up sequence first, then the settings,
// printing on, each file with Return at every sheet, then 0.
std::string menu_keys(const std::vector<std::string>& options, const std::vector<Fixture>& files) {
    std::string keys;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--setup") keys += "1\n";
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--header") keys += "2\n";
        if (options[i] == "--elite") keys += "3\n";
        if (options[i] == "--tab") keys += "9\n" + options[i + 1] + "\n";
    }
    keys += "6\n";
    for (const Fixture& f : files)
        keys += "\n" + f.name + "\n" + std::string(static_cast<std::size_t>(f.sheets() - 1), '\n');
    return keys + "0\n";
}

TEST(CommandLine, PrintsWhatTheMenuPrints) {
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"--setup"},
        {"--header"},
        {"--setup", "--elite"},
        {"--tab", "3"},
        {"--setup", "--header", "--elite", "--tab", "2.5"},
    };
    for (const std::vector<std::string>& options : option_sets) {
        for (const Fixture& fixture : fixtures()) {
            std::string trace = fixture.name;
            for (const std::string& o : options) trace += " " + o;
            SCOPED_TRACE(trace);
            Sandbox box;
            box.write(fixture.name, fixture.bytes);
            // The menu session, printing into a file.
            const e2e::StreamResult menu = bifolix(box, {}, menu_keys(options, {fixture}),
                                                   {{"BIFOLIX_PRINTER", box.path("menu.prn")}});
            ASSERT_TRUE(WIFEXITED(menu.status)) << menu.status;
            // The command line, printing into another.
            std::vector<std::string> args = options;
            args.insert(args.begin(), {"--printer", box.path("line.prn")});
            args.push_back(fixture.name);
            const e2e::StreamResult line = bifolix(box, args);
            ASSERT_TRUE(WIFEXITED(line.status)) << line.status;
            EXPECT_EQ(0, WEXITSTATUS(line.status)) << line.err;
            EXPECT_EQ("", line.err);
            EXPECT_EQ("", line.out);  // no screen
            const std::string expected = box.read("menu.prn");
            ASSERT_GT(expected.size(), 1000u);
            EXPECT_EQ("", first_difference(masked(expected), masked(box.read("line.prn"))));
        }
    }
}

// Each outcome: its line on standard error, whether the next file follows, the status.
TEST(CommandLine, OutcomesOfOneFileAfterAnother) {
    Sandbox box;
    box.write("a.txt", file_bytes(numbered_lines('A', 10)));
    box.write("b.txt", file_bytes(numbered_lines('B', 10)));
    box.write("empty.txt", "");
    box.write("tab.txt", "uno\tdue\r\n");
    // Laid out past 80 columns: the first two lines of a Linux file, as its TAB stops set them,
    // and the first line of a DOS file, its TAB 8 blanks wherever it stands.
    box.write("cut.txt", std::string(81, 'x') + "\n" + std::string(10, '\t') + "y\n" +
                             std::string(80, 'z') + "\n" + std::string(9, '\t') + "1234567\t\n");
    box.write("cut1.txt", std::string(78, 'y') + "\tz\r\n" + std::string(72, 'w') + "\t\r\n");
    const std::string printout = box.path("out.prn");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // standard error, in order
        std::string printed;             // tags of the files on paper
    };
    const Case cases[] = {
        {"two files", {"--printer", printout, "a.txt", "b.txt"}, 0, {}, "AB"},
        {"a missing file among three",
         {"--printer", printout, "a.txt", "missing.txt", "b.txt"},
         1,
         {"bifolix: missing.txt: Errore n. 53 (File non trovato)"},
         "AB"},
        {"a file without lines",
         {"--printer", printout, "empty.txt", "b.txt"},
         0,
         {"bifolix: empty.txt: the file has no lines"},
         "B"},
        {"lines cut at 80 columns",
         {"--printer", printout, "cut.txt", "a.txt", "cut1.txt"},
         0,
         {"bifolix: cut.txt: 2 lines longer than 80 columns were cut",
          "bifolix: cut1.txt: 1 line longer than 80 columns was cut"},
         "A"},
        {"a printer error shown by the menu",
         {"--printer", "/nonexistent/printer", "a.txt", "b.txt"},
         1,
         {"bifolix: a.txt: Errore n. 68 (Periferica non disponibile)",
          "bifolix: b.txt: Errore n. 68 (Periferica non disponibile)"},
         ""},
        {"a printer fault the menu absorbs",
         {"--printer", "/dev/full", "a.txt", "b.txt"},
         1,
         {"bifolix: a.txt: Stampante NON Pronta: Errore n. 27 (Carta esaurita); no further "
          "file is printed"},
         ""},
        {"a negative TAB and a file with a TAB",
         {"--printer", printout, "--tab", "-1", "a.txt", "tab.txt", "b.txt"},
         1,
         {"bifolix: tab.txt: Errore n. 5 (Chiamata di funzione non lecita)"},
         "AB"},
        {"a directory",
         {"--printer", printout, ".", "a.txt"},
         1,
         {"bifolix: .: Errore n. 75 (Errore di accesso al percorso di ricerca del file)"},
         "A"},
        {"a name longer than any text",
         {"--printer", printout, std::string(33000, 'n'), "a.txt"},
         1,
         {"bifolix: " + std::string(33000, 'n') + ": Errore n. 64 (Nome del file errato)"},
         "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(printout.c_str());
        const e2e::StreamResult r = bifolix(box, c.args);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_EQ(c.status, WEXITSTATUS(r.status));
        std::string expected_err;
        for (const std::string& l : c.lines) expected_err += l + "\n";
        EXPECT_EQ(expected_err, r.err);
        const std::string printed = box.read("out.prn");
        std::string tags;
        for (char tag : {'A', 'B'})
            if (printed.find(std::string(1, tag) + " riga 001 ") != std::string::npos) tags += tag;
        EXPECT_EQ(c.printed, tags);
    }
}

// A terminal on standard error shows « FILE: sheet 3 of 12 », rewritten in place and cleared at
// the end; a file there gets none of it.
TEST(CommandLine, ProgressLineOnATerminalOnly) {
    Sandbox box;
    box.write("long.txt", file_bytes(numbered_lines('L', 500)));
    e2e::Terminal t(
        {.args = {BIFOLIX_BINARY, "--printer", box.path("out.prn"), "long.txt"}, .cwd = box.dir()});
    ASSERT_EQ(0, t.wait_exit());
    for (int sheet = 1; sheet <= 4; ++sheet) {
        EXPECT_NE(std::string::npos,
                  t.raw_output().find("\rlong.txt: sheet " + std::to_string(sheet) + " of 4\x1b[K"))
            << sheet;
    }
    EXPECT_TRUE(t.raw_output().ends_with("\r\x1b[K")) << "cleared at the end";
    EXPECT_EQ("", t.row(1));

    const e2e::StreamResult r = bifolix(box, {"--printer", box.path("out.prn"), "long.txt"});
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    EXPECT_EQ("", r.err);
}

// A terminal of 80 columns and a name of 78: the line still fits it, the name cut from the left,
// so each sheet rewrites it in place and the end clears it (nothing piles up below it).
TEST(CommandLine, ProgressLineOfALongNameFitsTheTerminal) {
    Sandbox box;
    const std::string name = std::string(70, 'x') + "long.txt";
    box.write(name, file_bytes(numbered_lines('L', 500)));
    e2e::Terminal t(
        {.args = {BIFOLIX_BINARY, "--printer", box.path("out.prn"), name}, .cwd = box.dir()});
    ASSERT_EQ(0, t.wait_exit());
    const std::string shown = "..." + name.substr(name.size() - (79 - 14 - 3)) + ": sheet 4 of 4";
    ASSERT_EQ(79u, shown.size());
    EXPECT_NE(std::string::npos, t.raw_output().find("\r" + shown + "\x1b[K"));
    EXPECT_TRUE(t.raw_output().ends_with("\r\x1b[K"));
    EXPECT_EQ("", t.row(1));
    EXPECT_EQ("", t.row(2));
}

// Standard input that cannot be read is the file's error, not an empty file.
TEST(CommandLine, UnreadableStandardInputFails) {
    Sandbox box;
    const e2e::StreamResult r =
        e2e::run_stream({"/bin/sh", "-c", "exec \"$0\" --printer x.prn - < /", BIFOLIX_BINARY}, "",
                        {}, 20000, box.dir());
    EXPECT_EQ(1, WEXITSTATUS(r.status));
    EXPECT_EQ("bifolix: -: Errore n. 57 (Errore di I/O su periferica)\n", r.err);
    EXPECT_EQ("", box.read("x.prn"));
}

// The header is one printer line: a long name keeps its end after "...", so the line stays
// within the sheet's 160 columns and the printer never breaks it.
TEST(CommandLine, HeaderOfALongNameStaysOneLine) {
    Sandbox box;
    const std::string name = std::string(120, 'h') + "-the-end.txt";
    box.write(name, "una riga\n");
    const e2e::StreamResult r = bifolix(box, {"--header", "--printer", "-", name});
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    const std::string header = r.out.substr(0, r.out.find("\r\n"));
    EXPECT_EQ(160u, header.size()) << header;
    EXPECT_TRUE(header.starts_with("File ...hhh")) << header;
    EXPECT_NE(std::string::npos, header.find("-the-end.txt  Byte  9   ")) << header;
    EXPECT_TRUE(header.ends_with("  Pagina n. 1 di  1")) << header;
    EXPECT_EQ(header + "\r\n\r\n\r\nuna riga", r.out.substr(0, header.size() + 14));
}

// A name given on the command line goes in the header as code page 437, as a UTF-8 file's text.
TEST(CommandLine, HeaderNameInThePrintersCharacters) {
    Sandbox box;
    box.write("citt\xc3\xa0.txt", "una riga\n");
    const e2e::StreamResult r = bifolix(box, {"--header", "--printer", "-", "citt\xc3\xa0.txt"});
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    EXPECT_TRUE(r.out.starts_with("File citt\x85.txt  Byte  9   ")) << r.out.substr(0, 40);
}

// --printer - sends the printout to standard output, and nothing else goes there; a FILE - is
// standard input, named « - » in the header.
TEST(CommandLine, StandardOutputAsPrinterAndStandardInputAsFile) {
    Sandbox box;
    const std::vector<std::string> lines = numbered_lines('S', 200);
    box.write("s.txt", file_bytes(lines));
    const e2e::StreamResult r = bifolix(box, {"--setup", "--printer", "-", "s.txt"});
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    const std::vector<std::string> slots = slots_of(lines);
    const std::string printout =
        "\x1b@\x1bM\x1b\x0f\x1b"
        "0\r\n" +
        printed_sheet(slots, 0) + printed_sheet(slots, 160);
    EXPECT_EQ("", first_difference(printout, r.out));

    const e2e::StreamResult piped =
        bifolix(box, {"--header", "--printer", "-", "-"}, file_bytes(lines));
    EXPECT_EQ(0, WEXITSTATUS(piped.status)) << piped.err;
    EXPECT_TRUE(piped.out.starts_with("File -  Byte  " + std::to_string(file_bytes(lines).size())))
        << piped.out.substr(0, 80);
}

// `--printer -` writes to the standard output as the program was given it: its offset and its
// sharers (the shell's own writes around the program), and a socket too.
TEST(CommandLine, StandardOutputAsGiven) {
    Sandbox box;
    const std::vector<std::string> lines = numbered_lines('S', 20);
    box.write("s.txt", file_bytes(lines));
    const std::string printout = printed_sheet(slots_of(lines), 0);
    const e2e::StreamResult shared = e2e::run_stream(
        {"/bin/sh", "-c", "{ echo header; \"$0\" --printer - s.txt; echo footer; } > o",
         BIFOLIX_BINARY},
        "", {}, 20000, box.dir());
    EXPECT_EQ(0, WEXITSTATUS(shared.status)) << shared.err;
    EXPECT_EQ("", first_difference("header\n" + printout + "footer\n", box.read("o")));

    box.write("p", "0123456789");
    const e2e::StreamResult at_offset =
        e2e::run_stream({"/bin/sh", "-c", "\"$0\" --printer - s.txt 1<>p", BIFOLIX_BINARY}, "", {},
                        20000, box.dir());
    EXPECT_EQ(0, WEXITSTATUS(at_offset.status)) << at_offset.err;
    EXPECT_EQ("", first_difference(printout, box.read("p")));

    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pair[1], STDOUT_FILENO);
        ::chdir(box.dir().c_str());
        ::execl(BIFOLIX_BINARY, BIFOLIX_BINARY, "--printer", "-", "s.txt", nullptr);
        ::_exit(127);
    }
    ::close(pair[1]);
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pair[0], chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    ::close(pair[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("", first_difference(printout, got));
}

// A text piped in is printed, never taken for keys: its lines run no command. Keys come from a
// pipe only with --keys. At a terminal, options without a file are still a wrong argument.
TEST(CommandLine, PipedTextIsPrintedNeverRun) {
    Sandbox box;
    const std::string text = "8\ntouch x\n0\n";
    const std::vector<std::string> lines = {"8", "touch x", "0"};
    const std::string printout = printed_sheet(slots_of(lines), 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {BIFOLIX_BINARY, "--printer", "out.prn"}, {BIFOLIX_BINARY}}) {
        SCOPED_TRACE(args.size());
        ::unlink(box.path("out.prn").c_str());
        const e2e::StreamResult r = e2e::run_stream(
            args, text, {{"BIFOLIX_PRINTER", box.path("out.prn")}}, 20000, box.dir());
        EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", first_difference(printout, box.read("out.prn")));
        EXPECT_FALSE(box.exists("x")) << "the text ran a command";
    }
    // The same keys with --keys run the menu.
    const e2e::StreamResult keys =
        e2e::run_stream({BIFOLIX_BINARY, "--keys"}, text, {}, 20000, box.dir());
    EXPECT_EQ(0, WEXITSTATUS(keys.status));
    EXPECT_TRUE(box.exists("x"));

    // A terminal on standard error hears why; one on standard input makes options alone wrong.
    e2e::Terminal piped(
        {.args = {"/bin/sh", "-c", "printf 'una riga\\n' | \"$0\" --printer out.prn",
                  BIFOLIX_BINARY},
         .cwd = box.dir()});
    EXPECT_EQ(0, piped.wait_exit());
    EXPECT_TRUE(piped.wait_for_text(
        "bifolix: printing standard input (to type the menu's keys from it, use --keys)"))
        << piped.screen_text();
    e2e::Terminal typed({.args = {BIFOLIX_BINARY, "--header"}, .cwd = box.dir()});
    EXPECT_EQ(2 << 8, typed.wait_exit());
    EXPECT_TRUE(typed.wait_for_text("options but no file to print")) << typed.screen_text();
}

// Death by the signal, as in the menu.
TEST(CommandLine, SignalEndsTheRunByTheSignal) {
    Sandbox box;
    box.write("a.txt", file_bytes(numbered_lines('A', 10)));
    const std::string fifo = box.path("printer.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));  // nobody reads: the run waits for a reader
    e2e::Terminal t({.args = {BIFOLIX_BINARY, "--printer", fifo, "a.txt"},
                     .env = {{"BIFOLIX_PRINTER_TIMEOUT", "60"}},
                     .cwd = box.dir()});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(t.running());
    ASSERT_EQ(0, kill(t.pid(), SIGTERM));
    const int status = t.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

// --- stream mode a script can trust ------------------------------------------------------------

// `bifolix | tee log` at a terminal: raw mode changes only the input side of a terminal the
// screen does not go to, so what tee writes there still gets its CR LF.
TEST(StreamScripts, TerminalThatOnlyTypesKeepsItsOutputSide) {
    Sandbox box;
    e2e::Terminal t({.args = {"/bin/sh", "-c",
                              std::string(BIFOLIX_BINARY) + " | cat > '" + box.path("log") + "'"},
                     .cwd = box.dir()});
    ASSERT_TRUE(t.wait_until([&] { return (t.tty_settings().c_lflag & ICANON) == 0; }));
    EXPECT_NE(0u, t.tty_settings().c_oflag & OPOST);
    t.type("0\r");
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_NE(std::string::npos, box.read("log").find(" Scegli il Comando 0\n"));
}

// A shell command reads what follows its entry in the script: the program reads no byte ahead
// from a pipe, and gives back what it read ahead of a file.
TEST(StreamScripts, ShellCommandReadsWhatFollowsItsEntry) {
    Sandbox box;
    const std::string lf = "8\nread x; echo got=$x\nsecret\n0\n";
    const std::string cr_lf = "8\r\nread x; echo \"got=$x\"\r\nsecret\r\n0\r\n";
    box.write("keys.txt", lf);
    const e2e::StreamResult piped = bifolix(box, {}, lf);
    const e2e::StreamResult piped_cr_lf = bifolix(box, {}, cr_lf);
    const e2e::StreamResult from_file =
        e2e::run_stream({"/bin/sh", "-c", "exec \"$0\" --keys < keys.txt", BIFOLIX_BINARY}, "", {},
                        20000, box.dir());
    for (const e2e::StreamResult* r : {&piped, &piped_cr_lf, &from_file}) {
        EXPECT_EQ(0, WEXITSTATUS(r->status)) << r->out;
        EXPECT_NE(std::string::npos, r->out.find("\ngot=secret")) << r->out;
        EXPECT_EQ(std::string::npos, r->out.find("Errore")) << r->out;
        EXPECT_NE(std::string::npos, r->out.find(" Scegli il Comando 0\n")) << r->out;
    }
}

// The exit status: 0 for command 0 and a file without lines, 1 after the fatal report.
TEST(StreamScripts, ExitStatus) {
    Sandbox box;
    box.write("empty.txt", "");
    struct Case {
        const char* keys;
        int status;
    };
    const Case cases[] = {{"0\n", 0}, {"\nempty.txt\n", 0}, {"x", 1}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const e2e::StreamResult r = bifolix(box, {}, c.keys);
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(c.status, WEXITSTATUS(r.status));
    }
}

}  // namespace
