/*
 * Turns the argument list into one CommandLine: the action, the printing options with their files,
 * or the reason for refusal. An empty list and a leading --help or --version are settled first.
 * One pass from left to right then gathers options and files, and the checks that need the whole
 * list, such as --keys beside a file, follow it. A fault returns at once through wrong(), which
 * drops whatever was gathered so far.
 */
#include "app/command_line.hpp"

#include "app/messages.hpp"
#include "console/value_reader.hpp"

namespace bifolix {

namespace {

CommandLine wrong(std::string why) {
    CommandLine line;
    line.action = CommandLine::Action::wrong;
    line.wrong = std::move(why);
    return line;
}

// Appended, not joined with +: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + string.
std::string quoted(const std::string& argument) {
    std::string text = "'";
    text += shown_value(argument);
    text += '\'';
    return text;
}

// An option's name, without the value of a --name=value.
std::string name_of(const std::string& argument) { return argument.substr(0, argument.find('=')); }

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments, bool input_is_terminal) {
    CommandLine line;
    if (arguments.empty()) {
        if (input_is_terminal) return line;
        line.action = CommandLine::Action::print;
        line.print.files = {"-"};
        line.piped_input = true;
        return line;
    }
    const std::string& first = arguments.front();
    if (first == "--help" || first == "--version") {
        if (arguments.size() > 1)
            return wrong("unexpected argument " + quoted(arguments[1]) + " after " + first);
        line.action = first == "--help" ? CommandLine::Action::help : CommandLine::Action::version;
        return line;
    }

    PrintOptions& print = line.print;
    bool options_end = false;
    bool keys = false;
    std::string other_option;  // the first option besides --keys and --printer
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_end || argument == "-" || !argument.starts_with("-")) {
            print.files.push_back(argument);
            continue;
        }
        if (name_of(argument) != "--keys" && name_of(argument) != "--printer" &&
            other_option.empty())
            other_option = name_of(argument);
        // --tab N and --tab=N alike; the same for --printer.
        const std::size_t equals = argument.find('=');
        // Without an equals sign the whole argument is the name. Only --tab and --printer are
        // matched by name; the others compare the full argument, so --header=1 is refused as
        // unexpected.
        const std::string name = argument.substr(0, equals);
        // Steps i past a value given as its own argument, so the loop does not meet it again. That
        // argument is taken whatever it looks like: --tab --elite reads --elite as the width.
        // --tab= gives an empty text, not a missing one.
        const auto value = [&]() -> std::optional<std::string> {
            if (equals != std::string::npos) return argument.substr(equals + 1);
            if (i + 1 < arguments.size()) return arguments[++i];
            return std::nullopt;
        };
        if (argument == "--") {
            options_end = true;
        } else if (argument == "--keys") {
            keys = true;
        } else if (argument == "--setup") {
            print.setup = true;
        } else if (argument == "--header") {
            print.header = true;
        } else if (argument == "--elite") {
            print.elite = true;
        } else if (name == "--tab") {
            const std::optional<std::string> text = value();
            if (!text) return wrong("--tab needs a value");
            // Read as command 9 reads it: what it would ask again for is wrong here.
            const EntryValue<Number> read = read_number_entry(*text);
            if (!read.value)
                return wrong("--tab " + quoted(*text) + " is no value command 9 takes");
            print.tab = *read.value;
        } else if (name == "--printer") {
            const std::optional<std::string> text = value();
            if (!text || text->empty()) return wrong("--printer needs a printer");
            print.printer = *text;
        } else if (argument == "--help" || argument == "--version") {
            return wrong("unexpected argument " + quoted(argument) + " (it stands alone)");
        } else {
            return wrong("unexpected argument " + quoted(argument));
        }
    }
    if (keys) {
        // The menu: its settings come from the environment and from its own commands.
        if (!print.files.empty())
            return wrong("--keys runs the menu: no file " + quoted(print.files.front()));
        // A recorded -- hides no later option, since everything after it went to the files and was
        // refused above.
        if (!other_option.empty() && other_option != "--")
            return wrong("--keys runs the menu: " + other_option + " is its own command there");
        if (print.printer == "-")
            return wrong("--keys: the screen goes to standard output, so --printer - cannot");
        line.action = CommandLine::Action::menu;
        return line;
    }
    // Options alone still print piped input: --header with a pipe acts as --header - would.
    if (print.files.empty()) {
        if (input_is_terminal) return wrong("options but no file to print");
        print.files = {"-"};
        line.piped_input = true;
    }
    line.action = CommandLine::Action::print;
    return line;
}

}  // namespace bifolix
