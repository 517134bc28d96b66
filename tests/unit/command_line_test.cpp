// The command line and the printer's address as the parsers read them: arguments in, what the
// run does out, every refusal with the argument it names.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer/printer_address.hpp"

namespace bifolix {
namespace {

using Action = CommandLine::Action;

// The same arguments can mean different things depending on where the input comes from. With no
// arguments a terminal opens the menu, while a pipe prints "-". "--header" alone prints the pipe
// here, and on a terminal the next test expects it to be refused.
TEST(ParseCommandLine, ReadsWhatEachArgumentAsks) {
    struct Case {
        std::vector<std::string> args;
        bool terminal_in;
        Action action;
        std::vector<std::string> files;
        std::string printer;  // "" when not given
        bool setup, header, elite;
        // Empty when no "--tab" is given, which is not the same as a width of 0: the row with
        // "--tab" and an empty value expects 0.0f.
        std::optional<Number> tab;
        // True in the rows where "-" was filled in because no file was named. The "-" written out
        // between "a" and "b" leaves it false, and so does "--keys" on a pipe.
        bool piped;
    };
    // A value may be the next argument or follow '=', and "--keys" may stand before or after
    // "--printer". After "--" every argument is a file name, so "--setup" and "-x" land in files
    // and setup stays false.
    const Case cases[] = {
        {{}, true, Action::menu, {}, "", false, false, false, {}, false},
        {{}, false, Action::print, {"-"}, "", false, false, false, {}, true},
        {{"--keys"}, false, Action::menu, {}, "", false, false, false, {}, false},
        {{"--keys", "--printer", "out.prn"},
         false,
         Action::menu,
         {},
         "out.prn",
         false,
         false,
         false,
         {},
         false},
        {{"--printer=out.prn", "--keys"},
         true,
         Action::menu,
         {},
         "out.prn",
         false,
         false,
         false,
         {},
         false},
        {{"--help"}, true, Action::help, {}, "", false, false, false, {}, false},
        {{"--version"}, false, Action::version, {}, "", false, false, false, {}, false},
        {{"a.txt"}, true, Action::print, {"a.txt"}, "", false, false, false, {}, false},
        {{"--setup", "--header", "--elite", "a", "-", "b"},
         true,
         Action::print,
         {"a", "-", "b"},
         "",
         true,
         true,
         true,
         {},
         false},
        {{"--tab", "2.5", "a"}, true, Action::print, {"a"}, "", false, false, false, 2.5f, false},
        {{"--tab=3", "a"}, true, Action::print, {"a"}, "", false, false, false, 3.0f, false},
        {{"--tab", "", "a"}, true, Action::print, {"a"}, "", false, false, false, 0.0f, false},
        {{"--printer", "-", "a"}, true, Action::print, {"a"}, "-", false, false, false, {}, false},
        {{"--", "--setup", "-x"},
         true,
         Action::print,
         {"--setup", "-x"},
         "",
         false,
         false,
         false,
         {},
         false},
        {{"--header"}, false, Action::print, {"-"}, "", false, true, false, {}, true},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        // The input kind belongs in the trace because the empty argument list stands in the table
        // twice, once for each kind.
        SCOPED_TRACE(trace + (c.terminal_in ? "(terminal)" : "(pipe)"));
        const CommandLine line = parse_command_line(c.args, c.terminal_in);
        EXPECT_EQ(c.action, line.action) << line.wrong;
        EXPECT_EQ(c.files, line.print.files);
        // value_or("") makes a missing printer and an empty one look alike, so this line cannot
        // tell them apart. The "--printer=" row of the next test covers the empty one, which must
        // be refused.
        EXPECT_EQ(c.printer, line.print.printer.value_or(""));
        EXPECT_EQ(c.setup, line.print.setup);
        EXPECT_EQ(c.header, line.print.header);
        EXPECT_EQ(c.elite, line.print.elite);
        // Compares two optionals: both must be empty, or both must hold the same width. The widths
        // used, 2.5, 3 and 0, are exact in binary, so plain equality is enough.
        EXPECT_EQ(c.tab, line.print.tab);
        EXPECT_EQ(c.piped, line.piped_input);
    }
}

TEST(ParseCommandLine, RefusesNamingTheWrongArgument) {
    struct Case {
        std::vector<std::string> args;
        bool terminal_in;
        std::string named;  // a piece of the reason
    };
    // An empty value is refused for "--printer" although "--tab" takes one as 0. The "--keys" rows
    // run on a pipe and show what it cannot be combined with: a file, "--setup", "--tab" or the
    // printer "-". That printer is accepted in the previous test when a file is printed.
    const Case cases[] = {
        {{"--help", "extra"}, true, "'extra'"},
        {{"--version", "--help"}, true, "'--help'"},
        {{"a", "--help"}, true, "'--help'"},
        {{"--frobnicate", "a"}, true, "'--frobnicate'"},
        {{"--tab"}, true, "--tab needs a value"},
        {{"--tab", "8,5", "a"}, true, "'8,5'"},
        {{"--tab=x", "a"}, true, "'x'"},
        {{"--printer"}, true, "--printer needs a printer"},
        {{"--printer=", "a"}, true, "--printer needs a printer"},
        {{"--header"}, true, "no file"},
        {{"--keys", "a.txt"}, false, "'a.txt'"},
        {{"--keys", "--setup"}, false, "--setup"},
        {{"--keys", "--tab=2"}, false, "--tab"},
        {{"--keys", "--printer", "-"}, false, "--printer -"},
        {{"--keys=1"}, false, "'--keys=1'"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const CommandLine line = parse_command_line(c.args, c.terminal_in);
        EXPECT_EQ(Action::wrong, line.action);
        // Looks for a piece of the reason, so its wording may change as long as the offending
        // argument or the missing thing is still named.
        EXPECT_NE(std::string::npos, line.wrong.find(c.named)) << line.wrong;
    }
}

TEST(ParsePrinterAddress, ReadsEachKind) {
    using Kind = PrinterAddress::Kind;
    struct Case {
        std::string value;
        Kind kind;
        std::string path, host;
        // Rows without a port expect 9100 for every kind, so the default has to stay in place even
        // for a path or a queue, where the address gives no port.
        int port;
        std::string queue;
        bool pdf = false;
    };
    // A leading "./" keeps "./lpr:x" a path, while the next test refuses "lpr:bjc". Brackets let
    // an IPv6 host carry a port: "[::1]:631" gives host "::1" and port 631, with the brackets
    // dropped.
    const Case cases[] = {
        {"/dev/lp0", Kind::path, "/dev/lp0", "", 9100, ""},
        {"sheet.pdf", Kind::path, "sheet.pdf", "", 9100, ""},  // a PDF by its name, later
        {"pdf:listing", Kind::path, "listing", "", 9100, "", true},
        {"pdf:~/out/x.pdf", Kind::path, "~/out/x.pdf", "", 9100, "", true},
        {"out.prn", Kind::path, "out.prn", "", 9100, ""},
        {"./lpr:x", Kind::path, "./lpr:x", "", 9100, ""},
        {"bjc", Kind::path, "bjc", "", 9100, ""},  // a bare word: the caller checks it exists
        {"socket://printer", Kind::socket, "", "printer", 9100, ""},
        {"socket://10.0.0.2:9101/", Kind::socket, "", "10.0.0.2", 9101, ""},
        {"socket://[fe80::1]", Kind::socket, "", "fe80::1", 9100, ""},
        {"socket://[::1]:631", Kind::socket, "", "::1", 631, ""},
        {"cups:", Kind::cups, "", "", 9100, ""},
        {"cups:bjc610", Kind::cups, "", "", 9100, "bjc610"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = parse_printer_address(c.value);
        // Stops the test on a refusal, because std::get below would throw on the wrong
        // alternative. The reason is streamed just on failure, when the variant holds the string.
        ASSERT_TRUE(std::holds_alternative<PrinterAddress>(parsed))
            << std::get<std::string>(parsed);
        const PrinterAddress& a = std::get<PrinterAddress>(parsed);
        EXPECT_EQ(c.kind, a.kind);
        EXPECT_EQ(c.path, a.path);
        EXPECT_EQ(c.host, a.host);
        EXPECT_EQ(c.port, a.port);
        EXPECT_EQ(c.queue, a.queue);
        EXPECT_EQ(c.pdf, a.pdf);
        // A path's text keeps what the parser took off: "pdf:listing" has the path "listing", but
        // text() must still give "pdf:listing".
        if (c.kind == Kind::path) {
            EXPECT_EQ(c.value, a.text());  // as it was given
        }
    }
}

TEST(ParsePrinterAddress, RefusesWhatNamesNoPrinter) {
    struct Case {
        std::string value;
        std::string why;  // a piece of the reason
    };
    // Ports 0 and 65536 sit just outside the accepted range. "PDF:x" shows that the prefix is
    // matched by case, and "lpr:bjc" and "lpr:bjc.prn" share a prefix but get different advice.
    const Case cases[] = {
        {"", "empty"},
        {"socket://", "needs a host"},
        {"socket://:9100", "needs a host"},
        {"socket://h:", "port is missing"},
        {"socket://h:0", "1 to 65535"},
        {"socket://h:65536", "1 to 65535"},
        {"socket://h:x", "1 to 65535"},
        {"socket://[::1", "needs its ']'"},
        {"socket://[::1]x", "only ':PORT'"},
        {"socket://fe80::1", "in brackets"},
        {"socket://a b", "not a name"},
        {"socket:printer", "socket://HOST"},
        {"cups:a/b", "no '/'"},
        {"pdf:", "pdf: needs a file name"},
        {"PDF:x", "the kinds are socket://, cups: and pdf:"},
        {"lpr:bjc", "a CUPS queue is cups:bjc"},
        {"lpr:bjc.prn", "'lpr:' is no kind of printer"},
        {"LPT1:", "the parallel port /dev/lp0"},
        {"C:printer", "'C:' is no kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = parse_printer_address(c.value);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_NE(std::string::npos, std::get<std::string>(parsed).find(c.why))
            << std::get<std::string>(parsed);
    }
}

}  // namespace
}  // namespace bifolix
