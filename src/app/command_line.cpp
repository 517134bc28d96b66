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

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty()) return line;
    const std::string& first = arguments.front();
    if (first == "--help" || first == "--version") {
        if (arguments.size() > 1)
            return wrong("unexpected argument " + quoted(arguments[1]) + " after " + first);
        line.action = first == "--help" ? CommandLine::Action::help : CommandLine::Action::version;
        return line;
    }

    PrintOptions& print = line.print;
    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_end || argument == "-" || !argument.starts_with("-")) {
            print.files.push_back(argument);
            continue;
        }
        // --tab N and --tab=N alike; the same for --printer.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const auto value = [&]() -> std::optional<std::string> {
            if (equals != std::string::npos) return argument.substr(equals + 1);
            if (i + 1 < arguments.size()) return arguments[++i];
            return std::nullopt;
        };
        if (argument == "--") {
            options_end = true;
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
    if (print.files.empty()) return wrong("options but no file to print");
    line.action = CommandLine::Action::print;
    return line;
}

}  // namespace bifolix
